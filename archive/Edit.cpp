#include "archive/Edit.h"

#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <set>

#include "archive/BlockPaths.h"
#include "archive/EntryFilter.h"
#include "archive/format/Cp1251.h"
#include "archive/format/Layout.h"
#include "archive/ItemWalk.h"
#include "archive/format/NameRules.h"
#include "archive/Pack.h"
#include "archive/Texts.h"
#include "archive/WriterPool.h"
#include "io/Error.h"

namespace kvfs {

namespace {

// A failure of the file layer names the path it concerns: an edit touches
// many files.
template <class Operation>
auto NamingPath(const NativeString& path, Operation operation) {
  try {
    return operation();
  } catch (const Error& failure) {
    if (!failure.Path().empty()) throw;
    throw failure.WithPath(Utf8FromNative(path));
  }
}

// ---- The files to add -----------------------------------------------------

class AdditionScan {
 public:
  AdditionScan(FileSystem& files, EditObserver& observer) : files_(files), observer_(observer) {}

  // Adds the file or the files below the folder at `path`, in the archive
  // under `archivePath`; false when a folder holds no file.
  bool Add(const NativeString& path, const std::string& archivePath) {
    if (files_.FileExists(path)) {
      if (seen_.insert(path).second) added.push_back({path, archivePath});
      return true;
    }
    if (!files_.FolderExists(path)) throw Error::Io(code::kFileNotFound).WithPath(Utf8FromNative(path));
    std::vector<FolderItem> items = NamingPath(path, [&] { return files_.ListFolder(path); });
    std::sort(items.begin(), items.end(), [](const FolderItem& a, const FolderItem& b) { return a.name < b.name; });
    bool anyFile = false;
    for (const FolderItem& item : items) {
      const NativeString itemPath = path + kNativeSeparator + item.name;
      if (item.kind == FolderItem::Kind::Link || item.kind == FolderItem::Kind::Other) {
        observer_.Note((item.kind == FolderItem::Kind::Link ? text::kLinkLeftOut : text::kNotAFileLeftOut) +
                       Utf8FromNative(itemPath));
        continue;
      }
      const std::string below = archivePath + "\\" + Utf8FromNative(item.name);
      if (item.kind == FolderItem::Kind::File) {
        anyFile = Add(itemPath, below) || anyFile;
      } else if (Add(itemPath, below)) {
        anyFile = true;
      } else {
        observer_.Note(text::kEmptyFolderLeftOut + Utf8FromNative(itemPath));
      }
    }
    return anyFile;
  }

  std::vector<AddedFile> added;

