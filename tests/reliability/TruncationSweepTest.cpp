// A multi-block archive cut at every byte. Every run ends, writes only in
// its output folder, leaves the archive as it was, and gives the result that
// the layout's rules for reading past the end give: numeric fields read as
// zero where their bytes are missing, except a chained count, which keeps
// the bytes of the field before it; the position moves only by the bytes
// that were there; a name cut short is refused; a chained header that cannot
// be read is damage at its width byte; data is cut at the end, and each
// file so cut is noted with the bytes it got.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "archive/Listing.h"
#include "archive/Unpack.h"
#include "io/Error.h"
#include "tests/support/ArchiveBuilder.h"
#include "tests/support/FailingFileSystem.h"
#include "tests/support/MemoryFile.h"
#include "tests/support/RecordingReporter.h"
#include "tests/support/TempFolder.h"

namespace kvfs::test {
namespace {

namespace fs = std::filesystem;

struct Result {
  std::string failure;
  std::vector<std::string> lines;
  std::vector<std::string> messages;
  std::map<std::string, std::string> files;  // below the output folder; folders end with "/"
  std::vector<std::string> incomplete;        // "<file below the output folder> <present> of <declared>"
};

// The archive as a file of `size` bytes, read by the layout's rules.
class CutFile {
 public:
  CutFile(const std::string& bytes, int64_t size) : bytes_(bytes), size_(size) {}

  // `width` bytes, little-endian, over `previous`: a missing byte keeps its
  // byte of `previous`, and the position stays at the end.
  uint32_t Number(int width, uint32_t previous = 0) {
    uint32_t value = previous;
    for (int i = 0; i < width; ++i) {
      if (position < size_) {
        value = (value & ~(0xFFu << (8 * i))) | uint32_t{static_cast<unsigned char>(bytes_[position++])} << (8 * i);
      }
    }
    return value;
  }
  std::string Text(int64_t length) {
    int64_t present = std::clamp<int64_t>(size_ - position, 0, length);
    std::string text = position < size_ ? bytes_.substr(position, present) : "";
    position += present;
    return text;
  }
  std::string Data(int64_t offset, int64_t count) const {
    return offset < size_ ? bytes_.substr(offset, std::min(count, size_ - offset)) : "";
  }
  int64_t Remaining() const { return std::max<int64_t>(0, size_ - position); }
  int64_t Size() const { return size_; }

  int64_t position = 0;

