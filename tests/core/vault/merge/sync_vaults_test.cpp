/*
 * Runs syncVaults on two real vaults in a temporary folder and checks what reaches the local one:
 * its document, its lookups by id, its saved file and its attachment files. The helpers put items
 * straight into a vault's document and write encrypted attachments beside the vault file; a test
 * then syncs once and looks at memory, at the folder listing and at the vault opened again from
 * disk. The failure tests compare snapshots taken just before the call, because a sync that throws
 * must leave document and folder as they were.
 */
#include "core/vault/merge/vault_merge.h"

#include "core/crypto/vault_format_crypto.h"
#include "core/errors.h"
#include "core/utils/files.h"
#include "core/vault/vault.h"
#include "core/vault/vault_document.h"
#include "tests/core/vault/vault_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace ostrel {
namespace {

namespace fs = std::filesystem;

// Both names have the 22-character form the sync accepts. The same name is used for the file in
// the vault folder and for "name" in an item's files list, so the JSON below has to spell it
// identically.
constexpr const char* kScan = "ScanScanScanScanScan01";
constexpr const char* kNote = "NoteNoteNoteNoteNote02";

class SyncVaultsTest : public testing::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    local_.create(dir() / "Local.ostrel", "pw");
    remote_.create(dir() / "Remote.ostrel", "pw");
  }

  // Replaces the items behind the vault's back, so reindex() must come last: itemsById and
  // parentsById would otherwise still describe the old items. Nothing is written to disk here.
  static void setItems(Vault& vault, std::string_view items, std::string_view deleted = "{}") {
    vault.data[doc::kItems] = parseJson(items);
    vault.data[doc::kDeletedItems] = parseJson(deleted);
    vault.reindex();
  }
  // Writes only the encrypted file, under the given vault's own key. The item that owns it must
  // name it in its files list separately.
  static void attach(const Vault& vault, const std::string& name, std::string_view text) {
    utils::writeFile(vault.path() / name,
                     encryptVaultAttachmentBytesV3(
                         ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), vault.masterKey()));
  }
  static std::string openAttachment(const Vault& vault, const std::string& name) {
    const SecureBytes plain = decryptVaultAttachmentBytes(utils::readFile(vault.path() / name), vault.masterKey());
    return std::string(plain.data(), plain.data() + plain.size());
  }
  // Sorted, because a directory iterator gives no fixed order and the listings are compared as
  // whole vectors.
  static std::vector<std::string> folderNames(const Vault& vault) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(vault.path())) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  // Opens the folder with a second Vault, so the text comes from the saved file and not from what
  // local_ holds in memory.
  std::string reopenedText() {
    Vault reopened;
    reopened.open(local_.path(), local_.masterKey());
    return toJsonText(reopened.data);
  }

  Vault local_;
  Vault remote_;
};

TEST_F(SyncVaultsTest, RemoteAttachmentIsCopiedAndOpensWithTheLocalKey) {
  setItems(local_, R"([{"id":1,"title":"Passport"}])");
  setItems(remote_,
           R"([{"id":1,"title":"Passport","files":[{"name":"ScanScanScanScanScan01","title":"Scan","type":"pdf"}],
      "history":[{"timestamp":5,"changes":{"files":[{"id":"ScanScanScanScanScan01","title":[null,"Scan"]}]}}]}])");
  attach(remote_, kScan, "scan bytes");

  syncVaults(local_, remote_);

  // The file is read with the local master key, so a copy still sealed for the remote vault would
  // not do.
  EXPECT_EQ(openAttachment(local_, kScan), "scan bytes");
  const std::string text = reopenedText();
  EXPECT_NE(text.find(R"("files":[{"name":"ScanScanScanScanScan01","title":"Scan","type":"pdf"}])"), std::string::npos);
  EXPECT_EQ(local_.itemsById.count(1), 1u);
}

TEST_F(SyncVaultsTest, RemovingAnItemWithAttachmentsDeletesTheirFilesOnce) {
  setItems(local_, R"([{"id":1,"metadata":{"updated":100},"files":[
      {"name":"ScanScanScanScanScan01","title":"Scan","type":"pdf"},
      {"name":"NoteNoteNoteNoteNote02","title":"Note","type":"txt"}]},{"id":2}])");
  attach(local_, kScan, "a");
  attach(local_, kNote, "b");
  local_.save();
  // The deletion at 200 is later than the item's last change at 100, so item 1 goes and both of
  // its files with it.
  setItems(remote_, R"([{"id":2}])", R"({"1":200})");

  syncVaults(local_, remote_);

  const auto names = folderNames(local_);
  EXPECT_EQ(std::count(names.begin(), names.end(), kScan), 0);
  EXPECT_EQ(std::count(names.begin(), names.end(), kNote), 0);
  EXPECT_EQ(local_.itemsById.count(1), 0u);
  EXPECT_NE(reopenedText().find(R"("deleted_items":{"1":200})"), std::string::npos);
}

