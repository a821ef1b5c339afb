/*
 * Runs archive edits on real files in a temporary folder and checks what is left on disk. The
 * fixture writes a small archive of three blocks as Data.vfs and keeps its bytes in `original`;
 * Edit() applies changes to it and returns the failure text, leaving the rest in `summary` and
 * `observer`. Successful edits are checked by unpacking the result or reading its directory.
 * Refused, cancelled and failed ones must leave the archive's bytes and the folder's listing as
 * they were. Tests that loop over cases restore whatever the next case depends on themselves.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <optional>

#include "archive/Edit.h"
#include "archive/format/Cp1251.h"
#include "archive/format/Layout.h"
#include "archive/Pack.h"
#include "archive/Texts.h"
#include "archive/Unpack.h"
#include "io/Error.h"
#include "tests/support/ArchiveBuilder.h"
#include "tests/support/FailingFileSystem.h"
#include "tests/support/Process.h"
#include "tests/support/RecordingReporter.h"
#include "tests/support/TempFolder.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#endif

namespace kvfs::test {
namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;
namespace fs = std::filesystem;

// Records what an edit tells; cancels at the `cancelAt`-th piece written,
// or at the last one for -1.
class RecordingObserver final : public EditObserver {
 public:
  void AddLine(const std::string& line) override { lines.push_back(line); }
  void Note(const std::string& text) override { notes.push_back(text); }
  void Begin(int64_t totalBytes) override { total = totalBytes; }
  // Returning false asks the edit to stop. `pieces` is raised before the comparison and so is at
  // least 1 there, which makes the default `cancelAt` of 0 mean no cancelling.
  bool Written(int64_t bytes) override {
    written += bytes;
    ++pieces;
    return pieces != cancelAt && !(cancelAt == -1 && written == total);
  }

  std::vector<std::string> lines;
  std::vector<std::string> notes;
  // Stays -1 until Begin is called, so an edit that never announced its size cannot pass for one
  // of zero bytes.
  int64_t total = -1;
  int64_t written = 0;
  int pieces = 0;
  int cancelAt = 0;
};

// Everything below a folder: each file's path (UTF-8, "/") and bytes.
std::map<std::string, std::string> TreeOf(const fs::path& folder) {
  // ListTree ends a folder's path with "/", and those are left out: two trees that differ only in
  // empty folders compare equal.
  std::map<std::string, std::string> tree;
  for (const std::string& path : ListTree(folder)) {
    if (path.back() != '/') tree[path] = ReadBytes(folder / fs::u8path(path));
  }
  return tree;
}

class EditTest : public ::testing::Test {
 public:
  // `new` holds the files to add and exists from the start, so tests can list or fill it at once.
  EditTest() {
    fs::create_directory(folder.Path() / "new");
    int next = 0;
    // The first block has two files and two chained blocks follow, one folder below the other. The
    // uninterpreted bytes come from a running counter, 0x40 to 0x71 and then over again, so bytes
    // that were dropped, moved or zeroed do not compare equal by chance.
    original = ArchiveBuilder()
                   .First({{"readme.txt", "read me"}, {"b.txt", "bee"}})
                   .Chained(Name("Текстуры"), {{"a.dds", std::string(3000, 'a')}, {"b.dds", "bbb"}})
                   .Chained(Name("Текстуры\\Камни"), {{"c.dds", "ccc"}})
                   .Uninterpreted([&] { return static_cast<char>(0x40 + (next++ % 50)); })
                   .Build();
    WriteBytes(folder.Path() / "Data.vfs", original);
  }

  NativeString Archive() const { return folder / "Data.vfs"; }
  // Compared whole, without printing a megabyte when it fails.
  bool ArchiveUnchanged() const { return ReadBytes(folder.Path() / "Data.vfs") == original; }

  // Parent folders are made on the way, so "m/n/k.x" needs no preparation. The path returned is
  // the full native one that ArchiveChanges takes as the source.
  NativeString NewFile(const std::string& relative, const std::string& bytes) {
    fs::path path = folder.Path() / "new" / fs::u8path(relative);
    fs::create_directories(path.parent_path());
    WriteBytes(path, bytes);
    return path.native();
  }

  // Edits and returns the failure text, empty when the edit succeeded.
  std::string Edit(const ArchiveChanges& changes, FileSystem& files = SystemFileSystem(),
                   const EditOptions& options = {}) {
    try {
      // Assigned only when the edit returns; after a failure `summary` still holds the result of
      // the edit before it.
      summary = EditArchive(Archive(), changes, observer, options, files);
      return "";
    } catch (const Error& failure) {
      // The path is put in front so that tests can check which file a failure names as well as its
      // reason.
      return failure.Path().empty() ? failure.what() : failure.Path() + ": " + failure.what();
    }
  }

  // Files already in `into` would be counted as unpacked, so a folder used twice must be removed
  // in between. Any message from the unpacking fails the test.
  std::map<std::string, std::string> Unpacked(const NativeString& archive, const std::string& into) {
    RecordingReporter unpacking;
    UnpackArchive(archive, unpacking, SystemFileSystem(), folder / into);
    EXPECT_THAT(unpacking.messages, IsEmpty());
    return TreeOf(folder.Path() / into);
  }

  // The edited archive must be what packing its unpacked tree with the
  // original as template makes, byte for byte.
  void ExpectSameAsPackedWithTemplate(const std::string& originalBytes) {
    // Data.vfs is already edited by now, so the template has to be written from the saved bytes.
    // The tree goes through the folder `check`, which must not exist beforehand: files left in it
    // would be packed too.
    WriteBytes(folder.Path() / "template.vfs", originalBytes);
    Unpacked(Archive(), "check");
    RecordingReporter packing;
    PackFolder(folder / "check", folder / "packed.vfs", folder / "template.vfs", packing);
    EXPECT_EQ(ReadBytes(folder.Path() / "packed.vfs"), ReadBytes(folder.Path() / "Data.vfs"));
  }

  // Nothing but the archive and the files the test made: no temporary.
  void ExpectNoTemporary(const std::vector<std::string>& before) {
    // `before` has to be listed after the test has made its own files, or those would be reported
    // as leftovers.
    EXPECT_EQ(ListTree(folder.Path()), before);
  }

  TempFolder folder;
  std::string original;
  RecordingObserver observer;
  EditSummary summary;
};

// One row of the table below. `changes` gives only the differences from the tree unpacked before
// the edit, and `lines` leaves out the closing line, which the loop adds itself.
struct EditCase {
  const char* what;
  std::vector<std::pair<std::string, std::string>> newFiles;  // on disk below new/
  std::vector<std::pair<std::string, std::string>> added;     // new/ path, path in the archive
  std::vector<std::string> deletions;
  std::map<std::string, std::optional<std::string>> changes;  // unpacked path: its bytes, or nothing when gone
  std::vector<std::string> lines;
};

TEST_F(EditTest, EachChangeUnpacksToTheTreeExpectedAndMatchesPackingWithTheOriginal) {
  // Keys of `changes` are paths on disk, with "/", while the lines told use the archive's "\".
  // Paths match ignoring case, and an existing folder or file keeps the spelling it has: A.DDS
  // replaces a.dds under the old name. A new folder spelled in several ways gets the spelling that
  // came with its first file in sorted order, so Модели from a.x wins although a.x is given last.
  const std::string textures = "Текстуры/", stones = "Текстуры/Камни/";
  const std::vector<EditCase> cases = {
      {"add at the root", {{"new.txt", "new"}}, {{"new.txt", "new.txt"}}, {}, {{"new.txt", "new"}},
       {"Добавлен new.txt"}},
      {"add into a chained block", {{"d.dds", "ddd"}}, {{"d.dds", "Текстуры\\d.dds"}}, {},
       {{textures + "d.dds", "ddd"}}, {"Добавлен Текстуры\\d.dds"}},
      {"add into a block by another spelling of its folder", {{"d.dds", "ddd"}}, {{"d.dds", "ТЕКСТУРЫ/камни/d.dds"}},
       {}, {{stones + "d.dds", "ddd"}}, {"Добавлен Текстуры\\Камни\\d.dds"}},
      {"add as a new folder and one below it",
       {{"m/z.x", "zz"}, {"m/a.x", "aa"}, {"m/n/k.x", "kk"}},
       {{"m/z.x", "Модели\\z.x"}, {"m/a.x", "Модели\\a.x"}, {"m/n/k.x", "Модели\\n\\k.x"}}, {},
       {{"Модели/a.x", "aa"}, {"Модели/z.x", "zz"}, {"Модели/n/k.x", "kk"}},
       {"Добавлен Модели\\a.x", "Добавлен Модели\\z.x", "Добавлен Модели\\n\\k.x"}},
      {"add one new folder by several spellings",
       {{"a.x", "aa"}, {"b.x", "bb"}, {"k.x", "kk"}},
       {{"b.x", "МОДЕЛИ\\b.x"}, {"k.x", "модели\\n\\k.x"}, {"a.x", "Модели/a.x"}}, {},
       {{"Модели/a.x", "aa"}, {"Модели/b.x", "bb"}, {"Модели/n/k.x", "kk"}},
       {"Добавлен Модели\\a.x", "Добавлен Модели\\b.x", "Добавлен Модели\\n\\k.x"}},
      {"replace, by another case, larger", {{"A.DDS", std::string(5000, 'A')}}, {{"A.DDS", "текстуры\\A.DDS"}}, {},
       {{textures + "a.dds", std::string(5000, 'A')}}, {"Заменён Текстуры\\a.dds"}},
      {"replace with an empty file", {{"r.txt", ""}}, {{"r.txt", "README.TXT"}}, {}, {{"readme.txt", ""}},
       {"Заменён readme.txt"}},
      {"delete a file", {}, {}, {"b.txt"}, {{"b.txt", std::nullopt}}, {"Удалён b.txt"}},
      {"delete by a pattern, / as \\", {}, {}, {"текстуры/B.*"}, {{textures + "b.dds", std::nullopt}},
       {"Удалён Текстуры\\b.dds"}},
      {"delete a folder with the one below it", {}, {}, {"Текстуры"},
       {{textures + "a.dds", std::nullopt}, {textures + "b.dds", std::nullopt}, {stones + "c.dds", std::nullopt}},
       {"Удалён Текстуры\\a.dds", "Удалён Текстуры\\b.dds", "Удалён Текстуры\\Камни\\c.dds"}},
      {"delete the last file of a block", {}, {}, {"Текстуры\\Камни\\c.dds"}, {{stones + "c.dds", std::nullopt}},
       {"Удалён Текстуры\\Камни\\c.dds"}},
      {"delete and add at once", {{"e.txt", "e"}}, {{"e.txt", "e.txt"}}, {"readme.txt"},
       {{"readme.txt", std::nullopt}, {"e.txt", "e"}}, {"Удалён readme.txt", "Добавлен e.txt"}},
  };
  for (const EditCase& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts from the same archive and from no output folders, since unpacking and
    // packing would otherwise pick up files of the case before.
    WriteBytes(folder.Path() / "Data.vfs", original);
    fs::remove_all(folder.Path() / "before");
    fs::remove_all(folder.Path() / "after");
    fs::remove_all(folder.Path() / "check");
    fs::remove_all(folder.Path() / "new");
    // Lines and byte counts add up over the observer's life, so each case needs a fresh one.
    observer = RecordingObserver();
    // Taken before the edit: this tree with the case's changes applied is what the edited archive
    // must unpack to.
    std::map<std::string, std::string> expected = Unpacked(Archive(), "before");
    ArchiveChanges changes;
    for (const auto& [path, bytes] : c.newFiles) NewFile(path, bytes);
    for (const auto& [path, inArchive] : c.added) {
      changes.files.push_back({(folder.Path() / "new" / fs::u8path(path)).native(), inArchive});
    }
    changes.deletions = c.deletions;
    ASSERT_EQ(Edit(changes), "");
    for (const auto& [path, bytes] : c.changes) {
      // An empty string is still a value here, so a file replaced by an empty one stays in the
      // tree; only nullopt removes it.
      if (bytes) {
        expected[path] = *bytes;
      } else {
        expected.erase(path);
      }
    }
    EXPECT_EQ(Unpacked(Archive(), "after"), expected);
    std::vector<std::string> lines = c.lines;
    // The closing line is built from the summary the edit returned, so the two must agree.
    lines.push_back(text::kEditFinished + std::to_string(summary.added) + text::kEditReplaced +
                    std::to_string(summary.replaced) + text::kEditDeleted + std::to_string(summary.deleted) + ".");
    EXPECT_EQ(observer.lines, lines);
    // Progress covers the whole new archive, copied entries and directory included, and not just
    // the files added: the announced total, the bytes told and the final size are one number.
    EXPECT_EQ(observer.written, observer.total);
    EXPECT_EQ(observer.total, static_cast<int64_t>(ReadBytes(folder.Path() / "Data.vfs").size()));
    ExpectSameAsPackedWithTemplate(original);
  }
}

TEST_F(EditTest, UntouchedEntriesKeepTheirBytesNamesAndOrder) {
  // Entries that no folder could hold as they are: a name with a folder in
  // it, and two names equal ignoring case; and bytes whose meaning is unknown.
  int next = 0;
  original = ArchiveBuilder()
                 .First({{"gone.txt", "g"}, {"sub\\x.txt", "x"}, {"A.txt", "upper"}, {"a.txt", "lower"}})
                 .Chained("blk", {{"y", "y"}})
                 .Uninterpreted([&] { return static_cast<char>(0x90 + (next++ % 60)); })
                 .Build();
  WriteBytes(folder.Path() / "Data.vfs", original);
  // Deletes the first entry of the first block and adds to the chained block, so both blocks
  // change around the entries that must survive.
  ASSERT_EQ(Edit({{{NewFile("z.txt", "zz"), "blk\\z.txt"}}, {"gone.txt"}}), "");

  // Data.vfs has been replaced, so the old archive is written again under another name to be read
  // beside the new one.
  WriteBytes(folder.Path() / "template.vfs", original);
  std::unique_ptr<ReadableFile> before = SystemFileSystem().OpenForReading(folder / "template.vfs");
  std::unique_ptr<ReadableFile> after = SystemFileSystem().OpenForReading(Archive());
  Directory old = ReadDirectory(*before), edited = ReadDirectory(*after);
  EXPECT_EQ(edited.header, old.header);
  ASSERT_EQ(edited.blocks.size(), 2u);
  // The sizes are asserted before the loops index into the entries.
  ASSERT_EQ(edited.blocks[0].entries.size(), 3u);
  for (size_t entry = 0; entry < 3; ++entry) {
    // gone.txt was entry 0, so the entries after it moved up by one: the new 0, 1 and 2 are the
    // old 1, 2 and 3.
    const DirectoryEntry &was = old.blocks[0].entries[entry + 1], &is = edited.blocks[0].entries[entry];
    EXPECT_EQ(is.name, was.name);
    EXPECT_EQ(is.skipped, was.skipped);
    std::string wasData(static_cast<size_t>(was.size), '\0'), isData(static_cast<size_t>(is.size), '\0');
    // Each side is read at its own offset, because only the data has to be the same, not its place
    // in the file.
    before->ReadAt(was.offset, wasData.data(), wasData.size());
    after->ReadAt(is.offset, isData.data(), isData.size());
    EXPECT_EQ(isData, wasData);
  }
  EXPECT_EQ(edited.blocks[1].name, "blk");
  EXPECT_EQ(edited.blocks[1].fieldBeforeCount, old.blocks[1].fieldBeforeCount);
  ASSERT_EQ(edited.blocks[1].entries.size(), 2u);
  EXPECT_EQ(edited.blocks[1].entries[0].skipped, old.blocks[1].entries[0].skipped);
  // An added file goes after the entries the block already had.
  EXPECT_EQ(edited.blocks[1].entries[1].name, "z.txt");
}

// `changes` is a function rather than a value because most rows create source files, which must
// happen after the loop has cleared `new`. `says` is only a part of the failure text.
struct Refusal {
  const char* what;
  std::function<ArchiveChanges(EditTest&)> changes;
  std::string says;
};

TEST_F(EditTest, RefusalsLeaveTheArchiveAsItWasAndNameTheFileAndTheReason) {
  const std::vector<Refusal> refusals = {
      {"a name outside CP1251", [](EditTest& t) { return ArchiveChanges{{{t.NewFile("x", "x"), "日本.txt"}}, {}}; },
       "日本.txt (" + std::string(text::kNotInCodePage)},
      {"a name a run refuses", [](EditTest& t) { return ArchiveChanges{{{t.NewFile("x", "x"), "Текстуры\\CON"}}, {}}; },
       std::string(text::kDeviceName)},
      {"two files of one name ignoring case",
       [](EditTest& t) {
         // The sources have different names on disk; the clash lies only in the paths asked for in
         // the archive.
         return ArchiveChanges{{{t.NewFile("x", "x"), "q.txt"}, {t.NewFile("y", "y"), "Q.TXT"}}, {}};
       },
       text::kSameNameIgnoringCase},
      {"a pattern that matches nothing", [](EditTest&) { return ArchiveChanges{{}, {"nothing*"}}; },
       std::string(text::kNothingMatched) + "nothing*"},
      {"the first block emptied above chained blocks",
       [](EditTest&) { return ArchiveChanges{{}, {"*.txt"}}; }, text::kFolderWithoutFiles},
      {"a block emptied above the one below it",
       [](EditTest&) { return ArchiveChanges{{}, {"Текстуры\\?.dds"}}; },
       std::string(text::kFolderWithoutFiles) + "Текстуры"},
      {"a new folder below a folder of no files",
       [](EditTest& t) { return ArchiveChanges{{{t.NewFile("x", "x"), "Новая\\Ниже\\x"}}, {}}; },
       std::string(text::kFolderWithoutFiles) + "Новая"},
      {"the archive itself", [](EditTest& t) { return ArchiveChanges{{{t.Archive(), "copy.vfs"}}, {}}; },
       text::kIsTheArchive},
      {"a file that does not exist",
       [](EditTest& t) { return ArchiveChanges{{{t.folder / "new/missing", "missing"}}, {}}; }, "File not found"},
  };
  for (const Refusal& refusal : refusals) {
    SCOPED_TRACE(refusal.what);
    fs::remove_all(folder.Path() / "new");
    fs::create_directory(folder.Path() / "new");
    // Runs before the listing below, so the source files it creates count as present beforehand.
    ArchiveChanges changes = refusal.changes(*this);
    const std::vector<std::string> before = ListTree(folder.Path());
    EXPECT_THAT(Edit(changes), HasSubstr(refusal.says));
    EXPECT_TRUE(ArchiveUnchanged());
    // The observer is not reset between rows, so a single byte told by any of them would show from
    // then on. Refusals therefore come before writing starts.
    EXPECT_THAT(observer.written, 0);
    ExpectNoTemporary(before);
  }
}

TEST_F(EditTest, DamagedOrCutArchivesAreRefused) {
  const std::string whole = original;
  struct Damaged {
    const char* what;
    std::string bytes;
  };
  std::string negativeCount = whole;
  // Overwrites the count at offset 8 in place, leaving the rest of the archive whole. The four
  // bytes of "text" in the last case end before this offset is reached.
  PutInt32LE(negativeCount, 8, -1);
  std::string dataPastEnd = whole;
  // One byte less leaves the directory readable but makes the data it declares run past the end of
  // the file.
  dataPastEnd.resize(whole.size() - 1);
  std::string cutDirectory = whole.substr(0, 30);
  const std::vector<Damaged> damaged = {
      {"a negative count", negativeCount}, {"data past the end", dataPastEnd}, {"a cut directory", cutDirectory},
      {"a file shorter than the first count", "text"}};
  for (const Damaged& d : damaged) {
    SCOPED_TRACE(d.what);
    WriteBytes(folder.Path() / "Data.vfs", d.bytes);
    // The change itself is a valid one, so the refusal can only come from the damage.
    EXPECT_THAT(Edit({{{NewFile("n", "n"), "n"}}, {}}), HasSubstr(text::kArchiveDamagedNoEdit));
    // Compared with the damaged bytes, as `original` is no longer what lies on disk.
    EXPECT_EQ(ReadBytes(folder.Path() / "Data.vfs"), d.bytes);
  }
}

TEST_F(EditTest, ACancelOrAFailureWhileWritingLeavesTheArchiveAndNoTemporary) {
  NewFile("big.bin", std::string(9 << 20, 'b'));  // three pieces
  // Listed once big.bin exists, and valid for every round because each must restore exactly this
  // state.
  const std::vector<std::string> before = ListTree(folder.Path());
  const ArchiveChanges changes{{{folder / "new/big.bin", "Текстуры\\big.bin"}}, {}};
  // Stops at the first piece, at later ones and, with -1, after the last byte. The last shows that
  // the archive is replaced only once the final progress call has agreed: even a complete new
  // archive is thrown away.
  for (int cancelAt : {1, 2, 4, -1}) {
    SCOPED_TRACE(cancelAt);
    observer = RecordingObserver();
    observer.cancelAt = cancelAt;
    // A cancel is no failure: the edit returns normally and tells of it through
    // `summary.cancelled`.
    ASSERT_EQ(Edit(changes), "");
    EXPECT_TRUE(summary.cancelled);
    EXPECT_TRUE(ArchiveUnchanged());
    ExpectNoTemporary(before);
  }
  FailingFileSystem full;
  // Room for 5 MiB against a 9 MiB file, so writing starts and fails partway, when there is
  // already a temporary to remove.
  full.SetRoom(5 << 20);
  // The failure names the archive being edited and not the temporary that was being written.
  EXPECT_THAT(Edit(changes, full), HasSubstr("Data.vfs: I/O error 112"));
  EXPECT_TRUE(ArchiveUnchanged());
  ExpectNoTemporary(before);
}

TEST_F(EditTest, BackupKeepsTheArchiveAsItWas) {
  // A backup that already exists is replaced, not kept and not a reason to refuse.
  WriteBytes(folder.Path() / "Data.vfs.bak", "an older backup");
  ASSERT_EQ(Edit({{}, {"b.txt"}}, SystemFileSystem(), {true}), "");
  EXPECT_EQ(ReadBytes(folder.Path() / "Data.vfs.bak"), original);
  EXPECT_FALSE(ArchiveUnchanged());
}

TEST_F(EditTest, FilesToAddListsFoldersUnderTheirNamesAndLeavesOutWhatHoldsNoFile) {
  NewFile("Моды/a.txt", "a");
  NewFile("Моды/Глубже/b.txt", "b");
  fs::create_directories(folder.Path() / "new" / fs::u8path("Моды/Пустая"));
  NewFile("one.txt", "1");
  const NativeString base = folder / "new";
  // The closing separator marks a selected folder, the form in which the file manager's selection
  // gives one.
  const NativeString mods = NativeFromUtf8("Моды") + kNativeSeparator;
  std::vector<AddedFile> files =
      FilesToAdd(base, {mods, mods + KVFS_NATIVE("a.txt"), KVFS_NATIVE("one.txt")}, "Текстуры/", observer);
  // a.txt was selected twice, by itself and through its folder, and is expected once. The target
  // folder was given with "/" and comes out with "\".
  std::vector<std::string> paths;
  for (const AddedFile& file : files) paths.push_back(file.path);
  EXPECT_EQ(paths, (std::vector<std::string>{"Текстуры\\Моды\\a.txt", "Текстуры\\Моды\\Глубже\\b.txt",
                                             "Текстуры\\one.txt"}));
  // Only Пустая holds no file, so there is one note.
  ASSERT_EQ(observer.notes.size(), 1u);
  EXPECT_THAT(observer.notes[0], HasSubstr(text::kEmptyFolderLeftOut));

  // A full path goes in under its own name.
  files = FilesToAdd({}, {folder / "new/Моды"}, "", observer);
  // With no base folder the path is cut to its last part, Моды, and what lies below is listed
  // under it. The folder is recognised here without a closing separator.
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files[0].path, "Моды\\a.txt");
}

TEST_F(EditTest, AReadOnlyArchiveIsRefusedAndAWritableOneKeepsItsMode) {
#ifdef _WIN32
  SetFileAttributesW(Archive().c_str(), FILE_ATTRIBUTE_READONLY);
  EXPECT_THAT(Edit({{}, {"b.txt"}}), HasSubstr("File access denied"));
  EXPECT_TRUE(ArchiveUnchanged());
  // Sets the whole attribute word, which also clears read-only. Hidden is then the mark that has
  // to survive the edit.
  SetFileAttributesW(Archive().c_str(), FILE_ATTRIBUTE_HIDDEN);
  ASSERT_EQ(Edit({{}, {"b.txt"}}), "");
  // Masked because the system may set other attributes, such as the archive bit, on a file that
  // was written.
  EXPECT_EQ(GetFileAttributesW(Archive().c_str()) & FILE_ATTRIBUTE_HIDDEN, FILE_ATTRIBUTE_HIDDEN);
#else
  // On POSIX a file can be replaced by a rename with write permission on its folder alone. The
  // folder is made writable so that the refusal has to come from the archive's own mode.
  chmod(folder.Path().c_str(), 0755);
  ASSERT_EQ(chmod((folder.Path() / "Data.vfs").c_str(), 0444), 0);
  EXPECT_THAT(Edit({{}, {"b.txt"}}), HasSubstr("File access denied"));
  EXPECT_TRUE(ArchiveUnchanged());
  // 0640 differs from the 0644 that a new file usually gets, so a mode that was not carried over
  // would show.
  ASSERT_EQ(chmod((folder.Path() / "Data.vfs").c_str(), 0640), 0);
  ASSERT_EQ(Edit({{}, {"b.txt"}}), "");
  struct stat info;
  ASSERT_EQ(stat((folder.Path() / "Data.vfs").c_str(), &info), 0);
  // The mask drops the file type bits that st_mode also holds.
  EXPECT_EQ(info.st_mode & 07777, 0640u);
#endif
  EXPECT_FALSE(ArchiveUnchanged());
}

#ifdef _WIN32
TEST_F(EditTest, AnArchiveTheGameHoldsIsLeftAsItWasWithNoTemporary) {
  // Listed before the archive is held; the holder then lives to the end of the test, so the checks
  // below run while it is still in place.
  const std::vector<std::string> before = ListTree(folder.Path());
  FileHolder game(folder.Path() / "Data.vfs", -1);
  // Without a hold in effect the edit would simply succeed, and the test would say nothing about a
  // busy archive.
  ASSERT_TRUE(game.Holds());
  // Only the archive's name is checked, as the reason after it is left open.
  EXPECT_THAT(Edit({{}, {"b.txt"}}), HasSubstr("Data.vfs: "));
  EXPECT_TRUE(ArchiveUnchanged());
  ExpectNoTemporary(before);
}
#endif

}  // namespace
}  // namespace kvfs::test
