#include "archive/Unpack.h"

#include <algorithm>
#include <chrono>
#include <deque>
#include <optional>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "archive/Cp1251.h"
#include "archive/Layout.h"
#include "archive/NameRules.h"
#include "archive/Texts.h"
#include "archive/WriterPool.h"
#include "archive/WrittenNames.h"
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
  const NativeString name = archivePath.substr(nameStart);
  NativeString base = TextBeforeFirst(name, NativeString(KVFS_NATIVE(".")));
  // Windows drops the spaces at the end of a folder's name when it makes
  // the folder ("Textures .vfs" gives "Textures"), yet not when it opens a
  // path through it: the folder is named so from the start, on every system
  // alike. A name without a dot is the archive's own, which names a file.
  if (base.size() < name.size()) base.erase(base.find_last_not_of(KVFS_NATIVE(' ')) + 1);
  return archivePath.substr(0, nameStart) + base;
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
//
// Several writers. The walk reads the directory ahead of what the run has
// done: each thing it meets (the first block, a chained block's header, an
// entry, a block's end, damage) becomes a step in a queue, in archive order.
// An entry that the run will most likely write is handed at once to a
// writer of the pool, which copies its data into a file nobody can see: an
// unnamed file, or one of a temporary name, in the output folder, which
// exists from the start (the entry's block folder may not exist yet). The
// steps are carried out in order, on the run's thread, by the code that
// carries them out with one writer: names checked, filter, keep-existing,
// the archive itself, folders made, the file published at its name (linked
// or renamed there) and its log line added, the note of data past the end
// of the archive, messages, progress. An entry that no writer took is
// copied when its turn comes. So everything that can be seen happens in
// archive order, and a failure at entry k ends the run with the entries
// before k published and the copies after k thrown away unpublished, as
// with one writer. The queue holds at most kWindowEntries entries or
// kWindowBytes of data being copied; when it is full the walk waits for the
// oldest copy.
//
// Stopping. The run asks the reporter whether to stop (StopRequested)
// before every step and, in an entry larger than one piece, between the
// pieces of its copy and every kAnswerEvery while it waits for a writer's
// copy, processing messages there so that a close is seen at all. A stop
// ends the run as a failure would, but silently: the steps not carried out
// and their copies are thrown away unpublished, the pool stops its writers
// between pieces, and no completion line is added.
//
// A copy made ahead decides nothing. It takes room that one writer would
// still have, and it is written in the output folder, which may refuse new
// files where a block's folder takes them. So when a copy fails (no room,
// access denied, any failure of the file layer), the run, at that entry's
// turn, throws away every copy made ahead (their room is free again),
// writes the entry in place as one writer does, and copies nothing ahead
// for the rest of the run: a place short of room, or one that refuses the
// output folder, stays so, and the one-writer way is the outcome to keep.
// Likewise when the run's own step fails while copies made ahead are held
// (a file written in place, a copy published, a folder made): it throws
// them away, stops copying ahead and tries the step again; only a failure
// with no copy held ahead counts.
//
// Where files have no unnamed form, a kill leaves each file being written
// under its temporary name: the copies of the queue's entries, the one
// being carried out among them (at most kWindowEntries, of less than
// kWindowBytes plus the newest entry, which is counted once queued), or
// instead of its copy the file of an entry written in place; and, for each
// writer of the pool, at most one copy it still makes of an entry that the
// run did not write (kept, or left out by the filter). README, the guide
// and the manual page give these figures.
class ExtractionRun final : public DirectoryVisitor {
 public:
  ExtractionRun(const NativeString& archivePath, const NativeString& outputFolder, Reporter& reporter,
                FileSystem& files, EntryFilter* only, unsigned writers)
      : archivePath_(archivePath),
        outputFolder_(outputFolder.empty() ? OutputFolderFor(archivePath) : outputFolder),
        reporter_(reporter),
        files_(files),
        only_(only),
        writers_(writers) {}

