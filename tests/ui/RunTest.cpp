// Runs driven through the real main window: the Unpack command with the
// system's file-open dialog, the log, the progress bar, the option and the
// boxes in which the program speaks.
#include <windows.h>

#include <commctrl.h>
#include <commdlg.h>
#include <dlgs.h>

#include <algorithm>
#include <filesystem>
#include <set>

#include <gmock/gmock.h>

#include "tests/support/ArchiveBuilder.h"
#include "tests/support/CutArchives.h"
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

class RunTest : public WindowsTest {
 protected:
  NativeString PutArchive(const std::string& bytes, const std::string& name = "Textures.vfs") {
    NativeString path = folder / name;
    WriteBytes(path, bytes);
    return path;
  }

  // Presses "Распаковать" and answers the dialog with `path`.
  void UnpackThroughDialog(const NativeString& path) {
    DialogDriver driver([path](HWND dialog) { ConfirmName(dialog, path); });
    main->btnUnpack.Click();
    EXPECT_TRUE(driver.Finish()) << "no file-open dialog";
  }

  // The log's text as the control holds it, without the lines still waiting.
  std::string LogAsShown() const {
    const HWND log = main->Memo1.Handle();
    std::wstring text(static_cast<size_t>(GetWindowTextLengthW(log)) + 1, L'\0');
    text.resize(static_cast<size_t>(GetWindowTextW(log, text.data(), static_cast<int>(text.size()))));
    return win32::Utf8(text);
  }

  TempFolder folder;
};

TEST_F(RunTest, UnpackCommandRunsTheChosenArchiveIntoTheLogAndProgressBar) {
  const NativeString archive = PutArchive(ArchiveBuilder()
                                              .First({{"a.dds", "AAA"}, {"b.txt", "bb"}})
                                              .Chained("models", {{"m1", "1"}, {"m2", "22"}, {"m3", "333"}})
                                              .Build());
  main->Memo1.SetText(L"old line");
  UnpackThroughDialog(archive);
  EXPECT_THAT(LogLines(), ElementsAre("Распакован a.dds", "Распакован b.txt", "Распакован models\\m1",
                                      "Распакован models\\m2", "Распакован models\\m3",
                                      "Распаковка models завершена. Распаковано: 3.",
                                      "Распаковка завершена. Распаковано: 2."));
  // The bar restarted for the chained block and ends showing it.
  EXPECT_EQ(main->pg1.Max(), 3);
  EXPECT_EQ(main->pg1.Position(), 3);
  EXPECT_THAT(ListTree(folder.Path() / "Textures"), ElementsAre("a.dds", "b.txt", "models/", "models/m1",
                                                                "models/m2", "models/m3"));
  EXPECT_EQ(ReadBytes(folder.Path() / "Textures" / "models" / "m3"), "333");
  EXPECT_THAT(desktop.boxes, IsEmpty());
  EXPECT_EQ(main->OpenDialog1.FileName(), archive);
}

TEST_F(RunTest, CancellingTheDialogLeavesLogAndProgressAsTheyWere) {
  main->Memo1.SetText(L"kept");
  main->pg1.SetPosition(40);
  DialogDriver driver([](HWND dialog) { Cancel(dialog); });
  main->btnUnpack.Click();
  EXPECT_TRUE(driver.Finish());
  EXPECT_THAT(LogLines(), ElementsAre("kept"));
  EXPECT_EQ(main->pg1.Position(), 40);
}

