/*
 * Checks how a vault keeps attachments as sealed files beside its document, and how they travel
 * when items or whole vaults are copied. A test stores bytes, names the resulting file in an
 * item's files list, runs a copy, move or clone, and reads the bytes back through the receiving
 * vault. The name in the item is also the file's name in the folder, so it survives the journey
 * while the sealing key changes. Failing calls are judged by what they leave on disk and in the
 * item count.
 */
#include <gtest/gtest.h>
#include <algorithm>

#include "core/crypto/encryption.h"
#include "core/crypto/vault_format_crypto.h"
#include "core/errors.h"
#include "core/utils/document_maps.h"
#include "core/utils/files.h"
#include "core/vault/attachment_leaf_name.h"
#include "core/vault/vault.h"
#include "core/vault/vault_keys.h"
#include "tests/core/vault/vault_items_test_support.h"

namespace ostrel {
namespace {
namespace fs = std::filesystem;

using testing::VaultItemsTest;

class VaultFilesTest : public VaultItemsTest {
 protected:
  static std::string text(const SecureBytes& bytes) { return std::string(bytes.data(), bytes.data() + bytes.size()); }
  // Nothing checks the name here, so a test can build entries for files that are missing or whose
  // names the vault refuses.
  static json::object fileEntry(const std::string& name) {
    return json::object{{"name", name}, {"title", "doc"}, {"type", "pdf"}};
  }
  static std::vector<std::string> names(const fs::path& folder) { return testing::sortedEntryNames(folder); }
};

TEST_F(VaultFilesTest, AttachmentsAreSealedUnderTheMasterKeyAndReadBack) {
  const fs::path source = dir() / "source.txt";
  utils::writeFile(source, asBytes("attached text"));
  const std::optional<std::string> name = vault->addFile(source);
  ASSERT_TRUE(name);
  EXPECT_EQ(name->size(), 22u);
  const Bytes onDisk = utils::readFile(vault->path() / *name);
  // The raw file is inspected because readVaultFile also accepts the older form, so reading back
  // alone would not show which one was written.
  EXPECT_TRUE(startsWithMagic(onDisk, kVaultAttachmentMagicV3));
  EXPECT_EQ(text(vault->readVaultFile(*name)), "attached text");
  // Spaces around a stored name are ignored on reading; a name of spaces alone is refused, as the
  // next test shows.
  EXPECT_EQ(text(vault->readVaultFile("  " + *name + " ")), "attached text");
  EXPECT_THROW(vault->addFile(dir() / "missing"), IoError);
}

TEST_F(VaultFilesTest, StoredNamesOutsideTheGeneratedFormAreRefusedEverywhere) {
  auto otherVault = makeVault("Other");
  Vault& target = *otherVault;
  // The first two are the vault's own files, the third has the prefix of its key files, the fourth
  // leads into a subfolder and the last is blank.
  for (const std::string bad : {"vault", "id", "key_123", "a/b", "   "}) {
    SCOPED_TRACE(bad);
    try {
      vault->readVaultFile(bad);
      // Reached only if the read returned. ADD_FAILURE, unlike FAIL, lets the remaining checks and
      // names still run.
      ADD_FAILURE() << "read";
    } catch (const FormatError& e) {
      EXPECT_STREQ(e.what(), "invalid vault attachment name");
    }
    // Adding does not check the names in the files list, so the refusal has to come from the later
    // operation that would touch the file.
    const std::int64_t id = add({{"title", "T"}, {"files", json::array{fileEntry(bad)}}});
    EXPECT_THROW(vault->removeItem(id), FormatError);
    EXPECT_THROW(target.copyItemFromAnotherVault(*vault, id, std::nullopt), FormatError);
    EXPECT_EQ(target.itemsCount(), 0u);
  }
  // Removing an item deletes the files it names, so accepting "vault" or "id" above would have
  // cost the vault its own files.
  EXPECT_TRUE(fs::exists(vault->blobPath()));
  EXPECT_TRUE(fs::exists(vault->path() / "id"));
}

TEST_F(VaultFilesTest, OlderAttachmentFormIsReadAndCopiedInTheCurrentForm) {
  const std::string name = newVaultAttachmentLeafName();
  // Sealed by hand with the V2 marker, since addFile writes the V3 form.
  utils::writeFile(vault->path() / name,
                   sealOstrelVaultAesGcm(kVaultAttachmentMagicV2, asBytes("old"), vault->masterKey()));
  EXPECT_EQ(text(vault->readVaultFile(name)), "old");
  const std::int64_t id = add({{"title", "T"}, {"files", json::array{fileEntry(name)}}});

  auto other = makeVault("Other");
  ASSERT_TRUE(other->copyItemFromAnotherVault(*vault, id, std::nullopt));
  // The copy is sealed anew, not copied byte for byte: the name stays while the marker goes from
  // V2 to V3.
  EXPECT_TRUE(startsWithMagic(utils::readFile(other->path() / name), kVaultAttachmentMagicV3));
  EXPECT_EQ(text(other->readVaultFile(name)), "old");
}

TEST_F(VaultFilesTest, MovingAnItemWithChildrenAndAFileBetweenVaults) {
  const std::string name = *vault->addFileBytes(asBytes("payload"));
  const std::int64_t parent =
      add({{"title", "P"}, {"files", json::array{fileEntry(name)}}, {"tags", json::array{"t"}}});
  const std::int64_t c1 = add({{"title", "C1"}}, parent);
  const std::int64_t c2 = add({{"title", "C2"}}, parent);
  auto other = makeVault("Other");
  const std::int64_t folder = add({{"title", "Target"}}, std::nullopt, other.get());

  const std::optional<std::int64_t> moved = other->moveItemFromAnotherVault(*vault, parent, folder);
  ASSERT_TRUE(moved);
  // Four items: the target folder, the moved parent and its two children.
  EXPECT_EQ(other->itemsCount(), 4u);
  // The moved items get new ids, so none of the source ids may be found in the receiving vault.
  for (const std::int64_t old : {parent, c1, c2}) EXPECT_FALSE(other->findItem(old));
  const json::object& copy = *other->findItem(*moved);
  EXPECT_EQ(other->parentsById.at(*moved), folder);
  EXPECT_EQ(copy.at("items").as_array().size(), 2u);
  EXPECT_EQ(copy.at("tags"), (json::array{"t"}));
  EXPECT_EQ(copy.at("history").as_array().size(), 2u);  // the source's entry and the copy's creation
  // The former parent is null because the copy counts as a creation in this vault.
  EXPECT_EQ(copy.at("history").as_array()[1].at("changes").at("parent"), (json::array{nullptr, "Target"}));
  EXPECT_EQ(text(other->readVaultFile(name)), "payload");
  // Failing under the source's master key proves that the file was sealed again for the receiving
  // vault.
  EXPECT_THROW(decryptVaultAttachmentBytes(utils::readFile(other->path() / name), vault->masterKey()),
               AuthenticationError);

  EXPECT_EQ(vault->itemsCount(), 0u);
  const json::object saved = savedDocument();
  // The whole moved subtree leaves tombstones in the source, not just the item named in the call.
  for (const std::int64_t old : {parent, c1, c2})
    EXPECT_TRUE(saved.at("deleted_items").as_object().contains(std::to_string(old)));
  EXPECT_FALSE(fs::exists(vault->path() / name));
  EXPECT_EQ(savedDocument(other.get()).at("items").as_array()[0].at("items").as_array().size(), 1u);
}

TEST_F(VaultFilesTest, FailedCopyLeavesNoFileAndNoItem) {
  const std::string present = *vault->addFileBytes(asBytes("one"));
  const std::string missing = newVaultAttachmentLeafName();
  // The readable file comes first, so a copy working through the list in order has already written
  // something when the missing one fails.
  const std::int64_t id = add({{"title", "T"}, {"files", json::array{fileEntry(present), fileEntry(missing)}}});
  auto other = makeVault("Other");
  const std::vector<std::string> before = names(other->path());
  EXPECT_THROW(other->copyItemFromAnotherVault(*vault, id, std::nullopt), IoError);
  EXPECT_EQ(names(other->path()), before);
  EXPECT_EQ(other->itemsCount(), 0u);
  // An unknown source id is reported by an empty result, not by an exception.
  EXPECT_FALSE(other->copyItemFromAnotherVault(*vault, 999, std::nullopt));
}

TEST_F(VaultFilesTest, CloneCarriesIdDocumentAndReferencedFilesOnlyUnderANewKey) {
  const std::string name = *vault->addFileBytes(asBytes("file"));
  add({{"title", "T"}, {"files", json::array{fileEntry(name)}}});
  const Bytes wrappingKey(32, 9);
  // Gives the source a second key file, so the count of one key file in the clone shows that this
  // one was not carried over.
  createKey(vault->path(), "", vault->masterKey(), KeyType::localAuth, ByteView(wrappingKey));
  utils::writeFile(vault->path() / "user_rights.json", asBytes("side"));
  utils::writeFile(vault->path() / "sync_audit.jsonl", asBytes("side"));
  const std::string stray = *vault->addFileBytes(asBytes("unreferenced"));

  const fs::path target = dir() / "Vaults" / "Clone.ostrel";
  ::testing::internal::CaptureStderr();
  vault->cloneVault(target, "new password");
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("Skipping a file the vault does not reference: "),
            std::string::npos);

