#ifdef _WIN32
#include <windows.h>
#endif

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <random>

#include "archive/format/Cp1251.h"
#include "tests/support/ArchiveBuilder.h"
#include "tests/support/Process.h"
#include "tests/support/RandomTree.h"
#include "tests/support/TempFolder.h"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "tests/support/Mount.h"
#include "tests/support/Terminal.h"
#endif

namespace kvfs::test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;
namespace fs = std::filesystem;

// A path below `root` given in UTF-8, whatever the system's code page.
fs::path Below(const fs::path& root, const std::string& relative) { return root / PathOf(NativeFromUtf8(relative)); }

// `kvfs add` and `kvfs delete` change an archive in place. The archive has
// a first block, a block with a block below it, and a block of one file;
// the bytes whose meaning is unknown are random, so that an edit that loses
// them shows.
class KvfsEditTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::mt19937 random(7);
    original = ArchiveBuilder()
                   .First({{"readme.txt", "R"}, {Name("карта.x"), "map"}})
                   .Chained(Name("Модели"), {{Name("модель.x"), "model"}, {"b.y", "B"}}, 1)
                   .Chained(Name("Модели\\Лица"), {{"f.x", "face"}}, 3)
                   .Chained(Name("Звуки"), {{"last.wav", "W"}})
                   .Uninterpreted([&] { return static_cast<char>(random()); })
                   .Build();
    WriteBytes(folder / "Data.vfs", original);
    archive = Utf8FromNative(folder / "Data.vfs");
    fs::create_directories(PathOf(folder / "src/Текстуры/Камни"));
    WriteBytes(folder / "src/new.txt", "new");
    WriteBytes(folder / "src/модель.x", "a changed model, longer than before");
    WriteBytes(folder / "src/README.TXT", "changed readme");
    WriteBytes(folder / "src/Текстуры/камень.dds", "stone");
    WriteBytes(folder / "src/Текстуры/Камни/к.dds", "k");
  }

  std::string Source(const std::string& relative) const { return Utf8FromNative(folder / ("src/" + relative)); }

  // The archive unpacked into `name` beside it.
  void UnpackInto(const std::string& name) {
    ProcessResult unpacked = RunKvfsProcess({"unpack", "--output", Utf8FromNative(folder / name), archive});
    ASSERT_EQ(unpacked.exitCode, 0) << unpacked.err;
  }

  TempFolder folder;
  std::string original;
  std::string archive;
};

// kvfs's arguments with "@" standing for the archive.
std::vector<std::string> WithArchive(std::vector<std::string> arguments, const std::string& archive) {
  for (std::string& argument : arguments) {
    if (argument == "@") argument = archive;
  }
  return arguments;
}

