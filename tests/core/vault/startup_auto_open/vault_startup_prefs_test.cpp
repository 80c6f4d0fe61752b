/*
 * Checks how VaultStartupPrefs keeps the ids of the vaults open in the last session, as a JSON
 * list under one preference key. The tests seed the fake store with raw text and read the raw text
 * back, so the stored form is checked as well as the returned ids. An empty list is stored as no
 * key at all, and a shared write block can stop storing.
 */
#include "core/vault/startup_auto_open/vault_startup_prefs.h"

#include <gtest/gtest.h>

#include "core/settings/writes_blocked.h"
#include "platform/fake/fake_preference_store.h"

namespace ostrel {
namespace {

using Ids = std::vector<std::string>;

class VaultStartupPrefsTest : public ::testing::Test {
 protected:
  std::shared_ptr<platform::FakePreferenceStore> prefs = std::make_shared<platform::FakePreferenceStore>();
  std::shared_ptr<WriteBlock> writeBlock = std::make_shared<WriteBlock>();
  // Built from the two members above, so it must stay declared after them. It shares both, which
  // lets a test change them behind its back.
  VaultStartupPrefs startup{Preferences(prefs), writeBlock};
};

TEST_F(VaultStartupPrefsTest, StoredListKeepsTextsAndNumbersAndSkipsNulls) {
  prefs->seed(kLastSessionOpenIdsKey, R"(["abc",null,5])");
  EXPECT_EQ(startup.lastSessionOpenVaultIds(), (Ids{"abc", "5"}));
  for (const char* bad : {"{}", "not json", "\"abc\"", ""}) {
    prefs->seed(kLastSessionOpenIdsKey, bad);
    EXPECT_TRUE(startup.lastSessionOpenVaultIds().empty()) << bad;
  }
}

TEST_F(VaultStartupPrefsTest, StoresInOrderAndRemovesTheKeyForAnEmptyList) {
  startup.setLastSessionOpenVaultIds({"b", "a"});
  EXPECT_EQ(prefs->valueOf(kLastSessionOpenIdsKey), R"(["b","a"])");
  startup.setLastSessionOpenVaultIds({});
  EXPECT_FALSE(prefs->valueOf(kLastSessionOpenIdsKey).has_value());
  EXPECT_TRUE(startup.lastSessionOpenVaultIds().empty());
}

TEST_F(VaultStartupPrefsTest, PruningKeepsStoredOrderAndWritesOnlyOnChange) {
  startup.setLastSessionOpenVaultIds({"a", "b", "c"});
  prefs->seed(kLegacyOpenOnAppStartKey, "x");  // init would remove it: shows whether a write happened
  prefs->setFailWrites(true);
  EXPECT_THROW(startup.pruneLastSessionToExistingVaultIds({"c", "b", "a"}), IoError);
  prefs->setFailWrites(false);

  // The unknown z is not added, and the result follows the stored order a, b, c, not the order of
  // the argument.
  EXPECT_EQ(startup.pruneLastSessionToExistingVaultIds({"c", "b", "a", "z"}), (Ids{"a", "b", "c"}));
  const auto before = prefs->entries();
  EXPECT_EQ(startup.pruneLastSessionToExistingVaultIds({"c", "b", "a"}), (Ids{"a", "b", "c"}));
  EXPECT_EQ(prefs->entries(), before);

  EXPECT_EQ(startup.pruneLastSessionToExistingVaultIds({"c", "a"}), (Ids{"a", "c"}));
  EXPECT_EQ(prefs->valueOf(kLastSessionOpenIdsKey), R"(["a","c"])");

  // With no id left the key is removed; an empty list is not written in its place.
  EXPECT_TRUE(startup.pruneLastSessionToExistingVaultIds({"z"}).empty());
  EXPECT_FALSE(prefs->valueOf(kLastSessionOpenIdsKey).has_value());
}

TEST_F(VaultStartupPrefsTest, SecureEraseBlocksStoring) {
  startup.setLastSessionOpenVaultIds({"a"});
  // From here on storing and clearing both do nothing and do not throw, so the list from before
  // stays.
  writeBlock->block();
  startup.setLastSessionOpenVaultIds({"b"});
  startup.setLastSessionOpenVaultIds({});
  EXPECT_EQ(prefs->valueOf(kLastSessionOpenIdsKey), R"(["a"])");
}

TEST_F(VaultStartupPrefsTest, InitRemovesTheLegacyKeyAndReadsNeedTheStore) {
  prefs->seed(kLegacyOpenOnAppStartKey, "true");
  prefs->seed(kLastSessionOpenIdsKey, R"(["a"])");
  // Without a store behind it the list reads as empty, although the fixture's store holds one.
  VaultStartupPrefs unbound{Preferences()};
  EXPECT_TRUE(unbound.lastSessionOpenVaultIds().empty());
  startup.init();
  EXPECT_FALSE(prefs->valueOf(kLegacyOpenOnAppStartKey).has_value());
  EXPECT_EQ(startup.lastSessionOpenVaultIds(), Ids{"a"});
}

}  // namespace
}  // namespace ostrel
