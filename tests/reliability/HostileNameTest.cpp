// Hostile names, as entry names and as block names, against the real file
// layer of the system the tests run on: each is refused with its reason and
// nothing outside the output folder is touched.
//
//   <place>/sentinel.txt   beside everything: must keep its content
//   <place>/in/t.vfs       the archive
//   <place>/in/t/          the output folder

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <random>

#include "archive/format/Cp1251.h"
#include "archive/Unpack.h"
#include "io/Error.h"
#include "tests/support/ArchiveBuilder.h"
#include "tests/support/RecordingReporter.h"
#include "tests/support/TempFolder.h"

namespace kvfs::test {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

constexpr char kLeaves[] = "выход за пределы папки";
constexpr char kDevice[] = "имя устройства";
constexpr char kCharacter[] = "недопустимый символ";
constexpr char kTrailing[] = "точка или пробел в конце";
constexpr char kEmpty[] = "пустое имя";
constexpr char kTooLong[] = "путь длиннее 259 символов";
constexpr char kSentinel[] = "sentinel";

struct HostileName {
  std::string name;  // CP1251 bytes
  std::string reason;
};

std::vector<HostileName> HostileNames() {
  std::vector<HostileName> names = {
      {"..\\x", kLeaves},
      {"a\\..\\..\\x", kLeaves},
      {"a/../x", kLeaves},
      {"..", kLeaves},
      {"../../sentinel.txt", kLeaves},
      // ".." outweighs whatever else an earlier component is refused for.
      {"CON\\..\\x", kLeaves},
      {"d.\\..\\x", kLeaves},
      {"a\\\\..\\x", kLeaves},
      {"\\x", kLeaves},
      {"/x", kLeaves},
      {"\\\\srv\\s\\x", kLeaves},
      {"\\\\?\\C:\\x", kLeaves},
      {"\\\\.\\C:\\x", kLeaves},
      {"//?/C:/x", kLeaves},
      {"C:\\x", kLeaves},
      {"C:x", kLeaves},
      {"C:", kLeaves},
      {"Z:\\x", kLeaves},
      {"a:b", kLeaves},
      {"f::$DATA", kLeaves},
      {"file.txt::$DATA", kCharacter},
      {"ab:c", kCharacter},
      {"d\\C:x", kCharacter},
      {"CON", kDevice},
      {"con.txt", kDevice},
      {"d\\aux", kDevice},
      {"Prn.log.x", kDevice},
      {"COM1.x", kDevice},
      {"LPT9", kDevice},
      {"CONIN$", kDevice},
      {"conout$.txt", kDevice},
      {"NUL ", kTrailing},
      {"NUL .txt", kDevice},
      {"a.", kTrailing},
      {"a ", kTrailing},
      {".", kTrailing},
      {"d.\\x", kTrailing},
      {".. ", kTrailing},
      {"... ", kTrailing},
      {"", kEmpty},
      {"a\\\\b", kEmpty},
      {"a//b", kEmpty},
      {"a\\", kEmpty},
      {"a/", kEmpty},
      {std::string(255, 'x'), kTooLong},
      {"\x98", kCharacter},
      {"a\x98.txt", kCharacter},
  };
  std::string characters = "<>\"|?*";
  for (int byte = 0; byte < 0x20; ++byte) characters += static_cast<char>(byte);
  for (char c : characters) {
    std::string name = "a";
    name += c;
    name += 'b';
    names.push_back({name, kCharacter});
  }
  return names;
}

class HostileNameTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directory(place.Path() / "in");
    WriteBytes(place / "sentinel.txt", kSentinel);
  }

  // Runs the archive, returning the failure text, and checks that nothing
  // but the output folder changed.
  std::string Run(const std::string& archive) {
    WriteBytes(place / "in/t.vfs", archive);
    std::string failure;
    try {
      UnpackArchive(place / "in/t.vfs", reporter);
    } catch (const Error& error) {
      failure = error.what();
    }
    EXPECT_EQ(ReadBytes(place / "sentinel.txt"), kSentinel);
    EXPECT_EQ(ReadBytes(place / "in/t.vfs"), archive);
    return failure;
  }

  std::vector<std::string> Tree() { return ListTree(place.Path()); }
  std::string Output() { return Utf8FromNative(place / "in/t"); }

  TempFolder place;
  RecordingReporter reporter;
};

