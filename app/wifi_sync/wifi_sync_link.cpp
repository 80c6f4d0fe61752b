/*
 * Connects a Wi-Fi sync screen to the shared server, peer discovery, the trust store and the vault
 * sync coordinator. detectInterface loads the identity and creates the session; attach, discover
 * and pair give up without one. pair then confirms the peer, opens the channel and keeps the
 * client, which startExchanges hands to a new coordinator. A session that has been given a peer
 * cannot take another, so renewSession swaps in a fresh one and attaches the server routes again.
 * The shared alive_ flag lets work that resumes later see that the link is gone.
 */
#include "app/wifi_sync/wifi_sync_link.h"

#include <QHostAddress>
#include <QPointer>
#include <QWidget>
#include <chrono>
#include <optional>
#include <set>
#include <string>

#include "app/app/app_services.h"
#include "app/l10n/app_localizations.h"
#include "app/p2p_sync/trust_dialog.h"
#include "app/ui/navigation/modal_layer.h"
#include "app/utils/worker_task.h"
#include "app/wifi_sync/lan_network.h"
#include "app/wifi_sync/lan_peer_discovery.h"
#include "app/wifi_sync/sync_client.h"
#include "app/wifi_sync/sync_server.h"
#include "app/wifi_sync/wifi_peer_session.h"
#include "app/wifi_sync/wifi_vault_sync_coordinator.h"
#include "core/log.h"
#include "core/sync/app_logger.h"
#include "core/sync/trust_manager.h"

namespace ostrel {
namespace {

using namespace std::chrono_literals;

// How long the other device's owner may take to trust this one.
constexpr auto kConfirmLimit = 60s;
// Spacing of the polls both in pair and in the watcher of the open trust question.
constexpr auto kConfirmRetry = 1s;

// Screens attached to the one server; it listens while there is one.
int attachedScreens = 0;

// Callers do not await this, so the parameters are taken by value: the coroutine's frame keeps the
// client alive until the message has been sent.
QCoro::Task<> sendStopSync(std::shared_ptr<SyncClient> client, std::string reason = {}) {
  co_await client->stopSync(std::move(reason));
}

// While this owner's trust question is open, the other owner may decline
// this device on their side: the question is then closed unanswered.
QCoro::Task<> closeTrustQuestionOnPeerDecline(std::shared_ptr<SyncClient> client, std::shared_ptr<bool> alive,
                                              std::shared_ptr<bool> open, std::shared_ptr<bool> declined,
                                              std::shared_ptr<QPointer<QWidget>> shown) {
  while (*alive && *open) {
    co_await QCoro::sleepFor(kConfirmRetry);
    // Either flag can change during the sleep, so both are read again before the peer is asked.
    if (!*alive || !*open) co_return;
    QCoro::Task<bool> asking = client->hasDeclinedThisDevice();
    const bool no = co_await std::move(asking);
    if (!*alive || !*open || !no) continue;
    *declined = true;
    // The flag is set before the dialog closes, because closing lets pair go on, and pair reads
    // it. shown is empty if the dialog is already gone.
    if (ModalLayer* layer = *shown ? ModalLayer::of(*shown) : nullptr) layer->close(std::nullopt);
    co_return;
  }
}

class AppWifiSyncLink final : public WifiSyncLink {
 public:
  explicit AppWifiSyncLink(AppServices& services) : s_(services) {
    // This connection has no receiver object that would end it, so the handle is kept and the
    // destructor disconnects it; the lambda holds a bare this.
    trustRemoved_ = QObject::connect(&s_, &AppServices::trustRemoved,
                                     [this](const QString& deviceId) { endPairingWith(deviceId); });
  }

  ~AppWifiSyncLink() override {
    // The trust signal is cut first and alive_ cleared before the members are torn down, so
    // whatever these calls set off finds the link marked as gone.
    QObject::disconnect(trustRemoved_);
    *alive_ = false;
    if (discovery_) discovery_->abort();
    if (coordinator_) coordinator_->dispose();
    if (token_) detach();
  }

