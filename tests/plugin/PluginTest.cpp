// The packer plugin as a file manager calls it, through WcxHost: listing,
// extracting, testing, packing and recognising archives by content. The same
// tests run natively against kvfs.wcx and under Wine against kvfs.wcx64.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <numeric>
#include <optional>
#include <set>
#include <thread>

#include "archive/format/Cp1251.h"
#include "archive/Pack.h"
#include "archive/Unpack.h"
#include "plugin/WideText.h"
#include "tests/plugin/WcxHost.h"
#include "tests/support/ArchiveBuilder.h"
#include "tests/support/Process.h"
#include "tests/support/RandomTree.h"
#include "tests/support/RecordingReporter.h"
#include "tests/support/TempFolder.h"
#ifdef _WIN32
#include <windows.h>
#else
#include "tests/support/Mount.h"
#endif

namespace kvfs::test {
namespace {

using ::testing::ElementsAreArray;
namespace fs = std::filesystem;

// An int, as the progress sizes are, so a product such as 10 * kMiB + 5 compares with them without
// a cast; it must stay below 2 GiB.
constexpr int kMiB = 1 << 20;

// A listed item as the tables give it: a UTF-8 path with "/" for the
// system's separator, a folder's ending with "/", a file's followed by
// " <size>".
std::string Described(const HostedItem& item) {
  // The conversion to UTF-8 comes first. The separator is then a single ASCII byte, which UTF-8
  // uses in no longer sequence, so the replacement below cannot damage a Cyrillic name.
  std::string path = Utf8FromNative(item.path);
  std::replace(path.begin(), path.end(), static_cast<char>(kNativeSeparator), '/');
  if (item.attributes == wcx::kFolderAttributes) return path + "/";
  // Attributes that are neither of the two expected values become part of the text, so a table
  // comparison fails and shows the number instead of passing over it.
  if (item.attributes != wcx::kFileAttributes) return path + " with attributes " + std::to_string(item.attributes);
  return path + " " + std::to_string(item.size);
}

// Keeps the order of the run, so a comparison with a table checks the order of the entries as well
// as their names and sizes.
std::vector<std::string> Described(const HostedRun& run) {
  std::vector<std::string> items;
  for (const HostedItem& item : run.items) items.push_back(Described(item));
  return items;
}

// The path the tables name, for the system: "/" becomes its separator.
NativeString Below(const NativeString& folder, std::string relative) {
  // An empty `folder` still gets a separator in front of the path: "Data/a.txt" becomes
  // "/Data/a.txt" on Linux. A caller that wants the bare relative path has to drop that first
  // unit.
  std::replace(relative.begin(), relative.end(), '/', static_cast<char>(kNativeSeparator));
  return folder + kNativeSeparator + NativeFromUtf8(relative);
}

class PluginTest : public ::testing::Test {
 protected:
  // By default each call writes the same data.vfs in the fixture's folder, so in a loop over cases
  // every archive replaces the one before. A test that needs two archives at once must pass a
  // name.
  NativeString PutArchive(const std::string& bytes, const std::string& name = "data.vfs") {
    WriteBytes(folder.Path() / PathOf(NativeFromUtf8(name)), bytes);
    return folder / name;
  }

  // What `kvfs unpack` writes for the archive, in a folder of its own.
  fs::path UnpackedByKvfs(const NativeString& archive) {
    // The folder's name is fixed. A test that calls this more than once has to remove by-kvfs in
    // between, or files of an earlier archive would be counted as part of a later one.
    fs::path output = folder.Path() / "by-kvfs";
    ProcessResult result = RunKvfsProcess({"unpack", "--output", Utf8FromNative(output.native()), Utf8FromNative(archive)});
    // EXPECT and not ASSERT, because ASSERT can only be used in functions that return void. After
    // a failed run the path is returned all the same, and the comparisons that follow fail too.
    EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
    return output;
  }

