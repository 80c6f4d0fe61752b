/*
 * Takes sync requests from a signalling socket through validation, a trust lookup and a dialog,
 * and passes an accepted one to a session screen. One request holds the gate at a time:
 * beginHandling() closes it and hands out a generation number, and endHandling() opens it again if
 * that number is still current. A request that cannot be shown yet waits in the single slot
 * queued_, which unlocking, resuming, opening the sync screen or a notification tap empties.
 * Coroutines copy alive_ before they suspend and test it on resuming, because the coordinator may
 * be gone by then.
 */
#include "app/signaling/sync_incoming_request_coordinator.h"

#include <QTimer>
#include <algorithm>

#include "app/l10n/app_localizations.h"
#include "core/sync/app_logger.h"
#include "core/sync/device_identity.h"

namespace ostrel {
namespace {

// Stands in dismissedRequestId_ for whatever dialog is open when no request id is known;
// presentInviteDialog() matches it against every key.
constexpr const char* kForceClear = "force-clear";

void logError(const std::string& message, const std::string& details = {}) {
  if (details.empty())
    AppLogger::error(message);
  else
    AppLogger::error(message, details);
}

// Null both for a missing member and for one that is not a string, so callers need a single test.
const boost::json::string* textMember(const boost::json::object& object, const char* key) {
  const boost::json::value* v = object.if_contains(key);
  return v ? v->if_string() : nullptr;
}

QString qText(const boost::json::string& text) { return QString::fromUtf8(text.data(), qsizetype(text.size())); }
// The name a requester claims, as a request shows it before its trusted record names it.
QString shownPeerName(const boost::json::string& claimed) {
  return QString::fromStdString(peerDeviceName(std::string_view(claimed.data(), claimed.size())));
}

}  // namespace

// A string id is its own key and anything else is its JSON text: "abc" gives abc and the number 7
// gives 7. The string "7" and the number 7 therefore compare equal.
std::string requestIdKey(const boost::json::value& requestId) {
  if (const auto* text = requestId.if_string()) return std::string(*text);
  return boost::json::serialize(requestId);
}

SyncIncomingRequestCoordinator::SyncIncomingRequestCoordinator(Dependencies dependencies, QObject* parent)
    : QObject(parent), d_(std::move(dependencies)) {
  // The timers and the clock are used without null checks further down, so they need a default
  // here; the other pointers and callbacks are tested at each use.
  if (!d_.timers) d_.timers = PeriodicTimers::eventLoop();
  if (!d_.clock) d_.clock = &Clock::system();
  if (d_.isLocked) connect(d_.isLocked, &ObservableBase::changed, this, [this] { onLockChanged(); });
}

// Suspended coroutines share this flag and read false when they resume, which stops them before
// they touch a member.
SyncIncomingRequestCoordinator::~SyncIncomingRequestCoordinator() { *alive_ = false; }

void SyncIncomingRequestCoordinator::initializeNotificationPlugin() {
  if (!d_.notifications) return;
  // The callback holds the flag weakly, so a tap delivered after destruction finds it expired or
  // false and does nothing.
  std::weak_ptr<bool> alive = alive_;
  d_.notifications->initialize([this, alive](const std::string& payload) {
    if (auto live = alive.lock(); live && *live) onNotificationTapped(payload);
  });
}

void SyncIncomingRequestCoordinator::requestUserNotificationPermissions() {
  if (!d_.notifications) return;
  try {
    d_.notifications->requestPermission();
  } catch (const std::exception& e) {
    logError("SyncIncomingRequestCoordinator: requestUserNotificationPermissions failed", e.what());
  }
}

// Decides what becomes of a new request: declined, shown or queued. The parameters are taken by
// value because the coroutine outlives the caller's arguments, and the member pointers below point
// into its own copy of the payload.
QCoro::Task<> SyncIncomingRequestCoordinator::handleSocketSyncRequest(boost::json::value payload, QString signalingUrl,
                                                                      QPointer<SocketIoClient> socket) {
  const boost::json::object* request = payload.if_object();
  if (!request) {
    logError("SyncIncomingRequestCoordinator: sync_request payload was not a Map", boost::json::serialize(payload));
    co_return;
  }
  const boost::json::value* requestId = request->if_contains("requestId");
  const boost::json::string* deviceId = textMember(*request, "requesterDeviceId");
  const boost::json::string* deviceName = textMember(*request, "requesterDeviceName");
  const boost::json::string* fingerprint = textMember(*request, "requesterFingerprint");
  // The request id may be any JSON type, while the other three must be strings. An empty
  // fingerprint is refused because the trust lookup depends on it.
  if (!requestId || !deviceId || !deviceName || !fingerprint || fingerprint->empty()) {
    logError("SyncIncomingRequestCoordinator: sync_request missing required fields", boost::json::serialize(payload));
    co_return;
  }
  // Shown as the requester's name until its trusted record names it: one short line.
  Invite invite{signalingUrl,
                socket,
                *requestId,
                qText(*fingerprint),
                qText(*deviceId),
                qText(*deviceName),
                shownPeerName(*deviceName),
                {}};

  // Runs before the gates are read, so that a dialog that has vanished or a handling stuck for too
  // long does not get this request declined as busy.
  ensureInviteGatesHealthy();

  // The newest request takes the waiting slot. The older sender is told "busy", except when the
  // same id arrives again: that is a repeat, and a decline would refuse the request now being
  // handled.
  if (queued_ && !handling_ && !dialogOpen_) {
    Invite replaced = std::move(*queued_);
    queued_.reset();
    pendingInviteName_.set(QString());
    if (requestIdKey(replaced.requestId) != requestIdKey(invite.requestId)) decline(replaced, "busy");
  }

  if (dialogOpen_) {
    // The request on screen gives way: its sender hears so now rather than
    // waiting for the server's expiry.
    if (shownInvite_ && requestIdKey(shownInvite_->requestId) != requestIdKey(invite.requestId))
      decline(*shownInvite_, "busy");
    // Also marks the old dialog as dismissed, so its coroutine does not put the replaced request
    // back in the queue.
    forceClearInvitePresentation();
  } else if (handling_) {
    // Handling without a dialog counts as fresh for 5000 ms. Begun at 10000, it still blocks a
    // request at 15000 (the difference is not greater), while one at 15001 clears it and goes on.
    const bool stale = handlingSinceMs_ && d_.clock->monotonicMs() - *handlingSinceMs_ > kFreshHandlingMs;
    if (!stale) {
      logError("SyncIncomingRequestCoordinator: declining sync_request — already handling another invite");
      decline(invite, "busy");
      co_return;
    }
    forceClearInvitePresentation();
  }

  // A busy session is respected while some screen has an accept handler registered. With no
  // handler the mark is taken as left over and cleared.
  if (d_.sessionBusy && d_.sessionBusy->isBusy()) {
    if (hasAcceptHandlers()) {
      logError("SyncIncomingRequestCoordinator: declining sync_request — P2pSessionBusy.isBusy");
      decline(invite, "busy");
      co_return;
    }
    d_.sessionBusy->clear();
  }

  // Closes the gate before the first suspension, so a second request arriving during the trust
  // lookup sees handling_ set.
  const std::uint64_t generation = beginHandling();
  std::shared_ptr<bool> alive = alive_;
  try {
    const std::optional<std::string> trustedName = co_await d_.trust.trustedDeviceName(
        invite.requesterFingerprint.toStdString(), invite.requesterDeviceId.toStdString());
    if (!*alive) co_return;
    if (!trustedName) {
      logError("SyncIncomingRequestCoordinator: declining sync_request — fingerprint not trusted",
               invite.requesterFingerprint.toStdString());
      decline(invite, "untrusted");
      endHandling(generation);
      co_return;
    }
    invite.displayName = QString::fromStdString(*trustedName);
    // Built after the trust lookup but from the name the requester claimed, not from displayName.
    invite.payload = notificationPayload(invite);

    const bool locked = d_.isLocked && d_.isLocked->value();
    const bool vaultOpen = d_.hasOpenVault && d_.hasOpenVault();
    // Showing at once needs an unlocked app, a finished start-up and an open vault; a missing
    // hasOpenVault callback counts as no vault. The window is asked last, and without a
    // windowInFront callback it counts as in front.
    if (!locked && !awaitingStartupUi_ && vaultOpen) {
      bool inFront = true;
      if (d_.windowInFront) {
        auto asking = d_.windowInFront();
        inFront = co_await std::move(asking);
      }
      if (!*alive) co_return;
      if (inFront) {
        co_await presentInviteDialog(invite);
        if (!*alive) co_return;
      } else {
        // Nothing but the window's position holds this one back, so no name is published for the
        // lock screen. onAppResumed() or a tap on the notification brings it up.
        queued_ = invite;
        postNotification(invite);
      }
    } else {
      queued_ = invite;
      // A wait for the start-up delay alone publishes no name, since the dialog follows by itself.
      if (locked || !vaultOpen) pendingInviteName_.set(invite.displayName);
      postNotification(invite);
    }
  } catch (const std::exception& e) {
    logError("SyncIncomingRequestCoordinator: handling sync_request failed", e.what());
  }
  // Reached after an exception too, so a failed lookup does not leave the gate closed. If a newer
  // handling has begun meanwhile, the call changes nothing.
  if (*alive) endHandling(generation);
}

// Withdraws a request the server reports as cancelled. A payload without a requestId cancels
// whatever is queued or shown.
void SyncIncomingRequestCoordinator::handleSyncRequestCancelled(const boost::json::value& payload) {
  std::optional<std::string> cancelled;
  if (const auto* o = payload.if_object(); o && o->contains("requestId")) cancelled = requestIdKey(o->at("requestId"));

  // The waiting request is a different one, so it keeps its place and its notification.
  if (queued_ && cancelled && *cancelled != requestIdKey(queued_->requestId)) return;
  // Set before the dialog closes: presentInviteDialog() reads it when show() returns without an
  // answer, and would otherwise queue the cancelled request again.
  if (cancelled) dismissedRequestId_ = *cancelled;
  queued_.reset();
  pendingInviteName_.set(QString());
  if (dialogOpen_ && (!cancelled || !dialogRequestId_ || *dialogRequestId_ == *cancelled)) {
    dialogOpen_ = false;
    dialogRequestId_.reset();
    if (d_.dialogs && d_.dialogs->isShowing()) {
      if (!cancelled) dismissedRequestId_ = kForceClear;
      d_.dialogs->close();
    }
  }
  cancelNotification();
}

SyncIncomingRequestCoordinator::AcceptHandlerId SyncIncomingRequestCoordinator::registerP2pAcceptHandler(
    AcceptHandler handler) {
  // Ids count up and are not reused, so a late unregister cannot remove somebody else's handler.
  const AcceptHandlerId id = nextHandlerId_++;
  acceptHandlers_.emplace_back(id, std::move(handler));
  return id;
}

void SyncIncomingRequestCoordinator::unregisterP2pAcceptHandler(AcceptHandlerId id) {
  std::erase_if(acceptHandlers_, [id](const auto& entry) { return entry.first == id; });
}

std::optional<PendingAcceptedSync> SyncIncomingRequestCoordinator::takePendingAcceptedIfMatches(
    const QString& signalingUrl) {
  // A screen for another URL gets nothing and leaves the acceptance in place for the right one.
  if (!pendingAccepted_ || pendingAccepted_->signalingUrl != signalingUrl) return std::nullopt;
  std::optional<PendingAcceptedSync> taken = std::move(pendingAccepted_);
  // Moving from an optional leaves it engaged, so without the reset a second call would hand out
  // an emptied value.
  pendingAccepted_.reset();
  return taken;
}

void SyncIncomingRequestCoordinator::onAppResumed() {
  if ((d_.isLocked && d_.isLocked->value()) || awaitingStartupUi_) return;
  ensureInviteGatesHealthy();
  // A QCoro task starts at the call and runs on when its result is dropped, so nothing has to
  // await it here.
  flushQueuedInvite();
}

// Ends the wait after an unlock, called by the start-up timer or earlier by the interface itself.
// Dropping the timer keeps it from firing a second time.
void SyncIncomingRequestCoordinator::notifyUiReadyForInvites() {
  awaitingStartupUi_ = false;
  startupUiTimer_.reset();
  flushQueuedInvite();
}

void SyncIncomingRequestCoordinator::onSyncUiOpened() {
  ensureInviteGatesHealthy();
  if ((d_.isLocked && d_.isLocked->value()) || awaitingStartupUi_) return;
  flushQueuedInvite();
}

void SyncIncomingRequestCoordinator::onLockChanged() {
  if (d_.isLocked->value()) return;  // locking changes nothing
  // Holds invitations back for 1200 ms after unlocking, or until notifyUiReadyForInvites() comes
  // first. Another unlock replaces the timer and starts the wait afresh.
  awaitingStartupUi_ = true;
  startupUiTimer_ = d_.timers->once(kShowAfterUnlock, [this] {
    if (awaitingStartupUi_) notifyUiReadyForInvites();
  });
}

// Shows one invitation and carries out the answer. Callers hold the gate through beginHandling()
// and release it after this returns. Accepting sends nothing on the socket here; that is left to
// the handler or screen that takes the request.
QCoro::Task<> SyncIncomingRequestCoordinator::presentInviteDialog(Invite invite) {
  if (dialogOpen_) {
    decline(invite, "busy");
    co_return;
  }
  if (!d_.dialogs || !d_.dialogs->canShow()) {
    logError("SyncIncomingRequestCoordinator: no root navigator context to present invite; requeuing");
    // The request goes back to the queue and the notification instead of being declined, as the
    // user has not seen it yet.
    queueAgainWithNotification(std::move(invite));
    co_return;
  }
  const std::string key = requestIdKey(invite.requestId);
  // Set before show() suspends, because requests, cancellations and taps arriving meanwhile go by
  // these fields.
  dialogOpen_ = true;
  dialogRequestId_ = key;
  shownInvite_ = invite;
  std::shared_ptr<bool> alive = alive_;
  // A user away from the window is told after a while.
  auto remind = d_.timers->once(kDialogNotificationDelay, [this, invite, key] {
    if (dialogOpen_ && dialogRequestId_ == key) postNotification(invite);
  });
  const std::optional<bool> answer = co_await d_.dialogs->show(invite.displayName);
  // The wait may last as long as the user likes, so the coordinator may have been destroyed; no
  // member may be read before this test.
  if (!*alive) co_return;
  remind.reset();
  cancelNotification();
  // Forced clearing may have forgotten this dialog and another may be up.
  if (dialogRequestId_ == key) {
    dialogOpen_ = false;
    dialogRequestId_.reset();
    shownInvite_.reset();
  }

  // Closed without an answer. If a cancellation or a forced clearing closed it, the request ends
  // here; otherwise, say when the dialog was simply closed, it is queued and shown again while its
  // socket is connected.
  if (!answer) {
    const bool dismissed = dismissedRequestId_ && (*dismissedRequestId_ == key || *dismissedRequestId_ == kForceClear);
    // The mark serves once; left in place, "force-clear" would also swallow the next dialog that
    // closes without an answer.
    dismissedRequestId_.reset();
    if (!dismissed && isSocketConnected(invite)) {
      queued_ = std::move(invite);
      // Deferred to the next turn of the event loop because the caller still holds the gate:
      // canFlush() would refuse until its endHandling() has run.
      QTimer::singleShot(0, this, [this] { flushQueuedInvite(); });
    }
    co_return;
  }
  if (!*answer) {
    // A refusal by the user carries no reason, unlike "busy" and "untrusted".
    decline(invite, nullptr);
    co_return;
  }
  // Asked again because trust may have been withdrawn while the dialog was open, and because a
  // tapped notification can bring up a request whose first lookup found no name.
  const std::optional<std::string> stillTrusted = co_await d_.trust.trustedDeviceName(
      invite.requesterFingerprint.toStdString(), invite.requesterDeviceId.toStdString());
  if (!*alive) co_return;
  if (!stillTrusted) {
    decline(invite, "untrusted");
    co_return;
  }
  const PendingAcceptedSync accepted{invite.signalingUrl, invite.requestId, invite.requesterFingerprint};
  const auto handlers = acceptHandlers_;  // a handler may unregister itself
  // The handler registered last is asked first, and the first to return true takes the request.
  for (auto it = handlers.rbegin(); it != handlers.rend(); ++it)
    if (it->second(accepted)) co_return;
  // Stored before the screen opens, so that the screen can already fetch it with
  // takePendingAcceptedIfMatches().
  pendingAccepted_ = accepted;
  if (openSyncScreen_) {
    openSyncScreen_(invite.signalingUrl, accepted);
  } else {
    // Nobody can take the request, so it must not stay behind for a later screen with the same
    // URL.
    pendingAccepted_.reset();
    decline(invite, nullptr);
  }
}

// Shows the waiting request if nothing stands in its way; otherwise it stays queued for the next
// trigger.
QCoro::Task<> SyncIncomingRequestCoordinator::flushQueuedInvite() {
  if (!canFlush()) co_return;
  // The slot is emptied before the first suspension, so a second flush cannot show the same
  // request.
  Invite invite = std::move(*queued_);
  queued_.reset();
  pendingInviteName_.set(QString());
  // With its connection gone the request can be neither answered nor declined, so it is dropped
  // along with its notification.
  if (!isSocketConnected(invite)) {
    cancelNotification();
    co_return;
  }
  if (d_.sessionBusy && d_.sessionBusy->isBusy()) {
    decline(invite, "busy");
    cancelNotification();
    co_return;
  }
  cancelNotification();
  const std::uint64_t generation = beginHandling();
  std::shared_ptr<bool> alive = alive_;
  co_await presentInviteDialog(std::move(invite));
  if (*alive) endHandling(generation);
}

// Rebuilds the request from the notification's own payload, since the queue may no longer hold it.
// A payload that is not an object with all five texts is ignored.
QCoro::Task<> SyncIncomingRequestCoordinator::onNotificationTapped(std::string payload) {
  if (payload.empty()) co_return;
  boost::system::error_code ec;
  const boost::json::value parsed = boost::json::parse(payload, ec);
  const boost::json::object* fields = ec ? nullptr : parsed.if_object();
  if (!fields) co_return;
  const boost::json::string* requestId = textMember(*fields, "requestId");
  const boost::json::string* url = textMember(*fields, "signalingUrl");
  const boost::json::string* deviceId = textMember(*fields, "requesterDeviceId");
  const boost::json::string* deviceName = textMember(*fields, "requesterDeviceName");
  const boost::json::string* fingerprint = textMember(*fields, "requesterFingerprint");
  if (!requestId || !url || !deviceId || !deviceName || !fingerprint) co_return;
  // notificationPayload() stores the id in key form already, so it compares directly with
  // requestIdKey() results.
  const std::string key(*requestId);

  if (d_.restoreAndFocusWindow) d_.restoreAndFocusWindow();
  // The dialog is already up, and bringing the window forward was all the tap had to do.
  if (dialogOpen_ && dialogRequestId_ == key) co_return;

  const bool locked = d_.isLocked && d_.isLocked->value();
  if (locked || !(d_.hasOpenVault && d_.hasOpenVault())) {
    // The request stays queued, and publishing its name lets the lock screen say who is waiting.
    if (queued_ && requestIdKey(queued_->requestId) == key) pendingInviteName_.set(queued_->displayName);
    co_return;
  }
  // A payload cannot carry a socket, so the current one is looked up by the signalling URL.
  SocketIoClient* socket = socketLookup_ ? socketLookup_(qText(*url)) : nullptr;
  if (!socket) co_return;

  // The queued request is preferred because it still has the id in the JSON type the server sent.
  const bool queuedMatches = queued_ && requestIdKey(queued_->requestId) == key;
  Invite invite = queuedMatches ? *queued_
                                : Invite{qText(*url),
                                         socket,
                                         boost::json::value(*requestId),
                                         qText(*fingerprint),
                                         qText(*deviceId),
                                         qText(*deviceName),
                                         shownPeerName(*deviceName),
                                         payload};
  if (d_.sessionBusy && d_.sessionBusy->isBusy()) {
    // The queued request may point to a connection that has since been replaced; the decline has
    // to go out on the live one.
    invite.socket = socket;
    decline(invite, "busy");
    queued_.reset();
    pendingInviteName_.set(QString());
    cancelNotification();
    co_return;
  }
  if (queuedMatches) {
    queued_.reset();
    pendingInviteName_.set(QString());
  } else {
    std::shared_ptr<bool> alive = alive_;
    const std::optional<std::string> name =
        co_await d_.trust.trustedDeviceName(std::string(*fingerprint), std::string(*deviceId));
    if (!*alive) co_return;
    // Without a trusted name the shortened claimed name stays on the dialog. Accepting still leads
    // to the second trust lookup, which declines the request.
    if (name) invite.displayName = QString::fromStdString(*name);
  }
  cancelNotification();
  co_await showTappedInvite(std::move(invite));
}

QCoro::Task<> SyncIncomingRequestCoordinator::showTappedInvite(Invite invite) {
  // Takes a new generation without testing the gate, so an earlier handling can no longer open it.
  // If a dialog is already up, presentInviteDialog() declines this request as busy.
  const std::uint64_t generation = beginHandling();
  std::shared_ptr<bool> alive = alive_;
  co_await presentInviteDialog(std::move(invite));
  if (*alive) endHandling(generation);
}

// Repairs gates that no longer match the screen, and runs before they are relied on.
void SyncIncomingRequestCoordinator::ensureInviteGatesHealthy() {
  if (dialogOpen_ && !(d_.dialogs && d_.dialogs->isShowing())) {
    dialogOpen_ = false;
    dialogRequestId_.reset();
    // Outdates the coroutine that set the gate, so its endHandling() cannot open a gate closed by
    // a later request.
    ++generation_;
    handling_ = false;
    handlingSinceMs_.reset();
  }
  // Begun at 1000, a handling is still left alone at 46000 and is cleared at 46001. A dialog open
  // that long is closed too, and its request is not queued again.
  if (handling_ && handlingSinceMs_ && d_.clock->monotonicMs() - *handlingSinceMs_ > kStuckHandlingMs)
    forceClearInvitePresentation();
}

// Opens the gates at once without waiting for the coroutine that holds them, and closes its
// dialog.
void SyncIncomingRequestCoordinator::forceClearInvitePresentation() {
  const bool wasOpen = dialogOpen_;
  const std::optional<std::string> shownId = dialogRequestId_;
  dialogOpen_ = false;
  dialogRequestId_.reset();
  ++generation_;
  handling_ = false;
  handlingSinceMs_.reset();
  if (wasOpen && d_.dialogs && d_.dialogs->isShowing()) {
    // The mark must precede close(), which may let the waiting coroutine go on and read it.
    dismissedRequestId_ = shownId.value_or(kForceClear);
    d_.dialogs->close();
  }
}

// The returned number is the caller's claim on the gate. A first request gets 1, a forced clearing
// raises the counter to 2 and the next request gets 3; endHandling(1) is then ignored and
// endHandling(3) works.
std::uint64_t SyncIncomingRequestCoordinator::beginHandling() {
  handling_ = true;
  handlingSinceMs_ = d_.clock->monotonicMs();
  return ++generation_;
}

void SyncIncomingRequestCoordinator::endHandling(std::uint64_t generation) {
  if (generation != generation_) return;
  handling_ = false;
  handlingSinceMs_.reset();
}

void SyncIncomingRequestCoordinator::queueAgainWithNotification(Invite invite) {
  // The name is read before the next line moves the invitation away.
  pendingInviteName_.set(invite.displayName);
  queued_ = std::move(invite);
  postNotification(*queued_);
}

// Answers the requester, for example with {"requestId":7,"reason":"busy"}; a null reason leaves
// that member out. Without a connection nothing is sent.
void SyncIncomingRequestCoordinator::decline(const Invite& invite, const char* reason) {
  if (!isSocketConnected(invite)) return;
  // The id goes back in its received JSON type, not as the comparison key.
  boost::json::object answer{{"requestId", invite.requestId}};
  if (reason) answer["reason"] = reason;
  invite.socket->emitEvent(QStringLiteral("sync_request_decline"), {answer});
}

bool SyncIncomingRequestCoordinator::isSocketConnected(const Invite& invite) const {
  // The QPointer turns null when the client is destroyed, so an invitation may outlive its socket.
  return invite.socket && invite.socket->isConnected();
}

// Without a lock the app counts as unlocked, but without a hasOpenVault callback no vault counts
// as open.
bool SyncIncomingRequestCoordinator::canFlush() const {
  return queued_ && !(d_.isLocked && d_.isLocked->value()) && !awaitingStartupUi_ && d_.hasOpenVault &&
         d_.hasOpenVault() && !handling_ && !dialogOpen_;
}

std::string SyncIncomingRequestCoordinator::notificationPayload(const Invite& invite) {
  boost::json::object payload;
  // Written as text even for a numeric id, because onNotificationTapped() accepts only strings.
  payload["requestId"] = requestIdKey(invite.requestId);
  payload["signalingUrl"] = invite.signalingUrl.toStdString();
  payload["requesterDeviceId"] = invite.requesterDeviceId.toStdString();
  payload["requesterDeviceName"] = invite.requesterDeviceName.toStdString();
  payload["requesterFingerprint"] = invite.requesterFingerprint.toStdString();
  return boost::json::serialize(payload);
}

void SyncIncomingRequestCoordinator::postNotification(const Invite& invite) {
  // Without a notification the request would wait unseen for a vault to
  // open (the lock screen names it, the dialog shows once the window is in
  // front): the window says it instead.
  const QString name = invite.displayName;
  const auto tellWindow = [this, name] {
    const bool locked = d_.isLocked && d_.isLocked->value();
    // Evaluated when the notification fails, not when it is posted: by then the request may have
    // been answered or a vault opened.
    if (!locked && queued_ && !(d_.hasOpenVault && d_.hasOpenVault())) emit inviteWaitsForVault(name);
  };
  if (!d_.notifications) {
    tellWindow();
    return;
  }
  const AppLocalizations& texts = AppLocalizations::lookup(d_.language ? d_.language() : QStringLiteral("en"));
  const std::string title = texts.title().toStdString();
  const std::string body = texts.deviceWantsToSync(invite.displayName).toStdString();
  const std::string payload = invite.payload.empty() ? notificationPayload(invite) : invite.payload;
  std::weak_ptr<bool> alive = alive_;
  // The callbacks own copies of the texts because they may run after the invitation is gone. A
  // first failure initializes the plugin again and retries once; a second one falls back to the
  // window.
  d_.notifications->show(
      kNotificationId, title, body, payload,
      [this, alive, title, body, payload, tellWindow](const std::optional<std::string>& failure) {
        if (!failure) return;
        if (auto live = alive.lock(); !live || !*live) return;
        logError("SyncIncomingRequestCoordinator: notification show failed, retrying after re-init", *failure);
        initializeNotificationPlugin();
        d_.notifications->show(
            kNotificationId, title, body, payload, [alive, tellWindow](const std::optional<std::string>& again) {
              if (!again) return;
              logError("SyncIncomingRequestCoordinator: notification show failed again after re-init", *again);
              if (auto live = alive.lock(); live && *live) tellWindow();
            });
      });
}

void SyncIncomingRequestCoordinator::cancelNotification() {
  // Every request uses the same notification id, so this removes whichever one is showing.
  if (d_.notifications) d_.notifications->cancel(kNotificationId);
}

}  // namespace ostrel

#include "moc_sync_incoming_request_coordinator.cpp"
