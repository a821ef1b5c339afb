#include "archive/Pack.h"

#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include "archive/Cp1251.h"
#include "archive/Layout.h"
#include "archive/NameRules.h"
#include "archive/Texts.h"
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
  } else {
    result.refusal = ResolveArchiveName(*bytes, false).refusal;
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
    throw Error(Utf8FromNative(path) + ": " + failure.what(), failure.SystemCode());
  }
}

// Lists the packed folder's tree as blocks, refusing what an archive cannot
// hold and leaving out, with a message, what it need not.
class FolderScan {
 public:
  FolderScan(FileSystem& files, Reporter& reporter) : files_(files), reporter_(reporter) {}

  // Adds the block of `path` and the blocks below it; false, adding nothing,
  // when no file lies anywhere in its tree.
  bool Scan(const NativeString& path, const std::string& blockName, bool isRoot) {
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
};

std::string ParentBlock(const std::string& name) {
  size_t separator = name.rfind('\\');
  return separator == std::string::npos ? std::string() : name.substr(0, separator);
}

bool WidthHolds(int width, size_t length) { return width >= 4 || (uint64_t{length} >> (8 * width)) == 0; }

// The archive's directory, in the template's order where it has the same
// blocks and entries, and the source of every entry in the same order.
class DirectoryPlan {
 public:
  DirectoryPlan(std::vector<SourceBlock> scanned, const std::optional<Directory>& pattern) : pattern_(pattern) {
    std::sort(scanned.begin(), scanned.end(), [](const SourceBlock& a, const SourceBlock& b) { return a.name < b.name; });
    for (SourceBlock& block : scanned) scanned_.emplace(block.name, std::move(block));
    if (pattern_) {
      directory.header = pattern_->header;
      for (size_t index = 0; index < pattern_->blocks.size(); ++index) {
        const std::string& name = pattern_->blocks[index].name;
        if (index == 0 || !name.empty()) {
          patternBlocks_.emplace(index == 0 ? std::string() : name, &pattern_->blocks[index]);
          Add(index == 0 ? std::string() : name);
        }
      }
    }
    for (const auto& [name, block] : scanned_) Add(name);
  }

  Directory directory;
  std::vector<std::vector<const SourceFile*>> sources;  // by block, then entry

 private:
  // Adds a scanned block after its parent, so that unpacking creates the
  // parent's folder first.
  void Add(const std::string& name) {
    auto found = scanned_.find(name);
    if (found == scanned_.end() || !added_.insert(name).second) return;
    if (!name.empty()) Add(ParentBlock(name));
    const SourceBlock& source = found->second;
    DirectoryBlock block{source.name, layout::kMaxWidth, 0, {}};
    std::vector<const SourceFile*> blockSources;
    std::map<std::string, const SourceFile*> unplaced;
    for (const SourceFile& file : source.files) unplaced.emplace(file.name, &file);
    auto place = [&](const SourceFile* file, const std::array<char, layout::kSkippedBytes>& skipped) {
      block.entries.push_back({file->name, static_cast<int32_t>(file->size), 0, skipped});
      blockSources.push_back(file);
      unplaced.erase(file->name);
    };
    if (auto known = patternBlocks_.find(name); known != patternBlocks_.end()) {
      const DirectoryBlock& pattern = *known->second;
      block.fieldBeforeCount = pattern.fieldBeforeCount;
      if (WidthHolds(pattern.width, name.size())) block.width = pattern.width;
      for (const DirectoryEntry& entry : pattern.entries) {
        if (auto file = unplaced.find(entry.name); file != unplaced.end()) place(file->second, entry.skipped);
      }
    }
    for (const SourceFile& file : source.files) {
      if (unplaced.count(file.name) != 0) place(&file, {});
    }
    directory.blocks.push_back(std::move(block));
    sources.push_back(std::move(blockSources));
  }

