/*
 * Runs the erase-and-uninstall path against a throwaway home and checks what disappears, what is
 * refused, what is reported and how the dialogs lead there. The fixture points the environment,
 * the process-wide folders and the vault write costs at a sandbox, builds the services on a real
 * preferences file and a fake key store, and puts the process-wide values back when it is
 * destroyed. A typical test fills the sandbox, waits for the asynchronous erase while the event
 * loop runs, then compares the report with the disk and the key store. Links from the program's
 * folders to files outside show whether deletion follows them.
 */
#include "app/settings/secure_uninstall.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QTest>
#include <QVBoxLayout>
#include <fstream>
#include <system_error>

#include "app/app/app_services.h"
#include "app/bridge/extension_bridge.h"
#include "app/l10n/app_localizations.h"
#include "app/settings/secure_uninstall_dialog.h"
#include "app/settings/settings_screen.h"
#include "app/ui/navigation/modal_layer.h"
#include "channels/messenger_hub.h"
#include "channels/method_channel.h"
#include "core/app_dirs.h"
#include "core/bridge/native_host_installer.h"
#include "core/crypto/encryption.h"
#include "core/settings/settings.h"
#include "core/vault/vault.h"
#include "platform/fake/fake_secure_key_store.h"
#include "platform/linux/qsettings_preference_store.h"
#include "tests/support/hub_app_end.h"
#include "tests/support/manual_clock.h"
#include "tests/support/qt_wait.h"
#include "tests/support/screenshot.h"
#include "tests/support/task_capture.h"
#include "tests/support/ui_test_window.h"

