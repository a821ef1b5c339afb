/*
 * Runs the kvfs program as a child process and checks what its user or a script would see: exit
 * status, stdout, stderr and the files it leaves. A test builds archive bytes in memory, has the
 * fixture put them into a temporary folder, starts kvfs on the resulting path and compares the
 * texts, mostly in full. Tests of unpacking run twice, with one writer and with four, against the
 * same expected texts, so these must not depend on the order in which writers finish. The folder
 * lasts for one whole test, so a test that loops over cases has to remove what the case before it
 * unpacked. On POSIX systems some tests run kvfs on a pseudo-terminal to see the progress bar, and
 * some preload a shim that makes file system calls fail.
 */
#ifdef _WIN32
#include <windows.h>
#endif

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <random>

#include "archive/format/Cp1251.h"
#include "tests/support/ArchiveBuilder.h"
#include "tests/support/CutArchives.h"
#include "tests/support/Process.h"
#include "tests/support/RandomTree.h"
#include "tests/support/TempFolder.h"
#include "tests/support/Terminal.h"

namespace kvfs::test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
namespace fs = std::filesystem;

// JSON is UTF-8 wherever it goes: read as written.
ProcessOptions AsWritten() {
  ProcessOptions options;
  // Left unset, the output is decoded the way a shell would decode it, which would spoil UTF-8
  // JSON wherever the console's code page is another one.
  options.asWritten = true;
  return options;
}

// googletest makes a new fixture object for every test and every parameter, so the folder starts
// empty and nothing passes from one test to the next.
class KvfsTest : public ::testing::Test {
 protected:
  // Writes the bytes into the test's folder and returns the path in UTF-8, ready to be an argument
  // of kvfs. A second call with the same name replaces the first archive. A table of cases calls
  // this while the table is being built, before any case runs, so archives in one table need names
  // of their own. With the default name kvfs unpacks into "data" beside the archive.
  std::string PutArchive(const std::string& bytes, const std::string& name = "data.vfs") {
    WriteBytes(folder / name, bytes);
    return Utf8FromNative(folder / name);
  }

  // Holds the archives together with what kvfs makes of them. Some tests compare its whole
  // listing, so a helper that leaves a file of its own here would break them.
  TempFolder folder;
};

// The tests that unpack, with one writer and with four (--jobs): what kvfs
// prints and leaves must not depend on it.
class KvfsUnpackTest : public KvfsTest, public ::testing::WithParamInterface<unsigned> {
 protected:
  // kvfs's arguments with the count of writers after "unpack", unless they
  // give one.
  std::vector<std::string> WithJobs(std::vector<std::string> arguments) const {
    // Recognises the count as a separate argument and not in the joined forms "-j4" and
    // "--jobs=4". A test that wants those must call RunKvfsProcess directly, or a second count is
    // added to its arguments.
    const bool given = std::any_of(arguments.begin(), arguments.end(), [](const std::string& argument) {
      return argument == "--jobs" || argument == "-j";
    });
    // The check for an empty list has to come first: the case "no command" passes no arguments,
    // and arguments[0] would then read past the end. Other commands, such as pack, go through
    // unchanged.
    if (!arguments.empty() && arguments[0] == "unpack" && !given) {
      // The pair goes right after the command, so whatever the test put last stays last. With the
      // parameter 4, {"unpack", "a.vfs"} becomes {"unpack", "--jobs", "4", "a.vfs"}.
      arguments.insert(arguments.begin() + 1, {"--jobs", std::to_string(GetParam())});
    }
    return arguments;
  }

  // Starts kvfs with the writers of the current parameter. The unpack tests call this in place of
  // RunKvfsProcess, which would leave the count to kvfs's own default and make both instances test
  // the same thing.
  ProcessResult Kvfs(const std::vector<std::string>& arguments, const ProcessOptions& options = {}) {
    return RunKvfsProcess(WithJobs(arguments), options);
  }
};

// The empty first argument gives the suite no prefix, so a test is called
// KvfsUnpackTest.UnpackPrintsTheLogAndExitsZero/Jobs4. The name generator may return just letters,
// digits and underscores, which is why the count is joined straight to "Jobs".
INSTANTIATE_TEST_SUITE_P(, KvfsUnpackTest, ::testing::Values(1u, 4u),
                         [](const ::testing::TestParamInfo<unsigned>& info) {
                           return "Jobs" + std::to_string(info.param);
                         });

TEST_P(KvfsUnpackTest, UnpackPrintsTheLogAndExitsZero) {
  std::string archive =
      PutArchive(ArchiveBuilder().First({{Name("Карта"), "K"}}).Chained("b", {{"c", "C"}}).Build());
  ProcessResult result = Kvfs({"unpack", archive});
  EXPECT_EQ(result.exitCode, 0);
  // The closing line counts the entries of the first block and not those of the whole archive: two
  // files are unpacked here, one of them in b, and it still says 1. Block b has a closing line of
  // its own, which comes before the last one.
  EXPECT_EQ(result.out,
            "Распакован Карта\nРаспакован b\\c\nРаспаковка b завершена. Распаковано: 1.\n"
            "Распаковка завершена. Распаковано: 1.\n");
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(ReadBytes(folder / "data/Карта"), "K");
}

TEST_P(KvfsUnpackTest, ExitStatusTellsHowTheRunEnded) {
  std::string good = ArchiveBuilder().First({{"a", "A"}}).Build();
  // The first block writes a file named a, and the chained block then needs a folder of that same
  // name, which cannot be made. This is the plainest archive whose run fails halfway.
  std::string blocked = ArchiveBuilder().First({{"a", "A"}}).Chained("a", {{"x", "X"}}).Build();
  std::string emptyBefore = ArchiveBuilder().First({{"e", "", 0, -1}}).Build();
  fs::create_directory(folder.Path() / "dir.vfs");
  struct Case {
    const char* what;
    std::vector<std::string> arguments;
    int exitCode;
    std::string err;
  } cases[] = {
      {"no dot in the name", {"unpack", PutArchive(good, "noext")}, 1,
       "Невозможно создать директория для распаковки: " + Utf8FromNative(folder / "noext") + "\n"},
      {"missing archive", {"unpack", Utf8FromNative(folder / "absent.vfs")}, 1,
       Utf8FromNative(folder / "absent.vfs") + ": File not found.\n"},
      {"missing archive, as given", {"unpack", "absent.vfs"}, 1, "absent.vfs: File not found.\n"},
      {"a folder for the archive", {"unpack", Utf8FromNative(folder / "dir.vfs")}, 1,
       Utf8FromNative(folder / "dir.vfs") + ": File access denied.\n"},
      {"block folder in the way of a file", {"unpack", PutArchive(blocked, "blocked.vfs")}, 1,
       "Невозможно создать директория для распаковки: " + Utf8FromNative(folder / "blocked/a") + "\n"},
      // The run seeks to every entry's offset, an empty entry's too.
      {"an empty entry at a negative offset", {"unpack", PutArchive(emptyBefore, "before.vfs")}, 1,
       "I/O error 131.\n"},
      {"no archive", {"unpack"}, 2, ""},
      {"unknown option", {"unpack", "--force", "x.vfs"}, 2, ""},
      {"no writers", {"unpack", "--jobs", "0", Utf8FromNative(folder / "noext")}, 2, ""},
      {"a count of writers that is no number", {"unpack", "-j", "x", Utf8FromNative(folder / "noext")}, 2, ""},
      {"no command", {}, 2, ""},
  };
  for (const Case& c : cases) {
    ProcessResult result = Kvfs(c.arguments);
    EXPECT_EQ(result.exitCode, c.exitCode) << c.what;
    // For wrong arguments the test asks for the usage text and not for exact wording. Those cases
    // that name "noext" point at an archive whose unpacking fails with status 1, as the first case
    // shows, so a status of 2 proves that the arguments are judged before the archive is touched.
    if (c.exitCode == 2) {
      EXPECT_THAT(result.err, HasSubstr("Usage")) << c.what;
    } else {
      EXPECT_EQ(result.err, c.err) << c.what;
    }
  }
  // The name "dir.vfs" would give the output folder "dir". Opening has to come before making that
  // folder, or a failed run would leave it behind empty.
  EXPECT_FALSE(fs::exists(folder.Path() / "dir")) << "an archive that cannot be opened makes no folder";
}

