#ifdef _WIN32
#include <windows.h>
#endif

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <random>

#include "archive/Cp1251.h"
#include "tests/support/ArchiveBuilder.h"
#include "tests/support/Process.h"
#include "tests/support/RandomTree.h"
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
  fs::create_directory(folder.Path() / "dir.vfs");
  struct Case {
    const char* what;
    std::vector<std::string> arguments;
    int exitCode;
    std::string err;
  } cases[] = {
      {"no dot in the name", {"unpack", PutArchive(good, "noext")}, 1,
       "Невозможно создать директория для распаковки: " + Utf8FromNative(folder / "noext") + "\n"},
      {"missing archive", {"unpack", Utf8FromNative(folder / "absent.vfs")}, 1, "File not found.\n"},
      {"a folder for the archive", {"unpack", Utf8FromNative(folder / "dir.vfs")}, 1, "File access denied.\n"},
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
  EXPECT_FALSE(fs::exists(folder.Path() / "dir")) << "an archive that cannot be opened makes no folder";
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
  EXPECT_THAT(help.out, HasSubstr("pack"));
  EXPECT_THAT(help.out, HasSubstr("list"));
  EXPECT_THAT(help.out, HasSubstr("Examples:\n  kvfs unpack Data.vfs\n"));
  for (const char* command : {"unpack", "pack", "list"}) {
    ProcessResult commandHelp = RunKvfsProcess({command, "--help"});
    EXPECT_EQ(commandHelp.exitCode, 0) << command;
    EXPECT_THAT(commandHelp.out, HasSubstr(std::string("Example")));
    EXPECT_THAT(commandHelp.out, HasSubstr(std::string("kvfs ") + command + " ")) << command;
  }
}

TEST_F(KvfsTest, PackedRandomTreesUnpackIdentical) {
  for (unsigned seed : {11u, 12u}) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    TempFolder trial;
    fs::create_directory(trial.Path() / "src");
    std::mt19937 random(seed);
    MakeRandomTree(random, trial.Path() / "src", true);
    ProcessResult packed = RunKvfsProcess({"pack", Utf8FromNative(trial / "src"), Utf8FromNative(trial / "t.vfs")});
    EXPECT_EQ(packed.exitCode, 0) << packed.err;
    EXPECT_EQ(packed.err, "");
    EXPECT_THAT(packed.out, HasSubstr("Упаковка завершена. Упаковано: "));
    ProcessResult unpacked = RunKvfsProcess({"unpack", Utf8FromNative(trial / "t.vfs")});
    EXPECT_EQ(unpacked.exitCode, 0) << unpacked.err;
    EXPECT_TRUE(SameTrees(trial.Path() / "src", trial.Path() / "t"));
  }
}

// What a modder does: unpack, change a file, pack with the original as the
// template, unpack again.
TEST_F(KvfsTest, ModderRoundTripWithTemplate) {
  std::mt19937 random(3);
  std::string original = ArchiveBuilder()
                             .First({{"readme.txt", "R"}, {Name("карта.x"), "map"}})
                             .Chained(Name("Модели"), {{Name("модель.x"), "model"}, {"b.y", ""}}, 1)
                             .Chained(Name("Модели\\Лица"), {{"f.x", "face"}}, 3)
                             .Uninterpreted([&] { return static_cast<char>(random()); })
                             .Build();
  std::string archive = PutArchive(original, "Data.vfs");
  ASSERT_EQ(RunKvfsProcess({"unpack", archive}).exitCode, 0);
  ProcessResult same = RunKvfsProcess(
      {"pack", "--template", archive, Utf8FromNative(folder / "Data"), Utf8FromNative(folder / "Same.vfs")});
  EXPECT_EQ(same.exitCode, 0) << same.err;
  EXPECT_EQ(ReadBytes(folder / "Same.vfs"), original);

  WriteBytes(folder / "Data/Модели/модель.x", "a changed model, longer than before");
  ProcessResult changed = RunKvfsProcess(
      {"pack", "--template", archive, Utf8FromNative(folder / "Data"), Utf8FromNative(folder / "Changed.vfs")});
  EXPECT_EQ(changed.exitCode, 0) << changed.err;
  ProcessResult unpacked = RunKvfsProcess({"unpack", Utf8FromNative(folder / "Changed.vfs")});
  EXPECT_EQ(unpacked.exitCode, 0) << unpacked.err;
  EXPECT_TRUE(SameTrees(folder.Path() / "Data", folder.Path() / "Changed"));
  EXPECT_EQ(ReadBytes(folder / "Changed/Модели/модель.x"), "a changed model, longer than before");
}

