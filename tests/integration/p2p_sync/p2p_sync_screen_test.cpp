// The session screen between two windows, one English and one French, over
// the real signalling server: each state a user passes through, the trust
// dialog and the offer to assign a user, a vault, chat lines and a file
// exchanged, scanned join codes, answers to direct requests, rendered to
// build/screenshots.

#include "app/p2p_sync/p2p_sync_screen.h"

#include <gtest/gtest.h>

#include <QClipboard>
#include <QDateTime>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSslConfiguration>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QToolButton>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <set>

#include "app/p2p_sync/trust_dialog.h"
#include "app/rights/trusted_devices_screen.h"
#include "app/sharing/qr_scan_screen.h"
#include "app/signaling/socket_io_client.h"
#include "app/sync/vault_sync_list_item.h"
#include "app/ui/navigation/modal_layer.h"
#include "app/ui/widgets/ostrel_styles.h"
#include "app/ui/widgets/ostrel_toast.h"
#include "core/controllers/controller.h"
#include "core/crypto/encryption.h"
#include "core/sync/device_identity.h"
#include "core/utils/files.h"
#include "core/vault/vault.h"
#include "core/vault/vault_list.h"
#include "platform/fake/queued_file_picker.h"
#include "tests/integration/p2p_sync/p2p_screen_device.h"
#include "tests/support/data_home_sandbox.h"
#include "tests/support/qt_wait.h"
#include "tests/support/recording_share_sheet.h"
#include "tests/support/screenshot.h"
#include "tests/support/signaling_test_server.h"
#include "tests/support/sync_test_doubles.h"
#include "tests/support/task_capture.h"
#include "tests/support/test_services.h"
#include "tests/support/ui_test_window.h"

namespace ostrel {
namespace {

using testing::waitUntil;
namespace fs = std::filesystem;

using testing::ScreenDevice;

// The settings hold one server and the screen is opened on another, so the session must refuse
// before it connects. Both names end in .invalid, a domain reserved never to resolve. The screen
// is left with the reconnect button and without the methods card.
TEST(P2pSyncScreenLocalTest, AnUnconfiguredServerShowsTheErrorAndConnectsNowhere) {
  ScreenDevice device("Alice", "en");
  device.useServer("wss://configured.invalid");
  device.open({.signalingUrl = "wss://other.invalid"});
  ASSERT_TRUE(waitUntil([&] { return device.session().status() == "Error: Signaling server not configured"; }));
  EXPECT_TRUE(device.shows("p2pReconnect"));
  EXPECT_FALSE(device.shows("p2pMethodsCard"));
  device.shot("p2p_sync_screen_failed");
  device.screen->closeScreen();
  EXPECT_TRUE(waitUntil([&] { return device.pushed->done; }));
}

// A machine without GStreamer's nice plug-in.
class IncompleteRtcStack : public platform::RtcLinkFactory {
 public:
  // Two missing names are enough for the screen to show its notice. As the stack is incomplete,
  // nothing may call create() afterwards, which is why that method fails the test.
  std::vector<std::string> missingComponents() override { return {"nicesrc", "nicesink"}; }
  std::unique_ptr<platform::RtcLink> create(platform::RtcConfiguration, platform::RtcLinkCallbacks) override {
    ADD_FAILURE() << "a link was made without its plug-ins";
    return nullptr;
  }
};

TEST(P2pSyncScreenLocalTest, MissingWebRtcPluginsAreNamedAndTheSessionKeepsTheRelay) {
  ScreenDevice device("Alice", "fr");
  device.useServer("ws://127.0.0.1:9");  // refused at once, on this machine
  P2PSyncScreen::Options options;
  AppServices* app = &**device.services;
  QWidget* context = device.window.window.get();
  // The usual dependencies are built first and only rtc is replaced, so the rest of the session
  // runs as it does in the application. The factory is called by the screen later, hence the
  // captured pointers to services and a window that the device owns.
  options.dependencies = [app, context] {
    P2pSyncSession::Dependencies d = p2pSessionDependencies(*app, context);
    d.rtc = std::make_shared<IncompleteRtcStack>();
    return d;
  };
  // The screen is built and pushed by hand because it needs options of its own. Storing it and the
  // captured result in the device lets the test go on as it would after open().
  device.screen = new P2PSyncScreen(std::move(options));
  device.pushed = testing::capture(device.window.navigator->push(device.screen));
  ASSERT_TRUE(waitUntil([&] { return device.shows("p2pMissingWebRtc"); }));
  EXPECT_EQ(device.screen->findChild<QLabel*>("p2pMissingWebRtc")->text(),
            "La synchronisation pair à pair nécessite les modules WebRTC de GStreamer");
  // The refused connection is an error, drawn red in either language.
  ASSERT_TRUE(waitUntil([&] { return device.session().state() == P2pSessionState::connectionError; }));
  // The session's state may change before the label is restyled, so the pending events run before
  // the style sheet is read.
  testing::processPendingEvents();
  EXPECT_TRUE(device.child<QLabel>("p2pStatus")->styleSheet().contains(style::qss(style::kErrorRed)))
      << device.session().status().toStdString();
  device.shot("p2p_sync_screen_missing_webrtc_fr");
  device.screen->closeScreen();
  EXPECT_TRUE(waitUntil([&] { return device.pushed->done; }));
}

// A stack whose first load takes as long as the test holds it, as GStreamer's
// first set-up runs its plug-in scanner.
class SlowLoadingRtcStack : public platform::RtcLinkFactory {
 public:
  // The first call blocks until release() or for five seconds, whichever comes first, and marks
  // the stack loaded in both cases. Later calls see loaded_ and return at once with an empty list,
  // which means that nothing is missing.
  std::vector<std::string> missingComponents() override {
    if (!loaded_) {
      // Stored before loading_ is set: a test that has seen loading() turn true can then read
      // loadedOnUiThread() and get the answer of this call, not the initial false.
      loadedOnUiThread_ = QThread::currentThread() == qApp->thread();
      loading_ = true;
      std::unique_lock lock(mutex_);
      // Bounded, so that a load on the UI thread fails the test instead of holding it.
      released_.wait_for(lock, std::chrono::seconds(5), [this] { return release_; });
      loaded_ = true;
    }
    return {};
  }
  // False until the first load is over. This tells a caller that asking for the missing components
  // now could block.
  bool answersAtOnce() const override { return loaded_; }
  std::unique_ptr<platform::RtcLink> create(platform::RtcConfiguration, platform::RtcLinkCallbacks) override {
    return nullptr;
  }
  void release() {
    {
      // The flag changes under the mutex that the waiting thread holds while it tests its
      // condition. Without the lock, the change and the notification could both fall between that
      // test and the start of the wait, and the load would sleep out its five seconds.
      const std::lock_guard lock(mutex_);
      release_ = true;
    }
    // Notified after the lock is let go, so the woken thread does not run straight into a mutex
    // that is still held.
    released_.notify_all();
  }
  bool loading() const { return loading_; }
  bool loadedOnUiThread() const { return loadedOnUiThread_; }

