/*
 * Checks how two panes share a length with a divider between them. The length arithmetic is tested
 * first as plain functions, then through shown views that are resized, dragged and given new
 * ratios. The views report dragged ratios through a callback, which the tests collect in a vector.
 */
#include "app/main_screen/split_views.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QTest>
#include <cmath>

#include "tests/support/screenshot.h"

namespace ostrel {
namespace {

// The share is available times ratio, then held between the minimums: 985 * 0.95 = 935.75 is cut
// to 985 - 200 = 785. When both minimums do not fit, the space is split in their proportion, so
// 200 gives 200 * 250 / 251, about 199.2.
TEST(SplitLengthTest, FirstPaneTakesItsShareHeldAtBothMinimums) {
  const struct {
    const char* name;
    double available, ratio, minFirst, minSecond;
    bool hasSecond;
    double first;
  } cases[] = {
      {"stacked 2000 high at one half", 1985, 0.5, 250, 1, true, 992.5},
      {"side by side 1000 wide at 0.95 leaves the second its minimum", 985, 0.95, 300, 200, true, 785},
      {"ratio 0 gives the first its minimum", 985, 0, 300, 200, true, 300},
      {"ratio 1 gives the second its minimum", 985, 1, 300, 200, true, 785},
      {"too small: shared 250 to 1 whatever the ratio", 200, 0.9, 250, 1, true, 200 * 250.0 / 251},
      {"without a second pane the first takes everything", 700, 0.3, 250, 1, false, 700},
      {"nothing available", 0, 0.5, 250, 1, true, 0},
  };
  for (const auto& c : cases) {
    EXPECT_DOUBLE_EQ(splitFirstLength(c.available, c.ratio, c.minFirst, c.minSecond, c.hasSecond), c.first) << c.name;
  }
}

// Arguments are available, current length, drag distance and the two minimums. 500 - 400 = 100 is
// raised to 300, and 700 + 200 = 900 is cut to 785. With 200 available the minimums cannot hold,
// so 249 and -40 are clamped to 200 and 0.
TEST(SplitLengthTest, DraggingIsHeldAtTheMinimumsOrClampedToTheSpace) {
  EXPECT_DOUBLE_EQ(splitDraggedLength(985, 500, 100, 300, 200), 600);
  EXPECT_DOUBLE_EQ(splitDraggedLength(985, 500, -400, 300, 200), 300);
  EXPECT_DOUBLE_EQ(splitDraggedLength(985, 700, 200, 300, 200), 785);
  EXPECT_DOUBLE_EQ(splitDraggedLength(200, 199, 50, 250, 1), 200);
  EXPECT_DOUBLE_EQ(splitDraggedLength(200, 10, -50, 250, 1), 0);
}

// The callback captures this, so a Panes must outlive its view and is declared before it. It has
// no destructor: a label not handed to a view must be deleted by the test.
struct Panes {
  QLabel* first = new QLabel("first");
  QLabel* second = new QLabel("second");
  std::vector<double> reported;
  SplitView::Params params(double ratio, double minFirst, double minSecond) {
    return {first, second, ratio, 15, minFirst, minSecond, [this](double r) { reported.push_back(r); }};
  }
};

TEST(SplitViewTest, SideBySideLaysOutThePanesAroundTheDivider) {
  Panes panes;
  VerticalSplitView view(panes.params(0.95, 300, 200));
  view.show();
  view.resize(1000, 600);
  EXPECT_DOUBLE_EQ(view.availableLength(), 985);
  EXPECT_EQ(panes.first->geometry(), QRect(0, 0, 785, 600));
  EXPECT_EQ(view.divider()->geometry(), QRect(785, 0, 15, 600));
  EXPECT_EQ(panes.second->geometry(), QRect(800, 0, 200, 600));
}

TEST(SplitViewTest, ADragReportsItsRatioAndAnUnchangedInputKeepsIt) {
  Panes panes;
  HorizontalSplitView view(panes.params(0.5, 250, 1));
  view.show();
  view.resize(400, 2015);  // 2000 available
  EXPECT_DOUBLE_EQ(view.firstLength(), 1000);
  // Mouse positions are relative to the divider, so moving from 7 to 107 drags by 100: 1000 + 100
  // = 1100, and 1100 / 2000 = 0.55.
  QTest::mousePress(view.divider(), Qt::LeftButton, {}, QPoint(200, 7));
  QTest::mouseMove(view.divider(), QPoint(200, 107));
  QTest::mouseRelease(view.divider(), Qt::LeftButton, {}, QPoint(200, 107));
  ASSERT_FALSE(panes.reported.empty());
  EXPECT_DOUBLE_EQ(panes.reported.back(), 0.55);
  EXPECT_DOUBLE_EQ(view.firstLength(), 1100);
  view.setInputRatio(0.5);  // the owner rebuilds with the ratio it gave before
  EXPECT_DOUBLE_EQ(view.firstLength(), 1100);
  view.setInputRatio(0.25);  // changed elsewhere: the divider moves
  EXPECT_DOUBLE_EQ(view.firstLength(), 500);
  view.setInputRatio(std::nan(""));  // NaN always differs: taken, then held at the minimum
  EXPECT_TRUE(std::isnan(view.ratio()));
}

TEST(SplitViewTest, TooSmallSpaceStillReportsRatiosButTheDividerStays) {
  Panes panes;
  HorizontalSplitView view(panes.params(0.5, 250, 1));
  view.show();
  view.resize(400, 215);  // 200 available, below 251
  const double before = view.firstLength();
  // The ratio changes but the length does not, because below 251 the panes are split 250 to 1
  // whatever the ratio.
  view.dragBy(-50);
  ASSERT_EQ(panes.reported.size(), 1u);
  EXPECT_GE(panes.reported[0], 0);
  EXPECT_LE(panes.reported[0], 1);
  EXPECT_DOUBLE_EQ(view.firstLength(), before);
  view.resize(400, 15);  // nothing available
  // With no length to divide by, the reported ratio is 0.
  view.dragBy(10);
  EXPECT_DOUBLE_EQ(panes.reported.back(), 0);
}

TEST(SplitViewTest, AStackedViewWithoutSecondPaneShowsNoDivider) {
  Panes panes;
  SplitView::Params params = panes.params(0.3, 250, 1);
  // The view never receives the second label, so it is deleted here. The first pane then gets all
  // 800, with nothing taken off for the divider.
  params.secondPane = nullptr;
  delete panes.second;
  HorizontalSplitView view(std::move(params));
  view.show();
  view.resize(400, 800);
  EXPECT_FALSE(view.divider()->isVisibleTo(&view));
  EXPECT_EQ(panes.first->geometry(), QRect(0, 0, 400, 800));
}

// Only checks that the image was saved; the layout is not compared.
TEST(SplitViewLookTest, Screenshot) {
  Panes panes;
  VerticalSplitView view(panes.params(0.4, 300, 200));
  view.show();
  view.resize(900, 400);
  EXPECT_TRUE(testing::saveScreenshot(&view, "split_view_side_by_side"));
}

}  // namespace
}  // namespace ostrel
