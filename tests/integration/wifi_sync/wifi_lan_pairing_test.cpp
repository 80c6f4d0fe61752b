// How a pairing between two devices on a real (namespaced) network ends when
// it ends without a peer: each device is the peer program in a namespace of
// its own, driving the program's link or its Wi-Fi screen. An owner's
// decline reaches the other device at once, a trust that cannot be stored
// and an outdated identity are named as such, and a stranger's hello does
// not keep the next device from pairing.

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <iostream>

#include "app/wifi_sync/wifi_sync_link.h"
#include "tests/integration/wifi_sync/lan_peer_fixture.h"

namespace ostrel::testing {
namespace {

using Outcome = WifiPairResult::Outcome;

int code(Outcome outcome) { return static_cast<int>(outcome); }

class WifiLanPairingTest : public LanPeerTest {
 protected:
  WifiLanPairingTest() : WifiLanPairingTest(LanLab::Options{.avahi = false, .thirdHostAddress = true}) {}
  explicit WifiLanPairingTest(LanLab::Options options) : LanPeerTest(options) {}

  // The next such event of that device, after the one taken last.
  QJsonObject next(int peer, const QString& name, int timeoutMs = 40000) {
    return next(*peers_[peer], name, timeoutMs);
  }
  static QJsonObject next(LabProcess& process, const QString& name, int timeoutMs = 40000) {
    const auto line = process.takeLine(event(name), timeoutMs);
    EXPECT_TRUE(line) << "no " << name.toStdString() << "\n" << process.transcript().toStdString();
    return line ? parseLine(*line) : QJsonObject{};
  }

  void send(int peer, const QString& cmd, QJsonObject fields = {}) {
    fields.insert(QStringLiteral("cmd"), cmd);
    command(peer, fields);
  }

  void answerTrust(int peer, bool answer) {
    send(peer, QStringLiteral("answerTrust"), {{QStringLiteral("answer"), answer}});
    next(peer, QStringLiteral("trustAnswerSet"));
  }

  void linkStart(int peer) {
    send(peer, QStringLiteral("linkStart"));
    EXPECT_EQ(next(peer, QStringLiteral("linkReady")).value(QStringLiteral("address")).toString(),
              lab_->host(peer).address);
  }

  QString address(int peer) const { return lab_->host(peer).address; }

  // The device of that identity says hello to A from the lab's third address.
  void helloToAFromThirdHost(const QJsonObject& identity) {
    QJsonObject hello;
    for (const char* key : {"deviceId", "deviceName", "certificate", "fingerprint"})
      hello.insert(QString::fromLatin1(key), identity.value(QString::fromLatin1(key)));
    hello.insert(QStringLiteral("nonce"), QStringLiteral("AAAAAAAAAAAAAAAAAAAAAA=="));
    const QByteArray body = QJsonDocument(hello).toJson(QJsonDocument::Compact);
    const QString request = QStringLiteral(
                                "POST /hello HTTP/1.1\\r\\nHost: %1\\r\\nContent-Type: application/json\\r\\n"
                                "Content-Length: %2\\r\\n\\r\\n")
                                .arg(address(0))
                                .arg(body.size()) +
                            QString::fromUtf8(body);
    const LanLabResult sent =
        lab_->run(1, QStringLiteral(OSTREL_WIFI_PEER),
                  {QStringLiteral("connect"), QStringLiteral("--to"), address(0) + QStringLiteral(":45789"),
                   QStringLiteral("--from"), lab_->thirdHostAddress(), QStringLiteral("--send"), request});
    ASSERT_EQ(sent.exitCode, 0) << sent.out.toStdString() << sent.err.toStdString();
  }

