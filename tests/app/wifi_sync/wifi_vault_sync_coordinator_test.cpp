// Two devices' exchange coordinators in one process, each with its own
// services and vaults, joined by a scripted command pair that hands each
// command to the other side's handler on the next turn of the event loop, as
// the server does after its "OK". What each test checks is on disk.

#include "app/wifi_sync/wifi_vault_sync_coordinator.h"

#include <gtest/gtest.h>

#include <QCoro/QCoroTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <filesystem>

#include "app/controllers/controller_keys.h"
#include "app/ui/navigation/modal_layer.h"
#include "app/wifi_sync/sync_client.h"
#include "core/controllers/controller.h"
#include "core/crypto/encryption.h"
#include "core/crypto/key_wrap.h"
#include "core/rights/vault_rights_storage.h"
#include "core/sync/peer_envelope.h"
#include "core/sync/vault_folder_serialization.h"
#include "core/vault/vault.h"
#include "core/vault/vault_list.h"
#include "tests/support/data_home_sandbox.h"
#include "tests/support/qt_wait.h"
#include "tests/support/screenshot.h"
#include "tests/support/test_services.h"
#include "tests/support/ui_test_window.h"

namespace ostrel {
namespace {

namespace fs = std::filesystem;
using testing::waitUntil;

// Sorted by bytes, which fixes how expected lists are written: "Alice's", "Base", "Bob's".
std::vector<std::string> vaultTitles(const Vault& v) {
  std::vector<std::string> out;
  for (const auto& [itemId, item] : v.itemsById)
    if (const auto* t = item->if_contains("title"); t && t->is_string() && itemId != 0)
      out.emplace_back(t->as_string());
  std::sort(out.begin(), out.end());
  return out;
}

// Reads through a Vault of its own, so the answer comes from the saved files and not from a
// document that a device has open. Tests that had the vault open close it on the device first.
std::vector<std::string> titlesOnDisk(const fs::path& folder, const std::string& password = "pw") {
  Vault vault;
  vault.open(folder, std::nullopt, password);
  std::vector<std::string> out = vaultTitles(vault);
  vault.close();
  return out;
}

// The staging directory is looked up without naming a device, so one count covers both sides of
// the exchange. A missing directory counts as 0, thanks to the error code.
int stagingEntries() {
  int n = 0;
  std::error_code ec;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(privateStagingDirectory(), ec)) ++n;
  return n;
}

// ScriptedPeer and CoordinatorDevice refer to each other. The commands that reach into the other
// device are therefore defined below, once both types are complete.
struct CoordinatorDevice;

// One direction of the link: what this device sends reaches `to` on the next
// turn, after the "OK".
struct ScriptedPeer : WifiPeerCommands {
  // Not owned. It is read at the time of each command, so the other device may be linked later,
  // but it has to be alive whenever something is sent.
  CoordinatorDevice* to = nullptr;
  // Names of the commands that got past check(), in sending order. A command counts as sent here
  // even when `silent` keeps it from arriving.
  std::vector<std::string> routes;
  // These hold what this side sent, not what it received: bob.peer->payloads are Bob's copies on
  // their way to Alice.
  std::vector<WifiSyncPayloadFields> payloads;
  std::vector<WifiSyncResultFields> results;
  bool gone = false;     // every command throws, as an unreachable peer
  bool silent = false;   // answered "OK", never delivered
  bool answerOk = true;  // the "OK" of start and payload

  void deliver(std::function<void()> handler);
  // Throws before it records, so an unreachable peer leaves no trace in routes, payloads or
  // results. The commands are coroutines, so the exception reaches the caller when it awaits the
  // task.
  void check(const char* route) {
    if (gone) throw WifiTransportError("Connection refused");
    routes.emplace_back(route);
  }

  QCoro::Task<std::map<std::string, std::string>> listVaults() override;
  QCoro::Task<bool> vaultSyncStart(WifiVaultSyncMode mode, std::string requestId, std::string vaultId) override;
  QCoro::Task<bool> vaultSyncPayload(WifiVaultSyncMode mode, std::string requestId, std::string serVault,
                                     std::string vaultId, std::optional<std::string> wrappedTransferKey) override;
  QCoro::Task<> vaultSyncResult(std::string requestId, bool success, std::string vaultId,
                                std::optional<std::string> error) override;
  QCoro::Task<> vaultSyncCancel(std::string requestId, std::string vaultId) override;
  // Does nothing, and so is neither recorded nor affected by `gone`.
  QCoro::Task<> stopSync(std::string) override { co_return; }
};

struct CoordinatorDevice {
  // Both storage paths point into this device's own temporary folder, which is what keeps two
  // devices in one process from seeing each other's vaults. The options are moved into the
  // services, so they must be complete before that.
  explicit CoordinatorDevice(const QString& language = "en") : window({800, 640}, language) {
    AppServices::Options options;
    const fs::path dir = folder.path().toStdString();
    options.syncStorageDir = [dir] { return dir; };
    options.vaultsDirectory = [dir] { return dir / "Vaults"; };
    fs::create_directories(dir / "Vaults");
    services = std::make_unique<testing::TestServices>(std::move(options));
    app().controllerKeys().setRootContext(window.rootPage);
  }
  // The coordinator goes first, because it holds a pointer to the services and callbacks that
  // capture this device. The root context is cleared while the window's page still exists, and the
  // vaults are closed while the services do. The members themselves are destroyed only after this
  // body.
  ~CoordinatorDevice() {
    coordinator.reset();
    app().controllerKeys().setRootContext(nullptr);
    app().controller().openVaultList().closeVaults();
  }

  AppServices& app() { return **services; }
  fs::path vaultsDir() const { return fs::path(folder.path().toStdString()) / "Vaults"; }
  // Copied into an ordered map keyed by id. Tests with a single vault on a device use
  // begin()->first as that vault's id.
  std::map<std::string, std::string> vaultMap() {
    std::map<std::string, std::string> out;
    for (const auto& [id, name] : app().controller().vaultList().idsToNames()) out[id] = name;
    return out;
  }