TEST_F(RunTest, DialogHasTheFilterAndOptionsAndDisablesTheProgramsWindows) {
  about->Show();
  Pump();
  struct Seen {
    std::wstring firstChoice;
    int choices = 0;
    int selected = -1;
    bool mainEnabled = true;
    bool aboutEnabled = true;
    bool readOnlyShown = true;
    std::wstring title;
    RECT place{};
  } seen;
  HWND mainWindow = main->Handle();
  HWND aboutWindow = about->Handle();
  DialogDriver driver([&](HWND dialog) {
    HWND filter = GetDlgItem(dialog, cmb1);
    seen.choices = static_cast<int>(SendMessageW(filter, CB_GETCOUNT, 0, 0));
    seen.selected = static_cast<int>(SendMessageW(filter, CB_GETCURSEL, 0, 0));
    wchar_t text[64] = {};
    SendMessageW(filter, CB_GETLBTEXT, 0, reinterpret_cast<LPARAM>(text));
    seen.firstChoice = text;
    seen.mainEnabled = IsWindowEnabled(mainWindow);
    seen.aboutEnabled = IsWindowEnabled(aboutWindow);
    HWND readOnly = GetDlgItem(dialog, chx1);
    seen.readOnlyShown = readOnly && IsWindowVisible(readOnly);
    wchar_t title[64] = {};
    GetWindowTextW(dialog, title, 64);
    seen.title = title;
    GetWindowRect(dialog, &seen.place);
    Cancel(dialog);
  });
  main->btnUnpack.Click();
  ASSERT_TRUE(driver.Finish());
  EXPECT_EQ(seen.choices, 2);
  EXPECT_EQ(seen.selected, 0);
  EXPECT_EQ(seen.firstChoice, L"*.vfs");
  EXPECT_FALSE(seen.mainEnabled);
  EXPECT_FALSE(seen.aboutEnabled);
  EXPECT_FALSE(seen.readOnlyShown);
  EXPECT_TRUE(seen.title == L"Open" || seen.title == L"Открыть") << win32::Utf8(seen.title);
  // Centred across the monitor, at one third of the free height.
  const int width = seen.place.right - seen.place.left;
  const int height = seen.place.bottom - seen.place.top;
  EXPECT_EQ(seen.place.left, (GetSystemMetrics(SM_CXSCREEN) - width) / 2);
  EXPECT_EQ(seen.place.top, (GetSystemMetrics(SM_CYSCREEN) - height) / 3);
  // Everything usable again afterwards.
  EXPECT_TRUE(IsWindowEnabled(mainWindow));
  EXPECT_TRUE(IsWindowEnabled(aboutWindow));
}

TEST_F(RunTest, DialogRefusesANameThatDoesNotExistAndStaysOpen) {
  const NativeString missing = folder / "missing.vfs";
  bool warned = false;
  bool stayedOpen = false;
  const DWORD mainThread = GetCurrentThreadId();
  DialogDriver driver([&](HWND dialog) {
    ConfirmName(dialog, missing);
    // The system's own warning: a second dialog over the first.
    HWND warning = WaitForDialog(mainThread, dialog);
    warned = warning != nullptr;
    if (warning) PostMessageW(warning, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
    if (warning) WaitUntil([&] { return !IsWindow(warning); });
    stayedOpen = IsWindow(dialog) && IsWindowVisible(dialog);
    Cancel(dialog);
  });
  main->btnUnpack.Click();
  ASSERT_TRUE(driver.Finish());
  EXPECT_TRUE(warned);
  EXPECT_TRUE(stayedOpen);
  EXPECT_THAT(LogLines(), IsEmpty());
  EXPECT_FALSE(fs::exists(folder.Path() / "missing"));
}

TEST_F(RunTest, DialogOffersTheLastPathAndFilterAgain) {
  const NativeString archive = PutArchive(ArchiveBuilder().First({{"x", "1"}}).Build(), "Again.vfs");
  DialogDriver first([archive](HWND dialog) {
    HWND filter = GetDlgItem(dialog, cmb1);
    SendMessageW(filter, CB_SETCURSEL, 1, 0);
    for (WORD notification : {CBN_SELCHANGE, CBN_SELENDOK}) {
      SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(cmb1, notification), reinterpret_cast<LPARAM>(filter));
    }
    ConfirmName(dialog, archive);
  });
  main->btnUnpack.Click();
  ASSERT_TRUE(first.Finish());
  EXPECT_EQ(main->OpenDialog1.FilterIndex(), 2);

  int selected = -1;
  std::wstring name;
  std::wstring folderShown;
  DialogDriver second([&](HWND dialog) {
    selected = static_cast<int>(SendMessageW(GetDlgItem(dialog, cmb1), CB_GETCURSEL, 0, 0));
    wchar_t text[MAX_PATH] = {};
    GetWindowTextW(NameField(dialog), text, MAX_PATH);
    name = text;
    wchar_t shown[MAX_PATH] = {};
    SendMessageW(dialog, CDM_GETFOLDERPATH, MAX_PATH, reinterpret_cast<LPARAM>(shown));
    folderShown = shown;
    Cancel(dialog);
  });
  main->btnUnpack.Click();
  ASSERT_TRUE(second.Finish());
  EXPECT_EQ(selected, 1) << "\"Все файлы\" again";
  // The chosen file again: its name in the field, or its whole path.
  EXPECT_TRUE(name == L"Again.vfs" || name == archive) << win32::Utf8(name);
  if (name == L"Again.vfs") {
    EXPECT_EQ(fs::path(folderShown), folder.Path());
  }
}