 private:
  const std::string& bytes_;
  int64_t size_;
};

// What a run of the archive cut to `size` bytes gives, for an archive whose
// names are all acceptable ones and whose numbers are all non-negative.
Result Expected(const std::string& bytes, int64_t size) {
  Result result;
  CutFile file(bytes, size);
  std::vector<std::string> completions;
  int64_t firstData = 0;
  // The entries of one block; false when the run fails on one.
  auto entries = [&](int32_t count, const std::string& block, bool first, int64_t& end) {
    for (int32_t index = 0; index < count; ++index) {
      int length = static_cast<int>(file.Number(1));
      std::string name = file.Text(length);
      int32_t dataSize = static_cast<int32_t>(file.Number(4));
      int32_t offset = static_cast<int32_t>(file.Number(4));
      int64_t next = file.position + 8;
      if (first && index == 0) firstData = offset;
      if (static_cast<int>(name.size()) != length) {
        result.failure = "Недопустимое имя файла в архиве: " + name + " (имя обрезано концом архива)";
        return false;
      }
      if (name.empty()) {
        result.failure = "Недопустимое имя файла в архиве:  (пустое имя)";
        return false;
      }
      const std::string path = (first || block.empty() ? "" : block + "/") + name;
      result.files[path] = file.Data(offset, dataSize);
      // Named as the file is written: a block of no name has the output
      // folder and a separator as its folder.
      if (static_cast<int64_t>(offset) + dataSize > file.Size()) {
        result.incomplete.push_back((first ? "" : block + "/") + name + " " +
                                    std::to_string(result.files[path].size()) + " of " + std::to_string(dataSize));
      }
      result.lines.push_back("Распакован " + (first ? name : block + "\\" + name));
      file.position = next;
      end = next;
    }
    return true;
  };

  file.position = 8;
  int32_t count = static_cast<int32_t>(file.Number(4));
  int64_t end = 0;
  if (!entries(count, "", true, end)) return result;
  completions.push_back("Распаковка завершена. Распаковано: " + std::to_string(count) + ".");
  while (count > 0 && end != firstData) {
    auto damage = [&](int64_t at) { result.messages.push_back("Каталог архива повреждён, байт " + std::to_string(at) + "."); };
    if (end > firstData) {
      damage(end);
      break;
    }
    if (end - 1 >= file.Size()) {
      damage(end - 1);
      break;
    }
    file.position = end - 1;
    int width = static_cast<int>(file.Number(1));
    uint32_t length = width <= 4 ? file.Number(width) : 0;
    if (width > 4 || length > static_cast<uint64_t>(file.Remaining())) {
      damage(end - 1);
      break;
    }
    std::string block = file.Text(length);
    if (!block.empty()) result.files[block + "/"] = "";
    int32_t blockCount = static_cast<int32_t>(file.Number(4, file.Number(4)));
    if (blockCount > 0 && !entries(blockCount, block, false, end)) return result;
    completions.push_back("Распаковка " + block + " завершена. Распаковано: " + std::to_string(blockCount) + ".");
    if (blockCount == 0) break;
  }
  result.lines.insert(result.lines.end(), completions.rbegin(), completions.rend());
  return result;
}

TEST(TruncationSweep, EveryCutEndsInsideTheOutputFolderByTheRulesOfReadingPastTheEnd) {
  std::string archive = ArchiveBuilder()
                            .First({{"a.dds", "AAAA"}, {"b.txt", "bb"}})
                            .Chained("models", {{"m1", "1"}, {"m2", "22"}})
                            .Chained("", {{"s1", "333"}})
                            .Chained("sounds", {{"s2", "4444"}})
                            .Build();
  // The field before a chained count is not interpreted, but a count cut
  // short keeps its bytes: give it some.
  PutInt32LE(archive, archive.find("\x06models") + 7, 0x01020300);
  // The whole archive gives every file: the rules above agree with a plain run.
  Result whole = Expected(archive, archive.size());
  ASSERT_EQ(whole.failure, "");
  ASSERT_THAT(whole.lines, ::testing::Contains("Распаковка завершена. Распаковано: 2."));
  ASSERT_EQ(whole.files.size(), 8u);

  ASSERT_THAT(whole.incomplete, ::testing::IsEmpty());

  std::map<std::string, int> endings;
  for (size_t cut = 0; cut <= archive.size(); ++cut) {
    SCOPED_TRACE("cut at " + std::to_string(cut) + " of " + std::to_string(archive.size()));
    const std::string bytes = archive.substr(0, cut);
    TempFolder place;
    WriteBytes(place / "t.vfs", bytes);
    WriteBytes(place / "sentinel", "s");
    RecordingReporter reporter;
    FailingFileSystem files;
    Result got;
    try {
      UnpackArchive(place / "t.vfs", reporter, files);
    } catch (const Error& error) {
      got.failure = error.what();
    }
    got.lines = reporter.lines;
    got.messages = reporter.messages;
    // The notes name the files below the output folder, "\\" or "/" after it.
    const std::string outputFolder = Utf8FromNative(place / "t");
    for (const std::string& note : reporter.incomplete) {
      EXPECT_EQ(note.rfind(outputFolder, 0), 0u) << note;
      std::string path = note.substr(outputFolder.size() + 1);
      std::replace(path.begin(), path.end(), '\\', '/');
      got.incomplete.push_back(path);
    }
    for (const std::string& path : ListTree(place.Path())) {
      if (path == "t.vfs" || path == "sentinel" || path == "t/") continue;
      ASSERT_EQ(path.rfind("t/", 0), 0u) << "written outside the output folder: " << path;
      got.files[path.substr(2)] = path.back() == '/' ? "" : ReadBytes(place.Path() / path);
    }
    Result expected = Expected(archive, static_cast<int64_t>(cut));
    EXPECT_EQ(got.failure, expected.failure);
    EXPECT_EQ(got.lines, expected.lines);
    EXPECT_EQ(got.messages, expected.messages);
    EXPECT_EQ(got.files, expected.files);
    EXPECT_EQ(got.incomplete, expected.incomplete);
    EXPECT_EQ(ReadBytes(place / "t.vfs"), bytes);
    EXPECT_EQ(ReadBytes(place / "sentinel"), "s");
    EXPECT_EQ(files.openFiles, 0);

    // The listing of the same cut ends too, and notes damage wherever a
    // run would stop early.
    MemoryFile memory(bytes);
    Listing listing = ListArchive(memory);
    if (!expected.failure.empty() || !expected.messages.empty()) {
      EXPECT_FALSE(listing.damage.empty()) << "the listing notes where a run stops";
    }
    ++endings[!expected.failure.empty() ? "failure" : !expected.messages.empty() ? "damage" : "completed"];
    if (expected.failure.empty() && expected.messages.empty() && !expected.incomplete.empty()) {
      ++endings["completed with incomplete files"];
    }
    if (!expected.incomplete.empty()) ++endings["incomplete files"];
  }
  std::printf(
      "[ figures  ] truncation sweep: %zu cuts: %d completed (%d of them with incomplete files), %d damage, %d "
      "refused; %d with incomplete files in all\n",
      archive.size() + 1, endings["completed"], endings["completed with incomplete files"], endings["damage"],
      endings["failure"], endings["incomplete files"]);
}

}  // namespace
}  // namespace kvfs::test
