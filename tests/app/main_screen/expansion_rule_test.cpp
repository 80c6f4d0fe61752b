#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/main_screen/expansion_toggle.h"
#include "app/main_screen/item_line_model.h"
#include "app/main_screen/item_lines_view.h"
#include "tests/app/main_screen/tree_fixture.h"
#include "tests/support/qt_wait.h"

// The item tree's rows follow the one expansion rule inside a tree view: the
// same taps must open and close a row and a holder of the rule alike, and the
// row's own tap must come after the toggle attempt in both.

namespace ostrel {
namespace {

struct TapCase {
  const char* name;
  bool hasChildRows;
  bool startsOpen;
  bool selected;
  bool openAfter;
};

const TapCase kTapCases[] = {
    {"ClosedRowOpens", true, false, false, true},
    {"ClosedSelectedRowOpens", true, false, true, true},
    {"OpenRowNotSelectedIsOnlySelected", true, true, false, true},
    {"OpenSelectedRowCloses", true, true, true, false},
    {"RowWithoutChildRowsStaysClosed", false, false, false, false},
    {"SelectedRowWithoutChildRowsStaysClosed", false, false, true, false},
};

class ExpansionRuleTest : public testing::TreeFixture, public ::testing::WithParamInterface<TapCase> {
 protected:
  void TearDown() override {
    view.reset();
    TreeFixture::TearDown();
  }

  // A tree of one vault: "Folder" holding "Leaf", and "Empty" beside it.
  ItemLinesView& makeTree() {
    work = openVault("Work");
    folder = add(work, "Folder");
    add(work, "Leaf", folder);
    empty = add(work, "Empty");
    ItemLinesView::Actions actions;
    // The row's tap reports the open state it found, so the order shows.
    actions.select = [this](const VaultItem& item) {
      taps.push_back(view->isExpanded(rowOf(*item.itemId)));
      selection.update(item.itemId.value_or(0), item.vaultIdHash);
    };
    view = std::make_unique<ItemLinesView>(ItemLineWidgetType::forTree, selection, controller().openVaultList(),
                                           services.clock, std::move(actions), &window);
    view->setListing(items());
    window.resize(400, 400);
    window.show();
    testing::processPendingEvents();
    return *view;
  }

  QModelIndex rowOf(std::int64_t id) const {
    const QModelIndex root = view->lineModel()->topRowOf({0, work});
    return view->lineModel()->childRowOf(root, id);
  }

  QWidget window;
  std::unique_ptr<ItemLinesView> view;
  std::int64_t work = 0;
  std::int64_t folder = 0;
  std::int64_t empty = 0;
  std::vector<bool> taps;
};

TEST_P(ExpansionRuleTest, TreeRowsAndTheRuleAnswerATapAlike) {
  const TapCase& c = GetParam();

  // A tree row in the case's state.
  makeTree();
  const std::int64_t id = c.hasChildRows ? folder : empty;
  selection.update(c.selected ? id : 0, work);
  view->setExpanded(rowOf(id), c.startsOpen);
  ASSERT_EQ(view->isExpanded(rowOf(id)), c.startsOpen);
  view->tapRow(rowOf(id));
  EXPECT_EQ(view->isExpanded(rowOf(id)), c.openAfter) << "tree row";
  // Only a row that was not selected reports its tap, after the attempt.
  EXPECT_EQ(taps, c.selected ? std::vector<bool>{} : std::vector<bool>{c.openAfter}) << "tree row";

  // The rule alone, on a holder in the same state, answering as tree rows do.
  bool open = c.startsOpen;
  ExpansionRule rule;
  rule.mayToggle = [&c](bool expanded) { return treeRowMayToggle(expanded, c.selected, c.hasChildRows); };
  std::vector<bool> reported;
  std::vector<bool> holderTaps;
  rule.onExpansionChanged = [&reported](bool expanded) { reported.push_back(expanded); };
  rule.onHeaderTap = [&] { holderTaps.push_back(open); };
  const ExpansionHolder holder{[&] { return open; }, [&](bool expanded) { open = expanded; }, [] { return true; }};
  tapExpansionHeader(rule, holder);
  EXPECT_EQ(open, c.openAfter) << "rule";
  EXPECT_EQ(reported, std::vector<bool>{c.openAfter}) << "rule: every attempt is reported, a refused one too";
  EXPECT_EQ(holderTaps, std::vector<bool>{c.openAfter}) << "rule";
}

INSTANTIATE_TEST_SUITE_P(Taps, ExpansionRuleTest, ::testing::ValuesIn(kTapCases),
                         [](const ::testing::TestParamInfo<TapCase>& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace ostrel
