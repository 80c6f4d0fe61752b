#pragma once

// The vault exchange of a peer-to-peer session: a request for one vault, the
// peer's approval (automatic or asked), each side's sealed copy sent in
// chunks under the data channel's back-pressure, the merge of what arrives
// (or a new vault), the acknowledgements, and the per-vault status the
// session screen lists, with one completion notice per wave of overlapping
// exchanges.
//
// Hooked to the session's channel: it sends with sendToPeer and hears
// messageReceived and chunkReceived. Nothing from the peer is trusted: a copy
// is accepted only for an exchange this device opened and still expects
// inbound data for, the rights of every merge are this device's own, and the
// end of the peer link voids everything in flight.

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "app/p2p_sync/p2p_sync_session.h"
#include "app/sync/p2p_new_vault_dialog.h"
#include "core/sync/rights_sync_context.h"
#include "core/sync/vault_chunk_reassembler.h"
#include "core/sync/vault_sync_completion_batch.h"

class QWidget;

namespace ostrel {

class AppServices;

// What the asked device's user is shown of an incoming request.
struct VaultSyncRequestQuestion {
  QString requestId;
  QString peerName;
  QString vaultName;
  QString vaultId;
  QString data;  // shown only when not empty
  // The Internet session's question is in English only; the Wi-Fi one
  // speaks the window's language.
  bool inWindowLanguage = false;
};

struct P2pVaultExchangeHooks {
  // The sending side's rights decision, with its dialogs; none: not sent.
  std::function<QCoro::Task<std::optional<RightsSyncContext>>(std::string peerDeviceId, QString peerName,
                                                              std::filesystem::path vaultPath)>
      rightsContext;
  // The asked device's question; true approves. requestWithdrawn closes it.
  std::function<QCoro::Task<bool>(VaultSyncRequestQuestion)> approveRequest;
  // A name and password for a received vault new to this device; none: cancelled.
  std::function<QCoro::Task<std::optional<NewVaultResult>>(QString suggestedName)> askNewVault;
  // Rebuilds the main screen after a merge or a new vault (force reload).
  std::function<void()> refreshMainScreen;
  // The widget the master-key dialogs are asked in.
  QPointer<QWidget> screen;
};

// The starts and ends of this program's own failure reasons, which also
// travel to the peer in a failed acknowledgement.
inline constexpr std::string_view kP2pMissingChunksStart = "Transfer incomplete: missing chunk(s) ";
inline constexpr std::string_view kP2pMissingChunksEnd = " while receiving the vault from the peer";
inline constexpr std::string_view kP2pConnectionLostStart =
    "Connection to peer was lost while sending the vault (chunk ";
inline constexpr std::string_view kP2pSendFailedStart = "Failed to send chunk ";
inline constexpr std::string_view kP2pTransferRefusedStart = "Vault transfer refused: ";
inline constexpr std::string_view kP2pRequestNotSent = "Could not send the request to the peer";

class AppLocalizations;

// "Vault sync failed", followed by the reason in the window's language when
// the reason is one of this program's own (the catalogue has it); other
// texts (a core's or a peer's raw words) stay in the log.
QString vaultSyncFailedText(const AppLocalizations& texts, const std::optional<std::string>& reason);

class P2pVaultExchange : public QObject {
  Q_OBJECT
 public:
  using Hooks = P2pVaultExchangeHooks;

  // The data channel's queue is kept at or below this many bytes.
  static constexpr std::uint64_t kMaxQueuedBytes = 1'048'576;

  // The session and the services must outlive the exchange.
  P2pVaultExchange(P2pSyncSession* session, AppServices* services, Hooks hooks, QObject* parent = nullptr);
  ~P2pVaultExchange() override;
  P2pVaultExchange(const P2pVaultExchange&) = delete;
  P2pVaultExchange& operator=(const P2pVaultExchange&) = delete;

  // ---- what the vault list shows ----
  VaultSyncStatus status(const std::string& vaultId) const;
  std::optional<QDateTime> lastSyncTime(const std::string& vaultId) const;
  // An exchange is being prepared, waits or runs (leaving asks first).
  bool stillRunning() const;

  // ---- the user's actions (a row acts on its own vault id) ----
  QCoro::Task<> sendVaultSyncRequest(std::string vaultId);
  void cancelVaultSyncRequest(const std::string& vaultId);

 signals:
  void changed();
  void toast(const QString& text, P2pToastKind kind);
  // The peer withdrew the request whose question is open: close it.
  void requestWithdrawn(const QString& requestId);
  // The link ended: the questions asked for its exchanges (a received
  // vault's name and password, the rights of a vault to send) are void.
  void linkQuestionsVoid();

