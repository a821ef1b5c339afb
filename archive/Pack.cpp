#include "archive/Pack.h"

#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include "archive/BlockPaths.h"
#include "archive/format/Cp1251.h"
#include "archive/format/Layout.h"
#include "archive/format/NameRules.h"
#include "archive/Texts.h"
#include "archive/EntryData.h"
#include "io/Error.h"

namespace kvfs {

ArchiveName ArchiveNameFor(const NativeString& name) {
  ArchiveName result;
  std::optional<std::string> bytes = ExactCp1251FromUtf8(Utf8FromNative(name));
  if (!bytes) {
    result.refusal = text::kNotInCodePage;
  } else if (bytes->size() > layout::kMaxEntryNameBytes) {
    result.refusal = text::kLongerThan255;
  } else if (bytes->find('\\') != std::string::npos) {
    result.refusal = text::kHoldsBackslash;
  } else if (const Refusal refusal = ResolveArchiveName(*bytes, NameOf::Entry).refusal; refusal != Refusal::None) {
    result.refusal = text::RefusalText(refusal);
  }
  if (result.refusal == nullptr) result.bytes = std::move(*bytes);
  return result;
}

namespace {

struct SourceFile {
  std::string name;  // CP1251
  NativeString path;
  uint64_t size = 0;
};

struct SourceBlock {
  std::string name;  // CP1251, "a\b" below the packed folder; empty for the first block
  std::vector<SourceFile> files;
};

bool ByName(const SourceFile& a, const SourceFile& b) { return a.name < b.name; }

// A failure of the file layer names the path it concerns, since packing
// touches many files.
template <class Operation>
auto NamingPath(const NativeString& path, Operation operation) {
  try {
    return operation();
  } catch (const Error& failure) {
    throw failure.WithPath(Utf8FromNative(path));
  }
}

// Where the archive goes, by identity: the folder it is created in, and its
// own path in case that names a folder.
struct ArchivePlace {
  NativeString path;
  std::vector<FileIdentity> identities;
};

// Lists the packed folder's tree as blocks, refusing what an archive cannot
// hold and leaving out, with a message, what it need not.
class FolderScan {
 public:
  FolderScan(FileSystem& files, Reporter& reporter, ArchivePlace archive)
      : files_(files), reporter_(reporter), archive_(std::move(archive)) {}

  // Adds the block of `path` and the blocks below it; false, adding nothing,
  // when no file lies anywhere in its tree.
  bool Scan(const NativeString& path, const std::string& blockName, bool isRoot) {
    // Every folder of the tree is compared, not the archive path's spelling:
    // "..", links and mounts are resolved as the system resolves them.
    std::optional<FileIdentity> identity = files_.Identify(path);
    if (identity && std::count(archive_.identities.begin(), archive_.identities.end(), *identity) != 0) {
      throw Error(text::kArchiveInsideFolder + Utf8FromNative(archive_.path));
    }
    std::vector<FolderItem> items = NamingPath(path, [&] { return files_.ListFolder(path); });
    SourceBlock block{blockName, {}};
    std::vector<SourceFile> folders;
    // Names of one folder are compared as Windows compares them: ignoring case.
    std::map<std::string, NativeString> seen;
    for (const FolderItem& item : items) {
      NativeString itemPath = path + kNativeSeparator + item.name;
      if (item.kind == FolderItem::Kind::Link || item.kind == FolderItem::Kind::Other) {
        const char* why = item.kind == FolderItem::Kind::Link ? text::kLinkLeftOut : text::kNotAFileLeftOut;
        reporter_.ShowMessage(why + Utf8FromNative(itemPath));
        continue;
      }
      ArchiveName name = ArchiveNameFor(item.name);
      if (name.refusal != nullptr) {
        throw Error(text::kCannotPackName + Utf8FromNative(itemPath) + " (" + name.refusal + ")");
      }
      auto [earlier, added] = seen.emplace(CaseKey(name.bytes), itemPath);
      if (!added) {
        throw Error(text::kCannotPackName + Utf8FromNative(itemPath) + " (" + text::kSameNameIgnoringCase +
                    Utf8FromNative(earlier->second) + ")");
      }
      auto& list = item.kind == FolderItem::Kind::File ? block.files : folders;
      list.push_back({name.bytes, itemPath, item.size});
    }
    std::sort(block.files.begin(), block.files.end(), ByName);
    std::sort(folders.begin(), folders.end(), ByName);

    size_t firstBelow = blocks.size() + 1;
    blocks.push_back(std::move(block));
    bool keptFolder = false;
    for (const SourceFile& folder : folders) {
      if (Scan(folder.path, isRoot ? folder.name : blockName + "\\" + folder.name, false)) {
        keptFolder = true;
      } else {
        reporter_.ShowMessage(text::kEmptyFolderLeftOut + Utf8FromNative(folder.path));
      }
    }
    const bool hasFiles = !blocks[firstBelow - 1].files.empty();
    // A block of no entries ends the chain, and the blocks below it could
    // not be unpacked one level at a time.
    if (!hasFiles && keptFolder) throw Error(text::kFolderWithoutFiles + Utf8FromNative(path));
    if (!hasFiles && !isRoot) {
      blocks.erase(blocks.begin() + static_cast<std::ptrdiff_t>(firstBelow - 1), blocks.end());
      return false;
    }
    return true;
  }