  // A vault with these items, open here; its folder.
  fs::path createVault(const std::string& name, const std::vector<std::string>& items, bool open = true) {
    // The vault is written and closed through a local object first. openHere() then opens it again
    // from disk, so two Vault objects do not have the folder open at once.
    Vault vault;
    vault.create(vaultsDir() / (name + ".ostrel"), "pw");
    for (const std::string& title : items) vault.addItem({{"title", title}});
    const fs::path path = vault.path();
    vault.close();
    // With open = false the vault is only listed, which leaves its folder free to be copied or
    // changed by the caller.
    if (open) openHere(path);
    app().controller().vaultList().update();
    return path;
  }
  // The same vault copied from the peer, with an item of this device's own.
  fs::path copyVaultFrom(const fs::path& source, const std::string& ownItem) {
    // Keeping the source's folder name gives both devices the same vault name, and the copied
    // files carry the same id and key. The source should be closed when it is copied, as
    // sharedVault() sees to.
    const fs::path target = vaultsDir() / source.filename();
    fs::copy(source, target, fs::copy_options::recursive);
    Vault vault;
    vault.open(target, std::nullopt, "pw");
    // Added before openHere(), so both the files and the open document hold the item.
    vault.addItem({{"title", ownItem}});
    vault.close();
    openHere(target);
    app().controller().vaultList().update();
    return target;
  }
  void openHere(const fs::path& path) {
    auto vault = std::make_unique<Vault>();
    vault->open(path, std::nullopt, "pw");
    app().controller().openVaultList().openVault(std::move(vault));
  }
  // The vault belongs to the open vault list; the pointer must not be used after closeVaults().
  Vault* open(const std::string& id) { return app().controller().openVaultList().byId(id); }

  // Gives this device a new command object and a new coordinator. Vaults have to be created before
  // linking, since the other side's list is passed in as it is at this moment; a later change
  // needs setRemoteVaults(). Flags on `peer` have to be set after linking, because the object is
  // replaced here.
  void link(CoordinatorDevice& other, std::chrono::milliseconds wait = std::chrono::seconds(60)) {
    peer = std::make_shared<ScriptedPeer>();
    peer->to = &other;
    WifiVaultSyncCallbacks callbacks;
    // The callbacks only record. Tests read the vectors afterwards, and since nothing empties them
    // between runs, a test with several runs clears `finished` itself.
    callbacks.onStatusChanged = [this](const std::string& id, VaultSyncStatus s) { statuses[id].push_back(s); };
    callbacks.onSyncFinished = [this](const std::string& id, bool ok) { finished.emplace_back(id, ok); };
    callbacks.onVaultListsChanged = [this] { ++listsChanged; };
    callbacks.onError = [this](const QString& text) { errors.push_back(text.toStdString()); };
    callbacks.onPeerDeclined = [this](const std::string& id) { declinedBy.push_back(id); };
    WifiVaultSyncDependencies d;
    d.services = &app();
    d.peer = peer;
    // The keys are crossed: this side wraps with the other device's public key and unwraps with
    // its own private key. A key that Bob wraps can therefore be opened with
    // alice.keys.privateKey, which the merge test uses to look inside his copy.
    d.wrapTransferKey = [theirs = other.keys.publicKey](ByteView key) { return wrapKeyForPeer(key, theirs); };
    // The private key sits behind a shared pointer so that copies of this lambda share one key.
    // `unwrapFails` is read at each call and can be switched on after linking.
    d.unwrapTransferKey = [this, mine = std::make_shared<SecureBytes>(keys.privateKey.clone())](
                              const std::string& w) -> std::optional<SecureBytes> {
      if (unwrapFails) return std::nullopt;
      return unwrapKeyFromPeer(w, mine->view());
    };
    d.peerName = "Other device";
    d.payloadWait = wait;
    // Read once, here: useDialog must be set before link(). Without it the question is answered by
    // the flags below, which are read when the question comes and may be changed later.
    if (!useDialog) {
      d.approveStart = [this](VaultSyncRequestQuestion question) -> QCoro::Task<bool> {
        questions.push_back(question);
        // Keeps the question open until the test releases it or the peer's start is withdrawn,
        // looking every 10 ms so that the event loop goes on running. Either way the answer is
        // then `approve`. `withdrawn` is not reset, so after one withdrawal a later question on
        // this device would not be held.
        if (holdApproval) {
          QPointer<WifiVaultSyncCoordinator> self(coordinator.get());
          QObject::connect(self, &WifiVaultSyncCoordinator::startWithdrawn, self,
                           [this](const QString&) { withdrawn = true; });
          while (!withdrawn && !releaseApproval) co_await QCoro::sleepFor(std::chrono::milliseconds(10));
        }
        co_return approve;
      };
    }
    // Built last, since it takes over the callbacks and dependencies filled in above.
    coordinator = std::make_unique<WifiVaultSyncCoordinator>(other.vaultMap(), std::move(callbacks), std::move(d));
  }

  // A vault without a recorded status reads as idle, so a test that must prove no exchange ran
  // checks that `statuses` is empty.
  VaultSyncStatus lastStatus(const std::string& id) const {
    const auto it = statuses.find(id);
    return it == statuses.end() || it->second.empty() ? VaultSyncStatus::idle : it->second.back();
  }
  // Looks for the exact pair anywhere in the record, so a result from an earlier run still counts
  // until the record is cleared.
  bool finishedWith(const std::string& id, bool ok) const {
    return std::find(finished.begin(), finished.end(), std::make_pair(id, ok)) != finished.end();
  }

