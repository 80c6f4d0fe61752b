// Two whole session screens, one English and one French, through the real
// socket.io server on loopback, driven as their users would: a code shown
// and typed into the other window's field, both trust dialogs answered and
// the new device offered a user, a vault sent and received as a new vault,
// a chat line each way and a small file. Rendered to build/screenshots.

#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <filesystem>

#include "app/rights/trusted_devices_screen.h"
#include "core/crypto/encryption.h"
#include "core/sync/p2p_join_qr_payload.h"
#include "core/utils/files.h"
#include "tests/integration/p2p_sync/p2p_screen_device.h"
#include "tests/support/data_home_sandbox.h"
#include "tests/support/signaling_test_server.h"
#include "tests/support/sync_test_doubles.h"

namespace ostrel {
namespace {

using testing::processPendingEvents;
using testing::ScreenDevice;
using testing::waitUntil;
namespace fs = std::filesystem;

class P2pSyncTwoWindowsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const std::string why = testing::SignalingTestServer::skipReason(); !why.empty()) GTEST_SKIP() << why;
    ASSERT_TRUE(server.start());
    alice.useServer(server.url());
    bob.useServer(server.url());
  }

  // Both screens open and meet by a code (trusting each other the first
  // time), then `asker` asks for `vault` with the whole vault.
  void meetAndAsk(ScreenDevice& asker, ScreenDevice& asked, const std::string& vault) {
    alice.open();
    bob.open();
    ASSERT_TRUE(waitUntil([&] { return alice.session().serverReady() && bob.session().serverReady(); }));
    alice.click("p2pStartMaster");
    ASSERT_TRUE(waitUntil([&] { return alice.shows("p2pCodeCard"); }));
    bob.child<QLineEdit>("p2pCodeInput")->setText(alice.child<QLabel>("p2pSessionCode")->text());
    bob.click("p2pJoinSlave");
    for (ScreenDevice* d : {&alice, &bob}) {
      if (!waitUntil([&] { return d->dialog("trustDialog") != nullptr || d->shows("p2pPeerPanel"); })) break;
      if (QWidget* trust = d->dialog("trustDialog")) trust->findChild<QPushButton*>("trustAccept")->click();
    }
    for (ScreenDevice* d : {&alice, &bob}) {
      if (waitUntil([&] { return d->dialog("assignUserDialog") != nullptr || d->shows("p2pPeerPanel"); }))
        if (QWidget* assign = d->dialog("assignUserDialog"))
          assign->findChild<QPushButton*>("assignUserLater")->click();
    }
    ASSERT_TRUE(waitUntil([&] { return alice.shows("p2pPeerPanel") && bob.shows("p2pPeerPanel"); }));
    ASSERT_TRUE(waitUntil([&] { return asker.row(vault) != nullptr; }));
    asker.row(vault)->button()->click();
    ASSERT_TRUE(waitUntil([&] { return asker.dialog("unassignedDeviceWarningDialog"); }));
    asker.dialog("unassignedDeviceWarningDialog")->findChild<QPushButton*>("unassignedDeviceFullSync")->click();
    (void)asked;
  }

  // Both trust each other, and Bob's always-on connection hears requests,
  // answered in `invites`.
  void trustEachOtherWithBobHearingRequests(std::shared_ptr<testing::ScriptedInviteDialogs> invites) {
    AppServices& app = bob.app();
    auto settings = std::make_shared<Settings>(*app.settings().settings());
    settings->signalingServers = {{server.url().toStdString(), true, false}};
    app.settings().saveSettings(settings);
    app.signalingConnections().refreshFromSettings();
    const auto identity = [](ScreenDevice& d) {
      return d.app().trustManager().getIdentityForSharing(*d.app().settings().settings());
    };
    const SharedIdentity aliceId = identity(alice);
    const SharedIdentity bobId = identity(bob);
    alice.app().trustManager().trustDevice(bobId.deviceId, bobId.deviceName, bobId.certificate, bobId.fingerprint);
    app.trustManager().trustDevice(aliceId.deviceId, aliceId.deviceName, aliceId.certificate, aliceId.fingerprint);
    app.syncIncomingRequests().setDialogs(std::move(invites));
    app.syncIncomingRequests().setWindowCalls([]() -> QCoro::Task<bool> { co_return true; }, [] {});
  }

  // Both screens open; Alice finds Bob online and asks him to sync.
  void aliceAsksBob() {
    alice.open();
    bob.open();
    ASSERT_TRUE(waitUntil([&] {
      return alice.session().serverReady() && bob.session().serverReady() &&
             bob.app().signalingConnections().isConnected(server.url());
    }));
    ASSERT_TRUE(waitUntil(
        [&] {
          if (alice.session().canRefreshAvailability()) alice.session().refreshAvailableDevices();
          return alice.shows("p2pSyncWith");
        },
        30000));
    alice.click("p2pSyncWith");
  }

  testing::DataHomeSandbox sandbox{"p2p-two-windows"};
  testing::SignalingTestServer server;
  ScreenDevice alice{"Alice", "en", {720, 1000}};
  ScreenDevice bob{"Bob", "fr", {720, 1000}};
};

