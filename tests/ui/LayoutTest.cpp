// The windows as created, read back from the system: classes, places,
// sizes, texts, styles, order of Tab and fonts.
#include <windows.h>

#include <commctrl.h>
#include <shlwapi.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include <gmock/gmock.h>

#include "io/Error.h"
#include "tests/ui/UiTestSupport.h"
#include "ui/win32/Application.h"
#include "ui/win32/Text.h"

namespace kvfs::test {
namespace {

using ::testing::ElementsAre;
using win32::TBounds;

struct ControlCase {
  const char* field;
  std::function<HWND(TfrmMain&, TfrmAbout&)> handle;
  std::wstring className;
  TBounds bounds;
  std::wstring text;
  LONG_PTR styleSet = 0;    // bits that must be set
  LONG_PTR styleClear = 0;  // bits that must be clear
  LONG_PTR typeMask = 0;
  LONG_PTR type = 0;
};

class LayoutTest : public WindowsTest {
 protected:
  void CheckControls(const std::vector<ControlCase>& cases) {
    for (const ControlCase& c : cases) {
      SCOPED_TRACE(c.field);
      HWND handle = c.handle(*main, *about);
      ASSERT_TRUE(handle);
      EXPECT_EQ(ClassName(handle), c.className);
      EXPECT_EQ(ChildBounds(handle), c.bounds);
      wchar_t text[256] = {};
      GetWindowTextW(handle, text, 256);
      EXPECT_EQ(std::wstring(text), c.text);
      EXPECT_EQ(Style(handle) & c.styleSet, c.styleSet);
      EXPECT_EQ(Style(handle) & c.styleClear, 0);
      EXPECT_EQ(Style(handle) & c.typeMask, c.type);
      // An icon has no text and keeps no font.
      if ((Style(handle) & SS_TYPEMASK) != SS_ICON || c.className != L"Static") {
        ExpectFormFont(handle, ClassName(handle) == L"Static" && (Style(handle) & SS_NOTIFY));
      }
    }
  }

  static void ExpectFormFont(HWND handle, bool underlined) {
    HFONT font = reinterpret_cast<HFONT>(SendMessageW(handle, WM_GETFONT, 0, 0));
    ASSERT_TRUE(font);
    LOGFONTW description{};
    GetObjectW(font, sizeof description, &description);
    EXPECT_EQ(description.lfHeight, -11);
    EXPECT_EQ(std::wstring(description.lfFaceName), L"MS Sans Serif");
    EXPECT_EQ(description.lfCharSet, RUSSIAN_CHARSET);
    EXPECT_EQ(description.lfUnderline != 0, underlined);
    // The layout was drawn for a text height of 13 pixels.
    EXPECT_EQ(win32::TextHeight(font), 13);
  }

  // The designed bounds as the load-time scaling makes them at a density.
  static TBounds ScaledFor(const TBounds& designed, int pixelsPerInch) {
    return pixelsPerInch == 96 ? designed : win32::ScaleBounds(designed, pixelsPerInch, 96);
  }
  void ExpectLayoutAt(int pixelsPerInch);

