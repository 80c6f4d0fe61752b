// The answering side of the Wi-Fi vault exchanges and what the peer's
// commands do on either side. Every command has already been answered "OK"
// by the server; what it changes here is decided below. Nothing the peer
// sends acts without the owner's approval of the exchange it belongs to.

#include <QCoro/QCoroTask>

#include "app/app/app_services.h"
#include "app/l10n/app_localizations.h"
#include "app/p2p_sync/vault_sync_request_dialog.h"
#include "app/rights/sync_rights_dialogs.h"
#include "app/utils/worker_task.h"
#include "app/wifi_sync/sync_client.h"
#include "app/wifi_sync/wifi_vault_install.h"
#include "app/wifi_sync/wifi_vault_sync_coordinator.h"
#include "app/wifi_sync/wifi_vault_sync_exchange.h"
#include "core/controllers/controller.h"
#include "core/log.h"
#include "core/sync/vault_folder_serialization.h"
#include "core/vault/vault_list.h"

namespace ostrel {
using namespace wifi_failure;

namespace {

// A value outside the three modes falls through to an empty text, so a mode added to the enum
// needs its own case here or the owner is asked without a description.
QString modeDescription(const QWidget* context, WifiVaultSyncMode mode) {
  const AppLocalizations& texts = appTextsOrEnglish(context);
  switch (mode) {
    case WifiVaultSyncMode::merge:
      return texts.wifiExchangeMerge();
    case WifiVaultSyncMode::push:
      return texts.wifiExchangePush();
    case WifiVaultSyncMode::pull:
      return texts.wifiExchangePull();
  }
  return {};
}

}  // namespace

// Gives true for approval. When the approveStart hook is set it decides alone: no dialog opens and
// context goes unused.
QCoro::Task<bool> WifiVaultSyncCoordinator::askOwner(VaultSyncRequestQuestion question, QWidget* context) {
  if (d_.approveStart) {
    QCoro::Task<bool> hook = d_.approveStart(std::move(question));
    co_return co_await std::move(hook);
  }
  // The question closes as a refusal when the peer withdraws the start.
  QPointer<WifiVaultSyncCoordinator> self(this);
  // The id is copied into the capture here because question is moved into the dialog call below.
  // startWithdrawn reaches each open question, so the id comparison lets one close while others
  // stay. With dialog as the connection's context object, the connection goes when the dialog is
  // destroyed.
  VaultSyncRequestWithdrawal watch = [self, id = question.requestId](QObject* dialog, std::function<void()> close) {
    if (self)
      QObject::connect(self, &WifiVaultSyncCoordinator::startWithdrawn, dialog, [close, id](const QString& withdrawn) {
        if (withdrawn == id) close();
      });
  };
  QCoro::Task<bool> dialog = showVaultSyncRequestDialog(context, std::move(question), std::move(watch));
  co_return co_await std::move(dialog);
}

// Runs one peer start from question to exchange. While the owner decides, the request lives in
// pendingStarts_, where handlePeerPayload and handlePeerCancel can reach it. After approval it
// becomes an Exchange, and the mode picks the run. Each co_await may outlast the coordinator,
// hence the checks of alive before members are touched again.
QCoro::Task<> WifiVaultSyncCoordinator::handlePeerSyncStart(WifiSyncStartFields fields, QWidget* context) {
  // An incomplete start, or below a busy vault or a request id already in use, is dropped without
  // sending a result.
  if (fields.requestId.empty() || fields.vaultId.empty() || !fields.mode) co_return;
  if (isVaultBusy(fields.vaultId) || sessions_.contains(fields.requestId) || pendingStarts_.contains(fields.requestId))
    co_return;
  // A copy of the shared flag, which stays readable after the coordinator is destroyed; reading
  // alive_ itself would then touch freed memory.
  const std::shared_ptr<bool> alive = alive_;
  QPointer<QWidget> guard(context);
  const std::string requestId = fields.requestId;
  const std::string vaultId = fields.vaultId;
  const WifiVaultSyncMode mode = *fields.mode;
  auto pending = std::make_shared<PendingStart>();
  pending->vaultId = vaultId;
  pendingStarts_[requestId] = pending;

  const auto local = d_.services->controller().vaultList().byId(vaultId);
  const auto remote = remoteVaults_.find(vaultId);
  VaultSyncRequestQuestion question;
  question.requestId = QString::fromStdString(requestId);
  question.peerName = d_.peerName;
  // The owner sees this device's own name for the vault first, then the name in the peer's list,
  // and the bare id when neither is known.
  question.vaultName = QString::fromStdString(local                           ? local->name()
                                              : remote != remoteVaults_.end() ? remote->second
                                                                              : vaultId);
  question.vaultId = QString::fromStdString(vaultId);
  question.data = modeDescription(guard.data(), mode);
  question.inWindowLanguage = true;
  // Declined, or no screen left to ask in: the peer hears so and nothing changes.
  std::optional<std::string> refusal(kDeclinedByPeer);
  QCoro::Task<bool> goTask = askOwner(std::move(question), guard.data());
  bool go = co_await std::move(goTask);
  if (!*alive) co_return;
  // Access rights matter only for a vault that exists here, so a push of a vault this device lacks
  // skips the second question.
  if (go && local && !pending->withdrawn) {
    QCoro::Task<bool> rightsTask = hasRights(local->path);
    const bool rights = co_await std::move(rightsTask);
    if (!*alive) co_return;
    if (rights && !pending->withdrawn) {
      // Approval is taken back until the rights warning is accepted. If the screen has gone, go
      // stays false and the refusal remains "Declined by peer"; a warning the owner turns down
      // sends the access rights text instead.
      go = false;
      if (isContextShown(guard)) {
        QCoro::Task<bool> warning = showWifiRightsWarningDialog(guard.data());
        go = co_await std::move(warning);
        if (!*alive) co_return;
        if (!go) refusal = std::string(kRightsCancelled);
      }
    }
  }
  // Comparing the pointer as well as the id makes sure that this call erases its own entry and not
  // one stored later under the same id.
  if (const auto it = pendingStarts_.find(requestId); it != pendingStarts_.end() && it->second == pending)
    pendingStarts_.erase(it);
  // Withdrawn meanwhile (cancel, dispose): the peer needs no answer.
  if (pending->withdrawn) co_return;
  if (!go) {
    {
      QCoro::Task<> step = sendResult(requestId, false, vaultId, refusal);
      co_await std::move(step);
    }
    co_return;
  }

  // Nothing is awaited between erasing the pending start and registering the exchange. A payload
  // or cancel therefore can't arrive in a gap where neither map knows the request.
  const std::shared_ptr<Exchange> exchange = registerExchange(requestId, vaultId, mode, false);
  // The text is carried out of the try block because C++ forbids co_await inside a catch handler.
  // WifiExchangeEnded leaves it empty, so a run that ended elsewhere reports nothing to the peer.
  std::optional<QString> failure;
  try {
    // A copy that came while the owner decided is taken now.
    if (pending->payload) {
      WifiSyncPayloadFields kept = std::move(*pending->payload);
      pending->payload.reset();
      // Not awaited: a QCoro task starts at once and runs on after its Task object is dropped.
      // When the call returns, a merge copy is already stored, or a push has already set
      // receiving, which the push case below relies on.
      acceptPayload(exchange, std::move(kept));
    }
    switch (mode) {
      case WifiVaultSyncMode::merge: {
        QCoro::Task<> step = runMergeAsPeer(exchange, guard);
        co_await std::move(step);
      } break;
      case WifiVaultSyncMode::pull: {
        QCoro::Task<> step = runPullAsPeer(exchange);
        co_await std::move(step);
      } break;
      case WifiVaultSyncMode::push:
        // A push has no run of its own here; handlePeerPayload carries it on when the folder
        // arrives. If the folder came early, installReceived has already passed the point where it
        // stops the deadline, and arming one now could time out in the middle of the install.
        if (!exchange->receiving && !exchange->ended) armDeadline(exchange, std::string(kTimedOutInitiatorVault));
        break;
    }
  } catch (const WifiExchangeEnded&) {
  } catch (const std::exception& e) {
    failure = QString::fromUtf8(e.what());
  }
  if (failure && *alive) {
    QCoro::Task<> step = failAsPeer(exchange, *failure);
    co_await std::move(step);
  }
}

QCoro::Task<> WifiVaultSyncCoordinator::runMergeAsPeer(std::shared_ptr<Exchange> exchange, QPointer<QWidget> context) {
  {
    // The initiator's copy may arrive during this step. acceptPayload then stores it with no
    // waiter to wake, and the wait below finds peerCopy set and doesn't suspend.
    QCoro::Task<> step = prepareOwnCopy(exchange, context, std::string(kVaultNotFoundLocally));
    co_await std::move(step);
  }
  // Counted from here: the initiator's copy has usually arrived already.
  {
    QCoro::Task<> step = waitForPeerCopy(exchange, std::string(kTimedOutInitiatorVault));
    co_await std::move(step);
  }
  {
    QCoro::Task<> step = completeMergeAsPeer(exchange);
    co_await std::move(step);
  }
}

QCoro::Task<> WifiVaultSyncCoordinator::completeMergeAsPeer(std::shared_ptr<Exchange> exchange) {
  // Without both copies, or once this side's copy has gone out, this returns quietly: it neither
  // sends, settles nor throws.
  if (exchange->payloadSent || !exchange->prepared || !exchange->peerCopy) co_return;
  // This side's copy goes out before it merges the initiator's, so each side
  // merges a copy made before either merge ran.
  {
    QCoro::Task<> step = sendOwnCopy(exchange, std::string(kPayloadNotSentToPeer));
    co_await std::move(step);
  }
  {
    QCoro::Task<> step = finishMerge(exchange);
    co_await std::move(step);
  }
}

QCoro::Task<> WifiVaultSyncCoordinator::runPullAsPeer(std::shared_ptr<Exchange> exchange) {
  const std::shared_ptr<bool> alive = alive_;
  const auto local = d_.services->controller().vaultList().byId(exchange->vaultId);
  if (!local) throw ExchangeFailure(kVaultNotFoundOnPeer);
  // The path is captured by value, so the worker uses nothing that belongs to the coordinator or
  // the exchange.
  auto serialize = [path = local->path] { return serializeVaultFolderFiltered(path); };
  QCoro::Task<std::string> serializing = runOnWorker(std::move(serialize));
  std::string folder = co_await std::move(serializing);
  ensureWifiExchangeRunning(alive, exchange->ended);
  // Set before sending, since handlePeerResult ignores a success while payloadSent is false and
  // the initiator's report may arrive before the send returns. In that case the exchange is
  // already settled, and the check after the send stops this run silently.
  exchange->payloadSent = true;
  // The local shared pointer keeps the command object alive during the send even if the
  // coordinator is destroyed meanwhile.
  std::shared_ptr<WifiPeerCommands> peer = d_.peer;
  QCoro::Task<bool> sentTask = peer->vaultSyncPayload(WifiVaultSyncMode::pull, exchange->requestId, std::move(folder),
                                                      exchange->vaultId, std::nullopt);
  const bool sent = co_await std::move(sentTask);
  ensureWifiExchangeRunning(alive, exchange->ended);
  if (!sent) throw ExchangeFailure(kPayloadNotSent);
  // The initiator installs it and reports.
  armDeadline(exchange, std::string(kTimedOutPeerResult));
}

// ---- the peer's commands ----

QCoro::Task<> WifiVaultSyncCoordinator::handlePeerPayload(WifiSyncPayloadFields fields) {
  // Serves both roles: folders pushed to this device, folders it pulls, and merge copies in either
  // direction. For a pending start the first copy wins, and a later one is dropped.
  if (fields.serVault.empty()) co_return;
  if (const auto pending = pendingStarts_.find(fields.requestId); pending != pendingStarts_.end()) {
    // Kept (one) until the owner has decided; dropped with a refused start.
    if (!pending->second->payload && pending->second->vaultId == fields.vaultId)
      pending->second->payload = std::move(fields);
    co_return;
  }
  const std::shared_ptr<Exchange> exchange = current(fields.requestId);
  if (!exchange) co_return;
  {
    QCoro::Task<> step = acceptPayload(exchange, std::move(fields));
    co_await std::move(step);
  }
}

// A payload without a mode is taken under the exchange's own mode, while one marked pull is
// dropped in a push exchange. Rejected payloads get no reply and leave the exchange running.
QCoro::Task<> WifiVaultSyncCoordinator::acceptPayload(std::shared_ptr<Exchange> exchange,
                                                      WifiSyncPayloadFields fields) {
  // Only what fits the approved exchange: its vault, its mode, its direction.
  if (fields.vaultId != exchange->vaultId || (fields.mode && *fields.mode != exchange->mode)) co_return;
  switch (exchange->mode) {
    case WifiVaultSyncMode::merge:
      if (exchange->peerCopy || exchange->merging) co_return;
      exchange->peerCopy = Exchange::PeerCopy{std::move(fields.serVault), std::move(fields.wrappedTransferKey)};
      // The waiting run resumes from a timer on the next loop turn, not inside this call.
      exchange->wakeUp();
      co_return;
    case WifiVaultSyncMode::push:
      // The receiver of a push is the device that didn't start it; for a pull it is the one that
      // did. A payload sent to the giving side is dropped.
      if (exchange->initiatedLocally || exchange->receiving) co_return;
      break;
    case WifiVaultSyncMode::pull:
      if (!exchange->initiatedLocally || exchange->receiving) co_return;
      break;
  }
  {
    QCoro::Task<> step = installReceived(exchange, std::move(fields.serVault));
    co_await std::move(step);
  }
}

QCoro::Task<> WifiVaultSyncCoordinator::installReceived(std::shared_ptr<Exchange> exchange, std::string serVault) {
  const std::shared_ptr<bool> alive = alive_;
  // Set before the first suspension, so a second folder arriving during the install is refused by
  // acceptPayload.
  exchange->receiving = true;
  // The deadline limits the wait for the folder, not the time the install takes.
  if (exchange->deadline) exchange->deadline->stop();
  const bool pull = exchange->mode == WifiVaultSyncMode::pull;
  if (pull && !exchange->pullPassword) {
    settle(exchange, false);
    {
      QCoro::Task<> step = sendResult(exchange->requestId, false, exchange->vaultId, std::string(kMissingPassword));
      co_await std::move(step);
    }
    co_return;
  }
  const auto name = remoteVaults_.find(exchange->vaultId);
  std::string vaultName = name != remoteVaults_.end() ? name->second : exchange->vaultId;
  bool installed = false;
  if (pull) {
    // The password moves into the import, and the reset leaves the exchange without one while the
    // import runs.
    SecureBytes password = std::move(*exchange->pullPassword);
    exchange->pullPassword.reset();
    QCoro::Task<bool> importing =
        wifiImportPushedVault(*d_.services, std::move(password), std::move(serVault), std::move(vaultName));
    installed = co_await std::move(importing);
  } else {
    QCoro::Task<bool> installing = wifiInstallReceivedVault(*d_.services, std::move(serVault), std::move(vaultName));
    installed = co_await std::move(installing);
  }
  if (!*alive) co_return;
  if (exchange->ended) {
    // Cancelled while it installed: the vault is there all the same.
    if (installed && callbacks_.onVaultListsChanged) callbacks_.onVaultListsChanged();
    co_return;
  }
  // Settled before the result is sent, so the local outcome doesn't depend on the peer receiving
  // the report.
  settle(exchange, installed);
  {
    QCoro::Task<> step = sendResult(exchange->requestId, installed, exchange->vaultId,
                                    installed ? std::nullopt : std::optional<std::string>(kNotInstalled));
    co_await std::move(step);
  }
}

void WifiVaultSyncCoordinator::handlePeerResult(const WifiSyncResultFields& fields) {
  const std::shared_ptr<Exchange> exchange = current(fields.requestId);
  if (!exchange || fields.vaultId != exchange->vaultId) return;
  if (!fields.success) {
    // A failure the peer reports is shown as one. A merge or install that
    // runs here, or a peer copy in hand, still settles on its own result.
    const QString reported = QString::fromStdString(fields.error.value_or(std::string(kPeerFailed)));
    if (callbacks_.onError) callbacks_.onError(reported);
    // The error text itself is compared, so both devices must use the same wording for a refusal.
    // onError has already run, and onPeerDeclined comes in addition to it.
    if (fields.error == kDeclinedByPeer && callbacks_.onPeerDeclined) callbacks_.onPeerDeclined(exchange->vaultId);
    // For example, if the peer reports "Merge failed" while its copy is already here, the user
    // sees the error, yet this side's merge goes on and decides how the exchange settles.
    if (exchange->merging || exchange->receiving || exchange->peerCopy) return;
    settle(exchange, false);
    return;
  }
  // Success ends an exchange only from the side that received the folder;
  // in a merge each side settles on its own merge.
  const bool fromReceiver =
      (exchange->mode == WifiVaultSyncMode::push && exchange->initiatedLocally && exchange->payloadSent) ||
      (exchange->mode == WifiVaultSyncMode::pull && !exchange->initiatedLocally && exchange->payloadSent);
  // A success that comes before the folder was sent, or during a merge, changes nothing and the
  // exchange keeps running.
  if (fromReceiver) settle(exchange, true);
}

void WifiVaultSyncCoordinator::handlePeerCancel(const WifiSyncCancelFields& fields) {
  if (const auto pending = pendingStarts_.find(fields.requestId); pending != pendingStarts_.end()) {
    if (pending->second->vaultId != fields.vaultId) return;
    // The flag must be set before the signal: closing the question may resume handlePeerSyncStart,
    // which reads withdrawn to decide that no refusal is sent. The entry stays in the map for that
    // call to erase.
    pending->second->withdrawn = true;
    pending->second->payload.reset();
    emit startWithdrawn(QString::fromStdString(fields.requestId));
    return;
  }
  const std::shared_ptr<Exchange> exchange = current(fields.requestId);
  if (!exchange || fields.vaultId != exchange->vaultId) return;
  // No result is sent back. A run still suspended stops at its next check of ended.
  settle(exchange, false);
}

}  // namespace ostrel
