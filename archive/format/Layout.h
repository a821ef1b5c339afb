#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "archive/format/ArchiveReader.h"
#include "archive/format/KestravFile.h"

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

// One thing the directory holds, in archive order.
struct DirectoryItem {
  enum class Kind {
    FirstBlock,    // `count`, read at byte 8
    ChainedBlock,  // `header`
    Entry,         // `entry`, beginning at `position`; the next one begins at `next`
    BlockDone,     // every entry of the current block has been read
    Damage,        // the chain cannot go on at `position`: a damaged header, or
                   // a block that ran past the first entry's data
  };
  Kind kind = Kind::FirstBlock;
  int32_t count = 0;
  ChainedBlockHeader header;
  TKestravFile entry;
  bool nameComplete = false;  // the whole name was read; false when the archive ends inside it
  int64_t position = 0;
  int64_t next = 0;
};

// Reads the directory one item at a time. Nothing follows a negative count,
// a chained block's header that ends the chain, or damage; a reader that
// stops asking ends the walk where it is.
class DirectoryCursor {
 public:
  explicit DirectoryCursor(ReadableFile& archive) : reader_(archive) {}

  std::optional<DirectoryItem> Next();
  // Where the items are read from; a caller may move it between items.
  ArchiveReader& Reader() { return reader_; }

 private:
  enum class State { FirstCount, Entries, Chain, BlockDoneThenEnd, End };
  DirectoryItem Entry();
  std::optional<DirectoryItem> ChainedBlockOrEnd();

  ArchiveReader reader_;
  State state_ = State::FirstCount;
  bool firstBlock_ = true;
  int32_t left_ = 0;             // entries of the current block still to read
  int64_t nextEntry_ = 0;        // where the next one begins
  int64_t firstData_ = 0;        // F: where the first block's first entry's data begins
  int64_t end_ = 0;              // of the last block read whole
};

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