  static SIZE ClientSize(HWND window) {
    RECT client;
    GetClientRect(window, &client);
    return {client.right, client.bottom};
  }
};

TEST_F(LayoutTest, MainWindowIsAFixedCentredFormOfTheDesignedSize) {
  HWND window = main->Handle();
  EXPECT_EQ(ClassName(window), L"TfrmMain");
  EXPECT_EQ(main->Text(), L"Распаковщик для Кестрав");
  EXPECT_EQ(ClientSize(window).cx, 688);
  EXPECT_EQ(ClientSize(window).cy, 446);
  const LONG_PTR style = Style(window);
  EXPECT_EQ(style & (WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_MAXIMIZEBOX),
            WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_MAXIMIZEBOX);
  EXPECT_EQ(style & WS_THICKFRAME, 0) << "the border cannot be dragged";
  const RECT outer = main->WindowRect();
  EXPECT_EQ(outer.left, (GetSystemMetrics(SM_CXSCREEN) - (outer.right - outer.left)) / 2);
  EXPECT_EQ(outer.top, (GetSystemMetrics(SM_CYSCREEN) - (outer.bottom - outer.top)) / 2);
  EXPECT_EQ(GetClassLongPtrW(window, GCLP_HBRBACKGROUND), COLOR_BTNFACE + 1);
  EXPECT_EQ(main->ResizeInProgress, false);
  EXPECT_EQ(main->LastFormWidth, outer.right - outer.left);
}

TEST_F(LayoutTest, MainWindowControls) {
  CheckControls({
      {"btnUnpack", [](TfrmMain& m, TfrmAbout&) { return m.btnUnpack.Handle(); }, L"Button", {8, 8, 97, 25},
       L"Распаковать", WS_TABSTOP | WS_VISIBLE, 0, BS_TYPEMASK, BS_PUSHBUTTON},
      {"Memo1", [](TfrmMain& m, TfrmAbout&) { return m.Memo1.Handle(); }, L"Edit", {8, 56, 673, 385}, L"",
       WS_TABSTOP | WS_VSCROLL | ES_MULTILINE, WS_HSCROLL | ES_AUTOHSCROLL | ES_READONLY},
      {"pg1", [](TfrmMain& m, TfrmAbout&) { return m.pg1.Handle(); }, L"msctls_progress32", {112, 8, 457, 25}, L"",
       WS_VISIBLE, WS_TABSTOP},
      {"btnAbout", [](TfrmMain& m, TfrmAbout&) { return m.btnAbout.Handle(); }, L"Button", {576, 8, 105, 25},
       L"О программе", WS_TABSTOP | WS_VISIBLE, 0, BS_TYPEMASK, BS_PUSHBUTTON},
      {"chbRewrite", [](TfrmMain& m, TfrmAbout&) { return m.chbRewrite.Handle(); }, L"Button", {8, 38, 241, 17},
       L"Не перезаписывать имеющиеся файлы", WS_TABSTOP | WS_VISIBLE, 0, BS_TYPEMASK, BS_AUTOCHECKBOX},
  });
  EXPECT_THAT(Children(main->Handle()), ElementsAre(main->btnUnpack.Handle(), main->Memo1.Handle(),
                                                    main->pg1.Handle(), main->btnAbout.Handle(),
                                                    main->chbRewrite.Handle()));
  EXPECT_FALSE(main->chbRewrite.Checked());
  EXPECT_EQ(main->pg1.Min(), 0);
  EXPECT_EQ(main->pg1.Max(), 100);
  EXPECT_EQ(main->pg1.Position(), 0);
  main->pg1.StepIt();
  EXPECT_EQ(main->pg1.Position(), 1) << "step 1";
}

TEST_F(LayoutTest, LogHoldsMoreThanTheEditControlsDefaultLimit) {
  const std::wstring line(1000, L'ж');
  for (int i = 0; i < 100; ++i) main->Log.AddLine(line);
  main->Log.Flush();  // lines added in quick succession wait to go in together
  EXPECT_EQ(GetWindowTextLengthW(main->Memo1.Handle()), 100 * (1000 + 2));
  EXPECT_EQ(main->Memo1.Lines().size(), 100u);
}

TEST_F(LayoutTest, ProgressBarRefusesAMaximumBelowZero) {
  TRunReporter reporter = main->RunReporter();
  reporter.SetProgressMaximum(0);
  EXPECT_EQ(main->pg1.Max(), 0);
  try {
    reporter.SetProgressMaximum(-1);
    ADD_FAILURE() << "a maximum of -1 was taken";
  } catch (const Error& refusal) {
    EXPECT_STREQ(refusal.what(), "TProgressBar property out of range");
  }
  EXPECT_EQ(main->pg1.Max(), 0);
}

TEST_F(LayoutTest, AboutWindowIsHiddenAtItsDesignedPlace) {
  HWND window = about->Handle();
  EXPECT_EQ(ClassName(window), L"TfrmAbout");
  EXPECT_EQ(about->Text(), L"О программе");
  EXPECT_FALSE(IsWindowVisible(window));
  EXPECT_EQ(ClientSize(window).cx, 341);
  EXPECT_EQ(ClientSize(window).cy, 153);
  const LONG_PTR style = Style(window);
  EXPECT_EQ(style & (WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX), WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX);
  EXPECT_EQ(style & (WS_MAXIMIZEBOX | WS_THICKFRAME), 0);
  const RECT outer = about->WindowRect();
  EXPECT_EQ(outer.left, 394);
  EXPECT_EQ(outer.top, 144);
  EXPECT_EQ(GetClassLongPtrW(window, GCLP_HBRBACKGROUND), COLOR_BTNFACE + 1);
}

TEST_F(LayoutTest, AboutWindowControls) {
  CheckControls({
      {"OKButton", [](TfrmMain&, TfrmAbout& a) { return a.OKButton.Handle(); }, L"Button", {8, 124, 329, 25}, L"OK",
       WS_TABSTOP | WS_VISIBLE, 0, BS_TYPEMASK, BS_DEFPUSHBUTTON},
      {"ProgramIcon", [](TfrmMain&, TfrmAbout& a) { return a.ProgramIcon.Handle(); }, L"Static", {8, 8, 33, 33},
       L"", WS_VISIBLE | SS_REALSIZECONTROL, 0, SS_TYPEMASK, SS_ICON},
      {"ProductName", [](TfrmMain&, TfrmAbout& a) { return a.ProductName.Handle(); }, L"Static", {56, 8, 158, 13},
       L"Распаковщик для Кестрав", WS_VISIBLE, SS_NOTIFY},
      {"Version", [](TfrmMain&, TfrmAbout& a) { return a.Version.Handle(); }, L"Static", {56, 24, 43, 13},
       L"Версия: ", WS_VISIBLE, SS_NOTIFY},
      {"ver", [](TfrmMain&, TfrmAbout& a) { return a.ver.Handle(); }, L"Static", {98, 24, 33, 13}, L"1.0.1.0",
       WS_VISIBLE, SS_NOTIFY},
      {"credit", [](TfrmMain&, TfrmAbout& a) { return a.Credit.Handle(); }, L"Static", {8, 48, 187, 13},
       L"Автор: команда kvfs", WS_VISIBLE, SS_NOTIFY},
      {"Comments", [](TfrmMain&, TfrmAbout& a) { return a.Comments.Handle(); }, L"Static", {8, 64, 120, 13},
       L"mail to: " + win32::Wide(ContactAddress()), WS_VISIBLE | SS_NOTIFY, 0, SS_TYPEMASK, SS_LEFT},
      {"Label1", [](TfrmMain&, TfrmAbout& a) { return a.Label1.Handle(); }, L"Static", {8, 88, 209, 13},
       L"Если есть предложения о работе пишите", WS_VISIBLE, SS_NOTIFY},
      {"Label3", [](TfrmMain&, TfrmAbout& a) { return a.Label3.Handle(); }, L"Static", {224, 88, 84, 13},
       win32::Wide(ContactAddress()), WS_VISIBLE | SS_NOTIFY},
  });
  EXPECT_EQ(ClassName(about->Panel1.Handle()), L"TPanel");
  EXPECT_EQ(ChildBounds(about->Panel1.Handle()), (TBounds{8, 8, 329, 113}));
  EXPECT_THAT(Children(about->Handle()), ElementsAre(about->Panel1.Handle(), about->OKButton.Handle()));
  EXPECT_TRUE(SendMessageW(about->ProgramIcon.Handle(), STM_GETICON, 0, 0));
  // Enter presses OK: the window names it as its default button.
  EXPECT_EQ(SendMessageW(about->Handle(), DM_GETDEFID, 0, 0),
            MAKELRESULT(GetDlgCtrlID(about->OKButton.Handle()), DC_HASDEFID));
}

TEST_F(LayoutTest, LinksAreBlueWithAHandCursorAndOtherLabelsAreNot) {
  struct Case {
    const char* field;
    HWND label;
    COLORREF colour;
    bool hand;
  };
  HDC dc = CreateCompatibleDC(nullptr);
  for (const Case& c : {Case{"Comments", about->Comments.Handle(), RGB(0, 0, 255), true},
                        Case{"Label3", about->Label3.Handle(), RGB(0, 0, 255), true},
                        Case{"Label1", about->Label1.Handle(), GetSysColor(COLOR_BTNTEXT), false}}) {
    SCOPED_TRACE(c.field);
    const LRESULT brush =
        SendMessageW(about->Panel1.Handle(), WM_CTLCOLORSTATIC, reinterpret_cast<WPARAM>(dc),
                     reinterpret_cast<LPARAM>(c.label));
    EXPECT_EQ(brush, reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_BTNFACE)));
    EXPECT_EQ(GetTextColor(dc), c.colour);
    SetCursor(LoadCursorW(nullptr, IDC_ARROW));
    SendMessageW(about->Panel1.Handle(), WM_SETCURSOR, reinterpret_cast<WPARAM>(c.label),
                 MAKELPARAM(HTCLIENT, WM_MOUSEMOVE));
    EXPECT_EQ(GetCursor() == LoadCursorW(nullptr, IDC_HAND), c.hand);
  }
  DeleteDC(dc);
}

