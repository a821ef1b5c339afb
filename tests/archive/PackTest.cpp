#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>
#include <random>
#include <set>

#include "archive/format/Cp1251.h"
#include "archive/format/Layout.h"
#include "archive/Pack.h"
#include "archive/Texts.h"
#include "archive/Unpack.h"
#include "io/Error.h"
#include "tests/support/ArchiveBuilder.h"
#include "tests/support/FailingFileSystem.h"
#include "tests/support/RandomTree.h"
#include "tests/support/RecordingReporter.h"
#include "tests/support/TempFolder.h"

#ifndef _WIN32
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#endif

namespace kvfs::test {
namespace {

using ::testing::AllOf;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
namespace fs = std::filesystem;

Directory DirectoryOf(const std::string& bytes, const TempFolder& folder) {
  WriteBytes(folder / "read.vfs", bytes);
  std::unique_ptr<ReadableFile> file = SystemFileSystem().OpenForReading(folder / "read.vfs");
  return ReadDirectory(*file);
}

// Runs with `folder` as the current folder until destroyed.
class InFolder {
 public:
  explicit InFolder(const fs::path& folder) : before_(fs::current_path()) { fs::current_path(folder); }
  ~InFolder() { fs::current_path(before_); }
  InFolder(const InFolder&) = delete;
  InFolder& operator=(const InFolder&) = delete;

 private:
  fs::path before_;
};

class PackTest : public ::testing::Test {
 protected:
  PackTest() {
    fs::create_directory(folder.Path() / "src");
    fs::create_directory(folder.Path() / "out");
  }

  // Packs and returns the failure as the user reads it, empty when packing succeeded.
  std::string Pack(const NativeString& source, const NativeString& archive, const NativeString& pattern = {},
                   FileSystem& files = SystemFileSystem()) {
    try {
      PackFolder(source, archive, pattern, reporter, files);
      return "";
    } catch (const Error& failure) {
      return failure.Text();
    }
  }

  std::string PackSource(const NativeString& pattern = {}) { return Pack(folder / "src", folder / "out/a.vfs", pattern); }

  // Unpacks into `relative` below the test's folder.
  void Unpack(const NativeString& archive, const std::string& relative) {
    RecordingReporter unpacking;
    UnpackArchive(archive, unpacking, SystemFileSystem(), folder / relative);
    EXPECT_THAT(unpacking.messages, IsEmpty());
  }

  fs::path Src() const { return folder.Path() / "src"; }

