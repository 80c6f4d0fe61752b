// Vault exchanges between two devices on a real (namespaced) network: each
// device is the peer program in its own namespace, with its own data folder,
// server, client and exchange coordinator. What each case checks is on disk,
// reopened after the peers are gone.

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <QString>
#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/crypto/encryption.h"
#include "core/vault/vault.h"
#include "tests/integration/wifi_sync/lan_peer_fixture.h"

namespace ostrel::testing {
namespace {

namespace fs = std::filesystem;

// Exchanges seal and merge whole vaults on a machine that may be busy.
constexpr int kExchangeMs = 120000;

// The item titles of a vault folder, opened from disk.
std::vector<std::string> titlesOnDisk(const fs::path& folder) {
  Vault vault;
  vault.open(folder, std::nullopt, "pw");
  std::vector<std::string> out;
  for (const auto& [itemId, item] : vault.itemsById)
    if (const auto* t = item->if_contains("title"); t && t->is_string() && itemId != 0)
      out.emplace_back(t->as_string());
  vault.close();
  std::sort(out.begin(), out.end());
  return out;
}

class WifiLanExchangeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const std::string why = LanLab::skipReason(); !why.empty())
      GTEST_SKIP() << "no network-namespace lab here: " << why;
    savedParams_ = vaultArgon2idWriteParams();
    setVaultArgon2idWriteParams({8, 1, 1});
    lab_ = std::make_unique<LanLab>(LanLab::Options{.avahi = false});
    ASSERT_TRUE(lab_->start()) << lab_->error().toStdString();
    for (int i = 0; i < 2; ++i) {
      data_[i] = fs::path(lab_->scratchDir().toStdString()) / ("device-" + std::to_string(i));
      fs::create_directories(data_[i] / "Vaults");
    }
    // One vault on both devices (the same folder, then an item of each
    // side's own), and one only on A.
    shared_[0] = data_[0] / "Vaults" / "Shared.ostrel";
    shared_[1] = data_[1] / "Vaults" / "Shared.ostrel";
    own_ = data_[0] / "Vaults" / "Own.ostrel";
    {
      Vault vault;
      vault.create(shared_[0], "pw");
      vault.addItem({{"title", "Base"}});
      sharedId_ = vault.id();
      vault.close();
    }
    fs::copy(shared_[0], shared_[1], fs::copy_options::recursive);
    addItem(shared_[0], "A's");
    addItem(shared_[1], "B's");
    {
      Vault vault;
      vault.create(own_, "pw");
      vault.addItem({{"title", "Only A"}});
      ownId_ = vault.id();
      vault.close();
    }
  }

  void TearDown() override {
    for (auto& peer : peers_) peer.reset();
    if (lab_) setVaultArgon2idWriteParams(savedParams_);
  }

  static std::string createVault(const fs::path& folder, const std::string& title) {
    Vault vault;
    vault.create(folder, "pw");
    vault.addItem({{"title", title}});
    std::string id = vault.id();
    vault.close();
    return id;
  }

  static void addItem(const fs::path& folder, const std::string& title) {
    Vault vault;
    vault.open(folder, std::nullopt, "pw");
    vault.addItem({{"title", title}});
    vault.close();
  }

  void command(int peer, QJsonObject object) {
    peers_[peer]->write(QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n');
  }
  QJsonObject expectEvent(int peer, const QString& name, int timeoutMs = 30000) {
    const auto line = peers_[peer]->takeLine(event(name), timeoutMs);
    EXPECT_TRUE(line) << "no " << name.toStdString() << "\n" << peers_[peer]->transcript().toStdString();
    return line ? parseLine(*line) : QJsonObject{};
  }

  // Both devices started on their data folders, their vaults open, trusting
  // each other, serving, paired and with their exchanges set up; with
  // `throughLink`, only started, with their vaults open and trusting.
  void startDevices(bool throughLink = false, bool trusting = true) {
    QJsonObject identities[2];
    for (int i = 0; i < 2; ++i) {
      peers_[i] =
          lab_->spawn(i, QStringLiteral(OSTREL_WIFI_PEER),
                      {QStringLiteral("drive"), QStringLiteral("--data"), QString::fromStdString(data_[i].string())});
      identities[i] = expectEvent(i, QStringLiteral("identity"));
      ASSERT_FALSE(identities[i].isEmpty());
    }
    const auto open = [this](int i, const char* folder) {
      command(i, {{QStringLiteral("cmd"), QStringLiteral("open")},
                  {QStringLiteral("folder"), QString::fromLatin1(folder)},
                  {QStringLiteral("password"), QStringLiteral("pw")}});
      expectEvent(i, QStringLiteral("opened"));
    };
    open(0, "Shared.ostrel");
    open(0, "Own.ostrel");
    open(1, "Shared.ostrel");
    for (int i = 0; i < 2; ++i) {
      if (trusting) {
        QJsonObject trust = identities[1 - i];
        trust.insert(QStringLiteral("cmd"), QStringLiteral("trust"));
        command(i, trust);
        expectEvent(i, QStringLiteral("trusted"));
      }
      if (throughLink) continue;
      command(i,
              {{QStringLiteral("cmd"), QStringLiteral("serve")}, {QStringLiteral("address"), lab_->host(i).address}});
      expectEvent(i, QStringLiteral("serving"));
    }
    if (throughLink) return;
    // B contacts A; A connects back to B.
    command(1, {{QStringLiteral("cmd"), QStringLiteral("pair")}, {QStringLiteral("host"), lab_->host(0).address}});
    expectEvent(1, QStringLiteral("paired"));
    expectEvent(0, QStringLiteral("paired"));
    for (int i = 0; i < 2; ++i) {
      command(i, {{QStringLiteral("cmd"), QStringLiteral("exchanges")}});
      expectEvent(i, QStringLiteral("exchanges"));
    }
  }

  void setPullPassword(const QString& password) {
    command(0, {{QStringLiteral("cmd"), QStringLiteral("pullPassword")}, {QStringLiteral("password"), password}});
    expectEvent(0, QStringLiteral("pullPasswordSet"));
  }

  // The vault folders of a device but the ones the set-up made.
  std::vector<fs::path> receivedOn(int device, const std::vector<fs::path>& made) const {
    std::vector<fs::path> out;
    for (const auto& entry : fs::directory_iterator(data_[device] / "Vaults"))
      if (std::find(made.begin(), made.end(), entry.path()) == made.end()) out.push_back(entry.path());
    return out;
  }

  void approve(int peer, bool answer) {
    command(peer, {{QStringLiteral("cmd"), QStringLiteral("approve")}, {QStringLiteral("answer"), answer}});
    expectEvent(peer, QStringLiteral("approveSet"));
  }

  // A starts the exchange of that vault; how it ended for A.
  bool syncFromA(const std::string& vaultId) {
    command(0, {{QStringLiteral("cmd"), QStringLiteral("sync")},
                {QStringLiteral("vaultId"), QString::fromStdString(vaultId)}});
    const QJsonObject finished = expectEvent(0, QStringLiteral("finished"), kExchangeMs);
    EXPECT_EQ(finished.value(QStringLiteral("vaultId")).toString().toStdString(), vaultId);
    return finished.value(QStringLiteral("success")).toBool();
  }

  // Ends both peers (their vaults closed), so the folders can be read.
  void stopDevices() {
    for (auto& peer : peers_) {
      peer->closeStdin();
      EXPECT_TRUE(peer->waitForExit(30000)) << peer->transcript().toStdString();
    }
  }

  std::unique_ptr<LanLab> lab_;
  std::unique_ptr<LabProcess> peers_[2];
  fs::path data_[2];
  fs::path shared_[2];
  fs::path own_;
  std::string sharedId_;
  std::string ownId_;
  Argon2idParams savedParams_{};
};