TEST_F(KvfsTest, PackRefusalsAndUsage) {
  fs::create_directories(folder.Path() / "src" / "a");
  WriteBytes(folder / "src/a/f", "F");
  ProcessResult refused =
      RunKvfsProcess({"pack", Utf8FromNative(folder / "src"), Utf8FromNative(folder / "out.vfs")});
  EXPECT_EQ(refused.exitCode, 1);
  EXPECT_EQ(refused.err, "В папке есть вложенные папки, но нет своих файлов, такую папку нельзя записать в архив: " +
                             Utf8FromNative(folder / "src") + ".\n");
  EXPECT_FALSE(fs::exists(folder.Path() / "out.vfs"));
  EXPECT_THAT(ListTree(folder.Path()), ElementsAre("src/", "src/a/", "src/a/f"));

  ProcessResult missing = RunKvfsProcess({"pack", Utf8FromNative(folder / "absent"), Utf8FromNative(folder / "o.vfs")});
  EXPECT_EQ(missing.exitCode, 1);
  EXPECT_EQ(missing.err, "Папка не найдена: " + Utf8FromNative(folder / "absent") + ".\n");
  ProcessResult usage = RunKvfsProcess({"pack", Utf8FromNative(folder / "src")});
  EXPECT_EQ(usage.exitCode, 2);
  EXPECT_THAT(usage.err, HasSubstr("ARCHIVE is required"));
}

TEST_F(KvfsTest, SeveralArchivesEachInTurnAndAFailureDoesNotStopTheRest) {
  std::string first = PutArchive(ArchiveBuilder().First({{"a", "A"}}).Build(), "one.vfs");
  std::string missing = Utf8FromNative(folder / "missing.vfs");
  std::string blocked = PutArchive(ArchiveBuilder().First({{"x", "X"}}).Chained("x", {{"y", "Y"}}).Build(), "blocked.vfs");
  std::string last = PutArchive(ArchiveBuilder().First({{"b", "B"}}).Build(), "two.v.vfs");
  ProcessResult result = RunKvfsProcess({"unpack", first, missing, blocked, last});
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(result.err, missing + ": File not found.\n" + blocked +
                            ": Невозможно создать директория для распаковки: " + Utf8FromNative(folder / "blocked/x") +
                            "\n");
  EXPECT_EQ(result.out,
            "Распакован a\nРаспаковка завершена. Распаковано: 1.\n"
            "Распакован x\nРаспаковка завершена. Распаковано: 1.\n"
            "Распакован b\nРаспаковка завершена. Распаковано: 1.\n");
  EXPECT_EQ(ReadBytes(folder / "one/a"), "A");
  EXPECT_EQ(ReadBytes(folder / "two/b"), "B");
  EXPECT_FALSE(fs::exists(folder.Path() / "missing")) << "an archive that cannot be opened leaves nothing";

  ProcessResult good = RunKvfsProcess({"unpack", "--output", Utf8FromNative(folder / "all"), first, last});
  EXPECT_EQ(good.exitCode, 0) << good.err;
  EXPECT_THAT(ListTree(folder.Path() / "all"), ElementsAre("one/", "one/a", "two/", "two/b"));

  ProcessResult alone = RunKvfsProcess({"unpack", missing});
  EXPECT_EQ(alone.err, "File not found.\n");
  EXPECT_FALSE(fs::exists(folder.Path() / "missing"));
}

TEST_F(KvfsTest, OnlyWritesMatchingEntriesAndReportsPatternsThatMatchedNothing) {
  std::string archive = PutArchive(ArchiveBuilder()
                                       .First({{"readme.txt", "R"}})
                                       .Chained(Name("Модели"), {{Name("модель.x"), "M"}, {"b.y", "B"}})
                                       .Build());
  struct Case {
    std::vector<std::string> patterns;
    int exitCode;
    std::vector<std::string> tree;
    std::string err;
  } cases[] = {
      {{"модели/*.X"}, 0, {"Модели/", "Модели/модель.x"}, ""},
      {{"README.txt", "*.y"}, 0, {"readme.txt", "Модели/", "Модели/b.y"}, ""},
      {{"*.x", "nothing*"}, 1, {"Модели/", "Модели/модель.x"}, "Ни один файл архива не подходит под шаблон: nothing*\n"},
      {{"nothing"}, 1, {}, "Ни один файл архива не подходит под шаблон: nothing\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.patterns[0]);
    fs::remove_all(folder.Path() / "data");
    std::vector<std::string> arguments = {"unpack"};
    for (const std::string& pattern : c.patterns) {
      arguments.push_back("--only");
      arguments.push_back(pattern);
    }
    arguments.push_back(archive);
    ProcessResult result = RunKvfsProcess(arguments);
    EXPECT_EQ(result.exitCode, c.exitCode);
    EXPECT_EQ(result.err, c.err);
    if (c.tree.empty()) {
      EXPECT_FALSE(fs::exists(folder.Path() / "data"));
    } else {
      EXPECT_EQ(ListTree(folder.Path() / "data"), c.tree);
    }
  }
}

TEST_F(KvfsTest, NameEqualToAnEarlierOneIgnoringCaseIsAMessage) {
  std::string archive = PutArchive(ArchiveBuilder().First({{"Data.txt", "1"}, {"data.txt", "2"}}).Build());
  std::string other = PutArchive(ArchiveBuilder().First({{"o", "O"}}).Build(), "other.vfs");
  const std::string note = "Имя совпадает с уже распакованным без учёта регистра, как их сравнивает Windows: " +
                           Utf8FromNative(folder / "data/Data.txt") + " и " + Utf8FromNative(folder / "data/data.txt") +
                           "\n";
  struct Case {
    const char* what;
    std::vector<std::string> arguments;
    std::string err;
  } cases[] = {
      {"alone", {"unpack", archive}, note},
      // On a disk that ignores case the later one is found as existing.
      {"keeping existing files", {"unpack", "--keep-existing", archive}, note},
      {"one of several archives", {"unpack", other, archive}, archive + ": " + note},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(folder.Path() / "data");
    ProcessResult result = RunKvfsProcess(c.arguments);
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.err, c.err);
    EXPECT_THAT(result.out, HasSubstr("Распакован Data.txt\n"));
    EXPECT_THAT(result.out, HasSubstr("Распаковка завершена. Распаковано: 2.\n"));
  }
}