 private:
  std::mutex mutex_;
  std::condition_variable released_;
  bool release_ = false;
  // These three are atomic because the loading thread writes them while the test's thread polls
  // them without taking the mutex. release_ needs no atomic: it is read and written only under
  // mutex_.
  std::atomic<bool> loading_{false};
  std::atomic<bool> loaded_{false};
  std::atomic<bool> loadedOnUiThread_{false};
};

// A server added in the dialog opens the session screen on it, which loads
// the WebRTC stack: on a worker, the window handling events meanwhile (the
// stack's first load held the window some 0.3 s), and the session starts
// once it is loaded.
TEST(P2pSyncScreenLocalTest, TheWindowHandlesEventsWhileTheRtcStackLoads) {
  ScreenDevice device("Alice", "en");
  device.useServer("ws://127.0.0.1:9");  // refused at once, on this machine
  // Shared between the test, the factory lambda and the session's dependencies, so the stack lives
  // as long as any of them may still use it, a load on a worker included.
  auto stack = std::make_shared<SlowLoadingRtcStack>();
  P2PSyncScreen::Options options;
  options.inputs.signalingUrl = "ws://127.0.0.1:9";
  AppServices* app = &**device.services;
  QWidget* context = device.window.window.get();
  options.dependencies = [app, context, stack] {
    P2pSyncSession::Dependencies d = p2pSessionDependencies(*app, context);
    d.rtc = stack;
    return d;
  };
  device.screen = new P2PSyncScreen(std::move(options));
  device.pushed = testing::capture(device.window.navigator->push(device.screen));
  ASSERT_TRUE(waitUntil([&] { return stack->loading(); }));
  EXPECT_FALSE(stack->loadedOnUiThread());
  bool handled = false;
  // A timer of zero milliseconds fires only when the event loop turns, so handled stays false as
  // long as the UI thread is blocked.
  QTimer::singleShot(0, [&handled] { handled = true; });
  // The limit of two seconds lies well inside the five that the load waits at most. If the event
  // is handled in time, it was handled during the load and not after it.
  EXPECT_TRUE(waitUntil([&] { return handled; }, 2000)) << "the window handles no event while the stack loads";
  EXPECT_EQ(device.screen->session(), nullptr) << "the session started before the stack was loaded";
  // The server card shows meanwhile: its "+" is answered once the stack is in.
  device.click("p2pAddServer");
  testing::processPendingEvents();
  // The press has been taken but cannot be answered yet, as there is no session. The same press
  // must bring up the dialog after release(), without a second click.
  EXPECT_EQ(device.dialog("p2pAddServerDialog"), nullptr);
  stack->release();
  ASSERT_TRUE(waitUntil([&] { return device.screen->session() != nullptr; }));
  EXPECT_TRUE(waitUntil([&] { return device.dialog("p2pAddServerDialog") != nullptr; }))
      << "a press while the stack loaded was dropped";
  QTest::keyClick(device.dialog("p2pAddServerDialog"), Qt::Key_Escape);
  ASSERT_TRUE(waitUntil([&] { return device.dialog("p2pAddServerDialog") == nullptr; }));
  // The session did start on the address given in the options: its refused connection is what
  // brings this state.
  ASSERT_TRUE(waitUntil([&] { return device.session().state() == P2pSessionState::connectionError; }));
  device.screen->closeScreen();
  EXPECT_TRUE(waitUntil([&] { return device.pushed->done; }));
}

// The dialog is opened alone, without a session, once in each language. The peer's identity is
// generated, so its fingerprint and certificate belong together and the text shown can be worked
// out from the certificate.
TEST(TrustDialogTest, ShowsThePeerAndReportsOneDecision) {
  testing::TestServices services;
  for (const QString language : {"en", "fr"}) {
    testing::UiTestWindow w({640, 640}, language);
    const DeviceIdentity peer = DeviceIdentity::generate("Bob's laptop", 1'700'000'000'000);
    std::vector<bool> decisions;
    auto done = testing::capture(
        showTrustDialog(w.rootPage,
                        {QString::fromStdString(peer.deviceId), "Bob's laptop",
                         QString::fromStdString(peer.fingerprint), QString::fromStdString(peer.certificate)},
                        [&](bool trust) { decisions.push_back(trust); }));
    QWidget* dialog = nullptr;
    ASSERT_TRUE(waitUntil([&] {
      // The top entry may be absent or of another kind. The cast then gives null, dialog is set to
      // null and the wait goes on; when the wait succeeds, dialog already points to the widget.
      auto* layer = qobject_cast<ModalLayer*>(w.host->topEntry(OverlayLayer::Dialogs));
      return (dialog = layer ? layer->findChild<QWidget*>("trustDialog") : nullptr) != nullptr;
    }));
    // The expected text is computed from the certificate, not taken from the fingerprint handed to
    // the dialog. It is the full fingerprint, grouped for reading, that the user compares.
    const std::string full = DeviceIdentity::fullCertificateFingerprintHex(peer.certificate);
    EXPECT_EQ(dialog->findChild<QLabel*>("trustFingerprint")->text().toStdString(),
              DeviceIdentity::groupFingerprintHexForDisplay(full));
    testing::saveScreenshot(w.window.get(), "trust_dialog_" + language);
    auto* accept = dialog->findChild<QPushButton*>("trustAccept");
    accept->click();
    accept->click();  // the second press does nothing
    ASSERT_TRUE(waitUntil([&] { return done->done; }));
    // Exactly one entry: two presses of Accept gave one call with true, in each language, since
    // decisions is new on every pass.
    EXPECT_EQ(decisions, std::vector<bool>{true});
  }
  // Seven characters come back unchanged, while an id of eight already gets the ellipsis after its
  // eighth character.
  EXPECT_EQ(shortDeviceIdForDisplay("1234567"), "1234567");
  EXPECT_EQ(shortDeviceIdForDisplay("12345678"), "12345678…");
}

// The session code is whatever the server sends back: a hostile server's
// markup is shown as the characters it is, never drawn.
TEST(P2pSyncScreenHostileServerTest, TheSessionCodeIsShownAsPlainText) {
  if (const std::string why = testing::SignalingTestServer::skipReason(); !why.empty()) GTEST_SKIP() << why;
  // The image address is under .invalid, so even a label that did draw the markup would load
  // nothing from anywhere.
  const QString markup = "<img src=\"https://tracker.invalid/p.png\"><b>OWNED</b>";
  // The server is told to put this text where the session code belongs in its answer, so the
  // markup takes the same path as a real code.
  testing::SignalingTestServer hostile({.sessionCreatedCode = markup});
  ASSERT_TRUE(hostile.start());
  ScreenDevice device("Alice", "en");
  device.useServer(hostile.url());
  device.open();
  ASSERT_TRUE(waitUntil([&] { return device.session().serverReady(); }));
  device.click("p2pStartMaster");
  ASSERT_TRUE(waitUntil([&] { return device.shows("p2pCodeCard"); }));
  auto* code = device.child<QLabel>("p2pSessionCode");
  EXPECT_EQ(code->text(), markup);
  // The text alone proves little, as QLabel returns the string it was given whatever its format.
  // With the default format Qt guesses from the content, and a string with tags like these would
  // be drawn as rich text.
  EXPECT_EQ(code->textFormat(), Qt::PlainText);
  device.screen->closeScreen();
  EXPECT_TRUE(waitUntil([&] { return device.pushed->done; }));
}

// Two devices on one real signalling server, Alice's window in English and Bob's in French. SetUp
// only stores the server in their settings. Each test opens the screens itself, since many of them
// need to change the trust store or the settings beforehand.
class P2pSyncScreenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const std::string why = testing::SignalingTestServer::skipReason(); !why.empty()) GTEST_SKIP() << why;
    ASSERT_TRUE(server.start());
    alice.useServer(server.url());
    bob.useServer(server.url());
  }

  // Declared first, so it is set up before the server and the devices are built and goes only
  // after they are destroyed, members being destroyed in reverse order.
  testing::DataHomeSandbox sandbox{"p2p-screen"};
  testing::SignalingTestServer server;
  ScreenDevice alice{"Alice", "en"};
  ScreenDevice bob{"Bob", "fr"};
};

TEST(P2pSyncScreenLocalTest, WithoutAServerTheCardAsksForOneAndNothingElseShows) {
  for (const QString language : {"en", "fr"}) {
    ScreenDevice device("Alice", language);
    device.open();
    // A session exists even without a server. The screen is judged only once it is there, or the
    // hidden parts could be missing just because nothing has been built yet.
    ASSERT_TRUE(waitUntil([&] { return device.screen->session() != nullptr; }));
    testing::processPendingEvents();
    EXPECT_TRUE(device.shows("p2pSelectServerFirst"));
    EXPECT_EQ(device.child<QLabel>("p2pSelectServerFirst")->text(), "Please select a server to continue");
    EXPECT_EQ(device.child<QLabel>("p2pServerHeading")->text(),
              language == "fr" ? "Serveur de connexion des appareils" : "Device connection server");
    for (const char* hidden : {"p2pStatus", "p2pReconnect", "p2pMethodsCard", "p2pCodeCard", "p2pPeerPanel"})
      EXPECT_FALSE(device.shows(hidden)) << hidden;
    // There is no server to edit, but adding one must be possible, as it is the way out of this
    // state.
    EXPECT_FALSE(device.child<QAbstractButton>("p2pEditServer")->isEnabled());
    EXPECT_TRUE(device.child<QAbstractButton>("p2pAddServer")->isEnabled());
    device.shot("p2p_sync_screen_no_server_" + language);
    device.screen->closeScreen();
    EXPECT_TRUE(waitUntil([&] { return device.pushed->done; }));
  }
}

// The field is filled in three ways, by keys, by paste and by an insertion in the middle, because
// each reaches the text differently. The same filter must hold in all of them: capitals, no
// characters outside the codes' alphabet, six characters at most.
TEST(P2pSyncScreenLocalTest, TheCodeFieldTakesOnlyTheCodesAlphabetInCapitals) {
  ScreenDevice device("Alice", "en");
  device.open();
  ASSERT_TRUE(waitUntil([&] { return device.screen->session() != nullptr; }));
  auto* field = device.child<QLineEdit>("p2pCodeInput");
  ASSERT_NE(field, nullptr);
  EXPECT_EQ(field->placeholderText(), "KM3P78");
  struct Case {
    const char* typed;
    const char* kept;
  };
  // In "iloU01" no character belongs to the alphabet, so the field stays empty. "ab2-9z" loses its
  // dash and becomes AB29Z, and the seventh character of "km3p78x" finds no room.
  for (const Case& c :
       std::vector<Case>{{"k m3p", "KM3P"}, {"iloU01", ""}, {"ab2-9z", "AB29Z"}, {"km3p78x", "KM3P78"}}) {
    field->clear();
    field->setFocus();
    // keyClicks sends one key press after another, so every character meets the filter on its own,
    // with the text kept so far already in the field.
    QTest::keyClicks(field, c.typed);
    EXPECT_EQ(field->text(), c.kept) << c.typed;
  }
  // A paste is filtered, never refused: the code's letters stay.
  for (const Case& c : std::vector<Case>{{" KM3P78", "KM3P78"},
                                         {"KM3-P78", "KM3P78"},
                                         {"km3 p78\n", "KM3P78"},
                                         {"Code: KM3P78", "CDEKM3"},
                                         {"KM3P78X2", "KM3P78"}}) {
    field->clear();
    QGuiApplication::clipboard()->setText(QString::fromUtf8(c.typed));
    // The filter runs before the cut to six. "Code: KM3P78" loses the o, the colon and the space,
    // which leaves CDEKM3P78, and the first six of these are CDEKM3. Words in front of a code
    // therefore take up places of the code itself.
    field->paste();
    EXPECT_EQ(field->text(), c.kept) << c.typed;
  }
  // Into the middle of a code: the cursor stays after what was put in.
  field->setText("KM78");
  field->setCursorPosition(2);
  // Of the four characters put in at position 2, the space and the dash fall out and p becomes P.
  // Two remain, so KM78 becomes KM3P78 and the cursor stands at 2 + 2 = 4, not at 6.
  field->insert(" 3-p");
  EXPECT_EQ(field->text(), "KM3P78");
  EXPECT_EQ(field->cursorPosition(), 4);
  device.screen->closeScreen();
  EXPECT_TRUE(waitUntil([&] { return device.pushed->done; }));
}