  // Each test gets a new fixture and so an empty folder of its own. Members are destroyed in
  // reverse order, so the host goes before the folder that holds the archives it opened.
  TempFolder folder;
  WcxHost host;
};

// --- Listing -------------------------------------------------------------

struct ListingCase {
  // `listed` is in the form that Described gives, in the order of the listing: "Блок/текстура.dds
  // 5" is a file of 5 bytes and "empty/" is a folder.
  const char* what;
  std::string archive;
  std::vector<std::string> listed;
};

// Refused names are listed with look-alike characters, so that each stays one item and does not
// read as a path: a backslash turns into U+2216, a slash into U+2215, the dots of ".." into
// U+2024, and an empty name into U+FFFD. "CON" and "c:x" hold no such character and are listed
// unchanged.
std::vector<ListingCase> ListingCases() {
  // Used whole by one case and cut by two others, so the expected names and sizes of all three
  // have to change together with it.
  const std::string chained = ArchiveBuilder()
                                  .First({{"a.txt", "aaa"}, {"b.bin", ""}})
                                  .Chained(Name("Блок"), {{Name("текстура.dds"), "12345"}})
                                  .Chained(Name("Блок2\\Вложенный"), {{"y", "yy"}})
                                  .Build();
  std::string cutInData = chained;
  cutInData.resize(cutInData.size() - 3);  // "текстура.dds" keeps its declared size
  // Keeps 37 bytes: 12 up to the end of the first count, 22 for the whole entry of "a.txt" (5 of
  // them its name), and 3 of the next entry. Those 3 reach only as far as "b." of "b.bin", so the
  // second item is expected as "b. 0".
  std::string cutInDirectory = chained.substr(0, 12 + 1 + 5 + 16 + 3);
  return {
      {"the first block", ArchiveBuilder().First({{"a.txt", "aaa"}, {"b.bin", ""}}).Build(), {"a.txt 3", "b.bin 0"}},
      {"chained blocks as folders, first block on top", chained,
       {"a.txt 3", "b.bin 0", "Блок/текстура.dds 5", "Блок2/Вложенный/y 2"}},
      {"names with folders", ArchiveBuilder().First({{Name("папка\\файл.txt"), "1"}, {"p/q.txt", "22"}}).Build(),
       {"папка/файл.txt 1", "p/q.txt 2"}},
      {"same names ignoring case, both listed", ArchiveBuilder().First({{"File.txt", "1"}, {"FILE.TXT", "22"}}).Build(),
       {"File.txt 1", "FILE.TXT 2"}},
      {"refused names shown as one item each",
       ArchiveBuilder().First({{"..\\evil", "1"}, {"CON", "2"}, {"", "3"}, {"..", "4"}, {"c:x", "5"}, {"ok", "6"}}).Build(),
       {"..\u2216evil 1", "CON 1", "\uFFFD 1", "\u2024\u2024 1", "c:x 1", "ok 1"}},
      {"a refused block name ends the chain",
       ArchiveBuilder().First({{"a", "1"}}).Chained("../up", {{"b", "2"}}).Chained("c", {{"d", "3"}}).Build(),
       {"a 1", "..\u2215up 0"}},
      {"an empty first block hides what follows",
       [] {
         std::string bytes = ArchiveBuilder().First({{"a", "1"}}).Chained("c", {{"d", "3"}}).Build();
         // The first block's count is the 32-bit number at offset 8. With 0 written there, the
         // entry "a" and the block "c" are still in the bytes, but the listing is expected to stop
         // before them.
         PutInt32LE(bytes, 8, 0);
         return bytes;
       }(),
       {}},
      {"a chained block of no entries is an empty folder", ArchiveBuilder().First({{"a", "1"}}).Chained("empty", {}).Build(),
       {"a 1", "empty/"}},
      {"a block of no name lists its files at the top", ArchiveBuilder().First({{"a", "1"}}).Chained("", {{"b", "22"}}).Build(),
       {"a 1", "b 2"}},
      {"an archive cut in the data lists every entry", cutInData,
       {"a.txt 3", "b.bin 0", "Блок/текстура.dds 5", "Блок2/Вложенный/y 2"}},
      {"an archive cut in the directory lists what it holds", cutInDirectory, {"a.txt 3", "b. 0"}},
      {"an archive shorter than its count", std::string(10, '\0'), {}},
  };
}

// Damaged archives are held to the same standard as whole ones: they open without an error and the
// listing ends normally, giving whatever entries could be read.
TEST_F(PluginTest, ListsEveryEntryAsTheFileManagerShowsIt) {
  for (const ListingCase& c : ListingCases()) {
    // The archive is written anew for every case. EXPECT in the lines below lets the remaining
    // cases run after one has failed, and `c.what` tells which one it was.
    HostedRun run = host.List(PutArchive(c.archive));
    EXPECT_EQ(run.openResult, wcx::kOk) << c.what;
    EXPECT_EQ(run.endResult, wcx::kEndArchive) << c.what;
    EXPECT_THAT(Described(run), ElementsAreArray(c.listed)) << c.what << ": " << ::testing::PrintToString(Described(run));
  }
}

TEST_F(PluginTest, RefusesToOpenWhatARunRefusesOrCannotOpen) {
  std::string negative = ArchiveBuilder().First({{"a", "1"}}).Build();
  // The same count field at offset 8 as in the listing cases, where 0 opens as an empty archive. A
  // negative count is refused at opening, before any item is listed.
  PutInt32LE(negative, 8, -1);
  EXPECT_EQ(host.List(PutArchive(negative)).openResult, wcx::kBadArchive) << "a negative first count";
  EXPECT_EQ(host.List(folder / "missing.vfs").openResult, wcx::kOpenFailed) << "a missing archive";
  // The path exists but cannot be read as a file. It counts as a failure to open, like a missing
  // archive, and not as bad content.
  EXPECT_EQ(host.List(folder.Path().native()).openResult, wcx::kOpenFailed) << "a folder";
}

TEST_F(PluginTest, AnsiListingGivesTheSameNames) {
  // ASCII names read the same in every ANSI code page, so the expected list does not depend on the
  // system's settings.
  std::string archive = ArchiveBuilder().First({{"a.txt", "aaa"}}).Chained("blk", {{"b", "12"}}).Build();
  HostedRun run = host.ListAnsi(PutArchive(archive));
  EXPECT_THAT(Described(run), ElementsAreArray({"a.txt 3", "blk/b 2"}));
}

// --- Extracting ----------------------------------------------------------

std::string Chained() {
  // Covers an empty file, a name in Cyrillic, two files in one block and a block below another
  // ("two" and "two\deep"). The extraction cases select by listed text such as "two/deep/y 3", so
  // a change of name or size here must be made there too.
  return ArchiveBuilder()
      .First({{"a.txt", "first"}, {"empty", ""}})
      .Chained(Name("Блок"), {{Name("текстура.dds"), std::string(3000, 'T')}, {"x", "xx"}})
      .Chained("two", {{"z", "z"}})
      .Chained("two\\deep", {{"y", "yyy"}})
      .Build();
}

struct ExtractionCase {
  const char* what;
  std::vector<std::string> selected;  // as listed; empty for everything
};

TEST_F(PluginTest, ExtractsExactlyWhatKvfsUnpackWrites) {
  const NativeString archive = PutArchive(Chained());
  // Unpacked once, before the loop, and only read afterwards. It is the reference for both the
  // names and the bytes of every selection.
  const fs::path byKvfs = UnpackedByKvfs(archive);
  for (const ExtractionCase& c : std::vector<ExtractionCase>{
           {"everything", {}},
           {"one file of a chained block", {"Блок/текстура.dds 3000"}},
           {"files of several blocks", {"a.txt 5", "two/deep/y 3"}},
       }) {
    TempFolder target;
    // The predicate picks items by their listed text, so it works on what the plugin reported and
    // not on the builder's names. An empty selection takes everything.
    HostedRun run = host.Extract(archive, target.Path().native(), [&](const HostedItem& item) {
      return c.selected.empty() || std::count(c.selected.begin(), c.selected.end(), Described(item)) != 0;
    });
    // A selection gets its files and the folders that hold them.
    std::set<std::string> expectedTree;
    // Each selected file brings in the folders on its path. "two/deep/y 3" gives "two/",
    // "two/deep/" and "two/deep/y".
    for (const std::string& selected : c.selected) {
      // The last space is the one before the size, so a name with spaces in it would still be cut
      // in the right place.
      const std::string path = selected.substr(0, selected.rfind(' '));
      for (size_t end = path.find('/'); end != std::string::npos; end = path.find('/', end + 1)) {
        expectedTree.insert(path.substr(0, end + 1));
      }
      expectedTree.insert(path);
    }
    // With nothing selected, the loop above added nothing, and the expected tree is whatever `kvfs
    // unpack` wrote, empty files and folders included.
    if (c.selected.empty()) {
      std::vector<std::string> everything = ListTree(byKvfs);
      expectedTree.insert(everything.begin(), everything.end());
    }
    // The comparison is ordered and a std::set runs in byte order, so it relies on ListTree giving
    // its paths in that order too.
    EXPECT_THAT(ListTree(target.Path()), ElementsAreArray(expectedTree)) << c.what;
    for (const HostedItem& item : run.items) {
      // Checked for items that were skipped as well: passing over an entry must also succeed, or a
      // file manager would report an error for a file nobody asked for.
      EXPECT_EQ(item.result, wcx::kOk) << c.what << ": " << Described(item);
      // A failed item has been reported just above, and a folder has no bytes to compare.
      if (item.result != wcx::kOk || item.attributes == wcx::kFolderAttributes) continue;
      // Unselected items are in the listing but not in the target, so there is no file to read for
      // them.
      if (!c.selected.empty() && std::count(c.selected.begin(), c.selected.end(), Described(item)) == 0) continue;
      const NativeString relative = item.path;
      // The item's path already has the system's separators and is relative, so the same text
      // finds the file below both the target and the reference folder.
      EXPECT_EQ(ReadBytes(PathOf(target.Path().native() + kNativeSeparator + relative)),
                ReadBytes(PathOf(byKvfs.native() + kNativeSeparator + relative)))
          << c.what << ": " << Described(item);
    }
  }
}

// `written` tells an empty file from no file: "" expects a file of no bytes, std::nullopt expects
// an empty target folder.
struct ItemResultCase {
  const char* what;
  std::string archive;
  int result;
  std::optional<std::string> written;  // the file's bytes; nothing when no file is left
};

TEST_F(PluginTest, ReportsEachFileItCannotWriteWhole) {
  std::string shortData = ArchiveBuilder().First({{"cut.bin", "0123456789"}}).Build();
  // Four of the ten data bytes go while the entry still declares 10. What is left is "012345",
  // which is written although the result is an error.
  shortData.resize(shortData.size() - 4);
  // The third value is the size the entry declares and the fourth its offset. The entry claims 100
  // bytes at 1 MiB, far past the end of this small archive, so not one of them can be read.
  std::string pastEnd = ArchiveBuilder().First({{"far.bin", "", 100, 1 << 20}}).Build();
  std::string negativeSize = ArchiveBuilder().First({{"neg.bin", "", -5}}).Build();
  // A run seeks to every entry's offset, and cannot seek before the archive.
  std::string emptyBefore = ArchiveBuilder().First({{"empty.bin", "", 0, -1}}).Build();
  // The lowest offset a 32-bit field can hold, to show that the seek is refused and does not wrap
  // round to some place inside the archive.
  std::string dataBefore = ArchiveBuilder().First({{"data.bin", "", 10, INT32_MIN}}).Build();
  for (const ItemResultCase& c : std::vector<ItemResultCase>{
           {"data cut by the end of the archive: the bytes that exist", shortData, wcx::kBadData, "012345"},
           {"an offset past the end: an empty file", pastEnd, wcx::kBadData, ""},
           {"a refused name", ArchiveBuilder().First({{"..\\evil", "1"}}).Build(), wcx::kCreateFailed, std::nullopt},
           {"a negative size", negativeSize, wcx::kCreateFailed, std::nullopt},
           {"an empty entry at a negative offset", emptyBefore, wcx::kReadFailed, std::nullopt},
           {"an entry at a negative offset", dataBefore, wcx::kReadFailed, std::nullopt},
       }) {
    TempFolder target;
    HostedRun run = host.Extract(PutArchive(c.archive), target.Path().native(), [](const HostedItem&) { return true; });
    // ASSERT, because the lines below index the first item. All the archives here have exactly one
    // entry.
    ASSERT_EQ(run.items.size(), 1u) << c.what;
    EXPECT_EQ(run.items[0].result, c.result) << c.what;
    if (c.written) {
      EXPECT_EQ(ReadBytes(PathOf(target.Path().native() + kNativeSeparator + run.items[0].path)), *c.written) << c.what;
      EXPECT_EQ(ListTree(target.Path()).size(), 1u) << c.what << ": only the file, no temporary";
    } else {
      EXPECT_TRUE(ListTree(target.Path()).empty()) << c.what;
      // "..\evil" followed literally would land beside the target folder, not in it, so a listing
      // of the target alone would miss the file.
      EXPECT_FALSE(fs::exists(target.Path().parent_path() / "evil")) << c.what << ": written outside the target";
    }
    // Testing (PK_TEST) gives the same verdict and writes nothing.
    HostedRun tested = host.Extract(PutArchive(c.archive), {}, [](const HostedItem&) { return true; });
    EXPECT_EQ(tested.items[0].result, c.result == wcx::kCreateFailed ? wcx::kCreateFailed : c.result) << c.what;
  }
}

struct CancelCase {
  const char* what;
  // A cancel at call N means that calls 1 to N-1 were allowed to go on, so exactly N sizes are
  // reported.
  int cancelAtCall;  // the progress call (1 for the first) that cancels
};

TEST_F(PluginTest, ACancelStopsBetweenPiecesAndLeavesNothingHalfWritten) {
  // With pieces of 4 MiB this makes three calls: 4 MiB, 4 MiB and 2 MiB + 5. The odd 5 bytes show
  // that the last call tells the real remainder.
  const std::string big(10 * kMiB + 5, 'B');
  const NativeString archive = PutArchive(ArchiveBuilder().First({{"big.bin", big}, {"small", "s"}}).Build());
  for (const CancelCase& c : std::vector<CancelCase>{{"after the first piece", 1}, {"after the second", 2}, {"after the last", 3}}) {
    TempFolder target;
    // A file of the same name is already in the target. Its content must survive the cancel, which
    // it could not if the new bytes were written straight over it.
    WriteBytes(target.Path() / "big.bin", "old content");
    // The sizes expected up to and including the call that cancels: one, two or three pieces.
    std::vector<int> pieces(static_cast<size_t>(c.cancelAtCall), 4 * kMiB);
    // Only the third call reaches the end of the file, and it tells what remains after 8 MiB.
    if (c.cancelAtCall == 3) pieces.back() = 2 * kMiB + 5;
    // Extracting, then testing (PK_TEST), which reads no further either.
    for (const NativeString& into : {target.Path().native(), NativeString()}) {
      SCOPED_TRACE(std::string(c.what) + (into.empty() ? ", testing" : ", extracting"));
      std::vector<int> reported;
      HostedRun run = host.Extract(
          archive, into, [](const HostedItem& item) { return Utf8FromNative(item.path) == "big.bin"; },
          [&](int size) {
            reported.push_back(size);
            // The size is recorded before the answer, so the cancelling call is counted too. For a
            // cancel at 2 the first call gives 1 < 2 and goes on, the second gives 2 < 2 and
            // stops.
            return static_cast<int>(reported.size()) < c.cancelAtCall;
          });
      // The skipped "small" is still listed after the cancel: an aborted file does not end the
      // host's walk through the archive.
      ASSERT_EQ(run.items.size(), 2u);
      // Holds for the third case too. There every byte has been read when the cancel comes, yet
      // the file counts as aborted and the old one is kept, so a file is put in place only after
      // its last progress call was accepted.
      EXPECT_EQ(run.items[0].result, wcx::kAborted);
      EXPECT_THAT(reported, ElementsAreArray(pieces)) << "progress in 4 MiB pieces";
    }
    EXPECT_THAT(ListTree(target.Path()), ElementsAreArray({"big.bin"})) << c.what << ": a temporary was left";
    EXPECT_EQ(ReadBytes(target.Path() / "big.bin"), "old content") << c.what;
  }
}

TEST_F(PluginTest, ATargetFolderThatIsAFileFailsTheFileOnly) {
  const NativeString archive = PutArchive(ArchiveBuilder().First({{"a", "1"}}).Chained("blk", {{"b", "22"}}).Build());
  // A regular file stands where the target folder should be, so neither "target/a" nor
  // "target/blk/b" can be created.
  WriteBytes(folder.Path() / "target", "a file");
  HostedRun run = host.Extract(archive, folder / "target", [](const HostedItem&) { return true; });
  ASSERT_EQ(run.items.size(), 2u);
  // Both items are tried and both get a result of their own. One failure does not stop the run,
  // and the next line checks that the file in the way was not replaced by a folder.
  for (const HostedItem& item : run.items) EXPECT_EQ(item.result, wcx::kCreateFailed) << Described(item);
  EXPECT_EQ(ReadBytes(folder.Path() / "target"), "a file");
}

TEST_F(PluginTest, AFullDiskFailsTheFileAndLeavesNoPart) {
#ifdef _WIN32
  GTEST_SKIP() << "a small disk is a tmpfs mount on Linux";
#else
  Mount disk;
  // The file system holds 1 MiB in all, less than the 2 MiB entry. Where the test may not mount,
  // it is skipped with the reason. `disk` is a local, so it is destroyed before the fixture's
  // folder in which it is mounted.
  if (!disk.Tmpfs(folder.Path() / "disk", "size=1m")) GTEST_SKIP() << disk.why;
  const NativeString archive = PutArchive(ArchiveBuilder().First({{"big", std::string(2 * kMiB, 'x')}, {"s", "s"}}).Build());
  HostedRun run = host.Extract(archive, folder / "disk", [](const HostedItem&) { return true; });
  ASSERT_EQ(run.items.size(), 2u);
  EXPECT_EQ(run.items[0].result, wcx::kWriteFailed);
  EXPECT_EQ(run.items[1].result, wcx::kOk) << "the next file still fits once the part is gone";
  EXPECT_THAT(ListTree(folder.Path() / "disk"), ElementsAreArray({"s"}));
#endif
}

TEST_F(PluginTest, NeverWritesOverTheArchive) {
  // The entry has the archive's own name and is extracted into the archive's own folder, so its
  // target path is the very file being read.
  const NativeString archive = PutArchive(ArchiveBuilder().First({{"data.vfs", "x"}}).Build());
  const std::string before = ReadBytes(PathOf(archive));
  HostedRun run = host.Extract(archive, folder.Path().native(), [](const HostedItem&) { return true; });
  // at() throws when nothing was listed, which fails the test with a message; operator[] would
  // read outside the vector.
  EXPECT_EQ(run.items.at(0).result, wcx::kCreateFailed);
  EXPECT_EQ(ReadBytes(PathOf(archive)), before);
}

// --- Packing -------------------------------------------------------------

struct PackCase {
  const char* what;
  std::vector<std::string> selected;  // below the source folder; a folder ends with "/"
  std::string packedLike;             // the folder that `kvfs pack` packs into the same archive
};

TEST_F(PluginTest, PacksTheSelectionAsKvfsPackDoes) {
  // The full source tree. Each file's content names its path, so a file packed under a wrong name
  // changes the bytes of the archive.
  const fs::path source = folder.Path() / "source";
  for (const char* file : {"Data/a.txt", "Data/b.bin", "Data/Блок/c.dds", "Data/Блок/Вложенный/d", "Other/e"}) {
    fs::path path = source / PathOf(NativeFromUtf8(file));
    fs::create_directories(path.parent_path());
    WriteBytes(path, std::string("content of ") + file);
  }
  // The same files as a selection of several items packs: below the source.
  const fs::path selection = folder.Path() / "selection";
  // Holds just what the third case selects, with the same contents as below the source: Data/b.bin
  // and Data/Блок/Вложенный/d are left out, while Other/e is here because "Other/" is selected as
  // a folder.
  fs::create_directories(selection / "Data" / PathOf(NativeFromUtf8("Блок")));
  WriteBytes(selection / "Data" / "a.txt", "content of Data/a.txt");
  WriteBytes(selection / "Data" / PathOf(NativeFromUtf8("Блок")) / "c.dds", "content of Data/Блок/c.dds");
  fs::create_directories(selection / "Other");
  WriteBytes(selection / "top.txt", "top");
  WriteBytes(source / "top.txt", "top");
  WriteBytes(selection / "Other" / "e", "content of Other/e");
  // A single folder becomes the root of the archive, so Data/a.txt is packed as a.txt. Naming some
  // of its files beside it adds nothing twice, and naming it alone brings in all it holds. As soon
  // as items lie side by side, their paths below the source are kept.
  for (const PackCase& c : std::vector<PackCase>{
           {"one folder, packed as its own root", {"Data/", "Data/a.txt", "Data/b.bin", "Data/Блок/"}, "source/Data"},
           {"one folder named alone", {"Data/"}, "source/Data"},
           {"files and folders, kept below the source",
            {"top.txt", "Data/a.txt", "Data/Блок/c.dds", "Other/"}, "selection"},
       }) {
    std::vector<NativeString> items;
    // With an empty folder, Below puts a separator first, and substr(1) takes it off: the plugin
    // is handed paths relative to the source folder.
    for (const std::string& item : c.selected) items.push_back(Below({}, item).substr(1));
    const NativeString packed = folder / "packed.vfs";
    std::vector<int> calls;
    // The callback goes on every time. The calls are collected only to see that there was some
    // progress, since their number depends on the files.
    ASSERT_EQ(host.Pack(packed, source.native(), items, wcx::kPackSavePaths, [&](int size) {
      calls.push_back(size);
      return true;
    }), wcx::kOk) << c.what;
    ProcessResult kvfsPack = RunKvfsProcess({"pack", Utf8FromNative(folder / c.packedLike), Utf8FromNative(folder / "by-kvfs.vfs")});
    ASSERT_EQ(kvfsPack.exitCode, 0) << kvfsPack.err;
    // Equal byte for byte, so the order of the blocks and entries has to agree with `kvfs pack` as
    // well as the contents.
    EXPECT_EQ(ReadBytes(PathOf(packed)), ReadBytes(folder.Path() / "by-kvfs.vfs")) << c.what;
    EXPECT_FALSE(calls.empty()) << c.what << ": no progress";
    // And back: the plugin extracts what it packed.
    TempFolder unpacked;
    HostedRun run = host.Extract(packed, unpacked.Path().native(), [](const HostedItem&) { return true; });
    for (const HostedItem& item : run.items) EXPECT_EQ(item.result, wcx::kOk) << c.what << ": " << Described(item);
    EXPECT_EQ(ListTree(unpacked.Path()), ListTree(UnpackedByKvfs(packed))) << c.what;
    // UnpackedByKvfs writes into the same folder each time, and files left from this case would
    // show up in the next comparison.
    fs::remove_all(folder.Path() / "by-kvfs");
    fs::remove(PathOf(packed));  // the next case makes a new archive, not a change of this one
  }
}

struct PackRefusalCase {
  const char* what;
  std::string file;  // created below the source folder and selected
  int flags;
  int result;
};

TEST_F(PluginTest, RefusesWhatAnArchiveCannotHoldAndWritesNothing) {
  for (const PackRefusalCase& c : std::vector<PackRefusalCase>{
           {"a name outside code page 1251", "日本.txt", wcx::kPackSavePaths, wcx::kBadData},
#ifndef _WIN32  // Windows itself makes no file of that name
           {"a name a run refuses", "CON.txt", wcx::kPackSavePaths, wcx::kBadData},
#endif
       }) {
    // The source is kept apart from the fixture's folder, where the archive would go. That folder
    // must therefore be quite empty after a refusal.
    TempFolder source;
    WriteBytes(source.Path() / PathOf(NativeFromUtf8(c.file)), "x");
    const NativeString packed = folder / "refused.vfs";
    EXPECT_EQ(host.Pack(packed, source.Path().native(), {NativeFromUtf8(c.file)}, c.flags), c.result) << c.what;
    EXPECT_FALSE(fs::exists(PathOf(packed))) << c.what;
    // Taking the messages has to empty the list as well: each round expects exactly one, and a
    // message left from the round before would make two.
    std::vector<std::string> told = WcxHost::TakeMessages();
    ASSERT_EQ(told.size(), 1u) << c.what;
    EXPECT_THAT(told[0], ::testing::HasSubstr(c.file)) << c.what << ": the user is told which file";
    EXPECT_THAT(ListTree(folder.Path()), ElementsAreArray(std::vector<std::string>{})) << c.what << ": a temporary was left";
  }
}

TEST_F(PluginTest, ACancelledPackingWritesNoArchive) {
  TempFolder source;
  for (const char* name : {"a", "b", "c"}) WriteBytes(source.Path() / name, name);
  const NativeString packed = folder / "cancelled.vfs";
  // The very first progress call cancels, with two of the three files still to come. Neither the
  // archive nor a temporary may be left in the folder.
  EXPECT_EQ(host.Pack(packed, source.Path().native(), {KVFS_NATIVE("a"), KVFS_NATIVE("b"), KVFS_NATIVE("c")}, wcx::kPackSavePaths, [](int) { return false; }),
            wcx::kAborted);
  EXPECT_TRUE(ListTree(folder.Path()).empty());
}

// --- Refusals in the listing and dates -----------------------------------

TEST_F(PluginTest, ListsPathsNoFolderCanHoldAsRefusedItemsEachOfItsOwn) {
  std::string deep;  // a block folder of about 1,200 characters, deeper than any header field
  // Six levels of 200 letters, "aaa..." to "fff...", joined by five backslashes: 1,205 characters.
  // Each level on its own is a name a file system could hold; only the whole is too long.
  for (int level = 0; level < 6; ++level) deep += (deep.empty() ? "" : "\\") + std::string(200, 'a' + level);
  const NativeString archive = PutArchive(ArchiveBuilder()
                                              .First({{"a", "1"}})
                                              .Chained(deep, {{"x", "2"}, {"y", "3"}})
                                              .Chained(std::string(100, 'b'), {{std::string(200, 'c'), "4"}})
                                              .Build());
  // The two listings fill different header fields, so the checks on length and on distinct names
  // are made for both.
  for (const bool wide : {true, false}) {
    const HostedRun run = wide ? host.List(archive) : host.ListAnsi(archive);
    ASSERT_EQ(run.items.size(), 4u) << wide;
    const NativeString& x = run.items[1].path;
    const NativeString& y = run.items[2].path;
    // The two paths differ in the last letter only, far behind the point where the field ends, so
    // cutting them to fit would make them equal.
    EXPECT_NE(x, y) << wide << ": two paths cut by the header's field became one";
    // Measured in the units of the field itself: UTF-16 units for the wide listing, bytes of the
    // ANSI text for the other.
    EXPECT_LT(wide ? plugin::WideFromNative(x).size() : plugin::AnsiFromNative(x).size(), 1024u) << wide;
    EXPECT_EQ(Utf8FromNative(run.items[3].path).size(), 100u + 1 + 200) << wide << ": a path that fits is listed whole";
  }
  TempFolder target;
  HostedRun run = host.Extract(archive, target.Path().native(), [](const HostedItem&) { return true; });
  ASSERT_EQ(run.items.size(), 4u);
  EXPECT_EQ(run.items[0].result, wcx::kOk);
  // The third refused item is the path of 301 characters that was listed whole. To fit into the
  // header is not enough; a path must also be one that can be extracted.
  for (size_t item = 1; item < 4; ++item) EXPECT_EQ(run.items[item].result, wcx::kCreateFailed) << item;
  EXPECT_THAT(ListTree(target.Path()), ElementsAreArray({"a"}));
}

TEST_F(PluginTest, ExtractedFilesBearTheTimeTheListingShows) {
  const NativeString archive = PutArchive(ArchiveBuilder().First({{"a.txt", "aaa"}}).Chained("blk", {{"b", "bb"}}).Build());
  using namespace std::chrono;
  // An odd second, so that the rounding to even seconds on Windows shows: :07 is listed as :06
  // there and stays :07 elsewhere.
  const sys_seconds archiveTime = sys_days{2021y / 3 / 4} + hours{5} + minutes{6} + seconds{7};
  // Must come after the archive is written, since writing sets the time anew. The 300 ms have to
  // be dropped: the files are expected to bear whole seconds.
  fs::last_write_time(PathOf(archive), file_clock::from_sys(archiveTime + milliseconds{300}));
#ifdef _WIN32
  const sys_seconds listed = archiveTime - seconds{1};  // MS-DOS times count even seconds
#else
  const sys_seconds listed = archiveTime;
#endif
  TempFolder target;
  HostedRun run = host.Extract(archive, target.Path().native(), [](const HostedItem&) { return true; });
  for (const char* file : {"a.txt", "blk/b"}) {
    // The listing takes the archive's own time for every entry, so a file of the first block and
    // one of a chained block are expected to get the same one.
    EXPECT_EQ(file_clock::to_sys(fs::last_write_time(target.Path() / PathOf(NativeFromUtf8(file)))), listed) << file;
  }
#ifndef _WIN32
  // A folder's mode is S_IFDIR and its permissions, nothing more.
  HostedRun empty = host.List(PutArchive(ArchiveBuilder().First({{"a", "1"}}).Chained("empty", {}).Build()));
  ASSERT_EQ(empty.items.size(), 2u);
  EXPECT_EQ(empty.items[1].attributes, 0040755);
#endif
}

TEST_F(PluginTest, RefusesToExtractWhereARunWouldRefuse) {
  // A target path over the system's limit, though the path in the archive is short.
  const NativeString archive = PutArchive(ArchiveBuilder().First({{std::string(30, 'n'), "x"}, {"a", "1"}}).Build());
  TempFolder target;
  // Fills the folder's path up to 240 units: a target of 20 units leaves 240 - 21 = 219 letters.
  // The inner min keeps the unsigned subtraction from wrapping round when the target is already
  // longer than that.
  const size_t room = 240 - std::min<size_t>(240, Utf16Length(target.Path().native()) + 1);
  const NativeString deep = target.Path().native() + kNativeSeparator + NativeString(room, 'd');
  // The folder exists before the extraction, so its own length cannot be the cause of a failure,
  // only that of the file's path.
  fs::create_directories(PathOf(deep));
  HostedRun run = host.Extract(archive, deep, [](const HostedItem&) { return true; });
  ASSERT_EQ(run.items.size(), 2u);
  // One separator and 30 letters make 271 units, which is refused, while "a" in the same folder
  // makes 242 and is written.
  EXPECT_EQ(run.items[0].result, wcx::kCreateFailed) << "a path of " << Utf16Length(deep) + 31 << " units";
  EXPECT_EQ(run.items[1].result, wcx::kOk);
#ifdef _WIN32
  // A name that reaches another file by its short (8.3) name would replace it.
  const NativeString other = target / "Textures_normal.dds";
  WriteBytes(PathOf(other), "the other file");
  wchar_t shortPath[MAX_PATH];
  // The call gives 0 when it fails. The name must come from the system, because the short form
  // depends on what else is in the folder.
  ASSERT_GT(GetShortPathNameW(other.c_str(), shortPath, MAX_PATH), 0u);
  const std::string shortName = Utf8FromNative(fs::path(shortPath).filename().native());
  // Where the volume keeps no short names, the long name comes back. The second entry would then
  // prove nothing, so the test stops here.
  ASSERT_NE(shortName, "Textures_normal.dds") << "this file system makes no short names";
  // "own~1.txt" looks like a short name but stands for no other file, so it must be extracted. A
  // tilde alone is no reason to refuse; only a name that leads to an existing other file is.
  HostedRun aliased = host.Extract(PutArchive(ArchiveBuilder().First({{"own~1.txt", "own"}, {shortName, "entry"}}).Build()),
                                   target.Path().native(), [](const HostedItem&) { return true; });
  ASSERT_EQ(aliased.items.size(), 2u);
  EXPECT_EQ(aliased.items[0].result, wcx::kOk);
  EXPECT_EQ(aliased.items[1].result, wcx::kCreateFailed);
  EXPECT_EQ(ReadBytes(PathOf(other)), "the other file");
#endif
}

// --- Changing an archive ---------------------------------------------------

// The archive the edits start from, in the layout `kvfs pack` writes, with
// the bytes whose meaning is unknown filled, so that keeping them shows.
std::string EditedOriginal() {
  // Starts from 0 at each call, so every call builds exactly the same bytes. Tests rely on it when
  // they compare an archive with a fresh EditedOriginal() instead of a saved copy.
  int counter = 0;
  return ArchiveBuilder()
      .First({{"a.txt", "first file"}, {"b.bin", std::string(5000, 'b')}})
      .Chained(Name("Блок"), {{"c.dds", "cc"}, {"d", std::string(70000, 'd')}})
      .Chained(Name("Блок\\Вложенный"), {{"e", "eee"}})
      .Chained("Other", {{"f.txt", "ffff"}})
      .Uninterpreted([&] { return static_cast<char>(++counter); })
      .Build();
}

// Unpacks with the run itself, into `output`.
void UnpackInto(const NativeString& archive, const fs::path& output) {
  RecordingReporter reporter;
  // Runs inside the test process and not through the plugin, so the result is checked
  // independently of the code that made the edit. Any message at all fails the test, even if the
  // files were written.
  UnpackArchive(archive, reporter, SystemFileSystem(), output.native());
  EXPECT_TRUE(reporter.messages.empty()) << ::testing::PrintToString(reporter.messages);
}

NativeString Native(const std::string& relative) {
  std::string path = relative;
  std::replace(path.begin(), path.end(), '/', static_cast<char>(kNativeSeparator));
  return NativeFromUtf8(path);
}

void Put(const fs::path& folder, const std::string& relative, const std::string& bytes) {
  const fs::path path = folder / PathOf(Native(relative));
  // Missing parent folders are made and an existing file is replaced, so the same helper serves to
  // add a file and to change one.
  fs::create_directories(path.parent_path());
  WriteBytes(path, bytes);
}

using Plugin = std::function<int(WcxHost& host, const NativeString& archive, const fs::path& source,
                                 const WcxHost::Progress& progress)>;

struct EditCase {
  const char* what;
  Plugin edit;                                      // makes its sources below `source` and calls the plugin
  std::function<void(const fs::path& tree)> same;   // the same change made to the unpacked tree
  // The progress told in all: the bytes handed over, or nothing where it is
  // told as a percentage of the whole (deleting), which ends at 100.
  std::optional<int64_t> toldBytes;
  // In the form of ListTree: folders end with "/" and are listed as well as files. An empty list
  // means that nothing is left, not even a folder.
  std::vector<std::string> sourcesLeft;             // below `source` afterwards
};

Plugin Adding(std::vector<std::pair<std::string, std::string>> files, std::vector<std::string> items,
              std::string into = {}, int flags = wcx::kPackSavePaths) {
  // The sources are written when the returned function runs, since only then is the source folder
  // known. The capture is by value because the parameters of Adding are gone by that time.
  return [=](WcxHost& host, const NativeString& archive, const fs::path& source, const WcxHost::Progress& progress) {
    // `files` is what exists on disk and `items` what is selected. They may differ: "X/" alone
    // selects a folder whose two files are not named.
    for (const auto& [path, bytes] : files) Put(source, path, bytes);
    std::vector<NativeString> selected;
    for (const std::string& item : items) selected.push_back(Native(item));
    // An empty `into` adds at the root of the archive; otherwise it names the folder in the
    // archive that receives the items.
    return host.Pack(archive, source.native(), selected, flags, progress, Native(into));
  };
}

Plugin Deleting(std::vector<std::string> items) {
  // Nothing is read from the source folder when deleting, so that parameter has no name.
  return [=](WcxHost& host, const NativeString& archive, const fs::path&, const WcxHost::Progress& progress) {
    std::vector<NativeString> listed;
    for (const std::string& item : items) listed.push_back(Native(item));
    return host.Delete(archive, listed, progress);
  };
}

// `same` states the outcome on plain files. A replaced entry keeps the spelling the archive had:
// adding "A.TXT" is expected to change "a.txt", not to put a second file beside it. The told bytes
// are the sizes of the added files, such as 8 for "replaced".
std::vector<EditCase> EditCases() {
  auto putting = [](std::string path, std::string bytes) {
    return [=](const fs::path& tree) { Put(tree, path, bytes); };
  };
  // remove_all takes a single file as well as a whole folder, so one helper serves all three
  // deletions.
  auto removing = [](std::string path) { return [=](const fs::path& tree) { fs::remove_all(tree / PathOf(Native(path))); }; };
  return {
      {"a file added at the root, as Copy F5 into the open archive does",
       Adding({{"new.txt", "new"}}, {"new.txt"}), putting("new.txt", "new"), 3, {"new.txt"}},
      {"a file added into a chained block", Adding({{"new.txt", "new"}}, {"new.txt"}, "Блок"),
       putting("Блок/new.txt", "new"), 3, {"new.txt"}},
      {"a file added into a block below another", Adding({{"n", "12345"}}, {"n"}, "Блок/Вложенный"),
       putting("Блок/Вложенный/n", "12345"), 5, {"n"}},
      {"a folder added as new chained blocks",
       Adding({{"Новая/x.txt", "x"}, {"Новая/y/z.txt", "zz"}}, {"Новая/", "Новая/x.txt", "Новая/y/", "Новая/y/z.txt"}),
       [](const fs::path& tree) {
         // The two files are 1 and 2 bytes long, which makes the 3 bytes of progress; the folders
         // themselves count for nothing.
         Put(tree, "Новая/x.txt", "x");
         Put(tree, "Новая/y/z.txt", "zz");
       },
       3, {"Новая/", "Новая/x.txt", "Новая/y/", "Новая/y/z.txt"}},
      {"a file replaced by one named in another case", Adding({{"A.TXT", "replaced"}}, {"A.TXT"}),
       putting("a.txt", "replaced"), 8, {"A.TXT"}},
      {"a file of a block replaced", Adding({{"d", "short now"}}, {"d"}, "Блок"), putting("Блок/d", "short now"), 9,
       {"d"}},
      {"a file deleted", Deleting({"b.bin"}), removing("b.bin"), std::nullopt, {}},
      {"a folder deleted with the folders below it", Deleting({"Блок/*.*"}), removing("Блок"), std::nullopt, {}},
      {"the last file of a block deleted, and its block", Deleting({"Other/f.txt"}), removing("Other"), std::nullopt,
       {}},
      {"files and folders moved in: the sources go",
       Adding({{"m.txt", "moved"}, {"Moved/m2.txt", "moved too"}}, {"m.txt", "Moved/", "Moved/m2.txt"}, {},
              wcx::kPackSavePaths | wcx::kPackMoveFiles),
       [](const fs::path& tree) {
         // "moved" and "moved too" are 5 and 9 bytes, 14 in all. Afterwards the source must be
         // empty, with the folder Moved gone as well as its file.
         Put(tree, "m.txt", "moved");
         Put(tree, "Moved/m2.txt", "moved too");
       },
       14, {}},
  };
}

TEST_F(PluginTest, ChangesAnArchiveInPlaceAsKvfsPackWithTheOriginalAsTemplateWould) {
  for (const EditCase& c : EditCases()) {
    TempFolder work;
    const NativeString archive = work / "data.vfs";
    WriteBytes(PathOf(archive), EditedOriginal());
    // A second, untouched copy. It gives both the tree the change is repeated on and the template
    // for the final packing, after the plugin has altered the first copy.
    WriteBytes(work.Path() / "original.vfs", EditedOriginal());
    const fs::path source = work.Path() / "source";
    // Made for deletions too, which put nothing there, because the folder is listed below in every
    // case.
    fs::create_directories(source);
    std::vector<int> told;
    EXPECT_EQ(c.edit(host, archive, source, [&](int size) {
      told.push_back(size);
      return true;
    }), wcx::kOk) << c.what;
    EXPECT_THAT(WcxHost::TakeMessages(), ElementsAreArray(std::vector<std::string>{})) << c.what;
    // ASSERT, since the last element is read further down and an empty vector has none.
    ASSERT_FALSE(told.empty()) << c.what;
    if (c.toldBytes) {
      EXPECT_THAT(told, ::testing::Each(::testing::Ge(0))) << c.what;
      // The 64-bit start value also sets the type of the sum, so the total is not added up in int.
      EXPECT_EQ(std::accumulate(told.begin(), told.end(), int64_t{0}), *c.toldBytes)
          << c.what << ": the progress in the bytes handed over";
    } else {
      // Percentages are told as negative numbers, -1 for 1 % to -100 for the end. That is how they
      // are told apart from byte counts, which are not negative.
      EXPECT_THAT(told, ::testing::Each(::testing::AllOf(::testing::Ge(-100), ::testing::Le(-1)))) << c.what;
      // Read backwards, the values must rise: told as -10, -50, -100, they are -100, -50, -10 from
      // the end. Equal neighbours are allowed.
      EXPECT_TRUE(std::is_sorted(told.rbegin(), told.rend())) << c.what << ": the percentage went back";
      EXPECT_EQ(told.back(), -100) << c.what;
    }
    EXPECT_THAT(ListTree(source), ElementsAreArray(c.sourcesLeft)) << c.what;

    const fs::path tree = work.Path() / "expected";
    // The order matters: the original is unpacked first and only then changed by `same`, which
    // deletes from or writes over the files of the tree.
    UnpackInto(work / "original.vfs", tree);
    c.same(tree);
    const fs::path unpacked = work.Path() / "unpacked";
    UnpackInto(archive, unpacked);
    // Compares the contents as files, which tells more about a failure than the comparison of
    // whole archives below.
    EXPECT_TRUE(SameTrees(tree, unpacked)) << c.what;
    RecordingReporter reporter;
    PackFolder(tree.native(), work / "packed.vfs", work / "original.vfs", reporter);
    // The stronger check: the order of entries and the filled bytes of unknown meaning must agree
    // too. The comparison is made outside the macro, so a failure does not print the whole
    // archives.
    EXPECT_TRUE(ReadBytes(PathOf(archive)) == ReadBytes(work.Path() / "packed.vfs"))
        << c.what << ": differs from kvfs pack --template of the changed tree";
  }
}

TEST_F(PluginTest, KeepsEntriesNoFolderCanHoldThroughAnEditOfAnother) {
  // No folder tree can stand for this archive: two names differ only in case, and one entry
  // carries a folder within its name. An edit that went by way of unpacked files would lose or
  // merge some of them.
  const std::string original = ArchiveBuilder()
                                   .First({{"File.txt", "one"}, {"FILE.TXT", "two"}, {"z", "z"}})
                                   .Chained(Name("Блок"), {{Name("папка\\файл.txt"), "inside"}, {"k", "k"}})
                                   .Build();
  const NativeString archive = PutArchive(original);
  const std::vector<std::string> before = Described(host.List(archive));
  TempFolder source;
  WriteBytes(source.Path() / "new.txt", "new");
  WriteBytes(source.Path() / "k", "kk");
  // Each edit works on the result of the one before, so the test stops at the first that fails.
  ASSERT_EQ(host.Pack(archive, source.Path().native(), {KVFS_NATIVE("new.txt")}, wcx::kPackSavePaths), wcx::kOk);
  ASSERT_EQ(host.Pack(archive, source.Path().native(), {KVFS_NATIVE("k")}, wcx::kPackSavePaths, nullptr,
                      NativeFromUtf8("Блок")),
            wcx::kOk);
  ASSERT_EQ(host.Delete(archive, {KVFS_NATIVE("z")}), wcx::kOk);
  std::vector<std::string> after = before;
  after.erase(std::find(after.begin(), after.end(), "z 1"));
  // Position 2 is right after "File.txt" and "FILE.TXT", once "z" is gone. A new file is expected
  // at the end of its own block, ahead of the chained ones.
  after.insert(after.begin() + 2, "new.txt 3");
  *std::find(after.begin(), after.end(), "Блок/k 1") = "Блок/k 2";
  EXPECT_THAT(Described(host.List(archive)), ElementsAreArray(after));
  // The entries kept hold their bytes.
  HostedRun run = host.Extract(archive, {}, [](const HostedItem&) { return true; });
  // The empty target makes this a test of the archive (PK_TEST): the data of every entry is read,
  // but no file is written.
  for (const HostedItem& item : run.items) EXPECT_EQ(item.result, wcx::kOk) << Described(item);
  const std::string bytes = ReadBytes(PathOf(archive));
  // A search through the raw bytes, because the first two entries could not both be extracted to a
  // disk that ignores case.
  for (const char* kept : {"one", "two", "inside"}) EXPECT_NE(bytes.find(kept), std::string::npos) << kept;
}

struct EditRefusalCase {
  const char* what;
  std::string archive;
  Plugin edit;
  std::string named;  // in the text the user is shown, beside the archive's name
};

TEST_F(PluginTest, RefusesAnEditItCannotMakeSaysWhyAndLeavesTheArchiveAsItWas) {
  std::string cut = EditedOriginal();
  // Such an archive still opens and is listed, as the listing cases show. An edit is stricter and
  // refuses it, since it would have to copy data that is not there.
  cut.resize(cut.size() - 10);
  for (const EditRefusalCase& c : std::vector<EditRefusalCase>{
           {"a name outside code page 1251", EditedOriginal(), Adding({{"日本.txt", "x"}}, {"日本.txt"}), "日本.txt"},
#ifndef _WIN32  // Windows holds no two such names, nor a file of a device's name
           {"two files whose names are equal ignoring case", EditedOriginal(),
            Adding({{"X/Same.txt", "1"}, {"X/SAME.TXT", "2"}}, {"X/"}), "Same.txt"},
           {"a name a run refuses", EditedOriginal(), Adding({{"CON.txt", "x"}}, {"CON.txt"}), "CON.txt"},
#endif
           {"a file the archive does not hold, deleted", EditedOriginal(), Deleting({"missing.txt"}), "missing.txt"},
           {"a folder left with no files of its own above a block", EditedOriginal(),
            Deleting({"Блок/c.dds", "Блок/d"}), "Блок"},
           {"an archive cut short", cut, Adding({{"new.txt", "new"}}, {"new.txt"}), "data.vfs"},
       }) {
    TempFolder work;
    const NativeString archive = work / "data.vfs";
    WriteBytes(PathOf(archive), c.archive);
    const fs::path source = work.Path() / "source";
    fs::create_directories(source);
    // No progress callback is given, so a refusal must not depend on one. All these cases share
    // one result code, and only the message tells them apart.
    EXPECT_EQ(c.edit(host, archive, source, nullptr), wcx::kBadData) << c.what;
    EXPECT_TRUE(ReadBytes(PathOf(archive)) == c.archive) << c.what << ": the archive changed";
    // Not an exact list, as the source folder and its files lie in the same place.
    EXPECT_THAT(ListTree(work.Path()), ::testing::Contains("data.vfs")) << c.what;
    // The iterator does not go into subfolders. The source counts as a folder and its files are
    // not seen, so the archive must be the only regular file.
    EXPECT_EQ(std::count_if(fs::directory_iterator(work.Path()), fs::directory_iterator(),
                            [](const fs::directory_entry& entry) { return entry.is_regular_file(); }),
              1)
        << c.what << ": a temporary was left";
    std::vector<std::string> told = WcxHost::TakeMessages();
    // ASSERT guards the index below. The user has to be told once, with both the archive's name
    // and the name of what was refused.
    ASSERT_EQ(told.size(), 1u) << c.what;
    EXPECT_THAT(told[0], ::testing::HasSubstr(c.named)) << c.what;
    EXPECT_THAT(told[0], ::testing::HasSubstr("data.vfs")) << c.what;
  }
}

struct EditCancelCase {
  const char* what;
  Plugin edit;
  int cancelAtCall;
};

TEST_F(PluginTest, ACancelAnywhereLeavesTheArchiveAsItWas) {
  const std::string original =
      ArchiveBuilder().First({{"big.bin", std::string(10 * kMiB + 5, 'B')}, {"small", "s"}}).Build();
  // Both functions keep no state between calls and write their sources into the folder they are
  // given, so one can serve several cases.
  const Plugin adding = Adding({{"added.bin", std::string(6 * kMiB, 'A')}}, {"added.bin"});
  const Plugin deleting = Deleting({"small"});
  for (const EditCancelCase& c : std::vector<EditCancelCase>{
           {"adding, at the first call", adding, 1},
           {"adding, in the middle", adding, 3},
           {"adding, at the last piece", adding, 6},
           {"deleting, at the first call", deleting, 1},
           {"deleting, in the middle", deleting, 2},
       }) {
    TempFolder work;
    const NativeString archive = work / "data.vfs";
    WriteBytes(PathOf(archive), original);
    const fs::path source = work.Path() / "source";
    fs::create_directories(source);
    int calls = 0;
    // The callback counts itself: for a cancel at 3 it gives true for calls 1 and 2 and false for
    // the third.
    EXPECT_EQ(c.edit(host, archive, source, [&](int) { return ++calls < c.cancelAtCall; }), wcx::kAborted) << c.what;
    // Fails in both directions: when progress was asked for again after the cancel, and when the
    // edit ended before reaching that call.
    EXPECT_EQ(calls, c.cancelAtCall) << c.what << ": asked again after the cancel";
    EXPECT_TRUE(ReadBytes(PathOf(archive)) == original) << c.what;
    // The sources of the adding cases lie in the same folder and would otherwise stand in the list
    // beside the archive.
    fs::remove_all(source);
    EXPECT_THAT(ListTree(work.Path()), ElementsAreArray({"data.vfs"})) << c.what << ": a temporary was left";
    EXPECT_TRUE(WcxHost::TakeMessages().empty()) << c.what << ": a cancel is no failure to tell";
  }
}

TEST_F(PluginTest, ANewArchiveCancelledInAPieceOfAFileIsNotWritten) {
  TempFolder source;
  // Pieces of 4, 4 and 1 MiB. The cancel comes at the second, so the last one must not be told.
  WriteBytes(source.Path() / "big", std::string(9 * kMiB, 'x'));
  const NativeString packed = folder / "cancelled.vfs";
  std::vector<int> told;
  EXPECT_EQ(host.Pack(packed, source.Path().native(), {KVFS_NATIVE("big")}, wcx::kPackSavePaths, [&](int size) {
    told.push_back(size);
    return told.size() < 2;
  }), wcx::kAborted);
  EXPECT_THAT(told, ElementsAreArray({4 * kMiB, 4 * kMiB})) << "progress in pieces of 4 MiB during the file";
  EXPECT_TRUE(ListTree(folder.Path()).empty());
}

TEST_F(PluginTest, ARefusedReadOnlyArchiveStaysAsItWas) {
  const NativeString archive = PutArchive(EditedOriginal());
  fs::permissions(PathOf(archive), fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);
  // Read back from the system instead of computed, since a platform may not keep each of the three
  // write permissions apart.
  const fs::perms mode = fs::status(PathOf(archive)).permissions();
  TempFolder source;
  WriteBytes(source.Path() / "new.txt", "new");
  // Only success is ruled out. What matters is that the bytes, the permissions and the messages
  // below are right after both attempts.
  EXPECT_NE(host.Pack(archive, source.Path().native(), {KVFS_NATIVE("new.txt")}, wcx::kPackSavePaths), wcx::kOk);
  EXPECT_NE(host.Delete(archive, {KVFS_NATIVE("a.txt")}), wcx::kOk);
  EXPECT_TRUE(ReadBytes(PathOf(archive)) == EditedOriginal());
  // An edit must not make the file writable in order to change it and then leave it so.
  EXPECT_EQ(fs::status(PathOf(archive)).permissions(), mode);
  std::vector<std::string> told = WcxHost::TakeMessages();
  ASSERT_EQ(told.size(), 2u);
  for (const std::string& text : told) EXPECT_THAT(text, ::testing::HasSubstr("data.vfs"));
  // Deleting a read-only file can fail on Windows, so the permission is given back before the
  // fixture's folder is destroyed.
  fs::permissions(PathOf(archive), fs::perms::owner_write, fs::perm_options::add);
}

TEST_F(PluginTest, AChangeTheDiskCannotHoldLeavesTheArchiveAsItWas) {
#ifdef _WIN32
  GTEST_SKIP() << "a small disk is a tmpfs mount on Linux";
#else
  Mount disk;
  if (!disk.Tmpfs(folder.Path() / "disk", "size=1m")) GTEST_SKIP() << disk.why;
  // 600 KiB fit on the disk of 1 MiB, but the changed archive would need 1,200 KiB. The failure
  // comes while writing, when the old archive must still be whole.
  const std::string original = ArchiveBuilder().First({{"a", std::string(600 * 1024, 'a')}}).Build();
  const NativeString archive = folder / "disk/data.vfs";
  WriteBytes(PathOf(archive), original);
  TempFolder source;
  WriteBytes(source.Path() / "b", std::string(600 * 1024, 'b'));
  EXPECT_EQ(host.Pack(archive, source.Path().native(), {KVFS_NATIVE("b")}, wcx::kPackSavePaths), wcx::kWriteFailed);
  EXPECT_TRUE(ReadBytes(PathOf(archive)) == original);
  EXPECT_THAT(ListTree(folder.Path() / "disk"), ElementsAreArray({"data.vfs"})) << "a temporary was left";
  std::vector<std::string> told = WcxHost::TakeMessages();
  ASSERT_EQ(told.size(), 1u);
  EXPECT_THAT(told[0], ::testing::HasSubstr("data.vfs"));
#endif
}

TEST_F(PluginTest, AnArchiveHeldByTheGameIsLeftAsItWas) {
#ifndef _WIN32
  GTEST_SKIP() << "a file held against renames is a Windows matter";
#else
  const NativeString archive = PutArchive(EditedOriginal());
  TempFolder source;
  WriteBytes(source.Path() / "new.txt", "new");
  {
    FileHolder game(PathOf(archive), -1);
    // Without the hold the edit would simply succeed and the test would fail for the wrong reason.
    ASSERT_TRUE(game.Holds());
    // The holder lives only in this block, so the file is free again when its bytes are read
    // below.
    EXPECT_NE(host.Pack(archive, source.Path().native(), {KVFS_NATIVE("new.txt")}, wcx::kPackSavePaths), wcx::kOk);
  }
  EXPECT_TRUE(ReadBytes(PathOf(archive)) == EditedOriginal());
  EXPECT_THAT(ListTree(folder.Path()), ElementsAreArray({"data.vfs"})) << "a temporary was left";
  std::vector<std::string> told = WcxHost::TakeMessages();
  ASSERT_EQ(told.size(), 1u);
  EXPECT_THAT(told[0], ::testing::HasSubstr("data.vfs"));
#endif
}

TEST_F(PluginTest, PacksASelectionBesideItsSourcesButNotIntoASelectedFolder) {
  WriteBytes(folder.Path() / "a.txt", "aaa");
  WriteBytes(folder.Path() / "b.txt", "bb");
  fs::create_directories(folder.Path() / "sub");
  WriteBytes(folder.Path() / "sub" / "c.txt", "c");
  // The archive is made in the very folder its sources lie in. That is allowed, because only the
  // two named files are selected and the new archive is neither of them.
  EXPECT_EQ(host.Pack(folder / "mod.vfs", folder.Path().native(), {KVFS_NATIVE("a.txt"), KVFS_NATIVE("b.txt")},
                      wcx::kPackSavePaths),
            wcx::kOk);
  EXPECT_THAT(Described(host.List(folder / "mod.vfs")), ElementsAreArray({"a.txt 3", "b.txt 2"}));
  // Here the archive would lie in "sub", which is itself being packed, so it would become part of
  // its own source.
  EXPECT_EQ(host.Pack(folder / "sub/inside.vfs", folder.Path().native(), {KVFS_NATIVE("sub"), KVFS_NATIVE("a.txt")},
                      wcx::kPackSavePaths),
            wcx::kBadData);
  EXPECT_FALSE(fs::exists(folder.Path() / "sub" / "inside.vfs"));
  std::vector<std::string> told = WcxHost::TakeMessages();
  // The messages were not taken after the first packing, so a count of one also shows that it had
  // nothing to tell.
  ASSERT_EQ(told.size(), 1u);
  EXPECT_THAT(told[0], ::testing::HasSubstr("inside.vfs"));
}

TEST_F(PluginTest, FilesMovedIntoANewArchiveGoOnlyOnceItIsWritten) {
  TempFolder source;
  WriteBytes(source.Path() / "a.txt", "aaa");
  fs::create_directories(source.Path() / "sub");
  // More than one piece of progress, and 5,242,880 bytes in the listing below.
  WriteBytes(source.Path() / "sub" / "b.txt", std::string(5 * kMiB, 'b'));
  const std::vector<NativeString> items{KVFS_NATIVE("a.txt"), KVFS_NATIVE("sub/"), Native("sub/b.txt")};
  const int flags = wcx::kPackSavePaths | wcx::kPackMoveFiles;
  // The same items and flags are used twice. The first attempt is cancelled at its first progress
  // call and must leave every source in place for the second.
  EXPECT_EQ(host.Pack(folder / "moved.vfs", source.Path().native(), items, flags, [](int) { return false; }),
            wcx::kAborted);
  EXPECT_THAT(ListTree(source.Path()), ElementsAreArray({"a.txt", "sub/", "sub/b.txt"})) << "cancelled, yet moved";
  EXPECT_EQ(host.Pack(folder / "moved.vfs", source.Path().native(), items, flags), wcx::kOk);
  EXPECT_THAT(Described(host.List(folder / "moved.vfs")), ElementsAreArray({"a.txt 3", "sub/b.txt 5242880"}));
  // The folder "sub" must be gone as well, not only the two files.
  EXPECT_TRUE(ListTree(source.Path()).empty());
}

TEST_F(PluginTest, PackingsOnTwoThreadsEachTellTheirOwnProgress) {
  // One record for each thread. The threads share no counter, so the sums need no lock.
  struct Packing {
    std::string name;
    int64_t size;
    int64_t told = 0;
    int result = -1;
  };
  // Complete before the first thread starts. The threads hold references to the elements, and a
  // vector that grew later would move them. The sizes differ, so progress that reached the wrong
  // callback changes both sums.
  std::vector<Packing> packings{{"one", 9 * kMiB + 1}, {"two", 5 * kMiB + 3}};
  for (const Packing& packing : packings) WriteBytes(folder.Path() / packing.name, std::string(static_cast<size_t>(packing.size), 'p'));
  std::vector<std::thread> threads;
  for (Packing& packing : packings) {
    // `packing` is itself a reference to the element, so capturing it stays valid after the loop
    // has moved on. Both threads use the one host at the same time.
    threads.emplace_back([&] {
      packing.result = host.Pack(folder / (packing.name + ".vfs"), folder.Path().native(), {NativeFromUtf8(packing.name)},
                                 wcx::kPackSavePaths, [&](int size) {
                                   packing.told += size;
                                   return true;
                                 });
    });
  }
  // Both threads must have ended before their results are read; the join is what makes those plain
  // numbers visible here.
  for (std::thread& thread : threads) thread.join();
  for (const Packing& packing : packings) {
    EXPECT_EQ(packing.result, wcx::kOk) << packing.name;
    // The exact size, down to the odd 1 and 3 bytes. A sum too high for one and too low for the
    // other would mean that the calls were mixed up.
    EXPECT_EQ(packing.told, packing.size) << packing.name;
  }
}

// --- Recognising by content ----------------------------------------------

struct ContentCase {
  const char* what;
  std::string bytes;
  bool recognised;
};

std::string Padded(std::string head, size_t size) {
  // max keeps a head that is longer than `size` whole, where a plain resize would cut it. The
  // padding gives every sample an equal length, so none is turned down merely for being short.
  head.resize(std::max(head.size(), size), '\x55');
  return head;
}

TEST_F(PluginTest, RecognisesArchivesByContentAndNothingElse) {
  using namespace std::string_literals;
  // The samples with zero bytes are written with the s suffix, which keeps the full length. As
  // plain literals they would end at the first zero: the zip header after 5 bytes.
  for (const ContentCase& c : std::vector<ContentCase>{
           {"an archive", Chained(), true},
           {"an archive of one block", ArchiveBuilder().First({{"a.txt", "aaa"}}).Build(), true},
           {"an archive of no entries (known by its name only)", ArchiveBuilder().First({}).Build(), false},
           {"empty", "", false},
           {"zeros", std::string(4096, '\0'), false},
           {"text", Padded("Кестрав: a plain text file, with lines\nand more lines of words\n", 4096), false},
           {"zip", Padded("PK\x03\x04\x14\x00\x00\x00\x08\x00\x21\x5a\x8c\x51\x12\x34\x56\x78\x0b\x00\x00\x00"s, 4096), false},
           {"png", Padded("\x89PNG\r\n\x1a\n\x00\x00\x00\x0dIHDR\x00\x00\x01\x00\x00\x00\x01\x00\x08\x06"s, 4096), false},
           {"gif", Padded("GIF89a\x10\x00\x10\x00\x80\x00\x00\xff\xff\xff\x00\x00\x00!\xf9\x04"s, 4096), false},
           {"pdf", Padded("%PDF-1.7\n%\xe2\xe3\xcf\xd3\n1 0 obj\n<< /Type /Catalog >>\n"s, 4096), false},
           {"elf", Padded("\x7f" "ELF\x02\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x03\x00\x3e\x00"s, 4096), false},
           {"windows program", Padded("MZ\x90\x00\x03\x00\x00\x00\x04\x00\x00\x00\xff\xff\x00\x00\xb8\x00"s, 4096), false},
           {"dds", Padded("DDS \x7c\x00\x00\x00\x07\x10\x08\x00\x00\x01\x00\x00\x00\x01\x00\x00"s, 4096), false},
       }) {
    // The name file.bin gives nothing away, so the answer can come only from the content.
    EXPECT_EQ(host.CanHandle(PutArchive(c.bytes, "file.bin")), c.recognised) << c.what;
  }
  // A file that cannot be read is simply not an archive; there is no separate error to return.
  EXPECT_FALSE(host.CanHandle(folder / "missing.bin"));
}

TEST_F(PluginTest, DeclaresWhatItDoesAndWhatMayRunInTheBackground) {
  // Compared as a whole, so a capability that is added or dropped fails here until the expectation
  // is changed with it.
  EXPECT_EQ(host.Caps(), wcx::kCapsNew | wcx::kCapsModify | wcx::kCapsMultiple | wcx::kCapsDelete |
                             wcx::kCapsByContent | wcx::kCapsSearchText);
  // Packing in the background is declared, which is why two packings at once must keep their
  // progress apart.
  EXPECT_EQ(host.BackgroundFlags(), wcx::kBackgroundUnpack | wcx::kBackgroundPack);
}

}  // namespace
}  // namespace kvfs::test
