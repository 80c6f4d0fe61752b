/*
 * Drives an expansion tile in a shown window and checks its state, its callbacks and the sliding
 * of its body. The fixture logs each callback with the flag it was handed, so one comparison of
 * calls proves both what ran and in which order. Taps change isExpanded() at once, while height
 * and body follow an animation, so tests either look right after the tap or wait for the animation
 * to stop and let events run before measuring. The last tests cover nesting, deletion from inside
 * a callback, accessibility and pictures.
 */
#include "app/main_screen/custom_expansion_tile.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QLabel>
#include <QTest>
#include <QVBoxLayout>
#include <QVariantAnimation>
#include <memory>

#include "tests/support/qt_wait.h"
#include "tests/support/screenshot.h"

namespace ostrel {
namespace {

using testing::processPendingEvents;
using testing::waitUntil;

constexpr int kChildHeight = 20;
constexpr int kChildren = 3;

// A tile with a text header and three fixed-height child rows in a shown
// window, recording the owner's callbacks in the order they ran.
struct TileFixture {
  explicit TileFixture(bool initiallyExpanded, bool allowToggle = true) : allow(allowToggle) {
    window = std::make_unique<QWidget>();
    window->resize(300, 400);
    auto* column = new QVBoxLayout(window.get());
    column->setContentsMargins(0, 0, 0, 0);
    // Keeps the tile at its own height at the top instead of stretched over the window's 400 px,
    // which the exact height checks count on.
    column->setAlignment(Qt::AlignTop);
    headerLabel = new QLabel("Personal vault");
    headerLabel->setFixedHeight(30);
    CustomExpansionTile2::Options options;
    options.initiallyExpanded = initiallyExpanded;
    // The two flags differ in time: mayToggle is handed the state before the attempt,
    // onExpansionChanged the state after it. An allowed tap on a closed tile therefore logs
    // closed, then open.
    options.mayToggle = [this](bool expanded) {
      calls.push_back(expanded ? "mayToggle(open)" : "mayToggle(closed)");
      return allow;
    };
    options.onExpansionChanged = [this](bool expanded) {
      calls.push_back(expanded ? "changed(open)" : "changed(closed)");
    };
    options.onHeaderTap = [this] { calls.push_back("headerTap"); };
    tile = new CustomExpansionTile2(
        headerLabel,
        [this] {
          // Counted so that a test can tell rows that were kept from rows that were built again.
          ++bodyBuilds;
          std::vector<QWidget*> rows;
          for (int i = 0; i < kChildren; ++i) {
            auto* row = new QLabel(QString("Child %1").arg(i + 1));
            row->setFixedHeight(kChildHeight);
            rows.push_back(row);
          }
          return rows;
        },
        controller, options);
    column->addWidget(tile);
    window->show();
    processPendingEvents();
  }

  // The click lands on the label, not on the tile, so the tile has to receive presses that its
  // header content does not take.
  void tapHeader() { QTest::mouseClick(headerLabel, Qt::LeftButton); }
  // Measures the body's parent, whose height the animation changes, and gives 0 while no body is
  // built.
  int bodyHeight() const { return tile->body() == nullptr ? 0 : tile->body()->parentWidget()->height(); }
  // Also true before the first animation has started, so it says something only after a toggle.
  bool finished() const { return tile->animation().state() == QAbstractAnimation::Stopped; }