  void UnpackArchive() {
    reporter_.SetProgressPosition(0);
    reporter_.ClearLog();
    // With a filter, folders are made at the first entry that needs them.
    if (only_ == nullptr) {
      if (!EnsureFolder(outputFolder_)) {
        reporter_.ShowMessage(text::kCannotCreateFolder + Utf8FromNative(outputFolder_));
        return;
      }
      outputReady_ = true;
    }
    {
      std::unique_ptr<ReadableFile> archive =
          ConcerningPath(archivePath_, [&] { return files_.OpenForReading(archivePath_); });
      archive_ = archive.get();
      archiveSize_ = archive->Size();
      archiveIdentity_ = archive->Identity();
      NoteArchiveName();
      {
        // Destroyed before the archive it reads, however the run ends. The
        // run's own thread is one of the writers (it links every file at its
        // name, and writes those that no other took), so the pool has one
        // thread fewer: a thread for each processor, none left waiting.
        std::optional<WriterPool> pool;
        if (writers_ > 1) pool.emplace(writers_ - 1, *archive, files_);
        pool_ = pool && pool->HasWriters() ? &*pool : nullptr;
        WalkDirectory(*archive, *this);
        CarryOut(true);
        pool_ = nullptr;
      }
      archive->Close();
    }
    if (!outputFailed_ && !reporter_.StopRequested()) completed_.AddLines(reporter_);
  }

 private:
  static constexpr size_t kWindowEntries = 64;
  static constexpr uint64_t kWindowBytes = 64u << 20;
  static constexpr std::chrono::milliseconds kAnswerEvery{50};

  struct Step {
    enum class Kind { FirstBlock, ChainedBlock, Entry, BlockDone, Damage };
    explicit Step(Kind of) : kind(of) {}
    Kind kind;
    int32_t count = 0;           // FirstBlock
    ChainedBlockHeader header;   // ChainedBlock
    TKestravFile entry;          // Entry
    bool nameComplete = false;   // Entry
    int64_t position = 0;        // Damage
    std::shared_ptr<PendingCopy> copy;  // Entry: its data being copied ahead
  };

  // What the walk, ahead of the run, knows of the block it is in.
  struct Ahead {
    bool firstBlock = true;
    NativeString folder;     // where its entries go
    std::string shownName;   // UTF-8, for the filter
    bool writable = true;    // its folder may be made, on the output's file system
  };

  void FirstBlock(int32_t count) override {
    ahead_ = {true, outputFolder_, {}, true};
    Step step(Step::Kind::FirstBlock);
    step.count = count;
    Queue(std::move(step));
  }

  bool ChainedBlock(const ChainedBlockHeader& header) override {
    if (stopped_) return false;
    NameResolution name = ResolveArchiveName(header.name, true);
    ahead_.firstBlock = false;
    ahead_.folder = outputFolder_ + kNativeSeparator + name.relative;
    ahead_.shownName = only_ != nullptr ? Utf8FromCp1251(header.name) : std::string();
    ahead_.writable = name.refusal == nullptr && !foreignFolders_.count(ahead_.folder);
    Step step(Step::Kind::ChainedBlock);
    step.header = header;
    Queue(std::move(step));
    return !stopped_;
  }

  bool Entry(const TKestravFile& entry, bool nameComplete, int64_t, int64_t next, ArchiveReader& reader) override {
    reader.Seek(next);
    if (stopped_) return false;
    Step step(Step::Kind::Entry);
    step.entry = entry;
    step.nameComplete = nameComplete;
    step.copy = CopyAhead(entry, nameComplete);
    if (step.copy) copyBytes_ += step.copy->size;
    ++queuedEntries_;
    Queue(std::move(step));
    return !stopped_;
  }

  void BlockDone() override {
    if (!stopped_) Queue(Step(Step::Kind::BlockDone));
  }

