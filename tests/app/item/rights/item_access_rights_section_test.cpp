/*
 * Drives the access rights card of an item against rights stored for a vault. A test calls build()
 * for the window, vault and items, adds users and rights, then calls show(), which puts a card on
 * its own page and waits for its load. Changes go through the card's menus and badges, and the
 * results are read back from the visible rows and from the vault's storage. Loads are
 * asynchronous, so the count of ended loads tells a finished reload from one that has not begun.
 */
#include <gtest/gtest.h>

#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>
#include <future>
#include <memory>
#include <string_view>

#include "app/item/form/item_extras_section_card.h"
#include "app/item/rights/item_access_rights_section.h"
#include "app/item/search/item_searchable_text.h"
#include "app/item/search/item_text_search_host.h"
#include "app/rights/rights_widgets.h"
#include "tests/app/rights/rights_screen_fixture.h"
#include "tests/support/contrast_scan.h"
#include "tests/support/desktop_palette.h"

namespace ostrel {
namespace {

using testing::waitUntil;

// Holds one vault with the item Bank inside the item Home, so that a right set on Home reaches
// Bank by inheritance. build() must run before show(), which reads the vault's hash.
class ItemAccessRightsSectionTest : public testing::RightsScreenFixture {
 protected:
  void build(const QString& language = "en") {
    start(language, {520, 640});
    family = openVault("Family");
    home = addItem(family, "Home");
    bank = addItem(family, "Bank", home);
  }
  // The card of an item, on a page of its own.
  void show(std::int64_t itemId) {
    auto* page = new QWidget();
    page->setObjectName("cardPage");
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(16, 16, 16, 16);
    const auto item = controller().getItemWrapper(VaultItem{itemId, family->idHash()});
    ASSERT_TRUE(item);
    card = new ItemAccessRightsSection(*item);
    layout->addWidget(card);
    layout->addStretch();
    push(page);
    // A new card has ended no load yet, so the first one to end is enough.
    waitLoaded(0);
  }
  // The caller reads loadsEnded() before it acts and passes that number. Checking isLoading()
  // alone could succeed before the reload has started, while the old rows are still in place.
  void waitLoaded(int before) {
    ASSERT_TRUE(waitUntil([&] { return card->loadsEnded() > before && !card->isLoading(); }, 20000));
    testing::processPendingEvents();
  }
  // Matches by user id and skips hidden rows, so null means that the user is not shown, even if a
  // hidden row exists.
  QWidget* row(const RightsUser& user) const {
    for (QWidget* r : card->findChildren<QWidget*>("itemAccessRow"))
      if (r->property("userId").toString().toStdString() == user.uid && r->isVisible()) return r;
    return nullptr;
  }
  // The names come in the order in which findChildren meets the visible rows; the tests compare
  // that order too.
  QStringList rowNames() const {
    QStringList names;
    for (QWidget* r : card->findChildren<QWidget*>("itemAccessRow"))
      if (r->isVisible()) names << r->findChild<ItemSearchableText*>("itemAccessUserName")->text();
    return names;
  }
  // "RO", "~RW" (inherited) or "" (no badge).
  QString badge(const RightsUser& user) const {
    // A missing row gives its own text, so that it can't be mistaken for a row without a badge.
    QWidget* r = row(user);
    if (r == nullptr) return "<no row>";
    if (auto* b = r->findChild<RightsLevelBadge*>()) return b->text();
    if (auto* b = r->findChild<RightsInheritedLevelBadge*>()) return "~" + b->text();
    return "";
  }
  // Picks an entry of the user's menu by its text and waits for the reload that follows. The
  // user's row must be visible, so open the toggle first for someone without a level.
  void choose(const RightsUser& user, const QString& entry) {
    // Read before the entry is triggered, or a fast reload could already be counted and the wait
    // would never end well.
    const int before = card->loadsEnded();
    auto* tune = row(user)->findChild<ItemRightTuneMenu*>();
    tune->openMenu();
    ASSERT_TRUE(tune->menu());
    QAction* chosen = nullptr;
    for (QAction* action : tune->menu()->actions())
      if (action->text() == entry) chosen = action;
    ASSERT_NE(chosen, nullptr) << entry.toStdString();
    // Triggering an action from code does not close its menu, so it is closed first.
    tune->menu()->close();
    chosen->trigger();
    waitLoaded(before);
  }
  // Finds a part of the card by object name and gives null when it is absent or hidden. A check
  // against null is therefore a check of what the user sees.
  template <class T = QWidget>
  T* part(const char* name) const {
    auto* found = card->findChild<T*>(name);
    return found != nullptr && found->isVisible() ? found : nullptr;
  }

