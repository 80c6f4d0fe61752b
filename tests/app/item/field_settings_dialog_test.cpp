/*
 * Drives the text field settings dialog in a test window and checks the settings it hands back. A
 * test opens the dialog as a captured task, works its radio buttons and inputs, presses Apply or
 * Cancel, and then reads the outcome: a FieldSettings record after Apply, an empty optional after
 * Cancel. The fixture keeps the open dialog in a QPointer that its helpers read, so open() has to
 * come before pick(), the edit accessors and apply().
 */
#include "app/item/field_settings_dialog.h"

#include <gtest/gtest.h>
#include <QAbstractButton>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

#include "app/ui/widgets/ostrel_text_field.h"
#include "tests/support/looks_scan.h"
#include "tests/support/qt_wait.h"
#include "tests/support/screenshot.h"
#include "tests/support/task_capture.h"
#include "tests/support/test_services.h"
#include "tests/support/ui_test_window.h"

namespace ostrel {
namespace {

using testing::capture;
using testing::processPendingEvents;
using testing::UiTestWindow;
using testing::waitUntil;

class FieldSettingsDialogTest : public ::testing::Test {
 protected:
  using Result = std::shared_ptr<testing::Captured<std::optional<FieldSettings>>>;
  // Starts the dialog task and returns its captured outcome, which stays unfinished until a button
  // ends the dialog. The wait's predicate also stores the dialog it finds in the fixture.
  Result open(const QString& name, FieldSettings settings) {
    auto result = capture(showTextFieldSettingsDlg(w.rootPage, name, std::move(settings)));
    EXPECT_TRUE(waitUntil([&] { return (dialog = w.window->findChild<TextFieldSettingsDialog*>()) != nullptr; }));
    processPendingEvents();
    return result;
  }
  // The mode's name plus "Radio" is the button's object name: "fieldModeList" finds
  // "fieldModeListRadio".
  void pick(const char* mode) { dialog->findChild<QRadioButton*>(QString(mode) + "Radio")->click(); }
  QLineEdit* nameEdit() { return dialog->nameField()->edit(); }
  QLineEdit* patternEdit() { return dialog->findChild<OstrelTextField*>("fieldSettingsPattern")->edit(); }
  QPlainTextEdit* listEdit() { return dialog->findChild<QPlainTextEdit*>("fieldSettingsList"); }
  // The value is read once done is set, as the task may end some time after the click. A missing
  // value fails the expectation, and value_or then lets the test run on with a default record.
  FieldSettings apply(const Result& result) {
    dialog->applyButton()->click();
    EXPECT_TRUE(waitUntil([&] { return result->done; }));
    EXPECT_TRUE(result->value);
    return result->value.value_or(FieldSettings{});
  }
  // The window goes while the services are still alive, and the events it leaves behind are run
  // before those are destroyed too. The reference w dangles from here on.
  void TearDown() override {
    window.reset();
    processPendingEvents();
  }

