// Two webrtcbin links in this process, their descriptions and candidates
// handed across by hand, meeting on loopback.

#include "platform/linux/gst_rtc_link.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QMessageAuthenticationCode>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUdpSocket>
#include <memory>

#include "tests/support/qt_wait.h"

namespace ostrel::platform {
namespace {

using testing::waitUntil;

struct Peer {
  std::unique_ptr<RtcLink> link;
  RtcLinkState state = RtcLinkState::created;
  std::vector<std::string> texts;
  std::vector<std::vector<std::uint8_t>> binaries;
  std::vector<std::string> diagnostics;
};

class GstRtcLinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto missing = factory.missingComponents();
    if (!missing.empty()) GTEST_SKIP() << "GStreamer's WebRTC plug-ins are missing: " << missing.front();
  }

  RtcLinkCallbacks callbacksFor(Peer& self, Peer& other) {
    RtcLinkCallbacks callbacks;
    callbacks.localDescription = [&other](const std::string& type, const std::string& sdp) {
      ASSERT_TRUE(other.link->setRemoteDescription(type, sdp));
    };
    callbacks.localCandidate = [&other](int mline, const std::string& candidate) {
      other.link->addRemoteCandidate(mline, candidate);
    };
    callbacks.stateChanged = [&self](RtcLinkState state) { self.state = state; };
    callbacks.textReceived = [&self](std::string text) { self.texts.push_back(std::move(text)); };
    callbacks.binaryReceived = [&self](std::vector<std::uint8_t> bytes) { self.binaries.push_back(std::move(bytes)); };
    callbacks.diagnostic = [&self](const std::string& line) { self.diagnostics.push_back(line); };
    return callbacks;
  }

  void connectPair() {
    RtcConfiguration loopback;
    loopback.localAddresses = {"127.0.0.1"};
    a.link = factory.create(loopback, callbacksFor(a, b));
    b.link = factory.create(loopback, callbacksFor(b, a));
    ASSERT_TRUE(a.link && b.link);
    b.link->start(false);
    a.link->start(true);
    ASSERT_TRUE(waitUntil([&] { return a.link->isOpen() && b.link->isOpen(); }))
        << (a.diagnostics.empty() ? "" : a.diagnostics.front());
  }

  GstRtcLinkFactory factory;
  Peer a;
  Peer b;
};

TEST_F(GstRtcLinkTest, OpensAChannelAndCarriesTextAndBinaryBothWaysInOrder) {
  connectPair();
  EXPECT_EQ(a.state, RtcLinkState::connected);
  EXPECT_EQ(b.state, RtcLinkState::connected);
  EXPECT_FALSE(a.link->localFingerprint().empty());
  EXPECT_EQ(a.link->localFingerprint(), b.link->remoteFingerprint());
  EXPECT_EQ(b.link->localFingerprint(), a.link->remoteFingerprint());

  const std::vector<std::uint8_t> big(RtcLink::kMaxMessageBytes, 0x5A);
  ASSERT_TRUE(a.link->sendText(R"({"type":"peer_ui_ready"})"));
  ASSERT_TRUE(a.link->sendBinary(big));
  ASSERT_TRUE(a.link->sendText("last"));
  ASSERT_TRUE(b.link->sendBinary(std::vector<std::uint8_t>{0, 1, 2}));
  ASSERT_TRUE(waitUntil([&] { return b.texts.size() == 2 && a.binaries.size() == 1; }));
  EXPECT_EQ(b.texts, (std::vector<std::string>{R"({"type":"peer_ui_ready"})", "last"}));
  ASSERT_EQ(b.binaries.size(), 1u);
  EXPECT_EQ(b.binaries.front(), big);
  EXPECT_EQ(a.binaries.front(), (std::vector<std::uint8_t>{0, 1, 2}));
}

TEST_F(GstRtcLinkTest, RefusesOversizedMessagesAndSendsNothingBeforeOpen) {
  RtcConfiguration loopback;
  loopback.localAddresses = {"127.0.0.1"};
  Peer lone;
  lone.link = factory.create(loopback, {});
  ASSERT_TRUE(lone.link);
  lone.link->start(true);
  // Sending before the channel opens would crash webrtcbin.
  EXPECT_FALSE(lone.link->sendText("early"));
  EXPECT_FALSE(lone.link->sendBinary(std::vector<std::uint8_t>(10)));

  connectPair();
  EXPECT_FALSE(a.link->sendBinary(std::vector<std::uint8_t>(RtcLink::kMaxMessageBytes + 1)));
  EXPECT_FALSE(a.link->sendText(std::string(RtcLink::kMaxMessageBytes + 1, 'x')));
  EXPECT_TRUE(a.link->isOpen());
}

