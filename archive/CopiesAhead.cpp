/*
 * Submits an entry's copy only when every guess favours writing it; a null result means none was
 * started.
 */
#include "archive/CopiesAhead.h"

namespace kvfs {

CopiesAhead::CopiesAhead(unsigned writers, ReadableFile& archive, FileSystem& files, const NativeString& outputFolder)
    : files_(files), outputFolder_(outputFolder) {
  // The run's own thread counts: 4 writers ask the pool for 3. `writers` must be at least 1, or
  // the unsigned subtraction wraps.
  pool_.emplace(writers - 1, archive, files);
  if (!pool_->HasWriters()) pool_.reset();
}

void CopiesAhead::BlockRead(const BlockVerdict& block) {
  blockWritable_ = block.refusal == Refusal::None && !foreignFolders_.count(block.folder);
}

std::shared_ptr<PendingCopy> CopiesAhead::Start(const EntryVerdict& entry) {
  if (!pool_ || !outputMade_ || !blockWritable_ || !entry.WritableAsItStands()) return nullptr;
  if (entry.firstBlock && keepingExisting_ && files_.FileExists(entry.target)) return nullptr;
  return pool_->Submit(entry.target, outputFolder_, entry.entry.Offset, static_cast<uint64_t>(entry.entry.Size));
}

}  // namespace kvfs
