// The copies of the vault exchange: this device's sealed copy sent in chunks
// under the data channel's back-pressure, and the peer's copy received,
// checked, merged on a worker or installed as a new vault, and acknowledged.

#include <QDateTime>
#include <QScopeGuard>
#include <algorithm>

#include "app/app/app_services.h"
#include "app/l10n/app_localizations.h"
#include "app/p2p_sync/p2p_vault_exchange.h"
#include "app/sync/rights_vault_sync.h"
#include "app/sync/vault_sync_transfer.h"
#include "app/utils/secret_text.h"
#include "app/utils/worker_task.h"
#include "core/controllers/controller.h"
#include "core/log.h"
#include "core/sync/app_logger.h"
#include "core/sync/peer_envelope.h"
#include "core/sync/received_vault_install.h"
#include "core/vault/vault_list.h"
#include "core/vault/vault_password_store.h"

namespace ostrel {
namespace fs = std::filesystem;

namespace {

// Chunks sent in one turn of the event loop before others get their turn.
constexpr int kChunksPerTurn = 32;

}  // namespace

std::string P2pVaultExchange::newTransferId(const std::string& vaultId) {
  // Two transfers within one millisecond still get distinct ids.
  std::int64_t now = QDateTime::currentMSecsSinceEpoch();
  // The number also keeps rising when the clock is set back: with the last one at 5000 and the
  // clock at 4000, the next is 5001.
  if (now <= lastTransferMs_) now = lastTransferMs_ + 1;
  lastTransferMs_ = now;
  return "vault_" + vaultId + "_" + std::to_string(now);
}

// ---- sending ----

void P2pVaultExchange::sendVaultTransferData(const std::string& vaultId) {
  // Needs a copy already sealed and stored in prepared_; without one the exchange ends as failed.
  const auto it = prepared_.find(vaultId);
  if (it == prepared_.end()) {
    AppLogger::error("No prepared vault for transfer: ", vaultId);
    completeWithError(vaultId, std::nullopt);
    return;
  }
  // Tested before the copy is taken out, so completeWithError still finds it in prepared_ and
  // drops it.
  if (!session_->canSendToPeer()) {
    completeWithError(vaultId, std::nullopt);
    return;
  }
  OutgoingStream stream;
  stream.vaultId = vaultId;
  stream.transferId = newTransferId(vaultId);
  // The sealed copy moves into the stream, which becomes its only holder; the emptied map entry
  // goes right after.
  stream.prepared = std::move(it->second);
  prepared_.erase(it);
  const std::optional<VaultDescription> local = services_->controller().vaultList().byId(vaultId);
  // The metadata has to go out before the first chunk: the receiving side registers the transfer
  // id from it, and onChunk refuses chunks whose id it does not know.
  session_->sendToPeer(
      ChannelMessage::ofText(toJsonText(json::object{{"type", "vault_transfer_metadata"},
                                                     {"transferId", stream.transferId},
                                                     {"vaultId", vaultId},
                                                     {"vaultName", local ? local->name() : std::string()},
                                                     {"encryptedTempPassword", stream.prepared.encryptedTempPassword},
                                                     {"syncPayloadFormat", 2}})));
  streams_.push_back(std::move(stream));
  pumpChunks();
}

// Sends chunks while the channel's queue has room; a full queue waits for
// its low-water signal (or the next poll), the relay for the next turn.
void P2pVaultExchange::pumpChunks() {
  // The call may come from somewhere other than the timer, so a pending poll is cancelled first;
  // each early return below starts it again when one is needed.
  pumpTimer_.stop();
  int sentThisTurn = 0;
  while (!streams_.empty()) {
    OutgoingStream& stream = streams_.front();
    if (!session_->canSendToPeer()) {
      // Copied because stream refers into the vector, and both the erase here and forgetVault
      // inside completeWithError would leave that reference dangling.
      const std::string vaultId = stream.vaultId;
      const std::int64_t index = stream.index;
      streams_.erase(streams_.begin());
      completeWithError(vaultId, std::string(kP2pConnectionLostStart) + std::to_string(index) + ")");
      // The loop starts over with the new front. With the link still gone, each remaining stream
      // fails in the same way until none is left.
      continue;
    }
    // The limit is checked before a chunk is encoded, so the queue can pass it by about one frame.
    // It applies only while the direct link is open, since the buffered amount says nothing about
    // the relay.
    if (session_->isLinkOpen() && session_->channelBufferedAmount() > kMaxQueuedBytes) {
      // The low-water signal resumes; the poll covers a signal that never comes.
      pumpTimer_.start(20);
      return;
    }
    if (sentThisTurn >= kChunksPerTurn) {
      // A zero interval continues as soon as waiting events have been handled; the relay gets one
      // millisecond between turns.
      pumpTimer_.start(session_->isLinkOpen() ? 0 : 1);
      return;
    }
    const Bytes& sealed = stream.prepared.sealed;
    // If the limit were 64 bytes and the copy 150, the chunks would end at 64, 128 and 150, and
    // only the third would be the last. An empty copy still sends one empty chunk marked last,
    // since 0 equals its size.
    const std::size_t end = std::min(sealed.size(), stream.offset + kChunkPayloadMaxBytes);
    const bool isLast = end == sealed.size();
    bool ok = false;
    // Used when the send returns false without throwing; an exception replaces it with its own
    // text.
    std::string error = "the channel refused it";
    try {
      ok = session_->sendToPeer(
          ChannelMessage::ofBytes(encodeChunkFrame(kVaultChunkType, stream.transferId, stream.index, isLast,
                                                   ByteView(sealed.data() + stream.offset, end - stream.offset))));
    } catch (const std::exception& e) {
      error = e.what();
    }
    if (!ok) {
      const std::string vaultId = stream.vaultId;
      const std::int64_t index = stream.index;
      AppLogger::error("Failed to send vault chunk " + std::to_string(index), error);
      streams_.erase(streams_.begin());
      // The index must come first and be followed by a space, because p2pSyncReasonText cuts the
      // number out at that space.
      completeWithError(vaultId, std::string(kP2pSendFailedStart) + std::to_string(index) + " to peer: " + error);
      continue;
    }
    ++sentThisTurn;
    // Offset and index move on only after a successful send, so they describe the next chunk to go
    // out.
    stream.offset = end;
    ++stream.index;
    // Several streams share the channel in turns.
    OutgoingStream moved = std::move(stream);
    // The stream was moved out first because this erase destroys the front element. Putting it
    // back at the end gives the rotation: with A and B waiting, the order is A0, B0, A1, B1. After
    // its last chunk a stream is not put back, and its sealed copy is freed.
    streams_.erase(streams_.begin());
    if (!isLast) streams_.push_back(std::move(moved));
  }
}

// ---- receiving ----

void P2pVaultExchange::handleVaultTransferMetadata(const json::object& message) {
  const std::optional<std::string> transferId = textField(message, "transferId");
  const std::optional<std::string> vaultId = textField(message, "vaultId");
  const std::optional<std::string> wrapped = textField(message, "encryptedTempPassword");
  // Malformed metadata is only logged and no exchange is ended by it. The vault name is not
  // required: when absent it becomes an empty text further down.
  if (!transferId || !vaultId || !wrapped || transferId->empty() || vaultId->empty()) {
    AppLogger::error("Invalid vault transfer metadata");
    return;
  }
  // Only the one copy an open exchange of ours expects; an id in use is not
  // replaced (that would mix the chunks of two copies).
  if (!awaitingInbound_.count(*vaultId) || !batch_.isOpen(*vaultId) || pendingTransfers_.count(*transferId)) {
    AppLogger::error("Unsolicited vault transfer refused: ", *transferId);
    return;
  }
  // The permission is used up by the first metadata accepted, so a second transfer for the same
  // vault is refused even under a new id.
  awaitingInbound_.erase(*vaultId);
  PendingVaultTransfer transfer;
  transfer.vaultId = *vaultId;
  transfer.encryptedTempPassword = *wrapped;
  transfer.vaultName = textField(message, "vaultName").value_or("");
  pendingTransfers_.emplace(*transferId, std::move(transfer));
}

void P2pVaultExchange::onChunk(const QString& type, const QString& transferIdText, qint64 index, bool isLast,
                               const QByteArray& payload) {
  // Chunks of other kinds arrive through the same slot and are ignored without a log entry.
  if (type != QLatin1String(kVaultChunkType.data())) return;
  const std::string transferId = transferIdText.toStdString();
  const auto it = pendingTransfers_.find(transferId);
  if (it == pendingTransfers_.end()) {
    AppLogger::error("Vault transfer not found for chunk: ", transferId);
    return;
  }
  // Copied because the map entry is erased below before the vault id is used for the last time.
  const std::string vaultId = it->second.vaultId;
  try {
    it->second.reassembler.addChunk(Bytes(payload.begin(), payload.end()), index, isLast);
  } catch (const std::exception& e) {
    // A duplicate, out-of-range or oversized chunk ends the transfer.
    pendingTransfers_.erase(it);
    failInbound(vaultId, std::string(kP2pTransferRefusedStart) + e.what());
    return;
  }
  // Until the chunk marked last arrives, chunks only gather in the reassembler.
  if (!isLast) return;
  // Taken out of the map before anything else happens, so a chunk that arrives after the last one
  // finds no transfer and is refused.
  PendingVaultTransfer transfer = std::move(it->second);
  pendingTransfers_.erase(it);
  // The last mark ends the transfer even with gaps. If 0, 1 and 3 came and 3 was the last, the
  // text holds "2", and the peer gets the same reason as the local log.
  if (!transfer.reassembler.isComplete()) {
    std::string missing;
    for (const std::int64_t i : transfer.reassembler.missingChunks())
      missing += (missing.empty() ? "" : ", ") + std::to_string(i);
    const std::string reason = std::string(kP2pMissingChunksStart) + missing + std::string(kP2pMissingChunksEnd);
    AppLogger::error("Vault transfer " + transferId + " incomplete", reason);
    failInbound(vaultId, reason);
    return;
  }
  Bytes bytes = transfer.reassembler.assemble();
  // Lets go of whatever chunks the old reassembler still holds before the merge begins, so they do
  // not take up memory beside the assembled copy.
  transfer.reassembler = VaultChunkReassembler();
  performSyncVault(std::move(bytes), std::move(transfer.encryptedTempPassword), vaultId, std::move(transfer.vaultName));
}

// The peer's copy is in this device's vaults: the peer hears it (when it is
// still the same peer) and the lists show it.
void P2pVaultExchange::inboundApplied(const std::string& vaultId, bool samePeer) {
  // After a change of peer the vault has still changed on this device, so the lists are refreshed
  // either way; only the acknowledgement and the wave's bookkeeping belong to the old exchange.
  if (samePeer) {
    sendVaultSyncAck(vaultId, true, std::nullopt);
    batch_.markInboundApplied(vaultId);
  }
  services_->controller().vaultList().update();
  if (hooks_.refreshMainScreen) hooks_.refreshMainScreen();
  emit changed();
  publishCompletionIfIdle();
}

// The peer hears the reason before the exchange is torn down here. With no way to send, the
// acknowledgement is skipped and the local part still runs.
void P2pVaultExchange::failInbound(const std::string& vaultId, const std::string& reason) {
  sendVaultSyncAck(vaultId, false, reason);
  completeWithError(vaultId, reason);
}

// Merges a received copy, records the audit entry and acts on the result. onChunk does not wait
// for this task, so the parameters are taken by value and live in the coroutine's frame. After
// each wait alive has to be tested before any member is touched.
QCoro::Task<> P2pVaultExchange::performSyncVault(Bytes bytes, std::string wrappedKey, std::string vaultId,
                                                 std::string vaultName) {
  const std::weak_ptr<bool> alive = alive_;
  const int generation = peerGeneration_;
  std::shared_ptr<const DeviceIdentity> identity = session_->deviceIdentity();
  if (!identity || !identity->hasPrivateKeys()) {
    failInbound(vaultId, std::string(kTransferKeyExchangeFailed));
    co_return;
  }
  std::optional<SecureBytes> masterKey;
  // The master key serves one merge: it moves out of the map here and its entry is removed.
  // Without a stored key the merge gets none.
  if (auto key = masterKeys_.find(vaultId); key != masterKeys_.end()) {
    masterKey = std::move(key->second);
    masterKeys_.erase(key);
  }
  // The pointer into the map is used only to build the policy, before the first wait. After it the
  // entry is erased by vault id, because the map may have changed by then and the iterator may no
  // longer be valid.
  const auto context = rightsContexts_.find(vaultId);
  const InboundMergePolicy policy =
      InboundMergePolicy::fromContext(context == rightsContexts_.end() ? nullptr : &context->second);
  // The closure owns its own clone of the key, and copies of the closure share it instead of
  // duplicating the secret.
  auto privateKey = std::make_shared<SecureBytes>(identity->x25519Private.clone());
  UnwrapTransferKey unwrap = [privateKey](const std::string& wrapped) {
    return unwrapKeyFromPeer(wrapped, *privateKey);
  };
  QCoro::Task<SyncVaultResult> merging =
      syncVaultFromTransfer(*services_, policy.blockAll, std::move(unwrap), std::move(bytes), std::move(wrappedKey),
                            policy.writableItemIds, std::move(masterKey), vaultId);
  SyncVaultResult result = co_await std::move(merging);
  if (alive.expired()) {
    // A copy waiting to be named has a staging folder that nobody else would remove once the
    // exchange object is gone.
    if (result.status == SyncVaultStatus::needsNewVault) removeStagingFolder(result.stagingPath);
    co_return;
  }
  const std::optional<VaultDescription> local = services_->controller().vaultList().byId(vaultId);
  const std::optional<QString> peerId = session_->peerDeviceId();
  // The audit entry needs a vault that exists here and a known peer. A copy that still needs a
  // name has no local vault yet.
  if (local && peerId && result.status != SyncVaultStatus::needsNewVault) {
    QCoro::Task<void> recording =
        recordSyncAudit(*services_, peerId->toStdString(), syncAuditSummary(result.status), vaultId, local->path);
    try {
      co_await std::move(recording);
    } catch (const std::exception& e) {
      // A failed audit entry does not undo the merge, so it is logged and the result is handled as
      // usual.
      AppLogger::error("Recording the sync audit failed", e.what());
    }
    if (alive.expired()) co_return;
  }
  rightsContexts_.erase(vaultId);
  // A peer that left meanwhile hears nothing; its exchange is void here too.
  const bool samePeer = generation == peerGeneration_;
  // samePeer is worked out after both waits, so a peer that left while the audit entry was being
  // written counts as gone too.
  switch (result.status) {
    case SyncVaultStatus::success:
      inboundApplied(vaultId, samePeer);
      break;
    case SyncVaultStatus::failed:
      if (samePeer)
        failInbound(vaultId, result.message);
      else {
        // completeWithError is avoided here because onPeerLinkEnded has already closed the old
        // exchange, and the call could cancel a new one running for the same vault.
        AppLogger::error("Vault sync failed for " + vaultId, result.message);
        emit toast(vaultSyncFailedText(appTextsOrEnglish(hooks_.screen.data()), result.message), P2pToastKind::error);
      }
      break;
    case SyncVaultStatus::needsNewVault:
      if (!samePeer) {
        removeStagingFolder(result.stagingPath);
        break;
      }
      co_await showNewVaultDialog(std::move(vaultName), std::move(result.transferKey), result.stagingPath, vaultId);
      break;
  }
}

QCoro::Task<> P2pVaultExchange::showNewVaultDialog(std::string vaultName, SecureBytes transferKey, fs::path stagingPath,
                                                   std::string vaultId) {
  // One naming dialog per vault: a further copy that arrives while it is open is discarded
  // together with its staging folder.
  if (newVaultDialogVaultIds_.count(vaultId)) {
    removeStagingFolder(stagingPath);
    publishCompletionIfIdle();
    co_return;
  }
  const std::weak_ptr<bool> alive = alive_;
  const int generation = peerGeneration_;
  // While the id is in this set stillRunning counts the vault, so the wave is not announced as
  // complete while the user is typing.
  newVaultDialogVaultIds_.insert(vaultId);
  std::optional<NewVaultResult> answer;
  // The typed password stays in this frame until the end, whichever way out.
  const auto wipeAnswer = qScopeGuard([&answer] {
    // The guard refers to answer and is declared after it, so it runs first, while answer still
    // exists.
    if (answer) wipeText(answer->password);
  });
  // Without this hook answer stays empty, which is handled below like a dismissed dialog.
  if (hooks_.askNewVault) {
    QCoro::Task<std::optional<NewVaultResult>> asking = hooks_.askNewVault(QString::fromStdString(vaultName));
    answer = co_await std::move(asking);
  }
  if (alive.expired()) {
    removeStagingFolder(stagingPath);
    co_return;
  }
  newVaultDialogVaultIds_.erase(vaultId);
  const bool samePeer = generation == peerGeneration_;
  // A name of blanks alone counts as no answer. The password is not trimmed, since blanks may
  // belong to it.
  const bool answered = answer && !answer->name.trimmed().isEmpty() && !answer->password.isEmpty();
  if (!answered || !samePeer) {
    removeStagingFolder(stagingPath);
    // The sender's exchange ended with its link: the user asked for a vault
    // that will not come unless it is sent again.
    if (answered && !samePeer)
      emit toast(appTextsOrEnglish(hooks_.screen.data()).p2pVaultNotReceivedPeerLeft(), P2pToastKind::error);
    // The sender learns that nothing was stored instead of waiting for ever.
    if (samePeer) failInbound(vaultId, "The vault was not imported on the other device");
    // Needed for the case of a peer that left, where failInbound, which also checks for
    // completion, is not called.
    publishCompletionIfIdle();
    co_return;
  }
  const std::string name = answer->name.trimmed().toStdString();
  // The dialog is gone and the vault is not listed yet: the clone under the
  // chosen password and the peer's acknowledgement take a moment.
  emit toast(appTextsOrEnglish(hooks_.screen.data()).p2pSavingReceivedVault(answer->name.trimmed()),
             P2pToastKind::info);
  // A vault listed under that name, or a folder of it holding a vault.
  bool nameTaken = services_->controller().vaultList().byName(name).has_value();
  // Gathers all the worker needs, so that the job refers neither to this object nor to this frame
  // and can run on if the exchange is destroyed.
  ReceivedVaultInstall install;
  install.stagingPath = stagingPath;
  install.transferKey = std::move(transferKey);
  install.vaultsDirectory = services_->controller().vaultList().directory();
  install.name = name;
  install.password = utf8Secret(answer->password);
  install.nowMs = services_->clock().nowMs();
  // The shared pointer lets the job be copied without duplicating the key and the password.
  auto job = [install = std::make_shared<ReceivedVaultInstall>(std::move(install))] {
    return installReceivedVault(*install);
  };
  std::optional<fs::path> folder;
  std::string error;
  try {
    // The job is skipped when the list already has the name. A clash that only the installer sees
    // arrives as VaultNameTakenError, so both ways lead to the same answer below.
    if (!nameTaken) folder = co_await runOnWorker(std::move(job));
  } catch (const VaultNameTakenError&) {
    nameTaken = true;
  } catch (const std::exception& e) {
    error = e.what();
  }
  // Done before the alive test because the folder has to go in every outcome: installed, name
  // taken, failed or exchange gone.
  removeStagingFolder(stagingPath);
  if (alive.expired()) co_return;
  // An empty folder means nothing was installed; nameTaken then tells a name clash from a real
  // error, and the peer is told which one it was.
  if (!folder) {
    if (nameTaken) {
      emit toast(QStringLiteral("Vault with this name already exists"), P2pToastKind::info);
      failInbound(vaultId, "A vault with this name already exists on the other device");
    } else {
      AppLogger::error("Error importing vault", error);
      failInbound(vaultId, error);
    }
    co_return;
  }
  // The generation is compared afresh, since the peer may have left during the install and
  // samePeer above would be out of date. The new vault stays either way.
  inboundApplied(vaultId, generation == peerGeneration_);
  if (answer->remember) {
    // The key store may wait on another process: on a worker, as every other caller.
    auto remember = [keyStore = services_->keyStore(), preferences = services_->preferences(), vaultId,
                     password = std::make_shared<const SecureBytes>(utf8Secret(answer->password))] {
      // The error comes back as a value because the vault is already installed and acknowledged:
      // failing here costs only the remembered password and must not look like a failed import.
      std::optional<std::string> failure;
      try {
        VaultPasswordStore passwords(keyStore, preferences);
        passwords.setRememberEnabled(vaultId, true);
        passwords.savePassword(vaultId, secretText(*password));
      } catch (const std::exception& e) {
        failure = e.what();
      }
      return failure;
    };
    const std::optional<std::string> failure = co_await runOnWorker(std::move(remember));
    if (alive.expired()) co_return;
    if (failure) {
      AppLogger::error("Failed to remember vault password", *failure);
      emit toast(QStringLiteral("Vault imported but password could not be saved"), P2pToastKind::info);
    }
  }
}

void P2pVaultExchange::sendVaultSyncAck(const std::string& vaultId, bool success,
                                        const std::optional<std::string>& reason) {
  // With no peer to reach, the acknowledgement is dropped silently, so failInbound can call this
  // without testing the link.
  if (!session_->canSendToPeer()) return;
  json::object ack{{"type", "vault_sync_ack"}, {"vaultId", vaultId}, {"success", success}};
  // The field is left out when there is no reason, as in the success sent by inboundApplied.
  if (reason) ack["reason"] = *reason;
  session_->sendToPeer(ChannelMessage::ofText(toJsonText(ack)));
}

}  // namespace ostrel
