#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <new>
#include <stdexcept>

#include "io/Error.h"
#include "io/FileSystem.h"
#include "io/Interrupt.h"
#include "io/WaitClock.h"
#include "tests/support/TempFolder.h"

#ifdef _WIN32
#include <windows.h>

#include "tests/support/Process.h"
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>

#include "tests/support/Mount.h"
#endif

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <vector>
#include <functional>
#include <mutex>
#include <optional>
#include <random>
#include <thread>

namespace kvfs::test {
namespace {

using ::testing::ElementsAre;
namespace fs = std::filesystem;

int CodeOf(const std::function<void()>& operation) {
  try {
    operation();
  } catch (const Error& error) {
    return error.SystemCode();
  }
  return 0;
}

TEST(IoError, TextsOfTheRunTime) {
  struct Case {
    int code;
    std::string text;
    std::string boxText;
  } cases[] = {
      {2, "File not found", "File not found."},
      {3, "Invalid filename", "Invalid filename."},
      {4, "Too many open files", "Too many open files."},
      {5, "File access denied", "File access denied."},
      {112, "I/O error 112", "I/O error 112."},
      {131, "I/O error 131", "I/O error 131."},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Error::Io(c.code).what(), c.text);
    EXPECT_EQ(Error::Io(c.code).SystemCode(), c.code);
    EXPECT_EQ(ErrorBoxText(c.text), c.boxText);
  }
}

TEST(IoError, BoxAddsAFullStopOnlyAfterCharactersThatSortAfterIt) {
  struct Case {
    std::string text;
    std::string shown;
  } cases[] = {
      {"", ""},
      {"Done.", "Done."},
      {"a-", "a-"},
      {"a,", "a,"},
      {"a/", "a/."},
      {"(пустое имя)", "(пустое имя)"},
      {"Недопустимый размер файла в архиве: я", "Недопустимый размер файла в архиве: я."},
  };
  for (const Case& c : cases) EXPECT_EQ(ErrorBoxText(c.text), c.shown) << c.text;
}

// Every front end words a failure that leaves a command the same way.
TEST(IoError, FailuresOfEveryKindAreWordedOneWay) {
  EXPECT_EQ(Error::TextOf(Error::Io(code::kFileNotFound)), "File not found");
  EXPECT_EQ(Error::TextOf(Error::Io(code::kFileNotFound).WithPath("a.vfs")), "a.vfs: File not found");
  EXPECT_EQ(Error::TextOf(std::bad_alloc()), "Out of memory");
  EXPECT_EQ(Error::TextOf(std::runtime_error("TProgressBar property out of range")),
            "TProgressBar property out of range");
}

TEST(NativePath, Utf8RoundTripsThroughTheSystemsForm) {
  // One row for every length of a UTF-8 sequence and for the edges of each
  // lead byte's range; on POSIX systems the native form is UTF-8 itself, so
  // the decoding shows in the code points and the UTF-16 length.
  struct Case {
    std::string utf8;
    std::u32string codePoints;
    size_t utf16Units;
  } cases[] = {
      {"a/b", U"a/b", 3},
      {"\xC2\x80\xDF\xBF", U"\u0080\u07FF", 2},
      {"\xD0\xAF", U"Я", 1},
      {"\xE0\xA0\x80", U"\u0800", 1},
      {"\xE0\xBF\xBF", U"\u0FFF", 1},
      {"\xE0\xA4\x85", U"\u0905", 1},
      {"\xE1\x80\x80\xEF\xBF\xBF", U"\u1000\uFFFF", 2},
      {"\xE2\x82\xAC", U"€", 1},
      {"\xF0\x90\x80\x80\xF4\x8F\xBF\xBF", U"\U00010000\U0010FFFF", 4},
  };
  for (const Case& c : cases) {
    NativeString native = NativeFromUtf8(c.utf8);
    EXPECT_EQ(Utf8FromNative(native), c.utf8);
    EXPECT_EQ(CodePointsFromUtf8(c.utf8), c.codePoints);
    EXPECT_EQ(Utf16Length(native), c.utf16Units);
    std::string encoded;
    for (char32_t c32 : c.codePoints) AppendUtf8(encoded, c32);
    EXPECT_EQ(encoded, c.utf8);
  }
}

// Whether this system writes new files unnamed in `folder` (a file system
// may refuse; a fault shim may refuse for the test run as a whole).
bool UnnamedFilesIn(const fs::path& folder) {
#ifdef _WIN32
  (void)folder;
  return false;
#else
  int fd = open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  close(fd);
  return true;
#endif
}

class FileSystemTest : public ::testing::Test {
 protected:
  FileSystem& files = SystemFileSystem();
  TempFolder folder;
};

TEST_F(FileSystemTest, FailuresCarryWindowsCodes) {
  fs::create_directory(folder.Path() / "dir");
  WriteBytes(folder / "file", "x");
  struct Case {
    const char* what;
    std::function<void()> operation;
    int code;
  } cases[] = {
      {"missing file", [&] { files.OpenForReading(folder / "absent"); }, 2},
      {"missing folder on the way", [&] { files.OpenForReading(folder / "none/absent"); }, 3},
      {"folder opened as a file", [&] { files.OpenForReading(folder / "dir"); }, 5},
      {"negative position", [&] { files.OpenForReading(folder / "file")->Seek(-1); }, 131},
      {"new file in a missing folder", [&] { files.CreateReplacement(folder / "none/new"); }, 3},
      {"file in a folder that is a file", [&] { files.CreateReplacement(folder / "file/new"); }, 3},
      {"file replacing a folder",
       [&] {
         auto file = files.CreateReplacement(folder / "dir");
         file->Commit();
       },
       5},
      {"file written in another folder replacing a folder",
       [&] {
         auto file = files.CreateUnpublished(folder / "dir", folder.Path().native());
         file->Commit();
       },
       5},
  };
  for (const Case& c : cases) EXPECT_EQ(CodeOf(c.operation), c.code) << c.what;
  EXPECT_THAT(ListTree(folder.Path()), ElementsAre("dir/", "file")) << "nothing is left of the failed files";
}

TEST_F(FileSystemTest, ReplacementAppearsOnlyWhenCommitted) {
  for (bool targetExists : {true, false}) {
    SCOPED_TRACE(targetExists ? "existing target" : "new target");
    TempFolder place;
    const std::vector<std::string> before = targetExists ? std::vector<std::string>{"target"} : std::vector<std::string>{};
    if (targetExists) WriteBytes(place / "target", "old");
    {
      auto file = files.CreateReplacement(place / "target");
      file->Write("new", 3);
      const char* refused = std::getenv("KVFS_FAULT_NO_TMPFILE");
      const bool unnamed = UnnamedFilesIn(place.Path());
      if (refused != nullptr && std::string(refused) == "1") {
        EXPECT_FALSE(unnamed) << "the fault shim is in effect";
      }
      EXPECT_EQ(ListTree(place.Path()).size(), before.size() + (unnamed ? 0u : 1u))
          << "an unnamed file, or a temporary name beside the target";
      if (targetExists) {
        EXPECT_EQ(ReadBytes(place / "target"), "old");
      } else {
        EXPECT_FALSE(fs::exists(place.Path() / "target")) << "a new target appears only when complete";
      }
    }
    EXPECT_EQ(ListTree(place.Path()), before) << "a file destroyed uncommitted leaves nothing";
    if (targetExists) {
      EXPECT_EQ(ReadBytes(place / "target"), "old");
    }

    auto file = files.CreateReplacement(place / "target");
    file->Write("new", 3);
    file->Commit();
    EXPECT_THAT(ListTree(place.Path()), ElementsAre("target"));
    EXPECT_EQ(ReadBytes(place / "target"), "new");
  }
}

TEST_F(FileSystemTest, NewTargetTakenWhileBeingWrittenIsReplaced) {
  // Another program creates the name while the file is written.
  auto file = files.CreateReplacement(folder / "target");
  file->Write("ours", 4);
  WriteBytes(folder / "target", "theirs");
  file->Commit();
  EXPECT_THAT(ListTree(folder.Path()), ElementsAre("target")) << "no temporary name is left";
  EXPECT_EQ(ReadBytes(folder / "target"), "ours");
}

TEST_F(FileSystemTest, ReadingStopsAtTheEndAndPositionMovesByWhatWasRead) {
  WriteBytes(folder / "file", "0123456789");
  auto file = files.OpenForReading(folder / "file");
  EXPECT_EQ(file->Size(), 10);
  file->Seek(7);
  char buffer[8] = {};
  EXPECT_EQ(file->Read(buffer, 8), 3u);
  EXPECT_EQ(std::string(buffer, 3), "789");
  EXPECT_EQ(file->Position(), 10);
  file->Seek(1000);
  EXPECT_EQ(file->Read(buffer, 8), 0u);
  EXPECT_EQ(file->Position(), 1000);
}

TEST_F(FileSystemTest, CopyTakesTheBytesThatExist) {
  std::string data(700 * 1024, 'q');
  data[12345] = 'z';
  WriteBytes(folder / "source", data);
  auto source = files.OpenForReading(folder / "source");
  auto target = files.CreateReplacement(folder / "copy");
  EXPECT_EQ(target->CopyFrom(*source, 10, 0x7FFFFFFF), data.size() - 10);
  EXPECT_EQ(source->Position(), 0) << "a copy reads by position";
  target->Commit();
  EXPECT_EQ(ReadBytes(folder / "copy"), data.substr(10));
}

TEST_F(FileSystemTest, FileWrittenInOneFolderIsCommittedWholeInAnother) {
  // As a writer does: the output folder holds the file until it is put at
  // its target in a block's folder below.
  std::string data(300 * 1024, '\0');
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7 / 3);
  for (bool targetExists : {true, false}) {
    for (bool commit : {true, false}) {
      SCOPED_TRACE(std::string(targetExists ? "existing target" : "new target") + (commit ? "" : ", not committed"));
      TempFolder place;
      fs::create_directories(place.Path() / "block");
      if (targetExists) WriteBytes(place / "block/target", "old");
      const std::vector<std::string> before = targetExists ? std::vector<std::string>{"target"}
                                                           : std::vector<std::string>{};
      {
        auto file = files.CreateUnpublished(place / "block/target", place.Path().native());
        file->Write(data.data(), data.size());
        EXPECT_EQ(ListTree(place.Path() / "block"), before) << "nothing beside the target until the commit";
        if (commit) file->Commit();
      }
      if (commit || targetExists) {
        EXPECT_THAT(ListTree(place.Path()), ElementsAre("block/", "block/target"))
            << "nothing left in the first folder";
        EXPECT_TRUE(ReadBytes(place / "block/target") == (commit ? data : std::string("old")));
      } else {
        EXPECT_THAT(ListTree(place.Path()), ElementsAre("block/"));
      }
    }
  }
}

