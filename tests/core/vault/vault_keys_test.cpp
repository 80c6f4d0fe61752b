/*
 * Exercises vault key files in a real temporary folder. Each valid file wraps the same 32-byte
 * master key, under a password or under a random device wrapping key, and opening searches the
 * folder for one that yields it. The tests create files with createKey or plant raw bytes, then
 * check both the key that comes back and the files left behind.
 */
#include "core/vault/vault_keys.h"

#include <gtest/gtest.h>

#include <fstream>

#include "core/crypto/encryption.h"
#include "core/crypto/vault_format_crypto.h"
#include "core/errors.h"
#include "core/utils/files.h"
#include "tests/core/vault/vault_test_support.h"

namespace ostrel {
namespace {
namespace fs = std::filesystem;

class VaultKeysTest : public testing::TempDirTest {
 protected:
  SecureBytes masterKey = generateRandomSecureBytes(32);

  // Lists everything in the folder, temporaries included. Directory order is unspecified, so the
  // tests rely on counts, not positions.
  std::vector<std::string> keyFileNames() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir())) names.push_back(e.path().filename().string());
    return names;
  }
  void writeRaw(const std::string& name, ByteView bytes) {
    // The temporary stream closes at the end of the statement, so the bytes are in the file before
    // the next call reads it.
    std::ofstream(dir() / name, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  }
};

TEST_F(VaultKeysTest, TwoPasswordsOpenOneFolderAndChangingOneKeepsTheOther) {
  createKey(dir(), "alpha", masterKey);
  createKey(dir(), "beta", masterKey);
  EXPECT_TRUE(constantTimeEquals(getMasterKey(dir(), "alpha"), masterKey));
  EXPECT_TRUE(constantTimeEquals(getMasterKey(dir(), "beta"), masterKey));

  changePassword(dir(), "alpha", "gamma");
  EXPECT_TRUE(constantTimeEquals(getMasterKey(dir(), "gamma"), masterKey));
  EXPECT_TRUE(constantTimeEquals(getMasterKey(dir(), "beta"), masterKey));
  EXPECT_THROW(
      {
        try {
          // The inner catch checks the message and rethrows, which lets EXPECT_THROW check the
          // exact type too.
          getMasterKey(dir(), "alpha");
        } catch (const Error& e) {
          EXPECT_STREQ(e.what(), "Wrong password");
          throw;
        }
      },
      WrongPasswordError);
  // The change replaced alpha's file instead of adding a third: beta and gamma remain.
  EXPECT_EQ(keyFileNames().size(), 2u);
}

TEST_F(VaultKeysTest, FolderWithOnlyDeviceUnlockKeyFilesAnswersWrongPassword) {
  const SecureBytes wrapping = generateRandomSecureBytes(32);
  const std::string name = createKey(dir(), "", masterKey, KeyType::localAuth, wrapping.view());
  EXPECT_TRUE(name.starts_with("key_la_"));
  try {
    // The empty password equals the one given to createKey, yet it must not open a file that is
    // wrapped by a device key.
    getMasterKey(dir(), "");
    FAIL() << "opened without a password key file";
  } catch (const WrongPasswordError& e) {
    EXPECT_STREQ(e.what(), "Wrong password");
  }
  const auto found = tryDecryptLocalAuthKeyFromDirectory(dir(), wrapping);
  ASSERT_TRUE(found.has_value());
  EXPECT_TRUE(constantTimeEquals(*found, masterKey));
  // A wrong wrapping key gives an empty result, not an exception.
  const SecureBytes otherKey = generateRandomSecureBytes(32);
  EXPECT_FALSE(tryDecryptLocalAuthKeyFromDirectory(dir(), otherKey).has_value());
}

TEST_F(VaultKeysTest, JunkKeyFilesAreSkipped) {
  const Bytes real = utils::readFile(dir() / createKey(dir(), "pw", masterKey));
  // Generated names carry at least two digits, so these one-digit names cannot overwrite the real
  // file.
  writeRaw("key_0", asBytes("junk that is not a key file"));
  writeRaw("key_1", ByteView(real).first(40));  // truncated copy of a real one
  // One byte short of a complete file, the closest miss.
  writeRaw("key_2", Bytes(real.begin(), real.end() - 1));
  EXPECT_TRUE(constantTimeEquals(getMasterKey(dir(), "pw"), masterKey));
}