TEST_F(LayoutTest, ContactAddressFitsItsLabels) {
  // The address is a build setting; a long one would be cut off, or pushed
  // out of the word-wrapping "mail to: " label onto a line that is not shown.
  HDC dc = GetDC(about->Handle());
  for (const win32::TLabel* label : {&about->Comments, &about->Label3}) {
    const std::wstring text = label->Text();
    SCOPED_TRACE(win32::Utf8(text));
    HGDIOBJ previous = SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(label->Handle(), WM_GETFONT, 0, 0)));
    RECT frame{0, 0, label->Bounds().Width, 0};
    DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &frame, DT_CALCRECT | DT_WORDBREAK | DT_NOPREFIX);
    SelectObject(dc, previous);
    EXPECT_LE(frame.right, label->Bounds().Width);
    EXPECT_LE(frame.bottom, label->Bounds().Height) << "wrapped onto a second line";
  }
  ReleaseDC(about->Handle(), dc);
}

// Every caption whole, measured with the control's own font: a button's
// text within its edges, a check box's beside its box, a label's within its
// frame (a word-wrapping one by the height of its wrapped lines). A control
// keeps its scaled size where its caption fits and is widened just to the
// caption where it does not; a control after it on the same line keeps the
// scaled gap; and everything stays inside its window or panel. The layout
// that loading makes at this density.
void LayoutTest::ExpectLayoutAt(int pixelsPerInch) {
  enum Kind { None, Button, CheckBox, Label, WrappedLabel };
  struct Case {
    const char* field;
    const win32::TControl* control;
    Kind kind;
    TBounds designed;
  };
  const Case cases[] = {
      {"btnUnpack", &main->btnUnpack, Button, {8, 8, 97, 25}},
      {"pg1", &main->pg1, None, {112, 8, 457, 25}},
      {"btnAbout", &main->btnAbout, Button, {576, 8, 105, 25}},
      {"chbRewrite", &main->chbRewrite, CheckBox, {8, 38, 241, 17}},
      {"ProductName", &about->ProductName, Label, {56, 8, 158, 13}},
      {"Version", &about->Version, Label, {56, 24, 43, 13}},
      {"ver", &about->ver, Label, {98, 24, 33, 13}},
      {"credit", &about->Credit, Label, {8, 48, 187, 13}},
      {"Comments", &about->Comments, WrappedLabel, {8, 64, 120, 13}},
      {"Label1", &about->Label1, Label, {8, 88, 209, 13}},
      {"Label3", &about->Label3, Label, {224, 88, 84, 13}},
      {"OKButton", &about->OKButton, Button, {8, 124, 329, 25}},
  };
  const auto find = [&cases](const char* field) {
    return *std::find_if(std::begin(cases), std::end(cases),
                         [field](const Case& c) { return std::string(c.field) == field; });
  };
  HDC dc = GetDC(nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.field);
    const TBounds bounds = ChildBounds(c.control->Handle());
    const TBounds scaled = ScaledFor(c.designed, pixelsPerInch);
    RECT parent;
    GetClientRect(GetParent(c.control->Handle()), &parent);
    EXPECT_LE(bounds.Left + bounds.Width, parent.right) << "past the right edge of its window or panel";
    EXPECT_EQ(bounds.Top, scaled.Top);
    EXPECT_EQ(bounds.Height, scaled.Height);
    if (c.kind == None) continue;
    const std::wstring text = c.control->Text();
    HGDIOBJ previous =
        SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(c.control->Handle(), WM_GETFONT, 0, 0)));
    RECT line{0, 0, 0, 0};
    DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &line, DT_CALCRECT | DT_NOPREFIX | DT_SINGLELINE);
    RECT wrapped{0, 0, bounds.Width, 0};
    DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &wrapped, DT_CALCRECT | DT_NOPREFIX | DT_WORDBREAK);
    SelectObject(dc, previous);
    int margin = 0;
    if (c.kind == Button) margin = 2 * (GetSystemMetrics(SM_CXEDGE) + 1);
    if (c.kind == CheckBox) margin = GetSystemMetrics(SM_CXMENUCHECK) + 4;
    if (c.kind == WrappedLabel) {
      EXPECT_LE(wrapped.right, bounds.Width) << "cut at the right";
      EXPECT_LE(wrapped.bottom, bounds.Height) << "cut at the bottom";
      EXPECT_EQ(bounds.Width, scaled.Width);
    } else {
      EXPECT_LE(line.right + margin, bounds.Width) << "cut at the right";
      EXPECT_LE(line.bottom, bounds.Height) << "cut at the bottom";
      EXPECT_EQ(bounds.Width, std::max<int>(scaled.Width, line.right + margin)) << "not widened just to its caption";
    }
  }
  ReleaseDC(nullptr, dc);
  for (const auto& [leader, follower] : {std::pair{"btnUnpack", "pg1"}, std::pair{"pg1", "btnAbout"},
                                         std::pair{"Version", "ver"}, std::pair{"Label1", "Label3"}}) {
    SCOPED_TRACE(std::string(leader) + " then " + follower);
    const TBounds first = ChildBounds(find(leader).control->Handle());
    const TBounds second = ChildBounds(find(follower).control->Handle());
    const TBounds firstScaled = ScaledFor(find(leader).designed, pixelsPerInch);
    const TBounds secondScaled = ScaledFor(find(follower).designed, pixelsPerInch);
    EXPECT_EQ(second.Left - (first.Left + first.Width), secondScaled.Left - (firstScaled.Left + firstScaled.Width))
        << "the gap changed";
  }
}

