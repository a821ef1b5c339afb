#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "archive/Listing.h"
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
    EXPECT_EQ(listing.blocks[0].count, c.count) << c.bytes.size();
  }
  // A count of 2^31 or more is negative and refused.
  std::string bytes("12345678\x00\x00\x00\x80", 12);
  EXPECT_THAT(Problems(List(bytes)), ElementsAre("8 отрицательное число записей"));
}

TEST(Layout, EntryCutShortKeepsWhatExists) {
  std::string bytes = ArchiveBuilder().First({{"name", "data"}}).Build();
  // Cut inside the size field: two bytes of it remain.
  Listing listing = List(bytes.substr(0, 12 + 1 + 4 + 2));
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
  PutInt32LE(overrun, 18, 20);
  std::string negativeLength = ArchiveBuilder().First({{"a", "A"}}).Chained("b", {{"c", "C"}}, 4).Build();
  PutInt32LE(negativeLength, 30, -1);
  std::string negativeCount = healthy;
  // The chained count lies after: width byte, 1 length byte, "b", 4 skipped bytes.
  PutInt32LE(negativeCount, 29 + 1 + 1 + 1 + 4, -2);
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
  PutInt32LE(bytes, 8, 0x7FFFFFFF);
  Listing listing = List(bytes);
  EXPECT_EQ(listing.blocks[0].entries.size(), 2u);
  EXPECT_THAT(Problems(listing), ElementsAre("12 данные файла за концом архива", "30 запись за концом архива"));
}

}  // namespace
}  // namespace kvfs::test
