// The get-started wizard's way to a first vault from another device: the
// choice card, the sync and server pages, and the session screen they open.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "app/l10n/app_localizations.h"
#include "app/p2p_sync/p2p_sync_screen.h"
#include "app/ui/navigation/modal_layer.h"
#include "app/ui/navigation/navigator.h"
#include "app/ui/widgets/ostrel_option_card.h"
#include "app/ui/widgets/ostrel_text_field.h"
#include "app/ui/widgets/ostrel_toast.h"
#include "app/vaults/get_started_wizard.h"
#include "app/wifi_sync/sync_screen.h"
#include "ostrel/build_config.h"
#include "tests/support/data_home_sandbox.h"
#include "tests/support/qt_wait.h"
#include "tests/support/screenshot.h"
#include "tests/support/task_capture.h"
#include "tests/support/test_services.h"
#include "tests/support/ui_test_window.h"

namespace ostrel {
namespace {

using testing::capture;
using testing::waitUntil;
using Step = GetStartedWizard::Step;

// Refused at once on this machine: the session screen reaches nothing outside.
constexpr const char* kLoopbackServer = "wss://127.0.0.1:9";

class GetStartedWizardSyncTest : public ::testing::TestWithParam<QString> {
 protected:
  void SetUp() override {
    services->settings().loadRecord();
    services->attachTo(w.window.get());
    opened = capture(openGetStartedWizard(w.rootPage));
    ASSERT_TRUE(waitUntil([&] { return wizard() != nullptr; }));
  }
  void TearDown() override {
    for (int i = 0; i < 3 && wizard(); ++i) wizard()->back();
    waitUntil([&] { return opened->done; });
  }

  GetStartedWizard* wizard() { return qobject_cast<GetStartedWizard*>(w.navigator->topPage()); }
  // The cards of the current page, top to bottom, by name.
  // A page's controls show once the event loop has run.
  QStringList cards() {
    testing::processPendingEvents();
    QStringList names;
    for (auto* card : wizard()->findChildren<OstrelOptionCard*>()) {
      if (card->isVisible()) names << card->objectName();
    }
    return names;
  }
  void clickCard(const char* name) {
    testing::processPendingEvents();
    QAbstractButton* card = nullptr;
    for (auto* candidate : wizard()->findChildren<QAbstractButton*>(name))
      if (candidate->isVisible()) card = candidate;
    ASSERT_NE(card, nullptr) << name;
    card->click();
  }
  void shot(const QString& name) {
    QCoreApplication::processEvents();
    testing::saveScreenshot(w.window.get(), name + "_" + GetParam());
  }
  // Adds a server through the wizard's add-server dialog; the session screen
  // it opens on the wizard's navigator, once shown.
  P2PSyncScreen* addServer(const QString& url) {
    if (!submitServer(url)) return nullptr;
    P2PSyncScreen* screen = nullptr;
    waitUntil([&] { return (screen = qobject_cast<P2PSyncScreen*>(w.navigator->topPage())) && screen->session(); });
    return screen;
  }
  // Fills and confirms the add-server dialog; false when it did not open.
  bool submitServer(const QString& url) {
    clickCard("getStartedAddServer");
    ModalLayer* layer = nullptr;
    waitUntil([&] { return (layer = qobject_cast<ModalLayer*>(w.host->topEntry(OverlayLayer::Dialogs))); });
    if (layer == nullptr) return false;
    layer->findChild<OstrelTextField*>("serverUrlField")->edit()->setText(url);
    QTest::mouseClick(layer->findChild<QPushButton*>("ostrelDialogConfirm"), Qt::LeftButton);
    return true;
  }
  std::vector<std::string> serverUrls() {
    const std::shared_ptr<Settings> settings = services->settings().settings();
    std::vector<std::string> urls;
    for (const SignalingServer& server : settings->signalingServers) urls.push_back(server.url);
    return urls;
  }

