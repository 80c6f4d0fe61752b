// Two instances exchange vaults through the real socket.io server on
// loopback (over the relay, which every session has): both ways with a merge
// on each side, a vault new to the receiver, rights that filter what leaves
// and what comes back, an unsolicited copy refused, and a cancel or a
// dropped link in the middle that leaves both vaults as they were.

#include "app/p2p_sync/p2p_vault_exchange.h"

#include <gtest/gtest.h>

#include <QCoro/QCoroTimer>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "app/controllers/controller_keys.h"
#include "app/l10n/app_localizations.h"
#include "app/sync/rights_vault_sync.h"
#include "core/app_dirs.h"
#include "core/controllers/controller.h"
#include "core/crypto/encryption.h"
#include "core/rights/rights_service.h"
#include "core/sync/peer_envelope.h"
#include "core/utils/files.h"
#include "core/vault/vault.h"
#include "core/vault/vault_list.h"
#include "tests/support/data_home_sandbox.h"
#include "tests/support/freed_secret_watch.h"
#include "tests/support/qt_wait.h"
#include "tests/support/signaling_test_server.h"
#include "tests/support/test_services.h"

namespace ostrel {
namespace {

using testing::waitUntil;
namespace fs = std::filesystem;

// Titles come back sorted, so a comparison does not depend on the order of the item map; expected
// lists must therefore be written in sorted order too, such as {"From Alice", "From Bob",
// "Shared"}. The item with id 0 and items without a string title are left out, and equal titles
// are kept as separate entries.
std::vector<std::string> titles(const Vault& v) {
  std::vector<std::string> out;
  for (const auto& [itemId, item] : v.itemsById)
    if (const auto* t = item->if_contains("title"); t && t->is_string() && itemId != 0)
      out.emplace_back(t->as_string());
  std::sort(out.begin(), out.end());
  return out;
}

// Reads in binary so that a before/after comparison sees the exact stored bytes. A file that
// cannot be opened gives an empty string instead of an error.
std::string fileBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Counts the direct entries of the staging directory without descending into them. The error_code
// overload turns a directory that does not exist into an empty range, so a device that never
// staged anything counts as 0 and no exception ends the test.
int stagingEntries() {
  int n = 0;
  std::error_code ec;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(privateStagingDirectory(), ec)) ++n;
  return n;
}

// The answer of the rightsContext hook for tests that are not about rights: the sync goes ahead as
// an already confirmed full one for this path.
RightsSyncContext fullContext(const fs::path& path) {
  RightsSyncContext context;
  context.vaultPath = path;
  context.fullSyncConfirmed = true;
  return context;
}

// One app instance with its own folder, services, session and exchange; two of them in one process
// play the two devices. The session and the exchange stay null until openSession(). The hooks
// installed there replace the dialogs: they record what was asked in the vectors below and answer
// from the plain fields, which a test sets beforehand.
struct ExchangeDevice {
  explicit ExchangeDevice(std::string name) : deviceName(std::move(name)) {
    AppServices::Options options;
    const fs::path dir = folder.path().toStdString();
    // Both directories lie in this device's own temporary folder, so Alice and Bob never share
    // settings or vaults. The lambdas copy dir because the local variable is gone once the
    // constructor returns.
    options.syncStorageDir = [dir] { return dir; };
    options.vaultsDirectory = [dir] { return dir / "Vaults"; };
    fs::create_directories(dir / "Vaults");
    services = std::make_unique<testing::TestServices>(std::move(options));
    (*services)->settings().loadRecord();
  }
  // The exchange goes first because it holds a raw pointer to the session, and both use the
  // services. Doing it here also matters for the members: toasts and questions are declared after
  // exchange and would be destroyed before it, so a toast raised during teardown would write to a
  // dead vector. The vaults are closed while the services and the folder still exist.
  ~ExchangeDevice() {
    exchange.reset();
    session.reset();
    app().controller().openVaultList().closeVaults();
  }

  AppServices& app() { return **services; }
  fs::path vaultsDir() const { return fs::path(folder.path().toStdString()) / "Vaults"; }

  // Edits a copy of the settings and saves that, leaving the shared object other holders may be
  // reading untouched. The test server becomes the sole entry of the list, and the connections are
  // refreshed after the save so that they pick it up.
  void useServer(const QString& url) {
    auto settings = std::make_shared<Settings>(*app().settings().settings());
    settings->signalingServers = {{url.toStdString(), false, false}};
    settings->deviceName = deviceName;
    app().settings().saveSettings(settings);
    app().signalingConnections().refreshFromSettings();
  }

  // Uses the settings as they are at the time of the call, so useServer(), which stores the device
  // name, has to run first.
  SharedIdentity identity() { return app().trustManager().getIdentityForSharing(*app().settings().settings()); }

