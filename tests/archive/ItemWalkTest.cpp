/*
 * Walks archives held in memory and checks the verdicts the walk gives on names, paths, data and
 * blocks. ArchiveBuilder makes the bytes, which some tests then cut or patch at computed
 * positions; Walk collects the items until there are no more, and Entries keeps the verdicts on
 * entries. Those positions rest on one layout: 8 header bytes, a 4-byte count, then entries of 17
 * bytes plus the name. If the layout changes, they must be worked out again.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "archive/EntryFilter.h"
#include "archive/ItemWalk.h"
#include "tests/support/ArchiveBuilder.h"
#include "tests/support/MemoryFile.h"

namespace kvfs::test {
namespace {

// Every item of the walk over `bytes`, below `outputFolder` when there is one.
std::vector<WalkItem> Walk(const std::string& bytes, std::optional<std::string> outputFolder,
                           const std::string& archiveName = "Data.vfs", const EntryFilter* only = nullptr) {
  // The file and the walk are both gone once the items are returned, so a WalkItem must not refer
  // back into either of them.
  MemoryFile file(bytes);
  std::optional<NativeString> folder;
  if (outputFolder) folder = NativeFromUtf8(*outputFolder);
  // Without a filter every entry counts as selected, and without a folder the entries get no
  // target path.
  ItemWalk walk(file, folder, NativeFromUtf8(archiveName), only);
  std::vector<WalkItem> items;
  while (std::optional<WalkItem> item = walk.Next()) items.push_back(std::move(*item));
  return items;
}

// Refused and left-out entries stay in the list, in the order of the walk, so back() is the last
// entry the walk gave.
std::vector<EntryVerdict> Entries(const std::vector<WalkItem>& items) {
  std::vector<EntryVerdict> entries;
  for (const WalkItem& item : items) {
    if (item.kind == WalkItem::Kind::Entry) entries.push_back(item.entry);
  }
  return entries;
}

NativeString Native(const std::string& utf8) {
  NativeString path = NativeFromUtf8(utf8);
  // Lets the tables write "/" on every platform: "Модели/модель.x" gets the separator that the
  // walk's own relative paths use.
  for (NativeChar& c : path) {
    if (c == '/') c = kNativeSeparator;
  }
  return path;
}

// What the archive alone says of one entry, each row an archive that holds
// it as its last entry.
TEST(ItemWalk, EachEntryGetsTheVerdictOfItsNameAndData) {
  const std::string models = Name("Модели");
  // A refusal of None is not enough for writableAsItStands: a name with folders of its own, a
  // negative size or offset and the archive's own name all go unrefused but are false there. The
  // relative path is empty where the name itself is refused, but a path that is only too long
  // below the output folder keeps it.
  struct Case {
    const char* what;
    std::string archive;
    std::optional<std::string> outputFolder;
    Refusal refusal;
    std::string shownPath;
    std::string relative;  // with "/" for the native separator
    bool writableAsItStands;
  } cases[] = {
      {"a file of the first block", ArchiveBuilder().First({{"a.txt", "1"}}).Build(), "out", Refusal::None, "a.txt",
       "a.txt", true},
      {"a file of a chained block", ArchiveBuilder().First({{"a", "1"}}).Chained(models, {{Name("модель.x"), "2"}}).Build(),
       "out", Refusal::None, "Модели\\модель.x", "Модели/модель.x", true},
      {"a chained block of no name", ArchiveBuilder().First({{"a", "1"}}).Chained("", {{"b", "2"}}).Build(), "out",
       Refusal::None, "\\b", "b", true},
      {"a name with folders keeps its own separators in the log",
       ArchiveBuilder().First({{"a", "1"}}).Chained("B", {{"c/d", "2"}}).Build(), "out", Refusal::None, "B\\c/d",
       "B/c/d", false},
      {"a name that leaves the folder", ArchiveBuilder().First({{"..\\x", "1"}}).Build(), "out",
       Refusal::LeavesFolder, "..\\x", "", false},
      {"a device name", ArchiveBuilder().First({{"con.txt", "1"}}).Build(), "out", Refusal::DeviceName, "con.txt", "",
       false},
      {"a control byte shows as U+FFFD", ArchiveBuilder().First({{std::string("a\x01z", 3), "1"}}).Build(), "out",
       Refusal::InvalidCharacter, "a\uFFFDz", "", false},
      {"a path too long below the output folder", ArchiveBuilder().First({{std::string(250, 'n'), "1"}}).Build(),
       std::string(20, 'o'), Refusal::PathTooLong, std::string(250, 'n'), std::string(250, 'n'), false},
      {"no output folder measures no path", ArchiveBuilder().First({{std::string(250, 'n'), "1"}}).Build(),
       std::nullopt, Refusal::None, std::string(250, 'n'), std::string(250, 'n'), true},
      {"a negative size", ArchiveBuilder().First({{"neg", "", -1}}).Build(), "out", Refusal::None, "neg", "neg",
       false},
      {"a negative offset", ArchiveBuilder().First({{"neg", "", 0, -5}}).Build(), "out", Refusal::None, "neg", "neg",
       false},
      {"the archive's own name, in any case", ArchiveBuilder().First({{"DATA.VFS", "1"}}).Build(), "out",
       Refusal::None, "DATA.VFS", "DATA.VFS", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<EntryVerdict> entries = Entries(Walk(c.archive, c.outputFolder));
    ASSERT_FALSE(entries.empty());
    // Rows that need a chained block put a filler entry in the first block, so the entry under
    // test is the last one.
    const EntryVerdict& entry = entries.back();
    EXPECT_EQ(entry.refusal, c.refusal);
    EXPECT_EQ(entry.shownPath, c.shownPath);
    EXPECT_EQ(entry.relative, Native(c.relative));
    EXPECT_EQ(entry.WritableAsItStands(), c.writableAsItStands);
    // A target path exists only when there is an output folder and the entry is not refused.
    // Neither a refusal nor a negative size ends the walk, since the next entry can still be read.
    EXPECT_EQ(entry.target.empty(), !c.outputFolder || entry.refusal != Refusal::None);
    EXPECT_FALSE(entry.EndsWalk());
  }
}

TEST(ItemWalk, DataPastTheEndIsTheBytesThatAreThere) {
  std::string bytes = ArchiveBuilder().First({{"whole", "12"}, {"cut", "0123456789"}, {"empty", "", 0, 1000}}).Build();
  // The data lies at the end of the archive, so the cut takes the last 4 of the 10 bytes of "cut"
  // and leaves 6. The 2 bytes of "whole" lie before them and stay intact, and "empty" points to
  // 1000, far past the end.
  bytes.resize(bytes.size() - 4);
  std::vector<EntryVerdict> entries = Entries(Walk(bytes, "out"));
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_FALSE(entries[0].Incomplete());
  EXPECT_FALSE(entries[0].dataPastEnd);
  EXPECT_TRUE(entries[1].Incomplete());
  EXPECT_EQ(entries[1].presentBytes, 6);
  EXPECT_TRUE(entries[1].dataPastEnd);
  // An empty entry is whole wherever it lies, yet a listing still notes where.
  EXPECT_FALSE(entries[2].Incomplete());
  EXPECT_TRUE(entries[2].dataPastEnd);
}

// Where the archive ends inside the directory, nothing sound can be read
// after the entry it cuts.
TEST(ItemWalk, AnEntryCutOrPastTheEndEndsTheWalk) {
  const std::string whole = ArchiveBuilder().First({{"first", "1"}, {"second-name", "2"}}).Build();
  // 12 + (5 + 17): the second entry begins at 34, its name at 35.
  const std::string cutInName = whole.substr(0, 40);
  // The cut at 40 leaves 5 of the 11 name bytes, 35 to 39. The entry still begins inside the file,
  // so it is refused for its name and not reported as beginning past the end.
  std::vector<EntryVerdict> cut = Entries(Walk(cutInName, "out"));
  ASSERT_EQ(cut.size(), 2u);
  EXPECT_EQ(cut[1].refusal, Refusal::NameCutShort);
  EXPECT_FALSE(cut[1].beginsPastEnd);
  EXPECT_TRUE(cut[1].EndsWalk());

  std::string counted = whole;
  // The raised count makes the walk ask for a second entry although the file now ends at 34,
  // exactly where that entry would begin. A start equal to the file size already counts as past
  // the end.
  PutInt32LE(counted, 8, 5);  // three entries more than the directory holds
  std::vector<EntryVerdict> past = Entries(Walk(counted.substr(0, 34), "out"));
  ASSERT_GE(past.size(), 2u);
  EXPECT_FALSE(past[0].EndsWalk());
  EXPECT_TRUE(past[1].beginsPastEnd);
  EXPECT_TRUE(past[1].EndsWalk());
}

TEST(ItemWalk, ABlockThatARunCannotEnterEndsTheChain) {
  struct Case {
    const char* what;
    std::string archive;
    Refusal refusal;
    bool endsChain;
  } cases[] = {
      {"a sound name", ArchiveBuilder().First({{"a", "1"}}).Chained("B", {{"c", "2"}}).Build(), Refusal::None, false},
      {"a name that leaves the folder", ArchiveBuilder().First({{"a", "1"}}).Chained("..", {{"c", "2"}}).Build(),
       Refusal::LeavesFolder, true},
      {"a name with a trailing space", ArchiveBuilder().First({{"a", "1"}}).Chained("B ", {{"c", "2"}}).Build(),
       Refusal::TrailingDotOrSpace, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<WalkItem> items = Walk(c.archive, "out");
    // Takes the first chained block; each archive here has just one. The block is given as an item
    // even when its name is refused, so the reason can be read from it.
    auto chained = std::find_if(items.begin(), items.end(),
                                [](const WalkItem& item) { return item.kind == WalkItem::Kind::ChainedBlock; });
    ASSERT_NE(chained, items.end());
    EXPECT_EQ(chained->block.refusal, c.refusal);
    EXPECT_EQ(chained->block.EndsChain(), c.endsChain);
  }
  // The name "B" is sound here, so only the count can end the chain. The position works out as 36:
  // the length byte at 30, the name at 31 and four skipped bytes from 32 to 35.
  std::string negative = ArchiveBuilder().First({{"a", "1"}}).Chained("B", {{"c", "2"}}).Build();
  // 12 + 18 = 30 ends the first block: width byte at 29, then 1 + 1 + 4 bytes to the count.
  PutInt32LE(negative, 30 + 1 + 1 + 4, -1);
  std::vector<WalkItem> items = Walk(negative, "out");
  // The first block's items, its entry and its BlockDone among them, take indexes 0 to 2, which
  // puts the chained block at 3.
  ASSERT_GE(items.size(), 4u);
  ASSERT_EQ(items[3].kind, WalkItem::Kind::ChainedBlock);
  EXPECT_EQ(items[3].block.count, -1);
  EXPECT_TRUE(items[3].block.EndsChain());
}

TEST(ItemWalk, AFilterSelectsByThePathTheLogShows) {
  EntryFilter only({"Модели\\*"});
  std::vector<EntryVerdict> entries = Entries(
      Walk(ArchiveBuilder().First({{"readme", "1"}}).Chained(Name("Модели"), {{"m.x", "2"}}).Build(), "out", "Data.vfs",
           &only));
  // An entry the filter leaves out is still given, only marked as not selected. "readme" lies in
  // the first block and has no folder before it, while "m.x" is matched as "Модели\\m.x".
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_FALSE(entries[0].selected);
  EXPECT_FALSE(entries[0].WritableAsItStands()) << "nothing is copied ahead for an entry left out";
  EXPECT_TRUE(entries[1].selected);
  EXPECT_TRUE(only.Unmatched().size() == 1) << "selecting notes no pattern: the run notes what it writes";
}

// A block's completion line counts what the run writes of it: every entry
// as read, or under a filter those selected; a chained block of which
// nothing is selected has none.
TEST(ItemWalk, BlocksAreCompletedWithTheCountOfWhatIsSelected) {
  const std::string archive = ArchiveBuilder()
                                  .First({{"readme", "1"}, {"a.x", "2"}})
                                  .Chained(Name("Модели"), {{"m.x", "3"}, {"b.y", "4"}})
                                  .Chained(Name("Звук"), {{"s.wav", "5"}})
                                  .Build();
  auto completions = [&](const EntryFilter* only) {
    std::vector<std::string> done;
    for (const WalkItem& item : Walk(archive, "out", "Data.vfs", only)) {
      // The text joins the count and the left-out mark, so a block that has a line with 0 and a
      // block that has no line compare as different.
      if (item.kind == WalkItem::Kind::BlockDone) {
        done.push_back(std::to_string(item.completedCount) + (item.blockLeftOut ? " left out" : ""));
      }
    }
    return done;
  };
  EXPECT_EQ(completions(nullptr), (std::vector<std::string>{"2", "2", "1"}));
  EntryFilter only({"*.x"});
  // "*.x" selects "a.x" in the first block and "m.x" in the second. The third holds only "s.wav",
  // so its count is 0 and it is marked as left out.
  EXPECT_EQ(completions(&only), (std::vector<std::string>{"1", "1", "0 left out"}));
  EntryFilter none({"nothing"});
  EXPECT_EQ(completions(&none), (std::vector<std::string>{"0", "0 left out", "0 left out"}))
      << "the first block always has its line";
}

}  // namespace
}  // namespace kvfs::test
