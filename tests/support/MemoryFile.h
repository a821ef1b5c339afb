/*
 * Serves a string's bytes through the ReadableFile interface, so that code written for files can
 * read an archive without a disk. Seek and Read share one position; ReadAt takes its own and
 * leaves that one alone.
 */
#pragma once

#include <algorithm>
#include <cstring>
#include <string>

#include "io/Error.h"
#include "io/FileSystem.h"

namespace kvfs::test {

// An archive held in memory, read like a file.
class MemoryFile final : public ReadableFile {
 public:
  explicit MemoryFile(std::string bytes) : bytes_(std::move(bytes)) {}

  void Seek(int64_t position) override {
    if (position < 0) throw Error::Io(code::kNegativeSeek);
    position_ = position;
  }
  size_t Read(void* buffer, size_t count) override {
    largestRead = std::max(largestRead, count);
    if (position_ >= static_cast<int64_t>(bytes_.size())) return 0;
    // The check above keeps this subtraction from wrapping. With 10 bytes and the position at 8, a
    // Read of 4 gives 2 and the next gives 0.
    size_t got = std::min(count, bytes_.size() - static_cast<size_t>(position_));
    std::memcpy(buffer, bytes_.data() + position_, got);
    position_ += static_cast<int64_t>(got);
    return got;
  }
  size_t ReadAt(int64_t position, void* buffer, size_t count) override {
    if (position < 0) throw Error::Io(code::kNegativeSeek);
    if (position >= static_cast<int64_t>(bytes_.size())) return 0;
    size_t got = std::min(count, bytes_.size() - static_cast<size_t>(position));
    std::memcpy(buffer, bytes_.data() + position, got);
    return got;
  }
  int64_t Position() override { return position_; }
  int64_t Size() override { return static_cast<int64_t>(bytes_.size()); }
  // The object's address tells apart two files alive at once, even when their bytes are equal.
  FileIdentity Identity() override { return {~0ull, reinterpret_cast<uintptr_t>(this)}; }
  void Close() override {}

  // The largest count of bytes that one Read asked for.
  size_t largestRead = 0;

 private:
  std::string bytes_;
  int64_t position_ = 0;
};

}  // namespace kvfs::test
