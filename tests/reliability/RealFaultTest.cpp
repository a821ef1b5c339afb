// Real faults on this system's disks: a full disk, a read-only output
// folder, an archive on a read-only mount, and an unprivileged user. Tests
// run as root here, so permissions alone prove nothing: they mount a small
// tmpfs or a read-only bind mount inside their own temporary folder, or run
// kvfs as "nobody" through setpriv, and skip where the machine refuses.
// On Windows: a file held by another program, and Ctrl+Break during a run.

#ifndef _WIN32

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <sstream>

#include "archive/format/Cp1251.h"
#include "archive/Unpack.h"
#include "io/Error.h"
#include "tests/support/ArchiveBuilder.h"
#include "tests/support/Mount.h"
#include "tests/support/Process.h"
#include "tests/support/RecordingReporter.h"
#include "tests/support/TempFolder.h"

namespace kvfs::test {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Whether the file system of `folder` has unnamed files, asked of the
// kernel itself: the fault shim may refuse them to this process.
bool FileSystemHasUnnamedFiles(const fs::path& folder) {
  const long fd = syscall(SYS_openat, AT_FDCWD, folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  close(static_cast<int>(fd));
  return true;
}

std::string UnpackTo(const NativeString& archive, RecordingReporter& reporter, const NativeString& output = {}) {
  try {
    UnpackArchive(archive, reporter, SystemFileSystem(), output);
    return "";
  } catch (const Error& error) {
    return error.what();
  }
}

TEST(RealFaults, FullDiskEndsWithIoError112AndLosesNothing) {
  // A disk out of blocks while the big file is copied, and one out of
  // inodes when its file is to be made; the big file replaces an old one
  // (a temporary name) or is new (an unnamed file, to be linked).
  struct Case {
    const char* options;
    bool oldFile;
  } cases[] = {
      // The disk's own folder, "out", "keep" and the first file take the four.
      {"size=256k", true},
      {"nr_inodes=4", true},
      {"size=256k", false},
      // The disk's own folder, "out" and "small" take the three.
      {"nr_inodes=3", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.options) + (c.oldFile ? ", replacing a file" : ", a new file"));
    TempFolder place;
    Mount disk;
    if (!disk.Tmpfs(place.Path() / "disk", c.options)) GTEST_SKIP() << disk.why;
    const std::string big(1024 * 1024, 'x');
    const std::string archive =
        ArchiveBuilder().First({{"small", "s"}, {"keep", big}}).Chained("sub", {{"after", "a"}}).Build();
    WriteBytes(place / "t.vfs", archive);
    fs::create_directory(place.Path() / "disk" / "out");
    if (c.oldFile) WriteBytes(place / "disk/out/keep", "old content");

    RecordingReporter reporter;
    EXPECT_EQ(UnpackTo(place / "t.vfs", reporter, place / "disk/out"), "I/O error 112");
    EXPECT_THAT(reporter.lines, ElementsAre("Распакован small"));
    if (c.oldFile) {
      EXPECT_THAT(ListTree(place.Path() / "disk"), ElementsAre("out/", "out/keep", "out/small"))
          << "no temporary file is left on the full disk";
      EXPECT_EQ(ReadBytes(place / "disk/out/keep"), "old content");
    } else {
      EXPECT_THAT(ListTree(place.Path() / "disk"), ElementsAre("out/", "out/small")) << "no part of the new file";
    }
    EXPECT_EQ(ReadBytes(place / "disk/out/small"), "s");
    EXPECT_EQ(ReadBytes(place / "t.vfs"), archive);
  }
}

TEST(RealFaults, FullDiskWhereTheKernelCopiesWithinOneDisk) {
  // Archive and output on one file system: the data is copied in the kernel
  // (copy_file_range), which runs out of room there.
  TempFolder place;
  Mount disk;
  if (!disk.Tmpfs(place.Path() / "disk", "size=1536k")) GTEST_SKIP() << disk.why;
  const std::string archive = ArchiveBuilder().First({{"small", "s"}, {"keep", std::string(1024 * 1024, 'x')}}).Build();
  WriteBytes(place / "disk/t.vfs", archive);
  fs::create_directory(place.Path() / "disk" / "t");
  WriteBytes(place / "disk/t/keep", "old content");
  RecordingReporter reporter;
  EXPECT_EQ(UnpackTo(place / "disk/t.vfs", reporter), "I/O error 112");
  EXPECT_THAT(ListTree(place.Path() / "disk"), ElementsAre("t.vfs", "t/", "t/keep", "t/small"));
  EXPECT_EQ(ReadBytes(place / "disk/t/keep"), "old content");
  EXPECT_EQ(ReadBytes(place / "disk/t.vfs"), archive);
}

TEST(RealFaults, FullDiskWithRoomAgainCompletes) {
  TempFolder place;
  Mount disk;
  if (!disk.Tmpfs(place.Path() / "disk", "size=256k")) GTEST_SKIP() << disk.why;
  WriteBytes(place / "t.vfs", ArchiveBuilder().First({{"big", std::string(1024 * 1024, 'x')}}).Build());
  RecordingReporter full;
  EXPECT_EQ(UnpackTo(place / "t.vfs", full, place / "disk/out"), "I/O error 112");
  EXPECT_THAT(ListTree(place.Path() / "disk"), ElementsAre("out/"));

  // The space the failed run took is free again: a file that fits is written.
  WriteBytes(place / "t.vfs", ArchiveBuilder().First({{"big", std::string(200 * 1024, 'y')}}).Build());
  RecordingReporter fits;
  EXPECT_EQ(UnpackTo(place / "t.vfs", fits, place / "disk/out"), "");
  EXPECT_EQ(ReadBytes(place / "disk/out/big"), std::string(200 * 1024, 'y'));
}

TEST(RealFaults, ReadOnlyOutputFolder) {
  TempFolder place;
  const std::string archive = ArchiveBuilder().First({{"a", "new"}}).Build();
  WriteBytes(place / "t.vfs", archive);
  fs::create_directories(place.Path() / "source" / "existing");
  WriteBytes(place / "source/existing/a", "old");
  Mount readOnly;
  if (!readOnly.ReadOnlyBind(place.Path() / "source", place.Path() / "ro")) GTEST_SKIP() << readOnly.why;

  // An output folder that would have to be made there: the message box.
  RecordingReporter making;
  EXPECT_EQ(UnpackTo(place / "t.vfs", making, place / "ro/new"), "");
  EXPECT_THAT(making.messages,
              ElementsAre("Невозможно создать директория для распаковки: " + Utf8FromNative(place / "ro/new")));
  EXPECT_THAT(making.lines, IsEmpty());

  // An output folder that exists: the file cannot be written, neither over
  // the old one, which stays, nor as a new one (write-protected media is
  // code 19).
  RecordingReporter writing;
  EXPECT_EQ(UnpackTo(place / "t.vfs", writing, place / "ro/existing"), "I/O error 19");
  EXPECT_EQ(ReadBytes(place / "ro/existing/a"), "old");
  const std::string newFile = ArchiveBuilder().First({{"b", "new"}}).Build();
  WriteBytes(place / "new.vfs", newFile);
  RecordingReporter writingNew;
  EXPECT_EQ(UnpackTo(place / "new.vfs", writingNew, place / "ro/existing"), "I/O error 19");
  EXPECT_THAT(ListTree(place.Path() / "source"), ElementsAre("existing/", "existing/a"));
  EXPECT_EQ(ReadBytes(place / "t.vfs"), archive);

  // kvfs names the file that could not be written.
  ProcessResult result =
      RunKvfsProcess({"unpack", "--output", Utf8FromNative(place / "ro/existing"), Utf8FromNative(place / "new.vfs")});
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(result.err, Utf8FromNative(place / "ro/existing/b") + ": I/O error 19.\n");
}

// The output folder's files, each with its bytes.
std::vector<std::string> TreeWithBytes(const fs::path& folder) {
  std::vector<std::string> tree = ListTree(folder);
  for (std::string& item : tree) {
    if (item.back() != '/') item += " " + ReadBytes(folder / PathOf(NativeFromUtf8(item)));
  }
  return tree;
}

TEST(RealFaults, ReadOnlyBlockFolderEndsAsWithOneWriter) {
  // The block "Папка" is seen read only inside the output folder: one
  // writer fails at its first file; four, whose copies are made in the
  // output folder, fail there too, with the files before it published.
  const std::string archive = ArchiveBuilder()
                                  .First({{"a", "A"}, {"b", "B"}})
                                  .Chained(Name("Папка"), {{"f1", "1"}, {"f2", "2"}})
                                  .Chained(Name("Другая"), {{"g1", "3"}})
                                  .Build();
  ProcessResult results[2];
  std::vector<std::string> trees[2];
  for (unsigned jobs : {1u, 4u}) {
    SCOPED_TRACE(std::to_string(jobs) + " writers");
    TempFolder place;
    WriteBytes(place / "t.vfs", archive);
    fs::create_directories(place.Path() / "source");
    WriteBytes(place / "source/f2", "old f2");
    Mount readOnly;
    if (!readOnly.ReadOnlyBind(place.Path() / "source", place.Path() / "t" / "Папка")) GTEST_SKIP() << readOnly.why;
    ProcessResult& result = results[jobs == 1 ? 0 : 1];
    ProcessOptions separateErr;
    separateErr.errIntoOut = false;
    result = RunKvfsProcess({"unpack", "--jobs", std::to_string(jobs), Utf8FromNative(place / "t.vfs")}, separateErr);
    const std::string folder = Utf8FromNative(place.Path().native());
    if (result.err.find(folder) != std::string::npos) result.err.replace(result.err.find(folder), folder.size(), "<place>");
    trees[jobs == 1 ? 0 : 1] = TreeWithBytes(place.Path() / "t");
  }
  EXPECT_EQ(results[0].exitCode, 1);
  EXPECT_EQ(results[0].err, "<place>/t/Папка/f1: I/O error 19.\n");
  EXPECT_THAT(trees[0], ElementsAre("a A", "b B", "Папка/", "Папка/f2 old f2"));
  EXPECT_EQ(results[1].exitCode, results[0].exitCode);
  EXPECT_EQ(results[1].out, results[0].out);
  EXPECT_EQ(results[1].err, results[0].err);
  EXPECT_EQ(trees[1], trees[0]);
}

TEST(RealFaults, ArchiveOnAReadOnlyMountUnpacks) {
  TempFolder place;
  const std::string archive =
      ArchiveBuilder().First({{"a", "A"}, {"t.vfs", "not over the archive"}}).Chained("b", {{"c", "C"}}).Build();
  fs::create_directory(place.Path() / "source");
  WriteBytes(place / "source/t.vfs", archive);
  Mount readOnly;
  if (!readOnly.ReadOnlyBind(place.Path() / "source", place.Path() / "ro")) GTEST_SKIP() << readOnly.why;

  RecordingReporter elsewhere;
  EXPECT_EQ(UnpackTo(place / "ro/t.vfs", elsewhere, place / "out"), "");
  EXPECT_THAT(elsewhere.lines, ::testing::Contains("Распаковка завершена. Распаковано: 2."));
  EXPECT_THAT(ListTree(place.Path() / "out"), ElementsAre("a", "b/", "b/c", "t.vfs"));
  EXPECT_EQ(ReadBytes(place / "out/t.vfs"), "not over the archive");
  EXPECT_EQ(ReadBytes(place / "ro/t.vfs"), archive);

  // Beside itself, on the read-only mount, the output folder cannot be made.
  RecordingReporter beside;
  EXPECT_EQ(UnpackTo(place / "ro/t.vfs", beside), "");
  EXPECT_THAT(beside.messages,
              ElementsAre("Невозможно создать директория для распаковки: " + Utf8FromNative(place / "ro/t")));
}

// kvfs run as "nobody": the archive needs only to be readable, and a folder
// it may not write into gives "File access denied".
class Unprivileged : public ::testing::Test {
 protected:
  struct Result {
    int status = -1;
    std::string out, err;
  };