  // Works in one direction: it records the peer here, while the peer learns nothing of this
  // device. A pair needs two calls, and a test can take back one side alone.
  void trust(ExchangeDevice& peer) {
    const SharedIdentity theirs = peer.identity();
    app().trustManager().trustDevice(theirs.deviceId, theirs.deviceName, theirs.certificate, theirs.fingerprint);
  }

  // A vault with these items, open here; its folder.
  fs::path createVault(const std::string& name, const std::vector<std::string>& items) {
    auto vault = std::make_unique<Vault>();
    vault->create(vaultsDir() / (name + ".ostrel"), "pw");
    for (const std::string& title : items) vault->addItem({{"title", title}});
    // The path is read before the move below; afterwards the local pointer is null.
    const fs::path path = vault->path();
    app().controller().openVaultList().openVault(std::move(vault));
    // Refreshes the list so that the tests can find the new vault with byName() right away.
    app().controller().vaultList().update();
    return path;
  }
  // The same vault (same id and key) copied from the peer, open here.
  fs::path copyVaultFrom(const fs::path& source) {
    const fs::path target = vaultsDir() / source.filename();
    fs::copy(source, target, fs::copy_options::recursive);
    auto vault = std::make_unique<Vault>();
    // "pw" is the password createVault() gives to every vault, and a folder copy keeps it. Items
    // added on either side after this copy are the differences a later sync has to merge.
    vault->open(target, std::nullopt, "pw");
    app().controller().openVaultList().openVault(std::move(vault));
    app().controller().vaultList().update();
    return target;
  }
  // Opens nothing itself: it looks up a vault that is already in the open list and dereferences
  // the result, so the id must belong to an open vault.
  Vault& open(const std::string& id) { return *app().controller().openVaultList().byId(id); }

  // Builds the session, then the exchange on top of it, and starts the session last, when the
  // hooks and the toast connection are in place. Called after the trust and server settings are
  // made; a test that connects to the session's signals can do so only after this.
  void openSession() {
    P2pSyncSession::Dependencies d;
    AppServices* own = &app();
    d.settings = [own] { return own->settings().settings(); };
    d.saveSettings = [own](std::shared_ptr<Settings> s) { own->settings().saveSettings(std::move(s)); };
    d.signaling = &app().signalingConnections();
    d.coordinator = &app().syncIncomingRequests();
    d.trust = &app().trustManager();
    d.busy = &app().p2pSessionBusy();
    d.clock = &app().clock();
    d.iceConfiguration = [](QString, bool) -> QCoro::Task<platform::RtcConfiguration> { co_return {}; };
    d.fallbackDelay = std::chrono::milliseconds(200);
    session = std::make_unique<P2pSyncSession>(std::move(d), P2pSyncSession::Inputs{});

    P2pVaultExchange::Hooks hooks;
    // Three outcomes, checked in this order: a set rightsFailure is thrown out of the coroutine,
    // realRights runs the app's own decision, and otherwise the full context is returned. The
    // parameters are taken by value because a coroutine may outlive its caller's arguments once it
    // suspends.
    hooks.rightsContext = [this](std::string peerId, QString peerName,
                                 fs::path path) -> QCoro::Task<std::optional<RightsSyncContext>> {
      ++rightsAsked;
      if (rightsFailure) throw IoError(*rightsFailure);
      // The device's own decision where no question is left open.
      if (realRights) co_return co_await prepareRightsSyncContext(app(), nullptr, peerId, peerName, path);
      co_return fullContext(path);
    };
    // The question is recorded before any waiting, so a test can wait for questions to fill while
    // the answer is still held back. The approve field is read at the very end, after such a hold.
    hooks.approveRequest = [this](VaultSyncRequestQuestion question) -> QCoro::Task<bool> {
      questions.push_back(question);
      if (holdApproval) {
        // Open until the peer withdraws the request.
        QObject::connect(exchange.get(), &P2pVaultExchange::requestWithdrawn, exchange.get(),
                         [this](const QString&) { withdrawn = true; });
        while (!withdrawn) co_await QCoro::sleepFor(std::chrono::milliseconds(10));
        // Set once the polling loop has ended, which tells a test that the hook itself has
        // resumed. With approve left at true, what follows is a late yes to a request that was
        // already withdrawn, the harder case for the exchange.
        heldAnswered = true;
      }
      co_return approve;
    };
    // Stands for the new-vault dialog: newVaultAnswer is what the user entered, and an empty
    // optional is a cancelled dialog. The suggested name is recorded first, so an empty
    // suggestedNames proves that no dialog was opened.
    hooks.askNewVault = [this](QString suggested) -> QCoro::Task<std::optional<NewVaultResult>> {
      suggestedNames.push_back(suggested);
      if (peerLeavesWhileAsked) {
        // The sender goes while the dialog is open; OK is pressed after.
        session->disconnectPeer();
        while (session->peerDeviceId()) co_await QCoro::sleepFor(std::chrono::milliseconds(10));
      }
      // A password of its own, as the dialog hands over what was typed.
      std::optional<NewVaultResult> answer = newVaultAnswer;
      // QString copies share one buffer until one of them is changed. Building it from pointer and
      // length forces a separate buffer, so the exchange owns the characters it received and the
      // test's newVaultAnswer is not tied to them.
      if (answer) answer->password = QString(answer->password.constData(), answer->password.size());
      co_return answer;
    };
    exchange = std::make_unique<P2pVaultExchange>(session.get(), &app(), std::move(hooks));
    // Connected before start() so that early toasts are recorded too. The exchange is the sender,
    // so the connection ends with it. The toast kind is dropped, as the tests compare texts.
    QObject::connect(exchange.get(), &P2pVaultExchange::toast,
                     [this](const QString& text, P2pToastKind) { toasts.push_back(text.toStdString()); });
    session->start();
  }