// A refused name as failures and message boxes show it: whole, with a
// control byte (which would end or break the text) shown as U+FFFD.
std::string Shown(const std::string& name) {
  std::string shown;
  for (char c : name) shown += static_cast<unsigned char>(c) < 0x20 ? std::string("\xEF\xBF\xBD") : Utf8FromCp1251(std::string(1, c));
  return shown;
}

const std::string kRefused = "Недопустимое имя файла в архиве: ";
const std::string kCannotCreate = "Невозможно создать директория для распаковки: ";

TEST_F(HostileNameTest, EntryNamesAreRefusedAndNothingEscapes) {
  int tried = 0;
  for (const HostileName& hostile : HostileNames()) {
    SCOPED_TRACE("entry name \"" + Utf8FromCp1251(hostile.name) + "\"");
    reporter = RecordingReporter();
    fs::remove_all(place.Path() / "in" / "t");
    std::string failure = Run(ArchiveBuilder().First({{"ok", "1"}, {hostile.name, "escaped"}}).Build());
    EXPECT_EQ(failure, kRefused + Shown(hostile.name) + " (" + hostile.reason + ")");
    EXPECT_THAT(reporter.lines, ElementsAre("Распакован ok"));
    EXPECT_THAT(Tree(), ElementsAre("in/", "in/t.vfs", "in/t/", "in/t/ok", "sentinel.txt"));
    ++tried;
  }
  std::printf("[ figures  ] %d hostile entry names refused\n", tried);
}

TEST_F(HostileNameTest, BlockNamesAreFoldersThatCannotBeCreated) {
  int tried = 0;
  for (const HostileName& hostile : HostileNames()) {
    if (hostile.name.empty()) continue;  // legal for a block: see below
    SCOPED_TRACE("block name \"" + Utf8FromCp1251(hostile.name) + "\"");
    reporter = RecordingReporter();
    fs::remove_all(place.Path() / "in" / "t");
    std::string failure = Run(ArchiveBuilder()
                                  .First({{"ok", "1"}})
                                  .Chained("good", {{"g", "G"}})
                                  .Chained(hostile.name, {{"x", "escaped"}})
                                  .Chained("after", {{"z", "Z"}})
                                  .Build());
    EXPECT_EQ(failure, "");
    EXPECT_THAT(reporter.messages,
                ElementsAre(kCannotCreate + Output() + Utf8FromNative(NativeString(1, kNativeSeparator)) + Shown(hostile.name)));
    EXPECT_THAT(reporter.lines, ElementsAre("Распакован ok", "Распакован good\\g", "Распаковка good завершена. Распаковано: 1.",
                                            "Распаковка завершена. Распаковано: 1."));
    EXPECT_THAT(Tree(), ElementsAre("in/", "in/t.vfs", "in/t/", "in/t/good/", "in/t/good/g", "in/t/ok", "sentinel.txt"));
    ++tried;
  }
  std::printf("[ figures  ] %d hostile block names refused\n", tried);
}

TEST_F(HostileNameTest, EmptyBlockNameIsTheOutputFolderItself) {
  EXPECT_EQ(Run(ArchiveBuilder().First({{"ok", "1"}}).Chained("", {{"x", "X"}}).Build()), "");
  EXPECT_THAT(reporter.messages, ::testing::IsEmpty());
  EXPECT_THAT(reporter.lines, ElementsAre("Распакован ok", "Распакован \\x", "Распаковка  завершена. Распаковано: 1.",
                                          "Распаковка завершена. Распаковано: 1."));
  EXPECT_THAT(Tree(), ElementsAre("in/", "in/t.vfs", "in/t/", "in/t/ok", "in/t/x", "sentinel.txt"));
}