  Result RunKvfsAsNobody(const std::string& arguments) {
    fs::path kvfs = fs::read_symlink("/proc/self/exe").parent_path() / "kvfs";
    std::string command = "setpriv --reuid=nobody --regid=nogroup --clear-groups " + kvfs.string() + " " +
                          arguments + " >" + (place.Path() / "stdout").string() + " 2>" +
                          (place.Path() / "stderr").string();
    Result result;
    int status = std::system(command.c_str());
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.out = ReadBytes(place.Path() / "stdout");
    result.err = ReadBytes(place.Path() / "stderr");
    return result;
  }

  void SetUp() override {
    if (getuid() != 0) GTEST_SKIP() << "needs root to become nobody";
    if (std::system("setpriv --reuid=nobody --regid=nogroup --clear-groups true 2>/dev/null") != 0) {
      GTEST_SKIP() << "setpriv cannot become nobody here";
    }
    if (access(fs::read_symlink("/proc/self/exe").parent_path().c_str(), R_OK | X_OK) != 0) {
      GTEST_SKIP() << "the build folder is not open to other users";
    }
    fs::permissions(place.Path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                      fs::perms::others_read | fs::perms::others_exec);
    fs::create_directory(place.Path() / "mine");
    chown((place.Path() / "mine").c_str(), 65534, 65534);
    fs::create_directory(place.Path() / "roots");
    WriteBytes(place / "t.vfs", archive);
    fs::permissions(place.Path() / "t.vfs", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  }

  TempFolder place;
  const std::string archive = ArchiveBuilder().First({{"a", "A"}}).Build();
};

TEST_F(Unprivileged, ReadOnlyArchiveUnpacksIntoAFolderOfItsOwn) {
  Result result = RunKvfsAsNobody("unpack --output " + (place.Path() / "mine" / "out").string() + " " +
                                  (place.Path() / "t.vfs").string());
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(ReadBytes(place.Path() / "mine" / "out" / "a"), "A");
  EXPECT_EQ(ReadBytes(place / "t.vfs"), archive);
}

TEST_F(Unprivileged, FolderItMayNotWriteIsAccessDenied) {
  // The output folder exists but belongs to root: the file cannot be made.
  Result result =
      RunKvfsAsNobody("unpack --output " + (place.Path() / "roots").string() + " " + (place.Path() / "t.vfs").string());
  EXPECT_EQ(result.err, Utf8FromNative(place / "roots/a") + ": File access denied.\n");
  EXPECT_EQ(result.status, 1);
  EXPECT_THAT(ListTree(place.Path() / "roots"), IsEmpty());
  EXPECT_EQ(ReadBytes(place / "t.vfs"), archive);
}

TEST_F(Unprivileged, OutputFolderItMayNotWriteWithBlockFoldersItMayEndsAsWithOneWriter) {
  // A shared game folder: the output folder and its files belong to root,
  // the block folders to the user. One writer makes nothing in the output
  // folder itself when the run writes no file of the first block there;
  // several writers, whose copies are made in the output folder, neither.
  const std::string blocks = ArchiveBuilder()
                                 .First({{"a", "A"}, {"b", "B"}})
                                 .Chained(Name("Папка"), {{"f1.txt", "1"}, {"f2.txt", "2"}})
                                 .Chained(Name("Другая"), {{"g1.txt", "3"}, {"g2.txt", "4"}})
                                 .Build();
  WriteBytes(place / "blocks.vfs", blocks);
  fs::permissions(place.Path() / "blocks.vfs", fs::perms::owner_read | fs::perms::others_read);
  const fs::path game = place.Path() / "game";
  struct Case {
    const char* options;
    std::vector<std::string> tree;  // of the one-writer run, which completes
  } cases[] = {
      {"--only 'Папка/*' --only 'Другая/*'",
       {"a old", "b old", "Другая/", "Другая/g1.txt 3", "Другая/g2.txt 4", "Папка/", "Папка/f1.txt 1",
        "Папка/f2.txt 2"}},
      {"--keep-existing",
       {"a old", "b old", "Другая/", "Другая/g1.txt 3", "Другая/g2.txt 4", "Папка/", "Папка/f1.txt 1",
        "Папка/f2.txt 2"}},
  };
  for (const Case& c : cases) {
    Result results[2];
    std::vector<std::string> trees[2];
    for (unsigned jobs : {1u, 4u}) {
      SCOPED_TRACE(std::string(c.options) + ", " + std::to_string(jobs) + " writers");
      fs::remove_all(game);
      for (const char* folder : {"Папка", "Другая"}) {
        fs::create_directories(game / folder);
        chown((game / folder).c_str(), 65534, 65534);
      }
      WriteBytes(game / "a", "old");
      WriteBytes(game / "b", "old");
      Result& result = results[jobs == 1 ? 0 : 1];
      result = RunKvfsAsNobody("unpack --jobs " + std::to_string(jobs) + " " + c.options + " --output " +
                               game.string() + " " + (place.Path() / "blocks.vfs").string());
      trees[jobs == 1 ? 0 : 1] = TreeWithBytes(game);
    }
    SCOPED_TRACE(c.options);
    EXPECT_EQ(results[0].err, "");
    EXPECT_EQ(results[0].status, 0);
    EXPECT_EQ(trees[0], c.tree);
    EXPECT_EQ(results[1].status, results[0].status);
    EXPECT_EQ(results[1].out, results[0].out);
    EXPECT_EQ(results[1].err, results[0].err);
    EXPECT_EQ(trees[1], trees[0]);
  }
}

// Faults that no disk at hand produces on demand, made by the fault shim
// (tests/support/FaultShim.c) preloaded into kvfs. Each fault hits only the
// files below the output folder.
class LibraryFaults : public ::testing::Test {
 protected:
  // kvfs unpacks `archive` with `jobs` writers; if it stops itself, it gets
  // `signalWhenStopped` there (0: SIGKILL).
  ProcessResult Unpack(const std::string& archive, std::vector<std::string> faults, unsigned jobs,
                       int signalWhenStopped = 0) {
    WriteBytes(place / "t.vfs", archive);
    faults.push_back("KVFS_FAULT_UNDER=" + (place.Path() / "t").string());
    return Kvfs({"unpack", "--jobs", std::to_string(jobs), Utf8FromNative(place / "t.vfs")}, std::move(faults),
                signalWhenStopped);
  }

