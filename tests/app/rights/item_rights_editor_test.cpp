/*
 * Drives the item rights editor in a test window, with a vault and users made through the
 * services. Rights are set either in the rows, by menu entry or badge button, or directly in the
 * vault's rights storage, and are then checked in the row badges or in that storage. A change made
 * in a row leads to a new load, so the tests note the editor's count of ended loads before the
 * change and wait until it has grown. Selecting another user takes no load.
 */
#include "app/rights/item_rights_editor_screen.h"

#include <gtest/gtest.h>

#include <QLayout>
#include <QMenu>

#include "app/rights/rights_navigation.h"
#include "app/rights/rights_widgets.h"
#include "app/rights/users_list_screen.h"
#include "tests/app/rights/rights_screen_fixture.h"
#include "tests/support/ui_test_window.h"

namespace ostrel {
namespace {

using testing::processPendingEvents;
using testing::waitUntil;

// Family: Home (folder) > Bank > Cards, Home > Alarm; Work (top level).
struct ItemRightsEditorTest : testing::RightsScreenFixture {
  // Leaves the editor closed, so that a test can store rights before open(). The order matters:
  // Bob is the first user, which the fallback for an unknown user relies on, and Bank is added
  // before Alarm, so that sorting by title has something to change.
  void build(const QString& language = "en", QSize size = {800, 900}) {
    start(language, size);
    bob = addUser("Bob");
    alice = addUser("Alice");
    family = openVault("Family");
    home = addItem(family, "Home");
    bank = addItem(family, "Bank", home);
    cards = addItem(family, "Cards", bank);
    alarm = addItem(family, "Alarm", home);
    work = addItem(family, "Work");
  }
  // Null while another kind of page is on top, which loaded() and waitReloaded() test for before
  // they use it.
  ItemRightsEditorScreen* editor() const { return qobject_cast<ItemRightsEditorScreen*>(top()); }
  bool loaded() const { return editor() && !editor()->isLoading(); }
  // Waits for the first load to end, so the rows are there on return. Without an initial user the
  // choice is left to the editor.
  void open(std::optional<std::string> initialUser = std::nullopt) {
    openItemRightsEditor(w->rootPage, family, std::move(initialUser), ScreenNavTrail::hub("Access \u2014 Family"));
    ASSERT_TRUE(waitUntil([&] { return loaded(); }));
  }
  // The rows share one object name, so the itemId property tells them apart; null when the item
  // has no row.
  QWidget* row(std::int64_t id) const {
    for (QWidget* r : top()->findChildren<QWidget*>("itemRightsRow"))
      if (r->property("itemId").toLongLong() == id) return r;
    return nullptr;
  }
  // "RO", "RW", "Blocked", "~RO" for an inherited level, "" for none.
  QString badgeOf(std::int64_t id) const {
    QWidget* r = row(id);
    // Keeps an absent row apart from a row without a badge, which gives an empty text.
    if (r == nullptr) return "missing";
    if (auto* badge = r->findChild<RightsLevelBadge*>()) return badge->text();
    if (auto* badge = r->findChild<RightsInheritedLevelBadge*>()) return "~" + badge->text();
    return {};
  }
  void choose(std::int64_t id, const QString& entry) {
    // Read before the entry is triggered: if the reload ended first, it would be part of the
    // starting count and waitReloaded() would wait for one more that does not come.
    loadsBefore = editor()->loadsEnded();
    auto* tune = row(id)->findChild<ItemRightTuneMenu*>();
    tune->openMenu();
    ASSERT_TRUE(tune->menu());
    // Entries are found by their shown text, so the caller must give it in the language the window
    // was started with.
    for (QAction* action : tune->menu()->actions()) {
      if (action->text() == entry) {
        action->trigger();
        tune->menu()->close();
        return;
      }
    }
    FAIL() << "no entry " << entry.toStdString();
  }
  // Until the load that follows the last change has ended.
  void waitReloaded() {
    // Compares counts and not isLoading(), which could still be false just after the change,
    // before the reload has begun.
    ASSERT_TRUE(waitUntil([&] { return editor() && editor()->loadsEnded() > loadsBefore; }));
  }