// Every command names an archive that does not open as it was given, before
// the system's text.
TEST_F(KvfsTest, EachCommandNamesAMissingArchive) {
  // The folder to add or pack exists and holds a file, so the archive is the one thing missing and
  // the message can be about nothing else.
  fs::create_directory(folder.Path() / "tree");
  WriteBytes(folder / "tree/a", "A");
  const std::string tree = Utf8FromNative(folder / "tree");
  const std::string fullTemplate = Utf8FromNative(folder / "absent.vfs");
  struct Row {
    std::vector<std::string> arguments;
    std::string err;
  } rows[] = {
      {{"unpack", "absent.vfs"}, "absent.vfs: File not found.\n"},
      {{"list", "absent.vfs"}, "absent.vfs: File not found.\n"},
      {{"list", "--json", "absent.vfs"}, "absent.vfs: File not found.\n"},
      {{"add", "absent.vfs", tree}, "absent.vfs: File not found.\n"},
      {{"delete", "absent.vfs", "a"}, "absent.vfs: File not found.\n"},
      {{"pack", "--template", fullTemplate, tree, Utf8FromNative(folder / "new.vfs")},
       fullTemplate + ": File not found.\n"},
  };
  // A relative name comes back relative in the message and a full one comes back full. A message
  // that printed the path after making it full would fail the rows with "absent.vfs".
  for (const Row& row : rows) {
    ProcessResult result = RunKvfsProcess(row.arguments);
    EXPECT_EQ(result.err, row.err) << row.arguments[0];
    EXPECT_EQ(result.exitCode, 1) << row.arguments[0];
  }
}

TEST_P(KvfsUnpackTest, FailureTextGetsTheErrorBoxRule) {
  std::string bytes = ArchiveBuilder().First({{"a", "A"}}).Build();
  // The first block's number of entries is the 32-bit value at byte 8, right before the first
  // entry at byte 12. A count of -1 fails the run before any entry is read, which is why stdout
  // has to stay empty.
  PutInt32LE(bytes, 8, -1);
  ProcessResult result = Kvfs({"unpack", PutArchive(bytes)});
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(result.err, "TProgressBar property out of range.\n");
  EXPECT_EQ(result.out, "");
}

TEST_P(KvfsUnpackTest, KeepExistingAndOutputFolder) {
  std::string archive = PutArchive(ArchiveBuilder().First({{"a", "new"}, {"b", "new"}}).Build());
  fs::create_directory(folder.Path() / "elsewhere");
  WriteBytes(folder / "elsewhere/a", "old");
  ProcessResult result =
      Kvfs({"unpack", "--keep-existing", "--output", Utf8FromNative(folder / "elsewhere"), archive});
  EXPECT_EQ(result.exitCode, 0);
  // The closing line says 2 although just b was written: an entry skipped because its file exists
  // still counts. The line about the existing file takes the place of that entry's usual line and
  // goes to stdout with the log, and the exit status stays 0.
  EXPECT_EQ(result.out, "Файл a уже существует.\nРаспакован b\nРаспаковка завершена. Распаковано: 2.\n");
  EXPECT_EQ(ReadBytes(folder / "elsewhere/a"), "old");
  EXPECT_EQ(ReadBytes(folder / "elsewhere/b"), "new");
  // With a single archive, --output names the very folder the files go into, and no folder with
  // the archive's name is made, neither beside the archive nor inside the given one.
  EXPECT_FALSE(fs::exists(folder.Path() / "data"));
}

// Windows makes a folder named with spaces at its end without them, and
// then refuses paths through the name with them: the output folder is the
// one Windows makes, for every entry, on every system.
TEST_P(KvfsUnpackTest, SpacesBeforeTheArchivesDotAreNotInItsFolder) {
  // The folder's name is the archive's name up to its first dot, without the spaces at its end.
  // "Звуки  .a.vfs" is cut to "Звуки" and two spaces, and these are dropped. In "a b .vfs" the
  // space before the dot goes and the one between the letters stays.
  struct Case {
    std::string archive;
    std::string folder;
  } cases[] = {
      {"Textures .vfs", "Textures"}, {"Textures..vfs", "Textures"},   {"Textures. .vfs", "Textures"},
      {"Звуки  .a.vfs", "Звуки"},    {"a b .vfs", "a b"},
  };
  const std::string bytes = ArchiveBuilder().First({{"f", "F"}}).Chained("b", {{"g", "G"}}).Build();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.archive);
    // Several of the archives unpack into a folder named "Textures", so each case gets a place of
    // its own. The exact listing below then shows that no second folder, spelled with the spaces,
    // was made beside the right one.
    TempFolder place;
    WriteBytes(place / c.archive, bytes);
    ProcessResult result = Kvfs({"unpack", Utf8FromNative(place / c.archive)});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.out,
              "Распакован f\nРаспакован b\\g\nРаспаковка b завершена. Распаковано: 1.\n"
              "Распаковка завершена. Распаковано: 1.\n");
    EXPECT_THAT(ListTree(place.Path()), ::testing::UnorderedElementsAre(c.archive, c.folder + "/", c.folder + "/f",
                                                                       c.folder + "/b/", c.folder + "/b/g"));
  }
}

TEST_F(KvfsTest, ListPrintsJsonForScripts) {
  std::string bytes = ArchiveBuilder().First({{Name("Я"), "12"}}).Chained(Name("Звук"), {{"s", "345"}}).Build();
  ProcessResult result = RunKvfsProcess({"list", "--json", PutArchive(bytes)}, AsWritten());
  EXPECT_EQ(result.exitCode, 0);
  nlohmann::json listing = nlohmann::json::parse(result.out);
  EXPECT_EQ(listing["blocks"][0]["name"], "");
  EXPECT_EQ(listing["blocks"][0]["position"], 8);
  EXPECT_EQ(listing["blocks"][0]["count"], 1);
  EXPECT_EQ(listing["blocks"][0]["entries"][0]["name"], "Я");
  EXPECT_EQ(listing["blocks"][0]["entries"][0]["size"], 2);
  EXPECT_EQ(listing["blocks"][1]["name"], "Звук");
  // The files' data lies at the end of the archive in the order of the entries, so the last
  // entry's three bytes start three bytes before the end.
  EXPECT_EQ(listing["blocks"][1]["entries"][0]["offset"], static_cast<int>(bytes.size()) - 3);
  EXPECT_TRUE(listing["damage"].empty());
  EXPECT_FALSE(fs::exists(folder.Path() / "data")) << "listing writes nothing";

  // Damage is noted and makes the exit status 1.
  struct Case {
    const char* what;
    // The place that is overwritten and the place that is reported differ. The note gives the
    // start of the entry or header that holds the bad value: the size is overwritten at 12 + 1 + 1
    // = 14 and reported at 12, the count is overwritten at 29 + 1 + 1 + 4 + 4 = 39 and reported at
    // 29.
    size_t field;
    int position;
    std::string problem;
  } cases[] = {
      {"negative size", 12 + 1 + 1, 12, "отрицательный размер файла"},
      // The chained header: width byte at 29, length, 4 bytes of name, 4 skipped bytes, count.
      {"negative chained count", 29 + 1 + 1 + 4 + 4, 29, "отрицательное число записей"},
  };
  for (const Case& c : cases) {
    // Each case starts again from the sound bytes, so a listing shows one damage and not that of
    // the case before it.
    std::string damaged = bytes;
    PutInt32LE(damaged, c.field, -1);
    result = RunKvfsProcess({"list", "--json", PutArchive(damaged)}, AsWritten());
    EXPECT_EQ(result.exitCode, 1) << c.what;
    // The listing has to parse even though the status is 1: a damaged archive still gives a whole
    // JSON document on stdout.
    listing = nlohmann::json::parse(result.out);
    EXPECT_EQ(listing["damage"][0]["position"], c.position) << c.what;
    EXPECT_EQ(listing["damage"][0]["problem"], c.problem) << c.what;
  }
}

