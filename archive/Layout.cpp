#include "archive/Layout.h"

#include <optional>

namespace kvfs {

// The layout of a .vfs archive. Integers are little-endian, counts, sizes and
// offsets 32-bit signed; positions are absolute. Nothing is signed or checked.
//
//   0      8 bytes  not interpreted
//   8      int32    count of the first block's entries
//   12     entries, back to back
//
// An entry:
//   uint8 name length N, N bytes of CP1251 name, int32 size, int32 offset
//   (absolute position of the data), 8 bytes not interpreted.
//
// F, the offset of the first block's first entry, is where the directory
// ends. While the end E of the block just read is not F, a chained block
// follows, its header read from E - 1:
//   E - 1      uint8          width W of the name length, 0 to 4
//   E          W bytes        name length L, its higher bytes zero
//   E + W      L bytes        block name: the sub-folder of its files
//   E + W + L  int32          not interpreted
//              int32          count, read over the field before: bytes past
//                             the end of the archive keep that field's bytes
//   then `count` entries. A block of no entries ends the chain.
//
// Bounds of our own, since a chain need not ever meet F: a block that ends
// past F ends the chain after its entries; a header at or beyond the end of
// the archive, a width above 4, or a name length negative or longer than what
// is left is a damaged header.

namespace {

struct EntryWalk {
  int64_t firstOffset = 0;
  int64_t end = 0;
  bool stopped = false;
};

EntryWalk WalkEntries(ArchiveReader& reader, int32_t count, DirectoryVisitor& visitor) {
  EntryWalk walk;
  TKestravFile entry;
  for (int32_t index = 0; index < count; ++index) {
    int64_t position = reader.Position();
    uint8_t nameLength = reader.Byte();
    entry.Name = reader.Text(nameLength);
    bool nameComplete = entry.Name.size() == nameLength;
    entry.Size = reader.Int32LE();
    entry.Offset = reader.Int32LE();
    int64_t next = reader.Position() + 8;
    if (index == 0) walk.firstOffset = entry.Offset;
    if (!visitor.Entry(entry, nameComplete, position, next, reader)) {
      walk.stopped = true;
      return walk;
    }
    walk.end = next;
  }
  return walk;
}

std::optional<ChainedBlockHeader> ReadChainedHeader(ArchiveReader& reader, int64_t previousEnd) {
  ChainedBlockHeader header;
  header.position = previousEnd - 1;
  reader.Seek(header.position);
  int width = reader.Byte();
  if (width > 4) return std::nullopt;
  uint32_t length = reader.UIntLE(width);
  if (length > 0x7FFFFFFFu || length > static_cast<uint64_t>(reader.Remaining())) return std::nullopt;
  header.name = reader.Text(length);
  header.count = reader.Int32LEOver(reader.Int32LE());
  return header;
}

}  // namespace

void WalkDirectory(ReadableFile& archive, DirectoryVisitor& visitor) {
  ArchiveReader reader(archive);
  reader.Seek(8);
  int32_t count = reader.Int32LE();
  visitor.FirstBlock(count);
  if (count <= 0) {
    if (count == 0) visitor.BlockDone();
    return;
  }
  EntryWalk walk = WalkEntries(reader, count, visitor);
  if (walk.stopped) return;
  visitor.BlockDone();

  const int64_t firstData = walk.firstOffset;
  int64_t end = walk.end;
  while (end != firstData) {
    if (end > firstData) {
      visitor.Damage(end);
      return;
    }
    if (end - 1 >= reader.Size()) {
      visitor.Damage(end - 1);
      return;
    }
    std::optional<ChainedBlockHeader> header = ReadChainedHeader(reader, end);
    if (!header) {
      visitor.Damage(end - 1);
      return;
    }
    if (!visitor.ChainedBlock(*header) || header->count < 0) return;
    if (header->count == 0) {
      visitor.BlockDone();
      return;
    }
    walk = WalkEntries(reader, header->count, visitor);
    if (walk.stopped) return;
    visitor.BlockDone();
    end = walk.end;
  }
}

}  // namespace kvfs