// The density of the screen the tests run on: 96 pixels per inch, or what
// tests/ui/run-with-display.sh set the Wine prefix to (KVFS_LOG_PIXELS).
int IntendedPixelsPerInch() {
  const char* set = getenv("KVFS_LOG_PIXELS");
  return set ? atoi(set) : 96;
}

// The layout at the density of the parameter: each instance runs where the
// screen has it (ctest's ui_tests at 96, ui_tests_dpi at the others) and is
// skipped elsewhere.
class LayoutAtScaleTest : public LayoutTest, public ::testing::WithParamInterface<int> {
 protected:
  void SetUp() override {
    if (IntendedPixelsPerInch() != GetParam()) {
      GTEST_SKIP() << "this run is at " << IntendedPixelsPerInch() << " pixels per inch";
    }
    LayoutTest::SetUp();
    ASSERT_EQ(win32::ScreenPixelsPerInch(), GetParam()) << "the Wine prefix was not set to this density";
    // tests/ui/run-with-display.sh makes the screen 1024 pixels wide at 96
    // pixels per inch and wider at a denser one; Wine cuts a window that is
    // wider than the screen.
    ASSERT_GE(GetSystemMetrics(SM_CXSCREEN) * 96, 1024 * GetParam())
        << "the screen is " << GetSystemMetrics(SM_CXSCREEN) << " x " << GetSystemMetrics(SM_CYSCREEN)
        << ": too small for this density";
  }
};

