// The keyboard of both windows, keys given as the system gives them: into
// the thread's queue, through the message loop or the processing of
// pending messages during a run.
#include <windows.h>

#include <commctrl.h>

#include <map>

#include <gmock/gmock.h>

#include "tests/support/ArchiveBuilder.h"
#include "tests/support/TempFolder.h"
#include "tests/ui/UiTestSupport.h"
#include "ui/win32/Application.h"
#include "ui/win32/Text.h"

namespace kvfs::test {
namespace {

using win32::Application;

enum Key { Tab, ShiftTab, Right, Down, Left, Up, Enter, Space, Escape, AltF4 };

const char* KeyName(Key key) {
  static const char* const names[] = {"Tab", "Shift+Tab", "Right", "Down", "Left", "Up",
                                      "Enter", "Space", "Escape", "Alt+F4"};
  return names[key];
}

void SetShift(bool down) {
  BYTE state[256];
  GetKeyboardState(state);
  state[VK_SHIFT] = down ? 0x80 : 0;
  SetKeyboardState(state);
}

// Queues the key's down and up messages for the focused window, as the
// system does, without processing them.
void Queue(Key key) {
  HWND target = GetFocus();
  if (key == AltF4) {
    constexpr LPARAM kAltDown = 1 << 29;
    PostMessageW(target, WM_SYSKEYDOWN, VK_F4, 1 | kAltDown);
    PostMessageW(target, WM_SYSKEYUP, VK_F4, 1 | kAltDown | 0xC0000000);
    return;
  }
  static const WPARAM codes[] = {VK_TAB, VK_TAB, VK_RIGHT, VK_DOWN, VK_LEFT, VK_UP, VK_RETURN, VK_SPACE, VK_ESCAPE};
  const WPARAM code = codes[key];
  const LPARAM scan = static_cast<LPARAM>(MapVirtualKeyW(static_cast<UINT>(code), MAPVK_VK_TO_VSC)) << 16;
  PostMessageW(target, WM_KEYDOWN, code, 1 | scan);
  PostMessageW(target, WM_KEYUP, code, 1 | scan | 0xC0000000);
}

// Presses the key and handles what it leads to, as the message loop does.
void Press(Key key) {
  SetShift(key == ShiftTab);
  Queue(key);
  Pump();
  SetShift(false);
}

void TypeText(const std::wstring& text) {
  for (wchar_t c : text) PostMessageW(GetFocus(), WM_CHAR, c, 1);
  Pump();
}

class KeyboardTest : public WindowsTest {
 protected:
  void SetUp() override {
    WindowsTest::SetUp();
    SetForegroundWindow(main->Handle());
    SetFocus(main->btnUnpack.Handle());
    Pump();
  }

  std::wstring FieldOf(HWND window) {
    const std::pair<HWND, const wchar_t*> fields[] = {
        {main->btnUnpack.Handle(), L"btnUnpack"}, {main->Memo1.Handle(), L"Memo1"},
        {main->pg1.Handle(), L"pg1"},             {main->btnAbout.Handle(), L"btnAbout"},
        {main->chbRewrite.Handle(), L"chbRewrite"}, {about->OKButton.Handle(), L"OKButton"},
        {main->Handle(), L"frmMain"},             {about->Handle(), L"frmAbout"}};
    for (const auto& [handle, name] : fields) {
      if (handle == window) return name;
    }
    return window ? L"another window" : L"none";
  }