TEST_F(FileSystemTest, ReadAtFromSeveralThreadsBesideSeekAndRead) {
  // Writers read the archive by position while the run's thread walks its
  // directory: small reads (served from a window read ahead), seeks, and
  // larger reads.
  std::string data(1 << 20, '\0');
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 131 + i / 251);
  WriteBytes(folder / "archive", data);
  auto file = files.OpenForReading(folder / "archive");
  const int64_t size = static_cast<int64_t>(data.size());
  // The bytes expected at `position`, as many as a read of `count` gets.
  auto expected = [&](int64_t position, size_t count) {
    return position >= size ? std::string() : data.substr(static_cast<size_t>(position), count);
  };
  std::atomic<int> wrong{0};
  std::vector<std::thread> writers;
  for (unsigned seed = 1; seed <= 3; ++seed) {
    writers.emplace_back([&, seed] {
      std::mt19937 random(seed);
      std::vector<char> buffer(100000);
      for (int read = 0; read < 1000; ++read) {
        const int64_t position = random() % (size + 1000);
        const size_t count = read % 3 == 0 ? random() % 64 + 1 : random() % buffer.size() + 1;
        const size_t got = file->ReadAt(position, buffer.data(), count);
        if (std::string(buffer.data(), got) != expected(position, count)) ++wrong;
      }
    });
  }
  std::mt19937 random(0);
  int walkWrong = 0;
  char buffer[5000];
  for (int step = 0; step < 3000; ++step) {
    const int64_t position = random() % (size + 100);
    file->Seek(position);
    for (int small = 0; small < 4; ++small) {
      const int64_t at = file->Position();
      const size_t count = step % 50 == 0 ? sizeof buffer : random() % 32 + 1;
      const size_t got = file->Read(buffer, count);
      if (std::string(buffer, got) != expected(at, count) || file->Position() != at + static_cast<int64_t>(got)) {
        ++walkWrong;
      }
    }
  }
  for (std::thread& writer : writers) writer.join();
  EXPECT_EQ(wrong, 0) << "reads by position";
  EXPECT_EQ(walkWrong, 0) << "the walk's reads";
}