// The connection to the server works, but the credentials for the relay are refused. That shows
// only when a session is started, so both windows first reach the ready state and fail after the
// click on Start.
TEST_F(P2pSyncScreenTest, AFailedRelayCredentialsFetchOffersToReconnectInEitherLanguage) {
  for (ScreenDevice* device : {&alice, &bob}) {
    const bool french = device == &bob;
    SCOPED_TRACE(french ? "fr" : "en");
    device->open({}, /*relayCredentials=*/false);
    ASSERT_TRUE(waitUntil([&] { return device->session().serverReady(); }));
    device->click("p2pStartMaster");
    // This failure ends in the disconnected state and not in connectionError, and the status label
    // must carry the matching word.
    ASSERT_TRUE(waitUntil([&] { return device->session().state() == P2pSessionState::disconnected; }));
    EXPECT_EQ(device->child<QLabel>("p2pStatus")->text(), french ? "Déconnecté" : "Disconnected");
    EXPECT_TRUE(device->shows("p2pReconnect"));
    EXPECT_FALSE(device->session().isJoining());
    EXPECT_TRUE(device->toasts().contains(
        french ? "Impossible d’obtenir les identifiants de relais auprès du serveur. Vérifiez la connexion et la "
                 "configuration du serveur."
               : "Could not get relay credentials from the server. Check your connection and server settings."));
    device->shot(french ? "p2p_sync_screen_relay_failed_fr" : "p2p_sync_screen_relay_failed_en");
    device->click("p2pReconnect");
    // The credentials are still refused, yet the session becomes ready again: connecting to the
    // server does not need them. The methods card returns and the reconnect button goes.
    ASSERT_TRUE(waitUntil([&] { return device->session().serverReady(); }));
    EXPECT_FALSE(device->shows("p2pReconnect"));
    EXPECT_TRUE(device->shows("p2pMethodsCard"));
  }
}

// A device driven by hand on the server, which answers Bob's direct requests
// as the test says.
class HandDevice {
 public:
  HandDevice(const QString& url, std::string deviceId) : deviceId_(std::move(deviceId)), socket_(QUrl(url)) {
    // Both handlers are registered before connectToServer(), so no request can arrive unheard.
    // They capture this, and the socket is a member, so the device must stay where it was built.
    socket_.on(QStringLiteral("sync_request"), [this](const SocketIoClient::Args& args, const SocketIoClient::Ack&) {
      // A payload that is no object or has no requestId is passed over. The id is kept as the JSON
      // value that came in, whatever its type, and goes back unchanged in the answer.
      if (!args.empty() && args.front().is_object())
        if (const auto* id = args.front().as_object().if_contains("requestId")) requests.push_back(*id);
    });
    socket_.on(QStringLiteral("check_availability_query"),
               [this](const SocketIoClient::Args& args, const SocketIoClient::Ack&) {
                 if (!args.empty() && args.front().is_object())
                   if (const auto* id = args.front().as_object().if_contains("requestId")) queries.push_back(*id);
               });
    socket_.connectToServer();
  }

  // Meant to be polled with waitUntil. It returns false until the socket is connected, then sends
  // the registration once, and returns true when the server's acknowledgement has run the
  // callback.
  bool registered() {
    if (!socket_.isConnected()) return false;
    if (!asked_) {
      // Set before sending, so the polls that come before the acknowledgement do not register the
      // device again.
      asked_ = true;
      socket_.emitEvent(QStringLiteral("register_device"), {boost::json::object{{"deviceId", deviceId_}}},
                        [this](SocketIoClient::Args) { registered_ = true; });
    }
    return registered_;
  }
  void answer(const QString& event, boost::json::object payload) {
    // Answers the latest request. At least one must have arrived, because back() on an empty
    // vector is undefined; the tests therefore wait for requests to grow before they call this.
    payload["requestId"] = requests.back();
    socket_.emitEvent(event, {std::move(payload)});
  }

  // Says it is online to the last availability query.
  void answerAvailability() {
    // Needs a query that has already arrived, for the same reason as answer(). The device id tells
    // the asking side which of its trusted devices is online.
    socket_.emitEvent(QStringLiteral("check_availability_response"),
                      {boost::json::object{{"requestId", queries.back()}, {"deviceId", deviceId_}}});
  }

  // Both lists only grow unless a test clears them. The tests note the size beforehand and wait
  // for one more, which tells a new request or query from the earlier ones.
  std::vector<boost::json::value> requests;
  std::vector<boost::json::value> queries;

 private:
  std::string deviceId_;
  SocketIoClient socket_;
  bool asked_ = false;
  bool registered_ = false;
};

// Bob asks a device that the test plays by hand, once for each kind of answer. After every one the
// request must be over and his session ready, as the next case is sent from the same session
// without opening it again.
TEST_F(P2pSyncScreenTest, EachAnswerToADirectRequestIsToldInTheScreensLanguageAndEndsTheRequest) {
  HandDevice hand(server.url(), "hand-device");
  ASSERT_TRUE(waitUntil([&] { return hand.registered(); }));
  bob.open();
  ASSERT_TRUE(waitUntil([&] { return bob.session().serverReady(); }));
  struct Case {
    const char* event;  // the hand's answer; none: nobody has that id
    const char* reason;
    const char* toast;
  };
  // An empty reason means that the payload carries none. A refusal without a reason and one with
  // peer_init_failed both get the general text; only untrusted and busy have a text of their own.
  const std::vector<Case> cases{
      {"sync_request_decline", "untrusted", "Cet appareil ne vous a pas dans sa liste d'appareils de confiance"},
      {"sync_request_decline", "busy", "Cet appareil est occupé par une autre synchronisation"},
      {"sync_request_decline", "", "Demande de synchronisation refusée"},
      {"sync_request_decline", "peer_init_failed", "Demande de synchronisation refusée"},
      {"sync_request_expire", "", "Demande de synchronisation expirée"},
      // The asked device's window closes before it answers.
      {"sync_request_leave", "", "L'autre appareil a quitté la session"},
      {nullptr, "", "Impossible de joindre l'appareil"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.event ? c.event : "offline") + " " + c.reason);
    // The requests of earlier cases stay in the list, so the new one is recognised by the count
    // going up by one.
    const std::size_t asked = hand.requests.size();
    // In the last case nobody is registered under the id. The hand receives nothing, and the
    // refusal has to come without any answer from it.
    bob.session().sendSyncRequest(c.event ? "hand-device" : "nobody-device");
    if (c.event) {
      ASSERT_TRUE(waitUntil([&] { return hand.requests.size() == asked + 1; }));
      EXPECT_TRUE(bob.session().isSyncRequestPending());
      EXPECT_TRUE(bob.shows("p2pCancelRequest"));
      EXPECT_EQ(bob.child<QLabel>("p2pRequestingSync")->text(), "Demande de synchronisation avec hand-device…");
      if (std::string(c.reason) == "untrusted") bob.shot("p2p_sync_screen_requesting_fr");
      boost::json::object payload;
      if (*c.reason) payload["reason"] = c.reason;
      hand.answer(c.event, std::move(payload));
    }
    // Two answers share a text: the request ending tells this one from the last.
    ASSERT_TRUE(waitUntil([&] {
      // The toast alone is not enough. Two cases in a row expect the same words, and the text of
      // the earlier one would satisfy the check before the new answer has arrived.
      return !bob.session().isSyncRequestPending() && bob.toasts().contains(QString::fromUtf8(c.toast));
    })) << bob.toasts().join(" | ").toStdString();
    EXPECT_FALSE(bob.session().isJoining());
    EXPECT_TRUE(bob.session().serverReady());
    EXPECT_FALSE(bob.shows("p2pCancelRequest"));
  }
}

// What the screen shows in each state of a session, in both languages and
// at two widths: the parts listed show, every other one of them does not.
TEST_F(P2pSyncScreenTest, EachStateShowsItsOwnPartsInBothLanguages) {
  HandDevice hand(server.url(), "hand-device");
  ASSERT_TRUE(waitUntil([&] { return hand.registered(); }));
  // Every part that depends on the session's state. A part that a state does not name must be
  // hidden, so a new one added here is checked against all the states below.
  const std::vector<const char*> parts{"p2pStatus",        "p2pMethodsCard",   "p2pCodeCard",
                                       "p2pJoinQr",        "p2pCancelSession", "p2pRequestingSync",
                                       "p2pCancelRequest", "p2pReconnect",     "p2pPeerPanel"};
  // Goes through the whole list each time. For the idle state, the status and the methods card
  // must show and the seven others must not.
  const auto expectShown = [&](ScreenDevice& device, std::set<std::string> shown) {
    for (const char* part : parts) EXPECT_EQ(device.shows(part), shown.contains(part)) << part;
  };
  for (const auto& [language, size] : std::vector<std::pair<QString, QSize>>{
           {"en", {1100, 760}}, {"fr", {1100, 760}}, {"en", {560, 760}}, {"fr", {560, 760}}}) {
    SCOPED_TRACE(language.toStdString() + " " + std::to_string(size.width()));
    // Separates the pictures by width: the French window of 1100 gives the tag "fr", the one of
    // 560 gives "fr_narrow".
    const QString tag = language + (size.width() < 1000 ? "_narrow" : "");
    ScreenDevice device("Alice", language, size);
    device.useServer(server.url());
    device.open();
    ASSERT_TRUE(waitUntil([&] { return device.session().serverReady(); }));
    // The identity is loaded apart from the connection. Both are waited for, so that the card is
    // judged in its settled state.
    ASSERT_TRUE(waitUntil([&] { return device.session().deviceIdentity() != nullptr; }));
    expectShown(device, {"p2pStatus", "p2pMethodsCard"});
    EXPECT_TRUE(device.child<QWidget>("p2pMethodsCard")->isEnabled());
    device.shot("p2p_sync_screen_state_idle_" + tag);

    device.click("p2pStartMaster");
    ASSERT_TRUE(waitUntil([&] { return device.session().sessionCode().has_value(); }));
    // The code may be set in the session before the widgets follow, so the events run before the
    // parts are compared.
    testing::processPendingEvents();
    expectShown(device, {"p2pStatus", "p2pCodeCard", "p2pJoinQr", "p2pCancelSession"});
    device.shot("p2p_sync_screen_state_code_" + tag);
    device.click("p2pCancelSession");
    ASSERT_TRUE(waitUntil([&] { return device.session().serverReady(); }));

    device.session().sendSyncRequest("hand-device");
    // Waits for both ends: the request has reached the hand and is pending on the screen. One of
    // the two alone could hold while the other is still on its way.
    ASSERT_TRUE(waitUntil([&] { return !hand.requests.empty() && device.session().isSyncRequestPending(); }));
    testing::processPendingEvents();
    expectShown(device, {"p2pStatus", "p2pRequestingSync", "p2pCancelRequest"});
    device.shot("p2p_sync_screen_state_requesting_" + tag);
    device.click("p2pCancelRequest");
    ASSERT_TRUE(waitUntil([&] { return device.session().serverReady(); }));
    // The same hand serves all four passes. If the old request stayed, the wait for a non-empty
    // list would be satisfied at once in the next pass, before its request had arrived.
    hand.requests.clear();
    expectShown(device, {"p2pStatus", "p2pMethodsCard"});

    device.screen->closeScreen();
    ASSERT_TRUE(waitUntil([&] { return device.pushed->done; }));
  }
}