  QCoro::Task<std::optional<LanInterfaceInfo>> detectInterface() override {
    // Copied to the coroutine frame, since the member cannot be read once the link is destroyed.
    const std::shared_ptr<bool> alive = alive_;
    TrustManager* trust = &s_.trustManager();
    const Settings settings = *s_.settings().settings();
    struct Loaded {
      SharedIdentity shared;
      std::shared_ptr<const DeviceIdentity> identity;
    };
    // Named, never a temporary inside co_await: g++ 12 destroys those twice.
    auto load = [trust, settings]() -> std::optional<Loaded> {
      // A failure is turned into an empty result here, on the worker, so the awaiting side has one
      // case to test.
      try {
        return Loaded{trust->getIdentityForSharing(settings), trust->getDeviceIdentity()};
      } catch (const std::exception& e) {
        AppLogger::error("Device identity unavailable", e.what());
        return std::nullopt;
      }
    };
    QCoro::Task<std::optional<Loaded>> loading = runOnWorker(std::move(load));
    std::optional<Loaded> loaded = co_await std::move(loading);
    // Without an identity this device can neither prove itself nor seal.
    if (!*alive || !loaded) co_return std::nullopt;
    // Kept in members so renewSession can create further sessions without loading the identity
    // again.
    shared_ = loaded->shared;
    identity_ = loaded->identity;
    session_ = std::make_shared<WifiPeerSession>(shared_, identity_);
    co_return detectLanInterface(*s_.networkInfo());
  }

  LanAddressSet localAddresses() override { return listLocalLanIpv4Addresses(*s_.networkInfo()); }

  // Never waits: the daemon's answer comes on the mDNS layer's own thread.
  bool mdnsAvailable() override { return s_.mdns() && s_.mdns()->available(); }

  void whenMdnsSettled(std::function<void()> settled) override {
    if (!s_.mdns()) return settled();
    s_.mdns()->whenSettled([alive = alive_, settled = std::move(settled)] {
      if (*alive) settled();
    });
  }

  void startAdvertising() override {
    if (!advertiser_) advertiser_ = std::make_unique<LanMdnsAdvertiser>(s_.mdns());
    advertiser_->start(defaultLanDeviceName(*s_.networkInfo()));
  }

  void stopAdvertising() override {
    if (advertiser_) advertiser_->stop();
  }

  QCoro::Task<bool> isSelf(QString host, LanAddressSet ownAddresses) override {
    co_return co_await isLanPeerSelf(std::move(host), std::move(ownAddresses));
  }

  std::map<std::string, std::string> localVaults() const override {
    std::map<std::string, std::string> vaults;
    for (auto& [id, name] : s_.controller().vaultList().idsToNames()) vaults[id] = name;
    return vaults;
  }

  void rescanLocalVaults(std::function<void()> done) override { s_.controller().vaultList().update(std::move(done)); }

  void attach(const LanInterfaceInfo& interface, WifiSyncScreenHandlers handlers) override {
    // detectInterface must have succeeded first; without a session there are no routes to serve.
    if (!session_) return;
    handlers_ = std::move(handlers);
    address_ = QHostAddress(QString::fromStdString(interface.address));
    SyncServer& server = s_.wifiSyncServer();
    if (!server.listen(address_)) log::warn("wifi", "the Wi-Fi sync port cannot be bound");
    // Counted before attachRoutes sets the token, so attaching the same screen twice adds one to
    // the count, not two.
    if (!token_) ++attachedScreens;
    attachRoutes();
    server.setOnFirstConnection(handlers_.onFirstConnection);
  }

  void detach() override {
    // The token marks whether this screen was counted, so a second call, or the destructor after
    // it, cannot lower the count again.
    if (!token_) return;
    SyncServer& server = s_.wifiSyncServer();
    server.setOnFirstConnection({});
    server.detach(*token_);
    token_.reset();
    // With two screens attached the count goes from 2 to 1 and the server keeps listening; the
    // last one to leave stops it.
    if (--attachedScreens == 0) server.stop();
  }

  void clearFirstConnection() override {
    if (token_) s_.wifiSyncServer().setOnFirstConnection({});
  }

  void expectContact(const QString& host) override {
    if (token_) s_.wifiSyncServer().setExpectedContact(hostKey(host));
  }

  void rearmFirstConnection() override {
    if (token_ && handlers_.onFirstConnection) s_.wifiSyncServer().setOnFirstConnection(handlers_.onFirstConnection);
  }