TEST_F(FileSystemTest, CommitAtATargetOnAnotherFileSystemFailsWithCode17) {
#ifdef _WIN32
  GTEST_SKIP() << "needs a folder on another volume, which this test cannot make";
#else
  Mount other;
  if (!other.Tmpfs(folder.Path() / "other", "size=1m")) GTEST_SKIP() << other.why;
  fs::create_directory(folder.Path() / "work");
  for (bool targetExists : {false, true}) {
    SCOPED_TRACE(targetExists ? "existing target" : "new target");
    if (targetExists) WriteBytes(folder / "other/target", "old");
    EXPECT_EQ(CodeOf([&] {
                auto file = files.CreateUnpublished(folder / "other/target", folder / "work");
                file->Write("new", 3);
                file->Commit();
              }),
              17);
    EXPECT_THAT(ListTree(folder.Path() / "work"), ElementsAre()) << "the file is removed";
    EXPECT_EQ(ListTree(folder.Path() / "other"),
              targetExists ? std::vector<std::string>{"target"} : std::vector<std::string>{});
    if (targetExists) {
      EXPECT_EQ(ReadBytes(folder / "other/target"), "old");
    }
  }
#endif
}

TEST_F(FileSystemTest, WritersStartingAtOnceOnAnotherFileSystemCopyTheirFiles) {
  // Writers start their first copies together, as a run's do: the kernel
  // does not copy from the archive's file system onto the tmpfs, and each
  // finds that out at once and goes on by reading and writing.
#ifdef _WIN32
  GTEST_SKIP() << "needs a folder on another volume, which this test cannot make";
#else
  Mount other;
  if (!other.Tmpfs(folder.Path() / "other", "size=4m")) GTEST_SKIP() << other.why;
  constexpr int kWriters = 8;
  std::string data(kWriters * 64 * 1024, '\0');
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7 / 3);
  WriteBytes(folder / "archive", data);
  auto archive = files.OpenForReading(folder / "archive");
  std::mutex mutex;
  std::condition_variable allMade;
  int made = 0;
  std::vector<int> codes(kWriters, 0);
  std::vector<std::thread> writers;
  for (int writer = 0; writer < kWriters; ++writer) {
    writers.emplace_back([&, writer] {
      codes[writer] = CodeOf([&] {
        auto file = files.CreateUnpublished(folder / ("other/f" + std::to_string(writer)), folder / "other");
        {
          std::unique_lock<std::mutex> lock(mutex);
          ++made;
          allMade.notify_all();
          allMade.wait(lock, [&] { return made == kWriters; });
        }
        file->CopyFrom(*archive, writer * 64 * 1024, 64 * 1024);
        file->Commit();
      });
    });
  }
  for (std::thread& writer : writers) writer.join();
  for (int writer = 0; writer < kWriters; ++writer) {
    EXPECT_EQ(codes[writer], 0) << writer;
    EXPECT_TRUE(ReadBytes(folder / ("other/f" + std::to_string(writer))) == data.substr(writer * 64 * 1024, 64 * 1024))
        << writer;
  }