// A trusted device online on the server: the list says it is checking, then
// names the device with its button once it answers.
TEST_F(P2pSyncScreenTest, TheDeviceListChecksThenNamesTheTrustedDeviceOnline) {
  // The hand registers under the generated identity's device id. This makes it the device that
  // Alice and Bob trust, without a second window being needed.
  const DeviceIdentity laptop = DeviceIdentity::generate("Bob's laptop", QDateTime::currentMSecsSinceEpoch());
  HandDevice hand(server.url(), laptop.deviceId);
  ASSERT_TRUE(waitUntil([&] { return hand.registered(); }));
  struct Case {
    ScreenDevice* device;
    const char* checking;
    const char* syncWith;
  };
  for (const Case& c : std::vector<Case>{{&alice, "Checking availability…", "Sync with"},
                                         {&bob, "Vérification de la disponibilité…", "Synchroniser avec"}}) {
    ScreenDevice& device = *c.device;
    SCOPED_TRACE(c.syncWith);
    // Trust comes before open(), because the check made at the opening asks only about the devices
    // trusted by then.
    device.app().trustManager().trustDevice(laptop.deviceId, laptop.deviceName, laptop.certificate, laptop.fingerprint);
    const std::size_t asked = hand.queries.size();
    device.open();
    // The hand has the query but has not answered, which keeps the check under way while the
    // labels are read and the picture is taken.
    ASSERT_TRUE(waitUntil([&] { return hand.queries.size() == asked + 1; }));
    testing::processPendingEvents();
    ASSERT_TRUE(device.shows("p2pCheckingAvailability"));
    EXPECT_EQ(device.child<QWidget>("p2pCheckingAvailability")->findChildren<QLabel*>().back()->text(), c.checking);
    EXPECT_FALSE(device.shows("p2pNoDevices"));
    EXPECT_FALSE(device.shows("p2pRefreshDevices"));
    device.shot(QStringLiteral("p2p_sync_screen_checking_") + (&device == &bob ? "fr" : "en"));

    // Only now does the device count as online. Its row must replace the checking line, not stand
    // beside it.
    hand.answerAvailability();
    ASSERT_TRUE(waitUntil([&] { return device.shows("p2pAvailableDevice"); }));
    auto* row = device.child<QWidget>("p2pAvailableDevice");
    QStringList texts;
    for (QLabel* label : row->findChildren<QLabel*>()) texts << label->text();
    EXPECT_TRUE(texts.contains("Bob's laptop")) << texts.join(" | ").toStdString();
    EXPECT_EQ(row->findChild<QPushButton*>("p2pSyncWith")->text(), c.syncWith);
    EXPECT_FALSE(device.shows("p2pCheckingAvailability"));
    EXPECT_FALSE(device.shows("p2pNoDevices"));
    // Checks are spaced: the next one only after a while.
    auto* refresh = device.child<QPushButton>("p2pRefreshDevices");
    EXPECT_FALSE(refresh->isEnabled());
    device.shot(QStringLiteral("p2p_sync_screen_device_online_") + (&device == &bob ? "fr" : "en"));
    // ... and "Refresh" comes back when that while is over, so that a device
    // that comes online later can be looked for.
    ASSERT_TRUE(waitUntil([&] { return refresh->isEnabled(); }, 10000));
    refresh->click();
    // Two more queries than at the start of the pass: one from opening the screen and one from the
    // click. A button that looked enabled but sent nothing would leave the count at one.
    EXPECT_TRUE(waitUntil([&] { return hand.queries.size() == asked + 2; }));
    device.screen->closeScreen();
    ASSERT_TRUE(waitUntil([&] { return device.pushed->done; }));
  }
}

// Refresh pressed while the trusted devices load slowly (a key store that
// takes its time) shows the check under way at once: never an enabled-
// looking Refresh whose presses do nothing.
TEST_F(P2pSyncScreenTest, ARefreshWhoseTrustedDevicesLoadSlowlyShowsTheCheckAtOnce) {
  const DeviceIdentity laptop = DeviceIdentity::generate("Bob's laptop", QDateTime::currentMSecsSinceEpoch());
  HandDevice hand(server.url(), laptop.deviceId);
  ASSERT_TRUE(waitUntil([&] { return hand.registered(); }));
  alice.app().trustManager().trustDevice(laptop.deviceId, laptop.deviceName, laptop.certificate, laptop.fingerprint);
  alice.open();
  // The query of the opening is left unanswered on purpose, so this first check has to come to an
  // end by itself.
  ASSERT_TRUE(waitUntil([&] { return hand.queries.size() == 1; }));
  auto* refresh = alice.child<QPushButton>("p2pRefreshDevices");
  // The long limit covers both the unanswered check and the pause before another one is allowed.
  // The button must be visible as well as enabled, since a hidden one can be enabled too.
  ASSERT_TRUE(waitUntil([&] { return alice.shows("p2pRefreshDevices") && refresh->isEnabled(); }, 15000));

  // From here on, reads of the trust store block until release(), as with a slow key store.
  alice.trustStoreGate->hold();
  refresh->click();
  // A read waiting at the gate proves that the click has got as far as the store. Without this the
  // next checks might look at the screen before the refresh had begun.
  ASSERT_TRUE(waitUntil([&] { return alice.trustStoreGate->waiting() >= 1; }));
  testing::processPendingEvents();
  EXPECT_TRUE(alice.shows("p2pCheckingAvailability"));
  // Either way of blocking a press is accepted, a hidden button or a disabled one. Only a visible
  // and enabled one is wrong.
  EXPECT_FALSE(alice.shows("p2pRefreshDevices") && refresh->isEnabled()) << "Refresh looks usable but does nothing";
  alice.trustStoreGate->release();
  // The held refresh goes on after the release and sends its query, the second after that of the
  // opening. The press was delayed, not lost.
  EXPECT_TRUE(waitUntil([&] { return hand.queries.size() == 2; }));
  alice.screen->closeScreen();
  ASSERT_TRUE(waitUntil([&] { return alice.pushed->done; }));
}

// A Refresh that can ask nothing says why in the window's language, instead
// of leaving only "No trusted devices available": the trusted devices cannot
// be read now, or this device's identity never could be.
TEST_F(P2pSyncScreenTest, ARefreshThatCanAskNothingSaysWhy) {
  const DeviceIdentity laptop = DeviceIdentity::generate("Bob's laptop", QDateTime::currentMSecsSinceEpoch());
  HandDevice hand(server.url(), laptop.deviceId);
  ASSERT_TRUE(waitUntil([&] { return hand.registered(); }));
  alice.app().trustManager().trustDevice(laptop.deviceId, laptop.deviceName, laptop.certificate, laptop.fingerprint);
  struct Case {
    bool identityLoaded;
    const char* says;
  };
  // The two cases differ in when the store stops answering. In the first it works at the opening
  // and fails before the refresh; in the second it fails from the start, so the identity is never
  // loaded.
  const Case cases[] = {
      {true, "The trusted devices could not be read: nothing was checked"},
      {false, "This device's sync identity is not available"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.says);
    hideOstrelToast();  // the last case's
    // Set before open(), because the identity is read when the session starts. The flag is still
    // true from the first case when the second begins.
    alice.trustStoreFails->store(!c.identityLoaded);
    const std::size_t asked = hand.queries.size();
    alice.open();
    ASSERT_TRUE(waitUntil([&] { return alice.session().serverReady(); }));
    // Without an identity the opening sends no query, so there is none to wait for in the second
    // case.
    if (c.identityLoaded) {
      ASSERT_TRUE(waitUntil([&] { return hand.queries.size() == asked + 1; }));
    }
    auto* refresh = alice.child<QPushButton>("p2pRefreshDevices");
    ASSERT_TRUE(waitUntil([&] { return alice.shows("p2pRefreshDevices") && refresh->isEnabled(); }, 15000));
    // A check that the user did not ask for fails silently. Only the press on Refresh below may
    // bring a message.
    EXPECT_TRUE(alice.toasts().isEmpty())
        << "the check at the start says nothing: " << alice.toasts().join(" | ").toStdString();

    // Takes effect in the first case only, where the identity is loaded by now and the list of
    // devices is what can no longer be read.
    alice.trustStoreFails->store(true);
    refresh->click();
    ASSERT_TRUE(waitUntil([&] { return alice.toasts().contains(c.says); })) << alice.toasts().join(" | ").toStdString();
    EXPECT_FALSE(alice.session().isCheckingAvailability());
    EXPECT_TRUE(alice.shows("p2pRefreshDevices"));
    testing::processPendingEvents();
    // With the identity loaded the count stands at asked + 1, the query of the opening; without
    // it, at asked. In neither case has the refresh added one.
    EXPECT_EQ(hand.queries.size(), asked + (c.identityLoaded ? 1 : 0));
    alice.shot(QString("p2p_sync_screen_refresh_cannot_ask_") + (c.identityLoaded ? "devices" : "identity"));
    alice.screen->closeScreen();
    ASSERT_TRUE(waitUntil([&] { return alice.pushed->done; }));
  }
}

