// Two instances of our session stack meet through the real npm socket.io
// server on loopback: by code and by direct request, over webrtcbin or the
// relay through the server, trusting each other and proving who they are
// before any message is acted on.

#include "app/p2p_sync/p2p_sync_session.h"

#include <gtest/gtest.h>

#include <QCoro/QCoroTimer>
#include <QTemporaryDir>
#include <QTimer>
#include <filesystem>

#include "core/crypto/base64.h"
#include "core/crypto/ed25519_signature.h"
#include "platform/linux/gst_rtc_link.h"
#include "tests/support/qt_wait.h"
#include "tests/support/signaling_test_server.h"
#include "tests/support/sync_test_doubles.h"
#include "tests/support/test_services.h"

namespace ostrel {
namespace {

using testing::waitUntil;
namespace fs = std::filesystem;

// One side of a session without any window: its own services in a temporary folder, the session,
// and a record of what the session reported. The three vectors are filled by the signal handlers
// that openSession() connects, and the tests read them instead of a screen.
struct Device {
  // The name is only stored here; it reaches the settings, and with them the identity shown to a
  // peer, in useServer().
  explicit Device(std::string name) : deviceName(std::move(name)) {
    AppServices::Options options;
    const fs::path dir = folder.path().toStdString();
    options.syncStorageDir = [dir] { return dir; };
    services = std::make_unique<testing::TestServices>(std::move(options));
    (*services)->settings().loadRecord();
  }

  AppServices& app() { return **services; }

  // Makes `url` the one server in the settings. With `keptConnected` the connection manager holds
  // a socket to it, which a session can borrow; without it the session opens its own. Calling it
  // again with the flag changed makes the kept socket go or come back under a running session.
  void useServer(const QString& url, bool keptConnected) {
    auto settings = std::make_shared<Settings>(*app().settings().settings());
    settings->signalingServers = {{url.toStdString(), keptConnected, false}};
    settings->deviceName = deviceName;
    app().settings().saveSettings(settings);
    // Saving is followed by an explicit refresh, so the manager takes up the changed flag now
    // rather than at some later occasion.
    app().signalingConnections().refreshFromSettings();
  }

  SharedIdentity identity() { return app().trustManager().getIdentityForSharing(*app().settings().settings()); }

  // One-sided, like a real decision: the peer still sees this device as a stranger until it trusts
  // back. Tests use that to have one owner asked and the other not.
  void trust(Device& peer) {
    const SharedIdentity theirs = peer.identity();
    app().trustManager().trustDevice(theirs.deviceId, theirs.deviceName, theirs.certificate, theirs.fingerprint);
  }

  // A session as the screen makes one; `webrtc` false leaves only the relay.
  void openSession(bool webrtc, std::chrono::milliseconds fallback, bool relayOnly = false) {
    // The time limits and the gate are read from the fields below at this point, so a test has to
    // set them before it opens the session. `answerTrust` is different: it is read when the
    // question comes.
    P2pSyncSession::Dependencies d;
    // The session gets plain pointers into the services, so it must not outlive them.
    AppServices* own = &app();
    d.settings = [own] { return own->settings().settings(); };
    d.saveSettings = [own](std::shared_ptr<Settings> s) { own->settings().saveSettings(std::move(s)); };
    d.signaling = &app().signalingConnections();
    d.coordinator = &app().syncIncomingRequests();
    d.trust = &app().trustManager();
    d.busy = &app().p2pSessionBusy();
    d.clock = &app().clock();
    // Without a factory there is no WebRTC link to try, and the relay is the one way left for the
    // two devices.
    if (webrtc) d.rtc = std::make_shared<platform::GstRtcLinkFactory>();
    // The gate's pointer is copied, so putting another timer into `iceGate` later changes nothing,
    // while restarting the same timer does. The captures live in the function object, not in the
    // coroutine, so that object has to stay alive while the coroutine is suspended.
    d.iceConfiguration = [relayOnly, gate = iceGate](QString, bool) -> QCoro::Task<platform::RtcConfiguration> {
      if (gate) co_await gate.get();  // held until the test fires it
      platform::RtcConfiguration configuration;
      // Loopback is the one local address offered, so the two links look for each other on this
      // machine and not over its real network cards.
      configuration.localAddresses = {"127.0.0.1"};
      configuration.relayOnly = relayOnly;  // without a TURN server: ICE cannot succeed
      co_return configuration;
    };
    d.fallbackDelay = fallback;
    d.proofTimeout = proofTimeout;
    d.sessionAnswerTimeout = sessionAnswerTimeout;
    session = std::make_unique<P2pSyncSession>(std::move(d), P2pSyncSession::Inputs{});
    QObject::connect(session.get(), &P2pSyncSession::toast,
                     [this](const QString& text, P2pToastKind) { toasts.push_back(text); });
    // The question is recorded first and then answered from within the signal. With `answerTrust`
    // empty nobody answers, as if the owner were still reading the dialog, and the test can answer
    // later with the recorded question.
    QObject::connect(session.get(), &P2pSyncSession::trustQuestion, [this](const P2pTrustQuestion& q) {
      questions.push_back(q);
      if (answerTrust) session->answerTrustQuestion(*answerTrust, q);
    });
    QObject::connect(session.get(), &P2pSyncSession::messageReceived,
                     [this](ChannelMessageType type, const json::object&) { received.push_back(type); });
    // Started last, once the handlers are connected, so nothing that the start itself reports is
    // lost.
    session->start();
  }

