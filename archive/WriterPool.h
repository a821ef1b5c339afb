#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "io/FileSystem.h"

namespace kvfs {

// How many writers a run has unless told otherwise: one per processor, at
// most 8 (beyond that a disk, not the processors, sets the pace).
unsigned DefaultWriterCount();

// An entry's data is copied in pieces of this size, and between them a copy
// may be stopped: a large entry is not copied whole in vain.
inline constexpr uint64_t kCopyPiece = 4u << 20;

// One entry's data, copied by a writer out of the archive into a file that
// nobody can see until the run publishes it.
struct PendingCopy {
  NativeString target;
  NativeString folder;  // where the file is written until it is published
  int64_t position = 0;
  uint64_t size = 0;

  // Below: the pool's, under its lock.
  enum class State { Queued, Created, Done, Failed } state = State::Queued;
  bool failedBeforeCreated = false;
  std::unique_ptr<WritableFile> file;
  std::exception_ptr failure;
};

// A fixed set of threads that take copies in the order they were handed
// over and copy them in pieces. The archive and the file layer must allow
// reading by position and making files from several threads at once.
class WriterPool {
 public:
  WriterPool(unsigned writers, ReadableFile& archive, FileSystem& files);
  // Copies not taken are abandoned: a writer stops between pieces, and the
  // files are removed unpublished.
  ~WriterPool() { Stop(); }
  WriterPool(const WriterPool&) = delete;
  WriterPool& operator=(const WriterPool&) = delete;

  // False when not even one thread could be started: the run then copies
  // every entry itself.
  bool HasWriters() const { return !threads_.empty(); }

  // Abandons the copies not taken, as the pool's end does, and returns when
  // every writer has ended: the copies' files that the writers held are
  // removed by then, those of copies done go with their last owner. The
  // pool takes no more copies.
  void Stop();

  std::shared_ptr<PendingCopy> Submit(NativeString target, NativeString folder, int64_t position, uint64_t size);
  bool Finished(const PendingCopy& copy);
  // Waits up to `limit` for the copy to be complete or failed; false when
  // it is neither yet.
  bool WaitFinished(PendingCopy& copy, std::chrono::milliseconds limit);
  // Waits until the copy's file exists; rethrows the failure to make it.
  void WaitCreated(PendingCopy& copy);
  // Waits until the copy is complete and hands over its file, ready to be
  // committed; rethrows the copy's failure.
  std::unique_ptr<WritableFile> Take(PendingCopy& copy);

 private:
  // Complete or failed; the pool's lock is held.
  static bool Settled(const PendingCopy& copy);
  // Wakes the writers for the copies queued; `lock` holds the pool's lock.
  void WakeWriters(std::unique_lock<std::mutex>& lock);
  void Work();
  void Copy(PendingCopy& copy);
  void Settle(PendingCopy& copy, PendingCopy::State state, std::unique_ptr<WritableFile> file,
              std::exception_ptr failure);

  ReadableFile& archive_;
  FileSystem& files_;
  std::mutex mutex_;
  std::condition_variable work_;      // a copy queued, or the pool stopping
  std::condition_variable progress_;  // a copy created, done or failed
  std::deque<std::shared_ptr<PendingCopy>> queue_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace kvfs
