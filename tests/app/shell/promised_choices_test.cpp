// A screen's words never offer a choice the screen does not give. Screens
// whose text names their choices (the get-started pages, the Internet sync
// screen, the backup screens, the sync settings) are opened in the states
// that change what they offer (a build with or without a server of its own,
// with or without a saved backup location, with no server configured), and
// wherever one of those texts shows, every control it names must be there to
// use.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/backups/backup_add_location.h"
#include "app/backups/backup_service.h"
#include "app/l10n/app_localizations.h"
#include "app/main_screen/main_screen.h"
#include "app/main_screen/selected_item_notifier.h"
#include "app/shell/app_shell.h"
#include "app/vaults/get_started_wizard.h"
#include "core/settings/signaling_server.h"
#include "core/vault/vault.h"
#include "tests/support/data_home_sandbox.h"
#include "tests/support/promise_scan.h"
#include "tests/support/qt_wait.h"
#include "tests/support/screenshot.h"
#include "tests/support/task_capture.h"
#include "tests/support/test_services.h"
#include "tests/support/ui_test_window.h"

namespace ostrel {
namespace {

namespace fs = std::filesystem;
using testing::processPendingEvents;
using testing::waitUntil;

using CatalogueText = QString (AppLocalizations::*)() const;

// What a build would name as its own server, for the span of a test; never
// dialled here.
class BuiltInServer {
 public:
  // The override is a setting outside this object, so keep one instance alive at a time: whichever
  // dies first clears it for the others too.
  explicit BuiltInServer(std::string url) { overrideDefaultSignalingUrl(std::move(url)); }
  ~BuiltInServer() { overrideDefaultSignalingUrl(std::nullopt); }
  // A copy's destructor would clear the override while the first object still counts on it.
  BuiltInServer(const BuiltInServer&) = delete;
  BuiltInServer& operator=(const BuiltInServer&) = delete;
};

enum class ChoiceScreen {
  wizardServer,
  wizardBackup,
  addLocationDialog,
  backupPick,
  qrScan,
  internetSync,
  syncSettings
};
// enter() prepares builtInServer and savedLocation by name. The other states get just the reset
// that enter() gives every state, so their names mainly group the table's rows and label the
// screenshots.
enum class ChoiceState { builtInServer, noBuiltInServer, noLocation, savedLocation, noCamera, noServers };

struct PromisedChoice {
  ChoiceScreen screen;
  ChoiceState state;
  CatalogueText text;
  // These are Qt object names, not captions, so one row serves both languages; renaming a control
  // in the app means changing it here as well.
  QStringList names;  // the controls it names
  testing::NamedPlace place = testing::NamedPlace::anywhere;
};

// What each screen is meant to offer, state by state. A state's rows are read on one
// opening; the states without a saved location come before the one with.
const std::vector<PromisedChoice>& promisedChoices() {
  // Where a screen has two wordings, both are listed under each state, without saying which should
  // show. A text that isn't on screen reports nothing missing, so getStartedServerIntro passes
  // under noBuiltInServer as long as it stays hidden, and fails if it shows without
  // getStartedDefaultServer. Keep the rows of one screen and state next to each other, since the
  // test opens the screen once per unbroken run of them.
  static const std::vector<PromisedChoice> table = {
      {ChoiceScreen::wizardServer,
       ChoiceState::builtInServer,
       &AppLocalizations::getStartedServerIntro,
       {"getStartedDefaultServer", "getStartedAddServer"}},
      {ChoiceScreen::wizardServer,
       ChoiceState::builtInServer,
       &AppLocalizations::getStartedServerIntroAddOnly,
       {"getStartedAddServer"}},
      {ChoiceScreen::wizardServer,
       ChoiceState::noBuiltInServer,
       &AppLocalizations::getStartedServerIntro,
       {"getStartedDefaultServer", "getStartedAddServer"}},
      {ChoiceScreen::wizardServer,
       ChoiceState::noBuiltInServer,
       &AppLocalizations::getStartedServerIntroAddOnly,
       {"getStartedAddServer"}},
      {ChoiceScreen::wizardBackup,
       ChoiceState::noLocation,
       &AppLocalizations::getStartedBackupIntro,
       {"getStartedBackupLocation", "getStartedBackupAddLocal", "getStartedBackupAddS3"}},
      {ChoiceScreen::wizardBackup,
       ChoiceState::noLocation,
       &AppLocalizations::getStartedBackupIntroAddOnly,
       {"getStartedBackupAddLocal", "getStartedBackupAddS3"}},
      {ChoiceScreen::addLocationDialog,
       ChoiceState::noLocation,
       &AppLocalizations::backupAddChooserText,
       {"backup-add-local", "backup-add-s3"}},
      {ChoiceScreen::backupPick,
       ChoiceState::noLocation,
       &AppLocalizations::backupNeedsLocationHint,
       {"backupAddLocationButton"},
       testing::NamedPlace::above},
      {ChoiceScreen::qrScan,
       ChoiceState::noCamera,
       &AppLocalizations::qrScanCameraUnavailable,
       {"qrScanPasteField"},
       testing::NamedPlace::below},
      {ChoiceScreen::internetSync,
       ChoiceState::noServers,
       &AppLocalizations::p2pSelectServerToContinue,
       {"p2pServerPicker", "p2pAddServer"}},
      {ChoiceScreen::syncSettings,
       ChoiceState::noServers,
       &AppLocalizations::syncNoServersConfigured,
       {"syncAddServer"}},
      {ChoiceScreen::wizardBackup,
       ChoiceState::savedLocation,
       &AppLocalizations::getStartedBackupIntro,
       {"getStartedBackupLocation", "getStartedBackupAddLocal", "getStartedBackupAddS3"}},
      {ChoiceScreen::wizardBackup,
       ChoiceState::savedLocation,
       &AppLocalizations::getStartedBackupIntroAddOnly,
       {"getStartedBackupAddLocal", "getStartedBackupAddS3"}},
  };
  return table;
}

const char* choiceScreenName(ChoiceScreen screen) {
  // Without a default label, compilers that warn on unhandled enumerators will point here when a
  // screen is added. Names must differ from one another, or two openings would save their
  // screenshots under one name.
  switch (screen) {
    case ChoiceScreen::wizardServer:
      return "get_started_server";
    case ChoiceScreen::wizardBackup:
      return "get_started_backup";
    case ChoiceScreen::addLocationDialog:
      return "backup_add_location";
    case ChoiceScreen::backupPick:
      return "backup_pick_location";
    case ChoiceScreen::qrScan:
      return "qr_scan";
    case ChoiceScreen::internetSync:
      return "sync_internet";
    case ChoiceScreen::syncSettings:
      return "settings_sync";
  }
  return "?";
}
const char* choiceStateName(ChoiceState state) {
  switch (state) {
    case ChoiceState::builtInServer:
      return "built_in_server";
    case ChoiceState::noBuiltInServer:
      return "no_built_in_server";
    case ChoiceState::noLocation:
      return "no_location";
    case ChoiceState::savedLocation:
      return "saved_location";
    case ChoiceState::noCamera:
      return "no_camera";
    case ChoiceState::noServers:
      return "no_servers";
  }
  return "?";
}

class PromisedChoicesTest : public testing::TempDirTest, public ::testing::WithParamInterface<const char*> {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    fs::create_directories(dir() / "Vaults");
    services->load();
    auto vault = std::make_unique<Vault>(services->vaultContext());
    vault->create(dir() / "Vaults" / "Home.ostrel", "pw");
    // Read before the vault is moved into the open list, after which this pointer can't be used.
    // open() needs the hash to select the vault.
    home = vault->idHash();
    services->controller().openVaultList().openVault(std::move(vault));
    services->controller().vaultList().update();
  }
  // The order matters: dialogs and pages are closed while the window still exists, then the window
  // goes with the screens that show the vault, and the vaults are closed last.
  void TearDown() override {
    closeEverything();
    w.reset();
    services->controller().openVaultList().closeVaults();
    TempDirTest::TearDown();
  }