TEST_F(RunTest, OutputFolderThatCannotBeMadeIsReportedInAMessageBox) {
  // No "." in the name: the output folder would be the archive itself.
  const NativeString archive = PutArchive(ArchiveBuilder().First({{"x", "1"}}).Build(), "NoDot");
  UnpackThroughDialog(archive);
  ASSERT_EQ(desktop.boxes.size(), 1u);
  EXPECT_EQ(desktop.boxes[0].text, L"Невозможно создать директория для распаковки: " + archive);
  EXPECT_EQ(desktop.boxes[0].caption, L"Распаковщик для Кестрав");
  EXPECT_EQ(desktop.boxes[0].type & (MB_TYPEMASK | MB_ICONMASK), static_cast<UINT>(MB_OK)) << "OK only, no icon";
  EXPECT_EQ(desktop.boxes[0].owner, main->Handle());
  EXPECT_THAT(LogLines(), IsEmpty());
}

// Windows makes "Textures " as "Textures" but refuses a path through
// "Textures \": the run names and uses the folder Windows makes.
TEST_F(RunTest, SpacesBeforeTheArchivesDotAreNotInItsFolder) {
  const NativeString archive =
      PutArchive(ArchiveBuilder().First({{"a", "A"}}).Chained("b", {{"c", "C"}}).Build(), "Textures .vfs");
  UnpackThroughDialog(archive);
  EXPECT_THAT(desktop.boxes, IsEmpty());
  EXPECT_THAT(LogLines(), ElementsAre("Распакован a", "Распакован b\\c", "Распаковка b завершена. Распаковано: 1.",
                                      "Распаковка завершена. Распаковано: 1."));
  EXPECT_THAT(ListTree(folder.Path()), ElementsAre("Textures .vfs", "Textures/", "Textures/a", "Textures/b/",
                                                   "Textures/b/c"));
}

TEST_F(RunTest, FailureEndsInTheErrorBoxAndTheProgramStaysUsable) {
  std::string bytes = ArchiveBuilder().First({{"x", "1"}}).Build();
  PutInt32LE(bytes, 8, -1);  // a negative count
  const NativeString broken = PutArchive(bytes, "Broken.vfs");
  UnpackThroughDialog(broken);
  ASSERT_EQ(desktop.boxes.size(), 1u);
  EXPECT_EQ(desktop.boxes[0].text, L"TProgressBar property out of range.");
  EXPECT_EQ(desktop.boxes[0].caption, L"Распаковщик для Кестрав");
  EXPECT_EQ(desktop.boxes[0].type & MB_ICONMASK, static_cast<UINT>(MB_ICONSTOP));
  EXPECT_EQ(desktop.boxes[0].type & MB_TYPEMASK, static_cast<UINT>(MB_OK));
  EXPECT_EQ(desktop.boxes[0].type & MB_MODEMASK, static_cast<UINT>(MB_TASKMODAL));
  EXPECT_EQ(desktop.boxes[0].owner, main->Handle());
  EXPECT_THAT(LogLines(), IsEmpty()) << "no completion line after a failure";

  // The loop goes on: the next command works.
  const NativeString good = PutArchive(ArchiveBuilder().First({{"y", "2"}}).Build(), "Good.vfs");
  UnpackThroughDialog(good);
  EXPECT_THAT(LogLines(), ElementsAre("Распакован y", "Распаковка завершена. Распаковано: 1."));
  EXPECT_EQ(desktop.boxes.size(), 1u);
}

