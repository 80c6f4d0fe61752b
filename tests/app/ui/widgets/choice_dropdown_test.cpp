#include "app/ui/widgets/choice_dropdown.h"

#include <gtest/gtest.h>

#include <QTest>
#include <functional>
#include <memory>
#include <vector>

#include "app/rights/rights_screen_chrome.h"
#include "app/settings/settings_widgets.h"

namespace ostrel {
namespace {

using Chosen = std::function<void(const QVariant&)>;
using Make = std::function<ChoiceDropdown*(const QList<ChoiceDropdown::Choice>&, const QVariant&, Chosen)>;

// Every look of the drop-down, each as its screens build it.
const std::vector<std::pair<const char*, Make>>& looks() {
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
    std::unique_ptr<ChoiceDropdown> dropdown(make(kChoices, 2, [&](const QVariant& v) { chosen << v; }));
    EXPECT_EQ(dropdown->currentText(), "Two");
    EXPECT_EQ(dropdown->currentValue(), 2);
    dropdown->setCurrentIndex(0);  // the screen showing a stored value
    EXPECT_TRUE(chosen.isEmpty());
    dropdown->show();
    dropdown->setFocus();
    QTest::keyClick(dropdown.get(), Qt::Key_Down);
    EXPECT_EQ(chosen, QVariantList{2});
    dropdown->choose(3);
    EXPECT_EQ(chosen, (QVariantList{2, 3}));
    EXPECT_EQ(dropdown->currentText(), "Three");
    dropdown->choose(4);  // no such choice
    EXPECT_EQ(chosen, (QVariantList{2, 3}));
    EXPECT_EQ(dropdown->currentValue(), 3);
  }
}

TEST(ChoiceDropdownTest, AStoredValueWithoutAChoiceShowsNone) {
  for (const auto& [look, make] : looks()) {
    SCOPED_TRACE(look);
    std::unique_ptr<ChoiceDropdown> dropdown(make(kChoices, 7, {}));
    EXPECT_EQ(dropdown->currentIndex(), -1);
    EXPECT_FALSE(dropdown->currentValue().isValid());
    dropdown->choose(1);  // with nobody to tell
    EXPECT_EQ(dropdown->currentText(), "One");
  }
}

}  // namespace
}  // namespace ostrel