  ProcessResult Kvfs(const std::vector<std::string>& arguments, std::vector<std::string> faults,
                     int signalWhenStopped = 0) {
    faults.push_back("LD_PRELOAD=" + (ProgramFolder() / "kvfs-fault-shim.so").string());
    return RunKvfsProcess(arguments,
                          {.errIntoOut = false, .environment = faults, .signalWhenStopped = signalWhenStopped});
  }

  TempFolder place;
};

TEST_F(LibraryFaults, FileThatCannotBeFinishedLosesNothing) {
  // A close that reports a write error (network and quota file systems do),
  // and a link that finds no room, at the end of a complete copy.
  struct Case {
    const char* what;
    std::vector<std::string> faults;
    bool oldFile;
    std::string err;
  } cases[] = {
      {"close fails, old file replaced", {"KVFS_FAULT_CLOSE=1", "KVFS_FAULT_NO_TMPFILE=0"}, true, "I/O error 1117.\n"},
      {"close fails, new file", {"KVFS_FAULT_CLOSE=1", "KVFS_FAULT_NO_TMPFILE=0"}, false, "I/O error 1117.\n"},
      {"close fails, new file on a file system without unnamed files",
       {"KVFS_FAULT_CLOSE=1", "KVFS_FAULT_NO_TMPFILE=1"}, false, "I/O error 1117.\n"},
      {"link finds the disk full, new file", {"KVFS_FAULT_LINK=1", "KVFS_FAULT_NO_TMPFILE=0"}, false,
       "I/O error 112.\n"},
  };
  for (const Case& c : cases) {
    for (unsigned jobs : {1u, 4u}) {
      SCOPED_TRACE(std::string(c.what) + ", " + std::to_string(jobs) + " writers");
      fs::remove_all(place.Path() / "t");
      fs::create_directory(place.Path() / "t");
      if (c.oldFile) WriteBytes(place / "t/a", "old");
      ProcessResult result = Unpack(ArchiveBuilder().First({{"a", "new"}, {"b", "B"}}).Build(), c.faults, jobs);
      EXPECT_EQ(result.exitCode, 1);
      EXPECT_EQ(result.err, Utf8FromNative(place / "t/a") + ": " + c.err);
      EXPECT_EQ(result.out, "");
      if (c.oldFile) {
        EXPECT_THAT(ListTree(place.Path() / "t"), ElementsAre("a")) << "nothing at a temporary name";
        EXPECT_EQ(ReadBytes(place / "t/a"), "old");
      } else {
        EXPECT_THAT(ListTree(place.Path() / "t"), IsEmpty());
      }
    }
  }
}

TEST_F(LibraryFaults, KernelCopyRefusedPartWayGoesOnFromWhereItStopped) {
  // The kernel copies 1000 bytes of the first file, then refuses with EXDEV.
  // One writer: with several, the first copy may be that of another file.
  std::string data(300 * 1024, '\0');
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7 / 5);
  ProcessResult result =
      Unpack(ArchiveBuilder().First({{"big", data}, {"next", "N"}}).Build(), {"KVFS_FAULT_PARTIAL_COPY=1000"}, 1);
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_TRUE(ReadBytes(place / "t/big") == data) << "the file holds its bytes once, in order";
  EXPECT_EQ(ReadBytes(place / "t/next"), "N");

