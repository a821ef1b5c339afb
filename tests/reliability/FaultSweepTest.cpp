// A failing disk loses no data: every operation of a multi-block run that
// replaces existing files is failed in turn, with a chosen system code.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "archive/Unpack.h"
#include "io/Error.h"
#include "tests/support/ArchiveBuilder.h"
#include "tests/support/FailingFileSystem.h"
#include "tests/support/RecordingReporter.h"
#include "tests/support/TempFolder.h"

namespace kvfs::test {
namespace {

namespace fs = std::filesystem;
using Operation = FailingFileSystem::Operation;

// Two entries replace files already there; "b" takes several copy chunks.
const std::string kBig = [] {
  std::string data(600 * 1024, '\0');
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>('a' + i % 23);
  return data;
}();

const std::map<std::string, std::string> kNewContent = {
    {"a", "A"}, {"b", kBig}, {"sub/c", "C"}, {"sub/d", "new d"}, {"deep/e", "EE"}};
const std::map<std::string, std::string> kOldContent = {{"b", "old b"}, {"sub/d", "old d"}};
const std::set<std::string> kFolders = {"sub/", "deep/"};

std::string SweepArchive() {
  return ArchiveBuilder()
      .First({{"a", "A"}, {"b", kBig}})
      .Chained("sub", {{"c", "C"}, {"d", "new d"}})
      .Chained("deep", {{"e", "EE"}})
      .Build();
}

// The process's open file descriptors, where the system shows them: the
// counting file layer proves its wrappers are gone, this that the system's
// handles are too. -1 where unknown.
int OpenDescriptors() {
#ifdef _WIN32
  return -1;
#else
  std::error_code error;
  int count = 0;
  for (fs::directory_iterator it("/proc/self/fd", error), end; !error && it != end; it.increment(error)) ++count;
  return error ? -1 : count;
#endif
}

struct Outcome {
  std::string failure;
  std::vector<std::string> lines;
  int openFiles = 0;
  int descriptorsBefore = -1, descriptorsAfter = -1;
  Operation failed = Operation::Open;
  bool hit = false;
};

// One run in a fresh folder, failing operation `failAt` (none for 0).
Outcome RunFailing(TempFolder& place, const std::string& archive, int failAt, int code, int* operations = nullptr) {
  WriteBytes(place / "t.vfs", archive);
  fs::create_directories(place.Path() / "t" / "sub");
  WriteBytes(place / "t/b", kOldContent.at("b"));
  WriteBytes(place / "t/sub/d", kOldContent.at("sub/d"));

  Outcome outcome;
  FailingFileSystem files;
  files.failWith = [&](Operation operation, int number) {
    if (number != failAt) return 0;
    outcome.failed = operation;
    outcome.hit = true;
    return code;
  };
  RecordingReporter reporter;
  outcome.descriptorsBefore = OpenDescriptors();
  try {
    UnpackArchive(place / "t.vfs", reporter, files);
  } catch (const Error& error) {
    outcome.failure = error.what();
  }
  outcome.descriptorsAfter = OpenDescriptors();
  outcome.lines = reporter.lines;
  outcome.openFiles = files.openFiles;
  if (operations != nullptr) *operations = files.operations;
  return outcome;
}

TEST(FaultSweep, EveryFailingOperationEndsTheRunAndLosesNothing) {
  const std::string archive = SweepArchive();
  int total = 0;
  {
    TempFolder place;
    Outcome clean = RunFailing(place, archive, 0, 0, &total);
    ASSERT_EQ(clean.failure, "");
    ASSERT_THAT(clean.lines, ::testing::Contains("Распаковка завершена. Распаковано: 2."));
  }
  ASSERT_GT(total, 30) << "a multi-block run";

  const int codes[] = {code::kDiskFull, code::kAccessDenied, code::kPathNotFound, code::kIoDevice};
  std::map<Operation, int> failedKinds;
  int cases = 0;
  for (int failAt = 1; failAt <= total; ++failAt) {
    for (int code : {codes[failAt % 4], code::kDiskFull}) {
      SCOPED_TRACE("operation " + std::to_string(failAt) + " of " + std::to_string(total) + ", code " +
                   std::to_string(code));
      TempFolder place;
      Outcome outcome = RunFailing(place, archive, failAt, code);
      ++cases;
      ASSERT_TRUE(outcome.hit);
      ++failedKinds[outcome.failed];
      EXPECT_EQ(outcome.failure, Error::IoErrorText(code));
      EXPECT_EQ(outcome.openFiles, 0) << "every handle is closed";
      EXPECT_EQ(outcome.descriptorsAfter, outcome.descriptorsBefore) << "no descriptor of the system stays open";
      EXPECT_EQ(ReadBytes(place / "t.vfs"), archive) << "the archive is unchanged";
      for (const std::string& line : outcome.lines) {
        EXPECT_EQ(line.find("завершена"), std::string::npos) << "no completion line after a failure: " << line;
      }
      // Every file is whole: its new content or, for a file being replaced,
      // its old one. Nothing else is there: no temporary, no half file.
      for (const std::string& path : ListTree(place.Path() / "t")) {
        if (kFolders.count(path)) continue;
        auto fresh = kNewContent.find(path);
        ASSERT_NE(fresh, kNewContent.end()) << "left behind: " << path;
        std::string content = ReadBytes(place.Path() / "t" / path);
        auto old = kOldContent.find(path);
        EXPECT_TRUE(content == fresh->second || (old != kOldContent.end() && content == old->second))
            << path << " holds " << content.size() << " bytes that are neither its old nor its new content";
      }
      // What the log reports as written is there.
      for (const auto& [path, content] : kNewContent) {
        std::string logged = path.find('/') == std::string::npos ? path : path.substr(0, path.find('/')) + "\\" +
                                                                               path.substr(path.find('/') + 1);
        if (std::find(outcome.lines.begin(), outcome.lines.end(), "Распакован " + logged) != outcome.lines.end()) {
          EXPECT_EQ(ReadBytes(place.Path() / "t" / path), content) << path;
        }
      }
      for (const auto& [path, content] : kOldContent) {
        EXPECT_TRUE(fs::exists(place.Path() / "t" / path)) << "a replaced file never disappears: " << path;
      }
    }
  }
  for (Operation kind : {Operation::Open, Operation::Seek, Operation::Read, Operation::Write, Operation::Close,
                         Operation::Rename, Operation::Create}) {
    EXPECT_GT(failedKinds[kind], 0) << "operation kind " << static_cast<int>(kind) << " was never failed";
  }
  // One past the last operation: nothing fails, the run completes.
  TempFolder place;
  EXPECT_EQ(RunFailing(place, archive, total + 1, code::kDiskFull).failure, "");
  std::printf("[ figures  ] fault sweep: %d operations, %d failing runs (open %d, seek %d, read %d, write %d, "
              "close %d, rename %d, create %d)\n",
              total, cases, failedKinds[Operation::Open], failedKinds[Operation::Seek], failedKinds[Operation::Read],
              failedKinds[Operation::Write], failedKinds[Operation::Close], failedKinds[Operation::Rename],
              failedKinds[Operation::Create]);
}

// Memory does not follow the sizes an archive claims: no read or write asks
// for more than one copy chunk, whatever the entry's declared size.
TEST(FaultSweep, DeclaredSizesDoNotSizeBuffers) {
  constexpr size_t kChunk = 256 * 1024;
  struct Case {
    const char* what;
    int32_t size;
    std::string data;
  } cases[] = {
      {"a size claiming 2 GiB over 10 bytes", 0x7FFFFFFF, "0123456789"},
      {"a size claiming 2 GiB over nothing", 0x7FFFFFFF, ""},
      {"a true size of three chunks", 3 * kChunk, std::string(3 * kChunk, 'x')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder place;
    WriteBytes(place / "t.vfs", ArchiveBuilder().First({{"f", c.data, c.size}}).Build());
    FailingFileSystem files;
    RecordingReporter reporter;
    UnpackArchive(place / "t.vfs", reporter, files);
    EXPECT_EQ(ReadBytes(place / "t/f"), c.data);
    EXPECT_LE(files.largestBuffer, kChunk);
  }
}

}  // namespace
}  // namespace kvfs::test
