// The backup screens as a user meets them: adding a local folder, backing a
// vault up from the list, restoring from a location's detail screen, the
// get-started wizard's restore, and the password dialog's rules. Each screen is saved under build/screenshots/.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QFile>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <string_view>

#include "app/backups/backup_location_created_dialog.h"
#include "app/backups/backup_location_detail_screen.h"
#include "app/backups/backup_location_list_screen.h"
#include "app/backups/backup_location_password_dialog.h"
#include "app/backups/backup_navigation.h"
#include "app/backups/backup_recovery_card.h"
#include "app/backups/backup_service.h"
#include "app/backups/recovery_card_confirm_dialog.h"
#include "app/l10n/app_locale.h"
#include "app/ui/generic/secondary_screen_scaffold.h"
#include "app/ui/navigation/modal_layer.h"
#include "app/ui/navigation/navigator.h"
#include "app/ui/widgets/ostrel_option_card.h"
#include "app/ui/widgets/ostrel_text_field.h"
#include "app/ui/widgets/ostrel_toast.h"
#include "app/vaults/get_started_wizard.h"
#include "core/backups/backup_layout.h"
#include "core/backups/backup_location_turns.h"
#include "core/crypto/secure_bytes.h"
#include "core/utils/files.h"
#include "core/vault/vault.h"
#include "platform/fake/queued_file_picker.h"
#include "tests/support/contrast_scan.h"
#include "tests/support/data_home_sandbox.h"
#include "tests/support/desktop_palette.h"
#include "tests/support/english_text_scan.h"
#include "tests/support/looks_scan.h"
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

// Drives the backup screens in a test window with test services behind them, and checks what the
// user sees against what BackupService then holds. A typical test prepares a vault and a location
// straight through the service, opens a screen or flow under testing::capture, clicks widgets
// found by object name, and waits for the state each click should lead to. The temporary folder
// holds both the vaults and the backups, and the clock, key store, settings and file picker are
// shared through the fixture. A file picker answer has to be queued before the click that asks for
// it, and a captured flow reports done once its pages or dialogs have closed.
class BackupScreensTest : public ::testing::Test {
 protected:
  // The language goes to the window in the initialiser list, so texts are in it from the first
  // screen on. The seal iterations are lowered to 1000 before anything can write a backup, which
  // keeps the many seals of these tests cheap. The services are built in the body because their
  // options need dir and picker, which exist by then.
  explicit BackupScreensTest(const QString& language = "en") : w(QSize(820, 760), language) {
    setBackupSealWriteIterations(1000);
    AppServices::Options options;
    // The path is worked out once and captured by value, so the callback holds nothing of the
    // fixture itself.
    options.vaultsDirectory = [dir = root() / "Vaults"] { return dir; };
    options.filePicker = picker;
    services = std::make_unique<testing::TestServices>(std::move(options));
    (*services)->attachTo(w.window.get());
  }
  // The iteration count is set through a free function and outlives the fixture, so the normal
  // value is put back for whatever test runs next in the same process.
  ~BackupScreensTest() override { setBackupSealWriteIterations(kBackupSealIterations); }

  // Tests put vaults under Vaults, the prepared location under disk and picked folders under usb,
  // all below this one temporary directory, which QTemporaryDir removes with the fixture.
  fs::path root() const { return fs::path(dir.path().toStdString()); }
  BackupService& backups() { return BackupService::of(**services); }

  // Creates a vault with one item, saves it and hands it to the open vault list. The single item
  // is what later counts rest on: a test adds "mistake" to reach 2, and a restore of the earlier
  // backup must bring the count back to 1. The list owns the vault from here on, so the returned
  // reference must not be used once the vaults are closed.
  Vault& openVault(const std::string& name) {
    auto vault = std::make_unique<Vault>();
    vault->create(root() / "Vaults" / (name + ".ostrel"), "vault pw");
    vault->addItem(json::object{{"title", "first"}});
    vault->save();
    // Taken before the move below, which leaves the unique_ptr empty.
    Vault* raw = vault.get();
    (*services)->controller().openVaultList().openVault(std::move(vault));
    (*services)->controller().vaultList().update();
    // By now the vault is both open and saved as a file, and the vault list has been updated to
    // take in that file.
    return *raw;
  }

  // Goes past the dialogs and blocks until the service has added the location. Tests about the
  // dialogs themselves add theirs through the screen instead.
  BackupLocation addLocation(const std::string& password = "loc pw") {
    return QCoro::waitFor(backups().addLocalLocation(password, root() / "disk")).location;
  }

  // Gives the panel of the topmost dialog, or null when there is none or it is already closing.
  // Since a closing dialog counts as gone, tests can wait for dialog() to become null, or to
  // become another panel, without caring how long the old one takes to leave.
  QWidget* dialog() const {
    auto* layer = qobject_cast<ModalLayer*>(w.host->topEntry(OverlayLayer::Dialogs));
    return layer && !layer->isClosing() ? layer->panel() : nullptr;
  }
  // Polls the whole window for a child of this type and name until it is visible. It looks at the
  // one match findChild gives, so a test that needs a particular row among several with the same
  // name walks findChildren itself, as the restore test does with its entry keys.
  template <class T = QWidget>
  T* waitFor(const char* name) {
    T* found = nullptr;
    // The pointer is looked up again at each poll, because a screen may replace its widgets while
    // it loads.
    waitUntil([&] { return (found = w.window->findChild<T*>(name)) != nullptr && found->isVisible(); });
    return found;
  }
  // Looks in the top dialog only, so a widget of the same name on the page below or in a dialog
  // underneath is not picked up. The name may be that of the panel itself or of something inside
  // it, and both are tried. Pending events run before the return, so that queued layout work is
  // done before the test clicks.
  template <class T = QWidget>
  T* waitForDialog(const char* name) {
    T* found = nullptr;
    waitUntil([&] {
      QWidget* top = dialog();
      return top && (found = top->objectName() == name ? qobject_cast<T*>(top) : top->findChild<T*>(name)) != nullptr;
    });
    processPendingEvents();
    return found;
  }
  // Joins the texts of the labels in the current toast, or gives an empty string when no toast is
  // up. Tests compare the result for equality, so an extra word anywhere in the toast makes them
  // fail.
  QString toast() const {
    OstrelToastCard* card = currentOstrelToast();
    if (!card) return {};
    QString all;
    for (QLabel* label : card->findChildren<QLabel*>()) all += label->text();
    return all;
  }

  // Shared by the English and the French fixture. The expected hint is read from the texts of the
  // root page, so the same check fits both languages, and the language argument merely names the
  // screenshot. A failed ASSERT returns from this helper alone, not from the test that called it.
  void expectTheHintWithoutALocation(const QString& language) {
    Vault& vault = openVault("Main");
    auto flow = testing::capture(openBackupVault(w.rootPage, &vault));
    auto* backup = waitFor<QPushButton>("backupConfirmButton");
    ASSERT_TRUE(backup);
    EXPECT_FALSE(backup->isEnabled());
    auto* hint = waitFor<QLabel>("backupNeedsLocationHint");
    ASSERT_TRUE(hint) << "a greyed Backup and no word of what to do";
    EXPECT_EQ(hint->text(), appTextsOrEnglish(w.rootPage).backupNeedsLocationHint());
    testing::saveScreenshot(w.window.get(), "backup_pick_without_location_" + language);
    // The disabled button leaves no way to confirm, so the page is popped, and the flow must end
    // by that alone.
    w.navigator->pop();
    ASSERT_TRUE(waitUntil([&] { return flow->done; }));
  }

  // The order of these members matters, as they are destroyed from the bottom up: the services go
  // first, while the window they are attached to and the folder they write in still exist. The
  // sandbox is built first, so it is in place before the window and the services are made.
  testing::DataHomeSandbox sandbox{"backup-screens"};
  QTemporaryDir dir;
  std::shared_ptr<platform::QueuedFilePicker> picker = std::make_shared<platform::QueuedFilePicker>();
  testing::UiTestWindow w;
  std::unique_ptr<testing::TestServices> services;
};

