/*
 * Drives the row menus of the items tree from a right click to their effect on the vaults. The
 * fixture installs the menus; each test then fills vaults, builds a tree over them in a test
 * window, clicks a row and picks an entry by its label. Some tests compare entries or measure the
 * pixels of the painted menu, others go through the rename and removal dialogs and read the
 * resulting tags and toast. Menus and dialogs are found by object name, so one has to be gone
 * before the next of the same name is looked up.
 */
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include "app/item/menus/item_row_menus.h"
#include "app/main_screen/items_tree.h"
#include "app/ui/widgets/ostrel_overflow_menu.h"
#include "app/ui/widgets/ostrel_text_field.h"
#include "app/ui/widgets/ostrel_toast.h"
#include "app/ui/widgets/overflow_menu_popup.h"
#include "tests/app/item/menus/row_menu_driver.h"
#include "tests/app/main_screen/tree_fixture.h"
#include "tests/support/qt_wait.h"
#include "tests/support/screenshot.h"
#include "tests/support/ui_test_window.h"

namespace ostrel::testing {
namespace {

// Share of the row's pixels that are close to the danger red.
double redShare(const QImage& image, const QRect& row) {
  int red = 0;
  int all = 0;
  const QColor danger = QColor::fromRgba(kOverflowMenuDangerColor);
  // The bounds are inclusive because bottom() and right() of a QRect name its last pixel, not the
  // one after it.
  for (int y = row.top(); y <= row.bottom(); ++y) {
    for (int x = row.left(); x <= row.right(); ++x) {
      const QColor c = image.pixelColor(x, y);
      ++all;
      // The red channel may be up to 39 off the danger colour, which admits slightly blended glyph
      // edges. The caps on green and blue keep out greys and white, whose channels are about
      // equal.
      if (std::abs(c.red() - danger.red()) < 40 && c.green() < 90 && c.blue() < 90) ++red;
    }
  }
  // An empty row gives 0 instead of a division by zero.
  return all == 0 ? 0 : double(red) / all;
}

// Pixels between the rightmost ink (text or glyph) of a row's middle band
// and `right`; the band keeps clear of the panel's rounded corners.
int rightInkGap(const QImage& image, const QRect& row, int right) {
  // Walks column by column from the right and stops at the first dark, mostly opaque pixel within
  // a band 13 pixels high. With `right` at 200 and the last ink at 185 the gap is 15.
  for (int x = right; x >= row.left(); --x) {
    for (int y = row.center().y() - 6; y <= row.center().y() + 6; ++y) {
      const QRgb pixel = image.pixel(x, y);
      if (qAlpha(pixel) > 128 && qGray(pixel) < 160) return right - x;
    }
  }
  // A row without ink counts as one gap across its full width.
  return right - row.left();
}

class RowMenusTest : public TreeFixture {
 protected:
  void SetUp() override {
    TreeFixture::SetUp();
    // Needs the services, so it follows the base set-up, and it comes before any tree is built.
    installItemRowMenus(*services);
  }
  void TearDown() override {
    // The tree is a child of the window's root page. Were the window destroyed first, it would
    // delete the tree, and the smart pointer would then delete it a second time.
    tree.reset();
    window.reset();
    TreeFixture::TearDown();
  }
  ItemsTree& makeTree(const QString& language = "en") {
    // An earlier tree goes before its window is replaced, in the same order as in TearDown.
    tree.reset();
    window = std::make_unique<UiTestWindow>(QSize(420, 560), language);
    // The lists are taken at this point, so tests fill their vaults before calling makeTree.
    ItemsTreeInputs in{items(), pinned(), tags(), {}, &selection, false};
    tree = std::make_unique<ItemsTree>(in, window->rootPage);
    tree->setGeometry(window->rootPage->rect());
    tree->show();
    // Lets the lists lay out their rows, since clicks need their positions.
    processPendingEvents();
    return *tree;
  }
  void rightClick(ItemLinesView* list, const VaultItem& row) {
    // A row without an item id is looked up as 0, the id that also stands for a vault's root.
    const QModelIndex index = list->builtRowOf({row.itemId.value_or(0), row.vaultIdHash});
    // The row must already be built: its tab filled and its parent expanded. On failure only this
    // helper returns, and the test goes on.
    ASSERT_TRUE(index.isValid());
    // visualRect is in viewport coordinates, so the click goes to the viewport and not to the list
    // itself.
    QTest::mouseClick(list->viewport(), Qt::RightButton, {}, list->visualRect(index).center());
  }
  void switchTo(int tab) {
    tree->switchToTab(tab);
    processPendingEvents();
    waitUntil([&] { return tree->currentTab() == tab; });
    // The current tab can change before the slide ends, and a click during it would aim at a row
    // still in motion.
    QTest::qWait(400);  // the tab's slide
  }