  QCoro::Task<std::optional<QString>> discover(LanInterfaceInfo interface) override {
    if (!session_) co_return std::nullopt;
    if (discovery_) discovery_->abort();
    // The local pointer keeps this search alive through the await, even if another call replaces
    // discovery_ meanwhile.
    auto discovery = std::make_shared<LanPeerDiscovery>(s_.networkInfo(), s_.mdns(), session_);
    discovery_ = discovery;
    std::optional<LanPeerProbeResult> found = co_await discovery->discover(std::move(interface));
    if (!found) co_return std::nullopt;
    co_return found->host;
  }

  void abortDiscovery() override {
    if (discovery_) discovery_->abort();
  }

  QCoro::Task<WifiPairResult> pair(QString host, QWidget* context, std::function<void()> onWaiting) override {
    using Outcome = WifiPairResult::Outcome;
    const std::shared_ptr<bool> alive = alive_;
    // The widget may be destroyed during the awaits below, so it is tracked rather than held as a
    // bare pointer.
    const QPointer<QWidget> guard(context);
    if (!session_) co_return WifiPairResult{Outcome::unreachable, {}};
    // Held so that a session swapped in during the awaits can be told apart from this one further
    // down.
    std::shared_ptr<WifiPeerSession> session = session_;
    auto client = std::make_shared<SyncClient>(host, session);
    // Makes the client reachable for cancelPairing until this coroutine ends, by whichever return.
    const PairingEntry entry(pairings_, hostKey(host), client);
    WifiHello hello;
    try {
      hello = co_await client->hello();
    } catch (const std::exception& e) {
      log::info("wifi", std::string("hello failed: ") + e.what());
      // A cancelled request may also surface as an exception, and is then reported as declined,
      // not as unreachable.
      if (client->cancelled()) co_return WifiPairResult{Outcome::declined, {}};
      co_return WifiPairResult{Outcome::unreachable, {}};
    }
    if (!*alive || client->cancelled()) co_return WifiPairResult{Outcome::declined, {}};
    // This device answered itself, as can happen when its own address is tried.
    if (hello.deviceId == session->ownHello().deviceId) co_return WifiPairResult{Outcome::self, {}};

    TrustManager* trust = &s_.trustManager();
    auto validate = [trust, hello] {
      return trust->validatePeerCertificate(hello.certificate, hello.deviceId, hello.fingerprint);
    };
    QCoro::Task<TrustValidationResult> validating = runOnWorker(std::move(validate));
    const TrustValidationResult validation = co_await std::move(validating);
    if (!*alive || client->cancelled()) co_return WifiPairResult{Outcome::declined, {}};
    if (validation.kind == TrustValidationResult::Kind::outdatedPeerIdentity)
      co_return WifiPairResult{Outcome::outdatedIdentity, {}};
    if (validation.kind == TrustValidationResult::Kind::certificateChanged)
      co_return WifiPairResult{Outcome::certificateChanged, {}};
    if (validation.kind == TrustValidationResult::Kind::requiresApproval) {
      // The question needs a widget to appear on; without one nobody can approve, which counts as
      // declined.
      if (!guard) co_return WifiPairResult{Outcome::declined, {}};
      auto accepted = std::make_shared<bool>(false);
      TrustDialogPeer peer{QString::fromStdString(hello.deviceId), QString::fromStdString(hello.deviceName),
                           QString::fromStdString(hello.fingerprint), QString::fromStdString(hello.certificate),
                           appTextsOrEnglish(guard).trustIntroWifi()};
      std::function<void(bool)> answered = [accepted](bool yes) { *accepted = yes; };
      auto shown = std::make_shared<QPointer<QWidget>>();
      auto open = std::make_shared<bool>(true);
      auto peerDeclined = std::make_shared<bool>(false);
      // The dialog task starts before the watcher and is awaited after it, so both run side by
      // side. The flags and shown are shared pointers because the watcher can outlive this frame.
      QCoro::Task<> asking = showTrustDialog(guard, std::move(peer), std::move(answered), shown.get());
      closeTrustQuestionOnPeerDecline(client, alive, open, peerDeclined, shown);
      co_await std::move(asking);
      *open = false;
      if (!*alive || client->cancelled()) co_return WifiPairResult{Outcome::declined, {}};
      // Declined over there first: nothing is stored here, even when Trust
      // was pressed as the answer came.
      if (*peerDeclined) {
        renewSession();
        co_return WifiPairResult{Outcome::peerDeclined, {}};
      }
      if (!*accepted) {
        // From now on the declined route answers true for this host, until forgetDeclines or a
        // later acceptance.
        declinedHosts_.insert(hostKey(host));
        co_return WifiPairResult{Outcome::declined, {}};
      }
      declinedHosts_.erase(hostKey(host));
      auto store = [trust, hello]() -> std::optional<std::string> {
        try {
          trust->trustDevice(hello.deviceId, hello.deviceName, hello.certificate, hello.fingerprint);
          return std::nullopt;
        } catch (const std::exception& e) {
          AppLogger::error("Failed to trust device", e.what());
          return std::string(e.what());
        }
      };
      QCoro::Task<std::optional<std::string>> storing = runOnWorker(std::move(store));
      const std::optional<std::string> failure = co_await std::move(storing);
      if (!*alive) co_return WifiPairResult{Outcome::declined, {}};
      if (failure) co_return WifiPairResult{Outcome::trustNotSaved, {}, QString::fromStdString(*failure)};
    }
    // Read back from the store, so a device trusted earlier and one stored just now take the same
    // path.
    const std::optional<TrustedDevice> record = trust->getTrustedDevice(hello.deviceId);
    // Another pairing of this screen got there first.
    if (!record || session != session_ || session->peerHost()) co_return WifiPairResult{Outcome::declined, {}};
    // setPeer has to precede establish, which compares the record with the peer's hello.
    session->setPeer(host, hello);
    if (!session->establish(*record)) {
      // The session now has a peer it cannot give up, so later attempts need a new one.
      renewSession();
      co_return WifiPairResult{Outcome::declined, {}};
    }

    // Both owners must agree, and the other may not have answered yet. listVaults doubles as the
    // probe: success means paired, not ready means ask again, and a refusal or other error ends
    // the pairing.
    const auto deadline = std::chrono::steady_clock::now() + kConfirmLimit;
    bool waiting = false;
    while (true) {
      try {
        std::map<std::string, std::string> vaults = co_await client->listVaults();
        // Its trust was removed meanwhile: the pairing has ended.
        if (!*alive || session != session_) co_return WifiPairResult{Outcome::declined, {}};
        // Set only on success, so client_ stands for a finished pairing in stopSync, listVaults
        // and startExchanges.
        client_ = client;
        peerName_ = QString::fromStdString(record->deviceName);
        co_return WifiPairResult{Outcome::paired, std::move(vaults)};
      } catch (const WifiPeerNotReadyError&) {
        if (!*alive) co_return WifiPairResult{Outcome::declined, {}};
        // Told once, on the first not-ready answer, however many polls follow.
        if (!waiting && onWaiting) onWaiting();
        waiting = true;
      } catch (const WifiPeerDeclinedError&) {
        if (!*alive) co_return WifiPairResult{Outcome::declined, {}};
        renewSession();
        co_return WifiPairResult{Outcome::peerDeclined, {}};
      } catch (const std::exception& e) {
        log::info("wifi", std::string("listVaults failed: ") + e.what());
        if (*alive) renewSession();
        if (client->cancelled()) co_return WifiPairResult{Outcome::declined, {}};
        co_return WifiPairResult{Outcome::unreachable, {}};
      }
      // Gives up when the next poll would begin past the limit: at 59.5 s, 59.5 + 1 exceeds 60 and
      // the loop ends.
      if (std::chrono::steady_clock::now() + kConfirmRetry > deadline) break;
      co_await client->pause(kConfirmRetry);
      if (!*alive) co_return WifiPairResult{Outcome::declined, {}};
      if (client->cancelled()) {
        renewSession();
        co_return WifiPairResult{Outcome::declined, {}};
      }
    }
    renewSession();
    co_return WifiPairResult{Outcome::notConfirmed, {}};
  }

