/*
 * Runs the browser extension settings tab against an ExtensionBridge whose data lives in a
 * temporary folder, and reads the tab's texts by object name. ExtensionsTabPage sets up the
 * window, the services and the bridge; addPairing() and record() then feed the bridge, and open()
 * places the tab and waits for its first load. Pairings are added before the tab opens, while
 * activity may be recorded under an open tab and must then show up without a reload. Failures come
 * from the test key store or from a folder that takes the pairing file's name. The last test
 * checks the text functions alone, without a window.
 */
#include "app/settings/extension_settings_tab.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QLocalSocket>
#include <QMenu>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/bridge/extension_bridge.h"
#include "app/settings/settings_screen.h"
#include "app/ui/widgets/ostrel_toast.h"
#include "core/bridge/extension_pairing.h"
#include "core/vault/app_data_paths.h"
#include "tests/support/descriptor_squeeze.h"
#include "tests/support/qt_wait.h"
#include "tests/support/screenshot.h"
#include "tests/support/test_services.h"
#include "tests/support/ui_test_window.h"

namespace ostrel {
namespace {

using bridge::ExtensionActivityKind;
using testing::waitUntil;

// In milliseconds, the unit of clock.nowMs().
constexpr std::int64_t kMinute = 60'000;

// Everything a test of the tab needs, made anew for each page so that no pairing or log entry
// carries over.
struct ExtensionsTabPage {
  explicit ExtensionsTabPage(QSize size = {720, 1100}, const QString& language = "en") : w(size, language) {
    AppServices::Options options;
    // Home and data folder both point into the temporary directory, so pairings and log never
    // reach those of the user running the tests.
    options.environment = environmentFromMap(
        {{"HOME", dir.filePath("home").toStdString()}, {"XDG_DATA_HOME", dir.filePath("d").toStdString()}});
    services.emplace(std::move(options));
    (*services)->attachTo(w.window.get());
    // Only borrowed: the bridge is obtained from the services, so it must not be used once they
    // are gone.
    extensionBridge = &ExtensionBridge::of(**services);
  }
  // For one call per page, as a widget can hold only one layout. The layout makes rootPage the
  // tab's parent, which then deletes it.
  void open() {
    tab = new ExtensionSettingsTab(*extensionBridge);
    auto* layout = new QVBoxLayout(w.rootPage);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(tab);
    ASSERT_TRUE(waitUntil([&] { return !tab->isLoading(); }));
  }
  void addPairing(const std::string& id, const std::string& ext, const std::string& browser, const std::string& label) {
    bool done = false;
    // The coroutine takes pointers and a record by value instead of captures, because parameters
    // are kept in the coroutine's own frame while captures belong to the lambda object. The flag
    // outlives it, as the function waits for it below.
    auto add = [](ExtensionPairingStore* store, bridge::PairedExtension record, bool* finished) -> QCoro::Task<> {
      QCoro::Task<> adding = store->add(std::move(record), SecureBytes(32));
      co_await std::move(adding);
      *finished = true;
    };
    const std::int64_t now = services->clock.nowMs();
    // Both times are set back from the test clock, by 90 and by 3 minutes, so they do not depend
    // on the real time.
    add(&extensionBridge->pairings(), {id, ext, browser, label, "", now - 90 * kMinute, now - 3 * kMinute}, &done);
    ASSERT_TRUE(waitUntil([&] { return done; }));
  }
  // Each entry is filed under p1 and "Work laptop", whether or not such a pairing was added. agoMs
  // counts back from the test clock, so a larger value means an older entry.
  void record(ExtensionActivityKind kind, std::int64_t agoMs, std::optional<std::string> origin,
              std::optional<std::string> title, std::optional<std::string> detail) {
    extensionBridge->activity().record({services->clock.nowMs() - agoMs, kind, "p1", "Work laptop", std::move(origin),
                                        std::move(title), std::move(detail)});
  }
  // Returns the texts of the visible labels with that name, in child order; hidden ones are left
  // out. Since it runs events, the tab may replace its cards during the call, and label pointers
  // fetched earlier should not be used afterwards.
  QStringList texts(const char* name) const {
    // Cards made again are shown, and the old ones gone, once events run.
    testing::processPendingEvents();
    QStringList out;
    for (QLabel* label : tab->findChildren<QLabel*>(name))
      if (label->isVisibleTo(tab)) out << label->text();
    return out;
  }

