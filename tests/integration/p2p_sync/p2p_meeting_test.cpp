// The two ways to meet a peer, each on its own socket to the real socket.io
// server on loopback, held by a host that records what it is told: a
// session by code created, joined and cancelled; a lost answer asked again;
// and a direct request answered or refused by the device it went to.

#include <gtest/gtest.h>

#include "app/l10n/app_localizations.h"
#include "app/p2p_sync/p2p_code_session.h"
#include "app/p2p_sync/p2p_server_connection.h"
#include "app/p2p_sync/p2p_sync_requests.h"
#include "app/p2p_sync/signaling_payload.h"
#include "tests/support/p2p_test_device.h"
#include "tests/support/qt_wait.h"
#include "tests/support/signaling_test_server.h"

namespace ostrel {
namespace {

using testing::waitUntil;

// One device with no session around it: it implements the host that P2pCodeSession and
// P2pSyncRequests call back, keeps the meeting state both of them change, and records each toast,
// state and link for the test to check.
struct MeetingSide : P2pMeetingHost, testing::P2pTestDevice {
  // Both helpers are made before the connection is opened, because onEvent() passes server events
  // straight to them. The timeout is long by default, so only a test that passes a short one sees
  // a question asked again.
  explicit MeetingSide(const QString& url, std::chrono::milliseconds answerTimeout = std::chrono::seconds(20))
      : server(url) {
    codes = std::make_unique<P2pCodeSession>(
        P2pCodeSession::Dependencies{.server = &connection, .answerTimeout = answerTimeout}, *this);
    requests = std::make_unique<P2pSyncRequests>(
        P2pSyncRequests::Dependencies{.server = &connection, .trust = &app().trustManager()}, *this);
    connection.open(url, {}, false);
  }
  virtual ~MeetingSide() = default;
  // Not copyable: both helpers hold a reference to this object, and the connection's callback
  // captures its address.
  MeetingSide(const MeetingSide&) = delete;
  MeetingSide& operator=(const MeetingSide&) = delete;

  QString deviceId() const { return QString::fromStdString(identity->deviceId); }
  // Known to the server by its device id, as after answering an availability question.
  void registerDevice() {
    const QString id = deviceId();
    // The server can pass a request to this device only once it knows the id. The echo that
    // follows is the sign of that: when it returns, the registration before it has been handled.
    // It is counted only if hearRequests() is attached.
    connection.emitEvent(QStringLiteral("register_device"), {{"deviceId", id.toStdString()}});
    // The server answers on the same socket after the registration.
    connection.emitEvent(QStringLiteral("echo"), {{"after", "register"}});
  }
  void hearRequests() {
    // Listens on the socket directly, beside onEvent(), and therefore needs the connection opened
    // by the constructor. It may be called just after registerDevice(), as long as the event loop
    // has not run in between, since answers arrive only then.
    connection.socket()->on(QStringLiteral("sync_request"), [this](const SocketIoClient::Args& args, const auto&) {
      if (!args.empty() && args.front().is_object()) incoming.push_back(args.front().as_object());
    });
    connection.socket()->on(QStringLiteral("echoed"), [this](const SocketIoClient::Args&, const auto&) { ++echoes; });
  }

  void onEvent(const QString& event, const json::value& payload) {
    events.push_back(event);
    if (event == "session_created") codes->onSessionCreated(payload);
    if (event == "peer_joined") {
      // Set before the call, so that peerKnown() already answers true if the helper asks for it on
      // the way.
      peerJoined = true;
      codes->onPeerJoined();
    }
    // Errors from the server are only recorded, not passed on, so a test sees the server's own
    // words.
    if (event == "error") errors.push_back(payloadText(payload, "message").value_or(QString()));
    // The final underscore matters: outcomes such as a decline match, while an incoming
    // "sync_request" does not and is left to hearRequests().
    if (event.startsWith("sync_request_")) requests->onOutcome(event, payload);
  }

