/*
 * Opens the shared message, confirmation and section template dialogs over a test window and
 * checks both what they show and what their tasks return. Input goes in as mouse clicks and key
 * presses, and the result is read after the event loop has let the task end. A choice, a refusal
 * and a dismissal are kept apart: an empty optional means that the dialog closed without an
 * answer. Several tests open one dialog after another in the same window, so lookups go to the
 * topmost one.
 */
#include <gtest/gtest.h>
#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <string>

#include "app/ui/dialogs/common_dialogs.h"
#include "app/ui/navigation/modal_layer.h"
#include "app/ui/widgets/focus_ring.h"
#include "app/ui/widgets/ostrel_dialog_style.h"
#include "app/ui/widgets/virtual_keyboard_dismiss.h"
#include "tests/support/qt_wait.h"
#include "tests/support/screenshot.h"
#include "tests/support/task_capture.h"
#include "tests/support/ui_test_window.h"

namespace ostrel {
namespace {

using testing::capture;
using testing::UiTestWindow;
using testing::waitUntil;

// In the dialog on top: closed ones may linger until deleted.
template <class T = QPushButton>
T* find(UiTestWindow& w, const char* name) {
  QWidget* top = w.topDialog();
  // Searches the whole window when no dialog is up, so a missing dialog gives null here rather
  // than a crash.
  return (top ? top : w.window.get())->findChild<T*>(name);
}

// The top dialog's layer also covers the area around its panel, so a point 4 px from its corner
// falls beside the panel.
void clickOutside(UiTestWindow& w) { QTest::mouseClick(w.topDialog(), Qt::LeftButton, {}, QPoint(4, 4)); }

void pressEscape(UiTestWindow& w, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
  // Sends the key where a real key press would go, and to the window itself if nothing has the
  // focus.
  QWidget* focus = QApplication::focusWidget();
  QTest::keyClick(focus ? focus : w.window.get(), Qt::Key_Escape, modifiers);
}

TEST(ConfirmationDialogTest, ConfirmCancelAndDismissGiveTrueFalseAndNone) {
  UiTestWindow w;
  int confirmed = 0;
  auto yes = capture(showConfirmationDlg(w.rootPage, "No", "Delete the item?", "Delete", "Yes", [&] { ++confirmed; }));
  auto* cancel = find(w, "ostrelDialogCancel");
  auto* confirm = find(w, "ostrelDialogConfirm");
  ASSERT_TRUE(cancel && confirm);
  EXPECT_EQ(cancel->text(), "No");
  EXPECT_EQ(confirm->text(), "Yes");
  // Dismissive left, confirming right, equal widths, 12 px apart.
  EXPECT_EQ(cancel->width(), confirm->width());
  // QRect::right() is x + width - 1, hence the extra 1. A left button at x 20 and 100 wide has
  // right() 119; with the other button at x 132 the gap is 132 - 119 - 1 = 12.
  EXPECT_EQ(confirm->x() - cancel->geometry().right() - 1, 12);
  EXPECT_EQ(find<QLabel>(w, "ostrelDialogBody")->text(), "Delete the item?");
  testing::saveScreenshot(w.window.get(), "dialog_confirmation");
  QTest::mouseClick(confirm, Qt::LeftButton);
  ASSERT_TRUE(waitUntil([&] { return yes->done; }));
  EXPECT_EQ(yes->value, std::optional<bool>(true));
  EXPECT_EQ(confirmed, 1);

  auto no = capture(showConfirmationDlg(w.rootPage, "No", "Sure?", "Delete", "Yes", [&] { ++confirmed; }));
  QTest::mouseClick(find(w, "ostrelDialogCancel"), Qt::LeftButton);
  ASSERT_TRUE(waitUntil([&] { return no->done; }));
  // A press on the left button is an answer, false, while the click outside and Esc below give no
  // value.
  EXPECT_EQ(no->value, std::optional<bool>(false));

  auto outside = capture(showConfirmationDlg(w.rootPage, "No", "Sure?", "Delete", "Yes", [&] { ++confirmed; }));
  clickOutside(w);
  ASSERT_TRUE(waitUntil([&] { return outside->done; }));
  EXPECT_EQ(outside->value, std::nullopt);

  auto escaped = capture(showConfirmationDlg(w.rootPage, "No", "Sure?", "Delete", "Yes", [&] { ++confirmed; }));
  pressEscape(w);
  ASSERT_TRUE(waitUntil([&] { return escaped->done; }));
  EXPECT_EQ(escaped->value, std::nullopt);
  // Still 1 after four dialogs: the callback ran for the confirming button and for none of the
  // other ways to close.
  EXPECT_EQ(confirmed, 1);
}

// Enter answers with the highlighted button, wherever the dialog put the
// keyboard first (on the left button, "No") and also after Tab.
TEST(ConfirmationDialogTest, EnterPressesTheHighlightedDefaultButton) {
  UiTestWindow w;
  // Qt reports the main key as Key_Return and the one on the number pad as Key_Enter, so both are
  // tried, the second with the keypad modifier.
  for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Enter}) {
    for (const bool tabbed : {false, true}) {
      SCOPED_TRACE(std::to_string(key) + (tabbed ? " after Tab" : ""));
      int confirmed = 0;
      auto asked =
          capture(showConfirmationDlg(w.rootPage, "No", QString(), "Close Home vault?", "Yes", [&] { ++confirmed; }));
      ASSERT_TRUE(waitUntil([&] { return find(w, "ostrelDialogConfirm") != nullptr; }));
      EXPECT_TRUE(find(w, "ostrelDialogConfirm")->isDefault());
      EXPECT_FALSE(find(w, "ostrelDialogCancel")->isDefault());
      if (tabbed) QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
      QWidget* focus = QApplication::focusWidget();
      QTest::keyClick(focus ? focus : w.topDialog(), key, key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier);
      ASSERT_TRUE(waitUntil([&] { return asked->done; }));
      EXPECT_EQ(asked->value, std::optional<bool>(true));
      EXPECT_EQ(confirmed, 1);
    }
  }
  auto alerted = capture(showAlertDlg(w.rootPage, "Saved.", "Done"));
  ASSERT_TRUE(waitUntil([&] { return find(w, "ostrelDialogOk") != nullptr; }));
  QWidget* focus = QApplication::focusWidget();
  QTest::keyClick(focus ? focus : w.topDialog(), Qt::Key_Return);
  ASSERT_TRUE(waitUntil([&] { return alerted->done; }));
}

