/*
 * Checks that dialogs which take passwords empty their fields and close the virtual keyboard at
 * the moment they are cancelled. Each dialog is described by a row that opens it and names its
 * fields. The one test types into those fields, opens a keyboard, presses Cancel, and inspects the
 * same line edits before it waits for the dialog's result.
 */
#include "app/ui/dialogs/secret_alert_dialog.h"

#include <gtest/gtest.h>

#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <functional>
#include <vector>

#include "app/settings/change_app_password_dialog.h"
#include "app/ui/dialogs/password_input_dialog.h"
#include "app/ui/navigation/modal_layer.h"
#include "app/ui/widgets/virtual_keyboard_dismiss.h"
#include "app/ui/widgets/virtual_keyboard_field_button.h"
#include "tests/support/qt_wait.h"
#include "tests/support/task_capture.h"
#include "tests/support/ui_test_window.h"

namespace ostrel {
namespace {

using testing::capture;
using testing::UiTestWindow;
using testing::waitUntil;

// A dialog that takes secrets: how it opens (answering whether it is done)
// and the names of its secret fields.
struct SecretDialog {
  const char* name;
  // Opening gives back a function that tells whether the dialog has answered. The two dialogs have
  // results of different types, and this hides the difference from the test.
  std::function<std::function<bool()>(QWidget* context)> open;
  std::vector<const char*> fields;
};

// The returned functions hold the captured result by value, so it lives for as long as the test
// keeps asking. A new dialog that takes secrets gets its coverage from a row here.
const std::vector<SecretDialog>& secretDialogs() {
  static const std::vector<SecretDialog> all = {
      {"password prompt",
       [](QWidget* context) -> std::function<bool()> {
         auto result = capture(showPasswordInputDlg(context, "Unlock vault"));
         return [result] { return result->done; };
       },
       {"passwordField"}},
      {"change app password",
       [](QWidget* context) -> std::function<bool()> {
         auto result = capture(showChangeAppPasswordDialog(context));
         return [result] { return result->done; };
       },
       {"currentAppPassword", "newAppPassword", "confirmAppPassword"}},
  };
  return all;
}

// Closed with its keyboard open, the dialog empties every secret field and
// closes the keyboard as it closes, before its panel is deleted.
TEST(SecretAlertDialogTest, ClosingWipesEveryFieldAndClosesItsKeyboard) {
  for (const SecretDialog& dialog : secretDialogs()) {
    SCOPED_TRACE(dialog.name);
    UiTestWindow w;
    const std::function<bool()> done = dialog.open(w.rootPage);
    auto* layer = qobject_cast<ModalLayer*>(w.host->topEntry(OverlayLayer::Dialogs));
    ASSERT_NE(layer, nullptr);
    // A guarded pointer turns null when the widget is deleted, so the checks after the click can
    // tell a deleted panel from a living one.
    QPointer<QWidget> panel = layer->panel();
    ASSERT_NE(qobject_cast<SecretAlertDialog*>(panel.data()), nullptr);
    std::vector<QPointer<QLineEdit>> edits;
    for (const char* name : dialog.fields) {
      // The name belongs to the field widget around the line edit, hence the second search inside
      // it.
      edits.emplace_back(panel->findChild<QWidget*>(name)->findChild<QLineEdit*>());
      QTest::keyClicks(edits.back(), "s3cret");
    }
    auto* keyboard = panel->findChild<VirtualKeyboardFieldButton*>();
    QTest::mouseClick(keyboard, Qt::LeftButton);
    ASSERT_TRUE(keyboard->isKeyboardShowing());

    QTest::mouseClick(panel->findChild<QPushButton*>("ostrelDialogCancel"), Qt::LeftButton);
    // Looked at straight after the click and before any wait: the fields can be read only while
    // the panel exists, and the wipe must not depend on their deletion.
    ASSERT_TRUE(panel);
    for (const auto& edit : edits) {
      ASSERT_TRUE(edit);
      EXPECT_EQ(edit->text(), "");
    }
    EXPECT_EQ(VirtualKeyboardDismiss::count(), 0);
    // The result arrives later than the wipe, so it is waited for before the window goes away.
    ASSERT_TRUE(waitUntil(done));
  }
}

}  // namespace
}  // namespace ostrel