// Walks the whole way of adding a folder: empty list, kind of location, folder, password typed
// twice, recovery card, and at last the new row. The checks at the end ask the service as well as
// the screen.
TEST_F(BackupScreensTest, AddsALocalFolderFromTheManageListAndShowsItsCard) {
  auto* screen = new BackupLocationListScreen({.mode = BackupLocationListMode::manage}, w.rootPage);
  auto pushed = testing::capture(w.navigator->push(screen));
  ASSERT_TRUE(waitFor("backupLocationsEmpty"));
  testing::saveScreenshot(w.window.get(), "backup_locations_empty_en");

  fs::create_directories(root() / "usb");
  // Queued before the click, since the picker answers from this list when the flow reaches it. The
  // folder is created first, as a user could only pick one that exists.
  picker->answers.push_back(QString::fromStdString((root() / "usb").string()));
  QTest::mouseClick(screen->findChild<QPushButton*>("backupAddLocationButton"), Qt::LeftButton);
  auto* local = waitForDialog<OstrelOptionCard>("backup-add-local");
  ASSERT_TRUE(local);
  testing::saveScreenshot(w.window.get(), "backup_add_location_en");
  QTest::mouseClick(local, Qt::LeftButton);

  auto* password = waitForDialog<OstrelTextField>("backup-location-password");
  ASSERT_TRUE(password);
  auto* ok = dialog()->findChild<QPushButton*>("ostrelDialogConfirm");
  QTest::keyClicks(password->edit(), "s3cret pw");
  auto* confirm = dialog()->findChild<OstrelTextField*>("backup-location-password-confirm");
  // A confirmation that is merely the start of the password counts as a mismatch: "s3cret" against
  // "s3cret pw" shows the message and keeps the confirm button disabled. Typing the missing " pw"
  // makes the two equal and enables it.
  QTest::keyClicks(confirm->edit(), "s3cret");
  processPendingEvents();
  EXPECT_TRUE(dialog()->findChild<QLabel*>("backupLocationPasswordMismatch")->isVisible());
  EXPECT_FALSE(ok->isEnabled());
  testing::saveScreenshot(w.window.get(), "backup_location_password_en");
  QTest::keyClicks(confirm->edit(), " pw");
  processPendingEvents();
  EXPECT_TRUE(ok->isEnabled());
  QTest::mouseClick(ok, Qt::LeftButton);

  auto* cardPassword = waitForDialog<QLabel>("recoveryCardPassword");
  ASSERT_TRUE(cardPassword);
  EXPECT_EQ(cardPassword->text(), "s3cret pw");
  testing::saveScreenshot(w.window.get(), "backup_location_created_en");
  // Cancel closes the card without undoing anything: the location must still turn up in the list
  // afterwards.
  QTest::mouseClick(dialog()->findChild<QPushButton*>("ostrelDialogCancel"), Qt::LeftButton);

  ASSERT_TRUE(waitUntil([&] { return screen->locations().size() == 1; }));
  processPendingEvents();
  // The picked folder is not the location's root. Picking usb gives usb/ostrel_backup, a folder of
  // the app's own inside it.
  EXPECT_EQ(screen->locations()[0].rootPath, (root() / "usb" / "ostrel_backup").string());
  // Reads the password back through the service, which shows that what was typed in the dialog is
  // what was stored for this location.
  EXPECT_EQ(QCoro::waitFor(backups().locationPassword(screen->locations()[0])), "s3cret pw");
  ASSERT_TRUE(waitFor("backupLocationRow"));
  testing::saveScreenshot(w.window.get(), "backup_locations_en");
  w.navigator->pop();
  waitUntil([&] { return pushed->done; });
}

// The Backups tab's one write, with stores that refuse it: the failure is
// shown once and the location, its password and its row stay.
TEST_F(BackupScreensTest, ARemovalTheStoresRefuseIsShownAndKeepsTheLocation) {
  const BackupLocation location = addLocation();
  auto* screen = new BackupLocationListScreen({.mode = BackupLocationListMode::manage}, w.rootPage);
  auto pushed = testing::capture(w.navigator->push(screen));
  ASSERT_TRUE(waitFor("backupLocationRow"));
  // The stores begin to refuse after the location is added and its row is shown, so the removal is
  // the one operation that meets the failure.
  services->prefs->setFailWrites(true);
  services->keys->setFailWrites(true);
  services->keys->setFailRemoves(true);
  int errors = 0;
  QString shown;
  QTest::mouseClick(screen->findChild<QToolButton*>("backupRemoveLocationButton"), Qt::LeftButton);
  ASSERT_TRUE(waitForDialog("backupRemoveLocationDialog"));
  QTest::mouseClick(dialog()->findChild<QPushButton*>("ostrelDialogConfirm"), Qt::LeftButton);
  // Counts messages while it waits. The poll sees the same toast many times, so a toast counts
  // when its text differs from the last one: one failure gives 1 however often it is polled, and a
  // second, different message would give 2. The wait ends when a message has been seen and the
  // question has closed.
  ASSERT_TRUE(waitUntil([&] {
    if (!toast().isEmpty() && toast() != shown) {
      shown = toast();
      ++errors;
    }
    return errors > 0 && dialog() == nullptr;
  }));
  processPendingEvents();
  EXPECT_EQ(errors, 1) << shown.toStdString();
  // The stores accept writes again before the checks, so that these and the end of the test do not
  // run into the simulated failure.
  services->prefs->setFailWrites(false);
  services->keys->setFailWrites(false);
  services->keys->setFailRemoves(false);
  ASSERT_EQ(backups().locations().size(), 1u);
  EXPECT_EQ(backups().locations()[0].id, location.id);
  // The row alone would not prove much: the password must still be readable too, since a removal
  // that stopped halfway could leave a location nobody can open.
  EXPECT_EQ(QCoro::waitFor(backups().locationPassword(location)), "loc pw");
  EXPECT_TRUE(waitFor("backupLocationRow"));
  w.navigator->pop();
  waitUntil([&] { return pushed->done; });
}

TEST_F(BackupScreensTest, BacksUpTheVaultWithACommentFromTheVaultMenuFlow) {
  Vault& vault = openVault("Main");
  const BackupLocation location = addLocation();
  auto flow = testing::capture(openBackupVault(w.rootPage, &vault));
  auto* comment = waitFor<QPlainTextEdit>("backupComment");
  ASSERT_TRUE(comment);
  // Typed with blanks on both sides on purpose. The comment read back from the backup at the end
  // is "before the trip", so the surrounding blanks are dropped on the way and the inner ones
  // kept.
  QTest::keyClicks(comment, "  before the trip ");
  processPendingEvents();
  testing::saveScreenshot(w.window.get(), "backup_pick_location_en");
  // An empty list means that no radio button on the page is drawn in the desktop's native style.
  EXPECT_EQ(testing::nativeRadioButtonsShown(w.window.get()), QStringList());
  auto* hint = w.window->findChild<QLabel*>("backupNeedsLocationHint");
  // A hint that was never made and one that is hidden are both fine, as the user sees neither.
  EXPECT_TRUE(hint == nullptr || !hint->isVisible()) << "the hint with a location to back up to";
  QTest::mouseClick(w.window->findChild<QPushButton*>("backupConfirmButton"), Qt::LeftButton);
  ASSERT_TRUE(waitUntil([&] { return flow->done; }));
  EXPECT_TRUE(waitUntil([&] { return toast() == "Backup completed"; })) << toast().toStdString();
  // The listing has one element per vault, with that vault's versions in its entries. One vault
  // backed up once gives one of each.
  const auto listing = QCoro::waitFor(backups().listLocation(location, {}));
  ASSERT_EQ(listing.size(), 1u);
  ASSERT_EQ(listing[0].entries.size(), 1u);
  EXPECT_EQ(listing[0].entries[0].comment, "before the trip");
}

