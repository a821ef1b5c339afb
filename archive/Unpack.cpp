#include "archive/Unpack.h"

#include <optional>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "archive/Cp1251.h"
#include "archive/Layout.h"
#include "archive/NameRules.h"
#include "archive/Texts.h"
#include "io/Error.h"

namespace kvfs {

void CheckProgressMaximum(int maximum) {
  if (maximum < 0) throw Error(std::string(kProgressBarClassName) + " property out of range");
}

std::string TextBeforeFirst(const std::string& text, const std::string& separator) {
  return text.substr(0, text.find(separator));
}

#ifdef _WIN32
NativeString TextBeforeFirst(const NativeString& text, const NativeString& separator) {
  return text.substr(0, text.find(separator));
}
#endif

void CheckArchiveOpens(const NativeString& archivePath, FileSystem& files) {
  files.OpenForReading(archivePath)->Close();
}

NativeString OutputFolderFor(const NativeString& archivePath) {
#ifdef _WIN32
  size_t nameStart = archivePath.find_last_of(L"\\:");
#else
  size_t nameStart = archivePath.find_last_of('/');
#endif
  nameStart = nameStart == NativeString::npos ? 0 : nameStart + 1;
  return archivePath.substr(0, nameStart) +
         TextBeforeFirst(archivePath.substr(nameStart), NativeString(KVFS_NATIVE(".")));
}

namespace {

// A refused name as a failure or a message box shows it. A control byte
// would end the text early (a zero byte) or break it over lines, so it shows
// as U+FFFD, like a byte that has no character.
std::string ShownName(std::string name) {
  for (char& c : name) {
    if (static_cast<unsigned char>(c) < 0x20) c = '\x98';
  }
  return Utf8FromCp1251(name);
}

// The completion lines of the blocks done, to be added in reverse order once
// the chain ends. A chain may have hundreds of thousands of blocks, so a line
// waits as no more than it needs: its block's name (CP1251 bytes, back to back
// with the others in one buffer) and its count; it is formatted when added.
class CompletedBlocks {
 public:
  void FirstBlock(int32_t count) { firstCount_ = count; }

  void ChainedBlock(const std::string& name, int32_t count) {
    names_ += name;
    blocks_.push_back({static_cast<uint32_t>(names_.size()), count});
  }

  // Every line, the innermost block's first and the first block's last.
  void AddLines(Reporter& reporter) const {
    for (size_t index = blocks_.size(); index-- > 0;) {
      size_t start = index == 0 ? 0 : blocks_[index - 1].nameEnd;
      std::string name = names_.substr(start, blocks_[index].nameEnd - start);
      reporter.AddLine(text::kBlockUnpackingOf + Utf8FromCp1251(name) + text::kBlockFinished +
                       std::to_string(blocks_[index].count) + ".");
    }
    if (firstCount_) reporter.AddLine(text::kRunFinished + std::to_string(*firstCount_) + ".");
  }

 private:
  struct Block {
    uint32_t nameEnd;  // names come from a directory that lies below 2 GiB
    int32_t count;
  };
  std::optional<int32_t> firstCount_;
  std::string names_;
  std::vector<Block> blocks_;
};

// The names that a run has written, folder by folder, to tell when one
// equals an earlier one ignoring case under another spelling: one name on
// a Windows disk. An archive may hold hundreds of thousands of entries and
// blocks, so a name waits as its bytes, back to back with the others in one
// buffer, and a record of three numbers, found through a hash set of record
// numbers.
class WrittenNames {
 public:
  // The output folder, which has no record; any other folder is the record
  // of its name.
  static constexpr uint32_t kOutputFolder = UINT32_MAX;

  struct Recorded {
    uint32_t record;                 // of the name as spelled here
    std::optional<uint32_t> earlier;  // of the name equal to it ignoring case, recorded before
  };