  // Called from the test body rather than SetUp(), because the language and the locale setting
  // must be in place before the window and the shell are made.
  void build() {
    w = std::make_unique<testing::UiTestWindow>(QSize{1100, 760}, language);
    services->attachTo(w->window.get());
    static_cast<QLabel*>(w->rootPage)->clear();
    auto* layout = new QVBoxLayout(w->rootPage);
    layout->setContentsMargins(0, 0, 0, 0);
    shell = new AppShell(*services);
    layout->addWidget(shell);
    processPendingEvents();
  }
  // A dialog that is already closing counts as none, so waits and the loop in closeEverything()
  // don't act on a layer that is on its way out.
  ModalLayer* dialog() const {
    auto* layer = qobject_cast<ModalLayer*>(w->host->topEntry(OverlayLayer::Dialogs));
    return layer != nullptr && !layer->isClosing() ? layer : nullptr;
  }
  // Waits for the button, since the page that holds it may still be opening. A failed ASSERT
  // leaves just this function: open() runs on to its next step, and the test body stops on
  // HasFatalFailure().
  void click(const char* name) {
    QAbstractButton* button = nullptr;
    ASSERT_TRUE(waitUntil([&] {
      // Several widgets may share a name, for example on a page covered by another. Hidden and
      // disabled ones are skipped, and the last match wins.
      for (QAbstractButton* b : w->window->findChildren<QAbstractButton*>(name))
        if (b->isVisible() && b->isEnabled()) button = b;
      return button != nullptr;
    })) << name;
    QTest::mouseClick(button, Qt::LeftButton);
    processPendingEvents();
  }
  void show(AppSection section) {
    services->shellController().show(section);
    processPendingEvents();
  }
  GetStartedWizard* wizard() const { return qobject_cast<GetStartedWizard*>(w->navigator->topPage()); }