// Without a location the Backup button is greyed, and the page says what to
// do (with one, the hint is not there: the test above).
// Under a dark desktop the icons of the empty list, of a vault's header and
// of its versions show on the page (a light kit ink would not).
TEST_F(BackupScreensTest, IconsReadOnDarkDesktops) {
  Vault& vault = openVault("Main");
  // This first round needs a list without locations, so the location is added after the loop and
  // not at the top of the test.
  for (const testing::NamedDesktop& desktop : testing::lightAndDarkDesktops()) {
    if (std::string_view(desktop.name) == "light") continue;
    SCOPED_TRACE(desktop.name);
    // Set before the screen is built, so the screen takes its colours from the dark palette from
    // the start. It stays in place to the end of the round, past the screenshot and the scan.
    const testing::DesktopPalette palette(desktop.palette);
    auto* list = new BackupLocationListScreen({.mode = BackupLocationListMode::manage}, w.rootPage);
    auto listed = testing::capture(w.navigator->push(list));
    ASSERT_TRUE(waitFor("backupLocationsEmpty"));
    testing::saveScreenshot(w.window.get(), QStringLiteral("backup_locations_empty_%1").arg(desktop.name));
    // Keeps the findings marked as icons, so this test judges no ordinary text. The joined
    // findings go into the failure message, which then names the icons that are too faint.
    const QStringList faint = testing::faintTextsShown(w.window.get(), testing::ContrastFloors{}).filter("(icon)");
    EXPECT_TRUE(faint.isEmpty()) << faint.join("\n").toStdString();
    w.navigator->pop();
    ASSERT_TRUE(waitUntil([&] { return listed->done; }));
  }
  const BackupLocation location = addLocation();
  // One version is enough here: it gives the detail screen a vault header and a version row, each
  // with icons to check.
  QCoro::waitFor(backups().backupVault(location, vault.id(), std::string("known good")));
  for (const testing::NamedDesktop& desktop : testing::lightAndDarkDesktops()) {
    if (std::string_view(desktop.name) == "light") continue;
    SCOPED_TRACE(desktop.name);
    const testing::DesktopPalette palette(desktop.palette);
    auto* detail = new BackupLocationDetailScreen(location, {}, w.rootPage);
    auto shown = testing::capture(w.navigator->push(detail));
    auto* header = waitFor<QPushButton>("backupVaultHeader");
    ASSERT_TRUE(header);
    // The versions are folded under the vault's header at first, and their icons can be judged
    // once a click has opened them.
    QTest::mouseClick(header, Qt::LeftButton);
    ASSERT_TRUE(waitFor("backupVersionRow"));
    processPendingEvents();
    testing::saveScreenshot(w.window.get(), QStringLiteral("backup_location_detail_%1").arg(desktop.name));
    const QStringList faint = testing::faintTextsShown(w.window.get(), testing::ContrastFloors{}).filter("(icon)");
    EXPECT_TRUE(faint.isEmpty()) << faint.join("\n").toStdString();
    w.navigator->pop();
    ASSERT_TRUE(waitUntil([&] { return shown->done; }));
  }
}

TEST_F(BackupScreensTest, WithoutALocationThePageSaysToAddOne) { expectTheHintWithoutALocation("en"); }

TEST_F(BackupScreensTest, RestoresTheOpenVaultFromTheDetailScreenAndClosesBothPages) {
  // The vault is backed up with one item and then gets a second, so a restore shows in the count:
  // 2 before, 1 after.
  Vault& vault = openVault("Main");
  const BackupLocation location = addLocation();
  QCoro::waitFor(backups().backupVault(location, vault.id(), std::string("known good")));
  vault.addItem(json::object{{"title", "mistake"}});
  vault.save();

  // Opens the list in restore mode for this vault. The flow stays unfinished while the list and
  // the detail screen are open, which is why its done flag is checked at the end.
  auto flow = testing::capture(openRestoreFromBackup(w.rootPage, vault.id(), &vault));
  QTest::mouseClick(waitFor<QPushButton>("backupLocationOpen"), Qt::LeftButton);
  auto* header = waitFor<QPushButton>("backupVaultHeader");
  ASSERT_TRUE(header);
  QTest::mouseClick(header, Qt::LeftButton);
  auto* restore = waitFor<QPushButton>("backupRestoreVersion");
  ASSERT_TRUE(restore);
  testing::saveScreenshot(w.window.get(), "backup_location_detail_en");
  QTest::mouseClick(restore, Qt::LeftButton);
  QTest::mouseClick(waitForDialog<QPushButton>("ostrelDialogConfirm"), Qt::LeftButton);  // restore? yes
  ASSERT_TRUE(waitUntil([&] { return dialog() == nullptr || dialog()->findChild<QPushButton*>(); }));
  // Pressing Cancel here means "no backup first", and the restore goes on. Leaving the same
  // question with Escape or a click beside it stops the restore, as a later test checks.
  QTest::mouseClick(waitForDialog<QPushButton>("ostrelDialogCancel"), Qt::LeftButton);  // back up first? no
  EXPECT_TRUE(waitUntil([&] { return toast() == "Vault restored from backup"; })) << toast().toStdString();
  // Read through the reference taken before the restore: the open vault object itself takes on the
  // restored content and is not swapped for another.
  EXPECT_EQ(vault.itemsCount(), 1u);

  auto* detail = w.window->findChild<BackupLocationDetailScreen*>();
  ASSERT_TRUE(detail);
  // Its back button closes the list below it too.
  QTest::mouseClick(detail->findChild<SecondaryScreenScaffold*>()->leadingButton(), Qt::LeftButton);
  ASSERT_TRUE(waitUntil([&] { return flow->done; }));
  // A depth of 1 is the root page alone, so neither the list nor the detail screen is left behind.
  EXPECT_EQ(w.navigator->depth(), 1);
}

