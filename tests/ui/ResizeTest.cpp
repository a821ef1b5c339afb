// FormResize: the multiply-and-divide of the scaling step, and a real
// maximise and restore of the main window.
#include <gmock/gmock.h>

#include "tests/ui/UiTestSupport.h"

namespace kvfs::test {
namespace {

using win32::MultiplyDivide;
using win32::ScaleBounds;
using win32::TBounds;

TEST(MultiplyDivideTest, RoundsToNearestWithHalvesAwayFromZero) {
  struct Case {
    int value, m, d, expected;
  };
  for (const Case& c : {
           // An equal multiplier and divisor must give the value back unchanged.
           Case{8, 694, 694, 8},
           Case{1, 3, 2, 2},                  // 1.5
           Case{-1, 3, 2, -2},                // -1.5
           Case{5, 1, 2, 3},                  // 2.5: not to even
           Case{-5, 1, 2, -3},
           Case{7, 1, 3, 2},                  // 2.33
           Case{8, 1, 3, 3},                  // 2.67
           Case{8, 1030, 694, 12},            // 11.87: the font on a 1030-wide maximised window
           Case{12, 694, 1030, 8},            // 8.09: and back
           Case{100000, 30000, 7, 428571429},  // 3e9 / 7: the product needs 64 bits
           Case{3, 5, -2, -8},                // -7.5 with a negative divisor
       }) {
    SCOPED_TRACE(testing::Message() << c.value << " * " << c.m << " / " << c.d);
    EXPECT_EQ(MultiplyDivide(c.value, c.m, c.d), c.expected);
  }
}

// Edges are scaled, and a size is the difference of two scaled edges. At 694/1030 the shared edge
// 105 becomes 71 for both controls; scaling the width 97 by itself would give 5 + 65 = 70 and open
// a gap of one pixel.
TEST(ScaleBoundsTest, ScalesEdgesSoTouchingControlsStayTouching) {
  // pg1 ends one pixel before btnAbout; btnUnpack ends where a neighbour could begin.
  const TBounds left{8, 8, 97, 25};
  const TBounds right{105, 8, 7, 25};  // starts where `left` ends
  for (const auto& [m, d] : std::vector<std::pair<int, int>>{{1030, 694}, {694, 1030}, {3, 2}, {2, 3}, {1, 1}}) {
    SCOPED_TRACE(testing::Message() << m << "/" << d);
    const TBounds a = ScaleBounds(left, m, d);
    const TBounds b = ScaleBounds(right, m, d);
    EXPECT_EQ(a.Left + a.Width, b.Left);
    EXPECT_EQ(a.Top, b.Top);
    EXPECT_EQ(a.Top + a.Height, b.Top + b.Height);
  }
  // The right edge 681 becomes 1021.5, rounded to 1022, and 1022 - 12 gives the width 1010.
  EXPECT_EQ(ScaleBounds({8, 56, 673, 385}, 3, 2), (TBounds{12, 84, 1010, 578}));
  EXPECT_EQ(ScaleBounds({1, 1, 1, 1}, 3, 2), (TBounds{2, 2, 1, 1}));  // edges 1.5 and 3
}

class MaximizeTest : public WindowsTest {
 protected:
  // Results are compared index by index, so the tests rely on Children listing the windows in the
  // same order each time.
  std::vector<TBounds> AllBounds() {
    std::vector<TBounds> bounds;
    for (HWND child : Children(main->Handle())) bounds.push_back(ChildBounds(child));
    return bounds;
  }
  // The width includes the frame, the same measure that LastFormWidth holds.
  int OuterWidth() {
    const RECT outer = main->WindowRect();
    return outer.right - outer.left;
  }
  // Reads the font the button really uses. A negative lfHeight is a character height in pixels, so
  // a larger font gives a smaller number. If no font can be read the result stays 0, which fails
  // both checks below.
  LONG FontHeight() {
    LOGFONTW description{};
    GetObjectW(reinterpret_cast<HFONT>(SendMessageW(main->btnUnpack.Handle(), WM_GETFONT, 0, 0)),
               sizeof description, &description);
    return description.lfHeight;
  }
};

TEST_F(MaximizeTest, MaximiseScalesByTheNewWidthAndRestoreBringsTheDesignBack) {
  const std::vector<TBounds> designed = AllBounds();
  const int designedWidth = OuterWidth();
  ASSERT_EQ(main->LastFormWidth, designedWidth);

  ShowWindow(main->Handle(), SW_MAXIMIZE);
  Pump();
  ASSERT_TRUE(IsZoomed(main->Handle()));
  const int maximisedWidth = OuterWidth();
  ASSERT_GT(maximisedWidth, designedWidth);
  EXPECT_EQ(main->LastFormWidth, maximisedWidth);
  // Left set, the flag would make the restore below skip its scaling.
  EXPECT_FALSE(main->ResizeInProgress);
  std::vector<TBounds> expected;
  // The ratio of the widths applies to tops and heights too; the maximised height plays no part.
  for (const TBounds& bounds : designed) expected.push_back(ScaleBounds(bounds, maximisedWidth, designedWidth));
  EXPECT_EQ(AllBounds(), expected);
  EXPECT_EQ(main->FontSize(), MultiplyDivide(8, maximisedWidth, designedWidth));
  EXPECT_LT(FontHeight(), -11);

  ShowWindow(main->Handle(), SW_RESTORE);
  Pump();
  EXPECT_EQ(OuterWidth(), designedWidth);
  EXPECT_EQ(main->LastFormWidth, designedWidth);
  const std::vector<TBounds> restored = AllBounds();
  // The loop indexes both lists with one counter, so unequal sizes must end the test here.
  ASSERT_EQ(restored.size(), designed.size());
  for (size_t i = 0; i < designed.size(); ++i) {
    SCOPED_TRACE(i);
    // Up to the rounding of two multiply-and-divides.
    EXPECT_NEAR(restored[i].Left, designed[i].Left, 1);
    EXPECT_NEAR(restored[i].Top, designed[i].Top, 1);
    EXPECT_NEAR(restored[i].Width, designed[i].Width, 1);
    EXPECT_NEAR(restored[i].Height, designed[i].Height, 1);
  }
  // Exact, because enlarging came first: its rounding error of at most a half shrinks on the way
  // back, as in 8 to 12 to 8.09.
  EXPECT_EQ(main->FontSize(), 8);
  EXPECT_EQ(FontHeight(), -11);
}

TEST_F(MaximizeTest, MinimisingAndASizeEventAtTheSameWidthChangeNothing) {
  const std::vector<TBounds> designed = AllBounds();
  ShowWindow(main->Handle(), SW_MINIMIZE);
  Pump();
  ShowWindow(main->Handle(), SW_RESTORE);
  Pump();
  // Sent without resizing the window, so the outer width still equals LastFormWidth. The
  // comparison below allows no rounding: a scaling down and up again would show.
  SendMessageW(main->Handle(), WM_SIZE, SIZE_RESTORED, MAKELPARAM(688, 446));
  EXPECT_EQ(AllBounds(), designed);
  EXPECT_EQ(main->FontSize(), 8);
}

TEST_F(MaximizeTest, ASizeEventDuringTheScalingDoesNotScaleAgain) {
  const std::vector<TBounds> designed = AllBounds();
  const int lastWidth = main->LastFormWidth;
  // Set by hand to imitate a scaling under way. The doubled width would otherwise scale
  // everything, and LastFormWidth must stay too, since it is the divisor of the next scaling.
  main->ResizeInProgress = true;
  SetWindowPos(main->Handle(), nullptr, 0, 0, OuterWidth() * 2, 600, SWP_NOMOVE | SWP_NOZORDER);
  Pump();
  EXPECT_EQ(AllBounds(), designed);
  EXPECT_EQ(main->LastFormWidth, lastWidth);
  main->ResizeInProgress = false;
}

// The scaling of a form loaded on a screen of another density (here by
// 5/4, as at 120 pixels per inch): panels and what lies on them included.
TEST_F(WindowsTest, LoadTimeScalingTakesTheClientAreaAndEveryControl) {
  about->ScaleLayout(5, 4);
  RECT client;
  GetClientRect(about->Handle(), &client);
  EXPECT_EQ(client.right, 426);   // 341 * 5 / 4 = 426.25
  EXPECT_EQ(client.bottom, 191);  // 153 * 5 / 4 = 191.25
  EXPECT_EQ(ChildBounds(about->Panel1.Handle()), (TBounds{10, 10, 411, 141}));
  EXPECT_EQ(ChildBounds(about->Label3.Handle()), (TBounds{280, 110, 105, 16}));
  // Left 10 and width 411 match Panel1, so both still end at 421.
  EXPECT_EQ(ChildBounds(about->OKButton.Handle()), (TBounds{10, 155, 411, 31}));
  // Unlike a resize, ScaleLayout leaves the font size alone; multiplied, it would be 10.
  EXPECT_EQ(about->FontSize(), 8);
}

}  // namespace
}  // namespace kvfs::test
