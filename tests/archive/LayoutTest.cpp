/*
 * Reads archive directories and checks where blocks and entries are found and where the chain of
 * blocks stops. List runs ListArchive over built archives, whose blocks and damage are compared,
 * while CursorItems turns each item of a DirectoryCursor into text for directories laid out by
 * hand. A chained block's header begins with a width byte that is the last byte of the block
 * before it. The chain ends without damage when a block ends exactly at F, the offset of the first
 * entry's data, and with damage when it runs past F or a header cannot be read.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "archive/Listing.h"
#include "archive/format/Layout.h"
#include "tests/support/ArchiveBuilder.h"
#include "tests/support/MemoryFile.h"

namespace kvfs::test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

Listing List(const std::string& bytes) {
  MemoryFile file(bytes);
  return ListArchive(file);
}

// Puts the position before the text, so one comparison checks both where the damage was found and
// what was said of it.
std::vector<std::string> Problems(const Listing& listing) {
  std::vector<std::string> problems;
  for (const ListedDamage& damage : listing.damage) {
    problems.push_back(std::to_string(damage.position) + " " + damage.problem);
  }
  return problems;
}

TEST(Layout, BlocksAndEntriesAreReadWhereTheyLie) {
  Listing listing = List(ArchiveBuilder()
                             .First({{"one", "1"}, {"two", "22"}})
                             .Chained("sub", {{"three", "333"}})
                             .Chained(std::string(300, 'n'), {{"four", "4444"}})
                             .Build());
  ASSERT_EQ(listing.blocks.size(), 3u);
  EXPECT_EQ(listing.blocks[0].position, 8);
  EXPECT_EQ(listing.blocks[0].count, 2);
  EXPECT_EQ(listing.blocks[1].name, "sub");
  // First block: 12 + (3 + 17) + (3 + 17) = 52, so the header's width byte is at 51.
  EXPECT_EQ(listing.blocks[1].position, 51);
  EXPECT_EQ(listing.blocks[2].name, std::string(300, 'n')) << "a name length two bytes wide";
  EXPECT_EQ(listing.blocks[2].entries[0].Name, "four");
  EXPECT_EQ(listing.blocks[2].entries[0].Size, 4);
  // The data lies in directory order without gaps: after "1", "22" and "333", the data of "four"
  // begins 1 + 2 + 3 = 6 bytes after F.
  int32_t F = listing.blocks[0].entries[0].Offset;
  EXPECT_EQ(listing.blocks[2].entries[0].Offset, F + 1 + 2 + 3);
  EXPECT_THAT(listing.damage, IsEmpty());
}

TEST(Layout, NumericFieldsPastTheEndReadAsZero) {
  struct Case {
    std::string bytes;
    int32_t count;
  } cases[] = {
      {"", 0},
      {std::string("12345678\x07", 9), 7},
      {std::string("12345678\x07\x01", 10), 0x0107},
      {std::string("12345678\xFF\xFF\xFF\xFF", 12), -1},
  };
  for (const Case& c : cases) {
    Listing listing = List(c.bytes);
    // A first block is listed even for an empty file, so blocks[0] exists in every row. With 9
    // bytes only the lowest byte of the count is there, which gives 7.
    EXPECT_EQ(listing.blocks[0].count, c.count) << c.bytes.size();
  }
  // A count of 2^31 or more is negative and refused.
  std::string bytes("12345678\x00\x00\x00\x80", 12);
  // The bytes are in little-endian order and give 0x80000000, the lowest int32_t value. The damage
  // is placed at 8, where the count lies.
  EXPECT_THAT(Problems(List(bytes)), ElementsAre("8 отрицательное число записей"));
}

TEST(Layout, EntryCutShortKeepsWhatExists) {
  std::string bytes = ArchiveBuilder().First({{"name", "data"}}).Build();
  // Cut inside the size field: two bytes of it remain.
  Listing listing = List(bytes.substr(0, 12 + 1 + 4 + 2));
  // The size field lies at 17 to 20 and the cut at 19 keeps its two low bytes, 04 00, so the size
  // still reads as 4. Nothing of the offset is left, so it reads as 0.
  const TKestravFile& entry = listing.blocks[0].entries[0];
  EXPECT_EQ(entry.Name, "name");
  EXPECT_EQ(entry.Size, 4);
  EXPECT_EQ(entry.Offset, 0);

  // Cut inside the name: the name is incomplete, which a run refuses.
  listing = List(bytes.substr(0, 12 + 1 + 2));
  EXPECT_EQ(listing.blocks[0].entries[0].Name, "na");
  EXPECT_THAT(Problems(listing), ElementsAre("12 недопустимое имя: имя обрезано концом архива"));
}

TEST(Layout, ChainEndsAtFOrReportsWhereItCannotGoOn) {
  struct Case {
    const char* what;
    std::string bytes;
    std::vector<std::string> problems;
    size_t blocks;
  };
  std::string healthy = ArchiveBuilder().First({{"a", "A"}}).Chained("b", {{"c", "C"}}).Build();
  std::string wide = ArchiveBuilder().First({{"a", "A"}}).Chained("b", {{"c", "C"}}, 5).Build();
  std::string overrun = healthy;
  // The first entry takes 12 to 30 and its offset field lies at 18. An F of 20 falls inside the
  // directory, so the block's end at 30 is already past it.
  PutInt32LE(overrun, 18, 20);
  std::string negativeLength = ArchiveBuilder().First({{"a", "A"}}).Chained("b", {{"c", "C"}}, 4).Build();
  // With a width of 4 the name length fills 30 to 33, right after the width byte at 29, and can
  // hold a negative number.
  PutInt32LE(negativeLength, 30, -1);
  std::string negativeCount = healthy;
  // The chained count lies after: width byte, 1 length byte, "b", 4 skipped bytes.
  PutInt32LE(negativeCount, 29 + 1 + 1 + 1 + 4, -2);
  // The last column tells two failures apart: a block with a negative count is still listed, so
  // there are 2, while a header that cannot be read adds no block and leaves 1.
  Case cases[] = {
      {"healthy", healthy, {}, 2},
      {"width 4, the widest", ArchiveBuilder().First({{"a", "A"}}).Chained("b", {{"c", "C"}}, 4).Build(), {}, 2},
      {"negative chained count", negativeCount, {"29 отрицательное число записей"}, 2},
      {"width 5", wide, {"29 каталог архива повреждён"}, 1},
      {"first block past F", overrun, {"30 каталог архива повреждён"}, 1},
      {"negative name length", negativeLength, {"29 каталог архива повреждён"}, 1},
  };
  for (const Case& c : cases) {
    Listing listing = List(c.bytes);
    EXPECT_EQ(Problems(listing), c.problems) << c.what;
    EXPECT_EQ(listing.blocks.size(), c.blocks) << c.what;
  }
}

TEST(Layout, EntriesPastTheEndAreNotedOnce) {
  std::string bytes = ArchiveBuilder().First({{"a", "", 5}}).Build();
  // The file ends at 30, right after its one entry. The count asks for over two billion entries,
  // so the reading must stop at the first one past the end, which is listed and noted once.
  PutInt32LE(bytes, 8, 0x7FFFFFFF);
  Listing listing = List(bytes);
  EXPECT_EQ(listing.blocks[0].entries.size(), 2u);
  EXPECT_THAT(Problems(listing), ElementsAre("12 данные файла за концом архива", "30 запись за концом архива"));
}


// Directories laid out byte by byte, for the cursor: no builder between
// the test and the layout.
class Bytes {
 public:
  // Eight bytes stand before the first count, so the count lies at 8 and the first entry at 12.
  Bytes() : bytes_("HEADER..") {}
  Bytes& Int32(int32_t value) {
    // Writes the low byte first. The cast to unsigned makes the shifts well defined for negative
    // values too; -1 becomes four bytes of FF.
    for (int i = 0; i < 4; ++i) bytes_ += static_cast<char>(static_cast<uint32_t>(value) >> (8 * i));
    return *this;
  }
  Bytes& Raw(std::string_view raw) {
    bytes_ += raw;
    return *this;
  }
  // An entry; `widthAfter` is its last skipped byte, where a chained
  // block's header begins.
  Bytes& Entry(std::string_view name, int32_t size, int32_t offset, char widthAfter = 0) {
    // The length is written as a single byte, so a name must be shorter than 256 bytes. With the
    // two numbers and eight skipped bytes an entry takes 17 bytes plus its name: 18 for "a".
    bytes_ += static_cast<char>(name.size());
    bytes_ += name;
    Int32(size).Int32(offset);
    bytes_ += std::string(7, '\0') + widthAfter;
    return *this;
  }
  // Returns a copy, so a row can call it at the end of a chain on a temporary Bytes.
  std::string Cut(size_t length) const { return bytes_.substr(0, length); }
  std::string Whole() const { return bytes_; }

 private:
  std::string bytes_;
};

// What the cursor gives, one text per item.
std::vector<std::string> CursorItems(const std::string& bytes) {
  MemoryFile file(bytes);
  DirectoryCursor cursor(file);
  std::vector<std::string> items;
  // A runaway cursor fails the row instead of hanging it.
  while (items.size() < 20) {
    std::optional<DirectoryItem> item = cursor.Next();
    if (!item) break;
    switch (item->kind) {
      case DirectoryItem::Kind::FirstBlock:
        items.push_back("first " + std::to_string(item->count));
        break;
      case DirectoryItem::Kind::ChainedBlock:
        items.push_back("chained @" + std::to_string(item->header.position) + " width " +
                        std::to_string(item->header.width) + " '" + item->header.name + "' " +
                        std::to_string(item->header.fieldBeforeCount) + " " + std::to_string(item->header.count));
        break;
      case DirectoryItem::Kind::Entry:
        // The next position is part of the text because it shows how far the cursor moved, even
        // for an entry whose fields are missing.
        items.push_back("entry @" + std::to_string(item->position) + " '" + item->entry.Name + "'" +
                        (item->nameComplete ? "" : " cut") + " " + std::to_string(item->entry.Size) + " " +
                        std::to_string(item->entry.Offset) + " next " + std::to_string(item->next));
        break;
      case DirectoryItem::Kind::BlockDone:
        items.push_back("done");
        break;
      case DirectoryItem::Kind::Damage:
        items.push_back("damage @" + std::to_string(item->position));
        break;
    }
  }
  return items;
}

// A first block of one entry "a" (12 to 30), a chained block "b" of width
// 1 (its width byte at 29, the count at 36) of one entry "c" (40 to 58);
// F, the first entry's data, at 58.
Bytes Chain(char width = 1, int32_t fieldBefore = 0, int32_t count = 1, int32_t firstData = 58) {
  Bytes bytes;
  bytes.Int32(1).Entry("a", 1, firstData, width);
  // Only width 2 gets a longer length field; any other width is followed by one length byte. That
  // is enough for the row with width 5, where the cursor stops at the width. With width 2 all that
  // follows lies one byte later than the positions given above.
  if (width == 2) {
    bytes.Raw(std::string("\x01\x00b", 3));
  } else {
    // The literal is split because "b" is a hex digit and would otherwise become part of the
    // escape.
    bytes.Raw("\x01" "b");
  }
  bytes.Int32(fieldBefore).Int32(count);
  // One entry is written for any positive count, so a count of 2 promises more than is there. Its
  // data begins one byte after that of "a", which is 1 byte long.
  if (count > 0) bytes.Entry("c", 1, firstData + 1);
  return bytes;
}

TEST(Layout, CursorGivesTheItemsOfHandBuiltDirectories) {
  struct Row {
    const char* what;
    std::string bytes;
    std::vector<std::string> items;
  };
  // Missing fields do not move the cursor, but the eight skipped bytes are still added: a name cut
  // at 15 gives next 23, and one cut at 17 gives 25. The offset then reads as 0, so that next is
  // already past F and becomes the damage position. In the cut chained count, the two bytes there
  // are 02 00 and the upper two stay from the field before, 00 80, which makes 0x80000002, a
  // negative count that ends the chain. An empty chained block ends it at 40 without damage,
  // although F is 58.
  const Row rows[] = {
      {"a chain that ends at F", Chain().Raw("AC").Whole(),
       {"first 1", "entry @12 'a' 1 58 next 30", "done", "chained @29 width 1 'b' 0 1",
        "entry @40 'c' 1 59 next 58", "done"}},
      {"no entries", Bytes().Int32(0).Whole(), {"first 0", "done"}},
      // The entries begin where the count's bytes end.
      {"cut inside the first count: the bytes not there read as zero", Bytes().Raw("\x01").Whole(),
       {"first 1", "entry @9 '' 0 0 next 17", "done", "damage @17"}},
      {"cut inside an entry's name", Bytes().Int32(1).Entry("name", 1, 30).Cut(12 + 1 + 2),
       {"first 1", "entry @12 'na' cut 0 0 next 23", "done", "damage @23"}},
      {"cut after an entry's name", Bytes().Int32(1).Entry("name", 1, 30).Cut(12 + 1 + 4),
       {"first 1", "entry @12 'name' 0 0 next 25", "done", "damage @25"}},
      {"cut before a chained header's width", Chain().Cut(29),
       {"first 1", "entry @12 'a' 1 58 next 30", "done", "damage @29"}},
      {"cut inside a chained header's length", Chain(2).Cut(31),
       {"first 1", "entry @12 'a' 1 58 next 30", "done", "damage @29"}},
      {"cut inside a chained block's name", Chain().Cut(31),
       {"first 1", "entry @12 'a' 1 58 next 30", "done", "damage @29"}},
      {"cut inside a chained count, read over the field before",
       Chain(1, static_cast<int32_t>(0x80000000u), 2).Cut(36 + 2),
       {"first 1", "entry @12 'a' 1 58 next 30", "done",
        "chained @29 width 1 'b' -2147483648 " + std::to_string(static_cast<int32_t>(0x80000002u))}},
      {"a negative first count", Bytes().Int32(-1).Entry("a", 1, 30).Whole(), {"first -1"}},
      {"a negative chained count", Chain(1, 0, -2).Whole(),
       {"first 1", "entry @12 'a' 1 58 next 30", "done", "chained @29 width 1 'b' 0 -2"}},
      {"a width above 4", Chain(5).Whole(), {"first 1", "entry @12 'a' 1 58 next 30", "done", "damage @29"}},
      {"a first block that ends past F", Bytes().Int32(1).Entry("a", 1, 20).Raw("A").Whole(),
       {"first 1", "entry @12 'a' 1 20 next 30", "done", "damage @30"}},
      {"a chain that ends past F", Chain(1, 0, 1, 50).Raw("AC").Whole(),
       {"first 1", "entry @12 'a' 1 50 next 30", "done", "chained @29 width 1 'b' 0 1", "entry @40 'c' 1 51 next 58",
        "done", "damage @58"}},
      {"an empty block ends the chain before F", Chain(1, 7, 0).Raw("A").Whole(),
       {"first 1", "entry @12 'a' 1 58 next 30", "done", "chained @29 width 1 'b' 7 0", "done"}},
  };
  for (const Row& row : rows) EXPECT_EQ(CursorItems(row.bytes), row.items) << row.what;
}

}  // namespace
}  // namespace kvfs::test
