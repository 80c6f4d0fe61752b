/*
 * Tests how a received copy is installed as a vault of its own. Each test gets a small vault
 * cloned into a staging folder under a random transfer key, builds install requests from that
 * folder, then inspects the vaults folder or opens the result. Installs within one test share the
 * staging folder and the key, so each request takes its own clone of the key.
 */
#include "core/sync/received_vault_install.h"

#include <gtest/gtest.h>

#include <fstream>

#include "core/crypto/encryption.h"
#include "core/vault/vault_paths.h"
#include "tests/core/vault/vault_items_test_support.h"
#include "tests/support/freed_secret_watch.h"

namespace ostrel {
namespace {
namespace fs = std::filesystem;

// The received copy: the test vault cloned under a transfer key, as the
// receiving side unpacks it.
class ReceivedVaultInstallTest : public testing::VaultItemsTest {
 protected:
  void SetUp() override {
    VaultItemsTest::SetUp();
    add({{"title", "Received"}});
    staging_ = dir() / "staging";
    vault->cloneVaultForSync(staging_, transferKey_);
    fs::create_directories(vaults());
  }
  fs::path vaults() const { return dir() / "Received"; }
  // The time is fixed so that a name made from it can be checked: 1'700'000'000'000 ms is
  // 2023-11-14 22:13:20 UTC. The password has outer spaces because it must be used exactly as
  // given, without trimming.
  ReceivedVaultInstall install(std::string name) const {
    return {staging_,         transferKey_.clone(), vaults(), std::move(name), SecureBytes::fromText("  new pw "),
            1'700'000'000'000};
  }

  SecureBytes transferKey_ = generateRandomSecureBytes(32);
  fs::path staging_;
};

TEST_F(ReceivedVaultInstallTest, TheCopyBecomesAVaultOfItsOwnUnderTheChosenPasswordWithTheSameId) {
  const fs::path folder = installReceivedVault(install("Tax"));
  EXPECT_EQ(folder, vaults() / "Tax.ostrel");
  Vault opened;
  opened.open(folder, std::nullopt, "  new pw ");
  EXPECT_EQ(opened.id(), vault->id());
  EXPECT_EQ(opened.itemsCount(), vault->itemsCount());
  opened.close();
}

// The chosen password goes with the install that carried it, wiped, and
// the clone made under it leaves no copy of its own behind.
TEST_F(ReceivedVaultInstallTest, TheChosenPasswordIsWipedOnRelease) {
  if (!testing::FreedSecretWatch::available()) GTEST_SKIP() << "needs the AddressSanitizer build (OSTREL_SANITIZE=ON)";
  static constexpr std::string_view kPassword = "received-pw-Tr0ub4dor&3";
  const testing::FreedSecretWatch watch(kPassword);
  {
    // Held on the heap so that the request and its password are released at the end of this block,
    // before the hits are read.
    auto held = std::make_unique<ReceivedVaultInstall>(install("Tax"));
    held->password = SecureBytes::fromText(kPassword);
    EXPECT_EQ(installReceivedVault(*held), vaults() / "Tax.ostrel");
  }
  EXPECT_EQ(watch.hits(), 0) << "the password was freed unwiped";
}

TEST_F(ReceivedVaultInstallTest, ANameInUseIsRefusedAndALeftoverWithoutIdIsSetAsideNotDestroyed) {
  installReceivedVault(install("Tax"));
  const std::string before = vault->id();
  EXPECT_THROW(installReceivedVault(install("Tax")), VaultNameTakenError);

  // A folder with the vault ending but no id file does not count as a name in use: it is moved
  // aside and the name is used again.
  fs::create_directories(vaults() / "Old.ostrel");
  std::ofstream(vaults() / "Old.ostrel" / "note") << "keep me";
  installReceivedVault(install("Old"));
  EXPECT_TRUE(fs::exists(vaults() / "Old.ostrel.leftover-20231114T221320Z" / "note"));
  EXPECT_TRUE(fs::exists(vaults() / "Old.ostrel" / std::string(kVaultIdFileName)));
  EXPECT_EQ(before, vault->id());
}

TEST_F(ReceivedVaultInstallTest, ANameThatIsNoPlainFolderNameIsRefusedBeforeAnythingIsWritten) {
  for (const char* name : {"../escape", ".hidden", "a/b", ""}) {
    EXPECT_ANY_THROW(installReceivedVault(install(name))) << name;
  }
  EXPECT_TRUE(fs::is_empty(vaults()));
}

}  // namespace
}  // namespace ostrel