  // A starts-with test: rfind with position 0 can match only at the beginning. "Vault sync" would
  // match "Vault sync failed" but not "The Vault sync". Where the whole text matters, the tests
  // compare for equality instead.
  bool toasted(const std::string& prefix) const {
    return std::any_of(toasts.begin(), toasts.end(), [&](const std::string& t) { return t.rfind(prefix, 0) == 0; });
  }

  std::string deviceName;
  // Declared before services, so it is destroyed after them and the files stay in place while the
  // services shut down.
  QTemporaryDir folder;
  std::unique_ptr<testing::TestServices> services;
  std::unique_ptr<P2pSyncSession> session;
  std::unique_ptr<P2pVaultExchange> exchange;
  std::vector<std::string> toasts;
  std::vector<VaultSyncRequestQuestion> questions;
  std::vector<QString> suggestedNames;
  // By default a device approves at once, cancels the new-vault dialog and allows a full sync. The
  // hooks read these fields when they are called, so a test may change them between two requests
  // on the same session.
  bool approve = true;
  bool holdApproval = false;
  bool withdrawn = false;
  bool heldAnswered = false;
  std::optional<NewVaultResult> newVaultAnswer;
  bool peerLeavesWhileAsked = false;
  bool realRights = false;
  std::optional<std::string> rightsFailure;  // the rights decision throws this
  int rightsAsked = 0;
};

class P2pVaultExchangeTest : public ::testing::Test {
 protected:
  // The order matters: the save of the old key derivation values precedes their change, and
  // useServer() precedes trust(), since the identity exchanged there is built from the saved
  // settings.
  void SetUp() override {
    if (const std::string why = testing::SignalingTestServer::skipReason(); !why.empty()) GTEST_SKIP() << why;
    savedParams = vaultArgon2idWriteParams();
    // Small Argon2id cost values keep the many vault creations and openings short. They apply to
    // the whole process, which is why TearDown() puts the saved ones back for later tests.
    setVaultArgon2idWriteParams({8, 1, 1});
    ASSERT_TRUE(server.start());
    alice.useServer(server.url());
    bob.useServer(server.url());
    alice.trust(bob);
    bob.trust(alice);
  }
  void TearDown() override { setVaultArgon2idWriteParams(savedParams); }

  // Alice starts as Master, Bob joins with her code, both prove themselves.
  void meet() {
    // Each wait guards the next step. Both sides must have the server before a session is started,
    // and the code is dereferenced in joinAsSlave(), so it must exist by then. Proof of identity
    // on both sides is the state the tests start from; it gets a longer limit of 60 seconds.
    alice.openSession();
    bob.openSession();
    ASSERT_TRUE(waitUntil([&] { return alice.session->serverReady() && bob.session->serverReady(); }));
    alice.session->startAsMaster();
    ASSERT_TRUE(waitUntil([&] { return alice.session->sessionCode().has_value(); }));
    bob.session->joinAsSlave(*alice.session->sessionCode());
    ASSERT_TRUE(waitUntil([&] { return alice.session->peerProven() && bob.session->peerProven(); }, 60000))
        << alice.session->status().toStdString() << " / " << bob.session->status().toStdString();
  }

  // Needs a final status and an exchange at rest, since the status can be final while work is
  // still winding down. idle does not count as settled. A completed status from an earlier round
  // does, so a second sync of the same vault in one test first has to wait for the status to
  // change.
  bool settled(ExchangeDevice& d, const std::string& id) {
    const VaultSyncStatus s = d.exchange->status(id);
    return (s == VaultSyncStatus::completed || s == VaultSyncStatus::canceled) && !d.exchange->stillRunning();
  }