  // Must run before open(), so that the screen is built from this state. The old override and the
  // configured servers are dropped first, whatever the state, so nothing of them carries over from
  // the opening before.
  void enter(ChoiceState state) {
    builtIn.reset();
    services->settings().settings()->signalingServers.clear();
    if (state == ChoiceState::builtInServer) builtIn.emplace("wss://127.0.0.1:9");
    // Nothing here removes a location again, so a noLocation row placed after a savedLocation one
    // would find this folder still saved. The check for an empty list keeps a second savedLocation
    // opening from adding another.
    if (state == ChoiceState::savedLocation && BackupService::of(*services).locations().empty())
      QCoro::waitFor(BackupService::of(*services).addLocalLocation("loc pw", dir() / "disk"));
  }
  // Brings the window to the screen, ending on the page whose text is checked. Pages are awaited
  // by navigator depth, where 1 is the shell alone; the add-location chooser is a dialog, so it is
  // awaited through dialog() instead.
  void open(ChoiceScreen screen) {
    switch (screen) {
      case ChoiceScreen::wizardServer:
        // The server choice lies two clicks into the wizard, the backup choice one.
        opened.push_back(testing::capture(openGetStartedWizard(w->rootPage)));
        click("getStartedSync");
        click("getStartedSyncInternet");
        break;
      case ChoiceScreen::wizardBackup:
        opened.push_back(testing::capture(openGetStartedWizard(w->rootPage)));
        click("getStartedBackup");
        break;
      case ChoiceScreen::addLocationDialog:
        chooser = testing::capture(showAddBackupLocationDialog(w->rootPage));
        ASSERT_TRUE(waitUntil([&] { return dialog() != nullptr; }));
        break;
      case ChoiceScreen::backupPick:
        show(AppSection::items);
        // Item 0 selects the vault itself rather than an item in it, which brings up the pane with
        // the vault's actions.
        qobject_cast<MainScreen*>(shell->sectionScreen(AppSection::items))->selection().update(0, home);
        processPendingEvents();
        click("vaultActionBackup");
        ASSERT_TRUE(waitUntil([&] { return w->navigator->depth() > 1; }));
        break;
      case ChoiceScreen::qrScan:
        click("drawerScanQrCode");
        ASSERT_TRUE(waitUntil([&] { return w->navigator->depth() > 1; }));
        break;
      case ChoiceScreen::internetSync:
        show(AppSection::syncInternet);
        break;
      case ChoiceScreen::syncSettings: {
        show(AppSection::settings);
        // The tab that lists the servers; a click rebuilds the tabs.
        const auto tabs = [&] {
          return shell->sectionScreen(AppSection::settings)->findChildren<QPushButton*>("settingsTabButton");
        };
        // Tabs are tried in turn until the server card is visible, so their order may change
        // freely. The list is fetched anew for each click because the buttons of the last one may
        // be gone.
        for (qsizetype i = 0; i < tabs().size(); ++i) {
          QTest::mouseClick(tabs()[i], Qt::LeftButton);
          processPendingEvents();
          if (QWidget* card = w->window->findChild<QWidget*>("syncServersCard"); card && card->isVisible()) break;
        }
        break;
      }
    }
    processPendingEvents();
  }
  // Returns to the bare shell between openings and in TearDown(), from the top layer down:
  // dialogs, wizard steps, pages, then the section. It does nothing if build() never ran.
  void closeEverything() {
    if (w == nullptr) return;
    // The limit of four keeps a dialog that refuses to close from hanging the run.
    for (int i = 0; i < 4 && dialog() != nullptr; ++i) {
      dialog()->close(std::nullopt);
      processPendingEvents();
    }
    // Walks the wizard back to its first step before its page is popped, again with a limit.
    for (int i = 0; i < 4 && wizard() != nullptr && wizard()->step() != GetStartedWizard::Step::choice; ++i)
      wizard()->back();
    // A pop may take a while to show in the depth, so each one is awaited before the next: from
    // depth 3, wait for less than 3, then pop again until 1 is left. On a timeout it gives up
    // rather than loop forever.
    while (w->navigator->depth() > 1) {
      const int depth = w->navigator->depth();
      w->navigator->pop();
      if (!waitUntil([&] { return w->navigator->depth() < depth; })) break;
    }
    // The sync and settings screens are sections, not pushed pages, so popping doesn't leave them.
    show(AppSection::items);
  }