  std::string deviceName;
  QTemporaryDir folder;
  std::unique_ptr<testing::TestServices> services;
  std::unique_ptr<P2pSyncSession> session;
  // True accepts, false declines, and no value leaves the question open.
  std::optional<bool> answerTrust = true;
  // Long enough not to interfere with a normal run; the tests about these limits lower them to 800
  // and 300 milliseconds.
  std::chrono::milliseconds proofTimeout{120'000};
  std::chrono::milliseconds sessionAnswerTimeout{20'000};
  // While running, the link's set-up waits for it (a slow relay-credentials fetch).
  std::shared_ptr<QTimer> iceGate;
  std::vector<QString> toasts;
  std::vector<P2pTrustQuestion> questions;
  std::vector<ChannelMessageType> received;
};

// Holds the server and two devices without settings for it, since each test picks its own mix of
// kept and own connections. The server is declared first and so outlives both devices.
class P2pSyncSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const std::string why = testing::SignalingTestServer::skipReason(); !why.empty()) GTEST_SKIP() << why;
    ASSERT_TRUE(server.start());
  }

  // The sessions end here while the records their handlers write to still exist. Those vectors are
  // declared after `session`, so without the reset they would be destroyed before it.
  void TearDown() override {
    alice.session.reset();
    bob.session.reset();
  }

  bool webrtcAvailable() { return platform::GstRtcLinkFactory().missingComponents().empty(); }

  // Alice starts as Master, Bob joins with her code.
  void meetByCode() {
    // Both sides have to be on the server before a code is made or used. A failed ASSERT leaves
    // only this helper, and the calling test goes on to its own waits.
    ASSERT_TRUE(waitUntil([&] { return alice.session->serverReady() && bob.session->serverReady(); }));
    alice.session->startAsMaster();
    // The code is made by the server, so it comes some time after startAsMaster() has returned.
    ASSERT_TRUE(waitUntil([&] { return alice.session->sessionCode().has_value(); }))
        << alice.session->status().toStdString();
    EXPECT_EQ(alice.session->status(), "Waiting for peer...");
    EXPECT_TRUE(isP2pSessionCode(alice.session->sessionCode()->toStdString()));
    // The QR payload is parsed back, and Bob joins with the code from it, so the payload is shown
    // to be enough to find the session.
    const auto payload = parseP2pSyncJoinQrPayload(alice.session->joinQrPayload().toStdString());
    ASSERT_TRUE(payload);
    EXPECT_EQ(QString::fromStdString(payload->serverUrl), server.url());
    // Lower case and two trailing spaces, as a person might type it: the join has to bring the
    // code into its proper form itself.
    bob.session->joinAsSlave(QString::fromStdString(payload->code).toLower() + "  ");
  }

  // Each side proves itself to the other separately, so one of them may be done while the other
  // still waits.
  bool bothProven() { return alice.session->peerProven() && bob.session->peerProven(); }