TEST_F(P2pSyncTwoWindowsTest, StrangersMeetByATypedCodeTrustEachOtherAndShareAVaultChatAndAFile) {
  const std::string work = alice.addVault("Work");
  alice.open();
  bob.open();
  ASSERT_TRUE(waitUntil([&] { return alice.session().serverReady() && bob.session().serverReady(); }));
  EXPECT_TRUE(alice.shows("p2pMethodsCard"));
  EXPECT_TRUE(waitUntil([&] { return bob.shows("p2pNoDevices"); }));
  // Nothing was asked of the server: another look is free at once.
  EXPECT_TRUE(bob.child<QPushButton>("p2pRefreshDevices")->isEnabled());
  alice.shot("p2p_sync_screen_idle_en");
  bob.shot("p2p_sync_screen_idle_fr");

  // Alice starts a session: her code, its QR and the ways to share it.
  alice.click("p2pStartMaster");
  ASSERT_TRUE(waitUntil([&] { return alice.shows("p2pCodeCard"); }));
  const QString code = alice.child<QLabel>("p2pSessionCode")->text();
  EXPECT_TRUE(isP2pSessionCode(code.toStdString()));
  EXPECT_EQ(alice.child<QLabel>("p2pShareCodeCaption")->text(), "Share this code:");
  EXPECT_TRUE(waitUntil([&] { return alice.shows("p2pJoinQr"); }));
  EXPECT_TRUE(alice.shows("p2pCancelSession"));
  EXPECT_FALSE(alice.shows("p2pMethodsCard"));
  alice.click("p2pShareCode");
  ASSERT_TRUE(waitUntil([&] { return alice.shares->shares.size() == 1; }));
  EXPECT_TRUE(alice.shares->shares.front().request.text.contains("Join as Slave, code: " + code));
  alice.shot("p2p_sync_screen_code_en");

  // Bob types it as it was read to him: in lower case, with a blank.
  auto* field = bob.child<QLineEdit>("p2pCodeInput");
  field->setFocus();
  QTest::keyClicks(field, code.left(3).toLower() + " " + code.mid(3).toLower());
  EXPECT_EQ(field->text(), code);
  bob.click("p2pJoinSlave");
  ASSERT_TRUE(waitUntil([&] { return bob.session().state() == P2pSessionState::peerFound; }))
      << bob.session().status().toStdString();
  bob.shot("p2p_sync_screen_connecting_fr");

  // Neither knows the other: both ask, and each owner trusts.
  ASSERT_TRUE(waitUntil([&] { return alice.dialog("trustDialog") && bob.dialog("trustDialog"); }));
  alice.shot("p2p_sync_screen_trust_en");
  bob.shot("p2p_sync_screen_trust_fr");
  alice.dialog("trustDialog")->findChild<QPushButton*>("trustAccept")->click();
  bob.dialog("trustDialog")->findChild<QPushButton*>("trustAccept")->click();

  // The new device is offered a user before the owner hears it is trusted.
  ASSERT_TRUE(waitUntil([&] { return alice.dialog("assignUserDialog") && bob.dialog("assignUserDialog"); }));
  ASSERT_TRUE(waitUntil([&] { return alice.dialog("assignUserQuestionText") != nullptr; }));
  EXPECT_TRUE(alice.dialog("assignUserQuestionText")->property("text").toString().contains("Bob"));
  EXPECT_FALSE(alice.toasts().contains("Device trusted successfully"));
  alice.shot("p2p_sync_screen_assign_user_en");
  bob.shot("p2p_sync_screen_assign_user_fr");
  // One owner after the other: a toast goes away after a while.
  alice.dialog("assignUserDialog")->findChild<QPushButton*>("assignUserLater")->click();
  ASSERT_TRUE(waitUntil([&] { return alice.toasts().contains("Device trusted successfully"); }));
  bob.dialog("assignUserDialog")->findChild<QPushButton*>("assignUserLater")->click();
  ASSERT_TRUE(waitUntil([&] { return bob.toasts().contains("Appareil ajouté aux appareils de confiance"); }));

  ASSERT_TRUE(waitUntil([&] { return alice.shows("p2pPeerPanel") && bob.shows("p2pPeerPanel"); }))
      << alice.session().status().toStdString() << " / " << bob.session().status().toStdString();
  EXPECT_EQ(alice.child<QLabel>("p2pStatus")->text(), "Connected via relay (encrypted)");
  EXPECT_EQ(alice.child<QLabel>("p2pChatTitle")->text(), "Chat with Bob");
  EXPECT_EQ(bob.child<QLabel>("p2pChatTitle")->text(), "Chat with Alice");
  EXPECT_FALSE(alice.shows("p2pCodeCard"));
  EXPECT_FALSE(alice.shows("p2pMethodsCard"));
  alice.shot("p2p_sync_screen_connected_en");
  bob.shot("p2p_sync_screen_connected_fr");

  // Alice sends her vault; Bob has none like it and keeps it as a new vault.
  ASSERT_TRUE(waitUntil([&] { return alice.row(work) != nullptr; }));
  alice.row(work)->button()->click();
  ASSERT_TRUE(waitUntil([&] { return alice.dialog("unassignedDeviceWarningDialog"); }));
  alice.dialog("unassignedDeviceWarningDialog")->findChild<QPushButton*>("unassignedDeviceFullSync")->click();
  ASSERT_TRUE(waitUntil([&] { return bob.dialog("vaultSyncRequestDialog"); }));
  bob.dialog("vaultSyncRequestDialog")->findChild<QPushButton*>("vaultSyncRequestApprove")->click();
  QWidget* newVault = nullptr;
  ASSERT_TRUE(waitUntil([&] { return (newVault = bob.dialog("importVaultDialog")) != nullptr; }));
  const auto edit = [&](const char* name) { return newVault->findChild<QWidget*>(name)->findChild<QLineEdit*>(); };
  edit("importVaultName")->setText("Travail");
  edit("importVaultPassword")->setText("secret");
  edit("import-vault-password-confirm")->setText("secret");
  bob.shot("p2p_sync_screen_new_vault_fr");
  newVault->findChild<QPushButton*>("ostrelDialogConfirm")->click();
  ASSERT_TRUE(waitUntil([&] { return alice.subtitle(work).startsWith("last sync "); }));
  ASSERT_TRUE(waitUntil([&] { return bob.subtitle(work).startsWith("last sync "); }));
  // Both owners are told, each in their window's language, whichever side finished first.
  EXPECT_TRUE(waitUntil([&] {
    return alice.toasts().contains("All data has been successfully synchronized") &&
           bob.toasts().contains("Toutes les données ont été synchronisées avec succès");
  })) << alice.toasts().join(" | ").toStdString()
      << " / " << bob.toasts().join(" | ").toStdString();
  const auto received = bob.app().controller().vaultList().byId(work);
  ASSERT_TRUE(received);
  EXPECT_EQ(received->name(), "Travail");

  // A line each way.
  alice.chat("Hi Bob, the Wi-Fi card comes next");
  ASSERT_TRUE(waitUntil([&] {
    const auto& lines = bob.screen->chat()->messages();
    return lines.size() == 1 && lines.front().text == std::optional<std::string>("Hi Bob, the Wi-Fi card comes next");
  }));
  bob.chat("Merci, bien reçu !");
  ASSERT_TRUE(waitUntil([&] {
    const auto& lines = alice.screen->chat()->messages();
    return lines.size() == 2 && lines.back().text == std::optional<std::string>("Merci, bien reçu !");
  }));

  // A small file, chosen with the chat's file button, saved where Bob says.
  QTemporaryDir files;
  const Bytes card = generateRandomBytes(20'000);
  utils::writeFile((files.path() + "/wifi-card.pdf").toStdString(), card);
  QTemporaryDir saved;
  alice.files->answers = {files.path() + "/wifi-card.pdf"};
  bob.files->answers = {saved.path()};
  alice.click("p2pChatSendFile");
  ASSERT_TRUE(waitUntil([&] { return bob.dialog("p2pFileRequestDialog") != nullptr; }));
  bob.shot("p2p_sync_screen_file_offer_fr");
  bob.dialog("p2pFileRequestDialog")->findChild<QPushButton*>("p2pFileAccept")->click();
  const fs::path arrived = fs::path(saved.path().toStdString()) / "wifi-card.pdf";
  ASSERT_TRUE(waitUntil([&] {
    const auto& lines = alice.screen->chat()->messages();
    return lines.size() == 3 && lines.back().status == FileTransferStatus::completed;
  }));
  ASSERT_TRUE(fs::exists(arrived));
  EXPECT_EQ(utils::readFile(arrived), card);
  alice.shot("p2p_sync_screen_chat_en");
  bob.shot("p2p_sync_screen_chat_fr");

  // Bob leaves the session; Alice is back to the ways to meet.
  bob.click("p2pDisconnect");
  ASSERT_TRUE(waitUntil([&] { return alice.session().serverReady() && alice.shows("p2pMethodsCard"); }));
  EXPECT_FALSE(alice.shows("p2pPeerPanel"));
  alice.screen->closeScreen();
  bob.screen->closeScreen();
  EXPECT_TRUE(waitUntil([&] { return alice.pushed->done && bob.pushed->done; }));
}

// One owner declines the other device: both windows say what happened and are
// back to the ways to meet, nothing is left busy, and the device that was
// turned down can meet again. Run both ways round, so that each side is seen
// in each language.
TEST_F(P2pSyncTwoWindowsTest, AnOwnerWhoDeclinesSendsBothWindowsBackToTheWaysToMeet) {
  struct Case {
    bool aliceDeclines;
    const char* declinerSays;
    const char* declinedSays;
  };
  const Case cases[] = {
      {false, "Connection rejected by user", "The other device's owner declined the connection"},
      {true, "Connection rejected by user", "Le propriétaire de l'autre appareil a refusé la connexion"},
  };
  alice.open();
  bob.open();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.aliceDeclines ? "Alice declines" : "Bob declines");
    ScreenDevice& decliner = c.aliceDeclines ? alice : bob;
    ScreenDevice& declined = c.aliceDeclines ? bob : alice;
    ASSERT_TRUE(waitUntil([&] { return alice.session().serverReady() && bob.session().serverReady(); }));
    alice.click("p2pStartMaster");
    ASSERT_TRUE(waitUntil([&] { return alice.shows("p2pCodeCard"); }));
    EXPECT_FALSE(alice.shows("p2pSessionOutcome"));  // a new attempt
    bob.child<QLineEdit>("p2pCodeInput")->setText(alice.child<QLabel>("p2pSessionCode")->text());
    bob.click("p2pJoinSlave");
    ASSERT_TRUE(waitUntil([&] { return alice.dialog("trustDialog") && bob.dialog("trustDialog"); }));
    // Linked but not proven: each side can already end it.
    EXPECT_TRUE(alice.shows("p2pDisconnect"));
    EXPECT_TRUE(bob.shows("p2pDisconnect"));
    EXPECT_FALSE(alice.shows("p2pPeerPanel"));
    EXPECT_TRUE(alice.app().p2pSessionBusy().isBusy());

    decliner.dialog("trustDialog")->findChild<QPushButton*>("trustDecline")->click();
    ASSERT_TRUE(waitUntil([&] { return decliner.toasts().contains(c.declinerSays); }))
        << decliner.toasts().join(" | ").toStdString();
    ASSERT_TRUE(waitUntil([&] { return declined.toasts().contains(c.declinedSays); }))
        << declined.toasts().join(" | ").toStdString() << " / " << declined.session().status().toStdString();
    for (ScreenDevice* device : {&decliner, &declined}) {
      ScreenDevice& d = *device;
      ASSERT_TRUE(waitUntil([&] { return d.session().serverReady() && d.shows("p2pMethodsCard"); }))
          << d.session().status().toStdString();
      // The question about a peer that has gone is closed unanswered.
      EXPECT_TRUE(waitUntil([&] { return d.dialog("trustDialog") == nullptr; }));
      EXPECT_FALSE(d.shows("p2pDisconnect"));
      EXPECT_FALSE(d.shows("p2pCancelSession"));
      EXPECT_FALSE(d.shows("p2pCodeCard"));
      EXPECT_TRUE(d.child<QComboBox>("p2pServerPicker")->isEnabled());
      EXPECT_TRUE(d.child<QWidget>("p2pMethodsCard")->isEnabled());
      EXPECT_FALSE(d.app().p2pSessionBusy().isBusy());
      EXPECT_FALSE(d.session().peerDeviceId().has_value());
    }
    // What happened stays on screen after the toast has gone.
    EXPECT_EQ(decliner.child<QLabel>("p2pSessionOutcome")->text(), c.declinerSays);
    EXPECT_TRUE(decliner.shows("p2pSessionOutcome"));
    EXPECT_EQ(declined.child<QLabel>("p2pSessionOutcome")->text(), c.declinedSays);
    EXPECT_TRUE(declined.shows("p2pSessionOutcome"));
    const QString round = c.aliceDeclines ? "alice_declines" : "bob_declines";
    for (ScreenDevice* device : {&alice, &bob}) {
      const QString name = "p2p_sync_screen_" + round + (device == &alice ? "_en" : "_fr");
      device->shot(name);
      // Wide and narrow windows as well.
      const QSize size = device->window.window->size();
      for (const QSize other : {QSize(1100, 760), QSize(560, 760)}) {
        device->window.window->resize(other);
        device->shot(name + "_" + QString::number(other.width()));
      }
      device->window.window->resize(size);
    }
    // Nothing was stored: the next meeting asks again.
    EXPECT_TRUE(alice.app().trustManager().getTrustedDevices().empty());
    EXPECT_TRUE(bob.app().trustManager().getTrustedDevices().empty());
  }
  alice.screen->closeScreen();
  bob.screen->closeScreen();
  EXPECT_TRUE(waitUntil([&] { return alice.pushed->done && bob.pushed->done; }));
}