// A server added while connected to another is the one connected to: the
// screen no longer says "Connected to server" of the old one, and the rows
// that the old server listed go with it.
TEST_F(P2pSyncScreenTest, AServerAddedWhileConnectedIsTheOneTheScreenConnectsTo) {
  const DeviceIdentity laptop = DeviceIdentity::generate("Bob's laptop", QDateTime::currentMSecsSinceEpoch());
  HandDevice hand(server.url(), laptop.deviceId);
  ASSERT_TRUE(waitUntil([&] { return hand.registered(); }));
  alice.app().trustManager().trustDevice(laptop.deviceId, laptop.deviceName, laptop.certificate, laptop.fingerprint);
  alice.open();
  ASSERT_TRUE(waitUntil([&] { return !hand.queries.empty(); }));
  hand.answerAvailability();
  // The row of the old server must be on the screen first, or its absence at the end would prove
  // nothing.
  ASSERT_TRUE(waitUntil([&] { return alice.shows("p2pAvailableDevice"); }));

  const QString added = "ws://127.0.0.1:9";  // refused at once, on this machine
  alice.session().saveServer({added.toStdString(), false, false}, std::nullopt);
  // Read straight after the call, without a wait: the new selection and the emptied device list
  // take effect at once, before the connection has been tried.
  EXPECT_EQ(alice.session().selectedServerUrl(), added);
  EXPECT_TRUE(alice.session().availableDeviceIds().empty());
  // The refused address ends in a failure that the screen shows. The earlier connection must not
  // come back in its place, so the session is not ready and only the reconnect button is offered.
  ASSERT_TRUE(waitUntil([&] { return alice.session().failureShown(); })) << alice.session().status().toStdString();
  EXPECT_FALSE(alice.session().serverReady());
  EXPECT_FALSE(alice.shows("p2pMethodsCard"));
  EXPECT_FALSE(alice.shows("p2pAvailableDevice"));
  EXPECT_TRUE(alice.shows("p2pReconnect"));
  alice.screen->closeScreen();
  EXPECT_TRUE(waitUntil([&] { return alice.pushed->done; }));
}

// A scanned code for a server that is not stored: the rows that the old
// server listed go, and "Sync with" sends nothing to the new server.
TEST_F(P2pSyncScreenTest, RowsBelongToTheServerThatListedThem) {
  const DeviceIdentity laptop = DeviceIdentity::generate("Bob's laptop", QDateTime::currentMSecsSinceEpoch());
  HandDevice hand(server.url(), laptop.deviceId);
  ASSERT_TRUE(waitUntil([&] { return hand.registered(); }));
  alice.app().trustManager().trustDevice(laptop.deviceId, laptop.deviceName, laptop.certificate, laptop.fingerprint);
  alice.open();
  ASSERT_TRUE(waitUntil([&] { return !hand.queries.empty(); }));
  hand.answerAvailability();
  ASSERT_TRUE(waitUntil([&] { return alice.shows("p2pAvailableDevice"); }));

  // The payload names a server and a code. It is accepted although the settings do not hold this
  // server, which is then only remembered as unsaved.
  ASSERT_TRUE(alice.session().applyScannedJoinPayload({"wss://127.0.0.1:9", "KM3P78"}));
  EXPECT_EQ(alice.session().unsavedScannedServer(), "wss://127.0.0.1:9");
  EXPECT_TRUE(alice.session().availableDeviceIds().empty());
  testing::processPendingEvents();
  EXPECT_FALSE(alice.shows("p2pAvailableDevice"));
  // Asks for the device by its id, as a row still on the screen would. The session must refuse
  // without recording a target, because that device was listed by the other server.
  alice.session().sendSyncRequest(QString::fromStdString(laptop.deviceId));
  EXPECT_FALSE(alice.session().isSyncRequestPending());
  EXPECT_FALSE(alice.session().syncRequestTargetId());
  alice.screen->closeScreen();
  EXPECT_TRUE(waitUntil([&] { return alice.pushed->done; }));
}

// The shell's section, once opened and then left for another section, stays
// alive but hidden: an invitation accepted meanwhile is not taken by it (no
// screen would show it), and a session screen of its own opens instead.
TEST_F(P2pSyncScreenTest, AHiddenSectionLeavesAnAcceptedRequestToAScreenOfItsOwn) {
  AppServices& app = **alice.services;
  // The settings in use are shared, so a copy is changed and saved in their place. The manager
  // takes the new server list up only at refreshFromSettings().
  auto settings = std::make_shared<Settings>(*app.settings().settings());
  settings->signalingServers = {{server.url().toStdString(), true, false}};  // her manager hears requests
  app.settings().saveSettings(settings);
  app.signalingConnections().refreshFromSettings();
  const auto identity = [](ScreenDevice& d) {
    return (*d.services)->trustManager().getIdentityForSharing(*(*d.services)->settings().settings());
  };
  const SharedIdentity aliceId = identity(alice);
  const SharedIdentity bobId = identity(bob);
  // Trust goes both ways: Bob looks only for devices he trusts, and Alice's side must know Bob for
  // his request to get as far as the question.
  app.trustManager().trustDevice(bobId.deviceId, bobId.deviceName, bobId.certificate, bobId.fingerprint);
  (*bob.services)
      ->trustManager()
      .trustDevice(aliceId.deviceId, aliceId.deviceName, aliceId.certificate, aliceId.fingerprint);
  auto dialogs = std::make_shared<testing::ScriptedInviteDialogs>();
  SyncIncomingRequestCoordinator& requests = app.syncIncomingRequests();
  requests.setDialogs(dialogs);
  // The coordinator's calls to the window are replaced by one that reports success at once and one
  // that does nothing, so no real window has to come to the front.
  requests.setWindowCalls([]() -> QCoro::Task<bool> { co_return true; }, [] {});
  alice.addVault("Work");  // a request waits for an open vault
  std::vector<PendingAcceptedSync> opened;
  // Records the accepted request and opens nothing. An entry in opened therefore means that the
  // coordinator wanted a new screen and did not leave the request to the hidden one.
  requests.setOpenSyncScreen([&](const QString&, const PendingAcceptedSync& pending) { opened.push_back(pending); });

  alice.open({}, true, true);
  ASSERT_TRUE(waitUntil([&] { return alice.session().serverReady(); }));
  alice.screen->hide();  // another section is shown
  bob.open();
  ASSERT_TRUE(
      waitUntil([&] { return bob.session().serverReady() && app.signalingConnections().isConnected(server.url()); }));
  QPushButton* syncWith = nullptr;
  ASSERT_TRUE(waitUntil(
      [&] {
        // Alice's manager may not have been ready for Bob's first check, so he asks again whenever
        // the session allows it, until her row with its button appears.
        if (bob.session().canRefreshAvailability()) bob.session().refreshAvailableDevices();
        return (syncWith = bob.screen->findChild<QPushButton*>("p2pSyncWith")) != nullptr;
      },
      30000));
  syncWith->click();
  ASSERT_TRUE(waitUntil([&] { return dialogs->isShowing(); }));
  dialogs->answer(true);
  ASSERT_TRUE(waitUntil([&] { return !opened.empty(); })) << "the hidden section took it";
  testing::processPendingEvents();
  // The hidden session must be untouched by the accepted request: no peer, no joining, still ready
  // on its server.
  EXPECT_FALSE(alice.session().peerDeviceId());
  EXPECT_FALSE(alice.session().isJoining());
  EXPECT_TRUE(alice.session().serverReady());
  // Nobody took the accepted request up, since the recorder opened no screen. It is cleared here,
  // and Bob's request is cancelled, before the screens close.
  requests.clearPendingAccepted();
  bob.session().cancelSyncRequest();
  bob.screen->closeScreen();
  alice.screen->closeScreen();
  EXPECT_TRUE(waitUntil([&] { return bob.pushed->done; }));
}

// The code is copied and shared in the screen's language; a share sheet that
// fails says why.
TEST_F(P2pSyncScreenTest, TheCodeIsCopiedAndSharedInTheScreensLanguage) {
  // Both windows run through the same steps, each on a session of its own. The expected French
  // line has a no-break space before its colon, written as an escape because it cannot be told
  // from a plain space in the source.
  struct Case {
    ScreenDevice* device;
    const char* copied;
    const char* shared;  // the line of the share text that carries the code
  };
  for (const Case& c :
       std::vector<Case>{{&alice, "Code copied to clipboard", "3. Join as Slave, code: "},
                         {&bob, "Code copié dans le presse-papiers", "3. Rejoindre en esclave, code\u00a0: "}}) {
    ScreenDevice& device = *c.device;
    SCOPED_TRACE(c.copied);
    device.open();
    ASSERT_TRUE(waitUntil([&] { return device.session().serverReady(); }));
    device.click("p2pStartMaster");
    ASSERT_TRUE(waitUntil([&] { return device.shows("p2pCodeCard"); }));
    // Copied out of the session, so the clipboard and the shared text are compared with the code
    // itself and not with what a label shows.
    const QString code = *device.session().sessionCode();

    device.click("p2pCopyCode");
    ASSERT_TRUE(waitUntil([&] { return device.toasts().contains(QString::fromUtf8(c.copied)); }))
        << device.toasts().join(" | ").toStdString();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), code);

    device.click("p2pShareCode");
    ASSERT_TRUE(waitUntil([&] { return device.shares->shares.size() == 1; }));
    // The caption, the code and a line break must follow each other directly: the code ends its
    // line, with nothing attached to it.
    EXPECT_TRUE(device.shares->shares.front().request.text.contains(QString::fromUtf8(c.shared) + code + "\n"))
        << device.shares->shares.front().request.text.toStdString();

    // Makes the share sheet fail from now on with this cause, which must reach the toast. The
    // session is not affected, so the code card stays.
    device.shares->failWith = "no share target";
    device.click("p2pShareCode");
    ASSERT_TRUE(waitUntil([&] { return device.toasts().contains("Failed to share: no share target"); }))
        << device.toasts().join(" | ").toStdString();
    EXPECT_TRUE(device.shows("p2pCodeCard")) << "the session goes on";
    device.screen->closeScreen();
    ASSERT_TRUE(waitUntil([&] { return device.pushed->done; }));
  }
}