TEST_F(WifiLanExchangeTest, AMergeWithTheOwnersApprovalGivesBothDevicesBothItems) {
  startDevices();
  approve(1, true);
  EXPECT_TRUE(syncFromA(sharedId_));
  EXPECT_EQ(expectEvent(1, QStringLiteral("asked")).value(QStringLiteral("vaultId")).toString().toStdString(),
            sharedId_);
  EXPECT_TRUE(expectEvent(1, QStringLiteral("finished"), kExchangeMs).value(QStringLiteral("success")).toBool());
  stopDevices();
  const std::vector<std::string> both{"A's", "B's", "Base"};
  EXPECT_EQ(titlesOnDisk(shared_[0]), both);
  EXPECT_EQ(titlesOnDisk(shared_[1]), both);
}

// Each owner looks at the items section while the merge runs: both trees
// list the other side's item once it is over, without the vault reopened.
TEST_F(WifiLanExchangeTest, AMergeShowsInBothOpenTreesWithoutReopening) {
  startDevices();
  approve(1, true);
  // Each list of titles is seen once, before or after the sync's own events:
  // the tree may follow the merge before the peer reports the sync finished.
  const auto shows = [this](int device, const QString& titles) {
    const auto line = peers_[device]->waitForLine(
        [titles](const QByteArray& raw) {
          const QJsonObject event = parseLine(raw);
          return event.value(QStringLiteral("event")).toString() == QStringLiteral("tree") &&
                 event.value(QStringLiteral("titles")).toString() == titles;
        },
        kExchangeMs);
    EXPECT_TRUE(line) << "device " << device << " never listed " << titles.toStdString() << "\n"
                      << peers_[device]->transcript().toStdString();
  };
  for (int i = 0; i < 2; ++i) command(i, {{QStringLiteral("cmd"), QStringLiteral("mainOpen")}});
  shows(0, QStringLiteral("A's,Base,Only A"));
  shows(1, QStringLiteral("B's,Base"));
  EXPECT_TRUE(syncFromA(sharedId_));
  EXPECT_TRUE(expectEvent(1, QStringLiteral("finished"), kExchangeMs).value(QStringLiteral("success")).toBool());
  shows(0, QStringLiteral("A's,B's,Base,Only A"));
  shows(1, QStringLiteral("A's,B's,Base"));
  stopDevices();
}

