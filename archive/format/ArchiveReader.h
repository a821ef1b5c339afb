#pragma once

#include <cstdint>
#include <string>

#include "io/FileSystem.h"

namespace kvfs {

// Reads the fields of an archive at the file's real position. Reading past
// the end is not an error: the bytes that are not there read as zero, and the
// position moves only by the bytes that were there.
class ArchiveReader {
 public:
  explicit ArchiveReader(ReadableFile& file) : file_(file), size_(file.Size()) {}

  uint8_t Byte();
  int32_t Int32LE();
  // Reads 4 bytes over `previous`: the bytes past the end keep its value.
  int32_t Int32LEOver(int32_t previous);
  // The low `width` bytes (0 to 4) of an unsigned little-endian number.
  uint32_t UIntLE(int width);
  // Up to `length` bytes; shorter when the archive ends first. The caller
  // bounds `length` by what is left, so nothing is allocated on trust.
  std::string Text(size_t length);

  void Seek(int64_t position) { file_.Seek(position); }
  int64_t Position() { return file_.Position(); }
  int64_t Size() const { return size_; }
  int64_t Remaining() { return std::max<int64_t>(0, size_ - Position()); }
  ReadableFile& File() { return file_; }

 private:
  ReadableFile& file_;
  int64_t size_;
};

}  // namespace kvfs