// The plain listing: each block, then its entries as name, size and offset;
// then what a run would refuse or stop at, and the names that one folder
// would hold as one where case is ignored.
TEST_F(KvfsTest, ListPrintsATable) {
  // To work out the positions of a new case: entries start at 12, and each takes 17 bytes and its
  // name's, so entries "x" and "x" are at 12 and 30 and their data starts at 48. A chained header
  // starts one byte before the place where the entries before it end, and takes 10 bytes and its
  // name's before its own first entry. After one entry "a" the header of CON is at 29, its entry
  // at 29 + 13 = 42 and the next header at 59. Data follows the last entry.
  struct Case {
    const char* what;
    std::string archive;
    int exitCode;
    std::string out;
  } cases[] = {
      // Entries at 12 and 30, the header at 47, its entry at 61, the data
      // from 79.
      {"sound archive",
       ArchiveBuilder().First({{"a", "12"}, {Name("Я"), "345"}}).Chained(Name("Звук"), {{"s", "6789"}}).Build(), 0,
       "[] at 8, 2 entries\n  a\t2\t79\n  Я\t3\t81\n[Звук] at 47, 1 entries\n  s\t4\t84\n"},
      // A run cannot make the block's folder and ends the chain there: the
      // list ends there too, without the block b.
      {"refused block name",
       ArchiveBuilder().First({{"a", "A"}}).Chained("CON", {{"x", "X"}}).Chained("b", {{"y", "Y"}}).Build(), 1,
       "[] at 8, 1 entries\n  a\t1\t88\n[CON] at 29, 1 entries\n"
       "damage at 29: недопустимое имя: имя устройства\n"},
      {"refused entry names", ArchiveBuilder().First({{"a?", "A"}, {"b", "B"}, {"..\\c", "C"}}).Build(), 1,
       "[] at 8, 3 entries\n  a?\t1\t70\n  b\t1\t71\n  ..\\c\t1\t72\n"
       "damage at 12: недопустимое имя: недопустимый символ\n"
       "damage at 49: недопустимое имя: выход за пределы папки\n"},
      // A later entry of the same name replaces the earlier, as on every
      // file system: no note.
      {"exact duplicates", ArchiveBuilder().First({{"x", "1"}, {"x", "2"}}).Build(), 0,
       "[] at 8, 2 entries\n  x\t1\t48\n  x\t1\t49\n"},
      {"entries of one block",
       ArchiveBuilder().First({{"Data.txt", "1"}, {"data.txt", "2"}, {Name("я"), "3"}, {Name("Я"), "4"}}).Build(), 1,
       "[] at 8, 4 entries\n  Data.txt\t1\t98\n  data.txt\t1\t99\n  я\t1\t100\n  Я\t1\t101\n"
       "note at 37: data.txt совпадает без учёта регистра с Data.txt\n"
       "note at 80: Я совпадает без учёта регистра с я\n"},
      {"block folders with the same file name",
       ArchiveBuilder()
           .First({{"a", "1"}})
           .Chained(Name("Папка"), {{"f", "2"}})
           .Chained(Name("папка"), {{"f", "3"}})
           .Build(),
       1,
       "[] at 8, 1 entries\n  a\t1\t94\n[Папка] at 29, 1 entries\n  f\t1\t95\n"
       "[папка] at 61, 1 entries\n  f\t1\t96\n"
       "note at 61: папка совпадает без учёта регистра с Папка\n"
       "note at 76: папка\\f совпадает без учёта регистра с Папка\\f\n"},
      {"a file against a block folder",
       ArchiveBuilder().First({{Name("Ёлка"), "1"}}).Chained(Name("ёлка"), {{"f", "2"}}).Build(), 1,
       "[] at 8, 1 entries\n  Ёлка\t1\t64\n[ёлка] at 32, 1 entries\n  f\t1\t65\n"
       "note at 32: ёлка совпадает без учёта регистра с Ёлка\n"},
      // A name's folders as a run writes them, "/" or "\\" between: each
      // folder spelled otherwise is noted, and so is the whole path.
      {"an entry's folder spelled otherwise, both separators",
       ArchiveBuilder().First({{"a/x", "1"}, {"A\\x", "2"}}).Build(), 1,
       "[] at 8, 2 entries\n  a/x\t1\t52\n  A\\x\t1\t53\n"
       "note at 32: A совпадает без учёта регистра с a\n"
       "note at 32: A\\x совпадает без учёта регистра с a\\x\n"},
      {"entries' folders spelled otherwise, / between",
       ArchiveBuilder().First({{"a/x", "1"}, {"A/x", "2"}}).Chained("b", {{"c\\y", "3"}, {"C/Y", "4"}}).Build(), 1,
       "[] at 8, 2 entries\n  a/x\t1\t102\n  A/x\t1\t103\n[b] at 51, 2 entries\n  c\\y\t1\t104\n  C/Y\t1\t105\n"
       "note at 32: A совпадает без учёта регистра с a\n"
       "note at 32: A\\x совпадает без учёта регистра с a\\x\n"
       "note at 82: b\\C совпадает без учёта регистра с b\\c\n"
       "note at 82: b\\C\\Y совпадает без учёта регистра с b\\c\\y\n"},
  };
  for (const Case& c : cases) {
    ProcessResult result = RunKvfsProcess({"list", PutArchive(c.archive)});
    // The status is 1 for a note about equal names as well as for damage. Both are part of the
    // listing and go to stdout, so stderr stays empty even then.
    EXPECT_EQ(result.exitCode, c.exitCode) << c.what;
    EXPECT_EQ(result.out, c.out) << c.what;
    EXPECT_EQ(result.err, "") << c.what;
  }
}

