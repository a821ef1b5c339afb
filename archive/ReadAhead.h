#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <unordered_set>

#include "archive/EntryFilter.h"
#include "archive/format/Layout.h"
#include "archive/RunPlan.h"
#include "archive/WriterPool.h"
#include "io/FileSystem.h"

namespace kvfs {

// Copies entries' data ahead of the run, with a pool of writers, into files
// nobody can see in the output folder, which exists from the start (an
// entry's block folder may not exist yet). A copy made ahead decides
// nothing: it is a guess that the run will write the entry, and a wrong
// guess costs a copy thrown away.
class CopiesAhead {
 public:
  // `writers` threads in all, the run's own among them.
  CopiesAhead(unsigned writers, ReadableFile& archive, FileSystem& files, const NativeString& outputFolder,
              EntryFilter* only);

  // Whether entries are being copied ahead: not after ThrowAway.
  bool Active() const { return pool_.has_value(); }
  WriterPool& Pool() { return *pool_; }

  // What the guesses go by, as the run learns it.
  void OutputFolderMade() { outputMade_ = true; }
  void KeepingExisting(bool keeping) { keepingExisting_ = keeping; }
  void ForeignFolder(const NativeString& folder) { foreignFolders_.insert(folder); }

  // The block whose entries are read next.
  void BlockRead(const BlockPlan& block);
  // Starts a copy of the entry's data when the run will most likely write
  // it: its name is allowed and without folders of its own, its data lies
  // in the archive, its block's folder can be made on the output's file
  // system, and it may not be kept as it is.
  std::shared_ptr<PendingCopy> Start(const EntryPlan& plan);

  // Stops the writers and copies nothing ahead any more; the copies' files
  // go with their last owner.
  void ThrowAway() { pool_.reset(); }

 private:
  FileSystem& files_;
  const NativeString outputFolder_;
  EntryFilter* only_;
  std::optional<WriterPool> pool_;
  bool outputMade_ = false;
  bool keepingExisting_ = false;  // the last first-block entry was to keep an existing file
  bool blockWritable_ = true;
  std::unordered_set<NativeString> foreignFolders_;  // block folders on another file system
};

// Reads the directory ahead of the run, plans each item once, and hands the
// steps to the run in archive order. An entry's step waits while its copy
// is under way and there is room to read on: the queue holds at most
// kWindowEntries entries or kWindowBytes of data being copied; when it is
// full the run waits for the oldest copy.
class ReadAhead {
 public:
  static constexpr size_t kWindowEntries = 64;
  static constexpr uint64_t kWindowBytes = 64u << 20;

  ReadAhead(ReadableFile& archive, RunPlanner& planner, CopiesAhead* copies)
      : cursor_(archive), planner_(planner), copies_(copies) {}

  // The step whose turn has come, or nothing after the last. It stays the
  // oldest until Done, so that copies thrown away meanwhile include its own.
  Step* Next();
  void Done() { steps_.pop_front(); }

  // Throws away every copy made ahead, freeing the room it took, so that
  // the rest of the run copies each entry at its turn. False when nothing
  // was copied ahead any more.
  bool ThrowAwayCopies();

 private:
  DirectoryCursor cursor_;
  RunPlanner& planner_;
  CopiesAhead* copies_;  // none with one writer
  std::deque<Step> steps_;
  bool readAll_ = false;
  size_t queuedEntries_ = 0;  // entries among the steps not handed out
  uint64_t copyBytes_ = 0;    // data of their copies
};

}  // namespace kvfs