// The owner opens Trusted devices from the session screen and removes the
// device (every device, without one), confirming the question.
void removeTrust(ScreenDevice& owner, const std::optional<std::string>& deviceId) {
  owner.click("p2pTrustedDevices");
  TrustedDevicesScreen* trusted = nullptr;
  ASSERT_TRUE(waitUntil([&] {
    trusted = owner.window.window->findChild<TrustedDevicesScreen*>();
    return trusted && trusted->findChild<QWidget*>("trustedDeviceCard") != nullptr;
  }));
  if (deviceId)
    trusted->removeDevice(*deviceId);
  else
    trusted->findChild<QPushButton*>("trustedDevicesRemoveAll")->click();
  const char* confirm = deviceId ? "trustedDeviceRemoveDialogConfirm" : "trustedDevicesRemoveAllDialogConfirm";
  ASSERT_TRUE(waitUntil([&] { return owner.dialog(confirm) != nullptr; }));
  processPendingEvents();
  qobject_cast<QAbstractButton*>(owner.dialog(confirm))->click();
}

// Removing the linked device from the trusted devices, one or all, in the
// Trusted devices screen opened from the session screen: the link ends at once
// in both windows, each says why (the removed one that it is no longer
// trusted, not merely that the other left), and the next meeting asks the
// remover's owner about that device again, as about a stranger.
TEST_F(P2pSyncTwoWindowsTest, RemovedTrustEndsTheLinkInBothWindowsAtOnce) {
  struct Case {
    bool aliceRemoves;
    bool all;
    const char* removerSays;
    const char* removedSays;
  };
  const Case cases[] = {
      {true, false, "The other device is no longer trusted: the connection was closed.",
       "L'autre appareil ne fait plus confiance à celui-ci\u00a0: la connexion a été fermée."},
      {false, true, "L'autre appareil n'est plus un appareil de confiance\u00a0: la connexion a été fermée.",
       "The other device no longer trusts this one: the connection was closed."},
  };
  alice.open();
  bob.open();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.aliceRemoves ? "Alice removes Bob" : "Bob removes all");
    ScreenDevice& remover = c.aliceRemoves ? alice : bob;
    ScreenDevice& removed = c.aliceRemoves ? bob : alice;
    ASSERT_TRUE(waitUntil([&] { return alice.session().serverReady() && bob.session().serverReady(); }));
    alice.click("p2pStartMaster");
    ASSERT_TRUE(waitUntil([&] { return alice.shows("p2pCodeCard"); }));
    bob.child<QLineEdit>("p2pCodeInput")->setText(alice.child<QLabel>("p2pSessionCode")->text());
    bob.click("p2pJoinSlave");
    // Whoever does not trust the other yet is asked, and trusts.
    int asked = 0;
    ASSERT_TRUE(waitUntil(
        [&] {
          for (ScreenDevice* d : {&alice, &bob}) {
            if (QWidget* trust = d->dialog("trustDialog")) {
              ++asked;
              trust->findChild<QPushButton*>("trustAccept")->click();
            }
            if (QWidget* assign = d->dialog("assignUserDialog"))
              assign->findChild<QPushButton*>("assignUserLater")->click();
          }
          return alice.shows("p2pPeerPanel") && bob.shows("p2pPeerPanel");
        },
        60000))
        << alice.session().status().toStdString() << " / " << bob.session().status().toStdString();
    // The first meeting asks both; the second only the owner who removed the trust.
    EXPECT_EQ(asked, c.aliceRemoves ? 2 : 1);
    ASSERT_TRUE(remover.session().peerDeviceId().has_value());
    const std::string peerId = remover.session().peerDeviceId()->toStdString();

    ASSERT_NO_FATAL_FAILURE(removeTrust(remover, c.all ? std::nullopt : std::optional(peerId)));
    ASSERT_TRUE(waitUntil([&] { return remover.toasts().contains(c.removerSays); }))
        << remover.toasts().join(" | ").toStdString();
    for (ScreenDevice* device : {&remover, &removed}) {
      ScreenDevice& d = *device;
      ASSERT_TRUE(waitUntil([&] { return !d.session().isLinkOpen() && d.shows("p2pMethodsCard"); }))
          << d.session().status().toStdString();
      EXPECT_FALSE(d.shows("p2pPeerPanel"));
      EXPECT_FALSE(d.session().peerDeviceId().has_value());
    }
    remover.window.navigator->pop();
    ASSERT_TRUE(waitUntil([&] { return remover.window.window->findChild<TrustedDevicesScreen*>() == nullptr; }));
    // What ended it stays on both screens.
    EXPECT_EQ(remover.child<QLabel>("p2pSessionOutcome")->text(), c.removerSays);
    EXPECT_TRUE(remover.shows("p2pSessionOutcome"));
    EXPECT_TRUE(waitUntil([&] { return removed.toasts().contains(QString::fromUtf8(c.removedSays)); }))
        << removed.toasts().join(" | ").toStdString();
    EXPECT_EQ(removed.child<QLabel>("p2pSessionOutcome")->text(), QString::fromUtf8(c.removedSays));
    EXPECT_FALSE(remover.app().trustManager().isDeviceTrusted(peerId));
    const QString name = QStringLiteral("p2p_sync_screen_trust_removed_") + (c.aliceRemoves ? "en" : "fr");
    remover.shot(name);
  }
  alice.screen->closeScreen();
  bob.screen->closeScreen();
  EXPECT_TRUE(waitUntil([&] { return alice.pushed->done && bob.pushed->done; }));
}

