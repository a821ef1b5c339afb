#include "archive/ReadAhead.h"

namespace kvfs {

CopiesAhead::CopiesAhead(unsigned writers, ReadableFile& archive, FileSystem& files,
                         const NativeString& outputFolder, EntryFilter* only)
    : files_(files), outputFolder_(outputFolder), only_(only) {
  pool_.emplace(writers - 1, archive, files);
  if (!pool_->HasWriters()) pool_.reset();
}

void CopiesAhead::BlockRead(const BlockPlan& block) {
  blockWritable_ = block.refusal == nullptr && !foreignFolders_.count(block.folder);
}

std::shared_ptr<PendingCopy> CopiesAhead::Start(const EntryPlan& plan) {
  const TKestravFile& entry = plan.entry;
  if (!pool_ || !outputMade_ || !blockWritable_ || plan.target.empty() || plan.hasFolders ||
      plan.namesTheArchive || entry.Size < 0 || entry.Offset < 0) {
    return nullptr;
  }
  if (only_ != nullptr && !only_->Accepts(plan.shownPath)) return nullptr;
  if (plan.firstBlock && keepingExisting_ && files_.FileExists(plan.target)) return nullptr;
  return pool_->Submit(plan.target, outputFolder_, entry.Offset, static_cast<uint64_t>(entry.Size));
}

Step* ReadAhead::Next() {
  for (;;) {
    if (!steps_.empty()) {
      Step& oldest = steps_.front();
      const bool full = queuedEntries_ >= kWindowEntries || copyBytes_ >= kWindowBytes;
      if (!oldest.copy || readAll_ || full || copies_->Pool().Over(*oldest.copy)) {
        if (oldest.kind == Step::Kind::Entry) --queuedEntries_;
        if (oldest.copy) copyBytes_ -= oldest.copy->size;
        return &oldest;
      }
    }
    if (readAll_) return nullptr;
    std::optional<DirectoryItem> item = cursor_.Next();
    if (!item) {
      readAll_ = true;
      continue;
    }
    Step step = planner_.Plan(*item);
    if (step.kind == Step::Kind::FirstBlock || step.kind == Step::Kind::ChainedBlock) {
      if (copies_ != nullptr) copies_->BlockRead(step.block);
    } else if (step.kind == Step::Kind::Entry) {
      ++queuedEntries_;
      if (copies_ != nullptr) step.copy = copies_->Start(step.entry);
      if (step.copy) copyBytes_ += step.copy->size;
    }
    steps_.push_back(std::move(step));
  }
}

bool ReadAhead::ThrowAwayCopies() {
  if (copies_ == nullptr || !copies_->Active()) return false;
  copies_->ThrowAway();
  for (Step& step : steps_) step.copy.reset();
  copyBytes_ = 0;
  return true;
}

}  // namespace kvfs
