/*
 * Brings the user lists of two connected devices together over a session's sealed messages. The
 * asking side sends a request, receives the peer's list, has the two lists mapped, applies the
 * decisions locally and sends them back with its updated list; the answering side then applies
 * them too. running_ marks the asking side's exchange, mappingOpen_ the time its mapping is being
 * prepared or decided, and listSent_ lets the answering side accept one mapping. Storage work runs
 * through the rights worker, and each coroutine checks alive_ after waiting, before it touches
 * members.
 */
#include "app/p2p_sync/p2p_user_sync.h"

#include "app/l10n/app_localizations.h"
#include "app/rights/rights_worker.h"
#include "app/ui/error_toast.h"
#include "core/log.h"

namespace ostrel {

P2pUserSync::P2pUserSync(P2pSyncSession* session, Dependencies dependencies, QObject* parent)
    : QObject(parent), session_(session), d_(std::move(dependencies)) {
  // An English fallback lets the other methods call d_.texts without checking it.
  if (!d_.texts) d_.texts = []() -> const AppLocalizations& { return AppLocalizations::lookup(QStringLiteral("en")); };
  connect(session_, &P2pSyncSession::sealedMessageReceived, this,
          [this](ChannelMessageType type, const json::object& message) { onSealedMessage(type, message); });
  connect(session_, &P2pSyncSession::changed, this, [this] {
    // A sync waits for this peer only; the next peer starts afresh.
    if (!session_->peerProven()) {
      // Otherwise a mapping from the next peer would be accepted because of a list sent to the
      // previous one.
      listSent_ = false;
      // An open mapping survives the loss of the peer: applyMapping can still change the users
      // here and then reports that the peer was not reached.
      if (running_ && !mappingOpen_) setRunning(false);
    }
  });
}

P2pUserSync::~P2pUserSync() = default;

void P2pUserSync::setRunning(bool running) {
  if (running_ == running) return;
  running_ = running;
  emit changed();
}

void P2pUserSync::start() {
  if (running_) return;
  if (!session_->canSendToPeer() || !session_->peerProven()) {
    emit toast(d_.texts().p2pNotConnectedToPeer(), P2pToastKind::info);
    return;
  }
  if (!session_->sendSealed(buildUserSyncRequest())) {
    emit toast(d_.texts().p2pCannotEncryptNoPeerKey(), P2pToastKind::error);
    return;
  }
  // Set only after the request was sent; set earlier, a failed send would block the next start.
  setRunning(true);
}

// Only what came sealed by the proven peer is acted on.
void P2pUserSync::onSealedMessage(ChannelMessageType type, const json::object& message) {
  switch (type) {
    case ChannelMessageType::userSyncRequest:
      answerRequest();
      break;
    case ChannelMessageType::userSyncResponse:
      // Only a refusal matters here. After an acceptance the sync keeps running until the list
      // arrives as a message of its own.
      if (running_ && !isUserSyncAccepted(message)) {
        setRunning(false);
        emit toast(d_.texts().p2pUserSyncDeclined(), P2pToastKind::error);
      }
      break;
    case ChannelMessageType::userListPayload:
      if (running_ && !mappingOpen_) showMapping(message);
      break;
    case ChannelMessageType::userSyncApply:
      // Only the peer that was sent this device's list may apply a mapping to it.
      if (listSent_) applyReceived(message);
      break;
    default:
      break;
  }
}

// Reads the users before accepting, so that a failed read can still be answered with a refusal.
QCoro::Task<> P2pUserSync::answerRequest() {
  const std::weak_ptr<bool> alive = alive_;
  std::vector<RightsUser> users;
  try {
    auto job = [](const RightsService& rights) { return rights.listUsers(); };
    users = co_await d_.rights->run(std::move(job));
  } catch (const std::exception& e) {
    log::warn("p2p", std::string("user sync: the users could not be read: ") + e.what());
    if (!alive.expired() && session_->peerProven()) session_->sendSealed(buildUserSyncResponse(false));
    co_return;
  }
  if (alive.expired() || !session_->peerProven()) co_return;
  if (!session_->sendSealed(buildUserSyncResponse())) {
    emit toast(d_.texts().p2pCannotEncryptNoPeerKey(), P2pToastKind::error);
    co_return;
  }
  listSent_ = true;
  session_->sendSealed(buildUserListPayload(users));
}

QCoro::Task<> P2pUserSync::showMapping(json::object message) {
  std::vector<RightsUser> remote;
  try {
    remote = parseUserListPayload(message);
  } catch (const std::exception& e) {
    // Nothing is applied; the sync ends so the owner can ask again.
    log::warn("p2p", std::string("user sync: the peer's user list does not read: ") + e.what());
    setRunning(false);
    emit toast(d_.texts().p2pUserSyncPeerListUnreadable(), P2pToastKind::error);
    co_return;
  }
  const std::weak_ptr<bool> alive = alive_;
  // Set before the wait, so a second list arriving meanwhile is ignored instead of opening another
  // mapping.
  mappingOpen_ = true;
  std::vector<RightsUser> local;
  try {
    auto job = [](const RightsService& rights) { return rights.listUsers(); };
    local = co_await d_.rights->run(std::move(job));
  } catch (const std::exception& e) {
    if (alive.expired()) co_return;
    mappingOpen_ = false;
    setRunning(false);
    emit toast(d_.texts().p2pUserSyncFailed(errorToastText(e, d_.texts())), P2pToastKind::error);
    co_return;
  }
  if (alive.expired()) co_return;
  remoteUsers_ = remote;
  emit mappingRequested(local, remote);
}

QCoro::Task<> P2pUserSync::applyMapping(std::vector<UserMappingDecision> decisions) {
  if (!mappingOpen_) co_return;
  // Cleared first, so a repeated call, or mappingClosed arriving afterwards, does nothing while
  // the job runs.
  mappingOpen_ = false;
  const std::weak_ptr<bool> alive = alive_;
  // The name and time are read here and copied into the job, so the worker does not reach into
  // this object, which may be destroyed meanwhile.
  auto job = [decisions, remote = remoteUsers_, name = d_.deviceName ? d_.deviceName() : std::string(),
              now = d_.clock->nowMs()](const RightsService& rights) {
    applyUserSyncDecisions(rights.appStorage(), decisions, remote, name, now);
    return rights.listUsers();
  };
  std::vector<RightsUser> local;
  try {
    local = co_await d_.rights->run(std::move(job));
  } catch (const std::exception& e) {
    if (alive.expired()) co_return;
    setRunning(false);
    emit toast(d_.texts().p2pUserSyncFailed(errorToastText(e, d_.texts())), P2pToastKind::error);
    co_return;
  }
  if (alive.expired()) co_return;
  setRunning(false);
  // The users here are changed; the peer's only once the mapping reaches it.
  if (!session_->peerProven()) {
    emit toast(d_.texts().p2pUserSyncFailed(d_.texts().p2pNotConnectedToPeer()), P2pToastKind::error);
    co_return;
  }
  if (!session_->sendSealed(buildUserSyncApply(decisions, local))) co_return;  // the session says why
  emit toast(d_.texts().p2pUsersSynchronized(), P2pToastKind::success);
}

// Ends the sync when the mapping is left without being applied.
void P2pUserSync::mappingClosed() {
  if (!mappingOpen_) return;
  mappingOpen_ = false;
  setRunning(false);
}

QCoro::Task<> P2pUserSync::applyReceived(json::object message) {
  // Cleared before the wait: one list sent allows one mapping, and a second needs a new request.
  listSent_ = false;
  const std::weak_ptr<bool> alive = alive_;
  auto job = [message = std::move(message), name = d_.deviceName ? d_.deviceName() : std::string(),
              now = d_.clock->nowMs()](const RightsService& rights) {
    applyReceivedUserSyncApply(rights.appStorage(), message, name, now);
  };
  try {
    co_await d_.rights->run(std::move(job));
  } catch (const std::exception& e) {
    if (alive.expired()) co_return;
    log::warn("p2p", "user sync: the peer's mapping was not applied");
    emit toast(d_.texts().p2pUserSyncFailed(errorToastText(e, d_.texts())), P2pToastKind::error);
    co_return;
  }
  if (alive.expired()) co_return;
  setRunning(false);
  emit toast(d_.texts().p2pUsersSynchronized(), P2pToastKind::success);
}

}  // namespace ostrel

#include "moc_p2p_user_sync.cpp"
