/*
 * Checks the drop-downs through factories, so that one test body covers each look. The tests build
 * a box from a shared list of choices, change it by key, by index or by value, and compare what it
 * shows with what the callback received. The popup test adds the plain kit box and compares screen
 * rectangles of the box and its opened list.
 */
#include "app/ui/widgets/choice_dropdown.h"

#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QTest>
#include <functional>
#include <memory>
#include <vector>
#include "tests/support/screenshot.h"

#include "app/rights/rights_screen_chrome.h"
#include "app/settings/settings_widgets.h"

namespace ostrel {
namespace {

using Chosen = std::function<void(const QVariant&)>;
using Make = std::function<ChoiceDropdown*(const QList<ChoiceDropdown::Choice>&, const QVariant&, Chosen)>;

// Every look of the drop-down, each as its screens build it.
const std::vector<std::pair<const char*, Make>>& looks() {
  // Built on the first call and kept for the program's life, so the returned reference and the
  // names in it stay valid.
  static const std::vector<std::pair<const char*, Make>> all = {
      {"settings",
       [](const QList<ChoiceDropdown::Choice>& choices, const QVariant& current, Chosen onChosen) -> ChoiceDropdown* {
         return new settings_ui::Dropdown("timer", choices, current, std::move(onChosen));
       }},
      {"rights",
       [](const QList<ChoiceDropdown::Choice>& choices, const QVariant& current, Chosen onChosen) -> ChoiceDropdown* {
         return new RightsDropdown("person", choices, current, std::move(onChosen));
       }},
  };
  return all;
}

const QList<ChoiceDropdown::Choice> kChoices = {{1, "One", "looks_one"}, {2, "Two", "looks_two"}, {3, "Three"}};

TEST(ChoiceDropdownTest, OnlyAUsersPickIsReported) {
  for (const auto& [look, make] : looks()) {
    SCOPED_TRACE(look);
    QVariantList chosen;
    // The callback appends to a list, so a repeated or unwanted report shows up as an extra
    // element.
    std::unique_ptr<ChoiceDropdown> dropdown(make(kChoices, 2, [&](const QVariant& v) { chosen << v; }));
    EXPECT_EQ(dropdown->currentText(), "Two");
    EXPECT_EQ(dropdown->currentValue(), 2);
    // Index 0 is the value 1, so the Down key below moves to index 1 and must report 2.
    dropdown->setCurrentIndex(0);  // the screen showing a stored value
    EXPECT_TRUE(chosen.isEmpty());
    dropdown->show();
    dropdown->setFocus();
    QTest::keyClick(dropdown.get(), Qt::Key_Down);
    EXPECT_EQ(chosen, QVariantList{2});
    dropdown->choose(3);
    EXPECT_EQ(chosen, (QVariantList{2, 3}));
    EXPECT_EQ(dropdown->currentText(), "Three");
    // An unknown value must leave both the selection and the report list as they were.
    dropdown->choose(4);  // no such choice
    EXPECT_EQ(chosen, (QVariantList{2, 3}));
    EXPECT_EQ(dropdown->currentValue(), 3);
  }
}

// A list opens below its box, or above it at the screen's foot, never over
// it: laid over the box, a one-row list left the box's text showing under
// the highlighted row. Every look of the kit's drop-downs, one row and many.
TEST(ChoiceDropdownTest, TheOpenListNeverCoversItsBox) {
  using MakeBox = std::function<QComboBox*(int rows)>;
  std::vector<std::pair<std::string, MakeBox>> boxes;
  // The factory is copied into each lambda because the lambdas are called after this loop has
  // ended. mid(0, rows) keeps the first rows, so the current value 1 exists with one row as well
  // as with three.
  for (const auto& [look, make] : looks())
    boxes.emplace_back(
        look, [make = make](int rows) -> QComboBox* { return make(kChoices.mid(0, rows), 1, [](const QVariant&) {}); });
  boxes.emplace_back("kit", [](int rows) -> QComboBox* {
    auto* box = new KitComboBox();
    for (int i = 0; i < rows; ++i) box->addItem(QStringLiteral("wss://server-%1.example:3000").arg(i));
    box->setCurrentIndex(0);
    return box;
  });
  for (const auto& [look, make] : boxes) {
    for (const int rows : {1, 3}) {
      for (const bool atFoot : {false, true}) {
        SCOPED_TRACE(look + " " + std::to_string(rows) + (atFoot ? " at the screen's foot" : ""));
        QWidget window;
        const QRect screen = window.screen()->availableGeometry();
        // At the foot the window is 70 px high and the box starts 20 px down, which leaves at most
        // 50 px from the box's top edge to the window's end.
        window.setGeometry(screen.left() + 20, atFoot ? screen.bottom() - 70 : screen.top() + 20, 400,
                           atFoot ? 70 : 260);
        QComboBox* box = make(rows);
        // The window now owns the box and deletes it at the end of each round.
        box->setParent(&window);
        box->setGeometry(20, 20, 300, box->height());
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        box->showPopup();
        // The view sits inside a separate popup window, and it is that window whose visibility and
        // geometry count.
        QWidget* list = box->view()->window();
        ASSERT_TRUE(QTest::qWaitFor([&] { return list->isVisible(); }));
        // The box's corner is mapped to the screen because the popup's geometry is already in
        // screen coordinates.
        const QRect boxRect(box->mapToGlobal(QPoint()), box->size());
        const QRect listRect = list->geometry();
        testing::saveScreenshotWithPopup(&window, list,
                                         QStringLiteral("dropdown_open_%1_%2_%3")
                                             .arg(QString::fromStdString(look))
                                             .arg(rows)
                                             .arg(atFoot ? "foot" : "top"));
        EXPECT_FALSE(listRect.intersects(boxRect)) << "the list covers its box";
        if (atFoot) {
          EXPECT_LE(listRect.bottom(), boxRect.top()) << "no room below: the list opens above";
        } else {
          // QRect::bottom() is the last row inside the rectangle, so equality here would mean one
          // shared row; the intersects check above rules that out.
          EXPECT_GE(listRect.top(), boxRect.bottom()) << "the list opens below";
        }
        EXPECT_GE(listRect.width(), boxRect.width());
        box->hidePopup();
      }
    }
  }
}

TEST(ChoiceDropdownTest, AStoredValueWithoutAChoiceShowsNone) {
  for (const auto& [look, make] : looks()) {
    SCOPED_TRACE(look);
    // The value 7 is not among the choices and the callback is empty, so the pick below also shows
    // that choosing works without a listener.
    std::unique_ptr<ChoiceDropdown> dropdown(make(kChoices, 7, {}));
    EXPECT_EQ(dropdown->currentIndex(), -1);
    EXPECT_FALSE(dropdown->currentValue().isValid());
    dropdown->choose(1);  // with nobody to tell
    EXPECT_EQ(dropdown->currentText(), "One");
  }
}

}  // namespace
}  // namespace ostrel