 private:
  FileSystem& files_;
  EditObserver& observer_;
  std::set<NativeString> seen_;
};

NativeString WithoutTrailingSeparators(NativeString path) {
  while (path.size() > 1 && IsNativeSeparator(path.back())) path.pop_back();
  return path;
}

std::string ArchiveSeparators(std::string path) {
  std::replace(path.begin(), path.end(), '/', '\\');
  return path;
}

// An entry's path in the editor's log and patterns: a block of no name, the
// first or a chained one, holds its files in the archive's root, and the
// editor names them as files there.
std::string EditedPath(const std::string& blockName, const std::string& name) {
  return ShownPath(blockName.empty(), ShownName(blockName), ShownName(name));
}

}  // namespace

std::vector<AddedFile> FilesToAdd(const NativeString& base, const std::vector<NativeString>& items,
                                  const std::string& into, EditObserver& observer, FileSystem& files) {
  std::string folder = ArchiveSeparators(into);
  while (!folder.empty() && folder.back() == '\\') folder.pop_back();
  while (!folder.empty() && folder.front() == '\\') folder.erase(0, 1);
  AdditionScan scan(files, observer);
  for (const NativeString& given : items) {
    const NativeString item = WithoutTrailingSeparators(given);
    if (item.empty()) continue;
    // A full path goes in under its own name; a path below `base` keeps
    // its folders.
    const NativeString path = base.empty() ? item : WithoutTrailingSeparators(base) + kNativeSeparator + item;
    std::string relative = ArchiveSeparators(Utf8FromNative(base.empty() ? SplitPath(item).name : item));
    const std::string archivePath = folder.empty() ? relative : folder + "\\" + relative;
    if (!scan.Add(path, archivePath)) observer.Note(text::kEmptyFolderLeftOut + Utf8FromNative(path));
  }
  return std::move(scan.added);
}

namespace {

// ---- The archive as it is -------------------------------------------------

[[noreturn]] void RefuseDamaged(const std::string& why, int64_t position) {
  throw Error(text::kArchiveDamagedNoEdit + why + text::kAtByte + std::to_string(position));
}

// The directory of an archive that an edit can carry over whole: every block
// read to the chain's end, every entry's name and data inside the archive.
// Anything less is refused, since what the reader cannot see would be lost.
Directory ReadWholeDirectory(ReadableFile& archive) {
  const int64_t archiveSize = archive.Size();
  // The reader takes the missing bytes of a short file's count as zeros:
  // any short file would read as an empty archive, and be replaced by one.
  constexpr int64_t kFirstEntries = layout::kFirstCountPosition + 4;
  if (archiveSize < kFirstEntries) RefuseDamaged(text::kShorterThanHeader, archiveSize);
  ItemWalk walk(archive, std::nullopt);
  while (std::optional<WalkItem> item = walk.Next()) {
    switch (item->kind) {
      case WalkItem::Kind::FirstBlock:
      case WalkItem::Kind::ChainedBlock:
        if (item->block.count < 0) RefuseDamaged(text::kListNegativeCount, item->block.position);
        break;
      case WalkItem::Kind::Entry: {
        const EntryVerdict& entry = item->entry;
        if (entry.refusal == Refusal::NameCutShort || entry.next > archiveSize) {
          RefuseDamaged(text::kListEntryPastEnd, entry.position);
        }
        if (entry.NegativeSize()) RefuseDamaged(text::kListNegativeSize, entry.position);
        if (entry.NegativeOffset() || entry.dataPastEnd) RefuseDamaged(text::kDataPastEnd, entry.position);
        break;
      }
      case WalkItem::Kind::Damage:
        RefuseDamaged(text::kListDamagedDirectory, item->damageAt);
      case WalkItem::Kind::BlockDone:
        break;
    }
  }
  return ReadDirectory(archive);
}

// ---- The edit's plan ------------------------------------------------------

// Where the bytes of one entry of the new archive come from: the old
// archive at `offset`, or the file at `file`.
struct EntrySource {
  int64_t offset = 0;
  NativeString file;
};

struct PlannedBlock {
  DirectoryBlock block;
  std::vector<EntrySource> sources;
  bool fromArchive = true;
  bool hadEntries = false;
};

// A file to add, with its name and block folder in CP1251.
struct Addition {
  const AddedFile* file = nullptr;
  std::string folder;  // "a\b"; empty for the first block
  std::string name;
  int64_t size = 0;
  bool placed = false;
};

// The key under which a folder or a path is one on a Windows disk.
std::string FolderKey(const std::string& cp1251) {
  std::string key = CaseKey(cp1251);
  std::replace(key.begin(), key.end(), '/', '\\');
  return key;
}

std::string PathKey(const std::string& folder, const std::string& name) {
  return folder.empty() ? FolderKey(name) : FolderKey(folder) + "\\" + FolderKey(name);
}

// `shown` is the file's path on disk, or its path in the archive where the
// refusal is about that name.
[[noreturn]] void RefuseName(const std::string& shown, const std::string& why) {
  throw Error(text::kCannotPackName + shown + " (" + why + ")");
}

class EditPlan {
 public:
  EditPlan(const Directory& directory, FileSystem& files, const FileIdentity& archiveIdentity)
      : files_(files), archiveIdentity_(archiveIdentity) {
    header = directory.header;
    for (const DirectoryBlock& block : directory.blocks) {
      PlannedBlock planned{block, {}, true, !block.entries.empty()};
      for (const DirectoryEntry& entry : block.entries) planned.sources.push_back({entry.offset, {}});
      blocks.push_back(std::move(planned));
    }
  }