// Names equal ignoring case are not damage: scripts find them under a key
// of their own.
TEST_F(KvfsTest, ListJsonNotesNamesEqualIgnoringCase) {
  std::string bytes = ArchiveBuilder().First({{"Data.txt", "1"}}).Chained("DATA.TXT", {{"f", "2"}}).Build();
  ProcessResult result = RunKvfsProcess({"list", "--json", PutArchive(bytes)}, AsWritten());
  EXPECT_EQ(result.exitCode, 1);
  // The ordered kind of JSON object keeps its keys as they were written, while the plain kind
  // would sort them and hide a change of their order in the output.
  nlohmann::ordered_json listing = nlohmann::ordered_json::parse(result.out);
  std::vector<std::string> keys;
  for (const auto& [key, value] : listing.items()) keys.push_back(key);
  EXPECT_THAT(keys, ElementsAre("blocks", "damage", "sameNameIgnoringCase"));
  EXPECT_TRUE(listing["damage"].empty());
  // The entry "Data.txt" takes 25 bytes from byte 12, and the header after it starts one byte
  // before 37. The position is therefore that of the block's header, 36, whose folder clashes with
  // the file.
  EXPECT_EQ(listing["sameNameIgnoringCase"],
            nlohmann::ordered_json::parse(R"([{"position": 36, "name": "DATA.TXT", "sameAs": "Data.txt"}])"));
}

TEST_P(KvfsUnpackTest, MessagesKeepTheirPlaceAmongTheLogLinesInOneFile) {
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
  // The three cases end differently. A folder that cannot be made, or a damaged header, ends the
  // chain of blocks but still leads to the closing line. A refused name ends the run at once,
  // without that line. Byte 29 in the second case is where the header of b starts, right after the
  // single entry of the first block.
  for (const Case& c : cases) {
    fs::remove_all(folder.Path() / "data");
    // With separate pipes the order between a message and a log line would be lost. Sharing one
    // file makes kvfs write out its buffered log before each message, or the lines here would
    // change places.
    ProcessResult result = Kvfs({"unpack", PutArchive(c.archive)}, {.errIntoOut = true, .environment = {}});
    EXPECT_EQ(result.exitCode, c.exitCode) << c.what;
    EXPECT_EQ(result.out, c.output) << c.what;
  }
}

// A file whose data runs past the end of the archive holds the bytes that
// exist, and a message right after its log line says how many; a whole
// archive is silent.
TEST_P(KvfsUnpackTest, CutArchiveNamesEachIncompleteFileAndExitsOne) {
  for (const CutArchive& cut : CutArchives()) {
    SCOPED_TRACE(cut.where);
    fs::remove_all(folder.Path() / "data");
    // The expected output is the log with a message put in after the line of each incomplete file.
    // For a file shown as b\c the match is made on the whole line "Распакован b\c", so closing
    // lines and complete files add nothing.
    std::string expected;
    for (const std::string& line : cut.lines) {
      expected += line + "\n";
      for (const CutArchive::Incomplete& file : cut.incomplete) {
        if (line != "Распакован " + file.shown) continue;
        expected += Utf8FromNative(folder / ("data/" + file.file)) + ": данные файла за концом архива, в архиве " +
                    std::to_string(file.present) + " байт из " + std::to_string(file.declared) + ".\n";
      }
    }
    // The text of a failure that ends the run comes after every log line and every message about
    // an incomplete file.
    if (!cut.failure.empty()) expected += cut.failure + "\n";
    ProcessResult result = Kvfs({"unpack", PutArchive(cut.bytes)}, {.errIntoOut = true, .environment = {}});
    EXPECT_EQ(result.out, expected);
    EXPECT_EQ(result.exitCode, cut.incomplete.empty() && cut.failure.empty() ? 0 : 1);
    std::vector<std::string> tree;
    for (const auto& [path, bytes] : cut.files) {
      tree.push_back(path);
      // A path ending in a slash stands for a folder and has no bytes to compare. Folders still go
      // into the list, since ListTree reports them in the same form.
      if (path.back() != '/') {
        EXPECT_EQ(ReadBytes(folder / ("data/" + path)), bytes) << path;
      }
    }
    // Comparing the whole list also catches files that should not be there, such as an entry
    // behind the cut or a temporary file. The order of cut.files has to be the one ListTree gives.
    EXPECT_EQ(ListTree(folder.Path() / "data"), tree);
  }
  // Among several archives, the message starts with its archive's path.
  const std::string cut = PutArchive(CutArchives()[1].bytes, "cut.vfs");
  // The two lines pick archives by their index: the first in the list has to be the whole one, and
  // the second one cut three bytes into models/m1. That leaves m1 with 3 of its 6 bytes and m2,
  // which lies after it, with 0 of 2. Putting a new archive at the front of the list breaks this
  // part.
  const std::string whole = PutArchive(CutArchives()[0].bytes, "whole.vfs");
  ProcessResult several = Kvfs({"unpack", cut, whole});
  EXPECT_EQ(several.exitCode, 1);
  EXPECT_EQ(several.err, cut + ": " + Utf8FromNative(folder / "cut/models/m1") +
                             ": данные файла за концом архива, в архиве 3 байт из 6.\n" + cut + ": " +
                             Utf8FromNative(folder / "cut/models/m2") +
                             ": данные файла за концом архива, в архиве 0 байт из 2.\n");
}