  // Declared ahead of the devices, so it is set up before they build their services and is
  // released after they are gone.
  testing::DataHomeSandbox sandbox{"vault-exchange"};
  testing::SignalingTestServer server;
  ExchangeDevice alice{"Alice"};
  ExchangeDevice bob{"Bob"};
  Argon2idParams savedParams;
};

TEST_F(P2pVaultExchangeTest, AVaultOnBothDevicesIsMergedBothWaysAndEachSideAnnouncesTheWaveOnce) {
  const fs::path alicePath = alice.createVault("Work", {"Shared"});
  const std::string id = alice.open(alice.app().controller().vaultList().byName("Work")->vaultId).id();
  // Copied while "Shared" is the only item. Each side then adds one of its own, so a merge in one
  // direction only would leave one vault with two titles instead of three.
  bob.copyVaultFrom(alicePath);
  alice.open(id).addItem({{"title", "From Alice"}});
  bob.open(id).addItem({{"title", "From Bob"}});
  meet();

  alice.exchange->sendVaultSyncRequest(id);
  ASSERT_TRUE(waitUntil([&] { return settled(alice, id) && settled(bob, id); }, 30000));
  EXPECT_EQ(alice.exchange->status(id), VaultSyncStatus::completed) << ::testing::PrintToString(alice.toasts);
  EXPECT_EQ(bob.exchange->status(id), VaultSyncStatus::completed) << ::testing::PrintToString(bob.toasts);
  EXPECT_TRUE(alice.exchange->lastSyncTime(id));
  // One request covers both directions: Bob is asked once, although a copy travels each way.
  ASSERT_EQ(bob.questions.size(), 1u);
  EXPECT_EQ(bob.questions.front().vaultName, "Work");
  EXPECT_EQ(bob.questions.front().peerName, "Alice");
  const std::vector<std::string> both{"From Alice", "From Bob", "Shared"};
  ASSERT_TRUE(waitUntil([&] { return titles(alice.open(id)) == both && titles(bob.open(id)) == both; }));
  const std::string done = "All data has been successfully synchronized";
  // An exact count rather than a search, because a copy sent and a copy received could each
  // announce the end and give two toasts.
  EXPECT_EQ(std::count(alice.toasts.begin(), alice.toasts.end(), done), 1);
  EXPECT_EQ(std::count(bob.toasts.begin(), bob.toasts.end(), done), 1);
  EXPECT_EQ(stagingEntries(), 0);
  EXPECT_FALSE(alice.app().p2pSessionBusy().vaultExchangeBusy);
}

// A device removed from the trusted devices during the session gets nothing
// sealed for it, on either side of the request, and each side says why.
TEST_F(P2pVaultExchangeTest, APeerNoLongerTrustedGetsNoCopyAndEachSideSaysWhy) {
  const fs::path alicePath = alice.createVault("Work", {"Shared"});
  const std::string id = alice.open(alice.app().controller().vaultList().byName("Work")->vaultId).id();
  bob.copyVaultFrom(alicePath);
  meet();
  const std::string aliceId = alice.identity().deviceId;
  const std::string bobId = bob.identity().deviceId;

  // Asked: Bob approves, but no longer trusts Alice.
  bob.app().trustManager().untrustDevice(aliceId);
  alice.exchange->sendVaultSyncRequest(id);
  ASSERT_TRUE(waitUntil([&] { return settled(alice, id); }, 30000)) << ::testing::PrintToString(alice.toasts);
  EXPECT_EQ(alice.exchange->status(id), VaultSyncStatus::canceled);
  ASSERT_EQ(bob.questions.size(), 1u);
  // Bob's approve is still true, so the refusal comes from the missing key and not from his
  // answer. The vector comparison fixes the order as well: first the cause, then the rejection.
  const std::vector<std::string> asked{"Cannot get peer public key", "Vault sync request rejected"};
  EXPECT_EQ(bob.toasts, asked);

  // Requesting: Alice no longer trusts Bob; nothing reaches him.
  alice.toasts.clear();
  alice.app().trustManager().untrustDevice(bobId);
  alice.exchange->sendVaultSyncRequest(id);
  // The first request left the status at canceled, so waiting for idle shows that this second
  // attempt was dropped before it became a request. settled() would not do here, as canceled
  // already satisfies it.
  ASSERT_TRUE(waitUntil([&] { return alice.exchange->status(id) == VaultSyncStatus::idle; }));
  EXPECT_EQ(alice.toasts, std::vector<std::string>{"Cannot get peer public key for encryption"});
  testing::processPendingEvents();
  EXPECT_EQ(bob.questions.size(), 1u);
  EXPECT_EQ(stagingEntries(), 0);
}

// A rights decision that fails says so in the catalogue's words, never the
// core's (a path, the system's reason), and sends nothing.
TEST_F(P2pVaultExchangeTest, ARightsCheckThatFailsShowsTheCataloguesWordsAndSendsNothing) {
  const fs::path alicePath = alice.createVault("Work", {"Shared"});
  const std::string id = alice.open(alice.app().controller().vaultList().byName("Work")->vaultId).id();
  bob.copyVaultFrom(alicePath);
  meet();
  // A text as the core might raise it, with a path and the system's message for a full disk. The
  // toast must carry only the catalogue's sentence for that condition, and the exact comparison
  // below fails if any of this text gets through.
  alice.rightsFailure = "cannot write /home/alice/.local/share/Work.rights: " + std::string(std::strerror(ENOSPC));
  alice.exchange->sendVaultSyncRequest(id);
  ASSERT_TRUE(waitUntil([&] { return !alice.toasts.empty(); }));
  const AppLocalizations& en = AppLocalizations::lookup(QStringLiteral("en"));
  EXPECT_EQ(alice.toasts, std::vector<std::string>{en.coreErrorDiskFull().toStdString()});
  EXPECT_EQ(alice.exchange->status(id), VaultSyncStatus::idle);
  testing::processPendingEvents();
  EXPECT_TRUE(bob.questions.empty());
}

TEST_F(P2pVaultExchangeTest, AVaultNewToTheReceiverIsCreatedUnderTheNameAndPasswordOfTheDialog) {
  alice.createVault("Tax", {"Receipt"});
  const std::string id = alice.app().controller().vaultList().byName("Tax")->vaultId;
  // Name and password both differ from Alice's "Tax" and "pw", so the checks below can tell whose
  // values were used. The vault id stays the sender's, which is how the vault is found afterwards.
  bob.newVaultAnswer = NewVaultResult{"Tax at home", "other pw", false};
  meet();

  alice.exchange->sendVaultSyncRequest(id);
  ASSERT_TRUE(waitUntil([&] { return settled(alice, id) && settled(bob, id); }, 30000));
  EXPECT_EQ(alice.exchange->status(id), VaultSyncStatus::completed) << ::testing::PrintToString(alice.toasts);
  ASSERT_EQ(bob.suggestedNames, std::vector<QString>{"Tax"});
  const auto created = bob.app().controller().vaultList().byId(id);
  ASSERT_TRUE(created);
  EXPECT_EQ(created->name(), "Tax at home");
  // Said while the vault is made, before the wave's end.
  const auto saving = std::find(bob.toasts.begin(), bob.toasts.end(), "Saving the received vault \"Tax at home\"…");
  EXPECT_LT(saving, std::find(bob.toasts.begin(), bob.toasts.end(), "All data has been successfully synchronized"))
      << ::testing::PrintToString(bob.toasts);
  // Opened from disk as a separate object, which proves that the stored vault really takes the
  // dialog's password.
  Vault copy;
  copy.open(created->path, std::nullopt, "other pw");
  EXPECT_EQ(titles(copy), std::vector<std::string>{"Receipt"});
  copy.close();
  EXPECT_EQ(stagingEntries(), 0);
}

// "Remember password" in the new-vault dialog keeps the password, written
// from a worker: the key store may wait on another process, never on the UI thread.
TEST_F(P2pVaultExchangeTest, ARememberedPasswordOfAReceivedVaultIsKeptFromAWorker) {
  alice.createVault("Tax", {"Receipt"});
  const std::string id = alice.app().controller().vaultList().byName("Tax")->vaultId;
  bob.newVaultAnswer = NewVaultResult{"Tax at home", "other pw", true};
  meet();

  alice.exchange->sendVaultSyncRequest(id);
  ASSERT_TRUE(waitUntil([&] { return settled(alice, id) && settled(bob, id); }, 30000));
  // A wait of its own, because the password is written by a worker and may be stored after the
  // exchange has settled.
  ASSERT_TRUE(waitUntil([&] { return bob.app().passwords().isRememberEnabled(id); }, 30000));
  const std::optional<SecureBytes> kept = bob.app().passwords().readPassword(id);
  ASSERT_TRUE(kept);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(kept->data()), kept->size()), "other pw");
  const std::optional<std::thread::id> writer = bob.services->keys->writerOf("vault_password_" + id);
  ASSERT_TRUE(writer);
  // The test runs on the thread that drives the Qt event loop, so its own id is the one the writer
  // must differ from.
  EXPECT_NE(*writer, std::this_thread::get_id()) << "the password was written on the UI thread";
  EXPECT_FALSE(bob.toasted("Vault imported but password could not be saved"));
}

