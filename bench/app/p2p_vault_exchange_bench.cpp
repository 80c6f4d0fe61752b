// The vault exchange of peer-to-peer sessions: two sessions of this process
// meet through the test signalling server on loopback (webrtcbin when its
// plug-ins are there, else the relay) and exchange a 10,000-item vault both
// ways, each side merging the other's copy. Counters: the exchange's time;
// the raw channel time for the same bytes (the two sealed copies as chunk
// frames, with the same back-pressure); one merge of such a copy done
// locally; the sealed copy's size; and the rise of the process's peak
// memory during the exchange (both sides live in this process, so the bound
// is twice the two sealed copies). Needs node and tests/peers/node_modules.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <filesystem>
#include <fstream>
#include <memory>

#include "app/app/app_services.h"
#include "app/p2p_sync/p2p_vault_exchange.h"
#include "app/sync/vault_sync_transfer.h"
#include "core/app_dirs.h"
#include "core/controllers/controller.h"
#include "core/crypto/encryption.h"
#include "core/crypto/sync_transfer_crypto.h"
#include "core/vault/vault.h"
#include "core/vault/vault_list.h"
#include "platform/linux/gst_rtc_link.h"
#include "platform/linux/in_memory_key_store.h"
#include "platform/linux/qsettings_preference_store.h"
#include "tests/support/signaling_test_server.h"

namespace ostrel {
namespace {

namespace fs = std::filesystem;
constexpr int kItems = 10'000;

bool spinUntil(const std::function<bool()>& done, int timeoutMs = 120000) {
  QDeadlineTimer deadline(timeoutMs);
  while (!done()) {
    if (deadline.hasExpired()) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  }
  return true;
}

// Peak resident memory in KiB; resetPeak starts a new peak (Linux 4.0+).
long peakKib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  // The line reads like "VmHWM:   12345 kB". Dropping the six characters of the label leaves
  // blanks, digits and the unit; stol skips the blanks and stops at the unit. Without such a line
  // the result is 0, and the rise computed from it is 0 too.
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  return 0;
}
// The temporary stream is closed at the end of the statement, which writes the value out before
// the caller reads the new peak.
void resetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

// Keeps what it holds for the run, as the session's identity needs of a real
// key store.
class LastingKeyStore : public platform::InMemoryKeyStore {
 public:
  bool keepsEntriesAfterExit() const override { return true; }
};

// One side of the exchange, with its own folder, settings, keys and services. Call useServer,
// trust and openVault before openSession, as the bench does, so that the session starts with its
// server, its trusted peer and its vault in place.
struct Device {
  explicit Device(const std::string& name) : deviceName(name) {
    const fs::path dir = folder.path().toStdString();
    fs::create_directories(dir / "Vaults");
    AppServices::Options options;
    options.vaultsDirectory = [dir] { return dir / "Vaults"; };
    options.syncStorageDir = [dir] { return dir; };
    auto prefs = std::make_shared<platform::QSettingsPreferenceStore>(QString::fromStdString((dir / "p.ini").string()));
    services = std::make_unique<AppServices>(AppServices::Stores{prefs, std::make_shared<LastingKeyStore>(), false},
                                             std::move(options));
    // Comes before useServer and trust, which dereference the current settings.
    services->settings().loadRecord();
  }
  ~Device() {
    // The exchange holds a raw pointer to the session, and both hold pointers into the services,
    // so they go in this order. The vaults are closed after that, when neither can use them, and
    // while the services still exist.
    exchange.reset();
    session.reset();
    services->controller().openVaultList().closeVaults();
  }
  fs::path vaults() const { return fs::path(folder.path().toStdString()) / "Vaults"; }