// On a terminal the bar shares the screen with the log and the messages:
// every line stands whole on a line of its own, and the bar is gone at the
// end. A block of no entries has a progress maximum of 0.
TEST_P(KvfsUnpackTest, ProgressBarOnATerminalLeavesEveryLineWhole) {
#ifdef _WIN32
  GTEST_SKIP() << "pseudo-terminals are POSIX; a Windows console is not read back here";
#else
  // The packed tree has three files in two folders, and an empty folder whose message must come
  // before the log lines. The closing line of pack counts 3, the files of both folders together,
  // unlike that of unpack, which counts the first block.
  fs::create_directories(folder.Path() / "src/sub");
  fs::create_directory(folder.Path() / "src/empty");
  fs::create_directory(folder.Path() / "nothing");
  WriteBytes(folder / "src/f1", "1");
  WriteBytes(folder / "src/f2", "2");
  WriteBytes(folder / "src/sub/g", "3");
  // The bar has 40 cells. It stays at 0% where there is nothing to count, so for an archive
  // without entries this is the one form that can be drawn.
  const std::string emptyBar = "[" + std::string(40, ' ') + "] 0%";
  const std::string fullBar = "[" + std::string(40, '#') + "] 100%";
  std::string blocked =
      PutArchive(ArchiveBuilder().First({{"a", "A"}}).Chained("a", {{"x", "X"}}).Build(), "blocked.vfs");
  struct Case {
    const char* what;
    std::vector<std::string> arguments;
    bool outOnTerminal;
    int exitCode;
    std::vector<std::string> screen;  // but for the cursor's line, empty at the end
    std::string bar;                  // drawn at some point
    std::string out = {};             // stdout's file
    bool barAfterLastLine = false;    // `bar` drawn again below the last line
  } cases[] = {
      {"unpack",
       {"unpack", PutArchive(ArchiveBuilder()
                                 .First({{"f1", "1"}, {"f2", "2"}, {"f3", "3"}})
                                 .Chained(Name("Звук"), {{"s1", "S"}, {"s2", "S"}})
                                 .Build())},
       true,
       0,
       {"Распакован f1", "Распакован f2", "Распакован f3", "Распакован Звук\\s1", "Распакован Звук\\s2",
        "Распаковка Звук завершена. Распаковано: 2.", "Распаковка завершена. Распаковано: 3."},
       fullBar},
      {"a message among the log lines",
       {"unpack", blocked},
       true,
       1,
       {"Распакован a", "Невозможно создать директория для распаковки: " + Utf8FromNative(folder / "blocked/a"),
        "Распаковка завершена. Распаковано: 1."},
       fullBar},
      {"pack, a message before the log lines",
       {"pack", Utf8FromNative(folder / "src"), Utf8FromNative(folder / "packed.vfs")},
       true,
       0,
       {"Пустая папка не попадёт в архив: " + Utf8FromNative(folder / "src/empty"), "Упакован f1", "Упакован f2",
        "Упакован sub\\g", "Упаковка завершена. Упаковано: 3."},
       fullBar},
      {"a first block of no entries",
       {"unpack", PutArchive(ArchiveBuilder().First({}).Build(), "none.vfs")},
       true,
       0,
       {"Распаковка завершена. Распаковано: 0."},
       emptyBar},
      {"a chained block of no entries",
       {"unpack", PutArchive(ArchiveBuilder().First({{"a", "A"}}).Chained("b", {}).Build(), "chain.vfs")},
       true,
       0,
       {"Распакован a", "Распаковка b завершена. Распаковано: 0.", "Распаковка завершена. Распаковано: 1."},
       emptyBar},
      {"pack of an empty folder",
       {"pack", Utf8FromNative(folder / "nothing"), Utf8FromNative(folder / "nothing.vfs")},
       true,
       0,
       {"Упаковка завершена. Упаковано: 0."},
       emptyBar},
      // The lines go to the file past the bar; the bar is drawn again after
      // the message.
      {"stdout into a file",
       {"unpack", blocked},
       false,
       1,
       {"Невозможно создать директория для распаковки: " + Utf8FromNative(folder / "blocked/a")},
       emptyBar,
       "Распакован a\nРаспаковка завершена. Распаковано: 1.\n",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Two of the cases unpack this archive. Without the removal the second would run over the file
    // the first one left, and not into a new folder.
    fs::remove_all(folder.Path() / "blocked");
    // WithJobs leaves the pack cases as they are, so these run the same way under both parameters.
    TerminalResult result = RunKvfsOnTerminal(WithJobs(c.arguments), c.outOnTerminal);
    EXPECT_EQ(result.exitCode, c.exitCode);
    std::vector<std::string> screen = c.screen;
    screen.push_back("");
    EXPECT_EQ(ScreenLines(result.terminal), screen);
    // The terminal's text is the raw stream, with every bar that was later erased still in it,
    // whereas ScreenLines gives what is left standing. So the first check shows the bar is gone
    // and this one shows that it was there.
    EXPECT_THAT(result.terminal, HasSubstr(c.bar));
    if (c.barAfterLastLine) {
      // Looks at what follows the last line feed. Such a case has to print at least one line to
      // the terminal, because without a line feed rfind gives npos and substr throws.
      EXPECT_THAT(result.terminal.substr(result.terminal.rfind('\n')), HasSubstr(c.bar));
    }
    // When stdout is the terminal too, the expected text of the file is empty, which is the
    // default of the field.
    EXPECT_EQ(result.out, c.out);
  }
#endif
}

// The bar comes back below each entry's line, also where the percentage
// stays the same: 150 entries take two steps for each percent.
TEST_P(KvfsUnpackTest, ProgressBarOnATerminalIsDrawnBelowEachEntryLine) {
#ifdef _WIN32
  GTEST_SKIP() << "pseudo-terminals are POSIX; a Windows console is not read back here";
#else
  std::vector<BuiltEntry> entries;
  std::vector<std::string> screen;
  for (int index = 0; index < 150; ++index) {
    entries.push_back({"f" + std::to_string(index), "x"});
    screen.push_back("Распакован f" + std::to_string(index));
  }
  screen.push_back("Распаковка завершена. Распаковано: 150.");
  screen.push_back("");
  TerminalResult result =
      RunKvfsOnTerminal(WithJobs({"unpack", PutArchive(ArchiveBuilder().First(entries).Build())}));
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(ScreenLines(result.terminal), screen);
  // Each stretch from an entry's line to the next line draws the bar.
  size_t lineEnd = result.terminal.find('\n');
  // Starts at the line feed that ends the line of f0. The 150 entries and the closing line give
  // 151 line feeds, hence 150 stretches between them, and the last one runs from the line of f149
  // to the end of the closing line.
  for (int index = 0; index < 150; ++index) {
    size_t nextEnd = result.terminal.find('\n', lineEnd + 1);
    EXPECT_THAT(result.terminal.substr(lineEnd, nextEnd - lineEnd), HasSubstr("%")) << "after f" << index;
    lineEnd = nextEnd;
  }
#endif
}

// With the log going to a file (kvfs unpack A > log.txt) no line passes the
// bar: it is drawn once for each percentage, never erased for a line, and
// erased at the end.
TEST_P(KvfsUnpackTest, ProgressBarWithTheLogInAFileIsDrawnOncePerPercentage) {
#ifdef _WIN32
  GTEST_SKIP() << "pseudo-terminals are POSIX; a Windows console is not read back here";
#else
  std::vector<BuiltEntry> entries;
  std::string log;
  for (int index = 0; index < 150; ++index) {
    entries.push_back({"f" + std::to_string(index), "x"});
    log += "Распакован f" + std::to_string(index) + "\n";
  }
  log += "Распаковка завершена. Распаковано: 150.\n";
  // The false sends stdout into a file and leaves stderr, with the bar, on the terminal.
  TerminalResult result =
      RunKvfsOnTerminal(WithJobs({"unpack", PutArchive(ArchiveBuilder().First(entries).Build())}), false);
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(result.out, log);
  auto count = [&](const std::string& part) {
    size_t found = 0;
    for (size_t at = result.terminal.find(part); at != std::string::npos; at = result.terminal.find(part, at + 1)) {
      ++found;
    }
    return found;
  };
  // There are more entries than percentages, so the bar passes through each value from 0 to 100
  // and skips none. An archive of a few entries would jump over some, and the count would be
  // lower.
  EXPECT_EQ(count("%"), 101u) << "0 % to 100 %, each once";
  // The bar is at its widest "[", 40 cells, "] 100%", which makes 47 characters, and the 48 blanks
  // cover it. The carriage return after them puts the cursor back at the start of the line.
  EXPECT_EQ(count("\r" + std::string(48, ' ') + "\r"), 1u) << "erased once, at the end";
  EXPECT_THAT(ScreenLines(result.terminal), ElementsAre(""));
#endif
}

TEST_F(KvfsTest, VersionAndHelp) {
  ProcessResult version = RunKvfsProcess({"--version"});
  EXPECT_EQ(version.exitCode, 0);
  // Compared in full, so this text has to change together with the version that kvfs prints.
  EXPECT_EQ(version.out, "1.0.1.0\n");
  ProcessResult help = RunKvfsProcess({"--help"});
  EXPECT_EQ(help.exitCode, 0);
  EXPECT_THAT(help.out, HasSubstr("unpack"));
  EXPECT_THAT(help.out, HasSubstr("pack"));
  EXPECT_THAT(help.out, HasSubstr("list"));
  EXPECT_THAT(help.out, HasSubstr("add"));
  EXPECT_THAT(help.out, HasSubstr("delete"));
  EXPECT_THAT(help.out, HasSubstr("Examples:\n  kvfs unpack Data.vfs\n"));
  for (const char* command : {"unpack", "pack", "list", "add", "delete"}) {
    ProcessResult commandHelp = RunKvfsProcess({command, "--help"});
    EXPECT_EQ(commandHelp.exitCode, 0) << command;
    EXPECT_THAT(commandHelp.out, HasSubstr(std::string("Example")));
    // The space after the command's name asks for an example with arguments, and not a mere
    // mention of the command.
    EXPECT_THAT(commandHelp.out, HasSubstr(std::string("kvfs ") + command + " ")) << command;
  }
}

TEST_P(KvfsUnpackTest, PackedRandomTreesUnpackIdentical) {
  // Fixed seeds give the same trees on each run with the same standard library, and the trace
  // names the seed, so a failing tree can be made again.
  for (unsigned seed : {11u, 12u}) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    TempFolder trial;
    fs::create_directory(trial.Path() / "src");
    std::mt19937 random(seed);
    MakeRandomTree(random, trial.Path() / "src", true);
    ProcessResult packed = Kvfs({"pack", Utf8FromNative(trial / "src"), Utf8FromNative(trial / "t.vfs")});
    EXPECT_EQ(packed.exitCode, 0) << packed.err;
    // Pack names on stderr each empty folder that it leaves out. Silence here means that nothing
    // of the tree was dropped, and without that the comparison of the two trees could not hold.
    EXPECT_EQ(packed.err, "");
    EXPECT_THAT(packed.out, HasSubstr("Упаковка завершена. Упаковано: "));
    ProcessResult unpacked = Kvfs({"unpack", Utf8FromNative(trial / "t.vfs")});
    EXPECT_EQ(unpacked.exitCode, 0) << unpacked.err;
    EXPECT_TRUE(SameTrees(trial.Path() / "src", trial.Path() / "t"));
  }
}