TEST_F(KvfsTest, FailureNamesTheFileItConcerns) {
  std::string archive = PutArchive(ArchiveBuilder().First({{"a", "A"}, {"missing\\x", "X"}}).Build());
  std::string other = PutArchive(ArchiveBuilder().First({{"o", "O"}}).Build(), "other.vfs");
  const std::string noFolder = Utf8FromNative(folder / "data/missing/x") + ": Invalid filename.\n";
  std::string longName;  // 260 bytes in UTF-8, more than most disks take
  for (int i = 0; i < 130; ++i) longName += "ж";
  struct Case {
    const char* what;
    std::vector<std::string> arguments;
    std::vector<std::string> environment;
    std::string err;
  } cases[] = {
      {"a folder of the name missing", {"unpack", archive}, {}, noFolder},
      {"one of several archives", {"unpack", archive, other}, {}, archive + ": " + noFolder},
#ifndef _WIN32
      {"a name longer than the disk takes",
       {"unpack", PutArchive(ArchiveBuilder().First({{Name(longName), "L"}}).Build(), "long.vfs")},
       {},
       Utf8FromNative(folder / ("long/" + longName)) + ": I/O error 206.\n"},
      {"a full disk",
       {"unpack", other},
       {"LD_PRELOAD=" + (ProgramFolder() / "kvfs-fault-shim.so").string(),
        "KVFS_FAULT_UNDER=" + (folder.Path() / "other").string(), "KVFS_FAULT_LINK=1", "KVFS_FAULT_NO_TMPFILE=0"},
       Utf8FromNative(folder / "other/o") + ": I/O error 112.\n"},
#endif
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(folder.Path() / "data");
    fs::remove_all(folder.Path() / "other");
    ProcessResult result = RunKvfsProcess(c.arguments, {.errIntoOut = false, .environment = c.environment});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.err, c.err);
  }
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

// A path as one gives it from the root: on Windows the path on the current
// drive; under Wine, which reads a path that starts with "/" as a Unix path,
// the Unix path of the file.
std::string PathFromTheRoot(const NativeString& path) {
  using UnixName = char*(CDECL*)(const wchar_t*);
  auto unixName =
      reinterpret_cast<UnixName>(GetProcAddress(GetModuleHandleW(L"kernel32"), "wine_get_unix_file_name"));
  if (unixName != nullptr) {
    char* name = unixName(path.c_str());
    std::string fromRoot = name;
    HeapFree(GetProcessHeap(), 0, name);
    return fromRoot;
  }
  std::string fromRoot = Utf8FromNative(path).substr(2);
  std::replace(fromRoot.begin(), fromRoot.end(), '\\', '/');
  return fromRoot;
}

// "/Games/Data.vfs" is an archive, not a Windows-style option.
TEST_F(KvfsTest, PathFromTheRootIsAnArchive) {
  WriteBytes(folder / "Root.vfs", ArchiveBuilder().First({{"f", "F"}}).Build());
  fs::path before = fs::current_path();
  fs::current_path(folder.Path());  // the child starts on the folder's drive
  ProcessResult result = RunKvfsProcess({"unpack", PathFromTheRoot(folder / "Root.vfs")});
  fs::current_path(before);
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(ReadBytes(folder / "Root/f"), "F");
}
#endif

}  // namespace
}  // namespace kvfs::test