  TempFolder folder;
  RecordingReporter reporter;
};

TEST(ArchiveNameForTest, NamesAnArchiveCannotHoldAreRefusedWithTheirReason) {
  struct Case {
    std::string name;  // UTF-8
    const char* refusal;
  } cases[] = {
      {"Модель.x", nullptr},
      {std::string(255, 'a'), nullptr},
      {std::string(256, 'a'), text::kLongerThan255},
      // 128 Cyrillic letters take 256 bytes of UTF-8 but 128 of CP1251.
      {[] { std::string s; for (int i = 0; i < 128; ++i) s += "я"; return s; }(), nullptr},
      {"中文.txt", text::kNotInCodePage},
      {"ü", text::kNotInCodePage},
      {"a\\b", text::kHoldsBackslash},
      {"CON", text::kDeviceName},
      {"lpt1.txt", text::kDeviceName},
      {"a.", text::kTrailingDotOrSpace},
      {"a ", text::kTrailingDotOrSpace},
      {"ab:c", text::kInvalidCharacter},
      {"c:d", text::kLeavesFolder},
      {"a?b", text::kInvalidCharacter},
      {"..", text::kLeavesFolder},
  };
  for (const Case& c : cases) {
    ArchiveName name = ArchiveNameFor(NativeFromUtf8(c.name));
    EXPECT_EQ(std::string(name.refusal == nullptr ? "" : name.refusal),
              std::string(c.refusal == nullptr ? "" : c.refusal))
        << c.name;
    if (c.refusal == nullptr) {
      EXPECT_EQ(name.bytes, Name(c.name)) << c.name;
    }
  }
}

TEST_F(PackTest, LaysOutSortedBlocksAndEntriesThatTheReaderFindsWhereTheyLie) {
  WriteBytes(Src() / "b", "BB");
  WriteBytes(Src() / PathOf(NativeFromUtf8("Я")), "");
  WriteBytes(Src() / PathOf(NativeFromUtf8("ё")), "e");
  WriteBytes(Src() / "C", "c");
  for (const char* sub : {"a", "a b", "a/b", "ёж", "Як"}) {
    fs::path path = Src() / PathOf(NativeFromUtf8(sub));
    fs::create_directory(path);
    WriteBytes(path / "f", sub);
  }
  ASSERT_EQ(PackSource(), "");
  std::string bytes = ReadBytes(folder / "out/a.vfs");
  Directory directory = DirectoryOf(bytes, folder);
  ASSERT_EQ(directory.blocks.size(), 6u);
  // CP1251 bytes: "C" < "b" < "ё" (0xB8) < "Я" (0xDF), and "a" < "a b" <
  // "a\b" < "ёж" < "Як"; in UTF-8 "Я" (D0 AF) would come before "ё" (D1 91).
  std::vector<std::string> names;
  for (const DirectoryEntry& entry : directory.blocks[0].entries) names.push_back(entry.name);
  EXPECT_THAT(names, ElementsAre("C", "b", Name("ё"), Name("Я")));
  EXPECT_EQ(directory.blocks[1].name, "a");
  EXPECT_EQ(directory.blocks[2].name, "a b");
  EXPECT_EQ(directory.blocks[3].name, "a\\b");
  EXPECT_EQ(directory.blocks[4].name, Name("ёж"));
  EXPECT_EQ(directory.blocks[5].name, Name("Як"));
  EXPECT_EQ(directory.header, (std::array<char, 8>{}));

  // The data follows the directory in directory order; the empty "Я" lies
  // where the next data begins.
  const int64_t directoryEnd = DirectoryLength(directory);
  EXPECT_EQ(directory.blocks[0].entries[0].offset, directoryEnd);
  EXPECT_EQ(directory.blocks[0].entries[1].offset, directoryEnd + 1);
  EXPECT_EQ(directory.blocks[0].entries[2].offset, directoryEnd + 3);
  EXPECT_EQ(directory.blocks[0].entries[3].offset, directoryEnd + 4);
  EXPECT_EQ(directory.blocks[1].entries[0].offset, directoryEnd + 4);
  for (const DirectoryBlock& block : directory.blocks) {
    EXPECT_EQ(block.fieldBeforeCount, 0);
    if (&block != &directory.blocks[0]) {
      EXPECT_EQ(block.width, 4);
    }
  }
  EXPECT_EQ(bytes.substr(static_cast<size_t>(directoryEnd)), "cBBeaa ba/bёжЯк");
  EXPECT_THAT(reporter.lines,
              ElementsAre("Упакован C", "Упакован b", "Упакован ё", "Упакован Я", "Упакован a\\f", "Упакован a b\\f",
                          "Упакован a\\b\\f", "Упакован ёж\\f", "Упакован Як\\f", "Упаковка завершена. Упаковано: 9."));
  std::vector<std::string> progress;
  for (const std::string& event : reporter.events) {
    if (event.rfind("line ", 0) != 0 && event != "process" && event != "clear") progress.push_back(event);
  }
  std::vector<std::string> expected = {"position 0", "maximum 9"};
  expected.resize(expected.size() + 9, "step");
  EXPECT_EQ(progress, expected);
}

TEST_F(PackTest, EmptyFolderPacksAsAnArchiveOfNoEntries) {
  ASSERT_EQ(PackSource(), "");
  std::string bytes = ReadBytes(folder / "out/a.vfs");
  EXPECT_EQ(bytes, std::string(12, '\0'));
  Unpack(folder / "out/a.vfs", "back");
  EXPECT_THAT(ListTree(folder.Path() / "back"), IsEmpty());
}

TEST_F(PackTest, RandomTreesComeBackIdentical) {
  for (unsigned seed = 1; seed <= 24; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    TempFolder trial;
    fs::create_directory(trial.Path() / "src");
    std::mt19937 random(seed);
    MakeRandomTree(random, trial.Path() / "src", seed % 4 == 0);
    RecordingReporter packing;
    PackFolder(trial / "src", trial / "tree.vfs", {}, packing);
    EXPECT_THAT(packing.messages, IsEmpty());
    RecordingReporter unpacking;
    UnpackArchive(trial / "tree.vfs", unpacking);
    EXPECT_THAT(unpacking.messages, IsEmpty());
    EXPECT_TRUE(SameTrees(trial.Path() / "src", trial.Path() / "tree"));
    // The same folder always gives the same archive.
    PackFolder(trial / "src", trial / "again.vfs", {}, packing);
    EXPECT_EQ(ReadBytes(trial / "again.vfs"), ReadBytes(trial / "tree.vfs"));
  }
}

// Archives in the layout that a template round trip keeps: nested blocks in
// an order of their own, entries unsorted, random uninterpreted bytes and
// widths 1 to 4.
std::string RandomLayoutArchive(std::mt19937& random) {
  auto between = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };
  std::set<std::string> used;
  auto name = [&](const char* suffix) {
    for (;;) {
      std::string made;
      for (int length = between(1, 6); length > 0; --length) AppendUtf8(made, U"абвгжзийклмнопxyz"[between(0, 16)]);
      if (used.insert(made).second) return Name(made) + suffix;
    }
  };
  auto entries = [&] {
    std::vector<BuiltEntry> made;
    for (int count = between(1, 4); count > 0; --count) {
      std::string data(static_cast<size_t>(between(0, 3) == 0 ? 0 : between(1, 500)), '\0');
      for (char& byte : data) byte = static_cast<char>(random());
      made.emplace_back(name(".x"), data);
    }
    return made;
  };
  ArchiveBuilder builder;
  builder.First(entries()).Uninterpreted([&] { return static_cast<char>(between(1, 255)); });
  for (int top = between(0, 3); top > 0; --top) {
    std::string parent = name("");
    builder.Chained(parent, entries(), between(1, 4));
    for (int below = between(0, 2); below > 0; --below) {
      builder.Chained(parent + "\\" + name(""), entries(), between(1, 4));
    }
  }
  return builder.Build();
}

TEST_F(PackTest, TemplateGivesTheOriginalBackByteForByte) {
  for (unsigned seed = 1; seed <= 24; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    TempFolder trial;
    std::mt19937 random(seed);
    std::string original = RandomLayoutArchive(random);
    WriteBytes(trial / "Data.vfs", original);
    RecordingReporter unpacking;
    UnpackArchive(trial / "Data.vfs", unpacking);
    ASSERT_THAT(unpacking.messages, IsEmpty());
    RecordingReporter packing;
    PackFolder(trial / "Data", trial / "Repacked.vfs", trial / "Data.vfs", packing);
    EXPECT_EQ(ReadBytes(trial / "Repacked.vfs"), original);
  }
}

TEST_F(PackTest, TemplateKeepsItsOrderAndBytesForWhatItHasAndNewOnesFollowSorted) {
  std::mt19937 random(7);
  std::string original = ArchiveBuilder()
                             .First({{"z.x", "Z"}, {"m.x", "M"}, {"gone.x", "G"}})
                             .Chained(Name("Звук"), {{"s.x", "S"}}, 1)
                             .Chained("b", {{"q.x", "Q"}}, 2)
                             .Uninterpreted([&] { return static_cast<char>(random() | 1); })
                             .Build();
  WriteBytes(folder / "Data.vfs", original);
  RecordingReporter unpacking;
  UnpackArchive(folder / "Data.vfs", unpacking);
  fs::path data = folder.Path() / "Data";
  fs::remove(data / "gone.x");
  WriteBytes(data / "m.x", "changed, and longer");
  WriteBytes(data / "a.x", "new");
  fs::create_directory(data / "a");
  WriteBytes(data / "a" / "n.x", "new block");

  ASSERT_EQ(Pack(folder / "Data", folder / "out/New.vfs", folder / "Data.vfs"), "");
  Directory before = DirectoryOf(original, folder);
  Directory after = DirectoryOf(ReadBytes(folder / "out/New.vfs"), folder);
  EXPECT_EQ(after.header, before.header);
  ASSERT_EQ(after.blocks.size(), 4u);
  EXPECT_EQ(after.blocks[1].name, Name("Звук"));
  EXPECT_EQ(after.blocks[2].name, "b");
  EXPECT_EQ(after.blocks[3].name, "a");
  EXPECT_EQ(after.blocks[1].width, 1);
  EXPECT_EQ(after.blocks[2].width, 2);
  EXPECT_EQ(after.blocks[3].width, 4);
  EXPECT_EQ(after.blocks[1].fieldBeforeCount, before.blocks[1].fieldBeforeCount);
  EXPECT_EQ(after.blocks[3].fieldBeforeCount, 0);
  const auto& first = after.blocks[0].entries;
  ASSERT_EQ(first.size(), 3u);
  EXPECT_EQ(first[0].name, "z.x");
  EXPECT_EQ(first[1].name, "m.x");
  EXPECT_EQ(first[2].name, "a.x");
  EXPECT_EQ(first[0].skipped, before.blocks[0].entries[0].skipped);
  EXPECT_EQ(first[1].skipped, before.blocks[0].entries[1].skipped);
  // The new entry has zeros but for the width of the block after it.
  EXPECT_EQ(first[2].skipped, (std::array<char, 8>{0, 0, 0, 0, 0, 0, 0, 1}));

  Unpack(folder / "out/New.vfs", "back");
  EXPECT_TRUE(SameTrees(data, folder.Path() / "back"));
}

// A driver that lists names in lower case, or a user who changed only a
// name's case: the template still gives its order, its bytes and its
// spelling, and a new folder below a block goes in under the block's.
TEST_F(PackTest, TemplateMatchesNamesIgnoringCaseAndKeepsItsSpelling) {
  std::mt19937 random(11);
  std::string original = ArchiveBuilder()
                             .First({{"z.x", "Z"}, {Name("Файл.x"), "F"}, {Name("Ящик.x"), "Я"}, {"m.x", "M"}})
                             .Chained(Name("Папка"), {{Name("Ёж.x"), "E"}, {"s.x", "S"}}, 1)
                             .Chained(Name("Папка\\Вложенная"), {{"q.x", "Q"}}, 2)
                             .Uninterpreted([&] { return static_cast<char>(random() | 1); })
                             .Build();
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> renames;  // below Data, in turn
    std::string added;  // a new file below Data; empty for none
    std::vector<std::string> blocks;  // the repacked archive's chained blocks
  } cases[] = {
      {"entry whose case changed", {{"Файл.x", "фАЙЛ.x"}}, "", {"Папка", "Папка\\Вложенная"}},
      {"block whose case changed", {{"Папка", "ПАПКА"}}, "", {"Папка", "Папка\\Вложенная"}},
      {"both lists in lower case",
       {{"Папка/Вложенная", "Папка/вложенная"},
        {"Папка/Ёж.x", "Папка/ёж.x"},
        {"Папка", "папка"},
        {"Файл.x", "файл.x"},
        {"Ящик.x", "ящик.x"}},
       "",
       {"Папка", "Папка\\Вложенная"}},
      {"new folder below a block whose case changed", {{"Папка", "папка"}}, "папка/Новая/n.x",
       {"Папка", "Папка\\Вложенная", "Папка\\Новая"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder trial;
    WriteBytes(trial / "Data.vfs", original);
    RecordingReporter unpacking;
    UnpackArchive(trial / "Data.vfs", unpacking);
    ASSERT_THAT(unpacking.messages, IsEmpty());
    // Through another name: a system that ignores case may keep the old
    // spelling when only the case changes.
    for (const auto& [from, to] : c.renames) {
      fs::rename(PathOf(trial / ("Data/" + from)), trial.Path() / "renaming");
      fs::rename(trial.Path() / "renaming", PathOf(trial / ("Data/" + to)));
    }
    if (!c.added.empty()) {
      fs::path added = PathOf(trial / ("Data/" + c.added));
      fs::create_directories(added.parent_path());
      WriteBytes(added, "new");
    }
    RecordingReporter packing;
    PackFolder(trial / "Data", trial / "Repacked.vfs", trial / "Data.vfs", packing);
    EXPECT_THAT(packing.messages, IsEmpty());
    std::string repacked = ReadBytes(trial / "Repacked.vfs");
    if (c.added.empty()) {
      EXPECT_EQ(repacked, original);
    }
    Directory directory = DirectoryOf(repacked, trial);
    std::vector<std::string> blocks;
    for (size_t index = 1; index < directory.blocks.size(); ++index) {
      blocks.push_back(Utf8FromCp1251(directory.blocks[index].name));
    }
    EXPECT_EQ(blocks, c.blocks);
    // Unpacking makes each folder in one level: a block that named its
    // parent in another case would not find it on a case-sensitive system.
    RecordingReporter again;
    UnpackArchive(trial / "Repacked.vfs", again, SystemFileSystem(), trial / "back");
    EXPECT_THAT(again.messages, IsEmpty());
  }
}

// Unpacking makes folders one level at a time, so a parent block comes
// before its children even where the template lists a child first.
TEST_F(PackTest, TemplateListingAChildBeforeItsParentStillGivesEachParentFirst) {
  std::string pattern = ArchiveBuilder()
                            .First({{"f", "F"}})
                            .Chained("a\\b", {{"g", "G"}}, 1)
                            .Chained("a", {{"h", "H"}}, 2)
                            .Build();
  WriteBytes(folder / "out/t.vfs", pattern);
  WriteBytes(Src() / "f", "F");
  fs::create_directories(Src() / "a" / "b");
  WriteBytes(Src() / "a" / "h", "H");
  WriteBytes(Src() / "a" / "b" / "g", "G");
  ASSERT_EQ(PackSource(folder / "out/t.vfs"), "");
  Directory directory = DirectoryOf(ReadBytes(folder / "out/a.vfs"), folder);
  ASSERT_EQ(directory.blocks.size(), 3u);
  EXPECT_EQ(directory.blocks[1].name, "a");
  EXPECT_EQ(directory.blocks[1].width, 2);
  EXPECT_EQ(directory.blocks[2].name, "a\\b");
  EXPECT_EQ(directory.blocks[2].width, 1);
  Unpack(folder / "out/a.vfs", "back");
  EXPECT_TRUE(SameTrees(Src(), folder.Path() / "back"));
}

// The system's file layer, but for the sizes that listings give: a test
// needs no huge file, nor a file that changes at the right moment.
struct ListedSizes : FailingFileSystem {
  std::map<NativeString, uint64_t> sizes;  // by file name
  std::vector<FolderItem> ListFolder(const NativeString& path) override {
    std::vector<FolderItem> items = FailingFileSystem::ListFolder(path);
    for (FolderItem& item : items) {
      if (auto listed = sizes.find(item.name); listed != sizes.end()) item.size = listed->second;
    }
    return items;
  }
};

TEST_F(PackTest, RefusalsNameWhatIsWrongAndWriteNothing) {
  WriteBytes(folder / "out/t.vfs", ArchiveBuilder().First({{"f", "F"}}).Build());
  // The directory of one entry "big": 8 + 4 + (1 + 3 + 16) = 32 bytes.
  constexpr uint64_t kBigDirectory = 32;
  auto makeBig = [](const fs::path& src) { WriteBytes(src / "big", "grown"); };
  struct Case {
    const char* what;
    std::function<void(const fs::path& src)> make;
    std::vector<std::string> said;  // parts of the failure text
    NativeString archive = {};  // empty: out/a.vfs
    NativeString pattern = {};
    std::optional<uint64_t> listed = {};  // the size the listing gives "big"
    // Fails opening any file, so a run that passed the size check ends
    // before it copies gigabytes.
    bool failOpening = false;
  } cases[] = {
      {"name outside the code page", [](const fs::path& src) { WriteBytes(src / PathOf(NativeFromUtf8("中.txt")), "x"); },
       {text::kCannotPackName, "中.txt", text::kNotInCodePage}},
#ifndef _WIN32
      // Names that only POSIX systems can hold.
      {"backslash", [](const fs::path& src) { WriteBytes(src / "a\\b", "x"); }, {"a\\b", text::kHoldsBackslash}},
      {"same name ignoring case",
       [](const fs::path& src) {
         WriteBytes(src / "Файл.x", "1");
         WriteBytes(src / "фАЙЛ.x", "2");
       },
       {text::kSameNameIgnoringCase, "Файл.x", "фАЙЛ.x"}},
      {"file and folder of the same name ignoring case",
       [](const fs::path& src) {
         WriteBytes(src / "f", "1");
         fs::create_directories(src / "Ё");
         WriteBytes(src / "Ё" / "x", "1");
         WriteBytes(src / "ё", "2");
       },
       {text::kSameNameIgnoringCase, "Ё"}},
      {"device name", [](const fs::path& src) { WriteBytes(src / "con.txt", "x"); }, {"con.txt", text::kDeviceName}},
      {"colon", [](const fs::path& src) { WriteBytes(src / "ab:c", "x"); }, {"ab:c", text::kInvalidCharacter}},
#endif
      {"refused name deep down",
       [](const fs::path& src) {
         WriteBytes(src / "f", "1");
         fs::create_directories(src / "a" / "b");
         WriteBytes(src / "a" / "g", "1");
         WriteBytes(src / "a" / "b" / PathOf(NativeFromUtf8("ü")), "1");
       },
       {text::kNotInCodePage, "ü"}},
      {"first folder without files of its own",
       [](const fs::path& src) {
         fs::create_directory(src / "a");
         WriteBytes(src / "a" / "f", "1");
       },
       {text::kFolderWithoutFiles}},
      {"folder below without files of its own",
       [](const fs::path& src) {
         WriteBytes(src / "f", "1");
         fs::create_directories(src / "a" / "b");
         WriteBytes(src / "a" / "b" / "g", "1");
       },
       {text::kFolderWithoutFiles, Utf8FromNative(folder / "src/a")}},
      {"2 GiB", [](const fs::path& src) {
         // Directory: 8 + 4 + (1 + 3 + 16) = 32 bytes, so the archive would end at 2^31.
         WriteBytes(src / "big", "");
         fs::resize_file(src / "big", (uint64_t{1} << 31) - 32);
       },
       {text::kArchiveTooLarge, "2147483648"}},
      {"2^32 + 1 bytes, beyond what 32 bits sum", makeBig, {text::kArchiveTooLarge, "4294967329"}, {}, {},
       (uint64_t{1} << 32) + 1},
      {"2^31 - 1 bytes, the largest archive: its run goes on to open the file", makeBig,
       {Utf8FromNative(folder / "src/big") + ": File access denied"}, {}, {}, (uint64_t{1} << 31) - 1 - kBigDirectory,
       true},
      {"file grown since the listing", makeBig, {text::kFileChanged, Utf8FromNative(folder / "src/big")}, {}, {}, 2},
      {"file shrunk since the listing", makeBig, {text::kFileChanged, Utf8FromNative(folder / "src/big")}, {}, {}, 9},
      {"archive in the folder", [](const fs::path& src) { WriteBytes(src / "f", "1"); }, {text::kArchiveInsideFolder},
       folder / "src/a.vfs"},
      {"archive below the folder",
       [](const fs::path& src) {
         WriteBytes(src / "f", "1");
         fs::create_directory(src / "sub");
         WriteBytes(src / "sub" / "g", "1");
       },
       {text::kArchiveInsideFolder}, folder / "src/sub/a.vfs"},
      {"archive is the template", [](const fs::path& src) { WriteBytes(src / "f", "1"); }, {text::kArchiveIsTemplate},
       folder / "out/t.vfs", folder / "out/t.vfs"},
      {"missing template", [](const fs::path& src) { WriteBytes(src / "f", "1"); }, {"absent.vfs", "File not found"},
       {}, folder / "out/absent.vfs"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(folder.Path() / "out" / "a.vfs");
    fs::remove_all(Src());
    fs::create_directory(Src());
    c.make(Src());
    std::vector<std::string> sourceBefore = ListTree(Src());
    ListedSizes files;
    if (c.listed) files.sizes[KVFS_NATIVE("big")] = *c.listed;
    if (c.failOpening) {
      files.failWith = [](FailingFileSystem::Operation operation, int) {
        return operation == FailingFileSystem::Operation::Open ? code::kAccessDenied : 0;
      };
    }
    std::string failure = Pack(folder / "src", c.archive.empty() ? folder / "out/a.vfs" : c.archive, c.pattern, files);
    for (const std::string& part : c.said) EXPECT_THAT(failure, HasSubstr(part));
    EXPECT_THAT(ListTree(folder.Path() / "out"), ElementsAre("t.vfs")) << "nothing written";
    EXPECT_EQ(ListTree(Src()), sourceBefore) << "nothing written";
  }
  EXPECT_THAT(Pack(folder / "absent", folder / "out/a.vfs"), HasSubstr(text::kNoSuchFolder));
}

// On Windows "C:" alone names the drive's current folder, which must not
// count as a folder that the archive lies in.
TEST_F(PackTest, ArchiveOutsideTheFolderIsNotRefusedWhateverTheCurrentFolder) {
  WriteBytes(Src() / "f", "F");
  fs::path before = fs::current_path();
  fs::current_path(Src());
  std::string failure = PackSource();
  fs::current_path(before);
  EXPECT_EQ(failure, "");
}

// Whether the archive would lie in the packed tree goes by where the system
// puts it, not by how its path is spelled: "Data/../New.vfs" lies beside
// Data, and a link to Data is Data.
TEST_F(PackTest, ArchiveInsideTheFolderIsToldByWhereItLiesNotByItsSpelling) {
  fs::path root = folder.Path();
  fs::create_directories(root / "Data" / "sub");
  fs::create_directory(root / "a");
  WriteBytes(root / "Data" / "f", "F");
  WriteBytes(root / "Data" / "sub" / "g", "G");
  struct Case {
    const char* in;  // the current folder, below the test's folder
    const char* folder;
    const char* archive;
    const char* lands;  // where the archive is written; nullptr: refused
  } cases[] = {
      {"Data", ".", "../New.vfs", "New.vfs"},
      {"Data", "./", "./../New.vfs", "New.vfs"},
      {"Data/sub", "..", "../../New.vfs", "New.vfs"},
      {".", "Data", "Data/../New.vfs", "New.vfs"},
      {".", "Data", "Data/sub/../../a/New.vfs", "a/New.vfs"},
      {"Data", ".", "New.vfs", nullptr},
      {"Data", ".", "sub/../New.vfs", nullptr},
      {"Data/sub", "..", "New.vfs", nullptr},
      {"Data/sub", "..", "../New.vfs", nullptr},
      {".", "Data", "a/../Data/New.vfs", nullptr},
      {".", "./Data/sub/..", "Data/sub/New.vfs", nullptr},
      {"a", "../Data", "../Data/sub/../New.vfs", nullptr},
      // The archive's path naming the packed folder itself.
      {".", "Data", "Data", nullptr},
#ifndef _WIN32
      // "link/.." is the folder that holds Data, not the one that holds the link.
      {"a", "../link", "../link/../New.vfs", "New.vfs"},
      {".", "link", "Data/New.vfs", nullptr},
      {".", "Data", "link/New.vfs", nullptr},
      {".", "Data", "a/to-sub/New.vfs", nullptr},
#endif
  };
#ifndef _WIN32
  fs::create_directory_symlink("Data", root / "link");
  fs::create_directory_symlink("../Data/sub", root / "a" / "to-sub");
#endif
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("in ") + c.in + ": pack " + c.folder + " " + c.archive);
    std::string failure = [&] {
      InFolder in(root / c.in);
      return Pack(NativeFromUtf8(c.folder), NativeFromUtf8(c.archive));
    }();
    if (c.lands == nullptr) {
      EXPECT_THAT(failure, HasSubstr(text::kArchiveInsideFolder));
    } else {
      EXPECT_EQ(failure, "");
      EXPECT_TRUE(fs::remove(root / c.lands)) << "not written where it should be";
    }
    // Removed, so that the next rows start clean.
    for (const char* stray : {"New.vfs", "a/New.vfs", "Data/New.vfs", "Data/sub/New.vfs"}) {
      EXPECT_FALSE(fs::remove(root / stray)) << stray;
    }
    EXPECT_THAT(ListTree(root / "Data"), ElementsAre("f", "sub/", "sub/g"));
  }
}

// A drive of its own in a folder of the test: its root ("/", or "C:\" on
// Windows) and every path below it name that folder and what lies in it, so
// that an archive at the root is tried without the real root. Other paths
// are the system's.
class DriveInAFolder final : public FileSystem {
 public:
#ifdef _WIN32
  static inline const NativeString kRoot = KVFS_NATIVE("C:\\");
#else
  static inline const NativeString kRoot = KVFS_NATIVE("/");
#endif
  explicit DriveInAFolder(NativeString folder) : folder_(std::move(folder)) {}
  bool FolderExists(const NativeString& path) override { return system_.FolderExists(Map(path)); }
  bool CreateFolder(const NativeString& path) override { return system_.CreateFolder(Map(path)); }
  bool FileExists(const NativeString& path) override { return system_.FileExists(Map(path)); }
  std::optional<FileIdentity> Identify(const NativeString& path) override { return system_.Identify(Map(path)); }
  std::unique_ptr<ReadableFile> OpenForReading(const NativeString& path) override {
    return system_.OpenForReading(Map(path));
  }
  std::vector<FolderItem> ListFolder(const NativeString& path) override { return system_.ListFolder(Map(path)); }
  std::unique_ptr<WritableFile> CreateUnpublished(const NativeString& target, const NativeString& folder) override {
    return system_.CreateUnpublished(Map(target), Map(folder));
  }
  std::unique_ptr<WritableFile> CreateReplacementOf(const NativeString& target) override {
    return system_.CreateReplacementOf(Map(target));
  }

