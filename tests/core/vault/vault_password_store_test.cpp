/*
 * Tests the store that remembers vault passwords. It works with two places: the secure key store
 * holds each password under a key ending in the vault id, and the preferences hold a JSON array of
 * the ids for which remembering is on. A password is given back only when its id is in that array,
 * so most tests turn remembering on first and then save. The fixture shares its fake stores with
 * the store under test, so tests can seed entries, make calls fail and look at what was really
 * written.
 */
#include "core/vault/vault_password_store.h"

#include <gtest/gtest.h>

#include "platform/fake/fake_preference_store.h"
#include "platform/fake/fake_secure_key_store.h"

namespace ostrel {
namespace {

class VaultPasswordStoreTest : public ::testing::Test {
 protected:
  // Turns the secret into a plain string, so that tests can compare it with a literal or with
  // nullopt.
  std::optional<std::string> password(std::string_view id) {
    auto secret = store.readPassword(id);
    if (!secret) return std::nullopt;
    return std::string(secretText(*secret));
  }

  std::shared_ptr<platform::FakeSecureKeyStore> keys = std::make_shared<platform::FakeSecureKeyStore>();
  std::shared_ptr<platform::FakePreferenceStore> prefs = std::make_shared<platform::FakePreferenceStore>();
  // Built from keys and prefs, so it must be declared after them.
  VaultPasswordStore store{SecureKeyStore(keys), Preferences(prefs)};
};

TEST_F(VaultPasswordStoreTest, RemembersAPasswordOnlyWhileTheIdIsInTheSet) {
  store.setRememberEnabled("v1", true);
  EXPECT_EQ(password("v1"), std::nullopt) << "turning remembering on stores nothing by itself";
  store.savePassword("v1", "correct horse");
  EXPECT_EQ(password("v1"), "correct horse");
  EXPECT_EQ(keys->valueOf("vault_password_v1"), "correct horse");

  // A stored password without its id in the set is never used.
  keys->seed("vault_password_v2", "stray");
  EXPECT_EQ(password("v2"), std::nullopt);
}

// Neither way of saving may overwrite "kept" with an empty password.
TEST_F(VaultPasswordStoreTest, EmptyPasswordLeavesTheStoredOneUnchanged) {
  store.setRememberEnabled("v1", true);
  store.savePassword("v1", "kept");
  store.savePassword("v1", "");
  store.persistAfterSuccessfulUnlock("v1", "");
  EXPECT_EQ(password("v1"), "kept");
}

TEST_F(VaultPasswordStoreTest, TurningOffDeletesThePasswordForGood) {
  store.setRememberEnabled("v1", true);
  store.savePassword("v1", "pw");
  store.setRememberEnabled("v1", false);
  EXPECT_FALSE(keys->contains("vault_password_v1"));
  // Turning remembering on again would bring "pw" back if turning it off had only hidden the
  // password.
  store.setRememberEnabled("v1", true);
  EXPECT_EQ(password("v1"), std::nullopt);
}

// "b" goes in before "a", and "a" twice, yet the stored array is sorted and has each id once. When
// the last id leaves, the preference itself is removed instead of becoming "[]", and taking out an
// id that was never there does not create it.
TEST_F(VaultPasswordStoreTest, SetIsStoredSortedAndRemovedWhenEmpty) {
  store.setRememberEnabled("b", true);
  store.setRememberEnabled("a", true);
  store.setRememberEnabled("a", true);
  EXPECT_EQ(prefs->valueOf(kRememberPasswordIdsKey), R"(["a","b"])");
  store.setRememberEnabled("a", false);
  store.setRememberEnabled("b", false);
  EXPECT_FALSE(prefs->valueOf(kRememberPasswordIdsKey).has_value());
  store.setRememberEnabled("never-added", false);
  EXPECT_FALSE(prefs->valueOf(kRememberPasswordIdsKey).has_value());
}

// In UTF-16, U+1F600 begins with the unit D83D, which is less than FF5E; in UTF-8 its first byte
// F0 is greater than EF. Sorting std::string values directly would therefore give the wrong order.
TEST_F(VaultPasswordStoreTest, OrderIsByUtf16CodeUnitsNotBytes) {
  // U+FF5E sorts before U+1F600 by bytes and code points, after it by UTF-16 units.
  EXPECT_EQ(VaultPasswordStore::encodeRememberedIds({"\xEF\xBD\x9E", "\xF0\x9F\x98\x80", "Z"}),
            "[\"Z\",\"\xF0\x9F\x98\x80\",\"\xEF\xBD\x9E\"]");
}

TEST_F(VaultPasswordStoreTest, StoredSetIsReadLeniently) {
  struct Case {
    std::optional<std::string> stored;
    std::set<std::string> ids;
  };
  // Numbers and booleans become their text, null is dropped and repeats collapse. Anything that is
  // not a JSON array, a missing value included, gives an empty set and no error.
  const Case cases[] = {
      {R"([5,null])", {"5"}}, {R"(["a","a","b"])", {"a", "b"}},   {R"({"a":1})", {}}, {"not json", {}}, {"", {}},
      {std::nullopt, {}},     {R"([true,1.5])", {"true", "1.5"}},
  };
  for (const auto& c : cases) EXPECT_EQ(VaultPasswordStore::decodeRememberedIds(c.stored), c.ids);

  prefs->seed(kRememberPasswordIdsKey, "[5,null]");
  EXPECT_TRUE(store.isRememberEnabled("5"));
  prefs->seed(kRememberPasswordIdsKey, "garbage");
  EXPECT_FALSE(store.isRememberEnabled("5"));
  // The unreadable value counts as an empty set, so the next change replaces it with just the new
  // id.
  store.setRememberEnabled("c", true);
  EXPECT_EQ(prefs->valueOf(kRememberPasswordIdsKey), R"(["c"])");
}

// The same call stores nothing while remembering is off and stores the password once it is on.
TEST_F(VaultPasswordStoreTest, PersistAfterUnlockOnlyWhenRemembering) {
  store.persistAfterSuccessfulUnlock("v1", "typed");
  EXPECT_FALSE(keys->contains("vault_password_v1"));
  store.setRememberEnabled("v1", true);
  store.persistAfterSuccessfulUnlock("v1", "typed");
  EXPECT_EQ(password("v1"), "typed");
}

TEST_F(VaultPasswordStoreTest, EmptyVaultIdTouchesNeitherStore) {
  store.savePassword("", "pw");
  store.setRememberEnabled("", true);
  store.setRememberEnabled("", false);
  EXPECT_FALSE(store.isRememberEnabled(""));
  EXPECT_EQ(store.readPassword(""), std::nullopt);
  store.persistAfterSuccessfulUnlock("", "pw");
  store.clearVault("");
  // No calls at all means that the empty id is turned away before even a lookup.
  EXPECT_EQ(keys->callCount(), 0);
  EXPECT_EQ(prefs->callCount(), 0);
}

// "v2" stays in the array: only the cleared id is taken out.
TEST_F(VaultPasswordStoreTest, ClearVaultTakesTheIdOutAndDeletesThePassword) {
  store.setRememberEnabled("v1", true);
  store.setRememberEnabled("v2", true);
  store.savePassword("v1", "pw");
  store.clearVault("v1");
  EXPECT_FALSE(keys->contains("vault_password_v1"));
  EXPECT_EQ(prefs->valueOf(kRememberPasswordIdsKey), R"(["v2"])");
}

TEST_F(VaultPasswordStoreTest, StoreErrorsReachTheCaller) {
  store.setRememberEnabled("v1", true);
  store.savePassword("v1", "pw");
  keys->setUnavailable(true);
  EXPECT_THROW(store.readPassword("v1"), KeyStoreError);
  EXPECT_THROW(store.savePassword("v1", "new"), KeyStoreError);
  // The key store works again from here, so the next failure can only come from the preferences.
  keys->setUnavailable(false);

  // The password goes first: a failed set write leaves an id without a password.
  prefs->setFailWrites(true);
  EXPECT_THROW(store.setRememberEnabled("v1", false), IoError);
  EXPECT_FALSE(keys->contains("vault_password_v1"));
  // The id is still in the set, but with no password behind it the read gives nothing.
  EXPECT_TRUE(store.isRememberEnabled("v1"));
  EXPECT_EQ(password("v1"), std::nullopt);
}

}  // namespace
}  // namespace ostrel
