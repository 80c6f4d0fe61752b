/*
 * Tests the dialogs that pick one item from a tree, for a new parent or for a linked item, and the
 * tree widget made for dialogs. A test usually fills its vaults, makes a window, starts a dialog
 * through capture and gets it from waitForDialog once its items are loaded. It then taps or
 * double-clicks rows, presses buttons and compares the captured result. Two things are checked
 * apart from each other: which rows a tree lists, and which selections are accepted as an answer.
 */
#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <set>

#include "app/item/pickers/item_picker_dialogs.h"
#include "app/item/pickers/items_tree_for_dialog.h"
#include "app/main_screen/item_lines_view.h"
#include "app/ui/navigation/modal_layer.h"
#include "core/vault/wrappers/item_wrapper.h"
#include "tests/app/item/pickers/picker_rows.h"
#include "tests/app/main_screen/tree_fixture.h"
#include "tests/support/qt_wait.h"
#include "tests/support/screenshot.h"
#include "tests/support/task_capture.h"
#include "tests/support/ui_test_window.h"

namespace ostrel {
namespace {

using testing::capture;
using testing::waitUntil;

// The tests make the window themselves, so that the vaults can be filled first and the language
// chosen for each dialog.
class ItemPickerTest : public testing::TreeFixture {
 public:
  // The window goes first, with the dialogs in it, so that none of them is left when the base
  // fixture is torn down.
  void TearDown() override {
    w.reset();
    TreeFixture::TearDown();
  }
  void makeWindow(const QString& language = "en") {
    w = std::make_unique<testing::UiTestWindow>(QSize(800, 700), language);
  }
  // A dialog can be found before its items are there, so isLoaded is polled as well. If the wait
  // runs out, the failure is recorded and the pointer returned may be null or belong to a dialog
  // that has not finished loading.
  template <class Dlg>
  Dlg* waitForDialog(const char* name) {
    Dlg* dlg = nullptr;
    EXPECT_TRUE(waitUntil([&] {
      dlg = w->window->findChild<Dlg*>(name);
      return dlg != nullptr && dlg->isLoaded();
    }));
    return dlg;
  }
  QPushButton* button(const char* name) const { return w->topDialog()->findChild<QPushButton*>(name); }

  // Every title the picker's tree holds, built or not.
  static std::set<std::string> listedTitles(ItemPickerDlgBase* dlg) {
    // The walk starts at the invalid index, whose rows are the vaults, and calls itself for each
    // row. A set drops the order and merges equal titles, so the tests give their items different
    // titles.
    std::set<std::string> titles;
    ItemLineModel* model = dlg->tree()->list()->lineModel();
    const std::function<void(const QModelIndex&)> walk = [&](const QModelIndex& parent) {
      for (int i = 0; i < model->rowCount(parent); ++i) {
        const QModelIndex child = model->index(i, 0, parent);
        titles.insert(model->row(child).title);
        walk(child);
      }
    };
    walk({});
    return titles;
  }
  static QModelIndex rowTitled(ItemPickerDlgBase* dlg, const std::string& title) {
    return testing::pickerRowTitled(dlg, title);
  }
  static void doubleClick(ItemPickerDlgBase* dlg, const std::string& title) {
    testing::doubleClickPickerRow(dlg, title);
  }
  // The ASSERT leaves only this helper, so a title that is not found fails the test without ending
  // it.
  static void tap(ItemPickerDlgBase* dlg, const std::string& title) {
    const QModelIndex row = rowTitled(dlg, title);
    ASSERT_TRUE(row.isValid()) << title;
    dlg->tree()->list()->tapRow(row);
  }

  // Takes the vault first, while VaultItem takes the item first. The lookup is dereferenced
  // without a check, so the item must exist in an open vault.
  ItemWrapper wrapperOf(std::int64_t vaultHash, std::int64_t id) {
    return *controller().getItemWrapper(VaultItem{id, vaultHash});
  }