TEST_F(RunTest, FileFailureShowsTheFileAndTheIoTextWithAFullStop) {
  // The name addresses a folder that does not exist.
  const NativeString archive = PutArchive(ArchiveBuilder().First({{"a", "1"}, {"missing\\b", "2"}}).Build());
  UnpackThroughDialog(archive);
  ASSERT_EQ(desktop.boxes.size(), 1u);
  EXPECT_EQ(desktop.boxes[0].text, folder / "Textures/missing/b" + L": Invalid filename.");
  EXPECT_EQ(desktop.boxes[0].type & MB_ICONMASK, static_cast<UINT>(MB_ICONSTOP));
  EXPECT_THAT(LogLines(), ElementsAre("Распакован a"));
}

TEST_F(RunTest, OptionIsReadAfreshForEveryEntry) {
  fs::create_directory(folder.Path() / "Textures");
  WriteBytes(folder.Path() / "Textures" / "a", "old a");
  WriteBytes(folder.Path() / "Textures" / "b", "old b");
  const NativeString archive = PutArchive(ArchiveBuilder().First({{"a", "new a"}, {"b", "new b"}}).Build());
  // The box is ticked by a message that the run's first processing of
  // messages handles: after entry "a", before entry "b", whose data the
  // writers may have copied already.
  main->OpenArchives({archive});
  PostMessageW(main->chbRewrite.Handle(), BM_SETCHECK, BST_CHECKED, 0);
  Pump();
  EXPECT_THAT(LogLines(), ElementsAre("Распакован a", "Файл b уже существует.",
                                      "Распаковка завершена. Распаковано: 2."));
  EXPECT_EQ(ReadBytes(folder.Path() / "Textures" / "a"), "new a");
  EXPECT_EQ(ReadBytes(folder.Path() / "Textures" / "b"), "old b");
  EXPECT_TRUE(main->chbRewrite.Checked());
}

TEST_F(RunTest, ASecondUnpackDuringARunRunsInsideIt) {
  const NativeString inner = PutArchive(ArchiveBuilder().First({{"i", "1"}}).Build(), "Inner.vfs");
  const NativeString outer = PutArchive(ArchiveBuilder().First({{"o1", "1"}, {"o2", "2"}}).Build(), "Outer.vfs");
  // The second press waits in the queue until the first run processes messages.
  main->OpenArchives({outer});
  PostMessageW(main->btnUnpack.Handle(), BM_CLICK, 0, 0);
  DialogDriver driver([inner](HWND dialog) { ConfirmName(dialog, inner); });
  Pump();
  EXPECT_TRUE(driver.Finish());
  // The inner run cleared the log; the outer one goes on after it.
  EXPECT_THAT(LogLines(), ElementsAre("Распакован i", "Распаковка завершена. Распаковано: 1.", "Распакован o2",
                                      "Распаковка завершена. Распаковано: 2."));
}

// A close of the main window stops the run going on at its next step: the
// files published stay whole, nothing after them is written, no temporary
// stays, no completion line follows, and the program ends.
class CloseDuringARunTest : public RunTest, public ::testing::WithParamInterface<const char*> {
 protected:
  void Close() {
    const std::string how = GetParam();
    if (how == "WM_CLOSE") PostMessageW(main->Handle(), WM_CLOSE, 0, 0);
    if (how == "close button") PostMessageW(main->Handle(), WM_SYSCOMMAND, SC_CLOSE, 0);
    // Sent by the system; posted here, so that it comes during the run.
    if (how == "session end") PostMessageW(main->Handle(), WM_QUERYENDSESSION, 0, 0);
  }
};