// What a modder does: unpack, change a file, pack with the original as the
// template, unpack again.
TEST_P(KvfsUnpackTest, ModderRoundTripWithTemplate) {
  // The generator fills the bytes whose meaning kvfs does not know. Being random rather than zero,
  // they make it visible when pack does not carry them over from the template.
  std::mt19937 random(3);
  std::string original = ArchiveBuilder()
                             .First({{"readme.txt", "R"}, {Name("карта.x"), "map"}})
                             .Chained(Name("Модели"), {{Name("модель.x"), "model"}, {"b.y", ""}}, 1)
                             .Chained(Name("Модели\\Лица"), {{"f.x", "face"}}, 3)
                             .Uninterpreted([&] { return static_cast<char>(random()); })
                             .Build();
  std::string archive = PutArchive(original, "Data.vfs");
  // An assertion that stops the test, because the folder this makes is the input of both pack runs
  // below.
  ASSERT_EQ(Kvfs({"unpack", archive}).exitCode, 0);
  ProcessResult same = Kvfs(
      {"pack", "--template", archive, Utf8FromNative(folder / "Data"), Utf8FromNative(folder / "Same.vfs")});
  EXPECT_EQ(same.exitCode, 0) << same.err;
  // The unpacked tree holds neither the uninterpreted bytes nor the order of blocks and entries.
  // Equal bytes are thus possible just when pack takes these from the template.
  EXPECT_EQ(ReadBytes(folder / "Same.vfs"), original);

  // The new text is longer than the old, so the data behind it moves and the offsets of the later
  // entries have to be worked out anew. A text of the same length would not show an offset copied
  // from the template.
  WriteBytes(folder / "Data/Модели/модель.x", "a changed model, longer than before");
  ProcessResult changed = Kvfs(
      {"pack", "--template", archive, Utf8FromNative(folder / "Data"), Utf8FromNative(folder / "Changed.vfs")});
  EXPECT_EQ(changed.exitCode, 0) << changed.err;
  ProcessResult unpacked = Kvfs({"unpack", Utf8FromNative(folder / "Changed.vfs")});
  EXPECT_EQ(unpacked.exitCode, 0) << unpacked.err;
  EXPECT_TRUE(SameTrees(folder.Path() / "Data", folder.Path() / "Changed"));
  EXPECT_EQ(ReadBytes(folder / "Changed/Модели/модель.x"), "a changed model, longer than before");
}

TEST_F(KvfsTest, PackRefusalsAndUsage) {
  // The folder src has a subfolder and no file of its own, which the format cannot hold, while
  // src/a with its one file would be fine. So it is the top folder that the message names.
  fs::create_directories(folder.Path() / "src" / "a");
  WriteBytes(folder / "src/a/f", "F");
  ProcessResult refused =
      RunKvfsProcess({"pack", Utf8FromNative(folder / "src"), Utf8FromNative(folder / "out.vfs")});
  EXPECT_EQ(refused.exitCode, 1);
  EXPECT_EQ(refused.err, "В папке есть вложенные папки, но нет своих файлов, такую папку нельзя записать в архив: " +
                             Utf8FromNative(folder / "src") + ".\n");
  EXPECT_FALSE(fs::exists(folder.Path() / "out.vfs"));
  // The listing of the whole folder shows that a refused pack leaves no temporary file either,
  // under whatever name it might have been written.
  EXPECT_THAT(ListTree(folder.Path()), ElementsAre("src/", "src/a/", "src/a/f"));

  ProcessResult missing = RunKvfsProcess({"pack", Utf8FromNative(folder / "absent"), Utf8FromNative(folder / "o.vfs")});
  EXPECT_EQ(missing.exitCode, 1);
  EXPECT_EQ(missing.err, "Папка не найдена: " + Utf8FromNative(folder / "absent") + ".\n");
  ProcessResult usage = RunKvfsProcess({"pack", Utf8FromNative(folder / "src")});
  EXPECT_EQ(usage.exitCode, 2);
  EXPECT_THAT(usage.err, HasSubstr("ARCHIVE is required"));
}

TEST_P(KvfsUnpackTest, SeveralArchivesEachInTurnAndAFailureDoesNotStopTheRest) {
  std::string first = PutArchive(ArchiveBuilder().First({{"a", "A"}}).Build(), "one.vfs");
  std::string missing = Utf8FromNative(folder / "missing.vfs");
  std::string blocked = PutArchive(ArchiveBuilder().First({{"x", "X"}}).Chained("x", {{"y", "Y"}}).Build(), "blocked.vfs");
  // The second dot is there on purpose: the folder is named by the part before the first dot, so
  // "two.v.vfs" unpacks into "two" and not into "two.v".
  std::string last = PutArchive(ArchiveBuilder().First({{"b", "B"}}).Build(), "two.v.vfs");
  ProcessResult result = Kvfs({"unpack", first, missing, blocked, last});
  EXPECT_EQ(result.exitCode, 1);
  // With several archives each message starts with the path of its archive. For the missing one
  // this is the same text as when it is given alone, so the path is not printed twice.
  EXPECT_EQ(result.err, missing + ": File not found.\n" + blocked +
                            ": Невозможно создать директория для распаковки: " + Utf8FromNative(folder / "blocked/x") +
                            "\n");
  // The missing archive adds nothing to the log. The blocked one still logs its first block and
  // its closing line, and the archive after both is unpacked as usual.
  EXPECT_EQ(result.out,
            "Распакован a\nРаспаковка завершена. Распаковано: 1.\n"
            "Распакован x\nРаспаковка завершена. Распаковано: 1.\n"
            "Распакован b\nРаспаковка завершена. Распаковано: 1.\n");
  EXPECT_EQ(ReadBytes(folder / "one/a"), "A");
  EXPECT_EQ(ReadBytes(folder / "two/b"), "B");
  EXPECT_FALSE(fs::exists(folder.Path() / "missing")) << "an archive that cannot be opened leaves nothing";

  ProcessResult good = Kvfs({"unpack", "--output", Utf8FromNative(folder / "all"), first, last});
  EXPECT_EQ(good.exitCode, 0) << good.err;
  // With several archives --output names the parent: each archive gets a folder of its own name
  // inside it, so files of the same name in two archives do not overwrite each other.
  EXPECT_THAT(ListTree(folder.Path() / "all"), ElementsAre("one/", "one/a", "two/", "two/b"));

  ProcessResult alone = Kvfs({"unpack", missing});
  EXPECT_EQ(alone.err, missing + ": File not found.\n") << "named as with several";
  EXPECT_FALSE(fs::exists(folder.Path() / "missing"));
}

