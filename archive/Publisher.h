#pragma once

#include <chrono>
#include <memory>

#include "archive/ReadAhead.h"
#include "archive/Reporter.h"
#include "io/FileSystem.h"

namespace kvfs {

// Puts an entry's data at its target whole, from a file that reaches the
// target only when complete, so a failure never leaves a half-written file
// and a replaced file keeps its old content: the copy made ahead when there
// is one, else a copy made now, beside the target.
//
// A copy made ahead is written in the output folder, and takes room that one
// writer would still have. So when it fails (no room, access denied, any
// failure of the file layer), every copy made ahead is thrown away (their
// room is free again), the entry is written in place as one writer does, and
// nothing is copied ahead for the rest of the run: a place short of room, or
// one that refuses the output folder, stays so. Likewise when writing in
// place fails while copies made ahead are held: they go, and it is tried
// again; only a failure with no copy held ahead counts.
class Publisher {
 public:
  Publisher(ReadableFile& archive, FileSystem& files, Reporter& reporter, ReadAhead& ahead, CopiesAhead* copies)
      : archive_(archive), files_(files), reporter_(reporter), ahead_(ahead), copies_(copies) {}

  enum class Outcome { Published, Stopped };
  // `copy` is the entry's copy made ahead, or none; `blockFolder` the folder
  // of its block. Stopped when a stop was requested meanwhile: nothing was
  // published.
  Outcome Publish(const EntryVerdict& entry, const NativeString& blockFolder, std::shared_ptr<PendingCopy> copy);

 private:
  static constexpr std::chrono::milliseconds kAnswerEvery{50};
  enum class Commit { Done, OtherFileSystem };

  Outcome WriteInPlace(const EntryVerdict& entry, bool& announced);
  bool AwaitCopy(const PendingCopy& copy);
  bool StopDuringCopy(uint64_t size) { return size > kCopyPiece && reporter_.StopRequested(); }
  Commit CommitAcross(WritableFile& file, const NativeString& blockFolder);

  ReadableFile& archive_;
  FileSystem& files_;
  Reporter& reporter_;
  ReadAhead& ahead_;
  CopiesAhead* copies_;
};

}  // namespace kvfs