// Met the other way, by a sync request to a trusted device online: once Alice
// removes Bob the link ends, and Bob's next request is declined as a
// stranger's without Alice being asked.
TEST_F(P2pSyncTwoWindowsTest, AfterRemovalASyncRequestIsDeclinedAsAStrangers) {
  AppServices& app = alice.app();
  auto settings = std::make_shared<Settings>(*app.settings().settings());
  settings->signalingServers = {{server.url().toStdString(), true, false}};  // her manager hears requests
  app.settings().saveSettings(settings);
  app.signalingConnections().refreshFromSettings();
  const auto identity = [](ScreenDevice& d) {
    return d.app().trustManager().getIdentityForSharing(*d.app().settings().settings());
  };
  const SharedIdentity aliceId = identity(alice);
  const SharedIdentity bobId = identity(bob);
  app.trustManager().trustDevice(bobId.deviceId, bobId.deviceName, bobId.certificate, bobId.fingerprint);
  bob.app().trustManager().trustDevice(aliceId.deviceId, aliceId.deviceName, aliceId.certificate, aliceId.fingerprint);
  auto dialogs = std::make_shared<testing::ScriptedInviteDialogs>();
  SyncIncomingRequestCoordinator& requests = app.syncIncomingRequests();
  requests.setDialogs(dialogs);
  requests.setWindowCalls([]() -> QCoro::Task<bool> { co_return true; }, [] {});
  alice.addVault("Work");  // a request waits for an open vault
  alice.open();
  bob.open();
  ASSERT_TRUE(waitUntil([&] {
    return alice.session().serverReady() && bob.session().serverReady() &&
           app.signalingConnections().isConnected(server.url());
  }));
  // Bob sees Alice online and asks her.
  const auto askAlice = [&] {
    QPushButton* syncWith = nullptr;
    EXPECT_TRUE(waitUntil(
        [&] {
          if (bob.session().canRefreshAvailability()) bob.session().refreshAvailableDevices();
          syncWith = bob.screen->findChild<QPushButton*>("p2pSyncWith");
          return syncWith && syncWith->isVisibleTo(bob.screen);
        },
        30000));
    if (syncWith) syncWith->click();
  };
  askAlice();
  ASSERT_TRUE(waitUntil([&] { return dialogs->isShowing(); }));
  dialogs->answer(true);
  ASSERT_TRUE(waitUntil([&] { return alice.shows("p2pPeerPanel") && bob.shows("p2pPeerPanel"); }, 60000))
      << alice.session().status().toStdString() << " / " << bob.session().status().toStdString();

  ASSERT_NO_FATAL_FAILURE(removeTrust(alice, bobId.deviceId));
  const char* says = "The other device is no longer trusted: the connection was closed.";
  ASSERT_TRUE(waitUntil([&] { return alice.toasts().contains(says); })) << alice.toasts().join(" | ").toStdString();
  for (ScreenDevice* device : {&alice, &bob}) {
    ScreenDevice& d = *device;
    ASSERT_TRUE(waitUntil([&] { return !d.session().isLinkOpen() && d.shows("p2pMethodsCard"); }))
        << d.session().status().toStdString();
  }
  alice.window.navigator->pop();
  // Alice left the session: Bob's list no longer offers her, and she does
  // not answer an availability check of a device she no longer trusts.
  processPendingEvents();
  EXPECT_FALSE(bob.shows("p2pSyncWith"));

  // A request all the same (as from a list made before the removal).
  const std::size_t asked = dialogs->shown.size();
  bob.session().sendSyncRequest(QString::fromStdString(aliceId.deviceId));
  ASSERT_TRUE(waitUntil([&] {
    return bob.toasts().contains("Cet appareil ne vous a pas dans sa liste d'appareils de confiance");
  })) << bob.toasts().join(" | ").toStdString();
  EXPECT_EQ(dialogs->shown.size(), asked);
  EXPECT_FALSE(alice.session().peerDeviceId().has_value());
  bob.shot("p2p_sync_screen_request_declined_untrusted_fr");
  alice.screen->closeScreen();
  bob.screen->closeScreen();
  EXPECT_TRUE(waitUntil([&] { return alice.pushed->done && bob.pushed->done; }));
}