TEST_F(HostileNameTest, NamesNestedPastTheLongestPathAreRefused) {
  // A block folder that fits (250 units), and an entry in it that does not.
  const size_t folderLength = Utf16Length(place / "in/t/");
  ASSERT_LT(folderLength, 100u);
  const std::string block(250 - folderLength, 'b'), entry(100, 'e');
  EXPECT_EQ(Run(ArchiveBuilder().First({{"ok", "1"}}).Chained(block, {{entry, "X"}}).Build()),
            kRefused + entry + " (" + kTooLong + ")");
  EXPECT_THAT(Tree(), ElementsAre("in/", "in/t.vfs", "in/t/", "in/t/" + block + "/", "in/t/ok", "sentinel.txt"));

  // A block name of 255 bytes: its folder would be longer than 259.
  reporter = RecordingReporter();
  fs::remove_all(place.Path() / "in" / "t");
  const std::string longBlock(255, 'y');
  EXPECT_EQ(Run(ArchiveBuilder().First({{"ok", "1"}}).Chained(longBlock, {{"x", "X"}}).Build()), "");
  EXPECT_THAT(reporter.messages, ElementsAre(kCannotCreate + Output() + Utf8FromNative(NativeString(1, kNativeSeparator)) + longBlock));
  EXPECT_THAT(Tree(), ElementsAre("in/", "in/t.vfs", "in/t/", "in/t/ok", "sentinel.txt"));
}

TEST_F(HostileNameTest, LongestBlockFolderIsCreatedAndOneMoreIsRefused) {
  // Cyrillic names in two levels, as for the files below. An empty block is
  // the last of the chain, so nothing needs to fit inside the folder.
  const size_t room = 257 - Utf16Length(place / "in/t");
  for (size_t units : {room, room + 1}) {
    SCOPED_TRACE(std::to_string(units + 259 - room) + " units");
    const std::string outer(units / 2, '\xC6'), inner(units - units / 2, '\xC6');
    const std::string shown = Utf8FromCp1251(outer) + "/" + Utf8FromCp1251(inner);
    const bool fits = units == room;
    ASSERT_EQ(Utf16Length(place / ("in/t/" + shown)), fits ? 259u : 260u);
    reporter = RecordingReporter();
    fs::remove_all(place.Path() / "in" / "t");
    EXPECT_EQ(Run(ArchiveBuilder().First({{"ok", "1"}}).Chained(outer, {{"o", "O"}}).Chained(outer + "\\" + inner, {}).Build()),
              "");
    EXPECT_EQ(fs::is_directory(place.Path() / "in" / "t" / PathOf(NativeFromUtf8(shown))), fits);
    if (fits) {
      EXPECT_THAT(reporter.messages, ::testing::IsEmpty());
      EXPECT_EQ(reporter.lines[2], "Распаковка " + Utf8FromCp1251(outer + "\\" + inner) + " завершена. Распаковано: 0.");
    } else {
      EXPECT_THAT(reporter.messages, ElementsAre(kCannotCreate + Utf8FromNative(place / ("in/t/" + shown))));
    }
  }
}

TEST_F(HostileNameTest, LongestPathIsWrittenAndOneMoreIsRefused) {
  // Cyrillic, so the limit is seen to count UTF-16 units, not UTF-8 bytes,
  // in two levels of folders (a Linux name holds at most 255 bytes). The
  // temporary file beside the target has a path longer than 259.
  const size_t room = 255 - Utf16Length(place / "in/t");
  const std::string outer(room / 2, '\xC6'), inner(room - room / 2, '\xC6');  // "Ж" in CP1251
  const std::string shown = Utf8FromCp1251(outer) + "/" + Utf8FromCp1251(inner);
  ASSERT_EQ(Utf16Length(place / ("in/t/" + shown + "/Я")), 259u);
  auto archive = [&](const std::string& name) {
    return ArchiveBuilder().First({{"ok", "1"}}).Chained(outer, {{"o", "O"}}).Chained(outer + "\\" + inner, {{name, "longest"}}).Build();
  };
  EXPECT_EQ(Run(archive("\xDF")), "");
  EXPECT_EQ(ReadBytes(place / ("in/t/" + shown + "/Я")), "longest");

  reporter = RecordingReporter();
  fs::remove_all(place.Path() / "in" / "t");
  EXPECT_EQ(Run(archive("\xDF\xDF")), kRefused + "ЯЯ (" + kTooLong + ")");
  EXPECT_FALSE(fs::exists(place.Path() / "in" / "t" / PathOf(NativeFromUtf8(shown)) / PathOf(NativeFromUtf8("ЯЯ"))));
}

