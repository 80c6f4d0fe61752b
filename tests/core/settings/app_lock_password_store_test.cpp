/*
 * Checks password storage end to end against an in-memory key store that the fixture shares with
 * the store under test, so a test can seed, inspect or break the entries behind its back. A
 * password lives in three entries (algorithm, salt and hash), and the tests cover the current
 * form, the legacy form without a known algorithm, incomplete entries and writes that fail
 * halfway. Entries are compared as whole snapshots taken before and after a call.
 */
#include "core/settings/app_lock_password_store.h"

#include <gtest/gtest.h>

#include "core/crypto/app_lock_password_hash.h"
#include "core/crypto/base64.h"
#include "platform/fake/fake_secure_key_store.h"

namespace ostrel {
namespace {

class AppLockPasswordStoreTest : public ::testing::Test {
 protected:
  std::shared_ptr<platform::FakeSecureKeyStore> keys = std::make_shared<platform::FakeSecureKeyStore>();
  AppLockPasswordStore store{SecureKeyStore(keys)};
};

TEST_F(AppLockPasswordStoreTest, WritesTheThreeEntriesOfTheCurrentFormAndChecksAgainstThem) {
  EXPECT_FALSE(store.hasPassword());
  EXPECT_FALSE(store.validate("a"));
  store.write("a");
  const auto entries = keys->entries();
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries.at("app_lock_password_algo"), "pbkdf2-sha256-v1");
  const Bytes salt = base64Decode(entries.at("app_lock_password_salt")).value();
  EXPECT_EQ(salt.size(), 16u);
  EXPECT_EQ(entries.at("app_lock_password_hash"), base64Encode(appLockPasswordHash("a", salt)));
  EXPECT_TRUE(store.hasPassword());
  EXPECT_TRUE(store.validate("a"));
  EXPECT_FALSE(store.validate("a "));  // never trimmed
  EXPECT_FALSE(store.validate(""));

  // The same password again must give a new salt, and with it a new hash, so equal passwords can't
  // be recognised from the stored entries.
  store.write("a");
  EXPECT_NE(keys->valueOf("app_lock_password_salt"), entries.at("app_lock_password_salt"));
  EXPECT_NE(keys->valueOf("app_lock_password_hash"), entries.at("app_lock_password_hash"));
}

TEST_F(AppLockPasswordStoreTest, LegacyHashIsCheckedAndLeftAsItWas) {
  // SHA-256 over "secret" + "salty", base64.
  keys->seed("app_lock_password_hash", base64Encode(legacyAppLockPasswordHash("secret", "salty")));
  keys->seed("app_lock_password_salt", "salty");
  // The first pass leaves the algorithm entry out altogether, and the second stores an unknown
  // version; both must be checked as legacy.
  for (const char* algo : {"", "pbkdf2-sha256-v0"}) {
    if (*algo) keys->seed("app_lock_password_algo", algo);
    const auto before = keys->entries();
    EXPECT_TRUE(store.validate("secret")) << algo;
    EXPECT_FALSE(store.validate("secre")) << algo;
    EXPECT_EQ(keys->entries(), before);
  }
  // The literal pins the legacy algorithm itself: above, the same function makes the hash, so a
  // change in it would go unnoticed.
  EXPECT_EQ(base64Encode(legacyAppLockPasswordHash("secret", "salty")), "W2O8VjBhR7cai5G4C7wuo4K8PavpAWSo1RFejRE6TSn=");
}

TEST_F(AppLockPasswordStoreTest, EmptyHashMeansNoPasswordAndMissingSaltNeverMatches) {
  keys->seed("app_lock_password_hash", "");
  EXPECT_FALSE(store.hasPassword());
  // This hash is right for "p" with an empty salt, so validate would accept it if a missing salt
  // were read as empty text.
  keys->seed("app_lock_password_hash", base64Encode(legacyAppLockPasswordHash("p", "")));
  EXPECT_TRUE(store.hasPassword());
  EXPECT_FALSE(store.validate("p"));
}

TEST_F(AppLockPasswordStoreTest, AFailedWriteRestoresTheOldEntriesAndAnUnavailableStoreIsAnError) {
  store.write("old");
  const auto before = keys->entries();
  for (int failing : {0, 1, 2}) {  // salt, hash or algo write fails
    keys->failWriteAfter(failing);
    EXPECT_THROW(store.write("new"), KeyStoreError);
    EXPECT_EQ(keys->entries(), before) << failing;
    EXPECT_TRUE(store.validate("old"));
  }
  // Over a legacy password, the entry that did not exist is removed again.
  keys->seed("app_lock_password_hash", base64Encode(legacyAppLockPasswordHash("legacy", "s")));
  keys->seed("app_lock_password_salt", "s");
  // The entry left by the first write has to go, or the seeded pair would be checked in the
  // current form.
  keys->remove("app_lock_password_algo");
  const auto legacy = keys->entries();
  // Salt and hash are already replaced when the third write fails, so both must be put back.
  keys->failWriteAfter(2);
  EXPECT_THROW(store.write("new"), KeyStoreError);
  EXPECT_EQ(keys->entries(), legacy);

  keys->setUnavailable(true);
  EXPECT_THROW(store.hasPassword(), KeyStoreError);
  EXPECT_THROW(store.validate("old"), KeyStoreError);
  EXPECT_THROW(store.write("new"), KeyStoreError);
}

}  // namespace
}  // namespace ostrel