// The two owners have met and trusted each other; one asks for a vault and
// the other window closes while it is asked. The requesting window says the
// other device left, and its Refresh still asks the server. Run both ways
// round, so that each side is seen in each language.
TEST_F(P2pSyncTwoWindowsTest, APeerThatLeavesWhileAskedForAVaultIsSaidToHaveLeft) {
  const std::string work = alice.addVault("Work");
  const std::string home = bob.addVault("Home");
  struct Case {
    bool aliceAsks;
    const char* askerSees;
  };
  const Case cases[] = {
      {true, "The other device left the session"},
      {false, "L'autre appareil a quitté la session"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.aliceAsks ? "Alice asks" : "Bob asks");
    ScreenDevice& asker = c.aliceAsks ? alice : bob;
    ScreenDevice& leaver = c.aliceAsks ? bob : alice;
    const std::string& vault = c.aliceAsks ? work : home;
    meetAndAsk(asker, leaver, vault);
    ASSERT_TRUE(waitUntil([&] { return leaver.dialog("vaultSyncRequestDialog"); }));
    leaver.screen->closeScreen();
    ASSERT_TRUE(waitUntil([&] { return leaver.pushed->done; }));

    ASSERT_TRUE(waitUntil([&] { return asker.session().serverReady() && asker.shows("p2pMethodsCard"); }));
    EXPECT_TRUE(waitUntil([&] { return asker.toasts().contains(c.askerSees); }))
        << asker.toasts().join(" | ").toStdString();
    EXPECT_TRUE(asker.shows("p2pSessionOutcome"));
    EXPECT_EQ(asker.child<QLabel>("p2pSessionOutcome")->text(), c.askerSees);
    asker.shot(QString("p2p_sync_screen_peer_left_") + (c.aliceAsks ? "en" : "fr"));

    // Refresh asks the server, now or once it may.
    auto* refresh = asker.child<QPushButton>("p2pRefreshDevices");
    ASSERT_TRUE(waitUntil([&] { return refresh->isVisibleTo(asker.screen) && refresh->isEnabled(); }, 15000))
        << "Refresh never became usable";
    refresh->click();
    EXPECT_TRUE(waitUntil([&] { return asker.session().isCheckingAvailability(); }, 2000)) << "no check started";

    asker.screen->closeScreen();
    ASSERT_TRUE(waitUntil([&] { return asker.pushed->done; }));
  }
}