  // Takes out every entry and block that a pattern names, and notes the
  // folders whose blocks it left without entries.
  void Delete(const std::vector<std::string>& patterns, EditObserver& observer) {
    if (patterns.empty()) return;
    EntryFilter filter(patterns);
    std::vector<std::string> deletedFolders;  // keys
    for (size_t index = 1; index < blocks.size(); ++index) {
      const std::string& name = blocks[index].block.name;
      if (!name.empty() && filter.Matches(Utf8FromCp1251(ArchiveSeparators(name)))) {
        deletedFolders.push_back(FolderKey(name));
      }
    }
    auto inDeletedFolder = [&](const std::string& name) {
      const std::string key = FolderKey(name);
      return std::any_of(deletedFolders.begin(), deletedFolders.end(), [&](const std::string& folder) {
        return key == folder || key.rfind(folder + "\\", 0) == 0;
      });
    };
    for (size_t index = 0; index < blocks.size(); ++index) {
      PlannedBlock& planned = blocks[index];
      const bool wholeBlock = index > 0 && !planned.block.name.empty() && inDeletedFolder(planned.block.name);
      std::vector<DirectoryEntry> entries;
      std::vector<EntrySource> sources;
      for (size_t entry = 0; entry < planned.block.entries.size(); ++entry) {
        const DirectoryEntry& old = planned.block.entries[entry];
        const std::string shown = EditedPath(planned.block.name, old.name);
        // Every pattern that matches is noted, also inside a folder deleted whole.
        const bool matched = filter.Matches(shown);
        if (wholeBlock || matched) {
          observer.AddLine(text::kDeleted + shown);
          ++deleted;
          continue;
        }
        entries.push_back(old);
        sources.push_back(planned.sources[entry]);
      }
      planned.block.entries = std::move(entries);
      planned.sources = std::move(sources);
    }
    std::vector<std::string> unmatched = filter.Unmatched();
    if (!unmatched.empty()) throw Error(text::kNothingMatched + unmatched.front());
    for (size_t index = 1; index < blocks.size(); ++index) {
      if (blocks[index].hadEntries && blocks[index].block.entries.empty()) {
        removedFolders_.insert(FolderKey(blocks[index].block.name));
      }
    }
  }

  // Checks each file to add and puts it in place of its entry or notes where
  // it goes.
  void Add(const std::vector<AddedFile>& files, EditObserver& observer) {
    std::vector<Addition> additions = Checked(files);
    // The entries already there, by path as a Windows disk sees it.
    std::map<std::string, std::vector<std::pair<size_t, size_t>>> existing;
    for (size_t index = 0; index < blocks.size(); ++index) {
      const std::string folder = index == 0 ? std::string() : blocks[index].block.name;
      for (size_t entry = 0; entry < blocks[index].block.entries.size(); ++entry) {
        existing[PathKey(folder, blocks[index].block.entries[entry].name)].emplace_back(index, entry);
      }
    }
    for (Addition& addition : additions) {
      auto found = existing.find(PathKey(addition.folder, addition.name));
      if (found == existing.end()) continue;
      if (found->second.size() > 1) RefuseName(addition.file->path, text::kSeveralInArchive);
      auto [index, entry] = found->second.front();
      PlannedBlock& planned = blocks[index];
      planned.block.entries[entry].size = static_cast<int32_t>(addition.size);
      planned.sources[entry] = {0, addition.file->source};
      addition.placed = true;
      observer.AddLine(text::kReplaced + EditedPath(planned.block.name, planned.block.entries[entry].name));
      ++replaced;
    }
    RefuseFileAndFolderOfOneName(additions);
    std::stable_sort(additions.begin(), additions.end(),
                     [](const Addition& a, const Addition& b) { return a.name < b.name; });
    AddToBlocks(additions, observer);
  }

  // Drops the blocks left without entries, and refuses what cannot be
  // unpacked one folder at a time.
  void Settle(const NativeString& archivePath) {
    std::vector<PlannedBlock> kept;
    for (size_t index = 0; index < blocks.size(); ++index) {
      PlannedBlock& planned = blocks[index];
      if (index > 0 && planned.hadEntries && planned.block.entries.empty()) continue;
      kept.push_back(std::move(planned));
    }
    blocks = std::move(kept);
    // A block of no entries ends the chain: only the last may have none.
    for (size_t index = 0; index + 1 < blocks.size(); ++index) {
      if (!blocks[index].block.entries.empty()) continue;
      const std::string folder = index == 0 ? Utf8FromNative(archivePath) : Utf8FromCp1251(blocks[index].block.name);
      throw Error(text::kFolderWithoutFiles + folder);
    }
    // A folder below another is made after it: each block the edit makes
    // or keeps while its parent's block went needs its parent before it.
    std::set<std::string> made;
    for (const PlannedBlock& planned : blocks) {
      const std::string& name = planned.block.name;
      const std::string parent = ParentFolder(ArchiveSeparators(name));
      const bool parentGone = removedFolders_.count(FolderKey(parent)) != 0;
      if (!parent.empty() && (!planned.fromArchive || parentGone) && made.count(FolderKey(parent)) == 0) {
        throw Error(text::kFolderWithoutFiles + Utf8FromCp1251(parent));
      }
      made.insert(FolderKey(name));
    }
  }

