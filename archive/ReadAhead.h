#pragma once

#include <cstdint>
#include <deque>
#include <memory>

#include "archive/CopiesAhead.h"
#include "archive/ItemWalk.h"

namespace kvfs {

// One item of the walk as the run carries it out, with its data being
// copied ahead, if it is.
struct Step {
  WalkItem item;
  std::shared_ptr<PendingCopy> copy;  // Entry
};

// Reads the walk ahead of the run and hands the steps to the run in archive
// order. An entry's step waits while its copy is under way and there is room
// to read on: the queue holds at most kWindowEntries entries or kWindowBytes
// of data being copied; when it is full the run waits for the oldest copy.
class ReadAhead {
 public:
  static constexpr size_t kWindowEntries = 64;
  static constexpr uint64_t kWindowBytes = 64u << 20;

  ReadAhead(ItemWalk& walk, CopiesAhead* copies) : walk_(walk), copies_(copies) {}

  // The step whose turn has come, or nothing after the last. It stays the
  // oldest until Done, so that copies thrown away meanwhile include its own.
  Step* Next();
  void Done() { steps_.pop_front(); }

  // Throws away every copy made ahead, freeing the room it took, so that
  // the rest of the run copies each entry at its turn. False when nothing
  // was copied ahead any more.
  bool ThrowAwayCopies();

 private:
  ItemWalk& walk_;
  CopiesAhead* copies_;  // none with one writer
  std::deque<Step> steps_;
  bool readAll_ = false;
  size_t queuedEntries_ = 0;  // entries among the steps not handed out
  uint64_t copyBytes_ = 0;    // data of their copies
};

}  // namespace kvfs
