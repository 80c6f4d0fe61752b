#include "app/ui/widgets/ostrel_text_field.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QTest>
#include <QVBoxLayout>

#include "app/ui/dialogs/password_input_dialog.h"
#include "tests/support/qt_wait.h"
#include "tests/support/screenshot.h"
#include "tests/support/task_capture.h"
#include "tests/support/ui_test_window.h"

namespace ostrel {
namespace {

using testing::processPendingEvents;
using testing::UiTestWindow;
using testing::waitUntil;

// The label stands in the empty field; once it floats onto the outline the
// hint shows, unless the hint is the same word: then the field stays empty
// rather than show "Password" twice.
TEST(OstrelTextFieldTest, AFloatingLabelIsNotRepeatedByTheHint) {
  struct Case {
    const char* name;
    QString label, hint;
    bool focused;
    QString placeholder;
  };
  const std::vector<Case> cases = {
      {"label in the empty field", "Password", "Password", false, "Password"},
      {"floating label, same hint", "Password", "Password", true, ""},
      {"floating label, other hint", "Name", "Enter a name", true, "Enter a name"},
      {"hint only", "", "Search", true, "Search"},
  };
  UiTestWindow w({400, 200});
  static_cast<QLabel*>(w.rootPage)->clear();
  auto* column = new QVBoxLayout(w.rootPage);
  auto* other = new QLineEdit();
  column->addWidget(other);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto* field = new OstrelTextField({.labelText = c.label, .hintText = c.hint});
    column->addWidget(field);
    QApplication::setActiveWindow(w.window.get());
    if (c.focused)
      field->edit()->setFocus();
    else
      other->setFocus();
    processPendingEvents();
    ASSERT_EQ(field->edit()->hasFocus(), c.focused);
    EXPECT_EQ(field->edit()->placeholderText(), c.placeholder);
    delete field;
  }
}

// The unlock dialog opens with its field focused: its label floats, and no
// placeholder repeats it, in either language.
TEST(OstrelTextFieldTest, TheUnlockDialogShowsItsWordOnce) {
  for (const char* language : {"en", "fr"}) {
    SCOPED_TRACE(language);
    UiTestWindow w({1100, 760}, language);
    QApplication::setActiveWindow(w.window.get());
    auto result = testing::capture(showPasswordInputDlg(w.rootPage, "Unlock Work", {}));
    OstrelTextField* field = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (field = w.window->findChild<OstrelTextField*>("passwordField")) != nullptr; }));
    processPendingEvents();
    ASSERT_TRUE(field->edit()->hasFocus());
    ASSERT_TRUE(field->labelFloats());
    EXPECT_NE(field->edit()->placeholderText(), field->labelText());
    testing::saveScreenshot(w.window.get(), QString("unlock_dialog_focused_%1").arg(language));
    QTest::keyClick(field->edit(), Qt::Key_Escape);
    ASSERT_TRUE(waitUntil([&] { return result->done; }));
  }
}

}  // namespace
}  // namespace ostrel
