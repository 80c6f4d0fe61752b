#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/item/item_open_mode.h"
#include "app/l10n/app_localizations.h"
#include "app/main_screen/items_tree.h"
#include "app/main_screen/main_screen.h"
#include "app/main_screen/selected_item_notifier.h"
#include "app/main_screen/tree_pane_header.h"
#include "app/ui/navigation/navigator.h"
#include "app/ui/navigation/overlay_host.h"
#include "app/ui/widgets/ostrel_toast.h"
#include "core/vault/item_nesting.h"
#include "core/vault/vault.h"
#include "core/vault/vault_document.h"
#include "tests/app/main_screen/main_screen_window.h"
#include "tests/core/vault/vault_test_support.h"
#include "tests/support/qt_wait.h"
#include "tests/support/task_capture.h"
#include "tests/support/test_services.h"

namespace ostrel {
namespace {

using testing::capture;
using testing::processPendingEvents;

// The main screen with a stand-in for the item layer: questions are answered
// by the test, item screens are recorded so the test can press their Save.
class MainScreenItemsTest : public testing::MainScreenFixture {
 protected:
  MainScreen::Options options() {
    MainScreen::Options o;
    o.itemUi.confirm = [this](QWidget*, const QString& title, const QString& message,
                              bool removal) -> QCoro::Task<bool> {
      // A removal is asked in the danger colour: marked so.
      questions.push_back(title + "|" + message + (removal ? " [removal]" : ""));
      if (whileAsking) std::exchange(whileAsking, nullptr)();
      return answerWith(answer);
    };
    o.itemUi.openItemScreen = [this](QWidget*, ItemRouteRequest request) -> QCoro::Task<> {
      routes.push_back(std::move(request));
      return done();
    };
    o.itemUi.openVaultSettings = [this](QWidget*, Vault& vault) -> QCoro::Task<> {
      settingsOpened.push_back(vault.idHash());
      return done();
    };
    return o;
  }
  static QCoro::Task<bool> answerWith(bool yes) { co_return yes; }
  static QCoro::Task<> done() { co_return; }

  MainScreen* build(const QString& language = "en") { return showMainScreen({1000, 700}, language, options()); }

  static std::int64_t add(Vault& vault, const std::string& title, std::optional<std::int64_t> parent = std::nullopt) {
    return ItemWrapper(vault.addItem(json::object{{"title", title}}, parent)).id();
  }
  static std::optional<std::string> titleIn(Vault& vault, std::int64_t id) {
    const std::optional<json::object> item = vault.getItem(id);
    if (!item) return std::nullopt;
    return std::string(item->at("title").as_string());
  }
  static std::optional<std::int64_t> findByTitle(Vault& vault, const std::string& title) {
    for (const auto& [id, item] : vault.itemsById)
      if (const auto* t = item->if_contains("title"); t && t->is_string() && t->get_string() == title) return id;
    return std::nullopt;
  }
  std::optional<std::int64_t> parentIdIn(Vault& vault, std::int64_t id) {
    const std::optional<json::object> parent = vault.getItemParent(id);
    if (!parent) return std::nullopt;
    return ItemWrapper(const_cast<json::object&>(*parent)).id();
  }
  // Presses Save of the last item screen with the edited copy and the chosen parent.
  bool save(json::object edited, ParentItem chosen) {
    auto result = capture(routes.back().save(ItemWrapper::owning(std::move(edited)), std::move(chosen)));
    EXPECT_TRUE(testing::waitUntil([&] { return result->done; }));
    return result->value;
  }
  std::optional<VaultItem> selected() const { return screen->selection().vaultItem(); }

