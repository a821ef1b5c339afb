#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "archive/EntryData.h"
#include "io/FileSystem.h"

namespace kvfs {

// How many writers a run has unless told otherwise: one per processor, at
// most 8 (beyond that a disk, not the processors, sets the pace).
unsigned DefaultWriterCount();

// One entry's data, copied by a writer out of the archive into a file that
// nobody can see until the run publishes it. What is to be copied is fixed
// when it is handed over; how far the copy is belongs to the pool.
class PendingCopy {
 public:
  PendingCopy(NativeString target, NativeString folder, int64_t position, uint64_t size)
      : target(std::move(target)), folder(std::move(folder)), position(position), size(size) {}

  const NativeString target;
  const NativeString folder;  // where the file is written until it is published
  const int64_t position;
  const uint64_t size;

 private:
  friend class WriterPool;
  enum class State {
    Queued,     // no writer has taken it
    Copying,    // its file exists
    Done,       // `file_` holds the whole copy
    NotMade,    // its file could not be made: `failure_`
    Failed,     // the copy failed after its file was made: `failure_`
  };
  bool Over() const { return state_ == State::Done || state_ == State::NotMade || state_ == State::Failed; }

  // The pool's, under its lock.
  State state_ = State::Queued;
  std::unique_ptr<WritableFile> file_;
  std::exception_ptr failure_;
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
  // Whether the copy is over: complete, or failed.
  bool Over(const PendingCopy& copy);
  // Waits up to `limit` for the copy to be over; false when it is not yet.
  bool WaitOver(const PendingCopy& copy, std::chrono::milliseconds limit);
  // Waits until the copy's file exists; rethrows the failure to make it.
  void WaitMade(const PendingCopy& copy);
  // Waits until the copy is over and hands over its file, ready to be
  // committed; rethrows the copy's failure.
  std::unique_ptr<WritableFile> Take(PendingCopy& copy);

 private:
  // Wakes the writers for the copies queued; `lock` holds the pool's lock.
  void WakeWriters(std::unique_lock<std::mutex>& lock);
  void Work();
  void Copy(PendingCopy& copy);
  void Settle(PendingCopy& copy, PendingCopy::State state, std::unique_ptr<WritableFile> file = nullptr,
              std::exception_ptr failure = nullptr);

  ReadableFile& archive_;
  FileSystem& files_;
  std::mutex mutex_;
  std::condition_variable work_;      // a copy queued, or the pool stopping
  std::condition_variable progress_;  // a copy's file made, or a copy over
  std::deque<std::shared_ptr<PendingCopy>> queue_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace kvfs
