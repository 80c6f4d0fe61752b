// The sweep of leftovers at the UI's opening of a vault, beside merges of
// received copies and writes of the same folder: it deletes only what the
// vault file on disk does not name, never a file a merge or a write is
// still making, and a vault opened while a merge runs does not save over it.

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <thread>
#include <utility>

#include "core/errors.h"
#include "core/sync/vault_sync_copies.h"
#include "core/utils/files.h"
#include "core/vault/attachment_leaf_name.h"
#include "core/vault/vault.h"
#include "core/vault/vault_list.h"
#include "tests/core/vault/received_copy_support.h"
#include "tests/core/vault/vault_test_support.h"

namespace ostrel {
namespace {
namespace fs = std::filesystem;

class VaultFolderSweepTest : public testing::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    Vault v;
    v.create(folder(), "pw");
    key_ = v.masterKey().clone();
  }

  fs::path folder() const { return dir() / "Vaults" / "Shared.ostrel"; }

  // The vault as a worker opens it, its document read now.
  std::unique_ptr<Vault> opened() const {
    auto v = std::make_unique<Vault>();
    v->open(folder(), key_.view());
    return v;
  }

  // Each attachment the saved vault names, by its item's title: its text,
  // or why it cannot be read.
  std::map<std::string, std::string> savedAttachments() const {
    std::map<std::string, std::string> found;
    const std::unique_ptr<Vault> saved = opened();
    for (const auto& [id, item] : saved->itemsById) {
      const json::value* files = item->if_contains("files");
      if (!files || !files->is_array()) continue;
      for (const json::value& file : files->get_array()) {
        const std::string title(item->at("title").as_string());
        try {
          const SecureBytes bytes = saved->readVaultFile(file.at("name").as_string());
          found[title] = std::string(bytes.data(), bytes.data() + bytes.size());
        } catch (const std::exception& e) {
          found[title] = std::string("unreadable: ") + e.what();
        }
      }
    }
    return found;
  }

  testing::ReceivedCopy receivedCopy(int count) const {
    return testing::receivedCopyWithAttachments(folder(), key_.view(), dir() / "staging" / "copy", count, "received");
  }

  SecureBytes key_;
};

const std::map<std::string, std::string> kThreeReceived = {
    {"received 0", "received 0"}, {"received 1", "received 1"}, {"received 2", "received 2"}};

TEST_F(VaultFolderSweepTest, AttachmentsOfAMergeSavedAfterTheDocumentWasReadSurviveTheOpen) {
  const std::string orphan = newVaultAttachmentLeafName();
  utils::writeFile(folder() / orphan, generateRandomBytes(64));
  // The UI's worker reads the document; a merge saves before the UI takes the vault.
  std::unique_ptr<Vault> ui = opened();
  const testing::ReceivedCopy copy = receivedCopy(3);
  ASSERT_EQ(mergeStagedVault(copy.mergeInto(folder(), key_.view())), std::nullopt);

  OpenVaultList open;
  open.openVault(std::move(ui));
  EXPECT_EQ(savedAttachments(), kThreeReceived);
  EXPECT_FALSE(fs::exists(folder() / orphan)) << "what no saved vault names is still collected";
  open.closeVaults();
}

// Runs `during` on a thread of its own, once, at the moment the first write
// temporary in the folder exists, and waits for it there.
class DuringFirstWrite {
 public:
  DuringFirstWrite(fs::path folder, std::function<void()> during) {
    folder_ = std::move(folder);
    during_ = std::move(during);
    utils::detail::setWriteTemporaryObserver([](const fs::path& temporary) {
      if (!during_ || temporary.parent_path() != folder_) return;
      std::thread(std::exchange(during_, nullptr)).join();
    });
  }
  ~DuringFirstWrite() {
    utils::detail::setWriteTemporaryObserver(nullptr);
    during_ = nullptr;
  }
  bool ran() const { return !during_; }

 private:
  static inline fs::path folder_;
  static inline std::function<void()> during_;
};

// What a write in this process has just created, the UI's opening of the
// same folder on another thread must leave alone.
TEST_F(VaultFolderSweepTest, WritesKeepTheirTemporaryWhenTheUiOpensTheFolderTheMomentItExists) {
  struct Case {
    const char* write;
    std::function<void(Vault&)> run;
  };
  const Case cases[] = {
      {"an attachment", [](Vault& v) { v.addFileBytes(asBytes("attached")); }},
      {"the vault file",
       [](Vault& v) {
         v.addItem(json::object{{"title", "saved"}});
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.write);
    const std::unique_ptr<Vault> editor = opened();
    OpenVaultList open;
    DuringFirstWrite uiOpens(folder(), [&] { open.openVault(opened()); });
    EXPECT_NO_THROW(c.run(*editor));
    EXPECT_TRUE(uiOpens.ran());
    open.closeVaults();
  }
}

// A merge paused at its first copied attachment while the UI opens the vault:
// no sweep takes what it is writing, and the vault opened meanwhile, holding
// the document from before the merge, does not save over it.
TEST_F(VaultFolderSweepTest, AVaultOpenedWhileAMergeRunsWaitsForItAndLosesNothing) {
  const std::string orphan = newVaultAttachmentLeafName();
  utils::writeFile(folder() / orphan, generateRandomBytes(64));
  const testing::ReceivedCopy copy = receivedCopy(3);
  OpenVaultList open;
  {
    DuringFirstWrite uiOpens(folder(), [&] { open.openVault(opened()); });
    ASSERT_EQ(mergeStagedVault(copy.mergeInto(folder(), key_.view())), std::nullopt);
    ASSERT_TRUE(uiOpens.ran());
  }
  ASSERT_EQ(open.count(), 1u);
  Vault& ui = *open.vaults().front();
  EXPECT_EQ(ui.itemsCount(), 0u);
  EXPECT_TRUE(ui.isBusy());
  EXPECT_THROW(ui.addItem(json::object{{"title", "over the merge"}}), Error);
  EXPECT_EQ(savedAttachments(), kThreeReceived);
  EXPECT_TRUE(fs::exists(folder() / orphan)) << "no sweep ran during the merge";

  // As the end of a sync does: the open vault takes the merged document.
  ui.setBusy(false);
  ui.reload();
  EXPECT_EQ(ui.itemsCount(), 3u);
  open.closeVaults();
}

}  // namespace
}  // namespace ostrel