  // pack counts what was copied of each file against the listed size: the
  // kernel's part counts too, or the file would seem to have changed.
  fs::create_directory(place.Path() / "data");
  WriteBytes(place / "data/big", data);
  WriteBytes(place / "data/next", "N");
  fs::create_directory(place.Path() / "packed");
  ProcessResult packed = Kvfs({"pack", Utf8FromNative(place / "data"), Utf8FromNative(place / "packed/new.vfs")},
                              {"KVFS_FAULT_PARTIAL_COPY=1000", "KVFS_FAULT_UNDER=" + (place.Path() / "packed").string()});
  EXPECT_EQ(packed.exitCode, 0);
  EXPECT_EQ(packed.err, "");
  ProcessResult reference = RunKvfsProcess({"pack", Utf8FromNative(place / "data"), Utf8FromNative(place / "reference.vfs")});
  EXPECT_EQ(reference.exitCode, 0);
  EXPECT_TRUE(ReadBytes(place / "packed/new.vfs") == ReadBytes(place / "reference.vfs")) << "the archive of a faultless run";
}

TEST_F(LibraryFaults, UnnamedFilesRefusedOnOneFileSystemStayInUseOnAnother) {
  // One command unpacks onto two file systems, the first of which refuses
  // unnamed files: there each file takes a temporary name (asking once),
  // the second still gets unnamed files. One writer: several may ask at
  // once, before the first refusal is remembered.
  Mount refusing, other;
  if (!refusing.Tmpfs(place.Path() / "refusing", "size=1m")) GTEST_SKIP() << refusing.why;
  if (!other.Tmpfs(place.Path() / "other", "size=1m")) GTEST_SKIP() << other.why;
  const std::string archive = ArchiveBuilder().First({{"a", "A"}, {"b", "B"}}).Build();
  WriteBytes(place / "refusing/t.vfs", archive);
  WriteBytes(place / "other/t.vfs", archive);
  const fs::path log = place.Path() / "log";
  ProcessResult result = Kvfs({"unpack", "--jobs", "1", Utf8FromNative(place / "refusing/t.vfs"),
                               Utf8FromNative(place / "other/t.vfs")},
                              {"KVFS_FAULT_NO_TMPFILE=0", "KVFS_FAULT_NO_TMPFILE_UNDER=" + (place.Path() / "refusing").string(),
                               "KVFS_FAULT_LOG=" + log.string()});
  EXPECT_EQ(result.exitCode, 0) << result.err;
  // The log's lines with the folder for a temporary file's name.
  std::vector<std::string> made;
  std::istringstream lines(ReadBytes(log));
  for (std::string line; std::getline(lines, line);) {
    const std::string folder = place.Path().string() + "/";
    if (line.rfind("named ", 0) == 0) line = line.substr(0, line.rfind('/'));
    const size_t at = line.find(folder);
    made.push_back(at == std::string::npos ? line : line.erase(at, folder.size()));
  }
  EXPECT_THAT(made, ElementsAre("refused refusing/t", "named refusing/t", "named refusing/t", "unnamed other/t",
                                "unnamed other/t"));
  EXPECT_EQ(ReadBytes(place / "other/t/b"), "B");
  EXPECT_EQ(ReadBytes(place / "refusing/t/b"), "B");
}

TEST_F(LibraryFaults, LinkByDescriptorRefusedAsBeforeLinux610GoesThroughProc) {
  // Before Linux 6.10 the link of an unnamed file by its descriptor alone
  // is refused to a caller without the privilege with ENOENT, as for a
  // missing folder: every file, new or replacing another, is linked
  // through /proc/self/fd instead, and stays unnamed until complete.
  fs::create_directory(place.Path() / "t");
  if (!FileSystemHasUnnamedFiles(place.Path() / "t")) {
    GTEST_SKIP() << "no unnamed files on the test folder's file system";
  }
  const fs::path log = place.Path() / "log";
  for (unsigned jobs : {1u, 4u}) {
    SCOPED_TRACE(std::to_string(jobs) + " writers");
    fs::remove_all(place.Path() / "t");
    fs::create_directory(place.Path() / "t");
    WriteBytes(place / "t/b", "old b");
    fs::remove(log);
    ProcessResult result =
        Unpack(ArchiveBuilder().First({{"a", "A"}, {"b", "new b"}}).Chained("c", {{"d", "D"}}).Build(),
               {"KVFS_FAULT_LINK_BY_DESCRIPTOR=1", "KVFS_FAULT_NO_TMPFILE=0", "KVFS_FAULT_LOG=" + log.string()}, jobs);
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.err, "");
    EXPECT_THAT(ListTree(place.Path() / "t"), ElementsAre("a", "b", "c/", "c/d"));
    EXPECT_EQ(ReadBytes(place / "t/b"), "new b");
    EXPECT_EQ(ReadBytes(place / "t/c/d"), "D");
    std::istringstream made(ReadBytes(log));
    for (std::string line; std::getline(made, line);) {
      EXPECT_EQ(line.rfind("unnamed ", 0), 0u) << "not an unnamed file: " << line;
    }
  }
}