  void Damage(int64_t position) override {
    if (stopped_) return;
    Step step(Step::Kind::Damage);
    step.position = position;
    Queue(std::move(step));
  }

  void Queue(Step step) {
    steps_.push_back(std::move(step));
    CarryOut(false);
  }

  // Carries out the queued steps in order: each whose turn has come, except
  // an entry whose copy is still under way while there is room to read on;
  // with `all`, every step, waiting for copies. A step leaves the queue once
  // carried out, so that copies thrown away meanwhile include its own.
  void CarryOut(bool all) {
    while (!steps_.empty() && !stopped_) {
      if (reporter_.StopRequested()) {
        stopped_ = true;
        break;
      }
      Step& oldest = steps_.front();
      const bool full = queuedEntries_ >= kWindowEntries || copyBytes_ >= kWindowBytes;
      if (oldest.copy && !all && !full && !pool_->Finished(*oldest.copy)) return;
      if (oldest.kind == Step::Kind::Entry) --queuedEntries_;
      if (oldest.copy) copyBytes_ -= oldest.copy->size;
      stopped_ = !CarryOutStep(oldest);
      steps_.pop_front();
    }
    // Once the run has stopped, the copies still queued go unpublished.
    steps_.clear();
    queuedEntries_ = 0;
    copyBytes_ = 0;
  }

  // False ends the walk.
  bool CarryOutStep(Step& step) {
    switch (step.kind) {
      case Step::Kind::FirstBlock:
        StartFirstBlock(step.count);
        return true;
      case Step::Kind::ChainedBlock:
        return UnpackChainedBlock(step.header);
      case Step::Kind::Entry:
        return UnpackEntry(step);
      case Step::Kind::BlockDone:
        FinishBlock();
        return true;
      case Step::Kind::Damage:
        reporter_.ShowMessage(text::kDirectoryDamaged + std::to_string(step.position) + ".");
        return true;
    }
    return true;
  }

  // Hands the entry's data to a writer when the run will most likely write
  // it: its name is whole, allowed and without folders of its own, its data
  // lies in the archive, its block's folder is known, and it may not be kept
  // as it is. A wrong guess costs a copy thrown away; an entry not handed
  // over is copied when its turn comes.
  std::shared_ptr<PendingCopy> CopyAhead(const TKestravFile& entry, bool nameComplete) {
    if (pool_ == nullptr || !outputReady_ || !ahead_.writable || !nameComplete || entry.Size < 0 ||
        entry.Offset < 0 || entry.Name.find_first_of("\\/") != std::string::npos) {
      return nullptr;
    }
    if (only_ != nullptr) {
      std::string shownName = Utf8FromCp1251(entry.Name);
      if (!only_->Accepts(ahead_.firstBlock ? shownName : ahead_.shownName + "\\" + shownName)) return nullptr;
    }
    NameResolution resolved = ResolveArchiveName(entry.Name, false);
    if (resolved.refusal != nullptr) return nullptr;
    NativeString target = ahead_.folder + kNativeSeparator + resolved.relative;
    if (Utf16Length(target) > kMaxPathLength || (archiveNameKey_ && CaseKey(entry.Name) == *archiveNameKey_)) {
      return nullptr;
    }
    if (ahead_.firstBlock && keptLately_ && files_.FileExists(target)) return nullptr;
    return pool_->Submit(std::move(target), outputFolder_, entry.Offset, static_cast<uint64_t>(entry.Size));
  }

  void StartFirstBlock(int32_t count) {
    reporter_.SetProgressMaximum(count);
    blockFolder_ = outputFolder_;
    blockRecord_ = WrittenNames::kOutputFolder;
    blockName_.clear();
    inFirstBlock_ = true;
    count_ = only_ == nullptr ? count : 0;
    blockReady_ = only_ == nullptr;
  }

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

