// The Wi-Fi sync screen over a scripted link: how stage 1 finds and pairs
// with the other device, stage 2's rows, and how the screen ends. Each
// state a user passes through is rendered to build/screenshots.

#include "app/wifi_sync/sync_screen.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>

#include "app/ui/widgets/ostrel_toast.h"
#include "app/ui/widgets/scale_switch.h"
#include "app/wifi_sync/sync_stage1.h"
#include "app/wifi_sync/sync_stage2.h"
#include "tests/support/qt_wait.h"
#include "tests/support/screenshot.h"
#include "tests/support/scripted_wifi_link.h"
#include "tests/support/task_capture.h"
#include "tests/support/test_services.h"
#include "tests/support/ui_test_window.h"

namespace ostrel {
namespace {

using testing::ScriptedWifiLink;
using testing::waitUntil;
using Outcome = WifiPairResult::Outcome;

// Runs SyncScreen against a ScriptedWifiLink, so that detection, search, pairing and the peer's
// messages happen when a test says so. open() pushes the screen and waits for a usable stage; the
// test then drives stage 1 directly, the link's handlers for what the peer does, or the link's
// callbacks for the progress of an exchange. Results are read from widgets found by object name
// and from what the link recorded. Peers, holds and the interface are scripted before the step
// that uses them, since the screen acts on them as it goes.
struct WifiScreenFixture {
  explicit WifiScreenFixture(const QString& language = "en") : window({720, 900}, language) {
    services->attachTo(window.window.get());
  }
  // A pairing the test still holds is given up while the link is alive, so
  // the screen's waiting call ends before the test does.
  ~WifiScreenFixture() {
    for (auto& [host, pending] : link->pairings)
      if (!pending.isCompleted()) pending.complete(std::nullopt);
    // Lets the calls just released finish here, while window and link still exist; the members are
    // destroyed only after this body.
    testing::processPendingEvents();
  }

  // Waits for a prepared stage, so the test that holds interface detection back cannot use it and
  // pushes its own screen. The lambda keeps a reference to the link, which is how the closing
  // tests can tell from use_count() that the screen is gone.
  void open(std::optional<QString> initialHost = std::nullopt, bool embedded = false) {
    SyncScreen::Options options;
    options.stageSwitch = stageSwitch;
    options.initialPeerHost = std::move(initialHost);
    options.embedded = embedded;
    options.link = [l = link] { return l; };
    screen = new SyncScreen(std::move(options));
    pushed = testing::capture(window.navigator->push(screen));
    // Prepared, or already past stage 1 with an initial host that answered.
    ASSERT_TRUE(waitUntil([&] { return screen->stage2() || (screen->stage1() && screen->stage1()->isPrepared()); }));
  }

  // Dereferences without a check, so it is for use in stage 1 only. The stage is looked up on each
  // call because a screen that starts over gets a new one.
  WifiSyncStage1& stage1() { return *screen->stage1(); }
  // Searches from the window and not from the screen, and gives null when no widget of that type
  // has the name.
  template <class T = QWidget>
  T* find(const char* name) {
    return window.window->findChild<T*>(QString::fromLatin1(name));
  }
  // isVisibleTo() asks whether the widget would be seen if the window were, so the answer depends
  // on what is hidden between the two. A widget that was not created counts as not shown.
  bool shows(const char* name) {
    QWidget* widget = find(name);
    return widget && widget->isVisibleTo(window.window.get());
  }
  // A missing label reads as empty, so a comparison with a real text fails instead of crashing.
  QString text(const char* name) {
    auto* label = find<QLabel>(name);
    return label ? label->text() : QString();
  }
  // Joins the labels without a separator. Comparing for equality therefore also shows that the
  // toast holds no further text.
  static QString toast() {
    OstrelToastCard* card = currentOstrelToast();
    if (!card) return {};
    QString all;
    for (QLabel* label : card->findChildren<QLabel*>()) all += label->text();
    return all;
  }
  // The stage as it settles, after any change of stage has played.
  bool switching() {
    // Only a visible overlay counts, because one that has finished may still be waiting for
    // deletion.
    for (auto* overlay : window.window->findChildren<ScaleSwitchOverlay*>())
      if (overlay->isVisible()) return true;
    return false;
  }
  // Waits for a running change of stage, or the picture would show both stages half scaled. The
  // test that wants such a picture calls saveScreenshot() itself.
  void shot(const QString& name) {
    testing::processPendingEvents();
    EXPECT_TRUE(waitUntil([&] { return !switching(); }));
    testing::saveScreenshot(window.window.get(), name);
  }
  bool inStage2() { return screen->stage2() != nullptr && screen->stage2()->isVisible(); }
  // Maps vault id to name. A host without an entry in link->peers behaves as unreachable, which
  // several tests below rely on.
  void pairWith(const QString& host, std::map<std::string, std::string> vaults) {
    link->peers[host] = ScriptedWifiLink::pairedWith(std::move(vaults));
  }