#endif
}

TEST_F(FileSystemTest, FoldersAndFilesAreToldApart) {
  fs::create_directory(folder.Path() / "dir");
  WriteBytes(folder / "file", "x");
  EXPECT_TRUE(files.FolderExists(folder / "dir"));
  EXPECT_FALSE(files.FolderExists(folder / "file"));
  EXPECT_TRUE(files.FileExists(folder / "file"));
  EXPECT_FALSE(files.FileExists(folder / "dir"));
  EXPECT_FALSE(files.FileExists(folder / "absent"));

  EXPECT_TRUE(files.CreateFolder(folder / "new"));
  EXPECT_FALSE(files.CreateFolder(folder / "new")) << "exists already";
  EXPECT_FALSE(files.CreateFolder(folder / "a/b")) << "one level only";
  EXPECT_FALSE(files.CreateFolder(folder / "file"));
}

TEST_F(FileSystemTest, IdentityFollowsTheFileNotThePath) {
  WriteBytes(folder / "file", "x");
  WriteBytes(folder / "other", "x");
  fs::create_hard_link(folder.Path() / "file", folder.Path() / "link");
  auto open = files.OpenForReading(folder / "file");
  EXPECT_EQ(files.Identify(folder / "file"), open->Identity());
  EXPECT_EQ(files.Identify(folder / "link"), open->Identity());
  EXPECT_NE(files.Identify(folder / "other"), open->Identity());
  EXPECT_FALSE(files.Identify(folder / "absent").has_value());
}