TEST_F(LibraryFaults, InterruptWhileAReplacementHasItsTemporaryNameLeavesTheOldFile) {
  // Where the file system has unnamed files, a complete file that replaces
  // another is linked beside it under a temporary name, then renamed over
  // it. kvfs stops itself once that name is there, and is interrupted
  // there (Ctrl+C, or terminated): its cleanup removes the name. With one
  // writer the run's own thread takes the signal, before the rename; with
  // several another thread may, and the rename may come first.
  fs::create_directory(place.Path() / "t");
  if (!FileSystemHasUnnamedFiles(place.Path() / "t")) {
    GTEST_SKIP() << "no unnamed files on the test folder's file system";
  }
  for (int signal : {SIGINT, SIGTERM}) {
    for (unsigned jobs : {1u, 4u}) {
      SCOPED_TRACE(std::string(strsignal(signal)) + ", " + std::to_string(jobs) + " writers");
      fs::remove_all(place.Path() / "t");
      fs::create_directory(place.Path() / "t");
      WriteBytes(place / "t/keep", "old keep");
      ProcessResult result =
          Unpack(ArchiveBuilder().First({{"a", "A"}, {"keep", "new keep"}, {"d", "D"}}).Build(),
                 {"KVFS_FAULT_STOP_AT_TEMPORARY_LINK=1", "KVFS_FAULT_NO_TMPFILE=0"}, jobs, signal);
      EXPECT_TRUE(result.stopped);
      EXPECT_EQ(result.exitCode, 128 + signal);
      if (jobs == 1) {
        EXPECT_THAT(ListTree(place.Path() / "t"), ElementsAre("a", "keep")) << "nothing at a temporary name";
        EXPECT_EQ(ReadBytes(place / "t/keep"), "old keep");
      } else {
        EXPECT_THAT(ListTree(place.Path() / "t"),
                    ::testing::AnyOf(ElementsAre("a", "keep"), ElementsAre("a", "d", "keep")))
            << "nothing at a temporary name";
        EXPECT_THAT(ReadBytes(place / "t/keep"), ::testing::AnyOf("old keep", "new keep"));
      }
    }
  }
}