std::string DensityName(const ::testing::TestParamInfo<int>& info) { return std::to_string(info.param) + "dpi"; }

TEST_P(LayoutAtScaleTest, EveryCaptionFitsItsControl) { ExpectLayoutAt(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Screens, LayoutAtScaleTest, ::testing::Values(96, 120, 144, 192), DensityName);

// Moved to a monitor of another density (WM_DPICHANGED), each window lays
// itself out as loading would have there: the client area scaled, the font
// of 8 points at that density, every caption whole; and it takes the
// rectangle that Windows suggests. There and back, 96 -> 144 -> 96: back
// at 96, every control is where it was loaded.
TEST_F(LayoutTest, ADensityChangeLaysTheWindowsOutAsLoadingWould) {
  if (IntendedPixelsPerInch() != 96) GTEST_SKIP() << "this run is at " << IntendedPixelsPerInch() << " pixels per inch";
  struct Window {
    const char* name;
    win32::TForm* form;
    SIZE designed;
  };
  const Window windows[] = {{"main", main.get(), {688, 446}}, {"about", about.get(), {341, 153}}};
  // Wine keeps a window within the screen, as the monitor of a real 144 dpi would.
  if (GetSystemMetrics(SM_CXSCREEN) < 1024 * 144 / 96) {
    GTEST_SKIP() << "no room on this screen for the main window at 144 pixels per inch (ctest's "
                    "ui_tests_density_change has it)";
  }
  const auto childBounds = [](const win32::TForm& form) {
    std::vector<TBounds> bounds;
    for (HWND child : Children(form.Handle())) {
      bounds.push_back(ChildBounds(child));
      for (HWND grandchild : Children(child)) bounds.push_back(ChildBounds(grandchild));
    }
    return bounds;
  };
  const std::vector<TBounds> loadedMain = childBounds(*main);
  const std::vector<TBounds> loadedAbout = childBounds(*about);
  for (const int dpi : {144, 96}) {
    SCOPED_TRACE(std::to_string(dpi) + " pixels per inch");
    for (const Window& window : windows) {
      SCOPED_TRACE(window.name);
      const HWND handle = window.form->Handle();
      RECT suggested{0, 0, win32::MultiplyDivide(window.designed.cx, dpi, 96),
                     win32::MultiplyDivide(window.designed.cy, dpi, 96)};
      AdjustWindowRectEx(&suggested, static_cast<DWORD>(Style(handle)), FALSE,
                         static_cast<DWORD>(GetWindowLongPtrW(handle, GWL_EXSTYLE)));
      const RECT before = window.form->WindowRect();
      OffsetRect(&suggested, before.left + 20 - suggested.left, before.top + 10 - suggested.top);
      SendMessageW(handle, WM_DPICHANGED, MAKEWPARAM(dpi, dpi), reinterpret_cast<LPARAM>(&suggested));
      Pump();
      EXPECT_EQ(window.form->PixelsPerInch(), dpi);
      const RECT outer = window.form->WindowRect();
      EXPECT_TRUE(EqualRect(&outer, &suggested)) << "not the suggested rectangle: " << outer.left << "," << outer.top
                                                 << " " << outer.right - outer.left << "x" << outer.bottom - outer.top;
      EXPECT_EQ(ClientSize(handle).cx, win32::MultiplyDivide(window.designed.cx, dpi, 96));
      EXPECT_EQ(ClientSize(handle).cy, win32::MultiplyDivide(window.designed.cy, dpi, 96));
      LOGFONTW description{};
      GetObjectW(window.form->Font(), sizeof description, &description);
      EXPECT_EQ(description.lfHeight, -win32::MultiplyDivide(8, dpi, 72));
    }
    ExpectLayoutAt(dpi);
    const RECT outer = main->WindowRect();
    EXPECT_EQ(main->LastFormWidth, outer.right - outer.left) << "maximising would scale from another width";
  }
  EXPECT_EQ(childBounds(*main), loadedMain);
  EXPECT_EQ(childBounds(*about), loadedAbout);
}

// A density change that comes while a window is being made, before it is
// loaded: loading takes the monitor's density itself, so the change is left
// to it and the layout is scaled once, to the monitor's density. Sent as
// each control is created, into a window that has some of its controls or
// none; the rectangle suggested is the window's own.
class DensityChangeWhileLoadingTest : public LayoutTest {
 protected:
  void SetUp() override {
    changesSent_ = 0;
    const HHOOK hook = SetWindowsHookExW(WH_CBT, SendDensityChangeAsAControlIsMade, nullptr, GetCurrentThreadId());
    ASSERT_TRUE(hook);
    LayoutTest::SetUp();
    UnhookWindowsHookEx(hook);
  }

  static LRESULT CALLBACK SendDensityChangeAsAControlIsMade(int code, WPARAM wParam, LPARAM lParam) {
    if (code == HCBT_CREATEWND) {
      const CREATESTRUCTW& created = *reinterpret_cast<CBT_CREATEWNDW*>(lParam)->lpcs;
      const HWND form = created.hwndParent;
      if ((created.style & WS_CHILD) && form && GetAncestor(form, GA_ROOT) == form) {
        const int dpi = IntendedPixelsPerInch() * 3 / 2;
        RECT suggested;
        GetWindowRect(form, &suggested);
        SendMessageW(form, WM_DPICHANGED, MAKEWPARAM(dpi, dpi), reinterpret_cast<LPARAM>(&suggested));
        ++changesSent_;
      }
    }
    return CallNextHookEx(nullptr, code, wParam, lParam);
  }

  static inline int changesSent_ = 0;
};

TEST_F(DensityChangeWhileLoadingTest, LeavesTheLayoutToLoading) {
  EXPECT_GT(changesSent_, 0);
  EXPECT_EQ(main->PixelsPerInch(), IntendedPixelsPerInch());
  EXPECT_EQ(about->PixelsPerInch(), IntendedPixelsPerInch());
  ExpectLayoutAt(IntendedPixelsPerInch());
}

// No caption of the designed texts outgrows a button or the check box in
// Wine's fonts; a longer one (another font, a longer text) widens it as a
// label is widened, and the controls after it on its line move along.
TEST_F(LayoutTest, AButtonOrCheckBoxTooNarrowForItsCaptionWidensToIt) {
  main->btnUnpack.SetText(L"Распаковать архив игры");
  main->chbRewrite.SetText(L"Не перезаписывать файлы, которые уже есть в папке архива");
  main->FitCaptions();
  HDC dc = GetDC(nullptr);
  const auto textWidth = [dc](const win32::TControl& control) {
    const std::wstring text = control.Text();
    HGDIOBJ previous = SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(control.Handle(), WM_GETFONT, 0, 0)));
    SIZE size{};
    GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &size);
    SelectObject(dc, previous);
    return static_cast<int>(size.cx);
  };
  const int unpack = textWidth(main->btnUnpack) + 2 * (GetSystemMetrics(SM_CXEDGE) + 1);
  const int rewrite = textWidth(main->chbRewrite) + GetSystemMetrics(SM_CXMENUCHECK) + 4;
  ReleaseDC(nullptr, dc);
  ASSERT_GT(unpack, 97);
  ASSERT_GT(rewrite, 241);
  const int growth = unpack - 97;
  EXPECT_EQ(ChildBounds(main->btnUnpack.Handle()), (TBounds{8, 8, unpack, 25}));
  EXPECT_EQ(ChildBounds(main->pg1.Handle()), (TBounds{112 + growth, 8, 457, 25}));
  EXPECT_EQ(ChildBounds(main->btnAbout.Handle()), (TBounds{576 + growth, 8, 105, 25}));
  EXPECT_EQ(ChildBounds(main->chbRewrite.Handle()), (TBounds{8, 38, rewrite, 17}));
  EXPECT_EQ(ChildBounds(main->Memo1.Handle()), (TBounds{8, 56, 673, 385})) << "on no line of theirs";
}