  void cancelPairing(const QString& host) override {
    const auto it = pairings_->find(hostKey(host));
    if (it == pairings_->end()) return;
    // A copy: cancelling may end the pairing, which leaves the map.
    const std::shared_ptr<SyncClient> client = it->second;
    client->cancel();
  }

  void forgetDeclines() override { declinedHosts_.clear(); }

  QCoro::Task<std::map<std::string, std::string>> listVaults() override {
    // Throws rather than returning an empty map, which would read as a peer with no vaults.
    if (!client_) throw WifiTransportError("no peer");
    std::shared_ptr<SyncClient> client = client_;
    co_return co_await client->listVaults();
  }

  void stopSync() override {
    if (client_) sendStopSync(client_);
  }

  void startExchanges(std::map<std::string, std::string> remoteVaults, WifiExchangeCallbacks callbacks) override {
    if (!client_ || !session_) return;
    WifiVaultSyncDependencies d;
    d.services = &s_;
    d.peer = client_;
    // The key callbacks hold this pairing's session, so a later renewSession does not change the
    // keys under a running exchange.
    std::shared_ptr<WifiPeerSession> session = session_;
    d.wrapTransferKey = [session](ByteView key) { return session->wrapTransferKey(key); };
    d.unwrapTransferKey = [session](const std::string& wrapped) { return session->unwrapTransferKey(wrapped); };
    d.peerName = peerName_;
    coordinator_ = std::make_unique<WifiVaultSyncCoordinator>(
        std::move(remoteVaults),
        WifiVaultSyncCallbacks{std::move(callbacks.onStatusChanged), std::move(callbacks.onSyncFinished),
                               std::move(callbacks.onVaultListsChanged), [](const QString&) {},
                               std::move(callbacks.onPeerDeclined)},
        std::move(d));
  }