// The files the run published when it was killed: with one writer, every
// entry before the one being copied; with several, the run may not have
// come so far, but what it published is a beginning of the archive's order.
std::vector<std::vector<std::string>> PublishedBeforeTheKill(unsigned jobs, const std::vector<std::string>& before,
                                                             const std::vector<std::string>& always = {}) {
  std::vector<std::vector<std::string>> trees;
  for (size_t count = jobs == 1 ? before.size() : 0; count <= before.size(); ++count) {
    std::vector<std::string> tree(before.begin(), before.begin() + static_cast<long>(count));
    tree.insert(tree.end(), always.begin(), always.end());
    std::sort(tree.begin(), tree.end());
    trees.push_back(tree);
  }
  return trees;
}

TEST_F(LibraryFaults, KillDuringACopyLeavesOnlyTheFinishedFiles) {
  // kvfs stops itself in the copy of the new file "c", the only entry of
  // its size, and is killed there: no cleanup of its own runs.
  for (unsigned jobs : {1u, 4u}) {
    SCOPED_TRACE(std::to_string(jobs) + " writers");
    fs::remove_all(place.Path() / "t");
    ProcessResult result = Unpack(ArchiveBuilder()
                                      .First({{"a", "A"}, {"b", "B"}, {"c", std::string(64 * 1024, 'c')}})
                                      .Chained("d", {{"e", "E"}})
                                      .Build(),
                                  {"KVFS_FAULT_STOP_AT_COPY_OF=65536", "KVFS_FAULT_NO_TMPFILE=0"}, jobs);
    EXPECT_TRUE(result.stopped);
    EXPECT_EQ(result.exitCode, 128 + SIGKILL);
    EXPECT_THAT(PublishedBeforeTheKill(jobs, {"a", "b"}), ::testing::Contains(ListTree(place.Path() / "t")));
  }
}