// While a delete runs (here held behind another operation on the location),
// every restore and delete button of the screen is inactive, the cards stay
// open, and the screen takes presses again once the delete is over.
TEST_F(BackupScreensTest, TheDetailScreenShowsItIsBusyWhileADeleteRuns) {
  Vault& vault = openVault("Main");
  const BackupLocation location = addLocation();
  struct Case {
    const char* what;
    const char* button;
    const char* done;
  };
  // Both rounds use the same vault and location. The first makes two versions and deletes one. The
  // second adds two more, so it starts with three and then deletes them together.
  for (const Case c : {Case{"one version", "backupDeleteVersion", "Backup version deleted"},
                       Case{"every version", "backupDeleteVaultBackups", "Vault backups deleted"}}) {
    SCOPED_TRACE(c.what);
    // The clock moves on before each backup, so that "a" and "b" become two versions and not one.
    services->clock.advance(2000);
    QCoro::waitFor(backups().backupVault(location, vault.id(), std::string("a")));
    services->clock.advance(2000);
    QCoro::waitFor(backups().backupVault(location, vault.id(), std::string("b")));
    auto* list = new BackupLocationListScreen({.mode = BackupLocationListMode::manage}, w.rootPage);
    auto pushed = testing::capture(w.navigator->push(list));
    QTest::mouseClick(waitFor<QPushButton>("backupLocationOpen"), Qt::LeftButton);
    QTest::mouseClick(waitFor<QPushButton>("backupVaultHeader"), Qt::LeftButton);
    auto* detail = waitFor<BackupLocationDetailScreen>("backupLocationDetailScreen");
    ASSERT_TRUE(detail);
    ASSERT_TRUE(waitFor<QPushButton>("backupRestoreVersion"));
    // A function and not a fixed list, because the delete takes rows away and the screen may build
    // its buttons anew. A stored list could hold pointers to widgets that are gone.
    const auto buttons = [&] {
      QList<QAbstractButton*> all;
      for (const char* name : {"backupRestoreVersion", "backupDeleteVersion", "backupDeleteVaultBackups"})
        all += detail->findChildren<QAbstractButton*>(name);
      return all;
    };
    // Guards the loops below against passing on an empty list. With two versions there are two
    // restore buttons, two delete buttons and one for the whole vault, which makes 5; the second
    // round, with three versions, has 7.
    ASSERT_GE(buttons().size(), 5);
    {
      // Another operation holds the location: the delete waits for its turn.
      BackupLocationTurns::Turn held;
      // The callback runs inside take when the location is free, which the next check relies on.
      // Moving the turn into held keeps the location taken until the block ends, and then the
      // waiting delete gets its turn. The service hands out its turns as const, hence the cast.
      const_cast<BackupLocationTurns&>(backups().turns()).take(location, [&held](BackupLocationTurns::Turn granted) {
        held = std::move(granted);
      });
      ASSERT_TRUE(held.held()) << "the location's turn was not free";
      auto* remove = detail->findChild<QToolButton*>(c.button);
      ASSERT_TRUE(remove);
      QTest::mouseClick(remove, Qt::LeftButton);
      QTest::mouseClick(waitForDialog<QPushButton>("ostrelDialogConfirm"), Qt::LeftButton);
      // Waits until the delete has really queued up behind the held turn. Before that the screen
      // may not be busy yet, and the checks below would come too early.
      ASSERT_TRUE(waitUntil([&] { return backups().turns().waiting(location) > 0; }));
      processPendingEvents();
      testing::saveScreenshot(w.window.get(), QStringLiteral("backup_location_detail_deleting_%1").arg(c.button));
      EXPECT_TRUE(detail->isBusy());
      for (QAbstractButton* button : buttons())
        EXPECT_FALSE(button->isEnabled()) << button->objectName().toStdString() << " looks as if it could be pressed";
      EXPECT_TRUE(detail->findChild<QWidget*>("backupVaultVersions")->isVisible()) << "the open card closed";
    }
    // The held turn was given back at the end of the block above, so the delete can run now and
    // report its result.
    EXPECT_TRUE(waitUntil([&] { return toast() == c.done; })) << toast().toStdString();
    // The toast does not mean the screen is finished, as it may still be reading its list again.
    // The buttons are checked once it is neither busy nor loading.
    ASSERT_TRUE(waitUntil([&] { return !detail->isBusy() && !detail->isLoading(); }));
    for (QAbstractButton* button : buttons()) EXPECT_TRUE(button->isEnabled()) << button->objectName().toStdString();
    // Each pop is waited out before the next one, and the following round starts from the root
    // page alone.
    while (w.navigator->depth() > 1) {
      const int depth = w.navigator->depth();
      w.navigator->pop();
      ASSERT_TRUE(waitUntil([&] { return w.navigator->depth() < depth; }));
    }
    waitUntil([&] { return pushed->done; });
  }
}

// The vault menu's restore (the list in restore mode) or the Backups
// section's list (manage mode).
QCoro::Task<> openBackups(QWidget* context, bool manage, std::string vaultId, Vault* vault) {
  // Both branches end when their pages have closed, so one done flag serves either way in. In
  // manage mode the list is not told of a vault, and vaultId and vault go unused. The id is taken
  // by value, so the coroutine keeps its own copy while it is suspended.
  if (!manage) {
    QCoro::Task<> restoring = openRestoreFromBackup(context, std::move(vaultId), vault);
    co_await std::move(restoring);
    co_return;
  }
  QCoro::Task<std::optional<QVariant>> pushed =
      Navigator::of(context)->push(new BackupLocationListScreen({.mode = BackupLocationListMode::manage}, context));
  (void)co_await std::move(pushed);
}

// The whole restore as a user goes through it, from the vault menu (restore
// mode) and from the Backups section (manage mode), with both answers to the
// second question: the first question's panel is gone and the second one
// shows over the same screen, then the restore runs.
TEST_F(BackupScreensTest, RestoresThroughBothQuestionsInEitherOrderOfAnswers) {
  Vault& vault = openVault("Main");
  const BackupLocation location = addLocation();
  QCoro::waitFor(backups().backupVault(location, vault.id(), std::string("known good")));
  // The version to go back to is remembered by its key. Rounds that back up first add versions
  // holding the mistake as well, so the first row on the screen need not be the good one.
  const std::string good = QCoro::waitFor(backups().listLocation(location, {}))[0].entries[0].entryKey;
  struct Case {
    bool manage;
    bool backUpFirst;
  };
  // The version count carries over from round to round: it starts at 1, the first round makes it
  // 2, the second leaves it, the third makes it 3 and the fourth leaves it again. Each restore
  // brings the vault back to one item, so each round can add its mistake anew.
  for (const Case c : {Case{false, true}, Case{false, false}, Case{true, true}, Case{true, false}}) {
    SCOPED_TRACE(std::string(c.manage ? "manage" : "restore") + (c.backUpFirst ? ", back up first" : ", no backup"));
    // A backup within the second of another shares its version folder.
    services->clock.advance(2000);
    vault.addItem(json::object{{"title", "mistake"}});
    vault.save();
    ASSERT_EQ(vault.itemsCount(), 2u);
    const std::size_t versionsBefore = QCoro::waitFor(backups().listLocation(location, {}))[0].entries.size();

    auto flow = testing::capture(openBackups(w.rootPage, c.manage, vault.id(), &vault));
    QTest::mouseClick(waitFor<QPushButton>("backupLocationOpen"), Qt::LeftButton);
    QTest::mouseClick(waitFor<QPushButton>("backupVaultHeader"), Qt::LeftButton);
    QPushButton* restore = nullptr;
    // Goes through the visible rows until the one with the remembered key is there. Restoring any
    // other version could leave two items in the vault, and the wait further down would never be
    // met.
    ASSERT_TRUE(waitUntil([&] {
      for (QWidget* row : w.window->findChildren<QWidget*>("backupVersionRow"))
        if (row->isVisible() && row->property("entryKey").toString().toStdString() == good)
          restore = row->findChild<QPushButton*>("backupRestoreVersion");
      return restore != nullptr;
    }));
    QTest::mouseClick(restore, Qt::LeftButton);
    QWidget* first = waitForDialog("confirmationDialog");
    ASSERT_TRUE(first);
    // A QPointer turns null once the panel is deleted. A plain pointer could by chance equal the
    // second panel's if that one were given the same address, and the wait for a different panel
    // would then hang.
    QPointer<QWidget> firstPanel = first;
    QTest::mouseClick(first->findChild<QPushButton*>("ostrelDialogConfirm"), Qt::LeftButton);  // restore? yes
    ASSERT_TRUE(waitUntil([&] { return dialog() != nullptr && dialog() != firstPanel.data(); }));
    QWidget* second = waitForDialog("confirmationDialog");
    ASSERT_TRUE(second);
    if (!c.manage && c.backUpFirst) testing::saveScreenshot(w.window.get(), "backup_restore_back_up_first_en");
    QTest::mouseClick(second->findChild<QPushButton*>(c.backUpFirst ? "ostrelDialogConfirm" : "ostrelDialogCancel"),
                      Qt::LeftButton);
    // Takes the visible screen, since findChildren also returns hidden ones and an earlier round's
    // screen might not be deleted yet.
    BackupLocationDetailScreen* detail = nullptr;
    for (auto* screen : w.window->findChildren<BackupLocationDetailScreen*>())
      if (screen->isVisible()) detail = screen;
    ASSERT_TRUE(detail);
    // The count falling from 2 to 1 shows that the content is back, and the busy flag shows that
    // the screen has finished with it. The toast is read after both.
    ASSERT_TRUE(waitUntil([&] { return vault.itemsCount() == 1u && !detail->isBusy(); }));
    EXPECT_EQ(toast(), "Vault restored from backup");
    // Drops the listing the service may still hold, so that the versions are counted from the
    // location as it is now.
    backups().invalidateLocationListing(location.id);
    EXPECT_EQ(QCoro::waitFor(backups().listLocation(location, {}))[0].entries.size(),
              versionsBefore + (c.backUpFirst ? 1 : 0));

    QTest::mouseClick(detail->findChild<SecondaryScreenScaffold*>()->leadingButton(), Qt::LeftButton);
    // The back button goes one step further in restore mode, where it closes the list too. In
    // manage mode it leads back to the list, at depth 2 with the root page, and that page has to
    // be popped separately.
    if (c.manage) {
      ASSERT_TRUE(waitUntil([&] { return w.navigator->depth() == 2; }));
      w.navigator->pop();
    }
    ASSERT_TRUE(waitUntil([&] { return flow->done; }));
    EXPECT_EQ(w.navigator->depth(), 1);
  }
}

