// Start-up of the real program, in a process of its own, with the show
// commands that Windows passes to a program.
#include <gmock/gmock.h>

#include "tests/support/Process.h"
#include "tests/ui/UiTestSupport.h"

namespace kvfs::test {
namespace {

// The process handles stay open until CloseAndWait closes them. Copies of this struct share the
// same handles, so only one of them may go to CloseAndWait.
struct Started {
  PROCESS_INFORMATION process{};
  HWND main = nullptr;
  HWND about = nullptr;
  std::string why;  // what did not come
};

// EnumWindows passes the top-level windows of all processes, hence the process id check. It
// returns TRUE even after a match, because one pass has to find both windows.
BOOL CALLBACK FindWindows(HWND window, LPARAM found) {
  auto* started = reinterpret_cast<Started*>(found);
  DWORD process = 0;
  GetWindowThreadProcessId(window, &process);
  if (process != started->process.dwProcessId) return TRUE;
  const std::wstring name = ClassName(window);
  if (name == L"TfrmMain") started->main = window;
  if (name == L"TfrmAbout") started->about = window;
  return TRUE;
}

// Waits until the main window is visible and `done` holds for it, as
// WaitUntil does; `why` tells what did not come.
Started Start(WORD showCommand, const std::function<bool(HWND)>& done) {
  wchar_t self[MAX_PATH];
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring exe = self;
  // Keeps the folder with its backslash, so C:\t\tests.exe gives C:\t\kestrav-unpacker.exe: the
  // program must lie beside the test.
  exe = exe.substr(0, exe.find_last_of(L'\\') + 1) + L"kestrav-unpacker.exe";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  // Without this flag Windows ignores wShowWindow, and the show command would not reach the
  // program.
  startup.dwFlags = STARTF_USESHOWWINDOW;
  startup.wShowWindow = showCommand;
  Started started;
  DWORD error = 0;
  if (!StartProcess(exe, L"\"" + exe + L"\"", false, 0, startup, started.process, error)) {
    started.why = "kestrav-unpacker.exe did not start: system error " + std::to_string(error);
    return started;
  }
  const bool came = WaitUntil([&] {
    // Cleared on each poll, so that `done` never gets a handle from an earlier pass whose window
    // has since gone.
    started.main = nullptr;
    EnumWindows(FindWindows, reinterpret_cast<LPARAM>(&started));
    return started.main && started.about && IsWindowVisible(started.main) && done(started.main);
  });
  if (!came) started.why = "within a minute, no visible main window in the state asked for, or no About window";
  return started;
}

// Measures the first button among the main window's direct children. With no button yet,
// GetWindowRect fails and the zeroed rect gives width 0, which keeps a poll for a larger width
// waiting.
int ButtonWidth(HWND main) {
  HWND button = FindWindowExW(main, nullptr, L"Button", nullptr);
  RECT rect{};
  GetWindowRect(button, &rect);
  return rect.right - rect.left;
}

// Closes the main window; the program must then end.
bool CloseAndWait(Started& started) {
  // Posted, not sent: a hung program cannot block the test here, and the wait below is limited to
  // 60 seconds.
  PostMessageW(started.main, WM_CLOSE, 0, 0);
  const bool ended = WaitForSingleObject(started.process.hProcess, 60000) == WAIT_OBJECT_0;
  // Keeps a program that ignored the close from outliving the test; `ended` stays false, so the
  // caller still fails.
  if (!ended) TerminateProcess(started.process.hProcess, 1);
  CloseHandle(started.process.hProcess);
  CloseHandle(started.process.hThread);
  return ended;
}

TEST(StartupTest, ShowCommandsDecideTheFirstState) {
  struct Case {
    const char* name;
    WORD show;
    bool maximised;
    bool minimised;
  };
  for (const Case& c : {Case{"normal", SW_SHOWNORMAL, false, false}, Case{"maximised", SW_SHOWMAXIMIZED, true, false},
                        Case{"minimised, inactive", SW_SHOWMINNOACTIVE, false, true}}) {
    SCOPED_TRACE(c.name);
    Started started = Start(c.show, [&c](HWND main) {
      // The window can be maximised before its buttons are scaled, so that case also polls for the
      // wider button. A minimised window still counts as visible for IsWindowVisible, so Start can
      // succeed for it too.
      return (IsZoomed(main) != FALSE) == c.maximised && (IsIconic(main) != FALSE) == c.minimised &&
             (!c.maximised || ButtonWidth(main) > 97);
    });
    // These assertions leave the test at once, so the checks below never work on a null handle.
    ASSERT_TRUE(started.process.hProcess) << started.why;
    ASSERT_TRUE(started.main) << started.why;
    EXPECT_TRUE(IsWindowVisible(started.main));
    EXPECT_EQ(IsZoomed(started.main) != FALSE, c.maximised);
    EXPECT_EQ(IsIconic(started.main) != FALSE, c.minimised);
    ASSERT_TRUE(started.about);
    EXPECT_FALSE(IsWindowVisible(started.about)) << "the About window starts hidden";
    if (c.maximised) {
      // Scaled at once: the first button grew with the window.
      RECT outer{};
      GetWindowRect(started.main, &outer);
      EXPECT_GT(ButtonWidth(started.main), 97) << outer.left << "," << outer.top << " " << outer.right << "," << outer.bottom;
    }
    EXPECT_TRUE(CloseAndWait(started)) << "closing the main window ends the program";
  }
}

}  // namespace
}  // namespace kvfs::test