TEST_F(LibraryFaults, KillDuringTheCopyOfAReplacementLeavesTheOldFile) {
  // Where the file system has unnamed files, the new content of "keep" is
  // one until it is complete, as a new file is: a kill leaves no temporary
  // name, and the old file as it was.
  fs::create_directory(place.Path() / "t");
  if (!FileSystemHasUnnamedFiles(place.Path() / "t")) {
    GTEST_SKIP() << "no unnamed files on the test folder's file system";
  }
  const std::string keep(65543, 'k');
  for (unsigned jobs : {1u, 4u}) {
    SCOPED_TRACE(std::to_string(jobs) + " writers");
    fs::remove_all(place.Path() / "t");
    fs::create_directory(place.Path() / "t");
    WriteBytes(place / "t/keep", "old keep");
    ProcessResult result = Unpack(ArchiveBuilder()
                                      .First({{"a", "A"}, {"b", "B"}, {"keep", keep}, {"d", "D"}})
                                      .Chained("e", {{"f", "F"}})
                                      .Build(),
                                  {"KVFS_FAULT_STOP_AT_COPY_OF=65543", "KVFS_FAULT_NO_TMPFILE=0"}, jobs);
    EXPECT_TRUE(result.stopped);
    EXPECT_EQ(result.exitCode, 128 + SIGKILL);
    EXPECT_THAT(PublishedBeforeTheKill(jobs, {"a", "b"}, {"keep"}),
                ::testing::Contains(ListTree(place.Path() / "t")));
    EXPECT_EQ(ReadBytes(place / "t/keep"), "old keep");
  }
}

}  // namespace
}  // namespace kvfs::test

