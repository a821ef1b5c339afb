#pragma once

#include <cstdint>
#include <string>

#include "archive/ArchiveReader.h"
#include "archive/KestravFile.h"

namespace kvfs {

// The header of a chained block.
struct ChainedBlockHeader {
  int64_t position = 0;  // of the width byte, E - 1
  std::string name;      // CP1251 bytes
  int32_t count = 0;
};

// What a walk through the directory tells its visitor, in archive order.
// The extraction run and the listing are both visitors, so they read the
// layout by the same rules.
class DirectoryVisitor {
 public:
  virtual ~DirectoryVisitor() = default;
  // The first block's count, read at byte 8. A negative count ends the walk.
  virtual void FirstBlock(int32_t count) = 0;
  // A chained block's header. False ends the chain before its entries.
  virtual bool ChainedBlock(const ChainedBlockHeader& header) = 0;
  // One entry that begins at `position`, with the reader just past its offset
  // field. The visitor may move the reader, and leaves it at `next`, where
  // the next entry begins, to go on. False ends the walk.
  virtual bool Entry(const TKestravFile& entry, bool nameComplete, int64_t position, int64_t next,
                     ArchiveReader& reader) = 0;
  // Every entry of the current block has been visited.
  virtual void BlockDone() = 0;
  // The chain cannot go on at `position`: a damaged header, or a block that
  // ran past the first entry's data. Ends the walk.
  virtual void Damage(int64_t position) = 0;
};

void WalkDirectory(ReadableFile& archive, DirectoryVisitor& visitor);

}  // namespace kvfs
