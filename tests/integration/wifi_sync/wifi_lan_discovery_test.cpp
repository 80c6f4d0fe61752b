// The search for the other device on a real (namespaced) network: each
// device is the peer program in a namespace of its own, with its own
// avahi-daemon. The mDNS way finds an announcing device; without mDNS the
// gateway probe and the port scan find one that only serves.

#include <QJsonObject>
#include <QString>
#include <cstdio>

#include "tests/integration/wifi_sync/lan_peer_fixture.h"

namespace ostrel::testing {
namespace {

class WifiLanDiscoveryTest : public LanPeerTest {
 protected:
  WifiLanDiscoveryTest() : LanPeerTest(LanLab::Options{.avahi = true}) {}

  // B runs its server, as its open Wi-Fi screen does, and announces itself
  // when asked.
  void bWaits(bool announce) {
    command(1, {{QStringLiteral("cmd"), QStringLiteral("serve")}, {QStringLiteral("address"), lab_->host(1).address}});
    expectEvent(1, QStringLiteral("serving"));
    if (!announce) return;
    command(1,
            {{QStringLiteral("cmd"), QStringLiteral("announce")}, {QStringLiteral("name"), QStringLiteral("Desk B")}});
    EXPECT_TRUE(expectEvent(1, QStringLiteral("announcing")).value(QStringLiteral("running")).toBool());
  }
};

TEST_F(WifiLanDiscoveryTest, MdnsFindsTheAnnouncingDevice) {
  bWaits(/*announce=*/true);
  command(0, {{QStringLiteral("cmd"), QStringLiteral("browse")}, {QStringLiteral("limitMs"), 15000}});
  const QJsonObject browsed = expectEvent(0, QStringLiteral("browsed"));
  EXPECT_EQ(browsed.value(QStringLiteral("host")).toString(), lab_->host(1).address);
  std::printf("mDNS browse resolved the peer in %.0f ms\n", browsed.value(QStringLiteral("ms")).toDouble());

  command(0, {{QStringLiteral("cmd"), QStringLiteral("discover")}});
  const QJsonObject found = expectEvent(0, QStringLiteral("discovered"));
  EXPECT_EQ(found.value(QStringLiteral("interface")).toString(), lab_->host(0).address);
  EXPECT_EQ(found.value(QStringLiteral("host")).toString(), lab_->host(1).address);
  EXPECT_EQ(found.value(QStringLiteral("deviceId")), identities_[1].value(QStringLiteral("deviceId")));
}

// B serves but does not announce: the gateway (this device's own .1) is
// skipped and the subnet scan finds B's port, which answers hello.
TEST_F(WifiLanDiscoveryTest, WithoutMdnsThePortScanFindsTheServingDevice) {
  bWaits(/*announce=*/false);
  command(0, {{QStringLiteral("cmd"), QStringLiteral("discover")}, {QStringLiteral("mdns"), false}});
  const QJsonObject found = expectEvent(0, QStringLiteral("discovered"));
  EXPECT_EQ(found.value(QStringLiteral("host")).toString(), lab_->host(1).address);
  EXPECT_EQ(found.value(QStringLiteral("deviceId")), identities_[1].value(QStringLiteral("deviceId")));
  // The probe reached B first, so B connects back to A, as the screen does.
  EXPECT_EQ(expectEvent(1, QStringLiteral("firstConnection")).value(QStringLiteral("from")), lab_->host(0).address);
}

}  // namespace
}  // namespace ostrel::testing