TEST_F(P2pVaultExchangeTest, ThePasswordOfTheNewVaultDialogIsWipedWhetherTheVaultIsMadeOrRefused) {
  if (!testing::FreedSecretWatch::available()) GTEST_SKIP() << "needs the AddressSanitizer build (OSTREL_SANITIZE=ON)";
  // Distinctive enough that a match in freed memory cannot be a chance one; a short word such as
  // "pw" could turn up anywhere.
  static constexpr std::string_view kPassword = "new-vault-pw-Tz4#quill";
  alice.createVault("Tax", {"Receipt"});
  const std::string id = alice.app().controller().vaultList().byName("Tax")->vaultId;
  meet();
  struct Case {
    const char* name;
    QString vaultName;
    VaultSyncStatus senderSees;
  };
  // Refused first: a blank name leaves the vault new to Bob for the second.
  const Case cases[] = {
      {"blank name", QStringLiteral("  "), VaultSyncStatus::canceled},
      {"created", QStringLiteral("Tax at home"), VaultSyncStatus::completed},
  };
  for (const Case& c : cases) {
    bob.newVaultAnswer = NewVaultResult{c.vaultName, QString::fromUtf8(kPassword.data(), kPassword.size()), false};
    // Created after the answer is set. Assigning the second case's answer releases the first one,
    // the test's own copy, and that must not count as a hit. The previous watch has ended with its
    // loop pass, so each case is judged by its own count.
    const testing::FreedSecretWatch watch(kPassword);
    alice.exchange->sendVaultSyncRequest(id);
    ASSERT_TRUE(waitUntil([&] { return settled(alice, id) && settled(bob, id); }, 30000)) << c.name;
    EXPECT_EQ(alice.exchange->status(id), c.senderSees) << c.name << ::testing::PrintToString(alice.toasts);
    EXPECT_EQ(watch.hits(), 0) << c.name << ": the password was freed unwiped";
  }
  EXPECT_TRUE(bob.app().controller().vaultList().byId(id));
}