  void useServer(const QString& url) {
    // Edits a copy and saves it, so that holders of the current settings object do not see it
    // change under them.
    auto settings = std::make_shared<Settings>(*services->settings().settings());
    settings->signalingServers = {{url.toStdString(), false, false}};
    settings->deviceName = deviceName;
    services->settings().saveSettings(settings);
    services->signalingConnections().refreshFromSettings();
  }
  // Trust set here goes one way: this device learns the peer's identity. The bench calls it on
  // both devices, since each has to prove itself to the other.
  void trust(Device& peer) {
    const SharedIdentity theirs =
        peer.services->trustManager().getIdentityForSharing(*peer.services->settings().settings());
    services->trustManager().trustDevice(theirs.deviceId, theirs.deviceName, theirs.certificate, theirs.fingerprint);
  }
  void openVault(const fs::path& path) {
    auto vault = std::make_unique<Vault>();
    vault->open(path, std::nullopt, "pw");
    services->controller().openVaultList().openVault(std::move(vault));
    services->controller().vaultList().update();
  }
  void openSession(bool webrtc) {
    P2pSyncSession::Dependencies d;
    // The closures below keep this raw pointer. It stays valid because the destructor resets the
    // session before the services go.
    AppServices* own = services.get();
    d.settings = [own] { return own->settings().settings(); };
    d.saveSettings = [own](std::shared_ptr<Settings> s) { own->settings().saveSettings(std::move(s)); };
    d.signaling = &own->signalingConnections();
    d.coordinator = &own->syncIncomingRequests();
    d.trust = &own->trustManager();
    d.busy = &own->p2pSessionBusy();
    // Without the plug-ins rtc stays unset and the fallback delay below is zero, so no time is
    // spent waiting for a data channel that cannot open. With them the channel gets 30 seconds.
    if (webrtc) d.rtc = std::make_shared<platform::GstRtcLinkFactory>();
    d.iceConfiguration = [](QString, bool) -> QCoro::Task<platform::RtcConfiguration> {
      platform::RtcConfiguration configuration;
      configuration.localAddresses = {"127.0.0.1"};
      co_return configuration;
    };
    d.fallbackDelay = std::chrono::seconds(webrtc ? 30 : 0);
    session = std::make_unique<P2pSyncSession>(std::move(d), P2pSyncSession::Inputs{});
    P2pVaultExchange::Hooks hooks;
    // This hook and the next answer at once what would otherwise need a decision, so the exchange
    // runs unattended. The coroutine lambdas capture nothing: captures live in the closure, not in
    // the coroutine's frame, and could be gone after a suspension.
    hooks.rightsContext = [](std::string, QString, fs::path path) -> QCoro::Task<std::optional<RightsSyncContext>> {
      RightsSyncContext context;
      context.vaultPath = path;
      context.fullSyncConfirmed = true;
      co_return context;
    };
    hooks.approveRequest = [](VaultSyncRequestQuestion) -> QCoro::Task<bool> { co_return true; };
    // Made before the session starts, so that it is there for the first thing the session
    // receives.
    exchange = std::make_unique<P2pVaultExchange>(session.get(), services.get(), std::move(hooks));
    session->start();
  }

