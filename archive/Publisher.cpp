#include "archive/Publisher.h"

#include "io/Error.h"

namespace kvfs {

Publisher::Outcome Publisher::Publish(const EntryVerdict& entry, const NativeString& blockFolder,
                                      std::shared_ptr<PendingCopy> copy) {
  bool announced = false;
  if (copy != nullptr) {
    try {
      copies_->Pool().WaitMade(*copy);
      reporter_.BeforeEntryData(entry.entry.Size);
      announced = true;
      if (!AwaitCopy(*copy)) return Outcome::Stopped;
      std::unique_ptr<WritableFile> file = copies_->Pool().Take(*copy);
      if (CommitAcross(*file, blockFolder) == Commit::Done) return Outcome::Published;
    } catch (const Error&) {
      ahead_.ThrowAwayCopies();
    }
    copy.reset();
  }
  try {
    return WriteInPlace(entry, announced);
  } catch (const Error&) {
    if (!ahead_.ThrowAwayCopies()) throw;
    return WriteInPlace(entry, announced);
  }
}

// `announced` tells whether the entry's size was announced.
Publisher::Outcome Publisher::WriteInPlace(const EntryVerdict& entry, bool& announced) {
  std::unique_ptr<WritableFile> file = files_.CreateReplacement(entry.target);
  if (!announced) reporter_.BeforeEntryData(entry.entry.Size);
  announced = true;
  const uint64_t size = static_cast<uint64_t>(entry.entry.Size);
  // Messages are processed between the pieces, so that a stop is seen at all.
  const CopyResult copied = CopyInPieces({archive_, entry.entry.Offset, size}, *file, [&](uint64_t done) {
    if (done > 0) reporter_.ProcessMessages();
    return !StopDuringCopy(size);
  });
  if (copied.end == CopyResult::End::Stopped) return Outcome::Stopped;
  file->Commit();
  return Outcome::Published;
}

// Waits for a writer's copy of a large entry, processing messages
// meanwhile; false when a stop was requested.
bool Publisher::AwaitCopy(const PendingCopy& copy) {
  if (copy.size <= kCopyPiece) return true;
  for (;;) {
    if (StopDuringCopy(copy.size)) return false;
    if (copies_->Pool().WaitOver(copy, kAnswerEvery)) return true;
    reporter_.ProcessMessages();
  }
}

// Commits a file written in the output folder at a target in another
// folder, unless that folder is on another file system (a mount inside the
// output): its block is written in place from then on.
Publisher::Commit Publisher::CommitAcross(WritableFile& file, const NativeString& blockFolder) {
  try {
    file.Commit();
    return Commit::Done;
  } catch (const Error& failure) {
    if (failure.SystemCode() != code::kNotSameDevice) throw;
    copies_->ForeignFolder(blockFolder);
    return Commit::OtherFileSystem;
  }
}

}  // namespace kvfs