  bool hasExchanges() const override { return coordinator_ != nullptr; }
  void setRemoteVaults(std::map<std::string, std::string> vaults) override {
    if (coordinator_) coordinator_->setRemoteVaults(std::move(vaults));
  }
  bool canSyncVault(const std::string& vaultId) const override {
    return coordinator_ && coordinator_->canSyncVault(vaultId);
  }
  QCoro::Task<> startSync(std::string vaultId, QWidget* context) override {
    if (coordinator_) co_await coordinator_->startSync(std::move(vaultId), context);
  }
  QCoro::Task<> cancelVaultSync(std::string vaultId) override {
    if (coordinator_) co_await coordinator_->cancelVaultSync(std::move(vaultId));
  }

  void disposeExchanges() override {
    // dispose comes first, while the coordinator is still owned here. After release the member is
    // null, so hasExchanges is false at once although the object lives until the event loop
    // deletes it.
    if (coordinator_) coordinator_->dispose();
    // Deleted later: one of its own tasks may be what ends the screen.
    if (coordinator_) coordinator_.release()->deleteLater();
    client_.reset();
    renewSession();
  }

 private:
  // Removed trust ends the pairing at once: the peer is told while the
  // channel still stands, then its commands meet a fresh session, as a
  // stranger's do. An empty id stands for every device.
  void endPairingWith(const QString& deviceId) {
    // A session has a peer hello once setPeer has run; before that there is no pairing to end.
    if (!session_ || !session_->peerHello()) return;
    if (!deviceId.isEmpty() && deviceId.toStdString() != session_->peerHello()->deviceId) return;
    log::info("wifi", "the paired device is no longer trusted: ending the pairing");
    // Must come before disposeExchanges, which resets client_; the sending coroutine keeps its own
    // copy.
    if (client_) sendStopSync(client_, std::string(kSyncEndTrustWithdrawn));
    disposeExchanges();
    if (handlers_.onTrustRemoved) handlers_.onTrustRemoved();
  }

  // A fresh pairing: a new nonce, no peer, no channel.
  void renewSession() {
    if (!identity_) return;
    session_ = std::make_shared<WifiPeerSession>(shared_, identity_);
    // The server still holds the previous session in its routes, so an attached screen must
    // register them anew.
    if (token_) attachRoutes();
  }