  std::vector<SourceBlock> blocks;

 private:
  FileSystem& files_;
  Reporter& reporter_;
  ArchivePlace archive_;
};

bool WidthHolds(int width, size_t length) { return width >= 4 || (uint64_t{length} >> (8 * width)) == 0; }

// Pairs each template name with the scanned one equal to it ignoring case,
// in the template's order, each scanned name taken once: a driver that lists
// names in lower case, or a user who changed only a name's case, keeps the
// template's order and bytes. Scanned names are unique ignoring case.
std::vector<std::optional<size_t>> MatchNames(const std::vector<std::string>& templateNames,
                                              const std::vector<std::string>& scanned) {
  std::map<std::string, size_t> byKey;
  for (size_t index = 0; index < scanned.size(); ++index) byKey.emplace(CaseKey(scanned[index]), index);
  std::vector<std::optional<size_t>> matched(templateNames.size());
  std::vector<bool> taken(scanned.size(), false);
  for (size_t index = 0; index < templateNames.size(); ++index) {
    auto found = byKey.find(CaseKey(templateNames[index]));
    if (found == byKey.end() || taken[found->second]) continue;
    matched[index] = found->second;
    taken[found->second] = true;
  }
  return matched;
}

// The archive's directory, in the template's order where it has the same
// blocks and entries, and the source of every entry in the same order. A
// block or entry that the template has goes in under the template's
// spelling: the game and Windows see no difference of case, and the
// original comes back byte for byte.
class DirectoryPlan {
 public:
  DirectoryPlan(std::vector<SourceBlock> scanned, const std::optional<Directory>& templateDirectory)
      : scanned_(std::move(scanned)) {
    std::sort(scanned_.begin(), scanned_.end(),
              [](const SourceBlock& a, const SourceBlock& b) { return a.name < b.name; });
    std::vector<std::string> scannedNames;
    for (const SourceBlock& block : scanned_) scannedNames.push_back(block.name);
    for (size_t index = 0; index < scanned_.size(); ++index) byName_.emplace(scanned_[index].name, index);
    templateBlockOf_.assign(scanned_.size(), nullptr);
    written_.assign(scanned_.size(), std::nullopt);
    std::vector<size_t> templateOrder;
    if (templateDirectory) {
      directory.header = templateDirectory->header;
      // A chained block of no name cannot be a folder below the first block's.
      std::vector<const DirectoryBlock*> candidates;
      std::vector<std::string> names;
      for (size_t index = 0; index < templateDirectory->blocks.size(); ++index) {
        if (index == 0 || !templateDirectory->blocks[index].name.empty()) {
          candidates.push_back(&templateDirectory->blocks[index]);
          names.push_back(index == 0 ? std::string() : templateDirectory->blocks[index].name);
        }
      }
      std::vector<std::optional<size_t>> matched = MatchNames(names, scannedNames);
      for (size_t index = 0; index < candidates.size(); ++index) {
        if (!matched[index]) continue;
        templateBlockOf_[*matched[index]] = candidates[index];
        templateOrder.push_back(*matched[index]);
      }
    }
    for (size_t index : templateOrder) Add(index);
    for (size_t index = 0; index < scanned_.size(); ++index) Add(index);
  }

