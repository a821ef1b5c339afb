// The system's own desktop: a real message box, answered from a timer that
// its modal loop runs, as a person's click would answer it.
#include <gmock/gmock.h>

#include "io/Error.h"
#include "tests/ui/UiTestSupport.h"
#include "ui/win32/Application.h"
#include "ui/win32/Text.h"

namespace kvfs::test {
namespace {

// What the timer saw of the box, and the button it pressed.
struct BoxSeen {
  bool found = false;
  std::wstring caption;
  std::wstring text;
  bool stopIcon = false;
};
BoxSeen seen;
int answer = IDOK;

BOOL CALLBACK FindBox(HWND window, LPARAM found) {
  if (ClassName(window) != L"#32770" || !IsWindowVisible(window)) return TRUE;
  *reinterpret_cast<HWND*>(found) = window;
  return FALSE;
}

void CALLBACK AnswerBox(HWND, UINT, UINT_PTR timer, DWORD) {
  HWND box = nullptr;
  EnumThreadWindows(GetCurrentThreadId(), FindBox, reinterpret_cast<LPARAM>(&box));
  if (!box) return;
  KillTimer(nullptr, timer);
  wchar_t text[512] = L"";
  GetWindowTextW(box, text, 512);
  seen.caption = text;
  GetDlgItemTextW(box, 0xFFFF, text, 512);  // the static that holds a box's message
  seen.text = text;
  // The icon is a static of its own, left of the message.
  for (HWND child = GetWindow(box, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
    if (ClassName(child) == L"Static" && (Style(child) & SS_ICON)) seen.stopIcon = true;
  }
  seen.found = true;
  PostMessageW(box, WM_COMMAND, MAKEWPARAM(answer, BN_CLICKED), 0);
}

// The next box of this thread gets `pressed` as its answer.
void AnswerNextBox(int pressed) {
  seen = {};
  answer = pressed;
  SetTimer(nullptr, 0, 50, AnswerBox);
}

class SystemDesktopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_ = win32::ReplaceDesktop(nullptr);
  }
  void TearDown() override { win32::ReplaceDesktop(previous_); }

 private:
  win32::Desktop* previous_ = nullptr;
};

TEST_F(SystemDesktopTest, ShowsTheBoxAndReturnsTheButtonPressed) {
  struct Case {
    UINT type;
    int pressed;
  };
  for (const Case& c : {Case{MB_OK, IDOK}, Case{MB_OKCANCEL, IDCANCEL}, Case{MB_YESNO | MB_ICONSTOP, IDNO}}) {
    SCOPED_TRACE(c.type);
    AnswerNextBox(c.pressed);
    EXPECT_EQ(win32::CurrentDesktop().MessageBox(nullptr, L"Текст окна", L"Заголовок", c.type), c.pressed);
    EXPECT_TRUE(seen.found);
    EXPECT_EQ(seen.caption, L"Заголовок");
    EXPECT_EQ(seen.text, L"Текст окна");
  }
}

// The error box of a failed run, as the user gets it from the program.
TEST_F(SystemDesktopTest, ErrorBoxOfTheProgramIsShownAndClosed) {
  AnswerNextBox(IDOK);
  win32::Application.ShowException("File not found.");
  ASSERT_TRUE(seen.found);
  EXPECT_EQ(seen.text, win32::Wide(ErrorBoxText("File not found.")));
  EXPECT_TRUE(seen.stopIcon);
}

// A person closes the error box with Enter and goes on with the keyboard:
// the main window is active again, the focus where it was.
class ErrorBoxInTheProgramTest : public WindowsTest {};

TEST_F(ErrorBoxInTheProgramTest, ClosedBoxGivesTheKeyboardBackToTheMainWindow) {
  SetForegroundWindow(main->Handle());
  SetFocus(main->btnAbout.Handle());
  Pump();
  ASSERT_EQ(GetActiveWindow(), main->Handle());
  win32::ReplaceDesktop(nullptr);
  AnswerNextBox(IDOK);
  win32::Application.ShowException("File access denied");
  win32::ReplaceDesktop(&desktop);
  Pump();
  ASSERT_TRUE(seen.found);
  EXPECT_EQ(seen.text, L"File access denied.");
  EXPECT_EQ(GetActiveWindow(), main->Handle());
  EXPECT_EQ(GetFocus(), main->btnAbout.Handle());
}

}  // namespace
}  // namespace kvfs::test
