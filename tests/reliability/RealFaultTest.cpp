// Real faults on this system's disks: a full disk, a read-only output
// folder, an archive on a read-only mount, and an unprivileged user. Tests
// run as root here, so permissions alone prove nothing: they mount a small
// tmpfs or a read-only bind mount inside their own temporary folder, or run
// kvfs as "nobody" through setpriv, and skip where the machine refuses.

#ifndef _WIN32

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <memory>

#include "archive/Unpack.h"
#include "io/Error.h"
#include "tests/support/ArchiveBuilder.h"
#include "tests/support/RecordingReporter.h"
#include "tests/support/TempFolder.h"

namespace kvfs::test {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// A mount at a folder, taken down when the test ends.
class Mount {
 public:
  ~Mount() {
    if (!point_.empty()) umount2(point_.c_str(), MNT_DETACH);
  }
  // A tmpfs of `options` (e.g. "size=256k") at `point`; false when refused.
  bool Tmpfs(const fs::path& point, const std::string& options) {
    fs::create_directories(point);
    if (mount("kvfs-test", point.c_str(), "tmpfs", 0, options.c_str()) != 0) return Refused("tmpfs");
    point_ = point;
    return true;
  }
  // `source` seen read only at `point`.
  bool ReadOnlyBind(const fs::path& source, const fs::path& point) {
    fs::create_directories(point);
    if (mount(source.c_str(), point.c_str(), nullptr, MS_BIND, nullptr) != 0) return Refused("bind");
    point_ = point;
    if (mount(nullptr, point.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) != 0) {
      return Refused("read-only remount");
    }
    return true;
  }
  std::string why;

 private:
  bool Refused(const char* what) {
    why = std::string("this machine refuses a ") + what + " mount: " + std::strerror(errno);
    return false;
  }
  fs::path point_;
};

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
  // inodes when its temporary file is to be made (the disk's own folder,
  // "out", "keep" and the first temporary file take the four).
  for (const char* options : {"size=256k", "nr_inodes=4"}) {
    SCOPED_TRACE(options);
    TempFolder place;
    Mount disk;
    if (!disk.Tmpfs(place.Path() / "disk", options)) GTEST_SKIP() << disk.why;
    const std::string big(1024 * 1024, 'x');
    const std::string archive =
        ArchiveBuilder().First({{"small", "s"}, {"keep", big}}).Chained("sub", {{"after", "a"}}).Build();
    WriteBytes(place / "t.vfs", archive);
    fs::create_directory(place.Path() / "disk" / "out");
    WriteBytes(place / "disk/out/keep", "old content");

    RecordingReporter reporter;
    EXPECT_EQ(UnpackTo(place / "t.vfs", reporter, place / "disk/out"), "I/O error 112");
    EXPECT_THAT(reporter.lines, ElementsAre("Распакован small"));
    EXPECT_THAT(ListTree(place.Path() / "disk"), ElementsAre("out/", "out/keep", "out/small"))
        << "no temporary file is left on the full disk";
    EXPECT_EQ(ReadBytes(place / "disk/out/keep"), "old content");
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

  // An output folder that exists: the file cannot be written, and the old
  // one stays (write-protected media is code 19).
  RecordingReporter writing;
  EXPECT_EQ(UnpackTo(place / "t.vfs", writing, place / "ro/existing"), "I/O error 19");
  EXPECT_EQ(ReadBytes(place / "ro/existing/a"), "old");
  EXPECT_THAT(ListTree(place.Path() / "source"), ElementsAre("existing/", "existing/a"));
  EXPECT_EQ(ReadBytes(place / "t.vfs"), archive);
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
  EXPECT_EQ(result.err, "File access denied.\n");
  EXPECT_EQ(result.status, 1);
  EXPECT_THAT(ListTree(place.Path() / "roots"), IsEmpty());
  EXPECT_EQ(ReadBytes(place / "t.vfs"), archive);
}

}  // namespace
}  // namespace kvfs::test

#endif  // _WIN32
