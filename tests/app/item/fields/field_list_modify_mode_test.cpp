/*
 * Exercises the list field's editor: a free text input with an optional drop-down of predefined
 * values. A test builds Params, makes the editor on the window's page, then types or applies a
 * preset and looks at what the editor reported. The reports land in the fixture's updates through
 * a Params callback, so a text set from outside can be told from one the user entered by whether
 * updates grew.
 */
#include "app/item/fields/field_list_modify_mode.h"

#include <gtest/gtest.h>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QTest>

#include "app/item/field_row_controls.h"
#include "app/item/fields/field_value_input.h"
#include "tests/support/qt_wait.h"
#include "tests/support/screenshot.h"
#include "tests/support/test_services.h"
#include "tests/support/ui_test_window.h"

namespace ostrel {
namespace {

using testing::processPendingEvents;
using testing::UiTestWindow;

class ListModifyTest : public ::testing::Test {
 protected:
  // The root page is a QLabel; its text is cleared so that it doesn't show behind the editor.
  void SetUp() override { static_cast<QLabel*>(w.rootPage)->clear(); }
  FieldListModifyMode::Params params(const QString& value, QStringList values, bool multiline = false) {
    FieldListModifyMode::Params p;
    p.value = value;
    p.values = std::move(values);
    p.label = "Colour";
    p.hint = "Enter Colour";
    p.multiline = multiline;
    p.onEditLabel = [this] { ++labelEdits; };
    p.onUpdateValue = [this](const QString& v) { updates.push_back(v); };
    return p;
  }
  FieldListModifyMode* make(FieldListModifyMode::Params p) {
    auto* e = new FieldListModifyMode(std::move(p), w.rootPage);
    e->setGeometry(20, 20, 460, 160);
    e->show();
    processPendingEvents();
    return e;
  }
  QStringList menuEntries(FieldListModifyMode* e) {
    // The caller owns the menu it gets, so it is deleted once the texts are copied.
    QMenu* menu = e->buildPresetMenu();
    QStringList entries;
    for (QAction* action : menu->actions()) entries << action->text();
    delete menu;
    return entries;
  }

  testing::TestServices services;
  UiTestWindow w{{500, 200}};
  std::vector<QString> updates;
  int labelEdits = 0;
};

TEST_F(ListModifyTest, FreeTextIsReportedAtEveryKeystrokeButNotTheInitialValue) {
  auto* e = make(params("red", {"red", "green"}));
  EXPECT_TRUE(updates.empty());
  QTest::keyClicks(e->input()->lineEdit(), "dish");
  EXPECT_EQ(updates.back(), "reddish") << "a text outside the list is accepted";
  // Four keys after "red" give redd, reddi, reddis and reddish, with no report for the starting
  // text.
  EXPECT_EQ(updates.size(), 4u);
  processPendingEvents();
  testing::saveScreenshot(w.window.get(), "field_list_edit_en");
}

TEST_F(ListModifyTest, PresetsAreOfferedInStoredOrderDuplicatesIncluded) {
  auto* e = make(params("", {"b", "a", "b"}));
  ASSERT_NE(e->presetButton(), nullptr);
  EXPECT_EQ(e->presetButton()->toolTip(), "Choose a predefined value");
  EXPECT_EQ(menuEntries(e), (QStringList{"b", "a", "b"}));

  auto* plain = make(params("x", {}));
  EXPECT_EQ(plain->presetButton(), nullptr) << "no predefined values, no drop-down";
}

TEST_F(ListModifyTest, ChoosingAPresetReportsItOnceEvenWhenEqual) {
  auto* e = make(params("green", {"red", "green"}));
  e->applyPreset("green");
  EXPECT_EQ(updates, (std::vector<QString>{"green"}));
  e->applyPreset("red");
  EXPECT_EQ(e->text(), "red");
  EXPECT_EQ(updates, (std::vector<QString>{"green", "red"}));
  EXPECT_EQ(e->input()->lineEdit()->cursorPosition(), 3);
}

// The drop-down under the field's end opens inside the window: its right
// edge under the button's, and above the field where there is no room below.
TEST_F(ListModifyTest, ThePresetMenuOpensInsideTheWindow) {
  const QRect window(w.window->mapToGlobal(QPoint(0, 0)), w.window->size());
  // With a height of 40 the field ends at 60 or at 190 in the 200-high window, so the menu has
  // ample room below in the first round and 10 pixels in the second.
  for (const int top : {20, 200 - 50}) {
    SCOPED_TRACE(top);
    // The long entry makes the menu wide, which tests the sideways fit as well.
    auto* e = make(params("", {"a much longer predefined value than the others", "b"}));
    e->setGeometry(20, top, 460, 40);
    processPendingEvents();
    QTest::mouseClick(e->presetButton(), Qt::LeftButton);
    QMenu* menu = nullptr;
    ASSERT_TRUE(testing::waitUntil(
        [&] { return (menu = e->findChild<QMenu*>("fieldListPresetMenu")) != nullptr && menu->isVisible(); }));
    EXPECT_TRUE(window.contains(menu->geometry()))
        << menu->geometry().x() << "," << menu->geometry().y() << " " << menu->width() << "x" << menu->height();
    testing::saveScreenshotWithPopup(w.window.get(), menu, QString("field_list_preset_menu_%1").arg(top));
    menu->close();
    // Removed so that the next round's editor has the page to itself.
    delete e;
    processPendingEvents();
  }
}

TEST_F(ListModifyTest, TakesTheLanguageOfTheWindowItJoins) {
  UiTestWindow fr({400, 120}, "fr");
  // Made without a parent, so the French window is not known until setParent.
  auto* e = new FieldListModifyMode(params("", {"a"}));
  e->setParent(fr.rootPage);
  e->show();
  processPendingEvents();
  EXPECT_EQ(e->presetButton()->toolTip(), "Choisir une valeur prédéfinie");
}

TEST_F(ListModifyTest, FollowsTheRowWithoutReportingBack) {
  auto* e = make(params("red", {"red"}));
  // New params replace both text and presets; reporting them back would announce a change the user
  // did not make.
  e->updateInputs(params("blue", {"red", "blue"}));
  EXPECT_EQ(e->text(), "blue");
  EXPECT_TRUE(updates.empty());
  EXPECT_EQ(menuEntries(e), (QStringList{"red", "blue"}));
}

TEST_F(ListModifyTest, MultilineShowsAtMostFourLines) {
  auto* e = make(params("1\n2\n3\n4\n5\n6\n7", {"x"}, true));
  ASSERT_NE(e->input()->plainEdit(), nullptr);
  const int line = QFontMetrics(e->input()->plainEdit()->font()).lineSpacing();
  // Four line heights are the floor, and 20 pixels on top leave room for the frame and margins.
  // Seven lines are given, so an input that grew with its text would exceed this.
  EXPECT_LE(e->input()->plainEdit()->height(), 4 * line + 20);
  EXPECT_GE(e->input()->plainEdit()->height(), 4 * line);
  // The "!" lands after the 7, so typing starts at the end of the text.
  QTest::keyClicks(e->input()->plainEdit(), "!");
  EXPECT_EQ(updates.back(), "1\n2\n3\n4\n5\n6\n7!");
}

}  // namespace
}  // namespace ostrel
