// The session screen's chat card between two windows, one English and one
// French, over the real signalling server: lines typed and sent both ways,
// a file offered, accepted in the dialog and its status in both bubbles,
// rendered to build/screenshots. Then a device removed on the trusted
// devices screen has to be trusted again before it can connect.

#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <filesystem>
#include <functional>

#include "app/p2p_sync/p2p_chat_panel.h"
#include "app/p2p_sync/p2p_sync_screen.h"
#include "app/rights/trusted_devices_screen.h"
#include "app/ui/navigation/modal_layer.h"
#include "core/crypto/encryption.h"
#include "core/utils/files.h"
#include "tests/support/english_text_scan.h"
#include "tests/support/qt_wait.h"
#include "tests/support/screenshot.h"
#include "tests/support/signaling_test_server.h"
#include "tests/support/task_capture.h"
#include "tests/support/test_services.h"
#include "tests/support/ui_test_window.h"

namespace ostrel {
namespace {

using testing::waitUntil;
namespace fs = std::filesystem;

struct ChatDevice {
  ChatDevice(std::string name, const QString& language) : window({720, 1100}, language) {
    AppServices::Options options;
    const fs::path dir = folder.path().toStdString();
    options.syncStorageDir = [dir] { return dir; };
    services = std::make_unique<testing::TestServices>(std::move(options));
    (*services)->settings().loadRecord();
    (*services)->attachTo(window.window.get());
    auto settings = std::make_shared<Settings>(*(*services)->settings().settings());
    settings->deviceName = std::move(name);
    (*services)->settings().saveSettings(settings);
  }

  void rename(std::string name) {
    auto settings = std::make_shared<Settings>(*(*services)->settings().settings());
    settings->deviceName = std::move(name);
    (*services)->settings().saveSettings(settings);
  }

  void useServer(const QString& url) {
    auto settings = std::make_shared<Settings>(*(*services)->settings().settings());
    settings->signalingServers = {{url.toStdString(), false, false}};
    (*services)->settings().saveSettings(settings);
  }

  void trust(ChatDevice& peer) {
    AppServices& theirs = **peer.services;
    const SharedIdentity id = theirs.trustManager().getIdentityForSharing(*theirs.settings().settings());
    (*services)->trustManager().trustDevice(id.deviceId, id.deviceName, id.certificate, id.fingerprint);
  }

  void open() {
    P2PSyncScreen::Options options;
    AppServices* app = &**services;
    QWidget* context = window.window.get();
    options.dependencies = [app, context] {
      P2pSyncSession::Dependencies d = p2pSessionDependencies(*app, context);
      d.iceConfiguration = [](QString, bool) -> QCoro::Task<platform::RtcConfiguration> { co_return {}; };
      d.fallbackDelay = std::chrono::milliseconds(300);
      d.rtc.reset();  // the relay carries the session
      return d;
    };
    screen = new P2PSyncScreen(std::move(options));
    pushed = testing::capture(window.navigator->push(screen));
  }

  P2pSyncSession& session() { return *screen->session(); }
  QWidget* dialog(const char* name) {
    auto* layer = qobject_cast<ModalLayer*>(window.host->topEntry(OverlayLayer::Dialogs));
    return layer ? layer->findChild<QWidget*>(name) : nullptr;
  }
  template <class T>
  T* child(const char* name) {
    return screen->findChild<T*>(name);
  }
  void type(const QString& text) {
    child<QLineEdit>("p2pChatInput")->setText(text);
    child<QToolButton>("p2pChatSend")->click();
  }
  void shot(const QString& name) {
    testing::processPendingEvents();
    testing::saveScreenshot(window.window.get(), name);
  }
  bool toasted(const QString& text) {
    for (QLabel* label : window.window->findChildren<QLabel*>("ostrelToastMessage"))
      if (label->isVisibleTo(window.window.get()) && label->text() == text) return true;
    return false;
  }

