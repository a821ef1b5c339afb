#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "archive/ArchiveReader.h"
#include "archive/KestravFile.h"

namespace kvfs {

// The fixed sizes of the layout (Layout.cpp describes it), for the reader
// and the writer alike.
namespace layout {
inline constexpr size_t kHeaderBytes = 8;  // bytes 0 to 7, not interpreted
inline constexpr int64_t kFirstCountPosition = 8;
inline constexpr size_t kSkippedBytes = 8;  // after each entry's offset
inline constexpr size_t kEntryBytesBesideName = 1 + 4 + 4 + kSkippedBytes;
inline constexpr size_t kMaxEntryNameBytes = 255;
inline constexpr int kMaxWidth = 4;  // of a chained block's name length
inline constexpr size_t kCountFieldsBytes = 4 + 4;  // the field before a chained count, the count
}  // namespace layout

// The header of a chained block.
struct ChainedBlockHeader {
  int64_t position = 0;  // of the width byte, E - 1
  int width = 0;
  std::string name;  // CP1251 bytes
  int32_t fieldBeforeCount = 0;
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

// A directory whole, with the bytes that the reader skips: what a template
// gives a new archive, and what the writer lays out.
struct DirectoryEntry {
  std::string name;  // CP1251 bytes
  int32_t size = 0;
  int32_t offset = 0;
  std::array<char, layout::kSkippedBytes> skipped{};
};

struct DirectoryBlock {
  std::string name;  // CP1251 bytes; not written for the first block
  int width = layout::kMaxWidth;
  int32_t fieldBeforeCount = 0;
  std::vector<DirectoryEntry> entries;
};

struct Directory {
  std::array<char, layout::kHeaderBytes> header{};
  std::vector<DirectoryBlock> blocks;  // the first block, then the chain
};

// Every block and entry that the walk reaches. It stops at an entry that the
// archive does not hold whole, so a count from a damaged archive allocates
// nothing beyond the archive's own size.
Directory ReadDirectory(ReadableFile& archive);

// The bytes the directory takes: where the data of its first entry begins.
int64_t DirectoryLength(const Directory& directory);

// The directory's bytes, with the data laid out after it: each entry's
// offset is set so that the data follows the directory in directory order,
// back to back (a zero-size entry's offset is where the next data begins),
// and each chained block's width goes into the last skipped byte of the
// entry before its header. Every block but the last must have entries, and
// each width must hold its block's name length. The caller bounds the data
// so that every offset fits in 32 bits.
std::string WriteDirectory(Directory& directory);

}  // namespace kvfs