// Maximising and restoring scale the load-time layout (captions widened
// included) and bring it back, at every density but 96, which
// MaximizeTest covers.
class MaximizeAtScaleTest : public LayoutAtScaleTest {};

TEST_P(MaximizeAtScaleTest, RestoreBringsBackTheLoadTimeLayout) {
  const std::vector<HWND> controls = Children(main->Handle());
  std::vector<TBounds> loaded;
  for (HWND control : controls) loaded.push_back(ChildBounds(control));
  const auto outerWidth = [this] {
    const RECT outer = main->WindowRect();
    return static_cast<int>(outer.right - outer.left);
  };
  const auto fontHeight = [this] {
    LOGFONTW description{};
    GetObjectW(main->Font(), sizeof description, &description);
    return description.lfHeight;
  };
  const int loadedWidth = outerWidth();
  const LONG loadedFontHeight = fontHeight();
  ASSERT_EQ(main->LastFormWidth, loadedWidth);

  ShowWindow(main->Handle(), SW_MAXIMIZE);
  Pump();
  ASSERT_TRUE(IsZoomed(main->Handle()));
  const int maximisedWidth = outerWidth();
  ASSERT_NE(maximisedWidth, loadedWidth);
  EXPECT_EQ(main->LastFormWidth, maximisedWidth);
  for (size_t i = 0; i < controls.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(ChildBounds(controls[i]), win32::ScaleBounds(loaded[i], maximisedWidth, loadedWidth));
  }
  EXPECT_EQ(main->FontSize(), win32::MultiplyDivide(8, maximisedWidth, loadedWidth));

  ShowWindow(main->Handle(), SW_RESTORE);
  Pump();
  EXPECT_EQ(outerWidth(), loadedWidth);
  EXPECT_EQ(main->LastFormWidth, loadedWidth);
  for (size_t i = 0; i < controls.size(); ++i) {
    SCOPED_TRACE(i);
    // Up to the rounding of two multiply-and-divides.
    const TBounds restored = ChildBounds(controls[i]);
    EXPECT_NEAR(restored.Left, loaded[i].Left, 1);
    EXPECT_NEAR(restored.Top, loaded[i].Top, 1);
    EXPECT_NEAR(restored.Width, loaded[i].Width, 1);
    EXPECT_NEAR(restored.Height, loaded[i].Height, 1);
  }
  EXPECT_EQ(main->FontSize(), 8);
  EXPECT_EQ(fontHeight(), loadedFontHeight);
}

