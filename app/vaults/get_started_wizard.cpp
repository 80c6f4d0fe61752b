/*
 * Leads the user through ways to get a vault: syncing, restoring a backup, importing a file or
 * making a demo. One widget shows every step; go() changes step_ and rebuild() replaces the whole
 * page from it, so nothing drawn outlives a step. A tapped card starts a flow under
 * holdWhileRunning, which marks it as running until it ends, and afterExternal closes the wizard
 * when the flow left more vaults than before. Flows can outlast the wizard, so code that needs its
 * members after a wait checks a QPointer first.
 */
#include "app/vaults/get_started_wizard.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>
#include <algorithm>
#include <string>
#include <string_view>

#include "app/app/app_services.h"
#include "app/app/sync_entries.h"
#include "app/backups/backup_location_detail_screen.h"
#include "app/backups/backup_service.h"
#include "app/import_export/import_flows.h"
#include "app/import_export/vault_folder_import_flow.h"
#include "app/l10n/app_localizations.h"
#include "app/ui/error_toast.h"
#include "app/ui/generic/secondary_screen_footer.h"
#include "app/ui/generic/secondary_screen_scaffold.h"
#include "app/ui/navigation/navigator.h"
#include "app/ui/navigation/pending_result.h"
#include "app/ui/widgets/ostrel_dialog_style.h"
#include "app/ui/widgets/ostrel_option_card.h"
#include "app/ui/widgets/ostrel_styles.h"
#include "app/vaults/create_new_vault.h"
#include "app/vaults/demo_vault_flow.h"
#include "core/log.h"
#include "core/settings/signaling_server.h"
#include "ostrel/build_config.h"

namespace ostrel {
namespace {

constexpr int kBodyMaxWidth = 600;

// Set once the wizard has been offered by itself in this process.
bool presentedOnce = false;

OstrelOptionCard* card(const char* name, const QString& icon, const QString& title, const QString& description,
                       std::function<void()> onTap, std::optional<QString> badge = std::nullopt) {
  auto* made = new OstrelOptionCard({icon, title, description, {}, std::move(badge)});
  made->setObjectName(QString::fromLatin1(name));
  QObject::connect(made, &QAbstractButton::clicked, made, std::move(onTap));
  return made;
}

QCoro::Task<> rescan(AppServices* services) {
  PendingResult done;
  services->controller().vaultList().update([done]() mutable { done.complete(true); });
  co_await done;
}

}  // namespace

GetStartedWizard::GetStartedWizard(QWidget* parent) : QWidget(parent) {
  setObjectName("getStartedWizard");
  setFocusPolicy(Qt::StrongFocus);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  // Needs the layout made above, since rebuild() adds the page to it. Without a window yet the
  // texts may be English; changeEvent() builds them again.
  rebuild();
}

void GetStartedWizard::go(Step step) {
  // Indexed by the step's number, so the names must stay in the order of Step, and a new step
  // needs a name here too.
  static constexpr const char* kStepNames[] = {"choice", "sync", "server", "backup", "file", "demo"};
  step_ = step;
  log::info("vault", std::string("the get-started wizard shows its ") + kStepNames[static_cast<int>(step)] + " step");
  // Entering the backup page reads the saved locations again.
  if (step == Step::backup) loadLocations();
  // Runs after step_ and locations_ are set, because title, intro and cards are drawn from them.
  rebuild();
}

void GetStartedWizard::back() {
  if (step_ == Step::choice) {
    close();
  } else {
    // Only the server page is two levels deep, reached through sync; the other pages lead straight
    // back to the choice.
    go(step_ == Step::server ? Step::sync : Step::choice);
  }
}

void GetStartedWizard::close() {
  // Pops only when the wizard itself is on top; with another page over it, pop() would take that
  // page instead and leave the wizard.
  if (Navigator* navigator = Navigator::of(this); navigator && navigator->isTopPage(this)) navigator->pop();
}

void GetStartedWizard::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  // Built before it knew its window's language: build again in it.
  if (event->type() == QEvent::ParentChange) rebuild();
}

