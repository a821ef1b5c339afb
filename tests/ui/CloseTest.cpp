// The real program closed during a run of an archive given as its argument:
// with many small entries and during the copy of one large entry, by each
// way a window is closed, and the session ending while a box is up. The
// program must end soon, leaving the files it published whole and no
// temporary file.
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>

#include <gmock/gmock.h>

#include "tests/support/ArchiveBuilder.h"
#include "tests/support/Process.h"
#include "tests/support/TempFolder.h"
#include "tests/ui/ProbeSupport.h"
#include "tests/ui/UiTestSupport.h"

namespace kvfs::test {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct Program {
  PROCESS_INFORMATION process{};
  HWND main = nullptr;
  std::string why;  // without a main window: what did not come
};

BOOL CALLBACK FindMain(HWND window, LPARAM found) {
  auto* program = reinterpret_cast<Program*>(found);
  DWORD process = 0;
  GetWindowThreadProcessId(window, &process);
  if (process == program->process.dwProcessId && ClassName(window) == L"TfrmMain" && IsWindowVisible(window)) {
    program->main = window;
  }
  return TRUE;
}

// kestrav-unpacker.exe, beside the test program, with `archive` as its
// argument, once its main window is visible; without one (and the program
// ended), `why` tells what did not come.
Program Start(const NativeString& archive) {
  wchar_t self[MAX_PATH];
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring exe = self;
  exe = exe.substr(0, exe.find_last_of(L'\\') + 1) + L"kestrav-unpacker.exe";
  std::wstring commandLine = L"\"" + exe + L"\" \"" + archive + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  Program program;
  DWORD error = 0;
  if (!StartProcess(exe, commandLine, false, 0, startup, program.process, error)) {
    program.why = "kestrav-unpacker.exe did not start: system error " + std::to_string(error);
    return program;
  }
  bool ended = false;
  WaitUntil([&] {
    EnumWindows(FindMain, reinterpret_cast<LPARAM>(&program));
    ended = WaitForSingleObject(program.process.hProcess, 0) == WAIT_OBJECT_0;
    return program.main != nullptr || ended;
  });
  if (program.main) return program;
  DWORD code = 0;
  GetExitCodeProcess(program.process.hProcess, &code);
  program.why = ended ? "the program ended (exit code " + std::to_string(code) + ") before its main window was visible"
                      : "no visible main window of the program within a minute";
  if (!ended) TerminateProcess(program.process.hProcess, 1);
  WaitForSingleObject(program.process.hProcess, INFINITE);
  CloseHandle(program.process.hProcess);
  CloseHandle(program.process.hThread);
  return program;
}

bool IsTemporary(const std::string& path) {
  const std::string name = fs::path(path).filename().string();
  return name.rfind("~kv", 0) == 0 && name.size() > 4 && name.substr(name.size() - 4) == ".tmp";
}

size_t CountItems(const fs::path& folder) {
  std::error_code error;
  size_t count = 0;
  for (auto it = fs::directory_iterator(folder, error); !error && it != fs::directory_iterator(); it.increment(error)) {
    ++count;
  }
  return count;
}

bool HasTemporaryOfSize(const fs::path& folder, uintmax_t atLeast) {
  std::error_code error;
  for (auto it = fs::directory_iterator(folder, error); !error && it != fs::directory_iterator(); it.increment(error)) {
    if (IsTemporary(it->path().string()) && it->file_size(error) >= atLeast) return true;
  }
  return false;
}

struct CloseCase {
  const char* how;
  // Closes the window; true when the system would now end the program itself.
  std::function<bool(HWND)> close;
};

const CloseCase kCloses[] = {
    {"WM_CLOSE", [](HWND main) { return PostMessageW(main, WM_CLOSE, 0, 0), false; }},
    {"Alt+F4",
     [](HWND main) {
       PostMessageW(main, WM_SYSKEYDOWN, VK_F4, 1 | (1 << 29));
       PostMessageW(main, WM_SYSKEYUP, VK_F4, 1 | (1 << 29) | 0xC0000000);
       return false;
     }},
    {"close button", [](HWND main) { return PostMessageW(main, WM_SYSCOMMAND, SC_CLOSE, 0), false; }},
    {"session end",
     [](HWND main) {
       DWORD_PTR answer = 0;
       SendMessageTimeoutW(main, WM_QUERYENDSESSION, 0, 0, SMTO_NORMAL, 5000, &answer);
       SendMessageTimeoutW(main, WM_ENDSESSION, TRUE, 0, SMTO_NORMAL, 5000, &answer);
       return true;
     }},
};

class CloseTest : public ::testing::TestWithParam<CloseCase> {
 protected:
  // Closes the program once `running` holds, and waits for its end; the
  // milliseconds from the close to the end, or -1 when it did not end.
  long CloseWhen(Program& program, const std::function<bool()>& running) {
    EXPECT_TRUE(WaitUntil(running)) << "the run never got going (its first files within a minute)";
    const Clock::time_point closed = Clock::now();
    const bool endsNow = GetParam().close(program.main);
    // The system ends a program whose session ended once it has answered.
    if (endsNow) TerminateProcess(program.process.hProcess, 0);
    const bool ended = WaitForSingleObject(program.process.hProcess, 60000) == WAIT_OBJECT_0;
    const long milliseconds =
        static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - closed).count());
    if (!ended) TerminateProcess(program.process.hProcess, 1);
    WaitForSingleObject(program.process.hProcess, INFINITE);
    CloseHandle(program.process.hProcess);
    CloseHandle(program.process.hThread);
    std::printf("[ time ] %s: %ld ms from the close to the end of the program\n", GetParam().how, milliseconds);
    return ended ? milliseconds : -1;
  }

  TempFolder folder;
};

