/*
 * Copies entries' data on background threads into files that stay unpublished until the run takes
 * them. Submit queues a copy, Work takes it in order, and Copy makes the file, fills it and
 * reports through Settle. A copy's state changes under mutex_ and is signalled by progress_, on
 * which WaitMade, WaitOver and Take sleep. A failure is caught on the writer and kept in the copy,
 * so that it is rethrown on the thread that asks for that copy.
 */
#include "archive/WriterPool.h"

#include <algorithm>
#include <system_error>

namespace kvfs {

namespace {

// Writers that wait for work are woken when this many copies wait for them,
// or when the run waits for one: waking a thread for every small file costs
// more than the file.
constexpr size_t kBatch = 8;

}  // namespace

// The processor count is 0 when the system cannot tell it; the clamp makes that 1, and makes 16
// into 8.
unsigned DefaultWriterCount() { return std::clamp(std::thread::hardware_concurrency(), 1u, 8u); }

// Threads run before the constructor ends. threads_ is declared last, so whatever Work uses is
// already initialised by then.
WriterPool::WriterPool(unsigned writers, ReadableFile& archive, FileSystem& files) : archive_(archive), files_(files) {
  for (unsigned index = 0; index < writers; ++index) {
    try {
      threads_.emplace_back([this] { Work(); });
    } catch (const std::system_error&) {
      break;  // as many as the system gives
    }
  }
}

void WriterPool::Stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    // Copies dropped here stay Queued, so nobody may wait for them afterwards.
    queue_.clear();
  }
  work_.notify_all();
  // Joined without the lock, which the writers need in order to see stopping_.
  for (std::thread& thread : threads_) thread.join();
  threads_.clear();
}

std::shared_ptr<PendingCopy> WriterPool::Submit(NativeString target, NativeString folder, int64_t position,
                                                uint64_t size) {
  auto copy = std::make_shared<PendingCopy>(std::move(target), std::move(folder), position, size);
  bool wake;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    queue_.push_back(copy);
    wake = queue_.size() >= kBatch;
  }
  if (wake) work_.notify_all();
  return copy;
}

void WriterPool::WakeWriters(std::unique_lock<std::mutex>& lock) {
  if (queue_.empty()) return;
  // Released so that woken writers do not block at once on the lock. Callers test the copy's state
  // after it is taken again, so a change in between is not missed.
  lock.unlock();
  work_.notify_all();
  lock.lock();
}

bool WriterPool::Over(const PendingCopy& copy) {
  std::lock_guard<std::mutex> lock(mutex_);
  return copy.Over();
}

bool WriterPool::WaitOver(const PendingCopy& copy, std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> lock(mutex_);
  WakeWriters(lock);
  return progress_.wait_for(lock, limit, [&] { return copy.Over(); });
}

void WriterPool::WaitMade(const PendingCopy& copy) {
  std::unique_lock<std::mutex> lock(mutex_);
  WakeWriters(lock);
  progress_.wait(lock, [&] { return copy.state_ != PendingCopy::State::Queued; });
  // A copy that failed after its file was made passes here; Take reports it.
  if (copy.state_ == PendingCopy::State::NotMade) std::rethrow_exception(copy.failure_);
}

std::unique_ptr<WritableFile> WriterPool::Take(PendingCopy& copy) {
  std::unique_lock<std::mutex> lock(mutex_);
  WakeWriters(lock);
  progress_.wait(lock, [&] { return copy.Over(); });
  if (copy.state_ != PendingCopy::State::Done) std::rethrow_exception(copy.failure_);
  // The file is moved out, so a copy can be taken once.
  return std::move(copy.file_);
}

void WriterPool::Work() {
  for (;;) {
    std::shared_ptr<PendingCopy> copy;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      work_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
      if (stopping_) return;
      copy = std::move(queue_.front());
      queue_.pop_front();
    }
    Copy(*copy);
  }
}

void WriterPool::Copy(PendingCopy& copy) {
  std::unique_ptr<WritableFile> file;
  try {
    file = files_.CreateUnpublished(copy.target, copy.folder);
  } catch (...) {
    // Handed to the run, which meets it at this entry's turn.
    Settle(copy, PendingCopy::State::NotMade, nullptr, std::current_exception());
    return;
  }
  // Announced before any data is copied, which lets WaitMade return early.
  Settle(copy, PendingCopy::State::Copying);
  try {
    const CopyResult copied = CopyInPieces({archive_, copy.position, copy.size}, *file, [&](uint64_t) {
      std::lock_guard<std::mutex> lock(mutex_);
      return !stopping_;
    });
    // The state stays Copying, and the file is destroyed on return.
    if (copied.end == CopyResult::End::Stopped) return;  // the pool stops: the file goes unpublished
    Settle(copy, PendingCopy::State::Done, std::move(file));
  } catch (...) {
    Settle(copy, PendingCopy::State::Failed, nullptr, std::current_exception());
  }
}

void WriterPool::Settle(PendingCopy& copy, PendingCopy::State state, std::unique_ptr<WritableFile> file,
                        std::exception_ptr failure) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    copy.state_ = state;
    if (file) copy.file_ = std::move(file);
    if (failure) copy.failure_ = failure;
  }
  // Waiters may be waiting for different copies or states, so all of them test again.
  progress_.notify_all();
}

}  // namespace kvfs