// This device's identity cannot be read: starting or joining ends with a
// message and a line in the log, and the screen is ready for another try.
TEST_F(P2pSyncScreenTest, StartingOrJoiningWithoutAnIdentityEndsWithAMessage) {
  // Set before open(), so the identity cannot be read at the opening nor at the later attempts.
  alice.trustStoreFails->store(true);
  alice.open();
  ASSERT_TRUE(waitUntil([&] { return alice.session().serverReady(); }));
  struct Case {
    const char* button;
    const char* toast;
    const char* logged;
  };
  for (const Case& c : std::vector<Case>{{"p2pStartMaster", "Failed to start session", "Start as Master failed"},
                                         {"p2pJoinSlave", "Failed to join session", "Join as Slave failed"}}) {
    SCOPED_TRACE(c.button);
    // Joining needs a complete code in the field. It is put in again for each case, so that the
    // missing identity is the only thing that stops the attempt.
    alice.child<QLineEdit>("p2pCodeInput")->setText("KM3P78");
    ::testing::internal::CaptureStderr();
    alice.click(c.button);
    // The outcome is kept and judged later, because a failing ASSERT leaves the test at once. The
    // capture of stderr has to be ended first, or it would stay on and swallow the output that
    // follows.
    const bool told = waitUntil([&] { return alice.toasts().contains(c.toast); });
    const std::string log = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(told) << alice.toasts().join(" | ").toStdString();
    EXPECT_NE(log.find(c.logged), std::string::npos) << log;
    // The failed attempt leaves nothing behind: the session is ready, not joining and without a
    // code, so the second button is tried from the same starting point.
    EXPECT_TRUE(alice.session().serverReady());
    EXPECT_FALSE(alice.session().isJoining());
    EXPECT_FALSE(alice.session().sessionCode());
    testing::processPendingEvents();
    EXPECT_TRUE(alice.shows("p2pMethodsCard"));
    EXPECT_TRUE(alice.child<QWidget>("p2pMethodsCard")->isEnabled());
  }
  // A direct request says the same of the identity, not that the server is
  // gone while it is connected.
  alice.session().sendSyncRequest("hand-device");
  ASSERT_TRUE(waitUntil([&] { return alice.toasts().contains("This device's sync identity is not available"); }))
      << alice.toasts().join(" | ").toStdString();
  EXPECT_FALSE(alice.toasts().contains("Not connected to signaling server"));
  EXPECT_TRUE(alice.session().serverReady());
  EXPECT_FALSE(alice.session().syncRequestTargetId());
  // The store can be read again, and the same session starts without being opened anew. The
  // identity is thus looked for at each attempt, and the earlier failures do not stick.
  alice.trustStoreFails->store(false);
  // The device of that request is not named by a code of Alice's own.
  alice.click("p2pStartMaster");
  ASSERT_TRUE(waitUntil([&] { return alice.shows("p2pCodeCard"); }));
  EXPECT_EQ(alice.child<QLabel>("p2pShareCodeCaption")->text(), "Share this code:");
}

// A peer leaves while its trust check is under way: the verdict that comes
// back afterwards is its, not anybody's, and asks nothing.
TEST_F(P2pSyncScreenTest, AVerdictForAPeerThatLeftDuringItsCheckIsDropped) {
  alice.open();
  // The identity must be loaded before the gate closes. Otherwise its own read would wait there
  // too and be counted among those of the trust check.
  ASSERT_TRUE(waitUntil([&] { return alice.session().serverReady() && alice.session().deviceIdentity(); }));
  alice.click("p2pStartMaster");
  ASSERT_TRUE(waitUntil([&] { return alice.session().sessionCode().has_value(); }));
  // Closed before the peer arrives, so that every read made on the peer's account is held.
  alice.trustStoreGate->hold();

  // A freshly generated identity that Alice has never trusted. A verdict that was still acted on
  // would therefore show, as a dialog or as a rejection.
  const DeviceIdentity stranger = DeviceIdentity::generate("Xavier", QDateTime::currentMSecsSinceEpoch());
  SocketIoClient peer(QUrl(server.url()));
  peer.connectToServer();
  ASSERT_TRUE(waitUntil([&] { return peer.isConnected(); }));
  peer.emitEvent("join_session", {boost::json::object{{"code", alice.session().sessionCode()->toStdString()},
                                                      {"deviceId", stranger.deviceId},
                                                      {"deviceName", "Xavier"},
                                                      {"fingerprint", stranger.fingerprint},
                                                      {"certificate", stranger.certificate}}});
  // The renaming look-up at its arrival, then the check once the relay is up.
  ASSERT_TRUE(waitUntil([&] { return alice.trustStoreGate->waiting() >= 2; }))
      << alice.session().status().toStdString();
  // The peer leaves while the reads are still held. The session has to return to ready on its own,
  // without waiting for them.
  peer.emitEvent("peer_disconnected");
  ASSERT_TRUE(waitUntil([&] { return !alice.session().peerDeviceId() && alice.session().serverReady(); }));
  alice.trustStoreGate->release();
  // No read is held any more, but what follows each of them may still be queued on the event loop.
  ASSERT_TRUE(waitUntil([&] { return alice.trustStoreGate->waiting() == 0; }));
  // Each step that runs may queue another one, so a single round might end too early. Several
  // rounds give a late verdict the chance to appear before its absence is checked.
  for (int i = 0; i < 5; ++i) testing::processPendingEvents();
  EXPECT_EQ(alice.dialog("trustDialog"), nullptr);
  for (const QString& toast : alice.toasts())
    EXPECT_FALSE(toast.startsWith("Connection rejected")) << toast.toStdString();
  EXPECT_TRUE(alice.session().serverReady());
  // The mark that a session is busy must be gone as well, or later requests to this device would
  // meet a session that no longer exists.
  EXPECT_FALSE(alice.app().p2pSessionBusy().isBusy());
}

// A trust dialog whose peer has gone closes unanswered, and the next
// unknown peer gets a dialog of its own.
TEST_F(P2pSyncScreenTest, ATrustDialogGoesWithItsPeerAndTheNextPeerIsAsked) {
  alice.open();
  ASSERT_TRUE(waitUntil([&] { return alice.session().serverReady() && alice.session().deviceIdentity(); }));
  // Gives an empty list while no dialog is open, so it can be polled. The labels are read afresh
  // on each call, which lets the second pass tell a new dialog from one left over.
  const auto dialogNames = [&] {
    QStringList texts;
    if (QWidget* dialog = alice.dialog("trustDialog"))
      for (QLabel* label : dialog->findChildren<QLabel*>()) texts << label->text();
    return texts;
  };
  // The second peer goes through exactly the same steps. If the first dialog had stayed or its
  // question were still counted as open, Yvonne's name would not appear.
  for (const char* name : {"Xavier", "Yvonne"}) {
    SCOPED_TRACE(name);
    alice.click("p2pStartMaster");
    ASSERT_TRUE(waitUntil([&] { return alice.session().sessionCode().has_value(); }));
    const DeviceIdentity stranger = DeviceIdentity::generate(name, QDateTime::currentMSecsSinceEpoch());
    SocketIoClient peer(QUrl(server.url()));
    peer.connectToServer();
    ASSERT_TRUE(waitUntil([&] { return peer.isConnected(); }));
    peer.emitEvent("join_session", {boost::json::object{{"code", alice.session().sessionCode()->toStdString()},
                                                        {"deviceId", stranger.deviceId},
                                                        {"deviceName", name},
                                                        {"fingerprint", stranger.fingerprint},
                                                        {"certificate", stranger.certificate}}});
    ASSERT_TRUE(waitUntil([&] { return dialogNames().contains(name); })) << dialogNames().join(" | ").toStdString();
    EXPECT_TRUE(alice.shows("p2pDisconnect"));
    peer.emitEvent("peer_disconnected");
    // Nobody has pressed a button. The departure of the peer alone takes the dialog away.
    ASSERT_TRUE(waitUntil([&] { return alice.dialog("trustDialog") == nullptr; }));
    ASSERT_TRUE(waitUntil([&] { return alice.session().serverReady(); }));
    EXPECT_FALSE(alice.shows("p2pDisconnect"));
    EXPECT_FALSE(alice.app().p2pSessionBusy().isBusy());
  }
  // Both dialogs closed without an answer, and a dialog closed that way must not count as consent.
  EXPECT_TRUE(alice.app().trustManager().getTrustedDevices().empty());
}

// Another server chosen while an attempt waits for this device's identity:
// the attempt ends there, and nothing of it goes to the new server (this
// join's code is a session there too, of another device).
TEST_F(P2pSyncScreenTest, AnAttemptLeftForAnotherServerSendsItNothing) {
  testing::SignalingTestServer other;
  ASSERT_TRUE(other.start());
  {
    // Both servers are in the settings before the screen opens. Alice starts on the first, and the
    // second can be selected later without being added.
    auto settings = std::make_shared<Settings>(*alice.app().settings().settings());
    settings->signalingServers = {{server.url().toStdString(), false, false},
                                  {other.url().toStdString(), false, false}};
    alice.app().settings().saveSettings(settings);
  }
  // Two devices wait on the other server, each with a session of its own.
  std::vector<std::unique_ptr<SocketIoClient>> hosts;
  int created = 0;
  // KM3P78 is the code that Alice will try on the first server, so a join sent to the wrong server
  // would find Robin. Sasha's code is used only for the join she makes there on purpose.
  for (const auto& [code, name] :
       std::vector<std::pair<const char*, const char*>>{{"KM3P78", "Robin"}, {"KM3P79", "Sasha"}}) {
    const DeviceIdentity host = DeviceIdentity::generate(name, QDateTime::currentMSecsSinceEpoch());
    auto socket = std::make_unique<SocketIoClient>(QUrl(other.url()));
    socket->on("session_created", [&](const SocketIoClient::Args&, const SocketIoClient::Ack&) { ++created; });
    socket->connectToServer();
    ASSERT_TRUE(waitUntil([&] { return socket->isConnected(); }));
    socket->emitEvent("create_session", {boost::json::object{{"code", code},
                                                             {"deviceId", host.deviceId},
                                                             {"deviceName", name},
                                                             {"fingerprint", host.fingerprint},
                                                             {"certificate", host.certificate}}});
    hosts.push_back(std::move(socket));
  }
  // Both sessions must exist before Alice acts. If Robin's were missing, a stray join would simply
  // fail and go unnoticed.
  ASSERT_TRUE(waitUntil([&] { return created == 2; }));

  alice.open();
  ASSERT_TRUE(waitUntil([&] { return alice.session().serverReady() && alice.session().deviceIdentity(); }));
  EXPECT_EQ(alice.session().selectedServerUrl(), server.url());
  std::vector<QString> peers;
  // The signal may come many times for one peer, so a name is added only when it differs from the
  // last one. The list then gives the order in which peers appeared.
  QObject::connect(alice.screen->session(), &P2pSyncSession::changed, [&] {
    const auto& name = alice.screen->session()->peerDeviceName();
    if (name && (peers.empty() || peers.back() != *name)) peers.push_back(*name);
  });
  alice.trustStoreGate->hold();
  alice.session().joinAsSlave("KM3P78");
  // The attempt now hangs at the gate, with nothing sent yet. Only then is the other server
  // chosen.
  ASSERT_TRUE(waitUntil([&] { return alice.trustStoreGate->waiting() >= 1; }));
  alice.session().selectServer(other.url());
  // The new connection becomes ready while the old attempt is still held. When the gate opens,
  // that attempt wakes up in a session already on the other server, which is the moment under
  // test.
  ASSERT_TRUE(waitUntil([&] { return alice.session().serverReady(); })) << alice.session().status().toStdString();
  alice.trustStoreGate->release();
  ASSERT_TRUE(waitUntil([&] { return alice.trustStoreGate->waiting() == 0; }));
  testing::processPendingEvents();
  // A join of Alice's own on the new server; anything the old attempt sent
  // there went out before it, on the same socket.
  alice.session().joinAsSlave("KM3P79");
  ASSERT_TRUE(waitUntil([&] { return !peers.empty() && peers.back() == "Sasha"; }))
      << alice.session().status().toStdString();
  // A join sent by the old attempt would have reached the server first and brought Robin's name
  // ahead of Sasha's. Sasha alone means that it sent nothing.
  EXPECT_EQ(peers, std::vector<QString>{"Sasha"});
}