  // A layer that is closing counts as no dialog. Otherwise a test that waits for the next dialog
  // could find the last one on its way out.
  ModalLayer* dialog() {
    auto* layer = qobject_cast<ModalLayer*>(window.host->topEntry(OverlayLayer::Dialogs));
    return layer && !layer->isClosing() ? layer : nullptr;
  }
  QWidget* dialogNamed(const char* name) {
    ModalLayer* layer = dialog();
    if (!layer) return nullptr;
    // findChild() searches descendants only, so the panel's own name is compared first. That lets
    // one call find a whole dialog as well as a button or field in it.
    if (layer->panel()->objectName() == name) return layer->panel();
    return layer->panel()->findChild<QWidget*>(name);
  }
  // Expects the password dialog to be up already, since nothing here checks for null; wait for
  // dialogNamed("passwordField") first. The named widget is a wrapper, and the keys go to the line
  // edit inside it. Return confirms the dialog.
  void typePassword(const QString& text) {
    QLineEdit* edit = dialog()->panel()->findChild<QWidget*>("passwordField")->findChild<QLineEdit*>();
    QTest::keyClicks(edit, text);
    QTest::keyClick(edit, Qt::Key_Return);
  }
  void clickButton(const QString& text) {
    for (QPushButton* button : dialog()->panel()->findChildren<QPushButton*>())
      if (button->text() == text) return button->click();
    ADD_FAILURE() << "no button " << text.toStdString();
  }

  // Declared first and so destroyed last: the services keep their files in this folder.
  QTemporaryDir folder;
  std::unique_ptr<testing::TestServices> services;
  testing::UiTestWindow window;
  // Made together with the device, so that link() can read the other side's public key before that
  // side has been linked.
  X25519KeyPair keys = generateX25519KeyPair();
  std::shared_ptr<ScriptedPeer> peer;
  std::unique_ptr<WifiVaultSyncCoordinator> coordinator;
  std::map<std::string, std::vector<VaultSyncStatus>> statuses;
  std::vector<std::pair<std::string, bool>> finished;
  std::vector<std::string> errors;
  std::vector<std::string> declinedBy;  // vaults whose exchange the peer's owner declined
  int listsChanged = 0;
  std::vector<VaultSyncRequestQuestion> questions;
  bool useDialog = false;
  bool approve = true;
  bool holdApproval = false;
  // Ends a held question; the answer given is still `approve`.
  bool releaseApproval = false;
  bool withdrawn = false;
  bool unwrapFails = false;
};

// The handler runs from a zero timer, so the sender has its "OK" before the other side reacts. The
// receiving coordinator is both the timer's context and a guarded pointer: if it is destroyed in
// between, the command is dropped instead of running on a dead object.
void ScriptedPeer::deliver(std::function<void()> handler) {
  if (silent) return;
  QPointer<WifiVaultSyncCoordinator> target(to->coordinator.get());
  QTimer::singleShot(0, target, [target, handler = std::move(handler)] {
    if (target) handler();
  });
}

QCoro::Task<std::map<std::string, std::string>> ScriptedPeer::listVaults() {
  check("listVaults");
  co_return to->vaultMap();
}

QCoro::Task<bool> ScriptedPeer::vaultSyncStart(WifiVaultSyncMode mode, std::string requestId, std::string vaultId) {
  check("vaultSyncStart");
  WifiSyncStartFields fields{requestId, vaultId, mode};
  // The lambda runs after this coroutine has ended, so it takes copies of the target pointer and
  // the fields and does not touch `this` or the parameters.
  CoordinatorDevice* target = to;
  deliver([target, fields] { target->coordinator->handlePeerSyncStart(fields, target->window.rootPage); });
  co_return answerOk;
}

QCoro::Task<bool> ScriptedPeer::vaultSyncPayload(WifiVaultSyncMode mode, std::string requestId, std::string serVault,
                                                 std::string vaultId, std::optional<std::string> wrappedTransferKey) {
  check("vaultSyncPayload");
  WifiSyncPayloadFields fields{requestId, vaultId, mode, serVault, wrappedTransferKey.value_or("")};
  // Recorded before delivery, so a test can see that a copy was sent even when the other side has
  // not received it yet or never will.
  payloads.push_back(fields);
  CoordinatorDevice* target = to;
  deliver([target, fields] { target->coordinator->handlePeerPayload(fields); });
  co_return answerOk;
}

QCoro::Task<> ScriptedPeer::vaultSyncResult(std::string requestId, bool success, std::string vaultId,
                                            std::optional<std::string> error) {
  check("vaultSyncResult");
  WifiSyncResultFields fields{requestId, vaultId, success, error};
  // As with payloads, the record belongs to the sender: bob.peer->results holds the verdicts Bob
  // sent to Alice.
  results.push_back(fields);
  CoordinatorDevice* target = to;
  deliver([target, fields] { target->coordinator->handlePeerResult(fields); });
  co_return;
}

QCoro::Task<> ScriptedPeer::vaultSyncCancel(std::string requestId, std::string vaultId) {
  check("vaultSyncCancel");
  WifiSyncCancelFields fields{requestId, vaultId};
  CoordinatorDevice* target = to;
  deliver([target, fields] { target->coordinator->handlePeerCancel(fields); });
  co_return;
}

// Alice starts the exchanges and Bob answers them. Each test prepares the vaults, links both
// devices, sets the flags that bend one side's behavior, starts, and waits on the event loop until
// the sides have settled.
class WifiVaultSyncCoordinatorTest : public ::testing::Test {
 protected:
  // A sync that start() began writes `running` when its coroutine ends, which
  // can be a little after both devices look settled: it must not outlive the test.
  void TearDown() override {
    EXPECT_TRUE(waitUntil([&] { return !running; }));
  }

