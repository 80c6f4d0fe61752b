/*
 * Exercises page navigation, stacked overlays, modal dialogs and key handling inside real test
 * windows. A push or a dialog yields a task; capture() records when it is done and with what
 * value, and the tests pump the event loop until then. Overlays sit in fixed layers above the
 * navigator, and one Escape press closes just the newest thing that may be closed in its own
 * window. Where nothing should happen, the test pumps events first and then presses or closes
 * properly, which shows that the target could have reacted. Two short tests at the end cover the
 * observable value and the initial lock state.
 */
#include <gtest/gtest.h>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QWindow>

#include "app/app_lock/app_lock_service.h"
#include "app/ui/navigation/key_hub.h"
#include "app/ui/navigation/modal_layer.h"
#include "app/ui/widgets/virtual_keyboard_dismiss.h"
#include "app/utils/observable.h"
#include "tests/support/qt_wait.h"
#include "tests/support/task_capture.h"
#include "tests/support/test_services.h"
#include "tests/support/ui_test_window.h"

namespace ostrel {
namespace {

using testing::capture;
using testing::processPendingEvents;
using testing::UiTestWindow;
using testing::waitUntil;

void pressEscape(QWidget* target, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
  QTest::keyClick(target, Qt::Key_Escape, modifiers);
}

// Closing a dialog or keyboard can move the focus, so callers ask for the target again before each
// press. The window itself takes the key when no widget has focus.
QWidget* keyTarget(UiTestWindow& w) {
  QWidget* focus = QApplication::focusWidget();
  return focus ? focus : w.window.get();
}

TEST(NavigatorTest, PushCompletesWithThePoppedResult) {
  UiTestWindow w;
  auto* page = new QLabel("second");
  auto result = capture(w.navigator->push(page));
  EXPECT_EQ(w.navigator->topPage(), page);
  EXPECT_EQ(w.navigator->currentWidget(), page);
  // The root page counts too, so one push gives a depth of 2.
  EXPECT_EQ(w.navigator->depth(), 2);
  // QPointer turns null when the label is destroyed, which lets the test see that popping also
  // deletes the page.
  QPointer<QLabel> guard = page;
  w.navigator->pop(QVariant(42));
  ASSERT_TRUE(waitUntil([&] {
    // Deletions queued by deleteLater() may be left waiting while a test only pumps events, so
    // they are delivered explicitly; otherwise the guard might never clear.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return result->done && guard.isNull();
  }));
  EXPECT_EQ(resultAs<int>(result->value), 42);
  EXPECT_EQ(w.navigator->currentWidget(), w.rootPage);
}

TEST(NavigatorTest, RootPageIsNeverPoppedAndDestroyedPagesGiveNone) {
  UiTestWindow w;
  // With only the root left, pop() must change nothing.
  w.navigator->pop();
  EXPECT_EQ(w.navigator->depth(), 1);
  auto* page = new QLabel("doomed");
  auto result = capture(w.navigator->push(page));
  // The page is deleted behind the navigator's back. The waiting task must still finish, with no
  // value, and the root must be on top again.
  delete page;
  ASSERT_TRUE(waitUntil([&] { return result->done; }));
  EXPECT_FALSE(result->value.has_value());
  EXPECT_EQ(w.navigator->topPage(), w.rootPage);
}

TEST(NavigatorTest, DialogsFindTheNavigatorOfTheirWindow) {
  UiTestWindow w;
  auto* inside = new QLabel("deep");
  auto result = capture(w.navigator->push(inside));
  EXPECT_EQ(Navigator::of(inside), w.navigator);
  // An overlay entry is a sibling of the navigator and not its descendant, so it reaches the
  // navigator through the window but belongs to no page.
  auto* beside = new QWidget();
  w.host->insert(beside, OverlayLayer::Dialogs);
  EXPECT_EQ(Navigator::of(beside), w.navigator);
  EXPECT_EQ(w.navigator->pageOf(inside), inside);
  EXPECT_EQ(w.navigator->pageOf(beside), nullptr);
  w.navigator->pop();
  ASSERT_TRUE(waitUntil([&] { return result->done; }));
}

TEST(OverlayHostTest, KeepsLayersInOrderWhateverTheInsertionOrder) {
  UiTestWindow w;
  auto* toast = new QWidget();
  auto* lock = new QWidget();
  auto* dialog1 = new QWidget();
  auto* keyboard = new QWidget();
  auto* dialog2 = new QWidget();
  // The topmost layers go in first, so simply stacking in order of insertion would fail this test.
  w.host->insert(toast, OverlayLayer::Toasts, false);
  w.host->insert(lock, OverlayLayer::LockScreen);
  w.host->insert(dialog1, OverlayLayer::Dialogs);
  w.host->insert(keyboard, OverlayLayer::Keyboard);
  w.host->insert(dialog2, OverlayLayer::Dialogs);
  // Children are painted in list order: the last is on top.
  QList<QWidget*> order;
  // The child list may also hold objects that are not widgets; the cast leaves those out.
  for (QObject* child : w.window->children())
    if (auto* widget = qobject_cast<QWidget*>(child)) order.append(widget);
  // From bottom to top. Within one layer insertion order decides, so dialog2 lies above dialog1
  // although the keyboard was inserted between them.
  const QList<QWidget*> expected{w.navigator, dialog1, dialog2, keyboard, lock, toast};
  EXPECT_EQ(order, expected);
  EXPECT_EQ(dialog2->geometry(), w.window->rect());
  w.window->resize(500, 400);
  // Entries follow later size changes of the window, not just its size at insertion.
  EXPECT_EQ(dialog1->size(), QSize(500, 400));
  EXPECT_EQ(w.host->topEntry(OverlayLayer::Dialogs), dialog2);
  w.host->remove(dialog2);
  EXPECT_EQ(w.host->topEntry(OverlayLayer::Dialogs), dialog1);
}

TEST(OverlayHostTest, WhatAnEntryOpensNeverGoesBelowThatEntry) {
  UiTestWindow w;
  auto* dialog = new QWidget();
  auto* lock = new QWidget();
  // Not an entry itself, only a child of one, so layerFor() has to find the entry that contains
  // it.
  auto* inLock = new QWidget(lock);
  w.host->insert(dialog, OverlayLayer::Dialogs);
  w.host->insert(lock, OverlayLayer::LockScreen);
  struct Case {
    QWidget* context;
    OverlayLayer wanted;
    OverlayLayer placed;
  };
  // The result is the higher of the wanted layer and the layer of the context's entry. From inside
  // the lock screen, Dialogs is raised to LockScreen, while Toasts is already above it and stays.
  // The root page and the window lie in no entry, so they get what they ask for.
  for (const Case& c : {Case{w.rootPage, OverlayLayer::Dialogs, OverlayLayer::Dialogs},
                        Case{w.rootPage, OverlayLayer::Keyboard, OverlayLayer::Keyboard},
                        Case{dialog, OverlayLayer::Keyboard, OverlayLayer::Keyboard},
                        Case{dialog, OverlayLayer::Dialogs, OverlayLayer::Dialogs},
                        Case{inLock, OverlayLayer::Dialogs, OverlayLayer::LockScreen},
                        Case{inLock, OverlayLayer::Keyboard, OverlayLayer::LockScreen},
                        Case{inLock, OverlayLayer::Toasts, OverlayLayer::Toasts},
                        Case{w.window.get(), OverlayLayer::Keyboard, OverlayLayer::Keyboard}}) {
    EXPECT_EQ(w.host->layerFor(c.context, c.wanted), c.placed);
  }
  // Placed in the lock screen's layer, the keyboard stands above the lock screen.
  auto* keyboard = new QWidget();
  w.host->insert(keyboard, w.host->layerFor(inLock, OverlayLayer::Keyboard));
  EXPECT_EQ(w.host->entries(OverlayLayer::LockScreen), (QList<QWidget*>{lock, keyboard}));
  // childAt() gives the topmost visible child at a point, so this checks what the user would
  // really hit.
  EXPECT_EQ(w.window->childAt(w.window->rect().center()), keyboard);
}

TEST(OverlayHostTest, NoHostAboveADetachedWidget) {
  QWidget lonely;
  EXPECT_EQ(OverlayHost::of(&lonely), nullptr);
  EXPECT_EQ(OverlayHost::of(nullptr), nullptr);
}

// Builds a panel without a parent, to be handed to ModalLayer::show(). The object names let tests
// find the parts again: panel "a" has the button "aOk".
QWidget* makePanel(const QString& name) {
  auto* panel = new QWidget();
  panel->setObjectName(name);
  panel->setFixedSize(200, 100);
  auto* button = new QPushButton("OK", panel);
  button->setObjectName(name + "Ok");
  // The layer is looked up at click time because none exists yet when the panel is built. With the
  // panel as context, the connection ends when the panel is destroyed.
  QObject::connect(button, &QPushButton::clicked, panel, [panel] { ModalLayer::of(panel)->close(QVariant("ok")); });
  return panel;
}

TEST(ModalLayerTest, ClosesWithTheGivenResultOrNoneOnAClickOutside) {
  UiTestWindow w;
  auto accepted = capture(ModalLayer::show(w.rootPage, makePanel("a")));
  auto* panel = w.window->findChild<QWidget*>("a");
  ASSERT_NE(panel, nullptr);
  // The panel is centred in the window.
  EXPECT_EQ(panel->mapTo(w.window.get(), QPoint(0, 0)), QPoint(300, 250));
  QTest::mouseClick(panel->findChild<QPushButton*>("aOk"), Qt::LeftButton);
  ASSERT_TRUE(waitUntil([&] { return accepted->done; }));
  EXPECT_EQ(resultAs<QString>(accepted->value), "ok");

  auto dismissed = capture(ModalLayer::show(w.rootPage, makePanel("b")));
  auto* layer = qobject_cast<ModalLayer*>(w.host->topEntry(OverlayLayer::Dialogs));
  ASSERT_NE(layer, nullptr);
  // The corner point lies far outside the centred panel, so the click lands on the layer itself.
  QTest::mouseClick(layer, Qt::LeftButton, {}, QPoint(5, 5));
  ASSERT_TRUE(waitUntil([&] { return dismissed->done; }));
  EXPECT_FALSE(dismissed->value.has_value());
}

// A double click on a button that opens a dialog: the second click of the
// pair lands on the new dialog's scrim, and must not close it again.
TEST(ModalLayerTest, TheSecondClickOfADoubleClickDoesNotDismissTheDialogItOpened) {
  UiTestWindow w;
  auto* opener = new QPushButton("open", w.rootPage);
  opener->setGeometry(10, 10, 100, 30);
  opener->show();
  // Stays null until the button's handler runs, so the test can tell a dialog that never opened
  // from one that was closed too early.
  std::shared_ptr<testing::Captured<std::optional<QVariant>>> shown;
  QObject::connect(opener, &QPushButton::clicked, opener,
                   [&] { shown = capture(ModalLayer::show(w.rootPage, makePanel("d"))); });
  processPendingEvents();
  QWindow* window = w.window->windowHandle();
  ASSERT_NE(window, nullptr);
  // Through the window, as the system delivers it: each event reaches the
  // widget under the pointer at that moment.
  const QPoint at = opener->mapTo(w.window.get(), QPoint(50, 15));
  QTest::mouseDClick(window, Qt::LeftButton, {}, at);
  processPendingEvents();
  ASSERT_NE(shown, nullptr) << "the first click opened the dialog";
  EXPECT_FALSE(shown->done) << "the dialog stays open";
  // Closed by hand so that the task finishes before the window goes away.
  if (auto* layer = qobject_cast<ModalLayer*>(w.host->topEntry(OverlayLayer::Dialogs))) layer->close(std::nullopt);
  ASSERT_TRUE(waitUntil([&] { return shown->done; }));
}

TEST(ModalLayerTest, ClickOutsideIsIgnoredWhenTheBarrierDoesNotDismiss) {
  UiTestWindow w;
  auto result = capture(ModalLayer::show(w.rootPage, makePanel("c"), {.barrierDismissible = false}));
  auto* layer = qobject_cast<ModalLayer*>(w.host->topEntry(OverlayLayer::Dialogs));
  QTest::mouseClick(layer, Qt::LeftButton, {}, QPoint(5, 5));
  // Any closing still queued gets its chance to run; without this the check could pass too early.
  processPendingEvents();
  EXPECT_FALSE(result->done);
  // The option blocks only the click outside; closing from code still works.
  layer->close(std::nullopt);
  ASSERT_TRUE(waitUntil([&] { return result->done; }));
}

TEST(ModalLayerTest, ContextWithoutAWindowGivesNoneAtOnce) {
  QPointer<QWidget> panel = makePanel("orphan");
  auto result = capture(ModalLayer::show(nullptr, panel));
  // No events are pumped before this check: without a window the task must be complete as soon as
  // show() returns.
  EXPECT_TRUE(result->done);
  EXPECT_FALSE(result->value.has_value());
  // The panel was handed over to show(), which deletes it even though it was never displayed.
  EXPECT_TRUE(panel.isNull());
}

// Registers a closer under its own address, as an open keyboard would. The closer captures this,
// so the object must not move or be destroyed while it is registered.
struct FakeKeyboard {
  explicit FakeKeyboard(int* counter) : closed(counter) {}
  void open() {
    VirtualKeyboardDismiss::registerCloser(this, [this] {
      // Counts the call and then takes itself off the list, so the next Escape reaches whatever
      // was opened before it.
      ++*closed;
      VirtualKeyboardDismiss::unregisterCloser(this);
    });
  }
  // Owned by the test and shared by both keyboards; isRegistered() tells which of them was closed.
  int* closed;
};

// Four presses undo four openings in reverse: the newer keyboard, the older one, the second
// dialog, then the first. After each of the first three, the test also checks that the next in
// line is still open.
TEST(EscapeTest, OnePressClosesExactlyOneThingNewestFirst) {
  UiTestWindow w;
  auto first = capture(ModalLayer::show(w.rootPage, makePanel("first")));
  auto second = capture(ModalLayer::show(w.rootPage, makePanel("second")));
  int keyboardsClosed = 0;
  FakeKeyboard older(&keyboardsClosed), newer(&keyboardsClosed);
  older.open();
  newer.open();

  pressEscape(keyTarget(w));
  processPendingEvents();
  EXPECT_EQ(keyboardsClosed, 1);
  EXPECT_TRUE(VirtualKeyboardDismiss::isRegistered(&older));
  EXPECT_FALSE(VirtualKeyboardDismiss::isRegistered(&newer));

  pressEscape(keyTarget(w));
  processPendingEvents();
  EXPECT_EQ(keyboardsClosed, 2);
  EXPECT_FALSE(second->done);

  pressEscape(keyTarget(w));
  ASSERT_TRUE(waitUntil([&] { return second->done; }));
  EXPECT_FALSE(second->value.has_value());
  EXPECT_FALSE(first->done);

  pressEscape(keyTarget(w));
  ASSERT_TRUE(waitUntil([&] { return first->done; }));
}

TEST(EscapeTest, ModifiedOrRepeatedEscapeClosesNothing) {
  UiTestWindow w;
  auto result = capture(ModalLayer::show(w.rootPage, makePanel("d")));
  for (auto modifier : {Qt::ShiftModifier, Qt::ControlModifier, Qt::AltModifier, Qt::MetaModifier})
    pressEscape(keyTarget(w), modifier);
  // The last argument marks the event as an auto-repeat, as sent while a key is held down. If
  // repeats counted, one long press could close several things in a row.
  QKeyEvent repeat(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier, QString(), true);
  QApplication::sendEvent(keyTarget(w), &repeat);
  processPendingEvents();
  EXPECT_FALSE(result->done);
  // A plain press does close the dialog, so the presses above were ignored because of their
  // modifiers or the repeat flag.
  pressEscape(keyTarget(w));
  ASSERT_TRUE(waitUntil([&] { return result->done; }));
}

// The dialog is older and lies in a lower layer, so Escape must not reach past the lock screen to
// close it. Once the lock is removed, the same key works again.
TEST(EscapeTest, DialogUnderTheLockScreenStaysOpen) {
  UiTestWindow w;
  auto result = capture(ModalLayer::show(w.rootPage, makePanel("e")));
  auto* lock = new QWidget();
  w.host->insert(lock, OverlayLayer::LockScreen);
  pressEscape(keyTarget(w));
  processPendingEvents();
  EXPECT_FALSE(result->done);
  w.host->remove(lock);
  processPendingEvents();
  pressEscape(keyTarget(w));
  ASSERT_TRUE(waitUntil([&] { return result->done; }));
}

TEST(EscapeTest, AnOpenPopupMenuKeepsItsOwnEscape) {
  UiTestWindow w;
  auto result = capture(ModalLayer::show(w.rootPage, makePanel("f")));
  QMenu menu(w.window.get());
  menu.addAction("entry");
  menu.popup(QPoint(10, 10));
  ASSERT_TRUE(waitUntil([] { return QApplication::activePopupWidget() != nullptr; }));
  // The key goes to the menu directly, since an open popup receives keyboard input before the
  // widgets under it.
  QTest::keyClick(&menu, Qt::Key_Escape);
  ASSERT_TRUE(waitUntil([&] { return !menu.isVisible(); }));
  processPendingEvents();
  // The press that closed the menu must not also count for the dialog below.
  EXPECT_FALSE(result->done);
  pressEscape(keyTarget(w));
  ASSERT_TRUE(waitUntil([&] { return result->done; }));
}

TEST(EscapeTest, HandlersRunNewestFirstAndGoWithTheirOwner) {
  UiTestWindow w;
  QStringList calls;
  auto older = std::make_unique<QObject>();
  auto newer = std::make_unique<QObject>();
  w.host->keyHub().addHandler(older.get(), [&](QKeyEvent*) {
    calls << "older";
    return true;
  });
  w.host->keyHub().addHandler(newer.get(), [&](QKeyEvent*) {
    calls << "newer";
    // Returning false passes the key on, so the older handler is called as well.
    return false;
  });
  QTest::keyClick(w.window.get(), Qt::Key_A);
  EXPECT_EQ(calls, (QStringList{"newer", "older"}));
  // Destroying the owner is enough to remove its handler; there is no separate call for it.
  older.reset();
  calls.clear();
  QTest::keyClick(w.window.get(), Qt::Key_A);
  EXPECT_EQ(calls, QStringList{"newer"});
}

TEST(EscapeTest, EachWindowAnswersOnlyItsOwnKeysAndHandlersWaitForTheirWindow) {
  UiTestWindow first;
  UiTestWindow second;
  auto inSecond = capture(ModalLayer::show(second.rootPage, makePanel("second")));
  processPendingEvents();
  pressEscape(first.window.get());
  processPendingEvents();
  EXPECT_FALSE(inSecond->done) << "an Esc in one window closes nothing in another";

  // Made before it is placed, as screens are: its handler joins the hub of
  // the window it lands in.
  int keys = 0;
  auto* page = new QWidget();
  KeyHub::addHandlerWhenPlaced(page, [&](QKeyEvent*) {
    ++keys;
    return true;
  });
  QTest::keyClick(first.window.get(), Qt::Key_A);
  // The page has no window yet, so its handler belongs to no hub.
  EXPECT_EQ(keys, 0);
  page->setParent(first.rootPage);
  // Changing the parent hides a widget, so it has to be shown again.
  page->show();
  QTest::keyClick(first.window.get(), Qt::Key_A);
  EXPECT_EQ(keys, 1);
  // The handler joined only the first window's hub, so a key in the second leaves the count at 1.
  QTest::keyClick(second.window.get(), Qt::Key_A);
  EXPECT_EQ(keys, 1);
  pressEscape(second.window.get());
  ASSERT_TRUE(waitUntil([&] { return inSecond->done; }));
}

TEST(ObservableTest, NotifiesOnlyWhenTheValueChanges) {
  Observable<bool> value(false);
  int changes = 0;
  QObject::connect(&value, &ObservableBase::changed, [&] { ++changes; });
  value.set(false);
  value.set(true);
  value.set(true);
  // Only the step from false to true counts; setting false at the start and true a second time
  // change nothing.
  EXPECT_EQ(changes, 1);
  EXPECT_TRUE(value.value());
}

TEST(AppLockServiceTest, StartsUnlocked) {
  testing::TestServices services;
  EXPECT_FALSE(services->appLock().isLocked().value());
}

}  // namespace
}  // namespace ostrel