 private:
  NativeString Map(const NativeString& path) const {
    if (path.compare(0, kRoot.size(), kRoot) != 0) return path;
    const NativeString below = path.substr(kRoot.size());
    return below.empty() ? folder_ : folder_ + kNativeSeparator + below;
  }

  NativeString folder_;
  FileSystem& system_ = SystemFileSystem();
};

// The root of a drive or of the file system has an identity like any other
// folder: packing the root into an archive there is refused.
TEST_F(PackTest, ArchiveAtTheRootIsRefusedWhenTheRootIsPacked) {
  fs::create_directories(folder.Path() / "drive" / "data");
  WriteBytes(folder / "drive/f", "F");
  WriteBytes(folder / "drive/data/g", "G");
  DriveInAFolder drive(folder / "drive");
  const NativeString root = DriveInAFolder::kRoot;
  const NativeString data = root + NativeFromUtf8("data");
  struct Case {
    NativeString source, archive;
    const char* lands;  // below the drive's folder; nullptr: refused
  } cases[] = {
      {root, root + NativeFromUtf8("x.vfs"), nullptr},
      {root, data + kNativeSeparator + NativeFromUtf8("x.vfs"), nullptr},
      {data, root + NativeFromUtf8("x.vfs"), "x.vfs"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("pack " + Utf8FromNative(c.source) + " " + Utf8FromNative(c.archive));
    const std::string failure = Pack(c.source, c.archive, {}, drive);
    if (c.lands == nullptr) {
      EXPECT_THAT(failure, HasSubstr(text::kArchiveInsideFolder));
    } else {
      EXPECT_EQ(failure, "");
      EXPECT_TRUE(fs::remove(folder.Path() / "drive" / c.lands)) << "not written where it should be";
    }
    EXPECT_THAT(ListTree(folder.Path() / "drive"), ElementsAre("data/", "data/g", "f")) << "nothing else written";
  }
}

TEST_F(PackTest, EmptyFoldersAndLinksAreLeftOutWithAMessage) {
  WriteBytes(Src() / "f", "F");
  fs::create_directories(Src() / "empty");
  fs::create_directories(Src() / "a" / "only-empty");
  std::error_code noLinks;
  fs::create_symlink("f", Src() / "link", noLinks);
  std::vector<std::string> expected = {std::string(text::kEmptyFolderLeftOut) + Utf8FromNative(folder / "src/a/only-empty"),
                                       std::string(text::kEmptyFolderLeftOut) + Utf8FromNative(folder / "src/a"),
                                       std::string(text::kEmptyFolderLeftOut) + Utf8FromNative(folder / "src/empty")};
  if (!noLinks) expected.push_back(std::string(text::kLinkLeftOut) + Utf8FromNative(folder / "src/link"));
#ifndef _WIN32
  // A pipe and a socket: listing them as folders would fail the run.
  ASSERT_EQ(mkfifo((Src() / "pipe").c_str(), 0666), 0);
  int socketHandle = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(socketHandle, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::string("sock").copy(address.sun_path, 4);
  int bound = [&] {
    // A relative name: the test's folder may be longer than a socket's path.
    InFolder in(Src());
    return bind(socketHandle, reinterpret_cast<sockaddr*>(&address), sizeof address);
  }();
  close(socketHandle);
  ASSERT_EQ(bound, 0);
  expected.push_back(std::string(text::kNotAFileLeftOut) + Utf8FromNative(folder / "src/pipe"));
  expected.push_back(std::string(text::kNotAFileLeftOut) + Utf8FromNative(folder / "src/sock"));
#endif
  // "src/." is "src", and the messages say so.
  ASSERT_EQ(Pack(folder / "src/.", folder / "out/a.vfs"), "");
  std::sort(expected.begin(), expected.end());
  std::vector<std::string> messages = reporter.messages;
  std::sort(messages.begin(), messages.end());
  EXPECT_EQ(messages, expected);
  Unpack(folder / "out/a.vfs", "back");
  EXPECT_THAT(ListTree(folder.Path() / "back"), ElementsAre("f"));
}

TEST_F(PackTest, FailureWhileWritingLeavesNoArchive) {
  WriteBytes(Src() / "f", "F");
  WriteBytes(folder / "out/a.vfs", "old");
  // A file the listing saw but that is gone when its data is copied.
  struct Vanishing : FailingFileSystem {
    std::vector<FolderItem> ListFolder(const NativeString& path) override {
      std::vector<FolderItem> items = FailingFileSystem::ListFolder(path);
      items.push_back({NativeFromUtf8("gone"), FolderItem::Kind::File, 3});
      return items;
    }
  } files;
  EXPECT_THROW(PackFolder(folder / "src", folder / "out/a.vfs", {}, reporter, files), Error);
  EXPECT_THAT(ListTree(folder.Path() / "out"), ElementsAre("a.vfs"));
  EXPECT_EQ(ReadBytes(folder / "out/a.vfs"), "old");
}

}  // namespace
}  // namespace kvfs::test
