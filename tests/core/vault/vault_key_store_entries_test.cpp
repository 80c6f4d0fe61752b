/*
 * Checks that removing one vault's key store entries clears its password, tip, key and demo flag
 * along with its remembered id, leaves another vault's entries alone, and carries on past a
 * failing step. The password and tip stores write through the same fakes that the tests then
 * inspect directly.
 */
#include "core/vault/vault_key_store_entries.h"

#include <gtest/gtest.h>

#include "platform/fake/fake_preference_store.h"
#include "platform/fake/fake_secure_key_store.h"

namespace ostrel {
namespace {

class VaultKeyStoreEntriesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* id : {"gone", "kept"}) {
      passwords.setRememberEnabled(id, true);
      passwords.savePassword(id, "pw");
      tips.saveTip(id, "tip");
      keys->seed(std::string("key_") + id, "wrapped key");
      keys->seed(std::string("vault_demo_") + id, "1");
    }
  }

  // Both fakes must come before the two stores, whose initializers use these pointers.
  std::shared_ptr<platform::FakeSecureKeyStore> keys = std::make_shared<platform::FakeSecureKeyStore>();
  std::shared_ptr<platform::FakePreferenceStore> prefs = std::make_shared<platform::FakePreferenceStore>();
  VaultPasswordStore passwords{SecureKeyStore(keys), Preferences(prefs)};
  VaultPasswordTipStore tips{SecureKeyStore(keys)};
};

TEST_F(VaultKeyStoreEntriesTest, RemovesEveryEntryOfTheDeletedVaultOnly) {
  removeVaultKeyStoreEntries("gone", passwords, tips, SecureKeyStore(keys));
  // Comparing the whole map catches a leftover of "gone" as well as a lost entry of "kept".
  const std::map<std::string, std::string> expected{{"key_kept", "wrapped key"},
                                                    {"vault_demo_kept", "1"},
                                                    {"vault_password_kept", "pw"},
                                                    {"vault_password_tip_kept", "tip"}};
  EXPECT_EQ(keys->entries(), expected);
  EXPECT_EQ(prefs->valueOf(kRememberPasswordIdsKey), R"(["kept"])");
}

TEST_F(VaultKeyStoreEntriesTest, EveryStepRunsAndTheFirstFailureIsRaised) {
  // Only preference writes fail here, so the key store entries must still go although IoError
  // reaches the caller.
  prefs->setFailWrites(true);
  EXPECT_THROW(removeVaultKeyStoreEntries("gone", passwords, tips, SecureKeyStore(keys)), IoError);
  for (const char* key : {"vault_password_gone", "vault_password_tip_gone", "key_gone", "vault_demo_gone"})
    EXPECT_FALSE(keys->contains(key)) << key;
}

TEST_F(VaultKeyStoreEntriesTest, EmptyIdDoesNothing) {
  const auto before = keys->entries();
  removeVaultKeyStoreEntries("", passwords, tips, SecureKeyStore(keys));
  EXPECT_EQ(keys->entries(), before);
}

}  // namespace
}  // namespace ostrel
