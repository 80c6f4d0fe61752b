/*
 * Drives a vault copy along the sync path: the vault is cloned and serialized under a transfer
 * key, sealed, unpacked into a staging folder and merged into a local vault. The steps depend on
 * one another, since a merge needs a staging folder filled by one of the two earlier calls and the
 * same transfer key. Failures come back as an empty result or as a message, with success of the
 * later steps shown by no message at all. The last test checks that a busy vault refuses saves.
 */
#include "core/sync/vault_sync_copies.h"

#include <gtest/gtest.h>

#include "core/app_dirs.h"
#include "core/crypto/encryption.h"
#include "core/crypto/sync_transfer_crypto.h"
#include "core/errors.h"
#include "core/vault/vault_keys.h"
#include "tests/core/vault/vault_items_test_support.h"

namespace ostrel {
namespace {
namespace fs = std::filesystem;

// Each test gets a fresh fixture: one vault with two items, of which only the first refers to an
// attached file, and its own random transfer key.
class VaultSyncCopiesTest : public testing::VaultItemsTest {
 protected:
  void SetUp() override {
    VaultItemsTest::SetUp();
    savedDirs_ = appDirectories();
    // The directories outlive the fixture, so the current ones are saved first and TearDown puts
    // them back; otherwise later tests would keep using this test's folder.
    setAppDirectories({dir() / "support", dir() / "cache"});
    fileName_ = *vault->addFileBytes(asBytes("scan"));
    kept_ = add({{"title", "Kept"}, {"files", json::array{{{"name", fileName_}, {"title", "s"}, {"type", "pdf"}}}}});
    dropped_ = add({{"title", "Dropped"}});
  }
  void TearDown() override {
    setAppDirectories(savedDirs_);
    VaultItemsTest::TearDown();
  }

  // Without keep the whole vault is copied. An empty list is a different request: it keeps no
  // items. Both keys are cloned, so the vault and the fixture still have theirs after the
  // arguments are used up.
  VaultCloneSerializeArgs cloneArgs(std::optional<std::vector<std::int64_t>> keep = std::nullopt) {
    return {vault->path(), vault->masterKey().clone(), outgoingStagingPath(), transferKey_.clone(), std::move(keep)};
  }
  Bytes seal(std::string_view text) { return sealOstrelVaultAesGcm(kSyncTransferMagicV1, asBytes(text), transferKey_); }
  static std::vector<std::string> titles(const Vault& v) {
    std::vector<std::string> out;
    for (const auto& [id, item] : v.itemsById) {
      // The entry with id 0 is left out even if it has a title, and the result is sorted so that
      // comparisons don't depend on map order.
      if (const auto* t = item->if_contains("title"); t && t->is_string() && id != 0) out.emplace_back(t->as_string());
    }
    std::sort(out.begin(), out.end());
    return out;
  }