  bool answer = true;
  // Runs once while the next question is open.
  std::function<void()> whileAsking;
  std::vector<QString> questions;
  std::vector<ItemRouteRequest> routes;
  std::vector<std::int64_t> settingsOpened;
};

// ---- opening and saving an item ----

TEST_F(MainScreenItemsTest, SavingInPlaceKeepsTheParentAndAnotherParentInTheVaultMovesTheItem) {
  Vault& work = openVault("Work");
  const std::int64_t folder = add(work, "Folder");
  const std::int64_t mail = add(work, "Mail");
  build();
  capture(screen->onOpenItem(VaultItem{mail, work.idHash()}));
  ASSERT_EQ(routes.size(), 1u);
  const ItemRouteRequest& route = routes.back();
  EXPECT_FALSE(route.mode);  // the item screen's default, edit
  EXPECT_EQ(route.title, "Mail");
  EXPECT_EQ(route.parent, (ParentItem{"Work", work.idHash(), std::nullopt}));

  json::object edited = route.item.object();
  edited["title"] = "Mail 2";
  const std::int64_t key = screen->treeKey();
  ASSERT_TRUE(save(edited, route.parent));
  EXPECT_EQ(titleIn(work, mail), "Mail 2");
  EXPECT_EQ(parentIdIn(work, mail), std::nullopt);
  EXPECT_EQ(selected(), (VaultItem{mail, work.idHash()}));
  EXPECT_NE(screen->treeKey(), key);
  EXPECT_EQ(route.item.object().at("title").as_string(), "Mail");  // the opener's copy is not the vault's

  edited["title"] = "Mail 3";
  ASSERT_TRUE(save(edited, ParentItem{"Folder", work.idHash(), folder}));
  EXPECT_EQ(parentIdIn(work, mail), folder);
  EXPECT_EQ(selected(), (VaultItem{mail, work.idHash()}));

  // A nested item's parent is its parent item; 0 hands it back to the root.
  capture(screen->onOpenItem(VaultItem{mail, work.idHash()}, ItemOpenMode::history));
  EXPECT_EQ(routes.back().parent, (ParentItem{"Folder", work.idHash(), folder}));
  EXPECT_TRUE(routes.back().mode);
  ASSERT_TRUE(save(routes.back().item.object(), ParentItem{"Work", work.idHash(), 0}));
  EXPECT_EQ(parentIdIn(work, mail), std::nullopt);
}

TEST_F(MainScreenItemsTest, SavingUnderAnotherOpenVaultMovesTheEditedItemThereAndSelectsItsNewId) {
  Vault& work = openVault("Work");
  Vault& home = openVault("Home");
  const std::int64_t target = add(home, "Target");
  const std::int64_t mail = add(work, "Mail");
  build();
  capture(screen->onOpenItem(VaultItem{mail, work.idHash()}));
  json::object edited = routes.back().item.object();
  edited["title"] = "Moved mail";
  ASSERT_TRUE(save(edited, ParentItem{"Target", home.idHash(), target}));

  EXPECT_FALSE(work.getItem(mail));
  const std::optional<std::int64_t> moved = findByTitle(home, "Moved mail");
  ASSERT_TRUE(moved);
  EXPECT_EQ(parentIdIn(home, *moved), target);
  EXPECT_EQ(selected(), (VaultItem{*moved, home.idHash()}));
}

TEST_F(MainScreenItemsTest, SavingUnderAVaultThatIsNoLongerOpenKeepsTheScreenOpenAndTheVaultUnchanged) {
  Vault& work = openVault("Work");
  Vault& home = openVault("Home");
  const std::int64_t homeHash = home.idHash();
  const std::int64_t mail = add(work, "Mail");
  build();
  capture(screen->onOpenItem(VaultItem{mail, work.idHash()}));
  services->controller().openVaultList().closeVault(homeHash);
  json::object edited = routes.back().item.object();
  edited["title"] = "Changed";
  EXPECT_FALSE(save(edited, ParentItem{"Home", homeHash, std::nullopt}));
  EXPECT_EQ(titleIn(work, mail), "Mail");
  ASSERT_NE(currentOstrelToast(), nullptr);

  // A new item meant for that vault: nothing is stored, and the user is told
  // why Save did nothing.
  hideOstrelToast();
  screen->selection().update(0, 0);
  capture(screen->onAddItem(screen));
  json::object created = routes.back().item.object();
  created["title"] = "Lost";
  EXPECT_FALSE(save(created, ParentItem{"Home", homeHash, std::nullopt}));
  EXPECT_FALSE(findByTitle(work, "Lost"));
  ASSERT_NE(currentOstrelToast(), nullptr);
  EXPECT_EQ(currentOstrelToast()->message(), "The target vault is not open.");
}

TEST_F(MainScreenItemsTest, OpeningAnUnknownItemOpensNothing) {
  Vault& work = openVault("Work");
  build();
  capture(screen->onOpenItem(VaultItem{424242, work.idHash()}));
  capture(screen->onOpenItem(VaultItem{1, 99}));
  EXPECT_TRUE(routes.empty());
}

// ---- new items ----

TEST_F(MainScreenItemsTest, ANewItemGoesUnderTheFirstVaultsRootWithTheSettingsBlocksAndIsSelected) {
  Vault& first = openVault("First");
  openVault("Second");
  build();
  screen->selection().update(0, 0);
  capture(screen->onAddItem(screen));
  ASSERT_EQ(routes.size(), 1u);
  const ItemRouteRequest& route = routes.back();
  EXPECT_EQ(route.title, "New item");
  EXPECT_TRUE(route.autofocusTitle);
  EXPECT_FALSE(route.mode);
  EXPECT_EQ(route.parent, (ParentItem{"First", first.idHash(), std::nullopt}));
  const json::array& blocks = route.item.object().at("fields_blocks").as_array();
  ASSERT_EQ(blocks.size(), 2u);
  EXPECT_EQ(blocks[0].at("type").as_string(), "web_site");
  EXPECT_EQ(blocks[1].at("type").as_string(), "generic");
  EXPECT_EQ(route.item.object().at("title").as_string(), "");

  json::object edited = route.item.object();
  edited["title"] = "Bank";
  ASSERT_TRUE(save(edited, route.parent));
  const std::optional<std::int64_t> bank = findByTitle(first, "Bank");
  ASSERT_TRUE(bank);
  EXPECT_EQ(selected(), (VaultItem{*bank, first.idHash()}));
}

TEST_F(MainScreenItemsTest, ANewItemSavedUnderAnotherVaultIsStoredAndSelectedThere) {
  Vault& first = openVault("First");
  Vault& second = openVault("Second");
  const std::int64_t folder = add(first, "Folder");
  build();
  screen->selection().update(folder, first.idHash());
  capture(screen->onAddItem(screen));
  EXPECT_EQ(routes.back().parent, (ParentItem{"Folder", first.idHash(), folder}));
  json::object edited = routes.back().item.object();
  edited["title"] = "Elsewhere";
  ASSERT_TRUE(save(edited, ParentItem{"Second", second.idHash(), std::nullopt}));
  EXPECT_FALSE(findByTitle(first, "Elsewhere"));
  const std::optional<std::int64_t> stored = findByTitle(second, "Elsewhere");
  ASSERT_TRUE(stored);
  EXPECT_EQ(selected(), (VaultItem{*stored, second.idHash()}));
}

// Files attached while editing a new item are sealed in the first vault, so
// the item is stored there and then moved: a move that fails leaves it there,
// and saving again must not store it a second time.
TEST_F(MainScreenItemsTest, ANewItemWithFilesWhoseMoveFailsIsStoredOnceWhateverIsPressed) {
  Vault& first = openVault("First");
  Vault& second = openVault("Second");
  // The deepest item of a chain as deep as the tree may go takes no child.
  std::optional<std::int64_t> deepest;
  for (std::size_t level = 0; level < kMaxItemNestingLevels; ++level) deepest = add(second, "Level", deepest);
  build();
  screen->selection().update(0, 0);
  capture(screen->onAddItem(screen));
  json::object edited = routes.back().item.object();
  edited["title"] = "Scan";
  const std::optional<std::string> file = first.addFileBytes(Bytes{1, 2, 3});
  ASSERT_TRUE(file);
  edited["_new_files"] = json::array{json::string(*file)};
  const auto copiesIn = [](Vault& vault) {
    int count = 0;
    for (const json::value& item : vault.data.at(doc::kItems).as_array())
      if (item.as_object().at(doc::kTitle) == "Scan") ++count;
    return count;
  };

  const ParentItem tooDeep{"Level", second.idHash(), deepest};
  EXPECT_FALSE(save(edited, tooDeep));
  EXPECT_FALSE(save(edited, tooDeep));
  EXPECT_EQ(copiesIn(first), 1);
  EXPECT_FALSE(findByTitle(second, "Scan"));

  ASSERT_TRUE(save(edited, ParentItem{"Second", second.idHash(), std::nullopt}));
  EXPECT_EQ(copiesIn(first), 0);
  EXPECT_TRUE(findByTitle(second, "Scan"));
  hideOstrelToast();
}

TEST_F(MainScreenItemsTest, TheAddButtonFloatsOverTheItemsTabOutsideTheBinAndOpensANewItem) {
  Vault& work = openVault("Work");
  const std::int64_t mail = add(work, "Mail");
  const std::int64_t old = add(work, "Old");
  work.moveItemToTrash(old);
  build("fr");
  QAbstractButton* button = screen->addItemButton();
  ASSERT_NE(button, nullptr);
  EXPECT_EQ(button->toolTip(), "Ajouter un item");
  struct Case {
    std::int64_t item;
    bool shown;
  };
  for (const Case& c : {Case{mail, true}, Case{doc::kBinItemId, false}, Case{old, false}, Case{0, true}}) {
    screen->selection().update(c.item, work.idHash());
    processPendingEvents();
    EXPECT_EQ(button->isVisible(), c.shown) << c.item;
  }
  const QRect card = button->parentWidget()->rect();
  EXPECT_EQ(button->geometry().bottomRight(), card.bottomRight() - QPoint(16, 16));

  screen->selection().update(mail, work.idHash());
  processPendingEvents();
  QTest::mouseClick(button, Qt::LeftButton);
  ASSERT_TRUE(testing::waitUntil([&] { return !routes.empty(); }));
  EXPECT_EQ(routes.back().title, "Nouvel item");
  EXPECT_EQ(routes.back().parent, (ParentItem{"Mail", work.idHash(), mail}));
}

// A tag chosen on the Tags tab stays there: on the Pinned or Items tab the
// tag's pane is no longer shown (it was, under the pinned items).
TEST_F(MainScreenItemsTest, LeavingTheTagsTabLeavesItsTag) {
  Vault& work = openVault("Work");
  add(work, "Mail");
  build();
  auto* tree = screen->findChild<ItemsTree*>();
  ASSERT_NE(tree, nullptr);
  for (const int tab : {1, 0}) {
    tree->switchToTab(2);
    screen->selection().update(77, VaultItem::kTagVault);
    tree->switchToTab(tab);
    processPendingEvents();
    const std::optional<VaultItem> selected = screen->selection().vaultItem();
    EXPECT_FALSE(selected && selected->isTag()) << "tab " << tab;
  }
  // On the Tags tab itself a chosen tag stays chosen.
  screen->selection().update(77, VaultItem::kTagVault);
  processPendingEvents();
  EXPECT_EQ(screen->selection().vaultIdHash(), VaultItem::kTagVault);
}

// Qt hands the keyboard to the search field by itself (a control before it
// hid, the window came back), and the program gives it back after a dialog
// or a rebuild: the user stays on the Tags tab with the tag's pane. Only
// the user's own way into the field (a click, a shortcut, type-to-search)
// leads to the Items tab, where the results show.
TEST_F(MainScreenItemsTest, TheSearchFieldTakingTheKeyboardByItselfKeepsTheTagsTab) {
  Vault& work = openVault("Work");
  add(work, "Mail");
  build();
  auto* tree = screen->findChild<ItemsTree*>();
  ASSERT_NE(tree, nullptr);
  QWidget* search = screen->findChild<QWidget*>("mainSearchField");
  ASSERT_NE(search, nullptr);
  struct Case {
    Qt::FocusReason reason;
    bool toItems;
  };
  for (const Case& c :
       {Case{Qt::TabFocusReason, false}, Case{Qt::ActiveWindowFocusReason, false}, Case{Qt::PopupFocusReason, false},
        Case{Qt::OtherFocusReason, false}, Case{Qt::MouseFocusReason, true}, Case{Qt::ShortcutFocusReason, true}}) {
    SCOPED_TRACE(static_cast<int>(c.reason));
    search->clearFocus();
    tree->switchToTab(2);
    screen->selection().update(77, VaultItem::kTagVault);
    processPendingEvents();
    search->setFocus(c.reason);
    processPendingEvents();
    EXPECT_TRUE(search->hasFocus()) << "leaving the tag's pane keeps the keys in the field";
    const std::optional<VaultItem> selected = screen->selection().vaultItem();
    EXPECT_EQ(selected && selected->isTag(), !c.toItems) << "the tag's pane";
  }
  // A letter typed on the Tags tab starts a search on the Items tab.
  search->clearFocus();
  tree->switchToTab(2);
  processPendingEvents();
  QTest::keyClicks(window.get(), "m");
  processPendingEvents();
  EXPECT_TRUE(search->hasFocus());
  EXPECT_EQ(tree->currentTab(), 0);
}

// Told apart by the widget that had the keyboard before: the user's Tab from
// a control on the page leads to the Items tab; Qt's own hand-offs (a control
// that hid, a dialog or a popup closing) keep the Tags tab.
TEST_F(MainScreenItemsTest, TabIntoTheSearchFieldLeadsToTheItemsTabAndQtsHandOffsDoNot) {
  Vault& work = openVault("Work");
  add(work, "Mail");
  build();
  auto* tree = screen->findChild<ItemsTree*>();
  ASSERT_NE(tree, nullptr);
  QWidget* search = screen->findChild<QWidget*>("mainSearchField");
  ASSERT_NE(search, nullptr);
  auto* onPage = new QPushButton("before", window.get());
  onPage->setFocusPolicy(Qt::StrongFocus);
  QWidget::setTabOrder(onPage, search);
  auto* inDialog = new QLineEdit();
  overlayHost()->insert(inDialog, OverlayLayer::Dialogs, /*fillWindow=*/false);
  inDialog->hide();
  QWidget popup(nullptr, Qt::Popup);
  auto* inPopup = new QLineEdit(&popup);

  struct Case {
    const char* name;
    std::function<void()> move;
    bool toItems;
  };
  const std::vector<Case> cases{
      {"Tab from a control on the page", [&] { QTest::keyClick(onPage, Qt::Key_Tab); }, true},
      {"Backtab-like focus from the page", [&] { search->setFocus(Qt::BacktabFocusReason); }, true},
      {"the control before it hides",
       [&] {
         onPage->hide();
         onPage->show();
       },
       false},
      {"a dialog above gives it back",
       [&] {
         inDialog->show();
         inDialog->setFocus();
         processPendingEvents();
         search->setFocus(Qt::OtherFocusReason);
         inDialog->hide();
       },
       false},
      {"a popup closing",
       [&] {
         popup.show();
         inPopup->setFocus();
         processPendingEvents();
         search->setFocus(Qt::PopupFocusReason);
         popup.hide();
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    search->clearFocus();
    tree->switchToTab(2);
    screen->selection().update(77, VaultItem::kTagVault);
    onPage->show();
    onPage->setFocus(Qt::OtherFocusReason);
    processPendingEvents();
    ASSERT_TRUE(onPage->hasFocus());
    c.move();
    processPendingEvents();
    EXPECT_TRUE(search->hasFocus()) << "the keys still go to the search";
    EXPECT_EQ(tree->currentTab() == 0, c.toItems);
    const std::optional<VaultItem> selected = screen->selection().vaultItem();
    EXPECT_EQ(selected && selected->isTag(), !c.toItems) << "the tag's pane";
  }
}

TEST_F(MainScreenItemsTest, NothingIsAddedWithoutAnOpenVaultOrUnderATag) {
  build();
  capture(screen->onAddItem(screen));
  openVault("Work");
  screen->selection().update(77, VaultItem::kTagVault);
  capture(screen->onAddItem(screen));
  EXPECT_TRUE(routes.empty());
}

// ---- Bin, delete for good, emptying the Bin ----

TEST_F(MainScreenItemsTest, MovingToTheBinAndDeletingForGoodAskFirstAndSelectTheFormerParent) {
  Vault& work = openVault("Work");
  const std::int64_t folder = add(work, "Folder");
  const std::int64_t nested = add(work, "Nested", folder);
  const std::int64_t top = add(work, "Top");
  build();
  const std::int64_t hash = work.idHash();

  answer = false;
  capture(screen->onMoveItemToTrash(screen, VaultItem{nested, hash}));
  EXPECT_EQ(questions.back(), "Delete this item?|Item will be moved to bin [removal]");
  EXPECT_FALSE(work.isItemInTrash(nested));

  answer = true;
  capture(screen->onMoveItemToTrash(screen, VaultItem{nested, hash}));
  EXPECT_TRUE(work.isItemInTrash(nested));
  EXPECT_EQ(selected(), (VaultItem{folder, hash}));
  capture(screen->onMoveItemToTrash(screen, VaultItem{top, hash}));
  EXPECT_TRUE(work.isItemInTrash(top));
  EXPECT_FALSE(selected());

  answer = false;
  capture(screen->onRemoveItem(screen, VaultItem{top, hash}));
  EXPECT_EQ(questions.back(), "Permanently delete this item?|It will be lost forever [removal]");
  EXPECT_TRUE(work.getItem(top));
  answer = true;
  capture(screen->onRemoveItem(screen, VaultItem{top, hash}));
  EXPECT_FALSE(work.getItem(top));
  EXPECT_EQ(selected(), (VaultItem{doc::kBinItemId, hash}));
}

// A vault whose text is over 8 MB saves in steps: the tree shows the item in
// the Bin at once, the file gets it over the next turns, and a save that
// fails (as on a full disk) tells so and puts the item back where the file has it.
TEST_F(MainScreenItemsTest, BinningInALargeVaultIsShownAtOnceAndSavedOverTheNextTurns) {
  for (const bool diskFull : {false, true}) {
    SCOPED_TRACE(diskFull ? "the disk full" : "the disk free");
    Vault& work = openVault(diskFull ? "Full" : "Large");
    json::array items;
    const std::string note(2'000, 'n');
    for (int i = 1; i <= 4'200; ++i)
      items.push_back(json::object{{"id", i}, {"title", "Item " + std::to_string(i)}, {"note", note}});
    work.data["items"] = std::move(items);
    work.reindex();
    work.save();
    build();
    const std::int64_t hash = work.idHash();
    hideOstrelToast();

    std::optional<testing::FileSizeLimit> full;
    if (diskFull) full.emplace(1 << 20);
    auto binned = capture(screen->onMoveItemToTrash(screen, VaultItem{10, hash}));
    EXPECT_FALSE(binned->done) << "the save goes on over the next turns";
    EXPECT_TRUE(work.isItemInTrash(10));
    EXPECT_TRUE(work.hasSaveInSteps());
    EXPECT_TRUE(testing::waitUntil([&] { return binned->done; }, 60'000));
    full.reset();
    EXPECT_FALSE(work.hasSaveInSteps());

    Vault stored;
    stored.open(work.path(), work.masterKey().view());
    EXPECT_EQ(stored.isItemInTrash(10), !diskFull);
    EXPECT_EQ(work.isItemInTrash(10), !diskFull) << "memory shows what the file holds";
    EXPECT_EQ(currentOstrelToast() != nullptr, diskFull);
    if (diskFull) {
      EXPECT_EQ(selected(), (VaultItem{10, hash})) << "the item is shown where it is back";
    }
    hideOstrelToast();
    services->controller().openVaultList().closeVaults();
  }
}

// While the search holds the item's name, its former parent is not among the
// results: the pane shows nothing rather than a folder the list leaves out.
TEST_F(MainScreenItemsTest, MovingToTheBinDuringASearchSelectsTheParentOnlyWhenListed) {
  struct Case {
    const char* search;
    bool parentSelected;
  };
  for (const Case c : {Case{"", true}, Case{"Mail", false}, Case{"o", true}}) {
    SCOPED_TRACE(c.search);
    Vault& work = openVault(std::string("Work") + c.search);
    const std::int64_t home = add(work, "Home");
    const std::int64_t mail = add(work, "Mail box", home);
    build();
    screen->header()->searchField()->setText(c.search);
    screen->selection().update(mail, work.idHash());
    processPendingEvents();
    answer = true;
    capture(screen->onMoveItemToTrash(screen, VaultItem{mail, work.idHash()}));
    EXPECT_TRUE(work.isItemInTrash(mail));
    const std::optional<VaultItem> shown = selected();
    EXPECT_EQ(shown == (VaultItem{home, work.idHash()}), c.parentSelected);
    if (!c.parentSelected) {
      EXPECT_FALSE(shown) << "nothing the results leave out";
    }
    services->controller().openVaultList().closeVaults();
  }
}

TEST_F(MainScreenItemsTest, EmptyingTheBinIsDoneBeforeTheListsReload) {
  Vault& work = openVault("Work");
  const std::int64_t old = add(work, "Old");
  work.moveItemToTrash(old);
  build();
  const std::int64_t key = screen->treeKey();
  screen->onCleanTrash(&work);
  EXPECT_FALSE(work.getItem(old));
  EXPECT_NE(screen->treeKey(), key);
  const std::int64_t again = screen->treeKey();
  screen->onCleanTrash(nullptr);
  EXPECT_NE(screen->treeKey(), again);
}

TEST_F(MainScreenItemsTest, AClosedVaultClearsTheSelectionAndAChangedPinReloads) {
  Vault& work = openVault("Work");
  const std::int64_t item = add(work, "Item");
  build();
  screen->selection().update(item, work.idHash());
  std::int64_t key = screen->treeKey();
  screen->onCloseVault(work.idHash());
  EXPECT_FALSE(selected());
  EXPECT_NE(screen->treeKey(), key);
  key = screen->treeKey();
  screen->onPinnedChanged();
  EXPECT_NE(screen->treeKey(), key);
}

TEST_F(MainScreenItemsTest, VaultSettingsReloadTheListsOnceClosed) {
  Vault& work = openVault("Work");
  build();
  const std::int64_t key = screen->treeKey();
  capture(screen->onUpdateVaultProperties(work));
  EXPECT_EQ(settingsOpened, std::vector<std::int64_t>{work.idHash()});
  EXPECT_NE(screen->treeKey(), key);
}

// ---- drag and drop ----

TEST_F(MainScreenItemsTest, ADroppedItemMovesAfterTheQuestionWithinAVaultOrIntoAnother) {
  Vault& work = openVault("Work");
  Vault& home = openVault("Home");
  const std::int64_t folder = add(work, "Folder");
  const std::int64_t mail = add(work, "Mail");
  build("fr");
  screen->selection().update(folder, work.idHash());

  answer = false;
  capture(screen->onItemMove(VaultItem{mail, work.idHash()}, VaultItem{folder, work.idHash()}));
  EXPECT_EQ(questions.back(), "Déplacer Mail vers Folder\u00a0?|");
  EXPECT_EQ(parentIdIn(work, mail), std::nullopt);

  answer = true;
  capture(screen->onItemMove(VaultItem{mail, work.idHash()}, VaultItem{folder, work.idHash()}));
  EXPECT_EQ(parentIdIn(work, mail), folder);

  capture(screen->onItemMove(VaultItem{mail, work.idHash()}, VaultItem{std::nullopt, home.idHash()}));
  EXPECT_EQ(questions.back(), "Déplacer Mail vers Home\u00a0?|");
  EXPECT_FALSE(work.getItem(mail));
  EXPECT_TRUE(findByTitle(home, "Mail"));
  EXPECT_EQ(selected(), (VaultItem{folder, work.idHash()}));  // the selection stays
}

// The core's reasons are English and about its own rules: a move into another
// vault that fails, or finds its item gone, says one text in the user's language.
TEST_F(MainScreenItemsTest, AFailedMoveIntoAnotherVaultSaysSoInTheWindowsLanguage) {
  struct Case {
    const char* language;
    const char* text;
  };
  int round = 0;
  for (const Case& c : {Case{"en", "Could not move the item to another vault."},
                        Case{"fr", "Impossible de d\u00e9placer l'item vers un autre coffre."}}) {
    SCOPED_TRACE(c.language);
    ++round;
    Vault& work = openVault("Work" + std::to_string(round));
    Vault& home = openVault("Home" + std::to_string(round));
    const std::int64_t mail = add(work, "Mail");
    // The deepest item of a chain as deep as the tree may go takes no child.
    std::optional<std::int64_t> deepest;
    for (std::size_t level = 0; level < kMaxItemNestingLevels; ++level) deepest = add(home, "Level", deepest);
    build(c.language);

    hideOstrelToast();
    capture(screen->onItemMove(VaultItem{mail, work.idHash()}, VaultItem{deepest, home.idHash()}));
    ASSERT_TRUE(testing::waitUntil([&] { return currentOstrelToast() != nullptr; })) << "refused by the core";
    EXPECT_EQ(currentOstrelToast()->kind(), ToastKind::error);
    EXPECT_EQ(currentOstrelToast()->message(), c.text);
    EXPECT_TRUE(work.getItem(mail));

    hideOstrelToast();
    whileAsking = [&] { work.removeItem(mail); };
    capture(screen->onItemMove(VaultItem{mail, work.idHash()}, VaultItem{std::nullopt, home.idHash()}));
    ASSERT_TRUE(testing::waitUntil([&] { return currentOstrelToast() != nullptr; })) << "gone while asked";
    EXPECT_EQ(currentOstrelToast()->message(), c.text);
    EXPECT_FALSE(findByTitle(home, "Mail"));
    hideOstrelToast();
  }
}

}  // namespace
}  // namespace ostrel