  testing::DataHomeSandbox sandbox{"wizard-sync"};
  testing::TestServices services;
  testing::UiTestWindow w{{900, 700}, GetParam()};
  std::shared_ptr<testing::Captured<bool>> opened;
};

TEST_P(GetStartedWizardSyncTest, TheDeviceCardLeadsToTheServerPageAndBackGoesOneStepAtATime) {
  ASSERT_FALSE(cards().isEmpty());
  EXPECT_EQ(cards().first(), "getStartedSync") << "first of the ways to begin";
  shot("get_started_choice_sync");
  clickCard("getStartedSync");
  EXPECT_EQ(wizard()->step(), Step::sync);
  EXPECT_EQ(cards(), (QStringList{"getStartedSyncWifi", "getStartedSyncInternet"}));
  shot("get_started_sync");
  clickCard("getStartedSyncInternet");
  EXPECT_EQ(wizard()->step(), Step::server);
  const QStringList serverCards = std::string_view(build::kDefaultSignalingUrl).empty()
                                      ? QStringList{"getStartedAddServer"}
                                      : QStringList{"getStartedDefaultServer", "getStartedAddServer"};
  EXPECT_EQ(cards(), serverCards);
  shot("get_started_server");
  wizard()->back();
  EXPECT_EQ(wizard()->step(), Step::sync) << "back from the server page leads to the sync page";
  wizard()->back();
  EXPECT_EQ(wizard()->step(), Step::choice);
  EXPECT_FALSE(opened->done);
}

// Escape walks back one page at a time, as the back control does, and
// closes the wizard only from its first page.
TEST_P(GetStartedWizardSyncTest, EscapeGoesBackOnePageAndClosesOnlyTheFirst) {
  const auto escape = [&] {
    testing::processPendingEvents();
    QWidget* target = QApplication::focusWidget();
    if (target == nullptr || !wizard()->isAncestorOf(target)) target = wizard();
    QTest::keyClick(target, Qt::Key_Escape);
    testing::processPendingEvents();
  };
  clickCard("getStartedSync");
  clickCard("getStartedSyncInternet");
  ASSERT_EQ(wizard()->step(), Step::server);
  escape();
  ASSERT_NE(wizard(), nullptr);
  EXPECT_EQ(wizard()->step(), Step::sync);
  escape();
  ASSERT_NE(wizard(), nullptr);
  EXPECT_EQ(wizard()->step(), Step::choice);
  EXPECT_FALSE(opened->done);
  escape();
  EXPECT_TRUE(waitUntil([&] { return opened->done; })) << "Escape on the first page closes the wizard";
}

// After a restart the wizard opens with the keyboard somewhere else in the
// window (or nowhere): Escape still closes its first page, as "Not now".
TEST_P(GetStartedWizardSyncTest, EscapeClosesTheFirstPageWhereverTheKeyboardIs) {
  testing::processPendingEvents();
  auto* elsewhere = new QLineEdit(w.window.get());
  elsewhere->show();
  for (QWidget* target : {static_cast<QWidget*>(elsewhere), w.window.get()}) {
    SCOPED_TRACE(target == elsewhere ? "a field outside the wizard" : "no focused control");
    if (target == elsewhere) {
      elsewhere->setFocus();
    } else if (QWidget* focused = QApplication::focusWidget()) {
      focused->clearFocus();
    }
    testing::processPendingEvents();
    QTest::keyClick(target, Qt::Key_Escape);
    if (target == elsewhere) {
      ASSERT_TRUE(waitUntil([&] { return opened->done; })) << "Escape left the wizard open";
      opened = capture(openGetStartedWizard(w.rootPage));
      ASSERT_TRUE(waitUntil([&] { return wizard() != nullptr; }));
    } else {
      EXPECT_TRUE(waitUntil([&] { return opened->done; })) << "Escape left the wizard open";
    }
  }
}

TEST_P(GetStartedWizardSyncTest, TheSameWifiCardPushesTheWifiSyncScreenAndBackReturnsToTheWizard) {
  clickCard("getStartedSync");
  const int depth = w.navigator->depth();
  // A double click opens the screen once.
  testing::processPendingEvents();
  auto* wifi = wizard()->findChild<QAbstractButton*>("getStartedSyncWifi");
  ASSERT_NE(wifi, nullptr);
  wifi->click();
  wifi->click();
  SyncScreen* screen = nullptr;
  ASSERT_TRUE(waitUntil([&] { return (screen = qobject_cast<SyncScreen*>(w.navigator->topPage())) != nullptr; }));
  ASSERT_TRUE(waitUntil([&] { return screen->isVisible(); }));
  testing::processPendingEvents();
  EXPECT_EQ(w.navigator->depth(), depth + 1);
  EXPECT_FALSE(screen->peerHost());
  screen->cancelSync();
  ASSERT_TRUE(waitUntil([&] { return wizard() != nullptr; }));
  EXPECT_EQ(wizard()->step(), Step::sync);
}

TEST_P(GetStartedWizardSyncTest, AnAddedServerIsRememberedOnceAndOpensTheSessionScreenOnIt) {
  clickCard("getStartedSync");
  clickCard("getStartedSyncInternet");
  const std::size_t listed = serverUrls().size();
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    P2PSyncScreen* screen = addServer(kLoopbackServer);
    ASSERT_NE(screen, nullptr);
    EXPECT_EQ(screen->session()->selectedServerUrl(), QString(kLoopbackServer));
    const auto urls = serverUrls();
    EXPECT_EQ(urls.size(), listed + 1) << "the same address is not added twice";
    EXPECT_EQ(std::count(urls.begin(), urls.end(), kLoopbackServer), 1);
    EXPECT_FALSE(services->settings().settings()->signalingServers.back().connectAtStart);
    // Closed without a vault received: the wizard stays where it was.
    screen->closeScreen();
    ASSERT_TRUE(waitUntil([&] { return wizard() != nullptr; }));
    EXPECT_EQ(wizard()->step(), Step::server);
  }
  EXPECT_FALSE(opened->done);
}

// A server the settings could not keep is not listed, so a session screen
// opened on it would not find it: the wizard stays on its page with the
// failure shown, and the same server is taken once the store works again.
TEST_P(GetStartedWizardSyncTest, AnAddedServerThatCannotBeSavedKeepsTheWizardOnItsPage) {
  clickCard("getStartedSync");
  clickCard("getStartedSyncInternet");
  const auto listed = serverUrls();
  hideOstrelToast();
  services.prefs->setFailWrites(true);
  ASSERT_TRUE(submitServer(kLoopbackServer));
  ASSERT_TRUE(waitUntil([&] { return currentOstrelToast() != nullptr; }));
  EXPECT_EQ(currentOstrelToast()->kind(), ToastKind::error);
  EXPECT_FALSE(waitUntil([&] { return qobject_cast<P2PSyncScreen*>(w.navigator->topPage()) != nullptr; }, 500))
      << "no session screen opens on a server it cannot find";
  ASSERT_NE(wizard(), nullptr);
  EXPECT_EQ(wizard()->step(), Step::server);
  EXPECT_EQ(serverUrls(), listed);
  services.prefs->setFailWrites(false);
  hideOstrelToast();
  P2PSyncScreen* screen = addServer(kLoopbackServer);
  ASSERT_NE(screen, nullptr);
  EXPECT_EQ(screen->session()->selectedServerUrl(), QString(kLoopbackServer));
  EXPECT_EQ(serverUrls().size(), listed.size() + 1);
  screen->closeScreen();
  ASSERT_TRUE(waitUntil([&] { return wizard() != nullptr; }));
}

// A build that names no server offers none: only "add a server", never a
// placeholder host as if it were real.
TEST_P(GetStartedWizardSyncTest, TheDefaultServerCardShowsTheBuiltInAddress) {
  clickCard("getStartedSync");
  clickCard("getStartedSyncInternet");
  auto* card = wizard()->findChild<OstrelOptionCard*>("getStartedDefaultServer");
  EXPECT_NE(wizard()->findChild<OstrelOptionCard*>("getStartedAddServer"), nullptr);
  testing::processPendingEvents();
  QLabel* intro = nullptr;
  for (auto* label : wizard()->findChildren<QLabel*>("getStartedIntro"))
    if (label->isVisible()) intro = label;
  ASSERT_NE(intro, nullptr);
  const AppLocalizations& texts = appTextsOrEnglish(wizard());
  if (std::string_view(build::kDefaultSignalingUrl).empty()) {
    EXPECT_EQ(card, nullptr);
    EXPECT_TRUE(services->settings().settings()->signalingServers.empty());
    // The page offers only to add a server: its words say no more.
    EXPECT_EQ(intro->text(), texts.getStartedServerIntroAddOnly());
    return;
  }
  ASSERT_NE(card, nullptr);
  EXPECT_EQ(intro->text(), texts.getStartedServerIntro());
  EXPECT_EQ(card->accessibleDescription(), QString::fromUtf8(build::kDefaultSignalingUrl));
}

INSTANTIATE_TEST_SUITE_P(Languages, GetStartedWizardSyncTest, ::testing::Values(QString("en"), QString("fr")));

}  // namespace
}  // namespace ostrel
