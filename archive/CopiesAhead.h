#pragma once

#include <memory>
#include <optional>
#include <unordered_set>

#include "archive/ItemWalk.h"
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
  CopiesAhead(unsigned writers, ReadableFile& archive, FileSystem& files, const NativeString& outputFolder);

  // Whether entries are being copied ahead: not after ThrowAway.
  bool Active() const { return pool_.has_value(); }
  WriterPool& Pool() { return *pool_; }

  // What the guesses go by, as the run learns it.
  void OutputFolderMade() { outputMade_ = true; }
  void KeepingExisting(bool keeping) { keepingExisting_ = keeping; }
  void ForeignFolder(const NativeString& folder) { foreignFolders_.insert(folder); }

  // The block whose entries are read next.
  void BlockRead(const BlockVerdict& block);
  // Starts a copy of the entry's data when the run will most likely write
  // it: the archive says it can be written as it stands, its block's folder
  // can be made on the output's file system, and it may not be kept as it
  // is.
  std::shared_ptr<PendingCopy> Start(const EntryVerdict& entry);

  // Stops the writers and copies nothing ahead any more; the copies' files
  // go with their last owner.
  void ThrowAway() { pool_.reset(); }

 private:
  FileSystem& files_;
  const NativeString outputFolder_;
  std::optional<WriterPool> pool_;
  bool outputMade_ = false;
  bool keepingExisting_ = false;  // the last first-block entry was to keep an existing file
  bool blockWritable_ = true;
  std::unordered_set<NativeString> foreignFolders_;  // block folders on another file system
};

}  // namespace kvfs