TEST_F(P2pVaultExchangeTest, ACancelledNewVaultDialogTellsTheSenderInsteadOfLeavingItWaiting) {
  alice.createVault("Tax", {"Receipt"});
  const std::string id = alice.app().controller().vaultList().byName("Tax")->vaultId;
  bob.newVaultAnswer.reset();
  meet();

  alice.exchange->sendVaultSyncRequest(id);
  ASSERT_TRUE(waitUntil([&] { return settled(alice, id) && settled(bob, id); }, 30000));
  EXPECT_EQ(alice.exchange->status(id), VaultSyncStatus::canceled);
  EXPECT_TRUE(alice.toasted("Peer could not apply the vault you sent")) << ::testing::PrintToString(alice.toasts);
  // Neither the peer's reason nor this side's own words reach the toast:
  // they are raw texts, in no particular language, and go to the log.
  const auto exactly = [](const ExchangeDevice& device, const std::string& text) {
    return std::find(device.toasts.begin(), device.toasts.end(), text) != device.toasts.end();
  };
  // The check by prefix above would still pass if a reason were appended to the sentence; this one
  // requires the whole text.
  EXPECT_TRUE(exactly(alice, "Peer could not apply the vault you sent")) << ::testing::PrintToString(alice.toasts);
  EXPECT_TRUE(exactly(bob, "Vault sync failed")) << ::testing::PrintToString(bob.toasts);
  EXPECT_FALSE(bob.app().controller().vaultList().byId(id));
  EXPECT_EQ(stagingEntries(), 0);
}

TEST_F(P2pVaultExchangeTest, APeerThatLeavesWhileTheNewVaultDialogIsOpenIsSaidToHaveSentNothing) {
  alice.createVault("Tax", {"Receipt"});
  const std::string id = alice.app().controller().vaultList().byName("Tax")->vaultId;
  // A complete, valid answer: without the lost link the vault would be created, so its absence
  // comes from the peer leaving.
  bob.newVaultAnswer = NewVaultResult{"Tax", "pw", false};
  bob.peerLeavesWhileAsked = true;
  meet();

  alice.exchange->sendVaultSyncRequest(id);
  const std::string said = "The vault was not received: the other device left. Ask it to send the vault again.";
  ASSERT_TRUE(waitUntil([&] { return bob.toasted(said); }, 30000)) << ::testing::PrintToString(bob.toasts);
  EXPECT_EQ(bob.suggestedNames.size(), 1u);
  EXPECT_FALSE(bob.app().controller().vaultList().byId(id));
  EXPECT_FALSE(bob.exchange->stillRunning());
  EXPECT_EQ(stagingEntries(), 0);
}