  bool allow;
  // Declared before window and so destroyed after it: a tile that goes down with the window still
  // finds its controller alive when it unbinds.
  CustomExpansionTileController controller;
  std::unique_ptr<QWidget> window;
  QLabel* headerLabel = nullptr;
  // Owned by window once the layout has taken it in. A test may delete it early, since a deleted
  // Qt child takes itself out of its parent.
  CustomExpansionTile2* tile = nullptr;
  std::vector<std::string> calls;
  int bodyBuilds = 0;
};

using Calls = std::vector<std::string>;

// A refused attempt is still reported, with the flag unchanged, and the header tap still follows
// it. Owners therefore cannot take a report to mean that the state has changed.
TEST(CustomExpansionTileTest, HeaderTapAsksOwnerThenReportsFlagThenRunsHeaderTap) {
  const struct {
    bool initiallyExpanded;
    bool allow;
    Calls calls;
    bool expandedAfter;
  } cases[] = {
      {false, true, {"mayToggle(closed)", "changed(open)", "headerTap"}, true},
      {false, false, {"mayToggle(closed)", "changed(closed)", "headerTap"}, false},
      {true, true, {"mayToggle(open)", "changed(closed)", "headerTap"}, false},
      // The tree refuses to collapse an expanded row that is not selected.
      {true, false, {"mayToggle(open)", "changed(open)", "headerTap"}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "initiallyExpanded " << c.initiallyExpanded << " allow " << c.allow);
    TileFixture f(c.initiallyExpanded, c.allow);
    f.tapHeader();
    EXPECT_EQ(f.calls, c.calls);
    EXPECT_EQ(f.tile->isExpanded(), c.expandedAfter);
    if (c.allow) {
      EXPECT_EQ(f.tile->animation().state(), QAbstractAnimation::Running);
    } else {
      // A refused tap leaves everything as it was.
      EXPECT_EQ(f.tile->animation().state(), QAbstractAnimation::Stopped);
      // A refused tap must neither build a body on a closed tile nor drop the one of an open tile.
      EXPECT_EQ(f.tile->body() != nullptr, c.initiallyExpanded);
      EXPECT_EQ(f.tile->animationValue(), c.initiallyExpanded ? 1.0 : 0.0);
    }
  }
}

TEST(CustomExpansionTileTest, ControllerExpandOpensOnlyCollapsedTilesTheOwnerLets) {
  const struct {
    bool initiallyExpanded;
    bool allow;
    Calls calls;
    bool expandedAfter;
  } cases[] = {
      {true, true, {}, true},  // already open: nothing asked, nothing reported
      {false, false, {"mayToggle(closed)", "changed(closed)"}, false},
      {false, true, {"mayToggle(closed)", "changed(open)"}, true},  // no header tap
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "initiallyExpanded " << c.initiallyExpanded << " allow " << c.allow);
    TileFixture f(c.initiallyExpanded, c.allow);
    // The tile binds the controller while it is constructed. On an unbound controller expand()
    // does nothing, and the empty call list of the first case would then prove nothing.
    ASSERT_TRUE(f.controller.isBound());
    f.controller.expand();
    EXPECT_EQ(f.calls, c.calls);
    EXPECT_EQ(f.tile->isExpanded(), c.expandedAfter);
  }
}

TEST(CustomExpansionTileTest, ControllerIsUnboundWhenItsTileGoesAway) {
  TileFixture f(false);
  delete f.tile;
  EXPECT_FALSE(f.controller.isBound());
  f.controller.expand();  // must not reach the deleted tile
  EXPECT_TRUE(f.calls.empty());
}

TEST(CustomExpansionTileTest, InitiallyExpandedShowsChildrenAtOnceWithoutAnimating) {
  TileFixture f(true);
  ASSERT_NE(f.tile->body(), nullptr);
  EXPECT_TRUE(f.tile->body()->isVisible());
  EXPECT_EQ(f.tile->animation().state(), QAbstractAnimation::Stopped);
  EXPECT_EQ(f.tile->animationValue(), 1.0);
  EXPECT_EQ(f.bodyHeight(), kChildren * kChildHeight);
  // Header and body inside the two 1-px border lines.
  EXPECT_EQ(f.tile->height(), 1 + 30 + kChildren * kChildHeight + 1);
  EXPECT_EQ(f.bodyBuilds, 1);
}

TEST(CustomExpansionTileTest, CollapsedTileBuildsNoBody) {
  TileFixture f(false);
  EXPECT_EQ(f.tile->body(), nullptr);
  EXPECT_EQ(f.bodyBuilds, 0);
  EXPECT_EQ(f.tile->height(), 1 + 30 + 1);
}

TEST(CustomExpansionTileTest, OpeningSlidesTheChildrenOutOverTheDuration) {
  TileFixture f(false);
  f.tapHeader();
  ASSERT_NE(f.tile->body(), nullptr);
  EXPECT_EQ(f.tile->animation().duration(), CustomExpansionTile2::kDurationMs);
  EXPECT_EQ(f.tile->animation().endValue().toReal(), 1.0);
  ASSERT_TRUE(waitUntil([&] { return f.tile->animationValue() > 0.2; }));
  // On a slow machine the animation may end between two looks at it, so the half-way height is
  // compared only while it still runs.
  if (!f.finished()) {
    EXPECT_LT(f.bodyHeight(), kChildren * kChildHeight);
  }
  ASSERT_TRUE(waitUntil([&] { return f.finished(); }));
  // The last step of the animation may leave layout work queued; running events first means the
  // settled height is measured.
  processPendingEvents();
  EXPECT_EQ(f.tile->animationValue(), 1.0);
  EXPECT_EQ(f.bodyHeight(), kChildren * kChildHeight);
}

TEST(CustomExpansionTileTest, ClosingKeepsChildrenShrinkingThenDropsThem) {
  TileFixture f(true);
  // A QPointer turns null when its widget is destroyed, which lets the end of the test see the
  // deletion without touching a dead widget.
  QPointer<QWidget> body = f.tile->body();
  f.tapHeader();
  EXPECT_FALSE(f.tile->isExpanded());
  // Still built and shown while the animation runs back.
  ASSERT_EQ(f.tile->body(), body.data());
  EXPECT_TRUE(body->isVisible());
  EXPECT_EQ(f.tile->animation().state(), QAbstractAnimation::Running);
  EXPECT_EQ(f.tile->animation().endValue().toReal(), 0.0);
  EXPECT_EQ(f.tile->animation().duration(), CustomExpansionTile2::kDurationMs);

  ASSERT_TRUE(waitUntil([&] { return f.tile->animationValue() < 0.9 || f.finished(); }));
  if (!f.finished()) {
    EXPECT_TRUE(body->isVisible());
    EXPECT_LT(f.bodyHeight(), kChildren * kChildHeight);
  }
  ASSERT_TRUE(waitUntil([&] { return f.finished(); }));
  EXPECT_EQ(f.tile->body(), nullptr);
  // The tile lets go of the body as soon as the animation stops, but the widget itself may be
  // destroyed only by the event loop, so events run before the pointer is checked.
  processPendingEvents();
  EXPECT_TRUE(body.isNull());
  EXPECT_EQ(f.tile->height(), 1 + 30 + 1);
}

TEST(CustomExpansionTileTest, SecondToggleReversesTheRunningAnimationFromWhereItStands) {
  TileFixture f(false);
  f.tapHeader();
  QWidget* body = f.tile->body();
  ASSERT_TRUE(waitUntil([&] { return f.tile->animationValue() > 0.15; }));
  // Once the opening has ended, the next tap would start an ordinary closing from 1.0 and the
  // checks below would no longer test a reversal.
  ASSERT_FALSE(f.finished()) << "the opening ended before it could be reversed";

  // The event loop does not run between this reading and the checks after the tap, so the value
  // cannot move on and exact equality holds.
  const qreal reached = f.tile->animationValue();
  f.tapHeader();
  EXPECT_FALSE(f.tile->isExpanded());
  EXPECT_EQ(f.tile->animation().state(), QAbstractAnimation::Running);
  EXPECT_EQ(f.tile->animation().startValue().toReal(), reached);
  EXPECT_EQ(f.tile->animation().endValue().toReal(), 0.0);
  // Only the way back is left to run, at the same speed.
  EXPECT_EQ(f.tile->animation().duration(), qRound(CustomExpansionTile2::kDurationMs * reached));
  EXPECT_EQ(f.tile->animationValue(), reached);
  EXPECT_EQ(f.tile->body(), body);

  // And back again while closing: the same rows open further, none rebuilt.
  f.tapHeader();
  EXPECT_TRUE(f.tile->isExpanded());
  EXPECT_EQ(f.tile->animation().endValue().toReal(), 1.0);
  EXPECT_EQ(f.tile->body(), body);
  ASSERT_TRUE(waitUntil([&] { return f.finished(); }));
  EXPECT_EQ(f.tile->animationValue(), 1.0);
  // One build over all three taps: a reversal reuses the rows that are already there.
  EXPECT_EQ(f.bodyBuilds, 1);
}

TEST(CustomExpansionTileTest, BodyFollowsANestedTileOpening) {
  TileFixture f(true);
  CustomExpansionTileController innerController;
  auto* innerHeader = new QLabel("Folder");
  innerHeader->setFixedHeight(kChildHeight);
  auto* inner = new CustomExpansionTile2(innerHeader,
                                         [] {
                                           auto* row = new QLabel("Nested");
                                           row->setFixedHeight(kChildHeight);
                                           return std::vector<QWidget*>{row};
                                         },
                                         innerController, {});
  f.tile->body()->layout()->addWidget(inner);
  // The parent is already on screen, and a hidden widget takes no room in a layout, so the tile is
  // shown before the height is read.
  inner->show();
  processPendingEvents();
  const int before = f.bodyHeight();
  // The closed inner tile adds its 20 px header and two 1 px borders: 60 + 20 + 2 = 82. Opening it
  // adds one row, giving 102.
  EXPECT_EQ(before, kChildren * kChildHeight + kChildHeight + 2);

  innerController.expand();
  ASSERT_TRUE(waitUntil([&] { return inner->animation().state() == QAbstractAnimation::Stopped; }));
  processPendingEvents();
  // The outer tile is not animating here, so its body must follow its content even after its own
  // opening is over, not keep the height it ended with.
  EXPECT_EQ(f.bodyHeight(), before + kChildHeight);
}

TEST(CustomExpansionTileTest, OwnerMayDropTheTileFromItsCallback) {
  // The row rebuilds and deletes the tile while told of the change.
  QWidget window;
  CustomExpansionTileController controller;
  CustomExpansionTile2::Options options;
  QPointer<CustomExpansionTile2> tile;
  bool tapped = false;
  options.mayToggle = [](bool) { return true; };
  options.onExpansionChanged = [&](bool) { delete tile.data(); };
  options.onHeaderTap = [&] { tapped = true; };
  tile = new CustomExpansionTile2(new QLabel("Row"), {}, controller, options, &window);
  // After onExpansionChanged returns, the tile has to notice that it is gone before it runs the
  // header tap or touches a member.
  tile->handleTap();
  EXPECT_TRUE(tile.isNull());
  EXPECT_FALSE(tapped);  // nothing runs on a tile that is gone
  EXPECT_FALSE(controller.isBound());
}

TEST(CustomExpansionTileTest, HeaderReportsItsStateToAssistiveTechnology) {
  TileFixture f(false);
  QAccessibleInterface* header = QAccessible::queryAccessibleInterface(f.tile->header());
  ASSERT_NE(header, nullptr);
  EXPECT_TRUE(header->state().expandable);
  EXPECT_TRUE(header->state().collapsed);
  EXPECT_FALSE(header->state().expanded);

  // Pressing it through the accessibility action is a header tap.
  ASSERT_NE(header->actionInterface(), nullptr);
  // The same three calls as for a mouse click are expected, so both ways in must share one path.
  // The state is read from the same interface afterwards and must be current, not a copy from its
  // creation.
  header->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
  EXPECT_EQ(f.calls, (Calls{"mayToggle(closed)", "changed(open)", "headerTap"}));
  EXPECT_TRUE(header->state().expanded);
  EXPECT_FALSE(header->state().collapsed);
}

TEST(CustomExpansionTileTest, Screenshot) {
  for (const bool expanded : {false, true}) {
    // Each tile starts in the state to be pictured, so no animation is under way. The test only
    // requires that the picture is saved; it compares no pixels.
    TileFixture f(expanded);
    f.window->resize(300, 120);
    processPendingEvents();
    EXPECT_TRUE(testing::saveScreenshot(f.window.get(), expanded ? "expansion_tile_open" : "expansion_tile_closed"));
  }
}

}  // namespace
}  // namespace ostrel