  WrittenNames() : index_(0, Hash{this}, Equal{this}) {}
  WrittenNames(const WrittenNames&) = delete;  // the set's hash and equality point here
  WrittenNames& operator=(const WrittenNames&) = delete;

  // `name` (CP1251) in the folder of the record `parent`.
  Recorded Add(uint32_t parent, std::string_view name) {
    uint32_t candidate = Push(parent, name);
    auto [found, added] = index_.insert(candidate);
    if (added) return {candidate, std::nullopt};
    if (Spelling(*found) == name) {
      Pop();
      return {*found, *found};
    }
    // Kept outside the set: the paths below it keep this spelling, and
    // their names are looked up in the folder of the earlier one.
    merged_.emplace(candidate, *found);
    return {candidate, *found};
  }

  std::optional<uint32_t> Find(uint32_t parent, std::string_view name) {
    uint32_t candidate = Push(parent, name);
    auto found = index_.find(candidate);
    Pop();
    if (found == index_.end()) return std::nullopt;
    return *found;
  }

  std::string_view Spelling(uint32_t record) const {
    return std::string_view(names_).substr(records_[record].start, records_[record].length);
  }

  // The record's path below the output folder, as it was written.
  NativeString PathOf(uint32_t record) const {
    NativeString path = NativeFromCp1251(Spelling(record)).value_or(NativeString());
    for (uint32_t folder = records_[record].parent; folder != kOutputFolder; folder = records_[folder].parent) {
      path = NativeFromCp1251(Spelling(folder)).value_or(NativeString()) + kNativeSeparator + path;
    }
    return path;
  }

 private:
  struct Record {
    uint32_t parent;
    uint32_t start;  // in names_, which holds names from a directory below 2 GiB
    uint32_t length;
  };

  // The folder whose names a record's name is compared with.
  uint32_t ComparedIn(uint32_t record) const {
    uint32_t parent = records_[record].parent;
    auto merged = merged_.find(parent);
    return merged == merged_.end() ? parent : merged->second;
  }

  struct Hash {
    const WrittenNames* names;
    size_t operator()(uint32_t record) const {
      return std::hash<std::string>()(CaseKey(names->Spelling(record))) * 31 + names->ComparedIn(record);
    }
  };

  struct Equal {
    const WrittenNames* names;
    bool operator()(uint32_t a, uint32_t b) const {
      return names->records_[a].length == names->records_[b].length && names->ComparedIn(a) == names->ComparedIn(b) &&
             CaseKey(names->Spelling(a)) == CaseKey(names->Spelling(b));
    }
  };

  uint32_t Push(uint32_t parent, std::string_view name) {
    records_.push_back({parent, static_cast<uint32_t>(names_.size()), static_cast<uint32_t>(name.size())});
    names_ += name;
    return static_cast<uint32_t>(records_.size() - 1);
  }

  void Pop() {
    names_.resize(records_.back().start);
    records_.pop_back();
  }

  std::string names_;
  std::vector<Record> records_;
  std::unordered_set<uint32_t, Hash, Equal> index_;
  // A spelling of a folder's name other than the first that the run
  // wrote, by its record: the record of the first.
  std::unordered_map<uint32_t, uint32_t> merged_;
};

// The folder that holds a path: the path up to its last separator, which a
// root keeps ("/", "C:\").
NativeString FolderOf(const NativeString& path) {
  size_t separator = path.size();
  while (separator > 0 && !IsNativeSeparator(path[separator - 1])) --separator;
  if (separator == 0) return NativeString();
  return separator == 1 || path[separator - 2] == ':' ? path.substr(0, separator) : path.substr(0, separator - 1);
}

// A failure of the file layer while an entry is written names the entry's
// target: a run writes many files.
template <class Operation>
auto ConcerningPath(const NativeString& path, Operation operation) {
  try {
    return operation();
  } catch (const Error& failure) {
    throw failure.WithPath(Utf8FromNative(path));
  }
}

// An extraction run as a visitor of the archive's directory. The chain is
// walked by a loop, so the completion lines of the chained blocks wait and
// come out in reverse order after the last block, as a recursive descent
// would add them.
class ExtractionRun final : public DirectoryVisitor {
 public:
  ExtractionRun(const NativeString& archivePath, const NativeString& outputFolder, Reporter& reporter,
                FileSystem& files, EntryFilter* only)
      : archivePath_(archivePath),
        outputFolder_(outputFolder.empty() ? OutputFolderFor(archivePath) : outputFolder),
        reporter_(reporter),
        files_(files),
        only_(only) {}

