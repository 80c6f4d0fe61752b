// A dialog's scrim dims the whole window under it. Each dialog the window
// opens is shown over the real shell (its sections, the vault list with its
// bottom bar, the side panel or the open drawer, screens pushed on top), wide and
// narrow, under a light and a dark desktop, and every pixel of the window
// outside the dialog is read: none may be brighter than the scrim lets
// through, so a bar raised over the scrim, or a widget in a native window of
// its own, is caught on whichever screen it appears.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/backups/backup_service.h"
#include "app/main_screen/main_screen.h"
#include "app/main_screen/selected_item_notifier.h"
#include "app/shell/app_drawer.h"
#include "app/shell/app_shell.h"
#include "app/ui/navigation/modal_layer.h"
#include "app/ui/widgets/ostrel_toast.h"
#include "app/vaults/startup_vault_open_progress_dlg.h"
#include "core/vault/vault.h"
#include "core/vault/wrappers/item_wrapper.h"
#include "tests/support/contrast_scan.h"
#include "tests/support/data_home_sandbox.h"
#include "tests/support/desktop_palette.h"
#include "tests/support/qt_wait.h"
#include "tests/support/screenshot.h"
#include "tests/support/scrim_scan.h"
#include "tests/support/task_capture.h"
#include "tests/support/test_services.h"
#include "tests/support/ui_test_window.h"

namespace ostrel {
namespace {

namespace fs = std::filesystem;
using testing::processPendingEvents;
using testing::waitUntil;

class DialogScrimTest : public testing::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    fs::create_directories(dir() / "Vaults");
    {
      Vault locked(services->vaultContext());
      locked.create(dir() / "Vaults" / "Locked.ostrel", "pw");
    }
    services->load();
    auto vault = std::make_unique<Vault>(services->vaultContext());
    vault->create(dir() / "Vaults" / "Home.ostrel", "pw");
    ItemWrapper(vault->addItem({{"title", "Bank"}}));
    home = vault->idHash();
    const std::string vaultId = vault->id();
    services->controller().openVaultList().openVault(std::move(vault));
    services->controller().vaultList().update();
    // A backup of the vault: the restore asks its questions over the
    // backup screens.
    BackupService& backups = BackupService::of(*services);
    const BackupLocation location = QCoro::waitFor(backups.addLocalLocation("loc pw", dir() / "disk")).location;
    QCoro::waitFor(backups.backupVault(location, vaultId, "before the move"));
    processPendingEvents();
  }
  void TearDown() override {
    hideOstrelToast();
    w.reset();
    services->controller().openVaultList().closeVaults();
    TempDirTest::TearDown();
  }

  void build(QSize size) {
    w = std::make_unique<testing::UiTestWindow>(size);
    services->attachTo(w->window.get());
    static_cast<QLabel*>(w->rootPage)->clear();
    auto* layout = new QVBoxLayout(w->rootPage);
    layout->setContentsMargins(0, 0, 0, 0);
    shell = new AppShell(*services);
    layout->addWidget(shell);
    processPendingEvents();
  }

  MainScreen* mainScreen() const { return qobject_cast<MainScreen*>(shell->sectionScreen(AppSection::items)); }
  ModalLayer* dialog() const {
    auto* layer = qobject_cast<ModalLayer*>(w->host->topEntry(OverlayLayer::Dialogs));
    return layer != nullptr && !layer->isClosing() ? layer : nullptr;
  }
  void show(AppSection section) {
    services->shellController().show(section);
    processPendingEvents();
  }
  // Clicks the shown button of that name, once a screen has built it.
  void click(const char* name) {
    QAbstractButton* button = nullptr;
    ASSERT_TRUE(waitUntil([&] {
      for (QAbstractButton* b : w->window->findChildren<QAbstractButton*>(name))
        if (b->isVisible() && b->isEnabled()) button = b;
      return button != nullptr;
    })) << name;
    QTest::mouseClick(button, Qt::LeftButton);
  }
  void selectVault() {
    show(AppSection::items);
    mainScreen()->selection().update(0, home);
    processPendingEvents();
  }
  // The dialog that opens next, once laid out.
  ModalLayer* awaitDialog(const ModalLayer* after = nullptr) {
    ModalLayer* shown = nullptr;
    EXPECT_TRUE(waitUntil([&] { return (shown = dialog()) != nullptr && shown != after && shown->isVisible(); }));
    processPendingEvents();
    return shown;
  }

