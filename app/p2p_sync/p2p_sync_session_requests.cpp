// The session's ways to meet a peer: sessions by code, direct sync requests
// and accepted incoming requests; server choice.

#include <QTimer>

#include "app/l10n/app_localizations.h"
#include "app/p2p_sync/p2p_sync_session.h"
#include "app/p2p_sync/signaling_payload.h"
#include "app/signaling/signaling_connection_manager.h"
#include "app/signaling/sync_incoming_request_coordinator.h"
#include "app/ui/error_toast.h"
#include "app/utils/worker_task.h"
#include "core/log.h"
#include "core/sync/app_logger.h"

namespace ostrel {
namespace {

namespace bj = boost::json;

// These texts are read with QString::fromLatin1, so they must stay within Latin-1; UTF-8
// characters beyond ASCII would be shown garbled.
constexpr const char* kNotConnected = "Not connected to signaling server";
constexpr const char* kSelectServerFirst = "Please select a server first";
constexpr const char* kFailedToStart = "Failed to start session";
constexpr const char* kFailedToJoin = "Failed to join session";

// Times a session is asked for again after its socket went or its answer was late.
constexpr int kMaxAttemptRetries = 2;

}  // namespace

// Leaves the old server completely before connecting to the new one. An empty URL, or the one
// already selected, returns early with nothing touched, so choosing the same server again does not
// cut a running session.
void P2pSyncSession::selectServer(const QString& url) {
  if (url.isEmpty() || (selectedServerUrl_ && *selectedServerUrl_ == url)) return;
  // A scanned server the user leaves for another is forgotten, never stored.
  if (unsavedScannedServer_ && *unsavedScannedServer_ != url) unsavedScannedServer_.reset();
  server_.release();
  link_.closeLink();
  selectedServerUrl_ = url;
  sessionCode_.reset();
  isInitiator_ = false;
  // Without this, resumeInterruptedAttempt could ask the new server for a session that the old one
  // left unanswered.
  interrupted_ = Attempt::none;
  sessionAnswerTimer_.stop();
  chatLines_.clear();
  // The devices listed were online on the server left.
  availability_.forget();
  link_.forgetPeer();
  codeToJoin_.clear();
  isJoining_ = false;
  outcome_.clear();
  setStatus(P2pSessionState::disconnected);
  refreshSessionBusy();
  reconnect();
}

// Adds a server when existing is empty, otherwise edits the entry that existing describes. The
// settings are saved in both cases, and the connection is renewed only while no session is being
// joined.
QCoro::Task<> P2pSyncSession::saveServer(SignalingServer server, std::optional<SignalingServer> existing) {
  const QString newUrl = QString::fromStdString(server.url);
  const bool editedSelected =
      existing && selectedServerUrl_ && QString::fromStdString(existing->url) == *selectedServerUrl_;
  auto& list = settings_->signalingServers;
  // A server added is chosen, and connected to, unless a session is under way.
  std::optional<QString> choose;
  if (!existing) {
    SignalingServer::upsertInList(list, server);
    if (!isJoining_) choose = newUrl;
  } else {
    // The search uses the URL from before the edit, so an entry whose URL was changed is still
    // found. If the entry has gone from the list meanwhile, the edit is not inserted as a new one.
    const auto it = std::find_if(list.begin(), list.end(), [&](const auto& s) { return s.url == existing->url; });
    if (it != list.end()) {
      // The pin belongs to the certificate of this URL; a new URL starts over.
      if (it->url == server.url && server.allowUntrustedCertificate)
        server.pinnedCertificateSha256 = it->pinnedCertificateSha256;
      SignalingServer::upsertInList(list, server, it - list.begin());
      // The selection follows the entry to its new URL directly, not through selectServer, which
      // would also clear the session code and the chat lines.
      if (editedSelected && newUrl != *selectedServerUrl_) {
        selectedServerUrl_ = newUrl;
        availability_.clearListed();  // listed by the server as it was
      }
    }
  }
  if (unsavedScannedServer_ && (selectedServerUrl_ != unsavedScannedServer_ || selectedServerStored()))
    unsavedScannedServer_.reset();
  emit changed();
  // A failed save is only reported: the list in memory keeps the change and the steps below still
  // run. storeScannedServer, by contrast, takes its entry out again.
  try {
    if (d_.saveSettings) d_.saveSettings(settings_);
  } catch (const std::exception& e) {
    emit toast(errorToastText(e, d_.texts()), P2pToastKind::error);
  }
  if (d_.signaling) d_.signaling->refreshFromSettings();
  // selectServer ends in its own reconnect, so the one further down must not run as well.
  if (choose && choose != selectedServerUrl_) {
    selectServer(*choose);
    co_return;
  }
  // A session under way keeps its socket; reconnecting here could pull it from under the attempt.
  // When the selected server itself was edited, its connection is released first so that reconnect
  // starts afresh.
  if (!isJoining_) {
    if (editedSelected) server_.release();
    reconnect();
  }
  co_return;
}

// The user's own start: it checks the preconditions and gives the attempt a fresh retry count.
// Retries enter at masterAttempt instead, so they do not reset the count that limits them.
QCoro::Task<> P2pSyncSession::startAsMaster() {
  if (!selectedServerUrl_) {
    emit toast(QString::fromLatin1(kSelectServerFirst), P2pToastKind::info);
    co_return;
  }
  if (!server_.isConnected()) {
    emit toast(QString::fromLatin1(kNotConnected), P2pToastKind::error);
    reconnect();
    co_return;
  }
  attemptRetries_ = 0;
  interrupted_ = Attempt::none;
  co_await masterAttempt();
}

// Runs one try at hosting. Raising attemptSeq_ makes an earlier try that is still suspended see a
// foreign number at its next check and stop without sending anything.
QCoro::Task<> P2pSyncSession::masterAttempt() {
  const std::weak_ptr<bool> alive = alive_;
  const int attempt = ++attemptSeq_;
  sessionAnswerTimer_.stop();
  // A code of its own names no device asked before.
  syncRequestTargetId_.reset();
  isInitiator_ = true;
  isJoining_ = true;
  setStatus(P2pSessionState::creatingSession);
  // Whatever goes wrong on the way ends the attempt with a message; nothing
  // escapes to the button that started it.
  std::string failure;
  try {
    co_await startAsMasterSteps(attempt);
  } catch (const std::exception& e) {
    failure = e.what();
  }
  // The alive check has to come first: the session may have been destroyed during the co_await,
  // and attemptSeq_ is a member. A try that has been replaced also stays silent, so its error
  // cannot abort the newer one.
  if (alive.expired() || failure.empty() || attempt != attemptSeq_) co_return;
  AppLogger::error("Start as Master failed", failure);
  abortConnectionAttempt(QString::fromLatin1(kFailedToStart));
}

// Returns quietly when the attempt was replaced or the peer connection is not ready. A missing
// identity is thrown, and masterAttempt turns it into the message the user sees.
QCoro::Task<> P2pSyncSession::startAsMasterSteps(int attempt) {
  const std::weak_ptr<bool> alive = alive_;
  // Another server (or socket) chosen meanwhile ends this attempt: nothing
  // of it goes to the new one. A socket replaced under it has noted the
  // attempt, which is asked again on the next one.
  const int generation = server_.generation();
  const bool ready = co_await initializePeerConnection();
  if (alive.expired() || attemptReplaced(attempt, generation) || !ready) co_return;
  const std::string code = generateP2pSessionCode();
  const auto identity = co_await identityForSharing();
  if (alive.expired() || attemptReplaced(attempt, generation)) co_return;
  // An unchanged generation does not by itself mean that the socket is up, so the connection is
  // asked about separately before sending.
  if (!server_.isConnected()) {
    abortConnectionAttempt(QString::fromLatin1(kNotConnected));
    co_return;
  }
  if (!identity) throw std::runtime_error("this device's identity is not available");
  // The code is only proposed here. sessionCode_ stays empty until onSessionCreated reads it from
  // the server's answer, and that emptiness is what awaitingSessionAnswer relies on.
  bj::object payload = identityPayload("code", bj::string(code), *identity);
  if (emitEvent(QStringLiteral("create_session"), std::move(payload)))
    sessionAnswerTimer_.start(d_.sessionAnswerTimeout);
}

// Cleans the typed code before use: " ab12 " becomes "AB12", and input of spaces alone counts as
// empty. The connection is checked before a scanned server is stored, so a join that cannot start
// leaves the settings as they were.
QCoro::Task<> P2pSyncSession::joinAsSlave(QString code) {
  if (!selectedServerUrl_) {
    emit toast(QString::fromLatin1(kSelectServerFirst), P2pToastKind::info);
    co_return;
  }
  code = code.trimmed().toUpper();
  if (code.isEmpty()) {
    emit toast(QStringLiteral("Please enter a code"), P2pToastKind::info);
    co_return;
  }
  if (!server_.isConnected()) {
    emit toast(QString::fromLatin1(kNotConnected), P2pToastKind::error);
    reconnect();
    co_return;
  }
  // Joining through a scanned server is going on with it: now it is stored.
  if (unsavedScannedServer_ && selectedServerUrl_ == unsavedScannedServer_ && !storeScannedServer()) co_return;
  attemptRetries_ = 0;
  interrupted_ = Attempt::none;
  co_await joinAttempt(std::move(code));
}

// Runs one try at joining, numbered like masterAttempt. The code is taken by value because a
// reference could dangle, or change with codeToJoin_, while the coroutine is suspended.
QCoro::Task<> P2pSyncSession::joinAttempt(QString code) {
  const std::weak_ptr<bool> alive = alive_;
  const int attempt = ++attemptSeq_;
  sessionAnswerTimer_.stop();
  // Kept so that resumeInterruptedAttempt can ask for the same code again. A non-empty value also
  // tells awaitingSessionAnswer that a join is still waiting.
  codeToJoin_ = code;
  isInitiator_ = false;
  isJoining_ = true;
  setStatus(P2pSessionState::joiningSession);
  std::string failure;
  try {
    co_await joinAsSlaveSteps(code, attempt);
  } catch (const std::exception& e) {
    failure = e.what();
  }
  if (alive.expired() || failure.empty() || attempt != attemptSeq_) co_return;
  AppLogger::error("Join as Slave failed", failure);
  abortConnectionAttempt(QString::fromLatin1(kFailedToJoin));
}

// Follows the same steps and checks as startAsMasterSteps, but sends the code it was given instead
// of generating one.
QCoro::Task<> P2pSyncSession::joinAsSlaveSteps(QString code, int attempt) {
  const std::weak_ptr<bool> alive = alive_;
  const int generation = server_.generation();
  const bool ready = co_await initializePeerConnection();
  if (alive.expired() || attemptReplaced(attempt, generation) || !ready) co_return;
  const auto identity = co_await identityForSharing();
  if (alive.expired() || attemptReplaced(attempt, generation)) co_return;
  if (!server_.isConnected()) {
    abortConnectionAttempt(QString::fromLatin1(kNotConnected));
    co_return;
  }
  if (!identity) throw std::runtime_error("this device's identity is not available");
  bj::object payload = identityPayload("code", bj::string(code.toStdString()), *identity);
  // The timer runs only if emitEvent reports success; its timeout leads to a retry through
  // onSessionAnswerTimeout.
  if (emitEvent(QStringLiteral("join_session"), std::move(payload))) sessionAnswerTimer_.start(d_.sessionAnswerTimeout);
}

// True once either number has moved on. For example, a try started as attempt 3 stops at its next
// check when a retry has raised attemptSeq_ to 4, even if the connection is still the same.
bool P2pSyncSession::attemptReplaced(int attempt, int generation) const {
  return attempt != attemptSeq_ || generation != server_.generation();
}

// Tells whether a session by code is still unanswered. A host waits until sessionCode_ is set; a
// joiner waits as long as it has a code and link_ knows no peer device. Both the timeout and the
// retry logic depend on this.
bool P2pSyncSession::awaitingSessionAnswer() const {
  if (closed_ || !isJoining_ || isSyncRequestPending_ || link_.peerDeviceId()) return false;
  // A direct request is the server's to answer, declined or expired.
  return isInitiator_ ? !sessionCode_ && !syncRequestTargetId_ : !codeToJoin_.isEmpty();
}

// Only records which role was waiting; the asking again happens in resumeInterruptedAttempt. If no
// answer is awaited, an earlier note is left as it is.
void P2pSyncSession::noteInterruptedAttempt() {
  if (!awaitingSessionAnswer()) return;
  sessionAnswerTimer_.stop();
  interrupted_ = isInitiator_ ? Attempt::master : Attempt::slave;
}

void P2pSyncSession::resumeInterruptedAttempt() {
  // The note is taken out before any check, so one note leads to one retry at most, even if this
  // is called repeatedly.
  const Attempt attempt = std::exchange(interrupted_, Attempt::none);
  if (attempt == Attempt::none || closed_ || !server_.isConnected()) return;
  // With a limit of 2, the first try runs at count 0 and the retries raise it to 1 and 2. The next
  // interruption finds 2 >= 2 and gives up, after three requests in all.
  if (attemptRetries_ >= kMaxAttemptRetries) {
    log::warn("p2p", "The signalling server did not answer the session; giving up");
    // Stops a try that is still suspended, which could otherwise send its request after the user
    // was told that it failed.
    ++attemptSeq_;
    isInitiator_ = false;
    abortConnectionAttempt(QString::fromLatin1(attempt == Attempt::master ? kFailedToStart : kFailedToJoin));
    return;
  }
  ++attemptRetries_;
  log::info("p2p", "The session was not answered on its socket; asking again");
  // The tasks are not awaited: a QCoro task starts at once and runs on after its handle is
  // dropped. Both functions catch std::exception themselves, since no caller is left to do it.
  if (attempt == Attempt::master)
    masterAttempt();
  else
    joinAttempt(codeToJoin_);
}

// Treats a late answer like a lost socket, by noting the attempt and resuming it at once, so both
// causes share one retry limit. The check covers a timeout that fires after the wait has ended.
void P2pSyncSession::onSessionAnswerTimeout() {
  if (!awaitingSessionAnswer()) return;
  // A session the server made without its answer reaching us goes first.
  if (isInitiator_) emitEvent(QStringLiteral("cancel_session"));
  noteInterruptedAttempt();
  resumeInterruptedAttempt();
}

// Returns false only when saving failed, which makes joinAsSlave stop. The scanned mark is then
// kept, so joining again tries to store the server once more.
bool P2pSyncSession::storeScannedServer() {
  if (!unsavedScannedServer_ || !settings_) return true;
  const std::string url = unsavedScannedServer_->toStdString();
  ensureSignalingServerInSettings(*settings_, url);
  try {
    if (d_.saveSettings) d_.saveSettings(settings_);
  } catch (const std::exception& e) {
    // Not kept: the list in memory goes back to what is stored.
    std::erase_if(settings_->signalingServers, [&](const SignalingServer& server) { return server.url == url; });
    AppLogger::error("Saving the scanned server failed", e.what());
    emit toast(errorToastText(e, d_.texts()), P2pToastKind::error);
    emit changed();
    return false;
  }
  unsavedScannedServer_.reset();
  if (d_.signaling) d_.signaling->refreshFromSettings();
  emit changed();
  return true;
}

// The common end of a failed attempt; an empty message ends it without a toast. It leaves
// attemptSeq_ and isInitiator_ alone, so a caller that needs those changed, such as
// resumeInterruptedAttempt, does it first.
void P2pSyncSession::abortConnectionAttempt(const QString& message) {
  sessionAnswerTimer_.stop();
  isJoining_ = isSyncRequestPending_ = false;
  syncRequestTargetId_.reset();
  resetStatus();
  if (!message.isEmpty()) emit toast(message, P2pToastKind::error);
}

void P2pSyncSession::cancelWaitingForSlave() {
  // Raised first so that a masterAttempt still suspended cannot send create_session after the
  // cancel_session below.
  ++attemptSeq_;
  interrupted_ = Attempt::none;
  sessionAnswerTimer_.stop();
  sessionCode_.reset();
  isInitiator_ = false;
  chatLines_.clear();
  isJoining_ = false;
  resetStatus();
  // The result is ignored on purpose of order: the local state is already cleared, whether or not
  // the server hears of it.
  emitEvent(QStringLiteral("cancel_session"));
  link_.closeLink();
  codeToJoin_.clear();
  emit changed();
}

// Fills in the server and code from a scanned payload without joining; joinAsSlave does that
// later. Returns false when there are no settings, the session is closed or the address is
// refused, and then nothing has been changed.
bool P2pSyncSession::applyScannedJoinPayload(P2pSyncJoinQrPayload payload) {
  if (!settings_ || closed_) return false;
  if (!scannedServerAcceptable(*settings_, payload.serverUrl)) {
    emit toast(d_.texts().p2pScannedServerInsecure(), P2pToastKind::error);
    return false;
  }
  const QString url = QString::fromStdString(payload.serverUrl);
  bool stored = false;
  for (const SignalingServer& server : settings_->signalingServers)
    if (server.url == payload.serverUrl) stored = true;
  // Shown and selected; stored only when the user joins through it.
  if (!stored) unsavedScannedServer_ = url;
  // The scanned mark must be set before this call: selectServer keeps a mark equal to the new URL
  // and drops a different one.
  if (!selectedServerUrl_ || *selectedServerUrl_ != url) selectServer(url);
  // Must follow selectServer, which clears codeToJoin_; the other way round the scanned code would
  // be lost.
  codeToJoin_ = QString::fromStdString(payload.code);
  emit changed();
  return true;
}

// ---- direct requests ----

QCoro::Task<> P2pSyncSession::sendSyncRequest(QString deviceId) {
  if (!selectedServerUrl_) {
    emit toast(QString::fromLatin1(kSelectServerFirst), P2pToastKind::info);
    co_return;
  }
  if (deviceIdentity_ && QString::fromStdString(deviceIdentity_->deviceId) == deviceId) {
    emit toast(QStringLiteral("Cannot sync with yourself"), P2pToastKind::info);
    co_return;
  }
  // This device's identity and a trusted device's id go only to a stored server.
  if (!selectedServerStored()) co_return;
  const std::weak_ptr<bool> alive = alive_;
  // Besides naming the device asked, a set target keeps awaitingSessionAnswer false, so a direct
  // request is not repeated by the retry logic for codes.
  syncRequestTargetId_ = deviceId;
  isInitiator_ = isSyncRequestPending_ = isJoining_ = true;
  setStatus(P2pSessionState::requestingSync);
  const int generation = server_.generation();
  const bool ready = co_await initializePeerConnection();
  if (alive.expired() || !ready || generation != server_.generation()) co_return;
  const auto identity = co_await identityForSharing();
  if (alive.expired() || generation != server_.generation()) co_return;
  if (!server_.isConnected()) {
    abortConnectionAttempt(QString::fromLatin1(kNotConnected));
    co_return;
  }
  // Handled on the spot instead of thrown, because no wrapper around this coroutine would turn an
  // exception into a message.
  if (!identity) {
    abortConnectionAttempt(d_.texts().p2pIdentityUnavailable());
    co_return;
  }
  bj::object payload = identityPayload("targetDeviceId", bj::string(deviceId.toStdString()), *identity);
  emitEvent(QStringLiteral("sync_request"), std::move(payload));
}

// The server is told only if it can be reached; the local state is cleared either way.
void P2pSyncSession::cancelSyncRequest() {
  if (server_.isConnected()) emitEvent(QStringLiteral("sync_request_cancel"));
  isInitiator_ = isSyncRequestPending_ = isJoining_ = false;
  syncRequestTargetId_.reset();
  resetStatus();
  link_.closeLink();
}

// Ends the request before looking at why it ended. Declined and failed have their own texts, and
// any other event name is shown as a timeout.
void P2pSyncSession::onSyncRequestOutcome(const QString& event, const bj::value& payload) {
  isInitiator_ = isSyncRequestPending_ = isJoining_ = false;
  syncRequestTargetId_.reset();
  resetStatus();
  link_.closeLink();
  const AppLocalizations& texts = d_.texts();
  QString text;
  if (event == QLatin1String("sync_request_declined")) {
    // "untrusted" is what completeAcceptIncomingSync sends for a device that is not trusted. Its
    // "peer_init_failed", like a missing reason, ends in the general declined text.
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
  emit toast(text, P2pToastKind::error);
}

// Returns true when this session takes the request over, not when the acceptance is complete: the
// coroutine it starts may still decline. False means that nothing was started. An unset
// takesRequests_ counts as willing.
bool P2pSyncSession::tryHandleCoordinatorPendingAccept(const PendingAcceptedSync& pending) {
  if (closed_ || !selectedServerUrl_ || pending.signalingUrl != *selectedServerUrl_) return false;
  if (!server_.isConnected()) return false;
  if (takesRequests_ && !takesRequests_()) return false;
  completeAcceptIncomingSync(pending.requestId, pending.fingerprint);
  return true;
}

// Answers a request accepted before the connection was up. The id and fingerprint held by the
// session come first, without asking takesRequests_; only without them is the coordinator's kept
// request used.
void P2pSyncSession::maybeCompletePendingCoordinatorAccept() {
  if (closed_ || !server_.isConnected()) return;
  if (pendingAcceptRequestId_ && pendingAcceptFingerprint_) {
    const QString id = *pendingAcceptRequestId_;
    const QString fingerprint = *pendingAcceptFingerprint_;
    // Both are cleared before the answer starts, so another call meanwhile cannot answer the same
    // request twice.
    pendingAcceptRequestId_.reset();
    pendingAcceptFingerprint_.reset();
    // The inputs carry the id as text, but the server only knows the value it
    // assigned (a number on some servers): answer with the kept request's own.
    bj::value requestId(id.toStdString());
    // If the kept id is the number 17 and its key reads "17", a held text "17" matches and the
    // number is sent back. Without a match the text itself is used.
    if (d_.coordinator && selectedServerUrl_)
      if (auto kept = d_.coordinator->takePendingAcceptedIfMatches(*selectedServerUrl_);
          kept && QString::fromStdString(requestIdKey(kept->requestId)) == id)
        requestId = kept->requestId;
    if (d_.coordinator) d_.coordinator->clearPendingAccepted();
    completeAcceptIncomingSync(std::move(requestId), fingerprint);
    return;
  }
  if (!d_.coordinator || !selectedServerUrl_ || (takesRequests_ && !takesRequests_())) return;
  if (auto pending = d_.coordinator->takePendingAcceptedIfMatches(*selectedServerUrl_))
    completeAcceptIncomingSync(pending->requestId, pending->fingerprint);
}

// Looks up the fingerprint, prepares the peer connection and then sends the acceptance. After each
// wait the generation is compared again, so an answer cannot go out on a different connection.
QCoro::Task<> P2pSyncSession::completeAcceptIncomingSync(bj::value requestId, QString fingerprint) {
  if (closed_ || !server_.isConnected() || !d_.trust) co_return;
  const std::weak_ptr<bool> alive = alive_;
  // The answer goes to the server that asked, on the socket it asked on.
  const int generation = server_.generation();
  TrustManager* trust = d_.trust;
  const std::string wanted = fingerprint.toStdString();
  // Captures the manager pointer and a copy of the fingerprint, not the session, which may be gone
  // while the worker runs. The TrustManager must therefore outlive the job.
  auto isTrusted = [trust, wanted] {
    for (const TrustedDevice& device : trust->getTrustedDevices())
      if (device.isTrusted && device.fingerprint == wanted) return true;
    return false;
  };
  const bool trusted = co_await runOnWorker(std::move(isTrusted));
  if (alive.expired() || closed_ || generation != server_.generation()) co_return;
  if (!trusted) {
    emitEvent(QStringLiteral("sync_request_decline"), {{"requestId", requestId}, {"reason", "untrusted"}});
    co_return;
  }
  isInitiator_ = false;
  emit changed();
  const bool ready = co_await initializePeerConnection();
  if (alive.expired() || closed_ || generation != server_.generation()) co_return;
  // Declining gives the asking device an answer instead of leaving its request open.
  if (!ready) {
    emitEvent(QStringLiteral("sync_request_decline"), {{"requestId", requestId}, {"reason", "peer_init_failed"}});
    co_return;
  }
  const auto identity = co_await identityForSharing();
  if (alive.expired() || closed_ || generation != server_.generation() || !identity) co_return;
  bj::object payload = identityPayload("requestId", requestId, *identity);
  emitEvent(QStringLiteral("sync_request_accept"), std::move(payload));
}

// ---- session events ----

void P2pSyncSession::onSessionCreated(const bj::value& payload) {
  // The answer has come, so the timeout must not fire and cancel the session just made. Once
  // sessionCode_ is set, a lost socket is no longer noted as an interrupted attempt either.
  sessionAnswerTimer_.stop();
  sessionCode_ = payloadText(payload, "code");
  setStatus(P2pSessionState::waitingForPeer);
}

// Clears what belonged to the peer and the session by code. The selected server and its connection
// are not touched here.
void P2pSyncSession::onPeerDisconnected() {
  sessionCode_.reset();
  syncRequestTargetId_.reset();
  isSyncRequestPending_ = false;
  isInitiator_ = false;
  chatLines_.clear();
  isJoining_ = false;
  link_.endPeer(false);
  codeToJoin_.clear();
  resetStatus();
}

// Works once; later calls return early. closed_ is set before the teardown so that handlers
// reached during it see a closed session and do not start anything new.
void P2pSyncSession::close() {
  if (closed_) return;
  closed_ = true;
  availability_.close();
  link_.stopTimers();
  sessionAnswerTimer_.stop();
  interrupted_ = Attempt::none;
  if (managerConnection_) disconnect(managerConnection_);
  // After this the coordinator no longer holds a handler that leads into this session.
  if (d_.coordinator && acceptHandlerId_) d_.coordinator->unregisterP2pAcceptHandler(*acceptHandlerId_);
  acceptHandlerId_.reset();
  if (peerLinkShown()) teardownActivePeerLink();
  server_.release();
  link_.closeLink();
  if (d_.busy) d_.busy->clear();
}

}  // namespace ostrel
