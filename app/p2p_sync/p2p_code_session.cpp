/*
 * Asks the signalling server to create a session under a generated code, or to join one by a given
 * code. Both ways to start check the chosen server and the connection, then go through runAttempt,
 * which records the attempt in the host's P2pMeeting, and askServer, which sends the request and
 * starts the answer timer. No coroutine waits for the answer: it comes in as a separate call that
 * stops the timer. A lost socket or a timeout is noted by noteInterrupted, and resumeInterrupted
 * then runs the attempt again.
 */
#include "app/p2p_sync/p2p_code_session.h"

#include <stdexcept>
#include <string>
#include <utility>

#include "app/p2p_sync/p2p_server_connection.h"
#include "app/p2p_sync/signaling_payload.h"
#include "core/log.h"
#include "core/sync/app_logger.h"
#include "core/sync/p2p_join_qr_payload.h"

namespace ostrel {
namespace {

namespace bj = boost::json;

constexpr const char* kFailedToStart = "Failed to start session";
constexpr const char* kFailedToJoin = "Failed to join session";

// Times a session is asked for again after its socket went or its answer was late.
constexpr int kMaxAttemptRetries = 2;

}  // namespace

P2pCodeSession::P2pCodeSession(Dependencies dependencies, P2pMeetingHost& host, QObject* parent)
    : QObject(parent), d_(std::move(dependencies)), host_(host) {
  answerTimer_.setSingleShot(true);
  connect(&answerTimer_, &QTimer::timeout, this, [this] { onAnswerTimeout(); });
}

// Suspended coroutines hold a weak_ptr to alive_ and test expired() after each co_await, so alive_
// must have no other lasting owner.
P2pCodeSession::~P2pCodeSession() { *alive_ = false; }

QCoro::Task<> P2pCodeSession::startAsMaster() {
  if (!host_.selectedServerUrl()) {
    host_.showToast(QString::fromLatin1(kP2pSelectServerFirst), P2pToastKind::info);
    co_return;
  }
  if (!d_.server->isConnected()) {
    host_.showToast(QString::fromLatin1(kP2pNotConnected), P2pToastKind::error);
    host_.reconnect();
    co_return;
  }
  // Only a start by the user resets the count; resumeInterrupted calls runAttempt directly, so its
  // retries add up.
  attemptRetries_ = 0;
  interrupted_ = Attempt::none;
  co_await runAttempt(Attempt::master, {});
}

QCoro::Task<> P2pCodeSession::joinAsSlave(QString code) {
  if (!host_.selectedServerUrl()) {
    host_.showToast(QString::fromLatin1(kP2pSelectServerFirst), P2pToastKind::info);
    co_return;
  }
  // " km3p78 " becomes "KM3P78"; blanks alone end as an empty code and are refused below.
  code = code.trimmed().toUpper();
  if (code.isEmpty()) {
    host_.showToast(QStringLiteral("Please enter a code"), P2pToastKind::info);
    co_return;
  }
  if (!d_.server->isConnected()) {
    host_.showToast(QString::fromLatin1(kP2pNotConnected), P2pToastKind::error);
    host_.reconnect();
    co_return;
  }
  // Joining through a scanned server is going on with it: now it is stored.
  if (!host_.storeScannedServerToJoin()) co_return;
  attemptRetries_ = 0;
  interrupted_ = Attempt::none;
  co_await runAttempt(Attempt::slave, std::move(code));
}

QCoro::Task<> P2pCodeSession::runAttempt(Attempt kind, QString code) {
  const std::weak_ptr<bool> alive = alive_;
  // Taking a new number makes every earlier attempt stale, so its late steps and its failure
  // message are dropped.
  const int attempt = ++attemptSeq_;
  const bool master = kind == Attempt::master;
  answerTimer_.stop();
  P2pMeeting& meeting = host_.meeting();
  if (master)
    meeting.requestTarget.reset();  // a code of its own names no device asked before
  else
    meeting.codeToJoin = code;
  // Set before the first suspension, because awaitingAnswer reads these fields to tell whether an
  // interruption concerns this attempt.
  meeting.initiator = master;
  meeting.joining = true;
  host_.showMeetingState(master ? P2pSessionState::creatingSession : P2pSessionState::joiningSession);
  // Whatever goes wrong on the way ends the attempt with a message; nothing
  // escapes to the button that started it.
  std::string failure;
  try {
    co_await askServer(kind, std::move(code), attempt);
  } catch (const std::exception& e) {
    failure = e.what();
  }
  if (alive.expired() || failure.empty() || attempt != attemptSeq_) co_return;
  AppLogger::error(master ? "Start as Master failed" : "Join as Slave failed", failure);
  host_.abortConnectionAttempt(QString::fromLatin1(master ? kFailedToStart : kFailedToJoin));
}

QCoro::Task<> P2pCodeSession::askServer(Attempt kind, QString code, int attempt) {
  const std::weak_ptr<bool> alive = alive_;
  // Another server (or socket) chosen meanwhile ends this attempt: nothing
  // of it goes to the new one. A socket replaced under it has noted the
  // attempt, which is asked again on the next one.
  const int generation = d_.server->generation();
  const bool ready = co_await host_.preparePeerLink();
  // The alive test comes first, as attemptReplaced reads members of this object.
  if (alive.expired() || attemptReplaced(attempt, generation) || !ready) co_return;
  const bool master = kind == Attempt::master;
  // A master attempt asked again gets a fresh code here, while a slave keeps the code it was
  // given.
  const std::string sessionCode = master ? generateP2pSessionCode() : code.toStdString();
  const auto identity = co_await host_.identityForSharing();
  if (alive.expired() || attemptReplaced(attempt, generation)) co_return;
  if (!d_.server->isConnected()) {
    host_.abortConnectionAttempt(QString::fromLatin1(kP2pNotConnected));
    co_return;
  }
  if (!identity) throw std::runtime_error("this device's identity is not available");
  bj::object payload = identityPayload("code", bj::string(sessionCode), *identity);
  const QString event = master ? QStringLiteral("create_session") : QStringLiteral("join_session");
  // The timer runs only for a request that emitEvent reports as sent.
  if (d_.server->emitEvent(event, std::move(payload))) answerTimer_.start(d_.answerTimeout);
}

bool P2pCodeSession::attemptReplaced(int attempt, int generation) const {
  return attempt != attemptSeq_ || generation != d_.server->generation();
}

bool P2pCodeSession::awaitingAnswer() const {
  P2pMeeting& meeting = host_.meeting();
  // A master waits until sessionCode is set; a slave waits, with a code to join, until the peer is
  // known or joining ends.
  if (host_.sessionClosed() || !meeting.joining || meeting.requestPending || host_.peerKnown()) return false;
  // A direct request is the server's to answer, declined or expired.
  return meeting.initiator ? !meeting.sessionCode && !meeting.requestTarget : !meeting.codeToJoin.isEmpty();
}

void P2pCodeSession::noteInterrupted() {
  if (!awaitingAnswer()) return;
  answerTimer_.stop();
  interrupted_ = host_.meeting().initiator ? Attempt::master : Attempt::slave;
}

void P2pCodeSession::resumeInterrupted() {
  // Cleared while being read, so a second call cannot ask for the same attempt twice.
  const Attempt attempt = std::exchange(interrupted_, Attempt::none);
  if (attempt == Attempt::none || host_.sessionClosed() || !d_.server->isConnected()) return;
  // With a limit of 2, the server is asked three times at most: the first request and two retries.
  // The next interruption gives up.
  if (attemptRetries_ >= kMaxAttemptRetries) {
    log::warn("p2p", "The signalling server did not answer the session; giving up");
    ++attemptSeq_;
    host_.meeting().initiator = false;
    host_.abortConnectionAttempt(QString::fromLatin1(attempt == Attempt::master ? kFailedToStart : kFailedToJoin));
    return;
  }
  ++attemptRetries_;
  log::info("p2p", "The session was not answered on its socket; asking again");
  // The task is not awaited; runAttempt itself turns a std::exception into the failure message.
  runAttempt(attempt, attempt == Attempt::slave ? host_.meeting().codeToJoin : QString());
}

void P2pCodeSession::stop() {
  answerTimer_.stop();
  interrupted_ = Attempt::none;
}

void P2pCodeSession::onAnswerTimeout() {
  if (!awaitingAnswer()) return;
  // A session the server made without its answer reaching us goes first.
  if (host_.meeting().initiator) d_.server->emitEvent(QStringLiteral("cancel_session"));
  noteInterrupted();
  resumeInterrupted();
}

void P2pCodeSession::onSessionCreated(const bj::value& payload) {
  answerTimer_.stop();
  host_.meeting().sessionCode = payloadText(payload, "code");
  host_.showMeetingState(P2pSessionState::waitingForPeer);
}

void P2pCodeSession::cancelWaitingForSlave() {
  // Raised before anything else, so an askServer still suspended cannot send create_session after
  // the cancel below.
  ++attemptSeq_;
  stop();
  P2pMeeting& meeting = host_.meeting();
  meeting.sessionCode.reset();
  meeting.initiator = false;
  host_.clearChat();
  meeting.joining = false;
  host_.resetStatus();
  d_.server->emitEvent(QStringLiteral("cancel_session"));
  host_.closePeerLink();
  meeting.codeToJoin.clear();
  host_.meetingChanged();
}

}  // namespace ostrel
