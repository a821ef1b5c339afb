// The packer plugin as a file manager calls it, through WcxHost: listing,
// extracting, testing, packing and recognising archives by content. The same
// tests run natively against kvfs.wcx and under Wine against kvfs.wcx64.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <set>

#include "archive/format/Cp1251.h"
#include "tests/plugin/WcxHost.h"
#include "tests/support/ArchiveBuilder.h"
#include "tests/support/Process.h"
#include "tests/support/TempFolder.h"
#ifndef _WIN32
#include "tests/support/Mount.h"
#endif

namespace kvfs::test {
namespace {

using ::testing::ElementsAreArray;
namespace fs = std::filesystem;

constexpr int kMiB = 1 << 20;

// A listed item as the tables give it: a UTF-8 path with "/" for the
// system's separator, a folder's ending with "/", a file's followed by
// " <size>".
std::string Described(const HostedItem& item) {
  std::string path = Utf8FromNative(item.path);
  std::replace(path.begin(), path.end(), static_cast<char>(kNativeSeparator), '/');
  if (item.attributes == wcx::kFolderAttributes) return path + "/";
  if (item.attributes != wcx::kFileAttributes) return path + " with attributes " + std::to_string(item.attributes);
  return path + " " + std::to_string(item.size);
}

std::vector<std::string> Described(const HostedRun& run) {
  std::vector<std::string> items;
  for (const HostedItem& item : run.items) items.push_back(Described(item));
  return items;
}

// The path the tables name, for the system: "/" becomes its separator.
NativeString Below(const NativeString& folder, std::string relative) {
  std::replace(relative.begin(), relative.end(), '/', static_cast<char>(kNativeSeparator));
  return folder + kNativeSeparator + NativeFromUtf8(relative);
}

class PluginTest : public ::testing::Test {
 protected:
  NativeString PutArchive(const std::string& bytes, const std::string& name = "data.vfs") {
    WriteBytes(folder.Path() / PathOf(NativeFromUtf8(name)), bytes);
    return folder / name;
  }

  // What `kvfs unpack` writes for the archive, in a folder of its own.
  fs::path UnpackedByKvfs(const NativeString& archive) {
    fs::path output = folder.Path() / "by-kvfs";
    ProcessResult result = RunKvfsProcess({"unpack", "--output", Utf8FromNative(output.native()), Utf8FromNative(archive)});
    EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
    return output;
  }

