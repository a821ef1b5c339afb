/*
 * Assembles archive bytes in memory, in two passes. The block setters only store what they are
 * given; Build first sums the size of the whole directory, because each entry's absolute data
 * offset is written before any data is. It then emits the blocks while collecting the data in a
 * second string, which it appends last.
 */
#include "tests/support/ArchiveBuilder.h"

#include "archive/format/Cp1251.h"

namespace kvfs::test {

namespace {

// Counts the low bytes needed to hold the length: 0 for an empty name, 1 for 6, 2 for 256.
int WidthFor(size_t length) {
  int width = 0;
  while (length >> (8 * width)) ++width;
  return width;
}

size_t EntriesSize(const std::vector<BuiltEntry>& entries) {
  size_t size = 0;
  // 17 is the length byte, the 4-byte size, the 4-byte offset and the 8 skipped bytes.
  for (const BuiltEntry& entry : entries) size += entry.name.size() + 17;
  return size;
}

}  // namespace

std::string Name(const std::string& utf8) { return Cp1251FromUtf8(utf8); }

void PutInt32LE(std::string& bytes, size_t position, int32_t value) {
  // Writing at the current end appends, which Build relies on; writing inside the string
  // overwrites.
  if (bytes.size() < position + 4) bytes.resize(position + 4, '\0');
  for (int i = 0; i < 4; ++i) bytes[position + i] = static_cast<char>(static_cast<uint32_t>(value) >> (8 * i));
}

int32_t GetInt32LE(const std::string& bytes, size_t position) {
  uint32_t value = 0;
  for (int i = 0; i < 4; ++i) value |= uint32_t{static_cast<unsigned char>(bytes[position + i])} << (8 * i);
  return static_cast<int32_t>(value);
}

ArchiveBuilder& ArchiveBuilder::First(std::vector<BuiltEntry> entries) {
  first_ = std::move(entries);
  return *this;
}

ArchiveBuilder& ArchiveBuilder::Chained(std::string name, std::vector<BuiltEntry> entries, std::optional<int> width) {
  chained_.push_back({std::move(name), std::move(entries), width});
  return *this;
}

ArchiveBuilder& ArchiveBuilder::Uninterpreted(std::function<char()> nextByte) {
  uninterpreted_ = std::move(nextByte);
  return *this;
}

std::string ArchiveBuilder::Build() const {
  auto fill = [this](std::string& bytes, size_t count) {
    for (size_t i = 0; i < count; ++i) bytes += uninterpreted_ ? uninterpreted_() : '\0';
  };
  // 12 is the 8-byte header plus the count, so a lone entry "a.dds" gets offset 12 + 5 + 17 = 34.
  size_t directoryEnd = 12 + EntriesSize(first_);
  for (const Block& block : chained_) {
    directoryEnd += static_cast<size_t>(block.width.value_or(WidthFor(block.name.size()))) + block.name.size() + 8 +
                    EntriesSize(block.entries);
  }

  std::string bytes;
  if (uninterpreted_) {
    fill(bytes, 8);
  } else {
    bytes = std::string("KESTRAV\0", 8);
  }
  std::string data;
  auto putEntries = [&](const std::vector<BuiltEntry>& entries) {
    for (const BuiltEntry& entry : entries) {
      bytes += static_cast<char>(entry.name.size());
      bytes += entry.name;
      size_t at = bytes.size();
      PutInt32LE(bytes, at, entry.size.value_or(static_cast<int32_t>(entry.data.size())));
      // Taken before this entry's data is appended, so data.size() is where it starts. An
      // overridden size or offset leaves the stored data unchanged.
      PutInt32LE(bytes, at + 4, entry.offset.value_or(static_cast<int32_t>(directoryEnd + data.size())));
      fill(bytes, 8);
      data += entry.data;
    }
  };

  PutInt32LE(bytes, 8, static_cast<int32_t>(first_.size()));
  putEntries(first_);
  for (const Block& block : chained_) {
    // The width byte is the last of the 8 skipped bytes before the header.
    int width = block.width.value_or(WidthFor(block.name.size()));
    bytes.back() = static_cast<char>(width);
    for (int i = 0; i < width; ++i) bytes += static_cast<char>(i < 4 ? (block.name.size() >> (8 * i)) & 0xFF : 0);
    bytes += block.name;
    fill(bytes, 4);
    PutInt32LE(bytes, bytes.size(), static_cast<int32_t>(block.entries.size()));
    putEntries(block.entries);
  }
  return bytes + data;
}

}  // namespace kvfs::test