// Each edit made through kvfs, and the same edit made by hand to the
// unpacked tree: the archive unpacks to that tree, and it is byte for byte
// what `kvfs pack --template` makes of that tree.
TEST_F(KvfsEditTest, EditsGiveWhatPackingTheEditedTreeGives) {
  struct Case {
    const char* what;
    std::vector<std::string> arguments;
    std::function<void(const fs::path& tree)> byHand;
    std::vector<std::string> log;
    std::string counts;
  } cases[] = {
      {"add at the root",
       {"add", "@", Source("new.txt")},
       [](const fs::path& tree) { WriteBytes(Below(tree, "new.txt"), "new"); },
       {"Добавлен new.txt"},
       "1, заменено: 0, удалено: 0"},
      {"add into a chained block, its folder spelled otherwise",
       {"add", "--into", "МОДЕЛИ/лица", "@", Source("new.txt")},
       [](const fs::path& tree) { WriteBytes(Below(tree, "Модели/Лица/new.txt"), "new"); },
       {"Добавлен Модели\\Лица\\new.txt"},
       "1, заменено: 0, удалено: 0"},
      {"add a folder as new blocks, named twice",
       {"add", "@", Source("Текстуры/"), Source("Текстуры/Камни/..")},
       [](const fs::path& tree) {
         fs::create_directories(Below(tree, "Текстуры/Камни"));
         WriteBytes(Below(tree, "Текстуры/камень.dds"), "stone");
         WriteBytes(Below(tree, "Текстуры/Камни/к.dds"), "k");
       },
       {"Добавлен Текстуры\\камень.dds", "Добавлен Текстуры\\Камни\\к.dds"},
       "2, заменено: 0, удалено: 0"},
      {"add into a new folder below a block",
       {"add", "--into", "Модели\\Новая", "@", Source("new.txt")},
       [](const fs::path& tree) {
         fs::create_directories(Below(tree, "Модели/Новая"));
         WriteBytes(Below(tree, "Модели/Новая/new.txt"), "new");
       },
       {"Добавлен Модели\\Новая\\new.txt"},
       "1, заменено: 0, удалено: 0"},
      {"replace in a block, keeping the archive's spelling",
       {"add", "--into", "модели", "@", Source("модель.x")},
       [](const fs::path& tree) { WriteBytes(Below(tree, "Модели/модель.x"), "a changed model, longer than before"); },
       {"Заменён Модели\\модель.x"},
       "0, заменено: 1, удалено: 0"},
      {"replace and add in the first block",
       {"add", "@", Source("README.TXT"), Source("new.txt")},
       [](const fs::path& tree) {
         WriteBytes(Below(tree, "readme.txt"), "changed readme");
         WriteBytes(Below(tree, "new.txt"), "new");
       },
       {"Заменён readme.txt", "Добавлен new.txt"},
       "1, заменено: 1, удалено: 0"},
      {"delete a file",
       {"delete", "@", "README.txt"},
       [](const fs::path& tree) { fs::remove(Below(tree, "readme.txt")); },
       {"Удалён readme.txt"},
       "0, заменено: 0, удалено: 1"},
      {"delete a folder with the folder below it, named as a shell completes it",
       {"delete", "@", "модели/"},
       [](const fs::path& tree) { fs::remove_all(Below(tree, "Модели")); },
       {"Удалён Модели\\модель.x", "Удалён Модели\\b.y", "Удалён Модели\\Лица\\f.x"},
       "0, заменено: 0, удалено: 3"},
      {"delete the last file of a block",
       {"delete", "--backup", "@", "Звуки/last.wav"},
       [](const fs::path& tree) { fs::remove_all(Below(tree, "Звуки")); },
       {"Удалён Звуки\\last.wav"},
       "0, заменено: 0, удалено: 1"},
      {"delete by patterns, leaving a block below another empty",
       {"delete", "@", "*.x", "*.wav"},
       [](const fs::path& tree) {
         fs::remove(Below(tree, "карта.x"));
         fs::remove(Below(tree, "Модели/модель.x"));
         fs::remove_all(Below(tree, "Модели/Лица"));
         fs::remove_all(Below(tree, "Звуки"));
       },
       {"Удалён карта.x", "Удалён Модели\\модель.x", "Удалён Модели\\Лица\\f.x", "Удалён Звуки\\last.wav"},
       "0, заменено: 0, удалено: 4"},
  };
  WriteBytes(folder / "Original.vfs", original);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const char* made : {"expected", "edited"}) fs::remove_all(folder.Path() / made);
    fs::remove(folder.Path() / "Data.vfs.bak");
    WriteBytes(folder / "Data.vfs", original);
    UnpackInto("expected");
    c.byHand(folder.Path() / "expected");

    ProcessResult result = RunKvfsProcess(WithArchive(c.arguments, archive));
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.err, "");
    std::string log;
    for (const std::string& line : c.log) log += line + "\n";
    EXPECT_EQ(result.out, log + "Изменение архива завершено. Добавлено: " + c.counts + ".\n");

    UnpackInto("edited");
    EXPECT_TRUE(SameTrees(folder.Path() / "expected", folder.Path() / "edited"));
    ProcessResult packed = RunKvfsProcess({"pack", "--template", Utf8FromNative(folder / "Original.vfs"),
                                           Utf8FromNative(folder / "expected"), Utf8FromNative(folder / "Packed.vfs")});
    ASSERT_EQ(packed.exitCode, 0) << packed.err;
    EXPECT_TRUE(ReadBytes(folder / "Data.vfs") == ReadBytes(folder / "Packed.vfs"))
        << "the edited archive differs from the packed tree";
    const bool backup = std::find(c.arguments.begin(), c.arguments.end(), "--backup") != c.arguments.end();
    EXPECT_EQ(fs::exists(folder.Path() / "Data.vfs.bak"), backup);
    if (backup) {
      EXPECT_TRUE(ReadBytes(folder / "Data.vfs.bak") == original);
    }
    EXPECT_THAT(ListTree(folder.Path()), ::testing::Not(::testing::Contains(HasSubstr(".kvfs"))));
  }
}