  void linkBoth(std::chrono::milliseconds wait = std::chrono::seconds(60)) {
    // Linking one way needs only the other device's keys and vault list, not its coordinator, so
    // neither call depends on the other having run.
    alice.link(bob, wait);
    bob.link(alice, wait);
  }
  // A vault on both devices: the same id and key, one item of each side's own.
  void sharedVault() {
    // Left closed on Alice's side while her folder is copied. Afterwards each device adds one
    // item: Alice ends with {Alice's, Base} and Bob with {Base, Bob's}, both under one id.
    alicePath = alice.createVault("Shared", {"Base"}, false);
    {
      Vault vault;
      vault.open(alicePath, std::nullopt, "pw");
      vaultId = vault.id();
      vault.close();
    }
    bobPath = bob.copyVaultFrom(alicePath, "Bob's");
    Vault vault;
    vault.open(alicePath, std::nullopt, "pw");
    vault.addItem({{"title", "Alice's"}});
    vault.close();
    alice.openHere(alicePath);
    alice.app().controller().vaultList().update();
  }
  void start(CoordinatorDevice& device, const std::string& id) {
    // Set before the call, because the coroutine starts running at once and could clear the flag
    // before control returns here.
    running = true;
    // The lambda has no captures on purpose. Its closure dies at the end of this statement, while
    // the parameters live in the coroutine's frame until the sync is over.
    [](WifiVaultSyncCoordinator* c, std::string vault, QWidget* context, bool* flag) -> QCoro::Task<> {
      co_await c->startSync(std::move(vault), context);
      *flag = false;
    }(device.coordinator.get(), id, device.window.rootPage, &running);
  }
  bool settled(CoordinatorDevice& device, const std::string& id) {
    // Not being busy is also true before a start has marked the vault, so a recorded result is
    // required as well. The result may be for any vault, which suffices while a test exchanges a
    // single one.
    return !device.coordinator->isVaultBusy(id) && !device.finished.empty();
  }