  bool UnpackEntry(Step& step) {
    const TKestravFile& entry = step.entry;
    std::string shownName = Utf8FromCp1251(entry.Name);
    std::string shownPath = inFirstBlock_ ? shownName : blockName_ + "\\" + shownName;
    if (only_ != nullptr) {
      // An entry left out is neither checked nor written.
      if (!only_->Matches(shownPath)) {
        reporter_.StepProgress();
        return true;
      }
      if (!blockReady_ && !PrepareFolders()) return false;
      ++count_;
    }
    if (entry.Offset < 0) throw Error::Io(code::kNegativeSeek);
    NativeString target = TargetPath(entry.Name, step.nameComplete);
    std::string_view name;
    uint32_t folder = FolderOfLast(blockRecord_, entry.Name, name);
    if (std::optional<uint32_t> earlier = written_.Find(folder, name)) NoteEarlierSpelling(*earlier, name, target);
    const bool keep = inFirstBlock_ && reporter_.KeepExisting();
    if (inFirstBlock_) keptLately_ = keep;
    if (keep && files_.FileExists(target)) {
      reporter_.AddLine(text::kFile + shownName + text::kAlreadyExists);
    } else {
      if (!WriteEntry(entry, name, target, step.copy)) return false;
      written_.Add(folder, name);
      reporter_.AddLine(text::kUnpacked + shownPath);
      NoteIfIncomplete(entry, target);
    }
    reporter_.ProcessMessages();
    reporter_.StepProgress();
    return true;
  }

  // The data of an entry just written runs past the end of the archive as
  // it was when opened: its file holds only the bytes that were there. Told
  // from the archive's size, so it does not depend on which thread copied.
  void NoteIfIncomplete(const TKestravFile& entry, const NativeString& target) {
    const int64_t present = std::clamp<int64_t>(archiveSize_ - entry.Offset, 0, entry.Size);
    if (present < entry.Size) reporter_.NoteIncompleteEntry(Utf8FromNative(target), present, entry.Size);
  }

  void FinishBlock() {
    if (only_ != nullptr && !inFirstBlock_ && count_ == 0) return;
    if (inFirstBlock_) {
      completed_.FirstBlock(count_);
    } else {
      completed_.ChainedBlock(blockNameBytes_, count_);
    }
  }

  NativeString TargetPath(const std::string& name, bool nameComplete) {
    NameResolution resolved = ResolveArchiveName(name, false);
    const char* refusal = nameComplete ? resolved.refusal : text::kNameCutShort;
    NativeString target = blockFolder_ + kNativeSeparator + resolved.relative;
    if (refusal == nullptr && Utf16Length(target) > kMaxPathLength) refusal = text::kPathTooLong;
    if (refusal != nullptr) throw Error(text::kInvalidName + ShownName(name) + " (" + refusal + ")");
    // Written through another file's short name, it would replace that file.
    if (std::optional<NativeString> other = files_.OwnNameBehindAlias(target)) {
      throw Error(text::kInvalidName + ShownName(name) + " (" + text::kShortNameOf + Utf8FromNative(*other) + ")");
    }
    return target;
  }

  // Puts the entry's data at the target whole, from a file that reaches the
  // target only when complete, so a failure never leaves a half-written file
  // and a replaced file keeps its old content. The data was copied ahead
  // into the output folder when `copy` is for this target; else, or when
  // that copy failed, it is copied now, beside the target. False when the
  // run was stopped meanwhile: nothing was published.
  bool WriteEntry(const TKestravFile& entry, std::string_view name, const NativeString& target,
                  std::shared_ptr<PendingCopy>& copy) {
    if (entry.Size < 0) throw Error(text::kInvalidSize + Utf8FromCp1251(entry.Name));
    if (IsTheArchive(name, target)) {
      throw Error(text::kInvalidName + Utf8FromCp1251(entry.Name) + " (" + text::kIsTheArchive + ")");
    }
    bool announced = false;
    if (copy != nullptr && copy->target == target) {
      try {
        ConcerningPath(target, [&] { pool_->WaitCreated(*copy); });
        reporter_.BeforeEntryData(entry.Size);
        announced = true;
        if (!AwaitCopy(*copy)) return false;
        if (PublishedCopy(*copy, target)) return true;
      } catch (const Error&) {
        ThrowAwayCopiesAhead();
      }
    }
    copy.reset();
    try {
      return WriteInPlace(entry, target, announced);
    } catch (const Error&) {
      if (!ThrowAwayCopiesAhead()) throw;
      return WriteInPlace(entry, target, announced);
    }
  }

