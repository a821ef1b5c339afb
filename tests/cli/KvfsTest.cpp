#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "archive/Cp1251.h"
#include "tests/support/ArchiveBuilder.h"
#include "tests/support/Process.h"
#include "tests/support/TempFolder.h"

namespace kvfs::test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
namespace fs = std::filesystem;

class KvfsTest : public ::testing::Test {
 protected:
  std::string PutArchive(const std::string& bytes, const std::string& name = "data.vfs") {
    WriteBytes(folder / name, bytes);
    return Utf8FromNative(folder / name);
  }

  TempFolder folder;
};

TEST_F(KvfsTest, UnpackPrintsTheLogAndExitsZero) {
  std::string archive =
      PutArchive(ArchiveBuilder().First({{Name("Карта"), "K"}}).Chained("b", {{"c", "C"}}).Build());
  ProcessResult result = RunKvfsProcess({"unpack", archive});
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(result.out,
            "Распакован Карта\nРаспакован b\\c\nРаспаковка b завершена. Распаковано: 1.\n"
            "Распаковка завершена. Распаковано: 1.\n");
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(ReadBytes(folder / "data/Карта"), "K");
}

TEST_F(KvfsTest, ExitStatusTellsHowTheRunEnded) {
  std::string good = ArchiveBuilder().First({{"a", "A"}}).Build();
  std::string blocked = ArchiveBuilder().First({{"a", "A"}}).Chained("a", {{"x", "X"}}).Build();
  struct Case {
    const char* what;
    std::vector<std::string> arguments;
    int exitCode;
    std::string err;
  } cases[] = {
      {"no dot in the name", {"unpack", PutArchive(good, "noext")}, 1,
       "Невозможно создать директория для распаковки: " + Utf8FromNative(folder / "noext") + "\n"},
      {"missing archive", {"unpack", Utf8FromNative(folder / "absent.vfs")}, 1, "File not found.\n"},
      {"block folder in the way of a file", {"unpack", PutArchive(blocked, "blocked.vfs")}, 1,
       "Невозможно создать директория для распаковки: " + Utf8FromNative(folder / "blocked/a") + "\n"},
      {"no archive", {"unpack"}, 2, ""},
      {"unknown option", {"unpack", "--force", "x.vfs"}, 2, ""},
      {"no command", {}, 2, ""},
  };
  for (const Case& c : cases) {
    ProcessResult result = RunKvfsProcess(c.arguments);
    EXPECT_EQ(result.exitCode, c.exitCode) << c.what;
    if (c.exitCode == 2) {
      EXPECT_THAT(result.err, HasSubstr("Usage")) << c.what;
    } else {
      EXPECT_EQ(result.err, c.err) << c.what;
    }
  }
}

TEST_F(KvfsTest, FailureTextGetsTheErrorBoxRule) {
  std::string bytes = ArchiveBuilder().First({{"a", "A"}}).Build();
  PutInt32LE(bytes, 8, -1);
  ProcessResult result = RunKvfsProcess({"unpack", PutArchive(bytes)});
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(result.err, "TProgressBar property out of range.\n");
  EXPECT_EQ(result.out, "");
}

TEST_F(KvfsTest, KeepExistingAndOutputFolder) {
  std::string archive = PutArchive(ArchiveBuilder().First({{"a", "new"}, {"b", "new"}}).Build());
  fs::create_directory(folder.Path() / "elsewhere");
  WriteBytes(folder / "elsewhere/a", "old");
  ProcessResult result =
      RunKvfsProcess({"unpack", "--keep-existing", "--output", Utf8FromNative(folder / "elsewhere"), archive});
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(result.out, "Файл a уже существует.\nРаспакован b\nРаспаковка завершена. Распаковано: 2.\n");
  EXPECT_EQ(ReadBytes(folder / "elsewhere/a"), "old");
  EXPECT_EQ(ReadBytes(folder / "elsewhere/b"), "new");
  EXPECT_FALSE(fs::exists(folder.Path() / "data"));
}

