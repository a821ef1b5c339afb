/*
 * Holds the portable chunked copy, which a file layer can fall back on when a faster way is
 * refused.
 */
#include "io/FileSystem.h"

#include <vector>

namespace kvfs {

uint64_t WritableFile::CopyFrom(ReadableFile& source, int64_t position, uint64_t count) {
  constexpr size_t kChunk = 256 * 1024;
  // A 10-byte entry allocates only 10 bytes; a count of 0 never enters the loop.
  std::vector<char> buffer(static_cast<size_t>(std::min<uint64_t>(count, kChunk)));
  uint64_t copied = 0;
  while (copied < count) {
    size_t want = static_cast<size_t>(std::min<uint64_t>(count - copied, buffer.size()));
    size_t got = source.ReadAt(position + static_cast<int64_t>(copied), buffer.data(), want);
    if (got == 0) break;
    Write(buffer.data(), got);
    copied += got;
  }
  return copied;
}

}  // namespace kvfs