  const std::optional<Directory>& pattern_;
  std::map<std::string, SourceBlock> scanned_;
  std::map<std::string, const DirectoryBlock*> patternBlocks_;
  std::set<std::string> added_;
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

// The archive may not be the packed folder or lie anywhere below it: the
// check goes by identity, so links and another spelling of a path are seen.
void RefuseArchiveInsideFolder(const NativeString& folder, const NativeString& archivePath, FileSystem& files) {
  std::optional<FileIdentity> folderIdentity = files.Identify(folder);
  if (!folderIdentity) return;
  // The archive's path, then every folder it lies in, up to the root.
  for (size_t end = archivePath.size() + 1; end-- > 0;) {
    if (end != archivePath.size() && !IsNativeSeparator(archivePath[end])) continue;
    // A root keeps its separator ("/", "C:\"): "C:" alone is the drive's
    // current folder.
    size_t length = end != archivePath.size() && (end == 0 || archivePath[end - 1] == ':') ? end + 1 : end;
    if (files.Identify(archivePath.substr(0, length)) == folderIdentity) {
      throw Error(text::kArchiveInsideFolder + Utf8FromNative(archivePath));
    }
  }
}

std::string ShownPath(const std::string& blockName, const std::string& entryName) {
  return Utf8FromCp1251(blockName.empty() ? entryName : blockName + "\\" + entryName);
}

}  // namespace

int PackFolder(const NativeString& givenFolder, const NativeString& archivePath, const NativeString& templatePath,
               Reporter& reporter, FileSystem& files) {
  // "dir/" names the folder "dir"; a root ("/", "C:\") keeps its separator.
  NativeString folder = givenFolder;
  while (folder.size() > 1 && IsNativeSeparator(folder.back()) && folder[folder.size() - 2] != ':') folder.pop_back();
  reporter.SetProgressPosition(0);
  reporter.ClearLog();
  if (!files.FolderExists(folder)) throw Error(text::kNoSuchFolder + Utf8FromNative(folder));
  RefuseArchiveInsideFolder(folder, archivePath, files);
  if (!templatePath.empty() && SameFile(files, templatePath, archivePath)) {
    throw Error(text::kArchiveIsTemplate + Utf8FromNative(archivePath));
  }
  std::optional<Directory> pattern = ReadTemplate(templatePath, files);

  FolderScan scan(files, reporter);
  scan.Scan(folder, {}, true);
  DirectoryPlan plan(std::move(scan.blocks), pattern);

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
  const bool archiveExists = files.Identify(archivePath).has_value();
  std::unique_ptr<WritableFile> archive =
      NamingPath(archivePath, [&] { return files.CreateReplacement(archivePath, archiveExists); });
  NamingPath(archivePath, [&] { archive->Write(directoryBytes.data(), directoryBytes.size()); });
  reporter.SetProgressMaximum(entryCount);
  for (size_t index = 0; index < plan.directory.blocks.size(); ++index) {
    const DirectoryBlock& block = plan.directory.blocks[index];
    for (size_t entry = 0; entry < block.entries.size(); ++entry) {
      const SourceFile& source = *plan.sources[index][entry];
      std::unique_ptr<ReadableFile> file =
          NamingPath(source.path, [&] { return files.OpenForReading(source.path); });
      // The directory already holds the size that the listing gave.
      if (static_cast<uint64_t>(file->Size()) != source.size ||
          NamingPath(archivePath, [&] { return archive->CopyFrom(*file, source.size); }) != source.size) {
        throw Error(text::kFileChanged + Utf8FromNative(source.path));
      }
      file->Close();
      reporter.AddLine(text::kPacked + ShownPath(block.name, block.entries[entry].name));
      reporter.ProcessMessages();
      reporter.StepProgress();
    }
  }
  NamingPath(archivePath, [&] { archive->Commit(); });
  reporter.AddLine(text::kPackFinished + std::to_string(entryCount) + ".");
  return entryCount;
}

}  // namespace kvfs
