// Requesting a vault sync, answering the peer's request, and the handshake
// messages of the exchange (response, transfer request, ack, cancel).

#include "app/p2p_sync/p2p_vault_exchange.h"

#include <QDateTime>
#include <algorithm>

#include "app/app/app_services.h"
#include "app/l10n/app_localizations.h"
#include "app/p2p_sync/peer_public_key.h"
#include "app/sync/rights_vault_sync.h"
#include "app/ui/error_toast.h"
#include "core/controllers/controller.h"
#include "core/log.h"
#include "core/sync/app_logger.h"
#include "core/sync/peer_envelope.h"
#include "core/sync/trust_manager.h"
#include "core/vault/vault_list.h"

namespace ostrel {
namespace fs = std::filesystem;

namespace {

// Anything but a real JSON true reads as false: an absent field, the string "true" and the number
// 1 alike. A malformed response therefore counts as a refusal, and a malformed acknowledgement as
// a failure.
bool flagOf(const json::object& message, std::string_view key) {
  const json::value* value = findMember(message, key);
  return value && value->is_bool() && value->as_bool();
}

}  // namespace

// An empty string is returned as a present value, so a caller that needs a non-empty id must test
// for that itself, as handleVaultSyncRequest does.
std::optional<std::string> P2pVaultExchange::textField(const json::object& message, std::string_view key) {
  const json::value* value = findMember(message, key);
  if (!value || !value->is_string()) return std::nullopt;
  return std::string(value->as_string());
}

// Wires the exchange to the session's signals. Each connection names this object as its context,
// so Qt drops them all when it is destroyed and no lambda runs on a dead object. The hooks are
// moved in and kept for the object's whole life.
P2pVaultExchange::P2pVaultExchange(P2pSyncSession* session, AppServices* services, Hooks hooks, QObject* parent)
    : QObject(parent), session_(session), services_(services), hooks_(std::move(hooks)) {
  // Single shot: one start gives one call of pumpChunks, so sending goes on only while something
  // starts the timer again or the channel reports room.
  pumpTimer_.setSingleShot(true);
  connect(&pumpTimer_, &QTimer::timeout, this, [this] { pumpChunks(); });
  connect(session_, &P2pSyncSession::messageReceived, this,
          [this](ChannelMessageType type, const json::object& message) { onMessage(type, message); });
  connect(session_, &P2pSyncSession::chunkReceived, this,
          [this](const QString& type, const QString& id, qint64 index, bool last, const QByteArray& payload) {
            onChunk(type, id, index, last, payload);
          });
  // The channel drains for other traffic too, so the signal matters only while a copy is being
  // streamed.
  connect(session_, &P2pSyncSession::channelBufferLow, this, [this] {
    if (!streams_.empty()) pumpChunks();
  });
  connect(session_, &P2pSyncSession::peerLinkEnded, this, [this] { onPeerLinkEnded(); });
}

// The busy flag is left as it is: the screen may go after the services, and
// the coordinator clears the flags of a session screen that is gone.
P2pVaultExchange::~P2pVaultExchange() { *alive_ = false; }

void P2pVaultExchange::onMessage(ChannelMessageType type, const json::object& message) {
  switch (type) {
    case ChannelMessageType::vaultSyncRequest:
      // This handler is a coroutine whose task is not awaited: it runs at once up to its first
      // suspension and finishes later by itself. It takes the message by value because the
      // reference received here is gone by then. The other handlers finish before they return.
      handleVaultSyncRequest(message);
      break;
    case ChannelMessageType::vaultSyncResponse:
      handleVaultSyncResponse(message);
      break;
    case ChannelMessageType::vaultTransferRequest:
      handleVaultTransferRequest(message);
      break;
    case ChannelMessageType::vaultTransferMetadata:
      handleVaultTransferMetadata(message);
      break;
    case ChannelMessageType::vaultSyncAck:
      handleVaultSyncAck(message);
      break;
    case ChannelMessageType::vaultSyncCancel:
      handleVaultSyncCancel(message);
      break;
    // The session's channel carries other kinds of messages as well, and those are left to their
    // own listeners.
    default:
      break;
  }
}

// From the trusted record as it is now, and only while it still holds the
// certificate the peer proved itself with: a device removed from the trusted
// devices meanwhile gets nothing sealed.
std::optional<Bytes> P2pVaultExchange::peerPublicKey() {
  const std::optional<TrustedDevice>& proven = session_->peerRecord();
  std::optional<TrustedDevice> record;
  try {
    if (proven) record = services_->trustManager().getTrustedDevice(proven->deviceId);
  } catch (const std::exception&) {
    AppLogger::error("Error getting peer public key");
    return std::nullopt;
  }
  // A device can be removed and added again under the same id with another certificate, so finding
  // the id is not enough. On a mismatch the record is dropped and the lookup below goes on as if
  // the device were not trusted.
  if (record && proven && record->certificate != proven->certificate) record.reset();
  PeerPublicKey found = peerPublicKeyOf(record);
  if (!found.notice.isEmpty()) emit toast(found.notice, P2pToastKind::info);
  return std::move(found.key);
}

// Builds the copy, seals it for the peer and stores the results under the vault id only once every
// step has succeeded. False with neither flag set means that sealing failed, the link ended or
// this object is gone. The two flags point into the caller's frame, so the caller must await the
// task to its end before it leaves.
QCoro::Task<bool> P2pVaultExchange::prepareCopy(std::string vaultId, fs::path vaultPath,
                                                std::optional<RightsSyncContext> context, bool* authCancelled,
                                                bool* noPeerKey) {
  // After a co_await this object may be destroyed and the peer may have changed. The weak pointer
  // and the saved generation live in the coroutine's frame, so the first can be tested without
  // touching a member. Members may be read only after that test.
  const std::weak_ptr<bool> alive = alive_;
  const int generation = peerGeneration_;
  const std::optional<Bytes> peerKey = peerPublicKey();
  if (!peerKey) {
    *noPeerKey = true;
    co_return false;
  }
  // Shared, so that the context filled in during the preparation can be read here after the await.
  auto filled = std::make_shared<std::optional<RightsSyncContext>>();
  QCoro::Task<std::optional<PreparedVaultData>> preparing =
      prepareVaultCopyForPeer(*services_, context, vaultPath, hooks_.screen.data(), filled);
  std::optional<PreparedVaultData> copy = co_await std::move(preparing);
  // The folder has no other owner at this point, so it is removed even when the object that asked
  // for the copy is gone.
  if (alive.expired()) {
    if (copy) removeStagingFolder(copy->stagingPath);
    co_return false;
  }
  if (!copy) {
    *authCancelled = true;
    co_return false;
  }
  std::optional<PreparedVaultDataEncrypted> sealed = sealPreparedVaultForPeer(*copy, *peerKey);
  // The staging folder is not needed once the copy is serialised and sealed.
  removeStagingFolder(copy->stagingPath);
  // A changed generation means the key above belonged to an earlier peer, so the sealed copy is
  // dropped instead of stored.
  if (!sealed || generation != peerGeneration_) co_return false;
  // The merge restricts the peer's writes with the filled sets of this device.
  if (*filled) rightsContexts_[vaultId] = std::move(**filled);
  // Moved out only after sealing, which still reads the whole copy. The merge of the peer's copy
  // needs this key later.
  masterKeys_[vaultId] = std::move(copy->masterKey);
  prepared_[vaultId] = std::move(*sealed);
  co_return true;
}

// ---- requesting ----

QCoro::Task<> P2pVaultExchange::sendVaultSyncRequest(std::string vaultId) {
  // A channel that can carry messages is not enough: the peer must also have proved its identity
  // before anything is prepared for it.
  if (!session_->canSendToPeer() || !session_->peerProven()) {
    emit toast(QStringLiteral("Not connected to peer"), P2pToastKind::info);
    co_return;
  }
  const std::optional<VaultDescription> vault = services_->controller().vaultList().byId(vaultId);
  if (!vault) {
    emit toast(QStringLiteral("Vault not found: ") + QString::fromStdString(vaultId), P2pToastKind::info);
    co_return;
  }
  // A second press while this vault's exchange is prepared or runs does nothing.
  if (claimed_.count(vaultId) || batch_.isOpen(vaultId) || requestIdByVaultId_.count(vaultId)) co_return;
  const std::weak_ptr<bool> alive = alive_;
  const int generation = peerGeneration_;
  // Claimed before the first suspension. The rights question and the preparation can take long,
  // and until a request id exists the claim is what makes a second press or a crossing request
  // from the peer find the vault busy.
  claim(vaultId);
  setStatus(vaultId, VaultSyncStatus::synchronizing);
  bool sent = false;
  // The loop runs once. Each break leads to the shared clean-up below, which releases the claim;
  // co_return is used inside only when this object is gone and there is nothing left to clean.
  do {
    const std::optional<QString> peerId = session_->peerDeviceId();
    if (!peerId) break;
    std::optional<RightsSyncContext> context;
    if (hooks_.rightsContext) {
      QCoro::Task<std::optional<RightsSyncContext>> deciding = hooks_.rightsContext(
          peerId->toStdString(), session_->peerDeviceName().value_or(QStringLiteral("Peer")), vault->path);
      try {
        context = co_await std::move(deciding);
      } catch (const std::exception& e) {
        // The core's words (paths, a file's state) are for the log.
        if (!alive.expired())
          emit toast(errorToastText(e, appTextsOrEnglish(hooks_.screen.data())), P2pToastKind::error);
        context.reset();
      }
      if (alive.expired()) co_return;
      // No context means the user declined or the decision failed. No request is sent, and the
      // clean-up below sets the vault back to idle.
      if (!context) break;
      rightsContexts_[vaultId] = *context;
    } else {
      // Without a rights hook, a context left from an earlier exchange of this vault must not be
      // used for this one.
      rightsContexts_.erase(vaultId);
    }
    // The link may have ended while the question was open, and the rights were decided for the
    // peer of that time.
    if (generation != peerGeneration_) break;
    bool cancelled = false;
    bool noPeerKey = false;
    QCoro::Task<bool> preparing = prepareCopy(vaultId, vault->path, context, &cancelled, &noPeerKey);
    const bool ready = co_await std::move(preparing);
    if (alive.expired()) co_return;
    if (!ready) {
      forgetVault(vaultId);
      // After the link has ended the failure is no news to the user, so the notice is shown only
      // while the same peer is connected.
      if (generation == peerGeneration_)
        emit toast(noPeerKey   ? QStringLiteral("Cannot get peer public key for encryption")
                   : cancelled ? QStringLiteral("Failed to prepare vault (auth canceled or error)")
                               : QStringLiteral("Failed to encrypt vault data"),
                   P2pToastKind::info);
      break;
    }
    // Unique even for two presses within one millisecond.
    std::int64_t now = QDateTime::currentMSecsSinceEpoch();
    // Also holds when the clock is set back: with a last value of 1000 and a clock reading of 900,
    // the id becomes 1001, so ids keep growing for the life of this object.
    if (now <= lastRequestMs_) now = lastRequestMs_ + 1;
    lastRequestMs_ = now;
    const std::string requestId = std::to_string(now);
    // Both directions are recorded before the request is sent. The peer's response and cancel
    // carry the request id, while the user's cancel starts from the vault id.
    vaultIdByRequestId_[requestId] = vaultId;
    requestIdByVaultId_[vaultId] = requestId;
    lastSyncTimes_.erase(vaultId);
    // handleVaultSyncResponse accepts an answer only in this status, so it is set before the
    // message leaves.
    setStatus(vaultId, VaultSyncStatus::waitingForApproval);
    json::object request{{"type", "vault_sync_request"}, {"requestId", requestId}, {"vaultId", vaultId},
                         {"vaultName", vault->name()},   {"data", nullptr},        {"syncPayloadFormat", 2}};
    // An extra whose key equals a field set above replaces that field.
    if (const auto it = rightsContexts_.find(vaultId); it != rightsContexts_.end())
      for (const auto& extra : it->second.requestExtras()) request[extra.key()] = extra.value();
    sent = session_->sendToPeer(ChannelMessage::ofText(toJsonText(request)));
    if (!sent) completeWithError(vaultId, std::string(kP2pRequestNotSent));
  } while (false);
  claimed_.erase(vaultId);
  // True for the breaks taken before the request was built. If the status has changed meanwhile,
  // for instance to canceled, it is kept and not overwritten with idle.
  if (!sent && !batch_.isOpen(vaultId) && status(vaultId) == VaultSyncStatus::synchronizing) {
    forgetVault(vaultId);
    completionToastArmed_ = false;
    setStatus(vaultId, VaultSyncStatus::idle);
  }
  publishCompletionIfIdle();
}

// Works from the moment the request has an id. While the copy is still being prepared there is
// none, so the call only logs. Without a usable channel the peer is not told, but the local state
// is still cleared.
void P2pVaultExchange::cancelVaultSyncRequest(const std::string& vaultId) {
  const auto it = requestIdByVaultId_.find(vaultId);
  if (it == requestIdByVaultId_.end()) {
    AppLogger::error("Vault sync request not found for vault: ", vaultId);
    return;
  }
  // A copy, because forgetRequestIds below removes the map entries for this vault.
  const std::string requestId = it->second;
  forgetVault(vaultId);
  if (session_->canSendToPeer())
    session_->sendToPeer(ChannelMessage::ofText(
        toJsonText(json::object{{"type", "vault_sync_cancel"}, {"requestId", requestId}, {"vaultId", vaultId}})));
  interrupt(vaultId);
  setStatus(vaultId, VaultSyncStatus::canceled);
  forgetRequestIds(vaultId);
  publishCompletionIfIdle();
}

// ---- answering ----

QCoro::Task<> P2pVaultExchange::handleVaultSyncRequest(json::object message) {
  const std::optional<std::string> vaultId = textField(message, "vaultId");
  const std::optional<std::string> requestId = textField(message, "requestId");
  const std::optional<std::string> vaultName = textField(message, "vaultName");
  // Without both ids no answer could be matched by the peer, so the message is dropped silently.
  // An empty vault name is let through, as it is only shown to the user.
  if (!vaultId || !requestId || !vaultName || vaultId->empty() || requestId->empty()) co_return;
  try {
    // Only checked: nothing the peer says about users or rights is relied on.
    (void)InboundRightsSyncOptions::fromRequest(message);
  } catch (const std::exception& e) {
    AppLogger::error("Malformed vault sync request", e.what());
    rejectVaultSyncRequest(*requestId);
    co_return;
  }
  const std::weak_ptr<bool> alive = alive_;
  const int generation = peerGeneration_;
  const std::optional<VaultDescription> local = services_->controller().vaultList().byId(*vaultId);
  const std::optional<QString> peerId = session_->peerDeviceId();
  bool approved = false;
  // Automatic approval is considered only for a vault this device already has. One that is new
  // here always goes to the user's question.
  if (local && peerId) {
    QCoro::Task<bool> checking = shouldAutoApproveVaultSync(*services_, peerId->toStdString(), local->path);
    try {
      approved = co_await std::move(checking);
    } catch (const std::exception& e) {
      // The failure is not passed on: approved stays false, so the user is asked instead.
      AppLogger::error("Auto-approval check failed", e.what());
    }
    if (alive.expired() || generation != peerGeneration_) co_return;
  }
  if (!approved) {
    if (!hooks_.approveRequest) {
      rejectVaultSyncRequest(*requestId);
      co_return;
    }
    // Entered before the question opens, so that a cancel arriving meanwhile can remove it. Once
    // the question is answered, a missing entry means the request was withdrawn, and even a yes is
    // then dropped.
    requestQuestions_.insert(*requestId);
    const std::optional<std::string> data = textField(message, "data");
    QCoro::Task<bool> asking = hooks_.approveRequest(
        {QString::fromStdString(*requestId), session_->peerDeviceName().value_or(QStringLiteral("Peer")),
         QString::fromStdString(*vaultName), QString::fromStdString(*vaultId),
         QString::fromStdString(data.value_or(""))});
    approved = co_await std::move(asking);
    if (alive.expired()) co_return;
    // Withdrawn by the peer meanwhile, or the peer is gone: nothing to answer.
    if (!requestQuestions_.erase(*requestId) || generation != peerGeneration_) co_return;
  }
  if (!approved) {
    rejectVaultSyncRequest(*requestId);
    co_return;
  }
  co_await acceptVaultSyncRequest(*requestId, *vaultId, *vaultName);
}

// Used for the user's no and for automatic refusals alike. Erasing an id whose question was never
// open does nothing, and the notice appears even when the channel can no longer carry the answer.
void P2pVaultExchange::rejectVaultSyncRequest(const std::string& requestId) {
  requestQuestions_.erase(requestId);
  if (session_->canSendToPeer())
    session_->sendToPeer(ChannelMessage::ofText(
        toJsonText(json::object{{"type", "vault_sync_response"}, {"requestId", requestId}, {"accepted", false}})));
  emit toast(QStringLiteral("Vault sync request rejected"), P2pToastKind::error);
}

// Takes the vault, prepares this device's copy if it has the vault, and only then tells the peer
// yes. An acceptance thus promises a copy that is ready, and a failure on the way can still be
// answered with a refusal. A vault new to this device skips the preparation, since there is
// nothing to send.
QCoro::Task<> P2pVaultExchange::acceptVaultSyncRequest(std::string requestId, std::string vaultId,
                                                       std::string vaultName) {
  (void)vaultName;
  // One exchange per vault at a time: a request crossing our own is refused.
  if (claimed_.count(vaultId) || batch_.isOpen(vaultId) || requestIdByVaultId_.count(vaultId) ||
      newVaultDialogVaultIds_.count(vaultId)) {
    rejectVaultSyncRequest(requestId);
    co_return;
  }
  const std::weak_ptr<bool> alive = alive_;
  const int generation = peerGeneration_;
  claim(vaultId);
  const std::optional<VaultDescription> local = services_->controller().vaultList().byId(vaultId);
  bool ok = true;
  if (local) {
    std::optional<RightsSyncContext> context;
    const std::optional<QString> peerId = session_->peerDeviceId();
    if (!peerId) {
      ok = false;
    } else {
      QCoro::Task<RightsSyncContext> deciding =
          prepareRightsSyncContextSilent(*services_, peerId->toStdString(), local->path);
      try {
        context = co_await std::move(deciding);
      } catch (const std::exception& e) {
        // Rights that cannot be read refuse the exchange.
        AppLogger::error("Rights check failed", e.what());
        ok = false;
      }
      if (alive.expired()) co_return;
    }
    if (ok && generation == peerGeneration_) {
      // Stored before the copy is made; prepareCopy replaces it with the filled context when there
      // is one.
      rightsContexts_[vaultId] = *context;
      bool cancelled = false;
      bool noPeerKey = false;
      QCoro::Task<bool> preparing = prepareCopy(vaultId, local->path, context, &cancelled, &noPeerKey);
      ok = co_await std::move(preparing);
      if (alive.expired()) co_return;
      if (!ok && noPeerKey) emit toast(QStringLiteral("Cannot get peer public key"), P2pToastKind::info);
      if (!ok && cancelled) emit toast(QStringLiteral("Failed to prepare vault"), P2pToastKind::info);
    }
  }
  // The claim and the partial state go in either case, but the refusal is sent only to the peer
  // that asked, not to one connected since.
  if (!ok || generation != peerGeneration_) {
    claimed_.erase(vaultId);
    forgetVault(vaultId);
    if (generation == peerGeneration_) rejectVaultSyncRequest(requestId);
    publishCompletionIfIdle();
    co_return;
  }
  // Sent before the transfer request below: the requester opens its exchange on this response, and
  // handleVaultTransferRequest turns down a request for a vault whose exchange is not open.
  session_->sendToPeer(ChannelMessage::ofText(toJsonText(json::object{{"type", "vault_sync_response"},
                                                                      {"requestId", requestId},
                                                                      {"accepted", true},
                                                                      {"vault_exists", local.has_value()}})));
  // The peer's copy is expected in both cases, ours is owed only if the vault exists here. Present
  // here: inbound and outbound pending. New here: inbound only.
  openExchange(vaultId, true, local.has_value());
  setStatus(vaultId, VaultSyncStatus::synchronizing);
  // For a vault new to this device no request is needed: the requester reads vault_exists as false
  // and sends its copy unasked.
  if (local) sendVaultTransferRequest(vaultId);
  // Released only now that the batch holds the vault, so it counts as busy throughout the change
  // from preparing to exchanging.
  claimed_.erase(vaultId);
  publishCompletionIfIdle();
}

// ---- the handshake ----

void P2pVaultExchange::handleVaultSyncResponse(const json::object& message) {
  const std::optional<std::string> requestId = textField(message, "requestId");
  const auto it = requestId ? vaultIdByRequestId_.find(*requestId) : vaultIdByRequestId_.end();
  if (it == vaultIdByRequestId_.end()) {
    AppLogger::error("Vault sync request not found: ", requestId.value_or(""));
    return;
  }
  const std::string vaultId = it->second;
  // Answered once: a second response changes nothing.
  if (batch_.isOpen(vaultId) || status(vaultId) != VaultSyncStatus::waitingForApproval) return;
  if (flagOf(message, "accepted")) {
    const bool peerHasVault = flagOf(message, "vault_exists");
    // The requester always owes its copy and expects one back only if the peer has the vault. With
    // the vault on both sides each device asks for the other's copy; otherwise this one sends at
    // once.
    openExchange(vaultId, peerHasVault, true);
    setStatus(vaultId, VaultSyncStatus::synchronizing);
    if (peerHasVault)
      sendVaultTransferRequest(vaultId);
    else
      sendVaultTransferData(vaultId);
  } else {
    forgetVault(vaultId);
    interrupt(vaultId);
    setStatus(vaultId, VaultSyncStatus::canceled);
    forgetRequestIds(vaultId);
    publishCompletionIfIdle();
  }
}

void P2pVaultExchange::sendVaultTransferRequest(const std::string& vaultId) {
  if (!session_->canSendToPeer()) return;
  session_->sendToPeer(
      ChannelMessage::ofText(toJsonText(json::object{{"type", "vault_transfer_request"}, {"vaultId", vaultId}})));
}

// The peer asks for our copy here after both sides have opened the exchange. The prepared copy is
// looked up by vault id, so the peer cannot name a path or a vault outside the exchange.
void P2pVaultExchange::handleVaultTransferRequest(const json::object& message) {
  const std::optional<std::string> vaultId = textField(message, "vaultId");
  if (!vaultId) return;
  // Only a copy this device prepared for an open exchange is ever sent.
  if (!prepared_.count(*vaultId) || !batch_.isOpen(*vaultId)) {
    AppLogger::error("Vault transfer requested but not prepared: ", *vaultId);
    return;
  }
  sendVaultTransferData(*vaultId);
}

// Closes the outbound half of an exchange on success and abandons the whole exchange on failure.
void P2pVaultExchange::handleVaultSyncAck(const json::object& message) {
  const std::optional<std::string> vaultId = textField(message, "vaultId");
  if (!vaultId || !batch_.isOpen(*vaultId)) return;
  // An ack counts only once our own copy has gone out whole.
  const bool stillSending =
      std::any_of(streams_.begin(), streams_.end(), [&](const OutgoingStream& s) { return s.vaultId == *vaultId; });
  if (flagOf(message, "success")) {
    // A copy not yet sent is either waiting in prepared_ or under way in streams_, so both are
    // checked. An early success is ignored and the exchange stays open for a later one. A failure
    // is taken at any moment, since the peer may give up in the middle of a transfer.
    if (stillSending || prepared_.count(*vaultId)) {
      AppLogger::error("Acknowledgement before the vault was sent: ", *vaultId);
      return;
    }
    // Settles only our sending side. If the peer's copy is still expected, the exchange goes on
    // until that has been applied too.
    batch_.markOutboundAcked(*vaultId);
  } else {
    const std::optional<std::string> reason = textField(message, "reason");
    AppLogger::error("Peer failed to apply vault " + *vaultId + " we sent", reason.value_or(""));
    forgetVault(*vaultId);
    interrupt(*vaultId);
    setStatus(*vaultId, VaultSyncStatus::canceled);
    forgetRequestIds(*vaultId);
    // The peer's reason is its own text, in its own language: logged above.
    emit toast(QStringLiteral("Peer could not apply the vault you sent"), P2pToastKind::error);
  }
  publishCompletionIfIdle();
}

// Serves both roles: the asked device, whose question may still be open, and the requester, whose
// peer gives up.
void P2pVaultExchange::handleVaultSyncCancel(const json::object& message) {
  const std::optional<std::string> requestId = textField(message, "requestId");
  const std::optional<std::string> messageVaultId = textField(message, "vaultId");
  if (!requestId || !messageVaultId) return;
  std::string vaultId = *messageVaultId;
  // For a request made by this device the recorded vault wins over the one named in the message.
  // For the peer's own request there is no record, so the vault id in the message is used.
  if (const auto it = vaultIdByRequestId_.find(*requestId); it != vaultIdByRequestId_.end()) vaultId = it->second;
  // A request withdrawn while its question is open has not claimed its vault yet, so closing the
  // question is all there is to do, and the check below usually ends the handling.
  if (requestQuestions_.erase(*requestId)) emit requestWithdrawn(QString::fromStdString(*requestId));
  // Only an exchange this session has with this peer is cancelled.
  if (vaultId.empty() || (!batch_.isOpen(vaultId) && !claimed_.count(vaultId) && !requestIdByVaultId_.count(vaultId))) {
    AppLogger::error("Vault sync request not found for cancel: ", *requestId);
    return;
  }
  // Drops the prepared data first, then ends the exchange and shows the new status. The request
  // ids go last, and a late response with that id then finds no vault.
  forgetVault(vaultId);
  interrupt(vaultId);
  setStatus(vaultId, VaultSyncStatus::canceled);
  forgetRequestIds(vaultId);
  publishCompletionIfIdle();
}

}  // namespace ostrel

#include "moc_p2p_vault_exchange.cpp"