  SecureBytes transferKey_ = generateRandomSecureBytes(kTransferKeySize);
  AppDirectories savedDirs_;
  std::string fileName_;
  std::int64_t kept_ = 0;
  std::int64_t dropped_ = 0;
};

TEST_F(VaultSyncCopiesTest, WholeCopyTravelsUnderTheTransferKeyAndMergesIntoTheLocalVault) {
  const VaultCloneSerializeArgs args = cloneArgs();
  const std::optional<std::string> serialized = cloneAndSerializeVault(args);
  ASSERT_TRUE(serialized);
  EXPECT_EQ(args.stagingPath.parent_path(), privateStagingDirectory());
  for (const auto& e : fs::directory_iterator(args.stagingPath))
    EXPECT_FALSE(e.path().filename().string().starts_with("key_")) << "no key file travels";

  // The receiving side: a local vault with the same id and one item of its own.
  const fs::path localPath = dir() / "Vaults" / "Mine.ostrel";
  vault->cloneVault(localPath, "local pw");
  Vault local;
  local.open(localPath, std::nullopt, "local pw");
  // The copy was serialized before these removals, so it still holds both items while the local
  // vault no longer does.
  local.removeItem(kept_);
  local.removeItem(dropped_);
  local.addItem({{"title", "Local only"}});
  // The key is cloned while the vault is open because the merge and the final check need it after
  // close().
  const SecureBytes localKey = local.masterKey().clone();
  local.close();

  const fs::path incoming = incomingStagingPath(vault->id());
  EXPECT_EQ(incoming.parent_path(), privateStagingDirectory());
  EXPECT_TRUE(incoming.filename().string().starts_with("vault_sync_" + vault->id()));
  EXPECT_EQ(decryptAndDeserializeVault({seal(*serialized), transferKey_.clone(), incoming, vault->id()}), std::nullopt);
  // Two keys are in play: the local key opens the target vault, the transfer key opens the staged
  // copy.
  EXPECT_EQ(mergeStagedVault({localPath, localKey.clone(), incoming, transferKey_.clone(), std::nullopt, false}),
            std::nullopt);
  Vault merged;
  merged.open(localPath, localKey.view());
  // Removals on the receiving side were later than the sender's creations.
  EXPECT_EQ(titles(merged), (std::vector<std::string>{"Local only"}));
}

TEST_F(VaultSyncCopiesTest, RestrictedCopyKeepsOnlyTheGivenItems) {
  struct Case {
    std::vector<std::int64_t> keep;
    std::vector<std::string> titles;
  };
  // The first case passes a list that is present but empty and must give a copy without titles;
  // the second names one id, so "Dropped" must be gone.
  for (const Case& c : {Case{{}, {}}, Case{{kept_}, {"Kept"}}}) {
    const VaultCloneSerializeArgs args = cloneArgs(c.keep);
    ASSERT_TRUE(cloneAndSerializeVault(args));
    Vault copy;
    // The copy opens with the transfer key, not with the master key of the vault it came from.
    copy.open(args.stagingPath, transferKey_.view());
    EXPECT_EQ(titles(copy), c.titles);
  }
}

TEST_F(VaultSyncCopiesTest, CopyOfAVaultThatDoesNotOpenGivesNothing) {
  VaultCloneSerializeArgs args = cloneArgs();
  // A random key in place of the real one makes the open fail; the caller sees an empty result,
  // not an exception.
  args.masterKey = generateRandomSecureBytes(32);
  EXPECT_EQ(cloneAndSerializeVault(args), std::nullopt);
}

TEST_F(VaultSyncCopiesTest, ReceivedCopyThatDoesNotOpenOrUnpackGivesItsMessage) {
  const fs::path target = incomingStagingPath(vault->id());
  Bytes tampered = seal("{}");
  // One flipped bit is enough for AES-GCM authentication to fail, so this input stops at
  // decryption. The two below are sealed correctly and fail only when their content is unpacked.
  tampered.back() ^= 1;
  EXPECT_EQ(decryptAndDeserializeVault({tampered, transferKey_.clone(), target}), std::string(kTransferNotDecrypted));
  EXPECT_EQ(decryptAndDeserializeVault({seal("not json"), transferKey_.clone(), target}),
            std::string(kTransferNotUnpacked));
  EXPECT_EQ(decryptAndDeserializeVault({seal("\xff\xfe"), transferKey_.clone(), target}),
            std::string(kTransferNotUnpacked));
}

TEST_F(VaultSyncCopiesTest, MergeWithAWrongLocalKeyReportsTheFailureAndLeavesTheVault) {
  const VaultCloneSerializeArgs args = cloneArgs();
  ASSERT_TRUE(cloneAndSerializeVault(args));
  // The blob is compared byte for byte afterwards, so even a rewrite with equivalent content would
  // count as a change.
  const Bytes before = utils::readFile(vault->blobPath());
  const auto message = mergeStagedVault(
      {vault->path(), generateRandomSecureBytes(32), args.stagingPath, transferKey_.clone(), std::nullopt, false});
  ASSERT_TRUE(message);
  EXPECT_TRUE(message->starts_with(kMergeFailed)) << *message;
  EXPECT_EQ(utils::readFile(vault->blobPath()), before);
}

TEST_F(VaultSyncCopiesTest, IncomingStagingNameUsesOnlyAWellFormedVaultId) {
  for (const std::string& id : std::vector<std::string>{"../../escape", "a/b", std::string(44, 'a'), ""}) {
    const fs::path path = incomingStagingPath(id);
    EXPECT_EQ(path.parent_path(), privateStagingDirectory()) << id;
    const std::string name = path.filename().string();
    EXPECT_TRUE(name.starts_with("vault_sync_")) << id;
    // "vault_sync_" is 11 characters long, so the search starts right after it: for these ids the
    // rest of the name may hold digits only, and nothing of the id gets into the path.
    EXPECT_EQ(name.find_first_not_of("0123456789", 11), std::string::npos) << name;
  }
  removeStagingFolder(dir() / "missing");  // nothing there: no error
}

TEST(SyncVaultStatusTest, TextForms) {
  EXPECT_EQ(toString(SyncVaultStatus::success), "SyncVaultStatus.success");
  EXPECT_EQ(toString(SyncVaultStatus::failed), "SyncVaultStatus.failed");
  EXPECT_EQ(toString(SyncVaultStatus::needsNewVault), "SyncVaultStatus.needsNewVault");
}

}  // namespace
}  // namespace ostrel

namespace ostrel {
namespace {

// The refusal has to come before anything reaches the disk, hence the comparison of the blob after
// the failed save.
TEST_F(VaultSyncCopiesTest, AVaultMarkedBusyByAMergeRefusesSavesUntilReleased) {
  const Bytes before = utils::readFile(vault->blobPath());
  vault->setBusy(true);
  try {
    vault->addItem({{"title", "While merging"}});
    FAIL() << "the save went through";
  } catch (const Error& e) {
    EXPECT_EQ(std::string(e.what()), kVaultBusyMessage);
  }
  EXPECT_EQ(utils::readFile(vault->blobPath()), before);
  // The flag is cleared first, then the state is read back from disk, and only then does a new
  // item get saved and change the blob.
  vault->setBusy(false);
  vault->reload();
  add({{"title", "After"}});
  EXPECT_NE(utils::readFile(vault->blobPath()), before);
}

}  // namespace
}  // namespace ostrel
