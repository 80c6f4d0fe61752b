/*
 * Drives the item pane inside a real main screen and checks that it follows the selection, the
 * open vaults and the stored items. A test opens vaults and fills them, builds the screen, then
 * selects a node and looks at what the pane shows. The pane reacts only once pending events have
 * run, so nearly every step ends by processing events or by waiting for a condition. Actions that
 * run as tasks are started through capture, and their effect is awaited before the vault is read.
 * The tests look at both sides: the widgets on screen and the vault in memory.
 */
#include "app/item/item_pane.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QEnterEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <memory>
#include <string>

#include "app/item/item_screen.h"
#include "app/item/item_widget.h"
#include "app/item/menus/item_overflow_menu.h"
#include "app/item/search/item_text_search_controller.h"
#include "app/l10n/app_localizations.h"
#include "app/main_screen/item_pane_frame.h"
#include "app/main_screen/selected_item_notifier.h"
#include "app/main_screen/tree_pane_header.h"
#include "app/ui/navigation/navigator.h"
#include "app/ui/navigation/overlay_host.h"
#include "app/ui/widgets/ostrel_overflow_menu.h"
#include "app/ui/widgets/ostrel_toast.h"
#include "app/ui/widgets/pane_action_row.h"
#include "core/vault/vault.h"
#include "core/vault/vault_document.h"
#include "tests/app/main_screen/main_screen_window.h"
#include "tests/core/vault/vault_test_support.h"
#include "tests/support/qt_wait.h"
#include "tests/support/screenshot.h"
#include "tests/support/task_capture.h"
#include "tests/support/test_services.h"
#include "tests/support/unwritable_folder.h"