// Two devices that trust each other list each other as available, meet, and
// one window closes mid-exchange, while its owner names the vault it is being
// sent. The window left behind no longer offers the device that left, and its
// Refresh asks the server again. Both ways round, so that each side stays
// behind in its own language.
TEST_F(P2pSyncTwoWindowsTest, ADeviceThatLeftMidExchangeIsNoLongerOfferedAndRefreshChecksAgain) {
  const std::string work = alice.addVault("Work");
  const std::string home = bob.addVault("Home");
  const auto identity = [](ScreenDevice& d) {
    return d.app().trustManager().getIdentityForSharing(*d.app().settings().settings());
  };
  const SharedIdentity aliceId = identity(alice);
  const SharedIdentity bobId = identity(bob);
  alice.app().trustManager().trustDevice(bobId.deviceId, bobId.deviceName, bobId.certificate, bobId.fingerprint);
  bob.app().trustManager().trustDevice(aliceId.deviceId, aliceId.deviceName, aliceId.certificate, aliceId.fingerprint);
  struct Case {
    bool aliceStays;
    const char* staysSees;
  };
  const Case cases[] = {
      {true, "The other device left the session"},
      {false, "L'autre appareil a quitté la session"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.aliceStays ? "Bob leaves" : "Alice leaves");
    ScreenDevice& stays = c.aliceStays ? alice : bob;
    ScreenDevice& leaves = c.aliceStays ? bob : alice;
    const std::string& vault = c.aliceStays ? work : home;
    const QString leaverId = QString::fromStdString(c.aliceStays ? bobId.deviceId : aliceId.deviceId);
    alice.open();
    bob.open();
    ASSERT_TRUE(waitUntil([&] { return alice.session().serverReady() && bob.session().serverReady(); }));
    // The one that stays sees the other online.
    ASSERT_TRUE(waitUntil(
        [&] {
          if (stays.session().canRefreshAvailability()) stays.click("p2pRefreshDevices");
          return stays.shows("p2pSyncWith");
        },
        30000));
    ASSERT_EQ(stays.session().availableDeviceIds(), std::vector<QString>{leaverId});

    alice.click("p2pStartMaster");
    ASSERT_TRUE(waitUntil([&] { return alice.shows("p2pCodeCard"); }));
    bob.child<QLineEdit>("p2pCodeInput")->setText(alice.child<QLabel>("p2pSessionCode")->text());
    bob.click("p2pJoinSlave");
    ASSERT_TRUE(waitUntil([&] { return alice.shows("p2pPeerPanel") && bob.shows("p2pPeerPanel"); }, 60000))
        << alice.session().status().toStdString() << " / " << bob.session().status().toStdString();
    ASSERT_TRUE(waitUntil([&] { return stays.row(vault) != nullptr; }));
    stays.row(vault)->button()->click();
    ASSERT_TRUE(waitUntil([&] { return stays.dialog("unassignedDeviceWarningDialog"); }));
    stays.dialog("unassignedDeviceWarningDialog")->findChild<QPushButton*>("unassignedDeviceFullSync")->click();
    ASSERT_TRUE(waitUntil([&] { return leaves.dialog("vaultSyncRequestDialog"); }));
    leaves.dialog("vaultSyncRequestDialog")->findChild<QPushButton*>("vaultSyncRequestApprove")->click();
    ASSERT_TRUE(waitUntil([&] { return leaves.dialog("importVaultDialog") != nullptr; }));
    ASSERT_TRUE(stays.app().p2pSessionBusy().isBusy());
    leaves.screen->closeScreen();
    ASSERT_TRUE(waitUntil([&] {
      if (QWidget* confirm = leaves.dialog("ostrelDialogConfirm")) qobject_cast<QPushButton*>(confirm)->click();
      return leaves.pushed->done;
    }));
    // Its question about the vault goes with it: an answer would be dropped.
    EXPECT_TRUE(waitUntil([&] { return leaves.dialog("importVaultDialog") == nullptr; }))
        << "the new-vault dialog outlived the session screen";

    ASSERT_TRUE(waitUntil([&] { return stays.session().serverReady() && stays.shows("p2pMethodsCard"); }));
    EXPECT_TRUE(waitUntil([&] { return stays.toasts().contains(c.staysSees); }))
        << stays.toasts().join(" | ").toStdString();
    processPendingEvents();
    EXPECT_TRUE(stays.session().availableDeviceIds().empty());
    EXPECT_FALSE(stays.shows("p2pSyncWith"));
    EXPECT_TRUE(stays.shows("p2pNoDevices"));
    stays.shot(QString("p2p_sync_screen_left_mid_exchange_") + (c.aliceStays ? "en" : "fr"));

    // Refresh asks the server, now or once it may; nobody answers for the
    // device that left, and it stays unlisted.
    auto* refresh = stays.child<QPushButton>("p2pRefreshDevices");
    ASSERT_TRUE(waitUntil([&] { return refresh->isVisibleTo(stays.screen) && refresh->isEnabled(); }, 15000))
        << "Refresh never became usable";
    refresh->click();
    EXPECT_TRUE(waitUntil([&] { return stays.session().isCheckingAvailability(); }, 2000)) << "no check started";
    EXPECT_TRUE(stays.shows("p2pCheckingAvailability"));
    EXPECT_TRUE(waitUntil([&] { return !stays.session().isCheckingAvailability(); }, 15000));
    EXPECT_FALSE(stays.shows("p2pSyncWith"));

    stays.screen->closeScreen();
    ASSERT_TRUE(waitUntil([&] { return stays.pushed->done; }));
  }
}

