/*
 * Sends a direct sync request to another device and answers the requests the user accepted from
 * others. Both are coroutines that prepare the peer link, fetch the device identity and then emit
 * one event, checking after their waits that this object and the socket are still the ones they
 * began with. The meeting state and the peer link belong to the host. An accepted request arrives
 * either from the coordinator while the session runs or from the session's inputs, to be answered
 * once the server is connected.
 */
#include "app/p2p_sync/p2p_sync_requests.h"

#include <QTimer>
#include <string>
#include <utility>

#include "app/l10n/app_localizations.h"
#include "app/p2p_sync/p2p_server_connection.h"
#include "app/p2p_sync/signaling_payload.h"
#include "app/utils/worker_task.h"

namespace ostrel {
namespace {

namespace bj = boost::json;

}  // namespace

P2pSyncRequests::P2pSyncRequests(Dependencies dependencies, P2pMeetingHost& host, QObject* parent)
    : QObject(parent), d_(std::move(dependencies)), host_(host) {}

P2pSyncRequests::~P2pSyncRequests() {
  *alive_ = false;
  close();
}

// A second call changes nothing while a handler is registered; after close() it registers anew.
void P2pSyncRequests::start() {
  if (d_.coordinator && !acceptHandlerId_)
    acceptHandlerId_ = d_.coordinator->registerP2pAcceptHandler(
        [this](const PendingAcceptedSync& pending) { return takeCoordinatorAccept(pending); });
}

void P2pSyncRequests::close() {
  if (d_.coordinator && acceptHandlerId_) d_.coordinator->unregisterP2pAcceptHandler(*acceptHandlerId_);
  acceptHandlerId_.reset();
}

// ---- sent ----

QCoro::Task<> P2pSyncRequests::send(QString deviceId) {
  if (!host_.selectedServerUrl()) {
    host_.showToast(QString::fromLatin1(kP2pSelectServerFirst), P2pToastKind::info);
    co_return;
  }
  if (const auto identity = host_.deviceIdentity();
      identity && QString::fromStdString(identity->deviceId) == deviceId) {
    host_.showToast(QStringLiteral("Cannot sync with yourself"), P2pToastKind::info);
    co_return;
  }
  if (!host_.selectedServerStored()) co_return;
  // This object holds the only shared pointer to the flag, so the weak one expires with it and
  // tells a resumed coroutine not to touch any member.
  const std::weak_ptr<bool> alive = alive_;
  P2pMeeting& meeting = host_.meeting();
  meeting.requestTarget = deviceId;
  // Marked before the first wait, so the request counts as pending while the link is still being
  // prepared and nothing has been sent.
  meeting.initiator = meeting.requestPending = meeting.joining = true;
  host_.showMeetingState(P2pSessionState::requestingSync);
  const int generation = d_.server->generation();
  const bool ready = co_await host_.preparePeerLink();
  // `alive` is tested first because the generation is read through a member.
  if (alive.expired() || !ready || generation != d_.server->generation()) co_return;
  const auto identity = co_await host_.identityForSharing();
  if (alive.expired() || generation != d_.server->generation()) co_return;
  // The same generation does not mean a live connection: the socket may have dropped during the
  // waits without being replaced.
  if (!d_.server->isConnected()) {
    host_.abortConnectionAttempt(QString::fromLatin1(kP2pNotConnected));
    co_return;
  }
  if (!identity) {
    host_.abortConnectionAttempt(host_.texts().p2pIdentityUnavailable());
    co_return;
  }
  bj::object payload = identityPayload("targetDeviceId", bj::string(deviceId.toStdString()), *identity);
  d_.server->emitEvent(QStringLiteral("sync_request"), std::move(payload));
  // Ties the timer to this request. If it is number 1 and is then cancelled, the count moves to 2,
  // and the timer for 1 finds a different number and does nothing.
  const int sent = ++sentSeq_;
  QTimer::singleShot(d_.answerTimeout, this, [this, sent] { expireUnanswered(sent); });
}

void P2pSyncRequests::expireUnanswered(int sent) {
  const P2pMeeting& meeting = host_.meeting();
  // A request that was answered, or whose peer is already there, must not be torn down by its
  // timer.
  if (sent != sentSeq_ || host_.sessionClosed() || !meeting.requestPending || host_.peerKnown()) return;
  // Withdrawn at the server too, so that the other device does not show it later.
  if (d_.server->isConnected()) d_.server->emitEvent(QStringLiteral("sync_request_cancel"));
  // Ends like an expiry reported by the server, with the same clean-up and the same message.
  onOutcome(QStringLiteral("sync_request_expired"), {});
}

void P2pSyncRequests::cancel() {
  // Raised so that the timer of the withdrawn request no longer matches.
  ++sentSeq_;
  if (d_.server->isConnected()) d_.server->emitEvent(QStringLiteral("sync_request_cancel"));
  host_.meeting().endAttempt();
  host_.resetStatus();
  host_.closePeerLink();
}

// The attempt is ended and the link closed before the message is chosen, whatever the event. A
// decline with a missing or unknown reason gets the general wording, and an event that is neither
// a decline nor a failure counts as timed out.
void P2pSyncRequests::onOutcome(const QString& event, const bj::value& payload) {
  ++sentSeq_;
  host_.meeting().endAttempt();
  host_.resetStatus();
  host_.closePeerLink();
  const AppLocalizations& texts = host_.texts();
  QString text;
  if (event == QLatin1String("sync_request_declined")) {
    const QString reason = payloadText(payload, "reason").value_or(QString());
    if (reason == QLatin1String("untrusted"))
      text = texts.p2pDeclinedUntrusted();
    else if (reason == QLatin1String("busy"))
      text = texts.p2pDeclinedBusy();
    else
      text = texts.p2pRequestDeclined();
  } else if (event == QLatin1String("sync_request_failed")) {
    text = texts.p2pCouldNotReachDevice();
  } else {
    text = texts.p2pRequestTimedOut();
  }
  host_.showToast(text, P2pToastKind::error);
}

// ---- accepted ----

bool P2pSyncRequests::takeCoordinatorAccept(const PendingAcceptedSync& pending) {
  // False leaves the request with the coordinator, so all conditions are tested before accept()
  // starts. True means taken, not answered: accept() goes on after this returns.
  const auto& url = host_.selectedServerUrl();
  if (host_.sessionClosed() || !url || pending.signalingUrl != *url) return false;
  if (!d_.server->isConnected() || !takesRequests()) return false;
  accept(pending.requestId, pending.fingerprint);
  return true;
}

// The request from the session's inputs goes before one held by the coordinator, and only one is
// answered per call.
void P2pSyncRequests::completePendingAccept() {
  if (host_.sessionClosed() || !d_.server->isConnected()) return;
  const auto& url = host_.selectedServerUrl();
  if (accepted_) {
    // Emptied as it is read, so that a reconnection does not answer the same request twice.
    const AcceptedRequest accepted = *std::exchange(accepted_, std::nullopt);
    // The inputs carry the id as text, but the server only knows the value it
    // assigned (a number on some servers): answer with the kept request's own.
    bj::value requestId(accepted.requestId.toStdString());
    if (d_.coordinator && url)
      if (auto kept = d_.coordinator->takePendingAcceptedIfMatches(*url);
          kept && QString::fromStdString(requestIdKey(kept->requestId)) == accepted.requestId)
        requestId = kept->requestId;
    // The coordinator's copy goes too, or the next connection would take it up through the branch
    // below.
    if (d_.coordinator) d_.coordinator->clearPendingAccepted();
    accept(std::move(requestId), accepted.fingerprint);
    return;
  }
  // While the screen cannot show it, the request stays with the coordinator.
  if (!d_.coordinator || !url || !takesRequests()) return;
  if (auto pending = d_.coordinator->takePendingAcceptedIfMatches(*url))
    accept(pending->requestId, pending->fingerprint);
}

// Checks trust, prepares the link, then sends the acceptance with this device's identity. Trust is
// checked again here because it may have been withdrawn since the user accepted.
QCoro::Task<> P2pSyncRequests::accept(bj::value requestId, QString fingerprint) {
  if (host_.sessionClosed() || !d_.server->isConnected() || !d_.trust) co_return;
  const std::weak_ptr<bool> alive = alive_;
  // The answer goes to the server that asked, on the socket it asked on.
  const int generation = d_.server->generation();
  const auto gone = [&] { return alive.expired() || host_.sessionClosed() || generation != d_.server->generation(); };
  // The worker gets its own copies of the pointer and the fingerprint, so it never reaches into
  // this object from another thread.
  TrustManager* trust = d_.trust;
  const std::string wanted = fingerprint.toStdString();
  auto isTrusted = [trust, wanted] {
    // A listed device with the right fingerprint is not enough; it must also be marked as trusted.
    for (const TrustedDevice& device : trust->getTrustedDevices())
      if (device.isTrusted && device.fingerprint == wanted) return true;
    return false;
  };
  const bool trusted = co_await runOnWorker(std::move(isTrusted));
  if (gone()) co_return;
  if (!trusted) {
    d_.server->emitEvent(QStringLiteral("sync_request_decline"), {{"requestId", requestId}, {"reason", "untrusted"}});
    co_return;
  }
  // The requesting side sets this to true in send(), so the two devices take opposite roles.
  host_.meeting().initiator = false;
  host_.meetingChanged();
  const bool ready = co_await host_.preparePeerLink();
  if (gone()) co_return;
  if (!ready) {
    d_.server->emitEvent(QStringLiteral("sync_request_decline"),
                         {{"requestId", requestId}, {"reason", "peer_init_failed"}});
    co_return;
  }
  const auto identity = co_await host_.identityForSharing();
  if (gone() || !identity) co_return;
  bj::object payload = identityPayload("requestId", requestId, *identity);
  d_.server->emitEvent(QStringLiteral("sync_request_accept"), std::move(payload));
}

}  // namespace ostrel
