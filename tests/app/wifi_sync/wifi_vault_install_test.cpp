/*
 * Drives the code that installs or merges a vault received from a peer, against real folders in a
 * sandboxed data directory. SetUp builds the peer's vault outside the device's own vaults
 * directory, and each test turns it into the text a peer would send, runs the install, import or
 * merge task to its end, and then compares the vault list, the folders on disk and the staging
 * directory. The merge tests also keep the vault open and follow the change into the open
 * document, and in the last one into the shown tree. Refusals are checked as carefully as
 * successes: the folders and titles must be as before and the staging directory empty.
 */
#include "app/wifi_sync/wifi_vault_install.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <algorithm>
#include <filesystem>

#include "app/controllers/controller_keys.h"
#include "app/main_screen/item_line_model.h"
#include "app/main_screen/item_lines_view.h"
#include "app/main_screen/items_tree.h"
#include "app/main_screen/selected_item_notifier.h"
#include "core/controllers/controller.h"
#include "core/crypto/encryption.h"
#include "core/sync/vault_folder_serialization.h"
#include "core/sync/vault_sync_copies.h"
#include "core/utils/files.h"
#include "core/vault/app_data_paths.h"
#include "core/vault/vault.h"
#include "core/vault/vault_keys.h"
#include "core/vault/vault_list.h"
#include "tests/app/main_screen/main_screen_window.h"
#include "tests/support/data_home_sandbox.h"
#include "tests/support/qt_wait.h"
#include "tests/support/run_task.h"
#include "tests/support/test_services.h"

namespace ostrel {
namespace {

namespace fs = std::filesystem;
using testing::runTask;

// Skips item 0 and any item whose title is absent or not a string. The result is sorted, so
// expected lists must be written in byte order and do not depend on the order of the map.
std::vector<std::string> titles(const Vault& v) {
  std::vector<std::string> out;
  for (const auto& [itemId, item] : v.itemsById)
    if (const auto* t = item->if_contains("title"); t && t->is_string() && itemId != 0)
      out.emplace_back(t->as_string());
  std::sort(out.begin(), out.end());
  return out;
}

// The titles the shown tree lists under each vault root.
std::vector<std::string> treeTitles(AppServices& services) {
  std::vector<std::string> out;
  auto* tree = dynamic_cast<ItemsTree*>(services.controllerKeys().itemsTreeKey()->currentState());
  // An empty result stands for a tree that is not built or has no listing yet, which lets a test
  // poll this function until the expected number of titles appears.
  if (tree == nullptr || !tree->itemsList()->lineModel()->listing()) return out;
  const ItemListing& listing = *tree->itemsList()->lineModel()->listing();
  // The children of an entry are row numbers into the same listing, so each title is looked up
  // through row().
  for (std::size_t i = 0; i < listing.size(); ++i)
    for (const std::uint32_t child : listing[i].children) out.push_back(listing.row(child).title);
  std::sort(out.begin(), out.end());
  return out;
}

SecureBytes secret(std::string_view text) { return SecureBytes(asBytes(text)); }

// This device's services and vaults directory, and a peer's vault folder in a
// folder of its own, as the peer would send it.
class WifiVaultInstallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // vaultFolders() iterates this directory without an error code and would throw if it did not
    // exist.
    fs::create_directories(vaultsDir());
    peerVault = peerDir / "Shared.ostrel";
    Vault vault;
    vault.create(peerVault, "pw");
    vault.addItem({{"title", "From peer"}});
    // The id is taken while the vault is open; later checks use it to tell the peer's vault from
    // another one with the same name.
    peerId = vault.id();
    vault.close();
    list().update();
  }
  void TearDown() override { services->controller().openVaultList().closeVaults(); }

  VaultList& list() { return services->controller().vaultList(); }
  static fs::path vaultsDir() { return AppDataPaths::vaultsDirectory(); }
  std::string peerFolderJson() const { return serializeVaultFolderFiltered(peerVault); }
  static int stagingEntries() {
    int n = 0;
    std::error_code ec;
    // With the error code, a staging directory that does not exist gives an end iterator, so the
    // count is 0 instead of an exception.
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(privateStagingDirectory(), ec)) ++n;
    return n;
  }
  static std::vector<std::string> vaultFolders() {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(vaultsDir())) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
  // A vault of this device; its folder.
  fs::path localVault(const std::string& name, const std::string& title) {
    // The vault is closed before the list is updated, so it ends up listed but not open.
    Vault vault;
    vault.create(vaultsDir() / (name + ".ostrel"), "pw");
    vault.addItem({{"title", title}});
    const fs::path path = vault.path();
    vault.close();
    list().update();
    return path;
  }

  // The order of these members matters: the sandbox comes first, so the services start inside it
  // and it is destroyed after them, and peerDir is computed from its root.
  testing::DataHomeSandbox sandbox{"wifi-install"};
  testing::TestServices services;
  fs::path peerDir = sandbox.root() / "peer";
  fs::path peerVault;
  std::string peerId;
};