  std::unique_ptr<testing::UiTestWindow> w;
};

TEST_F(ItemPickerTest, ParentPickerListsEveryVaultWithoutTheBinOrTheMovedSubtree) {
  const std::int64_t work = openVault("Work");
  const std::int64_t home = openVault("Home");
  const std::int64_t folder = add(work, "Folder");
  const std::int64_t moved = add(work, "Moved", folder);
  add(work, "Child of moved", moved);
  add(work, "Sibling", folder);
  addBin(work);
  add(work, "Binned", doc::kBinItemId);
  add(home, "Home item");
  makeWindow();
  auto result = capture(showParentDlg(w->rootPage, moved, VaultItem{folder, work}, "Change parent"));
  auto* dlg = waitForDialog<ParentDlg>("parentDlg");
  ASSERT_NE(dlg, nullptr);
  // Moved and its child drop out, since an item placed beneath itself would form a loop, and the
  // Bin drops out with Binned. Sibling stays although it lies beside Moved, and Home is listed
  // because the new parent may be in another vault.
  EXPECT_EQ(listedTitles(dlg), (std::set<std::string>{"Work", "Home", "Folder", "Sibling", "Home item"}));
  // The current parent is shown selected, its branch open.
  EXPECT_TRUE(dlg->tree()->list()->isRowSelected(rowTitled(dlg, "Folder")));
  testing::saveScreenshot(w->window.get(), "dialog_parent_picker_en");

  // Nothing chosen: Select parent gives the current parent back.
  QTest::mouseClick(button("itemPickerConfirm"), Qt::LeftButton);
  ASSERT_TRUE(waitUntil([&] { return result->done; }));
  EXPECT_EQ(result->value, std::optional(VaultItem{folder, work}));
}

TEST_F(ItemPickerTest, ParentPickerAnswersAsItsButtonsAndRowsSay) {
  const std::int64_t work = openVault("Work");
  const std::int64_t home = openVault("Home");
  const std::int64_t folder = add(work, "Folder");
  const std::int64_t moved = add(work, "Moved", folder);
  const std::int64_t other = add(home, "Other");
  struct Case {
    const char* name;
    std::function<void(ItemPickerTest&, ParentDlg*)> act;
    std::optional<VaultItem> expected;
  };
  // A vault root is a possible parent, returned as item id 0, but only by a tap followed by the
  // button; a double click on it leaves the dialog open. Close and a click outside give nullopt
  // and not the current parent.
  const std::vector<Case> cases{
      {"vault root then Select parent",
       [](ItemPickerTest& t, ParentDlg* dlg) {
         tap(dlg, "Home");
         QTest::mouseClick(t.button("itemPickerConfirm"), Qt::LeftButton);
       },
       VaultItem{0, home}},
      {"double click on an item", [](ItemPickerTest&, ParentDlg* dlg) { doubleClick(dlg, "Other"); },
       VaultItem{other, home}},
      {"double click on a vault root does nothing, then Close",
       [](ItemPickerTest& t, ParentDlg* dlg) {
         doubleClick(dlg, "Home");
         EXPECT_FALSE(t.w->topDialog()->isClosing());
         QTest::mouseClick(t.button("itemPickerClose"), Qt::LeftButton);
       },
       std::nullopt},
      {"click outside",
       [](ItemPickerTest& t, ParentDlg*) { QTest::mouseClick(t.w->topDialog(), Qt::LeftButton, {}, QPoint(4, 4)); },
       std::nullopt},
  };
  for (const Case& c : cases) {
    // A window for each case, so that no dialog of an earlier case can be found by name.
    makeWindow();
    auto result = capture(showParentDlg(w->rootPage, moved, VaultItem{folder, work}, "Change parent"));
    auto* dlg = waitForDialog<ParentDlg>("parentDlg");
    ASSERT_NE(dlg, nullptr) << c.name;
    c.act(*this, dlg);
    ASSERT_TRUE(waitUntil([&] { return result->done; })) << c.name;
    EXPECT_EQ(result->value, c.expected) << c.name;
  }
}

TEST_F(ItemPickerTest, ParentPickerWithNothingToListSaysNoItemsInBothLanguages) {
  for (const QString language : {"en", "fr"}) {
    makeWindow(language);
    // No vault has been opened in this test, so there is nothing to list, whatever item is to be
    // moved.
    auto result = capture(showParentDlg(w->rootPage, 5, VaultItem{}, "Changer de parent"));
    auto* dlg = waitForDialog<ParentDlg>("parentDlg");
    ASSERT_NE(dlg, nullptr);
    auto* empty = dlg->findChild<QLabel*>("itemPickerEmpty");
    EXPECT_TRUE(empty->isVisible());
    // This text is the same in both languages, unlike the button and the accessible name checked
    // next.
    EXPECT_EQ(empty->text(), "No items");
    EXPECT_EQ(button("itemPickerClose")->text(), language == "fr" ? "Fermer" : "Close");
    EXPECT_EQ(w->topDialog()->accessibleName(), language == "fr" ? "Annuler" : "Cancel");
    if (language == "fr") testing::saveScreenshot(w->window.get(), "dialog_parent_picker_empty_fr");
    w->topDialog()->close(std::nullopt);
    ASSERT_TRUE(waitUntil([&] { return result->done; }));
  }
}

TEST_F(ItemPickerTest, LinkedItemPickerListsOnlyWhatMayBeLinked) {
  const std::int64_t work = openVault("Work");
  const std::int64_t home = openVault("Home");
  const std::int64_t linked = add(work, "Already linked");
  add(work, "Under linked", linked);
  const std::int64_t item = add(work, "Edited", std::nullopt, {{doc::kLinkedItemIds, json::array{linked}}});
  add(work, "Under edited", item);
  add(work, "Free");
  addBin(work);
  const std::int64_t binned = add(work, "Binned", doc::kBinItemId);
  add(work, "Deep in bin", binned);
  add(home, "Other vault");
  ItemWrapper edited = wrapperOf(work, item);
  // Makes sure of the setup: if the link were not read from the document, "Already linked" would
  // be an ordinary candidate and the list below would differ for another reason.
  ASSERT_EQ(edited.linkedItemIds(), std::vector<std::int64_t>{linked});
  makeWindow("fr");
  auto result = capture(showLinkedItemDlg(w->rootPage, edited));
  auto* dlg = waitForDialog<LinkedItemDlg>("linkedItemDlg");
  ASSERT_NE(dlg, nullptr);
  // The edited item and the linked one are left out together with everything beneath them, so
  // "Under edited" and "Under linked" are gone too. The Bin's contents and the Home vault are
  // missing as well, which leaves the vault's own row and Free.
  EXPECT_EQ(listedTitles(dlg), (std::set<std::string>{"Work", "Free"}));
  testing::saveScreenshot(w->window.get(), "dialog_linked_item_picker_fr");

  // Link item at once: the selection is still the item itself.
  QTest::mouseClick(button("itemPickerConfirm"), Qt::LeftButton);
  // Running the events gives a wrongly accepted answer time to arrive. A selection that may not be
  // linked keeps the dialog open and does not end it with nullopt.
  testing::processPendingEvents();
  EXPECT_FALSE(result->done);
  // The vault's row can be selected, but a vault is not an item to link to, so the button does
  // nothing here either.
  tap(dlg, "Work");
  QTest::mouseClick(button("itemPickerConfirm"), Qt::LeftButton);
  testing::processPendingEvents();
  EXPECT_FALSE(result->done);
  doubleClick(dlg, "Free");
  ASSERT_TRUE(waitUntil([&] { return result->done; }));
  ASSERT_TRUE(result->value.has_value());
  // The answer is an item id alone, so the vault of the edited item is added to look it up.
  EXPECT_EQ(wrapperOf(work, *result->value).title(), "Free");
}

TEST_F(ItemPickerTest, LinkedItemValidityRejectsEveryKindOfForbiddenTarget) {
  const std::int64_t work = openVault("Work");
  const std::int64_t home = openVault("Home");
  const std::int64_t linked = add(work, "Linked");
  const std::int64_t item = add(work, "Edited", std::nullopt, {{doc::kLinkedItemIds, json::array{linked}}});
  const std::int64_t free = add(work, "Free");
  const std::int64_t child = add(work, "Child", free);
  addBin(work);
  const std::int64_t binned = add(work, "Binned", doc::kBinItemId);
  const std::int64_t deep = add(work, "Deep", binned);
  const std::int64_t elsewhere = add(home, "Elsewhere");
  makeWindow();
  // The dialog is asked directly and not through its tree, so targets that the tree does not list
  // can be tried too.
  LinkedItemDlg dlg({item, work, {linked}}, w->rootPage);
  struct Case {
    const char* name;
    VaultItem target;
    bool valid;
  };
  // The id 987654 and the vault hash 12345 are there to match nothing. A vault root is refused in
  // both of its forms, with id 0 and without an id.
  for (const Case& c : std::vector<Case>{{"ordinary item", {free, work}, true},
                                         {"child item", {child, work}, true},
                                         {"the item itself", {item, work}, false},
                                         {"vault root", {0, work}, false},
                                         {"vault root without id", {std::nullopt, work}, false},
                                         {"the Bin", {doc::kBinItemId, work}, false},
                                         {"in the Bin", {binned, work}, false},
                                         {"deep in the Bin", {deep, work}, false},
                                         {"already linked", {linked, work}, false},
                                         {"no such item", {987654, work}, false},
                                         {"vault not open", {free, 12345}, false},
                                         // Another vault's item is not offered, but valid by itself.
                                         {"other open vault", {elsewhere, home}, true}}) {
    EXPECT_EQ(dlg.isValidSelection(c.target), c.valid) << c.name;
  }
}

TEST_F(ItemPickerTest, LinkedItemPickerForAClosedVaultAnswersNoneAtOnce) {
  makeWindow();
  // The item names a vault that was not opened, so there is no tree to choose from.
  json::object map{{"id", 7}, {"title", "Orphan"}, {"_vault_id", 4242}};
  ItemWrapper orphan(map);
  auto result = capture(showLinkedItemDlg(w->rootPage, orphan));
  // Checked without running any events: the answer is there as soon as the call returns, and no
  // dialog was put on the host.
  EXPECT_TRUE(result->done);
  EXPECT_EQ(result->value, std::nullopt);
  EXPECT_EQ(w->host->topEntry(OverlayLayer::Dialogs), nullptr);
}

TEST_F(ItemPickerTest, DialogTreeKeepsItsOwnSelection) {
  // A holds B and B holds C, with D beside A, so the row of C can be seen only when the vault, A
  // and B are all open.
  const std::int64_t work = openVault("Work");
  const std::int64_t a = add(work, "A");
  const std::int64_t b = add(work, "B", a);
  const std::int64_t c = add(work, "C", b);
  add(work, "D");
  selection.update(a, work);  // the main screen's
  makeWindow();
  // Both callbacks write to this one list, so the order between selecting and opening is checked
  // along with the ids.
  std::vector<std::string> events;
  auto* tree = new ItemsTreeForDialog(
      items(), VaultItem{c, work},
      [&](const VaultItem& item) { events.push_back("select " + std::to_string(item.itemId.value_or(0))); },
      [&](const VaultItem& item) { events.push_back("open " + std::to_string(item.itemId.value_or(0))); }, w->rootPage);
  tree->resize(400, 500);
  tree->show();
  testing::processPendingEvents();
  ItemLinesView* view = tree->list();
  ItemLineModel* model = view->lineModel();
  const QModelIndex root = model->index(0, 0);
  // The vault has just two rows below it, A at 0 and D at 1, so index(1, 0, root) further down
  // means D.
  const QModelIndex rowA = model->index(0, 0, root);
  const QModelIndex rowB = model->index(0, 0, rowA);
  const QModelIndex rowC = model->index(0, 0, rowB);
  // The initial selection deep in the vault: its branches open, its row selected.
  EXPECT_TRUE(view->isExpanded(rowA) && view->isExpanded(rowB));
  EXPECT_TRUE(view->isRowSelected(rowC));

  view->tapRow(rowC);  // already selected: nothing
  EXPECT_TRUE(events.empty());
  view->tapRow(model->index(1, 0, root));
  view->doubleTapRow(root);  // a vault root is never taken
  view->doubleTapRow(rowB);
  // Four gestures leave two events. The tap on C changes nothing and the double tap on the vault
  // root is ignored, which leaves the tap on D and the double tap on B.
  EXPECT_EQ(events, (std::vector<std::string>{"select " + std::to_string(model->row(model->index(1, 0, root)).itemId()),
                                              "open " + std::to_string(b)}));
  // The double tap moved the selection to B as well, though it was reported as an opening only.
  EXPECT_EQ(tree->selectedItem(), (VaultItem{b, work}));
  // The main screen's selection never moved.
  EXPECT_EQ(selection.itemId(), a);
  // The callbacks refer to events, a local that ends with this test, while the window that the
  // tree was given lasts until TearDown.
  delete tree;
}

TEST_F(ItemPickerTest, DialogTreeWithNoVaultOpenShowsNothing) {
  makeWindow();
  // The listing is empty and so are the callbacks, which is enough as there is no row to select or
  // open.
  ItemsTreeForDialog tree(std::make_shared<const ItemListing>(), VaultItem{}, {}, {}, w->rootPage);
  tree.show();
  EXPECT_FALSE(tree.list()->isVisible());
}

}  // namespace
}  // namespace ostrel