INSTANTIATE_TEST_SUITE_P(, CloseDuringARunTest, ::testing::Values("WM_CLOSE", "close button", "session end"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           std::string name = info.param;
                           std::replace(name.begin(), name.end(), ' ', '_');
                           return name;
                         });

TEST_P(CloseDuringARunTest, StopsTheRunWithNothingHalfDone) {
  std::vector<BuiltEntry> entries;
  for (int index = 0; index < 200; ++index) entries.push_back({"f" + std::to_string(index), std::to_string(index)});
  const NativeString archive = PutArchive(ArchiveBuilder().First(entries).Chained("b", {{"x", "1"}}).Build());
  // Handled where the run first processes messages.
  main->OpenArchives({archive});
  Close();
  Pump();
  EXPECT_TRUE(main->Closing());
  EXPECT_TRUE(Application.Terminated());
  const std::vector<std::string> lines = LogLines();
  ASSERT_FALSE(lines.empty());
  EXPECT_LT(lines.size(), entries.size()) << "the run stopped";
  std::vector<std::string> expectedTree;
  for (const std::string& line : lines) {
    ASSERT_EQ(line.rfind("Распакован f", 0), 0u) << line << ": only entries' lines, no completion line";
    expectedTree.push_back(line.substr(std::string("Распакован ").size()));
  }
  std::sort(expectedTree.begin(), expectedTree.end());
  EXPECT_EQ(ListTree(folder.Path() / "Textures"), expectedTree) << "what the log shows, and no temporary";
  for (size_t index = 0; index < lines.size(); ++index) {
    EXPECT_EQ(ReadBytes(folder.Path() / "Textures" / ("f" + std::to_string(index))), std::to_string(index));
  }
  EXPECT_THAT(desktop.boxes, IsEmpty());
}

// A close that comes while a box of the run is up (the box's own loop hands
// it to the window) ends the run after the box, without the completion lines
// it would have added.
TEST_F(RunTest, ClosingWhileABoxIsUpStopsTheRunAfterIt) {
  desktop.onMessageBox = [this] { SendMessageW(main->Handle(), WM_CLOSE, 0, 0); };
  UnpackThroughDialog(PutArchive(ArchiveBuilder().First({{"a", "1"}, {"b", "2"}}).Chained("..", {{"x", "3"}}).Build()));
  ASSERT_EQ(desktop.boxes.size(), 1u);
  EXPECT_EQ(desktop.boxes[0].text.rfind(L"Невозможно создать директория для распаковки: ", 0), 0u);
  EXPECT_THAT(LogLines(), ElementsAre("Распакован a", "Распакован b")) << "no completion line";
  EXPECT_TRUE(main->Closing());
  Pump();
  EXPECT_TRUE(Application.Terminated());
}

TEST_F(RunTest, ClosingWhileTheErrorBoxIsUpEndsTheProgram) {
  desktop.onMessageBox = [this] { SendMessageW(main->Handle(), WM_CLOSE, 0, 0); };
  UnpackThroughDialog(PutArchive(ArchiveBuilder().First({{"a", "1"}, {"missing\\b", "2"}}).Build()));
  ASSERT_EQ(desktop.boxes.size(), 1u);
  EXPECT_THAT(LogLines(), ElementsAre("Распакован a"));
  EXPECT_TRUE(main->Closing());
  Pump();
  EXPECT_TRUE(Application.Terminated());
}

// The dialog is ended by a close of the main window that comes while it
// is up; no run follows.
TEST_F(RunTest, ClosingWhileTheDialogIsUpEndsIt) {
  const HWND window = main->Handle();
  bool dialogEnded = false;
  DialogDriver driver([&](HWND dialog) {
    PostMessageW(window, WM_CLOSE, 0, 0);
    WaitUntil([&] { return !IsWindow(dialog); });
    dialogEnded = !IsWindow(dialog);
    if (!dialogEnded) Cancel(dialog);
  });
  main->btnUnpack.Click();
  ASSERT_TRUE(driver.Finish());
  EXPECT_TRUE(dialogEnded);
  EXPECT_TRUE(main->Closing());
  Pump();
  EXPECT_TRUE(Application.Terminated());
  EXPECT_THAT(LogLines(), IsEmpty());
}