TEST_F(FileSystemTest, ArchiveOpenForReadingSharesWriting) {
  WriteBytes(folder / "file", "abc");
  auto reading = files.OpenForReading(folder / "file");
  // Another program may still write the archive while we read it.
  std::ofstream other(PathOf(folder / "file"), std::ios::binary | std::ios::app);
  EXPECT_TRUE(other.good());
}

#ifdef _WIN32
// The name of the one temporary file beside the target in `folder`.
fs::path TemporaryIn(const fs::path& folder) {
  for (const fs::directory_entry& item : fs::directory_iterator(folder)) {
    if (item.path().filename().native().rfind(L"~kv", 0) == 0) return item.path();
  }
  return {};
}

TEST_F(FileSystemTest, FileHeldByAnotherProgramIsWaitedForAWhile) {
  // Another program holds the target, or the file being written, without
  // delete sharing: the rename over the target (or the removal of an
  // unfinished file) waits for it to let go, and gives up after a while: a
  // moment for a target (the game holds it while it runs), 10 s or more
  // for the new file (a scanner reads it first, some for seconds).
  enum class Held { Target, Temporary };
  struct Case {
    const char* what;
    Held held;
    int milliseconds;  // negative: until the end
    bool commit;
    int code;
    std::string content;
  } cases[] = {
      {"target held for a moment", Held::Target, 300, true, 0, "new"},
      {"new file held for a moment", Held::Temporary, 300, true, 0, "new"},
      {"unfinished file held for a moment when given up", Held::Temporary, 300, false, 0, "old"},
      {"target held until the end", Held::Target, -1, true, 5, "old"},
      {"new file held for 5 s", Held::Temporary, 5000, true, 0, "new"},
      {"new file held until the end", Held::Temporary, -1, true, 32, "old"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder place;
    WriteBytes(place / "target", "old");
    auto start = std::chrono::steady_clock::now();
    int code = CodeOf([&] {
      std::optional<FileHolder> outliving;  // still holding when the file ends
      auto file = files.CreateReplacement(place / "target");
      file->Write("new", 3);
      // A new file held until the end is let go once the rename gave up,
      // so that the file can then be removed.
      std::optional<FileHolder> untilGivenUp;
      std::optional<FileHolder>& holder = c.held == Held::Temporary && c.milliseconds < 0 ? untilGivenUp : outliving;
      holder.emplace(c.held == Held::Target ? PathOf(place / "target") : TemporaryIn(place.Path()), c.milliseconds);
      ASSERT_TRUE(holder->Holds());
      // Counted from here: the holder's start under a loaded Wine is no
      // part of the bound.
      start = std::chrono::steady_clock::now();
      if (c.commit) file->Commit();
    });
    EXPECT_EQ(code, c.code);
    // Not a measure of speed: a failure must come, and in bounded time.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(40));
    EXPECT_THAT(ListTree(place.Path()), ElementsAre("target")) << "no temporary file is left";
    EXPECT_EQ(ReadBytes(place / "target"), c.content);
  }
}
// In place while it lives: moves on by each pause at once, and counts them.
class InstantWaitClock final : public WaitClock {
 public:
  InstantWaitClock() { UseWaitClock(this); }
  ~InstantWaitClock() override { UseWaitClock(nullptr); }
  uint64_t Milliseconds() override { return now; }
  void Pause(uint32_t milliseconds) override {
    now += milliseconds;
    ++pauses;
  }
  uint64_t now = 0;
  int pauses = 0;
};

TEST_F(FileSystemTest, NewFileHeldUntilTheEndIsWaitedForLongerTheLargerItIs) {
  // A scanner reads a new file whole before it lets go: the rename waits
  // 10 s, and 1 s more for each 4 MiB of the file.
  struct Case {
    const char* what;
    size_t mebibytes;
    uint64_t waited;
  } cases[] = {
      {"empty", 0, 10000},
      {"90 MiB", 90, 32000},
  };
  const std::string mebibyte(1 << 20, 'x');
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder place;
    InstantWaitClock clock;
    int code = CodeOf([&] {
      auto file = files.CreateReplacement(place / "target");
      for (size_t written = 0; written < c.mebibytes; ++written) file->Write(mebibyte.data(), mebibyte.size());
      FileHolder holder(TemporaryIn(place.Path()), -1);
      ASSERT_TRUE(holder.Holds());
      file->Commit();
    });
    EXPECT_EQ(code, ERROR_SHARING_VIOLATION);
    EXPECT_EQ(clock.now, c.waited);
    EXPECT_THAT(ListTree(place.Path()), ElementsAre()) << "no temporary file is left";
  }
}

