// The per-vault status of the exchange and its completion bookkeeping: a
// wave of overlapping exchanges ends with one notice when nothing in it
// failed; every failure ends its exchange here.

#include <QDateTime>
#include <QTimer>
#include <algorithm>

#include "app/app/app_services.h"
#include "app/l10n/app_localizations.h"
#include "app/p2p_sync/p2p_vault_exchange.h"
#include "core/sync/app_logger.h"
#include "core/sync/vault_sync_copies.h"

namespace ostrel {

namespace {

// The part of the text between a known start and end, when it has both.
std::optional<QString> p2pReasonBetween(std::string_view text, std::string_view start, std::string_view end) {
  // The size test keeps start and end from sharing characters. Without it a text shorter than both
  // together could pass the first two tests, and the unsigned length worked out below would wrap
  // to a huge number.
  if (!text.starts_with(start) || !text.ends_with(end) || text.size() < start.size() + end.size()) return std::nullopt;
  return QString::fromUtf8(text.substr(start.size(), text.size() - start.size() - end.size()));
}

// Matches the reason against the same constants the failing code built it from, so the wording
// here and there must change together. An unknown reason gives an empty text, which
// vaultSyncFailedText turns into the general failure message.
QString p2pSyncReasonText(const AppLocalizations& t, std::string_view reason) {
  if (auto missing = p2pReasonBetween(reason, kP2pMissingChunksStart, kP2pMissingChunksEnd))
    return t.p2pSyncReasonMissingChunks(*missing);
  // pumpChunks ends this reason with the chunk index and a closing bracket, which is why the
  // bracket serves as the end mark.
  if (auto chunk = p2pReasonBetween(reason, kP2pConnectionLostStart, ")")) return t.p2pSyncReasonConnectionLost(*chunk);
  if (reason.starts_with(kP2pSendFailedStart)) {
    // What follows the start looks like "12 to peer: some error", so cutting at the first space
    // leaves "12" and drops the error's own words. With no space, find gives npos and the whole
    // rest is taken.
    const std::string_view rest = reason.substr(kP2pSendFailedStart.size());
    return t.p2pSyncReasonSendFailed(QString::fromUtf8(rest.substr(0, rest.find(' '))));
  }
  if (reason == kLocalAuthenticationMissing) return t.p2pSyncReasonAuthRefused();
  if (reason == kTransferKeyExchangeFailed) return t.p2pSyncReasonKeyExchange();
  if (reason == kEmptyTransfer) return t.p2pSyncReasonEmpty();
  if (reason == kTransferNotDecrypted) return t.p2pSyncReasonNotDecrypted();
  if (reason == kTransferNotUnpacked) return t.p2pSyncReasonNotUnpacked();
  if (reason == kTransferVaultIdDiffers) return t.p2pSyncReasonIdDiffers();
  // The merge's own words may hold paths: the catalogue's stand for them.
  if (reason.starts_with(kMergeFailed)) return t.p2pSyncReasonMergeFailed();
  if (reason.starts_with(kP2pTransferRefusedStart)) return t.p2pSyncReasonRefused();
  if (reason == kP2pRequestNotSent) return t.p2pSyncReasonRequestNotSent();
  return {};
}

}  // namespace

// No reason and a reason without a catalogue text end in the same general message, so a raw reason
// is not shown to the user from here.
QString vaultSyncFailedText(const AppLocalizations& texts, const std::optional<std::string>& reason) {
  const QString why = reason ? p2pSyncReasonText(texts, *reason) : QString();
  return why.isEmpty() ? texts.p2pVaultSyncFailed() : texts.p2pVaultSyncFailedBecause(why);
}

// A vault that never had an exchange reads as idle, and the lookup adds no entry to the map.
VaultSyncStatus P2pVaultExchange::status(const std::string& vaultId) const {
  const auto it = statuses_.find(vaultId);
  return it == statuses_.end() ? VaultSyncStatus::idle : it->second;
}

std::optional<QDateTime> P2pVaultExchange::lastSyncTime(const std::string& vaultId) const {
  const auto it = lastSyncTimes_.find(vaultId);
  if (it == lastSyncTimes_.end()) return std::nullopt;
  return it->second;
}

// Tells whether the current wave still has work. Finished vaults are left out of the dialog and
// status tests because their status turns to completed only in publishCompletionIfIdle, which
// itself waits for this to be false; counting them would keep the wave open for ever.
bool P2pVaultExchange::stillRunning() const {
  const auto& finished = batch_.finishedVaultIds();
  const auto isFinished = [&](const std::string& id) {
    return std::find(finished.begin(), finished.end(), id) != finished.end();
  };
  for (const std::string& id : newVaultDialogVaultIds_)
    if (!isFinished(id)) return true;
  // Claims, open exchanges and unsent copies count whatever the finished list says, so a vault
  // with chunks still queued holds the notice back.
  if (!claimed_.empty() || batch_.hasOpenExchanges() || !streams_.empty()) return true;
  for (const auto& [id, status] : statuses_)
    if ((status == VaultSyncStatus::synchronizing || status == VaultSyncStatus::waitingForApproval) && !isFinished(id))
      return true;
  return false;
}

void P2pVaultExchange::setStatus(const std::string& vaultId, VaultSyncStatus status) {
  statuses_[vaultId] = status;
  refreshBusy();
  // Either status means the wave did not fully succeed, so its notice is dropped. The completion
  // check waits for the next turn of the event loop because the caller may still have bookkeeping
  // to do, as completeWithError has with its request ids.
  if (status == VaultSyncStatus::idle || status == VaultSyncStatus::canceled) {
    completionToastArmed_ = false;
    scheduleUiTask([this] { publishCompletionIfIdle(); });
  }
  emit changed();
}

// Reserves the vault before its exchange opens, so that stillRunning already counts it. The test
// has to come before the insert, which would itself make the wave look running. Only the first
// claim of a wave arms the notice; a later one leaves the flag alone, so a failure earlier in the
// wave still silences it.
void P2pVaultExchange::claim(const std::string& vaultId) {
  if (!stillRunning() && batch_.finishedVaultIds().empty()) completionToastArmed_ = true;
  claimed_.insert(vaultId);
}

// Turns a claim into an open exchange with the directions still to be done. awaitingInbound_ is
// what handleVaultTransferMetadata asks before it accepts a copy, so an exchange that expects none
// clears a leftover entry.
void P2pVaultExchange::openExchange(const std::string& vaultId, bool inboundPending, bool outboundPending) {
  claimed_.erase(vaultId);
  if (inboundPending)
    awaitingInbound_.insert(vaultId);
  else
    awaitingInbound_.erase(vaultId);
  batch_.begin(vaultId, inboundPending, outboundPending);
}

// Takes the vault out of the wave's bookkeeping and silences the wave's notice. Status, keys and
// copies are untouched; completeWithError handles those in its next steps.
void P2pVaultExchange::interrupt(const std::string& vaultId) {
  claimed_.erase(vaultId);
  awaitingInbound_.erase(vaultId);
  batch_.abandon(vaultId);
  completionToastArmed_ = false;
}

// Everything held for the vault's exchange: the copy (and its stream), the
// master key, the rights context and a copy being received.
void P2pVaultExchange::forgetVault(const std::string& vaultId) {
  prepared_.erase(vaultId);
  masterKeys_.erase(vaultId);
  rightsContexts_.erase(vaultId);
  awaitingInbound_.erase(vaultId);
  // This may destroy the stream a caller is working on, so whoever holds a reference into streams_
  // has to copy what it needs first, as pumpChunks does.
  std::erase_if(streams_, [&](const OutgoingStream& s) { return s.vaultId == vaultId; });
  // Transfers are keyed by transfer id, not by vault, hence the scan.
  std::erase_if(pendingTransfers_, [&](const auto& entry) { return entry.second.vaultId == vaultId; });
}

// The two maps mirror each other and must be cleared together. The scan by value also removes
// several request ids that point to the same vault.
void P2pVaultExchange::forgetRequestIds(const std::string& vaultId) {
  std::erase_if(vaultIdByRequestId_, [&](const auto& entry) { return entry.second == vaultId; });
  requestIdByVaultId_.erase(vaultId);
}

// Ends one vault's exchange: out of the wave, its material dropped, shown as canceled, logged when
// there is a reason, and told to the user. The closing call matters when this was the last vault
// running: the others that finished are then marked completed, without the notice.
void P2pVaultExchange::completeWithError(const std::string& vaultId, const std::optional<std::string>& reason) {
  interrupt(vaultId);
  forgetVault(vaultId);
  setStatus(vaultId, VaultSyncStatus::canceled);
  forgetRequestIds(vaultId);
  if (reason) AppLogger::error("Vault sync failed for " + vaultId, *reason);
  emit toast(vaultSyncFailedText(appTextsOrEnglish(hooks_.screen.data()), reason), P2pToastKind::error);
  publishCompletionIfIdle();
}

// Closes the wave once nothing runs. Say vaults A and B overlap, A finishes and B fails: the
// failure has disarmed the notice, so A becomes completed with its time set, but no success
// message appears.
void P2pVaultExchange::publishCompletionIfIdle() {
  if (stillRunning()) return;
  const std::vector<std::string> finished = batch_.takeReadyIfIdle();
  const bool announce = completionToastArmed_ && !finished.empty();
  // Armed again after announce has been worked out, and even when nothing finished, so that a
  // failure silences its own wave and not the next one.
  completionToastArmed_ = true;
  if (finished.empty()) return;
  const QDateTime now = QDateTime::currentDateTime();
  for (const std::string& id : finished) {
    statuses_[id] = VaultSyncStatus::completed;
    lastSyncTimes_[id] = now;
    forgetRequestIds(id);
  }
  refreshBusy();
  emit changed();
  if (announce) {
    const QWidget* screen = hooks_.screen.data();
    emit toast(appTextsOrEnglish(screen).p2pAllDataSynchronized(), P2pToastKind::success);
  }
}

// Recomputed over all vaults, so one vault ending does not clear the flag while another is under
// way. Only these two statuses count: a mere claim or an open naming dialog does not set it,
// though stillRunning sees both.
void P2pVaultExchange::refreshBusy() {
  bool busy = false;
  for (const auto& [id, status] : statuses_)
    busy = busy || status == VaultSyncStatus::synchronizing || status == VaultSyncStatus::waitingForApproval;
  services_->p2pSessionBusy().vaultExchangeBusy = busy;
}

// Runs the task on a later turn of the event loop. Passing this as context makes Qt drop the call
// once the object is destroyed, and the weak pointer also skips it when alive_ was released before
// that.
void P2pVaultExchange::scheduleUiTask(std::function<void()> task) {
  const std::weak_ptr<bool> alive = alive_;
  QTimer::singleShot(0, this, [alive, task = std::move(task)] {
    if (!alive.expired()) task();
  });
}

// The peer is gone: nothing of its exchanges is kept, no staging copy stays,
// and every exchange under way shows as cancelled.
void P2pVaultExchange::onPeerLinkEnded() {
  // performSyncVault and showNewVaultDialog compare this number with the one they saved before
  // waiting. A changed value tells them the copy came from a peer that has left, even if another
  // one is linked by now.
  ++peerGeneration_;
  for (const std::string& id : requestQuestions_) emit requestWithdrawn(QString::fromStdString(id));
  requestQuestions_.clear();
  claimed_.clear();
  prepared_.clear();
  masterKeys_.clear();
  pendingTransfers_.clear();
  awaitingInbound_.clear();
  rightsContexts_.clear();
  streams_.clear();
  pumpTimer_.stop();
  batch_.clear();
  vaultIdByRequestId_.clear();
  requestIdByVaultId_.clear();
  bool changedAny = false;
  for (auto& [id, status] : statuses_) {
    // Idle, completed and already canceled vaults keep what they show; only running ones change.
    if (status == VaultSyncStatus::synchronizing || status == VaultSyncStatus::waitingForApproval) {
      status = VaultSyncStatus::canceled;
      changedAny = true;
    }
  }
  // No wave is left, so an earlier failure must not silence the next one.
  completionToastArmed_ = true;
  refreshBusy();
  if (changedAny) emit changed();
  // A received vault being named will not come: its owner hears so now,
  // not after filling in the dialog.
  const bool namingVault = !newVaultDialogVaultIds_.empty();
  // The flag above is read before this signal because a slot may close the naming dialogs, and
  // showNewVaultDialog then erases their ids. The set is not cleared here for the same reason:
  // each dialog removes its own entry.
  emit linkQuestionsVoid();
  if (namingVault)
    emit toast(appTextsOrEnglish(hooks_.screen.data()).p2pVaultNotReceivedPeerLeft(), P2pToastKind::error);
}

}  // namespace ostrel