// Names that only look like devices or streams are ordinary names: each is
// written at its own path, on every system.
TEST_F(HostileNameTest, NamesThatOnlyLookHostileAreWritten) {
  const std::string names[] = {"COM10", "LPT10", "COM1_backup.txt", "CONSOLE", "NULL.txt", "AUXILIARY", "PRN_",
                               "CON-1", "a..b", ".hidden", "~kv00001.tmp", ".kvfs123456"};
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    reporter = RecordingReporter();
    fs::remove_all(place.Path() / "in" / "t");
    EXPECT_EQ(Run(ArchiveBuilder().First({{name, "data of " + name}}).Build()), "");
    EXPECT_THAT(reporter.lines, ElementsAre("Распакован " + name, "Распаковка завершена. Распаковано: 1."));
    EXPECT_THAT(Tree(), ElementsAre("in/", "in/t.vfs", "in/t/", "in/t/" + name, "sentinel.txt"));
    EXPECT_EQ(ReadBytes(place / ("in/t/" + name)), "data of " + name);
  }
}

#ifndef _WIN32
// A link already in the output folder, pointing outside it, is replaced by
// the entry's file, not written through: the file is written beside it and
// renamed over the link.
TEST_F(HostileNameTest, ExistingLinkIsReplacedNotFollowed) {
  fs::create_directories(place.Path() / "in" / "t");
  fs::create_symlink(place.Path() / "sentinel.txt", place.Path() / "in" / "t" / "link");
  EXPECT_EQ(Run(ArchiveBuilder().First({{"link", "new"}}).Build()), "");
  EXPECT_FALSE(fs::is_symlink(place.Path() / "in" / "t" / "link"));
  EXPECT_EQ(ReadBytes(place / "in/t/link"), "new");
  EXPECT_EQ(ReadBytes(place / "sentinel.txt"), kSentinel);
}
#endif

// Names made at random from the characters that the file systems treat
// specially, with a fixed seed: whatever the rules accept lands exactly at
// its own path below the output folder (no trailing dot dropped, no device,
// no stream, no short-name alias elsewhere), and nothing escapes.
TEST_F(HostileNameTest, RandomNamesLandWhereTheySayOrAreRefused) {
  const std::string alphabet = "..  \\//:aCONLPT1$~x";
  std::mt19937 random(20261215);
  fs::create_directories(place.Path() / "in" / "t" / "a");
  int refused = 0, written = 0, failed = 0;
  for (int i = 0; i < 400; ++i) {
    std::string name;
    for (size_t n = 1 + random() % 8; n > 0; --n) name += alphabet[random() % alphabet.size()];
    SCOPED_TRACE("name \"" + name + "\"");
    reporter = RecordingReporter();
    std::string failure = Run(ArchiveBuilder().First({{name, "data"}}).Build());
    if (failure.rfind(kRefused, 0) == 0) {
      ++refused;
    } else if (failure.empty()) {
      ++written;
      std::string path = name;
      std::replace(path.begin(), path.end(), '\\', '/');
      EXPECT_EQ(ReadBytes(place.Path() / "in" / "t" / PathOf(NativeFromUtf8(path))), "data");
    } else {
      ++failed;  // a folder on the way that does not exist, or a folder in the way
      EXPECT_THAT(failure, ::testing::AnyOf("Invalid filename", "File access denied", "File not found"));
    }
    for (const std::string& path : Tree()) {
      ASSERT_TRUE(path == "in/" || path == "in/t.vfs" || path == "sentinel.txt" || path.rfind("in/t/", 0) == 0)
          << "outside the output folder: " << path;
    }
    // Start again from the folder "a" alone.
    for (const fs::directory_entry& entry : fs::directory_iterator(place.Path() / "in" / "t")) {
      if (entry.path().filename() != "a") fs::remove_all(entry.path());
    }
    for (const fs::directory_entry& entry : fs::directory_iterator(place.Path() / "in" / "t" / "a")) {
      fs::remove_all(entry.path());
    }
  }
  std::printf("[ figures  ] %d random names: %d refused, %d written where they say, %d failed by the file system\n",
              refused + written + failed, refused, written, failed);
}

}  // namespace
}  // namespace kvfs::test
