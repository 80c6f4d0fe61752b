// Two peer links paired through the real socket.io server on loopback, over
// the relay, each held by a host that records what it is told: the proof
// before anything is acted on, and an owner's decline ending both sides.

#include "app/p2p_sync/p2p_peer_link.h"

#include <gtest/gtest.h>

#include "app/p2p_sync/p2p_server_connection.h"
#include "app/p2p_sync/signaling_payload.h"
#include "tests/support/p2p_test_device.h"
#include "tests/support/qt_wait.h"
#include "tests/support/signaling_test_server.h"
#include "tests/support/task_capture.h"

namespace ostrel {
namespace {

using testing::waitUntil;

// Stands in for one device by owning a socket connection and a peer link and acting as the link's
// host. Server events enter through `onEvent`, which passes them to the link; the link reports
// back through the host overrides, whose effects land in plain fields that the tests poll. The
// constructor opens the connection, and `pair()` then initializes both links, creates Alice's
// session and lets Bob join by its code. The tests check that messages surface only after both
// sides are proven, and that a declined trust question drops the peer on both sides.
struct LinkSide : P2pPeerLinkHost, testing::P2pTestDevice {
  LinkSide(std::string name, const QString& url, bool master)
      : P2pTestDevice(name), deviceName(std::move(name)), initiator(master) {
    P2pPeerLink::Dependencies d;
    d.server = &connection;
    d.trust = &app().trustManager();
    d.clock = &app().clock();
    d.identity = [this] { return identity; };
    // An empty configuration and a short fallback delay let the link settle on the relay, which
    // the first test checks as `relayConnected`.
    d.iceConfiguration = [](QString, bool) -> QCoro::Task<platform::RtcConfiguration> { co_return {}; };
    d.fallbackDelay = std::chrono::milliseconds(100);
    link = std::make_unique<P2pPeerLink>(std::move(d), *this);
    // The question is recorded before it is answered, so it counts even when `answer` is empty and
    // no reply goes out.
    QObject::connect(link.get(), &P2pPeerLink::trustQuestion, [this](const P2pTrustQuestion& q) {
      questions.push_back(q);
      if (answer) link->answerTrustQuestion(*answer, q);
    });
    QObject::connect(link.get(), &P2pPeerLink::messageReceived,
                     [this](ChannelMessageType type, const json::object&) { received.push_back(type); });
    // Opened last, because the event handler uses `link`, which is null until this constructor
    // body has created it.
    connection.open(url, {}, false);
  }

  virtual ~LinkSide() = default;
  // Not copyable: the handlers capture `this`, and the link holds a pointer to this object's own
  // `connection`.
  LinkSide(const LinkSide&) = delete;
  LinkSide& operator=(const LinkSide&) = delete;

  json::object identityOf(const char* key, json::value value) {
    return identityPayload(key, std::move(value), shared());
  }

  void onEvent(const QString& event, const json::value& payload) {
    if (event == "session_created") sessionCreated = true;
    if (event == "peer_joined") link->onPeerJoined(payload);
    if (event == "sync_relay_data") link->onRelayed(payload);
    if (event == "peer_disconnected") link->endPeer(false);
  }

  // The host's side.
  bool isInitiator() const override { return initiator; }
  // Answers from the state the link last passed to `showLinkState`, so the host never disagrees
  // with what it was told to show.
  bool peerLinkShown() const override {
    return state == P2pSessionState::peerConnected || state == P2pSessionState::relayConnected;
  }
  bool failureShown() const override { return state == P2pSessionState::connectionFailed; }
  bool sessionClosed() const override { return false; }
  void showLinkState(P2pSessionState shown, QString) override { state = shown; }
  void linkSetUpFailed() override { ++setUpFailures; }
  void peerArrived() override { ++arrivals; }
  void peerTurnedDown(const QString& why) override { outcome = why; }
  void unprovenPeerDropped() override { ++drops; }