  std::array<char, layout::kHeaderBytes> header{};
  std::vector<PlannedBlock> blocks;
  int added = 0;
  int replaced = 0;
  int deleted = 0;

 private:
  std::vector<Addition> Checked(const std::vector<AddedFile>& files) {
    std::vector<Addition> additions;
    std::map<std::string, const AddedFile*> seen;
    for (const AddedFile& file : files) {
      Addition addition;
      addition.file = &file;
      const std::string path = ArchiveSeparators(file.path);
      std::string folder;
      size_t start = 0;
      for (;;) {
        const size_t end = path.find('\\', start);
        const std::string part = path.substr(start, end == std::string::npos ? std::string::npos : end - start);
        ArchiveName name = ArchiveNameFor(NativeFromUtf8(part));
        if (name.refusal != nullptr) RefuseName(file.path, name.refusal);
        if (end == std::string::npos) {
          addition.name = name.bytes;
          break;
        }
        folder += (folder.empty() ? "" : "\\") + name.bytes;
        start = end + 1;
      }
      addition.folder = folder;
      if (const Refusal refusal = ResolveArchiveName(folder, NameOf::Block).refusal; refusal != Refusal::None) {
        RefuseName(file.path, text::RefusalText(refusal));
      }
      auto [earlier, fresh] = seen.emplace(PathKey(folder, addition.name), &file);
      if (!fresh) {
        RefuseName(Utf8FromNative(file.source), text::kSameNameIgnoringCase + Utf8FromNative(earlier->second->source));
      }
      std::unique_ptr<ReadableFile> source = NamingPath(file.source, [&] { return files_.OpenForReading(file.source); });
      if (source->Identity() == archiveIdentity_) RefuseName(Utf8FromNative(file.source), text::kIsTheArchive);
      addition.size = source->Size();
      source->Close();
      if (addition.size > INT32_MAX) {
        throw Error(text::kArchiveTooLarge + Utf8FromNative(file.source) + ", " + std::to_string(addition.size) +
                    text::kBytes);
      }
      additions.push_back(std::move(addition));
    }
    return additions;
  }

  // A disk that ignores case holds a file or a folder of one name, not both
  // (and `kvfs pack` refuses such a tree): a file added where the archive
  // or the edit has a folder of that name, or a folder made where either
  // has a file, is refused. Pairs the archive holds already stay as they are.
  void RefuseFileAndFolderOfOneName(const std::vector<Addition>& additions) {
    std::map<std::string, std::string> filesByKey, foldersByKey;  // key: the path shown
    auto noteFolders = [&](const std::string& path) {
      for (size_t end = path.find('\\'); end != std::string::npos; end = path.find('\\', end + 1)) {
        foldersByKey.emplace(FolderKey(path.substr(0, end)), path.substr(0, end));
      }
    };
    for (size_t index = 0; index < blocks.size(); ++index) {
      const PlannedBlock& planned = blocks[index];
      const std::string folder = index == 0 ? std::string() : ArchiveSeparators(planned.block.name);
      // A block of no entries is a folder too, unless the edit empties it
      // and so drops it.
      if (index > 0 && (!planned.block.entries.empty() || !planned.hadEntries)) {
        foldersByKey.emplace(FolderKey(folder), folder);
        noteFolders(folder);
      }
      for (const DirectoryEntry& entry : planned.block.entries) {
        const std::string name = ArchiveSeparators(entry.name);
        const std::string path = folder.empty() ? name : folder + "\\" + name;
        filesByKey.emplace(FolderKey(path), path);
        noteFolders(path);
      }
    }
    for (const Addition& addition : additions) {
      const std::string path = addition.folder.empty() ? addition.name : addition.folder + "\\" + addition.name;
      if (!addition.placed) filesByKey.emplace(FolderKey(path), path);
      noteFolders(path);
    }
    for (const Addition& addition : additions) {
      if (addition.placed) continue;
      const std::string path = addition.folder.empty() ? addition.name : addition.folder + "\\" + addition.name;
      if (auto folder = foldersByKey.find(FolderKey(path)); folder != foldersByKey.end()) {
        RefuseName(addition.file->path, text::kSameNameIgnoringCase + Utf8FromCp1251(folder->second));
      }
      for (size_t end = path.find('\\'); end != std::string::npos; end = path.find('\\', end + 1)) {
        if (auto file = filesByKey.find(FolderKey(path.substr(0, end))); file != filesByKey.end()) {
          RefuseName(addition.file->path, text::kSameNameIgnoringCase + Utf8FromCp1251(file->second));
        }
      }
    }
  }

