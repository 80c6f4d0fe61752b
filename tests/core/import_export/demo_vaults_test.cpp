/*
 * Fills vaults on disk from the demo documents under the test data directory and reopens them from
 * their folders, so what is checked is the stored result and not just the object in memory. The
 * other tests cover name clashes, cleanup after a failed fill, and the demo mark kept in the key
 * store that the fixture shares with the code under test.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "core/errors.h"
#include "core/import_export/demo_vaults.h"
#include "core/vault/vault_password_tip_store.h"
#include "platform/fake/fake_secure_key_store.h"
#include "tests/core/import_export/import_fixtures.h"
#include "tests/core/vault/vault_test_support.h"

namespace ostrel {
namespace {

namespace fs = std::filesystem;

class DemoVaultsTest : public testing::TempDirTest {
 protected:
  std::string asset(const std::string& name) {
    // A missing file reads as an empty string here, which callers must check for.
    std::ifstream in(std::string(OSTREL_TEST_DATA_DIR) + "/../assets/demo_vaults/" + name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  SecureKeyStore keys{std::make_shared<platform::FakeSecureKeyStore>()};
};

TEST_F(DemoVaultsTest, EveryDemoDocumentFillsAVaultThatOpensWithTheDemoPassword) {
  for (DemoVaultKind kind : {DemoVaultKind::personal, DemoVaultKind::team}) {
    for (const char* language : {"en", "fr", "de"}) {
      const std::string path = demoVaultAsset(kind, language);
      const std::string text = asset(fs::path(path).filename().string());
      ASSERT_FALSE(text.empty()) << path;
      std::unique_ptr<Vault> vault =
          createDemoVaultOnDisk(text, demoVaultName(kind), dir() / "Vaults", "zulp", keys, Settings{});
      EXPECT_GE(vault->itemsCount(), 6u) << path;
      EXPECT_EQ(VaultPasswordTipStore(keys).readTip(vault->id()), "zulp");
      const fs::path folder = vault->path();
      // Taken before close(), to compare with what the reopened vault reads from disk.
      const std::size_t count = vault->itemsCount();
      vault->close();
      Vault reopened;
      reopened.open(folder, std::nullopt, "zulp");
      EXPECT_EQ(reopened.itemsCount(), count);
    }
  }
  // The three languages share one vault name and one parent folder, so the team vaults become
  // "DEMO Team", "(2)" and "(3)".
  EXPECT_TRUE(fs::is_directory(dir() / "Vaults" / "DEMO Team (3).ostrel"));
  // German has no team document of its own and falls back to the English one.
  EXPECT_EQ(demoVaultAsset(DemoVaultKind::team, "de"), "assets/demo_vaults/it_dev_team_en.ostrel.json");
}

TEST_F(DemoVaultsTest, AFileTakesTheNameAndAFailedFillLeavesNothing) {
  fs::create_directories(dir() / "Vaults");
  // A plain file, not a folder, is enough to make the name taken.
  std::ofstream(dir() / "Vaults" / "DEMO Personal.ostrel") << "x";
  EXPECT_EQ(uniqueVaultDirectory(dir() / "Vaults", "DEMO Personal"), dir() / "Vaults" / "DEMO Personal (2).ostrel");
  EXPECT_THROW(createDemoVaultOnDisk("not an export", "DEMO Personal", dir() / "Vaults", "zulp", keys, Settings{}),
               Error);
  // With the plain name occupied, "(2)" is the folder the failed call would have used.
  EXPECT_FALSE(fs::exists(dir() / "Vaults" / "DEMO Personal (2).ostrel"));
}

TEST_F(DemoVaultsTest, TheMarkIsExactlyOne) {
  const DemoVaultStore store(keys);
  store.mark("abc");
  EXPECT_TRUE(store.isDemo("abc"));
  // Bypasses mark() to store a different value, which must not count as a mark.
  keys.write("vault_demo_def", "yes");
  EXPECT_FALSE(store.isDemo("def"));
  EXPECT_FALSE(store.isDemo(""));
  store.clear("abc");
  EXPECT_FALSE(store.isDemo("abc"));
}

}  // namespace
}  // namespace ostrel
