#pragma once

// What the Wi-Fi sync screen needs of the network, the server, the pairing
// and the vault exchanges, behind one interface: the program's link
// (makeWifiSyncLink) over the real services, and scripted ones in tests.
// UI thread only; every task may outlive the screen, so callers check that
// they are still shown when it returns.

#include <QCoro/QCoroTask>
#include <QString>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "core/sync/lan_interfaces.h"
#include "core/sync/vault_sync_completion_batch.h"

class QWidget;

namespace ostrel {

class AppServices;

// What the screen tells the link it serves: the answer to "stopSync" and the
// first other device whose request reached this device's server.
struct WifiSyncScreenHandlers {
  std::function<void(const QString& remoteAddress)> onFirstConnection;
  // `trustWithdrawn`: the peer said it no longer trusts this device.
  std::function<void(bool trustWithdrawn)> onStopSync;
  // Where the owner is asked before an exchange the peer started.
  std::function<QWidget*()> context;
  // The paired device is no longer trusted: the link has told it and ended
  // the pairing; whatever it sends now is refused as from a stranger.
  std::function<void()> onTrustRemoved;
};

// The end of one attempt to pair with a host.
struct WifiPairResult {
  enum class Outcome {
    paired,              // vaults holds the peer's list
    unreachable,         // no answer within the connection limit
    self,                // the host is this device
    declined,            // this device's owner did not trust the peer, or the pairing was given up
    certificateChanged,  // the peer's certificate differs from the trusted one
    outdatedIdentity,    // the peer presents an identity of the older format
    trustNotSaved,       // the owner trusted the peer but its record could not be stored (failure says why)
    peerDeclined,        // the peer's owner declined this device
    notConfirmed,        // the peer never confirmed this device in time
  };
  Outcome outcome = Outcome::unreachable;
  std::map<std::string, std::string> vaults;
  QString failure;
};

struct WifiExchangeCallbacks {
  std::function<void(const std::string& vaultId, VaultSyncStatus status)> onStatusChanged;
  std::function<void(const std::string& vaultId, bool success)> onSyncFinished;
  std::function<void()> onVaultListsChanged;
  std::function<void(const std::string& vaultId)> onPeerDeclined;
};

class WifiSyncLink {
 public:
  virtual ~WifiSyncLink() = default;

  // ---- this device on the network ----
  virtual QCoro::Task<std::optional<LanInterfaceInfo>> detectInterface() = 0;
  virtual LanAddressSet localAddresses() = 0;
  // False when the mDNS daemon does not answer: the search then probes by
  // address only. Never waits; true until the daemon's answer is in.
  virtual bool mdnsAvailable() = 0;
  // Calls `settled` once mdnsAvailable() reflects the daemon's answer (at
  // once when it already does); never after this link is gone.
  virtual void whenMdnsSettled(std::function<void()> settled) { settled(); }
  virtual void startAdvertising() = 0;
  virtual void stopAdvertising() = 0;
  virtual QCoro::Task<bool> isSelf(QString host, LanAddressSet ownAddresses) = 0;
  // This device's vaults, vault id -> display name, and a rescan of them.
  virtual std::map<std::string, std::string> localVaults() const = 0;
  virtual void rescanLocalVaults(std::function<void()> done) = 0;

  // ---- the server: listens on the interface's address while attached ----
  virtual void attach(const LanInterfaceInfo& interface, WifiSyncScreenHandlers handlers) = 0;
  virtual void detach() = 0;
  // Stops reporting first connections (the peer is chosen).
  virtual void clearFirstConnection() = 0;
  // Reports the next first connection again: the pairing the last one
  // started ended without a peer.
  virtual void rearmFirstConnection() = 0;
  // The host this device's owner typed or scanned: when it reaches this
  // device while a call-back to another is under way, it is answered next.
  virtual void expectContact(const QString& host) { (void)host; }

  // ---- the search: the first other device that answered, or none ----
  virtual QCoro::Task<std::optional<QString>> discover(LanInterfaceInfo interface) = 0;
  virtual void abortDiscovery() = 0;

  // ---- pairing: hello, trust, and the peer's vault list once it confirmed
  // this device; `onWaiting` is called while the peer's owner decides. A
  // host whose device the owner declines is told so when it asks for
  // anything, and its hello is no first connection, until a pairing with it
  // is trusted ----
  virtual QCoro::Task<WifiPairResult> pair(QString host, QWidget* context, std::function<void()> onWaiting) = 0;
  // Gives up the pairing with that host under way: it ends as declined,
  // without a word to the owner.
  virtual void cancelPairing(const QString& host) = 0;
  // Forgets which hosts the owner declined: the stage where they were
  // declined is left, and a mis-click, or another device given that
  // address, must not be refused for the rest of the run.
  virtual void forgetDeclines() {}

  // ---- once paired ----
  virtual QCoro::Task<std::map<std::string, std::string>> listVaults() = 0;
  // Tells the peer, without waiting.
  virtual void stopSync() = 0;
  virtual void startExchanges(std::map<std::string, std::string> remoteVaults, WifiExchangeCallbacks callbacks) = 0;
  virtual bool hasExchanges() const = 0;
  virtual void setRemoteVaults(std::map<std::string, std::string> vaults) = 0;
  virtual bool canSyncVault(const std::string& vaultId) const = 0;
  virtual QCoro::Task<> startSync(std::string vaultId, QWidget* context) = 0;
  virtual QCoro::Task<> cancelVaultSync(std::string vaultId) = 0;
  // Every exchange cancelled; the link can pair again afterwards.
  virtual void disposeExchanges() = 0;
};

// The program's link over its services; one per screen.
std::unique_ptr<WifiSyncLink> makeWifiSyncLink(AppServices& services);

}  // namespace ostrel
