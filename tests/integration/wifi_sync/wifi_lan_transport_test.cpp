// The Wi-Fi transfer between two devices on a real (namespaced) network:
// each device is the peer program in a namespace of its own, with its own
// data folder, server and client. Trusted peers pair and list each other's
// vaults; a third host, an oversized body, a sender that goes quiet and
// senders that trickle are refused by the server.

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <algorithm>
#include <iostream>

#include "tests/integration/wifi_sync/lan_peer_fixture.h"

namespace ostrel::testing {
namespace {

constexpr int kIdleMs = 1500;

class WifiLanTransportTest : public LanPeerTest {
 protected:
  WifiLanTransportTest() : LanPeerTest(LanLab::Options{.avahi = false, .thirdHostAddress = true}) {}

  // Both serve on their lab address; each trusts the other when asked.
  void serveBoth(bool aTrustsB = true, bool bTrustsA = true) {
    if (aTrustsB) {
      QJsonObject trust = identities_[1];
      trust.insert(QStringLiteral("cmd"), QStringLiteral("trust"));
      command(0, trust);
      expectEvent(0, QStringLiteral("trusted"));
    }
    if (bTrustsA) {
      QJsonObject trust = identities_[0];
      trust.insert(QStringLiteral("cmd"), QStringLiteral("trust"));
      command(1, trust);
      expectEvent(1, QStringLiteral("trusted"));
    }
    for (int i = 0; i < 2; ++i) {
      command(i, {{QStringLiteral("cmd"), QStringLiteral("serve")},
                  {QStringLiteral("address"), lab_->host(i).address},
                  {QStringLiteral("idleMs"), kIdleMs},
                  {QStringLiteral("headMs"), headMs_}});
      expectEvent(i, QStringLiteral("serving"));
    }
    command(0, {{QStringLiteral("cmd"), QStringLiteral("vaults")},
                {QStringLiteral("vaults"), QJsonObject{{QStringLiteral("v-1"), QStringLiteral("Family")}}}});
    expectEvent(0, QStringLiteral("vaultsSet"));
  }

  // B contacts A; A connects back to B.
  void pairBWithA() {
    command(1, {{QStringLiteral("cmd"), QStringLiteral("pair")}, {QStringLiteral("host"), lab_->host(0).address}});
    EXPECT_EQ(expectEvent(1, QStringLiteral("paired")).value(QStringLiteral("deviceId")),
              identities_[0].value(QStringLiteral("deviceId")));
    EXPECT_EQ(expectEvent(0, QStringLiteral("firstConnection")).value(QStringLiteral("from")), lab_->host(1).address);
    EXPECT_EQ(expectEvent(0, QStringLiteral("paired")).value(QStringLiteral("host")), lab_->host(1).address);
  }

  int headMs_ = 10000;

