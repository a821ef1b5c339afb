#pragma once

#include <cstdint>
#include <functional>

#include "io/FileSystem.h"

namespace kvfs {

// An entry's data is copied in pieces of this size, and between them a copy
// may be stopped: a large entry is not copied whole in vain.
inline constexpr uint64_t kCopyPiece = 4u << 20;

// An entry's data: `size` bytes of `source` from `offset`, as the directory
// gives them in the archive, or a file that packing puts into one. The
// source may end first; the bytes there are the data.
struct EntryData {
  ReadableFile& source;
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

// The same loop for a front end that follows the bytes: `tell` is told the
// bytes of each piece once it is copied, and a no from it stops the copy.
CopyResult CopyTellingPieces(const EntryData& data, WritableFile& file,
                             const std::function<bool(uint64_t bytes)>& tell);

}  // namespace kvfs