// The window's run has several writers: entries of many sizes finish in
// another order than they began, and still every line comes in the
// archive's order and the bar ends full.
TEST_F(RunTest, ManyEntriesAreLoggedInTheArchivesOrderAndTheBarEndsFull) {
  constexpr int kEntries = 300;
  std::vector<BuiltEntry> entries;
  std::vector<std::string> lines;
  for (int index = 0; index < kEntries; ++index) {
    const std::string name = "f" + std::to_string(index);
    const size_t size = index % 50 == 0 ? (4 << 20) + index : index % 7 == 0 ? 90000 - index : index + 1;
    entries.push_back({name, std::string(size, static_cast<char>('a' + index % 26))});
    lines.push_back("Распакован " + name);
  }
  lines.push_back("Распаковка завершена. Распаковано: " + std::to_string(kEntries) + ".");
  UnpackThroughDialog(PutArchive(ArchiveBuilder().First(entries).Build()));
  // The controls themselves hold everything once the run is over, not only
  // what the window kept back for them.
  std::string shown;
  for (const std::string& line : lines) shown.append(line).append("\r\n");
  EXPECT_EQ(LogAsShown(), shown);
  EXPECT_EQ(SendMessageW(main->pg1.Handle(), PBM_GETRANGE, FALSE, 0), kEntries);
  EXPECT_EQ(SendMessageW(main->pg1.Handle(), PBM_GETPOS, 0, 0), kEntries);
  EXPECT_THAT(LogLines(), ::testing::ElementsAreArray(lines));
  EXPECT_EQ(main->pg1.Max(), kEntries);
  EXPECT_EQ(main->pg1.Position(), kEntries);
  EXPECT_EQ(ListTree(folder.Path() / "Textures").size(), static_cast<size_t>(kEntries));
  EXPECT_EQ(ReadBytes(folder.Path() / "Textures" / "f294"), entries[294].data);
  EXPECT_THAT(desktop.boxes, IsEmpty());
}

// What the bar and the log show on the screen, noted whenever the run lets
// a timer's message through.
struct ShownDuringRun {
  const TfrmMain* form = nullptr;
  std::set<LRESULT> barPositions;
  std::set<int> logLengths;
};
ShownDuringRun* shownDuringRun = nullptr;

void CALLBACK NoteWhatIsShown(HWND, UINT, UINT_PTR, DWORD) {
  const TfrmMain& form = *shownDuringRun->form;
  shownDuringRun->barPositions.insert(SendMessageW(form.pg1.Handle(), PBM_GETPOS, 0, 0));
  shownDuringRun->logLengths.insert(GetWindowTextLengthW(form.Memo1.Handle()));
}

// Messages wait during a run, not for every entry but only a short while:
// the window answers again and again before the run is over, and each time
// the bar and the log have moved on.
TEST_F(RunTest, TheWindowAnswersDuringARunAndItsBarAndLogMoveOn) {
  constexpr int kEntries = 1000;
  std::vector<BuiltEntry> entries;
  for (int index = 0; index < kEntries; ++index) entries.emplace_back("f" + std::to_string(index), "x");
  main->OpenArchives({PutArchive(ArchiveBuilder().First(entries).Build())});
  ShownDuringRun shown;
  shown.form = main.get();
  shownDuringRun = &shown;
  const UINT_PTR timer = SetTimer(nullptr, 0, 1, NoteWhatIsShown);
  Pump();
  KillTimer(nullptr, timer);
  shownDuringRun = nullptr;
  ASSERT_EQ(LogLines().size(), static_cast<size_t>(kEntries + 1));
  const int finalLength = GetWindowTextLengthW(main->Memo1.Handle());
  auto between = [](const auto& values, auto last) {
    return std::count_if(values.begin(), values.end(), [&](auto v) { return v > 0 && v < last; });
  };
  EXPECT_GE(between(shown.barPositions, kEntries), 2) << "bar positions seen during the run";
  EXPECT_GE(between(shown.logLengths, finalLength), 2) << "log lengths seen during the run";
}

