/*
 * Drives the password prompt with simulated keys and clicks in a test window and checks both the
 * widgets and the returned value. Each test starts the dialog coroutine through capture(), finds
 * the widgets by object name, acts on them, and then waits for result->done before reading
 * result->value. The cases cover typing and confirming, a rejected check, the visibility and clear
 * buttons, Escape and outside clicks, and the French texts.
 */
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

#include "app/dialogs/common_dialogs.h"
#include "app/dialogs/password_input_dialog.h"
#include "app/ui/navigation/modal_layer.h"
#include "app/ui/widgets/ostrel_dialog_style.h"
#include "app/ui/widgets/virtual_keyboard_dismiss.h"
#include "tests/app/ui_test_window.h"
#include "tests/support/qt_wait.h"
#include "tests/support/screenshot.h"
#include "tests/support/task_capture.h"

namespace ostrel {
namespace {

using testing::capture;
using testing::UiTestWindow;
using testing::waitUntil;

// Gives nullptr when no child has both this name and type; the type defaults to QPushButton.
template <class T = QPushButton>
T* find(UiTestWindow& w, const char* name) {
  return w.window->findChild<T*>(name);
}

ModalLayer* topDialog(UiTestWindow& w) { return qobject_cast<ModalLayer*>(w.host->topEntry(OverlayLayer::Dialogs)); }

// The point lies near the top left corner of the layer, away from the panel.
void clickOutside(UiTestWindow& w) { QTest::mouseClick(topDialog(w), Qt::LeftButton, {}, QPoint(4, 4)); }

// Keys go to the focused widget, as real ones would, or to the window when nothing has focus.
void pressEscape(UiTestWindow& w, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
  QWidget* focus = QApplication::focusWidget();
  QTest::keyClick(focus ? focus : w.window.get(), Qt::Key_Escape, modifiers);
}

// GoogleTest creates a new fixture for each test, so every one starts with its own window. edit()
// dereferences the found field and may be called only while the dialog is open.
struct PasswordPromptTest : ::testing::Test {
  QLineEdit* edit() { return w.window->findChild<QWidget*>("passwordField")->findChild<QLineEdit*>(); }
  QWidget* errorBox() { return w.window->findChild<QWidget*>("passwordErrorBox"); }
  // The box exists as long as the dialog does. isVisible() is also false when a parent is hidden,
  // and it is the parent that the prompt hides.
  bool errorShown() { return errorBox() && errorBox()->isVisible(); }
  UiTestWindow w;
};

TEST_F(PasswordPromptTest, OkOnlyWithTextAndReturnsIt) {
  auto result = capture(showPasswordInputDlg(w.rootPage, "Unlock vault", {.hintText = "Enter the vault password"}));
  // The prompt is built before the coroutine first suspends, so its widgets can be looked up
  // without waiting.
  auto* ok = find(w, "ostrelDialogConfirm");
  EXPECT_FALSE(ok->isEnabled());
  EXPECT_TRUE(edit()->hasFocus());
  EXPECT_EQ(edit()->echoMode(), QLineEdit::Password);
  QTest::keyClick(edit(), Qt::Key_Return);  // empty: nothing
  // Lets the event loop run, so that a close queued by mistake would show up in result->done.
  QTest::qWait(10);
  EXPECT_FALSE(result->done);
  testing::saveScreenshot(w.window.get(), "dialog_password_empty");
  QTest::keyClicks(edit(), "s3cret");
  EXPECT_TRUE(ok->isEnabled());
  testing::saveScreenshot(w.window.get(), "dialog_password_typed");
  QTest::mouseClick(ok, Qt::LeftButton);
  ASSERT_TRUE(waitUntil([&] { return result->done; }));
  EXPECT_EQ(result->value, std::optional<QString>("s3cret"));
}

TEST_F(PasswordPromptTest, FailedCheckShowsTheErrorUntilTheNextKeystroke) {
  QStringList checked;
  // Records each text it is asked about, so the test can also prove how often and in what order
  // the check ran.
  auto check = [&](QString text) -> QCoro::Task<bool> {
    checked << text;
    co_return text == "right";
  };
  auto result = capture(showPasswordInputDlg(w.rootPage, "Unlock vault", {.confirmPassword = check}));
  EXPECT_FALSE(errorShown());
  QTest::keyClicks(edit(), "wrong");
  QTest::keyClick(edit(), Qt::Key_Return);
  ASSERT_TRUE(waitUntil([&] { return errorShown(); }));
  EXPECT_EQ(edit()->text(), "wrong");
  EXPECT_FALSE(result->done);
  EXPECT_EQ(w.window->findChild<QLabel*>("passwordErrorText")->text(), "Password error");
  testing::saveScreenshot(w.window.get(), "dialog_password_error");
  // Leaves "wron" in the field. The error goes within the key event itself, so no wait is needed.
  QTest::keyClick(edit(), Qt::Key_Backspace);
  EXPECT_FALSE(errorShown());
  // The selection makes the typing replace the rest; otherwise the field would hold "wronright".
  edit()->selectAll();
  QTest::keyClicks(edit(), "right");
  QTest::mouseClick(find(w, "ostrelDialogConfirm"), Qt::LeftButton);
  ASSERT_TRUE(waitUntil([&] { return result->done; }));
  EXPECT_EQ(result->value, std::optional<QString>("right"));
  // Exactly two checks: editing the text between the submits starts none.
  EXPECT_EQ(checked, (QStringList{"wrong", "right"}));
}

TEST_F(PasswordPromptTest, ToggleShowsTheTextAndClearEmptiesTheField) {
  auto result = capture(showPasswordInputDlg(w.rootPage, "Unlock vault"));
  auto* toggle = w.window->findChild<QToolButton*>("passwordVisibilityToggle");
  auto* clear = w.window->findChild<QToolButton*>("passwordClear");
  EXPECT_FALSE(clear->isVisible());
  EXPECT_EQ(toggle->toolTip(), "Show password");
  QTest::keyClicks(edit(), "abc");
  EXPECT_TRUE(clear->isVisible());
  EXPECT_EQ(clear->focusPolicy(), Qt::NoFocus);  // out of the Tab order
  EXPECT_NE(toggle->focusPolicy(), Qt::NoFocus);
  QTest::mouseClick(toggle, Qt::LeftButton);
  EXPECT_EQ(edit()->echoMode(), QLineEdit::Normal);
  EXPECT_EQ(toggle->toolTip(), "Hide password");
  QTest::mouseClick(clear, Qt::LeftButton);
  EXPECT_TRUE(edit()->text().isEmpty());
  // The prompt sets the focus a second time from a queued timer, so the test polls for it.
  ASSERT_TRUE(waitUntil([&] { return edit()->hasFocus(); }));
  QTest::mouseClick(find(w, "ostrelDialogCancel"), Qt::LeftButton);
  ASSERT_TRUE(waitUntil([&] { return result->done; }));
  EXPECT_EQ(result->value, std::nullopt);
}

TEST_F(PasswordPromptTest, EscapeClosesTheKeyboardFirstAndAClickOutsideNothing) {
  auto result = capture(showPasswordInputDlg(w.rootPage, "Unlock vault"));
  // Neither a click beside the panel nor Shift+Escape may close the dialog; the wait gives a late
  // close time to appear.
  clickOutside(w);
  pressEscape(w, Qt::ShiftModifier);
  QTest::qWait(20);
  EXPECT_FALSE(result->done);
  int keyboardClosed = 0;
  int key = 0;
  // Stands in for an open on-screen keyboard, with the address of `key` as its identity. The
  // closer removes itself when called, so the first Escape is used up here and the second reaches
  // the dialog.
  VirtualKeyboardDismiss::registerCloser(&key, [&] {
    ++keyboardClosed;
    VirtualKeyboardDismiss::unregisterCloser(&key);
  });
  pressEscape(w);
  QTest::qWait(20);
  EXPECT_EQ(keyboardClosed, 1);
  EXPECT_FALSE(result->done);
  pressEscape(w);
  ASSERT_TRUE(waitUntil([&] { return result->done; }));
  EXPECT_EQ(result->value, std::nullopt);
}

// Builds its own window because the fixture's has no language set. The check rejects everything,
// which is the way to bring up the error text.
TEST(PasswordPromptFrenchTest, SpeaksFrench) {
  UiTestWindow w({800, 600}, "fr");
  auto result = capture(showPasswordInputDlg(w.rootPage, "Déverrouiller le coffre",
                                             {.confirmPassword = [](QString) -> QCoro::Task<bool> { co_return false; }}));
  EXPECT_EQ(find(w, "ostrelDialogCancel")->text(), "Annuler");
  EXPECT_EQ(find(w, "ostrelDialogConfirm")->text(), "OK");
  auto* edit = w.window->findChild<QWidget*>("passwordField")->findChild<QLineEdit*>();
  // The placeholder comes from the same localized text as the field's label.
  EXPECT_EQ(edit->placeholderText(), "Mot de passe");
  QTest::keyClicks(edit, "x");
  QTest::keyClick(edit, Qt::Key_Return);
  ASSERT_TRUE(waitUntil([&] { return w.window->findChild<QWidget*>("passwordErrorBox")->isVisible(); }));
  EXPECT_EQ(w.window->findChild<QLabel*>("passwordErrorText")->text(), "Erreur de mot de passe");
  testing::saveScreenshot(w.window.get(), "dialog_password_error_fr");
  // Closes the layer directly, so the coroutine finishes while the window still exists.
  topDialog(w)->close(std::nullopt);
  ASSERT_TRUE(waitUntil([&] { return result->done; }));
}

}  // namespace
}  // namespace ostrel
