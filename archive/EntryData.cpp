/*
 * Copies an entry's bytes into a file one piece at a time, so that the caller can stop between
 * pieces. One function holds the loop; the other wraps it and turns its running totals into the
 * size of each piece.
 */
#include "archive/EntryData.h"

#include <algorithm>

namespace kvfs {

CopyResult CopyInPieces(const EntryData& data, WritableFile& file,
                        const std::function<bool(uint64_t copied)>& goOn) {
  CopyResult result;
  while (result.copied < data.size) {
    if (!goOn(result.copied)) {
      result.end = CopyResult::End::Stopped;
      return result;
    }
    const uint64_t piece = std::min(kCopyPiece, data.size - result.copied);
    const uint64_t got = file.CopyFrom(data.source, data.offset + static_cast<int64_t>(result.copied), piece);
    result.copied += got;
    if (got < piece) {
      result.end = CopyResult::End::ShortData;
      break;
    }
  }
  return result;
}

CopyResult CopyTellingPieces(const EntryData& data, WritableFile& file,
                             const std::function<bool(uint64_t bytes)>& tell) {
  uint64_t told = 0;
  auto tellSinceLast = [&](uint64_t copied) {
    const bool goOn = tell(copied - told);
    told = copied;
    return goOn;
  };
  CopyResult result = CopyInPieces(data, file, [&](uint64_t copied) { return copied == 0 || tellSinceLast(copied); });
  // The loop asks only before a piece, so the last one is told here: 10 MiB is told as 4 and 4
  // from the loop, then 2. A no here marks even a complete copy as Stopped.
  if (result.end != CopyResult::End::Stopped && data.size > 0 && !tellSinceLast(result.copied)) {
    result.end = CopyResult::End::Stopped;
  }
  return result;
}

}  // namespace kvfs
