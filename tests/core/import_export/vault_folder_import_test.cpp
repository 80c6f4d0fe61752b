/*
 * Builds real vault folders with the inherited fixture, moves them out of the place where they
 * were made, and checks how such folders are recognised, listed and copied into another vaults
 * folder. Each test damages or decorates a moved vault on disk and then calls the import
 * functions, so what matters is the state of the files and not any object in memory. The vault is
 * closed before its folder is moved.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "core/import_export/vault_folder_import.h"
#include "core/utils/files.h"
#include "tests/core/vault/vault_items_test_support.h"

namespace ostrel {
namespace {

namespace fs = std::filesystem;

class VaultFolderImportTest : public testing::VaultItemsTest {
 protected:
  fs::path source(const std::string& name) {
    auto v = makeVault(name);
    const fs::path from = v->path();
    v->close();
    const fs::path to = dir() / "Elsewhere" / from.filename();
    fs::create_directories(to.parent_path());
    fs::rename(from, to);
    return to;
  }
  fs::path vaults() const { return dir() / "Mine"; }
  static void write(const fs::path& file, std::string_view text) { std::ofstream(file, std::ios::binary) << text; }
};

TEST_F(VaultFolderImportTest, ImportableNeedsIdVaultMagicAndAPasswordKeyFile) {
  const fs::path good = source("Good");
  EXPECT_TRUE(isImportableVaultDirectory(good));
  const fs::path onlyDeviceKeys = source("DeviceOnly");
  // Every password key file gets the device prefix, so key_abc becomes key_la_abc. The folder
  // still has its id and vault files, and the lack of a password key file alone must make it
  // refused.
  for (const fs::directory_entry& entry : fs::directory_iterator(onlyDeviceKeys)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with("key_")) fs::rename(entry.path(), onlyDeviceKeys / ("key_la_" + name.substr(4)));
  }
  EXPECT_FALSE(isImportableVaultDirectory(onlyDeviceKeys));
  const fs::path blankId = source("BlankId");
  // An id file that exists but holds only white space counts as no id.
  write(blankId / "id", "  \n");
  EXPECT_FALSE(isImportableVaultDirectory(blankId));
  const fs::path shortVault = source("Short");
  // Five bytes are left, so the check has to cope with a vault file that ends early.
  write(shortVault / "vault", "OTLVL");
  EXPECT_FALSE(isImportableVaultDirectory(shortVault));
  EXPECT_FALSE(isImportableVaultDirectory(dir() / "missing.ostrel"));
}

TEST_F(VaultFolderImportTest, InspectsThePickedFolderOrItsDirectChildren) {
  const fs::path a = source("A");
  source("B");
  // This folder lies two levels below the picked one and the link below points back to A. Neither
  // may appear in the result, which leaves A and B.
  fs::create_directories(dir() / "Elsewhere" / "deeper" / "C.ostrel");
  fs::create_directory_symlink(a, dir() / "Elsewhere" / "Link.ostrel");
  const std::vector<VaultFolderCandidate> all = VaultFolderImport::inspect(dir() / "Elsewhere");
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].name, "A");
  EXPECT_TRUE(all[0].importable);
  EXPECT_TRUE(all[0].vaultId);
  const std::vector<VaultFolderCandidate> one = VaultFolderImport::inspect(a);
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0].path, a);
}

TEST_F(VaultFolderImportTest, CopiesByteForByteWithoutDeviceKeysAndNeverTwice) {
  const fs::path a = source("Work");
  write(a / "key_la_device", "OTLKEYL3xxxx");
  fs::create_directory(a / "sub");
  write(a / "sub" / "key_la_deep", "x");
  // Without the trailing underscore the name is not a device key, so this file must be copied
  // while its neighbour key_la_deep is left out.
  write(a / "sub" / "key_la", "kept");
  // The same source is named twice in one call: the first is imported, the second is skipped and
  // no "Work (2)" results.
  const VaultFolderImportResult first = VaultFolderImport::importSources(vaults(), {a, a});
  EXPECT_EQ(first.imported(), 1);
  EXPECT_EQ(first.skipped(), 1);
  const fs::path copied = vaults() / "Work.ostrel";
  EXPECT_EQ(utils::readFile(copied / "vault"), utils::readFile(a / "vault"));
  EXPECT_FALSE(fs::exists(copied / "key_la_device"));
  EXPECT_FALSE(fs::exists(copied / "sub" / "key_la_deep"));
  EXPECT_TRUE(fs::exists(copied / "sub" / "key_la"));
  EXPECT_TRUE(isImportableVaultDirectory(copied));
  Vault reopened;
  reopened.open(copied, std::nullopt, "pw");
  // A vault that already lies in the target folder is skipped too when it is offered as a source.
  EXPECT_EQ(VaultFolderImport::importSources(vaults(), {copied}).skipped(), 1);
}

TEST_F(VaultFolderImportTest, TakenNamesGetANumberAndFailuresCount) {
  const fs::path a = source("Work");
  fs::create_directories(vaults() / "Work.ostrel");
  // A plain file takes a name just as a folder does. Work and Work (2) are both in use, so the
  // import has to land in Work (3).
  write(vaults() / "Work (2).ostrel", "a plain file");
  const fs::path broken = dir() / "Elsewhere" / "Broken.ostrel";
  fs::create_directories(broken);
  write(broken / "id", "x");
  write(broken / "vault", "nope");
  const VaultFolderImportResult result = VaultFolderImport::importSources(vaults(), {a, broken});
  EXPECT_EQ(result.imported(), 1);
  EXPECT_EQ(result.failed(), 1);
  EXPECT_TRUE(fs::is_directory(vaults() / "Work (3).ostrel"));
  EXPECT_TRUE(VaultFolderImport::importSources(vaults(), {}).items.empty());
}

}  // namespace
}  // namespace ostrel