  // B's owner types A's address and connects.
  void typeAOnB() {
    send(1, QStringLiteral("screenType"),
         {{QStringLiteral("name"), QStringLiteral("wifiPeerIpSuffix")},
          {QStringLiteral("text"), address(0).section(QLatin1Char('.'), 3)}});
    EXPECT_TRUE(next(1, QStringLiteral("screenTyped")).value(QStringLiteral("typed")).toBool());
    send(1, QStringLiteral("screenClick"), {{QStringLiteral("name"), QStringLiteral("wifiConnect")}});
    EXPECT_TRUE(next(1, QStringLiteral("screenClicked")).value(QStringLiteral("clicked")).toBool());
  }
};

// B asks A; A's owner declines B. B is told at once, not after its wait for
// a confirmation, and asking again changes nothing.
TEST_F(WifiLanPairingTest, AnOwnersDeclineReachesTheOtherDeviceAtOnce) {
  linkStart(0);
  linkStart(1);
  answerTrust(0, false);
  answerTrust(1, true);
  send(1, QStringLiteral("linkPair"), {{QStringLiteral("host"), address(0)}});
  EXPECT_EQ(next(0, QStringLiteral("firstConnection")).value(QStringLiteral("host")).toString(), address(1));
  send(0, QStringLiteral("linkPair"), {{QStringLiteral("host"), address(1)}});
  EXPECT_FALSE(next(0, QStringLiteral("trustAsked")).value(QStringLiteral("accepted")).toBool(true));
  EXPECT_EQ(next(0, QStringLiteral("linkPaired")).value(QStringLiteral("outcome")).toInt(), code(Outcome::declined));
  EXPECT_TRUE(next(1, QStringLiteral("trustAsked")).value(QStringLiteral("accepted")).toBool());
  EXPECT_EQ(next(1, QStringLiteral("linkPaired")).value(QStringLiteral("outcome")).toInt(),
            code(Outcome::peerDeclined));

  send(1, QStringLiteral("linkPair"), {{QStringLiteral("host"), address(0)}});
  EXPECT_EQ(next(1, QStringLiteral("linkPaired")).value(QStringLiteral("outcome")).toInt(),
            code(Outcome::peerDeclined));
}

// Each side asks its owner at once; A's owner declines. B's own question
// closes unanswered, B is told it was declined, and B stores nothing.
TEST_F(WifiLanPairingTest, ADeclineOnOneSideClosesTheOtherOwnersQuestion) {
  linkStart(0);
  linkStart(1);
  answerTrust(0, false);  // B's owner leaves the question open
  send(1, QStringLiteral("linkPair"), {{QStringLiteral("host"), address(0)}});
  EXPECT_EQ(next(0, QStringLiteral("firstConnection")).value(QStringLiteral("host")).toString(), address(1));
  send(0, QStringLiteral("linkPair"), {{QStringLiteral("host"), address(1)}});
  EXPECT_FALSE(next(0, QStringLiteral("trustAsked")).value(QStringLiteral("accepted")).toBool(true));
  EXPECT_EQ(next(0, QStringLiteral("linkPaired")).value(QStringLiteral("outcome")).toInt(), code(Outcome::declined));
  EXPECT_EQ(next(1, QStringLiteral("linkPaired"), 20000).value(QStringLiteral("outcome")).toInt(),
            code(Outcome::peerDeclined));
  // Trust pressed now finds no question left to answer.
  answerTrust(1, true);
  send(1, QStringLiteral("trustedDevices"));
  EXPECT_EQ(next(1, QStringLiteral("trustedDevices")).value(QStringLiteral("count")).toInt(-1), 0);
}

// A's owner declines B on A's screen, then leaves the Wi-Fi section and
// comes back: the decline is forgotten, and B, asking again, pairs.
TEST_F(WifiLanPairingTest, ADeclineIsForgottenOnceTheScreensFirstStageIsLeft) {
  send(0, QStringLiteral("screenOpen"));
  next(0, QStringLiteral("screenPrepared"));
  linkStart(1);
  answerTrust(0, false);
  answerTrust(1, true);
  send(1, QStringLiteral("linkPair"), {{QStringLiteral("host"), address(0)}});
  EXPECT_FALSE(next(0, QStringLiteral("trustAsked")).value(QStringLiteral("accepted")).toBool(true));
  EXPECT_EQ(next(1, QStringLiteral("linkPaired")).value(QStringLiteral("outcome")).toInt(),
            code(Outcome::peerDeclined));

  send(0, QStringLiteral("screenLeave"));
  next(0, QStringLiteral("screenReturned"));
  answerTrust(0, true);
  send(1, QStringLiteral("linkPair"), {{QStringLiteral("host"), address(0)}});
  EXPECT_TRUE(next(0, QStringLiteral("trustAsked")).value(QStringLiteral("accepted")).toBool());
  EXPECT_EQ(next(1, QStringLiteral("linkPaired")).value(QStringLiteral("outcome")).toInt(), code(Outcome::paired));
  EXPECT_EQ(next(0, QStringLiteral("screenPaired")).value(QStringLiteral("host")).toString(), address(1));
}

TEST_F(WifiLanPairingTest, ATrustThatCannotBeStoredIsReportedWithItsFailure) {
  linkStart(0);
  linkStart(1);
  answerTrust(0, true);
  send(0, QStringLiteral("breakTrustStore"));
  next(0, QStringLiteral("trustStoreBroken"));
  send(0, QStringLiteral("linkPair"), {{QStringLiteral("host"), address(1)}});
  EXPECT_TRUE(next(0, QStringLiteral("trustAsked")).value(QStringLiteral("accepted")).toBool());
  const QJsonObject paired = next(0, QStringLiteral("linkPaired"));
  EXPECT_EQ(paired.value(QStringLiteral("outcome")).toInt(), code(Outcome::trustNotSaved));
  EXPECT_FALSE(paired.value(QStringLiteral("failure")).toString().isEmpty());
}

TEST_F(WifiLanPairingTest, AnOutdatedIdentityIsNamedAsSuchNotAsAChangedCertificate) {
  linkStart(0);
  send(1, QStringLiteral("serve"),
       {{QStringLiteral("address"), address(1)},
        {QStringLiteral("legacyCertificate"), true},
        {QStringLiteral("connectBack"), false}});
  next(1, QStringLiteral("serving"));
  send(0, QStringLiteral("linkPair"), {{QStringLiteral("host"), address(1)}});
  EXPECT_EQ(next(0, QStringLiteral("linkPaired")).value(QStringLiteral("outcome")).toInt(),
            code(Outcome::outdatedIdentity));
}

// A stranger at another address of the network says hello to A's screen,
// which pairs back with it; A's owner declines it. B then types A's address:
// A's screen answers B too, both owners trust, and both screens pair.
TEST_F(WifiLanPairingTest, AStrangersHelloDoesNotStopTheNextDeviceFromPairing) {
  for (int i = 0; i < 2; ++i) {
    send(i, QStringLiteral("screenOpen"));
    next(i, QStringLiteral("screenPrepared"));
  }
  answerTrust(0, false);
  answerTrust(1, true);

  std::unique_ptr<LabProcess> stranger =
      lab_->spawn(1, QStringLiteral(OSTREL_WIFI_PEER), {QStringLiteral("drive"), QStringLiteral("--data"), dataDir(2)});
  const QJsonObject identity = next(*stranger, QStringLiteral("identity"));
  stranger->write(QJsonDocument(QJsonObject{{QStringLiteral("cmd"), QStringLiteral("serve")},
                                            {QStringLiteral("address"), lab_->thirdHostAddress()},
                                            {QStringLiteral("connectBack"), false}})
                      .toJson(QJsonDocument::Compact) +
                  '\n');
  next(*stranger, QStringLiteral("serving"));
  helloToAFromThirdHost(identity);
  EXPECT_FALSE(next(0, QStringLiteral("trustAsked")).value(QStringLiteral("accepted")).toBool(true));

  answerTrust(0, true);
  typeAOnB();
  EXPECT_EQ(next(0, QStringLiteral("screenPaired")).value(QStringLiteral("host")).toString(), address(1));
  EXPECT_EQ(next(1, QStringLiteral("screenPaired")).value(QStringLiteral("host")).toString(), address(0));
}

// A device at another address says hello and A's owner trusts it, but it
// never confirms A: A's call-back to it holds A's screen (nobody else is
// heard) for as long as A waits for the confirmation. A's owner gives the
// call up on the screen, and B, typing A's address then, pairs.
TEST_F(WifiLanPairingTest, AnOwnerGivesUpACallBackThatHoldsTheScreen) {
  for (int i = 0; i < 2; ++i) {
    send(i, QStringLiteral("screenOpen"));
    next(i, QStringLiteral("screenPrepared"));
    answerTrust(i, true);
  }
  std::unique_ptr<LabProcess> stranger =
      lab_->spawn(1, QStringLiteral(OSTREL_WIFI_PEER), {QStringLiteral("drive"), QStringLiteral("--data"), dataDir(2)});
  const QJsonObject identity = next(*stranger, QStringLiteral("identity"));
  stranger->write(QJsonDocument(QJsonObject{{QStringLiteral("cmd"), QStringLiteral("serve")},
                                            {QStringLiteral("address"), lab_->thirdHostAddress()},
                                            {QStringLiteral("connectBack"), false}})
                      .toJson(QJsonDocument::Compact) +
                  '\n');
  next(*stranger, QStringLiteral("serving"));
  helloToAFromThirdHost(identity);
  // Trusted, A now waits for the stranger to confirm it.
  EXPECT_TRUE(next(0, QStringLiteral("trustAsked")).value(QStringLiteral("accepted")).toBool());

  send(0, QStringLiteral("screenClick"), {{QStringLiteral("name"), QStringLiteral("wifiCancelCallBack")}});
  EXPECT_TRUE(next(0, QStringLiteral("screenClicked")).value(QStringLiteral("clicked")).toBool());
  typeAOnB();
  EXPECT_EQ(next(0, QStringLiteral("screenPaired")).value(QStringLiteral("host")).toString(), address(1));
  EXPECT_EQ(next(1, QStringLiteral("screenPaired")).value(QStringLiteral("host")).toString(), address(0));
}

// A stranger says hello to A's screen and takes A's call-back without ever
// answering it, or answering its head at once and then a body byte every
// 2 s. B types A's address meanwhile: once A gives the stranger up, A calls
// B back too, and both screens pair, within B's wait.
class WifiLanCallBackTest : public WifiLanPairingTest, public ::testing::WithParamInterface<int> {};

TEST_P(WifiLanCallBackTest, AStrangerHoldingTheCallBackDoesNotPinTheContact) {
  for (int i = 0; i < 2; ++i) {
    send(i, QStringLiteral("screenOpen"));
    next(i, QStringLiteral("screenPrepared"));
    answerTrust(i, true);
  }
  // The stranger's server takes A's call-back and says nothing, or trickles.
  std::unique_ptr<LabProcess> silent = lab_->spawn(
      1, QStringLiteral(OSTREL_WIFI_PEER),
      {QStringLiteral("listen"), QStringLiteral("--at"), lab_->thirdHostAddress() + QStringLiteral(":45789"),
       QStringLiteral("--answer-drip-ms"), QString::number(GetParam())});
  next(*silent, QStringLiteral("listening"));
  std::unique_ptr<LabProcess> stranger =
      lab_->spawn(1, QStringLiteral(OSTREL_WIFI_PEER), {QStringLiteral("drive"), QStringLiteral("--data"), dataDir(2)});
  const QJsonObject identity = next(*stranger, QStringLiteral("identity"));
  helloToAFromThirdHost(identity);
  // A is calling the stranger back now.
  next(*silent, QStringLiteral("accepted"));

  typeAOnB();
  EXPECT_EQ(next(0, QStringLiteral("screenPaired"), 90000).value(QStringLiteral("host")).toString(), address(1));
  EXPECT_EQ(next(1, QStringLiteral("screenPaired"), 30000).value(QStringLiteral("host")).toString(), address(0));
}

INSTANTIATE_TEST_SUITE_P(SilentOrTrickling, WifiLanCallBackTest, ::testing::Values(0, 2000),
                         [](const ::testing::TestParamInfo<int>& drip) {
                           return drip.param == 0 ? std::string("Silent") : std::string("Trickling");
                         });

// More strangers than the contact queue keeps (one more, and many more) each
// say hello to A's screen, hold A's call-back silent until A gives it up,
// and say hello again at once; in the second form they also ask, as a
// waiting device does. B, whose owner types A's address meanwhile, is called
// back within a few seconds, well inside the minute B waits once it trusted.
struct StrangerFlood {
  int hosts;
  bool asking;
};

class WifiLanStrangersTest : public WifiLanPairingTest, public ::testing::WithParamInterface<StrangerFlood> {
 protected:
  WifiLanStrangersTest() : WifiLanPairingTest(LanLab::Options{.avahi = false, .extraAddresses = kMaxHosts}) {}
  static constexpr int kMaxHosts = 40;
};

TEST_P(WifiLanStrangersTest, TheDeviceThatTypedTheAddressIsCalledBackFirst) {
  for (int i = 0; i < 2; ++i) {
    send(i, QStringLiteral("screenOpen"));
    next(i, QStringLiteral("screenPrepared"));
    answerTrust(i, true);
  }
  QJsonObject hello;
  {
    std::unique_ptr<LabProcess> stranger = lab_->spawn(1, QStringLiteral(OSTREL_WIFI_PEER),
                                                       {QStringLiteral("drive"), QStringLiteral("--data"), dataDir(2)});
    const QJsonObject identity = next(*stranger, QStringLiteral("identity"));
    for (const char* key : {"deviceId", "deviceName", "certificate", "fingerprint"})
      hello.insert(QString::fromLatin1(key), identity.value(QString::fromLatin1(key)));
    hello.insert(QStringLiteral("nonce"), QStringLiteral("AAAAAAAAAAAAAAAAAAAAAA=="));
  }
  QStringList hosts;
  for (int i = 0; i < GetParam().hosts; ++i) hosts << lab_->extraAddress(i);
  std::unique_ptr<LabProcess> strangers =
      lab_->spawn(1, QStringLiteral(OSTREL_WIFI_PEER),
                  {QStringLiteral("strangers"), QStringLiteral("--to"), address(0) + QStringLiteral(":45789"),
                   QStringLiteral("--at"), hosts.join(u','), QStringLiteral("--hello"),
                   QString::fromUtf8(QJsonDocument(hello).toJson(QJsonDocument::Compact)), QStringLiteral("--ask"),
                   GetParam().asking ? QStringLiteral("1") : QStringLiteral("0"), QStringLiteral("--refuse-first"),
                   QStringLiteral("2")});
  next(*strangers, QStringLiteral("strangersStarted"));
  // Each stranger has had its turn, as in a flood that has gone on for a
  // while, and A's call-backs are held again: the second is under way.
  ASSERT_TRUE(strangers->waitForLine(
      [](const QByteArray& line) { return parseLine(line).value(QStringLiteral("count")).toInt() >= 2; }, 90000))
      << strangers->transcript().toStdString();

  QElapsedTimer sinceTyped;
  sinceTyped.start();
  typeAOnB();
  EXPECT_TRUE(next(0, QStringLiteral("trustAsked"), 180000).value(QStringLiteral("accepted")).toBool());
  const qint64 toDialog = sinceTyped.elapsed();
  std::cout << "[ figures  ] " << GetParam().hosts << " strangers" << (GetParam().asking ? " asking" : "")
            << ": A's trust dialog " << toDialog << " ms after B's owner typed A's address\n";
  EXPECT_LT(toDialog, 25000) << "B was called back only after the strangers\n" << strangers->transcript().toStdString();
  EXPECT_EQ(next(1, QStringLiteral("screenPaired"), 60000).value(QStringLiteral("host")).toString(), address(0));
  EXPECT_EQ(next(0, QStringLiteral("screenPaired"), 30000).value(QStringLiteral("host")).toString(), address(1));
}

INSTANTIATE_TEST_SUITE_P(Floods, WifiLanStrangersTest,
                         ::testing::Values(StrangerFlood{17, false}, StrangerFlood{40, false}, StrangerFlood{17, true},
                                           StrangerFlood{40, true}),
                         [](const ::testing::TestParamInfo<StrangerFlood>& flood) {
                           return std::to_string(flood.param.hosts) +
                                  (flood.param.asking ? "AskingStrangers" : "Strangers");
                         });

}  // namespace
}  // namespace ostrel::testing
