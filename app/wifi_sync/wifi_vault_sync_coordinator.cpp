/*
 * Runs vault exchanges with the paired peer, each as a merge, a push or a pull, depending on which
 * side has the vault. startSync registers an exchange and runs the steps of its mode; a step
 * reports failure by throwing, and startSync turns that into one error, one canceled status and a
 * cancel to the peer. Two maps carry the state: exchanges by request id, and the request that
 * holds each vault. Runs are coroutines on one thread that can outlive both the exchange and the
 * coordinator, so after a wait they check the shared alive flag or the exchange's ended flag
 * before going on.
 */
#include "app/wifi_sync/wifi_vault_sync_coordinator.h"

#include <QRandomGenerator>
#include <QWidget>

#include "app/app/app_services.h"
#include "app/l10n/app_localizations.h"
#include "app/p2p_sync/vault_sync_request_dialog.h"
#include "app/rights/sync_rights_dialogs.h"
#include "app/ui/dialogs/password_input_dialog.h"
#include "app/utils/secret_text.h"
#include "app/utils/worker_task.h"
#include "app/wifi_sync/sync_client.h"
#include "app/wifi_sync/wifi_vault_install.h"
#include "app/wifi_sync/wifi_vault_sync_exchange.h"
#include "core/controllers/controller.h"
#include "core/log.h"
#include "core/rights/vault_rights_storage.h"
#include "core/sync/vault_folder_serialization.h"
#include "core/vault/vault_list.h"