// What kvfs refuses leaves the archive as it was, byte for byte, and says
// what and why on stderr: exit status 1 for a refused edit, 2 for wrong
// arguments.
TEST_F(KvfsEditTest, RefusalsLeaveTheArchiveAsItWas) {
  fs::create_directories(folder.Path() / "src/a");
  fs::create_directories(folder.Path() / "src/b");
  WriteBytes(folder / "src/a/x.txt", "1");
  WriteBytes(folder / "src/b/X.TXT", "2");
  WriteBytes(folder / "Cut.vfs", original.substr(0, 40));
  WriteBytes(folder / "src/═.txt", "not in code page 1251");
  WriteBytes(folder / "src/модели", "a file named as a block's folder");
  WriteBytes(folder / "src/2GiB", "");
  fs::resize_file(PathOf(folder / "src/2GiB"), uint64_t{2} << 30);  // sparse: nothing is written
  std::string cut = Utf8FromNative(folder / "Cut.vfs");
  std::string missingArchive = Utf8FromNative(folder / "Missing.vfs");
  struct Case {
    const char* what;
    std::vector<std::string> arguments;
    int exitCode;
    std::string err;  // the start of stderr
  } cases[] = {
      {"a name outside code page 1251",
       {"add", "@", Source("═.txt")},
       1,
       "Имя нельзя записать в архив: ═.txt (символ вне кодовой страницы 1251)"},
      {"two files of one name ignoring case",
       {"add", "@", Source("a/x.txt"), Source("b/X.TXT")},
       1,
       "Имя нельзя записать в архив: " + Source("b/X.TXT") + " (совпадает без учёта регистра с " +
           Source("a/x.txt") + ")"},
      {"a file named as a folder of the archive", {"add", "@", Source("модели")}, 1,
       "Имя нельзя записать в архив: модели (совпадает без учёта регистра с Модели)"},
      {"a new folder named as a file of the archive", {"add", "--into", "README.TXT", "@", Source("new.txt")}, 1,
       "Имя нельзя записать в архив: README.TXT\\new.txt (совпадает без учёта регистра с readme.txt)"},
      {"a new folder below a file of the archive", {"add", "--into", "Модели/b.y/c", "@", Source("new.txt")}, 1,
       "Имя нельзя записать в архив: Модели\\b.y\\c\\new.txt (совпадает без учёта регистра с Модели\\b.y)"},
      {"a folder that a run refuses", {"add", "--into", "bad?", "@", Source("new.txt")}, 1,
       "Имя нельзя записать в архив: bad?\\new.txt (недопустимый символ)"},
      {"2 GiB or more", {"add", "@", Source("2GiB")}, 1,
       "Архив получится 2 ГиБ или больше, смещения в нём 32-битные: " + Source("2GiB") + ", 2147483648 байт."},
      {"the archive added to itself", {"add", "@", "@"}, 1,
       "Имя нельзя записать в архив: " + Utf8FromNative(folder / "Data.vfs") + " (это сам архив)"},
      {"a file that is missing", {"add", "@", Source("absent.txt")}, 1, Source("absent.txt") + ": File not found."},
      {"a pattern that matches nothing", {"delete", "@", "*.x", "nothing*"}, 1,
       "Ни один файл архива не подходит под шаблон: nothing*"},
      {"the first block left without files above blocks", {"delete", "@", "readme.txt", "карта.x"}, 1,
       "В папке есть вложенные папки, но нет своих файлов, такую папку нельзя записать в архив: " + archive},
      {"a cut archive", {"add", cut, Source("new.txt")}, 1,
       cut + ": Архив повреждён или обрезан, изменить его нельзя: "},
      {"a missing archive", {"add", missingArchive, Source("new.txt")}, 1, missingArchive + ": File not found."},
      {"a missing archive to delete from", {"delete", missingArchive, "x"}, 1, missingArchive + ": File not found."},
      {"no file", {"add", "@"}, 2, "FILE is required"},
      {"no pattern", {"delete", "@"}, 2, "PATTERN is required"},
      {"no archive", {"add"}, 2, "ARCHIVE is required"},
      {"an unknown option", {"delete", "--force", "@", "x"}, 2, "The following argument was not expected: --force"},
      {"--into without its folder", {"add", "@", Source("new.txt"), "--into"}, 2, "--into: 1 required"},
  };
  const std::string cutBytes = ReadBytes(folder / "Cut.vfs");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteBytes(folder / "Data.vfs", original);
    ProcessResult result = RunKvfsProcess(WithArchive(c.arguments, archive));
    EXPECT_EQ(result.exitCode, c.exitCode);
    EXPECT_THAT(result.err, StartsWith(c.err));
    if (c.exitCode == 2) {
      EXPECT_THAT(result.err, HasSubstr("Usage"));
    }
    EXPECT_EQ(result.out, "");
    EXPECT_TRUE(ReadBytes(folder / "Data.vfs") == original) << "the archive changed";
    EXPECT_TRUE(ReadBytes(folder / "Cut.vfs") == cutBytes) << "the cut archive changed";
    EXPECT_THAT(ListTree(folder.Path()), ::testing::Not(::testing::Contains(HasSubstr(".kvfs"))));
    EXPECT_FALSE(fs::exists(folder.Path() / "Data.vfs.bak"));
    EXPECT_FALSE(fs::exists(folder.Path() / "Missing.vfs"));
  }
}

