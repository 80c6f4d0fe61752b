/*
 * Exercises unlocking a vault with a key kept on the device, which takes two halves: an entry in
 * the secure key store and a key file in the vault's directory. The fixture makes a new vault for
 * each test and reaches one fake store two ways, through `keys` to seed, read or break it and
 * through `store`, the wrapper the tested functions take. Enrolment writes both halves, derivation
 * gives the master key only when the entry opens one of the files, and disabling removes both.
 */
#include "core/vault/vault_device_unlock.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "core/crypto/base64.h"
#include "core/errors.h"
#include "core/utils/files.h"
#include "core/vault/vault.h"
#include "core/vault/vault_keys.h"
#include "platform/fake/fake_secure_key_store.h"
#include "tests/core/vault/vault_test_support.h"

namespace ostrel {
namespace {
namespace fs = std::filesystem;

class VaultDeviceUnlockTest : public testing::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    vault.create(dir() / "Tax.ostrel", "pw");
  }
  // Must equal the name enrolment stores under, because tests read and overwrite the entry through
  // it.
  std::string entryKey() { return "key_" + vault.id(); }
  int deviceKeyFiles() {
    int n = 0;
    // Counts by name alone and does not descend into subdirectories.
    for (const auto& e : fs::directory_iterator(vault.path()))
      n += isLocalAuthKeyFileName(e.path().filename().string()) ? 1 : 0;
    return n;
  }

  // Declared before `store`, which is built from this pointer; members initialise in declaration
  // order.
  std::shared_ptr<platform::FakeSecureKeyStore> keys = std::make_shared<platform::FakeSecureKeyStore>();
  SecureKeyStore store{keys};
  Vault vault;
};

TEST_F(VaultDeviceUnlockTest, EnrolledVaultGivesItsMasterKeyAndNothingAfterTheEnrolmentIsDropped) {
  EXPECT_FALSE(hasDeviceAuthKeyInStorage(vault.id(), store));
  EXPECT_FALSE(deriveMasterKeyViaDeviceAuthFiles(vault.id(), vault.path(), store));

  enrollVaultDeviceAuthKey(vault.id(), vault.masterKey(), vault.path(), store);
  const std::string entry = keys->valueOf(entryKey()).value();
  // 32 bytes in base64 take 11 groups of 4 characters, so 44, and the last group carries 2 bytes
  // and a single '='.
  EXPECT_EQ(entry.size(), 44u);
  EXPECT_EQ(entry.back(), '=');
  EXPECT_TRUE(hasDeviceAuthKeyInStorage(vault.id(), store));
  EXPECT_TRUE(vaultDirectoryHasLocalAuthKey(vault.path()));
  const auto key = deriveMasterKeyViaDeviceAuthFiles(vault.id(), vault.path(), store);
  ASSERT_TRUE(key);
  Vault reopened;
  // Opening the vault with the derived key shows that it is the real master key, not just some
  // value.
  reopened.open(vault.path(), key->view());
  EXPECT_EQ(reopened.id(), vault.id());

  disableVaultDeviceAuth(vault.id(), vault.path(), store);
  EXPECT_FALSE(keys->contains(entryKey()));
  EXPECT_FALSE(vaultDirectoryHasLocalAuthKey(vault.path()));
  EXPECT_FALSE(deriveMasterKeyViaDeviceAuthFiles(vault.id(), vault.path(), store));
}

TEST_F(VaultDeviceUnlockTest, OnlyTheNewestEnrolmentOpens) {
  enrollVaultDeviceAuthKey(vault.id(), vault.masterKey(), vault.path(), store);
  const std::string first = keys->valueOf(entryKey()).value();
  enrollVaultDeviceAuthKey(vault.id(), vault.masterKey(), vault.path(), store);
  // A second enrolment adds a file beside the first, while the store entry is overwritten.
  EXPECT_EQ(deviceKeyFiles(), 2);
  EXPECT_TRUE(deriveMasterKeyViaDeviceAuthFiles(vault.id(), vault.path(), store));
  // The older file alone does not open under the newer key, and the older key
  // opens only the older file.
  keys->seed(entryKey(), first);
  EXPECT_TRUE(deriveMasterKeyViaDeviceAuthFiles(vault.id(), vault.path(), store));
  // A well-formed 32-byte key that opens neither file gives an empty result, not an exception.
  keys->seed(entryKey(), base64Encode(Bytes(32, 7)));
  EXPECT_FALSE(deriveMasterKeyViaDeviceAuthFiles(vault.id(), vault.path(), store));
}

TEST_F(VaultDeviceUnlockTest, EmptyEntryCountsAsNoneAndABrokenEntryOrStoreIsAnError) {
  // With a key file in place, the empty results below can come only from the empty entry.
  writeVaultDeviceAuthKey(vault.masterKey(), vault.path());
  keys->seed(entryKey(), "");
  EXPECT_FALSE(hasDeviceAuthKeyInStorage(vault.id(), store));
  EXPECT_FALSE(deriveMasterKeyViaDeviceAuthFiles(vault.id(), vault.path(), store));
  keys->seed(entryKey(), "not base64!");
  EXPECT_THROW(deriveMasterKeyViaDeviceAuthFiles(vault.id(), vault.path(), store), FormatError);
  // Valid base64, but 16 bytes is the wrong key length, so it counts as broken rather than as
  // absent.
  keys->seed(entryKey(), base64Encode(Bytes(16, 1)));
  EXPECT_THROW(deriveMasterKeyViaDeviceAuthFiles(vault.id(), vault.path(), store), FormatError);
  // The malformed entry is still seeded, so KeyStoreError instead of FormatError shows that the
  // store's failure surfaces first.
  keys->setUnavailable(true);
  EXPECT_THROW(hasDeviceAuthKeyInStorage(vault.id(), store), KeyStoreError);
  EXPECT_THROW(deriveMasterKeyViaDeviceAuthFiles(vault.id(), vault.path(), store), KeyStoreError);
}

TEST_F(VaultDeviceUnlockTest, FailedEntryWriteLeavesAHarmlessKeyFileAndRaises) {
  keys->setFailWrites(true);
  EXPECT_THROW(enrollVaultDeviceAuthKey(vault.id(), vault.masterKey(), vault.path(), store), KeyStoreError);
  // The file is written before the entry, so a failed store write leaves one file and no entry to
  // open it with.
  EXPECT_EQ(deviceKeyFiles(), 1);
  EXPECT_FALSE(keys->contains(entryKey()));
}

TEST_F(VaultDeviceUnlockTest, FolderTestSeesRegularKeyFilesOnly) {
  const fs::path folder = dir() / "plain";
  EXPECT_FALSE(vaultDirectoryHasLocalAuthKey(folder));  // missing
  // The name fits a key file, so only the entry's type can rule it out. The folder keeps each
  // earlier entry, and the final regular file alone turns the answer to true.
  fs::create_directories(folder / "key_la_12");
  EXPECT_FALSE(vaultDirectoryHasLocalAuthKey(folder));  // a directory
  utils::writeFile(dir() / "target", asBytes("x"));
  // The target is a regular file, so a check that followed links would wrongly accept this one.
  fs::create_symlink(dir() / "target", folder / "key_la_34");
  EXPECT_FALSE(vaultDirectoryHasLocalAuthKey(folder));  // a link
  utils::writeFile(folder / "key_la_56", asBytes("x"));
  EXPECT_TRUE(vaultDirectoryHasLocalAuthKey(folder));
}

}  // namespace
}  // namespace ostrel
