// The search for the other device on a real (namespaced) network: each
// device is the peer program in a namespace of its own, with its own
// avahi-daemon. The mDNS way finds an announcing device; without mDNS the
// gateway probe and the port scan find one that only serves.

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <QString>
#include <memory>

#include "tests/support/lan_lab.h"

namespace ostrel::testing {
namespace {

QJsonObject parse(const QByteArray& line) { return QJsonDocument::fromJson(line).object(); }

std::function<bool(const QByteArray&)> event(const QString& name) {
  return [name](const QByteArray& line) { return parse(line).value(QStringLiteral("event")).toString() == name; };
}

class WifiLanDiscoveryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const std::string why = LanLab::skipReason(); !why.empty())
      GTEST_SKIP() << "no network-namespace lab here: " << why;
    lab_ = std::make_unique<LanLab>(LanLab::Options{.avahi = true});
    ASSERT_TRUE(lab_->start()) << lab_->error().toStdString();
    for (int i = 0; i < 2; ++i) {
      peers_[i] = lab_->spawn(i, QStringLiteral(OSTREL_WIFI_PEER),
                              {QStringLiteral("drive"), QStringLiteral("--data"),
                               lab_->scratchDir() + QStringLiteral("/device-") + QString::number(i)});
      const auto identity = peers_[i]->waitForLine(event(QStringLiteral("identity")));
      ASSERT_TRUE(identity) << peers_[i]->transcript().toStdString();
      identities_[i] = parse(*identity);
    }
  }

  void command(int peer, QJsonObject object) {
    peers_[peer]->write(QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n');
  }
  QJsonObject expectEvent(int peer, const QString& name, int timeoutMs = 40000) {
    const auto line = peers_[peer]->waitForLine(event(name), timeoutMs);
    EXPECT_TRUE(line) << "no " << name.toStdString() << "\n" << peers_[peer]->transcript().toStdString();
    return line ? parse(*line) : QJsonObject{};
  }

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

  std::unique_ptr<LanLab> lab_;
  std::unique_ptr<LabProcess> peers_[2];
  QJsonObject identities_[2];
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