TEST_F(FileSystemTest, MoveRefusedForAnotherReasonThanAHoldFailsAtOnce) {
  // The target's folder removed while the file was written: waiting cannot
  // help, so the failure comes from the first attempt, without a pause.
  TempFolder place;
  fs::create_directory(place.Path() / "gone");
  InstantWaitClock clock;
  int code = CodeOf([&] {
    auto file = files.CreateUnpublished(place / "gone/target", place.Path());
    file->Write("new", 3);
    fs::remove(place.Path() / "gone");
    file->Commit();
  });
  EXPECT_EQ(code, ERROR_PATH_NOT_FOUND);
  EXPECT_EQ(clock.pauses, 0);
  EXPECT_THAT(ListTree(place.Path()), ElementsAre()) << "no temporary file is left";
}

TEST_F(FileSystemTest, OnlyAnotherItemsShortNameIsAnAlias) {
  // Wine, as Windows, resolves a long name's short (8.3) name to its file,
  // and compares names ignoring case: a name that differs from the item's
  // own only in case is that item's own name, not an alias.
  TempFolder place;
  WriteBytes(place / "Textures_normal.dds", "long");
  WriteBytes(place / "own~1.txt", "own");
  wchar_t shortPath[MAX_PATH];
  ASSERT_GT(GetShortPathNameW(NativeString(place / "Textures_normal.dds").c_str(), shortPath, MAX_PATH), 0u);
  const std::string shortName = Utf8FromNative(fs::path(shortPath).filename().native());
  ASSERT_NE(shortName, "Textures_normal.dds") << "this file system makes no short names";
  struct Case {
    std::string asked;
    std::optional<std::string> ownName;
  } cases[] = {
      {shortName, "Textures_normal.dds"},
      {"own~1.txt", std::nullopt},
      {"OWN~1.TXT", std::nullopt},
      {"OTHER~1.TXT", std::nullopt},
  };
  for (const Case& c : cases) {
    std::optional<NativeString> ownName = files.OwnNameBehindAlias(place / c.asked);
    EXPECT_EQ(ownName ? std::optional<std::string>(Utf8FromNative(*ownName)) : std::nullopt, c.ownName) << c.asked;
  }
}
#else
TEST_F(FileSystemTest, InterruptRemovesTheFileBeingWritten) {
  // Ctrl-C, the end of a session (the terminal closed) and a plain kill.
  for (int signal : {SIGINT, SIGHUP, SIGTERM}) {
    for (bool targetExists : {true, false}) {
      SCOPED_TRACE(std::string(strsignal(signal)) + (targetExists ? ", existing target" : ", new target"));
      TempFolder place;
      if (targetExists) WriteBytes(place / "target", "old");
      pid_t child = fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        InstallInterruptCleanup();
        auto file = SystemFileSystem().CreateReplacement(place / "target");
        file->Write("partial", 7);
        raise(signal);
        _exit(0);  // not reached: the signal ends the process
      }
      int status = 0;
      waitpid(child, &status, 0);
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal);
      EXPECT_EQ(ListTree(place.Path()), targetExists ? std::vector<std::string>{"target"} : std::vector<std::string>{});
    }
  }
}

