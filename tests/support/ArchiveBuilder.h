#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kvfs::test {

// One entry of an archive being built. Names are CP1251 bytes (see Name()).
struct BuiltEntry {
  BuiltEntry(std::string name, std::string data, std::optional<int32_t> size = {}, std::optional<int32_t> offset = {})
      : name(std::move(name)), data(std::move(data)), size(size), offset(offset) {}

  std::string name;
  std::string data;
  std::optional<int32_t> size;    // declared size when it should differ from the data's
  std::optional<int32_t> offset;  // declared offset when it should not point at the data
};

// A name given in UTF-8, as the CP1251 bytes an archive holds.
std::string Name(const std::string& utf8);

// Builds .vfs archives in memory: the directory blocks back to back from
// byte 8, then the data of every entry in order, the first entry's data at F.
class ArchiveBuilder {
 public:
  ArchiveBuilder& First(std::vector<BuiltEntry> entries);
  // A chained block. `width` overrides the width byte (the number of bytes of
  // the name length), which otherwise is the fewest that hold the length.
  ArchiveBuilder& Chained(std::string name, std::vector<BuiltEntry> entries, std::optional<int> width = {});
  // Fills the bytes that the reader does not interpret (the header's 8, the
  // 8 after each entry's offset but for a width byte, the field before a
  // chained count) from `nextByte`; zeros otherwise.
  ArchiveBuilder& Uninterpreted(std::function<char()> nextByte);
  std::string Build() const;

 private:
  struct Block {
    std::string name;
    std::vector<BuiltEntry> entries;
    std::optional<int> width;
  };
  std::vector<BuiltEntry> first_;
  std::vector<Block> chained_;
  std::function<char()> uninterpreted_;
};

void PutInt32LE(std::string& bytes, size_t position, int32_t value);
int32_t GetInt32LE(const std::string& bytes, size_t position);

}  // namespace kvfs::test
