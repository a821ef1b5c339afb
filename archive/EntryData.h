#pragma once

#include <cstdint>
#include <functional>

#include "io/FileSystem.h"

namespace kvfs {

// An entry's data is copied in pieces of this size, and between them a copy
// may be stopped: a large entry is not copied whole in vain.
inline constexpr uint64_t kCopyPiece = 4u << 20;

// An entry's data as the directory gives it: `size` bytes of the archive
// from `offset`. The archive may end first; the bytes there are the data.
struct EntryData {
  ReadableFile& archive;
  int64_t offset = 0;
  uint64_t size = 0;
};

struct CopyResult {
  enum class End { Whole, ShortData, Stopped };
  End end = End::Whole;
  uint64_t copied = 0;
};

// The one copy loop of an entry's data, for the run, its writers and the
// plugin: into `file`, piece by piece, asking `goOn` before each piece with
// the bytes copied so far. Stopped when it said no; ShortData when the
// archive ended first, which is no failure. Failures of the file layer
// leave as kvfs::Error.
CopyResult CopyInPieces(const EntryData& data, WritableFile& file,
                        const std::function<bool(uint64_t copied)>& goOn);

}  // namespace kvfs