  // Declared first, so the folder exists before the constructor builds paths from it and is
  // removed after the services have gone.
  QTemporaryDir dir;
  testing::UiTestWindow w;
  std::optional<testing::TestServices> services;
  ExtensionBridge* extensionBridge = nullptr;
  ExtensionSettingsTab* tab = nullptr;
};

// Nothing starts the server here, so the tab has to cope with a bridge that has no socket path, no
// pairing and an empty log.
TEST(ExtensionSettingsTabTest, WithNothingPairedTheCardsSaySoAndClearIsOff) {
  ExtensionsTabPage page;
  page.open();
  EXPECT_EQ(page.texts("bridgeServerStatus"), QStringList{"Extension bridge is stopped"});
  EXPECT_EQ(page.texts("bridgeSocketPath"), QStringList{"Socket: (not started)"});
  EXPECT_EQ(page.texts("bridgeNoPairings").size(), 1);
  EXPECT_EQ(page.texts("bridgeNoActivity"), QStringList{"No activity yet."});
  EXPECT_FALSE(page.tab->findChild<QPushButton*>("bridgeClearActivity")->isEnabled());
}

// The state line follows the bridge: running, paused while the process is
// out of descriptors (the bridge keeps listening and tries again), running
// again once one is free.
TEST(ExtensionSettingsTabTest, TheStateLineSaysWhenTheBridgeIsPausedAndRunningAgain) {
  // The lines are compared as whole strings, so even the no-break space before the French colon
  // has to match.
  const struct {
    QString language;
    QString running;
    QString paused;
    QString stopped;
  } languages[] = {
      {"en", "Extension bridge is running",
       "Extension bridge is paused: too many open files. It tries again every second.", "Extension bridge is stopped"},
      {"fr", "Le pont d'extension est actif",
       "Le pont d'extension est en pause\u00a0: trop de fichiers ouverts. Il réessaie chaque seconde.",
       "Le pont d'extension est arrêté"},
  };
  for (const auto& language : languages) {
    for (const QSize size : {QSize(1100, 760), QSize(560, 760)}) {
      // A new page for every language and width, which takes the server from start to stop four
      // times in all.
      ExtensionsTabPage page(size, language.language);
      page.open();
      ExtensionServer& server = page.extensionBridge->server();
      bool started = false;
      auto start = [](ExtensionServer* s, bool* done) -> QCoro::Task<> {
        co_await s->start();
        *done = true;
      };
      // QCoro runs a coroutine from the moment it is called, so the returned task need not be
      // awaited; the flag tells when start() has finished.
      start(&server, &started);
      ASSERT_TRUE(waitUntil([&] { return started; }));
      EXPECT_EQ(page.texts("bridgeServerStatus"), QStringList{language.running});
      // Declared outside the block so that the connection is still there when descriptors are free
      // and the bridge tries again.
      QLocalSocket client;
      {
        testing::DescriptorSqueeze squeeze;
        ASSERT_TRUE(squeeze.full());
        // The single freed descriptor goes to the client's socket. The server lives in the same
        // process and finds none left to accept with, which is what pauses it.
        squeeze.freeOne();
        client.connectToServer(server.socketPath());
        // Succeeds although nothing was accepted: the system completes a local connection as soon
        // as it is queued at the listening socket.
        ASSERT_TRUE(client.waitForConnected(5000));
        ASSERT_TRUE(waitUntil([&] { return server.paused(); }));
        EXPECT_EQ(page.texts("bridgeServerStatus"), QStringList{language.paused});
        // Saved as soon as descriptors are back, before any event lets the
        // bridge retry: writing the picture needs a file.
        squeeze.release();
        const QString name =
            QStringLiteral("extension_settings_tab_paused_%1_%2").arg(language.language).arg(size.width());
        EXPECT_TRUE(testing::saveScreenshot(page.w.window.get(), name));
      }
      // The waiting client is taken in by the retry, so the count of one session shows that the
      // connection made during the pause was not lost.
      ASSERT_TRUE(waitUntil([&] { return !server.paused() && server.sessionCount() == 1; }));
      EXPECT_EQ(page.texts("bridgeServerStatus"), QStringList{language.running});
      server.stop();
      EXPECT_EQ(page.texts("bridgeServerStatus"), QStringList{language.stopped});
    }
  }
}

TEST(ExtensionSettingsTabTest, ShowsPairingsAndTheNewestActivityFirst) {
  ExtensionsTabPage page;
  page.addPairing("p1", "abcdefghijklmnopqrstuvwxyz", "chrome", "Work laptop");
  page.addPairing("p2", "firefox@example.org", "Firefox", "Home");
  page.open();
  // Recorded from three hours ago up to ten seconds ago, which the list must show in reverse. The
  // five kinds also cover the ways a title is made: from the entry's title for a fill, from the
  // detail for a search or denial, and from fixed words for the others.
  page.record(ExtensionActivityKind::pair, 3 * 60 * kMinute, std::nullopt, std::nullopt, "pair_accepted");
  page.record(ExtensionActivityKind::search, 59 * kMinute, "https://bank.example", std::nullopt, "1 match(es)");
  page.record(ExtensionActivityKind::fill, 30 * kMinute, "https://bank.example", "Bank", "username,password");
  page.record(ExtensionActivityKind::deny, 2 * kMinute, "http://bank.example", "Bank", "origin_mismatch");
  page.record(ExtensionActivityKind::unlockRequest, 10'000, "", std::nullopt, std::nullopt);
  EXPECT_EQ(page.texts("bridgePairingLabel"), (QStringList{"Work laptop", "Home"}));
  EXPECT_EQ(page.texts("bridgeActivityTitle"),
            (QStringList{"Unlock requested", "Denied (origin_mismatch)", "Filled Bank", "Search — 1 match(es)",
                         "Pairing accepted"}));
  // The newest entry is 10 seconds old, less than a full minute, and therefore reads "just now".
  EXPECT_EQ(page.texts("bridgeActivityDetail").first(), QString("just now \u2022 Work laptop \u2022 "));
  EXPECT_TRUE(page.tab->findChild<QPushButton*>("bridgeClearActivity")->isEnabled());
  testing::saveScreenshot(page.w.window.get(), "extension_settings_tab");
}

TEST(ExtensionSettingsTabTest, ShowsTheFiftyNewestOf70Entries) {
  ExtensionsTabPage page;
  page.open();
  // Entry i is 70 - i minutes old, so 0 is the oldest at 70 minutes and 69 the newest at one.
  // Fifty rows from the newest run from 69 down to 20, and 0 to 19 are not shown.
  for (int i = 0; i < 70; ++i)
    page.record(ExtensionActivityKind::search, (70 - i) * kMinute, "o", std::nullopt, std::to_string(i));
  const QStringList titles = page.texts("bridgeActivityTitle");
  ASSERT_EQ(titles.size(), kShownActivityRows);
  EXPECT_EQ(titles.first(), "Search — 69");
  EXPECT_EQ(titles.last(), "Search — 20");
}

TEST(ExtensionSettingsTabTest, RenamesAndRevokesAPairing) {
  ExtensionsTabPage page;
  page.addPairing("p1", "ext", "vivaldi", "Old");
  page.open();
  // Looks the menu up on every call, because a rename can replace the card it hangs on. The action
  // is triggered directly, without opening the menu.
  auto chooseAction = [&](const char* action) {
    auto* menu = page.tab->findChild<QToolButton*>("bridgePairingMenu")->menu();
    menu->findChild<QAction*>(action)->trigger();
  };
  chooseAction("bridgeRenameAction");
  QLineEdit* field = nullptr;
  // The field is assigned inside the condition, so the pointer used afterwards comes from the
  // lookup that ended the wait.
  ASSERT_TRUE(waitUntil([&] {
    auto* edit = page.w.window->findChild<QWidget*>("bridgeRenameField");
    return edit && (field = edit->findChild<QLineEdit*>()) != nullptr;
  }));
  field->setText("   ");
  QTest::keyClick(field, Qt::Key_Return);
  testing::processPendingEvents();
  EXPECT_EQ(page.extensionBridge->pairings().pairings().at(0).label, "Old") << "blanks change nothing";

  chooseAction("bridgeRenameAction");
  // This time the field must be visible too, so that a hidden one left over from the first rename
  // is not taken for the new one.
  ASSERT_TRUE(waitUntil([&] {
    auto* edit = page.w.window->findChild<QWidget*>("bridgeRenameField");
    return edit && edit->isVisible() && (field = edit->findChild<QLineEdit*>()) != nullptr;
  }));
  // The spaces around the name are trimmed before it is stored, so the card shows "New name".
  field->setText("  New name ");
  QTest::mouseClick(page.w.window->findChild<QPushButton*>("bridgeRenameSave"), Qt::LeftButton);
  ASSERT_TRUE(waitUntil([&] { return page.texts("bridgePairingLabel") == QStringList{"New name"}; }));

  chooseAction("bridgeRevokeAction");
  QPushButton* confirm = nullptr;
  ASSERT_TRUE(waitUntil([&] { return (confirm = page.w.window->findChild<QPushButton*>("bridgeRevokeConfirm")); }));
  auto* dialog = page.w.window->findChild<QWidget*>("bridgeRevokeDialog");
  QStringList body;
  // All label texts of the dialog are collected, so the check does not depend on which label
  // carries the sentence. It must contain the new name and not the one the page was opened with.
  for (QLabel* label : dialog->findChildren<QLabel*>()) body << label->text();
  EXPECT_TRUE(body.contains(
      "The vivaldi extension \"New name\" will need to be paired again before it can autofill credentials."))
      << body.join(" | ").toStdString();
  QTest::mouseClick(confirm, Qt::LeftButton);
  ASSERT_TRUE(waitUntil([&] { return page.texts("bridgeNoPairings").size() == 1; }));
  EXPECT_TRUE(page.extensionBridge->pairings().pairings().empty());
  // Revoking removes the session key from the key store as well as the record, and the key's name
  // ends in the pairing's id.
  EXPECT_FALSE(page.services->keys->contains("ostrel_ext_session_key_p1"));
}

// Nothing fails in silence: a log that cannot be read gives a notice with
// Retry instead of a progress bar for good, and a rename, revoke or clear that
// cannot be stored says so.
TEST(ExtensionSettingsTabTest, FailuresAreSaidAndAFailedLoadCanBeRetried) {
  ExtensionsTabPage page;
  page.addPairing("p1", "ext", "chrome", "Old");
  // Switched off only after the pairing was stored, so there is something to find when Retry loads
  // again.
  page.services->keys->setUnavailable(true);
  page.record(ExtensionActivityKind::search, kMinute, "o", std::nullopt, "x");
  page.open();
  EXPECT_EQ(page.texts("bridgeLoadFailed"), QStringList{"Could not read the pairings and the activity log."});
  auto* busy = page.tab->findChild<QWidget*>("bridgeLoading");
  // The bar may be gone or merely hidden after a failure; either will do.
  EXPECT_TRUE(busy == nullptr || !busy->isVisibleTo(page.tab)) << "no progress bar left up";
  page.services->keys->setUnavailable(false);
  QTest::mouseClick(page.tab->findChild<QPushButton*>("bridgeRetry"), Qt::LeftButton);
  ASSERT_TRUE(waitUntil([&] { return page.texts("bridgePairingLabel") == QStringList{"Old"}; }));
  EXPECT_TRUE(page.texts("bridgeLoadFailed").isEmpty());

  const auto chooseAction = [&](const char* action) {
    auto* menu = page.tab->findChild<QToolButton*>("bridgePairingMenu")->menu();
    menu->findChild<QAction*>(action)->trigger();
  };
  // Compares the whole message and waits for it, since each failure is reported only after the
  // attempt has run.
  const auto toastShows = [](const QString& text) {
    return waitUntil([&] { return currentOstrelToast() && currentOstrelToast()->message() == text; });
  };

  // The pairing file cannot be replaced: a folder holds its name.
  const std::filesystem::path file = bridge::pairingFilePath(
      AppDataPaths::resolveSupportRoot(HostPlatform::Linux, (*page.services)->environment(), {}));
  // The path is worked out from the same environment the services were given, so it is the file
  // the pairing was saved to. It has to go first, as a folder cannot be created under a name in
  // use, and a file cannot then be moved over the folder.
  std::filesystem::remove(file);
  std::filesystem::create_directory(file);
  chooseAction("bridgeRenameAction");
  QLineEdit* field = nullptr;
  ASSERT_TRUE(waitUntil([&] {
    auto* edit = page.w.window->findChild<QWidget*>("bridgeRenameField");
    return edit && edit->isVisible() && (field = edit->findChild<QLineEdit*>()) != nullptr;
  }));
  field->setText("New name");
  QTest::mouseClick(page.w.window->findChild<QPushButton*>("bridgeRenameSave"), Qt::LeftButton);
  EXPECT_TRUE(toastShows("Could not rename the extension."));
  // Nothing was written into the folder, so a plain remove is enough to free the name again.
  std::filesystem::remove(file);
  hideOstrelToast();

  // Clearing the log has to store something, so refused writes are enough to make it fail.
  page.services->keys->setFailWrites(true);
  QTest::mouseClick(page.tab->findChild<QPushButton*>("bridgeClearActivity"), Qt::LeftButton);
  EXPECT_TRUE(toastShows("Could not clear the activity log."));
  page.services->keys->setFailWrites(false);
  hideOstrelToast();

  // Refuses removals and not writes, because revoking has to delete the session key from the
  // store.
  page.services->keys->setFailRemoves(true);
  chooseAction("bridgeRevokeAction");
  QPushButton* confirm = nullptr;
  ASSERT_TRUE(waitUntil([&] { return (confirm = page.w.window->findChild<QPushButton*>("bridgeRevokeConfirm")); }));
  QTest::mouseClick(confirm, Qt::LeftButton);
  EXPECT_TRUE(toastShows("Could not revoke the pairing."));
  hideOstrelToast();
}

TEST(ExtensionSettingsTabTest, TheSettingsScreenHasTheTab) {
  ExtensionsTabPage page;
  // Opened by section and not by a click on the tab button, so the screen itself has to select the
  // right tab. rebuildNow() builds it at once instead of leaving that to the event loop.
  auto* screen = new SettingsScreen(SettingsSection::browserExtensions);
  auto* layout = new QVBoxLayout(page.w.rootPage);
  layout->addWidget(screen);
  screen->rebuildNow();
  EXPECT_EQ(screen->currentTab(), SettingsScreen::extensions);
  ExtensionSettingsTab* tab = nullptr;
  // The tab belongs to the screen here and not to the page helper, so it is looked up by type
  // until it exists and has loaded.
  ASSERT_TRUE(waitUntil([&] { return (tab = screen->findChild<ExtensionSettingsTab*>()) && !tab->isLoading(); }));
  QStringList buttons;
  for (QPushButton* button : screen->findChildren<QPushButton*>("settingsTabButton")) buttons << button->text();
  EXPECT_TRUE(buttons.contains("Browser extensions"));
  testing::processPendingEvents();
  testing::saveScreenshot(page.w.window.get(), "settings_browser_extensions_tab");
}

// What extensions and vaults named can be long and unbroken: an 80-byte
// label, a browser name, an origin, an entry title. At either width and in
// either language the tab stays within the window: every line and the
// install button inside it, the button with its whole text.
TEST(ExtensionSettingsTabTest, LongUnbrokenNamesStayWithinTheWindow) {
  // Without a space there is nowhere for ordinary word wrap to break the line, and W is a wide
  // letter.
  const std::string label(80, 'W');
  for (const QString& language : {QStringLiteral("en"), QStringLiteral("fr")}) {
    for (const QSize size : {QSize(560, 1000), QSize(1100, 1000)}) {
      SCOPED_TRACE((language + " " + QString::number(size.width())).toStdString());
      ExtensionsTabPage page(size, language);
      page.addPairing("p1", "abcdefghijklmnopqrstuvwxyz", "chrome", label);
      // The first pairing has the long label, the second the long browser name, so both lines of a
      // card are tried.
      page.addPairing("p2", "firefox@example.org", std::string(80, 'b') + "\u2026", "Home");
      auto* screen = new SettingsScreen(SettingsSection::browserExtensions);
      auto* layout = new QVBoxLayout(page.w.rootPage);
      layout->setContentsMargins(0, 0, 0, 0);
      layout->addWidget(screen);
      screen->rebuildNow();
      ExtensionSettingsTab* tab = nullptr;
      ASSERT_TRUE(waitUntil([&] { return (tab = screen->findChild<ExtensionSettingsTab*>()) && !tab->isLoading(); }));
      const std::int64_t now = page.services->clock.nowMs();
      // Recorded on the bridge itself, because record() always uses "Work laptop" as the label.
      // The fill has a long origin and title, the denial a long detail.
      page.extensionBridge->activity().record({now - kMinute, ExtensionActivityKind::fill, "p1", label,
                                               "https://" + std::string(200, 'a') + ".example", std::string(300, 'T'),
                                               std::nullopt});
      page.extensionBridge->activity().record(
          {now, ExtensionActivityKind::deny, "p1", label, std::nullopt, std::nullopt, std::string(120, 'd')});
      QWidget* window = page.w.window.get();
      // The settings screen may build its tabs again as it settles: the one shown counts.
      ASSERT_TRUE(waitUntil([&] {
        testing::processPendingEvents();
        tab = nullptr;
        for (ExtensionSettingsTab* built : screen->findChildren<ExtensionSettingsTab*>())
          if (built->isVisibleTo(window)) tab = built;
        // Only rows of the visible tab count, so the wait ends when both entries are on screen and
        // tab points at the tab the checks below should use.
        int rows = 0;
        if (tab)
          for (QWidget* row : tab->findChildren<QWidget*>("bridgeActivityRow"))
            rows += row->isVisibleTo(window) ? 1 : 0;
        return rows == 2;
      })) << (tab ? "rows missing" : "no tab shown");
      const QRect inside = window->rect();
      int checked = 0;
      for (const char* name :
           {"bridgePairingLabel", "bridgePairingBrowser", "bridgeActivityTitle", "bridgeActivityDetail",
            "bridgeServerStatus", "bridgeSocketPath", "bridgeInstallManifests"}) {
        for (QWidget* widget : tab->findChildren<QWidget*>(name)) {
          if (!widget->isVisibleTo(window)) continue;
          ++checked;
          // Widget positions are relative to the parent, so the corner is mapped to the window
          // before the comparison. The whole rectangle must lie inside, in height as well as in
          // width.
          const QRect shown(widget->mapTo(window, QPoint(0, 0)), widget->size());
          EXPECT_TRUE(inside.contains(shown))
              << name << " at " << shown.x() << "+" << shown.width() << " in " << inside.width();
        }
      }
      // Two pairings give two labels and two browser lines, two entries give two titles and two
      // details, and status, socket and install button add three: 4 + 4 + 3 = 11. The count keeps
      // the loop from passing because a name found nothing.
      EXPECT_EQ(checked, 11);
      auto* install = tab->findChild<QPushButton*>("bridgeInstallManifests");
      // A button narrower than its size hint would have to cut its text, even while lying inside
      // the window.
      EXPECT_GE(install->width(), install->sizeHint().width());
      testing::saveScreenshot(
          window, QStringLiteral("extension_settings_tab_long_names_%1_%2").arg(language).arg(size.width()));
    }
  }
}

TEST(ExtensionSettingsTabTest, RelativeTimesAndTitles) {
  const std::int64_t now = 1'000'000'000'000;
  struct Case {
    std::int64_t ago;
    const char* text;
  };
  // The pairs sit on either side of each change of unit, and parts of a unit are dropped: 59
  // seconds is not yet a minute, and 23 hours 59 minutes is still 23h. A time five seconds ahead
  // of now reads "just now" and not as a negative age.
  const Case cases[] = {{59'000, "just now"},
                        {60'000, "1m ago"},
                        {59 * kMinute, "59m ago"},
                        {60 * kMinute, "1h ago"},
                        {(23 * 60 + 59) * kMinute, "23h ago"},
                        {24 * 60 * kMinute, "1d ago"},
                        {-5000, "just now"}};
  for (const Case& c : cases) EXPECT_EQ(relativeTime(now, now - c.ago), c.text) << c.ago;
  // One entry is changed step by step below, so what a step does not set carries over from the one
  // before.
  bridge::ExtensionActivityEntry entry{0, ExtensionActivityKind::deny, "-", "x", {}, {}, "pair_declined"};
  EXPECT_EQ(activityTitle(entry), "Denied (pair_declined)");
  entry.kind = ExtensionActivityKind::pair;
  // A pairing detail that is not one of the known ones gets a general title, and the unknown word
  // is not shown.
  entry.detail = "other";
  EXPECT_EQ(activityTitle(entry), "Pairing event");
  // The detail "other" is still set but plays no part in a fill's title. The entry has no title of
  // its own, so "(entry)" takes its place.
  entry.kind = ExtensionActivityKind::fill;
  EXPECT_EQ(activityTitle(entry), "Filled (entry)");
  entry.kind = ExtensionActivityKind::error;
  // With its detail gone, an error is left with the bare word.
  entry.detail.reset();
  EXPECT_EQ(activityTitle(entry), "Error");
  EXPECT_EQ(browserLabel("Chrome"), "Chrome");
  // Only the first letter is raised, and a name that already starts with a capital stays as it is.
  EXPECT_EQ(browserLabel("brave"), "Brave");
}

}  // namespace
}  // namespace ostrel
