/*
 * Checks the inline editor for a field's name: what it reports while typing, what the line below
 * it shows, and how its buttons and drag data reach the row. make() wires the callbacks to fixture
 * members, so a test acts on the widget and then reads labels, settingsContext, deletes or ends.
 * Those members gather over the whole test, so one that checks a second phase must clear labels or
 * count on from the earlier value.
 */
#include "app/item/field_edit_label_mode.h"

#include <gtest/gtest.h>
#include <QAbstractButton>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QTest>

#include "app/item/field_row_controls.h"
#include "tests/support/qt_wait.h"
#include "tests/support/screenshot.h"
#include "tests/support/test_services.h"
#include "tests/support/ui_test_window.h"

namespace ostrel {
namespace {

using testing::processPendingEvents;
using testing::UiTestWindow;

class FieldEditLabelModeTest : public ::testing::Test {
 protected:
  FieldEditLabelMode* make(const QString& label, const QString& value, const QString& hint) {
    FieldEditLabelMode::Params params;
    params.fieldId = 4242;
    params.label = label;
    params.displayValue = value;
    params.hint = hint;
    params.onChangeFieldLabel = [this](const QString& l) { labels.push_back(l); };
    params.requestFieldSettings = [this](QWidget* context) { settingsContext = context; };
    params.onDeleteField = [this] { ++deletes; };
    params.onEndFieldLabelEditing = [this] { ++ends; };
    auto* editor = new FieldEditLabelMode(params, w.rootPage);
    editor->setGeometry(20, 20, 460, 110);
    editor->show();
    processPendingEvents();
    return editor;
  }
  // A hidden line reads as an empty string, so callers can't tell it from a visible line without
  // text.
  QString below(FieldEditLabelMode* e) {
    auto* label = e->findChild<QLabel*>("fieldNameBelow");
    return label->isVisible() ? label->text() : QString();
  }

  testing::TestServices services;
  UiTestWindow w{{500, 160}};
  std::vector<QString> labels;
  QWidget* settingsContext = nullptr;
  int deletes = 0;
  int ends = 0;
};

TEST_F(FieldEditLabelModeTest, StoresTheTrimmedNameAtEachKeystrokeButNeverABlankOne) {
  auto* editor = make("", "", "");
  QTest::keyClicks(editor->nameEdit(), " Pin ");
  EXPECT_EQ(editor->nameEdit()->text(), " Pin ");
  // Five keys give four reports: the leading blank is still a blank name and is held back, and the
  // trailing one trims to "Pin" again, which is reported a second time. The input itself keeps
  // both blanks.
  EXPECT_EQ(labels, (std::vector<QString>{"P", "Pi", "Pin", "Pin"}));
  editor->findChild<QAbstractButton*>("fieldNameConfirm")->click();
  EXPECT_EQ(ends, 1);

  labels.clear();
  editor->nameEdit()->clear();
  QTest::keyClicks(editor->nameEdit(), "  ");
  EXPECT_TRUE(labels.empty()) << "the last real name stays stored";
  editor->findChild<QAbstractButton*>("fieldNameConfirm")->click();
  // The Return key must be refused like the button; ends still holds the 1 from the first
  // confirmation.
  QTest::keyClick(editor->nameEdit(), Qt::Key_Return);
  EXPECT_EQ(ends, 1) << "confirming a blank name does nothing";
}

TEST_F(FieldEditLabelModeTest, LineBelowShowsTheValueOrTheHint) {
  struct Case {
    QString value, hint, below;
  };
  // A value that isn't blank wins over the hint. One made only of blanks counts as missing, so "
  // " gives "Enter PIN".
  const Case cases[] = {
      {"******", "Enter PIN", "******"},
      {"", "Enter PIN", "Enter PIN"},
      {"   ", "Enter PIN", "Enter PIN"},
      {"", "", ""},  // a new unnamed field
  };
  for (const Case& c : cases) {
    auto* editor = make("PIN", c.value, c.hint);
    EXPECT_EQ(below(editor), c.below) << c.value.toStdString();
    // make() puts each editor at the same place on the same page, so the old one goes before the
    // next is built.
    delete editor;
  }
}

TEST_F(FieldEditLabelModeTest, NewLabelFromOutsideIsShownWithoutBeingReported) {
  auto* editor = make("Old", "", "Enter Old");
  editor->updateInputs("Renamed", "", "Enter Renamed");
  EXPECT_EQ(editor->nameEdit()->text(), "Renamed");
  // The cursor sits after the 7 letters of "Renamed", so the keys typed below are appended.
  EXPECT_EQ(editor->nameEdit()->cursorPosition(), 7);
  // An update from the row must not come back as a user's edit, or the two would keep answering
  // each other.
  EXPECT_TRUE(labels.empty());
  EXPECT_EQ(below(editor), "Enter Renamed");
  // The row echoing what was typed does not rewrite the text.
  QTest::keyClicks(editor->nameEdit(), " x");
  editor->updateInputs("Renamed x", "", "");
  EXPECT_EQ(editor->nameEdit()->text(), "Renamed x");
}

TEST_F(FieldEditLabelModeTest, ButtonsReachTheRowAndTheHandleCarriesTheFieldId) {
  auto* editor = make("", "", "");
  editor->findChild<QAbstractButton*>("fieldSettingsButton")->click();
  EXPECT_EQ(settingsContext, editor);
  editor->findChild<QAbstractButton*>("fieldDeleteButton")->click();
  EXPECT_EQ(deletes, 1);
  EXPECT_EQ(editor->findChild<FieldRowSlot*>("fieldDragHandle")->tooltipText(), "Drag to reorder this field");
  const QPixmap image = editor->dragImage();
  // Measured in device independent pixels, so the bound also holds on a scaled display.
  EXPECT_GE(image.deviceIndependentSize().width(), 300);
  testing::saveScreenshot(w.window.get(), "field_name_editor");

  // Only the field's own MIME type with a valid id is accepted. The same digits as plain text, a
  // negative id and a null pointer all give -1, which callers can take as "not a field drag".
  QMimeData ours;
  ours.setData(kFieldDragMimeType, "4242");
  QMimeData text;
  text.setText("4242");
  QMimeData bad;
  bad.setData(kFieldDragMimeType, "-3");
  EXPECT_EQ(fieldIdFromMime(&ours), 4242);
  EXPECT_EQ(fieldIdFromMime(&text), -1);
  EXPECT_EQ(fieldIdFromMime(&bad), -1);
  EXPECT_EQ(fieldIdFromMime(nullptr), -1);
}

}  // namespace
}  // namespace ostrel