  Vault* family = nullptr;
  // Ids of the two items; zero until build() has run.
  std::int64_t home = 0;
  std::int64_t bank = 0;
  // The card of the latest show(). Its page owns it through the layout, so the pointer must be
  // cleared if the card is deleted.
  ItemAccessRightsSection* card = nullptr;
};

TEST_F(ItemAccessRightsSectionTest, WithoutUsersOnlyTheNoteAndTheLinkShow) {
  build("fr");
  show(bank);
  ASSERT_NE(part<QLabel>("itemAccessNoUsers"), nullptr);
  EXPECT_EQ(part<QLabel>("itemAccessNoUsers")->text(), "Aucun utilisateur défini");
  EXPECT_EQ(part<QPushButton>("itemAccessManage")->text(), "Gérer l'accès");
  EXPECT_EQ(card->findChild<ItemExtrasSectionCard*>()->titleLabel()->text(), "Droits d'accès pour la sync");
  EXPECT_TRUE(rowNames().isEmpty());
  shoot("item_access_rights_no_users_fr");
}

// "Manage access" reads on its card under a dark desktop and qt6ct's
// "darker" (the light accent on the dark card read 3.6:1).
TEST_F(ItemAccessRightsSectionTest, TheLinkReadsOnItsCardUnderDarkDesktops) {
  build("en");
  for (const testing::NamedDesktop& desktop : testing::lightAndDarkDesktops()) {
    if (std::string_view(desktop.name) == "light") continue;
    SCOPED_TRACE(desktop.name);
    // Set before show() builds the card, so that the card is created under this desktop's colours.
    const testing::DesktopPalette palette(desktop.palette);
    show(bank);
    shoot(QStringLiteral("item_access_rights_%1").arg(desktop.name));
    // The scan is given the link alone, so faint text elsewhere in the window does not fail this
    // test.
    const QStringList faint =
        testing::faintTextsShown(w->window.get(), testing::ContrastFloors{}, part<QPushButton>("itemAccessManage"));
    EXPECT_TRUE(faint.isEmpty()) << faint.join("\n").toStdString();
  }
}

// Shown in English, then the user switches to French: the card follows at
// once, without waiting for its next load.
TEST_F(ItemAccessRightsSectionTest, TheCardFollowsASwitchToFrench) {
  build("en");
  show(bank);
  ASSERT_EQ(part<QPushButton>("itemAccessManage")->text(), "Manage access");
  AppLocalizations::install(w->window.get(), "fr");
  QEvent changed(QEvent::LanguageChange);
  // The event is sent by hand to the descendants of the window, which is how the card learns of
  // the new language. findChildren leaves out the window itself.
  for (QWidget* widget : w->window->findChildren<QWidget*>()) QCoreApplication::sendEvent(widget, &changed);
  testing::processPendingEvents();
  EXPECT_EQ(card->findChild<ItemExtrasSectionCard*>()->titleLabel()->text(), "Droits d'accès pour la sync");
  ASSERT_NE(part<QLabel>("itemAccessNoUsers"), nullptr);
  EXPECT_EQ(part<QLabel>("itemAccessNoUsers")->text(), "Aucun utilisateur défini");
  EXPECT_EQ(part<QPushButton>("itemAccessManage")->text(), "Gérer l'accès");
  shoot("item_access_rights_switched_to_fr");
}

TEST_F(ItemAccessRightsSectionTest, UsersWithoutALevelHideBehindTheToggle) {
  build();
  addUser("zoe");
  addUser("Bob");
  show(bank);
  // Users exist, but none has a level, so the card lists nobody until the toggle is opened.
  EXPECT_TRUE(rowNames().isEmpty());
  auto* toggle = part("itemAccessOtherUsers");
  ASSERT_NE(toggle, nullptr);
  EXPECT_EQ(toggle->findChildren<QLabel*>().last()->text(), "Other users (2)");
  QTest::mouseClick(toggle, Qt::LeftButton);
  testing::processPendingEvents();
  // Bob comes first although zoe was added before him.
  EXPECT_EQ(rowNames(), (QStringList{"Bob", "zoe"}));
  EXPECT_TRUE(card->showsOtherUsers());
  for (QWidget* r : card->findChildren<QWidget*>("itemAccessRow"))
    if (r->isVisible()) {
      EXPECT_EQ(r->findChild<RightsLevelBadge*>(), nullptr);
      EXPECT_EQ(r->findChild<RightsInheritedLevelBadge*>(), nullptr);
    }
  EXPECT_NE(part<QPushButton>("itemAccessManage"), nullptr);
}

TEST_F(ItemAccessRightsSectionTest, SettingAndRemovingARightWritesTheFileAndShowsTheStoredLevel) {
  build();
  const RightsUser ann = addUser("Ann");
  const RightsUser bob = addUser("Bob");
  const RightsUser carl = addUser("Carl");
  // Bob reads the folder above: the bank inherits it.
  rights().vaultStorage(family->path()).setExplicitRight({bob.uid, home, ItemRightLevel::ro});
  show(bank);
  // Only Bob has a level on the bank, and it is inherited; Ann and Carl are behind the toggle.
  EXPECT_EQ(rowNames(), QStringList{"Bob"});
  EXPECT_EQ(badge(bob), "~RO");

  // A right on the bank itself takes the place of the one inherited from Home, so the badge
  // changes from "~RO" to "RW".
  choose(bob, "Read and write");
  EXPECT_EQ(badge(bob), "RW");
  // Carl has no level yet, so his row must be brought into view before choose() can open its menu.
  QTest::mouseClick(part("itemAccessOtherUsers"), Qt::LeftButton);
  testing::processPendingEvents();
  choose(carl, "Blocked");
  shoot("item_access_rights_en");
  EXPECT_EQ(badge(carl), "Blocked");
  // A blocked user stays among those with a level; Ann still below the open toggle.
  EXPECT_EQ(rowNames(), (QStringList{"Bob", "Carl", "Ann"}));
  // The three are Bob on Home, Bob on Bank and Carl on Bank. Blocking is stored as a right like
  // the others.
  EXPECT_EQ(rights().vaultStorage(family->path()).loadExplicitRights().size(), 3u);

  // Removing through the badge: Bob inherits again; Carl has nothing to inherit.
  int before = card->loadsEnded();
  row(bob)->findChild<RightsLevelBadge*>()->removeButton()->click();
  waitLoaded(before);
  EXPECT_EQ(badge(bob), "~RO");
  choose(carl, "Reset to default");
  // Bob first with his inherited level, then the others; still expanded: the flag outlives reloads.
  EXPECT_EQ(rowNames(), (QStringList{"Bob", "Ann", "Carl"}));
  EXPECT_EQ(badge(carl), "");
  EXPECT_EQ(badge(ann), "");
  // Both ways of removing delete the stored entry rather than writing a default level, so just the
  // right on Home is left.
  EXPECT_EQ(rights().vaultStorage(family->path()).loadExplicitRights(),
            (std::vector<ExplicitItemRight>{{bob.uid, home, ItemRightLevel::ro}}));
}

TEST_F(ItemAccessRightsSectionTest, AFailedWriteIsShownAndTheCardShowsWhatIsStored) {
  build();
  const RightsUser bob = addUser("Bob");
  show(bank);
  QTest::mouseClick(part("itemAccessOtherUsers"), Qt::LeftButton);
  testing::processPendingEvents();
  // No rights key yet and a store that refuses writes: the write fails.
  services->keys->setFailWrites(true);
  // A failed write still ends in a reload, which choose() waits for. That reload is what brings
  // the row back to the stored state.
  choose(bob, "Read only");
  EXPECT_TRUE(isErrorToast());
  EXPECT_EQ(badge(bob), "");
  // The failure happens before a rights file is created, so none is left behind half done.
  EXPECT_FALSE(std::filesystem::exists(family->path() / "user_rights.json"));
}

TEST_F(ItemAccessRightsSectionTest, UnreadableRightsAreShownAndOfferNothingToChange) {
  build();
  const RightsUser bob = addUser("Bob");
  // The right is written before the key in the store is seeded, so the card has to read a file
  // that was made earlier. The other order would not give this case.
  rights().vaultStorage(family->path()).setExplicitRight({bob.uid, bank, ItemRightLevel::ro});
  services->keys->seed("ostrel_rights_sidecar_key_v1", "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=");
  show(bank);
  EXPECT_NE(part<QLabel>("itemAccessError"), nullptr);
  // Without readable rights no row offers a menu, so a change can't be written over a file that
  // could not be read.
  EXPECT_TRUE(card->findChildren<ItemRightTuneMenu*>().isEmpty());
  // A failed read must not look like a vault without users.
  EXPECT_EQ(part<QLabel>("itemAccessNoUsers"), nullptr);
}

TEST_F(ItemAccessRightsSectionTest, ACardGoneBeforeItsUnreadableRightsArriveIsLeftAlone) {
  build();
  const RightsUser bob = addUser("Bob");
  rights().vaultStorage(family->path()).setExplicitRight({bob.uid, bank, ItemRightLevel::ro});
  services->keys->seed("ostrel_rights_sidecar_key_v1", "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=");
  // The rights thread is held, so the card's read queues behind this job
  // and fails only once the card is gone.
  auto gate = std::make_shared<std::promise<void>>();
  // The job holds a shared future because that can be copied along with the lambda, while a plain
  // future can only be moved.
  auto hold = [opened = gate->get_future().share()](const RightsService&) {
    opened.wait();
    return 0;
  };
  bool drained = false;
  // The lambda captures nothing: a coroutine keeps its parameters in its own frame, but captures
  // would go away with the lambda object. The flag is taken by reference and must live until the
  // job ends.
  auto track = [](QCoro::Task<int> job, bool& done) -> QCoro::Task<> {
    co_await std::move(job);
    done = true;
  };
  // QCoro tasks start at once and carry on after the returned Task is dropped, so this call
  // already queues the blocking job.
  track((*services)->rights().run(std::move(hold)), drained);

  auto* page = new QWidget();
  auto* layout = new QVBoxLayout(page);
  const auto item = controller().getItemWrapper(VaultItem{bank, family->idHash()});
  ASSERT_TRUE(item);
  card = new ItemAccessRightsSection(*item);
  layout->addWidget(card);
  push(page);
  // Makes sure that the read is still pending; otherwise deleting the card would prove nothing.
  ASSERT_TRUE(card->isLoading());
  delete card;
  card = nullptr;

  gate->set_value();
  ASSERT_TRUE(waitUntil([&] { return drained; }));
  // The first flag only says that the blocking job has ended. This second job queues behind the
  // card's read, so once it is done the read has failed and its result has had its chance to reach
  // the deleted card.
  bool after = false;
  auto last = [](const RightsService&) { return 0; };
  track((*services)->rights().run(std::move(last)), after);
  ASSERT_TRUE(waitUntil([&] { return after; }));
  testing::processPendingEvents();
  EXPECT_EQ(top(), page);
}

TEST_F(ItemAccessRightsSectionTest, AnotherItemLoadsAgainAndAClosedVaultOffersNothing) {
  build();
  const RightsUser bob = addUser("Bob");
  rights().vaultStorage(family->path()).setExplicitRight({bob.uid, home, ItemRightLevel::rw});
  show(bank);
  EXPECT_EQ(badge(bob), "~RW");
  int before = card->loadsEnded();
  // Same card, new item: the right is inherited on the bank but set on Home itself, so the badge
  // loses its "~".
  card->setItem(*controller().getItemWrapper(VaultItem{home, family->idHash()}));
  waitLoaded(before);
  EXPECT_EQ(badge(bob), "RW");

  // No vault with this id was opened by the test, so the card has nowhere to read rights from.
  card->setItem(ItemWrapper::owning(json::object{{"id", 3}, {"_vault_id", 777}}));
  // Waits only until no load is running and does not ask for the count of ended loads to grow.
  ASSERT_TRUE(waitUntil([&] { return !card->isLoading(); }));
  testing::processPendingEvents();
  EXPECT_NE(part<QLabel>("itemAccessNoUsers"), nullptr);
  part<QPushButton>("itemAccessManage")->click();  // nothing to open
  testing::processPendingEvents();
  // The card's own page is still on top, so the click opened no other one.
  EXPECT_EQ(top()->objectName(), "cardPage");
}

}  // namespace
}  // namespace ostrel