TEST_F(P2pSyncScreenTest, ATrustCheckThatCannotBeMadeEndsTheLink) {
  alice.open();
  bob.open();
  ASSERT_TRUE(waitUntil([&] { return alice.session().serverReady() && bob.session().serverReady(); }));
  alice.click("p2pStartMaster");
  ASSERT_TRUE(waitUntil([&] { return alice.session().sessionCode().has_value(); }));
  // Alice's identity is loaded; from now on her trusted devices cannot be read.
  alice.trustStoreFails->store(true);
  // Joins through the session and not through the field, since only Alice's side is of interest
  // here.
  bob.session().joinAsSlave(*alice.session().sessionCode());
  // Only the beginning of the message is compared, because the cause follows it.
  ASSERT_TRUE(waitUntil([&] {
    for (const QString& toast : alice.toasts())
      if (toast.startsWith("Trust validation failed: ")) return true;
    return false;
  })) << alice.session().status().toStdString();
  // A check that cannot be made must not let the peer stay. The link ends, nobody is proven and no
  // dialog asks the user to decide instead.
  ASSERT_TRUE(waitUntil([&] { return !alice.session().peerDeviceId(); }));
  EXPECT_TRUE(alice.session().serverReady());
  EXPECT_FALSE(alice.session().peerProven());
  EXPECT_EQ(alice.dialog("trustDialog"), nullptr);
  testing::processPendingEvents();
  EXPECT_FALSE(alice.shows("p2pPeerPanel"));
  alice.trustStoreFails->store(false);
}

// A trust that cannot be stored is told in each window's language; the
// store's own words go to the log only.
TEST_F(P2pSyncScreenTest, ATrustThatCannotBeStoredIsToldInTheWindowsLanguageWithoutTheRawCause) {
  alice.open();
  bob.open();
  ASSERT_TRUE(waitUntil([&] { return alice.session().serverReady() && bob.session().serverReady(); }));
  alice.click("p2pStartMaster");
  ASSERT_TRUE(waitUntil([&] { return alice.session().sessionCode().has_value(); }));
  bob.session().joinAsSlave(*alice.session().sessionCode());
  // Neither device knows the other, so each window asks its own user. Both dialogs are open before
  // either store is made to fail.
  ASSERT_TRUE(waitUntil([&] { return alice.dialog("trustDialog") && bob.dialog("trustDialog"); }));
  struct Case {
    ScreenDevice* device;
    const char* toast;
  };
  for (const Case& c : std::vector<Case>{
           {&alice, "Could not update trust: Something went wrong. The details are in the log."},
           {&bob,
            "Impossible de mettre à jour la confiance\u00a0: Une erreur s'est produite. Les détails sont dans "
            "le journal."}}) {
    SCOPED_TRACE(c.device->language.toStdString());
    // The store fails only now, when the dialog is already up, so the failure falls on storing the
    // decision and not on the check before it.
    c.device->trustStoreFails->store(true);
    ::testing::internal::CaptureStderr();
    c.device->dialog("trustDialog")->findChild<QPushButton*>("trustAccept")->click();
    // Kept in a variable so that the capture of stderr ends before anything is judged. It must
    // also be over before the next device starts its own, as googletest allows one at a time.
    const bool told = waitUntil([&] { return c.device->toasts().contains(QString::fromUtf8(c.toast)); });
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(told) << c.device->toasts().join(" | ").toStdString();
    for (const QString& toast : c.device->toasts()) EXPECT_FALSE(toast.contains("the trust store cannot be read"));
    // The raw cause has to be in the log, since the toast sends the user there for the details.
    EXPECT_NE(log.find("the trust store cannot be read"), std::string::npos) << log;
    c.device->shot(QStringLiteral("p2p_sync_screen_trust_store_failed_") + c.device->language);
    c.device->trustStoreFails->store(false);
  }
}

// Bob's settings hold the server already (a ws:// one, which he chose): the
// scanned code opens the screen on it with the code in the field, and the
// session is joined only when he presses Join.
TEST_F(P2pSyncScreenTest, AScannedJoinCodeWaitsInTheFieldUntilJoinIsPressed) {
  alice.open();
  ASSERT_TRUE(waitUntil([&] { return alice.session().serverReady(); }));
  alice.session().startAsMaster();
  ASSERT_TRUE(waitUntil([&] { return alice.session().sessionCode().has_value(); }));
  const QString payload = alice.session().joinQrPayload();
  // The blanks and the line break around the payload stand for what a scanner or a copied text may
  // bring along. The captured result tells later whether the opening has run to its end.
  auto opened = testing::capture(openP2pSyncFromJoinQrPayload(&bob.app(), "  " + payload + "\n"));
  P2PSyncScreen* screen = nullptr;
  // This screen was pushed by the function under test and not by the device, so it is looked up in
  // Bob's window by its type.
  ASSERT_TRUE(waitUntil([&] { return (screen = bob.window.window->findChild<P2PSyncScreen*>()) != nullptr; }));
  ASSERT_TRUE(waitUntil([&] { return screen->session() && screen->session()->serverReady(); }));
  auto* field = screen->findChild<QLineEdit*>("p2pCodeInput");
  EXPECT_EQ(field->text(), *alice.session().sessionCode());
  // Gives a join that started by itself the chance to show before the next check.
  testing::processPendingEvents();
  EXPECT_FALSE(screen->session()->isJoining()) << "a scanned code is not joined by itself";
  // The server of the payload was already in the settings and must not be stored a second time.
  EXPECT_EQ(bob.storedServers().size(), 1u);
  screen->findChild<QPushButton*>("p2pJoinSlave")->click();
  ASSERT_TRUE(waitUntil([&] { return screen->session()->peerDeviceId().has_value(); }))
      << screen->session()->status().toStdString();
  screen->closeScreen();
  EXPECT_TRUE(waitUntil([&] { return opened->done; }));
}

// The scanned text goes in through the scan screen's paste card, as a
// camera's text would.
void pasteIntoScanner(QrScanScreen* scanner, const QString& text) {
  // The text is set in one go and not typed, so blanks and line breaks around the payload are
  // handed over as one string.
  scanner->findChild<QWidget*>("qrScanPasteField")->findChild<QLineEdit*>()->setText(text);
  scanner->findChild<QPushButton*>("qrScanUsePasted")->click();
}

TEST_F(P2pSyncScreenTest, TheScanButtonPutsAScannedCodeInTheFieldAndJoinsOnlyWhenAsked) {
  alice.open();
  bob.open();
  ASSERT_TRUE(waitUntil([&] { return alice.session().serverReady() && bob.session().serverReady(); }));
  alice.session().startAsMaster();
  ASSERT_TRUE(waitUntil([&] { return alice.session().sessionCode().has_value(); }));
  const QString payload = alice.session().joinQrPayload();

  bob.screen->findChild<QAbstractButton*>("p2pScanJoinQr")->click();
  QrScanScreen* scanner = nullptr;
  ASSERT_TRUE(
      waitUntil([&] { return (scanner = bob.window.window->findChild<QrScanScreen*>()) && scanner->isVisible(); }));
  // The scanner's first breadcrumb must name the session screen it was opened from, in the
  // window's language.
  auto* trail = scanner->findChild<QWidget*>("breadcrumbEntry0");
  ASSERT_NE(trail, nullptr);
  EXPECT_TRUE(trail->property("text").toString().startsWith("Synchroniser via"));
  bob.shot("p2p_sync_scan_fr");
  pasteIntoScanner(scanner, "  " + payload + "\n");

  // The closed scanner may be deleted or only hidden. The look-up comes first, so the pointer is
  // not used once no scanner is left in the window.
  ASSERT_TRUE(
      waitUntil([&] { return bob.window.window->findChild<QrScanScreen*>() == nullptr || !scanner->isVisible(); }));
  ASSERT_TRUE(waitUntil(
      [&] { return bob.screen->findChild<QLineEdit*>("p2pCodeInput")->text() == *alice.session().sessionCode(); }));
  EXPECT_TRUE(bob.window.navigator->isTopPage(bob.screen)) << "the scanner closed, back on the session screen";
  // The server in the payload is the one Bob is already connected to, and the scan must leave it
  // selected.
  EXPECT_EQ(bob.session().selectedServerUrl(), server.url());
  EXPECT_FALSE(bob.session().isJoining()) << "a scanned code is not joined by itself";
  bob.screen->findChild<QPushButton*>("p2pJoinSlave")->click();
  EXPECT_TRUE(waitUntil([&] { return bob.session().peerDeviceId().has_value(); }, 30000))
      << bob.session().status().toStdString();
}