// A dismissal of "Back up the current vault version before restoring?" is no
// answer: the restore stops there, with the vault, the location's versions
// and the screen as they were.
TEST_F(BackupScreensTest, DismissingTheBackUpFirstQuestionCancelsTheRestore) {
  Vault& vault = openVault("Main");
  const BackupLocation location = addLocation();
  QCoro::waitFor(backups().backupVault(location, vault.id(), std::string("known good")));
  vault.addItem(json::object{{"title", "mistake"}});
  vault.save();
  // Counted before the flow opens. If a dismissal were taken for a yes to the backup, the location
  // would hold one version more.
  const std::size_t versions = QCoro::waitFor(backups().listLocation(location, {}))[0].entries.size();

  auto flow = testing::capture(openRestoreFromBackup(w.rootPage, vault.id(), &vault));
  QTest::mouseClick(waitFor<QPushButton>("backupLocationOpen"), Qt::LeftButton);
  QTest::mouseClick(waitFor<QPushButton>("backupVaultHeader"), Qt::LeftButton);
  // Each way out is a function, so dialog() is looked up when it runs, with the second question on
  // top by then. The click goes to a point near the corner of the dialog layer, outside the panel.
  const std::vector<std::pair<const char*, std::function<void()>>> dismissals = {
      {"Escape", [&] { QTest::keyClick(dialog(), Qt::Key_Escape); }},
      {"a click beside it", [&] { QTest::mouseClick(w.topDialog(), Qt::LeftButton, {}, QPoint(4, 4)); }},
  };
  for (const auto& [how, dismiss] : dismissals) {
    SCOPED_TRACE(how);
    // The second round starts on the same screen with the vault's card still open, so it presses
    // Restore at once. That also shows that the first dismissal left the screen usable.
    QTest::mouseClick(waitFor<QPushButton>("backupRestoreVersion"), Qt::LeftButton);
    QWidget* first = waitForDialog("confirmationDialog");
    ASSERT_TRUE(first);
    QPointer<QWidget> firstPanel = first;
    QTest::mouseClick(first->findChild<QPushButton*>("ostrelDialogConfirm"), Qt::LeftButton);  // restore? yes
    ASSERT_TRUE(waitUntil([&] { return dialog() != nullptr && dialog() != firstPanel.data(); }));
    ASSERT_TRUE(waitForDialog("confirmationDialog"));
    dismiss();
    ASSERT_TRUE(waitUntil([&] { return dialog() == nullptr; }));
    processPendingEvents();
    auto* detail = w.window->findChild<BackupLocationDetailScreen*>();
    ASSERT_TRUE(detail);
    EXPECT_FALSE(detail->isBusy());
    // Two items means nothing was restored, and the missing toast means that neither a success nor
    // a failure was reported.
    EXPECT_EQ(vault.itemsCount(), 2u);
    EXPECT_TRUE(toast().isEmpty()) << toast().toStdString();
    backups().invalidateLocationListing(location.id);
    EXPECT_EQ(QCoro::waitFor(backups().listLocation(location, {}))[0].entries.size(), versions);
  }
  QTest::mouseClick(
      w.window->findChild<BackupLocationDetailScreen*>()->findChild<SecondaryScreenScaffold*>()->leadingButton(),
      Qt::LeftButton);
  ASSERT_TRUE(waitUntil([&] { return flow->done; }));
}

// With no printer the card dialog offers the PDF instead, saved only where
// the user picks; with one it prints as before.
TEST_F(BackupScreensTest, WithoutAPrinterTheRecoveryCardIsSavedAsAPdfWhereTheUserPicks) {
  // Replaces the check for a printer, so the result does not depend on the machine the test runs
  // on. It must be set before the dialog opens, as the dialog chooses its buttons by it.
  setRecoveryCardPrinterProbe([] { return false; });
  auto shown = testing::capture(showBackupLocationCreatedDialog(w.rootPage, "/media/usb/ostrel_backup", "s3cret pw"));
  auto* save = waitForDialog<QPushButton>("recoveryCardSavePdf");
  ASSERT_TRUE(save);
  EXPECT_EQ(save->text(), "Save as PDF");
  EXPECT_EQ(dialog()->findChild<QPushButton*>("recoveryCardPrint"), nullptr);
  auto* note = dialog()->findChild<QLabel*>("recoveryCardNoPrinter");
  ASSERT_TRUE(note && note->isVisible());
  // One wide and one narrow window: labels that wrap well at 1100 may have to cut a word at 560.
  // The cut words are joined into the compared string, so a failure names them.
  for (const int width : {1100, 560}) {
    w.window->resize(width, 760);
    processPendingEvents();
    EXPECT_EQ(testing::wordsCutInWrappedLabels(w.window.get()).join(" | ").toStdString(), "");
    testing::saveScreenshot(w.window.get(), QString("backup_recovery_card_no_printer_en_%1").arg(width));
  }

  // A cancelled save writes nothing; a picked path gets the one-page PDF.
  picker->answers.push_back(std::nullopt);
  QTest::mouseClick(save, Qt::LeftButton);
  // Waits for the button to be enabled again as well as for the request, because the second save
  // clicks the same button and a disabled one would ignore the click.
  ASSERT_TRUE(waitUntil([&] { return picker->requests.size() == 1 && save->isEnabled(); }));
  EXPECT_EQ(picker->requests[0].suggestedName, "Ostrel-backup-recovery-card.pdf");
  const fs::path target = root() / "card.pdf";
  picker->answers.push_back(QString::fromStdString(target.string()));
  QTest::mouseClick(save, Qt::LeftButton);
  EXPECT_TRUE(waitUntil([&] { return toast() == "Card saved. Delete the PDF after printing."; }))
      << toast().toStdString();
  ASSERT_TRUE(fs::exists(target));
  // The card holds the password in plain text, so its file must be readable and writable by its
  // owner and closed to everyone else. The mask leaves the nine ordinary permission bits to
  // compare, which must be exactly 0600.
  EXPECT_EQ(fs::status(target).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  QFile pdf(QString::fromStdString(target.string()));
  ASSERT_TRUE(pdf.open(QIODevice::ReadOnly));
  EXPECT_TRUE(pdf.readAll().startsWith("%PDF"));
  QTest::mouseClick(dialog()->findChild<QPushButton*>("ostrelDialogCancel"), Qt::LeftButton);
  ASSERT_TRUE(waitUntil([&] { return shown->done; }));

  // The same check from the other side, this time with the card of a vault: with a printer the
  // print button is offered and the note about the missing one is not made.
  setRecoveryCardPrinterProbe([] { return true; });
  auto printing = testing::capture(showVaultRecoveryCardDialog(w.rootPage, "vault pw", "Main"));
  ASSERT_TRUE(waitForDialog<QPushButton>("recoveryCardPrint"));
  EXPECT_EQ(dialog()->findChild<QLabel*>("recoveryCardNoPrinter"), nullptr);
  QTest::mouseClick(dialog()->findChild<QPushButton*>("ostrelDialogCancel"), Qt::LeftButton);
  ASSERT_TRUE(waitUntil([&] { return printing->done; }));
  // An empty function takes the replacement away, so that later tests do not inherit it.
  setRecoveryCardPrinterProbe({});
}

// The application password is stored and checked at the lock screen exactly
// as typed, blanks included: the confirmation before a card is printed takes
// it so too, and also forgives blanks typed around a password without them.
TEST_F(BackupScreensTest, TheCardConfirmationTakesTheApplicationPasswordAsTheLockScreenDoes) {
  struct Case {
    const char* stored;
    const char* typed;
    bool confirmed;
  };
  // Changing a password needs the one in force. There is none in the first round, and each later
  // round passes what the round before stored.
  std::optional<QString> previous;
  // The typed text passes if it equals the stored password, or if it does so after its outer
  // blanks are dropped. "  app pw  " therefore passes for "app pw", but "app pw" fails for "app pw
  // ", because blanks that belong to the stored password are never made up.
  for (const Case& c :
       {Case{"app pw ", "app pw ", true}, Case{" app pw", " app pw", true}, Case{"app pw", "  app pw  ", true},
        Case{"app pw ", "app pw", false}, Case{"app pw", "app", false}}) {
    auto stored = testing::capture((*services)->appLock().setPassword(c.stored, c.stored, previous));
    ASSERT_TRUE(waitUntil([&] { return stored->done; }));
    ASSERT_TRUE(stored->value) << c.stored;
    previous = QString(c.stored);
    auto confirming = testing::capture(confirmExistingRecoveryCardPrint(w.rootPage));
    auto* field = waitForDialog<OstrelTextField>("recoveryCardAppPassword");
    ASSERT_TRUE(field) << c.typed;
    QTest::keyClicks(field->edit(), c.typed);
    QTest::keyClick(field->edit(), Qt::Key_Return);
    // A right password ends the dialog by itself. A wrong one leaves it open, and the rest of the
    // round checks and closes it.
    if (c.confirmed) {
      ASSERT_TRUE(waitUntil([&] { return confirming->done; })) << c.typed;
      EXPECT_EQ(confirming->value, true) << c.typed;
      continue;
    }
    auto* error = dialog()->findChild<QLabel*>("recoveryCardConfirmError");
    ASSERT_TRUE(waitUntil([&] { return error->isVisible(); })) << c.typed;
    EXPECT_EQ(error->text(), "Wrong password");
    // The typed text stays in the field exactly as it was, so the user can correct it and need not
    // type it again.
    EXPECT_EQ(field->edit()->text(), c.typed);
    QTest::mouseClick(dialog()->findChild<QPushButton*>("ostrelDialogCancel"), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return confirming->done; }));
    // Cancelling after a wrong try counts as unconfirmed, so no card may be printed.
    EXPECT_EQ(confirming->value, false) << c.typed;
  }
}