// What is left out of the files to add is said on stderr and does not
// change the exit status, as with pack; an edit left with nothing to add
// changes nothing and says so.
TEST_F(KvfsEditTest, EmptyFoldersAreLeftOutWithAMessage) {
  fs::create_directories(PathOf(folder / "src/Текстуры/Пусто"));
  fs::create_directories(folder.Path() / "src/nothing");
  ProcessResult result = RunKvfsProcess({"add", archive, Source("Текстуры")});
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(result.err, "Пустая папка не попадёт в архив: " + Source("Текстуры/Пусто") + "\n");
  EXPECT_THAT(result.out, HasSubstr("Добавлено: 2,"));

  const std::string edited = ReadBytes(folder / "Data.vfs");
  ProcessResult nothing = RunKvfsProcess({"add", archive, Source("nothing")});
  EXPECT_EQ(nothing.exitCode, 1);
  EXPECT_EQ(nothing.err, "Пустая папка не попадёт в архив: " + Source("nothing") +
                             "\nНечего добавить, архив не изменён: " + archive + "\n");
  EXPECT_EQ(nothing.out, "");
  EXPECT_TRUE(ReadBytes(folder / "Data.vfs") == edited);
}

// --backup keeps the archive as it was before each edit, replacing an
// older backup.
TEST_F(KvfsEditTest, BackupKeepsTheArchiveAsItWasBeforeTheEdit) {
  WriteBytes(folder / "Data.vfs.bak", "an older backup");
  ProcessResult first = RunKvfsProcess({"add", "--backup", archive, Source("new.txt")});
  ASSERT_EQ(first.exitCode, 0) << first.err;
  EXPECT_TRUE(ReadBytes(folder / "Data.vfs.bak") == original);
  const std::string afterFirst = ReadBytes(folder / "Data.vfs");
  ProcessResult second = RunKvfsProcess({"delete", archive, "new.txt", "--backup"});
  ASSERT_EQ(second.exitCode, 0) << second.err;
  EXPECT_TRUE(ReadBytes(folder / "Data.vfs.bak") == afterFirst);
  EXPECT_TRUE(ReadBytes(folder / "Data.vfs") == original) << "adding and deleting a file gives the archive back";
}

