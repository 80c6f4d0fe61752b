/*
 * Exercises the screen that shows who has access to a vault, and the sync history screen reached
 * from it, by clicking real widgets and then reading back what reached the vault's folder. Rights,
 * policies and history entries are mostly stored through VaultRightsStorage before a screen is
 * opened, because a screen is checked against what it found when it loaded. Screens load and save
 * while events run, so the tests wait on isLoading() and isSaving() before they look at results.
 * Failures are provoked through the key store of the test services: refused writes, an unavailable
 * store, or another key put under the name that the stored files depend on.
 */
#include "app/rights/vault_rights_screen.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QLabel>
#include <algorithm>
#include <filesystem>

#include "app/l10n/app_localizations.h"
#include "app/rights/item_rights_editor_screen.h"
#include "app/rights/rights_navigation.h"
#include "app/rights/sync_history_screen.h"
#include "app/rights/users_list_screen.h"
#include "app/settings/vault_settings_widget.h"
#include "app/ui/generic/secondary_screen_scaffold.h"
#include "app/ui/widgets/ostrel_switch.h"
#include "app/ui/widgets/ostrel_toast.h"
#include "tests/app/rights/rights_screen_fixture.h"
#include "tests/support/ui_test_window.h"

namespace ostrel {
namespace {

using testing::processPendingEvents;
using testing::waitUntil;

// One vault with two items and two users. build() has to come before open(), since family stays
// null until then.
struct VaultRightsScreenTest : testing::RightsScreenFixture {
  // Gives nobody a right: a test that needs user cards stores its own rights before open(). It may
  // run again within one test once w and services have been reset, and then replaces all five
  // members.
  void build(const QString& language = "en", QSize size = {800, 1000}) {
    start(language, size);
    bob = addUser("Bob", "Brother");
    carol = addUser("Carol");
    family = openVault("Family");
    bank = addItem(family, "Bank");
    mail = addItem(family, "Mail");
  }
  // Null while a page of another type is on top, which is why the waits test the pointer before
  // they ask isLoading().
  VaultRightsScreen* screen() const { return qobject_cast<VaultRightsScreen*>(top()); }
  // ASSERT_TRUE returns from this helper alone, so a load that never ends is reported here and not
  // by the caller's own checks.
  void open() {
    openVaultRightsScreen(w->rootPage, family);
    ASSERT_TRUE(waitUntil([&] { return screen() && !screen()->isLoading(); }));
  }
  // Searches the page on every call instead of keeping pointers, so the result matches the cards
  // that exist after a reload. Tests index into it on the understanding that the cards come in the
  // order of usersWithRights().
  QList<QWidget*> userCards() const { return top()->findChildren<QWidget*>("vaultRightsUserCard"); }
  // The index must be below userCards().size(). Events run after the click so that the opened card
  // is laid out before its switches are used.
  void expand(int card) {
    userCards().at(card)->findChild<QAbstractButton*>("vaultRightsUserHeader")->click();
    processPendingEvents();
  }
  // The tiles of different users share their object names, so a per-user tile needs its card
  // index; -1 searches the whole page, as for the vault-wide metadata switch. The tile has to
  // exist, because the lookup result is used directly.
  OstrelSwitch* switchIn(const QString& tile, int card = -1) const {
    QWidget* scope = card < 0 ? top() : userCards().at(card);
    return scope->findChild<QWidget*>(tile)->findChild<OstrelSwitch*>();
  }
  // Reads the policy through a new storage object and not from the screen, so a check on it proves
  // what was written.
  VaultSyncPolicyFile storedPolicy() { return rights().vaultStorage(family->path()).loadSyncPolicy(); }