  std::string deviceName;
  // Members are destroyed from the last to the first, so the folder outlives the services that
  // keep files in it.
  QTemporaryDir folder;
  std::unique_ptr<AppServices> services;
  std::unique_ptr<P2pSyncSession> session;
  std::unique_ptr<P2pVaultExchange> exchange;
};

void BM_VaultExchangeBothWays10kItems(benchmark::State& state) {
  if (const std::string why = testing::SignalingTestServer::skipReason(); !why.empty())
    return state.SkipWithError(why.c_str());
  // A cheap key derivation, set before the vault is created, so that deriving keys weighs little
  // in the times.
  setVaultArgon2idWriteParams({8, 1, 1});
  const bool webrtc = platform::GstRtcLinkFactory().missingComponents().empty();
  testing::SignalingTestServer server;
  if (!server.start()) return state.SkipWithError("the signalling server did not start");
  // Staging copies go under the support folder, as in the program.
  QTemporaryDir support;
  setAppDirectories({support.path().toStdString(), support.path().toStdString()});
  Device a("A");
  Device b("B");
  a.useServer(server.url());
  b.useServer(server.url());
  a.trust(b);
  b.trust(a);

  fs::path pathA;
  std::string id;
  {
    // The vault is saved and closed before it is copied, so both devices start from the same files
    // and share one vault id, by which the exchange is requested and followed on both sides. The
    // notes alone come to 10,000 x 200 characters, about 2 MB.
    Vault vault;
    vault.create(a.vaults() / "Big.ostrel", "pw");
    for (int i = 0; i < kItems; ++i)
      vault.insertItemIntoTree({{"title", "Item " + std::to_string(i)}, {"notes", std::string(200, 'x')}},
                               std::nullopt);
    vault.save();
    pathA = vault.path();
    id = vault.id();
    vault.close();
  }
  fs::copy(pathA, b.vaults() / pathA.filename(), fs::copy_options::recursive);
  a.openVault(pathA);
  b.openVault(b.vaults() / pathA.filename());

  a.openSession(webrtc);
  b.openSession(webrtc);
  // The steps build on one another: both at the server, a code from the master, the slave joining
  // with it, both peers proven, then the data channel. Each wait has its own message, so a failure
  // names the step that got stuck.
  if (!spinUntil([&] { return a.session->serverReady() && b.session->serverReady(); }))
    return state.SkipWithError("not connected");
  a.session->startAsMaster();
  if (!spinUntil([&] { return a.session->sessionCode().has_value(); })) return state.SkipWithError("no code");
  b.session->joinAsSlave(*a.session->sessionCode());
  if (!spinUntil([&] { return a.session->peerProven() && b.session->peerProven(); }))
    return state.SkipWithError("the peers did not prove themselves");
  // Skipped on the relay, where no link would ever open.
  if (webrtc && !spinUntil([&] { return a.session->isLinkOpen() && b.session->isLinkOpen(); }))
    return state.SkipWithError("the data channel did not open");

  // One merge of such a copy, locally, without the channel.
  double mergeMs = 0;
  std::size_t sealedBytes = 0;
  {
    auto prepared = std::make_shared<std::optional<PreparedVaultData>>();
    bool done = false;
    // State goes in as parameters because a coroutine copies those into its frame, while captures
    // would die with this temporary lambda at the first suspension. The returned task is dropped,
    // so the flag tells when the work is over.
    [](AppServices* s, fs::path p, std::shared_ptr<std::optional<PreparedVaultData>> out, bool* flag) -> QCoro::Task<> {
      *out = co_await prepareVaultForSync(*s, p, nullptr);
      *flag = true;
    }(b.services.get(), b.vaults() / pathA.filename(), prepared, &done);
    if (!spinUntil([&] { return done; }) || !*prepared) return state.SkipWithError("no copy");
    Bytes sealed = sealSyncTransferPayload(asBytes((*prepared)->serialized), (*prepared)->transferKey);
    // Taken before the bytes are moved into the merge; the raw channel run and the size counter
    // need it later.
    sealedBytes = sealed.size();
    auto key = std::make_shared<SecureBytes>((*prepared)->transferKey.clone());
    removeStagingFolder((*prepared)->stagingPath);
    QElapsedTimer timer;
    // Starts after the copy is prepared and sealed, so mergeMs holds opening and merging, in
    // milliseconds.
    timer.start();
    bool merged = false;
    [](AppServices* s, std::shared_ptr<SecureBytes> k, Bytes bytes, std::string vaultId, bool* flag) -> QCoro::Task<> {
      // Hands out a clone, so the key is still there if it is asked for again.
      UnwrapTransferKey unwrap = [k](const std::string&) { return std::optional<SecureBytes>(k->clone()); };
      co_await syncVaultFromTransfer(*s, false, unwrap, std::move(bytes), "w", std::nullopt, std::nullopt, vaultId);
      *flag = true;
    }(a.services.get(), key, std::move(sealed), id, &merged);
    if (!spinUntil([&] { return merged; })) return state.SkipWithError("the local merge did not end");
    mergeMs = static_cast<double>(timer.nsecsElapsed()) / 1e6;
  }

  // The raw channel for the same bytes: both copies as frames, one way each.
  double rawMs = 0;
  {
    std::size_t received = 0;
    // Connected to both sessions, so received adds up the payloads of both directions, without
    // frame headers.
    auto count = [&](const QString&, const QString&, qint64, bool, const QByteArray& payload) {
      received += static_cast<std::size_t>(payload.size());
    };
    const auto ca = QObject::connect(a.session.get(), &P2pSyncSession::chunkReceived, count);
    const auto cb = QObject::connect(b.session.get(), &P2pSyncSession::chunkReceived, count);
    const Bytes payload(kChunkPayloadMaxBytes, 0x5A);
    QElapsedTimer timer;
    timer.start();
    std::size_t sent = 0;
    std::int64_t index = 0;
    // Each round sends one frame each way, so sent counts the bytes of one direction and the wait
    // below expects twice that. The size is rounded up to whole frames: 3,000,000 sealed bytes in
    // 61,440-byte payloads would take 49 rounds, or 3,010,560 bytes each way.
    while (sent < sealedBytes) {
      for (P2pSyncSession* s : {a.session.get(), b.session.get()}) {
        // Uses the exchange's own queue limit, so that the raw time and the exchange's time are
        // held back alike.
        while (s->channelBufferedAmount() > P2pVaultExchange::kMaxQueuedBytes)
          QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        // Unknown transfer ids: the exchange ignores them.
        s->sendToPeer(ChannelMessage::ofBytes(encodeChunkFrame(kVaultChunkType, "raw", index, false, payload)));
      }
      sent += payload.size();
      ++index;
    }
    if (!spinUntil([&] { return received >= 2 * sent; })) return state.SkipWithError("raw frames lost");
    rawMs = static_cast<double>(timer.nsecsElapsed()) / 1e6;
    // The handler writes to a local of this block. Left connected, it would be called for the
    // exchange's chunks below, after that local is gone.
    QObject::disconnect(ca);
    QObject::disconnect(cb);
  }

  for (auto _ : state) {
    // The peak is reset before it is read, so before is close to the memory in use now, and the
    // earlier merge and raw run do not hide the rise.
    resetPeak();
    const long before = peakKib();
    QElapsedTimer timer;
    timer.start();
    // The request goes out from one side; the other approves it through its hook. The clock stops
    // when both sides report completion and neither is still running.
    a.exchange->sendVaultSyncRequest(id);
    const auto settled = [&](Device& d) {
      return d.exchange->status(id) == VaultSyncStatus::completed && !d.exchange->stillRunning();
    };
    if (!spinUntil([&] { return settled(a) && settled(b); })) return state.SkipWithError("the exchange did not end");
    state.SetIterationTime(static_cast<double>(timer.nsecsElapsed()) / 1e9);
    // Each iteration overwrites this counter, so the report shows the rise of the last one, not
    // the highest.
    state.counters["peakRiseMiB"] = static_cast<double>(peakKib() - before) / 1024.0;
  }
  state.counters["sealedMiB"] = static_cast<double>(sealedBytes) / (1024.0 * 1024.0);
  state.counters["rawChannelMs"] = rawMs;
  state.counters["localMergeMs"] = mergeMs;
  state.counters["webrtc"] = webrtc ? 1 : 0;
}
// Vault, sessions, local merge and raw run are set up once per call of the function; the three
// iterations repeat just the exchange over the same open sessions.
BENCHMARK(BM_VaultExchangeBothWays10kItems)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
}  // namespace ostrel