// The confirmation's one button is "Close", and it ends the confirmation
// unconfirmed.
template <typename Confirming>
void expectCloseAloneEndsUnconfirmed(QWidget* dialog, Confirming& confirming) {
  // Lets the widgets of the loading phase be removed before the buttons are counted.
  processPendingEvents();
  const QList<QPushButton*> buttons = dialog->findChildren<QPushButton*>();
  // findChildren also returns hidden buttons, so a Cancel that was merely hidden would be counted
  // here and fail the check.
  ASSERT_EQ(buttons.size(), 1);
  EXPECT_EQ(buttons[0]->text(), "Close");
  QTest::mouseClick(buttons[0], Qt::LeftButton);
  ASSERT_TRUE(waitUntil([&] { return confirming.done; }));
  EXPECT_FALSE(confirming.value);
}

// Without an application password the dialog only explains and closes: its
// one button is "Close", the loading phase's "Cancel" gone with its row.
TEST_F(BackupScreensTest, ACardConfirmationWithoutAnAppPasswordOffersCloseAlone) {
  // This test sets no application password, so the dialog has nothing to compare an answer with.
  auto confirming = testing::capture(confirmExistingRecoveryCardPrint(w.rootPage));
  ASSERT_TRUE(waitForDialog<QLabel>("recoveryCardConfirmNoAppPassword"));
  expectCloseAloneEndsUnconfirmed(dialog(), *confirming);
}

// A key store that cannot say whether there is an application password
// leaves no spinner turning: the dialog says so and only closes.
TEST_F(BackupScreensTest, ACardConfirmationThatCannotReadTheKeyStoreSaysSoAndOnlyCloses) {
  // Set before the dialog opens, so its very first question to the key store fails.
  services->keys->setUnavailable(true);
  auto confirming = testing::capture(confirmExistingRecoveryCardPrint(w.rootPage));
  auto* message = waitForDialog<QLabel>("recoveryCardConfirmUnavailable");
  ASSERT_TRUE(message);
  EXPECT_EQ(message->text(), "Secure storage is unavailable");
  EXPECT_EQ(dialog()->findChild<QWidget*>("recoveryCardAppPassword"), nullptr);
  // Its one button is "Close": the loading phase's "Cancel" is gone.
  expectCloseAloneEndsUnconfirmed(dialog(), *confirming);
}

// A user without vaults restores one through the get-started wizard: the
// saved location is listed, its backups open, and the wizard closes once the
// imported vault is there.
TEST_F(BackupScreensTest, TheGetStartedWizardImportsAVaultFromASavedLocation) {
  const BackupLocation location = addLocation();
  {
    // Builds the starting point of a user who has lost the vault: it is made, backed up, closed
    // and its file deleted, so the backup alone remains. The reference stays inside this block
    // because closing the vaults ends the object it names.
    Vault& vault = openVault("Main");
    QCoro::waitFor(backups().backupVault(location, vault.id(), std::string("laptop")));
    (*services)->controller().openVaultList().closeVaults();
    // The list is updated after the file is gone, since it would otherwise go on showing a vault
    // that no longer exists.
    fs::remove_all(root() / "Vaults" / "Main.ostrel");
    (*services)->controller().vaultList().update();
  }
  ASSERT_TRUE((*services)->controller().vaultList().descriptions().empty());
  // Answers the question for the new vault's name and password without a dialog: the suggested
  // name is kept and the password is "new pw". The lambda captures nothing, and its arguments are
  // copied into the coroutine, so nothing it uses can go away while it waits.
  setBackupVaultImportHooks({[](QWidget*, QString, QString name) -> QCoro::Task<std::optional<BackupNewVaultChoice>> {
                               co_return BackupNewVaultChoice{name, "new pw", false, {}, false};
                             },
                             {}});
  auto wizard = testing::capture(openGetStartedWizard(w.rootPage));
  QTest::mouseClick(waitFor<QAbstractButton>("getStartedBackup"), Qt::LeftButton);
  auto* saved = waitFor<QAbstractButton>("getStartedBackupLocation");
  ASSERT_TRUE(saved);
  EXPECT_TRUE(waitFor("getStartedBackupAddLocal") && waitFor("getStartedBackupAddS3"));
  testing::saveScreenshot(w.window.get(), "get_started_backup_en");

  QTest::mouseClick(saved, Qt::LeftButton);
  QTest::mouseClick(waitFor<QPushButton>("backupVaultHeader"), Qt::LeftButton);
  QTest::mouseClick(waitFor<QPushButton>("backupRestoreVersion"), Qt::LeftButton);
  QTest::mouseClick(waitForDialog<QPushButton>("ostrelDialogConfirm"), Qt::LeftButton);  // create a vault? yes
  EXPECT_TRUE(waitUntil([&] { return toast() == "Vault imported from backup"; })) << toast().toStdString();
  auto* detail = w.window->findChild<BackupLocationDetailScreen*>();
  ASSERT_TRUE(detail);
  // Leaving the detail screen after an import ends the wizard too, down to the root page. Without
  // an import the wizard stays open, which the next test checks.
  QTest::mouseClick(detail->findChild<SecondaryScreenScaffold*>()->leadingButton(), Qt::LeftButton);
  ASSERT_TRUE(waitUntil([&] { return wizard->done; }));
  EXPECT_EQ(w.navigator->depth(), 1);
  EXPECT_EQ((*services)->controller().vaultList().descriptions().size(), 1u);
  // Takes the prepared answers away, so that later tests get the normal behaviour.
  setBackupVaultImportHooks({});
}