TEST_F(KvfsTest, ListPrintsJsonForScripts) {
  std::string bytes = ArchiveBuilder().First({{Name("Я"), "12"}}).Chained(Name("Звук"), {{"s", "345"}}).Build();
  ProcessResult result = RunKvfsProcess({"list", "--json", PutArchive(bytes)});
  EXPECT_EQ(result.exitCode, 0);
  nlohmann::json listing = nlohmann::json::parse(result.out);
  EXPECT_EQ(listing["blocks"][0]["name"], "");
  EXPECT_EQ(listing["blocks"][0]["position"], 8);
  EXPECT_EQ(listing["blocks"][0]["count"], 1);
  EXPECT_EQ(listing["blocks"][0]["entries"][0]["name"], "Я");
  EXPECT_EQ(listing["blocks"][0]["entries"][0]["size"], 2);
  EXPECT_EQ(listing["blocks"][1]["name"], "Звук");
  EXPECT_EQ(listing["blocks"][1]["entries"][0]["offset"], static_cast<int>(bytes.size()) - 3);
  EXPECT_TRUE(listing["damage"].empty());
  EXPECT_FALSE(fs::exists(folder.Path() / "data")) << "listing writes nothing";

  // Damage is noted and makes the exit status 1.
  struct Case {
    const char* what;
    size_t field;
    int position;
    std::string problem;
  } cases[] = {
      {"negative size", 12 + 1 + 1, 12, "отрицательный размер файла"},
      // The chained header: width byte at 29, length, 4 bytes of name, 4 skipped bytes, count.
      {"negative chained count", 29 + 1 + 1 + 4 + 4, 29, "отрицательное число записей"},
  };
  for (const Case& c : cases) {
    std::string damaged = bytes;
    PutInt32LE(damaged, c.field, -1);
    result = RunKvfsProcess({"list", "--json", PutArchive(damaged)});
    EXPECT_EQ(result.exitCode, 1) << c.what;
    listing = nlohmann::json::parse(result.out);
    EXPECT_EQ(listing["damage"][0]["position"], c.position) << c.what;
    EXPECT_EQ(listing["damage"][0]["problem"], c.problem) << c.what;
  }
}

TEST_F(KvfsTest, MessagesKeepTheirPlaceAmongTheLogLinesInOneFile) {
  // stdout and stderr into one file, as with 2>&1.
  struct Case {
    const char* what;
    std::string archive;
    int exitCode;
    std::string output;
  } cases[] = {
      {"folder that cannot be created", ArchiveBuilder().First({{"a", "A"}}).Chained("a", {{"x", "X"}}).Build(), 1,
       "Распакован a\nНевозможно создать директория для распаковки: " + Utf8FromNative(folder / "data/a") +
           "\nРаспаковка завершена. Распаковано: 1.\n"},
      {"damaged directory", ArchiveBuilder().First({{"a", "A"}}).Chained("b", {{"c", "C"}}, 5).Build(), 1,
       "Распакован a\nКаталог архива повреждён, байт 29.\nРаспаковка завершена. Распаковано: 1.\n"},
      {"failure", ArchiveBuilder().First({{"a", "A"}, {"b?", "B"}}).Build(), 1,
       "Распакован a\nНедопустимое имя файла в архиве: b? (недопустимый символ)\n"},
  };
  for (const Case& c : cases) {
    fs::remove_all(folder.Path() / "data");
    ProcessResult result = RunKvfsProcess({"unpack", PutArchive(c.archive)}, {.errIntoOut = true, .environment = {}});
    EXPECT_EQ(result.exitCode, c.exitCode) << c.what;
    EXPECT_EQ(result.out, c.output) << c.what;
  }
}

TEST_F(KvfsTest, VersionAndHelp) {
  ProcessResult version = RunKvfsProcess({"--version"});
  EXPECT_EQ(version.exitCode, 0);
  EXPECT_EQ(version.out, "1.0.1.0\n");
  ProcessResult help = RunKvfsProcess({"--help"});
  EXPECT_EQ(help.exitCode, 0);
  EXPECT_THAT(help.out, HasSubstr("unpack"));
  EXPECT_THAT(help.out, HasSubstr("list"));
}

#ifdef _WIN32
TEST_F(KvfsTest, ArchivePathIsMadeFullBeforeTheRun) {
  fs::create_directory(folder.Path() / "a.b");
  WriteBytes(folder / "a.b/t.vfs", ArchiveBuilder().First({{"f", "F"}}).Build());
  std::string forward = Utf8FromNative(folder / "a.b/t.vfs");
  std::replace(forward.begin(), forward.end(), '\\', '/');
  ProcessResult result = RunKvfsProcess({"unpack", forward});
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(ReadBytes(folder / "a.b/t/f"), "F");
  EXPECT_EQ(result.out.find('\r'), std::string::npos) << "stdout is binary";
}
#endif

}  // namespace
}  // namespace kvfs::test