  std::pair<DWORD, DWORD> LogSelection() {
    DWORD start = 0;
    DWORD end = 0;
    SendMessageW(main->Memo1.Handle(), EM_GETSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end));
    return {start, end};
  }
};

TEST_F(KeyboardTest, TabAndArrowsMoveThroughTheMainWindowAndAround) {
  struct Case {
    const wchar_t* from;
    Key key;
    const wchar_t* to;
  };
  // The designed order: btnUnpack, Memo1, btnAbout, chbRewrite; pg1 takes no focus.
  const Case cases[] = {
      {L"btnUnpack", Tab, L"Memo1"},       {L"Memo1", Tab, L"btnAbout"},
      {L"btnAbout", Tab, L"chbRewrite"},   {L"chbRewrite", Tab, L"btnUnpack"},
      {L"btnUnpack", ShiftTab, L"chbRewrite"}, {L"chbRewrite", ShiftTab, L"btnAbout"},
      {L"btnAbout", ShiftTab, L"Memo1"},   {L"Memo1", ShiftTab, L"btnUnpack"},
      {L"btnUnpack", Right, L"Memo1"},     {L"btnUnpack", Down, L"Memo1"},
      {L"btnUnpack", Left, L"chbRewrite"}, {L"btnUnpack", Up, L"chbRewrite"},
      {L"btnAbout", Right, L"chbRewrite"}, {L"btnAbout", Left, L"Memo1"},
      {L"chbRewrite", Down, L"btnUnpack"}, {L"chbRewrite", Up, L"btnAbout"},
      // In the log the arrows move the caret, not the focus.
      {L"Memo1", Down, L"Memo1"},          {L"Memo1", Left, L"Memo1"},
  };
  main->Memo1.SetText(L"one\r\ntwo");
  for (const Case& c : cases) {
    SCOPED_TRACE(win32::Utf8(c.from) + " " + KeyName(c.key));
    for (HWND control : main->TabStops()) {
      if (FieldOf(control) == c.from) SetFocus(control);
    }
    ASSERT_EQ(FieldOf(GetFocus()), c.from);
    Press(c.key);
    EXPECT_EQ(FieldOf(GetFocus()), c.to);
  }
  EXPECT_EQ(main->Memo1.Text(), L"one\r\ntwo") << "Tab typed nothing into the log";
}

TEST_F(KeyboardTest, EnteringTheLogByKeyboardKeepsItsCaretAndSelectsNothing) {
  main->Memo1.SetText(L"Распакован a\r\nРаспакован b");
  SendMessageW(main->Memo1.Handle(), EM_SETSEL, 3, 3);
  Press(Tab);
  ASSERT_EQ(GetFocus(), main->Memo1.Handle());
  EXPECT_EQ(LogSelection(), (std::pair<DWORD, DWORD>{3, 3}));
  SetFocus(main->btnAbout.Handle());
  Press(ShiftTab);
  ASSERT_EQ(GetFocus(), main->Memo1.Handle());
  EXPECT_EQ(LogSelection(), (std::pair<DWORD, DWORD>{3, 3}));
  // The next key typed goes in at the caret and replaces nothing.
  TypeText(L"x");
  EXPECT_EQ(main->Memo1.Text(), L"Расxпакован a\r\nРаспакован b");
}

TEST_F(KeyboardTest, InTheLogEnterStartsALineAndEscapeDoesNothing) {
  SetFocus(main->Memo1.Handle());
  TypeText(L"typed");
  Press(Enter);
  TypeText(L"more");
  Press(Escape);
  Pump();
  EXPECT_EQ(main->Memo1.Text(), L"typed\r\nmore");
  EXPECT_FALSE(main->Closing()) << "Escape closed the program";
  EXPECT_FALSE(about->Visible());
  EXPECT_EQ(GetFocus(), main->Memo1.Handle());
}

TEST_F(KeyboardTest, SpaceAndEnterPressTheFocusedButtonAndSpaceTogglesTheCheckBox) {
  for (Key key : {Space, Enter}) {
    SCOPED_TRACE(KeyName(key));
    about->Hide();
    SetFocus(main->btnAbout.Handle());
    Press(key);
    EXPECT_TRUE(about->Visible()) << "btnAbout was not pressed";
    SetForegroundWindow(main->Handle());

    DialogDriver driver([](HWND dialog) { Cancel(dialog); });
    SetFocus(main->btnUnpack.Handle());
    Press(key);
    EXPECT_TRUE(driver.Finish()) << "btnUnpack was not pressed";
  }
  SetForegroundWindow(main->Handle());
  SetFocus(main->chbRewrite.Handle());
  Press(Space);
  EXPECT_TRUE(main->chbRewrite.Checked());
  Press(Space);
  EXPECT_FALSE(main->chbRewrite.Checked());
  // The main window has no default button: Enter on the check box does nothing.
  Press(Enter);
  EXPECT_FALSE(main->chbRewrite.Checked());
  EXPECT_FALSE(main->Closing());
}

// Wine (8.0 here) keeps no UI state: WM_QUERYUISTATE answers 0 to every
// window, whatever WM_UPDATEUISTATE told it, so a focus rectangle never
// hides there. The test gives the windows the bookkeeping of Windows' own
// default window procedure: each window keeps the state that
// WM_UPDATEUISTATE sets and passes the message on to its children; while
// the system shows keyboard cues always, nothing is hidden;
// WM_CHANGEUISTATE goes up to the top window, which updates itself.
class KeyboardCuesTest : public KeyboardTest, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    SystemParametersInfoW(SPI_GETKEYBOARDCUES, 0, &cuesBefore_, 0);
    SystemParametersInfoW(SPI_SETKEYBOARDCUES, 0, reinterpret_cast<PVOID>(static_cast<INT_PTR>(GetParam())), 0);
    KeyboardTest::SetUp();
  }
  void TearDown() override {
    KeyboardTest::TearDown();
    SystemParametersInfoW(SPI_SETKEYBOARDCUES, 0, reinterpret_cast<PVOID>(static_cast<INT_PTR>(cuesBefore_)), 0);
  }
  void WindowsMade() override {
    KeepUiState(main->Handle());
    KeepUiState(about->Handle());
  }

  bool FocusHidden(HWND window) { return SendMessageW(window, WM_QUERYUISTATE, 0, 0) & UISF_HIDEFOCUS; }

 private:
  void KeepUiState(HWND window) {
    SetWindowSubclass(window, UiStateProcedure, 1, reinterpret_cast<DWORD_PTR>(this));
    for (HWND child : Children(window)) KeepUiState(child);
  }

  static LRESULT CALLBACK UiStateProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR id,
                                           DWORD_PTR test) {
    WORD& state = reinterpret_cast<KeyboardCuesTest*>(test)->states_[window];
    switch (message) {
      case WM_QUERYUISTATE:
        return state;
      case WM_UPDATEUISTATE: {
        BOOL cuesAlways = FALSE;
        SystemParametersInfoW(SPI_GETKEYBOARDCUES, 0, &cuesAlways, 0);
        const WORD flags = HIWORD(wParam) & (UISF_HIDEFOCUS | UISF_HIDEACCEL);
        if (cuesAlways) {
          state = 0;
        } else if (LOWORD(wParam) == UIS_SET || LOWORD(wParam) == UIS_INITIALIZE) {
          state |= flags;
        } else if (LOWORD(wParam) == UIS_CLEAR) {
          state &= static_cast<WORD>(~flags);
        }
        for (HWND child : Children(window)) SendMessageW(child, WM_UPDATEUISTATE, wParam, lParam);
        break;
      }
      case WM_CHANGEUISTATE:
        if (GetWindowLongPtrW(window, GWL_STYLE) & WS_CHILD) return SendMessageW(GetParent(window), message, wParam, lParam);
        return SendMessageW(window, WM_UPDATEUISTATE, wParam, lParam);
      case WM_NCDESTROY:
        RemoveWindowSubclass(window, UiStateProcedure, id);
        break;
    }
    return DefSubclassProc(window, message, wParam, lParam);
  }

  BOOL cuesBefore_ = FALSE;
  std::map<HWND, WORD> states_;
};

