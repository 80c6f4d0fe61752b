/*
 * Exercises the whole route of a vault between two devices: a copy is staged under a transfer key,
 * changed as a peer would change it, serialized, sealed, and fed back for merging or refusal. Each
 * test starts from one closed vault on disk inside a sandboxed data folder, and opens it or leaves
 * it closed to choose where the master key comes from. Work runs partly on worker threads, so the
 * tests turn the event loop until a captured task ends. The number of staging folders left over is
 * checked again and again as the sign that a transfer cleaned up after itself.
 */
#include "app/sync/vault_sync_transfer.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "app/controllers/controller_keys.h"
#include "app/ui/navigation/modal_layer.h"
#include "app/utils/worker_pool.h"
#include "core/app_dirs.h"
#include "core/controllers/controller.h"
#include "core/crypto/encryption.h"
#include "core/crypto/sync_transfer_crypto.h"
#include "core/settings/preferences.h"
#include "core/settings/secure_key_store.h"
#include "core/sync/vault_folder_serialization.h"
#include "core/utils/files.h"
#include "core/vault/app_data_paths.h"
#include "platform/fake/fake_preference_store.h"
#include "platform/fake/fake_secure_key_store.h"
#include "tests/support/data_home_sandbox.h"
#include "tests/support/held_workers.h"
#include "tests/support/qt_wait.h"
#include "tests/support/task_capture.h"
#include "tests/support/test_services.h"
#include "tests/support/ui_test_window.h"

namespace ostrel {
namespace {

using testing::capture;
using testing::waitUntil;
namespace fs = std::filesystem;

// Holds the sandbox, services and window for one test, plus the path and id of the vault it works
// on. The member order matters: members are built from top to bottom and destroyed in reverse, so
// the window goes first and the sandbox last.
struct VaultSyncTransferTest : ::testing::Test {
  void SetUp() override {
    // Gives the services a page of the test window to work with. TearDown sets it back to null
    // while the window still exists, so no pointer to a deleted page remains.
    services->controllerKeys().setRootContext(w.rootPage);
    // This vault object is gone when SetUp returns, so each test begins with the vault closed and
    // only its path and id kept.
    auto vault = std::make_unique<Vault>();
    vault->create(fs::path(AppDataPaths::vaultsDirectory()) / "Tax.ostrel", "pw");
    vault->addItem({{"title", "Mine"}});
    path = vault->path();
    id = vault->id();
    services->controller().vaultList().update();
  }
  void TearDown() override {
    services->controller().openVaultList().closeVaults();
    services->controllerKeys().setRootContext(nullptr);
    services->controller().vaultList().update();
  }
  // Ownership moves to the open vault list, so the reference is looked up again by id. It must not
  // be used once TearDown has closed the vaults.
  Vault& openHere() {
    auto vault = std::make_unique<Vault>();
    vault->open(path, std::nullopt, "pw");
    services->controller().openVaultList().openVault(std::move(vault));
    return *services->controller().openVaultList().byId(id);
  }
  ModalLayer* prompt() {
    auto* layer = qobject_cast<ModalLayer*>(w.host->topEntry(OverlayLayer::Dialogs));
    // A prompt that is closing counts as none. Otherwise a test that waits for the next prompt
    // could pick up the old one.
    return layer && !layer->isClosing() ? layer : nullptr;
  }
  // Neither this nor type() checks for null, so wait until prompt() gives a layer before calling
  // them.
  QString promptTitle() { return prompt()->panel()->findChild<QLabel*>("passwordPromptTitle")->text(); }
  void type(const QString& text) {
    QLineEdit* edit = prompt()->panel()->findChild<QWidget*>("passwordField")->findChild<QLineEdit*>();
    QTest::keyClicks(edit, text);
    // Return submits the prompt, so one call both fills in and sends the password.
    QTest::keyClick(edit, Qt::Key_Return);
  }
  static int stagingEntries() {
    int n = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(privateStagingDirectory())) ++n;
    return n;
  }
  static std::vector<std::string> titles(const Vault& v) {
    std::vector<std::string> out;
    // Leaves out the item with id 0 and items without a string title. Sorting then gives a fixed
    // order to compare with: "From the peer" comes before "Mine" whichever was added first.
    for (const auto& [itemId, item] : v.itemsById)
      if (const auto* t = item->if_contains("title"); t && t->is_string() && itemId != 0)
        out.emplace_back(t->as_string());
    std::sort(out.begin(), out.end());
    return out;
  }
  template <class T>
  T await(QCoro::Task<T> task) {
    // Turns the event loop until the task ends, for at most ten seconds. A timeout is recorded as
    // a failure but does not stop the test, because the ASSERT macros cannot be used in a function
    // that returns a value.
    auto result = capture(std::move(task));
    EXPECT_TRUE(waitUntil([&] { return result->done; }, 10000));
    return std::move(result->value);
  }