TEST_F(SyncVaultsTest, AFailureBeforeTheSaveLeavesTheLocalVaultAsItWas) {
  struct Case {
    const char* name;
    const char* remoteItems;
    bool invalidName;
  };
  // The key file name is also 22 characters long, so its length cannot be what gets it refused.
  // The other refused name would lead out of the vault folder.
  const Case cases[] = {
      // The second attachment is missing from the remote folder: the first,
      // already written, is taken back.
      {"missing remote attachment",
       R"([{"id":1,"title":"R","files":[{"name":"ScanScanScanScanScan01","title":"a","type":"pdf"},
                                       {"name":"MissingMissingMissing3","title":"b","type":"pdf"}]},{"id":3}])",
       false},
      {"a name outside the generated form",
       R"([{"id":1,"files":[{"name":"ScanScanScanScanScan01","title":"a","type":"pdf"},
                            {"name":"../Local.ostrel/vault","title":"b","type":"pdf"}]}])",
       true},
      {"a key file name", R"([{"id":1,"files":[{"name":"key_0123456789abcdefgh","title":"b","type":"pdf"}]}])", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The vaults are shared by the cases, so each one sets both documents again and saves the
    // local one before the snapshots.
    setItems(local_, R"([{"id":1,"title":"L"},{"id":2,"title":"Two"}])");
    local_.save();
    setItems(remote_, c.remoteItems);
    attach(remote_, kScan, "scan");
    const Bytes fileBefore = utils::readFile(local_.blobPath());
    const std::string documentBefore = toJsonText(local_.data);
    const auto namesBefore = folderNames(local_);

    if (c.invalidName) {
      // Written as try and catch because the message is checked too, which EXPECT_THROW cannot do.
      try {
        syncVaults(local_, remote_);
        ADD_FAILURE() << "merge succeeded";
      } catch (const FormatError& e) {
        EXPECT_STREQ(e.what(), "invalid vault attachment name");
      }
    } else {
      EXPECT_THROW(syncVaults(local_, remote_), Error);
    }

    EXPECT_EQ(utils::readFile(local_.blobPath()), fileBefore);
    EXPECT_EQ(toJsonText(local_.data), documentBefore);
    EXPECT_EQ(folderNames(local_), namesBefore);
    // Item 3 is new in the first case: the lookup must forget it along with the document.
    EXPECT_EQ(local_.itemsById.count(3), 0u);
  }
}

TEST_F(SyncVaultsTest, AFailedSaveTakesBackTheDocumentAndTheCopiedAttachments) {
  setItems(local_, R"([{"id":1,"title":"L"}])");
  setItems(remote_, R"([{"id":1,"files":[{"name":"ScanScanScanScanScan01","title":"a","type":"pdf"}]},{"id":2}])");
  attach(remote_, kScan, "scan");
  // A non-empty folder where the vault file should be: the save cannot replace it.
  fs::remove(local_.blobPath());
  fs::create_directories(local_.blobPath() / "keep");
  const std::string documentBefore = toJsonText(local_.data);
  // Taken after the swap, so the listing already counts the folder that stands in for the vault
  // file.
  const auto namesBefore = folderNames(local_);

  EXPECT_THROW(syncVaults(local_, remote_), Error);

  EXPECT_EQ(toJsonText(local_.data), documentBefore);
  EXPECT_EQ(folderNames(local_), namesBefore);
  EXPECT_TRUE(fs::is_directory(local_.blobPath() / "keep"));
  EXPECT_EQ(local_.itemsById.count(2), 0u);
}

TEST_F(SyncVaultsTest, BlockAllInboundStillSavesTheVaultUnchanged) {
  setItems(local_, R"([{"id":1,"title":"L"}])");
  local_.save();
  // The remote offers a newer title and a new item, both of which a sync without the option would
  // take.
  setItems(remote_, R"([{"id":1,"title":"R","history":[{"timestamp":9,"changes":{"title":["L","R"]}}]},{"id":2}])");
  const Bytes fileBefore = utils::readFile(local_.blobPath());
  const std::string textBefore = reopenedText();

  syncVaults(local_, remote_, SyncOptions{true, std::nullopt});

  EXPECT_NE(utils::readFile(local_.blobPath()), fileBefore);  // written again, under a fresh nonce
  EXPECT_EQ(reopenedText(), textBefore);
}

TEST_F(SyncVaultsTest, MergedItemsAreIndexedAndSaved) {
  setItems(local_, R"([{"id":1,"title":"Folder"}])");
  setItems(remote_, R"([{"id":1,"title":"Folder","items":[{"id":2,"title":"New"}]}])");
  syncVaults(local_, remote_);
  ASSERT_EQ(local_.parentsById.count(2), 1u);
  // The parent is read from the lookup, not from the tree: the sync has to refresh it after the
  // merge.
  EXPECT_EQ(local_.parentsById.at(2), 1);
  EXPECT_NE(reopenedText().find(R"("items":[{"id":2,"title":"New")"), std::string::npos);
}

}  // namespace
}  // namespace ostrel