// A listed device whose window closed outside any session: the server
// cannot reach it when asked, and the list stops offering it.
TEST_F(P2pSyncTwoWindowsTest, ADeviceTheServerCannotReachIsNoLongerOffered) {
  const auto identity = [](ScreenDevice& d) {
    return d.app().trustManager().getIdentityForSharing(*d.app().settings().settings());
  };
  const SharedIdentity aliceId = identity(alice);
  const SharedIdentity bobId = identity(bob);
  alice.app().trustManager().trustDevice(bobId.deviceId, bobId.deviceName, bobId.certificate, bobId.fingerprint);
  bob.app().trustManager().trustDevice(aliceId.deviceId, aliceId.deviceName, aliceId.certificate, aliceId.fingerprint);
  alice.open();
  bob.open();
  ASSERT_TRUE(waitUntil([&] { return alice.session().serverReady() && bob.session().serverReady(); }));
  ASSERT_TRUE(waitUntil(
      [&] {
        if (alice.session().canRefreshAvailability()) alice.click("p2pRefreshDevices");
        return alice.shows("p2pSyncWith");
      },
      30000));
  bob.screen->closeScreen();
  ASSERT_TRUE(waitUntil([&] { return bob.pushed->done; }));

  alice.click("p2pSyncWith");
  ASSERT_TRUE(waitUntil([&] { return alice.toasts().contains("Could not reach device"); }))
      << alice.toasts().join(" | ").toStdString();
  ASSERT_TRUE(waitUntil([&] { return alice.shows("p2pMethodsCard"); }));
  EXPECT_TRUE(alice.session().availableDeviceIds().empty());
  EXPECT_FALSE(alice.shows("p2pSyncWith"));
  EXPECT_TRUE(alice.shows("p2pNoDevices"));
  alice.screen->closeScreen();
  ASSERT_TRUE(waitUntil([&] { return alice.pushed->done; }));
}

// The sender's window closes while the receiver names the vault it is sent:
// the dialog goes with the link, and the receiver is told at once that the
// vault did not come and how to get it. Both ways round.
TEST_F(P2pSyncTwoWindowsTest, AVaultWhoseSenderLeftWhileItWasNamedIsSaidNotToHaveCome) {
  const std::string work = alice.addVault("Work");
  const std::string home = bob.addVault("Home");
  struct Case {
    bool aliceSends;
    bool senderDisconnects;  // else its window closes
    const char* receiverSees;
  };
  const Case cases[] = {
      {true, true,
       "Le coffre n'a pas été reçu\u00a0: l'autre appareil est parti. Demandez-lui de l'envoyer à nouveau."},
      {false, false, "The vault was not received: the other device left. Ask it to send the vault again."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.aliceSends ? "Alice sends" : "Bob sends");
    ScreenDevice& sender = c.aliceSends ? alice : bob;
    ScreenDevice& receiver = c.aliceSends ? bob : alice;
    const std::string& vault = c.aliceSends ? work : home;
    meetAndAsk(sender, receiver, vault);
    ASSERT_TRUE(waitUntil([&] { return receiver.dialog("vaultSyncRequestDialog"); }));
    receiver.dialog("vaultSyncRequestDialog")->findChild<QPushButton*>("vaultSyncRequestApprove")->click();
    QWidget* newVault = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (newVault = receiver.dialog("importVaultDialog")) != nullptr; }));
    // The sender waits for the receiver's word: its owner confirms leaving.
    if (c.senderDisconnects)
      sender.click("p2pDisconnect");
    else
      sender.screen->closeScreen();
    ASSERT_TRUE(waitUntil([&] { return sender.dialog("ostrelDialogConfirm") != nullptr; }));
    qobject_cast<QPushButton*>(sender.dialog("ostrelDialogConfirm"))->click();
    ASSERT_TRUE(waitUntil([&] { return c.senderDisconnects ? sender.shows("p2pMethodsCard") : sender.pushed->done; }));
    ASSERT_TRUE(waitUntil([&] { return receiver.shows("p2pMethodsCard"); }));
    EXPECT_TRUE(waitUntil([&] { return receiver.dialog("importVaultDialog") == nullptr; }))
        << "the new-vault dialog outlived the link";
    ASSERT_TRUE(waitUntil([&] { return receiver.toasts().contains(QString::fromUtf8(c.receiverSees)); }))
        << receiver.toasts().join(" | ").toStdString();
    processPendingEvents();
    EXPECT_EQ(receiver.toasts().count(QString::fromUtf8(c.receiverSees)), 1);
    EXPECT_FALSE(receiver.app().controller().vaultList().byId(vault));
    receiver.shot(QString("p2p_sync_screen_vault_not_received_") + (c.aliceSends ? "fr" : "en"));
    for (ScreenDevice* d : {&receiver, &sender}) {
      if (d->pushed->done) continue;
      d->screen->closeScreen();
      ASSERT_TRUE(waitUntil([&] { return d->pushed->done; }));
    }
  }
}

// Bob has no vault open: the request waits on his side for one, and his
// desktop has no notification service, so his window says it. Alice's wait
// ends as an unanswered request's does, and the request is withdrawn.
TEST_F(P2pSyncTwoWindowsTest, ARequestToADeviceThatCannotShowItEndsForItsSender) {
  auto invites = std::make_shared<testing::ScriptedInviteDialogs>();
  trustEachOtherWithBobHearingRequests(invites);
  SyncIncomingRequestCoordinator& bobRequests = bob.app().syncIncomingRequests();
  QStringList bobTold;
  QObject::connect(&bobRequests, &SyncIncomingRequestCoordinator::inviteWaitsForVault, &bobRequests,
                   [&bobTold](const QString& name) { bobTold << name; });
  alice.requestAnswerTimeout = std::chrono::milliseconds(1500);
  ASSERT_NO_FATAL_FAILURE(aliceAsksBob());
  ASSERT_TRUE(waitUntil([&] { return bobRequests.hasQueuedInvite(); }));
  EXPECT_EQ(bobTold.size(), 1);
  EXPECT_TRUE(invites->shown.empty());

  ASSERT_TRUE(waitUntil([&] { return alice.toasts().contains("Sync request timed out"); }, 10000))
      << alice.session().status().toStdString();
  EXPECT_FALSE(alice.session().isSyncRequestPending());
  EXPECT_TRUE(waitUntil([&] { return alice.shows("p2pMethodsCard"); }));
  EXPECT_TRUE(waitUntil([&] { return !bobRequests.hasQueuedInvite(); })) << "the request was not withdrawn";
  for (ScreenDevice* d : {&alice, &bob}) {
    d->screen->closeScreen();
    ASSERT_TRUE(waitUntil([&] { return d->pushed->done; }));
  }
}