INSTANTIATE_TEST_SUITE_P(, CloseTest, ::testing::ValuesIn(kCloses), [](const auto& info) {
  std::string name = info.param.how;
  for (char& c : name) {
    if (!isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  return name;
});

TEST_P(CloseTest, DuringManySmallEntriesTheProgramEndsAndLeavesWholeFilesOnly) {
  constexpr int kEntries = 5000;
  std::vector<BuiltEntry> entries;
  for (int index = 0; index < kEntries; ++index) {
    entries.push_back({"f" + std::to_string(index), std::string(200, static_cast<char>('a' + index % 26))});
  }
  const NativeString archive = folder / "Small.vfs";
  WriteBytes(archive, ArchiveBuilder().First(entries).Build());
  const fs::path output = folder.Path() / "Small";
  Program program = Start(archive);
  ASSERT_TRUE(program.main) << program.why;
  const long milliseconds = CloseWhen(program, [&] { return CountItems(output) >= 100; });
  ASSERT_GE(milliseconds, 0) << "the program did not end";
  const std::vector<std::string> tree = ListTree(output);
  EXPECT_LT(tree.size(), static_cast<size_t>(kEntries)) << "the run stopped";
  for (const std::string& name : tree) {
    ASSERT_FALSE(IsTemporary(name)) << name;
    const int index = std::stoi(name.substr(1));
    EXPECT_EQ(ReadBytes(output / name), entries[index].data) << name;
  }
}

TEST_P(CloseTest, DuringALargeEntryTheProgramEndsWithoutCopyingItOn) {
  // 768 MiB that take no room: the archive's end is a hole.
  constexpr int32_t kLarge = 768 << 20;
  const NativeString archive = folder / "Large.vfs";
  const std::string bytes = ArchiveBuilder().First({{"before", "b"}, {"large", "", kLarge}, {"after", "a"}}).Build();
  WriteBytes(archive, bytes);
  fs::resize_file(PathOf(archive), bytes.size() + static_cast<uintmax_t>(kLarge));
  const fs::path output = folder.Path() / "Large";
  Program program = Start(archive);
  ASSERT_TRUE(program.main) << program.why;
  const long milliseconds = CloseWhen(program, [&] { return HasTemporaryOfSize(output, 16u << 20); });
  ASSERT_GE(milliseconds, 0) << "the program did not end";
  // "before" may still have been on its way when the large copy began.
  const std::vector<std::string> tree = ListTree(output);
  EXPECT_TRUE(tree.empty() || tree == std::vector<std::string>{"before"})
      << ::testing::PrintToString(tree) << ": the large file unpublished, no temporary";
  if (!tree.empty()) EXPECT_EQ(ReadBytes(output / "before"), "b");
}

// The session ends while a box is up during a run: the box's own loop hands
// the system's messages to the main window, and the system ends the program
// once they are answered, with the run still waiting for the box. The file
// the run was writing must be gone by then. The box comes from a second run,
// started with "Распаковать" while the first copies a large entry (written
// in place: its name holds a folder, so no writer copies it ahead).
TEST(SessionEndTest, WhileABoxIsUpDuringARunNoTemporaryIsLeft) {
  struct Case {
    const char* box;
    std::string inner;    // the archive chosen in the dialog; none: the dialog stays up
    const char* boxText;  // how the box's text begins
  };
  const Case cases[] = {
      {"the open dialog", "", ""},
      {"the error box of a run started inside", ArchiveBuilder().First({{"..", "x"}}).Build(),
       "Недопустимое имя файла в архиве: .."},
      {"a message box in the middle of a run started inside",
       ArchiveBuilder().First({{"a", "1"}}).Chained("..", {{"x", "2"}}).Build(),
       "Невозможно создать директория для распаковки: "},
  };
  // 768 MiB that take no room: the archive's end is a hole.
  constexpr int32_t kLarge = 768 << 20;
  const std::string large = ArchiveBuilder().First({{"d\\large", "", kLarge}}).Build();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.box);
    TempFolder folder;
    const NativeString archive = folder / "Large.vfs";
    WriteBytes(archive, large);
    fs::resize_file(PathOf(archive), large.size() + static_cast<uintmax_t>(kLarge));
    const NativeString inner = folder / "Inner.vfs";
    if (!c.inner.empty()) WriteBytes(inner, c.inner);
    // The entry's folder is there from an earlier run: a run makes the
    // folders of blocks, not those in entries' names.
    const fs::path writing = folder.Path() / "Large" / "d";
    fs::create_directories(writing);
    Program program = Start(archive);
    ASSERT_TRUE(program.main) << program.why;
    const DWORD thread = GetWindowThreadProcessId(program.main, nullptr);
    EXPECT_TRUE(WaitUntil([&] { return HasTemporaryOfSize(writing, 16u << 20); }))
        << "no file of the large entry being written within a minute";
    // Handled where the run next processes messages, between two pieces.
    PostMessageW(FindWindowExW(program.main, nullptr, L"Button", L"Распаковать"), BM_CLICK, 0, 0);
    HWND dialog = WaitForDialog(thread);
    EXPECT_TRUE(dialog) << "no open dialog within a minute";
    if (dialog && !c.inner.empty()) {
      ConfirmName(dialog, inner);
      HWND box = WaitForDialog(thread, dialog);
      EXPECT_TRUE(box) << "no box of the program within a minute";
      if (box) EXPECT_THAT(TextOfWindow(GetDlgItem(box, kMessageBoxTextId)), ::testing::StartsWith(c.boxText));
    }
    EXPECT_TRUE(HasTemporaryOfSize(writing, 16u << 20)) << "the run waits for the box with its file unfinished";
    DWORD_PTR answer = 0;
    SendMessageTimeoutW(program.main, WM_QUERYENDSESSION, 0, 0, SMTO_NORMAL, 5000, &answer);
    SendMessageTimeoutW(program.main, WM_ENDSESSION, TRUE, 0, SMTO_NORMAL, 5000, &answer);
    TerminateProcess(program.process.hProcess, 0);
    WaitForSingleObject(program.process.hProcess, INFINITE);
    CloseHandle(program.process.hProcess);
    CloseHandle(program.process.hThread);
    for (const std::string& name : ListTree(folder.Path())) EXPECT_FALSE(IsTemporary(name)) << name;
    EXPECT_TRUE(fs::is_empty(writing)) << "the large file unpublished";
  }
}

}  // namespace
}  // namespace kvfs::test