TEST_F(VaultKeysTest, OlderFormKeyFileIsUpgradedOnOpen) {
  const Bytes v2 = buildPasswordKeyFileV2(masterKeyWithMarker(masterKey), "pw");
  writeRaw("key_42", v2);
  // Set after the old file was built, so the costs found in the header below can only come from
  // the upgrade.
  setVaultArgon2idWriteParams({16, 2, 1});
  EXPECT_TRUE(constantTimeEquals(getMasterKey(dir(), "pw"), masterKey));
  const Bytes upgraded = utils::readFile(dir() / "key_42");
  ASSERT_EQ(upgraded.size(), 111u);
  EXPECT_TRUE(startsWithMagic(upgraded, kVaultKeyPasswordMagicV3));
  // Header carries the write costs current at that moment.
  EXPECT_EQ(upgraded[29], 16);
  EXPECT_EQ(upgraded[33], 2);
  EXPECT_EQ(upgraded[34], 1);
  // This second open reads the rewritten file, proving that the upgrade kept the same master key.
  EXPECT_TRUE(constantTimeEquals(getMasterKey(dir(), "pw"), masterKey));
}

TEST_F(VaultKeysTest, LocalAuthWithoutWrappingKeyWritesNothing) {
  try {
    // The wrapping key argument is left out; the refusal must come before any file is created.
    createKey(dir(), "", masterKey, KeyType::localAuth);
    FAIL();
  } catch (const ArgumentError& e) {
    EXPECT_EQ(e.message(), "encrKey is required for KeyType.localAuth (random 32-byte wrapping key)");
  }
  EXPECT_TRUE(keyFileNames().empty());
}

TEST_F(VaultKeysTest, MissingFolderBehaviour) {
  const fs::path missing = dir() / "nope";
  const SecureBytes wrapping = generateRandomSecureBytes(32);
  // The device key lookup treats a missing folder as having no key, while the three operations
  // below throw.
  EXPECT_FALSE(tryDecryptLocalAuthKeyFromDirectory(missing, wrapping).has_value());
  for (auto op :
       std::vector<std::function<void()>>{[&] { deleteLocalAuthKeys(missing); }, [&] { getMasterKey(missing, "x"); },
                                          [&] { changePassword(missing, "x", "y"); }}) {
    try {
      op();
      ADD_FAILURE() << "no error for a missing folder";
    } catch (const Error& e) {
      EXPECT_EQ(std::string(e.what()), "Folder " + missing.string() + " does not exist");
    }
  }
}

TEST_F(VaultKeysTest, DeleteLocalAuthKeysKeepsPasswordKeys) {
  const SecureBytes wrapping = generateRandomSecureBytes(32);
  createKey(dir(), "pw", masterKey);
  createKey(dir(), "", masterKey, KeyType::localAuth, wrapping.view());
  // Two device key files make sure that deletion does not stop after the first.
  createKey(dir(), "", masterKey, KeyType::localAuth, wrapping.view());
  deleteLocalAuthKeys(dir());
  const auto names = keyFileNames();
  ASSERT_EQ(names.size(), 1u);
  EXPECT_TRUE(isPasswordKeyFileName(names[0]));
}

TEST_F(VaultKeysTest, NewKeyFileNamesHaveTheRandomShapeAndNeverCollide) {
  std::set<std::string> names;
  for (int i = 0; i < 20; ++i) {
    const std::string name = createKey(dir(), "pw", masterKey);
    ASSERT_TRUE(name.starts_with("key_"));
    // Skips the four characters of "key_", so "key_42" would leave "42".
    const std::string digits = name.substr(4);
    EXPECT_GE(digits.size(), 2u);
    EXPECT_LE(digits.size(), 20u);
    EXPECT_EQ(digits.find_first_not_of("0123456789"), std::string::npos);
    names.insert(name);
  }
  // A repeated name would shrink this set, and an overwritten file would shrink the folder count
  // below.
  EXPECT_EQ(names.size(), 20u);
  EXPECT_EQ(keyFileNames().size(), 20u);  // no temporary left behind
}

}  // namespace
}  // namespace ostrel