INSTANTIATE_TEST_SUITE_P(Screens, MaximizeAtScaleTest, ::testing::Values(120, 144, 192), DensityName);

// At another screen density the layout is scaled once as it is loaded, and
// the main window is centred with its final size. Runs where the test's
// Wine prefix is set to 120 pixels per inch (ctest's ui_tests_dpi).
TEST_F(LayoutTest, At120DpiTheLayoutIsScaledAndTheMainWindowCentred) {
  const int dpi = win32::ScreenPixelsPerInch();
  if (IntendedPixelsPerInch() != 120) GTEST_SKIP() << "the screen has " << dpi << " pixels per inch";
  ASSERT_EQ(dpi, 120) << "the Wine prefix was not set to 120 pixels per inch";
  EXPECT_EQ(ClientSize(main->Handle()).cx, 860);
  EXPECT_EQ(ClientSize(main->Handle()).cy, 558);
  EXPECT_EQ(ChildBounds(main->btnUnpack.Handle()), (TBounds{10, 10, 121, 31}));
  EXPECT_EQ(ChildBounds(main->Memo1.Handle()), (TBounds{10, 70, 841, 481}));
  EXPECT_EQ(ChildBounds(main->chbRewrite.Handle()), (TBounds{10, 48, 301, 21}));
  EXPECT_EQ(ClientSize(about->Handle()).cx, 426);
  EXPECT_EQ(ChildBounds(about->OKButton.Handle()), (TBounds{10, 155, 411, 31}));
  const RECT outer = main->WindowRect();
  EXPECT_EQ(outer.left, (GetSystemMetrics(SM_CXSCREEN) - (outer.right - outer.left)) / 2);
  EXPECT_EQ(outer.top, (GetSystemMetrics(SM_CYSCREEN) - (outer.bottom - outer.top)) / 2);
  // The same font at 8 points, which at this density Wine takes from
  // another size file of "MS Sans Serif".
  HFONT font = main->Font();
  LOGFONTW description{};
  GetObjectW(font, sizeof description, &description);
  EXPECT_EQ(description.lfHeight, -13);
  HDC dc = GetDC(nullptr);
  HGDIOBJ previous = SelectObject(dc, font);
  wchar_t face[LF_FACESIZE] = {};
  GetTextFaceW(dc, LF_FACESIZE, face);
  TEXTMETRICW metrics{};
  GetTextMetricsW(dc, &metrics);
  SelectObject(dc, previous);
  ReleaseDC(nullptr, dc);
  EXPECT_EQ(std::wstring(face), L"MS Sans Serif");
  EXPECT_EQ(metrics.tmHeight, 16);
}