  // Publishes the copy made ahead, once complete; false where its target
  // lies on another file system.
  bool PublishedCopy(PendingCopy& copy, const NativeString& target) {
    std::unique_ptr<WritableFile> file = ConcerningPath(target, [&] { return pool_->Take(copy); });
    return PublishedAcross(*file, target);
  }

  // Writes the entry beside its target; false when the run was stopped
  // meanwhile. `announced` tells whether the entry's size was announced.
  bool WriteInPlace(const TKestravFile& entry, const NativeString& target, bool& announced) {
    std::unique_ptr<WritableFile> file = ConcerningPath(target, [&] { return files_.CreateReplacement(target); });
    if (!announced) reporter_.BeforeEntryData(entry.Size);
    announced = true;
    if (!CopyInPieces(*file, entry, target)) return false;
    ConcerningPath(target, [&] { file->Commit(); });
    return true;
  }

  // Whether the copy of an entry of `size` bytes is to stop here. Only an
  // entry larger than one piece takes long enough to look.
  bool StopDuringCopy(uint64_t size) { return size > kCopyPiece && reporter_.StopRequested(); }

  // Copies the entry's data into `file` piece by piece, processing messages
  // between pieces; false when a stop was requested.
  bool CopyInPieces(WritableFile& file, const TKestravFile& entry, const NativeString& target) {
    const uint64_t size = static_cast<uint64_t>(entry.Size);
    for (uint64_t copied = 0; copied < size;) {
      if (copied > 0) reporter_.ProcessMessages();
      if (StopDuringCopy(size)) return false;
      const uint64_t piece = std::min(kCopyPiece, size - copied);
      const uint64_t got = ConcerningPath(
          target, [&] { return file.CopyFrom(*archive_, entry.Offset + static_cast<int64_t>(copied), piece); });
      copied += got;
      if (got < piece) break;  // the archive ends here
    }
    return true;
  }

  // Waits for a writer's copy of a large entry, processing messages
  // meanwhile; false when a stop was requested.
  bool AwaitCopy(PendingCopy& copy) {
    if (copy.size <= kCopyPiece) return true;
    for (;;) {
      if (StopDuringCopy(copy.size)) return false;
      if (pool_->WaitFinished(copy, kAnswerEvery)) return true;
      reporter_.ProcessMessages();
    }
  }

  // Throws away every copy made ahead, freeing the room it took, and makes
  // the rest of the run copy each entry at its turn, as one writer does.
  // False when nothing was copied ahead any more: a failure then counts.
  bool ThrowAwayCopiesAhead() {
    if (pool_ == nullptr) return false;
    pool_->Stop();
    pool_ = nullptr;
    for (Step& step : steps_) step.copy.reset();
    copyBytes_ = 0;
    return true;
  }

  // Commits a file written in the output folder at a target in another
  // folder. False where that folder is on another file system (a mount
  // inside the output): its block is written in place from then on.
  bool PublishedAcross(WritableFile& file, const NativeString& target) {
    try {
      file.Commit();
      return true;
    } catch (const Error& failure) {
      if (failure.SystemCode() != code::kNotSameDevice) throw failure.WithPath(Utf8FromNative(target));
      foreignFolders_.insert(blockFolder_);
      return false;
    }
  }