  // The files not put in place of an entry: at the end of their folder's
  // block, or in new blocks after the others, each after its parent, as
  // `kvfs pack` orders the blocks and entries that its template lacks.
  void AddToBlocks(const std::vector<Addition>& additions, EditObserver& observer) {
    std::map<std::string, size_t> blockOf;  // folder key: the first block of it
    for (size_t index = blocks.size(); index-- > 0;) {
      blockOf[index == 0 ? std::string() : FolderKey(blocks[index].block.name)] = index;
    }
    blockOf[std::string()] = 0;
    // A trailing block of no entries ends the chain: new blocks go before it.
    size_t newBlocksAt = blocks.size();
    while (newBlocksAt > 1 && blocks[newBlocksAt - 1].block.entries.empty() && !blocks[newBlocksAt - 1].hadEntries) {
      --newBlocksAt;
    }
    // New folders under the spelling first given, for one key each.
    std::map<std::string, std::string> spellingOf;
    std::map<std::string, std::vector<const Addition*>> newFolders;  // by spelling, CP1251
    for (const Addition& addition : additions) {
      if (addition.placed) continue;
      auto found = blockOf.find(FolderKey(addition.folder));
      if (found != blockOf.end()) {
        Append(blocks[found->second], blocks[found->second].block.name, addition, observer);
      } else {
        newFolders[spellingOf.emplace(FolderKey(addition.folder), addition.folder).first->second].push_back(&addition);
      }
    }
    std::vector<PlannedBlock> made;
    std::map<std::string, std::string> writtenName;  // folder key: the new block's name
    std::function<void(const std::string&)> make = [&](const std::string& folder) {
      const std::string key = FolderKey(folder);
      auto spelling = spellingOf.find(key);
      // A folder of no files to add is refused when the plan is settled.
      if (writtenName.count(key) != 0 || blockOf.count(key) != 0 || spelling == spellingOf.end()) return;
      const std::string parent = ParentFolder(spelling->second);
      make(parent);
      std::string name;
      if (auto parentNew = writtenName.find(FolderKey(parent)); parentNew != writtenName.end()) {
        name = parentNew->second + "\\";
      } else if (auto parentOld = blockOf.find(FolderKey(parent)); parentOld != blockOf.end() && parentOld->second > 0) {
        name = blocks[parentOld->second].block.name + "\\";
      } else if (!parent.empty()) {
        name = parent + "\\";
      }
      name += LastPart(spelling->second);
      writtenName[key] = name;
      made.push_back({{name, layout::kMaxWidth, 0, {}}, {}, false, false});
      for (const Addition* addition : newFolders[spelling->second]) Append(made.back(), name, *addition, observer);
    };
    for (const auto& [folder, files] : newFolders) make(folder);
    blocks.insert(blocks.begin() + static_cast<std::ptrdiff_t>(newBlocksAt), std::make_move_iterator(made.begin()),
                  std::make_move_iterator(made.end()));
  }

  void Append(PlannedBlock& planned, const std::string& folder, const Addition& addition, EditObserver& observer) {
    planned.block.entries.push_back({addition.name, static_cast<int32_t>(addition.size), 0, {}});
    planned.sources.push_back({0, addition.file->source});
    observer.AddLine(text::kAdded + EditedPath(folder, addition.name));
    ++added;
  }