  void UnpackArchive() {
    reporter_.SetProgressPosition(0);
    reporter_.ClearLog();
    // With a filter, folders are made at the first entry that needs them.
    if (only_ == nullptr && !EnsureFolder(outputFolder_)) {
      reporter_.ShowMessage(text::kCannotCreateFolder + Utf8FromNative(outputFolder_));
      return;
    }
    {
      std::unique_ptr<ReadableFile> archive = files_.OpenForReading(archivePath_);
      archiveIdentity_ = archive->Identity();
      NoteArchiveName();
      WalkDirectory(*archive, *this);
      archive->Close();
    }
    if (!outputFailed_) completed_.AddLines(reporter_);
  }

 private:
  void FirstBlock(int32_t count) override {
    reporter_.SetProgressMaximum(count);
    blockFolder_ = outputFolder_;
    blockRecord_ = WrittenNames::kOutputFolder;
    blockName_.clear();
    inFirstBlock_ = true;
    count_ = only_ == nullptr ? count : 0;
    blockReady_ = only_ == nullptr;
  }

  bool ChainedBlock(const ChainedBlockHeader& header) override { return UnpackChainedBlock(header); }

  // Starts a chained block: its folder, then its count. False when the
  // folder cannot be made; the chain ends there without its completion line.
  bool UnpackChainedBlock(const ChainedBlockHeader& header) {
    reporter_.SetProgressPosition(0);
    blockHeaderName_ = header.name;
    blockReady_ = false;
    if (only_ == nullptr && !EnterBlockFolder()) return false;
    reporter_.SetProgressMaximum(header.count);
    blockNameBytes_ = header.name;
    blockName_ = Utf8FromCp1251(header.name);
    inFirstBlock_ = false;
    count_ = only_ == nullptr ? header.count : 0;
    return true;
  }

  // The folder of the current chained block; false, with the message, when
  // it cannot be made.
  bool EnterBlockFolder() {
    NameResolution name = ResolveArchiveName(blockHeaderName_, true);
    NativeString folder = outputFolder_ + kNativeSeparator + name.relative;
    uint32_t record = WrittenNames::kOutputFolder;
    if (name.refusal == nullptr && !blockHeaderName_.empty()) {
      std::string_view last;
      WrittenNames::Recorded recorded =
          written_.Add(FolderOfLast(WrittenNames::kOutputFolder, blockHeaderName_, last), last);
      if (recorded.earlier) NoteEarlierSpelling(*recorded.earlier, last, folder);
      record = recorded.record;
    }
    // Under a filter the block "a" may have had no match, so the folder of
    // "a\b" may lack its parent: it is made first, one level at a time.
    NativeString missing = folder;
    for (size_t end = outputFolder_.size() + 1; only_ != nullptr && name.refusal == nullptr && end < folder.size();
         ++end) {
      if (folder[end] == kNativeSeparator && !EnsureFolder(folder.substr(0, end))) {
        missing = folder.substr(0, end);
        break;
      }
    }
    if (name.refusal != nullptr || missing != folder || !EnsureFolder(folder)) {
      std::string shown = name.refusal != nullptr
                              ? Utf8FromNative(outputFolder_ + kNativeSeparator) + ShownName(blockHeaderName_)
                              : Utf8FromNative(missing);
      reporter_.ShowMessage(text::kCannotCreateFolder + shown);
      return false;
    }
    blockFolder_ = folder;
    blockRecord_ = record;
    blockReady_ = true;
    return true;
  }