TEST(ConfirmationDialogTest, BlankMessageLeavesOutTheMessageWithTighterPadding) {
  UiTestWindow w;
  // Three spaces count as blank, so the body label is not created at all.
  auto result = capture(showConfirmationDlg(w.rootPage, "Cancel", "   ", "Lock the vault?", "Lock"));
  auto* dialog = find<OstrelAlertDialog>(w, "confirmationDialog");
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(find<QLabel>(w, "ostrelDialogBody"), nullptr);
  // QMargins takes left, top, right, bottom: 8 px above the content and nothing below it.
  EXPECT_EQ(dialog->params().contentPadding, QMargins(20, 8, 20, 0));
  EXPECT_EQ(dialog->params().titlePadding, QMargins(20, 20, 20, 0));
  testing::saveScreenshot(w.window.get(), "dialog_confirmation_no_message");
  // Closes without an answer, so the captured task can end before the window is destroyed.
  w.topDialog()->close(std::nullopt);
  ASSERT_TRUE(waitUntil([&] { return result->done; }));
}

// Once the keyboard has shown rings, a dialog that opens takes the focus
// into itself: the ring may only show around one of its controls, never
// around a part of it (a ring around the title's box stuck out of the
// rounded corners and crossed the dialog under the title).
TEST(ConfirmationDialogTest, AfterKeyboardUseNoRingShowsOutsideTheDialogsControls) {
  installFocusRings();
  UiTestWindow w;
  auto* below = new QPushButton("Below", w.window.get());
  below->move(8, 8);
  below->show();
  w.window->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(w.window.get()));
  // Setting the focus on a widget that already has it sends no focus event. Clearing it first
  // makes sure that the next line counts as a move made by the keyboard.
  below->clearFocus();
  below->setFocus(Qt::ShortcutFocusReason);
  testing::processPendingEvents();
  ASSERT_NE(focusRingOf(w.window.get()), nullptr) << "the keyboard showed the rings";

  struct Case {
    const char* message;
    const char* picture;
  };
  for (const Case& c : {Case{"", "dialog_no_message_after_keys"}, Case{"Sure?", "dialog_after_keys"}}) {
    SCOPED_TRACE(c.message);
    auto asked = capture(showConfirmationDlg(w.rootPage, "No", c.message, "Back up first?", "Yes"));
    testing::processPendingEvents();
    auto* dialog = find<OstrelAlertDialog>(w, "confirmationDialog");
    ASSERT_NE(dialog, nullptr);
    QWidget* focus = QApplication::focusWidget();
    ASSERT_TRUE(focus && dialog->isAncestorOf(focus)) << "the keys stayed below the dialog";
    // Having no ring is accepted. When there is one, it must surround a button of the dialog.
    if (QWidget* ring = focusRingOf(w.window.get())) {
      // The ring's geometry is compared in the window's coordinates, so the control's corner is
      // mapped there first.
      const QRect control(focus->mapTo(w.window.get(), QPoint(0, 0)), focus->size());
      EXPECT_NE(qobject_cast<QAbstractButton*>(focus), nullptr)
          << "a ring around " << focus->metaObject()->className() << " " << focus->objectName().toStdString();
      // The ring stands 3 px out on each side: a control at (100, 50) of 80 by 30 needs a ring at
      // (97, 47) of 86 by 36.
      EXPECT_EQ(ring->geometry(), control.adjusted(-3, -3, 3, 3));
    }
    testing::saveScreenshot(w.window.get(), c.picture);
    w.topDialog()->close(std::nullopt);
    ASSERT_TRUE(waitUntil([&] { return asked->done; }));
  }
}

