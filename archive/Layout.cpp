#include "archive/Layout.h"

#include <optional>

#include "io/Error.h"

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
    int64_t next = reader.Position() + static_cast<int64_t>(layout::kSkippedBytes);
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
  header.width = reader.Byte();
  if (header.width > layout::kMaxWidth) return std::nullopt;
  uint32_t length = reader.UIntLE(header.width);
  if (length > 0x7FFFFFFFu || length > static_cast<uint64_t>(reader.Remaining())) return std::nullopt;
  header.name = reader.Text(length);
  header.fieldBeforeCount = reader.Int32LE();
  header.count = reader.Int32LEOver(header.fieldBeforeCount);
  return header;
}

}  // namespace

void WalkDirectory(ReadableFile& archive, DirectoryVisitor& visitor) {
  ArchiveReader reader(archive);
  reader.Seek(layout::kFirstCountPosition);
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

namespace {

class DirectoryReader final : public DirectoryVisitor {
 public:
  explicit DirectoryReader(Directory& directory) : directory_(directory) {}

  void FirstBlock(int32_t) override { directory_.blocks.emplace_back(); }

  bool ChainedBlock(const ChainedBlockHeader& header) override {
    directory_.blocks.push_back({header.name, header.width, header.fieldBeforeCount, {}});
    return true;
  }

  bool Entry(const TKestravFile& entry, bool nameComplete, int64_t, int64_t next, ArchiveReader& reader) override {
    if (!nameComplete || next > reader.Size()) return false;
    DirectoryEntry read{entry.Name, entry.Size, entry.Offset, {}};
    reader.Seek(next - static_cast<int64_t>(layout::kSkippedBytes));
    reader.File().Read(read.skipped.data(), read.skipped.size());
    directory_.blocks.back().entries.push_back(std::move(read));
    return true;
  }

  void BlockDone() override {}
  void Damage(int64_t) override {}

 private:
  Directory& directory_;
};

void AppendInt32LE(std::string& bytes, int32_t value) {
  for (int i = 0; i < 4; ++i) bytes += static_cast<char>(static_cast<uint32_t>(value) >> (8 * i));
}

}  // namespace

Directory ReadDirectory(ReadableFile& archive) {
  Directory directory;
  archive.Seek(0);
  archive.Read(directory.header.data(), directory.header.size());
  DirectoryReader reader(directory);
  WalkDirectory(archive, reader);
  return directory;
}

int64_t DirectoryLength(const Directory& directory) {
  int64_t length = static_cast<int64_t>(layout::kHeaderBytes) + 4;
  for (size_t index = 0; index < directory.blocks.size(); ++index) {
    const DirectoryBlock& block = directory.blocks[index];
    if (index > 0) {
      length += block.width + static_cast<int64_t>(block.name.size() + layout::kCountFieldsBytes);
    }
    for (const DirectoryEntry& entry : block.entries) {
      length += static_cast<int64_t>(entry.name.size() + layout::kEntryBytesBesideName);
    }
  }
  return length;
}

std::string WriteDirectory(Directory& directory) {
  int64_t dataPosition = DirectoryLength(directory);
  std::string bytes(directory.header.data(), directory.header.size());
  for (size_t index = 0; index < directory.blocks.size(); ++index) {
    DirectoryBlock& block = directory.blocks[index];
    if (index == 0) {
      AppendInt32LE(bytes, static_cast<int32_t>(block.entries.size()));
    } else {
      // The reader finds the width in the last skipped byte of the entry
      // before the header, so a chain can only follow a block of entries.
      if (directory.blocks[index - 1].entries.empty()) throw Error("A chained block must follow a block of entries");
      if (block.width < 0 || block.width > layout::kMaxWidth ||
          (block.width < 4 && (uint64_t{block.name.size()} >> (8 * block.width)) != 0)) {
        throw Error("The width of a chained block must hold its name's length");
      }
      bytes.back() = static_cast<char>(block.width);
      for (int i = 0; i < block.width; ++i) bytes += static_cast<char>(uint64_t{block.name.size()} >> (8 * i));
      bytes += block.name;
      AppendInt32LE(bytes, block.fieldBeforeCount);
      AppendInt32LE(bytes, static_cast<int32_t>(block.entries.size()));
    }
    for (DirectoryEntry& entry : block.entries) {
      if (entry.name.size() > layout::kMaxEntryNameBytes) throw Error("An entry's name must fit in 255 bytes");
      entry.offset = static_cast<int32_t>(dataPosition);
      dataPosition += entry.size;
      bytes += static_cast<char>(entry.name.size());
      bytes += entry.name;
      AppendInt32LE(bytes, entry.size);
      AppendInt32LE(bytes, entry.offset);
      bytes.append(entry.skipped.data(), entry.skipped.size());
    }
  }
  return bytes;
}

}  // namespace kvfs