  // Under a filter: the output folder and the block's folder, made for the
  // block's first entry that matches.
  bool PrepareFolders() {
    if (!outputReady_) {
      if (!EnsureFolder(outputFolder_)) {
        reporter_.ShowMessage(text::kCannotCreateFolder + Utf8FromNative(outputFolder_));
        outputFailed_ = true;
        return false;
      }
      outputReady_ = true;
    }
    if (inFirstBlock_) {
      blockReady_ = true;
      return true;
    }
    return EnterBlockFolder();
  }

  bool Entry(const TKestravFile& entry, bool nameComplete, int64_t, int64_t next, ArchiveReader& reader) override {
    std::string shownName = Utf8FromCp1251(entry.Name);
    std::string shownPath = inFirstBlock_ ? shownName : blockName_ + "\\" + shownName;
    if (only_ != nullptr) {
      // An entry left out is neither checked nor written.
      if (!only_->Matches(shownPath)) {
        reader.Seek(next);
        reporter_.StepProgress();
        return true;
      }
      if (!blockReady_ && !PrepareFolders()) return false;
      ++count_;
    }
    reader.Seek(entry.Offset);
    NativeString target = TargetPath(entry.Name, nameComplete);
    std::string_view name;
    uint32_t folder = FolderOfLast(blockRecord_, entry.Name, name);
    if (std::optional<uint32_t> earlier = written_.Find(folder, name)) NoteEarlierSpelling(*earlier, name, target);
    std::string line;
    if (inFirstBlock_ && reporter_.KeepExisting() && files_.FileExists(target)) {
      line = text::kFile + shownName + text::kAlreadyExists;
    } else {
      WriteEntry(entry, name, target, reader);
      written_.Add(folder, name);
      line = text::kUnpacked + shownPath;
    }
    reader.Seek(next);
    reporter_.AddLine(line);
    reporter_.ProcessMessages();
    reporter_.StepProgress();
    return true;
  }

  void BlockDone() override {
    if (only_ != nullptr && !inFirstBlock_ && count_ == 0) return;
    if (inFirstBlock_) {
      completed_.FirstBlock(count_);
    } else {
      completed_.ChainedBlock(blockNameBytes_, count_);
    }
  }

  void Damage(int64_t position) override {
    reporter_.ShowMessage(text::kDirectoryDamaged + std::to_string(position) + ".");
  }

  NativeString TargetPath(const std::string& name, bool nameComplete) {
    NameResolution resolved = ResolveArchiveName(name, false);
    const char* refusal = nameComplete ? resolved.refusal : text::kNameCutShort;
    NativeString target = blockFolder_ + kNativeSeparator + resolved.relative;
    if (refusal == nullptr && Utf16Length(target) > kMaxPathLength) refusal = text::kPathTooLong;
    if (refusal != nullptr) throw Error(text::kInvalidName + ShownName(name) + " (" + refusal + ")");
    return target;
  }

  // Copies the entry's data in chunks into a file that reaches the target
  // only when complete, so a failure never leaves a half-written file and a
  // replaced file keeps its old content.
  void WriteEntry(const TKestravFile& entry, std::string_view name, const NativeString& target, ArchiveReader& reader) {
    if (entry.Size < 0) throw Error(text::kInvalidSize + Utf8FromCp1251(entry.Name));
    std::optional<FileIdentity> existing = files_.Identify(target);
    if (existing == archiveIdentity_ || IsTheArchiveByName(name, target)) {
      throw Error(text::kInvalidName + Utf8FromCp1251(entry.Name) + " (" + text::kIsTheArchive + ")");
    }
    std::unique_ptr<WritableFile> file =
        ConcerningPath(target, [&] { return files_.CreateReplacement(target, existing.has_value()); });
    reporter_.BeforeEntryData(entry.Size);
    ConcerningPath(target, [&] {
      file->CopyFrom(reader.File(), static_cast<uint64_t>(entry.Size));
      file->Commit();
    });
  }

