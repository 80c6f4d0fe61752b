#pragma once

// The vault exchanges of one Wi-Fi screen with its one peer. The device whose
// user starts a sync is the initiator; the mode follows from where the vault
// is: merge when both have it, push when only the initiator has it, pull when
// only the peer has it. The answering side asks its owner before each
// exchange. At most one exchange per vault at a time on each device.

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "app/sync/vault_sync_transfer.h"
#include "core/crypto/secure_bytes.h"
#include "core/sync/vault_sync_completion_batch.h"
#include "core/sync/wifi_sync_protocol.h"

class QWidget;

namespace ostrel {

class AppServices;
class WifiPeerCommands;

struct WifiVaultSyncCallbacks {
  std::function<void(const std::string& vaultId, VaultSyncStatus status)> onStatusChanged;
  std::function<void(const std::string& vaultId, bool success)> onSyncFinished;
  // Both devices' vault lists may have changed.
  std::function<void()> onVaultListsChanged;
  std::function<void(const QString& failure)> onError;
};

struct WifiVaultSyncDependencies {
  AppServices* services = nullptr;
  std::shared_ptr<WifiPeerCommands> peer;
  // The merge copy's transfer key, wrapped for the peer / unwrapped.
  std::function<std::optional<std::string>(ByteView key)> wrapTransferKey;
  UnwrapTransferKey unwrapTransferKey;
  // The peer's name as this device trusts it, for the owner's approval.
  QString peerName;
  std::chrono::milliseconds payloadWait{120000};
};

class WifiVaultSyncCoordinator : public QObject {
  Q_OBJECT
 public:
  WifiVaultSyncCoordinator(std::map<std::string, std::string> remoteVaults, WifiVaultSyncCallbacks callbacks,
                           WifiVaultSyncDependencies dependencies, QObject* parent = nullptr);
  ~WifiVaultSyncCoordinator() override;

  const std::map<std::string, std::string>& remoteVaults() const { return remoteVaults_; }
  void setRemoteVaults(std::map<std::string, std::string> vaults) { remoteVaults_ = std::move(vaults); }

  // ---- initiator ----
  WifiVaultSyncMode modeForVault(const std::string& vaultId) const;
  bool canSyncVault(const std::string& vaultId) const;
  bool isVaultBusy(const std::string& vaultId) const;
  QCoro::Task<> startSync(std::string vaultId, QWidget* context);
  QCoro::Task<> cancelVaultSync(std::string vaultId);

  // ---- answering side (the server's routes, after "OK") ----
  QCoro::Task<> handlePeerSyncStart(WifiSyncStartFields fields, QWidget* context);
  QCoro::Task<> handlePeerPayload(WifiSyncPayloadFields fields);
  void handlePeerResult(const WifiSyncResultFields& fields);
  void handlePeerCancel(const WifiSyncCancelFields& fields);

  // Every exchange cancelled, waiting merges released without merging.
  void dispose();

 private:
  struct Exchange;
  std::map<std::string, std::string> remoteVaults_;
  WifiVaultSyncCallbacks callbacks_;
  WifiVaultSyncDependencies d_;
  std::map<std::string, std::shared_ptr<Exchange>> sessions_;  // by request id
  std::map<std::string, std::string> vaultSessions_;           // vault id -> request id
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// "Password for <name> vault"; none when cancelled, empty or the context is gone.
QCoro::Task<std::optional<QString>> promptWifiVaultPassword(QWidget* context, QString vaultName);

}  // namespace ostrel