// A location added from the wizard whose screen is closed without a restore
// is listed on the wizard's backup page, which stays open. Its words offer a
// saved location to choose only once there is one.
TEST_F(BackupScreensTest, ALocationAddedInTheWizardIsListedWhenItsScreenCloses) {
  // Several labels may carry this name, so the visible one is taken. With none visible the result
  // is an empty string, which matches neither of the expected texts.
  const auto intro = [&] {
    for (QLabel* label : w.window->findChildren<QLabel*>("getStartedIntro"))
      if (label->isVisible()) return label->text();
    return QString();
  };
  auto wizard = testing::capture(openGetStartedWizard(w.rootPage));
  QTest::mouseClick(waitFor<QAbstractButton>("getStartedBackup"), Qt::LeftButton);
  auto* addLocal = waitFor<QAbstractButton>("getStartedBackupAddLocal");
  ASSERT_TRUE(addLocal);
  // The other half of the claim made at the end: no saved location is offered before one has been
  // added, and the words of the page fit that.
  EXPECT_EQ(w.window->findChild<QAbstractButton*>("getStartedBackupLocation"), nullptr);
  EXPECT_EQ(intro().toStdString(), appTextsOrEnglish(w.rootPage).getStartedBackupIntroAddOnly().toStdString());
  fs::create_directories(root() / "usb");
  picker->answers.push_back(QString::fromStdString((root() / "usb").string()));
  QTest::mouseClick(addLocal, Qt::LeftButton);
  auto* password = waitForDialog<OstrelTextField>("backup-location-password");
  ASSERT_TRUE(password);
  QTest::keyClicks(password->edit(), "s3cret pw");
  QTest::keyClicks(dialog()->findChild<OstrelTextField*>("backup-location-password-confirm")->edit(), "s3cret pw");
  processPendingEvents();
  QTest::mouseClick(dialog()->findChild<QPushButton*>("ostrelDialogConfirm"), Qt::LeftButton);
  ASSERT_TRUE(waitForDialog<QLabel>("recoveryCardPassword"));
  QTest::mouseClick(dialog()->findChild<QPushButton*>("ostrelDialogCancel"), Qt::LeftButton);

  auto* detail = waitFor<BackupLocationDetailScreen>("backupLocationDetailScreen");
  ASSERT_TRUE(detail);
  // Goes back without restoring anything. The detail screen was opened by the wizard itself right
  // after the card was closed.
  QTest::mouseClick(detail->findChild<SecondaryScreenScaffold*>()->leadingButton(), Qt::LeftButton);
  auto* listed = waitFor<QAbstractButton>("getStartedBackupLocation");
  ASSERT_TRUE(listed);
  auto* page = qobject_cast<GetStartedWizard*>(w.navigator->topPage());
  ASSERT_TRUE(page);
  // The wizard is still on its backup step and has not fallen back to its first page.
  EXPECT_EQ(page->step(), GetStartedWizard::Step::backup);
  ASSERT_EQ(page->backupLocations().size(), 1u);
  EXPECT_EQ(page->backupLocations()[0].rootPath, (root() / "usb" / "ostrel_backup").string());
  EXPECT_EQ(intro().toStdString(), appTextsOrEnglish(w.rootPage).getStartedBackupIntro().toStdString());
  // The first step back leaves the backup page, the second leaves the wizard, and the flow ends.
  page->back();
  page->back();
  ASSERT_TRUE(waitUntil([&] { return wizard->done; }));
}

// Opened in English, the detail screen follows the window to French: its
// title, its cards and a version's time.
// Restore opened while a backup is being written lists the versions already
// whole, and the new one once it is: the half-written one is no version, and
// neither it nor the backup's hold on the location empties the list.
TEST_F(BackupScreensTest, RestoreOpenedWhileABackupIsWrittenListsTheWholeVersions) {
  Vault& vault = openVault("Main");
  const BackupLocation location = addLocation();
  services->clock.advance(2000);
  QCoro::waitFor(backups().backupVault(location, vault.id(), std::string("first")));
  services->clock.advance(2000);
  QCoro::waitFor(backups().backupVault(location, vault.id(), std::string("second")));
  // The upload under way: a version folder with its files in and no meta yet.
  fs::path vaultFolder;
  // Finds the folder named after the vault's id wherever it lies below the location, so the test
  // does not depend on the levels in between.
  for (const auto& entry : fs::recursive_directory_iterator(root() / "disk"))
    if (entry.is_directory() && entry.path().filename() == vault.id()) vaultFolder = entry.path();
  ASSERT_FALSE(vaultFolder.empty());
  // Named like a version and dated far ahead of the real ones, so it looks like the newest version
  // to anything that goes by folder names alone.
  const fs::path partial = vaultFolder / "2099-01-01T00-00-00Z";
  fs::create_directories(partial);
  utils::writeFile(partial / "0123456789abcdefghijkl", asBytes("half an attachment"));
  utils::writeFile(partial / "vault", asBytes("the vault file, written before the meta"));
  // Opening for writing creates the file, and the temporary object closes it at the end of the
  // statement, which leaves an empty partial file behind.
  QFile(QString::fromStdString((partial / ".vault.partial").string())).open(QIODevice::WriteOnly);

  // The comments stand for the versions. They are sorted, so the checks do not depend on the order
  // the screen shows them in.
  const auto versionsShown = [&] {
    QStringList comments;
    for (auto* row : w.window->findChildren<QWidget*>("backupVersionRow"))
      if (row->isVisible())
        if (auto* comment = row->findChild<QLabel*>("backupVersionComment")) comments << comment->text();
    comments.sort();
    return comments;
  };
  // Declared outside the block, because the third backup finishes only after the held turn is
  // given back at the block's end.
  std::shared_ptr<testing::Captured<bool>> writing;
  {
    // The backup holds the location while it writes.
    BackupLocationTurns::Turn held;
    const_cast<BackupLocationTurns&>(backups().turns()).take(location, [&held](BackupLocationTurns::Turn granted) {
      held = std::move(granted);
    });
    ASSERT_TRUE(held.held());
    services->clock.advance(2000);
    writing = testing::capture(backups().backupVault(location, vault.id(), std::string("third")));
    // Restore is opened after the third backup has joined the queue, so the screen is loaded while
    // the location is both held and waited for.
    ASSERT_TRUE(waitUntil([&] { return backups().turns().waiting(location) > 0; }));

    auto flow = testing::capture(openRestoreFromBackup(w.rootPage, vault.id(), &vault));
    QTest::mouseClick(waitFor<QPushButton>("backupLocationOpen"), Qt::LeftButton);
    auto* detail = waitFor<BackupLocationDetailScreen>("backupLocationDetailScreen");
    ASSERT_TRUE(detail);
    // The held turn is not given back until the block ends, so this wait succeeds only if listing
    // the versions does not need a turn of its own.
    ASSERT_TRUE(waitUntil([&] { return !detail->isLoading(); }));
    if (auto* header = waitFor<QPushButton>("backupVaultHeader")) QTest::mouseClick(header, Qt::LeftButton);
    EXPECT_TRUE(waitUntil([&] {
      return versionsShown() == QStringList{"first", "second"};
    })) << versionsShown().join(", ").toStdString();
    testing::saveScreenshot(w.window.get(), "backup_restore_while_writing");
    EXPECT_FALSE(detail->findChild<QLabel*>("backupDetailError")) << "a backup under way is no failure";
  }
  ASSERT_TRUE(waitUntil([&] { return writing->done; }));
  // Once written, the new version lists too.
  auto* detail = w.window->findChild<BackupLocationDetailScreen*>();
  ASSERT_TRUE(detail);
  // Nothing in the test reloads the screen: it has to pick up the third version by itself while it
  // stays open.
  EXPECT_TRUE(waitUntil([&] {
    return versionsShown() == QStringList{"first", "second", "third"};
  })) << versionsShown().join(", ").toStdString();
  while (w.navigator->depth() > 1) {
    const int depth = w.navigator->depth();
    w.navigator->pop();
    ASSERT_TRUE(waitUntil([&] { return w.navigator->depth() < depth; }));
  }
}