// The version record and manifest of the program, read from the .exe beside the tests.
TEST(VersionRecordTest, CarriesTheRussianTableAndTheFixedVersion) {
  wchar_t self[MAX_PATH];
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring exe = self;
  exe = exe.substr(0, exe.find_last_of(L'\\') + 1) + L"kestrav-unpacker.exe";
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(exe.c_str(), &ignored);
  ASSERT_GT(size, 0u) << "no version record in " << win32::Utf8(exe);
  std::vector<char> record(size);
  ASSERT_TRUE(GetFileVersionInfoW(exe.c_str(), 0, size, record.data()));

  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  ASSERT_TRUE(VerQueryValueW(record.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
  EXPECT_EQ(fixed->dwFileVersionMS, MAKELONG(0, 1));
  EXPECT_EQ(fixed->dwFileVersionLS, MAKELONG(0, 1));
  EXPECT_EQ(fixed->dwProductVersionMS, MAKELONG(0, 1));
  EXPECT_EQ(fixed->dwProductVersionLS, MAKELONG(0, 1));
  EXPECT_EQ(fixed->dwFileOS, static_cast<DWORD>(VOS__WINDOWS32));
  EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_APP));

  WORD* translation = nullptr;
  ASSERT_TRUE(VerQueryValueW(record.data(), L"\\VarFileInfo\\Translation", reinterpret_cast<void**>(&translation),
                             &length));
  ASSERT_EQ(length, 4u);
  EXPECT_EQ(translation[0], 0x0419);
  EXPECT_EQ(translation[1], 1251);

  const std::pair<const wchar_t*, std::wstring> texts[] = {
      {L"FileVersion", L"1.0.1.0"},           {L"ProductVersion", L"1.0.0.0"},
      {L"FileDescription", L"Распаковщик"},   {L"ProductName", L"Распаковщик для Кестрав"},
      {L"InternalName", L"kestrav-unpacker.exe"}, {L"OriginalFilename", L"kestrav-unpacker.exe"},
  };
  for (const auto& [name, expected] : texts) {
    SCOPED_TRACE(win32::Utf8(name));
    wchar_t* value = nullptr;
    const std::wstring query = std::wstring(L"\\StringFileInfo\\041904E3\\") + name;
    ASSERT_TRUE(VerQueryValueW(record.data(), query.c_str(), reinterpret_cast<void**>(&value), &length));
    EXPECT_EQ(std::wstring(value), expected);
  }
}

TEST(ManifestTest, AsksForCommonControls6AndPerMonitorDpiAwareness) {
  wchar_t self[MAX_PATH];
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring exe = self;
  exe = exe.substr(0, exe.find_last_of(L'\\') + 1) + L"kestrav-unpacker.exe";
  HMODULE module = LoadLibraryExW(exe.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  ASSERT_TRUE(module);
  HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));
  ASSERT_TRUE(found);
  const char* data = static_cast<const char*>(LockResource(LoadResource(module, found)));
  const std::string manifest(data, SizeofResource(module, found));
  EXPECT_NE(manifest.find("version=\"1.0.0.0\" processorArchitecture=\"*\""), std::string::npos);
  EXPECT_NE(manifest.find("name=\"Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\""), std::string::npos);
  // Per-monitor (v2) DPI awareness, with the older setting that Windows
  // before 10 reads, in the one place where the system looks for them.
  size_t at = 0;
  for (const char* part :
       {"<application xmlns=\"urn:schemas-microsoft-com:asm.v3\">", "<windowsSettings>",
        "<dpiAware xmlns=\"http://schemas.microsoft.com/SMI/2005/WindowsSettings\">true/pm</dpiAware>",
        "<dpiAwareness xmlns=\"http://schemas.microsoft.com/SMI/2016/WindowsSettings\">PerMonitorV2, "
        "PerMonitor</dpiAwareness>",
        "</windowsSettings>", "</application>"}) {
    SCOPED_TRACE(part);
    at = manifest.find(part, at);
    ASSERT_NE(at, std::string::npos);
  }
  HRSRC icon = FindResourceW(module, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(14));  // RT_GROUP_ICON
  EXPECT_TRUE(icon);
  FreeLibrary(module);
}

}  // namespace
}  // namespace kvfs::test