  // First, so that it is put back last, after the services and window.
  testing::DataHomeSandbox sandbox{"transfer"};
  // Reads the sandbox declared above it, so it has to stay below that member.
  const fs::path root = sandbox.root();
  testing::TestServices services;
  testing::UiTestWindow w;
  fs::path path;
  std::string id;
};

TEST_F(VaultSyncTransferTest, OpenVaultTravelsUnderAFreshKeyAndMergesBackWhileTheOpenCopyReloads) {
  Vault& open = openHere();
  std::optional<PreparedVaultData> prepared = await(prepareVaultForSync(*services, path, w.rootPage));
  ASSERT_TRUE(prepared);
  EXPECT_EQ(prompt(), nullptr);  // the open vault gives its key
  EXPECT_EQ(prepared->transferKey.size(), 32u);
  EXPECT_TRUE(constantTimeEquals(prepared->masterKey, open.masterKey()));
  EXPECT_EQ(prepared->stagingPath.parent_path(), privateStagingDirectory());

  // The peer adds an item to the copy and sends it back.
  {
    // The peer's vault lives in its own block, so it is closed before the folder is serialized.
    Vault peer;
    peer.open(prepared->stagingPath, prepared->transferKey.view());
    peer.addItem({{"title", "From the peer"}});
  }
  const std::string text = serializeVaultFolder(prepared->stagingPath);
  const Bytes payload = sealOstrelVaultAesGcm(kSyncTransferMagicV1, asBytes(text), prepared->transferKey);
  // Removes the outgoing copy first, so that the count of 0 at the end speaks of the folder that
  // the incoming transfer unpacks.
  removeStagingFolder(prepared->stagingPath);
  // The shared pointer lets copies of the callback use one key, while each call hands out a clone
  // of its own.
  auto key = std::make_shared<SecureBytes>(prepared->transferKey.clone());
  int reloads = 0;
  const ListenerList::Id listener = services->controller().openVaultList().addReloadListener([&reloads] { ++reloads; });
  SyncVaultResult result = await(syncVaultFromTransfer(
      *services, false,
      [key](const std::string& wrapped) -> std::optional<SecureBytes> {
        // Only the exact text passed in below yields the key, so a successful result also shows
        // that it reached the callback unchanged.
        if (wrapped != "wrapped") return std::nullopt;
        return key->clone();
      },
      payload, "wrapped", std::nullopt, std::nullopt, id));
  EXPECT_EQ(result.status, SyncVaultStatus::success) << result.message;
  EXPECT_EQ(titles(*services->controller().openVaultList().byId(id)),
            (std::vector<std::string>{"From the peer", "Mine"}));
  // The peer-to-peer merge tells the open views once, as the Wi-Fi one does.
  EXPECT_EQ(reloads, 1);
  // The listener writes to a local counter by reference, so it has to go before the test returns
  // and TearDown closes the vaults.
  services->controller().openVaultList().removeReloadListener(listener);
  EXPECT_FALSE(open.isBusy());
  EXPECT_EQ(stagingEntries(), 0);
}

// Reading a large merged vault again takes long enough to stall painting:
// it waits for a worker while the window goes on, the open copy unchanged
// and still busy, then takes the merged file whole.
TEST_F(VaultSyncTransferTest, TheOpenCopyReadsTheMergedFileOnAWorkerWhileTheWindowGoesOn) {
  Vault& open = openHere();
  std::optional<PreparedVaultData> prepared = await(prepareVaultForSync(*services, path, w.rootPage));
  ASSERT_TRUE(prepared);
  {
    Vault peer;
    peer.open(prepared->stagingPath, prepared->transferKey.view());
    peer.addItem({{"title", "From the peer"}});
  }
  int reloads = 0;
  const ListenerList::Id listener = services->controller().openVaultList().addReloadListener([&reloads] { ++reloads; });
  // Both keys are moved into the merge, so prepared must not be used for them afterwards. The
  // result is captured rather than awaited because the test has to look at the state halfway.
  auto result = capture(mergeStagedCopyIntoVault(*services, prepared->stagingPath, std::move(prepared->transferKey),
                                                 std::move(prepared->masterKey), id));
  // Queued behind the merge: once all run, the merge is over and any later job waits.
  const int threads = appWorkers().maxThreadCount();
  // One held job per thread. With 4 threads, started() reaches 4 only when no other job occupies a
  // thread, so the merge must have given its thread back.
  testing::HeldWorkers held(appWorkers(), threads);
  ASSERT_TRUE(waitUntil([&] { return held.started() == threads; }, 10000));
  ASSERT_TRUE(waitUntil([&] { return stagingEntries() == 0; }, 10000));  // removed just before the reload
  bool handled = false;
  // A queued call runs only when the event loop turns. If the window's thread were stuck waiting
  // for the reload, handled would stay false and the wait would run out.
  QMetaObject::invokeMethod(
      qApp, [&handled] { handled = true; }, Qt::QueuedConnection);
  EXPECT_TRUE(waitUntil([&] { return handled; }, 2000));
  // Gives a reload that does not wait for a worker another 50 ms to show itself before the
  // unchanged state is checked.
  QTest::qWait(50);
  EXPECT_FALSE(result->done);
  EXPECT_EQ(reloads, 0);
  EXPECT_EQ(titles(open), (std::vector<std::string>{"Mine"}));
  EXPECT_TRUE(open.isBusy());

  // Frees the threads, so the waiting read can run and the merge task can end.
  held.release();
  ASSERT_TRUE(waitUntil([&] { return result->done; }, 10000));
  EXPECT_EQ(result->value.status, SyncVaultStatus::success) << result->value.message;
  EXPECT_EQ(reloads, 1);
  EXPECT_EQ(titles(open), (std::vector<std::string>{"From the peer", "Mine"}));
  EXPECT_FALSE(open.isBusy());
  services->controller().openVaultList().removeReloadListener(listener);
}

TEST_F(VaultSyncTransferTest, ReceivedCopyFailsWithItsMessageAndLeavesNoStagingFolder) {
  const SecureBytes key = generateRandomSecureBytes(32);
  // Builds an unwrap callback that ignores the wrapped text and returns a clone of the given key,
  // so those cases get past the key exchange and fail later.
  const auto unwrapTo = [](const SecureBytes& k) {
    auto copy = std::make_shared<SecureBytes>(k.clone());
    return [copy](const std::string&) -> std::optional<SecureBytes> { return copy->clone(); };
  };
  Bytes tampered = sealOstrelVaultAesGcm(kSyncTransferMagicV1, asBytes("{}"), key);
  // AES-GCM authenticates what it encrypts, so a single flipped bit is enough to make decryption
  // fail.
  tampered[20] ^= 1;
  struct Case {
    UnwrapTransferKey unwrap;
    Bytes payload;
    std::string_view message;
  };
  // Each case breaks one stage and keeps the earlier ones working. The first has no key but one
  // byte of data, so its message cannot come from the empty payload check; the second has a key
  // but no data; the third has both, with the data altered.
  const std::vector<Case> cases{
      {[](const std::string&) { return std::optional<SecureBytes>(); }, Bytes{1}, kTransferKeyExchangeFailed},
      {unwrapTo(key), Bytes{}, kEmptyTransfer},
      {unwrapTo(key), tampered, kTransferNotDecrypted},
  };
  for (const Case& c : cases) {
    SyncVaultResult r =
        await(syncVaultFromTransfer(*services, false, c.unwrap, c.payload, "w", std::nullopt, std::nullopt, id));
    EXPECT_EQ(r.status, SyncVaultStatus::failed);
    EXPECT_EQ(r.message, c.message);
    EXPECT_EQ(stagingEntries(), 0);
  }
}

TEST_F(VaultSyncTransferTest, AVaultUnknownHereIsHandedBackUnpackedForANewVault) {
  Vault other;
  // Created outside the vaults directory and not announced to the vault list, so its id is unknown
  // to the services.
  other.create(root / "elsewhere" / "Other.ostrel", "x");
  other.addItem({{"title", "Theirs"}});
  const SecureBytes key = generateRandomSecureBytes(32);
  const fs::path copy = root / "copy";
  other.cloneVaultForSync(copy, key);
  const Bytes payload = sealOstrelVaultAesGcm(kSyncTransferMagicV1, asBytes(serializeVaultFolder(copy)), key);
  auto keyCopy = std::make_shared<SecureBytes>(key.clone());
  SyncVaultResult r = await(syncVaultFromTransfer(
      *services, false, [keyCopy](const std::string&) -> std::optional<SecureBytes> { return keyCopy->clone(); },
      payload, "w", std::nullopt, std::nullopt, other.id()));
  ASSERT_EQ(r.status, SyncVaultStatus::needsNewVault);
  // Unlike the failures, this result leaves the staging folder in place for the caller, under a
  // name that begins with the vault's id.
  EXPECT_TRUE(r.stagingPath.filename().string().starts_with("vault_sync_" + other.id()));
  Vault unpacked;
  // The copy opens with the transfer key handed back in the result, not with the password "x" of
  // the vault it was cloned from.
  unpacked.open(r.stagingPath, r.transferKey.view());
  EXPECT_EQ(titles(unpacked), std::vector<std::string>{"Theirs"});
}

// A copy that carries another vault's id than the one announced would merge
// into the wrong vault, or become a second vault of one id.
TEST_F(VaultSyncTransferTest, ACopyOfAnotherVaultThanAnnouncedIsRefusedAndNothingChanges) {
  Vault other;
  other.create(root / "elsewhere" / "Other.ostrel", "x");
  other.addItem({{"title", "Theirs"}});
  const SecureBytes key = generateRandomSecureBytes(32);
  const fs::path copy = root / "copy";
  other.cloneVaultForSync(copy, key);
  const Bytes payload = sealOstrelVaultAesGcm(kSyncTransferMagicV1, asBytes(serializeVaultFolder(copy)), key);
  auto keyCopy = std::make_shared<SecureBytes>(key.clone());
  // The raw bytes are read before the vault is opened, so the comparison at the end would also
  // show a write caused by opening it.
  const std::string before = [&] {
    const Bytes b = utils::readFile(path / "vault");
    return std::string(b.begin(), b.end());
  }();
  openHere();
  struct Case {
    const char* name;
    std::string announced;
  };
  // The sealed copy carries the id of the other vault in both cases. The first announces the vault
  // that exists here; the second announces a run of 'a' as long as a real id, so that only its
  // content differs, not its length.
  const Case cases[] = {
      {"a vault of this device", id},
      {"a vault unknown here", std::string(other.id().size(), 'a')},
  };
  for (const Case& c : cases) {
    SyncVaultResult r = await(syncVaultFromTransfer(
        *services, false, [keyCopy](const std::string&) -> std::optional<SecureBytes> { return keyCopy->clone(); },
        payload, "w", std::nullopt, std::nullopt, c.announced));
    EXPECT_EQ(r.status, SyncVaultStatus::failed) << c.name;
    EXPECT_EQ(r.message, kTransferVaultIdDiffers) << c.name;
    EXPECT_EQ(stagingEntries(), 0) << c.name;
  }
  const Bytes after = utils::readFile(path / "vault");
  EXPECT_EQ(std::string(after.begin(), after.end()), before);
  EXPECT_EQ(titles(*services->controller().openVaultList().byId(id)), std::vector<std::string>{"Mine"});
}

TEST_F(VaultSyncTransferTest, AClosedVaultAsksForItsPasswordUntilRightOrCancelled) {
  // Nothing has opened the vault in this test, so no open copy can give the key and the password
  // has to be asked for.
  auto key = capture(getMasterKeyWithLocalAuthOrPassword(*services, path));
  ASSERT_TRUE(waitUntil([&] { return prompt() != nullptr; }));
  EXPECT_EQ(promptTitle(), "Password for Tax vault");
  type("nope");
  // prompt() is tested before the title is read because this condition runs repeatedly, also in
  // moments when the first prompt is closing and no other is up yet.
  ASSERT_TRUE(waitUntil([&] { return prompt() != nullptr && promptTitle() == "Wrong password"; }, 10000));
  type("pw");
  ASSERT_TRUE(waitUntil([&] { return key->done; }, 10000));
  ASSERT_TRUE(key->value);
  EXPECT_EQ(key->value->size(), 32u);

  // Asks a second time through the preparation step, which must end with no data and no staging
  // folder once the prompt is cancelled.
  auto prepared = capture(prepareVaultForSync(*services, path, w.rootPage));
  ASSERT_TRUE(waitUntil([&] { return prompt() != nullptr; }));
  prompt()->panel()->findChild<QPushButton*>("ostrelDialogCancel")->click();
  ASSERT_TRUE(waitUntil([&] { return prepared->done; }));
  EXPECT_FALSE(prepared->value);
  EXPECT_EQ(stagingEntries(), 0);
}

TEST_F(VaultSyncTransferTest, AScreenClosedWhileTheKeyIsSoughtEndsTheSearchWithNoPrompt) {
  auto* screen = new QWidget(w.rootPage);
  auto key = capture(getMasterKeyWithLocalAuthOrPassword(*services, path, screen));
  // No events are run between the capture and this line, so the task cannot have resumed on this
  // thread before the screen is gone.
  delete screen;  // while the worker reads the vault's id
  ASSERT_TRUE(waitUntil([&] { return key->done; }, 10000));
  EXPECT_FALSE(key->value);
  EXPECT_EQ(prompt(), nullptr);
}

}  // namespace
}  // namespace ostrel