// Top ─ Path ─ Granted (rw) ; ReadOnly (ro) ; Other (no right): Bob's device
// is mapped to the user Bob on Alice's side.
TEST_F(P2pVaultExchangeTest, RightsLimitWhatThePeerReceivesAndWhichOfItsChangesComeBack) {
  const fs::path alicePath = alice.createVault("Team", {});
  const std::string id = alice.app().controller().vaultList().byName("Team")->vaultId;
  Vault& team = alice.open(id);
  const auto add = [&](const char* title, std::optional<std::int64_t> parent = std::nullopt) {
    return jsonToInt64(team.addItem({{"title", title}}, parent).at("id")).value();
  };
  const std::int64_t top = add("Top");
  const std::int64_t path = add("Path", top);
  const std::int64_t granted = add("Granted", path);
  const std::int64_t readOnly = add("ReadOnly");
  add("Other");
  RightsService rights(alice.app().keyStore(), [] { return std::int64_t{1}; });
  const std::string user = rights.createUser("Bob", "here").uid;
  rights.assignDeviceToUser(bob.identity().deviceId, user);
  // Top is explicitly none, Granted below it is rw, and Path has no entry of its own. Bob still
  // gets Top and Path, because they lead to Granted. ReadOnly reaches him as ro, and Other, which
  // has no entry at all, stays behind: four titles out of five.
  rights.vaultStorage(alicePath).saveExplicitRights(
      {{user, top, ItemRightLevel::none}, {user, granted, ItemRightLevel::rw}, {user, readOnly, ItemRightLevel::ro}});
  // Alice alone decides by real rights; Bob's hook keeps returning the full context, so the limits
  // seen in both directions are hers.
  alice.realRights = true;
  bob.newVaultAnswer = NewVaultResult{"Team", "pw", false};
  meet();

  // Out: only the visible items and the way to them.
  alice.exchange->sendVaultSyncRequest(id);
  ASSERT_TRUE(waitUntil([&] { return settled(alice, id) && settled(bob, id); }, 30000));
  ASSERT_EQ(alice.exchange->status(id), VaultSyncStatus::completed) << ::testing::PrintToString(alice.toasts);
  const auto received = bob.app().controller().vaultList().byId(id);
  ASSERT_TRUE(received);
  {
    auto copy = std::make_unique<Vault>();
    copy->open(received->path, std::nullopt, "pw");
    EXPECT_EQ(titles(*copy), (std::vector<std::string>{"Granted", "Path", "ReadOnly", "Top"}));
    bob.app().controller().openVaultList().openVault(std::move(copy));
  }

  // Back: Bob's change to the granted item is merged, to the read-only one refused.
  Vault& bobs = bob.open(id);
  // A copy of the item is edited and handed to updateItem() together with its parent, so Granted
  // stays under Path. The edit of ReadOnly below passes no parent, as that item is at the top
  // level.
  json::object grantedEdit = *bobs.itemsById.at(granted);
  grantedEdit["title"] = "Granted by Bob";
  ASSERT_TRUE(bobs.updateItem(grantedEdit, path));
  json::object readOnlyEdit = *bobs.itemsById.at(readOnly);
  readOnlyEdit["title"] = "ReadOnly by Bob";
  ASSERT_TRUE(bobs.updateItem(readOnlyEdit));
  bob.exchange->sendVaultSyncRequest(id);
  // Bob's status is still completed from the first round, and settled() would accept that at once.
  // Waiting for it to change first makes sure the next wait sees the end of this round.
  ASSERT_TRUE(waitUntil([&] { return bob.exchange->status(id) != VaultSyncStatus::completed; }));
  ASSERT_TRUE(waitUntil([&] { return settled(alice, id) && settled(bob, id); }, 30000));
  ASSERT_EQ(alice.exchange->status(id), VaultSyncStatus::completed) << ::testing::PrintToString(alice.toasts);
  Vault onDisk;
  onDisk.open(alicePath, std::nullopt, "pw");
  // Read from disk, not from Alice's open vault. Granted carries Bob's title and ReadOnly keeps
  // hers. Other is still there although Bob's copy never contained it, so an item missing from a
  // limited copy is not taken as deleted.
  EXPECT_EQ(titles(onDisk), (std::vector<std::string>{"Granted by Bob", "Other", "Path", "ReadOnly", "Top"}));
  onDisk.close();
  const std::vector<SyncAuditEntry> audit = rights.vaultStorage(alicePath).loadAuditEntries();
  ASSERT_FALSE(audit.empty());
  EXPECT_EQ(audit.front().summary, "Vault synced successfully");
  EXPECT_EQ(audit.front().peerDeviceId, bob.identity().deviceId);
  EXPECT_EQ(audit.front().mappedUserId, user);
  EXPECT_EQ(audit.front().vaultId, id);
}

TEST_F(P2pVaultExchangeTest, AVaultCopyNobodyAskedForIsRefusedWithoutAQuestion) {
  alice.createVault("Tax", {"Receipt"});
  const std::string id = alice.app().controller().vaultList().byName("Tax")->vaultId;
  meet();
  // Alice pushes a copy Bob never approved: metadata and its chunk.
  alice.session->sendToPeer(ChannelMessage::ofText(toJsonText(json::object{{"type", "vault_transfer_metadata"},
                                                                           {"transferId", "t1"},
                                                                           {"vaultId", id},
                                                                           {"vaultName", "Tax"},
                                                                           {"encryptedTempPassword", "x"},
                                                                           {"syncPayloadFormat", 2}})));
  bool chunkSeen = false;
  QObject::connect(bob.session.get(), &P2pSyncSession::chunkReceived, [&] { chunkSeen = true; });
  // Same transfer id as the metadata, index 0 and marked as last: a whole transfer in one chunk,
  // so it is not held back for want of more data.
  alice.session->sendToPeer(ChannelMessage::ofBytes(encodeChunkFrame(kVaultChunkType, "t1", 0, true, asBytes("abc"))));
  // Once the chunk is known to have reached Bob's session, the missing dialog means a refusal and
  // not a message still on its way.
  ASSERT_TRUE(waitUntil([&] { return chunkSeen; }));
  QCoreApplication::processEvents();
  EXPECT_TRUE(bob.suggestedNames.empty());
  EXPECT_FALSE(bob.app().controller().vaultList().byId(id));
  EXPECT_EQ(bob.exchange->status(id), VaultSyncStatus::idle);
  EXPECT_FALSE(bob.exchange->stillRunning());
}