  Directory directory;
  std::vector<std::vector<const SourceFile*>> sources;  // by block, then entry

 private:
  // Adds a scanned block after its parent, so that unpacking creates the
  // parent's folder first. Its name is the parent's as written, then its own
  // last part: a child never names its parent in another case.
  void Add(size_t index) {
    if (written_[index]) return;
    const SourceBlock& source = scanned_[index];
    const DirectoryBlock* templateBlock = templateBlockOf_[index];
    std::string name;
    if (!source.name.empty()) {
      auto parent = byName_.find(ParentFolder(source.name));
      if (parent != byName_.end()) {
        Add(parent->second);
        if (!written_[parent->second]->empty()) name = *written_[parent->second] + "\\";
      }
      name += LastPart(templateBlock != nullptr ? templateBlock->name : source.name);
    }
    written_[index] = name;

    DirectoryBlock block{name, layout::kMaxWidth, 0, {}};
    std::vector<const SourceFile*> blockSources;
    std::vector<bool> placed(source.files.size(), false);
    auto place = [&](size_t file, const std::string& entryName,
                     const std::array<char, layout::kSkippedBytes>& skipped) {
      block.entries.push_back({entryName, static_cast<int32_t>(source.files[file].size), 0, skipped});
      blockSources.push_back(&source.files[file]);
      placed[file] = true;
    };
    if (templateBlock != nullptr) {
      block.fieldBeforeCount = templateBlock->fieldBeforeCount;
      if (WidthHolds(templateBlock->width, name.size())) block.width = templateBlock->width;
      std::vector<std::string> templateNames, fileNames;
      for (const DirectoryEntry& entry : templateBlock->entries) templateNames.push_back(entry.name);
      for (const SourceFile& file : source.files) fileNames.push_back(file.name);
      std::vector<std::optional<size_t>> matched = MatchNames(templateNames, fileNames);
      for (size_t entry = 0; entry < templateBlock->entries.size(); ++entry) {
        if (matched[entry]) place(*matched[entry], templateBlock->entries[entry].name, templateBlock->entries[entry].skipped);
      }
    }
    for (size_t file = 0; file < source.files.size(); ++file) {
      if (!placed[file]) place(file, source.files[file].name, {});
    }
    directory.blocks.push_back(std::move(block));
    sources.push_back(std::move(blockSources));
  }