  // A raw connection from host 1 (from `from` when given) to A's server.
  QJsonObject rawToA(const QString& request, const QString& from = {}, int zeros = 0, int waitMs = 20000) {
    QStringList args{QStringLiteral("connect"),
                     QStringLiteral("--to"),
                     lab_->host(0).address + QStringLiteral(":45789"),
                     QStringLiteral("--send"),
                     request,
                     QStringLiteral("--wait-ms"),
                     QString::number(waitMs)};
    if (!from.isEmpty()) args << QStringLiteral("--from") << from;
    if (zeros > 0) args << QStringLiteral("--send-zeros") << QString::number(zeros);
    const LanLabResult result = lab_->run(1, QStringLiteral(OSTREL_WIFI_PEER), args, waitMs + 30000);
    EXPECT_EQ(result.exitCode, 0) << result.out.toStdString() << result.err.toStdString();
    const QByteArray last = result.out.trimmed().split('\n').last();
    return parseLine(last);
  }
};

TEST_F(WifiLanTransportTest, TrustedPeersPairAcrossTheNetworkAndListVaultsSealed) {
  serveBoth();
  pairBWithA();
  command(1, {{QStringLiteral("cmd"), QStringLiteral("listVaults")}});
  const QJsonObject vaults = expectEvent(1, QStringLiteral("vaults"));
  EXPECT_EQ(vaults.value(QStringLiteral("vaults")).toObject(),
            (QJsonObject{{QStringLiteral("v-1"), QStringLiteral("Family")}}));
}

TEST_F(WifiLanTransportTest, AnUntrustedDeviceGetsNoVaultList) {
  serveBoth(/*aTrustsB=*/false);
  command(1, {{QStringLiteral("cmd"), QStringLiteral("pair")}, {QStringLiteral("host"), lab_->host(0).address}});
  expectEvent(1, QStringLiteral("paired"));
  expectEvent(0, QStringLiteral("notTrusted"));
  command(1, {{QStringLiteral("cmd"), QStringLiteral("listVaults")}});
  const auto answer = peers_[1]->waitForLine([](const QByteArray& line) {
    const QString name = parseLine(line).value(QStringLiteral("event")).toString();
    return name == QStringLiteral("vaults") || name == QStringLiteral("notReady") ||
           name == QStringLiteral("transportError");
  });
  ASSERT_TRUE(answer) << peers_[1]->transcript().toStdString();
  EXPECT_NE(parseLine(*answer).value(QStringLiteral("event")).toString(), QStringLiteral("vaults"));
  EXPECT_FALSE(peers_[0]->waitForLine(event(QStringLiteral("served")), 0));
}

// Once A has its peer, nothing another host sends is answered: not hello, not
// a command.
TEST_F(WifiLanTransportTest, AThirdHostIsRefusedOnceThePeerIsConfirmed) {
  serveBoth();
  pairBWithA();
  const QString hello = QStringLiteral(
      "POST /hello HTTP/1.1\\r\\nHost: 10.77.0.1\\r\\nContent-Type: application/json\\r\\nContent-Length: "
      "2\\r\\n\\r\\n{}");
  const QString list = QStringLiteral(
      "POST /listVaults HTTP/1.1\\r\\nHost: 10.77.0.1\\r\\nContent-Type: application/json\\r\\nContent-Length: "
      "2\\r\\n\\r\\n{}");
  for (const QString& request : {hello, list}) {
    const QJsonObject seen = rawToA(request, lab_->thirdHostAddress());
    EXPECT_EQ(seen.value(QStringLiteral("event")).toString(), QStringLiteral("closed")) << request.toStdString();
    EXPECT_EQ(seen.value(QStringLiteral("reply")).toString(), QString()) << request.toStdString();
  }
  EXPECT_FALSE(peers_[0]->waitForLine(event(QStringLiteral("served")), 0));
  // The paired peer is still heard.
  command(1, {{QStringLiteral("cmd"), QStringLiteral("listVaults")}});
  expectEvent(1, QStringLiteral("vaults"));
}

// The announced length is over the route's cap: the server answers 413 and
// closes before it takes the body, whatever the sender still pushes.
TEST_F(WifiLanTransportTest, AnOversizedBodyIsRefusedBeforeItIsRead) {
  serveBoth();
  const QJsonObject seen =
      rawToA(QStringLiteral("POST /hello HTTP/1.1\\r\\nHost: 10.77.0.1\\r\\nContent-Type: application/json\\r\\n"
                            "Content-Length: 2000000000\\r\\n\\r\\n"),
             {}, 4 * 1024 * 1024);
  EXPECT_EQ(seen.value(QStringLiteral("event")).toString(), QStringLiteral("closed"));
  EXPECT_TRUE(seen.value(QStringLiteral("reply")).toString().startsWith(QStringLiteral("HTTP/1.1 413")))
      << seen.value(QStringLiteral("reply")).toString().toStdString();
  EXPECT_FALSE(peers_[0]->waitForLine(event(QStringLiteral("firstConnection")), 0));
}

// Slow senders on one host of the network, each sending a header byte now and
// then so that none ever goes quiet: the server holds only a few of them at
// once, drops those at its head deadline, and the real peer pairs meanwhile.
TEST_F(WifiLanTransportTest, SlowSendersAreDroppedWhileARealPeerStillPairs) {
  headMs_ = 3000;
  serveBoth();
  constexpr int kSenders = 40;
  constexpr int kPerAddress = 8;  // the server's cap for one remote address
  std::unique_ptr<LabProcess> slow = lab_->spawn(
      1, QStringLiteral(OSTREL_WIFI_PEER),
      {QStringLiteral("trickle"), QStringLiteral("--to"), lab_->host(0).address + QStringLiteral(":45789"),
       QStringLiteral("--from"), lab_->thirdHostAddress(), QStringLiteral("--connections"), QString::number(kSenders),
       QStringLiteral("--every-ms"), QStringLiteral("300"), QStringLiteral("--for-ms"), QStringLiteral("9000")});
  ASSERT_TRUE(slow->waitForLine(event(QStringLiteral("trickling")))) << slow->transcript().toStdString();
  pairBWithA();
  command(1, {{QStringLiteral("cmd"), QStringLiteral("listVaults")}});
  EXPECT_EQ(expectEvent(1, QStringLiteral("vaults")).value(QStringLiteral("vaults")).toObject(),
            (QJsonObject{{QStringLiteral("v-1"), QStringLiteral("Family")}}));

  const auto done = slow->waitForLine(event(QStringLiteral("trickled")), 60000);
  ASSERT_TRUE(done) << slow->transcript().toStdString();
  const QJsonObject trickled = parseLine(*done);
  EXPECT_EQ(trickled.value(QStringLiteral("neverConnected")).toInt(), 0);
  // Still trickling when it stopped, none of them ever went quiet: only the
  // head's deadline closed those the server held.
  EXPECT_EQ(trickled.value(QStringLiteral("stillOpen")).toInt(), 0) << "a slow sender was kept";
  const QJsonArray drips = trickled.value(QStringLiteral("drips")).toArray();
  ASSERT_EQ(drips.size(), kSenders);
  // Those past the cap were closed before their first drip.
  const auto held = std::ranges::count_if(drips, [](const QJsonValue& d) { return d.toInt() >= 2; });
  EXPECT_LE(held, kPerAddress);
  EXPECT_GE(held, 1) << "no sender was held until the deadline";
}

// Many hosts at once keep every place of A's server taken, each sender
// replaced the moment it is dropped, with heads that trickle or with whole
// heads whose bodies trickle: the real device, holding none, still gets a
// place (the busiest host's oldest head, or body, gives it up) and pairs.
class WifiLanFloodTest : public LanPeerTest, public ::testing::WithParamInterface<bool> {
 protected:
  WifiLanFloodTest() : LanPeerTest(LanLab::Options{.avahi = false, .extraAddresses = kHosts}) {}
  static constexpr int kHosts = 9;
};

TEST_P(WifiLanFloodTest, HostsKeepingEveryPlaceTakenDoNotShutOutTheRealDevice) {
  for (int i = 0; i < 2; ++i) {
    QJsonObject trust = identities_[1 - i];
    trust.insert(QStringLiteral("cmd"), QStringLiteral("trust"));
    command(i, trust);
    expectEvent(i, QStringLiteral("trusted"));
    command(i, {{QStringLiteral("cmd"), QStringLiteral("serve")},
                {QStringLiteral("address"), lab_->host(i).address},
                {QStringLiteral("headMs"), 3000}});
    expectEvent(i, QStringLiteral("serving"));
  }
  QStringList hosts;
  for (int i = 0; i < kHosts; ++i) hosts << lab_->extraAddress(i);
  std::unique_ptr<LabProcess> flood =
      lab_->spawn(1, QStringLiteral(OSTREL_WIFI_PEER),
                  {QStringLiteral("trickle"), QStringLiteral("--to"), lab_->host(0).address + QStringLiteral(":45789"),
                   QStringLiteral("--from"), hosts.join(u','), QStringLiteral("--connections"), QStringLiteral("8"),
                   QStringLiteral("--every-ms"), QStringLiteral("200"), QStringLiteral("--for-ms"),
                   QStringLiteral("20000"), QStringLiteral("--reconnect"), QStringLiteral("1"),
                   QStringLiteral("--whole-head"), GetParam() ? QStringLiteral("1") : QStringLiteral("0")});
  ASSERT_TRUE(flood->waitForLine(event(QStringLiteral("trickling")))) << flood->transcript().toStdString();
  command(1, {{QStringLiteral("cmd"), QStringLiteral("pair")}, {QStringLiteral("host"), lab_->host(0).address}});
  const auto answered = peers_[1]->takeLine(
      [](const QByteArray& line) {
        const QString name = parseLine(line).value(QStringLiteral("event")).toString();
        return name == QStringLiteral("paired") || name == QStringLiteral("transportError");
      },
      40000);
  ASSERT_TRUE(answered) << peers_[1]->transcript().toStdString();
  EXPECT_EQ(parseLine(*answered).value(QStringLiteral("event")).toString(), QStringLiteral("paired"))
      << answered->toStdString();
  const auto done = flood->waitForLine(event(QStringLiteral("trickled")), 60000);
  ASSERT_TRUE(done) << flood->transcript().toStdString();
  EXPECT_GT(parseLine(*done).value(QStringLiteral("reconnects")).toInt(), 0) << "the flood never refilled";
}

INSTANTIATE_TEST_SUITE_P(HeadsOrBodies, WifiLanFloodTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& flood) {
                           return flood.param ? std::string("SlowBodies") : std::string("SlowHeads");
                         });

// Far more hosts than places, each keeping one whole head with a trickling
// body open and replacing it the moment it is dropped: a third host saying
// hello one request after another still gets its answers, as a newcomer
// holding no place takes the place of a host holding one.
class WifiLanShareTest : public LanPeerTest, public ::testing::WithParamInterface<int> {
 protected:
  WifiLanShareTest()
      : LanPeerTest(LanLab::Options{.avahi = false, .thirdHostAddress = true, .extraAddresses = kHosts}) {}
  static constexpr int kHosts = 138;
};

TEST_P(WifiLanShareTest, ANewcomerKeepsItsShareUnderAFloodOfManyHosts) {
  command(0, {{QStringLiteral("cmd"), QStringLiteral("serve")},
              {QStringLiteral("address"), lab_->host(0).address},
              {QStringLiteral("headMs"), 3000}});
  expectEvent(0, QStringLiteral("serving"));
  QStringList hosts;
  for (int i = 0; i < kHosts; ++i) hosts << lab_->extraAddress(i);
  std::unique_ptr<LabProcess> flood = lab_->spawn(
      1, QStringLiteral(OSTREL_WIFI_PEER),
      {QStringLiteral("trickle"), QStringLiteral("--to"), lab_->host(0).address + QStringLiteral(":45789"),
       QStringLiteral("--from"), hosts.join(u','), QStringLiteral("--connections"), QStringLiteral("8"),
       QStringLiteral("--every-ms"), QStringLiteral("200"), QStringLiteral("--for-ms"), QStringLiteral("40000"),
       QStringLiteral("--reconnect"), QStringLiteral("1"), QStringLiteral("--whole-head"), QStringLiteral("1"),
       QStringLiteral("--body-length"), QString::number(GetParam())});
  ASSERT_TRUE(flood->waitForLine(event(QStringLiteral("trickling")))) << flood->transcript().toStdString();
  QJsonObject hello;
  for (const char* key : {"deviceId", "deviceName", "certificate", "fingerprint"})
    hello.insert(QString::fromLatin1(key), identities_[1].value(QString::fromLatin1(key)));
  hello.insert(QStringLiteral("nonce"), QStringLiteral("AAAAAAAAAAAAAAAAAAAAAA=="));
  constexpr int kTries = 76;
  const LanLabResult third =
      lab_->run(1, QStringLiteral(OSTREL_WIFI_PEER),
                {QStringLiteral("hellos"), QStringLiteral("--to"), lab_->host(0).address + QStringLiteral(":45789"),
                 QStringLiteral("--from"), lab_->thirdHostAddress(), QStringLiteral("--count"), QString::number(kTries),
                 QStringLiteral("--every-ms"), QStringLiteral("150"), QStringLiteral("--body"),
                 QString::fromUtf8(QJsonDocument(hello).toJson(QJsonDocument::Compact))},
                35000);
  ASSERT_TRUE(third.finished) << third.err.toStdString();
  const int answered = parseLine(third.out.trimmed()).value(QStringLiteral("answered")).toInt(-1);
  std::cout << "[ figures  ] a third host beside " << kHosts << " flooding hosts: " << answered << " of " << kTries
            << " hellos answered\n";
  // Every hello would be answered on a quiet network; the floor leaves room
  // for a place lost now and then to the flood's own turnover.
  EXPECT_GE(answered, kTries * 3 / 4);
  const auto done = flood->waitForLine(event(QStringLiteral("trickled")), 60000);
  ASSERT_TRUE(done) << flood->transcript().toStdString();
  EXPECT_GT(parseLine(*done).value(QStringLiteral("reconnects")).toInt(), 0) << "the flood never refilled";
}

// Bodies within the cap, held while they trickle; or over it, refused and
// lingering while what the sender still pushes is read and dropped.
INSTANTIATE_TEST_SUITE_P(BodiesWithinOrOverTheCap, WifiLanShareTest, ::testing::Values(65536, 65537),
                         [](const ::testing::TestParamInfo<int>& length) {
                           return length.param > 65536 ? std::string("RefusedBodies") : std::string("HeldBodies");
                         });

// A sender that stops mid-request is dropped after the idle limit, not held
// forever.
TEST_F(WifiLanTransportTest, ASilentSenderTimesOut) {
  serveBoth();
  const QJsonObject seen = rawToA(QStringLiteral("POST /hello HTTP/1.1\\r\\nHost: 10.77.0.1\\r\\n"), {}, 0, 20000);
  EXPECT_EQ(seen.value(QStringLiteral("event")).toString(), QStringLiteral("closed"));
  // Never before the limit; the upper bound is the wait itself, since a loaded
  // machine may be slow to notice.
  EXPECT_GE(seen.value(QStringLiteral("afterMs")).toDouble(), kIdleMs * 0.9);
  EXPECT_LT(seen.value(QStringLiteral("afterMs")).toDouble(), 20000);
}

}  // namespace
}  // namespace ostrel::testing