TEST_P(KvfsUnpackTest, OnlyWritesMatchingEntriesAndReportsPatternsThatMatchedNothing) {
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
    ProcessResult result = Kvfs(arguments);
    EXPECT_EQ(result.exitCode, c.exitCode);
    EXPECT_EQ(result.err, c.err);
    // When no entry matches, the output folder is not made at all, so the test asks for its
    // absence and not for an empty listing.
    if (c.tree.empty()) {
      EXPECT_FALSE(fs::exists(folder.Path() / "data"));
    } else {
      EXPECT_EQ(ListTree(folder.Path() / "data"), c.tree);
    }
  }
}

// One --only takes one pattern, whatever follows it.
TEST_P(KvfsUnpackTest, OnlyTakesOnePatternAndTheArchivesAfterIt) {
  std::string one = PutArchive(ArchiveBuilder().First({{"a.x", "A"}, {"b.y", "B"}}).Build(), "one.vfs");
  std::string two = PutArchive(ArchiveBuilder().First({{"c.x", "C"}, {"d.y", "D"}}).Build(), "two.vfs");
  // An option that took every word up to the next option would swallow both archives in the first
  // and third orders and the second archive in the second. The last order shows that the option
  // also holds for archives given before it.
  const std::vector<std::string> orders[] = {
      {"--only", "*.x", one, two},
      {one, "--only", "*.x", two},
      {"--only=*.x", one, two},
      {one, two, "--only", "*.x"},
  };
  for (const std::vector<std::string>& order : orders) {
    SCOPED_TRACE(order[0] + " " + order[1]);
    fs::remove_all(folder.Path() / "one");
    fs::remove_all(folder.Path() / "two");
    std::vector<std::string> arguments = {"unpack"};
    arguments.insert(arguments.end(), order.begin(), order.end());
    ProcessResult result = Kvfs(arguments);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    // Both archives hold a file that matches and one that does not, so a pattern applied to just
    // one of them would leave a .y file in the other folder.
    EXPECT_THAT(ListTree(folder.Path() / "one"), ElementsAre("a.x"));
    EXPECT_THAT(ListTree(folder.Path() / "two"), ElementsAre("c.x"));
  }
}

// --jobs N: decimal digits from 1 to 64, leading zeros allowed; any other
// value is a usage error that says what N may be.
TEST_F(KvfsTest, JobsTakesAWholeNumberFrom1To64) {
  std::string archive = PutArchive(ArchiveBuilder().First({{"a", "A"}}).Chained("b", {{"c", "C"}}).Build());
  // The accepted values include the upper end, 64, and the refused ones start right outside the
  // range, at 0 and 65. "08" has to be read as decimal, since 8 is no octal digit. "-1" has to be
  // taken as the value and not as another option. The value of twenty nines does not fit into 64
  // bits, so it must be refused and not wrapped round to a small number.
  struct Case {
    std::vector<std::string> option;
    const char* refused;  // the value named in the usage error, or nullptr
  } cases[] = {
      {{"-j", "1"}, nullptr},
      {{"--jobs", "64"}, nullptr},
      {{"-j4"}, nullptr},
      {{"--jobs=08"}, nullptr},
      {{"-j", "0"}, "0"},
      {{"-j", "65"}, "65"},
      {{"-j", "abc"}, "abc"},
      {{"--jobs", "0x4"}, "0x4"},
      {{"-j", "-1"}, "-1"},
      {{"-j", "2.5"}, "2.5"},
      {{"-j", ""}, ""},
      {{"-j", "99999999999999999999"}, "99999999999999999999"},
  };

  for (const Case& c : cases) {
    SCOPED_TRACE(c.option[0]);
    fs::remove_all(folder.Path() / "data");
    std::vector<std::string> arguments = {"unpack"};
    arguments.insert(arguments.end(), c.option.begin(), c.option.end());
    arguments.push_back(archive);
    ProcessResult result = RunKvfsProcess(arguments);
    if (c.refused == nullptr) {
      EXPECT_EQ(result.exitCode, 0) << result.err;
      EXPECT_EQ(ReadBytes(folder / "data/b/c"), "C");
    } else {
      EXPECT_EQ(result.exitCode, 2);
      // The message says "--jobs" for the short option as well, and repeats the value as it was
      // given, an empty one between its quotes.
      EXPECT_THAT(result.err, ::testing::StartsWith("--jobs: N must be a whole number from 1 to 64, not \"" +
                                                    std::string(c.refused) + "\"\n"));
      // The archive itself is sound, so it is the refused value alone that keeps the folder from
      // being made.
      EXPECT_FALSE(fs::exists(folder.Path() / "data"));
    }
  }
  ProcessResult noValue = RunKvfsProcess({"unpack", archive, "--jobs"});
  EXPECT_EQ(noValue.exitCode, 2);
  EXPECT_THAT(noValue.err, HasSubstr("Usage"));
}

TEST_P(KvfsUnpackTest, NameEqualToAnEarlierOneIgnoringCaseIsAMessage) {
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
    ProcessResult result = Kvfs(c.arguments);
    // Both entries count as unpacked and the run goes to its end, yet the status is 1, so that a
    // script notices two names which cannot live side by side on a disk that ignores case.
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.err, c.err);
    // The test checks the line of the first name and not that of the second: with --keep-existing
    // the later one is logged as existing on a disk that ignores case and as unpacked on another.
    EXPECT_THAT(result.out, HasSubstr("Распакован Data.txt\n"));
    EXPECT_THAT(result.out, HasSubstr("Распаковка завершена. Распаковано: 2.\n"));
  }
}

TEST_P(KvfsUnpackTest, FailureNamesTheFileItConcerns) {
  // The second entry has a folder in its own name. Unpacking makes folders for blocks but not for
  // the folders inside an entry's name, so data/missing does not exist and the file in it cannot
  // be opened.
  std::string archive = PutArchive(ArchiveBuilder().First({{"a", "A"}, {"missing\\x", "X"}}).Build());
  std::string other = PutArchive(ArchiveBuilder().First({{"o", "O"}}).Build(), "other.vfs");
  const std::string noFolder = Utf8FromNative(folder / "data/missing/x") + ": Invalid filename.\n";
  std::string longName;  // 260 bytes in UTF-8, more than most disks take
  // In code page 1251 each of these letters is one byte, so the name takes 130 bytes in the
  // archive and is a valid entry there. It doubles in length when it is turned into UTF-8 for the
  // disk.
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
    // The shim gets its orders through the environment of the child, so the disk fails for kvfs
    // alone, and the test can still make and remove files itself.
    ProcessResult result = Kvfs(c.arguments, {.errIntoOut = false, .environment = c.environment});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.err, c.err);
  }
}