TEST_F(WifiVaultInstallTest, APushedFolderBecomesAListedVaultThatOpensWithItsPassword) {
  // This install takes no password. That the vault arrived whole is shown afterwards, by opening
  // it with the peer's "pw".
  ASSERT_TRUE(runTask(wifiInstallReceivedVault(*services, peerFolderJson(), "Shared")));

  const auto listed = list().byName("Shared");
  ASSERT_TRUE(listed);
  EXPECT_EQ(listed->vaultId, peerId);
  Vault opened;
  opened.open(listed->path, std::nullopt, "pw");
  EXPECT_EQ(titles(opened), std::vector<std::string>{"From peer"});
  opened.close();
  EXPECT_EQ(stagingEntries(), 0);
}

TEST_F(WifiVaultInstallTest, RefusedFoldersInstallNothingAndLeaveNoStagingCopy) {
  localVault("Taken", "Mine");
  // The peer's vault already here under another name.
  fs::copy(peerVault, vaultsDir() / "Elsewhere.ostrel");
  list().update();
  // Taken after both local vaults are in place, so the loop compares each refusal with
  // Taken.ostrel and Elsewhere.ostrel alone.
  const std::vector<std::string> before = vaultFolders();

  struct Case {
    const char* label;
    std::string json;
    std::string name;
  };
  const std::string good = peerFolderJson();
  // In "id already listed" the name Fresh is free and the folder is good, so the refusal comes
  // from the id that Elsewhere.ostrel already carries.
  const std::vector<Case> cases = {
      {"name with a slash", good, "a/b"},
      {"name with dot-dot", good, ".."},
      {"name already listed", good, "Taken"},
      {"id already listed", good, "Fresh"},
      {"not a vault folder", R"({"notes":[1,2],"notes_crc":"00"})", "Fresh2"},
      {"not JSON", "garbage", "Fresh3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_FALSE(runTask(wifiInstallReceivedVault(*services, c.json, c.name)));
    EXPECT_EQ(vaultFolders(), before);
    EXPECT_EQ(stagingEntries(), 0);
  }
  EXPECT_EQ(list().byName("Taken")->path, vaultsDir() / "Taken.ostrel");
}

TEST_F(WifiVaultInstallTest, AFolderOfThatNameWithoutAVaultIsSetAsideNeverDeleted) {
  // The folder holds no vault, so the name is not taken in the list although the path is. The
  // install has to free the path and keep notes.txt.
  fs::create_directories(vaultsDir() / "Shared.ostrel");
  utils::writeFile(vaultsDir() / "Shared.ostrel" / "notes.txt", asBytes("keep me"));

  ASSERT_TRUE(runTask(wifiInstallReceivedVault(*services, peerFolderJson(), "Shared")));

  const auto folders = vaultFolders();
  // Only the prefix is matched, because the rest of the set-aside folder's name is chosen during
  // the install.
  const auto leftover = std::find_if(folders.begin(), folders.end(),
                                     [](const std::string& f) { return f.starts_with("Shared.ostrel.leftover-"); });
  ASSERT_NE(leftover, folders.end());
  EXPECT_TRUE(fs::exists(vaultsDir() / *leftover / "notes.txt"));
  EXPECT_EQ(list().byName("Shared")->vaultId, peerId);
}

TEST_F(WifiVaultInstallTest, APulledFolderIsInstalledOnlyWithThePasswordThatOpensIt) {
  EXPECT_FALSE(runTask(wifiImportPushedVault(*services, secret("wrong"), peerFolderJson(), "Shared")));
  EXPECT_FALSE(runTask(wifiImportPushedVault(*services, secret(""), peerFolderJson(), "Shared")));
  EXPECT_FALSE(list().byName("Shared"));
  EXPECT_TRUE(vaultFolders().empty());
  EXPECT_EQ(stagingEntries(), 0);

  // The same folder and name succeed after the refusals, so a failed import leaves nothing behind
  // that blocks a second try.
  ASSERT_TRUE(runTask(wifiImportPushedVault(*services, secret("pw"), peerFolderJson(), "Shared")));
  EXPECT_EQ(list().byName("Shared")->vaultId, peerId);
  EXPECT_EQ(stagingEntries(), 0);
}

TEST_F(WifiVaultInstallTest, ThePeersCopyIsMergedIntoTheOpenVaultWhichReloads) {
  // The same vault on both devices, each with an item of its own.
  const fs::path local = vaultsDir() / "Shared.ostrel";
  // Copying the folder keeps the vault's id, which makes the two folders copies of one vault that
  // then grow apart.
  fs::copy(peerVault, local);
  {
    Vault vault;
    vault.open(local, std::nullopt, "pw");
    vault.addItem({{"title", "Mine"}});
    vault.close();
  }
  {
    Vault vault;
    vault.open(peerVault, std::nullopt, "pw");
    vault.addItem({{"title", "Theirs"}});
    vault.close();
  }
  list().update();
  auto open = std::make_unique<Vault>();
  open->open(local, std::nullopt, "pw");
  // The open vault list takes over ownership below; this pointer is good until closeVaults().
  Vault* shown = open.get();
  services->controller().openVaultList().openVault(std::move(open));

  // The peer's copy as the exchange prepares it: re-sealed under a transfer key.
  VaultCloneSerializeArgs args;
  args.vaultPath = peerVault;
  args.masterKey = getMasterKey(peerVault, "pw");
  args.stagingPath = sandbox.root() / "peer-copy";
  args.transferKey = generateRandomSecureBytes(kTransferKeySize);
  const std::optional<std::string> copy = cloneAndSerializeVault(args);
  ASSERT_TRUE(copy);
  // The task takes the key by value, so each call gets its own clone and this one stays usable for
  // the next.
  const SecureBytes masterKey = shown->masterKey().clone();

  // Three merges must fail first: with a different transfer key, with no key, and with an id that
  // is not the vault's. The open document must still hold only its own two titles.
  EXPECT_FALSE(runTask(wifiMergeFromPeerPayload(*services, masterKey.clone(), *copy,
                                                generateRandomSecureBytes(kTransferKeySize), peerId)));
  EXPECT_FALSE(runTask(wifiMergeFromPeerPayload(*services, masterKey.clone(), *copy, SecureBytes(), peerId)));
  EXPECT_FALSE(runTask(
      wifiMergeFromPeerPayload(*services, masterKey.clone(), *copy, args.transferKey.clone(), std::string(43, 'A'))));
  EXPECT_EQ(titles(*shown), (std::vector<std::string>{"From peer", "Mine"}));
  EXPECT_EQ(stagingEntries(), 0);

  // {From peer, Mine} merged with {From peer, Theirs} gives three titles: the shared item is
  // matched, not doubled.
  ASSERT_TRUE(runTask(wifiMergeFromPeerPayload(*services, masterKey.clone(), *copy, args.transferKey.clone(), peerId)));
  EXPECT_EQ(titles(*shown), (std::vector<std::string>{"From peer", "Mine", "Theirs"}));
  EXPECT_FALSE(shown->isBusy());
  // From here on `shown` dangles. Reopening from the folder proves that the merge was saved and
  // not only applied in memory.
  services->controller().openVaultList().closeVaults();
  Vault reopened;
  reopened.open(local, std::nullopt, "pw");
  EXPECT_EQ(titles(reopened), (std::vector<std::string>{"From peer", "Mine", "Theirs"}));
  reopened.close();
  EXPECT_EQ(stagingEntries(), 0);
}

// The tree, the counts and the item pane read the open document: after the
// merge they show the peer's item at once, without the vault being reopened.
TEST_F(WifiVaultInstallTest, AMergeIntoTheOpenVaultShowsInTheShownTreeAtOnce) {
  const fs::path local = vaultsDir() / "Shared.ostrel";
  fs::copy(peerVault, local);
  {
    Vault vault;
    vault.open(local, std::nullopt, "pw");
    vault.addItem({{"title", "Mine"}});
    vault.close();
  }
  {
    Vault vault;
    vault.open(peerVault, std::nullopt, "pw");
    vault.addItem({{"title", "Theirs"}});
    vault.close();
  }
  list().update();
  services->load();
  auto open = std::make_unique<Vault>(services->vaultContext());
  open->open(local, std::nullopt, "pw");
  Vault* shown = open.get();
  services->controller().openVaultList().openVault(std::move(open));
  testing::MainScreenWindow window;
  MainScreen* screen = window.build(*services);
  // The tree fills while the event loop runs, so the starting state is awaited before the key and
  // the selection counter are set up.
  ASSERT_TRUE(testing::waitUntil([&] { return treeTitles(*services).size() == 2; }));
  EXPECT_EQ(treeTitles(*services), (std::vector<std::string>{"From peer", "Mine"}));
  // Remembered to show below that the merge gave the tree a new key.
  const std::int64_t key = screen->treeKey();
  int selectionChanges = 0;
  QObject::connect(&screen->selection(), &SelectedItemNotifier::changed, [&] { ++selectionChanges; });

  VaultCloneSerializeArgs args;
  args.vaultPath = peerVault;
  args.masterKey = getMasterKey(peerVault, "pw");
  args.stagingPath = sandbox.root() / "peer-copy";
  args.transferKey = generateRandomSecureBytes(kTransferKeySize);
  const std::optional<std::string> copy = cloneAndSerializeVault(args);
  ASSERT_TRUE(copy);
  ASSERT_TRUE(runTask(
      wifiMergeFromPeerPayload(*services, shown->masterKey().clone(), *copy, args.transferKey.clone(), peerId)));
  EXPECT_TRUE(testing::waitUntil([&] { return treeTitles(*services).size() == 3; }));
  EXPECT_EQ(treeTitles(*services), (std::vector<std::string>{"From peer", "Mine", "Theirs"}));
  EXPECT_NE(screen->treeKey(), key);
  // The pane's item is read again from the new document.
  EXPECT_GE(selectionChanges, 1);
  // The window goes first, while the vault it displays is still open.
  window.window.reset();
  services->controller().openVaultList().closeVaults();
}

}  // namespace
}  // namespace ostrel