namespace ostrel {
namespace {

using Shown = BottomItemViewWidget::Shown;
using testing::capture;
using testing::processPendingEvents;
using testing::waitUntil;

// The main screen as the App builds it, with the App's item layer.
class ItemPaneTest : public testing::MainScreenFixture {
 protected:
  // Vaults are opened and filled before this call in these tests. The itemUi option supplies the
  // item layer whose pane the tests then look up.
  void build(const QString& language = "en", QSize size = {1000, 700}) {
    showMainScreen(size, language, MainScreen::Options{.itemUi = mainScreenItemUi()});
  }
  static std::int64_t add(Vault& vault, json::object item) { return ItemWrapper(vault.addItem(std::move(item))).id(); }
  // Looked up anew on each call, and null if the screen holds some other content, which the first
  // test rules out before it goes on.
  BottomItemViewWidget* pane() const { return dynamic_cast<BottomItemViewWidget*>(screen->itemPaneContent()); }
  // Changes the selection and lets the pane catch up. A test that wants to see the moment in
  // between must call update on the selection itself.
  void select(std::int64_t id, std::int64_t vaultIdHash) {
    screen->selection().update(id, vaultIdHash);
    processPendingEvents();
  }
};

// Walks through each kind of node the pane can show. The pin button must exist for the live item
// only; for the others pinButton is null, including the item that lies in the Bin.
TEST_F(ItemPaneTest, TheSelectedNodeDecidesThePaneAndOnlyItemsOutsideTheBinHaveAPin) {
  Vault& work = openVault("Work");
  const std::int64_t mail = add(work, {{"title", "Mail"}, {"tags", json::array{"web"}}});
  const std::int64_t old = add(work, {{"title", "Old"}});
  work.moveItemToTrash(old);
  build();
  ASSERT_NE(pane(), nullptr);
  ASSERT_EQ(screen->itemPane()->content(), pane());

  struct Case {
    const char* name;
    VaultItem address;
    Shown shown;
    bool pin;
  };
  // A tag has no id known in advance, so it is taken from the tag listing. It is addressed with
  // kTagVault in place of a vault's hash.
  const ItemListing tags = services->controller().listItemsByTags();
  ASSERT_FALSE(tags.top.empty());
  const std::int64_t tagId = tags[0].itemId();
  const Case cases[] = {
      {"item", {mail, work.idHash()}, Shown::item, true},
      {"item in the Bin", {old, work.idHash()}, Shown::item, false},
      {"Bin", {doc::kBinItemId, work.idHash()}, Shown::trash, false},
      {"vault root", {0, work.idHash()}, Shown::vault, false},
      {"tag", {tagId, VaultItem::kTagVault}, Shown::tag, false},
      {"nothing", {0, 0}, Shown::nothing, false},
  };
  for (const Case& c : cases) {
    select(c.address.itemId.value_or(0), c.address.vaultIdHash);
    EXPECT_EQ(pane()->shown(), c.shown) << c.name;
    EXPECT_EQ(pane()->pinButton() != nullptr, c.pin) << c.name;
  }

  select(mail, work.idHash());
  ASSERT_EQ(pane()->shown(), Shown::item);
  // Read before the vault is closed, so that nothing after the close goes through work.
  const std::int64_t hash = work.idHash();
  services->controller().openVaultList().closeVault(hash);
  screen->selection().update(mail, hash);  // the next rebuild
  processPendingEvents();
  // The selection still names the item, but its vault is no longer open, so the pane must fall
  // back to showing nothing.
  EXPECT_EQ(pane()->shown(), Shown::nothing);
}

// With nothing to show (no selection, a closed vault) the card says what to
// do instead of standing blank, in the window's language.
TEST_F(ItemPaneTest, AnEmptyPaneSaysHowToFillIt) {
  for (const char* language : {"en", "fr"}) {
    SCOPED_TRACE(language);
    // Each round opens a vault under its own name, "Work en" and then "Work fr".
    Vault& work = openVault(std::string("Work ") + language);
    const std::int64_t mail = add(work, {{"title", "Mail"}});
    build(language, {1100, 760});
    // Gives "" both when the label is missing and when it is hidden, so one comparison covers
    // either way of not showing the hint.
    const auto hint = [&] {
      auto* text = pane()->findChild<QLabel*>("itemPaneNothingSelectedText");
      return text != nullptr && text->isVisibleTo(pane()) ? text->text() : QString();
    };
    const QString expected = AppLocalizations::lookup(language).itemPaneNothingSelected();
    select(0, 0);
    EXPECT_EQ(pane()->shown(), Shown::nothing);
    EXPECT_EQ(hint(), expected);
    testing::saveScreenshot(window.get(), QString("item_pane_empty_%1").arg(language));

    select(mail, work.idHash());
    EXPECT_EQ(hint(), "");
    const std::int64_t hash = work.idHash();
    services->controller().openVaultList().closeVault(hash);
    screen->selection().update(mail, hash);
    processPendingEvents();
    EXPECT_EQ(hint(), expected) << "after its vault closed";
    // The window goes at the end of the round, before the next one builds its own in the other
    // language.
    window.reset();
  }
}

// Within one event the pane may lag behind the selection: after the update to b it still shows a,
// and only processing events brings b.
TEST_F(ItemPaneTest, ThePaneFollowsTheSelectionOnlyAfterTheCurrentEvent) {
  Vault& work = openVault("Work");
  const std::int64_t a = add(work, {{"title", "A"}});
  const std::int64_t b = add(work, {{"title", "B"}});
  build();
  select(a, work.idHash());
  ASSERT_EQ(pane()->shownItem()->id(), a);
  // The QPointer turns null when the page is deleted, which is how the end of the test tells a
  // fresh page from a reused one.
  QPointer<ItemWidget> page = pane()->findChild<ItemWidget*>();
  ASSERT_TRUE(page);
  select(a, work.idHash());
  EXPECT_EQ(pane()->findChild<ItemWidget*>(), page.data());  // the same item keeps its page
  EXPECT_EQ(page->textSearch(), pane()->itemSearch());

  // Calls update directly, because select would process events and hide the delay being tested.
  screen->selection().update(b, work.idHash());
  EXPECT_EQ(pane()->shownItem()->id(), a);
  processPendingEvents();
  EXPECT_EQ(pane()->shownItem()->id(), b);
  EXPECT_FALSE(page);  // another item, a fresh page
}

// What was typed in the find bar for one item is not sought in the next: it
// starts again from the list's search.
TEST_F(ItemPaneTest, AnotherItemStartsItsFindFromTheListsSearch) {
  Vault& work = openVault("Work");
  const std::int64_t a = add(work, {{"title", "A"}});
  const std::int64_t b = add(work, {{"title", "B"}});
  build();
  select(a, work.idHash());
  auto* field = pane()->findChild<QLineEdit*>("itemViewSearchField");
  ASSERT_NE(field, nullptr);
  QTest::keyClicks(field, "door code");
  processPendingEvents();
  EXPECT_EQ(pane()->itemSearch()->query(), "door code");
  // Selecting the shown item again must not reset its find, or each refresh of the selection would
  // wipe what the user typed.
  select(a, work.idHash());
  EXPECT_EQ(pane()->itemSearch()->query(), "door code") << "the same item keeps its find";
  select(b, work.idHash());
  EXPECT_EQ(pane()->itemSearch()->query(), "");
  // Looked up again, since the field found earlier belonged to the pane as it was for item a.
  field = pane()->findChild<QLineEdit*>("itemViewSearchField");
  ASSERT_NE(field, nullptr);
  EXPECT_EQ(field->text(), "");
}

TEST_F(ItemPaneTest, TheMoreButtonOffersTheItemMenuWithoutShowInItemsAndActsOnTheShownItem) {
  Vault& work = openVault("Work");
  const std::int64_t mail = add(work, {{"title", "Mail"}, {"tags", json::array{"web"}}, {"pinned", true}});
  const std::int64_t old = add(work, {{"title", "Old"}});
  work.moveItemToTrash(old);
  build();
  // Opens the menu by hovering, not clicking: an enter event is sent to the button with the same
  // point given in local, window and global coordinates. The result is null if the button is
  // missing or the menu stayed shut.
  const auto openMenu = [&]() -> QMenu* {
    auto* button = pane()->findChild<OstrelHoverOverflowMenu*>("itemOverflowMenuButton");
    if (button == nullptr) return nullptr;
    EXPECT_EQ(button->toolTip(), "Show more options");
    const QPoint local(12, 12);
    QEnterEvent enter(local, button->mapTo(button->window(), local), button->mapToGlobal(local));
    QApplication::sendEvent(button, &enter);
    return button->isMenuOpen() ? button->menu() : nullptr;
  };
  const auto labels = [](const QMenu* menu) {
    QStringList out;
    for (const QAction* action : menu->actions()) out << action->text();
    return out;
  };

  // For an item in the Bin, Restore takes the place of Edit, and Delete permanently that of Move
  // to bin.
  select(old, work.idHash());
  QMenu* menu = openMenu();
  ASSERT_NE(menu, nullptr);
  EXPECT_EQ(labels(menu), (QStringList{"Restore", "History", "Share", "Copy", "Delete permanently"}));
  menu->close();
  processPendingEvents();

  // A pinned item with a tag still gets no "Show in Items" here.
  select(mail, work.idHash());
  menu = openMenu();
  ASSERT_NE(menu, nullptr);
  EXPECT_EQ(labels(menu), (QStringList{"Edit", "History", "Share", "Copy", "Move to bin"}));
  // As a click does: the menu hides, then the entry fires.
  QAction* edit = menu->actions().first();
  menu->hide();
  edit->trigger();
  ItemScreen* opened = nullptr;
  // The edit screen does not have to exist as soon as the entry fires, so the lambda looks for it
  // repeatedly and keeps the pointer it finds.
  ASSERT_TRUE(waitUntil([&] { return (opened = window->findChild<ItemScreen*>()) != nullptr; }));
  EXPECT_EQ(opened->mode(), ItemOpenMode::edit);
}

// An item of the Bin opens like any other, but says where it lies and is
// read only: Restore takes it back to its folder, from the pane, from its
// menu or from the item screen.
TEST_F(ItemPaneTest, AnItemOfTheBinSaysSoAndRestoreTakesItBackToItsFolder) {
  enum class From { paneNotice, paneMenu, itemScreen };
  struct Case {
    const char* name;
    const char* language;
    From from;
  };
  // The three ways to restore share one set of checks before and after; only the switch in the
  // middle differs.
  for (const Case& c :
       {Case{"pane notice, English", "en", From::paneNotice}, Case{"pane notice, French", "fr", From::paneNotice},
        Case{"pane menu", "en", From::paneMenu}, Case{"item screen, French", "fr", From::itemScreen}}) {
    SCOPED_TRACE(c.name);
    const AppLocalizations& texts = AppLocalizations::lookup(c.language);
    // The number of the way and the language make the name unique per case, such as "Work 0en" and
    // "Work 0fr" for the two pane notices.
    Vault& work = openVault("Work " + std::to_string(static_cast<int>(c.from)) + c.language);
    const std::int64_t folder = add(work, {{"title", "Travel"}});
    const std::int64_t old = ItemWrapper(work.addItem({{"title", "Old booking"}}, folder)).id();
    work.moveItemToTrash(old);
    // The item screen speaks the settings' language.
    services->settings().settings()->locale = c.language;
    build(c.language, {1100, 760});
    select(old, work.idHash());
    ASSERT_EQ(pane()->shown(), Shown::item);
    // Finds the notice below the given widget, so the same lambda serves the pane and the item
    // screen. A label that exists but is hidden counts as no notice.
    const auto notice = [&](QWidget* in) -> QLabel* {
      auto* text = in->findChild<QLabel*>("itemBinNoticeText");
      return text != nullptr && text->isVisibleTo(window.get()) ? text : nullptr;
    };
    ASSERT_NE(notice(pane()), nullptr);
    EXPECT_EQ(notice(pane())->text(), texts.itemInBinNotice());
    auto* restore = pane()->findChild<QPushButton*>("itemBinRestore");
    ASSERT_NE(restore, nullptr);
    EXPECT_EQ(restore->text(), texts.itemRestoreFromBin());
    testing::saveScreenshot(window.get(), QString("item_pane_in_bin_%1").arg(c.language));

    switch (c.from) {
      case From::paneNotice:
        QTest::mouseClick(restore, Qt::LeftButton);
        break;
      case From::paneMenu:
        // Calls the handler behind the menu with the item's address, without opening the menu; the
        // menu's entries have a test of their own.
        handleItemOverflowAction(pane(), ItemOverflowAction::restore, VaultItem{old, work.idHash()});
        break;
      case From::itemScreen: {
        // A double click opens for editing; an item of the Bin opens to be read.
        auto opening = capture(screen->onOpenItem(VaultItem{old, work.idHash()}));
        ItemScreen* opened = nullptr;
        ASSERT_TRUE(waitUntil([&] { return (opened = window->findChild<ItemScreen*>()) != nullptr; }));
        ASSERT_TRUE(waitUntil([&] { return opened->isVisible(); }));
        EXPECT_TRUE(opened->isInBin());
        EXPECT_EQ(opened->mode(), ItemOpenMode::view);
        EXPECT_FALSE(opened->tabButton(ItemOpenMode::edit)->isVisibleTo(opened));
        // Hiding the tab is not enough: a direct call to setMode must leave the mode at view as
        // well.
        opened->setMode(ItemOpenMode::edit);
        EXPECT_EQ(opened->mode(), ItemOpenMode::view) << "no way into the Edit tab";
        ASSERT_NE(notice(opened), nullptr);
        EXPECT_EQ(notice(opened)->text(), texts.itemInBinNotice());
        testing::saveScreenshot(window.get(), QString("item_screen_in_bin_%1").arg(c.language));
        QTest::mouseClick(opened->findChild<QPushButton*>("itemBinRestore"), Qt::LeftButton);
        ASSERT_TRUE(waitUntil([&] { return opening->done; })) << "the screen closes once restored";
        break;
      }
    }
    processPendingEvents();
    EXPECT_FALSE(work.isItemInTrash(old));
    // Asserted first, because at would throw for an item without a parent entry. The parent must
    // be the Travel folder again, not the vault's root.
    ASSERT_TRUE(work.parentsById.contains(old));
    EXPECT_EQ(work.parentsById.at(old), folder);
    // Restoring must not move the selection; the pane is rebuilt for the same address.
    EXPECT_EQ(screen->selection().vaultItem(), (VaultItem{old, work.idHash()}));
    // Out of the Bin the pane is the ordinary one again, pin and all.
    EXPECT_EQ(pane()->shown(), Shown::item);
    EXPECT_EQ(notice(pane()), nullptr);
    EXPECT_NE(pane()->pinButton(), nullptr);
    window.reset();
  }
}

TEST_F(ItemPaneTest, PinningFlipsAFreshCopyOfTheStoredItemWithoutAHistoryEntry) {
  Vault& work = openVault("Work");
  const std::int64_t mail = add(work, {{"title", "Mail"}});
  build();
  select(mail, work.idHash());
  ASSERT_NE(pane()->pinButton(), nullptr);
  EXPECT_EQ(pane()->pinButton()->toolTip(), "Pin item");

  // Stored meanwhile (another screen, a sync): the shown copy is older.
  json::object renamed = *work.getItem(mail);
  renamed["title"] = "Mail renamed";
  work.updateItem(renamed);
  // Counted after the rename, so that an entry made by the rename does not hide one made by the
  // pin.
  const std::size_t history = ItemWrapper(*work.findItem(mail)).history().size();
  const std::int64_t key = screen->treeKey();

  capture(pane()->togglePinned());
  // The tree key is used as the sign that the pin has gone through; the vault is read only after
  // it has changed.
  ASSERT_TRUE(waitUntil([&] { return screen->treeKey() != key; }));
  const ItemWrapper stored(*work.findItem(mail));
  EXPECT_TRUE(stored.isPinned());
  // If the pane stored its own older copy, the pin would be set but the title would be back to
  // "Mail".
  EXPECT_EQ(stored.title(), "Mail renamed");
  EXPECT_EQ(stored.history().size(), history);
  EXPECT_EQ(pane()->pinButton()->toolTip(), "Unpin item");

  QTest::mouseClick(pane()->pinButton(), Qt::LeftButton);
  ASSERT_TRUE(waitUntil([&] { return !ItemWrapper(*work.findItem(mail)).isPinned(); }));
  // Unpinning removes the key instead of storing false, so the item looks as it did before it was
  // first pinned.
  EXPECT_FALSE(ItemWrapper(*work.findItem(mail)).object().contains("pinned"));
}

// A pin the vault file does not take: the toast says so, and the glyph, the
// tooltip and the vault in memory show the item unpinned again.
TEST_F(ItemPaneTest, APinThatCannotBeSavedIsShownAndTurnedBack) {
  Vault& work = openVault("Work");
  const std::int64_t mail = add(work, {{"title", "Mail"}});
  build();
  select(mail, work.idHash());
  ASSERT_NE(pane()->pinButton(), nullptr);
  // Locks the vault's folder only after the item is stored and shown, so the pin is the first save
  // to fail.
  testing::UnwritableFolder locked(work.path());
  // Where the folder stays writable the save would succeed and no error toast would come, so the
  // test is skipped there.
  if (!locked.held()) GTEST_SKIP() << "the folder cannot be made unwritable here (needs ext4 for root)";
  QTest::mouseClick(pane()->pinButton(), Qt::LeftButton);
  ASSERT_TRUE(waitUntil([&] { return currentOstrelToast() && currentOstrelToast()->kind() == ToastKind::error; }));
  // The error toast is the signal to go on; the pane gets its remaining events before the button
  // is read again.
  processPendingEvents();
  ASSERT_NE(pane()->pinButton(), nullptr);
  EXPECT_EQ(pane()->pinButton()->toolTip(), "Pin item");
  EXPECT_FALSE(ItemWrapper(*work.findItem(mail)).isPinned());
  locked.release();
  // The toast is reached through free functions and not through this window, so it is put away
  // before the test ends.
  hideOstrelToast();
}

// Three texts set in one go leave the query at "" until events run, and then only the last,
// "mail", arrives. The second half takes the user's way, through the search field in the header,
// and must end at the same query.
TEST_F(ItemPaneTest, TheTreeSearchReachesTheFindOnceAFrameWithTheNewestText) {
  openVault("Work");
  build();
  EXPECT_EQ(pane()->findQuery(), "");
  pane()->setListSearchText("ma");
  pane()->setListSearchText("mai");
  pane()->setListSearchText("mail");
  EXPECT_EQ(pane()->findQuery(), "");
  processPendingEvents();
  EXPECT_EQ(pane()->findQuery(), "mail");
  EXPECT_EQ(pane()->itemSearch()->query(), "mail");
  screen->header()->searchField()->setText("bank");
  processPendingEvents();
  EXPECT_EQ(pane()->findQuery(), "bank");
}

TEST_F(ItemPaneTest, TheVaultPaneOpensTheVaultsSettingsAndClosesTheVaultThroughTheMainScreen) {
  // Only the hashes are kept, because one of the vaults is closed below and has to be looked up
  // afterwards without a reference to it.
  const std::int64_t work = openVault("Work").idHash();
  const std::int64_t home = openVault("Home").idHash();
  build();
  select(0, work);
  ASSERT_EQ(pane()->shown(), Shown::vault);
  // Searches the pane each time it is called, since the rows may have been rebuilt after the
  // settings page was left.
  const auto row = [&](const char* name) { return screen->itemPane()->findChild<PaneActionRow*>(name); };

  // The settings page goes over the main screen; back from it, the pane is there again.
  Navigator* navigator = Navigator::of(screen);
  QTest::mouseClick(row("vaultActionProperties"), Qt::LeftButton);
  // The main screen is the first page on the navigator, so a depth of 2 means that the settings
  // page lies on top.
  ASSERT_TRUE(waitUntil([&] { return navigator->depth() == 2; }));
  EXPECT_EQ(navigator->topPage()->objectName(), "vaultSettingsWidget");
  navigator->pop();
  processPendingEvents();
  EXPECT_EQ(pane()->shown(), Shown::vault);
  EXPECT_EQ(screen->selection().vaultIdHash(), work);

  // Close Vault, after Yes: that vault only, and the selection leaves it.
  QTest::mouseClick(row("vaultActionClose"), Qt::LeftButton);
  QPushButton* yes = nullptr;
  // The dialog comes up after the click, and nothing is closed until its confirm button is
  // pressed.
  ASSERT_TRUE(waitUntil([&] { return (yes = window->findChild<QPushButton*>("ostrelDialogConfirm")) != nullptr; }));
  yes->click();
  // Waits for the vault to leave the list of open ones; the other vault and the selection are
  // checked only then.
  ASSERT_TRUE(waitUntil([&] { return services->controller().openVaultList().byIdHash(work) == nullptr; }));
  processPendingEvents();
  EXPECT_NE(services->controller().openVaultList().byIdHash(home), nullptr);
  EXPECT_NE(screen->selection().vaultIdHash(), work);
}

// A vault that goes while the main screen is covered (its settings page, the
// vault list) must not stay in the pane: the pane moves to a vault still open.
TEST_F(ItemPaneTest, AVaultDeletedOrClosedBehindAnotherPageLeavesThePaneForAnOpenVault) {
  Vault& work = openVault("Work");
  Vault& home = openVault("Home");
  add(work, {{"title", "Mail"}});
  const std::int64_t note = add(home, {{"title", "Note"}});
  const std::int64_t workHash = work.idHash();
  const std::int64_t homeHash = home.idHash();
  build();
  const auto row = [&](const char* name) { return screen->itemPane()->findChild<PaneActionRow*>(name); };
  // Home holds a single item, so it is known in advance where the selection must land. The text
  // passed in tells the two calls apart in a failure.
  const auto expectHomesItem = [&](const char* how) {
    EXPECT_EQ(screen->selection().vaultItem(), (VaultItem{note, homeHash})) << how;
    ASSERT_TRUE(waitUntil([&] { return pane()->shown() == Shown::item; })) << how;
    EXPECT_EQ(pane()->shownItem()->vaultId(), homeHash) << how;
    EXPECT_NE(pane()->pinButton(), nullptr) << how;
  };

  // Deleted from its settings page, over the main screen.
  select(0, workHash);
  ASSERT_EQ(pane()->shown(), Shown::vault);
  Navigator* navigator = Navigator::of(screen);
  QTest::mouseClick(row("vaultActionProperties"), Qt::LeftButton);
  QPushButton* remove = nullptr;
  ASSERT_TRUE(waitUntil([&] { return (remove = window->findChild<QPushButton*>("vaultSettingsDelete")) != nullptr; }));
  remove->click();
  QPushButton* yes = nullptr;
  ASSERT_TRUE(waitUntil([&] { return (yes = window->findChild<QPushButton*>("ostrelDialogConfirm")) != nullptr; }));
  yes->click();
  // Depth 1 means the settings page has gone by itself after the delete; the test never calls pop
  // on this path.
  ASSERT_TRUE(waitUntil([&] { return navigator->depth() == 1; }, 20000));
  ASSERT_EQ(services->controller().openVaultList().byIdHash(workHash), nullptr);
  expectHomesItem("deleted from its settings page");

  // Closed while another page covers the screen, as the vault list does.
  Vault& spare = openVault("Spare");
  select(add(spare, {{"title", "Key"}}), spare.idHash());
  ASSERT_EQ(pane()->shown(), Shown::item);
  // A bare widget is enough to cover the main screen. The vault is closed while it lies on top, so
  // the pane has to catch up once it is uncovered.
  auto covering = capture(navigator->push(new QWidget));
  processPendingEvents();
  services->controller().openVaultList().closeVault(spare.idHash());
  navigator->pop();
  processPendingEvents();
  expectHomesItem("closed behind another page");
}

// Two changes that leave the selection as it is but alter what lies behind it: the pane has to
// read the vault again and not trust what it showed before.
TEST_F(ItemPaneTest, ThePaneReadsItsNodeAgainAfterTheBinIsEmptiedOrItsItemIsDraggedAway) {
  Vault& work = openVault("Work");
  Vault& home = openVault("Home");
  const std::int64_t mail = add(work, {{"title", "Mail"}});
  work.moveItemToTrash(add(work, {{"title", "Old"}}));
  build();
  // Gives "" if the pane has no count line, which matches neither expected text.
  const auto countLine = [&] {
    auto* line = screen->itemPane()->findChild<QLabel*>("paneCountLine");
    return line != nullptr ? line->text() : QString();
  };

  select(doc::kBinItemId, work.idHash());
  ASSERT_EQ(pane()->shown(), Shown::trash);
  EXPECT_EQ(countLine(), "1 item");
  // The Bin stays selected throughout, so only a fresh reading can turn "1 item" into "Bin is
  // empty".
  screen->onCleanTrash(&work);
  processPendingEvents();
  EXPECT_EQ(pane()->shown(), Shown::trash);
  EXPECT_EQ(countLine(), "Bin is empty");

  // Dropped on the other vault: the selection names an item Work no longer holds.
  select(mail, work.idHash());
  ASSERT_EQ(pane()->shown(), Shown::item);
  // No item id in the target means the root of the other vault. The task stays pending until the
  // dialog is confirmed, and done marks the end of the move.
  auto moved = capture(screen->onItemMove(VaultItem{mail, work.idHash()}, VaultItem{std::nullopt, home.idHash()}));
  QPushButton* yes = nullptr;
  ASSERT_TRUE(waitUntil([&] { return (yes = window->findChild<QPushButton*>("ostrelDialogConfirm")) != nullptr; }));
  QTest::mouseClick(yes, Qt::LeftButton);
  ASSERT_TRUE(waitUntil([&] { return moved->done; }));
  // The item must have left Work before the pane is judged; otherwise an empty pane would prove
  // nothing.
  ASSERT_EQ(work.findItem(mail), nullptr);
  processPendingEvents();
  EXPECT_EQ(pane()->shown(), Shown::nothing);
}

TEST_F(ItemPaneTest, TheBinPaneSpeaksTheWindowsLanguage) {
  Vault& work = openVault("Work");
  work.moveItemToTrash(add(work, {{"title", "Old"}}));
  build("fr");
  select(doc::kBinItemId, work.idHash());
  ASSERT_EQ(pane()->shown(), Shown::trash);
  QStringList texts;
  // Gathers the text of every label in the pane, so the check does not depend on which label holds
  // the explanation, and a failure prints them all.
  for (const QLabel* label : screen->itemPane()->findChildren<QLabel*>()) texts << label->text();
  EXPECT_TRUE(texts.contains(AppLocalizations::lookup("fr").emptyBinExplanation())) << texts.join(" | ").toStdString();
}

TEST_F(ItemPaneTest, ScreenshotsOfTheMainScreenWithAnItemInThePane) {
  Vault& work = openVault("Work");
  // Gives the page a section with two filled fields, so the screenshots show real content and not
  // an empty item.
  json::array fields{
      json::object{{"id", 11}, {"label", "Login"}, {"type", "text"}, {"value", "ann@example.com"}},
      json::object{{"id", 12}, {"label", "URL"}, {"type", "text"}, {"value", "https://mail.example.com"}}};
  json::array blocks{json::object{{"id", 10}, {"type", "web_site"}, {"label", "Website"}, {"fields", fields}}};
  const std::int64_t mail =
      add(work, {{"title", "Mail"}, {"pinned", true}, {"tags", json::array{"web"}}, {"fields_blocks", blocks}});
  // The same stored item is shown in both languages. It is already pinned, so the tooltip must
  // offer to unpin it, in the words of each language.
  for (const QString& language : {QString("en"), QString("fr")}) {
    build(language);
    select(mail, work.idHash());
    ASSERT_EQ(pane()->shown(), Shown::item);
    EXPECT_EQ(pane()->pinButton()->toolTip(), language == "fr" ? "Désépingler l'élément" : "Unpin item");
    testing::saveScreenshot(window.get(), "main_screen_item_pane_" + language);
  }
}

}  // namespace
}  // namespace ostrel