  // Where each spelling of a name has an identity of its own (exfat-fuse),
  // identities do not show that a target in the archive's folder is the
  // archive: its name, compared ignoring case, does.
  bool IsTheArchiveByName(std::string_view name, const NativeString& target) {
    if (!archiveNameKey_ || CaseKey(name) != *archiveNameKey_) return false;
    NativeString folder = FolderOf(target);
    if (folder == archiveFolder_) return true;
    std::optional<FileIdentity> identity = files_.Identify(folder);
    return identity && identity == files_.Identify(archiveFolder_);
  }

  void NoteArchiveName() {
    archiveFolder_ = FolderOf(archivePath_);
    size_t nameStart = archivePath_.size();
    while (nameStart > 0 && !IsNativeSeparator(archivePath_[nameStart - 1])) --nameStart;
    std::optional<std::string> name = ExactCp1251FromUtf8(Utf8FromNative(archivePath_.substr(nameStart)));
    if (name) archiveNameKey_ = CaseKey(*name);
  }

  // The record of the folder that holds the last component of `name`
  // (CP1251, "\" or "/" between components) below `folder`. The components
  // before the last are recorded as folders the run writes into; the last
  // is left in `last`.
  uint32_t FolderOfLast(uint32_t folder, std::string_view name, std::string_view& last) {
    size_t start = 0;
    for (size_t end; (end = name.find_first_of("\\/", start)) != std::string_view::npos; start = end + 1) {
      folder = written_.Add(folder, name.substr(start, end - start)).record;
    }
    last = name.substr(start);
    return folder;
  }

  // Tells of a name that equals an earlier one ignoring case and is spelled
  // otherwise; exactly the same name replaces the earlier file silently, as
  // the archive's own order says.
  void NoteEarlierSpelling(uint32_t earlier, std::string_view name, const NativeString& path) {
    if (written_.Spelling(earlier) == name) return;
    reporter_.NoteSameNameIgnoringCase(text::kSameNameAsUnpacked +
                                       Utf8FromNative(outputFolder_ + kNativeSeparator + written_.PathOf(earlier)) +
                                       text::kAnd + Utf8FromNative(path));
  }

  bool EnsureFolder(const NativeString& folder) {
    if (Utf16Length(folder) > kMaxPathLength) return false;
    return files_.FolderExists(folder) || files_.CreateFolder(folder);
  }

  const NativeString archivePath_;
  const NativeString outputFolder_;
  Reporter& reporter_;
  FileSystem& files_;
  EntryFilter* only_;
  bool outputReady_ = false;  // under a filter: the output folder exists
  bool outputFailed_ = false;  // under a filter: the output folder cannot be made
  bool blockReady_ = true;    // the current block's folder exists
  std::string blockHeaderName_;  // CP1251
  FileIdentity archiveIdentity_;
  NativeString archiveFolder_;
  std::optional<std::string> archiveNameKey_;  // CaseKey of the archive's file name in CP1251
  WrittenNames written_;
  uint32_t blockRecord_ = WrittenNames::kOutputFolder;  // the current block's folder
  CompletedBlocks completed_;
  NativeString blockFolder_;
  std::string blockNameBytes_;  // CP1251
  std::string blockName_;       // UTF-8, for the log
  bool inFirstBlock_ = true;
  int32_t count_ = 0;
};

}  // namespace

void UnpackArchive(const NativeString& archivePath, Reporter& reporter, FileSystem& files,
                   const NativeString& outputFolder, EntryFilter* only) {
  ExtractionRun(archivePath, outputFolder, reporter, files, only).UnpackArchive();
}

}  // namespace kvfs
