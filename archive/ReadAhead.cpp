/*
 * Queues items from the walk until the oldest may be carried out; one without a copy goes out at
 * once, so reading ahead happens only while the front entry's copy is unfinished.
 */
#include "archive/ReadAhead.h"

namespace kvfs {

Step* ReadAhead::Next() {
  for (;;) {
    if (!steps_.empty()) {
      Step& oldest = steps_.front();
      const bool full = queuedEntries_ >= kWindowEntries || copyBytes_ >= kWindowBytes;
      if (!oldest.copy || readAll_ || full || copies_->Pool().Over(*oldest.copy)) {
        // Counted off here although the step stays queued until Done, so a second Next without a
        // Done between would subtract it twice.
        if (oldest.item.kind == WalkItem::Kind::Entry) --queuedEntries_;
        if (oldest.copy) copyBytes_ -= oldest.copy->size;
        return &oldest;
      }
    }
    if (readAll_) return nullptr;
    std::optional<WalkItem> item = walk_.Next();
    if (!item) {
      readAll_ = true;
      continue;
    }
    Step step{std::move(*item), nullptr};
    if (step.item.kind == WalkItem::Kind::FirstBlock || step.item.kind == WalkItem::Kind::ChainedBlock) {
      if (copies_ != nullptr) copies_->BlockRead(step.item.block);
    } else if (step.item.kind == WalkItem::Kind::Entry) {
      ++queuedEntries_;
      if (copies_ != nullptr) step.copy = copies_->Start(step.item.entry);
      if (step.copy) copyBytes_ += step.copy->size;
    }
    steps_.push_back(std::move(step));
  }
}

bool ReadAhead::ThrowAwayCopies() {
  if (copies_ == nullptr || !copies_->Active()) return false;
  copies_->ThrowAway();
  // The steps stay queued; without a copy, each now goes out as soon as it is the oldest.
  for (Step& step : steps_) step.copy.reset();
  copyBytes_ = 0;
  return true;
}

}  // namespace kvfs