  // The dialog now up, read over the window under it.
  void look(const QString& where, const char* dialogName) {
    ModalLayer* layer = awaitDialog();
    ASSERT_NE(layer, nullptr) << where.toStdString();
    // The dialog the way was meant to open, not another that came first.
    EXPECT_EQ(layer->panel()->objectName().toStdString(), dialogName) << where.toStdString();
    // A toast stands above dialogs by design; it says nothing of the scrim.
    hideOstrelToast();
    processPendingEvents();
    testing::saveScreenshot(w->window.get(), "dialog_scrim_" + where);
    const QStringList bright = testing::placesLeftBrightByScrim(w->window.get(), layer);
    EXPECT_TRUE(bright.isEmpty()) << where.toStdString() << " leaves the window bright under its scrim:\n  "
                                  << bright.join("\n  ").toStdString();
    // And the dialog itself reads on either desktop: its texts and glyphs.
    const QStringList faint = testing::faintTextsShown(layer->panel(), testing::ContrastFloors{});
    EXPECT_TRUE(faint.isEmpty()) << where.toStdString() << " shows faint texts or glyphs:\n  "
                                 << faint.join("\n  ").toStdString();
    ++looked;
  }
  void dismiss() {
    ModalLayer* layer = dialog();
    ASSERT_NE(layer, nullptr);
    // Esc closes from the event loop; Cancel only for a dialog that stays (a
    // Cancel on the back-up-first question would go on with the restore).
    QTest::keyClick(layer->panel(), Qt::Key_Escape);
    processPendingEvents();
    if (dialog() == layer) {
      if (auto* cancel = layer->panel()->findChild<QPushButton*>("ostrelDialogCancel")) cancel->click();
    }
    ASSERT_TRUE(waitUntil([&] { return dialog() != layer; }));
  }
  void backToTheShell() {
    while (dialog() != nullptr) dismiss();
    while (w->navigator->depth() > 1) {
      const int depth = w->navigator->depth();
      w->navigator->pop();
      ASSERT_TRUE(waitUntil([&] { return w->navigator->depth() < depth; }));
    }
  }

  // Every dialog the sweep opens, each the way a user reaches it.
  void walk(const QString& run) {
    struct Opened {
      const char* name;
      const char* dialog;  // its panel's name
      std::function<void()> open;
      // Questions asked after the first, each answered to reach the next.
      std::vector<std::function<void()>> then = {};
    };
    const std::vector<Opened> dialogs = {
        {"create_vault", "importVaultDialog",
         [&] {
           show(AppSection::vaults);
           click("createNewVaultButton");
         }},
        {"unlock_vault", "passwordInputDialog",
         [&] {
           show(AppSection::vaults);
           QWidget* locked = nullptr;
           for (QWidget* row : shell->sectionScreen(AppSection::vaults)->findChildren<QWidget*>("vaultRow"))
             if (row->isVisible() && row->findChild<QLabel*>("vaultRowName")->text().contains("Locked")) locked = row;
           ASSERT_NE(locked, nullptr);
           QTest::mouseClick(locked, Qt::LeftButton, {}, QPoint(8, locked->height() / 2));
         }},
        {"close_vault_question", "confirmationDialog",
         [&] {
           selectVault();
           click("vaultActionClose");
         }},
        {"delete_vault_question", "confirmationDialog",
         [&] {
           selectVault();
           click("vaultActionProperties");
           click("vaultSettingsDelete");
         }},
        {"backup_add_location", "backupAddLocationDialog",
         [&] {
           selectVault();
           click("vaultActionBackup");
           click("backupAddLocationButton");
         }},
        {"restore_question",
         "confirmationDialog",
         [&] {
           selectVault();
           click("vaultActionRestore");
           click("backupLocationOpen");
           click("backupVaultHeader");
           click("backupRestoreVersion");
         },
         // Yes: the second question, whether to back up first.
         {[&] {
           ModalLayer* first = dialog();
           ASSERT_NE(first, nullptr);
           auto* confirm = first->panel()->findChild<QPushButton*>("ostrelDialogConfirm");
           ASSERT_NE(confirm, nullptr);
           confirm->click();
           ASSERT_NE(awaitDialog(first), nullptr);
         }}},
        {"startup_open_progress", "startupVaultOpenProgressDialog",
         [&] {
           show(AppSection::items);
           progress = showStartupVaultOpenProgressDlg(w->rootPage, {QStringLiteral("Home")});
         }},
        // Narrow, the drawer slides over the page with its own scrim.
        {"over_open_drawer", "startupVaultOpenProgressDialog",
         [&] {
           show(AppSection::vaults);
           shell->openDrawer();
           // Wide, the side panel stays and the drawer never opens.
           if (auto* overlay = shell->findChild<QWidget*>("drawerOverlay")) {
             auto* drawer = overlay->findChild<AppDrawer*>();
             ASSERT_NE(drawer, nullptr);
             ASSERT_TRUE(waitUntil([&] { return drawer->pos().x() == 0; }));
           }
           progress = showStartupVaultOpenProgressDlg(w->rootPage, {QStringLiteral("Home")});
         }},
    };
    for (const Opened& opened : dialogs) {
      SCOPED_TRACE(opened.name);
      opened.open();
      if (::testing::Test::HasFatalFailure()) return;
      look(run + opened.name, opened.dialog);
      int step = 1;
      for (const auto& next : opened.then) {
        next();
        if (::testing::Test::HasFatalFailure()) return;
        look(run + opened.name + "_" + QString::number(++step), opened.dialog);
      }
      if (progress) {
        progress->dismiss();
        progress.reset();
        ASSERT_TRUE(waitUntil([&] { return dialog() == nullptr; }));
      }
      backToTheShell();
      shell->closeDrawer();
      processPendingEvents();
    }
  }