TEST_F(WifiLanExchangeTest, APushedVaultLandsInThePeersVaultsFolderAndOpensWithItsPassword) {
  startDevices();
  approve(1, true);
  EXPECT_TRUE(syncFromA(ownId_));
  EXPECT_TRUE(expectEvent(1, QStringLiteral("finished"), kExchangeMs).value(QStringLiteral("success")).toBool());
  stopDevices();
  const std::vector<fs::path> received = receivedOn(1, {shared_[1]});
  ASSERT_EQ(received.size(), 1u);
  Vault vault;
  vault.open(received[0], std::nullopt, "pw");
  EXPECT_EQ(vault.id(), ownId_);
  vault.close();
  EXPECT_EQ(titlesOnDisk(received[0]), std::vector<std::string>{"Only A"});
  EXPECT_EQ(titlesOnDisk(shared_[1]), (std::vector<std::string>{"B's", "Base"}));
}

TEST_F(WifiLanExchangeTest, APulledVaultOpensWithItsPasswordAndAWrongOneInstallsNothing) {
  const fs::path onlyB = data_[1] / "Vaults" / "OnlyB.ostrel";
  const std::string onlyBId = createVault(onlyB, "Only B");
  startDevices();
  approve(1, true);
  setPullPassword(QStringLiteral("not the password"));
  EXPECT_FALSE(syncFromA(onlyBId));
  EXPECT_TRUE(receivedOn(0, {shared_[0], own_}).empty());
  EXPECT_FALSE(expectEvent(1, QStringLiteral("finished"), kExchangeMs).value(QStringLiteral("success")).toBool());

  setPullPassword(QStringLiteral("pw"));
  EXPECT_TRUE(syncFromA(onlyBId));
  EXPECT_TRUE(expectEvent(1, QStringLiteral("finished"), kExchangeMs).value(QStringLiteral("success")).toBool());
  stopDevices();
  const std::vector<fs::path> received = receivedOn(0, {shared_[0], own_});
  ASSERT_EQ(received.size(), 1u);
  Vault vault;
  vault.open(received[0], std::nullopt, "pw");
  EXPECT_EQ(vault.id(), onlyBId);
  vault.close();
  EXPECT_EQ(titlesOnDisk(received[0]), std::vector<std::string>{"Only B"});
  // B keeps its own.
  EXPECT_EQ(titlesOnDisk(onlyB), std::vector<std::string>{"Only B"});
}