  const std::vector<std::string> cloned = names(target);
  // The attachment, "id", "vault" and one key file.
  ASSERT_EQ(cloned.size(), 4u);
  EXPECT_EQ(std::count_if(cloned.begin(), cloned.end(), [](const std::string& n) { return n.starts_with("key_"); }), 1);
  EXPECT_FALSE(fs::exists(target / stray));
  EXPECT_FALSE(fs::exists(target / "user_rights.json"));

  Vault clone;
  // The source's password must not open the clone, which was made with a password of its own.
  EXPECT_THROW(clone.open(target, std::nullopt, "pw"), Error);
  clone.open(target, std::nullopt, "new password");
  EXPECT_EQ(clone.id(), vault->id());
  EXPECT_EQ(clone.itemsCount(), 1u);
  EXPECT_EQ(text(clone.readVaultFile(name)), "file");
  // The clone has its own master key, so its attachment must have been sealed again to be readable
  // above.
  EXPECT_FALSE(constantTimeEquals(clone.masterKey(), vault->masterKey()));

  try {
    vault->cloneVault(target, "x");
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(std::string(e.what()), "Folder " + target.string() + " already exists");
  }
}

TEST_F(VaultFilesTest, SyncCopyOpensWithTheTransferKeyAlone) {
  const std::string name = *vault->addFileBytes(asBytes("file"));
  add({{"title", "T"}, {"files", json::array{fileEntry(name)}}});
  const SecureBytes transferKey = generateRandomSecureBytes(32);
  const fs::path target = dir() / "staging" / "copy";
  vault->cloneVaultForSync(target, transferKey);
  std::vector<std::string> expected{name, "id", "vault"};
  std::ranges::sort(expected);  // the drawn name may sort anywhere
  // No key file is among them, so whoever opens the copy has to supply the transfer key.
  EXPECT_EQ(names(target), expected);
  Vault copy;
  copy.open(target, transferKey.view());
  EXPECT_EQ(text(copy.readVaultFile(name)), "file");
  // A 16-byte transfer key is refused, where the 32-byte one above was accepted.
  EXPECT_THROW(vault->cloneVaultForSync(dir() / "other", Bytes(16, 1)), ArgumentError);
}

}  // namespace
}  // namespace ostrel