// The devices screen must be pushed on the same navigator and on top of the session screen, whose
// title it carries as its first breadcrumb.
TEST_F(P2pSyncScreenTest, TrustedDevicesOpenFromTheBottomOfTheSessionScreenUnderItsTitle) {
  bob.open();
  bob.screen->findChild<QPushButton*>("p2pTrustedDevices")->click();
  TrustedDevicesScreen* devices = nullptr;
  ASSERT_TRUE(waitUntil(
      [&] { return (devices = bob.window.window->findChild<TrustedDevicesScreen*>()) && devices->isVisible(); }));
  auto* trail = devices->findChild<QWidget*>("breadcrumbEntry0");
  ASSERT_NE(trail, nullptr);
  EXPECT_TRUE(trail->property("text").toString().startsWith("Synchroniser via"));
  EXPECT_TRUE(bob.window.navigator->isTopPage(devices));
}

TEST_F(P2pSyncScreenTest, AJoinCodeScannedFromTheDrawerOpensTheSessionScreenAndTheScannerClosesAfterIt) {
  alice.open();
  ASSERT_TRUE(waitUntil([&] { return alice.session().serverReady(); }));
  alice.session().startAsMaster();
  ASSERT_TRUE(waitUntil([&] { return alice.session().sessionCode().has_value(); }));
  // Opened from the root page, so there is no session screen yet that could take the code. The
  // captured result shows when the scanner itself has ended.
  auto scanned = testing::capture(showQrScanScreen(bob.window.rootPage, {}));
  QrScanScreen* scanner = nullptr;
  ASSERT_TRUE(
      waitUntil([&] { return (scanner = bob.window.window->findChild<QrScanScreen*>()) && scanner->isVisible(); }));
  pasteIntoScanner(scanner, alice.session().joinQrPayload());

  P2PSyncScreen* screen = nullptr;
  ASSERT_TRUE(waitUntil([&] { return (screen = bob.window.window->findChild<P2PSyncScreen*>()) != nullptr; }));
  // A new session has to connect before Join can do anything. It connects to the server named in
  // the payload, which is Alice's.
  ASSERT_TRUE(waitUntil([&] { return screen->session() && screen->session()->serverReady(); }));
  ASSERT_TRUE(waitUntil(
      [&] { return screen->findChild<QLineEdit*>("p2pCodeInput")->text() == *alice.session().sessionCode(); }));
  EXPECT_FALSE(screen->session()->isJoining());
  screen->findChild<QPushButton*>("p2pJoinSlave")->click();
  ASSERT_TRUE(waitUntil([&] { return screen->session()->peerDeviceId().has_value(); }, 30000))
      << screen->session()->status().toStdString();
  EXPECT_FALSE(scanned->done) << "the scanner waits for the session screen";
  screen->closeScreen();
  // Closing the session screen lets the scanner finish as well, so that Bob is back on the root
  // page and not in front of a scanner he has already used.
  ASSERT_TRUE(waitUntil([&] { return scanned->done; }));
  EXPECT_TRUE(bob.window.navigator->isTopPage(bob.window.rootPage));
}

// Alice's window is open on a vault, not on the session screen, or locked on
// the lock screen. Bob asks her directly; she accepts (after unlocking), and
// a session screen opens on her root navigator and links with Bob, as both
// of them see.
struct AcceptedRequestCase {
  const char* name;
  // True when the request must first be announced on the lock screen and its question held back
  // until the unlock.
  bool locked;
};

// Adds the parameter to the two-device fixture. SetUp and the skip without a server are inherited,
// so they hold for both cases.
class P2pAcceptedRequestTest : public P2pSyncScreenTest, public ::testing::WithParamInterface<AcceptedRequestCase> {};

// The last argument turns each case's name into the end of the test's name. Googletest accepts
// only letters, digits and underscores there.
INSTANTIATE_TEST_SUITE_P(Cases, P2pAcceptedRequestTest,
                         ::testing::Values(AcceptedRequestCase{"FromAnOpenWindow", false},
                                           AcceptedRequestCase{"FromTheLockScreen", true}),
                         [](const auto& param) { return std::string(param.param.name); });

TEST_P(P2pAcceptedRequestTest, AnAcceptedDirectRequestOpensASessionScreenThatLinksWithTheRequester) {
  AppServices& app = **alice.services;
  auto settings = std::make_shared<Settings>(*app.settings().settings());
  settings->signalingServers = {{server.url().toStdString(), true, false}};  // her manager hears requests
  app.settings().saveSettings(settings);
  app.signalingConnections().refreshFromSettings();
  const auto identity = [](ScreenDevice& d) {
    return (*d.services)->trustManager().getIdentityForSharing(*(*d.services)->settings().settings());
  };
  const SharedIdentity aliceId = identity(alice);
  const SharedIdentity bobId = identity(bob);
  app.trustManager().trustDevice(bobId.deviceId, bobId.deviceName, bobId.certificate, bobId.fingerprint);
  (*bob.services)
      ->trustManager()
      .trustDevice(aliceId.deviceId, aliceId.deviceName, aliceId.certificate, aliceId.fingerprint);

  // Creating a vault derives a key with Argon2id, which is slow by design. The cost is lowered for
  // this one vault and put back right after it, since the setting is shared by everything in the
  // process.
  const Argon2idParams saved = vaultArgon2idWriteParams();
  setVaultArgon2idWriteParams({8, 1, 1});
  auto vault = std::make_unique<Vault>();
  vault->create(fs::path(alice.folder.path().toStdString()) / "Vaults" / "Work.ostrel", "pw");
  // The open list takes ownership of the vault, which is closed again at the end of the test.
  app.controller().openVaultList().openVault(std::move(vault));
  setVaultArgon2idWriteParams(saved);

  auto dialogs = std::make_shared<testing::ScriptedInviteDialogs>();
  SyncIncomingRequestCoordinator& requests = app.syncIncomingRequests();
  requests.setDialogs(dialogs);
  requests.setWindowCalls([]() -> QCoro::Task<bool> { co_return true; }, [] {});
  std::vector<std::shared_ptr<testing::Captured<bool>>> opened;
  AppServices* services = &app;
  // As the start-up wires it.
  requests.setOpenSyncScreen([services, &opened](const QString&, const PendingAcceptedSync& pending) {
    // Opens the real screen and keeps the captured result, so that the test can wait at the end
    // until the opening has finished.
    opened.push_back(testing::capture(openP2pSyncScreenForAcceptedRequest(services, pending)));
  });
  // An accepted request has no screen of its own to start from and opens on the root navigator, so
  // the key must lead to Alice's window before any request arrives.
  app.rootNavigatorKey()->attach(alice.window.navigator, alice.window.navigator);

  // Locked after the vault is open and the coordinator is wired, but before Bob opens his screen,
  // so his request is sure to meet the lock.
  if (GetParam().locked) app.appLock().setLocked(true);

  bob.open();
  ASSERT_TRUE(waitUntil(
      [&] { return bob.session().serverReady() && app.signalingConnections().isConnected(server.url()); }, 30000));
  // Bob's list shows Alice once her manager answers; he presses "Sync with".
  QPushButton* syncWith = nullptr;
  ASSERT_TRUE(waitUntil(
      [&] {
        // Pressed as a user would, but only while the session allows a check. Alice answers
        // through her manager, which may have come up after Bob's first query.
        if (bob.session().canRefreshAvailability()) bob.screen->findChild<QPushButton*>("p2pRefreshDevices")->click();
        return (syncWith = bob.screen->findChild<QPushButton*>("p2pSyncWith")) != nullptr;
      },
      30000));
  syncWith->click();
  if (GetParam().locked) {
    // The lock screen names who asks; the question waits for the unlock.
    ASSERT_TRUE(waitUntil([&] { return requests.lockedInviteName().value() == "Bob"; }, 30000))
        << bob.session().status().toStdString();
    // While the window is locked only the name is shown. The dialog must wait, or somebody without
    // the password could accept.
    EXPECT_FALSE(dialogs->isShowing());
    app.appLock().setLocked(false);
  }
  ASSERT_TRUE(waitUntil([&] { return dialogs->isShowing(); }, 30000)) << bob.session().status().toStdString();
  // One question for one request, also in the locked case, where the request was first announced
  // and then asked.
  ASSERT_EQ(dialogs->shown, std::vector<QString>{"Bob"});
  // No session screen may appear before Alice has answered.
  EXPECT_EQ(alice.window.window->findChild<P2PSyncScreen*>(), nullptr);
  dialogs->answer(true);

  P2PSyncScreen* screen = nullptr;
  ASSERT_TRUE(waitUntil([&] { return (screen = alice.window.window->findChild<P2PSyncScreen*>()) != nullptr; }));
  // A link counts only when the session has proven its peer, the panel shows and the chat is
  // titled with the other's name. Missing widgets give false, so this can be polled while the
  // screen is still being built.
  const auto linked = [](P2PSyncScreen* s, const QString& peer) {
    auto* panel = s->findChild<QWidget*>("p2pPeerPanel");
    auto* chat = s->findChild<QLabel*>("p2pChatTitle");
    return s->session() && s->session()->peerProven() && panel && panel->isVisibleTo(s) && chat &&
           chat->text() == "Chat with " + peer;
  };
  // Alice's screen has no WebRTC stack here: it links over the relay once its
  // fallback delay has passed.
  ASSERT_TRUE(waitUntil([&] { return linked(screen, "Bob") && linked(bob.screen, "Alice"); }, 120000))
      << screen->session()->status().toStdString() << " / " << bob.session().status().toStdString();
  alice.shot(QStringLiteral("p2p_sync_screen_accepted_request_") + GetParam().name);

  screen->closeScreen();
  bob.screen->closeScreen();
  // The opening runs until its screen is closed. It is waited for while the navigator and the
  // services it uses are still there.
  ASSERT_TRUE(waitUntil([&] { return !opened.empty() && opened.front()->done; }));
  app.controller().openVaultList().closeVaults();
}

}  // namespace
}  // namespace ostrel
