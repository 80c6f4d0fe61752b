/*
 * Tests the password prompt from opening to result: typing, submitting, cancelling, and the
 * optional check that can refuse a password and keep the prompt open. The fixture opens a prompt,
 * remembers its panel and finds the controls inside it by object name, while the captured result
 * shows whether the task has ended. Where a test needs to act while a check is running, it
 * supplies one that waits on a gate and completes that gate itself. Prompts are ended before a
 * test returns, so that no task is left waiting on a destroyed window.
 */
#include "app/ui/dialogs/password_input_dialog.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <stdexcept>

#include "app/ui/navigation/modal_layer.h"
#include "app/ui/navigation/pending_result.h"
#include "app/ui/widgets/secure_virtual_keyboard.h"
#include "app/ui/widgets/virtual_keyboard_dismiss.h"
#include "app/ui/widgets/virtual_keyboard_field_button.h"
#include "tests/support/qt_wait.h"
#include "tests/support/screenshot.h"
#include "tests/support/task_capture.h"
#include "tests/support/ui_test_window.h"

namespace ostrel {
namespace {

using testing::capture;
using testing::processPendingEvents;
using testing::UiTestWindow;
using testing::waitUntil;
using Result = std::shared_ptr<testing::Captured<std::optional<QString>>>;

// A check the test answers when it likes, recording what it was asked.
struct GatedCheck {
  QStringList asked;
  // The check is suspended here until the test calls complete(). A completed gate keeps its
  // answer, so a second question needs a new one.
  PendingResult gate;
  PasswordInputOptions options() {
    // The callback holds a pointer to this object, so the object must outlive the prompt and a
    // check that still waits on the gate.
    return {.confirmPassword = [this](QString text) -> QCoro::Task<bool> {
      asked << text;
      const auto answer = co_await gate;
      // A gate completed without a value counts as a refusal, like false.
      co_return answer && answer->toBool();
    }};
  }
};

// Keeps one window for the test and the panel of the prompt opened last. Call open() before the
// lookups, since they search only inside that panel.
struct PasswordInputDialogTest : ::testing::Test {
  Result open(PasswordInputOptions options = {}, const QString& title = "Unlock vault") {
    auto result = capture(showPasswordInputDlg(w.rootPage, title, std::move(options)));
    // Closed prompts may linger until deleted: take the one on top.
    ModalLayer* layer = w.topDialog();
    // Refreshed on each open(), so lookups after a second open() do not reach into the earlier
    // prompt.
    dialog = layer != nullptr ? layer->panel() : nullptr;
    return result;
  }
  template <class T = QPushButton>
  T* find(const char* name) {
    return dialog ? dialog->findChild<T*>(name) : nullptr;
  }
  // Does not check for null, so it may be used only while a prompt is open.
  QLineEdit* edit() { return find<QWidget>("passwordField")->findChild<QLineEdit*>(); }
  bool errorShown() {
    auto* box = find<QWidget>("passwordErrorBox");
    // The box may exist while hidden, so finding it is not enough to say that an error shows.
    return box != nullptr && box->isVisible();
  }
  VirtualKeyboardFieldButton* keyboardButton() {
    return find<VirtualKeyboardFieldButton>("virtualKeyboardFieldButton");
  }
  void pressEscape(Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QWidget* focus = QApplication::focusWidget();
    QTest::keyClick(focus ? focus : w.window.get(), Qt::Key_Escape, modifiers);
  }
  static void finish(const Result& result) {
    // A failed ASSERT returns from this helper only. The test is marked as failed, but its
    // remaining lines still run.
    ASSERT_TRUE(waitUntil([&] { return result->done; }));
  }