  // The host's side.
  P2pMeeting& meeting() override { return state; }
  bool sessionClosed() const override { return false; }
  // A test empties the field to act as a user who has selected no server; the connection itself is
  // not affected.
  const std::optional<QString>& selectedServerUrl() const override { return server; }
  bool selectedServerStored() const override { return true; }
  std::shared_ptr<const DeviceIdentity> deviceIdentity() const override { return identity; }
  const AppLocalizations& texts() const override { return AppLocalizations::lookup(QStringLiteral("en")); }
  bool peerKnown() const override { return peerJoined; }
  // Succeeds at once without a real link. The count tells how often one was asked for, and zero
  // shows that an attempt ended before that step.
  QCoro::Task<bool> preparePeerLink() override {
    ++linksPrepared;
    co_return true;
  }
  QCoro::Task<std::optional<SharedIdentity>> identityForSharing() override { co_return shared(); }
  void showMeetingState(P2pSessionState shown) override { states.push_back(shown); }
  void resetStatus() override { ++resets; }
  // Stops the code session first, so that its timer cannot ask again after the attempt is over.
  // The initiator flag and the code are not cleared here, so a test that finds them cleared has
  // seen the helper do it.
  void abortConnectionAttempt(const QString& message) override {
    codes->stop();
    state.joining = state.requestPending = false;
    state.requestTarget.reset();
    aborts.push_back(message);
  }
  void showToast(const QString& text, P2pToastKind) override { toasts.push_back(text); }
  void meetingChanged() override {}
  void reconnect() override { ++reconnects; }
  void closePeerLink() override { ++linksClosed; }
  void clearChat() override {}
  // Turned to false by a test to act as a scanned server that could not be stored.
  bool storeScannedServerToJoin() override { return scannedServerStored; }

  std::optional<QString> server;
  // Declared before both helpers, so it exists when they are given its address and is destroyed
  // after them.
  P2pServerConnection connection{{},
                                 [this](const QString& event, const json::value& payload) { onEvent(event, payload); }};
  std::unique_ptr<P2pCodeSession> codes;
  std::unique_ptr<P2pSyncRequests> requests;
  P2pMeeting state;
  bool peerJoined = false;
  bool scannedServerStored = true;
  int linksPrepared = 0;
  int linksClosed = 0;
  int resets = 0;
  int reconnects = 0;
  int echoes = 0;
  // The whole history, not just the latest state, so a test can check the order of the steps
  // shown.
  std::vector<P2pSessionState> states;
  std::vector<QString> events;
  std::vector<QString> errors;
  std::vector<QString> toasts;
  std::vector<QString> aborts;
  std::vector<json::object> incoming;
};

class P2pMeetingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const std::string why = testing::SignalingTestServer::skipReason(); !why.empty()) GTEST_SKIP() << why;
    ASSERT_TRUE(server.start());
  }
  // Returns the result instead of asserting, so two sides can be joined in one ASSERT_TRUE in the
  // test, where a failure ends the test itself.
  static bool connected(MeetingSide& side) {
    return waitUntil([&] { return side.connection.isConnected(); });
  }

  testing::SignalingTestServer server;
};

TEST_F(P2pMeetingTest, ACodeSessionIsCreatedJoinedAndForgottenByTheServerWhenCancelled) {
  MeetingSide alice(server.url());
  MeetingSide bob(server.url());
  ASSERT_TRUE(connected(alice) && connected(bob));

  alice.codes->startAsMaster();
  ASSERT_TRUE(waitUntil([&] { return alice.state.sessionCode.has_value(); }));
  const QString code = *alice.state.sessionCode;
  // The host is both initiator and still joining: the code exists, but nobody has come yet.
  EXPECT_TRUE(alice.state.initiator && alice.state.joining);
  EXPECT_EQ(alice.states, (std::vector{P2pSessionState::creatingSession, P2pSessionState::waitingForPeer}));
  EXPECT_EQ(alice.linksPrepared, 1);

  // Typed as a user types it: the server is asked for the code as shown.
  bob.codes->joinAsSlave(QStringLiteral("  ") + code.toLower() + QStringLiteral(" "));
  ASSERT_TRUE(waitUntil([&] { return alice.peerJoined && bob.peerJoined; }));
  // Spaces are removed and the letters raised again: for a code KM3P78, the typed "  km3p78 " is
  // stored as KM3P78.
  EXPECT_EQ(bob.state.codeToJoin, code);
  EXPECT_FALSE(bob.state.initiator);
  EXPECT_TRUE(bob.toasts.empty() && bob.aborts.empty() && bob.errors.empty());

  // A session given up is gone on the server too: its code finds nothing.
  MeetingSide carol(server.url());
  MeetingSide dave(server.url());
  ASSERT_TRUE(connected(carol) && connected(dave));
  carol.codes->startAsMaster();
  ASSERT_TRUE(waitUntil([&] { return carol.state.sessionCode.has_value(); }));
  const QString cancelled = *carol.state.sessionCode;
  // Cancelled only after the code has arrived, so there is a session on the server to give up. The
  // local state is cleared within the call, and only the server's side needs the later check by
  // Dave.
  carol.codes->cancelWaitingForSlave();
  EXPECT_FALSE(carol.state.sessionCode || carol.state.initiator || carol.state.joining);
  EXPECT_EQ(carol.linksClosed, 1);
  dave.codes->joinAsSlave(cancelled);
  ASSERT_TRUE(waitUntil([&] { return !dave.errors.empty(); }));
  // The text comes from the server, which shows that the question reached it and that the code was
  // no longer known there.
  EXPECT_EQ(dave.errors.front(), "Session not found");
  EXPECT_FALSE(carol.peerJoined || dave.peerJoined);
}