void GetStartedWizard::rebuild() {
  const AppLocalizations& texts = appTextsOrEnglish(this);
  if (scaffold_) {
    // Deleted later, not at once: a rebuild is often caused by a card or button in this scaffold,
    // whose clicked signal is still running. Hidden now so the old page does not show beside the
    // new one.
    scaffold_->hide();
    scaffold_->deleteLater();
  }
  QString title = texts.getStartedTitle();
  if (step_ == Step::sync) title = texts.getStartedSyncTitle();
  if (step_ == Step::server) title = texts.getStartedServerTitle();
  if (step_ == Step::backup) title = texts.getStartedBackupTitle();
  if (step_ == Step::file) title = texts.getStartedFileTitle();
  if (step_ == Step::demo) title = texts.createDemoVault();
  SecondaryScreenScaffold::Params params;
  params.title = new AppLogoScreenTitle(title);
  params.body = body();
  params.backgroundColor = ostrelScaffoldBackground(this);
  if (step_ != Step::choice) {
    params.onBack = [this] { back(); };
  } else {
    auto* notNow = new QPushButton(texts.getStartedNotNow());
    notNow->setObjectName("getStartedNotNow");
    notNow->setFlat(true);
    notNow->setCursor(Qt::PointingHandCursor);
    notNow->setStyleSheet(QStringLiteral("QPushButton { border: none; color: %1; min-height: 42px; font-weight: 600; }")
                              .arg(style::qss(style::kAccent)));
    connect(notNow, &QPushButton::clicked, this, [this] { close(); });
    // Escape takes this way out through the window's keys, wherever the
    // keyboard is (the other pages go back through their back control).
    setFooterButtonDismisses(notNow);
    params.footerButtons = {notNow};
  }
  auto* scaffold = new SecondaryScreenScaffold(std::move(params));
  layout()->addWidget(scaffold);
  scaffold_ = scaffold;
}

