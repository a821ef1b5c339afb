#ifdef _WIN32
#include <windows.h>
#endif

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "archive/format/Cp1251.h"
#include "archive/Unpack.h"
#include "archive/WriterPool.h"
#include "io/Error.h"
#include "tests/support/ArchiveBuilder.h"
#include "tests/support/CutArchives.h"
#include "tests/support/FailingFileSystem.h"
#include "tests/support/RecordingReporter.h"
#include "tests/support/TempFolder.h"

namespace kvfs::test {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
namespace fs = std::filesystem;

// Every test runs with one writer, and with four that copy entries' data
// ahead of the run: what a run shows and leaves must not depend on it.
class UnpackTest : public ::testing::TestWithParam<unsigned> {
 protected:
  unsigned Writers() const { return GetParam(); }

  void Unpack(const NativeString& archive, Reporter& reporter, FileSystem& files = SystemFileSystem(),
              const NativeString& output = {}, EntryFilter* only = nullptr) {
    UnpackArchive(archive, reporter, files, output, only, Writers());
  }

  // Runs and returns the failure text, empty when the run did not fail.
  std::string FailureOf(const NativeString& archive, Reporter& reporter, FileSystem& files = SystemFileSystem(),
                        EntryFilter* only = nullptr) {
    try {
      Unpack(archive, reporter, files, {}, only);
      return "";
    } catch (const Error& failure) {
      return failure.what();
    }
  }

  NativeString PutArchive(const std::string& bytes, const std::string& name = "Textures.vfs") {
    NativeString path = folder / name;
    WriteBytes(path, bytes);
    return path;
  }

  std::string Run(const NativeString& archive, FileSystem& files = SystemFileSystem()) {
    return FailureOf(archive, reporter, files);
  }

  std::string Output(const std::string& relative) { return ReadBytes(folder / ("Textures/" + relative)); }
  std::vector<std::string> OutputTree() { return ListTree(folder.Path() / "Textures"); }