  UiTestWindow w;
  // Qt sets this pointer to null when the panel is deleted, so find() then gives null rather than
  // reading freed memory.
  QPointer<QWidget> dialog;
};

TEST_F(PasswordInputDialogTest, OpensFocusedAndObscuredWithOkDisabledUntilTextIsTyped) {
  auto result = open({.hintText = "Enter the vault password"});
  ASSERT_TRUE(dialog);
  auto* ok = find("ostrelDialogConfirm");
  EXPECT_EQ(find<QLabel>("passwordPromptTitle")->text(), "Unlock vault");
  EXPECT_EQ(find<QLabel>("passwordHint")->text(), "Enter the vault password");
  EXPECT_EQ(edit()->placeholderText(), "Password");
  // Asks the window for its own focus widget, which does not depend on the window being the active
  // one on the desktop.
  EXPECT_EQ(w.window->focusWidget(), edit());
  EXPECT_EQ(edit()->echoMode(), QLineEdit::Password);
  EXPECT_TRUE(edit()->inputMethodHints().testFlag(Qt::ImhSensitiveData));
  EXPECT_FALSE(errorShown());
  EXPECT_FALSE(ok->isEnabled());
  QTest::keyClick(edit(), Qt::Key_Return);  // the done key on an empty field does nothing
  // Gives a submission the chance to go through before the test states that there was none.
  processPendingEvents();
  EXPECT_FALSE(result->done);
  testing::saveScreenshot(w.window.get(), "dialog_password_empty");
  QTest::keyClicks(edit(), "s3cret");
  EXPECT_TRUE(ok->isEnabled());
  testing::saveScreenshot(w.window.get(), "dialog_password_typed");
  find("ostrelDialogCancel")->click();
  finish(result);
}

// Every way of submitting hands back the typed text and wipes the field.
TEST_F(PasswordInputDialogTest, SubmitsWithOkEnterOrTheKeyboardsEnterAndWipesTheField) {
  // Each entry gets the fixture as an argument and looks up its controls when it is called, so it
  // works on the prompt of the current round.
  const std::vector<std::pair<const char*, std::function<void(PasswordInputDialogTest&)>>> ways = {
      {"OK", [](PasswordInputDialogTest& t) { QTest::mouseClick(t.find("ostrelDialogConfirm"), Qt::LeftButton); }},
      {"Enter", [](PasswordInputDialogTest& t) { QTest::keyClick(t.edit(), Qt::Key_Return); }},
      {"keyboard Enter",
       [](PasswordInputDialogTest& t) {
         QTest::mouseClick(t.keyboardButton(), Qt::LeftButton);
         ASSERT_TRUE(t.keyboardButton()->isKeyboardShowing());
         SecureVirtualKeyboard* keyboard = t.keyboardButton()->keyboard();
         QTest::mouseClick(keyboard->findChild<QWidget*>("secureKeyboardEnter"), Qt::LeftButton);
       }},
  };
  for (const auto& [name, submit] : ways) {
    SCOPED_TRACE(name);
    auto result = open();
    // Held apart from the fixture's lookup, because the field has to be read after the submission
    // and may be deleted once events run.
    QPointer<QLineEdit> field = edit();
    QTest::keyClicks(field, "s3cret");
    submit(*this);
    // Wiped as the dialog closes, before the panel is deleted.
    ASSERT_TRUE(field);
    EXPECT_TRUE(field->text().isEmpty());
    finish(result);
    EXPECT_EQ(result->value, std::optional<QString>("s3cret"));
    // Checked after each way, so a dismiss entry left behind by the on-screen keyboard would show
    // up as a count above 0.
    EXPECT_EQ(VirtualKeyboardDismiss::count(), 0);
    // The next round must not find the layer of this one still on top.
    ASSERT_TRUE(waitUntil([&] { return w.topDialog() == nullptr; }));
  }
}

TEST_F(PasswordInputDialogTest, CancelEscapeAndAClickOutside) {
  // Cancel and plain Esc give none and wipe the field.
  const std::vector<std::pair<const char*, std::function<void(PasswordInputDialogTest&)>>> ways = {
      {"Cancel", [](PasswordInputDialogTest& t) { QTest::mouseClick(t.find("ostrelDialogCancel"), Qt::LeftButton); }},
      {"Esc", [](PasswordInputDialogTest& t) { t.pressEscape(); }},
  };
  for (const auto& [name, dismiss] : ways) {
    SCOPED_TRACE(name);
    auto result = open();
    QPointer<QLineEdit> field = edit();
    QTest::keyClicks(field, "typed");
    // Neither a click on the scrim nor Shift+Esc closes it.
    QTest::mouseClick(w.topDialog(), Qt::LeftButton, {}, QPoint(4, 4));
    pressEscape(Qt::ShiftModifier);
    // Runs pending events, so that a close started by the click or by Shift+Esc would be seen by
    // the checks that follow.
    processPendingEvents();
    EXPECT_FALSE(result->done);
    EXPECT_EQ(field->text(), "typed");
    dismiss(*this);
    finish(result);
    EXPECT_EQ(result->value, std::nullopt);
    // finish() runs events, which may already have deleted the field. The wipe can be checked only
    // while it still exists.
    if (field) {
      EXPECT_TRUE(field->text().isEmpty());
    }
    ASSERT_EQ(w.topDialog(), nullptr);
  }
}

TEST_F(PasswordInputDialogTest, EscapeClosesTheOpenKeyboardFirstThenThePrompt) {
  auto result = open();
  QTest::mouseClick(keyboardButton(), Qt::LeftButton);
  ASSERT_TRUE(keyboardButton()->isKeyboardShowing());
  // The first Esc is used up by the on-screen keyboard. The prompt and its task must be untouched
  // until the second one.
  pressEscape();
  processPendingEvents();
  EXPECT_FALSE(keyboardButton()->isKeyboardShowing());
  EXPECT_FALSE(result->done);
  pressEscape();
  finish(result);
  EXPECT_EQ(result->value, std::nullopt);
}

TEST_F(PasswordInputDialogTest, AWrongPasswordKeepsThePromptOpenWithTheErrorUntilTheNextKeystroke) {
  GatedCheck check;
  auto result = open(check.options());
  QTest::keyClicks(edit(), "wrong");
  QTest::keyClick(edit(), Qt::Key_Return);
  // Busy while the check runs: nothing can be edited, submitted or cancelled.
  ASSERT_EQ(check.asked, QStringList{"wrong"});
  EXPECT_FALSE(find<QWidget>("passwordField")->isEnabled());
  EXPECT_FALSE(find("ostrelDialogConfirm")->isEnabled());
  EXPECT_FALSE(find("ostrelDialogCancel")->isEnabled());
  EXPECT_FALSE(keyboardButton()->isEnabled());
  // A second Return during the check must not ask again, so the number of questions stays at 1.
  QTest::keyClick(edit(), Qt::Key_Return);
  EXPECT_EQ(check.asked.size(), 1);

  // Resumes the waiting check with a refusal. The prompt reacts through the event loop, hence the
  // wait for the error.
  check.gate.complete(false);
  ASSERT_TRUE(waitUntil([&] { return errorShown(); }));
  EXPECT_FALSE(result->done);
  // The refused text stays in the field, so the user can correct it instead of typing it all
  // again.
  EXPECT_EQ(edit()->text(), "wrong");
  EXPECT_TRUE(find<QWidget>("passwordField")->isEnabled());
  EXPECT_TRUE(find("ostrelDialogConfirm")->isEnabled());
  EXPECT_EQ(find<QLabel>("passwordErrorText")->text(), "Password error");
  testing::saveScreenshot(w.window.get(), "dialog_password_error");
  QTest::keyClick(edit(), Qt::Key_Backspace);
  EXPECT_FALSE(errorShown());

  // The first gate has already been answered with false. It is replaced before the next
  // submission, or the second check would get that old answer.
  check.gate = PendingResult();
  // With everything selected, the typed text replaces "wrong" instead of being added to it.
  edit()->selectAll();
  QTest::keyClicks(edit(), "right");
  QTest::mouseClick(find("ostrelDialogConfirm"), Qt::LeftButton);
  // Completed after the click, so the check is already waiting on the new gate when the answer
  // comes.
  check.gate.complete(true);
  finish(result);
  EXPECT_EQ(result->value, std::optional<QString>("right"));
  EXPECT_EQ(check.asked, (QStringList{"wrong", "right"}));
}

TEST_F(PasswordInputDialogTest, KeyboardEditsAndTheClearButtonRemoveTheError) {
  // This check refuses without suspending, so no gate is needed to bring up the error.
  auto result = open({.confirmPassword = [](QString) -> QCoro::Task<bool> { co_return false; }});
  QTest::keyClicks(edit(), "bad");
  QTest::keyClick(edit(), Qt::Key_Return);
  ASSERT_TRUE(waitUntil([&] { return errorShown(); }));
  QTest::mouseClick(keyboardButton(), Qt::LeftButton);
  SecureVirtualKeyboard* keyboard = keyboardButton()->keyboard();
  // This edit comes from the on-screen keyboard instead of a key event, and has to remove the
  // error just the same.
  QTest::mouseClick(keyboard->findChild<QWidget*>("secureKeyboardBackspace"), Qt::LeftButton);
  EXPECT_EQ(edit()->text(), "ba");
  EXPECT_FALSE(errorShown());
  keyboardButton()->hideKeyboard();

  // Submits the shortened "ba", which is refused too and brings the error back for the clear
  // button to remove.
  QTest::keyClick(edit(), Qt::Key_Return);
  ASSERT_TRUE(waitUntil([&] { return errorShown(); }));
  auto* clear = find<QToolButton>("passwordFieldClear");
  ASSERT_TRUE(clear->isVisible());
  QTest::mouseClick(clear, Qt::LeftButton);
  EXPECT_TRUE(edit()->text().isEmpty());
  EXPECT_FALSE(errorShown());
  EXPECT_FALSE(clear->isVisible());
  EXPECT_FALSE(find("ostrelDialogConfirm")->isEnabled());
  // The focus may return to the field only after further events, so it is waited for rather than
  // checked at once.
  ASSERT_TRUE(waitUntil([&] { return w.window->focusWidget() == edit(); }));
  find("ostrelDialogCancel")->click();
  finish(result);
}

TEST_F(PasswordInputDialogTest, EscapeWhileTheCheckRunsClosesWithNoneAndIgnoresTheLateAnswer) {
  GatedCheck check;
  auto result = open(check.options());
  QTest::keyClicks(edit(), "slow");
  QTest::keyClick(edit(), Qt::Key_Return);
  ASSERT_EQ(check.asked.size(), 1);
  pressEscape();
  finish(result);
  EXPECT_EQ(result->value, std::nullopt);
  ASSERT_EQ(w.topDialog(), nullptr);
  // Answers true after the prompt is gone. The result must stay empty and not turn into "slow".
  check.gate.complete(true);
  processPendingEvents();
  EXPECT_EQ(result->value, std::nullopt);
}

TEST_F(PasswordInputDialogTest, ACheckThatThrowsCountsAsAWrongPassword) {
  // The lambda contains no co_await or co_return, so it is a plain function and not a coroutine.
  // The exception leaves the call itself, before there is a task to await, and the prompt has to
  // catch it there.
  auto result =
      open({.confirmPassword = [](QString) -> QCoro::Task<bool> { throw std::runtime_error("store unavailable"); }});
  QTest::keyClicks(edit(), "pw");
  QTest::keyClick(edit(), Qt::Key_Return);
  ASSERT_TRUE(waitUntil([&] { return errorShown(); }));
  EXPECT_FALSE(result->done);
  EXPECT_TRUE(find("ostrelDialogCancel")->isEnabled());
  find("ostrelDialogCancel")->click();
  finish(result);
}

TEST_F(PasswordInputDialogTest, ToggleShowsTheTextAndTheQrButtonFollowsScanQr) {
  for (bool scanQr : {true, false}) {
    SCOPED_TRACE(scanQr);
    auto result = open({.scanQr = scanQr});
    // Comparing the presence of the button with the option covers both rounds: it must exist for
    // true and be absent for false.
    EXPECT_EQ(find<QWidget>("passwordQrScanFieldButton") != nullptr, scanQr);
    EXPECT_NE(keyboardButton(), nullptr);
    auto* toggle = find<QToolButton>("passwordVisibilityToggle");
    EXPECT_EQ(toggle->toolTip(), "Show password");
    QTest::keyClicks(edit(), "abc");
    QTest::mouseClick(toggle, Qt::LeftButton);
    EXPECT_EQ(edit()->echoMode(), QLineEdit::Normal);
    EXPECT_EQ(toggle->toolTip(), "Hide password");
    if (scanQr) testing::saveScreenshot(w.window.get(), "dialog_password_visible");
    QTest::mouseClick(toggle, Qt::LeftButton);
    EXPECT_EQ(edit()->echoMode(), QLineEdit::Password);
    find("ostrelDialogCancel")->click();
    finish(result);
    // Makes sure that this prompt is gone before the next round opens its own.
    ASSERT_EQ(w.topDialog(), nullptr);
  }
}

// Runs without the fixture because it needs a window set to French, so it finds the panel by name
// in the window.
TEST(PasswordPromptFrenchTest, SpeaksFrench) {
  UiTestWindow w({800, 600}, "fr");
  auto result = capture(showPasswordInputDlg(w.rootPage, "Déverrouiller le coffre",
                                             {.confirmPassword = [](QString) -> QCoro::Task<bool> { co_return false; },
                                              .hintText = "Saisissez le mot de passe du coffre"}));
  auto* dialog = w.window->findChild<QWidget*>("passwordInputDialog");
  EXPECT_EQ(dialog->findChild<QPushButton*>("ostrelDialogCancel")->text(), "Annuler");
  EXPECT_EQ(dialog->findChild<QPushButton*>("ostrelDialogConfirm")->text(), "OK");
  auto* edit = dialog->findChild<QWidget*>("passwordField")->findChild<QLineEdit*>();
  EXPECT_EQ(edit->placeholderText(), "Mot de passe");
  // The text itself does not matter: the check refuses everything, and the field just must not be
  // empty for Return to submit.
  QTest::keyClicks(edit, "x");
  QTest::keyClick(edit, Qt::Key_Return);
  ASSERT_TRUE(waitUntil([&] { return dialog->findChild<QWidget*>("passwordErrorBox")->isVisible(); }));
  EXPECT_EQ(dialog->findChild<QLabel*>("passwordErrorText")->text(), "Erreur de mot de passe");
  testing::saveScreenshot(w.window.get(), "dialog_password_error_fr");
  // Cancel is usable again after the refused check, and it ends the task with no value.
  dialog->findChild<QPushButton*>("ostrelDialogCancel")->click();
  ASSERT_TRUE(waitUntil([&] { return result->done; }));
  EXPECT_EQ(result->value, std::nullopt);
}

}  // namespace
}  // namespace ostrel