  // Declared before the window and so destroyed after it: the services outlive the window they are
  // attached to.
  testing::TestServices services;
  testing::UiTestWindow window;
  std::shared_ptr<ScriptedWifiLink> link = std::make_shared<ScriptedWifiLink>();
  // Read once, by open(), so a test that wants a longer switch has to set it before that call.
  std::chrono::milliseconds stageSwitch{200};
  // Not owned here: a closed page is removed by deferred deletion, so this pointer must not be
  // followed after those deletions have run.
  SyncScreen* screen = nullptr;
  // Its done flag turns true when the pushed screen closes, which is what the closing tests wait
  // for.
  std::shared_ptr<testing::Captured<std::optional<QVariant>>> pushed;
};

// ---- stage 1: the initial host ----

TEST(WifiSyncStage1Test, AnInitialHostInThisSubnetFillsTheLastOctetAndConnectsAtOnce) {
  WifiScreenFixture f;
  f.pairWith("192.168.1.42", {{"v1", "Work"}});
  // Held, so that the field can be read while stage 1 is still there; a pairing that ended at once
  // could bring stage 2 first.
  f.link->holdPairing = {"192.168.1.42"};
  f.open(QStringLiteral("192.168.1.42"));
  EXPECT_EQ(f.stage1().suffixField()->text(), "42");
  ASSERT_TRUE(waitUntil([&] { return f.link->pairings.contains("192.168.1.42"); }));
  // Completing with nullopt only releases the held pairing. How it ends still comes from
  // link->peers, and that says paired.
  f.link->pairings["192.168.1.42"].complete(std::nullopt);
  ASSERT_TRUE(waitUntil([&] { return f.inStage2(); }));
  EXPECT_EQ(f.link->paired, std::vector<QString>{"192.168.1.42"});
  EXPECT_EQ(f.screen->peerHost(), QString("192.168.1.42"));
  // Paired: nothing announces or waits for a first request any more.
  EXPECT_FALSE(f.link->advertising);
  EXPECT_TRUE(f.link->firstConnectionCleared);
}

TEST(WifiSyncStage1Test, AnInitialHostOfAnotherSubnetIsStillTriedWithTheFieldLeftEmpty) {
  WifiScreenFixture f;
  f.open(QStringLiteral("10.0.0.5"));
  EXPECT_TRUE(f.stage1().suffixField()->text().isEmpty());
  ASSERT_TRUE(waitUntil([&] { return f.link->paired.size() == 1; }));
  EXPECT_EQ(f.link->paired[0], "10.0.0.5");
  // Unreachable and not typed: the toasts, and stage 1 stays.
  EXPECT_TRUE(waitUntil([&] { return f.toast().contains("firewall"); })) << f.toast().toStdString();
  EXPECT_FALSE(f.stage1().isCompleted());
}

TEST(WifiSyncStage1Test, AHostThatIsThisDeviceNeverCompletes) {
  WifiScreenFixture f;
  f.link->selfNames = {"this-laptop.local"};
  // Both names of this device are scripted to pair, so only the check for this device can keep
  // stage 1 from completing.
  f.pairWith("192.168.1.10", {{"v1", "Work"}});
  f.pairWith("this-laptop.local", {{"v1", "Work"}});
  f.open(QStringLiteral("192.168.1.10"));
  ASSERT_TRUE(waitUntil([&] { return f.toast() == "Could not reach the peer at that address."; }));
  // Its own first request, by address or by name, is not a peer either.
  f.link->handlers.onFirstConnection("192.168.1.10");
  f.stage1().connectToPeer("this-laptop.local");
  f.stage1().suffixField()->setText("10");
  f.stage1().connectManual();
  EXPECT_TRUE(waitUntil([&] { return f.stage1().manualError() == "Unable to connect to this address"; }));
  testing::processPendingEvents();
  // Still empty after all these tries: the host is refused before the link is asked to pair.
  EXPECT_TRUE(f.link->paired.empty());
  EXPECT_FALSE(f.stage1().isCompleted());
  EXPECT_FALSE(f.screen->peerHost());
}

// The host the owner names (the initial one, or one typed) is what the
// server answers first when it reaches this device during a call-back.
TEST(WifiSyncStage1Test, TheHostTheOwnerNamesIsExpected) {
  WifiScreenFixture f;
  f.open(QStringLiteral("192.168.1.20"));
  ASSERT_TRUE(waitUntil([&] { return !f.link->expectedContacts.empty(); }));
  f.stage1().suffixField()->setText("30");
  f.stage1().connectManual();
  ASSERT_TRUE(waitUntil([&] { return f.link->expectedContacts.size() == 2; }));
  // In the order they were named: the initial host, then "30" completed with the prefix.
  EXPECT_EQ(f.link->expectedContacts, (std::vector<QString>{"192.168.1.20", "192.168.1.30"}));
}

TEST(WifiSyncStage1Test, TheFirstIncomingRequestConnectsBackWhileTheUserTypes) {
  WifiScreenFixture f;
  f.pairWith("192.168.1.77", {{"v1", "Work"}});
  f.open();
  ASSERT_TRUE(f.link->attached);
  EXPECT_EQ(f.link->attachedAddress, "192.168.1.10");
  EXPECT_TRUE(f.link->advertising);
  // A half-typed address must not hold up the incoming request.
  f.stage1().suffixField()->setText("5");
  f.link->handlers.onFirstConnection("192.168.1.77");
  ASSERT_TRUE(waitUntil([&] { return f.inStage2(); }));
  EXPECT_EQ(f.link->paired, std::vector<QString>{"192.168.1.77"});
  // A later request, search or scan changes nothing.
  f.link->handlers.onFirstConnection("192.168.1.78");
  testing::processPendingEvents();
  // Failed attempts are recorded too, so a try at .78 would show here although it is not scripted
  // to pair.
  EXPECT_EQ(f.link->paired.size(), 1u);
}

TEST(WifiSyncStage1Test, TheFirstPeerToConfirmWinsARace) {
  WifiScreenFixture f;
  f.pairWith("192.168.1.20", {{"v1", "Work"}});
  f.pairWith("192.168.1.21", {{"v2", "Home"}});
  f.link->holdPairing = {"192.168.1.20", "192.168.1.21"};
  f.open();
  f.stage1().connectToPeer("192.168.1.20");
  f.stage1().connectToPeer("192.168.1.21");
  // Both pairings have to be under way before one is released, or there would be no race.
  ASSERT_TRUE(waitUntil([&] { return f.link->pairings.size() == 2; }));
  f.link->pairings["192.168.1.21"].complete(std::nullopt);
  ASSERT_TRUE(waitUntil([&] { return f.inStage2(); }));
  // The loser succeeds as well, only later. Its result must be dropped: the peer stays .21 and no
  // second exchange starts.
  f.link->pairings["192.168.1.20"].complete(std::nullopt);
  testing::processPendingEvents();
  EXPECT_EQ(f.screen->peerHost(), QString("192.168.1.21"));
  EXPECT_EQ(f.link->exchangesStarted, 1);
}

TEST(WifiSyncStage1Test, AHostBeingPairedWithIsNotPairedWithTwice) {
  WifiScreenFixture f;
  f.pairWith("192.168.1.20", {{"v1", "Work"}});
  f.link->holdPairing = {"192.168.1.20"};
  f.open();
  // The search found the host while it contacted this device itself.
  f.stage1().connectToPeer("192.168.1.20");
  // The first pairing has to reach the link before the repeats come, since it is the running one
  // that makes them superfluous.
  ASSERT_TRUE(waitUntil([&] { return f.link->pairings.size() == 1; }));
  f.link->handlers.onFirstConnection("192.168.1.20");
  f.stage1().connectToPeer("192.168.1.20");
  testing::processPendingEvents();
  // Three requests named this host, by search, by contact and by search again, and one pairing
  // came of them.
  EXPECT_EQ(f.link->paired, std::vector<QString>{"192.168.1.20"});
  f.link->pairings["192.168.1.20"].complete(std::nullopt);
  ASSERT_TRUE(waitUntil([&] { return f.inStage2(); }));
}

TEST(WifiSyncStage1Test, AHostCanBeTriedAgainOnceItsPairingEnded) {
  WifiScreenFixture f;
  f.open();
  // Not scripted yet, so this first attempt fails.
  f.stage1().connectToPeer("192.168.1.30");
  ASSERT_TRUE(waitUntil([&] { return f.link->paired.size() == 1; }));
  // Lets the stage deal with the end of the first attempt; a repeat that came sooner could be
  // taken for one of a pairing still running.
  testing::processPendingEvents();
  f.pairWith("192.168.1.30", {{"v1", "Work"}});
  f.stage1().connectToPeer("192.168.1.30");
  ASSERT_TRUE(waitUntil([&] { return f.inStage2(); }));
  EXPECT_EQ(f.link->paired.size(), 2u);
}

// A stranger's hello, whatever becomes of the pairing it starts, must not
// leave this device deaf to the next device that reaches it.
TEST(WifiSyncStage1Test, TheContactIsAnsweredAgainWhenThePairingItStartedEndsWithoutAPeer) {
  const struct {
    const char* what;
    Outcome outcome;
  } endings[] = {
      {"declined by this owner", Outcome::declined},        {"unreachable", Outcome::unreachable},
      {"never confirmed", Outcome::notConfirmed},           {"declined by the other owner", Outcome::peerDeclined},
      {"certificate changed", Outcome::certificateChanged},
  };
  for (const auto& ending : endings) {
    // A new screen for each ending, so that attempts and the armed contact start from nothing.
    WifiScreenFixture f;
    f.link->peers["192.168.1.66"] = {ending.outcome, {}};
    f.pairWith("192.168.1.77", {{"v1", "Work"}});
    f.open();
    ASSERT_TRUE(f.link->helloFrom("192.168.1.66")) << ending.what;
    // The first hello uses up the contact, and it is armed again only when the pairing from that
    // hello has ended. The second hello has to wait for this, or there would be nobody to take it.
    ASSERT_TRUE(waitUntil([&] { return f.link->firstConnectionArmed; })) << ending.what;
    ASSERT_TRUE(f.link->helloFrom("192.168.1.77")) << ending.what;
    ASSERT_TRUE(waitUntil([&] { return f.inStage2(); })) << ending.what;
    EXPECT_EQ(f.link->paired, (std::vector<QString>{"192.168.1.66", "192.168.1.77"})) << ending.what;
    EXPECT_EQ(f.screen->peerHost(), QString("192.168.1.77")) << ending.what;
    // Paired: nobody is answered any more.
    EXPECT_FALSE(f.link->firstConnectionArmed) << ending.what;
  }
}

// The call back to a device that reached this one first shows while it
// runs, and the owner may give it up: by its Cancel, or by typing the
// address of another device. Given up, it says nothing more and the next
// device that reaches this one is answered.
TEST(WifiSyncStage1Test, ACallBackUnderWayIsShownAndCanBeGivenUp) {
  const struct {
    const char* language;
    bool byTyping;
    const char* shown;
  } cases[] = {
      {"en", false, "Answering the device at 192.168.1.66…"},
      {"fr", false, "Réponse à l'appareil 192.168.1.66…"},
      {"en", true, "Answering the device at 192.168.1.66…"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.language) + (c.byTyping ? " typing" : " cancel"));
    WifiScreenFixture f(c.language);
    // Both hosts are held: .66 so that the call back stays on show, .77 so that the pairing by
    // typing cannot finish during the checks. As .66 would pair if released, an uncompleted stage
    // 1 really is due to giving it up.
    f.link->holdPairing = {"192.168.1.66", "192.168.1.77"};
    f.link->peers["192.168.1.66"] = ScriptedWifiLink::pairedWith({});
    f.open();
    EXPECT_FALSE(f.shows("wifiCallBack"));
    ASSERT_TRUE(f.link->helloFrom("192.168.1.66"));
    ASSERT_TRUE(waitUntil([&] { return f.shows("wifiCallBack"); }));
    EXPECT_EQ(f.text("wifiCallBackText"), QString::fromUtf8(c.shown));
    if (!c.byTyping) {
      f.shot(QStringLiteral("wifi_sync_stage1_calling_back_") + c.language);
      QTest::mouseClick(f.find<QPushButton>("wifiCancelCallBack"), Qt::LeftButton);
    } else {
      f.stage1().suffixField()->setText("77");
      f.stage1().connectManual();
    }
    // Checked at once, without a wait, because giving up has to reach the link within the click or
    // the call. In the typing case the list also shows that the pairing with .77 was left alone.
    EXPECT_EQ(f.link->cancelledPairings, std::vector<QString>{"192.168.1.66"});
    ASSERT_TRUE(waitUntil([&] { return !f.shows("wifiCallBack"); }));
    EXPECT_TRUE(f.toast().isEmpty()) << f.toast().toStdString();
    EXPECT_FALSE(f.stage1().isCompleted());
    EXPECT_TRUE(waitUntil([&] { return f.link->firstConnectionArmed; }));
  }
}

TEST(WifiSyncStage1Test, AHelloFromThisDeviceOrWhileAPairingWithItRunsKeepsTheContact) {
  WifiScreenFixture f;
  f.pairWith("192.168.1.20", {{"v1", "Work"}});
  f.link->holdPairing = {"192.168.1.20"};
  f.open();
  ASSERT_TRUE(f.link->helloFrom("192.168.1.10"));
  testing::processPendingEvents();
  EXPECT_TRUE(f.link->firstConnectionArmed);
  // The search found the host while it reached this device itself.
  f.stage1().connectToPeer("192.168.1.20");
  ASSERT_TRUE(waitUntil([&] { return f.link->pairings.size() == 1; }));
  ASSERT_TRUE(f.link->helloFrom("192.168.1.20"));
  // The host is already being paired with, so its hello starts nothing new; the contact is armed
  // again while that pairing still runs.
  EXPECT_TRUE(waitUntil([&] { return f.link->firstConnectionArmed; }));
  EXPECT_EQ(f.link->paired, std::vector<QString>{"192.168.1.20"});
  f.link->pairings["192.168.1.20"].complete(std::nullopt);
  ASSERT_TRUE(waitUntil([&] { return f.inStage2(); }));
  // Once paired the contact is put away for good, whichever way the pairing began.
  EXPECT_FALSE(f.link->firstConnectionArmed);
}

// How each end of a pairing without a peer is told; a typed address that was
// never confirmed gets the field's error, as any address that did not answer.
TEST(WifiSyncStage1Test, EachUnconfirmedPairingSaysWhy) {
  // In each row exactly one of toast and fieldError has a text, and both are compared, so a
  // message in the wrong place fails too. Only notConfirmed changes with the route: typed, it
  // marks the field; found, it shows a toast. An outdated identity gives the same toast either
  // way.
  const struct {
    const char* what;
    WifiPairResult result;
    bool typed;
    const char* toast;
    const char* fieldError;
  } cases[] = {
      {"outdated identity",
       {Outcome::outdatedIdentity, {}, {}},
       false,
       "The other device uses an outdated identity. Update Ostrel Vault on that device, then try again.",
       ""},
      {"outdated identity, typed",
       {Outcome::outdatedIdentity, {}, {}},
       true,
       "The other device uses an outdated identity. Update Ostrel Vault on that device, then try again.",
       ""},
      {"trust record not stored",
       {Outcome::trustNotSaved, {}, "No space left on device"},
       false,
       "Could not update trust: No space left on device",
       ""},
      {"declined by the other owner",
       {Outcome::peerDeclined, {}, {}},
       true,
       "This device was not trusted, so it cannot sync.",
       ""},
      {"never confirmed, typed", {Outcome::notConfirmed, {}, {}}, true, "", "Unable to connect to this address"},
      {"never confirmed, found",
       {Outcome::notConfirmed, {}, {}},
       false,
       "The other device did not confirm this device in time.",
       ""},
  };
  for (const auto& c : cases) {
    WifiScreenFixture f;
    f.link->peers["192.168.1.66"] = c.result;
    f.open();
    if (c.typed) {
      f.stage1().suffixField()->setText("66");
      f.stage1().connectManual();
    } else {
      f.stage1().connectToPeer("192.168.1.66");
    }
    // Needs both halves: before the attempt starts isConnecting() may be false already, and the
    // attempt is recorded while it still runs. Together they mean started and ended.
    ASSERT_TRUE(waitUntil([&] { return f.link->paired.size() == 1 && !f.stage1().isConnecting(); })) << c.what;
    testing::processPendingEvents();
    EXPECT_EQ(f.toast(), QString::fromUtf8(c.toast)) << c.what;
    EXPECT_EQ(f.stage1().manualError(), QString::fromUtf8(c.fieldError)) << c.what;
    EXPECT_FALSE(f.stage1().isCompleted()) << c.what;
  }
}

TEST(WifiSyncStage1Test, UnconfirmedPairingsRenderInBothLanguages) {
  for (const QString& language : {QStringLiteral("en"), QStringLiteral("fr")}) {
    WifiScreenFixture f(language);
    f.link->peers["192.168.1.66"] = {Outcome::notConfirmed, {}, {}};
    f.link->peers["192.168.1.67"] = {Outcome::outdatedIdentity, {}, {}};
    f.link->peers["192.168.1.68"] = {Outcome::peerDeclined, {}, {}};
    f.open();
    f.stage1().suffixField()->setText("66");
    f.stage1().connectManual();
    ASSERT_TRUE(waitUntil([&] { return !f.stage1().manualError().isEmpty(); }));
    if (language == "fr") {
      EXPECT_EQ(f.stage1().manualError(), "Connexion impossible à cette adresse");
    }
    f.shot("wifi_sync_stage1_not_confirmed_" + language);
    f.stage1().connectToPeer("192.168.1.67");
    ASSERT_TRUE(waitUntil([&] { return f.link->paired.size() == 2 && !f.toast().isEmpty(); }));
    f.shot("wifi_sync_stage1_outdated_identity_" + language);
    f.stage1().connectToPeer("192.168.1.68");
    // Waits for the third attempt and not for a toast, since the one from .67 may still be up and
    // would satisfy that at once.
    ASSERT_TRUE(waitUntil([&] { return f.link->paired.size() == 3; }));
    testing::processPendingEvents();
    if (language == "fr") {
      // The text has a no-break space before the colon, as French typography asks; an ordinary
      // space would not compare equal.
      EXPECT_EQ(f.toast(), "Cet appareil n'a pas été approuvé\u00a0: la synchronisation est impossible.");
    }
    f.shot("wifi_sync_stage1_peer_declined_" + language);
  }
}

// ---- stage 1: the manual entry ----

TEST(WifiSyncStage1Test, TheManualEntryTakesALastOctetOnlyAndSaysWhatWentWrong) {
  WifiScreenFixture f;
  f.open();
  QLineEdit* field = f.stage1().suffixField();
  EXPECT_EQ(f.text("wifiPrefix"), "192.168.1.");

  // An empty field is refused before anything is tried.
  f.stage1().connectManual();
  EXPECT_EQ(f.stage1().manualError(), "Enter a valid IPv4 address.");
  f.shot("wifi_sync_stage1_manual_error_en");
  // Typing clears it.
  QTest::keyClicks(field, "7");
  EXPECT_TRUE(f.stage1().manualError().isEmpty());

  // The field refuses what is not a last octet.
  struct Typed {
    const char* keys;
    const char* kept;
  };
  // Keys are sent one by one, so each is judged by what the field would then hold: "256" stops at
  // "25" because 256 is above 255, "1234" keeps three digits, and "-1" loses only its minus sign.
  for (const Typed& typed : {Typed{"256", "25"}, Typed{"abc", ""}, Typed{"1234", "123"}, Typed{"-1", "1"}}) {
    field->clear();
    QTest::keyClicks(field, typed.keys);
    EXPECT_EQ(field->text(), typed.kept) << typed.keys;
  }

  // Every octet from 0 to 255 is tried; an unanswered one gives the field's error.
  for (const char* octet : {"0", "255", "42"}) {
    field->setText(octet);
    f.stage1().connectManual();
    ASSERT_TRUE(waitUntil([&] { return !f.stage1().isConnecting(); }));
    EXPECT_EQ(f.link->paired.back(), QString("192.168.1.") + octet);
    EXPECT_EQ(f.stage1().manualError(), "Unable to connect to this address");
  }
}

// "012" is twelve to the user, ten to the network stack if passed on as typed.
TEST(WifiSyncStage1Test, ALastOctetWithLeadingZerosIsTriedAsTheNumberItReads) {
  WifiScreenFixture f;
  f.open();
  struct Typed {
    const char* keys;
    const char* host;
  };
  // "08" is no octal number at all and must still give 8, and "000" must give 0 rather than count
  // as an empty entry.
  for (const Typed& typed : {Typed{"012", "192.168.1.12"}, Typed{"08", "192.168.1.8"}, Typed{"000", "192.168.1.0"}}) {
    f.stage1().suffixField()->setText(typed.keys);
    f.stage1().connectManual();
    ASSERT_TRUE(waitUntil([&] { return !f.stage1().isConnecting(); }));
    ASSERT_FALSE(f.link->paired.empty());
    EXPECT_EQ(f.link->paired.back().toStdString(), typed.host) << typed.keys;
  }
}

TEST(WifiSyncStage1Test, WithoutAnInterfaceTheManualEntryAndQrCodeAreNotOffered) {
  WifiScreenFixture f;
  // Taken away before open(), since the stage learns of its interface while it prepares. It still
  // has to become prepared, or open() would fail.
  f.link->interface.reset();
  f.open();
  EXPECT_FALSE(f.shows("wifiPeerIpSuffix"));
  EXPECT_TRUE(f.shows("wifiManualNoWifi"));
  EXPECT_FALSE(f.shows("wifiShowQr"));
  EXPECT_FALSE(f.link->attached);
  EXPECT_FALSE(f.link->advertising);
  f.stage1().startSearch();
  EXPECT_EQ(f.stage1().searchMessage(), "Please connect both devices to WiFi");
  // Refused in the stage itself: the link was not asked to search.
  EXPECT_EQ(f.link->discoveries, 0);
}

TEST(WifiSyncStage1Test, SearchingBeforeTheInterfaceIsKnownAsksForWifi) {
  WifiScreenFixture f;
  // isPrepared() stays false while detection is held, so the screen is pushed by hand and only the
  // existence of stage 1 is waited for.
  f.link->holdDetection = true;
  SyncScreen::Options options;
  options.link = [l = f.link] { return l; };
  f.screen = new SyncScreen(std::move(options));
  f.pushed = testing::capture(f.window.navigator->push(f.screen));
  ASSERT_TRUE(waitUntil([&] { return f.screen->stage1() != nullptr; }));
  f.stage1().startSearch();
  EXPECT_EQ(f.stage1().searchMessage(), "Please connect both devices to WiFi");
  // Releases the detection; the stage then finishes preparing although a search was refused in
  // between.
  f.link->detection.complete(std::nullopt);
  EXPECT_TRUE(waitUntil([&] { return f.stage1().isPrepared(); }));
}

// ---- stage 1: the search ----

TEST(WifiSyncStage1Test, ASearchThatFindsNothingSaysSoAndOneThatFindsAPeerPairsWithIt) {
  WifiScreenFixture f;
  f.link->holdDiscovery = true;
  f.open();
  f.stage1().startSearch();
  ASSERT_TRUE(waitUntil([&] { return f.stage1().isSearching(); }));
  // Disabled while a search runs, so the user cannot start a second one over it.
  EXPECT_FALSE(f.find<QPushButton>("wifiSearch")->isEnabled());
  f.shot("wifi_sync_stage1_searching_en");
  f.link->discovery.complete(std::nullopt);
  ASSERT_TRUE(waitUntil([&] { return !f.stage1().isSearching(); }));
  EXPECT_TRUE(f.stage1().searchMessage().startsWith("No nearby device found."));
  f.shot("wifi_sync_stage1_not_found_en");

  f.link->discovered = QStringLiteral("192.168.1.30");
  f.pairWith("192.168.1.30", {{"v1", "Work"}});
  f.stage1().startSearch();
  // As before, nullopt only releases the search. The result is link->discovered, which is set by
  // now, so the same call ends with a host this time.
  f.link->discovery.complete(std::nullopt);
  ASSERT_TRUE(waitUntil([&] { return f.inStage2(); }));
  EXPECT_EQ(f.link->paired.back(), "192.168.1.30");
}

TEST(WifiSyncStage1Test, WithoutAvahiTheScreenSaysDiscoveryRunsByAddressOnly) {
  for (const QString& language : {QStringLiteral("en"), QStringLiteral("fr")}) {
    WifiScreenFixture f(language);
    f.link->mdns = false;
    f.open();
    EXPECT_TRUE(f.shows("wifiNoAvahi"));
    EXPECT_TRUE(f.text("wifiNoAvahi").contains("avahi-daemon"));
    f.shot("wifi_sync_stage1_no_avahi_" + language);
  }
}

// The daemon's answer comes after the stage is ready: the warning follows it.
TEST(WifiSyncStage1Test, AnMdnsAnswerThatComesLateShowsOrKeepsAwayTheWarning) {
  for (const bool available : {false, true}) {
    WifiScreenFixture f;
    f.link->holdMdnsAnswer = true;
    f.open();
    // The stage must be waiting for the answer before the test gives it, or the answer could reach
    // nobody.
    ASSERT_TRUE(waitUntil([&] { return !f.link->mdnsSettled.empty(); }));
    EXPECT_FALSE(f.shows("wifiNoAvahi")) << "not known yet, so not known to be missing";
    f.link->answerMdns(available);
    // Checked without a wait: the warning has to follow the answer within the same call.
    EXPECT_EQ(f.shows("wifiNoAvahi"), !available);
  }
}

TEST(WifiSyncStage1Test, WhileThePeerDecidesTheStageSaysItWaitsAndADeclineLeavesItReady) {
  for (const QString& language : {QStringLiteral("en"), QStringLiteral("fr")}) {
    WifiScreenFixture f(language);
    f.link->holdPairing = {"192.168.1.50"};
    f.link->peers["192.168.1.50"] = {Outcome::notConfirmed, {}};
    f.open();
    f.stage1().connectToPeer("192.168.1.50");
    // The held pairing stands for an owner who has not answered yet; the notice must last exactly
    // as long as the hold.
    ASSERT_TRUE(waitUntil([&] { return f.shows("wifiWaitingForPeer"); }));
    f.shot("wifi_sync_stage1_waiting_" + language);
    f.link->pairings["192.168.1.50"].complete(std::nullopt);
    ASSERT_TRUE(waitUntil([&] { return !f.shows("wifiWaitingForPeer"); }));
    if (language == "en") {
      EXPECT_EQ(f.toast(), "The other device did not confirm this device in time.");
    }
    EXPECT_FALSE(f.stage1().isCompleted());
  }
}

TEST(WifiSyncStage1Test, StageOneRendersInBothLanguages) {
  for (const QString& language : {QStringLiteral("en"), QStringLiteral("fr")}) {
    WifiScreenFixture f(language);
    f.open();
    f.shot("wifi_sync_stage1_" + language);
    // Only French goes on from here, because the English pictures of the error, the search and its
    // empty result are taken by other tests above.
    if (language == "fr") {
      f.stage1().connectManual();
      EXPECT_EQ(f.stage1().manualError(), "Saisissez une adresse IPv4 valide.");
      f.shot("wifi_sync_stage1_manual_error_fr");
      f.link->holdDiscovery = true;
      f.stage1().startSearch();
      ASSERT_TRUE(waitUntil([&] { return f.stage1().isSearching(); }));
      f.shot("wifi_sync_stage1_searching_fr");
      f.link->discovery.complete(std::nullopt);
      ASSERT_TRUE(waitUntil([&] { return !f.stage1().searchMessage().isEmpty(); }));
      f.shot("wifi_sync_stage1_not_found_fr");
    }
  }
}

// ---- stage 2 ----

TEST(WifiSyncStage2Test, RowsActByVaultIdEvenWhenTwoVaultsShareAName) {
  WifiScreenFixture f;
  f.link->local = {{"b-id", "Work"}, {"a-id", "Work"}, {"c-id", "Only here"}};
  // The peer sends an empty name for a-id. The row then shows a dash for the name but still says
  // the vault is on both devices, because the id decides that and not the name.
  f.pairWith("192.168.1.42", {{"b-id", "Work"}, {"z-id", "Only there"}, {"a-id", ""}});
  f.open(QStringLiteral("192.168.1.42"));
  ASSERT_TRUE(waitUntil([&] { return f.inStage2(); }));
  WifiSyncStage2& stage = *f.screen->stage2();

  // In the order of the ids, not the names.
  std::vector<QString> order;
  // findChildren() lists the rows in the order of their parent's children, which serves here as
  // the order of the table.
  for (QWidget* row : stage.findChildren<QWidget*>(QRegularExpression("^wifiVaultRow_")))
    order.push_back(row->objectName());
  EXPECT_EQ(order,
            (std::vector<QString>{"wifiVaultRow_a-id", "wifiVaultRow_b-id", "wifiVaultRow_c-id", "wifiVaultRow_z-id"}));
  struct Expected {
    std::string id;
    const char* local;
    const char* remote;
    const char* direction;
  };
  for (const Expected& e :
       {Expected{"a-id", "Work", "—", "On both devices"}, Expected{"b-id", "Work", "Work", "On both devices"},
        Expected{"c-id", "Only here", "—", "Only on this device"},
        Expected{"z-id", "—", "Only there", "Only on other device"}}) {
    QWidget* row = stage.row(e.id);
    ASSERT_NE(row, nullptr) << e.id;
    EXPECT_EQ(row->findChild<QLabel*>("wifiLocalName")->text(), e.local) << e.id;
    EXPECT_EQ(row->findChild<QLabel*>("wifiRemoteName")->text(), e.remote) << e.id;
    EXPECT_EQ(row->findChild<QLabel*>("wifiDirectionLabel")->text(), e.direction) << e.id;
  }

  stage.row("b-id")->findChild<QPushButton*>("wifiVaultSync")->click();
  EXPECT_EQ(f.link->started, std::vector<std::string>{"b-id"});
  f.link->callbacks.onStatusChanged("b-id", VaultSyncStatus::synchronizing);
  // Looked up again, since a status change rebuilds stage 2 and the rows found earlier may not be
  // the current ones.
  WifiSyncStage2& now = *f.screen->stage2();
  // The other vault of the same name can still be started; this one can be cancelled.
  EXPECT_TRUE(now.row("a-id")->findChild<QPushButton*>("wifiVaultSync")->isEnabled());
  ASSERT_NE(now.row("b-id")->findChild<QPushButton*>("wifiVaultCancel"), nullptr);
  EXPECT_EQ(now.row("a-id")->findChild<QPushButton*>("wifiVaultCancel"), nullptr);
  now.row("b-id")->findChild<QPushButton*>("wifiVaultCancel")->click();
  // Only b-id was started and cancelled, though a-id bears the same name.
  EXPECT_EQ(f.link->cancelled, std::vector<std::string>{"b-id"});
}

TEST(WifiSyncScreenTest, AChangeOfStageScalesBetweenThemAndARebuildDoesNot) {
  WifiScreenFixture f;
  f.link->local = {{"v1", "Work"}};
  f.pairWith("192.168.1.42", {{"v1", "Work"}});
  f.link->holdPairing = {"192.168.1.42"};
  // Long enough that a busy machine cannot miss it.
  f.stageSwitch = std::chrono::milliseconds(1500);
  // Embedded: the peer's end of the sync starts over at stage 1.
  f.open(std::nullopt, /*embedded=*/true);
  f.stage1().connectToPeer("192.168.1.42");
  ASSERT_TRUE(waitUntil([&] { return f.link->pairings.size() == 1; }));
  f.link->pairings["192.168.1.42"].complete(std::nullopt);
  ASSERT_TRUE(waitUntil([&] { return f.screen->stage2() != nullptr; }));
  // Stage 2 works underneath while pictures of both stages scale.
  EXPECT_TRUE(f.switching());
  // A rebuild meanwhile ends the switch: its picture would show the old table.
  f.link->callbacks.onStatusChanged("v1", VaultSyncStatus::idle);
  // No wait here: the rebuild has to end the switch within the callback, and the effect on the
  // live stage has to go with it.
  EXPECT_FALSE(f.switching());
  EXPECT_EQ(f.screen->stage2()->graphicsEffect(), nullptr);
  f.link->handlers.onStopSync(false);
  ASSERT_TRUE(waitUntil([&] { return f.screen->stage1() != nullptr && f.switching(); }));
  ASSERT_TRUE(waitUntil([&] { return !f.switching(); }));
  // The new stage 1 knows this device's address again.
  ASSERT_TRUE(waitUntil([&] { return f.stage1().isPrepared(); }));
  EXPECT_EQ(f.text("wifiOwnAddress"), "This device IP: 192.168.1.10");
  // The entry of the first pairing would satisfy the wait for size 1 before the second pairing had
  // begun.
  f.link->pairings.clear();
  f.stage1().connectToPeer("192.168.1.42");
  ASSERT_TRUE(waitUntil([&] { return f.link->pairings.size() == 1; }));
  f.link->pairings["192.168.1.42"].complete(std::nullopt);
  ASSERT_TRUE(waitUntil([&] { return f.screen->stage2() != nullptr; }));
  EXPECT_TRUE(f.switching());
  // The effect sits on the live stage only while the pictures play; the check after the switch
  // makes sure it is taken off again.
  EXPECT_NE(f.screen->stage2()->graphicsEffect(), nullptr);
  QElapsedTimer played;
  played.start();
  // 750 ms is half of the 1500 ms switch, so the picture catches both stages midway. The second
  // condition ends the wait early if the switch is already over.
  waitUntil([&] { return played.elapsed() >= 750 || !f.switching(); });
  testing::saveScreenshot(f.window.window.get(), "wifi_sync_stage_switch_en");
  ASSERT_TRUE(waitUntil([&] { return !f.switching(); }));
  EXPECT_EQ(f.screen->stage2()->graphicsEffect(), nullptr);
  // A status change rebuilds stage 2 in place.
  f.link->callbacks.onStatusChanged("v1", VaultSyncStatus::synchronizing);
  // No switch was playing this time, and a mere rebuild must not start one.
  EXPECT_FALSE(f.switching());
  // The peer ending the sync scales back to stage 1.
  f.link->handlers.onStopSync(false);
  ASSERT_TRUE(waitUntil([&] { return f.screen->stage1() != nullptr; }));
  EXPECT_TRUE(f.switching());
  ASSERT_TRUE(waitUntil([&] { return !f.switching(); }));
}

TEST(WifiSyncStage2Test, TheLastSyncTimeFollowsEachVaultsExchanges) {
  WifiScreenFixture f;
  f.link->local = {{"v1", "Work"}, {"v2", "Home"}};
  f.pairWith("192.168.1.42", {{"v1", "Work"}});
  f.open(QStringLiteral("192.168.1.42"));
  ASSERT_TRUE(waitUntil([&] { return f.inStage2(); }));
  // Finds the row on each call, because the callbacks below rebuild the table. A row without a
  // footer label reads as empty.
  auto footer = [&](const std::string& id) {
    auto* label = f.screen->stage2()->row(id)->findChild<QLabel*>("wifiVaultFooter");
    return label ? label->text() : QString();
  };
  EXPECT_TRUE(footer("v1").isEmpty());
  f.link->callbacks.onStatusChanged("v1", VaultSyncStatus::synchronizing);
  EXPECT_EQ(footer("v1"), "Synchronizing…");
  f.link->callbacks.onSyncFinished("v1", true);
  ASSERT_TRUE(f.screen->lastSync().contains("v1"));
  EXPECT_TRUE(footer("v1").startsWith("Last sync: "));
  // Compared with the time the screen stored and not with the clock, so a second that passes in
  // between cannot break it.
  EXPECT_EQ(footer("v1"), "Last sync: " + f.screen->lastSync().at("v1").toString("HH:mm:ss"));
  // A new exchange forgets the time until it succeeds; a failure shows as an error.
  f.link->callbacks.onStatusChanged("v1", VaultSyncStatus::synchronizing);
  EXPECT_FALSE(f.screen->lastSync().contains("v1"));
  f.link->callbacks.onSyncFinished("v1", false);
  EXPECT_EQ(footer("v1"), "Error…");
  EXPECT_FALSE(f.screen->lastSync().contains("v1"));
  EXPECT_TRUE(f.screen->stage2()->row("v1")->findChild<QPushButton*>("wifiVaultSync")->isEnabled());
  // The second vault had no exchange, so nothing from the first may appear on its row.
  EXPECT_TRUE(footer("v2").isEmpty());
}

// The other owner's Reject is said as such on the row, in either language,
// until the next exchange of that vault; other failures stay an error.
TEST(WifiSyncStage2Test, AnExchangeTheOtherOwnerDeclinedSaysSoOnItsRow) {
  for (const QString& language : {QStringLiteral("en"), QStringLiteral("fr")}) {
    WifiScreenFixture f(language);
    f.link->local = {{"v1", "Work"}, {"v2", "Home"}};
    f.pairWith("192.168.1.42", {{"v1", "Work"}});
    f.open(QStringLiteral("192.168.1.42"));
    ASSERT_TRUE(waitUntil([&] { return f.inStage2(); }));
    auto footer = [&](const std::string& id) {
      auto* label = f.screen->stage2()->row(id)->findChild<QLabel*>("wifiVaultFooter");
      return label ? label->text() : QString();
    };
    const AppLocalizations& texts = AppLocalizations::lookup(language);
    f.link->callbacks.onStatusChanged("v1", VaultSyncStatus::synchronizing);
    // The refusal is reported before the exchange finishes as failed, and that failure must not
    // overwrite the reason already noted.
    f.link->callbacks.onPeerDeclined("v1");
    f.link->callbacks.onSyncFinished("v1", false);
    // Failed without a refusal, for contrast: this row has to keep the general error.
    f.link->callbacks.onSyncFinished("v2", false);
    EXPECT_EQ(footer("v1"), language == "en" ? QString("Declined by the other device's owner")
                                             : QString("Refusé par le propriétaire de l'autre appareil"));
    EXPECT_EQ(footer("v2"), texts.wifiSyncError());
    f.shot("wifi_sync_stage2_declined_" + language);
    // A new exchange forgets the refusal, so the same failure now gives the general error on v1 as
    // well.
    f.link->callbacks.onStatusChanged("v1", VaultSyncStatus::synchronizing);
    f.link->callbacks.onSyncFinished("v1", false);
    EXPECT_EQ(footer("v1"), texts.wifiSyncError());
  }
}

TEST(WifiSyncStage2Test, TheFooterRules) {
  const AppLocalizations& texts = appTextsOrEnglish(nullptr);
  // A fixed time with one-digit parts, so the expected text shows the padding: 14, 5 and 9 become
  // 14:05:09.
  const QDateTime at(QDate(2026, 5, 1), QTime(14, 5, 9));
  EXPECT_EQ(WifiSyncStage2::resultFooter(texts, VaultSyncStatus::completed, at), QString("Last sync: 14:05:09"));
  EXPECT_EQ(WifiSyncStage2::resultFooter(texts, VaultSyncStatus::completed, std::nullopt), std::nullopt);
  // The status decides, and a stored time alone is not enough: idle and waiting rows get no footer
  // even with one, and a cancelled exchange reads as an error.
  EXPECT_EQ(WifiSyncStage2::resultFooter(texts, VaultSyncStatus::idle, at), std::nullopt);
  EXPECT_EQ(WifiSyncStage2::resultFooter(texts, VaultSyncStatus::waitingForApproval, at), std::nullopt);
  EXPECT_EQ(WifiSyncStage2::resultFooter(texts, VaultSyncStatus::canceled, at), QString("Error…"));
}

TEST(WifiSyncStage2Test, AVaultListRefreshReplacesThePeersVaultsAndAFailureChangesNothing) {
  WifiScreenFixture f;
  f.link->local = {{"v1", "Work"}};
  f.pairWith("192.168.1.42", {{"v1", "Work"}});
  f.open(QStringLiteral("192.168.1.42"));
  ASSERT_TRUE(waitUntil([&] { return f.inStage2(); }));
  // What the peer will answer when asked again; it has no effect until the callback below makes
  // the screen ask.
  f.link->remoteList = {{"v1", "Work"}, {"v9", "New"}};
  f.link->callbacks.onVaultListsChanged();
  ASSERT_TRUE(waitUntil([&] { return f.screen->stage2()->row("v9") != nullptr; }));
  EXPECT_EQ(f.link->remoteVaults.size(), 2u);
  EXPECT_EQ(f.link->rescans, 1);
  f.link->listFails = true;
  f.link->callbacks.onVaultListsChanged();
  // A failed refresh leaves nothing visible to wait for, so pending events are run and the old
  // state is checked: v9 is still there and no second rescan was made.
  testing::processPendingEvents();
  EXPECT_NE(f.screen->stage2()->row("v9"), nullptr);
  EXPECT_EQ(f.link->rescans, 1);
}

TEST(WifiSyncStage2Test, TheVaultTableRendersEveryStatusInBothLanguages) {
  for (const QString& language : {QStringLiteral("en"), QStringLiteral("fr")}) {
    WifiScreenFixture f(language);
    // v4 exists only here and v5 only on the peer. With v1 running, v2 finished and v3 failed, the
    // one picture holds five different rows.
    f.link->local = {{"v1", "Personal"}, {"v2", "Work"}, {"v3", "Family"}, {"v4", "Old laptop"}};
    f.pairWith("192.168.1.42", {{"v1", "Personal"}, {"v2", "Work"}, {"v3", "Family"}, {"v5", "Shared"}});
    f.open(QStringLiteral("192.168.1.42"));
    ASSERT_TRUE(waitUntil([&] { return f.inStage2(); }));
    f.link->callbacks.onStatusChanged("v1", VaultSyncStatus::synchronizing);
    f.link->callbacks.onSyncFinished("v2", true);
    f.link->callbacks.onSyncFinished("v3", false);
    f.shot("wifi_sync_stage2_" + language);
  }
}

// ---- closing ----

TEST(WifiSyncScreenTest, ThePushedScreensBackActionTellsThePeerOnceAndCloses) {
  WifiScreenFixture f;
  f.pairWith("192.168.1.42", {{"v1", "Work"}});
  f.open(QStringLiteral("192.168.1.42"));
  ASSERT_TRUE(waitUntil([&] { return f.inStage2(); }));
  f.screen->cancelSync();
  // The second call stands for an impatient user; it must not tell the peer again or close another
  // page.
  f.screen->cancelSync();
  ASSERT_TRUE(waitUntil([&] { return f.pushed->done; }));
  EXPECT_EQ(f.link->stopSyncs, 1);
  EXPECT_EQ(f.link->exchangesDisposed, 1);
  EXPECT_FALSE(f.link->attached);
  // The screen's disposal does not tell the peer a second time.
  ASSERT_TRUE(waitUntil([&] {
    // The popped page goes with the next deferred deletions.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // A count of one means only the fixture still holds the link, so the screen and what it kept
    // are gone. Without this the check of stopSyncs below would run before the disposal it is
    // about.
    return f.link.use_count() == 1;
  }));
  EXPECT_EQ(f.link->stopSyncs, 1);
}

TEST(WifiSyncScreenTest, ThePeersStopSyncClosesThePushedScreenWithoutAnswering) {
  WifiScreenFixture f;
  f.pairWith("192.168.1.42", {{"v1", "Work"}});
  f.open(QStringLiteral("192.168.1.42"));
  ASSERT_TRUE(waitUntil([&] { return f.inStage2(); }));
  f.link->handlers.onStopSync(false);
  // A repeated message must not dispose the exchange twice, as the count below shows.
  f.link->handlers.onStopSync(false);
  ASSERT_TRUE(waitUntil([&] { return f.pushed->done; }));
  ASSERT_TRUE(waitUntil([&] {
    // The popped page goes with the next deferred deletions.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return f.link.use_count() == 1;
  }));
  // The peer ended the sync itself, so telling it to stop would be an answer it does not need.
  EXPECT_EQ(f.link->stopSyncs, 0);
  EXPECT_EQ(f.link->exchangesDisposed, 1);
}

// The peer may stop while a page lies over the screen (the QR scanner that
// stage 1 opened before the peer found this device): the screen stays, and
// once uncovered its back action still closes it.
TEST(WifiSyncScreenTest, AScreenCoveredWhenThePeerStoppedStillClosesOnBack) {
  WifiScreenFixture f;
  f.pairWith("192.168.1.42", {{"v1", "Work"}});
  f.open(QStringLiteral("192.168.1.42"));
  ASSERT_TRUE(waitUntil([&] { return f.inStage2(); }));
  auto covering = testing::capture(f.window.navigator->push(new QWidget()));
  // The stop must arrive while the screen is really covered, and pushing a page does not cover it
  // at once.
  ASSERT_TRUE(waitUntil([&] { return !f.screen->isVisible(); }));
  f.link->handlers.onStopSync(false);
  // The exchange ends straight away even though the page has to stay; only the closing is put off.
  ASSERT_TRUE(waitUntil([&] { return f.link->exchangesDisposed == 1; }));
  testing::processPendingEvents();
  EXPECT_FALSE(f.pushed->done) << "a covered screen is not popped from under the page above it";
  // Nothing closes the screen by itself once it is uncovered: the test has to use the back action
  // for that.
  f.window.navigator->pop();
  ASSERT_TRUE(waitUntil([&] { return covering->done && f.screen->isVisible(); }));
  f.screen->cancelSync();
  ASSERT_TRUE(waitUntil([&] { return f.pushed->done; })) << "the back action leaves the stopped screen";
  EXPECT_EQ(f.link->stopSyncs, 0) << "the peer that stopped is not told again";
}

// Stage 2's Disconnect tells the peer and ends the pairing; a pairing whose
// device is no longer trusted ends without telling it again (the link did)
// and says why. A pushed screen closes, the shell's section starts over.
TEST(WifiSyncScreenTest, DisconnectAndARemovedTrustEndThePairing) {
  struct Case {
    const char* name;
    bool embedded;
    bool byDisconnect;
    int stopSyncs;
    const char* toast;
  };
  const Case cases[] = {
      {"Disconnect, pushed", false, true, 1, ""},
      {"Disconnect, embedded", true, true, 1, ""},
      {"trust removed, pushed", false, false, 0,
       "The other device is no longer trusted: the Wi‑Fi sync with it has ended."},
      {"trust removed, embedded", true, false, 0,
       "The other device is no longer trusted: the Wi‑Fi sync with it has ended."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Hidden before each case, since the Disconnect cases expect no toast at all and would read
    // one left by an earlier screen.
    hideOstrelToast();
    WifiScreenFixture f;
    f.pairWith("192.168.1.42", {{"v1", "Work"}});
    f.open(QStringLiteral("192.168.1.42"), c.embedded);
    ASSERT_TRUE(waitUntil([&] { return f.inStage2(); }));
    if (c.byDisconnect) {
      ASSERT_TRUE(f.shows("wifiDisconnect"));
      QTest::mouseClick(f.find<QPushButton>("wifiDisconnect"), Qt::LeftButton);
    } else {
      // Checked before the call, so that a handler nobody set is reported as a plain test failure.
      ASSERT_TRUE(f.link->handlers.onTrustRemoved);
      f.link->handlers.onTrustRemoved();
    }
    if (c.embedded)
      ASSERT_TRUE(waitUntil([&] { return f.screen->stage1() != nullptr && f.screen->stage1()->isPrepared(); }));
    else
      ASSERT_TRUE(waitUntil([&] { return f.pushed->done; }));
    // One message for Disconnect and none for removed trust, the same whether the screen is pushed
    // or embedded.
    EXPECT_EQ(f.link->stopSyncs, c.stopSyncs);
    EXPECT_EQ(f.link->exchangesDisposed, 1);
    EXPECT_EQ(f.toast(), QString::fromUtf8(c.toast));
    if (c.embedded) {
      // An embedded screen stays open, so it has to forget the old peer and serve again, ready for
      // the next one.
      EXPECT_FALSE(f.screen->peerHost());
      EXPECT_TRUE(f.link->attached);
    }
  }
}

TEST(WifiSyncScreenTest, LeavingBeforeAPeerTellsNobodyAndStopsServing) {
  WifiScreenFixture f;
  f.open();
  // Establishes that the device was serving, or the check after closing would pass without
  // anything having been stopped.
  ASSERT_TRUE(f.link->attached);
  f.screen->cancelSync();
  ASSERT_TRUE(waitUntil([&] { return f.pushed->done; }));
  ASSERT_TRUE(waitUntil([&] {
    // The popped page goes with the next deferred deletions.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return f.link.use_count() == 1;
  }));
  // No peer was paired, so there is nobody to tell.
  EXPECT_EQ(f.link->stopSyncs, 0);
  EXPECT_FALSE(f.link->attached);
  EXPECT_FALSE(f.link->advertising);
}

TEST(WifiSyncScreenTest, AnEmbeddedScreenServesOnlyWhileShownUntilPairedAndStartsOverWhenThePeerStops) {
  WifiScreenFixture f;
  f.pairWith("192.168.1.42", {{"v1", "Work"}});
  SyncScreen::Options options;
  options.embedded = true;
  options.link = [l = f.link] { return l; };
  f.screen = new SyncScreen(std::move(options));
  f.pushed = testing::capture(f.window.navigator->push(f.screen));
  ASSERT_TRUE(waitUntil([&] { return f.link->attached && f.link->advertising; }));

  // Hidden in stage 1, the screen must stop serving and announcing before hide() returns, and take
  // both up again in show(): none of these checks waits.
  f.screen->hide();
  EXPECT_FALSE(f.link->attached);
  EXPECT_FALSE(f.link->advertising);
  f.screen->show();
  EXPECT_TRUE(f.link->attached);
  EXPECT_TRUE(f.link->advertising);

  f.link->handlers.onFirstConnection("192.168.1.42");
  ASSERT_TRUE(waitUntil([&] { return f.inStage2(); }));
  // Paired: hiding keeps serving the peer.
  f.screen->hide();
  EXPECT_TRUE(f.link->attached);
  f.screen->show();

  // Ends the pairing from the peer's side; the screen then has to build a fresh stage 1 in place
  // of closing.
  f.link->handlers.onStopSync(false);
  ASSERT_TRUE(waitUntil([&] { return f.screen->stage1() != nullptr && f.screen->stage1()->isPrepared(); }));
  EXPECT_EQ(f.link->stopSyncs, 0);
  EXPECT_EQ(f.link->exchangesDisposed, 1);
  EXPECT_FALSE(f.pushed->done);
  EXPECT_FALSE(f.screen->peerHost());
  // Serving again without another show(), because the screen was visible when it started over.
  EXPECT_TRUE(f.link->attached);
  EXPECT_EQ(f.toast(), "The other device ended the Wi‑Fi sync.");
}

}  // namespace
}  // namespace ostrel
