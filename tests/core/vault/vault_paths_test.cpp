/*
 * Tests how the app finds its data root, compares vault paths, checks vault names and lists vault
 * folders. The root is worked out from a platform, an environment and a fallback directory that
 * are all passed in, so each platform's rule can be tested on any machine. A name must pass
 * validation before it becomes a folder directly inside the vaults directory. The path and name
 * tests work on text, while the listing and folder tests use real files in a temporary directory.
 */
#include "core/vault/vault_paths.h"

#include "core/errors.h"
#include "core/utils/files.h"
#include "core/utils/text.h"
#include "core/vault/app_data_paths.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace ostrel {
namespace {

namespace fs = std::filesystem;

// The random suffix keeps runs apart, and the whole tree is removed after each test.
class TempDir : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("ostrel_paths_" + std::to_string(utils::randomInt()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  void touch(const fs::path& p) { utils::writeFile(p, asBytes("x")); }
  fs::path dir_;
};

// ---- data root ----

TEST(ResolveSupportRoot, PicksTheRootPerPlatform) {
  struct Case {
    HostPlatform platform;
    std::map<std::string, std::string> env;
    std::string expected;
  };
  // On Linux a blank XDG_DATA_HOME counts as unset and HOME is used; surrounding spaces are
  // trimmed, and "/home/u/./a/../" comes down to "/home/u". On Windows a blank LOCALAPPDATA leads
  // to the fallback directory. macOS uses the fallback even when XDG_DATA_HOME is set. The
  // fallback is passed as "/support//app/" and must come back in canonical form.
  const Case cases[] = {
      {HostPlatform::Linux, {{"XDG_DATA_HOME", "  "}, {"HOME", "/home/u"}}, "/home/u/.local/share/ostrel-vault"},
      {HostPlatform::Linux, {{"XDG_DATA_HOME", " /data/x/ "}, {"HOME", "/home/u"}}, "/data/x/ostrel-vault"},
      {HostPlatform::Linux, {{"HOME", "/home/u/./a/../"}}, "/home/u/.local/share/ostrel-vault"},
      {HostPlatform::Windows, {{"LOCALAPPDATA", " /c/Local "}}, "/c/Local/Ostrel Vault"},
      {HostPlatform::Windows, {{"LOCALAPPDATA", "\t"}}, "/support/app"},
      {HostPlatform::MacOS, {{"XDG_DATA_HOME", "/x"}}, "/support/app"},
      {HostPlatform::Other, {}, "/support/app"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(AppDataPaths::resolveSupportRoot(c.platform, environmentFromMap(c.env), "/support//app/"), c.expected);
}

TEST(ResolveSupportRoot, VaultsDirectoryLiesDirectlyInsideTheRoot) {
  const auto root = AppDataPaths::resolveSupportRoot(
      HostPlatform::Linux, environmentFromMap({{"XDG_DATA_HOME", "  "}, {"HOME", "/home/u"}}), "/unused");
  EXPECT_EQ(AppDataPaths::resolveVaultsDirectory(root), "/home/u/.local/share/ostrel-vault/Vaults");
}

// With no HOME, the relative ".local/share/ostrel-vault" is resolved against the current
// directory, so the root is still an absolute path.
TEST(ResolveSupportRoot, UnsetHomeGivesARootRelativeToTheCurrentDirectory) {
  const auto root = AppDataPaths::resolveSupportRoot(HostPlatform::Linux, environmentFromMap({}), "/unused");
  EXPECT_EQ(root, VaultPaths::canonicalVaultPath(fs::current_path() / ".local/share/ostrel-vault"));
}

// ---- canonical paths ----

TEST(VaultPaths, ComparesCanonicalForms) {
  EXPECT_TRUE(VaultPaths::pathsEqual("/a/b/", "/a/./b"));
  EXPECT_TRUE(VaultPaths::pathsEqual("/a//b", "/a/c/../b"));
  // Letter case counts in the comparison.
  EXPECT_FALSE(VaultPaths::pathsEqual("/a/B", "/a/b"));
  EXPECT_EQ(VaultPaths::canonicalVaultPath("rel/x"), (fs::current_path() / "rel/x").string());
  // The root keeps its slash, though other paths lose a trailing one.
  EXPECT_EQ(VaultPaths::canonicalVaultPath("/"), "/");
}

TEST(VaultPaths, IsUnderDirectory) {
  struct Case {
    const char* path;
    const char* dir;
    bool expected;
  };
  // "/x/yz" starts with the text "/x/y" but is not inside it, so a plain prefix test would be
  // wrong. A directory is not under itself, and the root "/" must work although it already ends in
  // a slash.
  const Case cases[] = {
      {"/x/y", "/x/y", false},       {"/x/yz", "/x/y", false}, {"/x/y/z", "/x/y/", true},
      {"/x/y/../y/z", "/x/y", true}, {"/x", "/x/y", false},    {"/x", "/", true},
  };
  for (const auto& c : cases) EXPECT_EQ(VaultPaths::isUnderDirectory(c.path, c.dir), c.expected) << c.path;
}

TEST(VaultPaths, KnowsTheRightsSideFiles) {
  EXPECT_TRUE(VaultPaths::isVaultRightsSidecarFile("user_rights.json"));
  EXPECT_TRUE(VaultPaths::isVaultRightsSidecarFile("vault_sync_policy.json"));
  EXPECT_TRUE(VaultPaths::isVaultRightsSidecarFile("sync_audit.jsonl"));
  EXPECT_FALSE(VaultPaths::isVaultRightsSidecarFile("vault"));
}

// ---- vault names ----

TEST(VaultNames, PathForNameUsesTheNameUnchanged) {
  // The spaces at both ends stay: this function neither trims nor changes the name.
  EXPECT_EQ(VaultParentDirectory::vaultPathForName("/v", " My vault "), "/v/ My vault .ostrel");
}

TEST(VaultNames, ValidatesNamesBeforeTheyBecomeFolders) {
  // 248 bytes is the longest name allowed; with the seven of ".ostrel" it makes 255, the usual
  // limit for a file name. The last name contains a real U+FFFD, which is valid and must not be
  // taken for a sign of broken UTF-8.
  const std::string ok[] = {"Personal", "Équipe été",    " spaced ", "a.b", std::string(248, 'a'),
                            "名前",     "x\xEF\xBF\xBDy"};
  for (const auto& name : ok) EXPECT_NO_THROW(validateVaultName(name)) << name;
  // The explicit length 3 keeps the zero byte in the string. C2 85 is the control character
  // U+0085, FF never occurs in UTF-8, and C0 AF is an overlong form of "/".
  const std::string bad[] = {"",
                             ".",
                             "..",
                             ".hidden",
                             "a/b",
                             "a\\b",
                             std::string("a\0b", 3),
                             "tab\there",
                             "del\x7f",
                             "c1\xC2\x85",
                             std::string(249, 'a'),
                             "bad\xFF",
                             "over\xC0\xAFlong",
                             "../escape"};
  // Written as try and catch because the reason and the message are checked too, not just that
  // something is thrown.
  for (const auto& name : bad) {
    try {
      validateVaultName(name);
      ADD_FAILURE() << "accepted " << name;
    } catch (const VaultNameError& e) {
      EXPECT_EQ(e.reason(), VaultNameError::Reason::invalid);
      EXPECT_STREQ(e.what(), "Invalid vault name");
    }
  }
  // The limit counts UTF-8 bytes, not characters.
  std::string accents;
  // 124 letters of two bytes each make 248 bytes, just allowed; one more "a" makes 249.
  for (int i = 0; i < 124; ++i) accents += "\xC3\xA9";
  EXPECT_NO_THROW(validateVaultName(accents));
  EXPECT_THROW(validateVaultName(accents + "a"), Error);
}

TEST(VaultNames, ValidPathLiesDirectlyInsideTheVaultsDirectory) {
  EXPECT_EQ(vaultPathForValidName("/data/Vaults/", "Work"), "/data/Vaults/Work.ostrel");
  // The name is checked before it is joined, so "../Work" cannot lead out of the vaults directory.
  EXPECT_THROW(vaultPathForValidName("/data/Vaults", "../Work"), Error);
}

// ---- listing and folders ----

TEST_F(TempDir, ListsOstrelEntriesInTextOrder) {
  const auto vaults = dir_ / "Vaults";
  fs::create_directories(vaults / "a.ostrel");
  touch(vaults / "b.ostrel");
  touch(vaults / "c.txt");
  // Created last but listed first, so the order comes from sorting. The plain file b.ostrel is
  // listed as well: only the ending counts here.
  fs::create_directories(vaults / "0.ostrel");
  EXPECT_EQ(listVaults(vaults),
            (std::vector<std::string>{(vaults / "0.ostrel").string(), (vaults / "a.ostrel").string(),
                                      (vaults / "b.ostrel").string()}));
  EXPECT_TRUE(listVaults(dir_ / "missing").empty());
}

TEST_F(TempDir, ValidVaultDirectoryNeedsIdAndVaultFiles) {
  const auto v = dir_ / "v.ostrel";
  fs::create_directories(v);
  touch(v / "vault");
  EXPECT_FALSE(VaultPaths::isValidVaultDirectory(v));  // no "id"
  touch(v / "id");
  EXPECT_TRUE(VaultPaths::isValidVaultDirectory(v));
  EXPECT_TRUE(VaultPaths::isValidVaultDirectory(v.string() + "/"));

  // Has both files, so only the missing ".ostrel" ending can make it invalid.
  const auto other = dir_ / "v.folder";
  fs::create_directories(other);
  touch(other / "id");
  touch(other / "vault");
  EXPECT_FALSE(VaultPaths::isValidVaultDirectory(other));
  EXPECT_FALSE(VaultPaths::isValidVaultDirectory(dir_ / "missing.ostrel"));
}

TEST_F(TempDir, RemovesOnlyARealLegacyTmpDirectory) {
  const auto v = dir_ / "v.ostrel";
  fs::create_directories(v / "tmp" / "deep");
  touch(v / "tmp" / "deep" / "f");
  tryRemoveLegacyVaultTmpDirectory(v);
  EXPECT_FALSE(fs::exists(v / "tmp"));

  touch(v / "tmp");  // a plain file is left alone
  tryRemoveLegacyVaultTmpDirectory(v);
  EXPECT_TRUE(fs::is_regular_file(v / "tmp"));
  fs::remove(v / "tmp");

  const auto elsewhere = dir_ / "elsewhere";
  fs::create_directories(elsewhere);
  touch(elsewhere / "keep");
  // A removal that followed the link would delete files outside the vault, so "keep" must survive.
  fs::create_directory_symlink(elsewhere, v / "tmp");
  tryRemoveLegacyVaultTmpDirectory(v);
  EXPECT_TRUE(fs::exists(elsewhere / "keep"));

  // A missing vault folder is no error: there is simply nothing to remove.
  EXPECT_NO_THROW(tryRemoveLegacyVaultTmpDirectory(dir_ / "missing.ostrel"));
}

}  // namespace
}  // namespace ostrel