// Nothing is asked of the server, and no link prepared, when the attempt
// cannot start; the user is told why.
TEST_F(P2pMeetingTest, AnAttemptThatCannotStartSaysWhyAndAsksNothing) {
  struct Case {
    const char* what;
    bool master;
    QString code;
    bool serverSelected;
    bool connectedToServer;
    bool scannedServerStored;
    const char* toast;  // none: silent
    int reconnects;
  };
  // Only the two cases without a connection expect a reconnect. In the last one the toast is left
  // out, as the host has refused the scanned server and the helper adds nothing of its own.
  const Case cases[] = {
      {"master without a server", true, {}, false, true, true, "Please select a server first", 0},
      {"join without a server", false, "KM3P78", false, true, true, "Please select a server first", 0},
      {"blank code", false, "   ", true, true, true, "Please enter a code", 0},
      {"master, server not connected", true, {}, true, false, true, "Not connected to signaling server", 1},
      {"join, server not connected", false, "KM3P78", true, false, true, "Not connected to signaling server", 1},
      {"scanned server not stored", false, "KM3P78", true, true, false, nullptr, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The second address is a loopback port where the test runs no server, so a server is selected
    // but never connected.
    MeetingSide side(c.connectedToServer ? server.url() : QStringLiteral("http://127.0.0.1:9"));
    if (c.connectedToServer) {
      ASSERT_TRUE(connected(side));
    }
    // Emptied after the constructor has connected, so the missing selection is the only thing
    // wrong in that case.
    if (!c.serverSelected) side.server.reset();
    side.scannedServerStored = c.scannedServerStored;
    if (c.master)
      side.codes->startAsMaster();
    else
      side.codes->joinAsSlave(c.code);
    const std::vector<QString> told =
        c.toast ? std::vector<QString>{QString::fromUtf8(c.toast)} : std::vector<QString>{};
    // Checked without a wait: each refusal is decided within the call, before a link is prepared
    // or a state shown.
    EXPECT_EQ(side.toasts, told);
    EXPECT_EQ(side.reconnects, c.reconnects);
    EXPECT_EQ(side.linksPrepared, 0);
    EXPECT_TRUE(side.states.empty());
    EXPECT_FALSE(side.state.joining);
  }
}

// The server's answer to a new session is lost: the session is asked for
// again twice, then given up with a message.
TEST_F(P2pMeetingTest, ALostAnswerIsAskedAgainTwiceThenGivenUp) {
  // Three questions are asked at most. With two answers lost the third brings the code; with three
  // lost the attempt is given up.
  struct Case {
    int answersLost;
    bool getsCode;
  };
  for (const Case c : {Case{2, true}, Case{3, false}}) {
    SCOPED_TRACE(c.answersLost);
    testing::SignalingTestServer lossy({.dropSessionCreated = c.answersLost});
    ASSERT_TRUE(lossy.start());
    // With 200 ms for each answer, three questions take about 0.6 s, well inside the 10 s limit of
    // the wait below.
    MeetingSide side(lossy.url(), std::chrono::milliseconds(200));
    ASSERT_TRUE(connected(side));
    side.codes->startAsMaster();
    // Either ending stops the wait, so a wrong one is reported by the checks that follow and not
    // as a timeout.
    ASSERT_TRUE(waitUntil([&] { return side.state.sessionCode || !side.aborts.empty(); }, 10000));
    // Each ask prepares a link and shows the step again.
    EXPECT_EQ(side.linksPrepared, 3);
    if (c.getsCode) {
      EXPECT_TRUE(side.aborts.empty());
      EXPECT_EQ(side.states.back(), P2pSessionState::waitingForPeer);
    } else {
      EXPECT_EQ(side.aborts, std::vector<QString>{"Failed to start session"});
      // The host only notes the message; that the code session also gives up its role and has no
      // code is checked in the next two lines.
      EXPECT_FALSE(side.state.initiator);
      EXPECT_FALSE(side.state.sessionCode);
    }
  }
}

// Bob asks Alice directly; what Alice's side answers becomes Bob's outcome.
TEST_F(P2pMeetingTest, ADirectRequestEndsInTheAnswerOfTheDeviceItWentTo) {
  const AppLocalizations& texts = AppLocalizations::lookup(QStringLiteral("en"));
  struct Case {
    const char* what;
    const char* answer;  // by hand on Alice's socket; none: no device there
    const char* reason;
    QString toast;
  };
  const Case cases[] = {
      {"declined as busy", "sync_request_decline", "busy", texts.p2pDeclinedBusy()},
      {"declined as untrusted", "sync_request_decline", "untrusted", texts.p2pDeclinedUntrusted()},
      {"declined", "sync_request_decline", nullptr, texts.p2pRequestDeclined()},
      {"expired", "sync_request_expire", nullptr, texts.p2pRequestTimedOut()},
      {"no such device online", nullptr, nullptr, texts.p2pCouldNotReachDevice()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // New devices for each case, so counts and toasts start from nothing.
    MeetingSide alice(server.url());
    MeetingSide bob(server.url());
    ASSERT_TRUE(connected(alice) && connected(bob));
    alice.hearRequests();
    if (c.answer) {
      alice.registerDevice();
      // Bob must not ask before the server knows Alice, or the request would end as a device that
      // cannot be reached. That is just what the last case wants, so there she does not register.
      ASSERT_TRUE(waitUntil([&] { return alice.echoes == 1; }));
    }
    bob.requests->send(alice.deviceId());
    // The role and the target are set within send(), before any answer can arrive.
    EXPECT_TRUE(bob.state.initiator && bob.state.requestPending);
    EXPECT_EQ(bob.state.requestTarget, alice.deviceId());
    if (c.answer) {
      ASSERT_TRUE(waitUntil([&] { return !alice.incoming.empty(); }));
      // The id is returned exactly as the server delivered it, which ties the answer to Bob's
      // request.
      json::object answer{{"requestId", alice.incoming.front().at("requestId")}};
      // Left out altogether when the case has none, which is how the plain decline gets its
      // general text.
      if (c.reason) answer["reason"] = c.reason;
      alice.connection.emitEvent(QString::fromLatin1(c.answer), std::move(answer));
    }
    ASSERT_TRUE(waitUntil([&] { return !bob.toasts.empty(); }));
    EXPECT_EQ(bob.toasts, std::vector<QString>{c.toast});
    // Whatever the answer, the attempt leaves nothing behind that would block the next one, and
    // the prepared link is closed once.
    EXPECT_FALSE(bob.state.initiator || bob.state.requestPending || bob.state.joining || bob.state.requestTarget);
    EXPECT_EQ(bob.linksClosed, 1);
  }
}

// An accepted request is answered once the server is there: a device still
// trusted is met, one trusted no more is declined as untrusted.
TEST_F(P2pMeetingTest, AnAcceptedRequestMeetsATrustedDeviceAndDeclinesAnUntrustedOne) {
  for (const bool trusted : {true, false}) {
    SCOPED_TRACE(trusted ? "trusted" : "untrusted");
    MeetingSide alice(server.url());
    MeetingSide bob(server.url());
    ASSERT_TRUE(connected(alice) && connected(bob));
    // Only Alice's trust in Bob differs between the two runs; it is what her side decides on.
    if (trusted) alice.trust(bob);
    alice.registerDevice();
    alice.hearRequests();
    // The echo shows that she is registered before Bob's request is sent.
    ASSERT_TRUE(waitUntil([&] { return alice.echoes == 1; }));
    // The id as the session's inputs carry it: text, as the server gave it.
    json::object request =
        identityPayload("targetDeviceId", json::string(alice.deviceId().toStdString()), bob.shared());
    // The request is written by hand instead of through send(), so that its id is known and can be
    // handed to acceptOnceConnected() below.
    request["requestId"] = "request-7";
    bob.connection.emitEvent(QStringLiteral("sync_request"), std::move(request));
    ASSERT_TRUE(waitUntil([&] { return !alice.incoming.empty(); }));

    alice.requests->acceptOnceConnected(
        {QStringLiteral("request-7"), QString::fromStdString(bob.shared().fingerprint)});
    // acceptOnceConnected() is given the request first, and this call, made while the connection
    // is up, lets the answer go out.
    alice.requests->completePendingAccept();
    if (trusted) {
      ASSERT_TRUE(waitUntil([&] { return alice.peerJoined && bob.peerJoined; }));
      EXPECT_EQ(alice.linksPrepared, 1);
      // The device that accepts does not take the initiator's role; that belongs to the one that
      // asked.
      EXPECT_FALSE(alice.state.initiator);
    } else {
      ASSERT_TRUE(waitUntil([&] { return !bob.toasts.empty(); }));
      EXPECT_EQ(bob.toasts.front(), AppLocalizations::lookup(QStringLiteral("en")).p2pDeclinedUntrusted());
      // The trust is checked before a link is prepared, so a decline costs none.
      EXPECT_EQ(alice.linksPrepared, 0);
      EXPECT_FALSE(alice.peerJoined);
    }
    // Answered once: nothing is left to answer on the next connect.
    alice.requests->completePendingAccept();
    // The count is the same as before the second call: 1 when trusted, still 0 when not.
    EXPECT_EQ(alice.linksPrepared, trusted ? 1 : 0);
  }
}

}  // namespace
}  // namespace ostrel