  // Declared before the services so that it is set up first and outlives them.
  testing::DataHomeSandbox sandbox{"promised-choices"};
  testing::TestServices services{[this] {
    AppServices::Options o;
    // dir() is read when the services ask for the folder, not while the fixture's members are
    // being built.
    o.vaultsDirectory = [this] { return dir() / "Vaults"; };
    return o;
  }()};
  std::unique_ptr<testing::UiTestWindow> w;
  // Owned by the window through its layout, so it dangles once w is reset.
  AppShell* shell = nullptr;
  QString language;
  std::int64_t home = 0;
  // Destroyed with the fixture at the latest, so an early return from the test can't leave the
  // override set for later tests.
  std::optional<BuiltInServer> builtIn;
  // A list, because one run opens the wizard four times: twice for the server page and twice for
  // the backup page. The chooser opens once, so a single pointer does.
  std::vector<std::shared_ptr<testing::Captured<bool>>> opened;
  std::shared_ptr<testing::Captured<std::optional<BackupAddKind>>> chooser;
};

TEST_P(PromisedChoicesTest, EveryScreenOffersTheChoicesItsTextNames) {
  language = QString::fromLatin1(GetParam());
  services->settings().settings()->locale = language.toStdString();
  build();
  const std::vector<PromisedChoice>& table = promisedChoices();
  // The index moves in the inner loop, which takes at least the row it starts on, so this loop
  // ends. The 13 rows make 9 openings: rows 0 and 1 share the first, 2 and 3 the second, and
  // wizardBackup is opened again for rows 11 and 12.
  for (std::size_t i = 0; i < table.size();) {
    const ChoiceScreen screen = table[i].screen;
    const ChoiceState state = table[i].state;
    // For example get_started_server_built_in_server_en, used for both the failure trace and the
    // screenshot's name.
    const QString where = QStringLiteral("%1_%2_%3").arg(choiceScreenName(screen), choiceStateName(state), language);
    SCOPED_TRACE(where.toStdString());
    enter(state);
    open(screen);
    // An ASSERT inside open() returns from that helper alone; without this check the rows would be
    // read on the wrong screen.
    if (HasFatalFailure()) return;
    testing::saveScreenshot(w->window.get(), "promised_choices_" + where);
    const AppLocalizations& texts = appTextsOrEnglish(w->rootPage);
    bool anyShown = false;
    for (; i < table.size() && table[i].screen == screen && table[i].state == state; ++i) {
      // The table holds pointers to catalogue methods, so the text comes out in the language under
      // test. The outer parentheses are needed because a call binds tighter than the member
      // pointer operator.
      const QString text = (texts.*table[i].text)();
      anyShown = anyShown || testing::showsText(w->window.get(), text);
      const QStringList missing = testing::choicesPromisedButMissing(w->window.get(), text, table[i].names);
      EXPECT_TRUE(missing.isEmpty()) << "\"" << text.toStdString()
                                     << "\" names what is not offered: " << missing.join(", ").toStdString();
    }
    // A renamed or moved screen would keep every promise by saying nothing.
    EXPECT_TRUE(anyShown) << "none of its texts shows";
    closeEverything();
  }
}

INSTANTIATE_TEST_SUITE_P(Languages, PromisedChoicesTest, ::testing::Values("en", "fr"));

// The check itself, on a page built to hold the fault: a text naming two
// cards below it with one of them gone, hidden, greyed or moved above it is
// found; a page offering both, or not showing the text, is not.
TEST(ChoicesPromisedButMissing, FindsANamedChoiceThePageDoesNotOffer) {
  const QString promise = QStringLiteral("Use our server, or add one of your own.");
  struct Case {
    const char* what;
    // Left empty when the page should stay as built.
    std::function<void(QWidget* useOurs, QLabel* text)> change;
    // Compared as a whole list, so reporting the untouched addServer as well would also fail the
    // case.
    QStringList missing;
    testing::NamedPlace place = testing::NamedPlace::below;
  };
  // Each change touches the first card and leaves Add Server alone. The last case removes a card
  // and hides the text too: with nothing promised on screen, nothing is missing.
  const std::vector<Case> cases = {
      {"both cards", {}, {}},
      {"one card gone", [](QWidget* card, QLabel*) { delete card; }, {"useOurServer"}},
      {"one card hidden", [](QWidget* card, QLabel*) { card->hide(); }, {"useOurServer"}},
      {"one card greyed", [](QWidget* card, QLabel*) { card->setEnabled(false); }, {"useOurServer"}},
      {"one card above a text that says below",
       [](QWidget* card, QLabel* text) {
         // Inserting a widget the layout already holds moves it, so the order becomes card, text,
         // Add Server.
         static_cast<QVBoxLayout*>(text->parentWidget()->layout())->insertWidget(0, card);
       },
       {"useOurServer"},
       testing::NamedPlace::below},
      {"text not shown",
       [](QWidget* card, QLabel* text) {
         delete card;
         text->hide();
       },
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    QWidget page;
    auto* layout = new QVBoxLayout(&page);
    auto* text = new QLabel(promise);
    layout->addWidget(text);
    auto* ours = new QPushButton(QStringLiteral("Use our server"));
    ours->setObjectName("useOurServer");
    layout->addWidget(ours);
    auto* add = new QPushButton(QStringLiteral("Add Server"));
    add->setObjectName("addServer");
    layout->addWidget(add);
    // Shown before the change, because children of a page that isn't shown count as not visible,
    // and every case would look like a hidden card.
    page.show();
    // Calling an empty std::function throws, hence the check. The change may delete the first
    // card, so its pointer must not be used from here on.
    if (c.change) c.change(ours, text);
    // Lets the layout settle, so that a moved card has its new position when above and below are
    // compared.
    processPendingEvents();
    EXPECT_EQ(testing::choicesPromisedButMissing(&page, promise, {"useOurServer", "addServer"}, c.place), c.missing);
  }
}

}  // namespace
}  // namespace ostrel