// A temporary name that another program's file has taken since it was
// remembered is that program's: the removal at an interrupt leaves it.
TEST_F(FileSystemTest, InterruptLeavesAnotherFileAtATemporaryName) {
  TempFolder place;
  WriteBytes(place / "target", "old");
  auto file = files.CreateReplacement(place / "target");
  file->Write("partial", 7);
  std::vector<std::string> names = ListTree(place.Path());
  names.erase(std::remove(names.begin(), names.end(), "target"), names.end());
  if (names.empty()) GTEST_SKIP() << "the file being written has no name here (an unnamed file)";
  ASSERT_EQ(names.size(), 1u);
  WriteBytes(place / "other", "another program's");
  fs::rename(place.Path() / "other", place.Path() / names[0]);
  RemoveTemporaryFiles();
  EXPECT_EQ(ReadBytes(place / names[0]), "another program's");
  EXPECT_EQ(ReadBytes(place / "target"), "old");
}

TEST_F(FileSystemTest, NewFilesTakeTheModeTheUmaskAllows) {
  // Made with mode 0666, less the umask, as any new file: linked at a new
  // target, or linked under a temporary name and renamed over an existing
  // one (where unnamed files are refused, as under the fault shim, created
  // under a temporary name).
  const mode_t saved = umask(0);
  struct Case {
    mode_t umask;
    mode_t mode;
  } cases[] = {{022, 0644}, {027, 0640}, {002, 0664}, {0, 0666}};
  for (const Case& c : cases) {
    for (bool targetExists : {true, false}) {
      char trace[48];
      std::snprintf(trace, sizeof trace, "umask %03o, %s", unsigned(c.umask), targetExists ? "existing target" : "new target");
      SCOPED_TRACE(trace);
      TempFolder place;
      if (targetExists) WriteBytes(place / "target", "old");
      umask(c.umask);
      auto file = files.CreateReplacement(place / "target");
      file->Write("new", 3);
      file->Commit();
      struct stat info {};
      EXPECT_EQ(stat((place / "target").c_str(), &info), 0);
      char mode[8], expected[8];
      std::snprintf(mode, sizeof mode, "%04o", unsigned(info.st_mode & 07777));
      std::snprintf(expected, sizeof expected, "%04o", unsigned(c.mode));
      EXPECT_STREQ(mode, expected);
    }
  }
  umask(saved);
}
#endif

// One rule splits a path into its folder and name on each system: "C:" and
// "\\" only on Windows, a root keeps its separator, "." for a bare name.
TEST(SplitPathTest, FolderAndNameByTheSystemsRule) {
  struct Case {
    const char* path;
    const char* folder;
    const char* name;
    const char* holding;
  };
  const std::vector<Case> cases = {
      {"dir/a.vfs", "dir", "a.vfs", "dir"},
      {"/a.vfs", "/", "a.vfs", "/"},
      {"a.vfs", "", "a.vfs", "."},
      {"dir/sub/", "dir/sub", "", "dir/sub"},
#ifdef _WIN32
      {"C:\\Games\\a.vfs", "C:\\Games", "a.vfs", "C:\\Games"},
      {"C:\\a.vfs", "C:\\", "a.vfs", "C:\\"},
      {"C:a.vfs", "C:", "a.vfs", "C:"},
      {"C:/my.games/a.b.vfs", "C:/my.games", "a.b.vfs", "C:/my.games"},
#else
      {"dir\\a.vfs", "", "dir\\a.vfs", "."},
      {"dir/c:a.vfs", "dir", "c:a.vfs", "dir"},
#endif
  };
  for (const Case& c : cases) {
    PathParts parts = SplitPath(NativeFromUtf8(c.path));
    EXPECT_EQ(Utf8FromNative(parts.folder), c.folder) << c.path;
    EXPECT_EQ(Utf8FromNative(parts.name), c.name) << c.path;
    EXPECT_EQ(Utf8FromNative(FolderHolding(NativeFromUtf8(c.path))), c.holding) << c.path;
  }
}

}  // namespace
}  // namespace kvfs::test
