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
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/p2p_sync/p2p_vault_exchange.h"
#include "app/sync/vault_sync_transfer.h"
#include "core/crypto/secure_bytes.h"
#include "core/sync/vault_sync_completion_batch.h"
#include "core/sync/wifi_sync_protocol.h"

class QWidget;

namespace ostrel {

class AppServices;
class WifiPeerCommands;
struct WifiPeerCopyWait;

struct WifiVaultSyncCallbacks {
  std::function<void(const std::string& vaultId, VaultSyncStatus status)> onStatusChanged;
  std::function<void(const std::string& vaultId, bool success)> onSyncFinished;
  // Both devices' vault lists may have changed.
  std::function<void()> onVaultListsChanged;
  std::function<void(const QString& failure)> onError;
  // The peer's owner declined this device's exchange of the vault.
  std::function<void(const std::string& vaultId)> onPeerDeclined;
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
  // The owner's answer to an exchange the peer starts; true approves. Unset:
  // the vault sync request dialog in the start's screen.
  std::function<QCoro::Task<bool>(VaultSyncRequestQuestion)> approveStart;
  // The password of a vault this device pulls, asked of its user; none
  // cancels. Unset: the password dialog in the screen that starts the pull.
  std::function<QCoro::Task<std::optional<QString>>(QString vaultName)> askVaultPassword;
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

  // What the answering side sends when its owner declines or its screen is gone.
  static constexpr std::string_view kDeclinedByPeer = "Declined by peer";

 signals:
  // The peer withdrew a start whose approval is still open: close it.
  void startWithdrawn(const QString& requestId);

 private:
  struct Exchange;
  struct PendingStart;
  friend struct WifiPeerCopyWait;
  class ExchangeFailure;

  std::shared_ptr<Exchange> registerExchange(std::string requestId, std::string vaultId, WifiVaultSyncMode mode,
                                             bool initiatedLocally);
  // The exchange of that request while it still runs (not cleared, not cancelled).
  std::shared_ptr<Exchange> current(const std::string& requestId) const;
  bool isCurrent(const std::shared_ptr<Exchange>& exchange) const;
  void clearSession(const std::string& requestId, const std::string& vaultId, bool success);
  void settle(const std::shared_ptr<Exchange>& exchange, bool success);
  void failAsInitiator(const std::shared_ptr<Exchange>& exchange, const QString& failure);
  QCoro::Task<> failAsPeer(std::shared_ptr<Exchange> exchange, QString failure);
  void armDeadline(const std::shared_ptr<Exchange>& exchange, std::string failure);
  QCoro::Task<bool> hasRights(std::filesystem::path vaultPath) const;
  QCoro::Task<bool> askOwner(VaultSyncRequestQuestion question, QWidget* context);

  // ---- the runs (initiator) ----
  QCoro::Task<> runMergeAsInitiator(std::shared_ptr<Exchange> exchange, QPointer<QWidget> context);
  QCoro::Task<> runPushAsInitiator(std::shared_ptr<Exchange> exchange, QPointer<QWidget> context);
  QCoro::Task<> runPullAsInitiator(std::shared_ptr<Exchange> exchange, QPointer<QWidget> context);
  // ---- the runs (answering side; wifi_vault_sync_peer.cpp) ----
  QCoro::Task<> runMergeAsPeer(std::shared_ptr<Exchange> exchange, QPointer<QWidget> context);
  QCoro::Task<> completeMergeAsPeer(std::shared_ptr<Exchange> exchange);
  QCoro::Task<> runPullAsPeer(std::shared_ptr<Exchange> exchange);
  QCoro::Task<> acceptPayload(std::shared_ptr<Exchange> exchange, WifiSyncPayloadFields fields);
  QCoro::Task<> installReceived(std::shared_ptr<Exchange> exchange, std::string serVault);
  // ---- shared by both sides of a merge ----
  // This side's copy under a fresh transfer key, kept in the exchange.
  QCoro::Task<> prepareOwnCopy(std::shared_ptr<Exchange> exchange, QPointer<QWidget> context, std::string notFound);
  QCoro::Task<> sendOwnCopy(std::shared_ptr<Exchange> exchange, std::string failure);
  QCoro::Task<> waitForPeerCopy(std::shared_ptr<Exchange> exchange, std::string timeoutFailure);
  QCoro::Task<> mergePeerCopy(std::shared_ptr<Exchange> exchange);
  // Merges the peer's copy, then settles with success and tells the peer.
  QCoro::Task<> finishMerge(std::shared_ptr<Exchange> exchange);
  QCoro::Task<> sendResult(std::string requestId, bool success, std::string vaultId, std::optional<std::string> error);

  std::map<std::string, std::shared_ptr<PendingStart>> pendingStarts_;  // by request id, while the owner decides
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
