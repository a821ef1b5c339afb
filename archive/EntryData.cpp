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
    const uint64_t got = file.CopyFrom(data.archive, data.offset + static_cast<int64_t>(result.copied), piece);
    result.copied += got;
    if (got < piece) {
      result.end = CopyResult::End::ShortData;
      break;
    }
  }
  return result;
}

}  // namespace kvfs