 private:
  // ---- requesting and answering (p2p_vault_exchange.cpp) ----
  void onMessage(ChannelMessageType type, const json::object& message);
  QCoro::Task<> handleVaultSyncRequest(json::object message);
  QCoro::Task<> acceptVaultSyncRequest(std::string requestId, std::string vaultId, std::string vaultName);
  void rejectVaultSyncRequest(const std::string& requestId);
  void handleVaultSyncResponse(const json::object& message);
  void handleVaultTransferRequest(const json::object& message);
  void handleVaultSyncAck(const json::object& message);
  void handleVaultSyncCancel(const json::object& message);
  void sendVaultTransferRequest(const std::string& vaultId);
  // The sealed copy for the peer, its master key kept for the merge; false
  // after a failure (staging folder removed), telling whether the copy or
  // the peer's key was missing.
  QCoro::Task<bool> prepareCopy(std::string vaultId, std::filesystem::path vaultPath,
                                std::optional<RightsSyncContext> context, bool* authCancelled, bool* noPeerKey);
  std::optional<Bytes> peerPublicKey();

  // ---- sending and receiving copies (p2p_vault_exchange_transfer.cpp) ----
  void sendVaultTransferData(const std::string& vaultId);
  void pumpChunks();
  void onChunk(const QString& type, const QString& transferId, qint64 index, bool isLast, const QByteArray& payload);
  void handleVaultTransferMetadata(const json::object& message);
  QCoro::Task<> performSyncVault(Bytes bytes, std::string wrappedKey, std::string vaultId, std::string vaultName);
  QCoro::Task<> showNewVaultDialog(std::string vaultName, SecureBytes transferKey, std::filesystem::path stagingPath,
                                   std::string vaultId);
  void sendVaultSyncAck(const std::string& vaultId, bool success, const std::optional<std::string>& reason);
  void inboundApplied(const std::string& vaultId, bool samePeer);
  void failInbound(const std::string& vaultId, const std::string& reason);
  // A text field of a peer's message; none when absent or not a text.
  static std::optional<std::string> textField(const json::object& message, std::string_view key);

  // ---- status and completion (p2p_vault_exchange_status.cpp) ----
  void setStatus(const std::string& vaultId, VaultSyncStatus status);
  void claim(const std::string& vaultId);
  void openExchange(const std::string& vaultId, bool inboundPending, bool outboundPending);
  void interrupt(const std::string& vaultId);
  void completeWithError(const std::string& vaultId, const std::optional<std::string>& reason);
  void forgetVault(const std::string& vaultId);
  void forgetRequestIds(const std::string& vaultId);
  void publishCompletionIfIdle();
  void refreshBusy();
  void onPeerLinkEnded();
  void scheduleUiTask(std::function<void()> task);
  std::string newTransferId(const std::string& vaultId);

  // One outgoing chunk stream.
  struct OutgoingStream {
    std::string vaultId;
    std::string transferId;
    PreparedVaultDataEncrypted prepared;
    std::size_t offset = 0;
    std::int64_t index = 0;
  };

  P2pSyncSession* session_;
  AppServices* services_;
  Hooks hooks_;

  std::map<std::string, VaultSyncStatus> statuses_;
  std::map<std::string, QDateTime> lastSyncTimes_;
  std::map<std::string, std::string> vaultIdByRequestId_;
  std::map<std::string, std::string> requestIdByVaultId_;
  std::set<std::string> requestQuestions_;  // request ids whose question is open
  std::set<std::string> newVaultDialogVaultIds_;
  std::map<std::string, PreparedVaultDataEncrypted> prepared_;
  std::map<std::string, SecureBytes> masterKeys_;
  std::map<std::string, PendingVaultTransfer> pendingTransfers_;
  // Vault ids whose exchange still expects the peer's copy (one transfer each).
  std::set<std::string> awaitingInbound_;
  std::map<std::string, RightsSyncContext> rightsContexts_;
  VaultSyncCompletionBatch batch_;
  std::set<std::string> claimed_;
  bool completionToastArmed_ = true;

  std::vector<OutgoingStream> streams_;
  QTimer pumpTimer_;
  std::int64_t lastTransferMs_ = 0;
  std::int64_t lastRequestMs_ = 0;
  // Bumped when the peer link ends: work begun for an earlier peer is void.
  int peerGeneration_ = 0;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace ostrel
