#include "archive/Unpack.h"

#include <algorithm>
#include <optional>
#include <string_view>
#include <vector>

#include "archive/ArchiveItself.h"
#include "archive/format/Cp1251.h"
#include "archive/OutputFolders.h"
#include "archive/Publisher.h"
#include "archive/ItemWalk.h"
#include "archive/ReadAhead.h"
#include "archive/Texts.h"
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
  const NativeString name = SplitPath(archivePath).name;
  NativeString base = TextBeforeFirst(name, NativeString(KVFS_NATIVE(".")));
  // Windows drops the spaces at the end of a folder's name when it makes
  // the folder ("Textures .vfs" gives "Textures"), yet not when it opens a
  // path through it: the folder is named so from the start, on every system
  // alike. A name without a dot is the archive's own, which names a file.
  if (base.size() < name.size()) base.erase(base.find_last_not_of(KVFS_NATIVE(' ')) + 1);
  return archivePath.substr(0, archivePath.size() - name.size()) + base;
}

namespace {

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

// An extraction run: the directory's items, with the verdicts of the walk
// (ItemWalk), carried out in archive order, one at a time, on the run's
// thread, which does everything that can be seen: messages, folders made,
// names checked against the filter, keep-existing and the archive itself,
// files published (Publisher), log lines and notes. The chain is walked by
// a loop, so the completion lines of the chained blocks wait and come out
// in reverse order after the last block, as a recursive descent would add
// them.
//
// Several writers. ReadAhead reads the walk ahead of what the run has
// done, and CopiesAhead hands an entry that the run will most likely write
// at once to a writer of a pool (WriterPool), which copies its data into a
// file nobody can see. An entry that no writer took is copied when its turn
// comes. So everything that can be seen happens in archive order, and a
// failure at entry k ends the run with the entries before k published and
// the copies after k thrown away unpublished, as with one writer.
//
// Stopping. The run asks the reporter whether to stop (StopRequested)
// before every step and, in an entry larger than one piece, between the
// pieces of its copy and every 50 ms while it waits for a writer's copy,
// processing messages there so that a close is seen at all. A stop ends the
// run as a failure would, but silently: the steps not carried out and their
// copies are thrown away unpublished, the pool stops its writers between
// pieces, and no completion line is added.
//
// Where files have no unnamed form, a kill leaves each file being written
// under its temporary name: the copies of the queue's entries, the one
// being carried out among them (at most ReadAhead::kWindowEntries, of less
// than ReadAhead::kWindowBytes plus the newest entry, which is counted once
// queued), or instead of its copy the file of an entry written in place;
// and, for each writer of the pool, at most one copy it still makes of an
// entry that the run did not write (kept, or left out by the filter).
// README, the guide and the manual page give these figures.
class ExtractionRun {
 public:
  ExtractionRun(const NativeString& archivePath, const NativeString& outputFolder, Reporter& reporter,
                FileSystem& files, EntryFilter* only, unsigned writers)
      : archivePath_(archivePath),
        outputFolder_(outputFolder.empty() ? OutputFolderFor(archivePath) : outputFolder),
        reporter_(reporter),
        files_(files),
        only_(only),
        writers_(writers),
        folders_(files),
        archiveItself_(archivePath, files) {}

  void UnpackArchive() {
    reporter_.SetProgressPosition(0);
    reporter_.ClearLog();
    // With a filter, folders are made at the first entry that needs them.
    if (only_ == nullptr && !MakeOutputFolder()) return;
    std::unique_ptr<ReadableFile> archive =
        ConcerningPath(archivePath_, [&] { return files_.OpenForReading(archivePath_); });
    archiveItself_.Opened(archive->Identity());
    ItemWalk walk(*archive, outputFolder_, SplitPath(archivePath_).name, only_);
    {
      // Destroyed before the archive they read, however the run ends.
      std::optional<CopiesAhead> copies;
      if (writers_ > 1) copies.emplace(writers_, *archive, files_, outputFolder_);
      copies_ = copies ? &*copies : nullptr;
      if (copies_ != nullptr && outputMade_) copies_->OutputFolderMade();
      ReadAhead ahead(walk, copies_);
      Publisher publisher(*archive, files_, reporter_, ahead, copies_);
      ahead_ = &ahead;
      publisher_ = &publisher;
      for (Step* step; (step = ahead.Next()) != nullptr; ahead.Done()) {
        if (reporter_.StopRequested() || !CarryOut(*step)) break;
      }
      ahead_ = nullptr;
      publisher_ = nullptr;
      copies_ = nullptr;
    }
    archive->Close();
    if (!outputFailed_ && !reporter_.StopRequested()) completed_.AddLines(reporter_);
  }