  TempFolder folder;
  RecordingReporter reporter;
};

INSTANTIATE_TEST_SUITE_P(, UnpackTest, ::testing::Values(1u, 4u),
                         [](const ::testing::TestParamInfo<unsigned>& info) {
                           return "Writers" + std::to_string(info.param);
                         });

TEST_P(UnpackTest, FirstBlockReportsEveryEntryInOrder) {
  NativeString archive = PutArchive(ArchiveBuilder().First({{"a.dds", "AAA"}, {"b.txt", "bb"}}).Build());
  EXPECT_EQ(Run(archive), "");
  EXPECT_THAT(reporter.events, ElementsAre("position 0", "clear", "maximum 2", "line Распакован a.dds", "process",
                                           "step", "line Распакован b.txt", "process", "step",
                                           "line Распаковка завершена. Распаковано: 2."));
  EXPECT_EQ(Output("a.dds"), "AAA");
  EXPECT_EQ(Output("b.txt"), "bb");
  EXPECT_THAT(OutputTree(), ElementsAre("a.dds", "b.txt"));
}

// A stop that the front end asks for (its window was closed) ends the run
// where nothing is half done: the files published stay whole, the file
// being copied and those copied ahead are thrown away unpublished, and no
// completion line follows.
TEST_P(UnpackTest, StopEndsTheRunWithNothingHalfDone) {
  const std::string large(kCopyPiece + 1, 'L');
  const NativeString archive = PutArchive(ArchiveBuilder()
                                              .First({{"a", "A"}, {"b", "B"}, {"large", large}, {"c", "C"}})
                                              .Chained("d", {{"e", "E"}})
                                              .Build());
  struct Case {
    const char* when;
    std::function<void(RecordingReporter&)> arrange;
    bool largeMayBeWhole;  // with writers, its copy ahead may be complete first
    std::vector<std::string> lines = {"Распакован a", "Распакован b"};
    std::vector<std::string> tree = {"a", "b"};
  } cases[] = {
      {"after the second entry",
       [](RecordingReporter& r) { r.onProcessMessages = [&r] { r.stop = r.lines.size() == 2; }; },
       false},
      {"as a large entry's data is about to be copied",
       [](RecordingReporter& r) {
         r.onEntryData = [&r](int64_t size) { r.stop = static_cast<uint64_t>(size) > kCopyPiece; };
       },
       false},
      {"at the first processing of messages after the second entry's, while a large entry is copied",
       [](RecordingReporter& r) {
         r.onProcessMessages = [&r] { r.stop = std::count(r.events.begin(), r.events.end(), "process") > 2; };
       },
       true},
      // The first block is complete by then: its completion line is not
      // added either.
      {"in a chained block, after its entry",
       [](RecordingReporter& r) { r.onProcessMessages = [&r] { r.stop = r.lines.size() == 5; }; },
       false,
       {"Распакован a", "Распакован b", "Распакован large", "Распакован c", "Распакован d\\e"},
       {"a", "b", "c", "d/", "d/e", "large"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.when);
    fs::remove_all(folder.Path() / "Textures");
    RecordingReporter stopped;
    c.arrange(stopped);
    EXPECT_EQ(FailureOf(archive, stopped), "") << "a stop is no failure";
    EXPECT_THAT(stopped.messages, IsEmpty());
    std::vector<std::string> tree = OutputTree();
    if (c.largeMayBeWhole && Writers() > 1 && stopped.lines.size() == 3) {
      // A writer's copy was complete before the run processed messages
      // during it: published whole, and nothing after it.
      EXPECT_EQ(stopped.lines.back(), "Распакован large");
      EXPECT_THAT(tree, ElementsAre("a", "b", "large"));
      EXPECT_EQ(Output("large"), large);
      continue;
    }
    EXPECT_THAT(stopped.lines, ElementsAreArray(c.lines));
    EXPECT_THAT(tree, ElementsAreArray(c.tree)) << "no temporary, nothing after the stop";
    EXPECT_EQ(Output("b"), "B");
  }
}

TEST_P(UnpackTest, ChainedBlocksGoIntoSubFoldersAndCompleteInReverse) {
  NativeString archive = PutArchive(ArchiveBuilder()
                                        .First({{"root.bin", "R"}})
                                        .Chained("models", {{"m1", "1"}, {"m2", "22"}})
                                        .Chained("sounds", {{"s1", "333"}})
                                        .Build());
  EXPECT_EQ(Run(archive), "");
  EXPECT_THAT(reporter.lines, ElementsAre("Распакован root.bin", "Распакован models\\m1", "Распакован models\\m2",
                                          "Распакован sounds\\s1", "Распаковка sounds завершена. Распаковано: 1.",
                                          "Распаковка models завершена. Распаковано: 2.",
                                          "Распаковка завершена. Распаковано: 1."));
  EXPECT_THAT(OutputTree(), ElementsAre("models/", "models/m1", "models/m2", "root.bin", "sounds/", "sounds/s1"));
  EXPECT_EQ(Output("models/m2"), "22");
  EXPECT_EQ(Output("sounds/s1"), "333");
  // The progress bar restarts for every chained block and ends on the last.
  EXPECT_EQ(std::count(reporter.events.begin(), reporter.events.end(), "position 0"), 3);
  EXPECT_EQ(reporter.maximum, 1);
  EXPECT_EQ(reporter.position, 1);
}

TEST_P(UnpackTest, EmptyFirstBlockWritesNothingAndIgnoresWhatFollows) {
  std::string bytes = ArchiveBuilder().First({{"x", "data"}}).Chained("b", {{"y", "1"}}).Build();
  PutInt32LE(bytes, 8, 0);
  EXPECT_EQ(Run(PutArchive(bytes)), "");
  EXPECT_THAT(reporter.lines, ElementsAre("Распаковка завершена. Распаковано: 0."));
  EXPECT_THAT(OutputTree(), IsEmpty());
}

TEST_P(UnpackTest, FilesShorterThanTheCountReadZeros) {
  for (std::string bytes : {std::string(), std::string("12345678\x01", 9)}) {
    RecordingReporter fresh;
    reporter = fresh;
    // One byte of count: the entry that follows reads as zeros, an empty name.
    std::string failure = Run(PutArchive(bytes));
    if (bytes.empty()) {
      EXPECT_EQ(failure, "");
      EXPECT_THAT(reporter.lines, ElementsAre("Распаковка завершена. Распаковано: 0."));
    } else {
      EXPECT_EQ(failure, "Недопустимое имя файла в архиве:  (пустое имя)");
      EXPECT_THAT(reporter.events, ::testing::Contains("maximum 1"));
    }
  }
}

TEST_P(UnpackTest, OutputFolderIsTheNameUpToItsFirstDot) {
  struct Case {
    std::string archive;
    std::string expectedFile;  // where the entry lands, relative to the test folder
  } cases[] = {
      {"Textures.vfs", "Textures/f"},
      {"a.b.vfs", "a/f"},
      {"Кестрав.vfs", "Кестрав/f"},
      {".vfs", "f"},
      // Windows drops spaces at the end of a folder's name: the folder is
      // named as Windows makes it.
      {"Textures .vfs", "Textures/f"},
      {"Textures  .x.vfs", "Textures/f"},
      {"  .vfs", "f"},
  };
  for (const Case& c : cases) {
    TempFolder place;
    NativeString archive = place / c.archive;
    WriteBytes(archive, ArchiveBuilder().First({{"f", "data"}}).Build());
    RecordingReporter run;
    Unpack(archive, run);
    EXPECT_EQ(ReadBytes(place / c.expectedFile), "data") << c.archive;
  }
  EXPECT_EQ(TextBeforeFirst(std::string("a.b.vfs"), "."), "a");
  EXPECT_EQ(TextBeforeFirst(std::string("noext"), "."), "noext");
  EXPECT_EQ(TextBeforeFirst(std::string(".vfs"), "."), "");
}

TEST_P(UnpackTest, ArchiveWithoutDotCannotHaveAnOutputFolder) {
  // Spaces at the end of a name are dropped only before a dot: without one
  // the output folder is still the archive's own path, not a folder beside it.
  for (const std::string name : {"noext", "data "}) {
    SCOPED_TRACE("\"" + name + "\"");
    TempFolder place;
    NativeString archive = place / name;
    WriteBytes(archive, ArchiveBuilder().First({{"f", "data"}}).Build());
    FailingFileSystem files;
    RecordingReporter run;
    EXPECT_EQ(FailureOf(archive, run, files), "");
    EXPECT_THAT(run.events, ElementsAre("position 0", "clear",
                                        "message Невозможно создать директория для распаковки: " +
                                            Utf8FromNative(archive)));
    EXPECT_EQ(files.operations, 0) << "the archive is not opened";
  }
}

TEST_P(UnpackTest, KeepExistingProtectsFirstBlockFilesOnly) {
  fs::create_directory(folder.Path() / "Textures");
  fs::create_directory(folder.Path() / "Textures" / "b");
  WriteBytes(folder / "Textures/a", "old a");
  WriteBytes(folder / "Textures/b/c", "old c");
  NativeString archive =
      PutArchive(ArchiveBuilder().First({{"a", "new a"}, {"n", "new n"}}).Chained("b", {{"c", "new c"}}).Build());
  reporter.keepExisting = [](int) { return true; };
  EXPECT_EQ(Run(archive), "");
  EXPECT_THAT(reporter.lines, ElementsAre("Файл a уже существует.", "Распакован n", "Распакован b\\c",
                                          "Распаковка b завершена. Распаковано: 1.",
                                          "Распаковка завершена. Распаковано: 2."));
  EXPECT_EQ(Output("a"), "old a");
  EXPECT_EQ(Output("b/c"), "new c");
  EXPECT_EQ(reporter.keepExistingReads, 2) << "read for every first-block entry, never for chained ones";
  // A run over thousands of kept files keeps the window answering.
  auto kept = std::find(reporter.events.begin(), reporter.events.end(), "line Файл a уже существует.");
  ASSERT_NE(kept, reporter.events.end());
  EXPECT_THAT(std::vector<std::string>(kept + 1, std::min(kept + 3, reporter.events.end())), ElementsAre("process", "step"))
      << "messages are processed after a kept file's line as after any other";
}

// A kept file is not the run's: whatever the archive holds of its data,
// no note calls it incomplete.
TEST_P(UnpackTest, KeptFileOfACutArchiveIsNotNotedAsIncomplete) {
  fs::create_directory(folder.Path() / "Textures");
  WriteBytes(folder / "Textures/a", "old a");
  NativeString archive = PutArchive(ArchiveBuilder().First({{"n", "new n"}, {"a", "new a", 1000}}).Build());
  for (bool keep : {false, true}) {
    SCOPED_TRACE(keep ? "kept" : "written");
    RecordingReporter run;
    run.keepExisting = [keep](int) { return keep; };
    EXPECT_EQ(FailureOf(archive, run), "");
    if (keep) {
      EXPECT_THAT(run.incomplete, IsEmpty());
      EXPECT_EQ(Output("a"), "new a") << "the file the last pass wrote";
    } else {
      EXPECT_THAT(run.incomplete, ElementsAre(Utf8FromNative(folder / "Textures/a") + " 5 of 1000"));
    }
  }
}

TEST_P(UnpackTest, OptionIsReadAfreshForEveryEntry) {
  fs::create_directory(folder.Path() / "Textures");
  for (const char* name : {"x1", "x2", "x3"}) WriteBytes(folder / ("Textures/" + std::string(name)), "old");
  NativeString archive = PutArchive(ArchiveBuilder().First({{"x1", "new"}, {"x2", "new"}, {"x3", "new"}}).Build());
  reporter.keepExisting = [](int reading) { return reading == 2; };
  EXPECT_EQ(Run(archive), "");
  EXPECT_THAT(reporter.lines, ElementsAre("Распакован x1", "Файл x2 уже существует.", "Распакован x3",
                                          "Распаковка завершена. Распаковано: 3."));
  EXPECT_EQ(Output("x2"), "old");
  EXPECT_EQ(Output("x3"), "new");
}

TEST_P(UnpackTest, EachCopyIsAnnouncedWithItsSizeBeforeItsData) {
  NativeString archive = PutArchive(ArchiveBuilder()
                                        .First({{"kept", "K"}, {"small", "abc"}, {"large", std::string(70000, 'L')}})
                                        .Chained("more", {{"claims", "xy", 1 << 20}})
                                        .Build());
  fs::create_directory(folder.Path() / "Textures");
  WriteBytes(folder.Path() / "Textures" / "kept", "old");
  reporter.keepExisting = [](int) { return true; };
  std::vector<std::string> seen;
  // The announcements among the writes of data: each before its entry's.
  // With several writers the data is copied ahead, on their threads: only
  // one writer's run copies it after the announcement.
  std::vector<std::string> order;
  FailingFileSystem files;
  if (Writers() == 1) {
    files.failWith = [&](FailingFileSystem::Operation operation, int) {
      if (operation == FailingFileSystem::Operation::Write && (order.empty() || order.back() != "data")) {
        order.push_back("data");
      }
      return 0;
    };
  }
  reporter.onEntryData = [&](int64_t size) {
    // Before the copy: the entry's line is not there yet, nor its file.
    seen.push_back(std::to_string(size) + " after " + std::to_string(reporter.lines.size()) + " lines" +
                   (fs::exists(folder.Path() / "Textures" / "large") ? ", large exists" : ""));
    order.push_back("size " + std::to_string(size));
  };
  EXPECT_EQ(Run(archive, files), "");
  // The kept file is not copied, so not announced; a declared size is
  // announced as declared.
  EXPECT_THAT(seen, ElementsAre("3 after 1 lines", "70000 after 2 lines", "1048576 after 3 lines, large exists"));
  if (Writers() == 1) {
    EXPECT_THAT(order, ElementsAre("size 3", "data", "size 70000", "data", "size 1048576", "data"));
  }
}

TEST_P(UnpackTest, LaterEntryOfTheSameNameWins) {
  NativeString archive = PutArchive(ArchiveBuilder().First({{"same", "first"}, {"same", "second"}}).Build());
  EXPECT_EQ(Run(archive), "");
  EXPECT_EQ(Output("same"), "second");

  RecordingReporter keeping;
  keeping.keepExisting = [](int) { return true; };
  fs::remove_all(folder.Path() / "Textures");
  Unpack(archive, keeping);
  EXPECT_EQ(Output("same"), "first");
  EXPECT_EQ(keeping.lines[1], "Файл same уже существует.");
}

TEST_P(UnpackTest, DataIsReadByPositionAndCutAtTheEndOfTheArchive) {
  std::string bytes = ArchiveBuilder()
                          .First({{"whole", "0123456789"},
                                  {"shared", "", 4, std::nullopt},
                                  {"partial", "", 100, std::nullopt},
                                  {"beyond", "", 5, 1 << 20},
                                  {"huge", "", 0x7FFFFFFF, std::nullopt},
                                  {"nothing", "", 0, 1 << 20}})
                          .Build();
  // Point the later entries into the first entry's data.
  size_t dataStart = bytes.size() - 10;
  size_t entry = 12;
  for (int i = 0; i < 6; ++i) {
    size_t nameLength = static_cast<unsigned char>(bytes[entry]);
    size_t offsetField = entry + 1 + nameLength + 4;
    if (i == 1) PutInt32LE(bytes, offsetField, static_cast<int32_t>(dataStart + 2));
    if (i == 2 || i == 4) PutInt32LE(bytes, offsetField, static_cast<int32_t>(dataStart + 6));
    entry += nameLength + 17;
  }
  EXPECT_EQ(Run(PutArchive(bytes)), "");
  EXPECT_EQ(Output("whole"), "0123456789");
  EXPECT_EQ(Output("shared"), "2345");
  EXPECT_EQ(Output("partial"), "6789");
  EXPECT_EQ(Output("beyond"), "");
  EXPECT_EQ(Output("huge"), "6789") << "a size claiming 2 GiB yields the bytes that exist";
  EXPECT_EQ(Output("nothing"), "");
  auto note = [&](const std::string& name, const std::string& counts) {
    return Utf8FromNative(folder / ("Textures/" + name)) + " " + counts;
  };
  EXPECT_THAT(reporter.incomplete, ElementsAre(note("partial", "4 of 100"), note("beyond", "0 of 5"),
                                               note("huge", "4 of 2147483647")))
      << "an entry of no data is whole wherever it points";
  EXPECT_THAT(reporter.messages, IsEmpty());
}

// Each file gets the bytes that exist, and each whose data runs past the
// end is noted right after its log line, before anything else of the run.
TEST_P(UnpackTest, CutArchiveWritesTheBytesThatExistAndNotesEachIncompleteFile) {
  for (const CutArchive& cut : CutArchives()) {
    SCOPED_TRACE(cut.where);
    fs::remove_all(folder.Path() / "Textures");
    RecordingReporter run;
    EXPECT_EQ(FailureOf(PutArchive(cut.bytes), run), cut.failure);
    std::vector<std::string> expected;
    for (const std::string& line : cut.lines) {
      expected.push_back("line " + line);
      for (const CutArchive::Incomplete& file : cut.incomplete) {
        if (line != "Распакован " + file.shown) continue;
        expected.push_back("incomplete " + Utf8FromNative(folder / ("Textures/" + file.file)) + " " +
                           std::to_string(file.present) + " of " + std::to_string(file.declared));
      }
    }
    std::vector<std::string> seen;  // the lines and the notes
    for (size_t index = 0; index < run.events.size(); ++index) {
      const std::string& event = run.events[index];
      if (event.rfind("incomplete ", 0) == 0) {
        EXPECT_EQ(run.events[index - 1].rfind("line ", 0), 0u) << event << " right after its log line";
      } else if (event.rfind("line ", 0) != 0) {
        continue;
      }
      seen.push_back(event);
    }
    EXPECT_THAT(seen, ElementsAreArray(expected));
    EXPECT_THAT(run.messages, IsEmpty());
    std::vector<std::string> tree;
    for (const auto& [path, bytes] : cut.files) {
      tree.push_back(path);
      if (path.back() != '/') {
        EXPECT_EQ(Output(path), bytes) << path;
      }
    }
    EXPECT_THAT(OutputTree(), ElementsAreArray(tree));
  }
}

TEST_P(UnpackTest, RunFailuresEndTheRunWithTheirText) {
  struct Case {
    const char* what;
    std::function<void(std::string&)> damage;
    std::string failure;
  } cases[] = {
      {"negative first count", [](std::string& b) { PutInt32LE(b, 8, -1); }, "TProgressBar property out of range"},
      {"offset of 2^31 or more", [](std::string& b) { PutInt32LE(b, 12 + 1 + 1 + 4, INT32_MIN); }, "I/O error 131"},
      // Every entry's offset is sought, an empty one's too.
      {"empty entry at a negative offset",
       [](std::string& b) {
         PutInt32LE(b, 12 + 1 + 1, 0);
         PutInt32LE(b, 12 + 1 + 1 + 4, -1);
       },
       "I/O error 131"},
      {"negative size", [](std::string& b) { PutInt32LE(b, 12 + 1 + 1, -5); },
       "Недопустимый размер файла в архиве: a"},
  };
  for (const Case& c : cases) {
    std::string bytes = ArchiveBuilder().First({{"a", "data"}}).Chained("b", {{"c", "x"}}).Build();
    c.damage(bytes);
    TempFolder place;
    NativeString archive = place / "t.vfs";
    WriteBytes(archive, bytes);
    RecordingReporter run;
    std::string failure = FailureOf(archive, run);
    EXPECT_EQ(failure, c.failure) << c.what;
    EXPECT_THAT(run.lines, IsEmpty()) << c.what << ": no completion line after a failure";
    EXPECT_THAT(ListTree(place.Path() / "t"), IsEmpty()) << c.what;
  }
}

TEST_P(UnpackTest, NegativeChainedCountEndsTheRun) {
  std::string bytes = ArchiveBuilder().First({{"a", "A"}}).Chained("b", {{"c", "C"}}).Build();
  // The chained count lies after: width byte, 1 length byte, "b", 4 skipped bytes.
  size_t header = 12 + 1 + 1 + 16;
  PutInt32LE(bytes, header + 1 + 1 + 4, -2);
  EXPECT_EQ(Run(PutArchive(bytes)), "TProgressBar property out of range");
  EXPECT_THAT(reporter.lines, ElementsAre("Распакован a"));
  EXPECT_THAT(OutputTree(), ElementsAre("a", "b/"));
}

TEST_P(UnpackTest, ChainedCountCutShortKeepsTheBytesOfTheFieldBefore) {
  // The last block: its header ends the file inside the count. The skipped
  // field holds 0x01020304; the count's only byte present is 0x00.
  std::string bytes = ArchiveBuilder().First({{"a", ""}}).Build();
  PutInt32LE(bytes, 12 + 1 + 1 + 4, static_cast<int32_t>(bytes.size() + 100));  // F far beyond the directory
  bytes.back() = 1;                                                              // width 1
  bytes += '\x02';                                                               // name length 2
  bytes += "bk";
  PutInt32LE(bytes, bytes.size(), 0x00000304);
  bytes += '\x00';  // first byte of the count; the other three are missing
  // The count is 0x00000300 = 768; its entries lie past the end, where the
  // first reads as an empty name.
  EXPECT_EQ(Run(PutArchive(bytes)), "Недопустимое имя файла в архиве:  (пустое имя)");
  EXPECT_THAT(reporter.events, ::testing::Contains("maximum 768"));
}

TEST_P(UnpackTest, ChainedBlockOfNoEntriesEndsTheChain) {
  std::string bytes = ArchiveBuilder().First({{"a", "A"}}).Chained("empty", {}).Chained("never", {{"x", "X"}}).Build();
  // The builder put the next block's width byte into the empty block's count.
  PutInt32LE(bytes, 30 + 1 + 5 + 4, 0);
  EXPECT_EQ(Run(PutArchive(bytes)), "");
  EXPECT_THAT(reporter.lines, ElementsAre("Распакован a", "Распаковка empty завершена. Распаковано: 0.",
                                          "Распаковка завершена. Распаковано: 1."));
  EXPECT_THAT(OutputTree(), ElementsAre("a", "empty/"));
}

TEST_P(UnpackTest, BlockFolderThatCannotBeCreatedEndsOnlyTheChain) {
  struct Case {
    const char* what;
    std::string block;     // the third block's name, UTF-8 with "/" for "\\"
    bool fileInTheWay;     // a file where its folder would be
  } cases[] = {
      {"a file in the way", "sounds", true},
      // Only the blocks' own folders are made, one level each: no block
      // made "sounds".
      {"a block below a folder that no block made", "sounds/steps", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder place;
    fs::create_directory(place.Path() / "Textures");
    if (c.fileInTheWay) WriteBytes(place / "Textures/sounds", "a file in the way");
    std::string block = c.block;
    std::replace(block.begin(), block.end(), '/', '\\');
    WriteBytes(place / "Textures.vfs", ArchiveBuilder()
                                           .First({{"a", "A"}})
                                           .Chained("models", {{"m", "M"}})
                                           .Chained(block, {{"s", "S"}})
                                           .Chained("after", {{"z", "Z"}})
                                           .Build());
    RecordingReporter run;
    EXPECT_EQ(FailureOf(place / "Textures.vfs", run), "");
    EXPECT_THAT(run.messages, ElementsAre("Невозможно создать директория для распаковки: " +
                                          Utf8FromNative(place / ("Textures/" + c.block))));
    EXPECT_THAT(run.lines, ElementsAre("Распакован a", "Распакован models\\m",
                                       "Распаковка models завершена. Распаковано: 1.",
                                       "Распаковка завершена. Распаковано: 1."));
    EXPECT_THAT(ListTree(place.Path() / "Textures"),
                ElementsAreArray(c.fileInTheWay ? std::vector<std::string>{"a", "models/", "models/m", "sounds"}
                                                : std::vector<std::string>{"a", "models/", "models/m"}));
  }
}

TEST_P(UnpackTest, EmptyBlockNameUsesTheOutputFolder) {
  NativeString archive = PutArchive(ArchiveBuilder().First({{"a", "A"}}).Chained("", {{"b", "B"}}).Build());
  EXPECT_EQ(Run(archive), "");
  EXPECT_THAT(reporter.lines, ElementsAre("Распакован a", "Распакован \\b", "Распаковка  завершена. Распаковано: 1.",
                                          "Распаковка завершена. Распаковано: 1."));
  EXPECT_THAT(OutputTree(), ElementsAre("a", "b"));
}

TEST_P(UnpackTest, DamagedChainShowsWhereItStopsAndCompletesTheBlocksAbove) {
  struct Case {
    const char* what;
    std::function<std::string()> build;
    std::string message;
    std::vector<std::string> lines;
  } cases[] = {
      {"width above 4",
       [] { return ArchiveBuilder().First({{"a", "A"}}).Chained("b", {{"c", "C"}}, 5).Build(); },
       "Каталог архива повреждён, байт 29.", {"Распакован a", "Распаковка завершена. Распаковано: 1."}},
      {"name longer than the archive",
       [] {
         std::string bytes = ArchiveBuilder().First({{"a", "A"}}).Chained("b", {{"c", "C"}}, 4).Build();
         PutInt32LE(bytes, 30, 1 << 30);
         return bytes;
       },
       "Каталог архива повреждён, байт 29.", {"Распакован a", "Распаковка завершена. Распаковано: 1."}},
      {"negative name length",
       [] {
         std::string bytes = ArchiveBuilder().First({{"a", "A"}}).Chained("b", {{"c", "C"}}, 4).Build();
         PutInt32LE(bytes, 30, -1);
         return bytes;
       },
       "Каталог архива повреждён, байт 29.", {"Распакован a", "Распаковка завершена. Распаковано: 1."}},
      {"block ending beyond F",
       [] {
         std::string bytes = ArchiveBuilder().First({{"a", "A"}}).Chained("b", {{"c", "C"}}).Build();
         PutInt32LE(bytes, 12 + 1 + 1 + 4, 20);  // F inside the chained block
         return bytes;
       },
       "Каталог архива повреждён, байт 30.", {"Распакован a", "Распаковка завершена. Распаковано: 1."}},
      {"header beyond the end of the archive",
       [] {
         std::string bytes = ArchiveBuilder().First({{"a", ""}}).Build();
         PutInt32LE(bytes, 12 + 1 + 1 + 4, 1000);
         bytes.resize(29);  // the entry's skipped bytes, and so E - 1, lie past the end
         return bytes;
       },
       "Каталог архива повреждён, байт 29.", {"Распакован a", "Распаковка завершена. Распаковано: 1."}},
  };
  for (const Case& c : cases) {
    TempFolder place;
    NativeString archive = place / "t.vfs";
    WriteBytes(archive, c.build());
    RecordingReporter run;
    Unpack(archive, run);
    EXPECT_THAT(run.messages, ElementsAre(c.message)) << c.what;
    EXPECT_THAT(run.lines, ElementsAreArray(c.lines)) << c.what;
  }
}

TEST_P(UnpackTest, BlockOverrunningFKeepsItsFilesAndCompletion) {
  std::string bytes = ArchiveBuilder().First({{"a", "A"}}).Chained("b", {{"c", "C"}}).Chained("d", {{"e", "E"}}).Build();
  // F between the end of block "b" and the start of block "d"'s entries.
  size_t endOfB = 12 + 18 + 1 + 1 + 8 + 18;
  PutInt32LE(bytes, 12 + 1 + 1 + 4, static_cast<int32_t>(endOfB - 3));
  EXPECT_EQ(Run(PutArchive(bytes)), "");
  EXPECT_THAT(reporter.messages, ElementsAre("Каталог архива повреждён, байт " + std::to_string(endOfB) + "."));
  EXPECT_THAT(reporter.lines, ElementsAre("Распакован a", "Распакован b\\c", "Распаковка b завершена. Распаковано: 1.",
                                          "Распаковка завершена. Распаковано: 1."));
}

TEST_P(UnpackTest, RefusedEntryNamesEndTheRunBeforeAnythingIsWritten) {
  struct Case {
    std::string name;
    std::string reason;
  } cases[] = {
      {"..\\x", "выход за пределы папки"},       {"a/../../x", "выход за пределы папки"},
      {"\\x", "выход за пределы папки"},         {"C:x", "выход за пределы папки"},
      {"f::$DATA", "выход за пределы папки"},       {"CON", "имя устройства"},
      {"con.txt", "имя устройства"},             {"a.", "точка или пробел в конце"},
      {".. ", "точка или пробел в конце"},       {"a\\\\b", "пустое имя"},
      {"a\\", "пустое имя"},                     {"", "пустое имя"},
      {"a\x98", "недопустимый символ"},          {"a?b", "недопустимый символ"},
      {"ab:c", "недопустимый символ"},           {"d.\\x", "точка или пробел в конце"},
      {std::string(250, 'x'), "путь длиннее 259 символов"},
  };
  for (const Case& c : cases) {
    TempFolder place;
    NativeString archive = place / "t.vfs";
    WriteBytes(archive, ArchiveBuilder().First({{"ok", "1"}, {c.name, "data"}}).Build());
    RecordingReporter run;
    std::string failure = FailureOf(archive, run);
    EXPECT_EQ(failure, "Недопустимое имя файла в архиве: " + Utf8FromCp1251(c.name) + " (" + c.reason + ")");
    EXPECT_THAT(run.lines, ElementsAre("Распакован ok")) << c.name;
    EXPECT_THAT(ListTree(place.Path()), ElementsAre("t.vfs", "t/", "t/ok")) << c.name;
  }
}

#ifdef _WIN32
// Windows resolves a file's short (8.3) name to that file, so an entry
// named so would replace another file: it is refused as a name, also when
// existing files are kept. Wine makes short names of its own, which
// GetShortPathNameW tells. A name of that form that is a file's own is
// written as any other.
TEST_P(UnpackTest, EntryNamedLikeTheShortNameOfAnotherFileIsRefused) {
  fs::create_directory(folder.Path() / "Textures");
  const NativeString other = folder / "Textures/Textures_normal.dds";
  WriteBytes(other, "the other file");
  wchar_t shortPath[MAX_PATH];
  ASSERT_GT(GetShortPathNameW(other.c_str(), shortPath, MAX_PATH), 0u);
  const std::string shortName = Utf8FromNative(fs::path(shortPath).filename().native());
  ASSERT_NE(shortName, "Textures_normal.dds") << "this file system makes no short names";
  const NativeString archive =
      PutArchive(ArchiveBuilder().First({{"own~1.txt", "own"}, {shortName, "entry"}, {"after", "X"}}).Build());
  for (bool keepExisting : {false, true}) {
    SCOPED_TRACE(keepExisting ? "keeping existing files" : "replacing them");
    RecordingReporter run;
    run.keepExisting = [keepExisting](int) { return keepExisting; };
    EXPECT_EQ(FailureOf(archive, run),
              "Недопустимое имя файла в архиве: " + shortName + " (короткое имя файла Textures_normal.dds)");
    EXPECT_THAT(run.lines, ElementsAre(keepExisting ? "Файл own~1.txt уже существует." : "Распакован own~1.txt"));
    EXPECT_EQ(Output("Textures_normal.dds"), "the other file");
    EXPECT_THAT(OutputTree(), ElementsAre("Textures_normal.dds", "own~1.txt"));
  }
}
#endif

TEST_P(UnpackTest, RefusedBlockNameIsAFolderThatCannotBeCreated) {
  NativeString archive =
      PutArchive(ArchiveBuilder().First({{"a", "A"}}).Chained("..", {{"escape", "E"}}).Build());
  EXPECT_EQ(Run(archive), "");
  EXPECT_THAT(reporter.messages, ElementsAre("Невозможно создать директория для распаковки: " +
                                             Utf8FromNative(folder / "Textures/") + ".."));
  EXPECT_THAT(reporter.lines, ElementsAre("Распакован a", "Распаковка завершена. Распаковано: 1."));
  EXPECT_THAT(ListTree(folder.Path()), ElementsAre("Textures.vfs", "Textures/", "Textures/a"));
}

TEST_P(UnpackTest, CyrillicNamesBecomeCyrillicFilesAndLines) {
  NativeString archive = PutArchive(
      ArchiveBuilder().First({{Name("Карта.txt"), "К"}}).Chained(Name("Звуки"), {{Name("Шаг.wav"), "Ш"}}).Build());
  EXPECT_EQ(Run(archive), "");
  EXPECT_THAT(reporter.lines, ElementsAre("Распакован Карта.txt", "Распакован Звуки\\Шаг.wav",
                                          "Распаковка Звуки завершена. Распаковано: 1.",
                                          "Распаковка завершена. Распаковано: 1."));
  EXPECT_EQ(Output("Звуки/Шаг.wav"), "Ш");
}

TEST_P(UnpackTest, EntryNamingTheArchiveItselfIsRefusedAndTheArchiveStays) {
  // ".vfs" unpacks beside itself, so an entry ".vfs" would replace it.
  std::string bytes = ArchiveBuilder().First({{"a", "A"}, {".vfs", "clobber"}}).Build();
  NativeString archive = PutArchive(bytes, ".vfs");
  EXPECT_EQ(Run(archive), "Недопустимое имя файла в архиве: .vfs (это сам архив)");
  EXPECT_EQ(ReadBytes(archive), bytes);

  // With the option set the entry is only reported, which is harmless.
  RecordingReporter keeping;
  keeping.keepExisting = [](int) { return true; };
  Unpack(archive, keeping);
  EXPECT_EQ(keeping.lines[1], "Файл .vfs уже существует.");
  EXPECT_EQ(ReadBytes(archive), bytes);
}

TEST_P(UnpackTest, SystemFailuresCarryTheRunTimeTexts) {
  fs::create_directory(folder.Path() / "Textures");
  fs::create_directory(folder.Path() / "Textures" / "dir");
  struct Case {
    std::string name;
    std::string failure;
  } cases[] = {
      {"missing\\x", "Invalid filename"},
      {"dir", "File access denied"},
  };
  for (const Case& c : cases) {
    RecordingReporter run;
    EXPECT_EQ(FailureOf(PutArchive(ArchiveBuilder().First({{c.name, "data"}}).Build()), run), c.failure) << c.name;
  }
  EXPECT_EQ(Run(folder / "absent.vfs"), "File not found");
}

TEST_P(UnpackTest, FailedWriteLeavesNoPartialFileAndKeepsTheOldOne) {
  fs::create_directory(folder.Path() / "Textures");
  WriteBytes(folder / "Textures/b", "old b");
  std::string big(600 * 1024, 'x');
  NativeString archive = PutArchive(ArchiveBuilder().First({{"a", "A"}, {"b", big}}).Build());
  FailingFileSystem files;
  // Its second write, the first being whole: chosen by target, on whichever
  // thread copies it. A writer's copy failing so decides nothing: the run
  // writes the file again in place, where it fails so again.
  int writes = 0;
  files.failFor = [&](FailingFileSystem::Operation operation, const NativeString& target) {
    return operation == FailingFileSystem::Operation::Write && target == folder / "Textures/b" && ++writes % 2 == 0
               ? 112
               : 0;
  };
  EXPECT_EQ(Run(archive, files), "I/O error 112");
  EXPECT_EQ(Output("b"), "old b");
  EXPECT_THAT(OutputTree(), ElementsAre("a", "b"));
  EXPECT_EQ(files.openFiles, 0);
}

TEST_P(UnpackTest, EntryNamingTheArchiveIgnoringCaseIsRefusedWhateverTheIdentitiesSay) {
  // Where each spelling has an identity of its own (exfat-fuse), only the
  // name shows that "DATA.VFS" in the archive's folder is "Data.vfs".
  struct Case {
    const char* what;
    std::string archive;  // its file name, CP1251
    bool intoItsOwnFolder;
    std::string bytes;
    bool identityBySpelling;
    std::string refused;  // the entry refused, empty when none is
  } cases[] = {
      {"beside itself, the same spelling", ".vfs", false, ArchiveBuilder().First({{".vfs", "x"}}).Build(), false,
       ".vfs"},
      {"beside itself, the same spelling, identities by spelling", ".vfs", false,
       ArchiveBuilder().First({{".vfs", "x"}}).Build(), true, ".vfs"},
      {"beside itself, another spelling", ".vfs", false, ArchiveBuilder().First({{".VFS", "x"}}).Build(), true, ".VFS"},
      {"into its own folder, another spelling", "Data.vfs", true,
       ArchiveBuilder().First({{"a", "A"}, {"DATA.VFS", "x"}}).Build(), true, "DATA.VFS"},
      {"into its own folder, Cyrillic", Name("Дата.vfs"), true,
       ArchiveBuilder().First({{Name("дАТА.vfs"), "x"}}).Build(), true, Name("дАТА.vfs")},
      {"into its own folder by a block of no name", "Data.vfs", true,
       ArchiveBuilder().First({{"a", "A"}}).Chained("", {{"data.vfs", "x"}}).Build(), true, "data.vfs"},
      {"the same name in a block's folder", "Data.vfs", true,
       ArchiveBuilder().First({{"a", "A"}}).Chained("b", {{"DATA.VFS", "x"}}).Build(), true, ""},
      {"the same name in the folder beside the archive", "Data.vfs", false,
       ArchiveBuilder().First({{"DATA.VFS", "x"}}).Build(), true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder place;
    NativeString archive = place / Utf8FromCp1251(c.archive);
    WriteBytes(archive, c.bytes);
    FailingFileSystem files;
    files.identityBySpelling = c.identityBySpelling;
    RecordingReporter run;
    std::string failure;
    try {
      Unpack(archive, run, files, c.intoItsOwnFolder ? NativeString(place.Path().native()) : NativeString());
    } catch (const Error& error) {
      failure = error.what();
    }
    EXPECT_EQ(failure, c.refused.empty() ? ""
                                         : "Недопустимое имя файла в архиве: " + Utf8FromCp1251(c.refused) +
                                               " (это сам архив)");
    EXPECT_EQ(ReadBytes(archive), c.bytes);
    if (!c.refused.empty()) {
      fs::path refused = PathOf(place / Utf8FromCp1251(c.refused));
      EXPECT_TRUE(!fs::exists(refused) || fs::equivalent(refused, PathOf(archive))) << "nothing beside the archive";
    }
  }
}

TEST_P(UnpackTest, NameEqualToAnEarlierOneIgnoringCaseIsNotedNamingBoth) {
  // What is written, and in which order, does not change: on a disk that
  // ignores case the later replaces the earlier (or lands in its folder),
  // as for a name that is exactly the same, which is not noted.
  // A block of 130 names, then four of them spelled otherwise: the names
  // recorded 126 to 129 places after their folder, where the record's way
  // back to its folder takes one byte more.
  std::vector<BuiltEntry> many;
  for (int index = 1; index <= 130; ++index) many.push_back({"n" + std::to_string(index), "1"});
  for (int index = 126; index <= 129; ++index) many.push_back({"N" + std::to_string(index), "2"});
  struct Case {
    const char* what;
    std::string bytes;
    bool keepExisting;
    std::vector<std::pair<std::string, std::string>> notes;  // earlier and later, below the output folder
    std::vector<std::string> foldersBefore = {};             // below the output folder
  } cases[] = {
      {"a block of many names", ArchiveBuilder().First({{"a", "A"}}).Chained("d", many).Build(), false,
       {{"d/n126", "d/N126"}, {"d/n127", "d/N127"}, {"d/n128", "d/N128"}, {"d/n129", "d/N129"}}},
      {"a block of no name, its file and one of the first block",
       ArchiveBuilder().First({{"Data.txt", "1"}}).Chained("", {{"data.txt", "2"}}).Build(), false,
       {{"Data.txt", "/data.txt"}}},  // the block's folder is the output folder and a separator
      {"ASCII", ArchiveBuilder().First({{"Data.txt", "1"}, {"b", "B"}, {"data.txt", "2"}}).Build(), false,
       {{"Data.txt", "data.txt"}}},
      {"Cyrillic", ArchiveBuilder().First({{Name("Заря.txt"), "1"}, {Name("зАРЯ.TXT"), "2"}}).Build(), false,
       {{"Заря.txt", "зАРЯ.TXT"}}},
      {"Ё and ё", ArchiveBuilder().First({{Name("Ёж"), "1"}, {Name("ёж"), "2"}}).Build(), false, {{"Ёж", "ёж"}}},
      {"with the option, the later found as existing",
       ArchiveBuilder().First({{"Data.txt", "1"}, {"data.txt", "2"}}).Build(), true, {{"Data.txt", "data.txt"}}},
      {"two blocks' folders, the same file name in both",
       ArchiveBuilder()
           .First({{"a", "A"}})
           .Chained(Name("Папка"), {{"x", "1"}})
           .Chained(Name("папка"), {{"x", "2"}})
           .Build(),
       false, {{"Папка", "папка"}}},
      {"two blocks' folders, the file name spelled otherwise too",
       ArchiveBuilder()
           .First({{"a", "A"}})
           .Chained(Name("Папка"), {{"x", "1"}})
           .Chained(Name("папка"), {{"X", "2"}})
           .Build(),
       false, {{"Папка", "папка"}, {"Папка/x", "папка/X"}}},
      {"a file and a block's folder",
       ArchiveBuilder().First({{Name("папка"), "F"}}).Chained(Name("Папка"), {{"x", "X"}}).Build(), false,
       {{"папка", "Папка"}}},
      {"three blocks' folders, the paths as written",
       ArchiveBuilder()
           .First({{"a", "A"}})
           .Chained(Name("Папка"), {{"y", "1"}})
           .Chained(Name("папка"), {{"x", "2"}})
           .Chained(Name("ПАПКА"), {{"y", "3"}, {"X", "4"}})
           .Build(),
       false, {{"Папка", "папка"}, {"Папка", "ПАПКА"}, {"папка/x", "ПАПКА/X"}}},
      {"a block's file and a nested block's folder",
       ArchiveBuilder().First({{"a", "A"}}).Chained("b", {{"c", "C"}}).Chained("b\\C", {{"x", "X"}}).Build(), false,
       {{"b/c", "b/C"}}},
      {"exactly the same names",
       ArchiveBuilder()
           .First({{"same", "1"}, {"same", "2"}})
           .Chained("b", {{"c", "1"}})
           .Chained("b", {{"c", "2"}})
           .Build(),
       false, {}},
      {"the same name ignoring case in another folder",
       ArchiveBuilder().First({{"x", "1"}}).Chained("b", {{"X", "2"}}).Build(), false, {}},
      // An entry's name may hold folders that exist before the run: here
      // in both spellings, so that a disk which minds case takes both too.
      {"two folders, the same file name ignoring case in each",
       ArchiveBuilder().First({{"a\\x", "1"}, {"b\\X", "2"}}).Build(), false, {}, {"a", "b"}},
      {"an entry's folder and a block's folder",
       ArchiveBuilder().First({{"a\\x", "1"}}).Chained("b", {{"X", "2"}}).Build(), false, {}, {"a"}},
      {"two blocks' folders of other names",
       ArchiveBuilder().First({{"f", "F"}}).Chained("a", {{"x", "1"}}).Chained("b", {{"X", "2"}}).Build(), false, {}},
      {"two nested blocks' folders",
       ArchiveBuilder()
           .First({{"f", "F"}})
           .Chained("a", {{"f", "F"}})
           .Chained("a\\b", {{"x", "1"}})
           .Chained("a/c", {{"X", "2"}})
           .Build(),
       false, {}},
      {"a block's folder and a file of another folder",
       ArchiveBuilder()
           .First({{"f", "F"}})
           .Chained("a", {{"x", "1"}})
           .Chained("b", {{"y", "2"}})
           .Chained("b\\X", {{"z", "3"}})
           .Build(),
       false, {}},
      {"an entry's folder spelled otherwise, \\ between",
       ArchiveBuilder().First({{"a\\x", "1"}, {"A\\x", "2"}}).Build(), false, {{"a", "A"}}, {"a", "A"}},
      {"an entry's folder spelled otherwise, / between",
       ArchiveBuilder().First({{"a/x", "1"}, {"A/x", "2"}}).Build(), false, {{"a", "A"}}, {"a", "A"}},
      {"an entry's folder and its name spelled otherwise, both separators",
       ArchiveBuilder().First({{"a/x", "1"}, {"A\\X", "2"}}).Build(), false, {{"a", "A"}, {"a/x", "A/X"}},
       {"a", "A"}},
      {"a block's folder below a folder spelled otherwise",
       ArchiveBuilder().First({{"f", "F"}}).Chained("a", {{"x", "1"}}).Chained("A/b", {{"y", "2"}}).Build(), false,
       {{"a", "A"}}, {"A"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder place;
    NativeString archive = place / "t.vfs";
    WriteBytes(archive, c.bytes);
    for (const std::string& folder : c.foldersBefore) fs::create_directories(place.Path() / "t" / folder);
    if (c.keepExisting) {
      // A file of the later spelling, there before the run, stands for the
      // one that a disk which ignores case finds: the file the run wrote a
      // moment before. Such a disk finds that one itself.
      fs::create_directory(place.Path() / "t");
      WriteBytes(place / "t/data.txt", "old");
      if (fs::exists(place.Path() / "t" / "Data.txt")) fs::remove(place.Path() / "t" / "data.txt");
    }
    RecordingReporter run;
    run.keepExisting = [&](int) { return c.keepExisting; };
    // Where the disk ignores case, a block's folder may not be made in the
    // way of a file: the message, not the note, tells of that.
    EXPECT_EQ(FailureOf(archive, run), "");
    std::vector<std::string> expected;
    for (const auto& [earlier, later] : c.notes) {
      expected.push_back("Имя совпадает с уже распакованным без учёта регистра, как их сравнивает Windows: " +
                         Utf8FromNative(place / ("t/" + earlier)) + " и " + Utf8FromNative(place / ("t/" + later)));
    }
    EXPECT_THAT(run.notes, ElementsAreArray(expected));
    if (c.keepExisting) {
      // Before the line that calls the file existing.
      auto note = std::find(run.events.begin(), run.events.end(), "note " + expected[0]);
      EXPECT_NE(std::find(note, run.events.end(), "line Файл data.txt уже существует."), run.events.end());
    }
  }
}

TEST_P(UnpackTest, FailuresOfTheFileLayerNameTheTargetTheyConcern) {
  // The text stays the file layer's own, which the window program shows alone.
  using Operation = FailingFileSystem::Operation;
  std::string longName;  // 260 bytes in UTF-8, more than most disks take
  for (int i = 0; i < 130; ++i) longName += "ж";
  struct Case {
    const char* what;
    std::string target;                // below the output folder
    std::optional<Operation> failing;  // for `target`, with `code`
    int code;
    std::string text;
  } cases[] = {
#ifndef _WIN32
      // Windows takes it, and Wine reports its host's refusal as "File not found".
      {"a name longer than the disk takes", longName, std::nullopt, 0, "I/O error 206"},
#endif
      {"the file cannot be made", "b/c", Operation::Create, 5, "File access denied"},
      {"the disk fills while the data is copied", "b/c", Operation::Write, 112, "I/O error 112"},
      {"the file cannot be put at its name", "a", Operation::Rename, 112, "I/O error 112"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder place;
    ArchiveBuilder builder;
    if (c.failing) {
      builder.First({{"a", "A"}}).Chained("b", {{"c", "C"}});
    } else {
      builder.First({{"a", "A"}, {Name(c.target), "L"}});
    }
    WriteBytes(place / "t.vfs", builder.Build());
    FailingFileSystem files;
    const NativeString failing = place / ("t/" + c.target);
    files.failFor = [&](Operation operation, const NativeString& target) {
      return c.failing == operation && target == failing ? c.code : 0;
    };
    RecordingReporter run;
    try {
      Unpack(place / "t.vfs", run, files);
      ADD_FAILURE() << "the run did not fail";
    } catch (const Error& failure) {
      EXPECT_EQ(failure.what(), c.text);
      EXPECT_EQ(failure.Path(), Utf8FromNative(place / ("t/" + c.target)));
    }
  }
}

#ifdef _WIN32
TEST_P(UnpackTest, ArchiveHeldByAReaderThatDeniesWritingUnpacks) {
  // As when the game itself has the archive open.
  NativeString archive = PutArchive(ArchiveBuilder().First({{"a", "A"}}).Build());
  HANDLE game = CreateFileW(archive.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(game, INVALID_HANDLE_VALUE);
  HANDLE writable = CreateFileW(archive.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, OPEN_EXISTING, 0, nullptr);
  EXPECT_EQ(writable, INVALID_HANDLE_VALUE) << "an open for writing would fail";
  if (writable != INVALID_HANDLE_VALUE) CloseHandle(writable);
  EXPECT_EQ(Run(archive), "");
  EXPECT_EQ(Output("a"), "A");
  CloseHandle(game);
}
#endif

TEST_P(UnpackTest, LongChainIsFollowedWithoutRecursion) {
#ifdef _WIN32
  constexpr int kBlocks = 3000;  // every folder costs far more under Wine
#else
  constexpr int kBlocks = 100000;
#endif
  ArchiveBuilder builder;
  builder.First({{"f", "0"}});
  for (int i = 1; i <= kBlocks; ++i) builder.Chained(std::to_string(i), {{"f", ""}});
  EXPECT_EQ(Run(PutArchive(builder.Build())), "");
  ASSERT_EQ(reporter.lines.size(), 2u * kBlocks + 2);
  EXPECT_EQ(reporter.lines[kBlocks], "Распакован " + std::to_string(kBlocks) + "\\f");
  EXPECT_EQ(reporter.lines[kBlocks + 1], "Распаковка " + std::to_string(kBlocks) + " завершена. Распаковано: 1.");
  EXPECT_EQ(reporter.lines[2 * kBlocks], "Распаковка 1 завершена. Распаковано: 1.");
  EXPECT_EQ(reporter.lines.back(), "Распаковка завершена. Распаковано: 1.");
}

TEST_P(UnpackTest, FilterWritesAndLogsOnlyMatchingEntriesAndMakesOnlyTheFoldersTheyNeed) {
  NativeString archive = PutArchive(ArchiveBuilder()
                                        .First({{"readme.txt", "R"}, {Name("карта.X"), "K"}})
                                        .Chained(Name("Модели"), {{Name("модель.x"), "M"}, {"b.y", "B"}})
                                        .Chained(Name("Звук"), {{"s.wav", "S"}})
                                        .Chained(Name("Модели\\Лица"), {{"f.x", "F"}})
                                        .Build());
  EntryFilter only({"*.x"});
  Unpack(archive, reporter, SystemFileSystem(), {}, &only);
  EXPECT_THAT(reporter.lines,
              ElementsAre("Распакован карта.X", "Распакован Модели\\модель.x", "Распакован Модели\\Лица\\f.x",
                          "Распаковка Модели\\Лица завершена. Распаковано: 1.",
                          "Распаковка Модели завершена. Распаковано: 1.", "Распаковка завершена. Распаковано: 1."));
  EXPECT_THAT(OutputTree(), ElementsAre("Модели/", "Модели/Лица/", "Модели/Лица/f.x", "Модели/модель.x", "карта.X"));
  EXPECT_THAT(reporter.messages, IsEmpty());
  // The progress bar still steps over the entries left out, in every block:
  // between one block's start at 0 and the next, as many steps as entries.
  std::vector<std::string> stepsByBlock, countsByBlock;
  for (const std::string& event : reporter.events) {
    if (event == "position 0") stepsByBlock.push_back("0");
    if (event.starts_with("maximum ")) countsByBlock.push_back(event.substr(8));
    if (event == "step") stepsByBlock.back() = std::to_string(std::stoi(stepsByBlock.back()) + 1);
  }
  EXPECT_THAT(stepsByBlock, ElementsAre("2", "2", "1", "1"));
  EXPECT_EQ(stepsByBlock, countsByBlock);
}

TEST_P(UnpackTest, FilterMakesTheParentOfANestedBlockWhoseOwnEntriesDidNotMatch) {
  NativeString archive = PutArchive(ArchiveBuilder()
                                        .First({{"a", "A"}})
                                        .Chained(Name("Модели"), {{"b.y", "B"}})
                                        .Chained(Name("Модели\\Лица\\Глаза"), {{"f.x", "F"}})
                                        .Build());
  EntryFilter only({"*.x"});
  Unpack(archive, reporter, SystemFileSystem(), {}, &only);
  EXPECT_THAT(reporter.messages, IsEmpty());
  EXPECT_THAT(OutputTree(), ElementsAre("Модели/", "Модели/Лица/", "Модели/Лица/Глаза/", "Модели/Лица/Глаза/f.x"));
  EXPECT_THAT(reporter.lines, ElementsAre("Распакован Модели\\Лица\\Глаза\\f.x",
                                          "Распаковка Модели\\Лица\\Глаза завершена. Распаковано: 1.",
                                          "Распаковка завершена. Распаковано: 0."));
}

TEST_P(UnpackTest, FilterThatCannotMakeAFolderNamesItAndEndsThere) {
  // "t" and "t/Модели" are files in the way of folders.
  struct Case {
    const char* what;
    std::string inTheWay;
    std::string pattern;
    std::string message;  // the folder it names
    std::vector<std::string> lines;
  } cases[] = {
      {"output folder, for a first-block entry", "t", "a", "t", {}},
      // The first block is done by then, but the run ends with no line, as
      // without a filter.
      {"output folder, for a chained block's entry", "t", "*.x", "t", {}},
      {"the parent of a nested block", "t/Модели", "*.x", "t/Модели", {"Распаковка завершена. Распаковано: 0."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder place;
    if (c.inTheWay != "t") fs::create_directory(place.Path() / "t");
    WriteBytes(place / c.inTheWay, "in the way");
    WriteBytes(place / "t.vfs", ArchiveBuilder()
                                    .First({{"a", "A"}})
                                    .Chained(Name("Модели"), {{"b.y", "B"}})
                                    .Chained(Name("Модели\\Лица"), {{"f.x", "F"}})
                                    .Build());
    EntryFilter only({c.pattern});
    RecordingReporter run;
    EXPECT_EQ(FailureOf(place / "t.vfs", run, SystemFileSystem(), &only), "");
    EXPECT_THAT(run.messages,
                ElementsAre("Невозможно создать директория для распаковки: " + Utf8FromNative(place / c.message)));
    EXPECT_THAT(run.lines, ElementsAreArray(c.lines));
  }
}

TEST_P(UnpackTest, FilterThatMatchesNothingMakesNoFolder) {
  NativeString archive =
      PutArchive(ArchiveBuilder().First({{"a", "A"}}).Chained("b", {{"c", "C"}}).Build());
  EntryFilter only({"nothing"});
  Unpack(archive, reporter, SystemFileSystem(), {}, &only);
  EXPECT_THAT(reporter.lines, ElementsAre("Распаковка завершена. Распаковано: 0."));
  EXPECT_FALSE(fs::exists(folder.Path() / "Textures"));
  EXPECT_THAT(only.Unmatched(), ElementsAre("nothing"));
}

TEST_P(UnpackTest, FilterChecksOnlyTheEntriesItMatches) {
  NativeString archive = PutArchive(ArchiveBuilder()
                                        .First({{"..\\evil", "E"}, {"good", "G"}})
                                        .Chained("..", {{"x", "X"}})
                                        .Chained("ok", {{"CON", "C"}})
                                        .Build());
  EntryFilter good({"good"});
  EXPECT_EQ(FailureOf(archive, reporter, SystemFileSystem(), &good), "");
  EXPECT_THAT(OutputTree(), ElementsAre("good"));
  EXPECT_THAT(reporter.messages, IsEmpty());

  RecordingReporter second;
  EntryFilter device({"ok\\*"});
  EXPECT_EQ(FailureOf(archive, second, SystemFileSystem(), &device), "Недопустимое имя файла в архиве: CON (имя устройства)");
  RecordingReporter third;
  EntryFilter block({"..\\x"});
  EXPECT_EQ(FailureOf(archive, third, SystemFileSystem(), &block), "");
  EXPECT_THAT(third.messages, ElementsAre("Невозможно создать директория для распаковки: " +
                                          Utf8FromNative(folder / "Textures") + (kNativeSeparator == '/' ? "/" : "\\") + ".."));
}

}  // namespace
}  // namespace kvfs::test