TEST_F(GstRtcLinkTest, ClosingReachesThePeerAndDestroyingMidTransferReturnsPromptly) {
  connectPair();
  b.link->close();
  ASSERT_TRUE(waitUntil([&] { return a.state == RtcLinkState::closed; }));
  EXPECT_FALSE(a.link->isOpen());

  connectPair();
  for (int i = 0; i < 64; ++i) a.link->sendBinary(std::vector<std::uint8_t>(RtcLink::kMaxMessageBytes, 1));
  b.link.reset();  // the peer vanishes with data in flight
  a.link.reset();  // flushed teardown: no multi-minute wait
  SUCCEED();
}

// coturn on loopback, with static or time-limited (REST) credentials.
class Coturn {
 public:
  static bool available() { return !QStandardPaths::findExecutable("turnserver").isEmpty(); }

  bool start(const QStringList& auth) {
    QUdpSocket probe;  // a free port for the listener
    if (!probe.bind(QHostAddress::LocalHost, 0)) return false;
    port_ = probe.localPort();
    probe.close();
    QStringList args{"-n", "--listening-ip=127.0.0.1", "--relay-ip=127.0.0.1",
                     QString("--listening-port=%1").arg(port_), "--realm=vault.test", "--fingerprint", "--no-tls",
                     "--no-dtls", "--no-cli", "--no-multicast-peers",
                     // coturn refuses loopback peers unless told otherwise.
                     "--allow-loopback-peers", "--log-file=stdout", "--simple-log",
                     "--userdb=" + dir_.path() + "/turndb", "--pidfile=" + dir_.path() + "/turn.pid"};
    process_.start("turnserver", args + auth);
    QByteArray out;
    return waitUntil(
               [&] {
                 out += process_.readAllStandardOutput();
                 return out.contains("auth thread") || process_.state() == QProcess::NotRunning;
               },
               15000) &&
           process_.state() == QProcess::Running;
  }
  ~Coturn() {
    process_.kill();
    process_.waitForFinished(5000);
  }
  std::string url() const { return "turn:127.0.0.1:" + std::to_string(port_) + "?transport=udp"; }

 private:
  QTemporaryDir dir_;
  QProcess process_;
  quint16 port_ = 0;
};

TEST_F(GstRtcLinkTest, RelayOnlyLinksOpenThroughCoturnWithStaticAndRestCredentials) {
  if (!Coturn::available()) GTEST_SKIP() << "coturn is not installed (package coturn)";
  const std::string secret = "rest-secret";
  const std::string username = std::to_string(QDateTime::currentSecsSinceEpoch() + 3600) + ":ostrel";
  const std::string credential =
      QMessageAuthenticationCode::hash(QByteArray::fromStdString(username), QByteArray::fromStdString(secret),
                                       QCryptographicHash::Sha1)
          .toBase64()
          .toStdString();
  struct Case {
    QStringList auth;
    std::string user;
    std::string password;
  };
  for (const Case& c :
       {Case{{"--lt-cred-mech", "--user=alice:s3cr+t/="}, "alice", "s3cr+t/="},
        Case{{"--use-auth-secret", QString::fromStdString("--static-auth-secret=" + secret)}, username, credential}}) {
    Coturn turn;
    ASSERT_TRUE(turn.start(c.auth));
    RtcConfiguration relayed;
    relayed.localAddresses = {"127.0.0.1"};
    relayed.relayOnly = true;
    relayed.iceServers = {{turn.url(), c.user, c.password}};
    Peer x;
    Peer y;
    x.link = factory.create(relayed, callbacksFor(x, y));
    y.link = factory.create(relayed, callbacksFor(y, x));
    y.link->start(false);
    x.link->start(true);
    ASSERT_TRUE(waitUntil([&] { return x.link->isOpen() && y.link->isOpen(); })) << c.user;
    ASSERT_TRUE(x.link->sendText("through the relay"));
    ASSERT_TRUE(waitUntil([&] { return !y.texts.empty(); }));
    EXPECT_EQ(y.texts.front(), "through the relay");
  }
}

TEST(GstTurnUriTest, CredentialsArePercentEncoded) {
  EXPECT_EQ(gstTurnUri({"turn:127.0.0.1:3478?transport=udp", "1797392991:bob", "a+b/c="}),
            "turn://1797392991%3Abob:a%2Bb%2Fc%3D@127.0.0.1:3478?transport=udp");
  EXPECT_EQ(gstTurnUri({"turns:h:5349?transport=tcp", "u", "p"}), "turns://u:p@h:5349?transport=tcp");
  EXPECT_EQ(gstTurnUri({"stun:h:3478", "", ""}), "");
  EXPECT_EQ(gstStunUri({"stun:h:3478", "", ""}), "stun://h:3478");
}

}  // namespace
}  // namespace ostrel::platform