// The program's own link, as the Wi-Fi screen drives it: A's search finds
// B, A's hello makes B's screen pair back, and a push approved in B's
// exchange dialog lands in B's Vaults folder.
TEST_F(WifiLanExchangeTest, TheProgramsLinkFindsPairsAndPushesAVault) {
  startDevices(/*throughLink=*/true);
  for (int i = 0; i < 2; ++i) {
    command(i, {{QStringLiteral("cmd"), QStringLiteral("linkStart")}});
    EXPECT_EQ(expectEvent(i, QStringLiteral("linkReady")).value(QStringLiteral("address")).toString(),
              lab_->host(i).address);
  }
  approve(1, true);
  command(0, {{QStringLiteral("cmd"), QStringLiteral("linkDiscover")}});
  const QString b =
      expectEvent(0, QStringLiteral("linkDiscovered"), kExchangeMs).value(QStringLiteral("host")).toString();
  ASSERT_EQ(b, lab_->host(1).address);
  command(0, {{QStringLiteral("cmd"), QStringLiteral("linkPair")}, {QStringLiteral("host"), b}});
  // B's screen pairs back with the first device that reached it.
  const QString a = expectEvent(1, QStringLiteral("firstConnection")).value(QStringLiteral("host")).toString();
  ASSERT_EQ(a, lab_->host(0).address);
  command(1, {{QStringLiteral("cmd"), QStringLiteral("linkPair")}, {QStringLiteral("host"), a}});
  const QJsonObject pairedA = expectEvent(0, QStringLiteral("linkPaired"), kExchangeMs);
  const QJsonObject pairedB = expectEvent(1, QStringLiteral("linkPaired"), kExchangeMs);
  EXPECT_EQ(pairedA.value(QStringLiteral("outcome")).toInt(), 0) << "A: not paired";
  EXPECT_EQ(pairedB.value(QStringLiteral("outcome")).toInt(), 0) << "B: not paired";
  EXPECT_TRUE(pairedA.value(QStringLiteral("vaults")).toObject().contains(QString::fromStdString(sharedId_)));
  EXPECT_TRUE(pairedB.value(QStringLiteral("vaults")).toObject().contains(QString::fromStdString(ownId_)));

  command(0, {{QStringLiteral("cmd"), QStringLiteral("linkSync")},
              {QStringLiteral("vaultId"), QString::fromStdString(ownId_)}});
  EXPECT_TRUE(expectEvent(0, QStringLiteral("syncing")).value(QStringLiteral("canSync")).toBool());
  EXPECT_TRUE(expectEvent(1, QStringLiteral("asked"), kExchangeMs).value(QStringLiteral("approved")).toBool());
  EXPECT_TRUE(expectEvent(0, QStringLiteral("finished"), kExchangeMs).value(QStringLiteral("success")).toBool());
  EXPECT_TRUE(expectEvent(1, QStringLiteral("finished"), kExchangeMs).value(QStringLiteral("success")).toBool());
  stopDevices();
  const std::vector<fs::path> received = receivedOn(1, {shared_[1]});
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(titlesOnDisk(received[0]), std::vector<std::string>{"Only A"});
}

// The Wi-Fi screens themselves, by their buttons: A's user taps Search, B's
// screen pairs back with whoever reached it, both show their vault tables,
// and A's Synchronize on its own vault, approved on B, pushes it to B.
TEST_F(WifiLanExchangeTest, TwoScreensFindEachOtherAndPushByTheirButtons) {
  startDevices(/*throughLink=*/true);
  approve(1, true);
  for (int i = 0; i < 2; ++i) {
    command(i, {{QStringLiteral("cmd"), QStringLiteral("screenOpen")}});
    expectEvent(i, QStringLiteral("screenPrepared"), kExchangeMs);
  }
  command(0, {{QStringLiteral("cmd"), QStringLiteral("screenClick")}, {QStringLiteral("name"), "wifiSearch"}});
  EXPECT_TRUE(expectEvent(0, QStringLiteral("screenClicked")).value(QStringLiteral("clicked")).toBool());
  EXPECT_EQ(expectEvent(0, QStringLiteral("screenPaired"), kExchangeMs).value(QStringLiteral("host")).toString(),
            lab_->host(1).address);
  EXPECT_EQ(expectEvent(1, QStringLiteral("screenPaired"), kExchangeMs).value(QStringLiteral("host")).toString(),
            lab_->host(0).address);

  command(0, {{QStringLiteral("cmd"), QStringLiteral("screenClick")},
              {QStringLiteral("name"), "wifiVaultSync"},
              {QStringLiteral("vaultId"), QString::fromStdString(ownId_)}});
  EXPECT_TRUE(expectEvent(0, QStringLiteral("screenClicked")).value(QStringLiteral("clicked")).toBool());
  EXPECT_TRUE(expectEvent(1, QStringLiteral("asked"), kExchangeMs).value(QStringLiteral("approved")).toBool());
  const auto lastSync = [](const QByteArray& line) {
    const QJsonObject event = parseLine(line);
    return event.value(QStringLiteral("event")).toString() == QStringLiteral("screenFooter") &&
           event.value(QStringLiteral("text")).toString().startsWith(QStringLiteral("Last sync: "));
  };
  EXPECT_TRUE(peers_[0]->takeLine(lastSync, kExchangeMs)) << peers_[0]->transcript().toStdString();
  stopDevices();
  const std::vector<fs::path> received = receivedOn(1, {shared_[1]});
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(titlesOnDisk(received[0]), std::vector<std::string>{"Only A"});
}