  TempFolder folder;
  WcxHost host;
};

// --- Listing -------------------------------------------------------------

struct ListingCase {
  const char* what;
  std::string archive;
  std::vector<std::string> listed;
};

std::vector<ListingCase> ListingCases() {
  const std::string chained = ArchiveBuilder()
                                  .First({{"a.txt", "aaa"}, {"b.bin", ""}})
                                  .Chained(Name("Блок"), {{Name("текстура.dds"), "12345"}})
                                  .Chained(Name("Блок2\\Вложенный"), {{"y", "yy"}})
                                  .Build();
  std::string cutInData = chained;
  cutInData.resize(cutInData.size() - 3);  // "текстура.dds" keeps its declared size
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

TEST_F(PluginTest, ListsEveryEntryAsTheFileManagerShowsIt) {
  for (const ListingCase& c : ListingCases()) {
    HostedRun run = host.List(PutArchive(c.archive));
    EXPECT_EQ(run.openResult, wcx::kOk) << c.what;
    EXPECT_EQ(run.endResult, wcx::kEndArchive) << c.what;
    EXPECT_THAT(Described(run), ElementsAreArray(c.listed)) << c.what << ": " << ::testing::PrintToString(Described(run));
  }
}

TEST_F(PluginTest, RefusesToOpenWhatARunRefusesOrCannotOpen) {
  std::string negative = ArchiveBuilder().First({{"a", "1"}}).Build();
  PutInt32LE(negative, 8, -1);
  EXPECT_EQ(host.List(PutArchive(negative)).openResult, wcx::kBadArchive) << "a negative first count";
  EXPECT_EQ(host.List(folder / "missing.vfs").openResult, wcx::kOpenFailed) << "a missing archive";
  EXPECT_EQ(host.List(folder.Path().native()).openResult, wcx::kOpenFailed) << "a folder";
}

TEST_F(PluginTest, AnsiListingGivesTheSameNames) {
  std::string archive = ArchiveBuilder().First({{"a.txt", "aaa"}}).Chained("blk", {{"b", "12"}}).Build();
  HostedRun run = host.ListAnsi(PutArchive(archive));
  EXPECT_THAT(Described(run), ElementsAreArray({"a.txt 3", "blk/b 2"}));
}

// --- Extracting ----------------------------------------------------------

std::string Chained() {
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
  const fs::path byKvfs = UnpackedByKvfs(archive);
  for (const ExtractionCase& c : std::vector<ExtractionCase>{
           {"everything", {}},
           {"one file of a chained block", {"Блок/текстура.dds 3000"}},
           {"files of several blocks", {"a.txt 5", "two/deep/y 3"}},
       }) {
    TempFolder target;
    HostedRun run = host.Extract(archive, target.Path().native(), [&](const HostedItem& item) {
      return c.selected.empty() || std::count(c.selected.begin(), c.selected.end(), Described(item)) != 0;
    });
    // A selection gets its files and the folders that hold them.
    std::set<std::string> expectedTree;
    for (const std::string& selected : c.selected) {
      const std::string path = selected.substr(0, selected.rfind(' '));
      for (size_t end = path.find('/'); end != std::string::npos; end = path.find('/', end + 1)) {
        expectedTree.insert(path.substr(0, end + 1));
      }
      expectedTree.insert(path);
    }
    if (c.selected.empty()) {
      std::vector<std::string> everything = ListTree(byKvfs);
      expectedTree.insert(everything.begin(), everything.end());
    }
    EXPECT_THAT(ListTree(target.Path()), ElementsAreArray(expectedTree)) << c.what;
    for (const HostedItem& item : run.items) {
      EXPECT_EQ(item.result, wcx::kOk) << c.what << ": " << Described(item);
      if (item.result != wcx::kOk || item.attributes == wcx::kFolderAttributes) continue;
      if (!c.selected.empty() && std::count(c.selected.begin(), c.selected.end(), Described(item)) == 0) continue;
      const NativeString relative = item.path;
      EXPECT_EQ(ReadBytes(PathOf(target.Path().native() + kNativeSeparator + relative)),
                ReadBytes(PathOf(byKvfs.native() + kNativeSeparator + relative)))
          << c.what << ": " << Described(item);
    }
  }
}

struct ItemResultCase {
  const char* what;
  std::string archive;
  int result;
  std::optional<std::string> written;  // the file's bytes; nothing when no file is left
};

TEST_F(PluginTest, ReportsEachFileItCannotWriteWhole) {
  std::string shortData = ArchiveBuilder().First({{"cut.bin", "0123456789"}}).Build();
  shortData.resize(shortData.size() - 4);
  std::string pastEnd = ArchiveBuilder().First({{"far.bin", "", 100, 1 << 20}}).Build();
  std::string negativeSize = ArchiveBuilder().First({{"neg.bin", "", -5}}).Build();
  for (const ItemResultCase& c : std::vector<ItemResultCase>{
           {"data cut by the end of the archive: the bytes that exist", shortData, wcx::kBadData, "012345"},
           {"an offset past the end: an empty file", pastEnd, wcx::kBadData, ""},
           {"a refused name", ArchiveBuilder().First({{"..\\evil", "1"}}).Build(), wcx::kCreateFailed, std::nullopt},
           {"a negative size", negativeSize, wcx::kCreateFailed, std::nullopt},
       }) {
    TempFolder target;
    HostedRun run = host.Extract(PutArchive(c.archive), target.Path().native(), [](const HostedItem&) { return true; });
    ASSERT_EQ(run.items.size(), 1u) << c.what;
    EXPECT_EQ(run.items[0].result, c.result) << c.what;
    if (c.written) {
      EXPECT_EQ(ReadBytes(PathOf(target.Path().native() + kNativeSeparator + run.items[0].path)), *c.written) << c.what;
      EXPECT_EQ(ListTree(target.Path()).size(), 1u) << c.what << ": only the file, no temporary";
    } else {
      EXPECT_TRUE(ListTree(target.Path()).empty()) << c.what;
      EXPECT_FALSE(fs::exists(target.Path().parent_path() / "evil")) << c.what << ": written outside the target";
    }
    // Testing (PK_TEST) gives the same verdict and writes nothing.
    HostedRun tested = host.Extract(PutArchive(c.archive), {}, [](const HostedItem&) { return true; });
    EXPECT_EQ(tested.items[0].result, c.result == wcx::kCreateFailed ? wcx::kCreateFailed : c.result) << c.what;
  }
}

struct CancelCase {
  const char* what;
  int cancelAtCall;  // the progress call (1 for the first) that cancels
};

TEST_F(PluginTest, ACancelStopsBetweenPiecesAndLeavesNothingHalfWritten) {
  const std::string big(10 * kMiB + 5, 'B');
  const NativeString archive = PutArchive(ArchiveBuilder().First({{"big.bin", big}, {"small", "s"}}).Build());
  for (const CancelCase& c : std::vector<CancelCase>{{"after the first piece", 1}, {"after the second", 2}, {"after the last", 3}}) {
    TempFolder target;
    WriteBytes(target.Path() / "big.bin", "old content");
    std::vector<int> reported;
    HostedRun run = host.Extract(
        archive, target.Path().native(), [](const HostedItem& item) { return Utf8FromNative(item.path) == "big.bin"; },
        [&](int size) {
          reported.push_back(size);
          return static_cast<int>(reported.size()) < c.cancelAtCall;
        });
    ASSERT_EQ(run.items.size(), 2u) << c.what;
    EXPECT_EQ(run.items[0].result, wcx::kAborted) << c.what;
    std::vector<int> pieces(static_cast<size_t>(c.cancelAtCall), 4 * kMiB);
    if (c.cancelAtCall == 3) pieces.back() = 2 * kMiB + 5;
    EXPECT_THAT(reported, ElementsAreArray(pieces)) << c.what << ": progress in 4 MiB pieces";
    EXPECT_THAT(ListTree(target.Path()), ElementsAreArray({"big.bin"})) << c.what << ": a temporary was left";
    EXPECT_EQ(ReadBytes(target.Path() / "big.bin"), "old content") << c.what;
  }
}

TEST_F(PluginTest, ATargetFolderThatIsAFileFailsTheFileOnly) {
  const NativeString archive = PutArchive(ArchiveBuilder().First({{"a", "1"}}).Chained("blk", {{"b", "22"}}).Build());
  WriteBytes(folder.Path() / "target", "a file");
  HostedRun run = host.Extract(archive, folder / "target", [](const HostedItem&) { return true; });
  ASSERT_EQ(run.items.size(), 2u);
  for (const HostedItem& item : run.items) EXPECT_EQ(item.result, wcx::kCreateFailed) << Described(item);
  EXPECT_EQ(ReadBytes(folder.Path() / "target"), "a file");
}

TEST_F(PluginTest, AFullDiskFailsTheFileAndLeavesNoPart) {
#ifdef _WIN32
  GTEST_SKIP() << "a small disk is a tmpfs mount on Linux";
#else
  Mount disk;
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
  const NativeString archive = PutArchive(ArchiveBuilder().First({{"data.vfs", "x"}}).Build());
  const std::string before = ReadBytes(PathOf(archive));
  HostedRun run = host.Extract(archive, folder.Path().native(), [](const HostedItem&) { return true; });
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
  const fs::path source = folder.Path() / "source";
  for (const char* file : {"Data/a.txt", "Data/b.bin", "Data/Блок/c.dds", "Data/Блок/Вложенный/d", "Other/e"}) {
    fs::path path = source / PathOf(NativeFromUtf8(file));
    fs::create_directories(path.parent_path());
    WriteBytes(path, std::string("content of ") + file);
  }
  // The same files as a selection of several items packs: below the source.
  const fs::path selection = folder.Path() / "selection";
  fs::create_directories(selection / "Data" / PathOf(NativeFromUtf8("Блок")));
  WriteBytes(selection / "Data" / "a.txt", "content of Data/a.txt");
  WriteBytes(selection / "Data" / PathOf(NativeFromUtf8("Блок")) / "c.dds", "content of Data/Блок/c.dds");
  fs::create_directories(selection / "Other");
  WriteBytes(selection / "top.txt", "top");
  WriteBytes(source / "top.txt", "top");
  WriteBytes(selection / "Other" / "e", "content of Other/e");
  for (const PackCase& c : std::vector<PackCase>{
           {"one folder, packed as its own root", {"Data/", "Data/a.txt", "Data/b.bin", "Data/Блок/"}, "source/Data"},
           {"one folder named alone", {"Data/"}, "source/Data"},
           {"files and folders, kept below the source",
            {"top.txt", "Data/a.txt", "Data/Блок/c.dds", "Other/"}, "selection"},
       }) {
    std::vector<NativeString> items;
    for (const std::string& item : c.selected) items.push_back(Below({}, item).substr(1));
    const NativeString packed = folder / "packed.vfs";
    std::vector<int> calls;
    ASSERT_EQ(host.Pack(packed, source.native(), items, wcx::kPackSavePaths, [&](int size) {
      calls.push_back(size);
      return true;
    }), wcx::kOk) << c.what;
    ProcessResult kvfsPack = RunKvfsProcess({"pack", Utf8FromNative(folder / c.packedLike), Utf8FromNative(folder / "by-kvfs.vfs")});
    ASSERT_EQ(kvfsPack.exitCode, 0) << kvfsPack.err;
    EXPECT_EQ(ReadBytes(PathOf(packed)), ReadBytes(folder.Path() / "by-kvfs.vfs")) << c.what;
    EXPECT_FALSE(calls.empty()) << c.what << ": no progress";
    // And back: the plugin extracts what it packed.
    TempFolder unpacked;
    HostedRun run = host.Extract(packed, unpacked.Path().native(), [](const HostedItem&) { return true; });
    for (const HostedItem& item : run.items) EXPECT_EQ(item.result, wcx::kOk) << c.what << ": " << Described(item);
    EXPECT_EQ(ListTree(unpacked.Path()), ListTree(UnpackedByKvfs(packed))) << c.what;
    fs::remove_all(folder.Path() / "by-kvfs");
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
           {"moving the sources away", "a.txt", wcx::kPackSavePaths | wcx::kPackMoveFiles, wcx::kNotSupported},
       }) {
    TempFolder source;
    WriteBytes(source.Path() / PathOf(NativeFromUtf8(c.file)), "x");
    const NativeString packed = folder / "refused.vfs";
    EXPECT_EQ(host.Pack(packed, source.Path().native(), {NativeFromUtf8(c.file)}, c.flags), c.result) << c.what;
    EXPECT_FALSE(fs::exists(PathOf(packed))) << c.what;
    EXPECT_THAT(ListTree(folder.Path()), ElementsAreArray(std::vector<std::string>{})) << c.what << ": a temporary was left";
  }
}

TEST_F(PluginTest, ACancelledPackingWritesNoArchive) {
  TempFolder source;
  for (const char* name : {"a", "b", "c"}) WriteBytes(source.Path() / name, name);
  const NativeString packed = folder / "cancelled.vfs";
  EXPECT_EQ(host.Pack(packed, source.Path().native(), {KVFS_NATIVE("a"), KVFS_NATIVE("b"), KVFS_NATIVE("c")}, wcx::kPackSavePaths, [](int) { return false; }),
            wcx::kAborted);
  EXPECT_TRUE(ListTree(folder.Path()).empty());
}

// --- Recognising by content ----------------------------------------------

struct ContentCase {
  const char* what;
  std::string bytes;
  bool recognised;
};

std::string Padded(std::string head, size_t size) {
  head.resize(std::max(head.size(), size), '\x55');
  return head;
}

TEST_F(PluginTest, RecognisesArchivesByContentAndNothingElse) {
  using namespace std::string_literals;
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
    EXPECT_EQ(host.CanHandle(PutArchive(c.bytes, "file.bin")), c.recognised) << c.what;
  }
  EXPECT_FALSE(host.CanHandle(folder / "missing.bin"));
  EXPECT_EQ(host.Caps(), wcx::kCapsNew | wcx::kCapsMultiple | wcx::kCapsByContent);
}

}  // namespace
}  // namespace kvfs::test