  std::vector<SourceBlock> scanned_;
  std::map<std::string, size_t> byName_;
  std::vector<const DirectoryBlock*> templateBlockOf_;
  std::vector<std::optional<std::string>> written_;  // each block's name as written, once added
};

std::optional<Directory> ReadTemplate(const NativeString& templatePath, FileSystem& files) {
  if (templatePath.empty()) return std::nullopt;
  return NamingPath(templatePath, [&] {
    std::unique_ptr<ReadableFile> file = files.OpenForReading(templatePath);
    Directory directory = ReadDirectory(*file);
    file->Close();
    return directory;
  });
}

bool SameFile(FileSystem& files, const NativeString& a, const NativeString& b) {
  std::optional<FileIdentity> first = files.Identify(a);
  return first && first == files.Identify(b);
}

ArchivePlace ArchivePlaceOf(const NativeString& archivePath, FileSystem& files) {
  ArchivePlace place{archivePath, {}};
  for (const NativeString& path : {FolderHolding(archivePath), archivePath}) {
    if (std::optional<FileIdentity> identity = files.Identify(path)) place.identities.push_back(*identity);
  }
  return place;
}

}  // namespace

PackSummary PackFolder(const NativeString& givenFolder, const NativeString& archivePath,
                       const NativeString& templatePath, Reporter& reporter, FileSystem& files,
                       PackProgress* progress) {
  // "dir/" and "dir/." name the folder "dir", and messages name its items
  // "dir/f"; a root ("/", "C:\") keeps its separator.
  NativeString folder = givenFolder;
  for (;;) {
    const size_t size = folder.size();
    const bool separator = size > 1 && IsNativeSeparator(folder.back()) && folder[size - 2] != ':';
    const bool dot = size > 1 && folder.back() == '.' && IsNativeSeparator(folder[size - 2]);
    if (!separator && !dot) break;
    folder.pop_back();
  }
  reporter.SetProgressPosition(0);
  reporter.ClearLog();
  if (!files.FolderExists(folder)) throw Error(text::kNoSuchFolder + Utf8FromNative(folder));
  if (!templatePath.empty() && SameFile(files, templatePath, archivePath)) {
    throw Error(text::kArchiveIsTemplate + Utf8FromNative(archivePath));
  }
  std::optional<Directory> templateDirectory = ReadTemplate(templatePath, files);

  FolderScan scan(files, reporter, ArchivePlaceOf(archivePath, files));
  scan.Scan(folder, {}, true);
  DirectoryPlan plan(std::move(scan.blocks), templateDirectory);

  int64_t archiveLength = DirectoryLength(plan.directory);
  int entryCount = 0;
  for (const auto& block : plan.sources) {
    for (const SourceFile* file : block) {
      archiveLength += static_cast<int64_t>(file->size);
      ++entryCount;
    }
  }
  // Offsets are signed 32-bit numbers.
  if (archiveLength > INT32_MAX) {
    throw Error(text::kArchiveTooLarge + std::to_string(archiveLength) + text::kBytes);
  }

  std::string directoryBytes = WriteDirectory(plan.directory);
  std::unique_ptr<WritableFile> archive =
      NamingPath(archivePath, [&] { return files.CreateReplacement(archivePath); });
  NamingPath(archivePath, [&] { archive->Write(directoryBytes.data(), directoryBytes.size()); });
  reporter.SetProgressMaximum(entryCount);
  PackSummary summary;
  for (size_t index = 0; index < plan.directory.blocks.size(); ++index) {
    const DirectoryBlock& block = plan.directory.blocks[index];
    for (size_t entry = 0; entry < block.entries.size(); ++entry) {
      const SourceFile& source = *plan.sources[index][entry];
      std::unique_ptr<ReadableFile> file =
          NamingPath(source.path, [&] { return files.OpenForReading(source.path); });
      // The directory already holds the size that the listing gave.
      if (static_cast<uint64_t>(file->Size()) != source.size) throw Error(text::kFileChanged + Utf8FromNative(source.path));
      const CopyResult copied = NamingPath(archivePath, [&] {
        return CopyTellingPieces({*file, 0, source.size}, *archive, [&](uint64_t bytes) {
          return bytes == 0 || progress == nullptr || progress->Copied(source.path, static_cast<int64_t>(bytes));
        });
      });
      // The archive is dropped unpublished.
      if (copied.end == CopyResult::End::Stopped) return PackSummary{{}, true};
      if (copied.copied != source.size) throw Error(text::kFileChanged + Utf8FromNative(source.path));
      file->Close();
      summary.packed.push_back(source.path);
      reporter.AddLine(text::kPacked +
                       ShownPath(index == 0, ShownName(block.name), ShownName(block.entries[entry].name)));
      reporter.ProcessMessages();
      reporter.StepProgress();
    }
  }
  NamingPath(archivePath, [&] { archive->Commit(); });
  reporter.AddLine(text::kPackFinished + std::to_string(entryCount) + ".");
  return summary;
}

}  // namespace kvfs