// Builds the scrollable page for step_: an intro text, then the step's cards, then a stretch that
// keeps them at the top. The returned widget has no parent yet; rebuild() hands it to the
// scaffold.
QWidget* GetStartedWizard::body() {
  const AppLocalizations& texts = appTextsOrEnglish(this);
  auto* scroll = new QScrollArea();
  useThinScrollBars(scroll);
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  auto* page = new QWidget();
  page->setObjectName("getStartedPage");
  auto* centring = new QHBoxLayout(page);
  centring->setContentsMargins(16, 16, 16, 16);
  auto* column = new QWidget();
  column->setMaximumWidth(kBodyMaxWidth);
  auto* list = new QVBoxLayout(column);
  list->setContentsMargins(0, 0, 0, 0);
  list->setSpacing(12);
  centring->addStretch(1);
  // The large stretch gives the column nearly all the width until its maximum, and the side
  // stretches share the rest. On a page 1000 wide, 968 remain inside the margins: the column takes
  // 600 and each side about 184. On one 432 wide it takes practically all 400.
  centring->addWidget(column, 1000, Qt::AlignTop);
  centring->addStretch(1);
  scroll->setWidget(page);
  scroll->setStyleSheet("QScrollArea, #getStartedPage { background: transparent; }");

  QString intro = texts.getStartedIntro();
  if (step_ == Step::sync) intro = texts.getStartedSyncIntro();
  // A build without a server of its own offers only to add one.
  const QString defaultServer = QString::fromStdString(defaultSignalingUrl());
  const bool hasDefaultServer = !defaultServer.isEmpty();
  if (step_ == Step::server)
    intro = hasDefaultServer ? texts.getStartedServerIntro() : texts.getStartedServerIntroAddOnly();
  // With no saved location there is none to choose: it offers only to add one.
  if (step_ == Step::backup)
    intro = locations_.empty() ? texts.getStartedBackupIntroAddOnly() : texts.getStartedBackupIntro();
  if (step_ == Step::file) intro = texts.getStartedFileIntro();
  if (step_ == Step::demo) intro = texts.demoVaultIntro();
  QLabel* introLabel = OstrelDialogStyle::bodyLabel(intro, this);
  introLabel->setObjectName("getStartedIntro");
  list->addWidget(introLabel);
  switch (step_) {
    case Step::choice:
      list->addWidget(card("getStartedSync", "devices", texts.getStartedSyncTitle(), texts.getStartedSyncCard(),
                           [this] { go(Step::sync); }));
      list->addWidget(card("getStartedBackup", "backup", texts.getStartedBackupTitle(), texts.getStartedBackupCard(),
                           [this] { go(Step::backup); }));
      list->addWidget(card("getStartedFile", "upload_file", texts.getStartedFileTitle(), texts.getStartedFileCard(),
                           [this] { go(Step::file); }));
      list->addWidget(card("getStartedDemo", "science", texts.createDemoVault(), texts.getStartedDemoCard(),
                           [this] { go(Step::demo); }));
      break;
    case Step::sync:
      list->addWidget(
          card("getStartedSyncWifi", "wifi", texts.getStartedSyncWifi(), texts.getStartedSyncWifiDescription(), [this] {
            // The flag is read at the tap, not when the page is built, so the same page can start
            // another flow after the first ends. afterExternal closes the wizard if the sync
            // brought a vault.
            if (!flowRunning_) holdWhileRunning(afterExternal([this] { return openLanSyncScreen(this); }));
          }));
      list->addWidget(card("getStartedSyncInternet", "public", texts.getStartedSyncInternet(),
                           texts.getStartedSyncInternetDescription(), [this] { go(Step::server); }));
      break;
    case Step::server:
      // Offered only where the build names a server of its own.
      if (hasDefaultServer)
        list->addWidget(
            card("getStartedDefaultServer", "cloud", texts.getStartedDefaultServer(), defaultServer, [this] {
              if (!flowRunning_) holdWhileRunning(useDefaultServer());
            }));
      list->addWidget(card("getStartedAddServer", "add_link", texts.getStartedAddServer(),
                           texts.getStartedAddServerDescription(), [this] {
                             if (!flowRunning_) holdWhileRunning(addServer());
                           }));
      break;
    case Step::file:
      list->addWidget(card(
          "getStartedImportFile", "upload_file", texts.chooseExportFile(), texts.chooseExportFileDescription(), [this] {
            if (!flowRunning_)
              holdWhileRunning(afterExternal([this] { return importFromAnotherApp(this, createVaultForImport); }));
          }));
      list->addWidget(card("getStartedImportFolders", "drive_folder_upload", texts.importOstrelVaults(),
                           texts.importOstrelVaultsDescription(), [this] {
                             if (!flowRunning_)
                               holdWhileRunning(afterExternal([this] { return importOstrelVaults(this); }));
                           }));
      break;
    case Step::backup:
      // One card per saved location, in the saved order, then the two ways to add one.
      for (const BackupLocation& location : locations_) {
        const bool s3 = location.isS3();
        // The handler captures its own copy of the location, because loadLocations() may replace
        // locations_ while the flow runs. All location cards share one object name.
        list->addWidget(card("getStartedBackupLocation", s3 ? "cloud" : "folder",
                             QString::fromStdString(location.displayLabel()),
                             s3 ? texts.backupS3Bucket() : texts.backupLocalFolder(), [this, location] {
                               if (!flowRunning_) holdWhileRunning(openExistingLocation(location));
                             }));
      }
      list->addWidget(card("getStartedBackupAddLocal", "folder", texts.backupLocalFolder(),
                           texts.backupLocalFolderDescription(), [this] {
                             if (!flowRunning_) holdWhileRunning(addBackupKind(BackupAddKind::local));
                           }));
      list->addWidget(
          card("getStartedBackupAddS3", "cloud", texts.backupS3Bucket(), texts.backupS3Description(), [this] {
            if (!flowRunning_) holdWhileRunning(addBackupKind(BackupAddKind::s3));
          }));
      break;
    case Step::demo: {
      list->addWidget(card(
          "getStartedDemoPersonal", "person", texts.demoPersonalTitle(), texts.demoPersonalDescription(),
          [this] {
            if (!flowRunning_) holdWhileRunning(createDemo(DemoVaultKind::personal));
          },
          texts.demoPersonalAccent()));
      list->addWidget(card(
          "getStartedDemoTeam", "group", texts.demoTeamTitle(), texts.demoTeamDescription(),
          [this] {
            if (!flowRunning_) holdWhileRunning(createDemo(DemoVaultKind::team));
          },
          texts.demoTeamAccent()));
      QLabel* password =
          OstrelDialogStyle::bodyLabel(texts.demoPasswordNote(QString::fromUtf8(build::kDemoVaultPassword)), this);
      password->setObjectName("getStartedDemoPassword");
      list->addWidget(password);
      break;
    }
  }
  list->addStretch(1);
  return scroll;
}

