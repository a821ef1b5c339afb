// Archives that reach the main window from outside the dialog: files
// dropped from the file manager and the program's arguments. They wait in
// one list and are unpacked one after the other.
#include <windows.h>

#include <shlobj.h>

#include <filesystem>
#include <new>
#include <optional>

#include <gmock/gmock.h>

#include "archive/Unpack.h"
#include "tests/support/ArchiveBuilder.h"
#include "tests/support/Process.h"
#include "tests/support/TempFolder.h"
#include "tests/ui/UiTestSupport.h"
#include "ui/win32/Application.h"
#include "ui/win32/Text.h"

namespace kvfs::test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
namespace fs = std::filesystem;
using win32::Application;

// Drops the files on the window as the shell does: a DROPFILES block of
// wide, zero-terminated paths in movable global memory, ended by an empty one.
void Drop(HWND window, const std::vector<NativeString>& paths) {
  std::wstring names;
  for (const NativeString& path : paths) names += path + L'\0';
  names += L'\0';
  HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, sizeof(DROPFILES) + names.size() * sizeof(wchar_t));
  auto* header = static_cast<DROPFILES*>(GlobalLock(memory));
  header->pFiles = sizeof(DROPFILES);
  header->fWide = TRUE;
  memcpy(reinterpret_cast<char*>(header) + sizeof(DROPFILES), names.data(), names.size() * sizeof(wchar_t));
  GlobalUnlock(memory);
  SendMessageW(window, WM_DROPFILES, reinterpret_cast<WPARAM>(memory), 0);
}

class ArchiveListTest : public WindowsTest {
 protected:
  NativeString PutArchive(const std::string& name, const std::string& entry) {
    NativeString path = folder / name;
    WriteBytes(path, ArchiveBuilder().First({{entry, entry}}).Build());
    return path;
  }

  bool Unpacked(const std::string& base) { return fs::is_directory(folder.Path() / base); }

  TempFolder folder;
};

TEST_F(ArchiveListTest, DroppedFileIsUnpackedAsIfChosenInTheDialog) {
  // Any file, as with "Все файлы": the name need not end in .vfs.
  const NativeString archive = PutArchive("Sounds.pak", "wind.wav");
  Drop(main->Handle(), {archive});
  Pump();
  EXPECT_THAT(LogLines(), ElementsAre("Распакован wind.wav", "Распаковка завершена. Распаковано: 1."));
  EXPECT_EQ(ReadBytes(folder.Path() / "Sounds" / "wind.wav"), "wind.wav");
  EXPECT_THAT(desktop.boxes, IsEmpty());
}

TEST_F(ArchiveListTest, ListIsWorkedThroughInOrderAndAFailingPathShowsItsBox) {
  const NativeString first = PutArchive("First.vfs", "1");
  const NativeString second = PutArchive("Second.vfs", "2");
  fs::create_directory(folder.Path() / "Folder.vfs");
  // What was unpacked when each box came shows the order.
  std::vector<std::pair<bool, bool>> unpackedAtBox;
  desktop.onMessageBox = [&] { unpackedAtBox.push_back({Unpacked("First"), Unpacked("Second")}); };

  Drop(main->Handle(), {first, folder / "Missing.vfs", folder / "Folder.vfs", second});
  Pump();
  ASSERT_EQ(desktop.boxes.size(), 2u);
  EXPECT_EQ(desktop.boxes[0].text, folder / "Missing.vfs" + L": File not found.");
  EXPECT_EQ(desktop.boxes[0].type & MB_ICONMASK, static_cast<UINT>(MB_ICONSTOP));
  EXPECT_EQ(desktop.boxes[1].text, folder / "Folder.vfs" + L": File access denied.") << "a folder is no archive";
  EXPECT_THAT(unpackedAtBox, ElementsAre(std::pair{true, false}, std::pair{true, false}));
  EXPECT_THAT(LogLines(), ElementsAre("Распакован 2", "Распаковка завершена. Распаковано: 1."));
  // Nothing was made for the paths that could not be opened.
  EXPECT_FALSE(Unpacked("Missing"));
  EXPECT_FALSE(Unpacked("Folder"));
  EXPECT_TRUE(fs::is_regular_file(folder.Path() / "Second" / "2"));
}