// Alice asked Bob directly and, once linked, asks for a vault; Bob's program
// closes (its screen and its always-on connection) while she waits for his
// approval. She is back on the ways to meet, told he left, and her Refresh
// asks the server again.
TEST_F(P2pSyncTwoWindowsTest, AfterTheAskedProgramClosesMidRequestRefreshChecksAgain) {
  auto invites = std::make_shared<testing::ScriptedInviteDialogs>();
  trustEachOtherWithBobHearingRequests(invites);
  bob.addVault("Home");
  const std::string work = alice.addVault("Work");
  ASSERT_NO_FATAL_FAILURE(aliceAsksBob());
  ASSERT_TRUE(waitUntil([&] { return invites->isShowing(); }));
  invites->answer(true);
  ASSERT_TRUE(waitUntil([&] { return alice.shows("p2pPeerPanel") && bob.shows("p2pPeerPanel"); }, 60000));
  ASSERT_TRUE(waitUntil([&] { return alice.row(work) != nullptr; }));
  alice.row(work)->button()->click();
  ASSERT_TRUE(waitUntil([&] { return alice.dialog("unassignedDeviceWarningDialog"); }));
  alice.dialog("unassignedDeviceWarningDialog")->findChild<QPushButton*>("unassignedDeviceFullSync")->click();
  ASSERT_TRUE(waitUntil([&] { return bob.dialog("vaultSyncRequestDialog"); }));
  bob.screen->closeScreen();
  bob.app().signalingConnections().disconnectAll();
  ASSERT_TRUE(waitUntil([&] { return bob.pushed->done; }));

  ASSERT_TRUE(waitUntil([&] { return alice.session().serverReady() && alice.shows("p2pMethodsCard"); }));
  EXPECT_TRUE(waitUntil([&] { return alice.toasts().contains("The other device left the session"); }));
  EXPECT_TRUE(alice.shows("p2pNoDevices"));
  auto* refresh = alice.child<QPushButton>("p2pRefreshDevices");
  for (int press = 0; press < 2; ++press) {
    SCOPED_TRACE(press);
    ASSERT_TRUE(waitUntil([&] { return refresh->isVisibleTo(alice.screen) && refresh->isEnabled(); }, 15000))
        << "Refresh never became usable";
    EXPECT_TRUE(alice.child<QWidget>("p2pMethodsCard")->isEnabled());
    QTest::mouseClick(refresh, Qt::LeftButton);
    EXPECT_TRUE(waitUntil([&] { return alice.shows("p2pCheckingAvailability"); }, 2000)) << "no check started";
    EXPECT_TRUE(waitUntil([&] { return !alice.session().isCheckingAvailability(); }, 15000));
  }
  alice.screen->closeScreen();
  ASSERT_TRUE(waitUntil([&] { return alice.pushed->done; }));
}

// Alice asks Bob directly and his window closes while the request still
// waits for his owner's answer, before any link: alone (his always-on
// connection stays and hears the request withdrawn) or with his program
// (the server then has nobody to ask). Nothing comes from the server either
// way, and her own limit ends the wait: she is back on the ways to meet,
// and each Refresh asks the server again.
TEST_F(P2pSyncTwoWindowsTest, AfterTheAskedWindowClosesWhileTheRequestWaitsRefreshChecksAgain) {
  struct Case {
    const char* road;
    bool programCloses;
  };
  // The program's close ends Bob's connections for good: last.
  const Case cases[] = {{"his window alone", false}, {"his program", true}};
  bob.addVault("Home");
  alice.requestAnswerTimeout = std::chrono::milliseconds(1500);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.road);
    auto invites = std::make_shared<testing::ScriptedInviteDialogs>();
    trustEachOtherWithBobHearingRequests(invites);
    ASSERT_NO_FATAL_FAILURE(aliceAsksBob());
    ASSERT_TRUE(waitUntil([&] { return invites->isShowing(); }));
    ASSERT_TRUE(alice.session().isSyncRequestPending());
    bob.screen->closeScreen();
    if (c.programCloses) bob.app().signalingConnections().disconnectAll();
    ASSERT_TRUE(waitUntil([&] { return bob.pushed->done; }));

    ASSERT_TRUE(waitUntil([&] { return alice.toasts().contains("Sync request timed out"); }, 10000))
        << alice.toasts().join(" | ").toStdString() << " / " << alice.session().status().toStdString();
    ASSERT_TRUE(waitUntil([&] { return alice.session().serverReady() && alice.shows("p2pMethodsCard"); }));
    EXPECT_FALSE(alice.session().isSyncRequestPending());
    EXPECT_FALSE(alice.session().isJoining());
    EXPECT_TRUE(alice.child<QWidget>("p2pMethodsCard")->isEnabled());
    auto* refresh = alice.child<QPushButton>("p2pRefreshDevices");
    for (int press = 0; press < 2; ++press) {
      SCOPED_TRACE(press);
      ASSERT_TRUE(waitUntil([&] { return refresh->isVisibleTo(alice.screen) && refresh->isEnabled(); }, 15000))
          << "Refresh never became usable";
      QTest::mouseClick(refresh, Qt::LeftButton);
      EXPECT_TRUE(waitUntil([&] { return alice.shows("p2pCheckingAvailability"); }, 2000)) << "no check started";
      EXPECT_TRUE(waitUntil([&] { return !alice.session().isCheckingAvailability(); }, 15000));
    }
    // Withdrawn, Bob's question closes; one whose socket has gone is answered here.
    if (invites->isShowing()) invites->answer(false);
    alice.screen->closeScreen();
    ASSERT_TRUE(waitUntil([&] { return alice.pushed->done; }));
  }
}

}  // namespace
}  // namespace ostrel