 private:
  // False ends the run's walk.
  bool CarryOut(Step& step) {
    switch (step.item.kind) {
      case WalkItem::Kind::FirstBlock:
        StartFirstBlock(step.item.block);
        return true;
      case WalkItem::Kind::ChainedBlock:
        return UnpackChainedBlock(step.item.block);
      case WalkItem::Kind::Entry:
        return UnpackEntry(step);
      case WalkItem::Kind::BlockDone:
        FinishBlock(step.item);
        return true;
      case WalkItem::Kind::Damage:
        reporter_.ShowMessage(text::kDirectoryDamaged + std::to_string(step.item.damageAt) + ".");
        return true;
    }
    return true;
  }

  void StartFirstBlock(const BlockVerdict& block) {
    reporter_.SetProgressMaximum(block.count);
    block_ = block;
    blockRecord_ = WrittenNames::kOutputFolder;
    blockReady_ = only_ == nullptr;
  }

  // Starts a chained block: its folder, then its count. False when the
  // folder cannot be made; the chain ends there without its completion line.
  bool UnpackChainedBlock(const BlockVerdict& block) {
    reporter_.SetProgressPosition(0);
    block_ = block;
    blockReady_ = false;
    if (only_ == nullptr && !EnterBlockFolder()) return false;
    reporter_.SetProgressMaximum(block.count);
    return true;
  }

  // False ends the run's walk: a folder that cannot be made, or a stop.
  bool UnpackEntry(Step& step) {
    const EntryVerdict& entry = step.item.entry;
    if (!entry.selected) {
      // An entry left out is neither checked nor written.
      reporter_.StepProgress();
      return true;
    }
    if (only_ != nullptr) {
      only_->Matches(entry.shownPath);  // notes the patterns it matches
      if (!blockReady_ && !PrepareFolders()) return false;
    }
    RefuseUnwritable(entry);
    std::string_view name;
    const uint32_t folder = FolderOfLast(blockRecord_, entry.entry.Name, name);
    if (std::optional<uint32_t> earlier = written_.Find(folder, name)) NoteEarlierSpelling(*earlier, name, entry.target);
    const bool keep = entry.firstBlock && reporter_.KeepExisting();
    if (entry.firstBlock && copies_ != nullptr) copies_->KeepingExisting(keep);
    if (keep && files_.FileExists(entry.target)) {
      reporter_.AddLine(text::kFile + entry.shownName + text::kAlreadyExists);
    } else if (!Write(step, folder, name)) {
      return false;
    }
    reporter_.ProcessMessages();
    reporter_.StepProgress();
    return true;
  }

  // Refuses, before anything is noted or kept, an entry whose data lies
  // before the archive or whose file would not be the one its name says.
  void RefuseUnwritable(const EntryVerdict& entry) {
    if (entry.NegativeOffset()) throw Error::Io(code::kNegativeSeek);
    if (entry.refusal != Refusal::None) throw InvalidName(entry.entry.Name, text::RefusalText(entry.refusal));
    // Written through another file's short name, it would replace that file.
    if (std::optional<NativeString> other = files_.OwnNameBehindAlias(entry.target)) {
      throw InvalidName(entry.entry.Name, text::kShortNameOf + Utf8FromNative(*other));
    }
  }

  // Publishes the entry's file as `name` in the record's `folder`, and logs
  // it; false when a stop came during its copy.
  bool Write(Step& step, uint32_t folder, std::string_view name) {
    const EntryVerdict& entry = step.item.entry;
    if (entry.NegativeSize()) throw Error(text::kInvalidSize + entry.shownName);
    if (archiveItself_.IsTargetOf(entry, folders_.LastMade())) {
      throw InvalidName(entry.entry.Name, text::kIsTheArchive);
    }
    Publisher::Outcome outcome =
        ConcerningPath(entry.target, [&] { return publisher_->Publish(entry, block_.folder, std::move(step.copy)); });
    if (outcome == Publisher::Outcome::Stopped) return false;
    written_.Add(folder, name);
    reporter_.AddLine(text::kUnpacked + entry.shownPath);
    NoteIfIncomplete(entry);
    return true;
  }

  void FinishBlock(const WalkItem& done) {
    if (done.blockLeftOut) return;
    if (block_.first) {
      completed_.FirstBlock(done.completedCount);
    } else {
      completed_.ChainedBlock(block_.name, done.completedCount);
    }
  }

  static Error InvalidName(const std::string& name, std::string_view refusal) {
    return Error(text::kInvalidName + ShownName(name) + " (" + std::string(refusal) + ")");
  }

