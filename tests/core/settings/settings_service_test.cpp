/*
 * Checks the service that holds the current settings record and the default derivation site, loads
 * them in init and writes changes through to two stores. The record goes to the preferences as
 * JSON text and the site to the key store. Loading or saving also sets the Argon2id write costs,
 * which are global state outside the service. The tests follow that coupling through first runs,
 * damaged text, refused writes and a write block shared with the service.
 */
#include "core/settings/settings_service.h"

#include <gtest/gtest.h>

#include "core/crypto/encryption.h"
#include "core/settings/writes_blocked.h"
#include "platform/fake/fake_preference_store.h"
#include "platform/fake/fake_secure_key_store.h"

namespace ostrel {
namespace {

const Argon2idParams kLowMemory{16384, 4, 1};
const Argon2idParams kStandard{65536, 3, 1};

class SettingsServiceTest : public ::testing::Test {
 protected:
  // These costs match neither kStandard nor kLowMemory, so a test that then finds one of those
  // knows that the service set it.
  void SetUp() override { setVaultArgon2idWriteParams({8, 1, 1}); }
  // The costs outlive the fixture, and without this the next tests in the process would start with
  // what this one left.
  void TearDown() override { setVaultArgon2idWriteParams(kStandard); }

  std::shared_ptr<platform::FakePreferenceStore> prefs = std::make_shared<platform::FakePreferenceStore>();
  std::shared_ptr<platform::FakeSecureKeyStore> keys = std::make_shared<platform::FakeSecureKeyStore>();
  std::shared_ptr<WriteBlock> writeBlock = std::make_shared<WriteBlock>();
  SettingsService service{Preferences(prefs), SecureKeyStore(keys), writeBlock};
};

TEST_F(SettingsServiceTest, FirstRunPlacesPanesFromTheViewAndSavesAtOnce) {
  struct Case {
    std::optional<ViewGeometry> view;
    bool vertical;
  };
  // Panes lie side by side when the view is at least as wide as it is high, so the 1000 by 1000
  // square gives false and 900 by 1600 gives true. A zero size, a zero third value or no view at
  // all says nothing usable and gives vertical, even for 1600 by 900.
  const Case cases[] = {
      {ViewGeometry{2560, 1440, 2}, false}, {ViewGeometry{1000, 1000, 1}, false}, {ViewGeometry{900, 1600, 1}, true},
      {ViewGeometry{0, 0, 1}, true},        {ViewGeometry{1600, 900, 0}, true},   {std::nullopt, true},
  };
  for (const auto& c : cases) {
    auto store = std::make_shared<platform::FakePreferenceStore>();
    SettingsService fresh{Preferences(store), SecureKeyStore(keys)};
    fresh.init([&] { return c.view; });
    EXPECT_EQ(fresh.settings()->itemsLayoutVertical, c.vertical);
    EXPECT_EQ(store->valueOf(kAppSettingsKey), fresh.settings()->toJsonText());
  }
}

TEST_F(SettingsServiceTest, LoadsTheStoredRecordWithoutRewritingIt) {
  const std::string stored = R"({"locale":"fr","useLowMemoryArgon2":true})";
  prefs->seed(kAppSettingsKey, stored);
  service.init();
  EXPECT_EQ(service.locale(), "fr");
  // The stored record lacks this key, which reads as 0 and not as the 5 of a default record.
  EXPECT_EQ(service.settings()->appLockAutoLockMinutes, 0);
  // Loading must not write the filled-in defaults back, so the text stays exactly as seeded.
  EXPECT_EQ(prefs->valueOf(kAppSettingsKey), stored);
  EXPECT_EQ(vaultArgon2idWriteParams(), kLowMemory);
}

TEST_F(SettingsServiceTest, UnreadableStoredTextGivesDefaultsAndIsKeptUntilTheNextSave) {
  prefs->seed(kAppSettingsKey, "{not json");
  service.init();
  EXPECT_EQ(*service.settings(), Settings{});
  // The damaged text survives loading; init treats it differently from a first run, which saves at
  // once.
  EXPECT_EQ(prefs->valueOf(kAppSettingsKey), "{not json");
  EXPECT_EQ(vaultArgon2idWriteParams(), kStandard);
}

TEST_F(SettingsServiceTest, Argon2idWriteCostsFollowEveryLoadAndSave) {
  prefs->seed(kAppSettingsKey, R"({"useLowMemoryArgon2":false})");
  service.init();
  EXPECT_EQ(vaultArgon2idWriteParams(), kStandard);
  // This is the service's own record, so the flag is changed in place; the costs follow at the
  // save.
  auto s = service.settings();
  s->useLowMemoryArgon2 = true;
  service.saveSettings(s);
  EXPECT_EQ(vaultArgon2idWriteParams(), kLowMemory);
  s->useLowMemoryArgon2 = false;
  service.saveSettings(s);
  EXPECT_EQ(vaultArgon2idWriteParams(), kStandard);
}

TEST_F(SettingsServiceTest, BeforeInitEachCallGivesAFreshDefaultRecord) {
  auto first = service.settings();
  first->locale = "fr";
  // The pointers are compared, not the contents. Before init there is no shared record, so the
  // edit to first is lost to later callers.
  EXPECT_NE(first, service.settings());
  EXPECT_EQ(service.settings()->locale, "en");
  EXPECT_EQ(service.locale(), "en");
  EXPECT_FALSE(service.isLoaded());
  // Asking for settings early must not touch the preference store.
  EXPECT_EQ(prefs->callCount(), 0);
}

TEST_F(SettingsServiceTest, EditsInPlaceAreSeenByEveryReaderAndStoredBySave) {
  service.init();
  auto editor = service.settings();
  editor->pinLength = 9;
  EXPECT_EQ(service.settings()->pinLength, 9);
  EXPECT_EQ(editor, service.settings());
  service.saveSettings(editor);
  EXPECT_EQ(Settings::fromJsonText(*prefs->valueOf(kAppSettingsKey)).pinLength, 9);
}

// A change the store refused would work until the next start and then be
// gone: memory and the costs go back to what the store holds.
TEST_F(SettingsServiceTest, FailedSaveRaisesAndPutsMemoryAndCostsBack) {
  service.init();
  // A copy by value is needed, because settings() hands out the shared record that later steps
  // change.
  const Settings stored = *service.settings();
  prefs->setFailWrites(true);
  auto next = std::make_shared<Settings>(Settings{.locale = "fr", .useLowMemoryArgon2 = true});
  EXPECT_THROW(service.saveSettings(next), IoError);
  EXPECT_EQ(service.locale(), stored.locale);
  EXPECT_EQ(*service.settings(), stored);
  EXPECT_EQ(vaultArgon2idWriteParams(), kStandard);

  // An edit in place of the shared record goes back too, for every holder.
  auto editor = service.settings();
  // Memory already holds 9 before the save, so the service needs its own knowledge of the last
  // stored state to go back.
  editor->pinLength = 9;
  EXPECT_THROW(service.saveSettings(editor), IoError);
  // The old value shows through the pointer taken earlier, so the record is restored in place and
  // not just swapped for another.
  EXPECT_EQ(editor->pinLength, stored.pinLength);

  // A successful save moves the point to return to: after 7 is stored, the refused 5 goes back to
  // 7, not to the first 6.
  prefs->setFailWrites(false);
  editor->pinLength = 7;
  service.saveSettings(editor);
  prefs->setFailWrites(true);
  editor->pinLength = 5;
  EXPECT_THROW(service.saveSettings(editor), IoError);
  EXPECT_EQ(service.settings()->pinLength, 7);
}

TEST_F(SettingsServiceTest, FirstRunWithAFailingStoreStillHasACurrentRecord) {
  prefs->setFailWrites(true);
  // The first run tries to save its new record, but a refusal there must not stop the start,
  // unlike one in saveSettings.
  EXPECT_NO_THROW(service.init());
  EXPECT_TRUE(service.isLoaded());
  EXPECT_EQ(vaultArgon2idWriteParams(), kStandard);
}

TEST_F(SettingsServiceTest, SecureEraseBlocksEveryWriteButMemoryStillChanges) {
  // With a record already stored, init has no first-run save to make, and the later comparison
  // covers just the blocked calls.
  prefs->seed(kAppSettingsKey, "{}");
  keys->seed(kDefaultPassphraseDerivationSiteKey, "old.example");
  service.init();
  // The service holds the same block object, so blocking takes effect after it was built.
  writeBlock->block();
  const auto storedBefore = prefs->entries();
  auto s = std::make_shared<Settings>(Settings{.useLowMemoryArgon2 = true});
  service.saveSettings(s);
  service.setDefaultPassphraseDerivationSite("new.example");
  // Equal pointers show that the service takes over the record it was given. The blocked save
  // raises nothing and changes memory and costs as usual.
  EXPECT_EQ(service.settings(), s);
  EXPECT_EQ(vaultArgon2idWriteParams(), kLowMemory);
  EXPECT_EQ(service.defaultPassphraseDerivationSite(), "new.example");
  EXPECT_EQ(prefs->entries(), storedBefore);
  EXPECT_EQ(keys->valueOf(kDefaultPassphraseDerivationSiteKey), "old.example");
  // Clearing would remove the entry, and the block must stop removals as well as writes.
  service.setDefaultPassphraseDerivationSite(std::nullopt);
  EXPECT_TRUE(keys->contains(kDefaultPassphraseDerivationSiteKey));
}

TEST_F(SettingsServiceTest, DefaultSiteIsTrimmedStoredAndClearedWhenBlank) {
  service.init();
  service.setDefaultPassphraseDerivationSite("  site.example \n");
  EXPECT_EQ(service.defaultPassphraseDerivationSite(), "site.example");
  EXPECT_EQ(keys->valueOf(kDefaultPassphraseDerivationSiteKey), "site.example");
  // Nothing is left after trimming, so blank text counts as no site and removes the entry instead
  // of storing an empty one.
  service.setDefaultPassphraseDerivationSite("   ");
  EXPECT_EQ(service.defaultPassphraseDerivationSite(), std::nullopt);
  EXPECT_FALSE(keys->contains(kDefaultPassphraseDerivationSiteKey));
}

TEST_F(SettingsServiceTest, DefaultSiteIsLoadedTrimmedAndAKeyStoreFailureLeavesNone) {
  keys->seed(kDefaultPassphraseDerivationSiteKey, " loaded.example ");
  service.init();
  EXPECT_EQ(service.defaultPassphraseDerivationSite(), "loaded.example");
  keys->setUnavailable(true);
  // A second init reads again, and the site from the first must not linger when the key store
  // can't answer.
  EXPECT_NO_THROW(service.init());
  EXPECT_EQ(service.defaultPassphraseDerivationSite(), std::nullopt);
}

TEST_F(SettingsServiceTest, FailedSiteWriteKeepsTheSiteInMemory) {
  service.init();
  service.setDefaultPassphraseDerivationSite("kept.example");
  keys->setFailWrites(true);
  EXPECT_THROW(service.setDefaultPassphraseDerivationSite("other.example"), KeyStoreError);
  // Clearing takes the removal path, which has its own failure switch; both paths must fail before
  // memory is changed.
  keys->setFailRemoves(true);
  EXPECT_THROW(service.setDefaultPassphraseDerivationSite(std::nullopt), KeyStoreError);
  EXPECT_EQ(service.defaultPassphraseDerivationSite(), "kept.example");
}

}  // namespace
}  // namespace ostrel