TEST_F(P2pVaultExchangeTest, ACancelWhileThePeerIsAskedWithdrawsTheQuestionAndChangesNothing) {
  const fs::path alicePath = alice.createVault("Work", {"Shared"});
  const std::string id = alice.app().controller().vaultList().byName("Work")->vaultId;
  const fs::path bobPath = bob.copyVaultFrom(alicePath);
  bob.holdApproval = true;
  meet();
  const std::string aliceBefore = fileBytes(alicePath / "vault");
  const std::string bobBefore = fileBytes(bobPath / "vault");

  alice.exchange->sendVaultSyncRequest(id);
  ASSERT_TRUE(waitUntil([&] { return bob.questions.size() == 1; }, 30000));
  EXPECT_EQ(alice.exchange->status(id), VaultSyncStatus::waitingForApproval);
  alice.exchange->cancelVaultSyncRequest(id);
  // Checked without waiting: the cancel takes effect on Alice's side immediately and does not
  // depend on Bob's reply.
  EXPECT_EQ(alice.exchange->status(id), VaultSyncStatus::canceled);
  // The first flag shows that the withdrawal reached Bob, the second that his held hook has gone
  // on to answer. The events processed next give the exchange the chance to act on that late yes,
  // and the unchanged files show that it did not.
  ASSERT_TRUE(waitUntil([&] { return bob.withdrawn && bob.heldAnswered; }));
  QCoreApplication::processEvents();
  EXPECT_FALSE(bob.exchange->stillRunning());
  EXPECT_EQ(fileBytes(alicePath / "vault"), aliceBefore);
  EXPECT_EQ(fileBytes(bobPath / "vault"), bobBefore);
  EXPECT_EQ(stagingEntries(), 0);
}

TEST_F(P2pVaultExchangeTest, ALinkDroppedInTheMiddleOfACopyLeavesNothingBehindOnEitherSide) {
  const fs::path alicePath = alice.createVault("Work", {"Shared"});
  const std::string id = alice.app().controller().vaultList().byName("Work")->vaultId;
  // Large enough for several chunks.
  alice.open(id).addItem({{"title", "Big"}, {"notes", std::string(400'000, 'n')}});
  // Had the dialog opened, this answer would have created the vault, so the checks for its absence
  // at the end have something to catch.
  bob.newVaultAnswer = NewVaultResult{"Work", "pw", false};
  meet();
  const std::string aliceBefore = fileBytes(alicePath / "vault");
  int chunks = 0;
  // Indices start at 0, so the link is cut while the second chunk is being delivered. The later
  // check for at least two chunks confirms that the copy had begun and was broken off midway, not
  // before it started.
  QObject::connect(bob.session.get(), &P2pSyncSession::chunkReceived,
                   [&](const QString&, const QString&, qint64 index, bool, const QByteArray&) {
                     ++chunks;
                     if (index == 1) bob.session->disconnectPeer();
                   });

  alice.exchange->sendVaultSyncRequest(id);
  ASSERT_TRUE(waitUntil([&] { return !bob.session->peerDeviceId() && !alice.session->peerDeviceId(); }, 30000));
  ASSERT_TRUE(waitUntil([&] { return !alice.exchange->stillRunning() && !bob.exchange->stillRunning(); }));
  EXPECT_GE(chunks, 2);
  EXPECT_EQ(alice.exchange->status(id), VaultSyncStatus::canceled);
  EXPECT_EQ(bob.exchange->status(id), VaultSyncStatus::canceled);
  EXPECT_FALSE(alice.app().p2pSessionBusy().vaultExchangeBusy);
  EXPECT_FALSE(bob.app().p2pSessionBusy().vaultExchangeBusy);
  // The rest of the copy finds no transfer: no dialog, no vault, no staging copy.
  QCoreApplication::processEvents();
  EXPECT_TRUE(bob.suggestedNames.empty());
  EXPECT_FALSE(bob.app().controller().vaultList().byId(id));
  EXPECT_EQ(fileBytes(alicePath / "vault"), aliceBefore);
  EXPECT_EQ(stagingEntries(), 0);
}

}  // namespace
}  // namespace ostrel