  // The data of an entry just written runs past the end of the archive as
  // it was when opened: its file holds only the bytes that were there. Told
  // from the archive's size, so it does not depend on which thread copied.
  void NoteIfIncomplete(const EntryVerdict& entry) {
    if (entry.Incomplete()) {
      reporter_.NoteIncompleteEntry(Utf8FromNative(entry.target), entry.presentBytes, entry.entry.Size);
    }
  }

  bool MakeOutputFolder() {
    if (!MakeFolder(outputFolder_)) {
      reporter_.ShowMessage(text::kCannotCreateFolder + Utf8FromNative(outputFolder_));
      return false;
    }
    outputMade_ = true;
    if (copies_ != nullptr) copies_->OutputFolderMade();
    return true;
  }

  // The folder of the current chained block; false, with the message, when
  // it cannot be made.
  bool EnterBlockFolder() {
    const uint32_t record = RecordBlockFolder();
    std::optional<std::string> unmade;
    if (block_.refusal != Refusal::None) {
      unmade = Utf8FromNative(outputFolder_ + kNativeSeparator) + block_.shownName;
    } else if (std::optional<NativeString> missing = MakeBlockFolder()) {
      unmade = Utf8FromNative(*missing);
    }
    if (unmade) {
      reporter_.ShowMessage(text::kCannotCreateFolder + *unmade);
      return false;
    }
    blockRecord_ = record;
    blockReady_ = true;
    return true;
  }

  // The record of the current block's folder, with a note when its name
  // was spelled otherwise before.
  uint32_t RecordBlockFolder() {
    if (block_.refusal != Refusal::None || block_.name.empty()) return WrittenNames::kOutputFolder;
    std::string_view last;
    WrittenNames::Recorded recorded =
        written_.Add(FolderOfLast(WrittenNames::kOutputFolder, block_.name, last), last);
    if (recorded.earlier) NoteEarlierSpelling(*recorded.earlier, last, block_.folder);
    return recorded.record;
  }

  // Makes the current block's folder; the first folder that cannot be made,
  // or nothing. Under a filter the block "a" may have had no match, so the
  // folder of "a\b" may lack its parent: it is made first, one level at a time.
  std::optional<NativeString> MakeBlockFolder() {
    const NativeString& folder = block_.folder;
    for (size_t end = outputFolder_.size() + 1; only_ != nullptr && end < folder.size(); ++end) {
      if (folder[end] == kNativeSeparator && !MakeFolder(folder.substr(0, end))) return folder.substr(0, end);
    }
    if (!MakeFolder(folder)) return folder;
    return std::nullopt;
  }

  // Under a filter: the output folder and the block's folder, made for the
  // block's first entry that matches.
  bool PrepareFolders() {
    if (!outputMade_ && !MakeOutputFolder()) {
      outputFailed_ = true;
      return false;
    }
    if (block_.first) {
      blockReady_ = true;
      return true;
    }
    return EnterBlockFolder();
  }

  bool MakeFolder(const NativeString& folder) {
    return folders_.Make(folder, [&] { return ahead_ != nullptr && ahead_->ThrowAwayCopies(); });
  }

  // The record of the folder that holds the last component of `name`
  // below `folder`, left in `last`, with a note of each folder spelled
  // otherwise than before.
  uint32_t FolderOfLast(uint32_t folder, std::string_view name, std::string_view& last) {
    return written_.AddFolders(folder, name, last, [&](uint32_t earlier, uint32_t later, size_t) {
      NoteEarlierSpelling(earlier, written_.Spelling(later), outputFolder_ + kNativeSeparator + written_.PathOf(later));
    });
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

  const NativeString archivePath_;
  const NativeString outputFolder_;
  Reporter& reporter_;
  FileSystem& files_;
  EntryFilter* only_;
  const unsigned writers_;
  OutputFolders folders_;
  ArchiveItself archiveItself_;
  // While the archive is open.
  CopiesAhead* copies_ = nullptr;  // none with one writer
  ReadAhead* ahead_ = nullptr;
  Publisher* publisher_ = nullptr;
  bool outputMade_ = false;    // the output folder exists
  bool outputFailed_ = false;  // under a filter: the output folder cannot be made
  BlockVerdict block_;         // the block being carried out
  bool blockReady_ = true;     // its folder exists
  uint32_t blockRecord_ = WrittenNames::kOutputFolder;  // its folder's record
  WrittenNames written_;
  CompletedBlocks completed_;
};

}  // namespace

void UnpackArchive(const NativeString& archivePath, Reporter& reporter, FileSystem& files,
                   const NativeString& outputFolder, EntryFilter* only, unsigned writers) {
  ExtractionRun(archivePath, outputFolder, reporter, files, only, writers).UnpackArchive();
}

}  // namespace kvfs