  testing::DataHomeSandbox sandbox{"wifi-exchange"};
  CoordinatorDevice alice;
  CoordinatorDevice bob;
  fs::path alicePath;
  fs::path bobPath;
  std::string vaultId;
  bool running = false;
};

TEST_F(WifiVaultSyncCoordinatorTest, MergeGivesBothDevicesBothItemsFromCopiesMadeBeforeEitherMerge) {
  sharedVault();
  linkBoth();
  // The mode follows from who has the vault id: both devices means merge, only this one means
  // push, and only the peer means pull, as the tests below show for the other two.
  ASSERT_EQ(alice.coordinator->modeForVault(vaultId), WifiVaultSyncMode::merge);
  ASSERT_TRUE(alice.coordinator->canSyncVault(vaultId));

  start(alice, vaultId);
  ASSERT_TRUE(waitUntil([&] { return settled(alice, vaultId) && settled(bob, vaultId); }));

  const std::vector<std::string> both{"Alice's", "Base", "Bob's"};
  EXPECT_EQ(vaultTitles(*alice.open(vaultId)), both);
  EXPECT_EQ(vaultTitles(*bob.open(vaultId)), both);
  EXPECT_TRUE(alice.finishedWith(vaultId, true));
  EXPECT_TRUE(bob.finishedWith(vaultId, true));
  EXPECT_EQ(alice.lastStatus(vaultId), VaultSyncStatus::completed);
  EXPECT_EQ(bob.lastStatus(vaultId), VaultSyncStatus::completed);
  ASSERT_EQ(bob.questions.size(), 1u);
  EXPECT_EQ(bob.questions[0].vaultName, "Shared");

  // Bob's copy, opened with the key wrapped for Alice, holds nothing of hers:
  // it was made before either merge ran.
  ASSERT_EQ(bob.peer->payloads.size(), 1u);
  const WifiSyncPayloadFields& sent = bob.peer->payloads[0];
  const std::optional<SecureBytes> key = unwrapKeyFromPeer(sent.wrappedTransferKey, alice.keys.privateKey.view());
  ASSERT_TRUE(key);
  const fs::path copy = sandbox.root() / "bobs-copy";
  ASSERT_TRUE(deserializeVaultFolder(sent.serVault, copy));
  Vault bobsCopy;
  // Opened with the unwrapped transfer key instead of the password, which shows that the copy was
  // sealed under that key.
  bobsCopy.open(copy, key->view());
  EXPECT_EQ(vaultTitles(bobsCopy), (std::vector<std::string>{"Base", "Bob's"}));
  bobsCopy.close();

  // Both documents are closed before their folders are opened again, so the last check sees what
  // was saved.
  alice.app().controller().openVaultList().closeVaults();
  bob.app().controller().openVaultList().closeVaults();
  EXPECT_EQ(titlesOnDisk(alicePath), both);
  EXPECT_EQ(titlesOnDisk(bobPath), both);
  EXPECT_EQ(stagingEntries(), 0);
}

TEST_F(WifiVaultSyncCoordinatorTest, PushInstallsTheVaultOnThePeerUnderItsNameAndId) {
  const fs::path path = alice.createVault("Travel", {"Passport"});
  const std::string id = alice.vaultMap().begin()->first;
  linkBoth();
  ASSERT_EQ(alice.coordinator->modeForVault(id), WifiVaultSyncMode::push);

  start(alice, id);
  ASSERT_TRUE(waitUntil([&] { return settled(alice, id) && settled(bob, id); }));

  EXPECT_TRUE(alice.finishedWith(id, true));
  EXPECT_TRUE(bob.finishedWith(id, true));
  EXPECT_EQ(alice.lastStatus(id), VaultSyncStatus::completed);
  EXPECT_GE(bob.listsChanged, 1);
  const auto installed = bob.app().controller().vaultList().byName("Travel");
  ASSERT_TRUE(installed);
  // The id has to travel with the folder: it is what makes the next exchange of this vault a merge
  // instead of another push.
  EXPECT_EQ(installed->vaultId, id);
  EXPECT_EQ(titlesOnDisk(installed->path), std::vector<std::string>{"Passport"});
  EXPECT_EQ(stagingEntries(), 0);
}

// A double click on the row's Sync button starts twice before the first
// start has marked the vault busy (the rights check runs on a worker).
TEST_F(WifiVaultSyncCoordinatorTest, ASecondStartWhileTheFirstChecksRightsRunsNoSecondExchange) {
  alice.createVault("Travel", {"Passport"});
  const std::string id = alice.vaultMap().begin()->first;
  linkBoth();
  // The second coroutine writes to this local flag when it ends, so the wait below must include it
  // before the test may return.
  bool secondRunning = true;
  start(alice, id);
  [](WifiVaultSyncCoordinator* c, std::string vault, QWidget* context, bool* flag) -> QCoro::Task<> {
    co_await c->startSync(std::move(vault), context);
    *flag = false;
  }(alice.coordinator.get(), id, alice.window.rootPage, &secondRunning);
  ASSERT_TRUE(waitUntil([&] { return !running && !secondRunning && settled(alice, id) && settled(bob, id); }));

  // One start command and one recorded result prove that the second call ended quietly, without an
  // exchange or an error of its own.
  EXPECT_EQ(std::count(alice.peer->routes.begin(), alice.peer->routes.end(), "vaultSyncStart"), 1);
  EXPECT_EQ(alice.finished, (std::vector<std::pair<std::string, bool>>{{id, true}}));
  EXPECT_EQ(alice.lastStatus(id), VaultSyncStatus::completed);
  EXPECT_TRUE(alice.errors.empty());
  EXPECT_TRUE(bob.app().controller().vaultList().byName("Travel"));
}

TEST_F(WifiVaultSyncCoordinatorTest, PullInstallsOnlyWithThePasswordThatOpensThePeersVault) {
  bob.createVault("Family", {"Wifi code"});
  const std::string id = bob.vaultMap().begin()->first;
  linkBoth();
  ASSERT_EQ(alice.coordinator->modeForVault(id), WifiVaultSyncMode::pull);

  // A wrong password: the folder comes, installs nothing, both sides fail.
  start(alice, id);
  ASSERT_TRUE(waitUntil([&] { return alice.dialogNamed("passwordField") != nullptr; }));
  alice.typePassword("nope");
  ASSERT_TRUE(waitUntil([&] { return settled(alice, id) && settled(bob, id); }));
  EXPECT_TRUE(alice.finishedWith(id, false));
  EXPECT_TRUE(bob.finishedWith(id, false));
  EXPECT_EQ(bob.lastStatus(id), VaultSyncStatus::canceled);
  // A failed pull must leave neither a list entry nor a folder, or the second try below would find
  // the vault already here.
  EXPECT_FALSE(alice.app().controller().vaultList().byId(id));
  EXPECT_TRUE(fs::is_empty(alice.vaultsDir()));

  // Without this the failure from the first round would satisfy settled() before the second round
  // had got anywhere.
  alice.finished.clear();
  bob.finished.clear();
  start(alice, id);
  ASSERT_TRUE(waitUntil([&] { return alice.dialogNamed("passwordField") != nullptr; }));
  alice.typePassword("pw");
  ASSERT_TRUE(waitUntil([&] { return settled(alice, id) && settled(bob, id); }));
  EXPECT_TRUE(alice.finishedWith(id, true));
  EXPECT_TRUE(bob.finishedWith(id, true));
  const auto installed = alice.app().controller().vaultList().byName("Family");
  ASSERT_TRUE(installed);
  EXPECT_EQ(titlesOnDisk(installed->path), std::vector<std::string>{"Wifi code"});
  EXPECT_EQ(stagingEntries(), 0);
}

TEST_F(WifiVaultSyncCoordinatorTest, ADeclinedStartChangesNothingAndFailsOnTheInitiatorAtOnce) {
  sharedVault();
  linkBoth();
  // Setting this after linking is fine, as it is read when the question is answered.
  bob.approve = false;

  start(alice, vaultId);
  ASSERT_TRUE(waitUntil([&] { return settled(alice, vaultId); }));
  EXPECT_TRUE(alice.finishedWith(vaultId, false));
  EXPECT_EQ(alice.lastStatus(vaultId), VaultSyncStatus::canceled);
  EXPECT_NE(std::find(alice.errors.begin(), alice.errors.end(), "Declined by peer"), alice.errors.end());
  EXPECT_EQ(alice.declinedBy, std::vector<std::string>{vaultId});
  // A refusal travels as a failed result carrying a reason, not as a cancel. Alice can therefore
  // stop at once instead of waiting for a copy until the time runs out.
  ASSERT_EQ(bob.peer->results.size(), 1u);
  EXPECT_EQ(bob.peer->results[0].error, "Declined by peer");
  // Bob never ran the exchange: no status, no copy sent.
  EXPECT_TRUE(bob.statuses.empty());
  EXPECT_TRUE(bob.peer->payloads.empty());
  EXPECT_EQ(vaultTitles(*alice.open(vaultId)), (std::vector<std::string>{"Alice's", "Base"}));
  EXPECT_EQ(vaultTitles(*bob.open(vaultId)), (std::vector<std::string>{"Base", "Bob's"}));
  // Polled, not checked once, because the staging copy may be removed a little after the vault has
  // settled.
  EXPECT_TRUE(waitUntil([] { return stagingEntries() == 0; }));
}

TEST_F(WifiVaultSyncCoordinatorTest, TheAnsweringOwnerWhoStopsAtTheRightsWarningCancelsTheExchange) {
  sharedVault();
  // An explicit right stored for Bob's copy alone is what brings up the warning on his side and
  // none on Alice's.
  VaultRightsStorage(bobPath, bob.app().keyStore()).setExplicitRight({"user-1", 1, ItemRightLevel::ro});
  linkBoth();

  start(alice, vaultId);
  ASSERT_TRUE(waitUntil([&] { return bob.dialogNamed("wifiRightsWarningDialog") != nullptr; }));
  bob.clickButton("Cancel");
  ASSERT_TRUE(waitUntil([&] { return settled(alice, vaultId); }));
  EXPECT_EQ(alice.lastStatus(vaultId), VaultSyncStatus::canceled);
  ASSERT_EQ(bob.peer->results.size(), 1u);
  // Alice gets the reason for the stop, and Bob's empty status list shows that his side of the
  // exchange did not begin.
  EXPECT_EQ(bob.peer->results[0].error, "Cancelled: vault has access rights");
  EXPECT_TRUE(bob.statuses.empty());
  bob.app().controller().openVaultList().closeVaults();
  EXPECT_EQ(titlesOnDisk(bobPath), (std::vector<std::string>{"Base", "Bob's"}));
}

TEST_F(WifiVaultSyncCoordinatorTest, CancelWhileThePeerDecidesWithdrawsItsQuestionAndChangesNothing) {
  sharedVault();
  linkBoth();
  bob.holdApproval = true;

  start(alice, vaultId);
  // Waiting for the question places the cancel exactly between Bob being asked and Bob answering.
  ASSERT_TRUE(waitUntil([&] { return bob.questions.size() == 1; }));
  EXPECT_TRUE(bob.coordinator->isVaultBusy(vaultId));
  [](WifiVaultSyncCoordinator* c, std::string id) -> QCoro::Task<> { co_await c->cancelVaultSync(std::move(id)); }(
                                                      alice.coordinator.get(), vaultId);
  // Checked without a turn of the event loop in between: the status and the freed vault must be in
  // place before cancelVaultSync() first waits for the peer.
  EXPECT_EQ(alice.lastStatus(vaultId), VaultSyncStatus::canceled);
  EXPECT_FALSE(alice.coordinator->isVaultBusy(vaultId));
  ASSERT_TRUE(waitUntil([&] { return bob.withdrawn && !running; }));
  ASSERT_TRUE(waitUntil([&] { return !bob.coordinator->isVaultBusy(vaultId); }));
  // Lets commands that are still queued arrive, so that the empty records below are not just a
  // matter of looking too early.
  testing::processPendingEvents();
  EXPECT_TRUE(bob.statuses.empty());
  EXPECT_TRUE(bob.peer->payloads.empty());
  EXPECT_TRUE(bob.peer->results.empty());
  // Alice's copy went out before the cancel; Bob never took it.
  EXPECT_EQ(vaultTitles(*bob.open(vaultId)), (std::vector<std::string>{"Base", "Bob's"}));
  EXPECT_EQ(vaultTitles(*alice.open(vaultId)), (std::vector<std::string>{"Alice's", "Base"}));
  EXPECT_TRUE(waitUntil([] { return stagingEntries() == 0; }));
}

TEST_F(WifiVaultSyncCoordinatorTest, APeerThatCannotBeReachedFailsTheRunAndFreesTheVault) {
  sharedVault();
  linkBoth();
  // Only Alice's direction is cut. Her first command already throws, so Bob is not asked anything.
  alice.peer->gone = true;

  start(alice, vaultId);
  ASSERT_TRUE(waitUntil([&] { return settled(alice, vaultId) && !running; }));
  EXPECT_TRUE(alice.finishedWith(vaultId, false));
  EXPECT_EQ(alice.lastStatus(vaultId), VaultSyncStatus::canceled);
  EXPECT_NE(std::find(alice.errors.begin(), alice.errors.end(), "Connection refused"), alice.errors.end());
  // The failure must release the vault, or its row could not be synced again.
  EXPECT_TRUE(alice.coordinator->canSyncVault(vaultId));
  EXPECT_TRUE(bob.questions.empty());
  EXPECT_TRUE(waitUntil([] { return stagingEntries() == 0; }));
}

TEST_F(WifiVaultSyncCoordinatorTest, APeerThatNeverSendsItsCopyTimesOutAndIsTold) {
  sharedVault();
  // A short wait makes the timeout come quickly; with the default the test would sit for 60
  // seconds.
  linkBoth(std::chrono::milliseconds(300));
  // Alice gets her "OK" for the start and the payload, but neither reaches Bob. She has no error
  // to go by and is left waiting for his copy.
  alice.peer->silent = true;

  start(alice, vaultId);
  ASSERT_TRUE(waitUntil([&] { return settled(alice, vaultId) && !running; }));
  EXPECT_NE(std::find(alice.errors.begin(), alice.errors.end(), "Timed out waiting for peer vault"),
            alice.errors.end());
  // The cancel is the last command she sends. It appears here although a silent link does not
  // deliver it, because routes are recorded on sending.
  EXPECT_EQ(alice.peer->routes.back(), "vaultSyncCancel");
  EXPECT_EQ(vaultTitles(*alice.open(vaultId)), (std::vector<std::string>{"Alice's", "Base"}));
  EXPECT_TRUE(waitUntil([] { return stagingEntries() == 0; }));
}

TEST_F(WifiVaultSyncCoordinatorTest, DisposeReleasesAWaitingMergeWithoutMerging) {
  sharedVault();
  linkBoth();
  alice.peer->silent = true;

  start(alice, vaultId);
  // Once her payload has gone out, Alice has only Bob's copy to wait for, and that is the wait
  // dispose() has to break.
  ASSERT_TRUE(waitUntil([&] {
    return std::find(alice.peer->routes.begin(), alice.peer->routes.end(), "vaultSyncPayload") !=
           alice.peer->routes.end();
  }));
  alice.coordinator->dispose();
  // Well before the 60-second wait.
  ASSERT_TRUE(waitUntil([&] { return !running; }, 10000));
  // Dispose must both end the coroutine and free the vault; the titles below show that it did so
  // without a merge.
  EXPECT_FALSE(alice.coordinator->isVaultBusy(vaultId));
  EXPECT_EQ(vaultTitles(*alice.open(vaultId)), (std::vector<std::string>{"Alice's", "Base"}));
  EXPECT_TRUE(waitUntil([] { return stagingEntries() == 0; }));
}

TEST_F(WifiVaultSyncCoordinatorTest, APayloadOfAnExchangeTheOwnerNeverApprovedInstallsNothing) {
  const fs::path path = alice.createVault("Travel", {"Passport"});
  const std::string id = alice.vaultMap().begin()->first;
  linkBoth();
  // A complete, valid folder, so when nothing is installed the cause is the unknown request and
  // not broken data.
  const std::string folder = serializeVaultFolderFiltered(path);

  // Unknown request ids: every command is ignored.
  bob.coordinator->handlePeerPayload({"1_1", id, WifiVaultSyncMode::push, folder, ""});
  bob.coordinator->handlePeerResult({"1_1", id, true, std::nullopt});
  bob.coordinator->handlePeerCancel({"1_1", id});
  // Starts that name no exchange: ignored, not even asked.
  for (const WifiSyncStartFields& bad : std::vector<WifiSyncStartFields>{
           {"", id, WifiVaultSyncMode::push}, {"2_2", "", WifiVaultSyncMode::push}, {"2_2", id, std::nullopt}})
    bob.coordinator->handlePeerSyncStart(bad, bob.window.rootPage);

  // The push's folder arrives while Bob decides, and Bob declines.
  bob.holdApproval = true;
  // Bob's answer once he is released. The hold keeps his question open until the folder has been
  // sent.
  bob.approve = false;
  start(alice, id);
  ASSERT_TRUE(waitUntil([&] { return bob.questions.size() == 1 && alice.peer->payloads.size() == 1; }));
  // A second start for the same vault while the first is decided is ignored.
  bob.coordinator->handlePeerSyncStart({"3_3", id, WifiVaultSyncMode::push}, bob.window.rootPage);
  // Delivers what is queued, Alice's payload among it, while the question is still open. It also
  // gives the second start a chance to raise a question, which the next line rules out.
  testing::processPendingEvents();
  EXPECT_EQ(bob.questions.size(), 1u);
  bob.releaseApproval = true;
  ASSERT_TRUE(waitUntil([&] { return settled(alice, id); }));
  // Gives a late install the chance to happen before the checks that nothing was installed.
  testing::processPendingEvents();

  EXPECT_TRUE(alice.finishedWith(id, false));
  EXPECT_FALSE(bob.app().controller().vaultList().byId(id));
  EXPECT_TRUE(fs::is_empty(bob.vaultsDir()));
  EXPECT_TRUE(bob.statuses.empty());
  EXPECT_EQ(stagingEntries(), 0);
}

TEST_F(WifiVaultSyncCoordinatorTest, ThePayloadThatCameWhileTheOwnerDecidedIsMergedOnceApproved) {
  sharedVault();
  linkBoth();
  bob.holdApproval = true;

  start(alice, vaultId);
  ASSERT_TRUE(waitUntil([&] { return bob.questions.size() == 1 && alice.peer->payloads.size() == 1; }));
  // The payload is recorded when sent but delivered a turn later. This turn brings it to Bob
  // before he approves, so his side has to keep it until then.
  testing::processPendingEvents();
  bob.releaseApproval = true;
  ASSERT_TRUE(waitUntil([&] { return settled(alice, vaultId) && settled(bob, vaultId); }));
  const std::vector<std::string> both{"Alice's", "Base", "Bob's"};
  EXPECT_EQ(vaultTitles(*alice.open(vaultId)), both);
  EXPECT_EQ(vaultTitles(*bob.open(vaultId)), both);
}

TEST_F(WifiVaultSyncCoordinatorTest, EachSideSettlesOnItsOwnMergeAndHearsThePeersFailure) {
  sharedVault();
  linkBoth();
  // Bob cannot open Alice's copy; Alice merges Bob's, which left first.
  bob.unwrapFails = true;

  start(alice, vaultId);
  ASSERT_TRUE(waitUntil([&] { return settled(alice, vaultId) && settled(bob, vaultId); }));
  EXPECT_TRUE(alice.finishedWith(vaultId, true));
  EXPECT_TRUE(bob.finishedWith(vaultId, false));
  EXPECT_EQ(bob.lastStatus(vaultId), VaultSyncStatus::canceled);
  EXPECT_NE(std::find(bob.errors.begin(), bob.errors.end(), "Merge failed"), bob.errors.end());
  // Bob's failed result can reach Alice after she has settled on her own merge, so it gets a wait
  // of its own.
  ASSERT_TRUE(waitUntil(
      [&] { return std::find(alice.errors.begin(), alice.errors.end(), "Merge failed") != alice.errors.end(); }));
  // The peer's failure is reported as an error but does not turn Alice's finished merge into a
  // canceled one.
  EXPECT_EQ(alice.lastStatus(vaultId), VaultSyncStatus::completed);
  EXPECT_EQ(vaultTitles(*alice.open(vaultId)), (std::vector<std::string>{"Alice's", "Base", "Bob's"}));
  EXPECT_EQ(vaultTitles(*bob.open(vaultId)), (std::vector<std::string>{"Base", "Bob's"}));
  EXPECT_TRUE(waitUntil([] { return stagingEntries() == 0; }));
}

TEST_F(WifiVaultSyncCoordinatorTest, APushOfANameAlreadyHereFailsOnBothSidesAndInstallsNothing) {
  alice.createVault("Travel", {"Passport"});
  const std::string id = alice.vaultMap().begin()->first;
  // Same name, but a vault of its own with another id. Modes go by id, so Alice still sees a push,
  // and the clash of names comes to light only on Bob's side.
  bob.createVault("Travel", {"Other"});
  linkBoth();
  ASSERT_EQ(alice.coordinator->modeForVault(id), WifiVaultSyncMode::push);

  start(alice, id);
  ASSERT_TRUE(waitUntil([&] { return settled(alice, id) && settled(bob, id); }));
  EXPECT_TRUE(alice.finishedWith(id, false));
  EXPECT_TRUE(bob.finishedWith(id, false));
  EXPECT_EQ(alice.lastStatus(id), VaultSyncStatus::canceled);
  EXPECT_FALSE(bob.app().controller().vaultList().byId(id));
  EXPECT_EQ(bob.vaultMap().size(), 1u);
  // Bob's own vault must still be in its folder with its own item, neither replaced nor mixed with
  // Alice's.
  EXPECT_EQ(titlesOnDisk(bob.vaultsDir() / "Travel.ostrel"), std::vector<std::string>{"Other"});
}

// The owner's question and the pulled vault's password, as a user sees them.
class WifiExchangeDialogsTest : public ::testing::TestWithParam<const char*> {};

// Runs three exchanges on one pair of devices, each building on the last: a pull that Bob
// approves, which gives Alice the vault; then a merge that he rejects; then a merge that Alice
// withdraws while his question is open.
TEST_P(WifiExchangeDialogsTest, ApprovalAndPasswordDialogsAnswerAndRender) {
  testing::DataHomeSandbox sandbox{"wifi-dialogs"};
  const QString language = GetParam();
  CoordinatorDevice alice(language);
  CoordinatorDevice bob(language);
  // Must come before bob.link(), which decides there whether the flags or the real dialog answer
  // the question.
  bob.useDialog = true;
  bob.createVault("Family", {"Wifi code"});
  const std::string id = bob.vaultMap().begin()->first;
  alice.link(bob);
  bob.link(alice);

  bool running = true;
  [](WifiVaultSyncCoordinator* c, std::string vault, QWidget* context, bool* flag) -> QCoro::Task<> {
    co_await c->startSync(std::move(vault), context);
    *flag = false;
  }(alice.coordinator.get(), id, alice.window.rootPage, &running);
  // Alice is asked for the password before Bob's question appears, so the two dialogs have to be
  // handled in this order.
  ASSERT_TRUE(waitUntil([&] { return alice.dialogNamed("passwordField") != nullptr; }));
  testing::processPendingEvents();
  testing::saveScreenshot(alice.window.window.get(), "wifi_exchange_password_" + language);
  const QString title = alice.dialog()->panel()->findChild<QLabel*>("passwordPromptTitle")->text();
  EXPECT_EQ(title, language == "fr" ? "Mot de passe pour le coffre Family" : "Password for Family vault");
  alice.typePassword("pw");

  ASSERT_TRUE(waitUntil([&] { return bob.dialogNamed("vaultSyncRequestDialog") != nullptr; }));
  testing::processPendingEvents();
  testing::saveScreenshot(bob.window.window.get(), "wifi_exchange_approval_" + language);
  // Found by object name and not by label, so the same step works in both languages.
  qobject_cast<QPushButton*>(bob.dialogNamed("vaultSyncRequestApprove"))->click();
  ASSERT_TRUE(waitUntil([&] { return !alice.coordinator->isVaultBusy(id) && !bob.coordinator->isVaultBusy(id); }));
  EXPECT_TRUE(alice.finishedWith(id, true));
  EXPECT_TRUE(alice.app().controller().vaultList().byName("Family"));

  // Now a merge: Reject answers "Declined by peer".
  alice.coordinator->setRemoteVaults(bob.vaultMap());
  // The lists passed in by link() date from before the pull. With both refreshed, each side knows
  // that the other has Family, and the next start becomes a merge.
  bob.coordinator->setRemoteVaults(alice.vaultMap());
  alice.finished.clear();
  [](WifiVaultSyncCoordinator* c, std::string vault, QWidget* context) -> QCoro::Task<> {
    co_await c->startSync(std::move(vault), context);
  }(alice.coordinator.get(), id, alice.window.rootPage);
  // Alice's copy of the closed vault needs its password.
  ASSERT_TRUE(waitUntil([&] { return alice.dialogNamed("passwordField") != nullptr; }));
  alice.typePassword("pw");
  ASSERT_TRUE(waitUntil([&] { return bob.dialogNamed("vaultSyncRequestReject") != nullptr; }));
  qobject_cast<QPushButton*>(bob.dialogNamed("vaultSyncRequestReject"))->click();
  // No flag marks the end of this run; the failed result is the sign that it is over for Alice.
  ASSERT_TRUE(waitUntil([&] { return alice.finishedWith(id, false); }));
  EXPECT_NE(std::find(alice.errors.begin(), alice.errors.end(), "Declined by peer"), alice.errors.end());

  // A start withdrawn while its question is open closes the question.
  [](WifiVaultSyncCoordinator* c, std::string vault, QWidget* context) -> QCoro::Task<> {
    co_await c->startSync(std::move(vault), context);
  }(alice.coordinator.get(), id, alice.window.rootPage);
  ASSERT_TRUE(waitUntil([&] { return alice.dialogNamed("passwordField") != nullptr; }));
  alice.typePassword("pw");
  // The cancel has to come after the question is on screen, since this round is about closing an
  // open dialog.
  ASSERT_TRUE(waitUntil([&] { return bob.dialogNamed("vaultSyncRequestDialog") != nullptr; }));
  [](WifiVaultSyncCoordinator* c, std::string vault) -> QCoro::Task<> {
    co_await c->cancelVaultSync(std::move(vault));
  }(alice.coordinator.get(), id);
  // Both conditions are needed: the dialog has to be gone, and Bob's vault has to be free for the
  // next start.
  ASSERT_TRUE(waitUntil([&] { return bob.dialog() == nullptr && !bob.coordinator->isVaultBusy(id); }));
  // Only the pull's synchronizing and completed: the refused and withdrawn starts never ran.
  EXPECT_EQ(bob.statuses[id].size(), 2u);
}

// Runs the whole scenario once for each language. The value sets the language of both windows and
// the ending of the screenshot names, so the pictures do not overwrite each other.
INSTANTIATE_TEST_SUITE_P(Languages, WifiExchangeDialogsTest, ::testing::Values("en", "fr"));

}  // namespace
}  // namespace ostrel