TEST(AlertDialogTest, OkClosesItAndAClosedScreenShowsNothing) {
  UiTestWindow w({800, 600}, "fr");
  auto done = capture(showAlertDlg(w.rootPage, "Le coffre a été enregistré.", "Terminé"));
  auto* ok = find(w, "ostrelDialogOk");
  ASSERT_NE(ok, nullptr);
  EXPECT_EQ(ok->text(), "OK");
  testing::saveScreenshot(w.window.get(), "dialog_alert_fr");
  QTest::mouseClick(ok, Qt::LeftButton);
  ASSERT_TRUE(waitUntil([&] { return done->done; }));

  // A screen that has just been closed.
  auto* screen = new QLabel("closed screen");
  auto pushed = capture(w.navigator->push(screen));
  // The alert is asked for right after pop(), before any events run, so the test relies on the
  // widget still existing at that point although its screen is closed.
  w.navigator->pop();
  auto nothing = capture(showAlertDlg(screen, "message", "title"));
  EXPECT_TRUE(nothing->done);
  ASSERT_TRUE(waitUntil([&] { return pushed->done; }));
  // A widget outside the test window has nowhere to show a dialog, so this task also ends at once.
  QWidget detached;
  auto detachedResult = capture(showAlertDlg(&detached, "message", "title"));
  EXPECT_TRUE(detachedResult->done);
  EXPECT_EQ(w.host->topEntry(OverlayLayer::Dialogs), nullptr);
}

TEST(BlockTypePickerTest, ReturnsTheChosenTypeOrNone) {
  UiTestWindow w({800, 700});
  const std::vector<ShortItemType> types{
      {"web_site", "Website"}, {"bank_card", "Bank card"}, {"generic", "Generic"}, {"ssh_key", "SSH key"}};
  auto chosen = capture(showFieldBlockTypePicker(w.rootPage, types));
  EXPECT_EQ(find<QLabel>(w, "ostrelDialogTitle")->text(), "Choose section template");
  auto* picker = find<QWidget>(w, "blockTypePicker");
  EXPECT_LE(picker->width(), 420);
  testing::saveScreenshot(w.window.get(), "dialog_block_type_picker");
  // The row is found by an object name made from the type's id, with bank_card turned into
  // BankCard. The result is the id itself, not the label "Bank card".
  QTest::mouseClick(find<QWidget>(w, "blockTypeBankCard"), Qt::LeftButton);
  ASSERT_TRUE(waitUntil([&] { return chosen->done; }));
  EXPECT_EQ(chosen->value, std::optional<std::string>("bank_card"));

  auto dismissed = capture(showFieldBlockTypePicker(w.rootPage, types));
  clickOutside(w);
  ASSERT_TRUE(waitUntil([&] { return dismissed->done; }));
  EXPECT_EQ(dismissed->value, std::nullopt);
}

TEST(BlockTypePickerTest, LongListsStayWithinSeventyPercentOfTheWindow) {
  UiTestWindow w({600, 500}, "fr");
  std::vector<ShortItemType> types;
  // Thirty entries are meant to need more height than the limit allows.
  for (int i = 0; i < 30; ++i) types.push_back({"t" + std::to_string(i), "Modèle " + std::to_string(i)});
  auto chosen = capture(showFieldBlockTypePicker(w.rootPage, types));
  // 70 percent of the window's 500 px is 350.
  EXPECT_LE(find<QWidget>(w, "blockTypePicker")->height(), 350);
  EXPECT_EQ(find<QLabel>(w, "ostrelDialogTitle")->text(), "Choisir un modèle de section");
  testing::saveScreenshot(w.window.get(), "dialog_block_type_picker_long_fr");
  pressEscape(w);
  ASSERT_TRUE(waitUntil([&] { return chosen->done; }));
}

}  // namespace
}  // namespace ostrel