// The result tells whether the wizard is gone or closing; on true the caller must not rebuild or
// reload the page.
QCoro::Task<bool> GetStartedWizard::afterExternal(std::function<QCoro::Task<>()> flow) {
  QPointer<GetStartedWizard> self(this);
  AppServices* services = &AppServices::of(this);
  // Counted before the flow starts, to be compared after the rescan: 0 before and 1 after closes
  // the wizard, while 2 before and 2 after, as when the user backs out or adds to an existing
  // vault, leaves it open.
  const std::size_t before = services->controller().vaultList().descriptions().size();
  QCoro::Task<> running = flow();
  co_await std::move(running);
  if (!self) co_return true;
  // A flow may have written a vault folder the list has not read yet, so the count is only good
  // after a scan. The wizard can go during this wait too, hence the second check.
  co_await rescan(services);
  if (!self) co_return true;
  if (services->controller().vaultList().descriptions().size() > before) {
    self->close();
    co_return true;
  }
  co_return false;
}

bool GetStartedWizard::rememberServer(const SignalingServer& server) {
  SettingsService& service = AppServices::of(this).settings();
  const std::shared_ptr<Settings> record = service.settings();
  const auto& listed = record->signalingServers;
  // Compared by url alone, so a server already listed keeps its own other settings and nothing is
  // written.
  if (std::any_of(listed.begin(), listed.end(), [&](const SignalingServer& s) { return s.url == server.url; }))
    return true;
  std::vector<SignalingServer> servers = listed;
  servers.push_back(server);
  record->signalingServers = std::move(servers);
  // A failed write puts the record back, so the server is not listed: the
  // session screen would not find it.
  return runWithErrorToast(this, [&] { service.saveSettings(record); });
}

QCoro::Task<> GetStartedWizard::useDefaultServer() {
  // Refused: the wizard stays on its page, the failure shown over it.
  const std::string url = defaultSignalingUrl();
  if (!rememberServer(SignalingServer{url, false, false, {}})) co_return;
  // Named: GCC 12 destroys a temporary made inside a co_await expression twice.
  std::function<QCoro::Task<>()> flow = [this, url] {
    // A plain this is enough here: afterExternal() calls the flow before its first wait, and a
    // QCoro task starts running as soon as it is called.
    return openP2pSyncScreenOnServer(this, QString::fromStdString(url));
  };
  co_await afterExternal(std::move(flow));
}

QCoro::Task<> GetStartedWizard::addServer() {
  QPointer<GetStartedWizard> self(this);
  std::function<void(SignalingServer)> onAdded = [self](SignalingServer server) {
    // The callback may arrive after the wizard is gone, and then does nothing.
    if (self) self->openAddedServer(std::move(server));
  };
  co_await addP2pSignalingServer(this, std::move(onAdded));
}

QCoro::Task<> GetStartedWizard::openAddedServer(SignalingServer server) {
  if (!rememberServer(server)) co_return;
  const QString url = QString::fromStdString(server.url);
  std::function<QCoro::Task<>()> flow = [this, url] { return openP2pSyncScreenOnServer(this, url); };
  co_await afterExternal(std::move(flow));
}

QCoro::Task<> GetStartedWizard::createDemo(DemoVaultKind kind) {
  QPointer<GetStartedWizard> self(this);
  AppServices* services = &AppServices::of(this);
  // No rescan follows here, unlike in afterExternal(): createAndOpenDemoVault() waits for its own
  // before it opens the vault.
  const std::size_t before = services->controller().vaultList().descriptions().size();
  QCoro::Task<> creating = createAndOpenDemoVault(this, kind);
  co_await std::move(creating);
  if (!self) co_return;
  // Either sign of success closes the wizard: a longer list or an open vault. After a failure with
  // neither, it stays so that the user can try again.
  if (services->controller().vaultList().descriptions().size() > before ||
      services->controller().openVaultList().isNotEmpty()) {
    self->close();
  }
}