  QTemporaryDir folder;
  std::unique_ptr<testing::TestServices> services;
  testing::UiTestWindow window;
  P2PSyncScreen* screen = nullptr;
  std::shared_ptr<testing::Captured<std::optional<QVariant>>> pushed;
};

class P2pChatScreenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const std::string why = testing::SignalingTestServer::skipReason(); !why.empty()) GTEST_SKIP() << why;
    ASSERT_TRUE(server.start());
    alice.useServer(server.url());
    bob.useServer(server.url());
  }

  void meet() {
    alice.open();
    bob.open();
    ASSERT_TRUE(waitUntil([&] { return alice.session().serverReady() && bob.session().serverReady(); }));
    alice.session().startAsMaster();
    ASSERT_TRUE(waitUntil([&] { return alice.session().sessionCode().has_value(); }));
    bob.session().joinAsSlave(*alice.session().sessionCode());
  }

  testing::SignalingTestServer server;
  ChatDevice alice{"Alice", "en"};
  ChatDevice bob{"Bob", "fr"};
};

TEST_F(P2pChatScreenTest, TheChatCardShowsLinesAndAFileBothWays) {
  alice.trust(bob);
  bob.trust(alice);
  meet();
  ASSERT_TRUE(waitUntil([&] { return alice.session().peerProven() && bob.session().peerProven(); }, 60000));
  ASSERT_TRUE(waitUntil([&] { return alice.child<QWidget>("p2pChatPanel")->isVisibleTo(alice.screen); }));
  EXPECT_TRUE(alice.child<QLabel>("p2pChatTitle")->text() == "Chat with Bob");
  EXPECT_TRUE(alice.child<QWidget>("p2pChatEmpty") == nullptr ||
              !alice.child<QWidget>("p2pChatEmpty")->isVisibleTo(alice.screen));  // collapsed until a line comes
  // Over the relay there is no user sync.
  EXPECT_FALSE(alice.child<QWidget>("p2pSyncUsers")->isVisibleTo(alice.screen));

  alice.type("Hi Bob, sending the Wi-Fi details now");
  ASSERT_TRUE(waitUntil([&] { return bob.screen->chat()->messages().size() == 1; }));
  bob.type("Merci, bien reçu !");
  ASSERT_TRUE(waitUntil([&] { return alice.screen->chat()->messages().size() == 2; }));
  EXPECT_TRUE(alice.child<QLineEdit>("p2pChatInput")->text().isEmpty());

  QTemporaryDir files;
  const QString path = files.path() + "/wifi-card.pdf";
  utils::writeFile(path.toStdString(), generateRandomBytes(150'000));
  alice.screen->chat()->offerFile(path);
  ASSERT_TRUE(waitUntil([&] { return bob.dialog("p2pFileRequestDialog") != nullptr; }));
  bob.shot("p2p_chat_offer_fr");
  bob.dialog("p2pFileRequestDialog")->findChild<QPushButton*>("p2pFileReject")->click();
  ASSERT_TRUE(waitUntil([&] {
    const auto& m = alice.screen->chat()->messages();
    return m.size() == 3 && m.back().status == FileTransferStatus::rejected;
  }));
  alice.shot("p2p_chat_en");
  bob.shot("p2p_chat_fr");

  // Collapsed, the card counts the lines.
  alice.child<QToolButton>("p2pChatToggle")->click();
  testing::processPendingEvents();
  EXPECT_EQ(alice.child<QLabel>("p2pChatBadge")->text(), "3");
  EXPECT_TRUE(alice.child<QLabel>("p2pChatBadge")->isVisibleTo(alice.screen));

  // The header itself opens and closes the chat; open, it takes 40 % of the
  // window's height, and follows the window when it is resized.
  auto* header = alice.child<QWidget>("p2pChatHeader");
  auto* title = alice.child<QLabel>("p2pChatTitle");
  QTest::mouseClick(header, Qt::LeftButton, {}, title->geometry().center());
  testing::processPendingEvents();
  ASSERT_TRUE(alice.screen->chat()->expanded());
  auto* panel = alice.child<QWidget>("p2pChatPanel");
  EXPECT_EQ(panel->height(), static_cast<int>(alice.window.window->height() * 0.40));
  alice.window.window->resize(alice.window.window->width(), 1000);
  testing::processPendingEvents();
  EXPECT_EQ(panel->height(), 400);
  alice.shot("p2p_chat_expanded_en");
  QTest::mouseClick(header, Qt::LeftButton, {}, title->geometry().center());
  testing::processPendingEvents();
  EXPECT_FALSE(alice.screen->chat()->expanded());
  EXPECT_LT(panel->height(), 200);
}

// How wide a wrapping label's text lays out at its width: wider when a word
// cannot be broken.
int wrappedTextWidth(const QLabel* label) {
  return label->fontMetrics()
      .boundingRect(QRect(0, 0, label->contentsRect().width(), 100'000), Qt::TextWordWrap, label->text())
      .width();
}

// Each side names itself with 80 bytes of one unbroken word: the chat's
// title is cut to the card with the whole name as its tooltip, and the file
// request's "from" line breaks the name, both within the window with their
// buttons in view, at either width.
TEST_F(P2pChatScreenTest, APeersLongNameKeepsTheChatAndTheFileRequestInTheWindow) {
  const std::string longName(80, 'W');
  alice.rename(longName);
  bob.rename(longName);
  alice.trust(bob);
  bob.trust(alice);
  meet();
  ASSERT_TRUE(waitUntil([&] { return alice.session().peerProven() && bob.session().peerProven(); }, 60000));
  QTemporaryDir files;
  const QString path = files.path() + "/wifi-card.pdf";
  utils::writeFile(path.toStdString(), generateRandomBytes(1'000));
  alice.screen->chat()->offerFile(path);
  ASSERT_TRUE(waitUntil([&] { return bob.dialog("p2pFileRequestDialog") != nullptr; }));
  const QString name = QString::fromStdString(longName);
  const auto inView = [](QWidget* widget, int width) {
    return widget->mapTo(widget->window(), QPoint(widget->width(), 0)).x() <= width;
  };
  for (const auto& [device, language] : {std::pair{&alice, "en"}, std::pair{&bob, "fr"}}) {
    ASSERT_TRUE(waitUntil([&] { return device->child<QWidget>("p2pChatPanel")->isVisibleTo(device->screen); }));
    for (const int width : {1100, 560}) {
      SCOPED_TRACE(std::string(language) + " " + std::to_string(width));
      device->window.window->resize(width, 1100);
      testing::processPendingEvents();
      auto* title = device->child<QLabel>("p2pChatTitle");
      EXPECT_LE(title->fontMetrics().horizontalAdvance(title->text()), title->width()) << "the title is cut off";
      EXPECT_TRUE(title->toolTip().contains(name));
      EXPECT_TRUE(inView(title, width));
      EXPECT_TRUE(inView(device->child<QWidget>("p2pChatToggle"), width)) << "the toggle is pushed out";
      EXPECT_TRUE(inView(device->child<QWidget>("p2pChatSend"), width)) << "the send button is pushed out";
      if (device == &bob) {
        QWidget* dialog = bob.dialog("p2pFileRequestDialog");
        ASSERT_NE(dialog, nullptr);
        auto* from = dialog->findChild<QLabel*>("p2pFileRequestFrom");
        ASSERT_NE(from, nullptr);
        EXPECT_LE(wrappedTextWidth(from), from->contentsRect().width()) << "the name runs out of its line";
        EXPECT_TRUE(QString(from->text()).remove(QChar(0x200B)).contains(name));
        for (const char* button : {"p2pFileAccept", "p2pFileReject"})
          EXPECT_TRUE(inView(dialog->findChild<QWidget*>(button), width)) << button << " is pushed out";
      }
      device->shot(QString("p2p_chat_long_name_%1_%2").arg(language).arg(width));
    }
  }
  bob.dialog("p2pFileRequestDialog")->findChild<QPushButton*>("p2pFileReject")->click();
}

// The chat's failures in a French window: each toast is French, its cause
// included, and nothing on the window is a catalogue text left in English.
TEST_F(P2pChatScreenTest, TheChatsFailuresAreToldInTheWindowsLanguage) {
  alice.trust(bob);
  bob.trust(alice);
  meet();
  ASSERT_TRUE(waitUntil([&] { return alice.session().peerProven() && bob.session().peerProven(); }, 60000));
  QTemporaryDir files;
  const QString big = files.path() + "/too-big.bin";
  utils::writeFile(big.toStdString(), Bytes{});
  fs::resize_file(big.toStdString(), 257ull * 1024 * 1024);  // sparse: no disk space taken
  struct Case {
    const char* name;
    std::function<void()> act;
    const char* toast;
  };
  for (const Case& c : std::vector<Case>{{"file too large", [&] { bob.screen->chat()->offerFile(big); },
                                          "Erreur lors du choix du fichier\u00a0: le fichier dépasse 256\u00a0Mo"},
                                         {"after disconnecting",
                                          [&] {
                                            bob.child<QPushButton>("p2pDisconnect")->click();
                                            ASSERT_TRUE(waitUntil([&] { return !bob.session().peerDeviceId(); }));
                                            bob.screen->chat()->sendMessage("Bonjour");
                                          },
                                          "Non connecté à l'autre appareil"}}) {
    SCOPED_TRACE(c.name);
    c.act();
    EXPECT_TRUE(waitUntil([&] { return bob.toasted(QString::fromUtf8(c.toast)); }));
    QStringList english = testing::EnglishCatalogueScan().findIn(bob.window.window.get());
    // The status line is English on purpose.
    english.removeIf([&](const QString& entry) { return entry.endsWith(": " + bob.session().status()); });
    EXPECT_TRUE(english.isEmpty()) << english.join(" | ").toStdString();
    bob.shot(QStringLiteral("p2p_chat_failure_fr_") + QString::fromUtf8(c.name).replace(' ', '_'));
  }
}

TEST_F(P2pChatScreenTest, ADeviceRemovedOnTheTrustedDevicesScreenMustBeTrustedAgain) {
  alice.trust(bob);
  bob.trust(alice);
  // Alice removes Bob on her trusted devices screen.
  openTrustedDevicesScreen(alice.window.rootPage, ScreenNavTrail::hub("Application Settings"));
  TrustedDevicesScreen* devices = nullptr;
  ASSERT_TRUE(waitUntil([&] {
    devices = qobject_cast<TrustedDevicesScreen*>(alice.window.navigator->topPage());
    return devices && !devices->isLoading();
  }));
  ASSERT_EQ(devices->devices().size(), 1u);
  devices->removeDevice(devices->devices().front().deviceId);
  QWidget* confirm = nullptr;
  ASSERT_TRUE(waitUntil([&] {
    auto* layer = qobject_cast<ModalLayer*>(alice.window.host->topEntry(OverlayLayer::Dialogs));
    if (!layer) return false;
    for (auto* button : layer->findChildren<QPushButton*>())
      if (button->text() == "Remove") confirm = button;
    return confirm != nullptr;
  }));
  testing::processPendingEvents();
  static_cast<QPushButton*>(confirm)->click();
  ASSERT_TRUE(waitUntil([&] { return !devices->isLoading() && devices->devices().empty(); }));
  EXPECT_TRUE((*alice.services)->trustManager().getTrustedDevices().empty());
  alice.window.navigator->pop();
  testing::processPendingEvents();

  // Bob comes back: Alice is asked again, refuses, and nothing connects.
  meet();
  ASSERT_TRUE(waitUntil([&] { return alice.dialog("trustDialog") != nullptr; }, 30000));
  alice.dialog("trustDialog")->findChild<QPushButton*>("trustDecline")->click();
  ASSERT_TRUE(waitUntil([&] { return !alice.session().peerDeviceId(); }));
  EXPECT_FALSE(alice.session().peerProven());
  EXPECT_FALSE(bob.session().peerProven());
  EXPECT_FALSE(
      (*alice.services)
          ->trustManager()
          .isDeviceTrusted(
              (*bob.services)->trustManager().getIdentityForSharing(*(*bob.services)->settings().settings()).deviceId));
}

}  // namespace
}  // namespace ostrel