  std::unique_ptr<UiTestWindow> window;
  std::unique_ptr<ItemsTree> tree;
};

TEST_F(RowMenusTest, EachRowKindOpensItsMenuWithItsEntriesInOrder) {
  const std::int64_t home = openVault("Home");
  // Tagged and pinned at once, so this one item provides a row in the Items and Pinned tabs and
  // the tag row as well.
  const std::int64_t bank = add(home, "Bank", std::nullopt, {{"tags", json::array{"money"}}, {"pinned", true}});
  addBin(home);
  const std::int64_t old = add(home, "Old", doc::kBinItemId);
  makeTree();
  struct Case {
    const char* what;
    int tab;
    // An item is its id and vault, a vault root is id 0 in its vault, and a tag is the hash of its
    // text under kTagVault.
    VaultItem row;
    const char* menu;
    QStringList labels;
  };
  const std::vector<Case> cases{
      {"an item of the Items tab",
       ItemsTree::itemsTab,
       {bank, home},
       "itemOverflowMenu",
       {"Edit", "History", "Share", "Copy", "Move to bin"}},
      {"a vault root",
       ItemsTree::itemsTab,
       {0, home},
       "vaultOverflowMenu",
       {"Backup vault", "Restore from backup", "Import data into vault…", "Export vault…", "Sync rights",
        "Vault Properties", "Close Vault"}},
      {"an item of the Pinned tab",
       ItemsTree::pinnedTab,
       {bank, home},
       "itemOverflowMenu",
       {"Show in Items", "Edit", "History", "Share", "Copy", "Move to bin"}},
      {"a tag",
       ItemsTree::tagsTab,
       {Vault::computeIdHash("money"), VaultItem::kTagVault},
       "tagOverflowMenu",
       {"Rename tag", "Remove tag from all items"}},
  };
  for (const Case& c : cases) {
    switchTo(c.tab);
    ItemLinesView* list = c.tab == ItemsTree::itemsTab    ? tree->itemsList()
                          : c.tab == ItemsTree::pinnedTab ? tree->pinnedList()
                                                          : tree->tagsList();
    rightClick(list, c.row);
    QMenu* menu = openMenu(c.menu);
    ASSERT_NE(menu, nullptr) << c.what;
    EXPECT_EQ(labelsOf(menu), c.labels) << c.what;
    // The Items and Pinned cases share a menu name. openMenu accepts only visible menus, so hiding
    // this one keeps it from being mistaken for the next.
    menu->hide();
    processPendingEvents();
  }
  // The Bin's own entries: the delete entry deletes for good there.
  switchTo(ItemsTree::itemsTab);
  // Old sits inside the Bin and can be clicked only once the Bin is expanded.
  tree->itemsList()->expand(tree->itemsList()->builtRowOf({doc::kBinItemId, home}));
  processPendingEvents();
  rightClick(tree->itemsList(), {old, home});
  QMenu* menu = openMenu("itemOverflowMenu");
  ASSERT_NE(menu, nullptr);
  EXPECT_EQ(labelsOf(menu).last(), "Delete permanently");
  menu->hide();
}

TEST_F(RowMenusTest, DestructiveEntriesAreDrawnInRedAndTheOthersNot) {
  const std::int64_t home = openVault("Home");
  const std::int64_t bank = add(home, "Bank", std::nullopt, {{"tags", json::array{"money"}}});
  addBin(home);
  const std::int64_t old = add(home, "Old", doc::kBinItemId);
  struct Case {
    int tab;
    VaultItem row;
    QString menu;
    // Tells apart the two cases that share a menu name, both in failure traces and in the saved
    // file's name.
    QString screenshot;
  };
  const std::vector<Case> cases{
      {ItemsTree::itemsTab, {bank, home}, "itemOverflowMenu", "itemOverflowMenu"},
      {ItemsTree::itemsTab, {old, home}, "itemOverflowMenu", "itemOverflowMenu_inBin"},
      {ItemsTree::itemsTab, {0, home}, "vaultOverflowMenu", "vaultOverflowMenu"},
      {ItemsTree::tagsTab, {Vault::computeIdHash("money"), VaultItem::kTagVault}, "tagOverflowMenu", "tagOverflowMenu"},
  };
  for (const char* language : {"en", "fr"}) {
    // The language belongs to the window, so each one needs a new window and tree, and the Bin has
    // to be expanded again.
    makeTree(language);
    tree->itemsList()->expand(tree->itemsList()->builtRowOf({doc::kBinItemId, home}));
    for (const Case& c : cases) {
      SCOPED_TRACE(c.screenshot.toStdString() + " " + language);
      // Skips the wait for the slide when the tab is already in front.
      if (tree->currentTab() != c.tab) switchTo(c.tab);
      rightClick(c.tab == ItemsTree::tagsTab ? tree->tagsList() : tree->itemsList(), c.row);
      QMenu* menu = openMenu(c.menu);
      ASSERT_NE(menu, nullptr);
      processPendingEvents();
      const QImage image = menu->grab().toImage();
      const QList<QAction*> entries = menu->actions();
      // The panel's inner right edge, in the grabbed image's pixels.
      const int right =
          static_cast<int>((menu->width() - ostrelOverflowMenuShadowMargins().right() - 2) * menu->devicePixelRatioF());
      for (QAction* entry : entries) {
        const QRect row = menu->actionGeometry(entry);
        const double share = redShare(image, row);
        // In all four menus the destructive entry is the last one.
        if (entry == entries.last()) {
          // Text and glyph cover little of a row, so one percent is enough: a row of 200 by 36
          // pixels needs more than 72 red ones. The other rows must have none at all.
          EXPECT_GT(share, 0.01) << entry->text().toStdString();
        } else {
          EXPECT_EQ(share, 0.0) << entry->text().toStdString();
        }
        // Even the longest label keeps a margin before the panel's edge.
        EXPECT_GE(rightInkGap(image, row, right), 10) << entry->text().toStdString();
      }
      // Taken while the menu is still up, under a name such as "itemOverflowMenu_inBin_fr".
      EXPECT_TRUE(saveScreenshot(menu, c.screenshot + "_" + language));
      menu->hide();
      processPendingEvents();
    }
  }
}

TEST_F(RowMenusTest, RenamingATagReachesEveryOpenVaultAndSaysHowManyItemsChanged) {
  const std::int64_t home = openVault("Home");
  const std::int64_t work = openVault("Work");
  // Already carries B after C, so renaming A to B first gives B, C, B and has to merge the two.
  const std::int64_t bank = add(home, "Bank", std::nullopt, {{"tags", json::array{"A", "C", "B"}}});
  addBin(work);
  // Lies in another vault and in its Bin, which shows that the rename reaches binned items too.
  const std::int64_t old = add(work, "Old", doc::kBinItemId, {{"tags", json::array{"A"}}});
  makeTree();
  switchTo(ItemsTree::tagsTab);

  rightClick(tree->tagsList(), {Vault::computeIdHash("A"), VaultItem::kTagVault});
  choose(openMenu("tagOverflowMenu"), "Rename tag");
  OstrelTextField* field = nullptr;
  ASSERT_TRUE(waitUntil([&] { return (field = window->window->findChild<OstrelTextField*>("renameTagField")); }));
  // The dialog opens with the current name filled in.
  EXPECT_EQ(field->text(), "A");
  // The spaces around the name must be trimmed, as the tags are compared with plain "B" below.
  field->edit()->setText("  B ");
  // Return in the field has to save just as the button does.
  QTest::keyClick(field->edit(), Qt::Key_Return);

  // The toast marks the end of the rename, so the vaults are read only after it. Bank and Old make
  // the two items.
  ASSERT_TRUE(waitUntil([] { return currentOstrelToast() != nullptr; }));
  EXPECT_EQ(currentOstrelToast()->message(), "Tag renamed in 2 items");
  // The new name takes the old one's place; the later duplicate goes.
  EXPECT_EQ(ItemWrapper(*vault(home).findItem(bank)).tagTexts(), (std::vector<std::string>{"B", "C"}));
  EXPECT_EQ(ItemWrapper(*vault(work).findItem(old)).tagTexts(), std::vector<std::string>{"B"});
}

TEST_F(RowMenusTest, RenamingATagToItsOwnTextOrCancellingChangesNothing) {
  const std::int64_t home = openVault("Home");
  const std::int64_t bank = add(home, "Bank", std::nullopt, {{"tags", json::array{"A"}}});
  makeTree();
  switchTo(ItemsTree::tagsTab);
  // Usable for both clicks because the tag's text, and so its hash, stays the same.
  const VaultItem tagRow{Vault::computeIdHash("A"), VaultItem::kTagVault};

  rightClick(tree->tagsList(), tagRow);
  choose(openMenu("tagOverflowMenu"), "Rename tag");
  OstrelTextField* field = nullptr;
  ASSERT_TRUE(waitUntil([&] { return (field = window->window->findChild<OstrelTextField*>("renameTagField")); }));
  // Trimmed, this is the old name again, so saving must count as no change.
  field->edit()->setText(" A ");
  QTest::mouseClick(window->window->findChild<QPushButton*>("renameTagSave"), Qt::LeftButton);
  // The second dialog's field has the same object name, so the first must be gone before it is
  // looked up.
  ASSERT_TRUE(waitUntil([&] {
    processPendingEvents();  // the dialog goes by a deferred delete
    return window->window->findChild<OstrelTextField*>("renameTagField") == nullptr;
  }));

  rightClick(tree->tagsList(), tagRow);
  choose(openMenu("tagOverflowMenu"), "Rename tag");
  ASSERT_TRUE(waitUntil([&] { return (field = window->window->findChild<OstrelTextField*>("renameTagField")); }));
  // A real change this time, to show that Cancel discards it.
  field->edit()->setText("Z");
  QTest::mouseClick(window->window->findChild<QPushButton*>("renameTagCancel"), Qt::LeftButton);
  ASSERT_TRUE(waitUntil([&] {
    processPendingEvents();  // the dialog goes by a deferred delete
    return window->window->findChild<OstrelTextField*>("renameTagField") == nullptr;
  }));

  // A toast raised late would show up in this pass, before its absence is checked.
  processPendingEvents();
  EXPECT_EQ(currentOstrelToast(), nullptr);
  EXPECT_EQ(ItemWrapper(*vault(home).findItem(bank)).tagTexts(), std::vector<std::string>{"A"});
}

TEST_F(RowMenusTest, RemovingATagFromAllItemsAsksFirstAndCountsTheItems) {
  const std::int64_t home = openVault("Home");
  const std::int64_t bank = add(home, "Bank", std::nullopt, {{"tags", json::array{"money", "x"}}});
  const std::int64_t card = add(home, "Card", std::nullopt, {{"tags", json::array{"money"}}});
  // The window is in French, so the entries below are picked by their French labels.
  makeTree("fr");
  switchTo(ItemsTree::tagsTab);
  const VaultItem tagRow{Vault::computeIdHash("money"), VaultItem::kTagVault};
  // Waits for the button first, which proves that the dialog is up before its labels are read. The
  // question must be the dialog's first label.
  const auto confirmation = [&](bool yes) {
    QPushButton* button = nullptr;
    EXPECT_TRUE(waitUntil([&] {
      return (button = window->window->findChild<QPushButton*>(yes ? "ostrelDialogConfirm" : "ostrelDialogCancel"));
    }));
    const QList<QLabel*> labels = window->window->findChild<QWidget*>("confirmationDialog")->findChildren<QLabel*>();
    // French spacing puts no-break spaces inside the quotation marks and before the question mark,
    // so ordinary spaces would not match.
    EXPECT_EQ(labels.first()->text(), "Retirer «\u00a0money\u00a0» de tous les items\u00a0?");
    QTest::mouseClick(button, Qt::LeftButton);
  };

  rightClick(tree->tagsList(), tagRow);
  choose(openMenu("tagOverflowMenu"), "Retirer le tag de tous les items");
  confirmation(false);
  // Lets the refused dialog close before the next one is opened and searched for by the same
  // names.
  processPendingEvents();
  // Refusing leaves the tag in place.
  EXPECT_EQ(ItemWrapper(*vault(home).findItem(card)).tagTexts(), std::vector<std::string>{"money"});

  rightClick(tree->tagsList(), tagRow);
  choose(openMenu("tagOverflowMenu"), "Retirer le tag de tous les items");
  confirmation(true);
  ASSERT_TRUE(waitUntil([] { return currentOstrelToast() != nullptr; }));
  EXPECT_EQ(currentOstrelToast()->message(), "Tag retiré de 2 items");
  // Only the chosen tag goes, and Bank keeps its other one. With Card, that makes the two items in
  // the toast.
  EXPECT_EQ(ItemWrapper(*vault(home).findItem(bank)).tagTexts(), std::vector<std::string>{"x"});
  EXPECT_TRUE(ItemWrapper(*vault(home).findItem(card)).tagTexts().empty());
}

}  // namespace
}  // namespace ostrel::testing
