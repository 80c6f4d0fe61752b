// Two devices on a real (namespaced) network that trust each other and are
// paired on Same Wi-Fi, until one owner removes the other from the trusted
// devices in the Trusted devices screen: the pairing ends at once on both
// sides, the remover's screen says why, and whatever the other device sends
// afterwards is refused as a stranger's.

#include <gtest/gtest.h>

#include <QJsonObject>
#include <QString>
#include <filesystem>
#include <string>

#include "core/crypto/encryption.h"
#include "core/vault/vault.h"
#include "tests/integration/wifi_sync/lan_peer_fixture.h"

namespace ostrel::testing {
namespace {

namespace fs = std::filesystem;

constexpr int kPairingMs = 120000;
const QString kTrustRemoved =
    QStringLiteral("The other device is no longer trusted: the Wi‑Fi sync with it has ended.");

class WifiLanTrustRemovalTest : public LanPeerTest {
 protected:
  WifiLanTrustRemovalTest() : LanPeerTest(LanLab::Options{.avahi = false}) {}

  void SetUp() override {
    LanPeerTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    savedParams_ = vaultArgon2idWriteParams();
    setVaultArgon2idWriteParams({8, 1, 1});
    restoreParams_ = true;
    for (int i = 0; i < 2; ++i) {
      QJsonObject trust = identities_[1 - i];
      trust.insert(QStringLiteral("cmd"), QStringLiteral("trust"));
      command(i, trust);
      expectEvent(i, QStringLiteral("trusted"));
    }
  }
  void TearDown() override {
    for (auto& peer : peers_) peer.reset();
    if (restoreParams_) setVaultArgon2idWriteParams(savedParams_);
  }

  // Waits for the toast, whatever others the device showed first.
  void expectToast(int peer, const QString& text) {
    const auto line = peers_[peer]->takeLine(
        [text](const QByteArray& raw) {
          const QJsonObject event = parseLine(raw);
          return event.value(QStringLiteral("event")).toString() == QStringLiteral("toast") &&
                 event.value(QStringLiteral("text")).toString() == text;
        },
        kPairingMs);
    EXPECT_TRUE(line) << "device " << peer << " never said: " << text.toStdString() << "\n"
                      << peers_[peer]->transcript().toStdString();
  }
  void click(int peer, const char* name) {
    command(peer, {{QStringLiteral("cmd"), QStringLiteral("screenClick")}, {QStringLiteral("name"), name}});
    EXPECT_TRUE(expectEvent(peer, QStringLiteral("screenClicked")).value(QStringLiteral("clicked")).toBool()) << name;
  }
  void untrust(int peer, bool all) {
    command(peer, {{QStringLiteral("cmd"), QStringLiteral("screenUntrust")}, {QStringLiteral("all"), all}});
    EXPECT_EQ(expectEvent(peer, QStringLiteral("untrusted"), kPairingMs).value(QStringLiteral("left")).toInt(), 0);
  }

  Argon2idParams savedParams_{};
  bool restoreParams_ = false;
};

// Both owners look at their Wi-Fi screens; A's owner removes B. Both screens
// leave the second stage, each saying why, and when B searches again A's
// owner is asked about B as about a device never met.
TEST_F(WifiLanTrustRemovalTest, RemovingThePeerEndsBothScreensAndItMeetsAgainAsAStranger) {
  for (int i = 0; i < 2; ++i) {
    command(i, {{QStringLiteral("cmd"), QStringLiteral("screenOpen")}});
    expectEvent(i, QStringLiteral("screenPrepared"), kPairingMs);
  }
  click(0, "wifiSearch");
  expectEvent(0, QStringLiteral("screenPaired"), kPairingMs);
  expectEvent(1, QStringLiteral("screenPaired"), kPairingMs);

  untrust(0, /*all=*/false);
  expectEvent(0, QStringLiteral("screenUnpaired"), kPairingMs);
  expectToast(0, kTrustRemoved);
  expectEvent(1, QStringLiteral("screenUnpaired"), kPairingMs);
  // B hears the real reason, not a plain stop it might try again after.
  expectToast(1, QStringLiteral("The other device no longer trusts this one: the Wi‑Fi sync has ended."));
  // B is back on a new first stage: a search before it knows its interface
  // would only ask for Wi-Fi.
  ASSERT_TRUE(peers_[1]->waitForLine(
      [](const QByteArray& line) {
        const QJsonObject event = parseLine(line);
        return event.value(QStringLiteral("event")).toString() == QStringLiteral("screenPrepared") &&
               event.value(QStringLiteral("stage")).toInt() == 2;
      },
      kPairingMs))
      << peers_[1]->transcript().toStdString();

  command(0, {{QStringLiteral("cmd"), QStringLiteral("answerTrust")}, {QStringLiteral("answer"), false}});
  expectEvent(0, QStringLiteral("trustAnswerSet"));
  click(1, "wifiSearch");
  EXPECT_FALSE(expectEvent(0, QStringLiteral("trustAsked"), kPairingMs).value(QStringLiteral("accepted")).toBool());
}

// A's owner removes every trusted device while B's side stays paired: B's
// next exchange is refused as a stranger's. A's owner is never asked and B's
// exchange fails.
TEST_F(WifiLanTrustRemovalTest, AfterRemoveAllTheFormerPeersExchangeIsRefused) {
  const fs::path folder = fs::path(dataDir(1).toStdString()) / "Vaults" / "Own.ostrel";
  fs::create_directories(folder.parent_path());
  std::string vaultId;
  {
    Vault vault;
    vault.create(folder, "pw");
    vault.addItem({{"title", "Only B"}});
    vaultId = vault.id();
    vault.close();
  }
  command(1, {{QStringLiteral("cmd"), QStringLiteral("open")},
              {QStringLiteral("folder"), QStringLiteral("Own.ostrel")},
              {QStringLiteral("password"), QStringLiteral("pw")}});
  expectEvent(1, QStringLiteral("opened"));
  command(0, {{QStringLiteral("cmd"), QStringLiteral("approve")}, {QStringLiteral("answer"), true}});
  expectEvent(0, QStringLiteral("approveSet"));
  command(0, {{QStringLiteral("cmd"), QStringLiteral("screenOpen")}});
  expectEvent(0, QStringLiteral("screenPrepared"), kPairingMs);
  command(1, {{QStringLiteral("cmd"), QStringLiteral("linkStart")}});
  expectEvent(1, QStringLiteral("linkReady"));
  command(1, {{QStringLiteral("cmd"), QStringLiteral("linkPair")}, {QStringLiteral("host"), lab_->host(0).address}});
  expectEvent(0, QStringLiteral("screenPaired"), kPairingMs);
  ASSERT_EQ(expectEvent(1, QStringLiteral("linkPaired"), kPairingMs).value(QStringLiteral("outcome")).toInt(), 0);

  untrust(0, /*all=*/true);
  expectEvent(0, QStringLiteral("screenUnpaired"), kPairingMs);
  expectToast(0, kTrustRemoved);
  expectEvent(1, QStringLiteral("peerStopped"), kPairingMs);

  command(1, {{QStringLiteral("cmd"), QStringLiteral("linkSync")},
              {QStringLiteral("vaultId"), QString::fromStdString(vaultId)}});
  EXPECT_FALSE(expectEvent(1, QStringLiteral("finished"), kPairingMs).value(QStringLiteral("success")).toBool());
  // The owner would have approved: a question would have been answered by now.
  EXPECT_FALSE(peers_[0]->waitForLine(event(QStringLiteral("asked")), 2000)) << peers_[0]->transcript().toStdString();
}

}  // namespace
}  // namespace ostrel::testing