namespace ostrel {
namespace fs = std::filesystem;
using namespace wifi_failure;

namespace {

constexpr const char* kCoordinatorLog = "wifi_sync";

}  // namespace

WifiVaultSyncCoordinator::WifiVaultSyncCoordinator(std::map<std::string, std::string> remoteVaults,
                                                   WifiVaultSyncCallbacks callbacks,
                                                   WifiVaultSyncDependencies dependencies, QObject* parent)
    : QObject(parent),
      remoteVaults_(std::move(remoteVaults)),
      callbacks_(std::move(callbacks)),
      d_(std::move(dependencies)) {}

WifiVaultSyncCoordinator::~WifiVaultSyncCoordinator() {
  // Runs still waiting wake up, find the coordinator gone and stop.
  *alive_ = false;
  // The flag must fall before this call: dispose ends the exchanges, and a run woken by that has
  // to read false before it could touch a member.
  dispose();
}

// ---- queries ----

WifiVaultSyncMode WifiVaultSyncCoordinator::modeForVault(const std::string& vaultId) const {
  // The answer follows the two lists as they are now. A vault listed here and at the peer is
  // merged, one only here is pushed, and anything else is a pull, even an id that neither side
  // knows; canSyncVault sorts that last case out.
  const bool local = d_.services->controller().vaultList().byId(vaultId).has_value();
  const bool remote = remoteVaults_.contains(vaultId);
  if (local && remote) return WifiVaultSyncMode::merge;
  if (local) return WifiVaultSyncMode::push;
  return WifiVaultSyncMode::pull;
}

// The gate in front of registerExchange. It refuses an empty id and a vault that is already held,
// so that a vault has at most one exchange at a time.
bool WifiVaultSyncCoordinator::canSyncVault(const std::string& vaultId) const {
  if (vaultId.empty() || isVaultBusy(vaultId)) return false;
  const bool local = d_.services->controller().vaultList().byId(vaultId).has_value();
  switch (modeForVault(vaultId)) {
    case WifiVaultSyncMode::merge:
      return true;
    case WifiVaultSyncMode::push:
      return local;
    case WifiVaultSyncMode::pull:
      // Only a vault the peer lists can be asked for.
      return !local && remoteVaults_.contains(vaultId);
  }
  // Not reached for the three modes above, which each return; it gives the function a value after
  // the switch.
  return false;
}

bool WifiVaultSyncCoordinator::isVaultBusy(const std::string& vaultId) const {
  // A registered exchange is found by vault id directly. Pending starts are keyed by request id,
  // so they have to be searched.
  if (vaultSessions_.contains(vaultId)) return true;
  // A start the owner is still deciding holds its vault too.
  for (const auto& [requestId, pending] : pendingStarts_)
    if (pending->vaultId == vaultId) return true;
  return false;
}

// ---- bookkeeping ----

std::shared_ptr<WifiVaultSyncCoordinator::Exchange> WifiVaultSyncCoordinator::registerExchange(std::string requestId,
                                                                                               std::string vaultId,
                                                                                               WifiVaultSyncMode mode,
                                                                                               bool initiatedLocally) {
  // Callers check canSyncVault first, because the assignments below would replace an earlier claim
  // on the vault. Both maps are filled before the status callback, so a listener that asks back
  // already finds the vault busy.
  auto exchange = std::make_shared<Exchange>(requestId, vaultId, mode, initiatedLocally);
  sessions_[requestId] = exchange;
  vaultSessions_[vaultId] = requestId;
  if (callbacks_.onStatusChanged) callbacks_.onStatusChanged(vaultId, VaultSyncStatus::synchronizing);
  return exchange;
}

std::shared_ptr<WifiVaultSyncCoordinator::Exchange> WifiVaultSyncCoordinator::current(
    const std::string& requestId) const {
  // An ended exchange counts as absent even while its entry is still in the map.
  const auto it = sessions_.find(requestId);
  if (it == sessions_.end() || it->second->ended) return nullptr;
  return it->second;
}

bool WifiVaultSyncCoordinator::isCurrent(const std::shared_ptr<Exchange>& exchange) const {
  // Compares the pointers and not just the ids, so a stale exchange does not pass for another one
  // registered under the same request id.
  return exchange && !exchange->ended && current(exchange->requestId) == exchange;
}

// Ends the exchange, frees its vault and reports the finish, in that order, so the listener can
// start the vault again from the callback. The two ids may be references into the exchange itself;
// the caller must hold its own shared pointer, or erasing the entry could leave them dangling.
void WifiVaultSyncCoordinator::clearSession(const std::string& requestId, const std::string& vaultId, bool success) {
  if (const auto it = sessions_.find(requestId); it != sessions_.end()) {
    it->second->end();
    sessions_.erase(it);
  }
  // Only this request's claim on the vault: a newer exchange of it keeps its own.
  if (const auto it = vaultSessions_.find(vaultId); it != vaultSessions_.end() && it->second == requestId)
    vaultSessions_.erase(it);
  if (callbacks_.onSyncFinished) callbacks_.onSyncFinished(vaultId, success);
}

void WifiVaultSyncCoordinator::settle(const std::shared_ptr<Exchange>& exchange, bool success) {
  // The first outcome wins: a late timeout, error or success for an exchange that has already
  // ended is dropped here, so listeners hear of one end only.
  if (!isCurrent(exchange)) return;
  if (callbacks_.onStatusChanged)
    callbacks_.onStatusChanged(exchange->vaultId, success ? VaultSyncStatus::completed : VaultSyncStatus::canceled);
  // A push or a pull gives one side a vault it did not have, whereas a merge leaves both lists as
  // they were. The lists are reported last, when the vault is free again.
  const bool listsChanged = success && exchange->mode != WifiVaultSyncMode::merge;
  clearSession(exchange->requestId, exchange->vaultId, success);
  if (listsChanged && callbacks_.onVaultListsChanged) callbacks_.onVaultListsChanged();
}

// Reports the error, settles as canceled and then tells the peer without waiting for it. An
// exchange that is no longer current produces neither an error nor a message.
void WifiVaultSyncCoordinator::failAsInitiator(const std::shared_ptr<Exchange>& exchange, const QString& failure) {
  if (!isCurrent(exchange)) return;
  log::info(kCoordinatorLog, "vault sync failed: " + failure.toStdString());
  if (callbacks_.onError) callbacks_.onError(failure);
  settle(exchange, false);
  std::shared_ptr<WifiPeerCommands> peer = d_.peer;
  // The lambda is a coroutine that may outlive this call, so it takes what it needs as parameters,
  // which are kept in its frame; captures would vanish with the temporary lambda. Dropping the
  // returned task does not stop it.
  if (peer)
    [](std::shared_ptr<WifiPeerCommands> to, std::string requestId, std::string vaultId) -> QCoro::Task<> {
      try {
        {
          QCoro::Task<> step = to->vaultSyncCancel(std::move(requestId), std::move(vaultId));
          co_await std::move(step);
        }
      } catch (const std::exception&) {
        // A cancel that does not arrive changes nothing here.
      }
    }(std::move(peer), exchange->requestId, exchange->vaultId);
}

// The answering side's counterpart of failAsInitiator: the peer gets a failed result with the
// reason instead of a cancel. The exchange comes by value because the deadline starts this
// coroutine without waiting for it.
QCoro::Task<> WifiVaultSyncCoordinator::failAsPeer(std::shared_ptr<Exchange> exchange, QString failure) {
  if (!isCurrent(exchange)) co_return;
  log::info(kCoordinatorLog, "answered vault sync failed: " + failure.toStdString());
  if (callbacks_.onError) callbacks_.onError(failure);
  settle(exchange, false);
  {
    QCoro::Task<> step = sendResult(exchange->requestId, false, exchange->vaultId, failure.toStdString());
    co_await std::move(step);
  }
}

QCoro::Task<> WifiVaultSyncCoordinator::sendResult(std::string requestId, bool success, std::string vaultId,
                                                   std::optional<std::string> error) {
  // The local copy keeps the command object alive during the wait, even if the coordinator goes
  // away. No member is used after the wait.
  std::shared_ptr<WifiPeerCommands> peer = d_.peer;
  if (!peer) co_return;
  try {
    {
      QCoro::Task<> step = peer->vaultSyncResult(std::move(requestId), success, std::move(vaultId), std::move(error));
      co_await std::move(step);
    }
  } catch (const std::exception& e) {
    // The exchange has already ended here with its own outcome.
    log::warn(kCoordinatorLog, std::string("vault sync result not delivered: ") + e.what());
  }
}

void WifiVaultSyncCoordinator::armDeadline(const std::shared_ptr<Exchange>& exchange, std::string failure) {
  // Replacing the timer deletes the previous one, so arming again starts the limit afresh.
  exchange->deadline.reset(new QTimer);
  exchange->deadline->setSingleShot(true);
  // The exchange owns the timer. A strong pointer in the handler would close a circle and keep
  // both alive.
  const std::weak_ptr<Exchange> weak = exchange;
  // With this as the context object, Qt drops the connection when the coordinator is destroyed, so
  // the handler cannot run on a dead one.
  connect(exchange->deadline.get(), &QTimer::timeout, this, [this, weak, failure = std::move(failure)] {
    const std::shared_ptr<Exchange> ex = weak.lock();
    // A folder being installed settles the exchange itself.
    if (!isCurrent(ex) || ex->receiving || ex->merging) return;
    if (ex->initiatedLocally)
      failAsInitiator(ex, QString::fromStdString(failure));
    else
      failAsPeer(ex, QString::fromStdString(failure));
  });
  exchange->deadline->start(d_.payloadWait);
}

QCoro::Task<bool> WifiVaultSyncCoordinator::hasRights(fs::path vaultPath) const {
  // The closure takes the path and the key store by value and not the coordinator, which may be
  // gone before the worker is done.
  auto check = [vaultPath, store = d_.services->keyStore()] {
    try {
      return VaultRightsStorage(vaultPath, store).hasAnyRightsDefined();
    } catch (const std::exception& e) {
      // Rights that cannot be read are not "no rights": the owner is warned.
      log::warn(kCoordinatorLog, std::string("rights of the vault unreadable: ") + e.what());
      return true;
    }
  };
  QCoro::Task<bool> task = runOnWorker(std::move(check));
  co_return co_await std::move(task);
}

// ---- initiator ----

QCoro::Task<> WifiVaultSyncCoordinator::startSync(std::string vaultId, QWidget* context) {
  // The first of two such checks. It turns away a busy or unknown vault at once, before the owner
  // sees a dialog.
  if (!canSyncVault(vaultId)) co_return;
  // A copy in this frame: after a wait the coordinator may be destroyed, and this flag can then
  // still be read while members cannot.
  const std::shared_ptr<bool> alive = alive_;
  QPointer<QWidget> guard(context);
  // A vault that is not here, as on a pull, has no local rights to warn about, and the whole block
  // is skipped.
  if (const auto local = d_.services->controller().vaultList().byId(vaultId)) {
    QCoro::Task<bool> rightsTask = hasRights(local->path);
    const bool rights = co_await std::move(rightsTask);
    if (!*alive) co_return;
    if (rights) {
      // The screen may have been left while the worker read the rights; without a shown context
      // nobody can answer the warning, so the start is given up quietly.
      if (!isContextShown(guard)) co_return;
      QCoro::Task<bool> warning = showWifiRightsWarningDialog(guard.data());
      const bool proceed = co_await std::move(warning);
      if (!*alive || !proceed) co_return;
    }
    // Cancel leaves no trace; a start made while the rights were read (a
    // second click, the peer's own start) keeps the vault.
    if (!canSyncVault(vaultId)) co_return;
  }
  // Time and a random number together, so that two starts within the same millisecond still
  // differ: 1000 ms and 42 give "1000_42". The peer is sent this id with each message of the
  // exchange.
  const std::string requestId =
      std::to_string(d_.services->clock().nowMs()) + "_" + std::to_string(QRandomGenerator::global()->generate());
  // The mode is worked out anew, since the lists may have changed during the dialogs. There is no
  // wait between the last check and this line, so no other start can slip in and claim the vault.
  const std::shared_ptr<Exchange> exchange = registerExchange(requestId, vaultId, modeForVault(vaultId), true);
  std::optional<QString> failure;
  try {
    // The screen is gone: nothing can ask the user, and nothing stays busy.
    if (!guard) throw ExchangeFailure(kPreparationCanceled);
    // A merge runs to its end in here. Push and pull may return with the exchange still registered
    // and a deadline armed, so their return is not yet a success.
    switch (exchange->mode) {
      case WifiVaultSyncMode::merge: {
        QCoro::Task<> step = runMergeAsInitiator(exchange, guard);
        co_await std::move(step);
      } break;
      case WifiVaultSyncMode::push: {
        QCoro::Task<> step = runPushAsInitiator(exchange, guard);
        co_await std::move(step);
      } break;
      case WifiVaultSyncMode::pull: {
        QCoro::Task<> step = runPullAsInitiator(exchange, guard);
        co_await std::move(step);
      } break;
    }
  } catch (const WifiExchangeEnded&) {
  } catch (const std::exception& e) {
    failure = QString::fromUtf8(e.what());
  }
  // failure stays empty when WifiExchangeEnded was caught: that exchange was ended elsewhere and
  // must not be reported as an error too. Without the coordinator there is nobody left to report
  // to.
  if (failure && *alive) failAsInitiator(exchange, *failure);
}

QCoro::Task<> WifiVaultSyncCoordinator::runMergeAsInitiator(std::shared_ptr<Exchange> exchange,
                                                            QPointer<QWidget> context) {
  // The own copy comes first, so the peer is asked to start only once this side has something to
  // send. Then both copies cross, and the peer's is merged into the local vault.
  const std::shared_ptr<bool> alive = alive_;
  {
    QCoro::Task<> step = prepareOwnCopy(exchange, context, std::string(kVaultNotFound));
    co_await std::move(step);
  }
  std::shared_ptr<WifiPeerCommands> peer = d_.peer;
  QCoro::Task<bool> startedTask =
      peer->vaultSyncStart(WifiVaultSyncMode::merge, exchange->requestId, exchange->vaultId);
  const bool started = co_await std::move(startedTask);
  // Comes before the look at the answer: if the owner canceled during the wait, the run must stop
  // silently and not report a rejected start. The other waits keep the same order.
  ensureWifiExchangeRunning(alive, exchange->ended);
  if (!started) throw ExchangeFailure(kPeerRejectedStart);
  {
    QCoro::Task<> step = sendOwnCopy(exchange, std::string(kPayloadNotSent));
    co_await std::move(step);
  }
  {
    QCoro::Task<> step = waitForPeerCopy(exchange, std::string(kTimedOutPeerVault));
    co_await std::move(step);
  }
  {
    QCoro::Task<> step = finishMerge(exchange);
    co_await std::move(step);
  }
}

QCoro::Task<> WifiVaultSyncCoordinator::runPushAsInitiator(std::shared_ptr<Exchange> exchange,
                                                           QPointer<QWidget> context) {
  const std::shared_ptr<bool> alive = alive_;
  // Looked up again because the earlier lookup in startSync lies before a wait, and the vault may
  // have left the list since.
  const auto local = d_.services->controller().vaultList().byId(exchange->vaultId);
  if (!local) throw ExchangeFailure(kVaultNotFound);
  {
    // The user shows access to the vault before it leaves the device.
    QCoro::Task<std::optional<SecureBytes>> keyTask =
        getMasterKeyWithLocalAuthOrPassword(*d_.services, local->path, context.data());
    // Only the presence of the key counts. It is dropped at the end of this block and is not sent:
    // the payload below goes out with nullopt in the place of a transfer key.
    const std::optional<SecureBytes> key = co_await std::move(keyTask);
    ensureWifiExchangeRunning(alive, exchange->ended);
    if (!key) throw ExchangeFailure(kPreparationCanceled);
  }
  // Reads the folder on a worker, with the path captured by value, so that a large vault does not
  // hold up the screen.
  auto serialize = [path = local->path] { return serializeVaultFolderFiltered(path); };
  QCoro::Task<std::string> serializing = runOnWorker(std::move(serialize));
  std::string folder = co_await std::move(serializing);
  ensureWifiExchangeRunning(alive, exchange->ended);

  std::shared_ptr<WifiPeerCommands> peer = d_.peer;
  QCoro::Task<bool> startedTask = peer->vaultSyncStart(WifiVaultSyncMode::push, exchange->requestId, exchange->vaultId);
  const bool started = co_await std::move(startedTask);
  ensureWifiExchangeRunning(alive, exchange->ended);
  if (!started) throw ExchangeFailure(kPeerRejectedStart);
  // Set before the wait and not after it, so that whatever runs while the payload is under way
  // already finds it marked as sent.
  exchange->payloadSent = true;
  QCoro::Task<bool> sentTask = peer->vaultSyncPayload(WifiVaultSyncMode::push, exchange->requestId, std::move(folder),
                                                      exchange->vaultId, std::nullopt);
  const bool sent = co_await std::move(sentTask);
  ensureWifiExchangeRunning(alive, exchange->ended);
  if (!sent) throw ExchangeFailure(kPayloadNotSent);
  // Sending is not the end: the exchange stays open for the peer's result, and this limit fails it
  // if none comes. A run whose exchange ended during the send has already stopped above.
  armDeadline(exchange, std::string(kTimedOutPeerResult));
}

// Asks for the password first and contacts the peer afterwards. The password waits in the exchange
// for the folder; the peer gets just the mode and the two ids. No deadline is armed if the folder
// is already being received when the start returns.
QCoro::Task<> WifiVaultSyncCoordinator::runPullAsInitiator(std::shared_ptr<Exchange> exchange,
                                                           QPointer<QWidget> context) {
  const std::shared_ptr<bool> alive = alive_;
  const auto name = remoteVaults_.find(exchange->vaultId);
  // Copied out of the map, which may change during the prompt. A vault without an entry is shown
  // by its id.
  const std::string vaultName = name != remoteVaults_.end() ? name->second : exchange->vaultId;
  QCoro::Task<std::optional<QString>> asking =
      d_.askVaultPassword ? d_.askVaultPassword(QString::fromStdString(vaultName))
                          : promptWifiVaultPassword(context.data(), QString::fromStdString(vaultName));
  std::optional<QString> typed = co_await std::move(asking);
  if (typed) {
    // Never leaves this device; kept wiped-on-release until the folder arrives.
    SecureBytes password = utf8Secret(*typed);
    // Wiped before the check below, which can leave the function; the typed text is cleared even
    // when the exchange ended during the prompt.
    wipeText(*typed);
    // An empty password is not stored, so it ends as a canceled preparation just like a closed
    // dialog.
    if (!password.empty()) exchange->pullPassword = std::move(password);
  }
  ensureWifiExchangeRunning(alive, exchange->ended);
  if (!exchange->pullPassword) throw ExchangeFailure(kPreparationCanceled);

  std::shared_ptr<WifiPeerCommands> peer = d_.peer;
  QCoro::Task<bool> startedTask = peer->vaultSyncStart(WifiVaultSyncMode::pull, exchange->requestId, exchange->vaultId);
  const bool started = co_await std::move(startedTask);
  ensureWifiExchangeRunning(alive, exchange->ended);
  if (!started) throw ExchangeFailure(kPeerRejectedStart);
  // The peer's owner approves, then its folder comes.
  if (!exchange->receiving) armDeadline(exchange, std::string(kTimedOutPeerVault));
}

// The owner's own cancel: it reports a canceled status but no error. A vault held merely by a
// start still being decided has no entry in vaultSessions_ and is left alone.
QCoro::Task<> WifiVaultSyncCoordinator::cancelVaultSync(std::string vaultId) {
  const auto it = vaultSessions_.find(vaultId);
  if (it == vaultSessions_.end()) co_return;
  // Copied, because clearSession erases the map entry that the iterator points to.
  const std::string requestId = it->second;
  if (callbacks_.onStatusChanged) callbacks_.onStatusChanged(vaultId, VaultSyncStatus::canceled);
  // A run waiting for the peer wakes and stops now rather than at its limit.
  clearSession(requestId, vaultId, false);
  std::shared_ptr<WifiPeerCommands> peer = d_.peer;
  if (!peer) co_return;
  try {
    {
      QCoro::Task<> step = peer->vaultSyncCancel(requestId, vaultId);
      co_await std::move(step);
    }
  } catch (const std::exception&) {
    // Nothing more to undo here.
  }
}

// Ends everything without calling the status or finish callbacks. The maps are moved into locals
// first, so code that runs while an exchange ends, or in answer to the signal, finds no sessions
// and cannot disturb the loops.
void WifiVaultSyncCoordinator::dispose() {
  auto sessions = std::move(sessions_);
  sessions_.clear();
  vaultSessions_.clear();
  for (auto& [requestId, exchange] : sessions) exchange->end();
  auto pending = std::move(pendingStarts_);
  pendingStarts_.clear();
  for (auto& [requestId, start] : pending) {
    // Marked before the signal, so a slot or a waiting decision that looks at the start already
    // sees it withdrawn.
    start->withdrawn = true;
    emit startWithdrawn(QString::fromStdString(requestId));
  }
}

// ---- both sides of a merge ----

QCoro::Task<> WifiVaultSyncCoordinator::prepareOwnCopy(std::shared_ptr<Exchange> exchange, QPointer<QWidget> context,
                                                       std::string notFound) {
  const std::shared_ptr<bool> alive = alive_;
  const auto local = d_.services->controller().vaultList().byId(exchange->vaultId);
  if (!local) throw ExchangeFailure(notFound);
  QCoro::Task<std::optional<PreparedVaultData>> preparing =
      prepareVaultForSync(*d_.services, local->path, context.data());
  std::optional<PreparedVaultData> prepared = co_await std::move(preparing);
  // Kept before the check, so that the exchange removes it however it ends.
  if (prepared) exchange->prepared = std::move(prepared);
  // Stands before the check for a missing copy, so that an exchange ended during the prompt stops
  // quietly instead of failing as canceled by the owner.
  ensureWifiExchangeRunning(alive, exchange->ended);
  if (!exchange->prepared) throw ExchangeFailure(kPreparationCanceled);
}

QCoro::Task<> WifiVaultSyncCoordinator::sendOwnCopy(std::shared_ptr<Exchange> exchange, std::string failure) {
  const std::shared_ptr<bool> alive = alive_;
  std::optional<std::string> wrapped;
  try {
    // The transfer key leaves only in wrapped form. No wrapper, no prepared copy, an empty result
    // or an exception all leave wrapped unset and end in the same failure, before anything is
    // sent.
    if (d_.wrapTransferKey && exchange->prepared) wrapped = d_.wrapTransferKey(exchange->prepared->transferKey.view());
  } catch (const std::exception& e) {
    log::warn(kCoordinatorLog, std::string("transfer key not wrapped: ") + e.what());
  }
  if (!wrapped) throw ExchangeFailure(failure);
  exchange->payloadSent = true;
  std::shared_ptr<WifiPeerCommands> peer = d_.peer;
  // The serialized text is moved out, so it can be sent once. The master key stays in prepared,
  // where mergePeerCopy needs it.
  QCoro::Task<bool> sentTask =
      peer->vaultSyncPayload(WifiVaultSyncMode::merge, exchange->requestId, std::move(exchange->prepared->serialized),
                             exchange->vaultId, std::move(wrapped));
  const bool sent = co_await std::move(sentTask);
  ensureWifiExchangeRunning(alive, exchange->ended);
  if (!sent) throw ExchangeFailure(failure);
}

QCoro::Task<> WifiVaultSyncCoordinator::waitForPeerCopy(std::shared_ptr<Exchange> exchange,
                                                        std::string timeoutFailure) {
  const std::shared_ptr<bool> alive = alive_;
  // The peer's copy may have come while this side was still sending; waiting then would be for
  // something already here.
  if (!exchange->peerCopy && !exchange->ended) {
    // The waiter gets a bare pointer. The shared pointer held in this coroutine's frame keeps the
    // exchange alive until it resumes.
    co_await WifiPeerCopyWait{exchange.get(), d_.payloadWait};
  }
  ensureWifiExchangeRunning(alive, exchange->ended);
  // With the ended case ruled out just above, a missing copy means that the wait ran out.
  if (!exchange->peerCopy) throw ExchangeFailure(timeoutFailure);
}

QCoro::Task<> WifiVaultSyncCoordinator::mergePeerCopy(std::shared_ptr<Exchange> exchange) {
  const std::shared_ptr<bool> alive = alive_;
  if (!exchange->prepared || !exchange->peerCopy) throw ExchangeFailure(kPeerCopyNotMerged);
  // Taken out of the exchange, so the same copy cannot be merged a second time.
  Exchange::PeerCopy copy = std::move(*exchange->peerCopy);
  exchange->peerCopy.reset();
  std::optional<SecureBytes> transferKey;
  try {
    // A missing unwrapper, an exception and an empty key are treated alike: no merge is tried, and
    // the run fails after the own copy is dropped.
    if (d_.unwrapTransferKey) transferKey = d_.unwrapTransferKey(copy.wrappedTransferKey);
  } catch (const std::exception& e) {
    log::warn(kCoordinatorLog, std::string("transfer key not unwrapped: ") + e.what());
  }
  bool merged = false;
  if (transferKey && !transferKey->empty()) {
    // While this is set, a deadline that fires leaves the exchange alone, since the merge decides
    // the outcome itself.
    exchange->merging = true;
    // The merge gets its own clone of the master key, so it does not depend on what becomes of the
    // prepared copy during the wait.
    QCoro::Task<bool> merging =
        wifiMergeFromPeerPayload(*d_.services, exchange->prepared->masterKey.clone(), std::move(copy.serVault),
                                 std::move(*transferKey), exchange->vaultId);
    merged = co_await std::move(merging);
    exchange->merging = false;
  }
  // Whatever the merge gave, this side's copy has served.
  exchange->dropPrepared();
  ensureWifiExchangeRunning(alive, exchange->ended);
  if (!merged) throw ExchangeFailure(kPeerCopyNotMerged);
}

QCoro::Task<> WifiVaultSyncCoordinator::finishMerge(std::shared_ptr<Exchange> exchange) {
  {
    QCoro::Task<> step = mergePeerCopy(exchange);
    co_await std::move(step);
  }
  // Settled before the peer is told, so the outcome here does not hang on whether the message
  // arrives. If the merge failed, the exception has already left this function.
  settle(exchange, true);
  {
    QCoro::Task<> step = sendResult(exchange->requestId, true, exchange->vaultId, std::nullopt);
    co_await std::move(step);
  }
}

// ---- the password of a pulled vault ----

QCoro::Task<std::optional<QString>> promptWifiVaultPassword(QWidget* context, QString vaultName) {
  // Tracks the widget through the wait and reads as null once it is destroyed.
  QPointer<QWidget> guard(context);
  if (!isContextShown(guard)) co_return std::nullopt;
  // May be null, in which case the English texts below are used.
  const AppLocalizations* texts = AppLocalizations::of(guard.data());
  PasswordInputOptions options;
  options.hintText =
      texts != nullptr ? texts->enterPasswordForVault(vaultName) : QStringLiteral("Enter password for ") + vaultName;
  const QString title =
      texts != nullptr ? texts->passwordForVault(vaultName) : QStringLiteral("Password for ") + vaultName;
  QCoro::Task<std::optional<QString>> dialog = showPasswordInputDlg(guard.data(), title, std::move(options));
  std::optional<QString> typed = co_await std::move(dialog);
  // An empty entry counts as a cancel, so the caller gets either a password with text in it or
  // nothing.
  if (!typed || typed->isEmpty()) co_return std::nullopt;
  co_return typed;
}

}  // namespace ostrel

#include "moc_wifi_vault_sync_coordinator.cpp"