// Lines added in quick succession wait to go into the log together; none
// waits behind the copy of a large entry or past the next processing of
// messages once the batch time is over.
TEST_F(RunTest, WaitingLinesAreShownBeforeALargeEntryAndOnceTheirTimeIsUp) {
  auto shown = [this] { return LogAsShown(); };
  TRunReporter reporter = main->RunReporter();
  const DWORD start = GetTickCount();
  reporter.AddLine("one");
  reporter.AddLine("two");
  reporter.BeforeEntryData(TRunReporter::kFlushBeforeEntriesAbove);
  const std::string beforeSmallEntry = shown();
  reporter.BeforeEntryData(TRunReporter::kFlushBeforeEntriesAbove + 1);
  const std::string beforeLargeEntry = shown();
  reporter.AddLine("three");
  const std::string afterThree = shown();
  const bool quick = GetTickCount() - start < TLogView::kBatchMilliseconds;
  Sleep(main->Log.WaitMilliseconds() + 20);
  reporter.ProcessMessages();
  EXPECT_EQ(shown(), "one\r\ntwo\r\nthree\r\n") << "the batch time was over when messages were processed";
  EXPECT_EQ(beforeLargeEntry, "one\r\ntwo\r\n");
  if (!quick) GTEST_SKIP() << "too slow a machine to see lines wait";
  EXPECT_EQ(beforeSmallEntry, "one\r\n") << "a small entry does not hold the batch up";
  EXPECT_EQ(afterThree, "one\r\ntwo\r\n");
}

