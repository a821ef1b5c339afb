// The About window: showing and hiding, and the mail links it hands to the shell.
#include <gmock/gmock.h>

#include "archive/format/Cp1251.h"
#include "tests/ui/UiTestSupport.h"
#include "ui/win32/Application.h"
#include "ui/win32/Text.h"

namespace kvfs::test {
namespace {

using win32::Wide;

// Builds a key message without posting it, for passing to IsDialogMessageW, which handles Enter
// and Escape before a window procedure would see them.
MSG KeyDown(HWND window, WPARAM key) {
  MSG msg{};
  msg.hwnd = window;
  msg.message = WM_KEYDOWN;
  msg.wParam = key;
  return msg;
}

// Adds a mouse click on a label and the window's place on the screen to the common fixture. A
// click is sent straight to the label as button down and up at one point inside it, and Pump then
// lets posted messages run before a test looks at the result.
class AboutTest : public WindowsTest {
 protected:
  // A click as the mouse gives it.
  static void ClickLabel(HWND label) {
    SendMessageW(label, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(2, 2));
    SendMessageW(label, WM_LBUTTONUP, 0, MAKELPARAM(2, 2));
    Pump();
  }
  POINT Place() {
    const RECT outer = about->WindowRect();
    return {outer.left, outer.top};
  }
};

TEST_F(AboutTest, LinksCarryTheSubjectUnencoded) {
  struct Case {
    const char* field;
    HWND label;
    std::wstring link;
  };
  const std::wstring address = Wide(ContactAddress());
  for (const Case& c : {
           Case{"Comments", about->Comments.Handle(),
                L"mailto:" + address + L"?subject=\"Распаковщик для Кестрав 1.0.1.0\""},
           Case{"Label3", about->Label3.Handle(), L"mailto:" + address + L"?subject=\"Работа\""},
       }) {
    SCOPED_TRACE(c.field);
    // The record of opened links grows with each click, so it is emptied for the count of 1 below
    // to hold in each case.
    desktop.opens.clear();
    ClickLabel(c.label);
    ASSERT_EQ(desktop.opens.size(), 1u);
    EXPECT_EQ(desktop.opens[0].file, c.link);
    EXPECT_EQ(desktop.opens[0].owner, about->Handle());
    EXPECT_EQ(desktop.opens[0].show, SW_SHOW);
  }
  // The 8-bit link itself, as the subject's code page has it.
  EXPECT_EQ(about->Label3Link(), "mailto:" + ContactAddress() + "?subject=\"" + Cp1251FromUtf8("Работа") + "\"");
}

// The subject is put together at the click from the labels' present texts, joined by a space:
// "Другое имя" and "9.9" give "Другое имя 9.9".
TEST_F(AboutTest, CommentsLinkTakesTheCurrentTextsOfProductNameAndVer) {
  about->ProductName.SetText(L"Другое имя");
  about->ver.SetText(L"9.9");
  ClickLabel(about->Comments.Handle());
  ASSERT_EQ(desktop.opens.size(), 1u);
  EXPECT_EQ(desktop.opens[0].file, L"mailto:" + Wide(ContactAddress()) + L"?subject=\"Другое имя 9.9\"");
}

TEST_F(AboutTest, OtherLabelsOpenNothing) {
  ClickLabel(about->Label1.Handle());
  ClickLabel(about->ProductName.Handle());
  EXPECT_TRUE(desktop.opens.empty());
}

TEST_F(AboutTest, AboutCommandShowsItActiveAndTheMainWindowStaysUsable) {
  main->btnAbout.Click();
  Pump();
  EXPECT_TRUE(IsWindowVisible(about->Handle()));
  // Being visible is not enough: the window must also have become the active one, while the main
  // window stays enabled.
  EXPECT_EQ(GetActiveWindow(), about->Handle());
  EXPECT_TRUE(IsWindowEnabled(main->Handle())) << "not modal";
  EXPECT_EQ(Place().x, 394);
  EXPECT_EQ(Place().y, 144);
  // Shown while visible: it stays, in front.
  main->btnAbout.Click();
  Pump();
  EXPECT_TRUE(IsWindowVisible(about->Handle()));
  EXPECT_EQ(GetActiveWindow(), about->Handle());
}

// Goes through each way of hiding the window and shows it again after each one. The window must
// survive being hidden, since the next showing has to find it where it was left.
TEST_F(AboutTest, OkAndTheCloseBoxHideItAndItComesBackWhereItWas) {
  struct Case {
    const char* how;
    std::function<void(TfrmAbout&)> hide;
  };
  for (const Case& c : {
           Case{"OK", [](TfrmAbout& a) { a.OKButton.Click(); }},
           Case{"Enter", [](TfrmAbout& a) {
                  // The dialog manager presses the default button.
                  MSG msg = KeyDown(a.OKButton.Handle(), VK_RETURN);
                  // Sent through the dialog manager, because it is this that turns Enter into a
                  // press of the default button; the key alone would not test that path.
                  IsDialogMessageW(a.Handle(), &msg);
                }},
           Case{"close box", [](TfrmAbout& a) { SendMessageW(a.Handle(), WM_SYSCOMMAND, SC_CLOSE, 0); }},
       }) {
    SCOPED_TRACE(c.how);
    main->btnAbout.Click();
    Pump();
    // Moved away from its first place, so that coming back at 200, 100 proves the position was
    // kept. SWP_NOSIZE makes the two zeros for the size be ignored.
    SetWindowPos(about->Handle(), nullptr, 200, 100, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    c.hide(*about);
    Pump();
    EXPECT_FALSE(IsWindowVisible(about->Handle()));
    EXPECT_TRUE(IsWindow(about->Handle())) << "hidden, not destroyed";
    main->btnAbout.Click();
    Pump();
    EXPECT_TRUE(IsWindowVisible(about->Handle()));
    EXPECT_EQ(Place().x, 200);
    EXPECT_EQ(Place().y, 100);
    // Leaves the window hidden, so the next case starts from the same state.
    about->OKButton.Click();
    Pump();
  }
}

TEST_F(AboutTest, EscapeDoesNothing) {
  main->btnAbout.Click();
  Pump();
  MSG msg = KeyDown(about->OKButton.Handle(), VK_ESCAPE);
  // The dialog manager turns Escape into a cancel command, which must leave the window open.
  IsDialogMessageW(about->Handle(), &msg);
  Pump();
  EXPECT_TRUE(IsWindowVisible(about->Handle()));
}

TEST_F(AboutTest, AMinimisedAboutWindowStaysMinimisedWhenShownAgain) {
  main->btnAbout.Click();
  Pump();
  ShowWindow(about->Handle(), SW_MINIMIZE);
  Pump();
  main->btnAbout.Click();
  Pump();
  // A minimised window still counts as visible to IsWindowVisible, so only IsIconic shows that the
  // second click did not restore it.
  EXPECT_TRUE(IsIconic(about->Handle()));
  EXPECT_TRUE(IsWindowVisible(about->Handle()));
}

}  // namespace
}  // namespace kvfs::test
