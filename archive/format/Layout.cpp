#include "archive/format/Layout.h"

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

DirectoryItem Damage(int64_t position) {
  DirectoryItem item;
  item.kind = DirectoryItem::Kind::Damage;
  item.position = position;
  return item;
}

}  // namespace

std::optional<DirectoryItem> DirectoryCursor::Next() {
  DirectoryItem item;
  switch (state_) {
    case State::FirstCount:
      reader_.Seek(layout::kFirstCountPosition);
      item.count = reader_.Int32LE();
      left_ = item.count;
      nextEntry_ = reader_.Position();
      state_ = item.count > 0 ? State::Entries : item.count == 0 ? State::BlockDoneThenEnd : State::End;
      return item;
    case State::Entries:
      if (left_ > 0) return Entry();
      item.kind = DirectoryItem::Kind::BlockDone;
      state_ = State::Chain;
      return item;
    case State::Chain:
      return ChainedBlockOrEnd();
    case State::BlockDoneThenEnd:
      item.kind = DirectoryItem::Kind::BlockDone;
      state_ = State::End;
      return item;
    case State::End:
      break;
  }
  return std::nullopt;
}

DirectoryItem DirectoryCursor::Entry() {
  DirectoryItem item;
  item.kind = DirectoryItem::Kind::Entry;
  reader_.Seek(nextEntry_);
  item.position = nextEntry_;
  uint8_t nameLength = reader_.Byte();
  item.entry.Name = reader_.Text(nameLength);
  item.nameComplete = item.entry.Name.size() == nameLength;
  item.entry.Size = reader_.Int32LE();
  item.entry.Offset = reader_.Int32LE();
  item.next = reader_.Position() + static_cast<int64_t>(layout::kSkippedBytes);
  if (firstBlock_) {
    firstData_ = item.entry.Offset;
    firstBlock_ = false;
  }
  nextEntry_ = end_ = item.next;
  --left_;
  return item;
}

std::optional<DirectoryItem> DirectoryCursor::ChainedBlockOrEnd() {
  state_ = State::End;
  if (end_ == firstData_) return std::nullopt;
  if (end_ > firstData_) return Damage(end_);
  if (end_ - 1 >= reader_.Size()) return Damage(end_ - 1);
  std::optional<ChainedBlockHeader> header = ReadChainedHeader(reader_, end_);
  if (!header) return Damage(end_ - 1);
  DirectoryItem item;
  item.kind = DirectoryItem::Kind::ChainedBlock;
  item.header = std::move(*header);
  left_ = item.header.count;
  nextEntry_ = reader_.Position();
  state_ = left_ > 0 ? State::Entries : left_ == 0 ? State::BlockDoneThenEnd : State::End;
  return item;
}

namespace {

void AppendInt32LE(std::string& bytes, int32_t value) {
  for (int i = 0; i < 4; ++i) bytes += static_cast<char>(static_cast<uint32_t>(value) >> (8 * i));
}

}  // namespace

Directory ReadDirectory(ReadableFile& archive) {
  Directory directory;
  archive.Seek(0);
  archive.Read(directory.header.data(), directory.header.size());
  DirectoryCursor cursor(archive);
  ArchiveReader& reader = cursor.Reader();
  while (std::optional<DirectoryItem> item = cursor.Next()) {
    if (item->kind == DirectoryItem::Kind::FirstBlock) {
      directory.blocks.emplace_back();
    } else if (item->kind == DirectoryItem::Kind::ChainedBlock) {
      const ChainedBlockHeader& header = item->header;
      directory.blocks.push_back({header.name, header.width, header.fieldBeforeCount, {}});
    } else if (item->kind == DirectoryItem::Kind::Entry) {
      if (!item->nameComplete || item->next > reader.Size()) break;
      DirectoryEntry read{item->entry.Name, item->entry.Size, item->entry.Offset, {}};
      reader.Seek(item->next - static_cast<int64_t>(layout::kSkippedBytes));
      reader.File().Read(read.skipped.data(), read.skipped.size());
      directory.blocks.back().entries.push_back(std::move(read));
    }
  }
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