// A box waits for the user: every line that the run added before it is in
// the log by then, also those that were still waiting in the batch.
TEST_F(RunTest, BoxesComeAfterEveryEarlierLineIsInTheLog) {
  struct Case {
    const char* box;
    std::string archive;
    std::string logAtBox;
  } cases[] = {
      {"message box of a block folder that cannot be made",
       ArchiveBuilder().First({{"a", "1"}, {"b", "2"}, {"c", "3"}}).Chained("..", {{"x", "4"}}).Build(),
       "Распакован a\r\nРаспакован b\r\nРаспакован c\r\n"},
      {"error box of an entry that cannot be written",
       ArchiveBuilder().First({{"a", "1"}, {"b", "2"}, {"missing\\c", "3"}}).Build(),
       "Распакован a\r\nРаспакован b\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.box);
    desktop.boxes.clear();
    std::vector<std::string> logAtBoxes;
    desktop.onMessageBox = [&] { logAtBoxes.push_back(LogAsShown()); };
    const NativeString archive = PutArchive(c.archive);
    UnpackThroughDialog(archive);
    EXPECT_EQ(desktop.boxes.size(), 1u);
    EXPECT_THAT(logAtBoxes, ElementsAre(c.logAtBox));
    fs::remove_all(folder.Path() / "Textures");
  }
}

// The files whose data runs past the end of the archive hold the bytes
// that exist, and one box after the last log line names them; when the run
// fails, before the error box. A whole archive shows no box.
TEST_F(RunTest, CutArchiveEndsInOneBoxAboutTheIncompleteFiles) {
  for (const CutArchive& cut : CutArchives()) {
    SCOPED_TRACE(cut.where);
    fs::remove_all(folder.Path() / "Textures");
    desktop.boxes.clear();
    std::vector<std::string> logAtBoxes;
    desktop.onMessageBox = [&] { logAtBoxes.push_back(LogAsShown()); };
    UnpackThroughDialog(PutArchive(cut.bytes));
    EXPECT_THAT(LogLines(), ::testing::ElementsAreArray(cut.lines));
    std::string log;
    for (const std::string& line : cut.lines) log += line + "\r\n";
    std::vector<std::wstring> boxes;
    if (!cut.incomplete.empty()) {
      std::string text = "Архив обрезан или повреждён: данные файлов лежат за его концом.\nРаспаковано не полностью: " +
                         std::to_string(cut.incomplete.size()) + ".\n";
      for (const CutArchive::Incomplete& file : cut.incomplete) {
        text += "\n" + Utf8FromNative(folder / ("Textures/" + file.file)) + ": в архиве " +
                std::to_string(file.present) + " байт из " + std::to_string(file.declared) + ".";
      }
      boxes.push_back(win32::Wide(text));
    }
    if (!cut.failure.empty()) boxes.push_back(win32::Wide(cut.failure));
    std::vector<std::wstring> shown;
    for (const RecordingDesktop::Box& box : desktop.boxes) shown.push_back(box.text);
    EXPECT_THAT(shown, ::testing::ElementsAreArray(boxes));
    EXPECT_THAT(logAtBoxes, ::testing::Each(log)) << "every box after the last log line";
    for (const auto& [path, bytes] : cut.files) {
      if (path.back() != '/') {
        EXPECT_EQ(ReadBytes(folder / ("Textures/" + path)), bytes) << path;
      }
    }
  }
}

TEST_F(RunTest, ManyIncompleteFilesGetOneBoxNamingTheFirstFive) {
  // How many more there are only when there are more than five.
  for (int count : {4, 5, 6, 1000}) {
    SCOPED_TRACE(std::to_string(count) + " incomplete files");
    fs::remove_all(folder.Path() / "Textures");
    desktop.boxes.clear();
    std::vector<BuiltEntry> entries;
    for (int index = 0; index < count; ++index) entries.push_back({"f" + std::to_string(index), "", 10, 1 << 20});
    UnpackThroughDialog(PutArchive(ArchiveBuilder().First(entries).Build()));
    ASSERT_EQ(desktop.boxes.size(), 1u);
    std::string text = "Архив обрезан или повреждён: данные файлов лежат за его концом.\nРаспаковано не полностью: " +
                       std::to_string(count) + ".\n";
    for (int index = 0; index < std::min(count, 5); ++index) {
      text += "\n" + Utf8FromNative(folder / ("Textures/f" + std::to_string(index))) + ": в архиве 0 байт из 10.";
    }
    if (count > 5) text += "\nИ ещё " + std::to_string(count - 5) + ".";
    EXPECT_EQ(desktop.boxes[0].text, win32::Wide(text));
    EXPECT_EQ(desktop.boxes[0].type & (MB_TYPEMASK | MB_ICONMASK), static_cast<UINT>(MB_OK)) << "a message, no icon";
    EXPECT_EQ(LogLines().back(), "Распаковка завершена. Распаковано: " + std::to_string(count) + ".");
  }
}

TEST(MemoTest, LinesGoAfterWhateverTheLastLineHolds) {
  struct Case {
    std::wstring before;
    std::wstring added;
    std::vector<std::wstring> after;
  };
  TfrmMain form;
  for (const Case& c : {
           Case{L"", L"first", {L"first"}},
           Case{L"typed by the user", L"run line", {L"typed by the user", L"run line"}},
           Case{L"typed\r\n", L"run line", {L"typed", L"run line"}},
           Case{L"one\r\ntwo", L"three", {L"one", L"two", L"three"}},
           Case{L"x", L"", {L"x", L""}},
       }) {
    SCOPED_TRACE(win32::Utf8(c.before));
    form.Memo1.SetText(c.before);
    form.Memo1.AddLines(c.added + L"\r\n");
    EXPECT_EQ(form.Memo1.Lines(), c.after);
    form.Memo1.AddLines(L"next\r\n");
    std::vector<std::wstring> afterNext = c.after;
    afterNext.push_back(L"next");
    EXPECT_EQ(form.Memo1.Lines(), afterNext);
  }
}

}  // namespace
}  // namespace kvfs::test