TEST_F(BackupScreensTest, TheDetailScreenFollowsASwitchOfLanguage) {
  Vault& vault = openVault("Main");
  const BackupLocation location = addLocation();
  QCoro::waitFor(backups().backupVault(location, vault.id(), std::string("known good")));
  auto flow = testing::capture(openRestoreFromBackup(w.rootPage, vault.id(), &vault));
  QTest::mouseClick(waitFor<QPushButton>("backupLocationOpen"), Qt::LeftButton);
  QTest::mouseClick(waitFor<QPushButton>("backupVaultHeader"), Qt::LeftButton);
  ASSERT_TRUE(waitFor("backupRestoreVersion"));

  // Binds the window, already showing English texts, to a locale source that answers French. The
  // window is its parent and deletes it.
  new AppLocaleBinding(w.window.get(), nullptr, [] { return QStringLiteral("fr"); });
  processPendingEvents();
  // Drawn again, the vault's versions may be folded.
  if (w.window->findChild<QPushButton*>("backupRestoreVersion") == nullptr)
    QTest::mouseClick(waitFor<QPushButton>("backupVaultHeader"), Qt::LeftButton);
  ASSERT_TRUE(waitFor("backupRestoreVersion"));
  testing::saveScreenshot(w.window.get(), "backup_location_detail_switched_fr");
  // Looks for texts of the English catalogue that are still on the window, which would be those
  // that did not follow the switch.
  const QStringList english = testing::EnglishCatalogueScan().findIn(w.window.get());
  EXPECT_TRUE(english.isEmpty()) << english.join(" | ").toStdString();
  auto* versionTime = w.window->findChild<QLabel*>("backupVersionTime");
  ASSERT_NE(versionTime, nullptr);
  // Fits a time such as "5 janvier 2026 09:30". The month must be in lower case, with é and û
  // allowed for months like février and août, so an English "5 January 2026 09:30" does not pass.
  EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d{1,2} [a-zéû]+ \\d{4} \\d\\d:\\d\\d$"))
                  .match(versionTime->text())
                  .hasMatch())
      << versionTime->text().toStdString();
  auto* detail = w.window->findChild<BackupLocationDetailScreen*>();
  ASSERT_TRUE(detail);
  QTest::mouseClick(detail->findChild<SecondaryScreenScaffold*>()->leadingButton(), Qt::LeftButton);
  ASSERT_TRUE(waitUntil([&] { return flow->done; }));
}

// The same set-up in a window that is French from the start. Being a suite of its own, it can use
// a test name the English one has too.
class BackupScreensFrenchTest : public BackupScreensTest {
 protected:
  BackupScreensFrenchTest() : BackupScreensTest("fr") {}
};

TEST_F(BackupScreensFrenchTest, WithoutALocationThePageSaysToAddOne) { expectTheHintWithoutALocation("fr"); }

TEST_F(BackupScreensFrenchTest, ShowsTheListDetailAndPasswordDialogInFrench) {
  Vault& vault = openVault("Coffre");
  const BackupLocation location = addLocation();
  QCoro::waitFor(backups().backupVault(location, vault.id(), std::string("avant le voyage")));
  auto* screen = new BackupLocationListScreen({.mode = BackupLocationListMode::manage}, w.rootPage);
  auto pushed = testing::capture(w.navigator->push(screen));
  ASSERT_TRUE(waitFor("backupLocationRow"));
  testing::saveScreenshot(w.window.get(), "backup_locations_fr");
  // The row's actions wrap their labels under their icons; no word is cut.
  EXPECT_EQ(testing::wordsCutInWrappedLabels(w.window.get()).join(" | ").toStdString(), "");
  QTest::mouseClick(screen->findChild<QPushButton*>("backupLocationOpen"), Qt::LeftButton);
  QTest::mouseClick(waitFor<QPushButton>("backupVaultHeader"), Qt::LeftButton);
  ASSERT_TRUE(waitFor("backupRestoreVersion"));
  testing::saveScreenshot(w.window.get(), "backup_location_detail_fr");
  // A version's time as every screen writes a date, in French.
  auto* versionTime = w.window->findChild<QLabel*>("backupVersionTime");
  ASSERT_NE(versionTime, nullptr);
  EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d{1,2} [a-zéû]+ \\d{4} \\d\\d:\\d\\d$"))
                  .match(versionTime->text())
                  .hasMatch())
      << versionTime->text().toStdString();
  // Opened over the detail screen for the picture and then cancelled, which must give no password
  // at all and not an empty one.
  auto asked = testing::capture(showBackupLocationCreatePasswordDialog(w.rootPage));
  ASSERT_TRUE(waitForDialog("backup-location-password"));
  testing::saveScreenshot(w.window.get(), "backup_location_password_fr");
  QTest::mouseClick(dialog()->findChild<QPushButton*>("ostrelDialogCancel"), Qt::LeftButton);
  ASSERT_TRUE(waitUntil([&] { return asked->done; }));
  EXPECT_FALSE(asked->value.has_value());
  while (w.navigator->depth() > 1) w.navigator->pop();
  waitUntil([&] { return pushed->done; });

  auto wizard = testing::capture(openGetStartedWizard(w.rootPage));
  QTest::mouseClick(waitFor<QAbstractButton>("getStartedBackup"), Qt::LeftButton);
  ASSERT_TRUE(waitFor("getStartedBackupLocation"));
  testing::saveScreenshot(w.window.get(), "get_started_backup_fr");
  while (w.navigator->depth() > 1) w.navigator->pop();
  waitUntil([&] { return wizard->done; });

  // The recovery card without a printer.
  setRecoveryCardPrinterProbe([] { return false; });
  auto card = testing::capture(showBackupLocationCreatedDialog(w.rootPage, "/media/usb/ostrel_backup", "s3cret pw"));
  auto* savePdf = waitForDialog<QPushButton>("recoveryCardSavePdf");
  ASSERT_TRUE(savePdf);
  EXPECT_EQ(savePdf->text(), "Enregistrer en PDF");
  // French labels tend to be longer than the English ones, so the same two widths are tried again
  // here.
  for (const int width : {1100, 560}) {
    w.window->resize(width, 760);
    processPendingEvents();
    EXPECT_EQ(testing::wordsCutInWrappedLabels(w.window.get()).join(" | ").toStdString(), "");
    testing::saveScreenshot(w.window.get(), QString("backup_recovery_card_no_printer_fr_%1").arg(width));
  }
  QTest::mouseClick(dialog()->findChild<QPushButton*>("ostrelDialogCancel"), Qt::LeftButton);
  ASSERT_TRUE(waitUntil([&] { return card->done; }));
  setRecoveryCardPrinterProbe({});
  // Back to the size the fixture started with, after the narrow round.
  w.window->resize(820, 760);

  // Choosing where to back up: the locations are the kit's radio buttons.
  auto backup = testing::capture(openBackupVault(w.rootPage, &vault));
  ASSERT_TRUE(waitFor("backupLocationRadio"));
  // The location page is checked for native radio buttons and cut words at both widths, since a
  // new layout may wrap its labels differently.
  for (const int width : {1100, 560}) {
    w.window->resize(width, 760);
    processPendingEvents();
    EXPECT_EQ(testing::nativeRadioButtonsShown(w.window.get()), QStringList());
    EXPECT_EQ(testing::wordsCutInWrappedLabels(w.window.get()).join(" | ").toStdString(), "");
    testing::saveScreenshot(w.window.get(), QString("backup_pick_location_fr_%1").arg(width));
  }
  while (w.navigator->depth() > 1) w.navigator->pop();
  waitUntil([&] { return backup->done; });
}

}  // namespace
}  // namespace ostrel