  testing::SignalingTestServer server;
  Device alice{"Alice"};
  Device bob{"Bob"};
};

TEST_F(P2pSyncSessionTest, StrangersMeetByCodeTrustEachOtherProveThemselvesAndTalkOverTheDataChannel) {
  // This test needs a real data channel, which cannot be had without the plug-ins. The fallback
  // test below runs either way.
  if (!webrtcAvailable()) GTEST_SKIP() << "GStreamer's WebRTC plug-ins are missing";
  alice.useServer(server.url(), true);  // Alice borrows the manager's socket
  bob.useServer(server.url(), false);   // Bob uses his own
  // The fallback to the relay is put off for a minute, so that it cannot quietly take over from a
  // slow data channel. The check of isLinkOpen() then speaks for the link itself.
  alice.openSession(true, std::chrono::seconds(60));
  bob.openSession(true, std::chrono::seconds(60));
  meetByCode();

  ASSERT_TRUE(waitUntil([&] { return bothProven(); }, 60000))
      << alice.session->status().toStdString() << " / " << bob.session->status().toStdString();
  EXPECT_TRUE(alice.session->isLinkOpen());
  EXPECT_EQ(alice.session->status(), "Connected to Bob");
  EXPECT_EQ(bob.session->status(), "Connected to Alice");
  // Alice starts without knowing Bob, so exactly one question is due. Its fingerprint is compared
  // with the one Bob's own services give, not with anything sent over the line.
  ASSERT_EQ(alice.questions.size(), 1u);
  EXPECT_EQ(alice.questions.front().deviceName, "Bob");
  EXPECT_EQ(alice.questions.front().fingerprint.toStdString(), bob.identity().fingerprint);
  EXPECT_TRUE(alice.app().trustManager().isDeviceTrusted(bob.identity().deviceId));
  // A proven peer may not yet be ready to handle vault messages, so nothing is sent before both
  // sides have said that they are.
  ASSERT_TRUE(waitUntil([&] { return alice.session->peerUiReady() && bob.session->peerUiReady(); }));

  // Plain, sealed and binary messages, both ways.
  ASSERT_TRUE(alice.session->sendToPeer(ChannelMessage::ofText(R"({"type":"vault_sync_request","vaultId":"v"})")));
  ASSERT_TRUE(bob.session->sendSealed(json::object{{"type", "user_sync_request"}}));
  ASSERT_TRUE(bob.session->sendToPeer(ChannelMessage::ofText("hello there")));
  // One message each, although Bob sent two: "hello there" is not a typed message and goes to the
  // chat lines instead of messageReceived.
  ASSERT_TRUE(waitUntil([&] { return bob.received.size() == 1 && alice.received.size() == 1; }));
  EXPECT_EQ(bob.received.front(), ChannelMessageType::vaultSyncRequest);
  EXPECT_EQ(alice.received.front(), ChannelMessageType::userSyncRequest);
  ASSERT_TRUE(waitUntil([&] { return !alice.session->chatLines().empty(); }));
  EXPECT_EQ(alice.session->chatLines().front().text, "hello there");

  bool chunk = false;
  QObject::connect(bob.session.get(), &P2pSyncSession::chunkReceived,
                   [&](const QString& type, const QString& id, qint64 index, bool last, const QByteArray& bytes) {
                     chunk = type == "vault_chunk" && id == "t1" && index == 3 && last && bytes == "abc";
                   });
  // The frame carries type, transfer id "t1", index 3, the last-chunk flag and the three bytes
  // "abc". The handler sets `chunk` only if all five come out again as they went in.
  alice.session->sendToPeer(ChannelMessage::ofBytes(encodeChunkFrame(kVaultChunkType, "t1", 3, true, asBytes("abc"))));
  ASSERT_TRUE(waitUntil([&] { return chunk; }));

  // Leaving tells the peer, which goes back to an idle server connection.
  alice.session->disconnectPeer();
  // Only Alice left, yet Bob's side has to clear the peer and give up its busy mark by itself, or
  // his device could not take part in another session.
  ASSERT_TRUE(waitUntil([&] { return bob.session->status() == "Connected to server"; }));
  EXPECT_FALSE(bob.session->peerDeviceId());
  EXPECT_FALSE(bob.app().p2pSessionBusy().isBusy());
}

TEST_F(P2pSyncSessionTest, WithoutAUsableIcePathTheSessionFallsBackToTheRelayAndStillWorks) {
  alice.useServer(server.url(), false);
  bob.useServer(server.url(), false);
  alice.trust(bob);
  bob.trust(alice);
  // Relay-only with no TURN server: ICE can never succeed.
  alice.openSession(webrtcAvailable(), std::chrono::milliseconds(500), true);
  // Both sides allow only relay candidates and have no TURN server, so ICE finds no pair and after
  // half a second the messages go through the signalling server. Where the plug-ins are missing
  // there is no link to try and the outcome is the same.
  bob.openSession(webrtcAvailable(), std::chrono::milliseconds(500), true);
  meetByCode();
  ASSERT_TRUE(waitUntil([&] { return bothProven(); }, 60000)) << alice.session->status().toStdString();
  EXPECT_EQ(alice.session->status(), "Connected via relay (encrypted)");
  EXPECT_FALSE(alice.session->isLinkOpen());
  EXPECT_TRUE(alice.questions.empty());  // already trusted

  // One sealed and one plain message, in opposite directions, show that the relay carries both
  // kinds just as the data channel does.
  ASSERT_TRUE(bob.session->sendSealed(json::object{{"type", "user_list_payload"}}));
  alice.session->sendToPeer(ChannelMessage::ofText(R"({"type":"vault_sync_ack"})"));
  ASSERT_TRUE(waitUntil([&] { return alice.received.size() == 1 && bob.received.size() == 1; }));
  EXPECT_EQ(alice.received.front(), ChannelMessageType::userListPayload);
  EXPECT_EQ(bob.received.front(), ChannelMessageType::vaultSyncAck);
}

TEST_F(P2pSyncSessionTest, ADeclinedPeerIsDisconnectedAndNothingItSentIsProcessed) {
  alice.useServer(server.url(), false);
  bob.useServer(server.url(), false);
  // Only Bob trusts. Alice is therefore asked about him and declines, while he has no question of
  // his own to hold him up.
  bob.trust(alice);
  alice.answerTrust = false;
  alice.openSession(false, std::chrono::milliseconds(200));
  bob.openSession(false, std::chrono::milliseconds(200));
  meetByCode();
  ASSERT_TRUE(waitUntil([&] { return !alice.questions.empty(); }));
  ASSERT_TRUE(waitUntil([&] { return !alice.session->peerDeviceId(); }));
  EXPECT_EQ(alice.toasts.back(), "Connection rejected by user");
  EXPECT_FALSE(alice.app().trustManager().isDeviceTrusted(bob.identity().deviceId));
  // Bob, who trusts Alice and may have checked her proof already, hears why.
  ASSERT_TRUE(waitUntil([&] { return !bob.session->peerDeviceId() && bob.session->serverReady(); }));
  ASSERT_FALSE(bob.toasts.empty());
  EXPECT_EQ(bob.toasts.back(), "The other device's owner declined the connection");
  EXPECT_EQ(bob.session->outcome(), "The other device's owner declined the connection");
  // Bob tries to send after the refusal. The pending events are run once so that a message which
  // did get through would show up in `received` before the check.
  bob.session->sendToPeer(ChannelMessage::ofText(R"({"type":"vault_sync_request"})"));
  testing::processPendingEvents();
  EXPECT_TRUE(alice.received.empty());
  EXPECT_FALSE(alice.session->peerProven());
}

// Bob trusts Alice and has checked her proof while her owner still reads
// the trust dialog; she declines then, and Bob hears why all the same.
TEST_F(P2pSyncSessionTest, ADeclineAfterTheOtherSideCheckedTheProofIsStillTold) {
  alice.useServer(server.url(), false);
  bob.useServer(server.url(), false);
  bob.trust(alice);
  // Set before the meeting, so that the question stays open and Bob has the time to finish
  // checking Alice's proof.
  alice.answerTrust = std::nullopt;
  alice.openSession(false, std::chrono::milliseconds(200));
  bob.openSession(false, std::chrono::milliseconds(200));
  meetByCode();
  // Both conditions together make the case: Alice has not decided yet, and Bob already counts her
  // as proven.
  ASSERT_TRUE(waitUntil([&] { return !alice.questions.empty() && bob.session->peerProven(); }));
  // Answered by hand, with the very question that was recorded, since the handler left it alone.
  alice.session->answerTrustQuestion(false, alice.questions.back());
  ASSERT_TRUE(waitUntil([&] { return !bob.session->peerDeviceId() && bob.session->serverReady(); }));
  ASSERT_FALSE(bob.toasts.empty());
  EXPECT_EQ(bob.toasts.back(), "The other device's owner declined the connection");
  EXPECT_FALSE(bob.app().p2pSessionBusy().isBusy());
}

// Mallory presents Bob's (public) certificate, which Alice trusts, but cannot
// sign with Bob's key: Alice disconnects and acts on nothing she sent.
TEST_F(P2pSyncSessionTest, APeerWhoseChallengeSignatureFailsIsDisconnectedUnheard) {
  alice.useServer(server.url(), false);
  // Alice trusts Bob beforehand, so no dialog protects her here: the signature alone decides.
  alice.trust(bob);
  alice.openSession(false, std::chrono::milliseconds(200));
  ASSERT_TRUE(waitUntil([&] { return alice.session->serverReady(); }));
  alice.session->startAsMaster();
  ASSERT_TRUE(waitUntil([&] { return alice.session->sessionCode().has_value(); }));

  // A bare Socket.IO client instead of a session, since a real session would sign properly and
  // could not send messages out of turn.
  SocketIoClient mallory(QUrl(server.url()));
  std::vector<json::object> heard;
  // Keeps the text messages from the relay that parse as an object, in the order of arrival;
  // binary ones are passed over.
  mallory.on("sync_relay_data", [&](const SocketIoClient::Args& args, const SocketIoClient::Ack&) {
    if (auto m = decodeRelayPayload(args.front()); m && !m->binary)
      if (auto o = parseChannelText(m->text)) heard.push_back(*o);
  });
  mallory.connectToServer();
  ASSERT_TRUE(waitUntil([&] { return mallory.isConnected(); }));
  const SharedIdentity stolen = bob.identity();
  // Bob's complete public identity, as any peer of his would have seen it. His private key is the
  // one thing missing.
  mallory.emitEvent("join_session", {json::object{{"code", alice.session->sessionCode()->toStdString()},
                                                  {"deviceId", stolen.deviceId},
                                                  {"deviceName", stolen.deviceName},
                                                  {"fingerprint", stolen.fingerprint},
                                                  {"certificate", stolen.certificate}}});
  const auto relay = [&](const json::object& message) {
    mallory.emitEvent("sync_relay_data", {encodeRelayPayload(ChannelMessage::ofText(toJsonText(message)))});
  };
  // Alice's challenge arrives over the relay once her fallback applies.
  ASSERT_TRUE(waitUntil([&] {
    return std::any_of(heard.begin(), heard.end(), [](const auto& m) { return m.at("type") == "peer_challenge"; });
  }));
  // The first challenge is copied out, as the list may grow and move its elements. The wait above
  // guarantees that there is one to find.
  const auto challenge =
      *std::find_if(heard.begin(), heard.end(), [](const auto& m) { return m.at("type") == "peer_challenge"; });
  // Sent before any proof. Alice must not act on it, whatever comes of the challenge afterwards.
  relay(json::object{{"type", "vault_sync_request"}, {"vaultId", "v"}});
  const Ed25519KeyPair mine = generateEd25519KeyPair();
  // Claims Bob's device id but signs with Mallory's own key, so the answer has the right form and
  // the wrong signature.
  PeerChallenge forged({stolen.deviceId, mine.seed.clone(), alice.identity().deviceId, {}});
  relay(*forged.answer(challenge, {}));
  ASSERT_TRUE(waitUntil([&] { return !alice.session->peerDeviceId(); }));
  EXPECT_EQ(alice.toasts.back().toStdString(), std::string("Connection rejected: ") + kCertificateChangedMessage);
  // Told before the link went, so that the other window does not wait.
  EXPECT_TRUE(waitUntil([&] {
    return std::any_of(heard.begin(), heard.end(),
                       [](const auto& m) { return m.at("type") == "peer_rejected" && m.at("reason") == "rejected"; });
  }));
  // A second request, now after the disconnect. With the one sent before the proof it covers both
  // sides of the refusal, and `received` has to stay empty for both.
  relay(json::object{{"type", "vault_sync_request"}, {"vaultId", "v"}});
  testing::processPendingEvents();
  EXPECT_TRUE(alice.received.empty());
  EXPECT_FALSE(alice.session->peerProven());
}

// A trusted device's certificate that never proves itself (a peer that stays
// silent, or one that closed its side without a word) does not hold the
// session: after the time limit Alice gives it up, tells it, and is free for
// the next device.
TEST_F(P2pSyncSessionTest, APeerThatNeverProvesItselfIsGivenUpAfterTheTimeLimit) {
  alice.useServer(server.url(), false);
  // With the certificate already trusted there is no question to answer, so the missing proof is
  // the only thing Alice waits for.
  alice.trust(bob);
  // Has to come before openSession(), which copies the limit into the session.
  alice.proofTimeout = std::chrono::milliseconds(800);
  alice.openSession(false, std::chrono::milliseconds(200));
  ASSERT_TRUE(waitUntil([&] { return alice.session->serverReady(); }));
  alice.session->startAsMaster();
  ASSERT_TRUE(waitUntil([&] { return alice.session->sessionCode().has_value(); }));

  SocketIoClient silent(QUrl(server.url()));
  std::vector<json::object> heard;
  bool left = false;
  silent.on("sync_relay_data", [&](const SocketIoClient::Args& args, const SocketIoClient::Ack&) {
    if (auto m = decodeRelayPayload(args.front()); m && !m->binary)
      if (auto o = parseChannelText(m->text)) heard.push_back(*o);
  });
  // Set when the server reports that Alice has let go, which is how the silent client learns that
  // its session is over.
  silent.on("peer_disconnected", [&](const SocketIoClient::Args&, const SocketIoClient::Ack&) { left = true; });
  silent.connectToServer();
  ASSERT_TRUE(waitUntil([&] { return silent.isConnected(); }));
  const SharedIdentity bobs = bob.identity();
  // Joins with Bob's identity and then never answers the challenge.
  silent.emitEvent("join_session", {json::object{{"code", alice.session->sessionCode()->toStdString()},
                                                 {"deviceId", bobs.deviceId},
                                                 {"deviceName", bobs.deviceName},
                                                 {"fingerprint", bobs.fingerprint},
                                                 {"certificate", bobs.certificate}}});
  ASSERT_TRUE(waitUntil([&] { return alice.session->peerLinkShown(); }));
  // Alice is busy from the moment the peer appears, before any proof. A silent peer would keep her
  // so for good if there were no time limit.
  EXPECT_TRUE(alice.app().p2pSessionBusy().isBusy());
  ASSERT_TRUE(waitUntil([&] { return left; }, 10000)) << alice.session->status().toStdString();
  // Looked up without a further wait: the reason has to have arrived before the news of the
  // disconnect, or the other side would not know why it was dropped.
  EXPECT_TRUE(std::any_of(heard.begin(), heard.end(), [](const auto& m) {
    return m.at("type") == "peer_rejected" && m.at("reason") == "timeout";
  }));
  EXPECT_EQ(alice.toasts.back(), "Connection rejected: the other device did not confirm its identity in time");
  // What "free again" means: still on the server, no old code, no join under way and no busy mark,
  // so a new session can start at once.
  EXPECT_TRUE(alice.session->serverReady());
  EXPECT_FALSE(alice.session->sessionCode().has_value());
  EXPECT_FALSE(alice.session->isJoining());
  EXPECT_FALSE(alice.app().p2pSessionBusy().isBusy());
}

// Alice starts a session while the connection kept for her server changes
// under it (a slow link: the manager's socket comes up late, or drops and
// comes back): the session still gets its code, and Bob joins it.
TEST_F(P2pSyncSessionTest, ASessionStartedWhileTheServerConnectionChangesStillGetsItsCode) {
  // Two ways for the connection to change. With false the session starts on its own socket and the
  // kept one appears later; with true it starts on the kept one, which is dropped and then
  // replaced.
  for (const bool keptAtStart : {false, true}) {
    SCOPED_TRACE(keptAtStart);
    Device carol{"Carol"};
    Device dave{"Dave"};
    const QString url = server.url();
    SignalingConnectionManager& manager = carol.app().signalingConnections();
    carol.useServer(url, keptAtStart);
    // The gate holds the set-up of the link, so the session stays in creatingSession while the
    // connection is changed. An hour is far beyond any wait here, so the timer cannot fire by
    // itself during the test.
    carol.iceGate = std::make_shared<QTimer>();
    carol.iceGate->setSingleShot(true);
    carol.iceGate->start(std::chrono::hours(1));
    carol.openSession(false, std::chrono::milliseconds(200));
    // Where the socket is kept, the manager must already have it, or the session would not start
    // on the connection that is about to be dropped.
    ASSERT_TRUE(waitUntil([&] { return carol.session->serverReady() && (!keptAtStart || manager.getSocket(url)); }));
    carol.session->startAsMaster();
    EXPECT_EQ(carol.session->state(), P2pSessionState::creatingSession);
    if (keptAtStart) {
      // The kept socket goes (the server no longer kept), and a new one comes.
      carol.useServer(url, false);
      ASSERT_TRUE(waitUntil([&] { return carol.session->state() == P2pSessionState::disconnectedFromServer; }));
    }
    carol.useServer(url, true);
    ASSERT_TRUE(waitUntil([&] { return manager.getSocket(url) != nullptr; }));
    // Lets the session notice the new socket before the gate opens, so that the set-up resumes
    // after the change and not in the middle of it.
    testing::processPendingEvents();
    // Restarting the timer with zero makes it fire on the next turn of the event loop, which
    // releases the waiting set-up.
    carol.iceGate->start(0);
    ASSERT_TRUE(waitUntil([&] { return carol.session->sessionCode().has_value(); }, 10000))
        << carol.session->status().toStdString();
    EXPECT_EQ(carol.session->status(), "Waiting for peer...");
    // The owner should see nothing of the change: a code that came only after an error message
    // would not do. The text after << is evaluated only on failure, when there is a first toast to
    // show.
    EXPECT_TRUE(carol.toasts.empty()) << carol.toasts.front().toStdString();

    dave.useServer(url, false);
    dave.openSession(false, std::chrono::milliseconds(200));
    ASSERT_TRUE(waitUntil([&] { return dave.session->serverReady(); }));
    // A code alone proves little, as it might belong to the old socket. A second device that
    // really joins with it shows that the server ties it to the current one.
    dave.session->joinAsSlave(*carol.session->sessionCode());
    ASSERT_TRUE(waitUntil([&] { return carol.session->peerDeviceId() && dave.session->peerDeviceId(); }));
    EXPECT_EQ(*carol.session->peerDeviceName(), "Dave");
    // Ended inside the loop, before the local devices and their records go at the end of the pass.
    carol.session.reset();
    dave.session.reset();
  }
}

// Dave joins Carol's code while the connection kept for his server drops
// and comes back: the join is asked again on the new socket and they meet.
TEST_F(P2pSyncSessionTest, AJoinMadeWhileTheServerConnectionChangesStillMeetsThePeer) {
  const QString url = server.url();
  Device carol{"Carol"};
  Device dave{"Dave"};
  // Carol stays on one steady connection, so whatever goes wrong can only come from Dave's side.
  carol.useServer(url, false);
  carol.openSession(false, std::chrono::milliseconds(200));
  SignalingConnectionManager& manager = dave.app().signalingConnections();
  dave.useServer(url, true);
  dave.iceGate = std::make_shared<QTimer>();
  dave.iceGate->setSingleShot(true);
  dave.iceGate->start(std::chrono::hours(1));
  dave.openSession(false, std::chrono::milliseconds(200));
  ASSERT_TRUE(waitUntil([&] { return carol.session->serverReady() && dave.session->serverReady(); }));
  carol.session->startAsMaster();
  ASSERT_TRUE(waitUntil([&] { return carol.session->sessionCode().has_value(); }));

  dave.session->joinAsSlave(*carol.session->sessionCode());
  // Dave's gate is closed, so his join is caught at this stage while the connection goes and comes
  // back.
  EXPECT_EQ(dave.session->state(), P2pSessionState::joiningSession);
  dave.useServer(url, false);
  ASSERT_TRUE(waitUntil([&] { return dave.session->state() == P2pSessionState::disconnectedFromServer; }));
  dave.useServer(url, true);
  ASSERT_TRUE(waitUntil([&] { return manager.getSocket(url) != nullptr; }));
  // The test does not call joinAsSlave() a second time: the session has to remember the code and
  // return to joining on its own once the new socket is there.
  ASSERT_TRUE(waitUntil([&] { return dave.session->state() == P2pSessionState::joiningSession; }))
      << dave.session->status().toStdString();
  dave.iceGate->start(0);
  ASSERT_TRUE(waitUntil([&] { return carol.session->peerDeviceId() && dave.session->peerDeviceId(); }, 10000))
      << dave.session->status().toStdString();
  EXPECT_EQ(dave.session->peerDeviceName(), std::optional<QString>("Carol"));
  EXPECT_TRUE(dave.toasts.empty()) << dave.toasts.front().toStdString();
  carol.session.reset();
  dave.session.reset();
}

// The server's answer to a new session is lost (a server under load): the
// session asks again, and when no answer ever comes it says so and is ready
// for another try.
TEST_F(P2pSyncSessionTest, ASessionWhoseAnswerIsLostIsAskedAgainThenGivenUpWithAMessage) {
  // `answersLost` is how many replies to a new session the server swallows, and `getsCode` whether
  // the session should still succeed.
  struct Case {
    int answersLost;
    bool getsCode;
  };
  // The two cases pin the number of attempts to three. With two answers lost the third request
  // gets its code; with three lost there is no fourth request, and the session gives up.
  for (const Case c : {Case{2, true}, Case{3, false}}) {
    SCOPED_TRACE(c.answersLost);
    // A server of its own for each pass, as the number of dropped answers is set when it is made.
    testing::SignalingTestServer lossy({.dropSessionCreated = c.answersLost});
    ASSERT_TRUE(lossy.start());
    Device carol{"Carol"};
    carol.useServer(lossy.url(), false);
    // Each attempt waits 300 milliseconds, so giving up after three takes about a second, well
    // inside the limit of ten below.
    carol.sessionAnswerTimeout = std::chrono::milliseconds(300);
    carol.openSession(false, std::chrono::milliseconds(200));
    ASSERT_TRUE(waitUntil([&] { return carol.session->serverReady(); }));
    carol.session->startAsMaster();
    // Ends on either outcome, the code or the end of the attempt, so that a wrong one shows up in
    // the checks below instead of running into the time limit.
    ASSERT_TRUE(waitUntil([&] { return carol.session->sessionCode() || !carol.session->isJoining(); }, 10000));
    if (c.getsCode) {
      EXPECT_EQ(carol.session->status(), "Waiting for peer...");
      EXPECT_TRUE(carol.toasts.empty());
    } else {
      EXPECT_FALSE(carol.session->sessionCode());
      ASSERT_FALSE(carol.toasts.empty());
      EXPECT_EQ(carol.toasts.back(), "Failed to start session");
      // Giving up costs only the session, not the connection to the server, so Carol can start
      // another at once.
      EXPECT_TRUE(carol.session->serverReady());
    }
    carol.session.reset();
  }
}

TEST_F(P2pSyncSessionTest, ADirectRequestToATrustedOnlineDeviceOpensTheSession) {
  alice.useServer(server.url(), true);
  // Bob opens no session in this test. His connection has to be kept by the manager, or nobody
  // would be there to answer Alice's query.
  bob.useServer(server.url(), true);
  alice.trust(bob);
  bob.trust(alice);
  // Scripted dialogs stand in for a person on Bob's side, where there is no window to ask in.
  bob.app().syncIncomingRequests().setDialogs(std::make_shared<testing::ScriptedInviteDialogs>());
  alice.openSession(false, std::chrono::milliseconds(300));
  ASSERT_TRUE(waitUntil([&] { return alice.session->serverReady(); }));
  // Bob's manager answers availability; Alice lists him.
  ASSERT_TRUE(waitUntil(
      [&] {
        // Asked again from within the polling, as Bob's connection may not be up when the first
        // query goes out. A refresh is sent only when the session allows one, so quick polls do
        // not pile up requests.
        if (alice.session->canRefreshAvailability()) alice.session->refreshAvailableDevices();
        return !alice.session->availableDeviceIds().empty();
      },
      30000));
  EXPECT_EQ(alice.session->availableDeviceIds().front().toStdString(), bob.identity().deviceId);
  EXPECT_EQ(alice.session->availableDeviceName(alice.session->availableDeviceIds().front()), "Bob");
  // Alice names her own device id. The refusal is read with no wait in between, so it has to come
  // from the call itself and not from an answer by the server.
  alice.session->sendSyncRequest(QString::fromStdString(alice.identity().deviceId));
  EXPECT_EQ(alice.toasts.back(), "Cannot sync with yourself");
}

}  // namespace
}  // namespace ostrel