// Two devices that have never met: each owner accepts the other in the
// trust dialog, and the sealed channel then carries a merge.
TEST_F(WifiLanExchangeTest, TwoOwnersTrustEachOtherInTheDialogAndThenMerge) {
  startDevices(/*throughLink=*/true, /*trusting=*/false);
  for (int i = 0; i < 2; ++i) {
    command(i, {{QStringLiteral("cmd"), QStringLiteral("linkStart")}});
    expectEvent(i, QStringLiteral("linkReady"));
    command(i, {{QStringLiteral("cmd"), QStringLiteral("answerTrust")}, {QStringLiteral("answer"), true}});
    expectEvent(i, QStringLiteral("trustAnswerSet"));
  }
  approve(1, true);
  command(0, {{QStringLiteral("cmd"), QStringLiteral("linkPair")}, {QStringLiteral("host"), lab_->host(1).address}});
  EXPECT_EQ(expectEvent(1, QStringLiteral("firstConnection")).value(QStringLiteral("host")).toString(),
            lab_->host(0).address);
  command(1, {{QStringLiteral("cmd"), QStringLiteral("linkPair")}, {QStringLiteral("host"), lab_->host(0).address}});
  for (int i = 0; i < 2; ++i) {
    EXPECT_TRUE(expectEvent(i, QStringLiteral("trustAsked")).value(QStringLiteral("accepted")).toBool());
    EXPECT_EQ(expectEvent(i, QStringLiteral("linkPaired"), kExchangeMs).value(QStringLiteral("outcome")).toInt(), 0)
        << "device " << i << " not paired";
  }
  command(0, {{QStringLiteral("cmd"), QStringLiteral("linkSync")},
              {QStringLiteral("vaultId"), QString::fromStdString(sharedId_)}});
  EXPECT_TRUE(expectEvent(0, QStringLiteral("finished"), kExchangeMs).value(QStringLiteral("success")).toBool());
  EXPECT_TRUE(expectEvent(1, QStringLiteral("finished"), kExchangeMs).value(QStringLiteral("success")).toBool());
  stopDevices();
  const std::vector<std::string> both{"A's", "B's", "Base"};
  EXPECT_EQ(titlesOnDisk(shared_[0]), both);
  EXPECT_EQ(titlesOnDisk(shared_[1]), both);
}

// Both users search at once: each device finds the other and pairs with it
// while the other is still confirming; both must end paired.
TEST_F(WifiLanExchangeTest, TwoLinksPairingWithEachOtherAtOnceBothEndPaired) {
  startDevices(/*throughLink=*/true);
  for (int i = 0; i < 2; ++i) {
    command(i, {{QStringLiteral("cmd"), QStringLiteral("linkStart")}});
    expectEvent(i, QStringLiteral("linkReady"));
  }
  for (int i = 0; i < 2; ++i)
    command(i,
            {{QStringLiteral("cmd"), QStringLiteral("linkPair")}, {QStringLiteral("host"), lab_->host(1 - i).address}});
  for (int i = 0; i < 2; ++i)
    EXPECT_EQ(expectEvent(i, QStringLiteral("linkPaired"), kExchangeMs).value(QStringLiteral("outcome")).toInt(), 0)
        << "device " << i << " not paired\n"
        << peers_[i]->transcript().toStdString();
}

TEST_F(WifiLanExchangeTest, ADeclinedExchangeChangesNothingAndFailsForTheInitiator) {
  startDevices();
  approve(1, false);
  EXPECT_FALSE(syncFromA(sharedId_));
  EXPECT_FALSE(expectEvent(1, QStringLiteral("asked")).value(QStringLiteral("approved")).toBool());
  command(0, {{QStringLiteral("cmd"), QStringLiteral("sync")},
              {QStringLiteral("vaultId"), QString::fromStdString(ownId_)}});
  const QJsonObject push = expectEvent(0, QStringLiteral("finished"), kExchangeMs);
  EXPECT_FALSE(push.value(QStringLiteral("success")).toBool());
  stopDevices();
  EXPECT_EQ(titlesOnDisk(shared_[0]), (std::vector<std::string>{"A's", "Base"}));
  EXPECT_EQ(titlesOnDisk(shared_[1]), (std::vector<std::string>{"B's", "Base"}));
  std::vector<fs::path> onB;
  for (const auto& entry : fs::directory_iterator(data_[1] / "Vaults")) onB.push_back(entry.path());
  EXPECT_EQ(onB, std::vector<fs::path>{shared_[1]});
}

}  // namespace
}  // namespace ostrel::testing