  RightsUser bob, carol;
  Vault* family = nullptr;
  std::int64_t bank = 0, mail = 0;
};

TEST_F(VaultRightsScreenTest, ListsUsersWithRightsInOrderOfFirstRightAndWritesEachSwitchAtOnce) {
  build();
  // Carol holds the first and the last right but must get one card, placed by her first. Four
  // rights therefore give three cards: Carol, the unknown id, Bob. Bob was added as a user before
  // Carol, so a list in user order would fail here. The unknown id has level none and is still
  // listed.
  rights()
      .vaultStorage(family->path())
      .saveExplicitRights({{carol.uid, bank, ItemRightLevel::ro},
                           {"gone-uid", mail, ItemRightLevel::none},
                           {bob.uid, mail, ItemRightLevel::rw},
                           {carol.uid, mail, ItemRightLevel::rw}});
  open();
  EXPECT_EQ(find<AppLogoScreenTitle>("rightsScreenTitle")->title(), "Access \u2014 Family");
  EXPECT_EQ(screen()->usersWithRights(), (std::vector<std::string>{carol.uid, "gone-uid", bob.uid}));
  ASSERT_EQ(userCards().size(), 3);
  auto titleOf = [&](int card) { return userCards().at(card)->findChild<RightsNavRow*>()->title(); };
  EXPECT_EQ(titleOf(0), "Carol");
  EXPECT_EQ(titleOf(1), "gone-uid") << "a right whose user is gone shows its id";
  EXPECT_EQ(userCards().at(2)->findChild<RightsNavRow*>()->subtitle(), "Brother");
  EXPECT_FALSE(switchIn("vaultRightsSyncMetadata")->isChecked());

  // Card 2 is Bob's. With no policy stored yet, his switches show the defaults: auto-approve off,
  // inbound updates accepted.
  expand(2);
  EXPECT_FALSE(switchIn("vaultRightsAutoApprove", 2)->isChecked());
  EXPECT_TRUE(switchIn("vaultRightsAcceptUpdates", 2)->isChecked());
  shoot("rights_vault_access_en");
  // The click is all it takes to save. The policy is read back only after isSaving() has ended,
  // since the stored file is not settled before that.
  switchIn("vaultRightsAutoApprove", 2)->click();
  ASSERT_TRUE(waitUntil([&] { return !screen()->isSaving(); }));
  VaultSyncPolicyFile policy = storedPolicy();
  // Every user shown got its policy, the defaults for those not touched.
  ASSERT_EQ(policy.userPolicies.size(), 3u);
  EXPECT_TRUE(policy.policyFor(bob.uid)->autoApprove);
  EXPECT_FALSE(policy.policyFor(carol.uid)->autoApprove);
  EXPECT_TRUE(policy.policyFor("gone-uid")->acceptInboundUpdates);
  // Changing one user's switch must leave the vault-wide option alone; it is turned on separately
  // below.
  EXPECT_FALSE(policy.syncRightsMetadata);

  switchIn("vaultRightsSyncMetadata")->click();
  ASSERT_TRUE(waitUntil([&] { return !screen()->isSaving(); }));
  EXPECT_TRUE(storedPolicy().syncRightsMetadata);
}

// Bob and Carol exist here but hold no right in the vault. The cards come from the rights and not
// from the list of users, so the notice appears in their place.
TEST_F(VaultRightsScreenTest, WithoutRightsSaysSoWhateverTheUsers) {
  build();
  open();
  EXPECT_TRUE(find<QWidget>("vaultRightsNoUsers"));
  EXPECT_TRUE(userCards().isEmpty());
}

TEST_F(VaultRightsScreenTest, ASwitchThatCannotBeWrittenIsShownAndGoesBack) {
  build();
  open();
  // No rights key yet and a store that refuses writes: the first write fails.
  services->keys->setFailWrites(true);
  switchIn("vaultRightsSyncMetadata")->click();
  ASSERT_TRUE(waitUntil([&] { return isErrorToast(); }));
  // The toast alone does not show that the switch has gone back. The screen may still be working
  // at that moment, so the test also waits for it to be neither loading nor saving.
  ASSERT_TRUE(waitUntil([&] { return screen() && !screen()->isLoading() && !screen()->isSaving(); }));
  EXPECT_FALSE(switchIn("vaultRightsSyncMetadata")->isChecked());
  EXPECT_FALSE(storedPolicy().syncRightsMetadata);
}

// A peer sync writes the same file while the screen is open ("Don't ask
// again for this device"); a switch changed afterwards keeps that entry.
TEST_F(VaultRightsScreenTest, ASwitchKeepsWhatASyncWroteToThePolicyMeanwhile) {
  build();
  rights().vaultStorage(family->path()).saveExplicitRights({{bob.uid, bank, ItemRightLevel::ro}});
  open();
  // Plays the part of the sync: the policy is loaded, given one entry and saved behind the open
  // screen, whose own copy was loaded earlier and lacks that entry.
  VaultSyncPolicyFile meanwhile = storedPolicy();
  meanwhile.setSkipUnassignedWarning("laptop-device");
  rights().vaultStorage(family->path()).saveSyncPolicy(meanwhile);

  // Saving the screen's earlier copy as it stood would drop the laptop-device entry, so the change
  // has to be applied to what is stored now.
  switchIn("vaultRightsSyncMetadata")->click();
  ASSERT_TRUE(waitUntil([&] { return !screen()->isSaving(); }));
  VaultSyncPolicyFile policy = storedPolicy();
  EXPECT_TRUE(policy.syncRightsMetadata);
  EXPECT_TRUE(policy.shouldSkipUnassignedWarning("laptop-device"));
  ASSERT_NE(policy.policyFor(bob.uid), nullptr) << "the users shown still get their policy";
  // The screen must take over the entry as well, so that the policy it holds agrees with the
  // stored one.
  EXPECT_TRUE(screen()->policy().shouldSkipUnassignedWarning("laptop-device"));
}

TEST_F(VaultRightsScreenTest, AnUnreadablePolicyIsShownAndNeverOverwritten) {
  build();
  rights().vaultStorage(family->path()).saveSyncPolicy({.syncRightsMetadata = true});
  // The size serves as the mark of an untouched file: it is taken after the save and compared once
  // the screen has tried to load.
  const auto before = std::filesystem::file_size(family->path() / "vault_sync_policy.json");
  // Replacing the key after the save is what makes the policy unreadable; done before it, the file
  // would be written and read under the same key.
  services->keys->seed("ostrel_rights_sidecar_key_v1", "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=");
  open();
  EXPECT_TRUE(find<QWidget>("rightsError")->isVisible());
  // With no switch on the page, no click can start a save over a policy that was not read.
  EXPECT_EQ(top()->findChildren<OstrelSwitch*>().size(), 0);
  EXPECT_EQ(std::filesystem::file_size(family->path() / "vault_sync_policy.json"), before);
}

// Rights and policy sealed on another device (or under a lost key) keep the
// vault's exchanges refused; the owner's way out is to set them aside, after
// a confirmation that says what is lost.
TEST_F(VaultRightsScreenTest, FilesSealedElsewhereAreSetAsideOnlyAfterTheConfirmation) {
  // Each language gets its own app and vault, so the end of the loop body has to undo everything
  // build() made.
  for (const char* language : {"en", "fr"}) {
    SCOPED_TRACE(language);
    build(language);
    // Sealed under another device's key (as an imported vault folder brings
    // them); this device's users record still reads.
    std::filesystem::create_directories(root / "scratch");
    // A save into an unrelated folder brings a rights key into the store without adding anything
    // to the vault's folder. The key is remembered so that it can be put back once the vault's
    // files are written.
    rights().vaultStorage(root / "scratch").saveSyncPolicy({});  // this device's rights key
    const std::string key = services->keys->valueOf("ostrel_rights_sidecar_key_v1").value_or("");
    ASSERT_FALSE(key.empty());
    // Two files are written while this key is in place, the policy and the rights, which is why
    // two set-aside files are counted at the end.
    services->keys->seed("ostrel_rights_sidecar_key_v1", "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=");
    rights().vaultStorage(family->path()).saveSyncPolicy({.syncRightsMetadata = true});
    rights().vaultStorage(family->path()).setExplicitRight({bob.uid, bank, ItemRightLevel::ro});
    services->keys->seed("ostrel_rights_sidecar_key_v1", key);
    // A directory iterator gives names in no fixed order, so they are sorted to let two listings
    // be compared with ==.
    const auto listed = [&] {
      std::vector<std::string> names;
      for (const auto& entry : std::filesystem::directory_iterator(family->path()))
        names.push_back(entry.path().filename().string());
      std::sort(names.begin(), names.end());
      return names;
    };
    const std::vector<std::string> before = listed();
    open();
    ASSERT_TRUE(find<QWidget>("rightsError")->isVisible());
    auto* setAside = find<QAbstractButton>("rightsSetAsideUnreadable");
    ASSERT_NE(setAside, nullptr);
    ASSERT_TRUE(setAside->isVisible()) << find<QLabel>("rightsErrorText")->text().toStdString();
    for (const QSize size : {QSize(1100, 760), QSize(560, 760)}) {
      w->window->resize(size);
      shoot(QStringLiteral("rights_unreadable_set_aside_%1_%2").arg(language).arg(size.width()));
    }

    // Cancelled: nothing moves, the exchanges stay refused.
    setAside->click();
    ASSERT_TRUE(waitUntil([&] { return inDialog<QAbstractButton>("rightsSetAsideConfirm") != nullptr; }));
    // The window still has the last width of the loop above, hence the fixed 560 in the name.
    shoot(QStringLiteral("rights_set_aside_confirmation_%1_560").arg(language));
    clickDialogButton("rightsSetAsideCancel");
    ASSERT_TRUE(waitUntil([&] { return dialog() == nullptr; }));
    // Lets anything the closing dialog had queued run first, so that a late move of the files
    // would show in the listing.
    processPendingEvents();
    EXPECT_EQ(listed(), before);

    // The same button is clicked again, so cancelling must have left the error page in place.
    setAside->click();
    clickDialogButton("rightsSetAsideConfirm");
    // The error page is neither loading nor does it have the metadata switch. Waiting for the
    // switch keeps the wait from ending on the old page before the reload.
    ASSERT_TRUE(waitUntil([&] {
      return screen() && !screen()->isLoading() && top()->findChild<QWidget*>("vaultRightsSyncMetadata");
    })) << (isErrorToast() ? testing::shownToastText().toStdString() : std::string());
    EXPECT_FALSE(switchIn("vaultRightsSyncMetadata")->isChecked()) << "the default policy";
    EXPECT_TRUE(screen()->usersWithRights().empty());
    EXPECT_FALSE(std::filesystem::exists(family->path() / "vault_sync_policy.json"));
    EXPECT_FALSE(std::filesystem::exists(family->path() / "user_rights.json"));
    int kept = 0;
    // Only the middle part of the name is matched, so the policy and the rights file are both
    // counted, whatever follows it.
    for (const std::string& name : listed()) kept += name.find(".unreadable-") != std::string::npos ? 1 : 0;
    EXPECT_EQ(kept, 2) << "both files stay in the folder, hidden";
    EXPECT_FALSE(isErrorToast());
    // The window goes before the services its screens use, with events run in between for deferred
    // work. The folders go last, and an empty Vaults folder is made for the next language.
    hideOstrelToast();
    w.reset();
    processPendingEvents();
    services.reset();
    std::filesystem::remove_all(root / "Vaults");
    std::filesystem::remove_all(root / "scratch");
    std::filesystem::create_directories(root / "Vaults");
  }
}

// A key store that cannot answer says nothing about the files: no way out is
// offered for what setting aside would not mend.
TEST_F(VaultRightsScreenTest, AnUnreadableKeyOffersNoSetAside) {
  build();
  rights().vaultStorage(family->path()).saveSyncPolicy({.syncRightsMetadata = true});
  // The policy is saved first, while the store still answers. The file itself is therefore good,
  // and the load fails for the key alone.
  services->keys->setUnavailable(true);
  open();
  EXPECT_TRUE(find<QWidget>("rightsError")->isVisible());
  // The button is part of the error page in this case too, but hidden, so its visibility is
  // checked and not its existence.
  EXPECT_FALSE(find<QAbstractButton>("rightsSetAsideUnreadable")->isVisible());
  services->keys->setUnavailable(false);
}

TEST_F(VaultRightsScreenTest, LinksOpenTheirScreensWithThisScreensTrail) {
  build();
  open();
  // The lambdas return the pointer from qobject_cast, which std::function<bool(QWidget*)> turns
  // into true when it is not null.
  struct Case {
    const char* link;
    std::function<bool(QWidget*)> opened;
    QString title;
  };
  const std::vector<Case> cases = {
      {"vaultRightsManageUsers", [](QWidget* page) { return qobject_cast<UsersListScreen*>(page); }, "Users"},
      {"vaultRightsEditItems", [](QWidget* page) { return qobject_cast<ItemRightsEditorScreen*>(page); },
       "Edit vault item access for sync"},
      {"vaultRightsSyncHistory", [](QWidget* page) { return qobject_cast<SyncHistoryScreen*>(page); }, "Sync history"},
  };
  for (const Case& c : cases) {
    find<QAbstractButton>(c.link)->click();
    ASSERT_TRUE(waitUntil([&] { return c.opened(top()); })) << c.link;
    EXPECT_EQ(top()->findChild<QWidget*>("breadcrumbEntry0")->toolTip(), "Access \u2014 Family");
    EXPECT_EQ(top()->findChild<QWidget*>("breadcrumbCurrent")->toolTip(), c.title);
    // Without going back, the next link would be searched for on the page just opened.
    w->navigator->pop();
    ASSERT_TRUE(waitUntil([&] { return screen() != nullptr; }));
  }
}

TEST_F(VaultRightsScreenTest, FrenchAccessScreenFitsItsTexts) {
  // At 520 pixels the window is well below the default 800, and the opened card adds the switch
  // texts to those that must fit.
  build("fr", {520, 900});
  rights().vaultStorage(family->path()).setExplicitRight({bob.uid, bank, ItemRightLevel::ro});
  open();
  expand(0);
  EXPECT_EQ(find<AppLogoScreenTitle>("rightsScreenTitle")->title(), "Accès \u2014 Family");
  shoot("rights_vault_access_fr");
}

// Has no build(): each test that opens a screen calls start() and openVault() itself.
struct SyncHistoryScreenTest : testing::RightsScreenFixture {
  SyncHistoryScreen* screen() const { return qobject_cast<SyncHistoryScreen*>(top()); }
  // The trail is given by hand to stand for arriving from the access screen, since no such screen
  // is open here.
  void open(Vault* vault, const QString& name) {
    openSyncHistoryScreen(w->rootPage, vault->path(), name, ScreenNavTrail::hub("Access \u2014 Family"));
    ASSERT_TRUE(waitUntil([&] { return screen() && !screen()->isLoading(); }));
  }
};

TEST_F(SyncHistoryScreenTest, ShowsEntriesNewestFirstWithTheirChips) {
  start("en");
  Vault* family = openVault("Family");
  const VaultRightsStorage storage = rights().vaultStorage(family->path());
  // Appended oldest first while the screen lists the newest first, so entries[0] below is the
  // second one stored.
  storage.appendAuditEntry({*LocalDateTime::parseIso("2026-12-01T09:30:00.250"), "peer-1", "uid-bob", "inbound",
                            "Merged 3 items from Bob's laptop", family->id()});
  storage.appendAuditEntry({*LocalDateTime::parseIso("2026-12-02T10:00:00.000123"), "peer-2", std::nullopt, "outbound",
                            "Sent the vault", std::nullopt});
  open(family, "Family");
  const auto entries = top()->findChildren<QWidget*>("syncHistoryEntry");
  ASSERT_EQ(entries.size(), 2);
  EXPECT_EQ(entries[0]->findChild<QLabel*>("syncHistorySummary")->text(), "Sent the vault");
  // The time keeps the digits of its fraction: six here, three in .250 below. The T between date
  // and time becomes a space.
  EXPECT_EQ(entries[0]->findChild<QLabel*>("syncHistoryTime")->text(), "2026-12-02 10:00:00.000123");
  // An entry without a user id gets no chip at all. The other shows the bare id, as no user was
  // added in this test.
  EXPECT_EQ(entries[0]->findChild<QWidget*>("syncHistoryUserChip"), nullptr);
  EXPECT_EQ(entries[1]->findChild<QLabel*>("syncHistoryUserChipText")->text(), "uid-bob");
  EXPECT_EQ(entries[1]->findChild<QLabel*>("syncHistoryTime")->text(), "2026-12-01 09:30:00.250");
  EXPECT_TRUE(find<QLabel>("rightsHeaderSubtitle"));
  shoot("rights_sync_history_en");
}

TEST_F(SyncHistoryScreenTest, DirectionStyleFollowsTheLowerCasedText) {
  using Style = SyncHistoryScreen::DirectionStyle;
  // "RECEIVED" and "Send" match only after lower-casing, and a word that names no direction, such
  // as "merge", falls back to sync.
  const std::vector<std::pair<std::string, Style>> cases = {{"inbound", Style::received},
                                                            {"RECEIVED", Style::received},
                                                            {"outbound", Style::sent},
                                                            {"Send", Style::sent},
                                                            {"", Style::sync},
                                                            {"merge", Style::sync}};
  for (const auto& [direction, expected] : cases)
    EXPECT_EQ(SyncHistoryScreen::directionStyle(direction), expected) << direction;
}

TEST_F(SyncHistoryScreenTest, NoFileShowsNoEntriesButAnUnreadableOneSaysSo) {
  start("fr");
  Vault* family = openVault("Family");
  // No exchange has been recorded yet, so there is no history to read; that is the normal state of
  // a new vault and must not look like an error.
  open(family, {});
  EXPECT_TRUE(find<QWidget>("syncHistoryEmpty"));
  shoot("rights_sync_history_empty_fr");
  // The first screen has already loaded its result. It is closed so that the second open() makes a
  // new one that reads the file again.
  w->navigator->pop();
  processPendingEvents();
  rights()
      .vaultStorage(family->path())
      .appendAuditEntry(
          {*LocalDateTime::parseIso("2026-12-01T09:30:00"), "peer-1", std::nullopt, "inbound", "x", std::nullopt});
  services->keys->seed("ostrel_rights_sidecar_key_v1", "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=");
  open(family, "Family");
  EXPECT_TRUE(find<QWidget>("rightsError")->isVisible());
}

// A history sealed under a lost key would otherwise say so for good, and no
// later exchange could be recorded in it.
TEST_F(SyncHistoryScreenTest, AnUnreadableHistoryIsSetAsideAfterTheConfirmationAndRecordsAgain) {
  for (const char* language : {"en", "fr"}) {
    SCOPED_TRACE(language);
    start(language);
    Vault* family = openVault("Family");
    const VaultRightsStorage storage = rights().vaultStorage(family->path());
    storage.appendAuditEntry(
        {*LocalDateTime::parseIso("2026-12-01T09:30:00"), "peer-1", std::nullopt, "inbound", "x", std::nullopt});
    services->keys->seed("ostrel_rights_sidecar_key_v1", "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=");
    // Counts by the full prefix, so that only a set-aside history is found and no other file.
    const auto hidden = [&] {
      int count = 0;
      for (const auto& entry : std::filesystem::directory_iterator(family->path()))
        count += entry.path().filename().string().starts_with(".sync_audit.jsonl.unreadable-") ? 1 : 0;
      return count;
    };
    open(family, "Family");
    ASSERT_TRUE(find<QWidget>("rightsError")->isVisible());
    auto* setAside = find<QAbstractButton>("rightsSetAsideUnreadable");
    ASSERT_NE(setAside, nullptr);
    ASSERT_TRUE(setAside->isVisible()) << "no way out of an unreadable history";

    setAside->click();
    ASSERT_TRUE(waitUntil([&] { return inDialog<QAbstractButton>("rightsSetAsideConfirm") != nullptr; }));
    // The expected text comes from the same language as the window, and one label must equal it
    // exactly.
    const QString body = AppLocalizations::lookup(language).rightsSetAsideHistoryLost();
    const QList<QLabel*> labels = dialog()->panel()->findChildren<QLabel*>();
    EXPECT_TRUE(std::any_of(labels.begin(), labels.end(), [&](const QLabel* label) { return label->text() == body; }))
        << "the confirmation says that the history is what is lost";
    clickDialogButton("rightsSetAsideConfirm");
    // The empty notice is what tells the reloaded page from the error page, which is not loading
    // either.
    ASSERT_TRUE(waitUntil(
        [&] { return screen() && !screen()->isLoading() && top()->findChild<QWidget*>("syncHistoryEmpty"); }));
    EXPECT_EQ(hidden(), 1) << "the file stays in the folder, hidden";

    storage.appendAuditEntry(
        {*LocalDateTime::parseIso("2026-12-02T10:00:00"), "peer-2", std::nullopt, "inbound", "y", std::nullopt});
    // One entry and not two: the new file holds "y" alone, and "x" stays behind in the file set
    // aside.
    EXPECT_EQ(storage.loadAuditEntries().size(), 1u) << "later exchanges are recorded again";
    hideOstrelToast();
    w.reset();
    processPendingEvents();
    services.reset();
    std::filesystem::remove_all(root / "Vaults");
    std::filesystem::create_directories(root / "Vaults");
  }
}

}  // namespace
}  // namespace ostrel

namespace ostrel {
namespace {

// Arrives at the access screen by another way, from the vault's settings page, so the first
// breadcrumb must name that page.
TEST_F(VaultRightsScreenTest, VaultPropertiesLeadToTheVaultsAccess) {
  build();
  push(new VaultSettingsWidget(family));
  auto* row = find<QAbstractButton>("vaultSyncItemVisibility");
  ASSERT_TRUE(row);
  row->click();
  ASSERT_TRUE(waitUntil([&] { return screen() && !screen()->isLoading(); }));
  EXPECT_EQ(top()->findChild<QWidget*>("breadcrumbEntry0")->toolTip(), "Vault Properties");
  EXPECT_EQ(top()->findChild<QWidget*>("breadcrumbCurrent")->toolTip(), "Access \u2014 Family");
}

}  // namespace
}  // namespace ostrel