TEST_P(KeyboardCuesTest, FocusRectangleShowsOnceTheKeyboardIsUsed) {
  const bool cuesAlways = GetParam();
  // Hidden while only the mouse is used, unless the system is set to show
  // keyboard cues always.
  for (HWND control : main->TabStops()) {
    EXPECT_EQ(FocusHidden(control), !cuesAlways) << win32::Utf8(FieldOf(control));
  }
  EXPECT_EQ(FocusHidden(main->Handle()), !cuesAlways);
  Press(Tab);
  EXPECT_EQ(FieldOf(GetFocus()), L"Memo1");
  EXPECT_FALSE(FocusHidden(main->Handle()));
  for (HWND control : main->TabStops()) {
    EXPECT_FALSE(FocusHidden(control)) << win32::Utf8(FieldOf(control));
  }
}

INSTANTIATE_TEST_SUITE_P(, KeyboardCuesTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "CuesAlwaysShown" : "CuesHiddenUntilTheKeyboardIsUsed";
                         });

TEST_F(KeyboardTest, AboutWindowKeepsTabOnOkIgnoresEscapeAndCloses) {
  struct Case {
    Key key;
    bool stillShown;
  };
  for (const Case& c : {Case{Tab, true}, Case{ShiftTab, true}, Case{Right, true}, Case{Escape, true},
                        Case{Enter, false}, Case{AltF4, false}}) {
    SCOPED_TRACE(KeyName(c.key));
    main->btnAboutClick();
    Pump();
    SetFocus(about->OKButton.Handle());
    Press(c.key);
    Pump();
    EXPECT_EQ(about->Visible(), c.stillShown);
    if (c.stillShown) {
      EXPECT_EQ(FieldOf(GetFocus()), L"OKButton");
    }
    EXPECT_FALSE(main->Closing());
  }
  // Shown again, it is where it was.
  main->btnAboutClick();
  EXPECT_TRUE(about->Visible());
}

TEST_F(KeyboardTest, AltF4InTheMainWindowActsAsTheCloseBox) {
  SetFocus(main->Memo1.Handle());
  Press(AltF4);
  EXPECT_TRUE(main->Closing());
  EXPECT_TRUE(Application.Terminated());
}

// During a run the keys go through the same handling: the run processes
// pending messages after every entry. A message box in the middle of the
// run shows where the focus is at that moment.
TEST_F(KeyboardTest, KeysWorkWhileARunProcessesMessages) {
  TempFolder folder;
  const NativeString archive = folder / "Keys.vfs";
  WriteBytes(archive, ArchiveBuilder()
                          .First({{"a", "1"}, {"b", "2"}})
                          .Chained("..", {{"c", "3"}})  // refused: a message box
                          .Build());
  main->Memo1.SetText(L"typed");
  SetFocus(main->Memo1.Handle());
  std::wstring focusAtBox;
  bool closingAtBox = true;
  desktop.onMessageBox = [&] {
    focusAtBox = FieldOf(GetFocus());
    closingAtBox = main->Closing();
  };
  main->OpenArchives({archive});
  Queue(Escape);
  Queue(Tab);
  Pump();
  ASSERT_EQ(desktop.boxes.size(), 1u);
  EXPECT_EQ(focusAtBox, L"btnAbout");
  EXPECT_FALSE(closingAtBox) << "Escape in the log closed the program during the run";
  EXPECT_FALSE(main->Closing());
  EXPECT_EQ(main->Memo1.Lines().back(), L"Распаковка завершена. Распаковано: 2.");
}

}  // namespace
}  // namespace kvfs::test