#endif  // _WIN32

#ifdef _WIN32

#include <windows.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/support/ArchiveBuilder.h"
#include "tests/support/Process.h"
#include "tests/support/TempFolder.h"

namespace kvfs::test {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

TEST(RealFaults, TargetHeldWhileTheGameRunsFailsAndLosesNothing) {
  // The game holds its files while it runs, longer than any wait for a
  // scanner to let go (the file layer's tests try the moment's hold).
  TempFolder place;
  const std::string archive = ArchiveBuilder().First({{"a", "new a"}, {"b", "new b"}, {"c", "new c"}}).Build();
  WriteBytes(place / "t.vfs", archive);
  fs::create_directory(place.Path() / "t");
  WriteBytes(place / "t/b", "old b");
  FileHolder game(PathOf(place / "t/b"), -1);
  ASSERT_TRUE(game.Holds());
  ProcessResult result = RunKvfsProcess({"unpack", Utf8FromNative(place / "t.vfs")});
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_THAT(result.err, HasSubstr("File access denied."));
  EXPECT_THAT(ListTree(place.Path() / "t"), ElementsAre("a", "b")) << "no temporary file is left";
  EXPECT_EQ(ReadBytes(place / "t/a"), "new a");
  EXPECT_EQ(ReadBytes(place / "t/b"), "old b");
  EXPECT_EQ(ReadBytes(place / "t.vfs"), archive);
}

// The temporary files in `folder`.
int TemporariesIn(const fs::path& folder) {
  int count = 0;
  for (const fs::directory_entry& item : fs::directory_iterator(folder)) {
    if (item.path().filename().wstring().compare(0, 3, L"~kv") == 0) ++count;
  }
  return count;
}

// The run waits at "held", which the game holds (the rename over it is
// tried for about 2 seconds), while four writers have copied the six
// entries after it into temporary files: the key removes all seven.
void PressKeyWhileWritersHoldCopies(bool breakKey) {
  std::vector<BuiltEntry> entries = {{"held", std::string(32 << 20, 'h')}};
  for (char name = '1'; name <= '6'; ++name) entries.push_back({std::string{'e', name}, std::string(20000, 'e')});
  TempFolder place;
  WriteBytes(place / "t.vfs", ArchiveBuilder().First(entries).Build());
  fs::create_directory(place.Path() / "t");
  WriteBytes(place / "t/held", "old held");
  FileHolder game(PathOf(place / "t/held"), -1);
  ASSERT_TRUE(game.Holds());
  int temporaries = 0;
  bool pressed = false;
  ProcessOptions options;
  options.whileRunning = [&](unsigned long process) {
    // Until the seven are there, or kvfs has ended without them.
    HANDLE running = OpenProcess(SYNCHRONIZE, FALSE, process);
    while ((temporaries = TemporariesIn(place.Path() / "t")) < 7 && WaitForSingleObject(running, 10) == WAIT_TIMEOUT) {
    }
    CloseHandle(running);
    pressed = PressControlKeyIn(process, breakKey);
  };
  ProcessResult result = RunKvfsProcess({"unpack", "--jobs", "4", Utf8FromNative(place / "t.vfs")}, options);
  if (!pressed) {
    GTEST_SKIP() << "the key cannot be pressed in kvfs's console here (under Wine 8 only Ctrl+C can)";
  }
  EXPECT_EQ(temporaries, 7) << "the writers' copies were all waiting (kvfs ended before they were)";
  // Ended by the key (Windows' own handler ends it with
  // STATUS_CONTROL_C_EXIT, Wine's with 0), not by the run's failure.
  EXPECT_TRUE(static_cast<DWORD>(result.exitCode) == STATUS_CONTROL_C_EXIT || result.exitCode == 0)
      << result.exitCode;
  EXPECT_EQ(result.err, "");
  EXPECT_THAT(ListTree(place.Path() / "t"), ElementsAre("held")) << "no temporary file is left";
  EXPECT_EQ(ReadBytes(place / "t/held"), "old held");
}

TEST(RealFaults, CtrlCWhileWritersHoldCopiesLeavesNoTemporaryFile) { PressKeyWhileWritersHoldCopies(false); }

TEST(RealFaults, CtrlBreakWhileWritersHoldCopiesLeavesNoTemporaryFile) { PressKeyWhileWritersHoldCopies(true); }

}  // namespace
}  // namespace kvfs::test

#endif  // _WIN32
