#pragma once

// The client end of the Wi-Fi transfer: one HTTP POST per command to the
// peer's port, each on a new connection. Connection and transfer failures
// raise WifiTransportError; cancel and stopSync never raise.

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QString>
#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "core/errors.h"
#include "core/sync/lan_interfaces.h"
#include "core/sync/wifi_sync_protocol.h"

namespace ostrel {

class WifiPeerSession;

class WifiTransportError : public Error {
 public:
  using Error::Error;
};
// The peer answered but has not confirmed and trusted this device yet (its
// owner may still be looking at the trust dialog).
class WifiPeerNotReadyError : public WifiTransportError {
 public:
  using WifiTransportError::WifiTransportError;
};
// The peer's owner declined to trust this device.
class WifiPeerDeclinedError : public WifiTransportError {
 public:
  using WifiTransportError::WifiTransportError;
};

// What the vault exchanges send to the peer; SyncClient speaks it over HTTP,
// tests script it.
class WifiPeerCommands {
 public:
  virtual ~WifiPeerCommands() = default;
  virtual QCoro::Task<std::map<std::string, std::string>> listVaults() = 0;
  // True when the peer answered "OK".
  virtual QCoro::Task<bool> vaultSyncStart(WifiVaultSyncMode mode, std::string requestId, std::string vaultId) = 0;
  virtual QCoro::Task<bool> vaultSyncPayload(WifiVaultSyncMode mode, std::string requestId, std::string serVault,
                                             std::string vaultId, std::optional<std::string> wrappedTransferKey) = 0;
  virtual QCoro::Task<> vaultSyncResult(std::string requestId, bool success, std::string vaultId,
                                        std::optional<std::string> error) = 0;
  virtual QCoro::Task<> vaultSyncCancel(std::string requestId, std::string vaultId) = 0;
  // `reason`: the optional "reason" field; empty for none.
  virtual QCoro::Task<> stopSync(std::string reason) = 0;
};

class SyncClient : public WifiPeerCommands {
 public:
  static constexpr std::chrono::milliseconds kConnectLimit{2000};
  static constexpr std::chrono::milliseconds kPayloadConnectLimit{60000};
  // A reply that stays quiet this long is aborted.
  static constexpr std::chrono::milliseconds kReadTimeout{30000};
  // A hello's whole answer, head and body, must be in this long after it
  // was sent, however its bytes trickle: the call-back to a device that
  // said hello is one of these, and a stranger must not hold it.
  static constexpr std::chrono::milliseconds kHelloLimit{5000};
  // The same for the vault list, the rest of a pairing.
  static constexpr std::chrono::milliseconds kListVaultsLimit{10000};

  SyncClient(QString host, std::shared_ptr<WifiPeerSession> session, quint16 port = kWifiSyncPort);

  const QString& host() const { return host_; }

  // Ends every command under way with WifiTransportError, and every later
  // one at once.
  void cancel();
  bool cancelled() const;
  // Waits that long between commands, or until cancel(), whichever is first.
  QCoro::Task<> pause(std::chrono::milliseconds duration);

  // Plain: who answers at the host. Sends this device's hello.
  QCoro::Task<WifiHello> hello(std::chrono::milliseconds connectLimit = kConnectLimit);

  // Sealed; WifiPeerNotReadyError while the peer has not confirmed this
  // device, WifiPeerDeclinedError once its owner declined it.
  QCoro::Task<std::map<std::string, std::string>> listVaults() override;
  // Before this device trusts the peer: whether the peer's owner has
  // declined this one already. A question of the route alone, answered
  // before any body is read; false when the peer says anything else.
  QCoro::Task<bool> hasDeclinedThisDevice();
  QCoro::Task<bool> vaultSyncStart(WifiVaultSyncMode mode, std::string requestId, std::string vaultId) override;
  QCoro::Task<bool> vaultSyncPayload(WifiVaultSyncMode mode, std::string requestId, std::string serVault,
                                     std::string vaultId, std::optional<std::string> wrappedTransferKey) override;
  QCoro::Task<> vaultSyncResult(std::string requestId, bool success, std::string vaultId,
                                std::optional<std::string> error) override;
  QCoro::Task<> vaultSyncCancel(std::string requestId, std::string vaultId) override;
  QCoro::Task<> stopSync(std::string reason) override;

 private:
  // The command sealed for the peer, with a payload's encrypted folder after
  // its envelope; the answer's body when its status is 200.
  QCoro::Task<QByteArray> sendSealed(json::object inner, std::chrono::milliseconds connectLimit,
                                     std::optional<WifiPayloadToSend> payload = std::nullopt,
                                     std::optional<std::chrono::milliseconds> wholeLimit = std::nullopt);

 public:
  // What the commands under way share with cancel().
  struct InFlight;

 private:
  std::shared_ptr<InFlight> inFlight_;
  QString host_;
  std::shared_ptr<WifiPeerSession> session_;
  quint16 port_;
};

}  // namespace ostrel