  FileSystem& files_;
  FileIdentity archiveIdentity_;
  std::set<std::string> removedFolders_;
};

// ---- Writing --------------------------------------------------------------

// Copies `count` bytes in pieces, telling the observer after each; false
// when it cancels. Pieces end where the source's position is a multiple of
// the piece size, so that a run of the old archive copied to the same place
// within a block of the new one comes in block-aligned pieces, which a file
// system that shares extents (btrfs, xfs) shares instead of copying.
bool CopyInPieces(WritableFile& target, ReadableFile& source, int64_t position, int64_t count,
                  EditObserver& observer, const NativeString& sourcePath) {
  const int64_t piece = static_cast<int64_t>(kCopyPiece);
  int64_t done = 0;
  while (done < count) {
    const int64_t from = position + done;
    const auto want = static_cast<uint64_t>(std::min(count - done, (from / piece + 1) * piece - from));
    const uint64_t got = target.CopyFrom(source, from, want);
    if (got != want) throw Error(text::kFileChanged + Utf8FromNative(sourcePath));
    done += static_cast<int64_t>(got);
    if (!observer.Written(static_cast<int64_t>(got))) return false;
  }
  return true;
}

// One stretch of the new archive's data: bytes of the old archive at
// `offset`, or a file's. Entries whose data lay back to back in the old
// archive make one run: fewer calls, and long stretches to share.
struct CopyRun {
  int64_t offset = 0;
  int64_t size = 0;
  NativeString file;
};

std::vector<CopyRun> CopyRuns(const std::vector<PlannedBlock>& blocks, const Directory& edited) {
  std::vector<CopyRun> runs;
  for (size_t index = 0; index < blocks.size(); ++index) {
    for (size_t entry = 0; entry < blocks[index].sources.size(); ++entry) {
      const EntrySource& source = blocks[index].sources[entry];
      const int64_t size = edited.blocks[index].entries[entry].size;
      if (source.file.empty() && !runs.empty() && runs.back().file.empty() &&
          runs.back().offset + runs.back().size == source.offset) {
        runs.back().size += size;
      } else {
        runs.push_back({source.offset, size, source.file});
      }
    }
  }
  return runs;
}

NativeString BackupPathOf(const NativeString& archivePath) { return archivePath + KVFS_NATIVE(".bak"); }

}  // namespace

EditSummary EditArchive(const NativeString& archivePath, const ArchiveChanges& changes, EditObserver& observer,
                        const EditOptions& options, FileSystem& files) {
  std::unique_ptr<ReadableFile> archive = NamingPath(archivePath, [&] { return files.OpenForReading(archivePath); });
  const Directory directory = NamingPath(archivePath, [&] { return ReadWholeDirectory(*archive); });

  EditPlan plan(directory, files, archive->Identity());
  plan.Delete(changes.deletions, observer);
  plan.Add(changes.files, observer);
  plan.Settle(archivePath);
  EditSummary summary{plan.added, plan.replaced, plan.deleted, false};
  if (summary.added + summary.replaced + summary.deleted == 0) return summary;

  Directory edited;
  edited.header = plan.header;
  int64_t total = 0;
  for (const PlannedBlock& planned : plan.blocks) {
    edited.blocks.push_back(planned.block);
    for (const DirectoryEntry& entry : planned.block.entries) total += entry.size;
  }
  total += DirectoryLength(edited);
  // Offsets are signed 32-bit numbers.
  if (total > INT32_MAX) throw Error(text::kArchiveTooLarge + std::to_string(total) + text::kBytes);
  const std::string directoryBytes = WriteDirectory(edited);

  std::unique_ptr<WritableFile> replacement =
      NamingPath(archivePath, [&] { return files.CreateReplacementOf(archivePath); });
  observer.Begin(total);
  NamingPath(archivePath, [&] { replacement->Write(directoryBytes.data(), directoryBytes.size()); });
  if (!observer.Written(static_cast<int64_t>(directoryBytes.size()))) return {0, 0, 0, true};
  for (const CopyRun& run : CopyRuns(plan.blocks, edited)) {
    bool going;
    if (run.file.empty()) {
      going = NamingPath(archivePath,
                         [&] { return CopyInPieces(*replacement, *archive, run.offset, run.size, observer, archivePath); });
    } else {
      std::unique_ptr<ReadableFile> file = NamingPath(run.file, [&] { return files.OpenForReading(run.file); });
      if (file->Size() != run.size) throw Error(text::kFileChanged + Utf8FromNative(run.file));
      // A failure here is most likely the new archive's (a full disk): it
      // is named so, as packing names it.
      going = NamingPath(archivePath, [&] { return CopyInPieces(*replacement, *file, 0, run.size, observer, run.file); });
      file->Close();
    }
    if (!going) return {0, 0, 0, true};
  }
  if (options.backup) {
    const NativeString backupPath = BackupPathOf(archivePath);
    NamingPath(backupPath, [&] {
      std::unique_ptr<WritableFile> backup = files.CreateReplacement(backupPath);
      EditObserver uncounted;
      CopyInPieces(*backup, *archive, 0, archive->Size(), uncounted, archivePath);
      backup->Commit();
    });
  }
  // Windows replaces no file that is open, even by this program.
  archive->Close();
  NamingPath(archivePath, [&] { replacement->Commit(); });
  observer.AddLine(text::kEditFinished + std::to_string(summary.added) + text::kEditReplaced +
                   std::to_string(summary.replaced) + text::kEditDeleted + std::to_string(summary.deleted) + ".");
  return summary;
}

}  // namespace kvfs