// The user must learn what failed: the error box names the file that
// failed before the system's text, and, of several archives given at once,
// the archive before both. An archive that cannot be opened is that file.
TEST_F(ArchiveListTest, ErrorBoxNamesTheFileThatFailedAndTheArchiveOfSeveral) {
  enum Came { Argument, Dropped, Chosen };
  const std::string brokenArchive = ArchiveBuilder().First({{"ok", "1"}, {"missing\\x", "2"}}).Build();
  struct Case {
    const char* how;
    Came came;
    bool several;
    std::optional<std::string> archive;  // none: the path names nothing
    std::wstring failure;
  } cases[] = {
      {"one of several arguments that names nothing", Argument, true, std::nullopt, L"File not found."},
      {"an argument alone that names nothing", Argument, false, std::nullopt, L"File not found."},
      {"one of several dropped files that is gone", Dropped, true, std::nullopt, L"File not found."},
      {"one of several arguments whose entry cannot be written", Argument, true, brokenArchive, L"Invalid filename."},
      {"an argument alone whose entry cannot be written", Argument, false, brokenArchive, L"Invalid filename."},
      {"one of several dropped archives whose entry cannot be written", Dropped, true, brokenArchive,
       L"Invalid filename."},
      {"a dropped archive alone whose entry cannot be written", Dropped, false, brokenArchive, L"Invalid filename."},
      {"archive chosen in the dialog", Chosen, false, brokenArchive, L"Invalid filename."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.how);
    for (const char* base : {"A", "B", "C"}) fs::remove_all(folder.Path() / base);
    fs::remove(folder.Path() / "B.vfs");
    desktop.boxes.clear();
    const NativeString first = PutArchive("A.vfs", "a");
    const NativeString failing = folder / "B.vfs";
    if (c.archive) WriteBytes(failing, *c.archive);
    const NativeString third = PutArchive("C.vfs", "c");
    if (c.came == Chosen) {
      DialogDriver driver([failing](HWND dialog) { ConfirmName(dialog, failing); });
      main->btnUnpack.Click();
      EXPECT_TRUE(driver.Finish());
    } else {
      // Three archives, the second failing: the other two are unpacked.
      const std::vector<NativeString> given =
          c.several ? std::vector<NativeString>{first, failing, third} : std::vector<NativeString>{failing};
      if (c.came == Argument) main->OpenArchives(given);
      if (c.came == Dropped) Drop(main->Handle(), given);
      Pump();
      EXPECT_EQ(Unpacked("A"), c.several);
      EXPECT_EQ(Unpacked("C"), c.several);
    }
    const std::wstring file = c.archive ? folder / "B/missing/x" + L": " : failing + L": ";
    const std::wstring archive = c.several && c.archive ? failing + L": " : L"";
    ASSERT_EQ(desktop.boxes.size(), 1u);
    EXPECT_EQ(desktop.boxes[0].text, archive + file + c.failure);
    EXPECT_EQ(desktop.boxes[0].type & MB_ICONMASK, static_cast<UINT>(MB_ICONSTOP));
  }
}

// Memory that runs out during a run ends it with the run time's words for
// it, as for a file that could not be written, not with the C++ library's
// name of the failure. Here it runs out while the run shows a message.
TEST_F(ArchiveListTest, MemoryRunningOutEndsTheRunWithTheRunTimesText) {
  const NativeString archive = folder / "Data.vfs";
  WriteBytes(archive, ArchiveBuilder().First({{"a", "A"}}).Chained("..", {{"escape", "E"}}).Build());
  desktop.onMessageBox = [this] {
    if (desktop.boxes.size() == 1) throw std::bad_alloc();
  };
  main->OpenArchives({archive});
  Pump();
  ASSERT_EQ(desktop.boxes.size(), 2u);
  EXPECT_EQ(desktop.boxes[0].type & MB_ICONMASK, 0u) << "the run's message";
  EXPECT_EQ(desktop.boxes[1].text, L"Out of memory.");
  EXPECT_EQ(desktop.boxes[1].type & MB_ICONMASK, static_cast<UINT>(MB_ICONSTOP));
}