  // Whether writing `target` would take the archive's name away. Only a
  // target in the archive's own folder can (a file of the same identity
  // elsewhere is another name of it, which a new file replaces). That folder
  // is told by its path or its identity, once for each folder in turn;
  // there, the name compared ignoring case (where each spelling has an
  // identity of its own, as on exfat-fuse) and the target's identity.
  bool IsTheArchive(std::string_view name, const NativeString& target) {
    NativeString folder = FolderOf(target);
    if (folder != checkedFolder_) {
      checkedFolder_ = folder;
      // A folder this run made is not the archive's, which was there before.
      inArchiveFolder_ = folder == archiveFolder_;
      if (!inArchiveFolder_ && folder != madeFolder_) {
        if (!archiveFolderIdentity_) archiveFolderIdentity_ = files_.Identify(archiveFolder_);
        std::optional<FileIdentity> identity = files_.Identify(folder);
        inArchiveFolder_ = identity && identity == *archiveFolderIdentity_;
      }
    }
    if (!inArchiveFolder_) return false;
    if (archiveNameKey_ && CaseKey(name) == *archiveNameKey_) return true;
    return files_.Identify(target) == archiveIdentity_;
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
  // before the last are recorded as folders the run writes into, and noted
  // when spelled otherwise than before; the last is left in `last`.
  uint32_t FolderOfLast(uint32_t folder, std::string_view name, std::string_view& last) {
    size_t start = 0;
    for (size_t end; (end = name.find_first_of("\\/", start)) != std::string_view::npos; start = end + 1) {
      WrittenNames::Recorded recorded = written_.Add(folder, name.substr(start, end - start));
      folder = recorded.record;
      if (recorded.earlier) {
        NoteEarlierSpelling(*recorded.earlier, written_.Spelling(folder),
                            outputFolder_ + kNativeSeparator + written_.PathOf(folder));
      }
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

  // Made first, looked for when that fails: a run mostly makes new folders.
  // Copies made ahead may hold the room a folder needs: they go first.
  bool EnsureFolder(const NativeString& folder) {
    if (Utf16Length(folder) > kMaxPathLength) return false;
    auto ensured = [&] {
      if (files_.CreateFolder(folder)) {
        madeFolder_ = folder;
        return true;
      }
      return files_.FolderExists(folder);
    };
    return ensured() || (ThrowAwayCopiesAhead() && ensured());
  }

  const NativeString archivePath_;
  const NativeString outputFolder_;
  Reporter& reporter_;
  FileSystem& files_;
  EntryFilter* only_;
  const unsigned writers_;
  WriterPool* pool_ = nullptr;        // while entries are copied ahead
  ReadableFile* archive_ = nullptr;  // while it is open
  int64_t archiveSize_ = 0;          // when it was opened
  std::deque<Step> steps_;           // read ahead, not yet carried out
  size_t queuedEntries_ = 0;         // entries among the steps
  uint64_t copyBytes_ = 0;           // data of the steps' copies
  bool stopped_ = false;             // the run ended before the walk
  Ahead ahead_;
  bool keptLately_ = false;  // the last first-block entry was to keep an existing file
  // Block folders on another file system than the output folder.
  std::unordered_set<NativeString> foreignFolders_;
  NativeString checkedFolder_;  // the last folder compared with the archive's
  bool inArchiveFolder_ = false;
  NativeString madeFolder_;  // the last folder this run made
  std::optional<std::optional<FileIdentity>> archiveFolderIdentity_;  // once asked
  bool outputReady_ = false;  // the output folder exists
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

std::string PresentBytesText(int64_t present, int64_t declared) {
  return text::kPresentInArchive + std::to_string(present) + text::kBytesOf + std::to_string(declared);
}

void UnpackArchive(const NativeString& archivePath, Reporter& reporter, FileSystem& files,
                   const NativeString& outputFolder, EntryFilter* only, unsigned writers) {
  ExtractionRun(archivePath, outputFolder, reporter, files, only, writers).UnpackArchive();
}

}  // namespace kvfs