// The cards' flows end with or without a result; both are held alike.
template <typename Result>
QCoro::Task<> GetStartedWizard::holdWhileRunning(QCoro::Task<Result> running) {
  // The task passed in has already run to its first wait, as QCoro starts a task when it is
  // called; the flag covers the rest of it.
  QPointer<GetStartedWizard> self(this);
  flowRunning_ = true;
  try {
    co_await std::move(running);
  } catch (...) {
    // The flag must drop on failure too, or every later tap on a flow card would be ignored.
    if (self) self->flowRunning_ = false;
    throw;
  }
  if (self) self->flowRunning_ = false;
}
// The template's body is only in this file, so these are the two forms a caller elsewhere can link
// to: bool for a task from afterExternal(), no result for flows such as addServer() or
// createDemo().
template QCoro::Task<> GetStartedWizard::holdWhileRunning(QCoro::Task<bool>);
template QCoro::Task<> GetStartedWizard::holdWhileRunning(QCoro::Task<>);

void GetStartedWizard::loadLocations() {
  // The preference store is read on the UI thread, at once: no page shows a
  // half-read list, and a newer read cannot be overtaken by an older one.
  try {
    locations_ = BackupService::of(this).locations();
  } catch (const std::exception& e) {
    log::warn("backup", std::string("reading the backup locations failed: ") + e.what());
    // An unreadable list shows as an empty one, so the page still offers to add a location and no
    // old entries remain.
    locations_.clear();
  }
}

QCoro::Task<> GetStartedWizard::addBackupKind(BackupAddKind kind) {
  QPointer<GetStartedWizard> self(this);
  QCoro::Task<std::optional<BackupLocation>> adding =
      kind == BackupAddKind::local ? addLocalBackupLocation(this) : addS3BackupLocation(this);
  const std::optional<BackupLocation> added = co_await std::move(adding);
  // A cancelled addition gives none and leaves the page as it is. The wizard is checked first, as
  // the next call uses its members.
  if (!self || !added) co_return;
  co_await showLocationBackups(*added);
}

QCoro::Task<> GetStartedWizard::openExistingLocation(BackupLocation location) {
  co_await showLocationBackups(std::move(location));
}

QCoro::Task<bool> GetStartedWizard::showLocationBackups(BackupLocation location) {
  QPointer<GetStartedWizard> self(this);
  std::function<QCoro::Task<>()> flow = [this, location] { return pushBackupLocationDetailScreen(this, location, {}); };
  QCoro::Task<bool> shown = afterExternal(std::move(flow));
  const bool gone = co_await std::move(shown);
  // Still here: a location added on the way is listed.
  if (!gone && self && self->step_ == Step::backup) {
    self->loadLocations();
    self->rebuild();
  }
  co_return gone;
}

QCoro::Task<> openGetStartedWizard(QWidget* context) {
  Navigator* navigator = Navigator::of(context);
  if (navigator == nullptr) co_return;
  auto* wizard = new GetStartedWizard();
  QCoro::Task<std::optional<QVariant>> shown = navigator->push(wizard);
  // push() has already run up to its first wait by now, so the focus is set on a page that was
  // handed to the navigator.
  wizard->setFocus();
  co_await std::move(shown);
}

QCoro::Task<> maybeOpenGetStartedWizard(QWidget* context) {
  if (presentedOnce || context == nullptr) co_return;
  if (!AppServices::of(context).controller().vaultList().descriptions().empty()) co_return;
  // Set only when the wizard is about to be shown: a call with vaults present leaves it false, so
  // a later one with an empty list can still offer it. It is set before the wait, so a second call
  // meanwhile returns at once.
  presentedOnce = true;
  co_await openGetStartedWizard(context);
}

}  // namespace ostrel

#include "moc_get_started_wizard.cpp"