// A target that another program holds (the game running, an antivirus):
// the box names it, however the archive came.
TEST_F(ArchiveListTest, ErrorBoxNamesATargetThatAnotherProgramHolds) {
  enum Came { Argument, Dropped, Chosen };
  struct Case {
    const char* how;
    Came came;
    bool several;
  } cases[] = {
      {"chosen in the dialog", Chosen, false},  {"an argument", Argument, false}, {"a dropped file", Dropped, false},
      {"one of two arguments", Argument, true}, {"one of two dropped files", Dropped, true},
  };
  const NativeString held = PutArchive("Held.vfs", "readme.txt");
  const NativeString other = PutArchive("Other.vfs", "other.txt");
  fs::create_directory(folder.Path() / "Held");
  WriteBytes(folder.Path() / "Held" / "readme.txt", "the game's own");
  FileHolder game(folder.Path() / "Held" / "readme.txt", -1);
  ASSERT_TRUE(game.Holds());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.how);
    desktop.boxes.clear();
    const std::vector<NativeString> given =
        c.several ? std::vector<NativeString>{held, other} : std::vector<NativeString>{held};
    if (c.came == Chosen) {
      DialogDriver driver([held](HWND dialog) { ConfirmName(dialog, held); });
      main->btnUnpack.Click();
      EXPECT_TRUE(driver.Finish());
    }
    if (c.came == Argument) main->OpenArchives(given);
    if (c.came == Dropped) Drop(main->Handle(), given);
    Pump();
    ASSERT_EQ(desktop.boxes.size(), 1u);
    EXPECT_EQ(desktop.boxes[0].text,
              (c.several ? held + L": " : L"") + (folder / "Held/readme.txt") + L": File access denied.");
    EXPECT_EQ(ReadBytes(folder.Path() / "Held" / "readme.txt"), "the game's own");
    EXPECT_THAT(ListTree(folder.Path() / "Held"), ElementsAre("readme.txt")) << "no temporary";
  }
}

TEST_F(ArchiveListTest, ArgumentsComeFirstAndADropDuringARunWaitsForTheOutermostRun) {
  const NativeString argument = PutArchive("Argument.vfs", "a");
  const NativeString dropped = PutArchive("Dropped.vfs", "d");
  const NativeString chosen = PutArchive("Chosen.vfs", "c");
  std::vector<std::string> seen;
  // "Распаковать" pressed during the argument's run, and a file dropped
  // while its dialog is open.
  main->OpenArchives({argument});
  PostMessageW(main->btnUnpack.Handle(), BM_CLICK, 0, 0);
  DialogDriver driver([&](HWND dialog) {
    seen.push_back(Unpacked("Argument") ? "dialog during the argument's run" : "dialog first");
    Drop(main->Handle(), {dropped});
    seen.push_back(Unpacked("Dropped") ? "drop unpacked at once" : "drop waits");
    ConfirmName(dialog, chosen);
  });
  Pump();
  EXPECT_TRUE(driver.Finish());
  EXPECT_THAT(seen, ElementsAre("dialog during the argument's run", "drop waits"));
  EXPECT_TRUE(Unpacked("Chosen"));
  EXPECT_TRUE(Unpacked("Dropped"));
  // The drop ran last, after the argument's run had ended.
  EXPECT_THAT(LogLines(), ElementsAre("Распакован d", "Распаковка завершена. Распаковано: 1."));
}

TEST_F(ArchiveListTest, RelativePathsAreMadeFullAtOnce) {
  PutArchive("Relative.vfs", "r");
  wchar_t previous[MAX_PATH];
  GetCurrentDirectoryW(MAX_PATH, previous);
  SetCurrentDirectoryW(folder.Path().c_str());
  main->OpenArchives({L"Relative.vfs"});
  SetCurrentDirectoryW(previous);
  Pump();
  EXPECT_THAT(desktop.boxes, IsEmpty());
  EXPECT_TRUE(fs::is_regular_file(folder.Path() / "Relative" / "r"));
}

TEST_F(ArchiveListTest, ClosingTheMainWindowDiscardsTheList) {
  const NativeString first = PutArchive("First.vfs", "1");
  const NativeString second = PutArchive("Second.vfs", "2");
  // Closed while the first archive runs: the second is not unpacked.
  main->OpenArchives({first, second});
  PostMessageW(main->Handle(), WM_CLOSE, 0, 0);
  Pump();
  EXPECT_TRUE(Unpacked("First"));
  EXPECT_FALSE(Unpacked("Second"));
  EXPECT_TRUE(main->Closing());
}

}  // namespace
}  // namespace kvfs::test