  int loadsBefore = 0;
  RightsUser bob, alice;
  Vault* family = nullptr;
  std::int64_t home = 0, bank = 0, cards = 0, alarm = 0, work = 0;
};

TEST_F(ItemRightsEditorTest, ARightIsWrittenAtOnceAndItsPropagationShown) {
  build();
  open(bob.uid);
  EXPECT_EQ(editor()->selectedUserId(), bob.uid);
  EXPECT_EQ(badgeOf(bank), "");
  choose(bank, "Read only");
  waitReloaded();
  // One stored right is all there is: the levels shown on Home and Cards below are worked out from
  // it and not written.
  EXPECT_EQ(rights().vaultStorage(family->path()).loadExplicitRights(),
            (std::vector<ExplicitItemRight>{{bob.uid, bank, ItemRightLevel::ro}}));
  EXPECT_EQ(badgeOf(bank), "RO");
  EXPECT_EQ(badgeOf(home), "~RO") << "the path to a granted item";
  EXPECT_EQ(badgeOf(cards), "~RO") << "below a granted item";
  EXPECT_EQ(badgeOf(alarm), "");
  EXPECT_EQ(badgeOf(work), "");
  shoot("rights_item_editor_en");

  // Read and write on the folder, the bank stays read only below it.
  choose(home, "Read and write");
  waitReloaded();
  // The nearest right of its own on the way up decides: Alarm has none and takes Home's RW, while
  // Cards meets Bank's RO first.
  EXPECT_EQ(badgeOf(home), "RW");
  EXPECT_EQ(badgeOf(alarm), "~RW");
  EXPECT_EQ(badgeOf(bank), "RO");
  EXPECT_EQ(badgeOf(cards), "~RO");

  // Blocked cuts the branch; reset and the badge's × remove rights again.
  choose(bank, "Blocked");
  waitReloaded();
  EXPECT_EQ(badgeOf(bank), "Blocked");
  EXPECT_EQ(badgeOf(cards), "");
  shoot("rights_item_editor_blocked_en");
  choose(bank, "Reset to default");
  waitReloaded();
  // Without a right of its own, Bank falls back to what Home passes down.
  EXPECT_EQ(badgeOf(bank), "~RW");
  // The badge's button does not go through choose(), so the count has to be noted here.
  loadsBefore = editor()->loadsEnded();
  row(home)->findChild<RightsLevelBadge*>()->removeButton()->click();
  waitReloaded();
  EXPECT_EQ(badgeOf(home), "");
  // Resetting and removing both delete the stored entry; no default level is left behind in its
  // place.
  EXPECT_TRUE(rights().vaultStorage(family->path()).loadExplicitRights().empty());
}

TEST_F(ItemRightsEditorTest, OtherUsersRightsShowOnlyOnceTheyAreSelected) {
  build();
  // Alice's right is stored before the editor opens, so the first load can take it in and
  // selecting her later needs no other.
  rights().vaultStorage(family->path()).setExplicitRight({alice.uid, work, ItemRightLevel::rw});
  open("no-such-user");
  EXPECT_EQ(editor()->selectedUserId(), bob.uid) << "the first user";
  EXPECT_EQ(badgeOf(work), "");
  find<RightsDropdown>("itemRightsUserSelector")->choose(QString::fromStdString(alice.uid));
  processPendingEvents();
  EXPECT_FALSE(editor()->isLoading()) << "a user change only recomputes";
  EXPECT_EQ(badgeOf(work), "RW");
}

TEST_F(ItemRightsEditorTest, RowsKeepTheVaultOrderOnTopAndSortChildrenByTitle) {
  build();
  open();
  QList<std::int64_t> order;
  QList<int> indents;
  for (QWidget* r : top()->findChildren<QWidget*>("itemRightsRow")) {
    order << r->property("itemId").toLongLong();
    indents << r->layout()->contentsMargins().left();
  }
  // Alarm comes before Bank although it was added after it, while Home and Work stand in the order
  // they were added.
  EXPECT_EQ(order, (QList<std::int64_t>{home, alarm, bank, cards, work}));
  // The left margin is 12 at the top and grows by 20 a level: Cards lies two levels down, so 12 +
  // 2 * 20 = 52.
  EXPECT_EQ(indents, (QList<int>{12, 32, 32, 52, 12}));
}

TEST_F(ItemRightsEditorTest, AFailedWriteIsShownAndTheTreeShowsWhatIsStored) {
  build();
  open(bob.uid);
  // No rights key yet and a store that refuses writes: the first write fails.
  services->keys->setFailWrites(true);
  choose(bank, "Read and write");
  ASSERT_TRUE(waitUntil([&] { return isErrorToast(); }));
  // A failed write must be followed by a reload too, which puts the badge back to the stored
  // state.
  waitReloaded();
  EXPECT_EQ(badgeOf(bank), "");
  EXPECT_FALSE(std::filesystem::exists(family->path() / "user_rights.json"));
}

TEST_F(ItemRightsEditorTest, UnreadableRightsAreShownAsSuchAndOfferNothingToChange) {
  build();
  rights().vaultStorage(family->path()).setExplicitRight({bob.uid, bank, ItemRightLevel::ro});
  // The right is written first and the entry under this key name replaced afterwards, so the
  // editor meets rights that it cannot read.
  services->keys->seed("ostrel_rights_sidecar_key_v1", "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=");
  open(bob.uid);
  EXPECT_TRUE(find<QWidget>("rightsError")->isVisible());
  // With no tune menu in the rows, a level cannot be chosen on top of rights that are unknown.
  EXPECT_TRUE(top()->findChildren<ItemRightTuneMenu*>().isEmpty());
}

TEST_F(ItemRightsEditorTest, WithoutUsersTheDialogLeadsToTheUsersListWithTheCallersTrail) {
  start("en");
  family = openVault("Family");
  // Called directly and not through open(), which would wait for an editor that does not appear
  // while there are no users.
  openItemRightsEditor(w->rootPage, family, std::nullopt, ScreenNavTrail::hub("Application Settings"));
  clickDialogButton("noUsersDefinedDialogConfirm");
  ASSERT_TRUE(waitUntil([&] { return qobject_cast<UsersListScreen*>(top()) != nullptr; }));
  // The first breadcrumb is the hub passed in above, so the trail went through the dialog to the
  // next screen.
  EXPECT_EQ(find<QWidget>("breadcrumbEntry0")->toolTip(), "Application Settings");
  EXPECT_EQ(find<QWidget>("breadcrumbCurrent")->toolTip(), "Users");
}

TEST_F(ItemRightsEditorTest, OpenVaultsEntryTakesTheFirstOpenedVaultOrSaysToOpenOne) {
  start("en");
  // No vault is open yet, so this call ends in a toast and no editor.
  openItemRightsEditorForOpenVaults(w->rootPage, ScreenNavTrail::hub("Application Settings"));
  EXPECT_EQ(testing::shownToastText(), "Open a vault first to edit item access for sync.");
  addUser("Bob");
  family = openVault("Family");
  Vault* travel = openVault("Travel");
  openItemRightsEditorForOpenVaults(w->rootPage, ScreenNavTrail::hub("Application Settings"));
  ASSERT_TRUE(waitUntil([&] { return loaded(); }));
  // Two vaults are open, and the one opened first is taken.
  EXPECT_EQ(editor()->vaultId(), family->id());
  EXPECT_TRUE(find<QWidget>("itemRightsEmptyState")) << "a vault without items";
  shoot("rights_item_editor_empty_en");
  find<RightsDropdown>("itemRightsVaultSelector")->choose(QString::fromStdString(travel->id()));
  // loaded() comes first because it also makes sure that editor() is not null; the id alone would
  // not show that the new vault's load has ended.
  ASSERT_TRUE(waitUntil([&] { return loaded() && editor()->vaultId() == travel->id(); }));
}

TEST_F(ItemRightsEditorTest, FrenchEditorFitsItsTexts) {
  build("fr", {520, 760});
  // The level none is the one that the editor shows as blocked, here in French.
  rights().vaultStorage(family->path()).setExplicitRight({bob.uid, bank, ItemRightLevel::none});
  rights().vaultStorage(family->path()).setExplicitRight({bob.uid, home, ItemRightLevel::rw});
  open(bob.uid);
  EXPECT_EQ(badgeOf(bank), "Bloqué");
  shoot("rights_item_editor_fr");
}

}  // namespace
}  // namespace ostrel