  testing::TestServices services;
  std::unique_ptr<UiTestWindow> window = std::make_unique<UiTestWindow>(QSize(640, 900));
  UiTestWindow& w = *window;
  QPointer<TextFieldSettingsDialog> dialog;
};

// A record as the field row builds it.
FieldSettings rowSettings(const char* type, bool hidden, bool multiline, bool protectedFlag) {
  FieldSettings s;
  s.fieldType = type;
  s.hidden = hidden;
  s.multiline = multiline;
  s.passwordProtected = protectedFlag;
  // Limit, values and pattern are filled in whatever the type, so a test can see which of them the
  // dialog keeps for the chosen mode.
  s.onlyNumbers = true;
  s.maxLength = 12;
  s.values = std::vector<std::string>{"a", "b"};
  s.textPattern = "XX";
  return s;
}

TEST_F(FieldSettingsDialogTest, AddFieldNeedsANameBeforeApply) {
  auto result = open("", FieldSettings());
  EXPECT_EQ(dialog->selectedMode(), FieldSettingsMode::plain);
  EXPECT_FALSE(dialog->applyButton()->isEnabled());
  QTest::keyClicks(nameEdit(), "   ");
  EXPECT_FALSE(dialog->applyButton()->isEnabled());
  QTest::keyClicks(nameEdit(), "PIN");
  EXPECT_TRUE(dialog->applyButton()->isEnabled());
  EXPECT_TRUE(patternEdit()->isVisible());
  testing::saveScreenshot(w.window.get(), "field_settings_dialog");
  EXPECT_EQ(testing::nativeRadioButtonsShown(w.window.get()), QStringList());
  QTest::keyClicks(patternEdit(), "XXXX-XX");
  const FieldSettings out = apply(result);
  EXPECT_EQ(out.label, "   PIN") << "untrimmed; callers trim";
  EXPECT_EQ(out.textPattern, "XXXX-XX");
  EXPECT_EQ(out.fieldType, "text");
  EXPECT_FALSE(out.hidden || out.multiline || out.passwordProtected) << "no mode chosen: the flags as they came";
  EXPECT_EQ(out.maxLength, std::nullopt) << "no limit stays none";
}

TEST_F(FieldSettingsDialogTest, ChosenModeSettlesTypeFlagsPatternAndValues) {
  struct Case {
    const char* mode;
    const char* type;
    bool hidden, multiline, protectedFlag, pattern, values;
  };
  // The starting record is a list with both a pattern and values. Plain and hidden keep the
  // pattern, and none of these five modes keeps the values; onlyNumbers and the limit of 12 pass
  // through whichever mode is picked.
  const Case cases[] = {
      {"fieldModePlain", "text", false, false, false, true, false},
      {"fieldModeHidden", "text", true, false, false, true, false},
      {"fieldModeProtected", "text", false, false, true, false, false},
      {"fieldModeMultiline", "text", false, true, false, false, false},
      {"fieldModeTotp", "totp", false, false, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    auto result = open("Code", rowSettings("list", false, false, false));
    EXPECT_EQ(dialog->selectedMode(), FieldSettingsMode::list);
    EXPECT_EQ(listEdit()->toPlainText(), "a\nb");
    pick(c.mode);
    const FieldSettings out = apply(result);
    EXPECT_EQ(out.fieldType, c.type);
    EXPECT_EQ(out.hidden, c.hidden);
    EXPECT_EQ(out.multiline, c.multiline);
    EXPECT_EQ(out.passwordProtected, c.protectedFlag);
    EXPECT_EQ(out.textPattern.has_value(), c.pattern);
    EXPECT_EQ(out.values.has_value(), c.values);
    EXPECT_TRUE(out.onlyNumbers);
    EXPECT_EQ(out.maxLength, 12);
    // Lets the closed dialog go before the next open() searches the window by type, which could
    // otherwise find the old one.
    processPendingEvents();
  }
}

TEST_F(FieldSettingsDialogTest, ListTextBecomesTrimmedValuesAndFlagsComeBackUnchosen) {
  auto result = open("Colour", rowSettings("text", false, false, false));
  pick("fieldModeList");
  // Lines are trimmed, blank ones dropped, and order and repeats kept: the five lines here give
  // red, green, red.
  listEdit()->setPlainText("  red\n\n green \nred\n   ");
  EXPECT_TRUE(listEdit()->isVisible());
  EXPECT_FALSE(patternEdit()->isVisible());
  FieldSettings out = apply(result);
  EXPECT_EQ(out.values, (std::vector<std::string>{"red", "green", "red"}));
  processPendingEvents();

  // Hidden and multiline at once: opens on multiline, both flags kept.
  result = open("Notes", rowSettings("text", true, true, false));
  EXPECT_EQ(dialog->selectedMode(), FieldSettingsMode::multiline);
  // No mode is picked, so both flags come back as they went in; the pattern and the values are
  // dropped all the same.
  out = apply(result);
  EXPECT_TRUE(out.hidden);
  EXPECT_TRUE(out.multiline);
  EXPECT_FALSE(out.textPattern);
  EXPECT_FALSE(out.values);
}

TEST_F(FieldSettingsDialogTest, CancelGivesNothingAfterChanges) {
  auto result = open("Name", rowSettings("text", false, false, false));
  QTest::keyClicks(nameEdit(), "x");
  pick("fieldModeTotp");
  dialog->cancelButton()->click();
  // Cancelling shows as a finished task with an empty value; the typed letter and the new mode are
  // gone with the dialog.
  ASSERT_TRUE(waitUntil([&] { return result->done; }));
  EXPECT_FALSE(result->value);
}

TEST(FieldSettingsDialogFrenchTest, SpeaksFrench) {
  testing::TestServices services;
  UiTestWindow fr({640, 900}, "fr");
  auto result = capture(showTextFieldSettingsDlg(fr.rootPage, "Code", rowSettings("text", true, false, false)));
  TextFieldSettingsDialog* dialog = nullptr;
  ASSERT_TRUE(waitUntil([&] { return (dialog = fr.window->findChild<TextFieldSettingsDialog*>()) != nullptr; }));
  processPendingEvents();
  EXPECT_EQ(dialog->applyButton()->text(), "Appliquer");
  testing::saveScreenshot(fr.window.get(), "field_settings_dialog_fr");
  // The task has to end before the local window and services are destroyed, so the dialog is
  // cancelled and awaited though its result is not looked at.
  dialog->cancelButton()->click();
  ASSERT_TRUE(waitUntil([&] { return result->done; }));
}

}  // namespace
}  // namespace ostrel
