// Fuzzes a whole extraction run over the real file layer. Each input is an
// archive, written into a fresh folder beside a sentinel file and a
// neighbouring folder; the run unpacks it into the output folder beside it:
//
//   <root>/run/sentinel.txt        must keep its content
//   <root>/run/neighbour/keep.txt  must keep its content
//   <root>/run/t.vfs               the archive: must stay byte for byte
//   <root>/run/t/                  the only place the run may write; it
//                                  holds a file "a" and a folder "d" at first,
//                                  for entries that replace or are kept
//
// The target aborts when anything else appears anywhere under <root>, when
// a file above changes, when a temporary file is left in the output folder,
// when a handle stays open, when one read or write asks for more bytes than
// a copy chunk or the archive itself (a buffer sized by a number from the
// archive), or when the run leaves by anything but kvfs::Error. libFuzzer's
// -timeout and -rss_limit_mb bound time and memory.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>
#include <unistd.h>

#include "archive/Unpack.h"
#include "io/Error.h"
#include "tests/support/FailingFileSystem.h"
#include "tests/support/RecordingReporter.h"
#include "tests/support/TempFolder.h"

namespace {

namespace fs = std::filesystem;
using kvfs::test::ReadBytes;
using kvfs::test::WriteBytes;

constexpr char kSentinel[] = "sentinel: nothing may touch this file";
constexpr char kNeighbour[] = "a file in the folder beside the output folder";
// The copy chunk of the file layer.
constexpr size_t kChunk = 256 * 1024;

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "unpack fuzz: %s\n", what.c_str());
  std::abort();
}

const fs::path& Root() {
  static const fs::path root = [] {
    fs::path path = fs::temp_directory_path() / ("kvfs-fuzz-" + std::to_string(getpid()));
    fs::remove_all(path);
    fs::create_directories(path);
    return path;
  }();
  return root;
}

// The temporary names of the file layers: ".kvfs" and six characters on
// POSIX, "~kv", five hex digits and ".tmp" on Windows. An entry may carry
// such a name itself: then the run has logged it as written.
bool IsTemporaryName(const std::string& name) {
  return (name.size() == 11 && name.rfind(".kvfs", 0) == 0) ||
         (name.size() == 12 && name.rfind("~kv", 0) == 0 && name.ends_with(".tmp"));
}

bool Logged(const std::vector<std::string>& lines, const std::string& name) {
  for (const std::string& line : lines) {
    if (line.ends_with(" " + name) || line.ends_with("\\" + name) || line.ends_with("/" + name)) return true;
  }
  return false;
}

void CheckTree(const fs::path& run, const std::string& archive, const std::vector<std::string>& lines) {
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(Root())) {
    std::string relative = entry.path().lexically_relative(Root()).generic_string();
    if (relative == "run" || relative == "run/sentinel.txt" || relative == "run/neighbour" ||
        relative == "run/neighbour/keep.txt" || relative == "run/t.vfs" || relative == "run/t") {
      continue;
    }
    if (relative.rfind("run/t/", 0) != 0) Fail("written outside the output folder: " + relative);
    std::string name = entry.path().filename().string();
    if (IsTemporaryName(name) && !Logged(lines, name)) Fail("temporary file left: " + relative);
    if (entry.is_symlink()) Fail("link in the output folder: " + relative);
  }
  if (ReadBytes(run / "sentinel.txt") != kSentinel) Fail("sentinel changed");
  if (ReadBytes(run / "neighbour" / "keep.txt") != kNeighbour) Fail("neighbouring file changed");
  if (ReadBytes(run / "t.vfs") != archive) Fail("archive changed");
  if (fs::exists("/x") || fs::exists(Root().parent_path() / "x")) Fail("an absolute name escaped");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string archive(reinterpret_cast<const char*>(data), size);
  const fs::path run = Root() / "run";
  fs::remove_all(run);
  fs::create_directories(run / "neighbour");
  WriteBytes(run / "sentinel.txt", kSentinel);
  WriteBytes(run / "neighbour" / "keep.txt", kNeighbour);
  WriteBytes(run / "t.vfs", archive);
  fs::create_directories(run / "t" / "d");
  WriteBytes(run / "t" / "a", "old");

  kvfs::test::RecordingReporter reporter;
  // The option, from the input's length, so both ways are explored.
  reporter.keepExisting = [size](int) { return size % 2 == 1; };
  kvfs::test::FailingFileSystem files;
  try {
    kvfs::UnpackArchive((run / "t.vfs").native(), reporter, files);
  } catch (const kvfs::Error&) {
    // An ordinary end of a run: a refused name, a negative count, a seek.
  }

  if (files.openFiles != 0) Fail("handles left open: " + std::to_string(files.openFiles));
  size_t bound = std::max(kChunk, size);
  if (files.largestBuffer > bound) Fail("buffer of " + std::to_string(files.largestBuffer) + " bytes");
  CheckTree(run, archive, reporter.lines);
  return 0;
}