  std::string deviceName;
  bool initiator;
  P2pServerConnection connection{{},
                                 [this](const QString& event, const json::value& payload) { onEvent(event, payload); }};
  // Declared after `connection`, so it is destroyed first and its pointer to the connection stays
  // valid for its whole life.
  std::unique_ptr<P2pPeerLink> link;
  // Read when a question arrives, so a test that wants another answer sets it before `pair()`.
  std::optional<bool> answer = true;
  P2pSessionState state = P2pSessionState::disconnected;
  bool sessionCreated = false;
  int setUpFailures = 0;
  int arrivals = 0;
  int drops = 0;
  QString outcome;
  std::vector<P2pTrustQuestion> questions;
  std::vector<ChannelMessageType> received;
};

class P2pPeerLinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip here leaves `alice` and `bob` null; gtest then doesn't run the test body.
    if (const std::string why = testing::SignalingTestServer::skipReason(); !why.empty()) GTEST_SKIP() << why;
    ASSERT_TRUE(server.start());
    alice = std::make_unique<LinkSide>("Alice", server.url(), true);
    bob = std::make_unique<LinkSide>("Bob", server.url(), false);
    ASSERT_TRUE(waitUntil([&] { return alice->connection.isConnected() && bob->connection.isConnected(); }));
  }

  // Alice's session by code, Bob joining it: the server pairs the two links.
  void pair() {
    // Both initializations are started before either is awaited, and no session event is sent
    // until both have finished.
    auto ready = testing::capture(alice->link->initialize(server.url(), false));
    auto joined = testing::capture(bob->link->initialize(server.url(), false));
    ASSERT_TRUE(waitUntil([&] { return ready->done && joined->done; }));
    ASSERT_TRUE(alice->connection.emitEvent("create_session", alice->identityOf("code", "KLM234")));
    // Two sockets: the server may hear Bob first unless he waits for the session.
    ASSERT_TRUE(waitUntil([&] { return alice->sessionCreated; }));
    ASSERT_TRUE(bob->connection.emitEvent("join_session", bob->identityOf("code", "KLM234")));
    ASSERT_TRUE(waitUntil([&] { return alice->link->peerDeviceId() && bob->link->peerDeviceId(); }));
  }

  testing::SignalingTestServer server;
  std::unique_ptr<LinkSide> alice;
  std::unique_ptr<LinkSide> bob;
};

TEST_F(P2pPeerLinkTest, StrangersAreAskedAboutProveThemselvesAndOnlyThenAreHeard) {
  // A failed ASSERT inside `pair()` only returns from that function; this wrapper makes it stop
  // the test as well.
  ASSERT_NO_FATAL_FAILURE(pair());
  EXPECT_EQ(alice->arrivals, 1);
  EXPECT_EQ(alice->link->peerDeviceName(), std::optional<QString>("Bob"));
  // Before the proof nothing Bob sends reaches Alice's features.
  bob->link->sendToPeer(ChannelMessage::ofText(R"({"type":"vault_sync_request","vaultId":"v"})"));
  ASSERT_TRUE(waitUntil([&] { return alice->link->peerProven() && bob->link->peerProven(); }, 30000));
  EXPECT_EQ(alice->state, P2pSessionState::relayConnected);
  // ASSERT rather than EXPECT, since `front()` on an empty vector is undefined.
  ASSERT_EQ(alice->questions.size(), 1u);
  EXPECT_EQ(alice->questions.front().deviceName, "Bob");
  EXPECT_TRUE(alice->received.empty());
  ASSERT_TRUE(bob->link->sendSealed(json::object{{"type", "user_sync_request"}}));
  ASSERT_TRUE(waitUntil([&] { return !alice->received.empty(); }));
  // Exactly one entry: the `vault_sync_request` sent before the proof was not held back and
  // delivered later either.
  EXPECT_EQ(alice->received, std::vector<ChannelMessageType>{ChannelMessageType::userSyncRequest});
  EXPECT_EQ(alice->drops + bob->drops, 0);
}

TEST_F(P2pPeerLinkTest, AnOwnerWhoDeclinesEndsBothSidesWithTheReason) {
  // Bob trusts Alice beforehand and keeps his default answer of true, so the only refusal comes
  // from Alice.
  bob->trust(*alice);
  alice->answer = false;
  ASSERT_NO_FATAL_FAILURE(pair());
  ASSERT_TRUE(waitUntil([&] { return alice->drops == 1 && bob->drops == 1; }, 30000));
  EXPECT_EQ(alice->outcome, "Connection rejected by user");
  EXPECT_EQ(bob->outcome, "The other device's owner declined the connection");
  // `pair()` returned only once both ids were set, so an empty id here means the link cleared it.
  EXPECT_FALSE(alice->link->peerDeviceId());
  EXPECT_FALSE(bob->link->peerDeviceId());
  // Declining must not leave Bob in Alice's trust store.
  EXPECT_FALSE(alice->app().trustManager().isDeviceTrusted(bob->shared().deviceId));
}

}  // namespace
}  // namespace ostrel