  void attachRoutes() {
    SyncServer& server = s_.wifiSyncServer();
    // Swaps the token without touching attachedScreens: the screen stays counted and the server
    // keeps listening.
    if (token_) server.detach(*token_);
    SyncServerRoutes routes;
    routes.session = session_;
    const std::shared_ptr<bool> alive = alive_;
    routes.declined = [this, alive](const QString& remote) { return *alive && declinedHosts_.contains(remote); };
    routes.listVaults = [this, alive] { return *alive ? localVaults() : std::map<std::string, std::string>{}; };
    // The exchanges are served only while the screen is shown and paired.
    routes.vaultSyncStart = [this, alive](WifiSyncStartFields fields) {
      QWidget* context = *alive && handlers_.context ? handlers_.context() : nullptr;
      if (coordinator_ && context) coordinator_->handlePeerSyncStart(std::move(fields), context);
    };
    routes.vaultSyncPayload = [this, alive](WifiSyncPayloadFields fields) {
      if (*alive && coordinator_ && handlers_.context && handlers_.context())
        coordinator_->handlePeerPayload(std::move(fields));
    };
    routes.vaultSyncResult = [this, alive](WifiSyncResultFields fields) {
      if (*alive && coordinator_ && handlers_.context && handlers_.context()) coordinator_->handlePeerResult(fields);
    };
    routes.vaultSyncCancel = [this, alive](WifiSyncCancelFields fields) {
      if (*alive && coordinator_ && handlers_.context && handlers_.context()) coordinator_->handlePeerCancel(fields);
    };
    routes.stopSync = [this, alive](const std::string& reason) {
      // The reason is reduced to one flag: true when the peer ended because trust was withdrawn,
      // false for any other text.
      if (*alive && handlers_.onStopSync) handlers_.onStopSync(reason == kSyncEndTrustWithdrawn);
    };
    token_ = server.attach(std::move(routes));
  }

  // How the server names a host: the address's own text.
  static QString hostKey(const QString& host) {
    // An IPv4 address written in its IPv6-mapped form gives the same key as the plain dotted form.
    // Text that is not an IPv4 address, such as a host name, is returned unchanged.
    bool ipv4 = false;
    const quint32 address = QHostAddress(host).toIPv4Address(&ipv4);
    return ipv4 ? QHostAddress(address).toString() : host;
  }

  // The clients of the pairings under way, by host, for cancelPairing; an
  // entry leaves with the pairing (the map may outlive this link).
  using Pairings = std::map<QString, std::shared_ptr<SyncClient>>;
  // Scope guard: registers the client on construction and removes it on destruction. It shares
  // ownership of the map, so it can still clean up after the link is gone.
  class PairingEntry {
   public:
    PairingEntry(std::shared_ptr<Pairings> pairings, QString host, std::shared_ptr<SyncClient> client)
        : pairings_(std::move(pairings)), host_(std::move(host)), client_(client) {
      (*pairings_)[host_] = std::move(client);
    }
    ~PairingEntry() {
      const auto it = pairings_->find(host_);
      // A second pairing with the same host overwrites the entry, so the first one must not erase
      // it: the comparison leaves the newer client in place.
      if (it != pairings_->end() && it->second == client_) pairings_->erase(it);
    }
    PairingEntry(const PairingEntry&) = delete;
    PairingEntry& operator=(const PairingEntry&) = delete;

   private:
    std::shared_ptr<Pairings> pairings_;
    QString host_;
    std::shared_ptr<SyncClient> client_;
  };

  AppServices& s_;
  std::shared_ptr<Pairings> pairings_ = std::make_shared<Pairings>();
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  // Hosts this screen's owner declined, until stage 1 is left.
  std::set<QString> declinedHosts_;
  SharedIdentity shared_;
  std::shared_ptr<const DeviceIdentity> identity_;
  std::shared_ptr<WifiPeerSession> session_;
  std::unique_ptr<LanMdnsAdvertiser> advertiser_;
  std::shared_ptr<LanPeerDiscovery> discovery_;
  QHostAddress address_;
  std::optional<int> token_;
  WifiSyncScreenHandlers handlers_;
  std::shared_ptr<SyncClient> client_;
  QString peerName_;
  std::unique_ptr<WifiVaultSyncCoordinator> coordinator_;
  QMetaObject::Connection trustRemoved_;
};

}  // namespace

// The link keeps a reference to services, which must therefore outlive it.
std::unique_ptr<WifiSyncLink> makeWifiSyncLink(AppServices& services) {
  return std::make_unique<AppWifiSyncLink>(services);
}

}  // namespace ostrel