#ifndef _WIN32
// On an NTFS disk under Linux (ntfs-3g) a file opens by its short (8.3)
// name too, which no listing shows: an entry named so would replace the
// other file. The fault shim shows the output folder as NTFS, with
// TEXTUR~1.DDS reaching Textures_normal.dds, as that disk would.
TEST_P(KvfsUnpackTest, EntryNamedLikeTheShortNameOfAnotherFileIsRefusedOnNtfs) {
  fs::create_directory(folder.Path() / "data");
  WriteBytes(folder / "data/Textures_normal.dds", "the other file");
  const std::string archive =
      PutArchive(ArchiveBuilder().First({{"own~1.txt", "own"}, {"TEXTUR~1.DDS", "entry"}, {"after", "X"}}).Build());
  // The shim acts on paths below the output folder, so that folder and the file behind the short
  // name have to exist before kvfs starts.
  ProcessResult result =
      Kvfs({"unpack", archive}, {.environment = {"LD_PRELOAD=" + (ProgramFolder() / "kvfs-fault-shim.so").string(),
                                                 "KVFS_FAULT_UNDER=" + (folder.Path() / "data").string(),
                                                 "KVFS_FAULT_SHORT_NAME=TEXTUR~1.DDS/Textures_normal.dds"}});
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(result.err, "Недопустимое имя файла в архиве: TEXTUR~1.DDS (короткое имя файла Textures_normal.dds)\n");
  // The first entry looks like a short name too but reaches no other file, so it is unpacked as
  // usual. The second ends the run: there is no closing line, and the entry after it is not
  // written.
  EXPECT_EQ(result.out, "Распакован own~1.txt\n");
  EXPECT_EQ(ReadBytes(folder / "data/Textures_normal.dds"), "the other file");
  EXPECT_THAT(ListTree(folder.Path() / "data"), ElementsAre("Textures_normal.dds", "own~1.txt"));
}
#endif

#ifdef _WIN32
TEST_P(KvfsUnpackTest, ArchivePathIsMadeFullBeforeTheRun) {
  // The folder's name has a dot as well. The name must be cut at the dot of the file's own name,
  // so that t.vfs goes to a.b/t; a cut at the first dot of the whole path would give "a".
  fs::create_directory(folder.Path() / "a.b");
  WriteBytes(folder / "a.b/t.vfs", ArchiveBuilder().First({{"f", "F"}}).Build());
  std::string forward = Utf8FromNative(folder / "a.b/t.vfs");
  std::replace(forward.begin(), forward.end(), '\\', '/');
  ProcessResult result = Kvfs({"unpack", forward}, AsWritten());
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(ReadBytes(folder / "a.b/t/f"), "F");
  // A stream in text mode would turn the line feed of a ready CR LF into another CR LF and so
  // write CR CR LF. The output is taken as written because decoding might hide this.
  EXPECT_EQ(result.out.find("\r\r"), std::string::npos) << "stdout is binary: each line ends in one CR LF";
}

// Redirected, kvfs writes as Windows' own console programs do, so that cmd
// and PowerShell, which decode it in the console's code page, show the
// Russian names: in that code page, "?" for a character it lacks, lines
// ending in CR LF; UTF-8 where the console's code page is UTF-8's; the OEM
// code page (866 on a Russian system) where there is no console at all.
// JSON is UTF-8 with bare line feeds for any code page.
TEST_F(KvfsTest, RedirectedOutputIsInTheConsolesCodePage) {
  const std::string bytes = ArchiveBuilder().First({{Name("Я«»"), "12"}}).Build();
  const std::string archive = PutArchive(bytes);
  // The single file has two bytes of data, which are the last two of the archive.
  const std::string offset = std::to_string(bytes.size() - 2);
  // In code page 866 the letter Я is the byte 9F, and the quotation marks « and » have no place
  // there, so each of them becomes a question mark. The tab and the digits are the same in either
  // encoding.
  const std::string listed = "[] at 8, 1 entries\r\n  \x9F??\t2\t" + offset + "\r\n";  // in CP866
  struct Case {
    const char* what;
    unsigned codePage;
    bool withoutConsole;
    std::vector<std::string> arguments;
    std::string out;
  } cases[] = {
      {"a Cyrillic console", 866, false, {"list", archive}, listed},
      {"a UTF-8 console", 65001, false, {"list", archive},
       "[] at 8, 1 entries\r\n  Я«»\t2\t" + offset + "\r\n"},
      {"no console", 0, true, {"list", archive}, listed},
  };
  // The case without a console falls back to the system's OEM code page and expects the same bytes
  // as the Cyrillic console. On a system with another code page that case would fail for a reason
  // that has nothing to do with kvfs.
  ASSERT_EQ(GetOEMCP(), 866u) << "Wine runs as a Russian Windows (scripts/wine-env.sh)";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ProcessOptions options = AsWritten();
    options.consoleCodePage = c.codePage;
    options.withoutConsole = c.withoutConsole;
    ProcessResult result = RunKvfsProcess(c.arguments, options);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.out, c.out);
  }

  ProcessOptions cyrillic = AsWritten();
  cyrillic.consoleCodePage = 866;
  ProcessResult json = RunKvfsProcess({"list", "--json", archive}, cyrillic);
  EXPECT_EQ(json.exitCode, 0);
  EXPECT_EQ(json.out.find('\r'), std::string::npos);
  // The characters that the same console cannot show come through whole in JSON, which shows that
  // its code page was not applied.
  EXPECT_EQ(nlohmann::json::parse(json.out)["blocks"][0]["entries"][0]["name"], "Я«»");

  // stderr alike, read back as a shell does.
  cyrillic.asWritten = false;
  // The archive's name has no dot, which makes the run fail with a message holding Russian text
  // and a Russian path. Its letters exist in code page 866, so decoding has to give back exactly
  // the same text.
  ProcessResult failed = RunKvfsProcess({"unpack", PutArchive(bytes, "Кестрав")}, cyrillic);
  EXPECT_EQ(failed.exitCode, 1);
  EXPECT_EQ(failed.err, "Невозможно создать директория для распаковки: " + Utf8FromNative(folder / "Кестрав") + "\n");
}

// A path as one gives it from the root: on Windows the path on the current
// drive; under Wine, which reads a path that starts with "/" as a Unix path,
// the Unix path of the file.
std::string PathFromTheRoot(const NativeString& path) {
  using UnixName = char*(CDECL*)(const wchar_t*);
  // The function is exported by Wine's kernel32 and not by that of Windows, so a null pointer here
  // means real Windows and leads to the second way below.
  auto unixName =
      reinterpret_cast<UnixName>(GetProcAddress(GetModuleHandleW(L"kernel32"), "wine_get_unix_file_name"));
  if (unixName != nullptr) {
    char* name = unixName(path.c_str());
    // The name is copied first, because the buffer was allocated on the process heap by the
    // function and has to be freed here by the caller.
    std::string fromRoot = name;
    HeapFree(GetProcessHeap(), 0, name);
    return fromRoot;
  }
  // Drops the drive's letter and colon, so the path has to start with them: "C:\Games\Data.vfs"
  // becomes "/Games/Data.vfs". Without the drive the result holds just for a process whose current
  // folder is on that same drive, which the caller has to see to.
  std::string fromRoot = Utf8FromNative(path).substr(2);
  std::replace(fromRoot.begin(), fromRoot.end(), '\\', '/');
  return fromRoot;
}

// "/Games/Data.vfs" is an archive, not a Windows-style option.
TEST_P(KvfsUnpackTest, PathFromTheRootIsAnArchive) {
  WriteBytes(folder / "Root.vfs", ArchiveBuilder().First({{"f", "F"}}).Build());
  fs::path before = fs::current_path();
  fs::current_path(folder.Path());  // the child starts on the folder's drive
  ProcessResult result = Kvfs({"unpack", PathFromTheRoot(folder / "Root.vfs")});
  // Put back right after the run and before the checks. The current folder belongs to the whole
  // test process, so later tests would start in the wrong place, and Windows does not remove a
  // folder that is some process's current one.
  fs::current_path(before);
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(ReadBytes(folder / "Root/f"), "F");
}
#endif

}  // namespace
}  // namespace kvfs::test