namespace ostrel {
namespace {

namespace fs = std::filesystem;
using testing::capture;
using testing::processPendingEvents;
using testing::waitUntil;

// Parent folders are created first because an output stream creates the file but not its
// directories. The temporary stream closes at the end of the statement, so the text is readable as
// soon as this returns.
void writeText(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << text;
}

// A file that cannot be opened reads as an empty string, so comparing the result with a non-empty
// text also checks that the file still exists.
std::string readText(const fs::path& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A home of its own with the XDG folders pointed inside it, holding the
// program's data, preferences and cache, and files outside the program's
// folders that links inside them point to.
struct SecureUninstallTest : ::testing::Test {
  SecureUninstallTest() {
    static int counter = 0;
    // The process id keeps test processes running at the same time apart, and the counter does so
    // for fixtures within one process: the second fixture of process 4321 works in
    // "ostrel-erase-4321-2".
    sandbox =
        fs::temp_directory_path() / ("ostrel-erase-" + std::to_string(::getpid()) + "-" + std::to_string(++counter));
    // Process ids are reused, so a folder of the same name may remain from a run that never
    // reached its destructor.
    fs::remove_all(sandbox);
    // The variables are handed over as a lookup object. The real environment of the process is not
    // changed, so nothing of it has to be restored afterwards.
    environment = environmentFromMap({{"HOME", (sandbox / "home").string()},
                                      {"XDG_DATA_HOME", (sandbox / "data").string()},
                                      {"XDG_CONFIG_HOME", (sandbox / "config").string()},
                                      {"XDG_CACHE_HOME", (sandbox / "cache").string()}});
    dataRoot = sandbox / "data" / "ostrel-vault";
    fs::create_directories(dataRoot / "Vaults");
    // The process's own folders are the sandbox's too, whatever an earlier test
    // in this process set them to or the real home holds.
    savedDirs = ostrel::appDirectories();
    setAppDirectories({dataRoot, sandbox / "cache" / "ostrel-vault"});
    // The preferences go to a real file rather than to memory, since the tests check that the file
    // and its folder disappear from the disk.
    prefs = std::make_shared<platform::QSettingsPreferenceStore>(
        QString::fromStdString((sandbox / "config" / "ostrel-vault" / "preferences.ini").string()));
    AppServices::Options options;
    options.clock = &clock;
    options.vaultsDirectory = [root = dataRoot] { return root / "Vaults"; };
    options.environment = environment;
    // The exit request is recorded instead of ending the test process. Until it comes, the
    // optional stays empty, which keeps "not asked to exit" apart from an exit with code 0.
    options.exitProgram = [this](int code) { exitCode = code; };
    services = std::make_unique<AppServices>(AppServices::Stores{prefs, keys, false}, std::move(options));
    // The costs are process-wide, so the old ones are kept for the destructor. The new ones are 8
    // KiB of memory, one iteration and one lane, which makes creating and opening a vault quick.
    savedCosts = vaultArgon2idWriteParams();
    setVaultArgon2idWriteParams({8, 1, 1});
  }
  // The services go while the process folders still name the sandbox, so whatever they write on
  // the way down cannot land in the restored folders. The sandbox is deleted last for the same
  // reason.
  ~SecureUninstallTest() override {
    setVaultArgon2idWriteParams(savedCosts);
    services.reset();
    setAppDirectories(savedDirs);
    fs::remove_all(sandbox);
  }

  // Leaves something in each place the erase has to reach: an open vault, a remembered password, a
  // separate key store entry, saved settings, staged and cached files, and links that lead out of
  // the program's folders.
  void fillWithData() {
    Vault vault;
    vault.create(dataRoot / "Vaults" / "Tax.ostrel", "pw");
    services->controller().vaultList().update();
    // A second object opens the same folder because the list of open vaults takes ownership of
    // what it is given. The local one stays usable here for its id and path.
    auto open = std::make_unique<Vault>();
    open->open(vault.path(), std::nullopt, "pw");
    services->controller().openVaultList().openVault(std::move(open));
    services->passwords().setRememberEnabled(vault.id(), true);
    services->passwords().savePassword(vault.id(), "pw");
    keys->seed("app_lock_password_hash", "hash");
    services->settings().saveSettings(std::make_shared<Settings>());
    writeText(dataRoot / "ostrel_staging" / "copy", "staged");
    // An ordinary empty file takes the place of the socket. A test that starts the bridge server
    // has to remove it beforehand.
    writeText(dataRoot / "extension" / "bridge.sock", "");
    writeText(sandbox / "cache" / "ostrel-vault" / "thumb", "cached");
    writeText(sandbox / "outside" / "keep.txt", "mine");
    writeText(sandbox / "outside" / "dir" / "keep2.txt", "mine too");
    // The three links differ on purpose: one to a file, one to a folder from inside the vaults,
    // and one from the cache to the whole outside folder. A recursive delete that followed one of
    // them would take keep.txt or keep2.txt with it.
    fs::create_symlink(sandbox / "outside" / "keep.txt", dataRoot / "link-to-file");
    fs::create_symlink(sandbox / "outside" / "dir", dataRoot / "Vaults" / "link-to-dir");
    fs::create_symlink(sandbox / "outside", sandbox / "cache" / "ostrel-vault" / "link-to-outside");
  }
  // Starts the erase as a captured task and runs the event loop until it is done. The sandbox
  // environment goes in with the options, so the folders are looked up there. The wait is an
  // EXPECT because the fatal ASSERT macros cannot be used in a function that returns a value.
  SecureEraseReport erase() {
    SecureUninstall::Options options;
    options.environment = environment;
    auto run = capture(SecureUninstall::perform(*services, options));
    EXPECT_TRUE(waitUntil([&] { return run->done; }));
    return run->value;
  }
  void expectOutsideUntouched() {
    EXPECT_EQ(readText(sandbox / "outside" / "keep.txt"), "mine");
    EXPECT_EQ(readText(sandbox / "outside" / "dir" / "keep2.txt"), "mine too");
  }

  fs::path sandbox;
  fs::path dataRoot;
  EnvironmentLookup environment;
  // The services keep a pointer to this clock, so it is declared before them and outlives them.
  testing::ManualClock clock;
  std::shared_ptr<platform::QSettingsPreferenceStore> prefs;
  // Initialised here, ahead of the constructor body that passes it to the services. Sharing it
  // lets a test seed entries, make removals fail and inspect what remains after the erase.
  std::shared_ptr<platform::FakeSecureKeyStore> keys = std::make_shared<platform::FakeSecureKeyStore>();
  std::unique_ptr<AppServices> services;
  Argon2idParams savedCosts;
  AppDirectories savedDirs;
  std::optional<int> exitCode;
};

TEST_F(SecureUninstallTest, LeavesNoFilePreferenceOrKeyStoreEntryAndNothingOutsideIsTouched) {
  fillWithData();
  // These two checks establish that there is something to erase. Without them the later checks for
  // absence could pass on a sandbox that was never filled.
  ASSERT_TRUE(fs::exists(sandbox / "config" / "ostrel-vault" / "preferences.ini"));
  ASSERT_FALSE(keys->entries().empty());

  const SecureEraseReport report = erase();
  EXPECT_TRUE(report.complete()) << shownLeftovers(report, AppLocalizations::lookup("en")).join('\n').toStdString();
  EXPECT_TRUE(services->controller().openVaultList().isEmpty());
  EXPECT_TRUE(keys->entries().empty());
  for (const char* base : {"data", "config", "cache"})
    EXPECT_FALSE(fs::exists(sandbox / base / "ostrel-vault")) << base;
  expectOutsideUntouched();

  // A screen saving a setting while it closes writes nothing any more.
  services->settings().saveSettings(std::make_shared<Settings>());
  services->startupPrefs().setLastSessionOpenVaultIds({"x"});
  // The folder is checked rather than the file, so even an empty folder created again by a late
  // save would fail here.
  EXPECT_FALSE(fs::exists(sandbox / "config" / "ostrel-vault"));
}

TEST_F(SecureUninstallTest, ReportsWhatItCouldNotRemoveAndStillDoesEveryOtherStep) {
  fillWithData();
  // Only removals from the key store fail, so exactly one leftover is expected while the folders
  // still have to go.
  keys->setFailRemoves(true);
  const SecureEraseReport report = erase();
  ASSERT_EQ(report.leftovers.size(), 1u);
  const QStringList shown = shownLeftovers(report, AppLocalizations::lookup("en"));
  ASSERT_EQ(shown.size(), 1);
  EXPECT_TRUE(shown[0].startsWith("Secure storage (com.ostrel.vault)")) << shown[0].toStdString();
  EXPECT_FALSE(fs::exists(dataRoot));
  EXPECT_FALSE(fs::exists(sandbox / "config" / "ostrel-vault"));

  // A folder that is not the program's own is refused, not deleted.
  writeText(sandbox / "home" / "Documents" / "letter.txt", "dear");
  SecureEraseReport refused;
  // The first path has a foreign name. The second contains the program's folder name but ends in
  // "..", so it really means the home folder; a check that merely searched the text for the name
  // would accept it. Both have to come back as leftovers with the reason notOwnFolder.
  SecureUninstall::deleteAppDirectories({sandbox / "home" / "Documents", sandbox / "home" / "ostrel-vault" / ".."},
                                        environment, refused);
  ASSERT_EQ(refused.leftovers.size(), 2u);
  for (const SecureEraseLeftover& leftover : refused.leftovers)
    EXPECT_EQ(leftover.reason, SecureEraseLeftover::Reason::notOwnFolder) << leftover.name.toStdString();
  EXPECT_EQ(readText(sandbox / "home" / "Documents" / "letter.txt"), "dear");
  expectOutsideUntouched();
}

// What is left is told in the window's language: the place and the reason
// are catalogue texts, the system's own words go to the log only.
TEST(SecureEraseLeftoversTest, ReasonsAreTheCataloguesInEachLanguage) {
  struct Case {
    std::errc error;
    const char* english;
    const char* french;
  };
  // The first two errors share one text, and io_error shows the general wording used when no more
  // specific one applies. The French texts have a no-break space before the colon, so an ordinary
  // space there would not compare equal.
  const Case cases[] = {
      {std::errc::permission_denied, "/home/ann/.config/ostrel-vault/a: access denied",
       "/home/ann/.config/ostrel-vault/a\u00a0: accès refusé"},
      {std::errc::operation_not_permitted, "/home/ann/.config/ostrel-vault/a: access denied",
       "/home/ann/.config/ostrel-vault/a\u00a0: accès refusé"},
      {std::errc::read_only_file_system, "/home/ann/.config/ostrel-vault/a: read-only file system",
       "/home/ann/.config/ostrel-vault/a\u00a0: système de fichiers en lecture seule"},
      {std::errc::device_or_resource_busy, "/home/ann/.config/ostrel-vault/a: in use",
       "/home/ann/.config/ostrel-vault/a\u00a0: en cours d'utilisation"},
      {std::errc::io_error, "/home/ann/.config/ostrel-vault/a: could not be removed",
       "/home/ann/.config/ostrel-vault/a\u00a0: suppression impossible"},
  };
  for (const Case& c : cases) {
    SecureEraseReport report;
    report.leftovers.push_back({.place = SecureEraseLeftover::Place::path,
                                .name = "/home/ann/.config/ostrel-vault/a",
                                .reason = secureEraseReason(std::make_error_code(c.error))});
    EXPECT_EQ(shownLeftovers(report, AppLocalizations::lookup("en")), QStringList{c.english});
    EXPECT_EQ(shownLeftovers(report, AppLocalizations::lookup("fr")), QStringList{QString::fromUtf8(c.french)});
  }
  SecureEraseReport stores;
  // Only the place is set, so these lines show that an entry without a name reads as the place
  // alone and that the default reason gives the general wording.
  for (const auto place : {SecureEraseLeftover::Place::browserManifests, SecureEraseLeftover::Place::preferences,
                           SecureEraseLeftover::Place::programFolders})
    stores.leftovers.push_back({.place = place});
  // Leftovers that were counted but not listed add one closing line: three entries plus a count of
  // 3 give four lines, the last saying that there are 3 more.
  stores.unreported = 3;
  EXPECT_EQ(shownLeftovers(stores, AppLocalizations::lookup("fr")),
            (QStringList{QString::fromUtf8("Manifestes du navigateur\u00a0: suppression impossible"),
                         QString::fromUtf8("Préférences\u00a0: suppression impossible"),
                         QString::fromUtf8("Les dossiers du programme\u00a0: suppression impossible"),
                         QString::fromUtf8("… et 3 de plus")}));
  EXPECT_FALSE(stores.complete());
}

TEST_F(SecureUninstallTest, AFailedKeyStoreIsShownInFrenchAndItsRawReasonOnlyLogged) {
  fillWithData();
  keys->setFailRemoves(true);
  ::testing::internal::CaptureStderr();
  const SecureEraseReport report = erase();
  // The capture covers the erase alone, so the text found in the log was written by it. The same
  // word "refused" must then be absent from the line shown to the user.
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("fake key store refused the delete"), std::string::npos) << log;
  const QStringList shown = shownLeftovers(report, AppLocalizations::lookup("fr"));
  ASSERT_EQ(shown.size(), 1);
  EXPECT_EQ(shown[0], QString::fromUtf8("Stockage sécurisé (com.ostrel.vault)\u00a0: suppression impossible"));
  EXPECT_FALSE(shown[0].contains("refused")) << shown[0].toStdString();
}

using testing::HubAppEnd;

TEST_F(SecureUninstallTest, TheHostWipesTheKeyStoreServiceOnlyAfterTheStoreDidAndMayLackTheHandler) {
  struct Case {
    const char* name;
    bool hostHandles;
    bool storeFails;
    int hostCalls;
    bool complete;
  };
  // With a handler and a working store the host is called once. Without a handler the erase still
  // counts as complete. When the store fails, the host is not called although it could answer, and
  // the report is incomplete.
  for (const Case& c : {Case{"host wipes", true, false, 1, true}, Case{"no handler", false, false, 0, true},
                        Case{"store failed", true, true, 0, false}}) {
    // The pass before has erased the folders, so each pass starts from a fresh tree and a newly
    // seeded entry. Failing removals are switched on only after the seeding.
    fs::remove_all(sandbox);
    fs::create_directories(dataRoot / "Vaults");
    keys->setFailRemoves(false);
    keys->seed("app_lock_password_hash", "hash");
    keys->setFailRemoves(c.storeFails);
    channels::MessengerHub hub;
    int hostCalls = 0;
    // The channel object is a temporary, while the handler set through it has to stay registered
    // with the hub: the first case expects it to be called during the erase.
    if (c.hostHandles)
      channels::MethodChannel(hub.hostEnd(), "ostrel/keychain_wipe")
          .setMethodCallHandler([&](const channels::MethodCall& call, channels::MethodResult result) {
            // The comparison adds 1 for the expected method and 0 for another one, so a call under
            // a different name would leave the count too low.
            hostCalls += call.method == "deleteServiceItems";
            result.success();
          });
    services->setHost(std::make_unique<HubAppEnd>(hub), {});
    const SecureEraseReport report = erase();
    // The hub and the counter live for one pass only, so the services let go of the host before
    // both go out of scope.
    services->setHost(nullptr, {});
    EXPECT_EQ(hostCalls, c.hostCalls) << c.name;
    EXPECT_EQ(report.complete(), c.complete) << c.name;
    EXPECT_FALSE(fs::exists(dataRoot)) << c.name << ": the folders go whatever the key store did";
  }
}

TEST_F(SecureUninstallTest, FindsTheProgramFoldersOnceEach) {
  // The data and cache folders are named twice here, by the process-wide folders and by the XDG
  // variables, yet each may appear once. The comparison also fixes the order: data, config, cache.
  std::vector<fs::path> folders = SecureUninstall::appDirectories(environment);
  EXPECT_EQ(folders,
            (std::vector<fs::path>{dataRoot, sandbox / "config" / "ostrel-vault", sandbox / "cache" / "ostrel-vault"}));
  // Without XDG variables and without folders set for this process, the home's usual places.
  setAppDirectories({});
  folders = SecureUninstall::appDirectories(environmentFromMap({{"HOME", (sandbox / "home").string()}}));
  EXPECT_EQ(folders, (std::vector<fs::path>{sandbox / "home" / ".local/share/ostrel-vault",
                                            sandbox / "home" / ".config/ostrel-vault",
                                            sandbox / "home" / ".cache/ostrel-vault"}));
}

TEST_F(SecureUninstallTest, VariablesPaddedWithWhiteSpaceNameTheFoldersTheDataResolverNames) {
  setAppDirectories({});
  // The two bytes C2 A0 are a no-break space in UTF-8, followed by a tab. Trimming that knows only
  // ASCII white space would stop at the no-break space and leave it in the path.
  const std::string pad = "\xC2\xA0\t";
  const auto padded = [&](const fs::path& path) { return pad + path.string() + pad; };
  const EnvironmentLookup paddedEnvironment = environmentFromMap({{"HOME", padded(sandbox / "home")},
                                                                  {"XDG_DATA_HOME", padded(sandbox / "data")},
                                                                  {"XDG_CONFIG_HOME", padded(sandbox / "config")},
                                                                  {"XDG_CACHE_HOME", padded(sandbox / "cache")}});
  EXPECT_EQ(SecureUninstall::appDirectories(paddedEnvironment),
            (std::vector<fs::path>{dataRoot, sandbox / "config" / "ostrel-vault", sandbox / "cache" / "ostrel-vault"}));
}

// The window belongs to the derived fixture, so it is destroyed before the base destructor
// releases the services attached to it.
struct SecureUninstallDialogTest : SecureUninstallTest {
  void SetUp() override { services->attachTo(w.window.get()); }
  // A dialog that is already closing counts as none. Otherwise a wait for the next dialog could
  // end on the one that was just answered.
  ModalLayer* dialog() const {
    auto* layer = qobject_cast<ModalLayer*>(w.host->topEntry(OverlayLayer::Dialogs));
    return layer && !layer->isClosing() ? layer : nullptr;
  }
  testing::UiTestWindow w{QSize(800, 760)};
};

TEST_F(SecureUninstallDialogTest, OnlyEraseAndUninstallConfirms) {
  enum class Answer { no, escape, outside, erase };
  for (Answer answer : {Answer::no, Answer::escape, Answer::outside, Answer::erase}) {
    auto asked = capture(showSecureUninstallDialog(w.rootPage));
    ASSERT_TRUE(waitUntil([&] { return dialog() != nullptr; }));
    processPendingEvents();
    if (answer == Answer::erase) testing::saveScreenshot(w.window.get(), "secure_erase_dialog");
    switch (answer) {
      case Answer::no:
        dialog()->panel()->findChild<QPushButton*>("ostrelDialogCancel")->click();
        break;
      case Answer::escape:
        QTest::keyClick(dialog()->panel(), Qt::Key_Escape);
        break;
      case Answer::outside:
        // The layer is larger than the panel inside it, and the point (3, 3) near its corner lies
        // outside that panel.
        QTest::mouseClick(dialog(), Qt::LeftButton, {}, QPoint(3, 3));
        break;
      case Answer::erase:
        dialog()->panel()->findChild<QPushButton*>("ostrelDialogConfirm")->click();
        break;
    }
    ASSERT_TRUE(waitUntil([&] { return asked->done; })) << static_cast<int>(answer);
    EXPECT_EQ(asked->value, answer == Answer::erase) << static_cast<int>(answer);
  }
}

TEST_F(SecureUninstallTest, TheBrowserBridgeStopsAndItsManifestsGo) {
  fillWithData();
  const std::vector<bridge::WrittenManifest> written = bridge::installNativeHostManifests({environment, {}, dataRoot});
  ASSERT_EQ(written.size(), 5u);
  for (const bridge::WrittenManifest& manifest : written) {
    EXPECT_TRUE(manifest.path.is_absolute());
    // A backwards search limited to position 0 can match only at the start, which makes this a
    // prefix check. It makes sure that the manifests went to the sandbox's home and not to the
    // real one.
    EXPECT_EQ(manifest.path.string().rfind((sandbox / "home").string(), 0), 0u) << manifest.path;
  }
  // A plain file where the socket goes is not ours to remove: it goes first.
  fs::remove(dataRoot / "extension" / "bridge.sock");
  ExtensionBridge& extensionBridge = ExtensionBridge::of(*services);
  auto starting = capture(extensionBridge.server().start());
  ASSERT_TRUE(waitUntil([&] { return starting->done; }));
  ASSERT_TRUE(extensionBridge.server().running());

  EXPECT_TRUE(erase().complete());
  EXPECT_FALSE(extensionBridge.server().running());
  // The manifests lie under the home, outside the data, config and cache folders of the sandbox,
  // so deleting those folders alone would not remove them.
  for (const bridge::WrittenManifest& manifest : written) EXPECT_FALSE(fs::exists(manifest.path)) << manifest.path;
}

TEST_F(SecureUninstallDialogTest, AnIncompleteEraseIsListedAndEndsWithAFailureCode) {
  fillWithData();
  keys->setFailRemoves(true);
  auto run = capture(confirmAndEraseAllData(w.rootPage));
  ASSERT_TRUE(waitUntil([&] { return dialog() != nullptr; }));
  dialog()->panel()->findChild<QPushButton*>("ostrelDialogConfirm")->click();
  // The question and the list of leftovers are both found by dialog(), so the object name tells
  // when the second has replaced the first.
  ASSERT_TRUE(waitUntil([&] { return dialog() != nullptr && dialog()->panel()->objectName() == "alertDialog"; }));
  bool listed = false;
  for (QLabel* label : dialog()->panel()->findChildren<QLabel*>()) {
    listed |= label->text().contains("Secure storage (com.ostrel.vault): could not be removed");
    EXPECT_FALSE(label->text().contains("refused")) << "the core's words stay in the log";
  }
  EXPECT_TRUE(listed);
  // The program may not end while the list is still on show; the exit code appears only after OK
  // has been pressed.
  EXPECT_FALSE(exitCode.has_value());
  testing::saveScreenshot(w.window.get(), "secure_erase_incomplete");
  dialog()->panel()->findChild<QPushButton*>("ostrelDialogOk")->click();
  ASSERT_TRUE(waitUntil([&] { return run->done; }));
  EXPECT_EQ(exitCode, 1);
  EXPECT_FALSE(fs::exists(dataRoot));
}

// The list of what is left speaks the window's language, at both widths.
TEST_F(SecureUninstallTest, TheIncompleteEraseListSpeaksTheWindowsLanguage) {
  fillWithData();
  // The refusal stays on for all four passes, two languages by two widths. The key store entry
  // therefore survives each erase and gives the next pass a leftover to show, although the folders
  // are gone after the first.
  keys->setFailRemoves(true);
  for (const QString& language : {QString("en"), QString("fr")}) {
    for (const int width : {1100, 560}) {
      testing::UiTestWindow window(QSize(width, 760), language);
      services->attachTo(window.window.get());
      const auto alert = [&]() -> ModalLayer* {
        auto* layer = qobject_cast<ModalLayer*>(window.host->topEntry(OverlayLayer::Dialogs));
        return layer && !layer->isClosing() ? layer : nullptr;
      };
      auto run = capture(confirmAndEraseAllData(window.rootPage));
      ASSERT_TRUE(waitUntil([&] { return alert() != nullptr; }));
      alert()->panel()->findChild<QPushButton*>("ostrelDialogConfirm")->click();
      ASSERT_TRUE(waitUntil([&] { return alert() != nullptr && alert()->panel()->objectName() == "alertDialog"; }));
      // The expected line comes from the same function that words the report, in the window's
      // language, so this test checks only that the alert shows it.
      const QString line =
          shownLeftovers(
              {.leftovers = {{.place = SecureEraseLeftover::Place::secureStorage, .name = "com.ostrel.vault"}}},
              AppLocalizations::lookup(language))
              .front();
      bool listed = false;
      for (QLabel* label : alert()->panel()->findChildren<QLabel*>()) listed |= label->text().contains(line);
      EXPECT_TRUE(listed) << line.toStdString();
      testing::saveScreenshot(window.window.get(),
                              QStringLiteral("secure_erase_incomplete_%1_%2").arg(language).arg(width));
      alert()->panel()->findChild<QPushButton*>("ostrelDialogOk")->click();
      // The task was started on this pass's window, so it has to finish before the window goes out
      // of scope.
      ASSERT_TRUE(waitUntil([&] { return run->done; }));
    }
  }
}

TEST_F(SecureUninstallDialogTest, EraseFromTheSecurityTabLeavesNothingOfTheProgramAndNothingReconnects) {
  fillWithData();
  services->load();
  // A server to connect to at start; nothing listens there, so it keeps retrying.
  services->settings().settings()->signalingServers = {{"ws://127.0.0.1:9", true, false, {}}};
  services->signalingConnections().refreshFromSettings();
  ASSERT_FALSE(services->signalingConnections().urls().empty());

  // The layout gives the screen to the root page as a child, so the window deletes it and the test
  // does not.
  auto* screen = new SettingsScreen();
  auto* layout = new QVBoxLayout(w.rootPage);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(screen);
  screen->selectTab(SettingsScreen::security);
  processPendingEvents();
  auto* button = w.window->findChild<QPushButton*>("settingsEraseAllDataButton");
  ASSERT_NE(button, nullptr);
  EXPECT_EQ(button->text(), "Erase all data and uninstall");
  w.window->findChild<QScrollArea*>("settingsSecurityTab")->ensureWidgetVisible(button);
  processPendingEvents();
  testing::saveScreenshot(w.window.get(), "settings_security_erase_en");
  button->click();
  ASSERT_TRUE(waitUntil([&] { return dialog() != nullptr; }));
  dialog()->panel()->findChild<QPushButton*>("ostrelDialogConfirm")->click();
  // The button starts the flow inside the screen and hands no task to the test, so the recorded
  // exit code is the sign that it has finished.
  ASSERT_TRUE(waitUntil([&] { return exitCode.has_value(); }));
  EXPECT_EQ(exitCode, 0);

  EXPECT_TRUE(keys->entries().empty());
  EXPECT_TRUE(services->controller().openVaultList().isEmpty());
  for (const char* base : {"data", "config", "cache"})
    EXPECT_FALSE(fs::exists(sandbox / base / "ostrel-vault")) << base;
  expectOutsideUntouched();

  // Whatever asks the connections to follow the settings again, they stay down.
  EXPECT_TRUE(services->signalingConnections().urls().empty());
  services->signalingConnections().refreshFromSettings();
  services->signalingConnections().didChangeAppLifecycleState(Qt::ApplicationActive);
  EXPECT_TRUE(services->signalingConnections().urls().empty());
  EXPECT_FALSE(services->signalingConnections().watchdogRunning());
  // Nor does the screen, changing a setting on its way out, write anything.
  screen->settings()->clipboardAutoClearAfterSeconds = 60;
  services->settings().saveSettings(screen->settings());
  processPendingEvents();
  EXPECT_FALSE(fs::exists(sandbox / "config" / "ostrel-vault"));
  // The store object is still alive, so it is asked as well: a value kept in its memory would not
  // show in the missing folder.
  EXPECT_FALSE(prefs->contains(kAppSettingsKey));
}

}  // namespace
}  // namespace ostrel