  testing::DataHomeSandbox sandbox{"dialog-scrim"};
  testing::TestServices services{[this] {
    AppServices::Options o;
    o.vaultsDirectory = [this] { return dir() / "Vaults"; };
    return o;
  }()};
  std::unique_ptr<testing::UiTestWindow> w;
  AppShell* shell = nullptr;
  std::int64_t home = 0;
  int looked = 0;
  std::shared_ptr<StartupVaultOpenProgressController> progress;
};

TEST_F(DialogScrimTest, EveryDialogDimsTheWholeWindowUnderIt) {
  // The light desktop, a dark one, and qt6ct's darker scheme as Debian ships it.
  for (const char* desktopName : {"light", "dark", "qt6ct_darker"}) {
    std::optional<testing::DesktopPalette> desktop;
    if (std::string_view(desktopName) == "dark") desktop.emplace(testing::darkDesktopPalette(false));
    if (std::string_view(desktopName) == "qt6ct_darker") desktop.emplace(testing::qt6ctDarkerPalette());
    for (const QSize size : {QSize(1100, 760), QSize(560, 760)}) {
      const QString run = QStringLiteral("%1_%2_").arg(desktopName).arg(size.width());
      SCOPED_TRACE(run.toStdString());
      build(size);
      walk(run);
      if (HasFatalFailure()) return;
      w.reset();
      processPendingEvents();
    }
  }
  EXPECT_EQ(looked, 6 * 9);
}

// The scan itself, on a page with a bottom bar and a dialog over it: a bar
// raised above the scrim, or put in a native window of its own, is found in
// a light or a dark page alike; the page as it stands and a toast over the
// dialog are not.
TEST(PlacesLeftBrightByScrim, FindsWhatPaintsAboveTheScrim) {
  struct Case {
    const char* what;
    bool dark;
    std::function<void(testing::UiTestWindow&, QWidget* bar)> change;
    QString found;  // empty when nothing is
  };
  const auto raise = [](testing::UiTestWindow& w, QWidget* bar) {
    const QRect at(bar->mapTo(w.window.get(), QPoint(0, 0)), bar->size());
    bar->setParent(w.window.get());
    bar->setGeometry(at);
    bar->show();
    bar->raise();
  };
  const std::vector<Case> cases = {
      {"page as it stands", false, {}, {}},
      {"bottom bar raised over the scrim", false, raise, "bottomBar"},
      {"dark bottom bar raised over the scrim", true, raise, "bottomBar"},
      {"bottom bar in a native window", false,
       [](testing::UiTestWindow&, QWidget* bar) { bar->setAttribute(Qt::WA_NativeWindow); }, "a native window"},
      {"toast over the dialog",
       false,
       [](testing::UiTestWindow& w, QWidget*) { showErrorSnackBar(w.rootPage, QStringLiteral("Saved elsewhere")); },
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::optional<testing::DesktopPalette> desktop;
    if (c.dark) desktop.emplace(testing::darkDesktopPalette());
    testing::UiTestWindow w({640, 480});
    static_cast<QLabel*>(w.rootPage)->clear();
    auto* layout = new QVBoxLayout(w.rootPage);
    layout->addWidget(new QLabel(QStringLiteral("Vaults")), 1);
    auto* bar = new QWidget;
    bar->setObjectName("bottomBar");
    bar->setAutoFillBackground(true);
    bar->setFixedHeight(56);
    (new QVBoxLayout(bar))->addWidget(new QPushButton(QStringLiteral("Create a demo vault")));
    layout->addWidget(bar);
    auto* panel = new QLabel(QStringLiteral("Create vault"));
    panel->setAutoFillBackground(true);
    panel->setFixedSize(240, 120);
    auto shown = testing::capture(ModalLayer::show(w.rootPage, panel));
    processPendingEvents();
    if (c.change) c.change(w, bar);
    processPendingEvents();
    const QStringList found = testing::placesLeftBrightByScrim(w.window.get(), w.topDialog());
    if (c.found.isEmpty()) {
      EXPECT_TRUE(found.isEmpty()) << found.join("\n").toStdString();
    } else {
      EXPECT_TRUE(found.join("\n").contains(c.found)) << found.join("\n").toStdString();
    }
    hideOstrelToast();
    w.topDialog()->close(std::nullopt);
    processPendingEvents();
  }
}

}  // namespace
}  // namespace ostrel
