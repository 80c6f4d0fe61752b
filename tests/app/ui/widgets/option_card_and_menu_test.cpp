/*
 * Exercises option cards and overflow menus with synthetic pointer events in a real window. Each
 * page is pushed on a navigator and the push is captured; popping the page completes it, and the
 * tests wait for that before the window goes away. The hover tests share a fixture: an enter event
 * opens the menu, geometry and pixels are read from the open popup, and later moves or clicks end
 * in a callback that records the chosen value. Opening and closing are asynchronous, hence the
 * waits between steps.
 */
#include <gtest/gtest.h>
#include <QApplication>
#include <QEnterEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QStyle>
#include <QTest>
#include <QVBoxLayout>

#include "app/ui/widgets/ostrel_option_card.h"
#include "app/ui/widgets/ostrel_overflow_menu.h"
#include "app/ui/widgets/ostrel_styles.h"
#include "app/ui/widgets/overflow_menu_popup.h"
#include "tests/support/menu_pixels.h"
#include "tests/support/qt_wait.h"
#include "tests/support/screenshot.h"
#include "tests/support/task_capture.h"
#include "tests/support/ui_test_window.h"

namespace ostrel {
namespace {

using testing::processPendingEvents;
using testing::UiTestWindow;
using testing::waitUntil;

// The cards and the soft button share one counter, so the final total proves that three clicks at
// different spots gave one tap each. The badge's height is measured on two separate cards that
// differ in nothing but the badge.
TEST(OptionCardTest, ClickAnywhereTapsAndTheBadgeAddsItsLine) {
  UiTestWindow w({520, 420});
  int taps = 0;
  auto* page = new QWidget();
  setBackground(page, ostrelScaffoldBackground(page));
  auto* column = new QVBoxLayout(page);
  column->setContentsMargins(24, 24, 24, 24);
  column->setSpacing(12);
  auto* personal = new OstrelOptionCard({"person", "Personal", "A vault for one person with everyday logins",
                                         [&] { ++taps; }, "Social · Shopping · Banking"});
  auto* team =
      new OstrelOptionCard({"groups", "Team", "A vault shared with colleagues", [&] { ++taps; }, std::nullopt});
  auto* folder =
      new OstrelOptionCard({"folder", "Local folder", "Keep the vault in a folder of this computer", [&] { ++taps; }});
  column->addWidget(personal);
  column->addWidget(team);
  column->addWidget(folder);
  column->addStretch();
  auto* soft = new OstrelSoftIconButton(
      "push_pin", [&] { ++taps; }, "Pin", 24, 19);
  column->addWidget(soft);
  column->addWidget(new OstrelKebabButton());
  auto done = testing::capture(w.navigator->push(page));
  // Lets the layout run first, since the click positions below are computed from the cards' real
  // sizes.
  processPendingEvents();
  // The badge adds its line 6 px under the description, and nothing without one.
  const QString description = "A vault for one person with everyday logins, cards and notes kept apart";
  // The long description wraps at 260 px, so the text decides the card's height. If the icon tile
  // decided it, part of the badge's extra line would vanish in the spare room and the difference
  // would come out too small.
  OstrelOptionCard withBadge({"person", "Personal", description, {}, "Banking"});
  OstrelOptionCard withoutBadge({"person", "Personal", description, {}});
  const int badgeLine = QFontMetrics(style::font(12, 600, -0.1)).height();
  ASSERT_GT(withoutBadge.heightForWidth(260), 24 + 44);  // taller than the icon tile
  // One pixel of tolerance absorbs rounding of the text heights.
  EXPECT_NEAR(withBadge.heightForWidth(260) - withoutBadge.heightForWidth(260), 6 + badgeLine, 1);
  QTest::mouseClick(personal, Qt::LeftButton, {}, QPoint(personal->width() - 14, personal->height() / 2));  // the arrow
  // A point 5 px from the corner lies in the card's padding, away from its texts, and must still
  // count as a tap.
  QTest::mouseClick(team, Qt::LeftButton, {}, QPoint(5, 5));
  QTest::mouseClick(soft, Qt::LeftButton);
  EXPECT_EQ(taps, 3);
  testing::saveScreenshot(w.window.get(), "option_cards");
  w.navigator->pop();
  ASSERT_TRUE(waitUntil([&] { return done->done; }));
}

// Puts a hover menu button on a pushed page and records what its callback delivers. The entry
// builder returns Edit, a divider and Del with the values 1 and 2; tests call hover() first and
// wait for the menu before they use movePointer(), which needs an existing menu.
struct HoverMenuFixture : ::testing::Test {
  void SetUp() override {
    auto* page = new QWidget();
    menuButton = new OstrelHoverOverflowMenu(
        [](QObject* parent) {
          // Present so that a test can see it dropped: three actions go in and two are expected in
          // the menu.
          auto* divider = new QAction(parent);
          divider->setSeparator(true);
          const QColor ink = ostrelOverflowMenuItemColor(nullptr);
          return QList<QAction*>{ostrelOverflowMenuItem(1, "edit", "Edit", ink, parent), divider,
                                 ostrelOverflowMenuItem(2, "delete", "Del", ink, parent)};
        },
        [this](const QVariant& v) {
          selected << v.toInt();
          // Sampled inside the callback, because by the time a test could look the menu would be
          // closed in either order.
          menuWasOpenAtDelivery = menuButton->isMenuOpen();
        },
        "Show more options", page);
    menuButton->move(100, 100);
    pushed = testing::capture(w.navigator->push(page));
    processPendingEvents();
  }
  void TearDown() override {
    // Some tests end with the menu still open, and it has to close before its page is popped.
    if (menuButton->isMenuOpen()) menuButton->menu()->close();
    w.navigator->pop();
    ASSERT_TRUE(waitUntil([&] { return pushed->done; }));
  }
  // Sends the enter event straight to the button, so the test does not have to move the real
  // pointer. The three positions are the same point relative to the button, to its window and to
  // the screen.
  void hover() {
    const QPoint local(12, 12);
    QEnterEvent enter(local, menuButton->mapTo(menuButton->window(), local), menuButton->mapToGlobal(local));
    QApplication::sendEvent(menuButton, &enter);
  }
  // The event goes to the menu even when the point lies outside it, as an open popup receives the
  // mouse events of the whole application; the mapped position may then be negative.
  void movePointer(QPoint global) {
    QMenu* menu = menuButton->menu();
    QMouseEvent move(QEvent::MouseMove, menu->mapFromGlobal(global), global, Qt::NoButton, Qt::NoButton,
                     Qt::NoModifier);
    QApplication::sendEvent(menu, &move);
  }
  UiTestWindow w;
  std::shared_ptr<testing::Captured<std::optional<QVariant>>> pushed;
  OstrelHoverOverflowMenu* menuButton = nullptr;
  QList<int> selected;
  // Starts as true so that a test expecting false passes only if the callback ran and found the
  // menu closed.
  bool menuWasOpenAtDelivery = true;
};

TEST_F(HoverMenuFixture, OpensOnHoverBelowTheButtonWithoutDividers) {
  hover();
  ASSERT_TRUE(waitUntil([&] { return menuButton->isMenuOpen(); }));
  QMenu* menu = menuButton->menu();
  EXPECT_EQ(menu->actions().size(), 2);
  // The panel (inside the shadow's margin) is at least 190 wide, its left edge
  // under the button's and its top 4 px below it.
  const QMargins shadow = ostrelOverflowMenuShadowMargins();
  // The popup window includes the shadow's margin, so that is taken off to get the visible panel.
  const QRect panel = menu->geometry().marginsRemoved(shadow);
  EXPECT_GE(panel.width(), 190);
  EXPECT_EQ(panel.topLeft(), menuButton->mapToGlobal(QPoint(0, 24 + 4)));
  EXPECT_EQ(menu->style()->pixelMetric(QStyle::PM_SmallIconSize, nullptr, menu), 12);
  const QImage shot = menu->grab().toImage();
  testing::saveScreenshot(menu, "overflow_menu");
  // A shadow below the panel, strongest next to it; nothing in the far corners.
  const qreal dpr = shot.devicePixelRatio();
  // Coordinates are in logical pixels while the grabbed image is in device pixels: at a ratio of
  // 2, the point (10, 20) reads the pixel (20, 40).
  const auto alphaAt = [&](int x, int y) { return qAlpha(shot.pixel(QPoint(x, y) * dpr)); };
  const int midX = menu->width() / 2;
  // The first row under the panel. For a window 100 px high with a bottom margin of 16 this is row
  // 84, and the two samples below are taken 1 and 6 rows further down.
  const int below = menu->height() - shadow.bottom();
  EXPECT_GT(alphaAt(midX, below + 1), alphaAt(midX, below + 6));
  EXPECT_GT(alphaAt(midX, below + 1), 0);
  EXPECT_EQ(alphaAt(0, 0), 0);
  EXPECT_EQ(alphaAt(menu->width() - 1, menu->height() - 1), 0);
  // A click on the button leaves the menu open.
  QTest::mouseClick(menuButton, Qt::LeftButton);
  EXPECT_TRUE(menuButton->isMenuOpen());
}

// Where the window system does not blend (X without a compositing manager),
// a see-through margin shows black around the panel: the menu is then an
// opaque square panel, every pixel of its window its own, placed where the
// panel of the shadowed one would be.
TEST_F(HoverMenuFixture, WithoutBlendingTheMenuIsAnOpaqueSquarePanel) {
  // Set before the hover, so the menu opens with the override already in force.
  setOverflowMenusTranslucentForTesting(false);
  // A guard object, because a failed ASSERT returns early and the override would otherwise leak
  // into later tests.
  struct Restore {
    ~Restore() { setOverflowMenusTranslucentForTesting(std::nullopt); }
  } restore;
  hover();
  ASSERT_TRUE(waitUntil([&] { return menuButton->isMenuOpen(); }));
  QMenu* menu = menuButton->menu();
  EXPECT_FALSE(menu->testAttribute(Qt::WA_TranslucentBackground));
  EXPECT_EQ(ostrelOverflowMenuShadowMargins(menu), QMargins());
  // With no shadow margin the window's own corner is the panel's corner, so it must land where the
  // shadowed panel's did.
  EXPECT_EQ(menu->geometry().topLeft(), menuButton->mapToGlobal(QPoint(0, 24 + 4)));
  EXPECT_GE(menu->width(), 190);
  const QImage shot = menu->grab().toImage();
  testing::saveScreenshot(menu, "overflow_menu_square");
  int seeThrough = 0, black = 0;
  for (int y = 0; y < shot.height(); ++y)
    for (int x = 0; x < shot.width(); ++x) {
      const QRgb pixel = shot.pixel(x, y);
      // Each comparison adds 0 or 1. A pixel counts as black when all three channels are below 40,
      // so (30, 30, 50) is not counted.
      seeThrough += qAlpha(pixel) < 255;
      black += qRed(pixel) < 40 && qGreen(pixel) < 40 && qBlue(pixel) < 40;
    }
  EXPECT_EQ(seeThrough, 0) << "pixels the window system would show black";
  EXPECT_EQ(black, 0);
  // A vault row's menu and a menu shown at a point take the same look.
  QMenu other;
  applyOstrelOverflowMenuStyle(&other);
  EXPECT_FALSE(other.testAttribute(Qt::WA_TranslucentBackground));
  EXPECT_EQ(ostrelOverflowMenuShadowMargins(&other), QMargins());
}

TEST_F(HoverMenuFixture, ClosesShortlyAfterThePointerLeavesUnlessItComesBack) {
  hover();
  ASSERT_TRUE(waitUntil([&] { return menuButton->isMenuOpen(); }));
  // 400 px to the right of the button and 80 px above it, outside both the button and the menu.
  const QPoint away = menuButton->mapToGlobal(QPoint(400, -80));
  // The gap between button and menu (4 px) is part of the zone.
  EXPECT_TRUE(menuButton->inMenuZone(menuButton->mapToGlobal(QPoint(12, 26))));
  // Both moves are sent synchronously with no event loop between them, so the hide timer cannot
  // fire before the pointer is back.
  movePointer(away);
  EXPECT_TRUE(menuButton->isHidePending());
  movePointer(menuButton->mapToGlobal(QPoint(12, 12)));  // back within 120 ms
  EXPECT_FALSE(menuButton->isHidePending());
  // Coming back cancelled the only way leaving closes the menu.
  processPendingEvents();
  EXPECT_FALSE(menuButton->isHidePending());
  EXPECT_TRUE(menuButton->isMenuOpen());
  movePointer(away);
  ASSERT_TRUE(waitUntil([&] { return !menuButton->isMenuOpen(); }, 1000));
  processPendingEvents();
  // A menu closed by leaving it must not deliver a value.
  EXPECT_TRUE(selected.isEmpty());
}

TEST_F(HoverMenuFixture, ChoosingAnEntryDeliversItOnceAfterTheMenuIsGone) {
  hover();
  ASSERT_TRUE(waitUntil([&] { return menuButton->isMenuOpen(); }));
  QMenu* menu = menuButton->menu();
  // Index 1 is the delete entry, since the divider does not become an action of the menu.
  QAction* del = menu->actions().at(1);
  QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(del).center());
  ASSERT_TRUE(waitUntil([&] { return !selected.isEmpty(); }));
  // Another round of events gives a second delivery the chance to show up; the list below must
  // still hold a single 2.
  processPendingEvents();
  EXPECT_EQ(selected, QList<int>{2});
  EXPECT_FALSE(menuWasOpenAtDelivery);
}

// Menus open where the window has room for them: near its right edge they
// end at it, near its bottom they open upwards. A destructive entry is red,
// its label as well as its icon.
TEST(OverflowMenuPlacementTest, MenusStayInsideTheWindowAndTheirDestructiveEntriesAreRed) {
  UiTestWindow w({600, 400});
  auto* page = new QWidget();
  auto pushed = testing::capture(w.navigator->push(page));
  processPendingEvents();
  // Taken in screen coordinates, to be comparable with the popup's geometry.
  const QRect window(w.window->mapToGlobal(QPoint(0, 0)), w.window->size());
  const QMargins shadow = ostrelOverflowMenuShadowMargins();
  const auto entries = [](QObject* parent) {
    const QColor ink = ostrelOverflowMenuItemColor(nullptr);
    QAction* remove =
        ostrelOverflowMenuItem(2, "delete_outline", "Move to Bin", QColor::fromRgba(kOverflowMenuDangerColor), parent);
    remove->setProperty(kDestructiveEntryProperty, true);
    return QList<QAction*>{ostrelOverflowMenuItem(1, "edit", "Edit", ink, parent), remove};
  };

  struct Corner {
    const char* name;
    QPoint at;  // of the button, in the window
  };
  // The last two positions leave no room for the usual placement. At x = 570 a panel of 190 px
  // would reach 760 in a window 600 wide; at y = 370 a menu starting 28 px lower would begin at
  // 398 of 400.
  for (const Corner& c : {Corner{"top left", {20, 20}}, Corner{"right edge", {600 - 30, 40}},
                          Corner{"bottom right", {600 - 30, 400 - 30}}}) {
    SCOPED_TRACE(c.name);
    auto* button = new OstrelHoverOverflowMenu(
        entries, [](const QVariant&) {}, "Show more options", page);
    button->move(c.at);
    button->show();
    processPendingEvents();
    const QPoint local(12, 12);
    QEnterEvent enter(local, button->mapTo(button->window(), local), button->mapToGlobal(local));
    QApplication::sendEvent(button, &enter);
    ASSERT_TRUE(waitUntil([&] { return button->isMenuOpen(); }));
    const QRect panel = button->menu()->geometry().marginsRemoved(shadow);
    EXPECT_TRUE(window.contains(panel)) << panel.x() << "," << panel.y() << " " << panel.width() << "x"
                                        << panel.height();
    // Guards the other way to fail: a menu pushed back into the window could end up over the
    // button that opened it.
    EXPECT_FALSE(panel.contains(button->mapToGlobal(local))) << "the menu does not cover its button";
    // The entry at index 1 is the destructive one. Counting both colours catches a label in the
    // ordinary ink even if its icon is red.
    const auto [red, dark] = testing::redAndDarkLabelPixels(button->menu(), button->menu()->actions().at(1));
    EXPECT_GT(red, 20) << "the destructive label is red";
    EXPECT_EQ(dark, 0) << "and not in the dark ink";
    testing::saveScreenshotWithPopup(w.window.get(), button->menu(),
                                     QString("overflow_menu_at_%1").arg(QString(c.name).replace(' ', '_')));
    button->menu()->close();
    // The page outlives the loop, so each button is removed by hand before the next corner is
    // tried.
    delete button;
    processPendingEvents();
  }

  // A menu popped up at the pointer, near the bottom right corner.
  const QPoint pointer = w.window->mapToGlobal(QPoint(590, 390));
  auto chosen = testing::capture(popUpOverflowMenu(page, pointer, entries(nullptr), "pointerMenu"));
  QMenu* menu = nullptr;
  // The call above hands back a pending result and not the menu, so the popup is looked up by its
  // object name until it exists and is visible.
  ASSERT_TRUE(
      waitUntil([&] { return (menu = page->window()->findChild<QMenu*>("pointerMenu")) && menu->isVisible(); }));
  EXPECT_TRUE(window.contains(menu->geometry().marginsRemoved(shadow)));
  EXPECT_GT(testing::redAndDarkLabelPixels(menu, menu->actions().at(1)).first, 20);
  // Closing without a choice must still complete the pending result, which the next wait checks.
  menu->close();
  ASSERT_TRUE(waitUntil([&] { return chosen->done; }));
  w.navigator->pop();
  ASSERT_TRUE(waitUntil([&] { return pushed->done; }));
}

}  // namespace
}  // namespace ostrel