// A read-only archive is refused, not replaced, even for root, who may
// write anything; a writable one keeps its permissions.
TEST_F(KvfsEditTest, ReadOnlyArchiveIsRefusedAndAWritableOneKeepsItsMode) {
  fs::permissions(folder.Path() / "Data.vfs", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  ProcessResult refused = RunKvfsProcess({"add", archive, Source("new.txt")});
  EXPECT_EQ(refused.exitCode, 1);
  EXPECT_EQ(refused.err, archive + ": File access denied.\n");
  EXPECT_TRUE(ReadBytes(folder / "Data.vfs") == original);
  EXPECT_EQ(fs::status(folder.Path() / "Data.vfs").permissions() & fs::perms::owner_write, fs::perms::none);
#ifndef _WIN32
  const fs::perms kept = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read;
  fs::permissions(folder.Path() / "Data.vfs", kept);
  ProcessResult edited = RunKvfsProcess({"delete", archive, "readme.txt"});
  EXPECT_EQ(edited.exitCode, 0) << edited.err;
  EXPECT_EQ(fs::status(folder.Path() / "Data.vfs").permissions(), kept);
#else
  fs::permissions(folder.Path() / "Data.vfs", fs::perms::owner_write, fs::perm_options::add);
#endif
}

#ifdef _WIN32
// The game holds its archive while it runs, longer than any wait for a
// scanner to let go: the edit fails, saying so, and leaves the archive and
// no temporary file; Ctrl+C while it waits for the archive removes the
// temporary too.
TEST_F(KvfsEditTest, ArchiveHeldByTheGameIsLeftAsItWas) {
  FileHolder game(PathOf(folder / "Data.vfs"), -1);
  ASSERT_TRUE(game.Holds());
  auto temporaries = [&] {
    std::vector<std::string> tree = ListTree(folder.Path());
    return std::count_if(tree.begin(), tree.end(), [](const std::string& path) { return path.rfind("~kv", 0) == 0; });
  };
  ProcessResult held = RunKvfsProcess({"add", archive, Source("new.txt")});
  EXPECT_EQ(held.exitCode, 1);
  EXPECT_THAT(held.err, StartsWith(archive + ": ")) << "the failure names the archive";
  EXPECT_EQ(held.out, "");
  EXPECT_EQ(temporaries(), 0);
  EXPECT_TRUE(ReadBytes(folder / "Data.vfs") == original);

  bool sawTemporary = false, pressed = false;
  ProcessOptions options;
  options.whileRunning = [&](unsigned long process) {
    HANDLE running = OpenProcess(SYNCHRONIZE, FALSE, process);
    while (!(sawTemporary = temporaries() > 0) && WaitForSingleObject(running, 10) == WAIT_TIMEOUT) {
    }
    CloseHandle(running);
    pressed = PressControlKeyIn(process, false);
  };
  ProcessResult interrupted = RunKvfsProcess({"delete", archive, "readme.txt"}, options);
  if (!pressed) GTEST_SKIP() << "Ctrl+C cannot be pressed in kvfs's console here";
  EXPECT_TRUE(sawTemporary) << "kvfs ended before it wrote the new archive";
  EXPECT_TRUE(static_cast<DWORD>(interrupted.exitCode) == STATUS_CONTROL_C_EXIT || interrupted.exitCode == 0)
      << interrupted.exitCode << " " << interrupted.err;
  EXPECT_EQ(interrupted.out, "");
  EXPECT_EQ(temporaries(), 0);
  EXPECT_TRUE(ReadBytes(folder / "Data.vfs") == original);
}
#else
// Whether the file system of `place` has unnamed files, asked of the
// kernel itself: the fault shim may refuse them to this process.
bool FileSystemHasUnnamedFiles(const fs::path& place) {
  const long fd = syscall(SYS_openat, AT_FDCWD, place.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  close(static_cast<int>(fd));
  return true;
}

// On a terminal the bar counts the new archive's bytes and is gone at the
// end; every line stands whole, the log after the archive is in place.
TEST_F(KvfsEditTest, ProgressBarOnATerminalLeavesEveryLineWhole) {
  WriteBytes(folder / "src/big", std::string(9 * 1024 * 1024, 'b'));  // more than two pieces of the copy
  TerminalResult result = RunKvfsOnTerminal({"add", "--into", "Модели", archive, Source("big")});
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_THAT(ScreenLines(result.terminal),
              ElementsAre("Добавлен Модели\\big", "Изменение архива завершено. Добавлено: 1, заменено: 0, удалено: 0.",
                          ""));
  EXPECT_THAT(result.terminal, HasSubstr("[" + std::string(40, '#') + "] 100%"));
  EXPECT_THAT(result.terminal, ::testing::ContainsRegex("\\] [1-9][0-9]?%"));
}

// The new archive does not fit on the disk: the archive stays, and so does
// the room the failed edit took.
TEST_F(KvfsEditTest, FullDiskLeavesTheArchiveAndNoTemporary) {
  Mount disk;
  if (!disk.Tmpfs(folder.Path() / "disk", "size=256k")) GTEST_SKIP() << disk.why;
  const std::string bytes = ArchiveBuilder().First({{"a", std::string(100 * 1024, 'a')}}).Build();
  WriteBytes(folder / "disk/t.vfs", bytes);
  WriteBytes(folder / "src/big", std::string(100 * 1024, 'b'));
  const std::string onDisk = Utf8FromNative(folder / "disk/t.vfs");
  for (const char* option : {"--into=x", "--backup"}) {
    SCOPED_TRACE(option);
    ProcessResult result = RunKvfsProcess({"add", option, onDisk, Source("big")});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_THAT(result.err, HasSubstr(": I/O error 112.\n"));
    EXPECT_THAT(ListTree(folder.Path() / "disk"), ElementsAre("t.vfs"));
    EXPECT_TRUE(ReadBytes(folder / "disk/t.vfs") == bytes);
  }
  ProcessResult fits = RunKvfsProcess({"add", onDisk, Source("new.txt")});
  EXPECT_EQ(fits.exitCode, 0) << fits.err;
}

// kvfs stops itself while it copies the file it adds, the one copy of its
// size, into the new archive, and is ended there by a signal: interrupted,
// it removes the temporary it was writing; killed outright, it leaves none
// where the file system has unnamed files. The archive stays as it was
// either way.
TEST_F(KvfsEditTest, InterruptOrKillDuringTheRewriteLeavesTheArchive) {
  const std::string bytes = ArchiveBuilder().First({{"a", "A"}, {"b", std::string(1000, 'b')}}).Build();
  WriteBytes(folder / "src/stop", std::string(65543, 's'));
  struct Case {
    const char* what;
    int signal;  // 0: SIGKILL
    bool unnamedFiles;
  } cases[] = {
      {"SIGINT, named temporary", SIGINT, false},
      {"SIGTERM, named temporary", SIGTERM, false},
      {"SIGHUP, unnamed file", SIGHUP, true},
      {"SIGKILL, unnamed file", 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.unnamedFiles && !FileSystemHasUnnamedFiles(folder.Path())) continue;
    WriteBytes(folder / "Data.vfs", bytes);
    ProcessResult result = RunKvfsProcess(
        {"add", "--backup", archive, Source("stop")},
        {.errIntoOut = false,
         .environment = {"LD_PRELOAD=" + (ProgramFolder() / "kvfs-fault-shim.so").string(),
                         "KVFS_FAULT_UNDER=" + folder.Path().string(), "KVFS_FAULT_STOP_AT_COPY_OF=65543",
                         std::string("KVFS_FAULT_NO_TMPFILE=") + (c.unnamedFiles ? "0" : "1")},
         .signalWhenStopped = c.signal});
    EXPECT_TRUE(result.stopped);
    EXPECT_EQ(result.exitCode, 128 + (c.signal == 0 ? SIGKILL : c.signal));
    EXPECT_TRUE(ReadBytes(folder / "Data.vfs") == bytes);
    EXPECT_THAT(ListTree(folder.Path()),
                ::testing::Not(::testing::Contains(::testing::AnyOf(HasSubstr(".kvfs"), HasSubstr(".bak")))));
  }
}
#endif

}  // namespace
}  // namespace kvfs::test
