/*
 * Runs the root page: a stack of section screens, the side panel next to it and the drawer laid
 * over both. The controller holds the chosen section and whether the panel is minimized; when it
 * changes, the section is noted in builtSections_ and rebuild() brings screens and panel into
 * line. Screens are kept in screens_ once built, so returning to a section finds the same widget.
 * Startup is deferred until the constructor is done and the app lock is open; it then reopens
 * vaults, gives the ready notice and picks the first section.
 */
#include "app/shell/app_shell.h"

#include <QEasingCurve>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPropertyAnimation>
#include <QStackedWidget>
#include <QTimer>
#include <QVariantAnimation>

#include "app/backups/backup_location_list_screen.h"
#include "app/item/item_screen.h"
#include "app/l10n/app_localizations.h"
#include "app/main_screen/main_screen.h"
#include "app/p2p_sync/p2p_sync_screen.h"
#include "app/settings/settings_screen.h"
#include "app/shell/app_drawer.h"
#include "app/shell/shell_startup.h"
#include "app/ui/generic/secondary_screen_scaffold.h"
#include "app/ui/navigation/key_hub.h"
#include "app/ui/navigation/overlay_host.h"
#include "app/ui/widgets/ostrel_styles.h"
#include "app/ui/widgets/ostrel_toast.h"
#include "app/vaults/startup_auto_open.h"
#include "app/vaults/vaults_screen.h"
#include "app/wifi_sync/sync_screen.h"
#include "core/log.h"

namespace ostrel {
namespace {

// The scrim under the drawer form; a click on it closes the drawer.
class DrawerScrim : public QWidget {
 public:
  explicit DrawerScrim(std::function<void()> onClick) : onClick_(std::move(onClick)) { setObjectName("drawerScrim"); }

 protected:
  void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), QColor::fromRgba(style::kScrim)); }
  void mousePressEvent(QMouseEvent* event) override {
    // Ends the press here, so that it does not travel on to the overlay and the shell below it.
    event->accept();
    if (onClick_) onClick_();
  }

 private:
  std::function<void()> onClick_;
};

}  // namespace

// Hooks the shell into the controller, the vault list and the key hub, then builds the first two
// sections. The callbacks left there hold a weak pointer and do nothing once the shell is gone.
AppShell::AppShell(AppServices& services, QWidget* parent)
    : QWidget(parent),
      services_(&services),
      controller_(services.shellController()),
      stack_(new QStackedWidget),
      sidePanelBox_(new QWidget),
      panelWidth_(new QVariantAnimation(this)) {
  setObjectName("appShell");
  style::keepPlaceholdersReadable();
  controller_.scaffoldKey()->attach(this, static_cast<ShellScaffoldState*>(this));
  controller_.setShellActive(true);
  QPointer<AppShell> self(this);
  // Reaches the main screen through its key; nothing while none is built.
  controller_.setOnFocusOpenVault([self](std::int64_t vaultIdHash) {
    if (!self || !self->services_) return;
    if (MainScreenState* main = self->services_->controllerKeys().mainScreenKey()->currentState())
      main->focusOpenVault(vaultIdHash);
  });

  sidePanelBox_->setObjectName("sidePanelBox");
  auto* boxLayout = new QHBoxLayout(sidePanelBox_);
  boxLayout->setContentsMargins(0, 0, 0, 0);
  sidePanel_ = new AppDrawer(services, /*inSidePanel=*/true);
  boxLayout->addWidget(sidePanel_);
  const int initialWidth = controller_.sidePanelMinimized() ? AppDrawer::kCompactWidth : AppDrawer::kFullWidth;
  // Set directly, so the panel opens at its final width; later changes go through the animation.
  sidePanelBox_->setFixedWidth(initialWidth);
  panelWidth_->setDuration(200);
  panelWidth_->setEasingCurve(QEasingCurve::OutCubic);
  // Each new width also resizes the drawer inside the box, whose resizeEvent() decides when to
  // swap icons for full rows.
  connect(panelWidth_, &QVariantAnimation::valueChanged, this,
          [this](const QVariant& value) { sidePanelBox_->setFixedWidth(value.toInt()); });

  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  row->addWidget(sidePanelBox_);
  row->addWidget(stack_, 1);
  setBackground(this, ostrelScaffoldBackground(this));

  // The items section always exists; the others from their first visit on.
  buildSection(AppSection::items);
  // A stack makes the first widget added its current one, so the items screen is in front until
  // rebuild() chooses.
  buildSection(AppSection::vaults);

  connect(&controller_, &AppShellController::changed, this, [this] {
    // Noted before the rebuild, which builds the sections found in this set and no others.
    builtSections_.insert(controller_.section());
    rebuild();
  });
  openVaultsListener_ = services.controller().openVaultList().addListener([self] {
    if (!self) return;
    self->controller_.onOpenVaultsChanged();
    self->tellReadOnlyVaults();
  });
  // Escape never leaves the shell: it is the root page, which is never popped.
  KeyHub::addHandlerWhenPlaced(this, [self](QKeyEvent* event) {
    // Claims Escape when the drawer is open and nothing lies above the pages. Otherwise it reports
    // the key as not handled and leaves the drawer as it is.
    if (!self || !self->drawer_ || !KeyHub::isPlainEscape(event)) return false;
    if (auto* host = OverlayHost::of(self); host && host->coveredAbove(OverlayLayer::Pages)) return false;
    self->closeDrawer();
    return true;
  });
  rebuild();
  // Runs from the event loop, after the constructor has returned.
  QTimer::singleShot(0, this, [this] { startupWhenUnlocked(); });
}

AppShell::~AppShell() {
  // At exit the services (and the controller with them) may already be gone.
  if (services_) {
    controller_.scaffoldKey()->detach(this);
    // The listener is a plain callback, not a Qt connection, so it has to be removed by its
    // handle.
    services_->controller().openVaultList().removeListener(openVaultsListener_);
    controller_.setOnFocusOpenVault({});
    controller_.setShellActive(false);
  }
}

// Announces a read-only vault once for as long as it stays open. With 7 already told and 7 and 9
// open, only 9 is announced; if 9 is closed and later opened again, it is announced again.
void AppShell::tellReadOnlyVaults() {
  if (!services_) return;
  std::set<std::int64_t> readOnly;
  for (Vault* vault : services_->controller().openVaultList().vaults()) {
    if (!vault->isReadOnly()) continue;
    readOnly.insert(vault->idHash());
    if (!toldReadOnly_.contains(vault->idHash()))
      showInfoSnackBar(this, appTextsOrEnglish(this).vaultOpenedReadOnly(QString::fromStdString(vault->name())));
  }
  // Replaced rather than merged: this is what forgets the vaults that have been closed.
  toldReadOnly_ = std::move(readOnly);
}

bool AppShell::usesSidePanel() const { return appShellUsesSidePanelOf(this); }

QWidget* AppShell::sectionScreen(AppSection section) const {
  const auto it = screens_.find(section);
  return it == screens_.end() ? nullptr : it->second;
}

QWidget* AppShell::currentScreen() const { return stack_->currentWidget(); }

// Returns the existing screen or creates it, so it may be called repeatedly. The stack takes
// ownership, also of the screens made without a parent.
QWidget* AppShell::buildSection(AppSection section) {
  if (QWidget* built = sectionScreen(section)) return built;
  QWidget* screen = nullptr;
  switch (section) {
    case AppSection::items:
      screen = new MainScreen(this, MainScreen::Options{.itemUi = mainScreenItemUi()});
      break;
    case AppSection::vaults:
      screen = new VaultsScreen();
      screen->setObjectName("vaultsSection");
      break;
    case AppSection::backups:
      screen = new BackupLocationListScreen({.mode = BackupLocationListMode::manage, .showMenuButton = true}, this);
      screen->setObjectName("backupsSection");
      break;
    case AppSection::settings:
      screen = new SettingsScreen(SettingsSection::general);
      break;
    case AppSection::syncWifi:
      screen = new SyncScreen(SyncScreen::Options{.initialPeerHost = std::nullopt, .embedded = true, .link = {}});
      screen->setObjectName("syncWifiSection");
      break;
    case AppSection::syncInternet:
      screen = new P2PSyncScreen(P2PSyncScreen::Options{.inputs = {}, .embedded = true, .dependencies = {}});
      screen->setObjectName("syncInternetSection");
      break;
    default:
      // Nothing is recorded for such a section, and rebuild() then leaves the current screen in
      // front.
      return nullptr;
  }
  screens_[section] = screen;
  stack_->addWidget(screen);
  return screen;
}

void AppShell::rebuild() {
  if (!services_) return;  // at exit: the controller is gone
  for (AppSection section : builtSections_) buildSection(section);
  if (QWidget* screen = sectionScreen(controller_.section())) stack_->setCurrentWidget(screen);

  const bool side = usesSidePanel();
  sidePanelBox_->setVisible(side);
  const int target = controller_.sidePanelMinimized() ? AppDrawer::kCompactWidth : AppDrawer::kFullWidth;
  // Starts a slide when the width is off target and none is already heading there. At 180 px on
  // the way to 304, a further rebuild lets the slide run on; minimizing at that moment changes the
  // target to 72 and starts a new one.
  if (side && sidePanelBox_->width() != target &&
      (panelWidth_->state() != QAbstractAnimation::Running || panelWidth_->endValue().toInt() != target)) {
    panelWidth_->stop();
    // From the width reached so far, so that turning round halfway does not make the panel jump.
    panelWidth_->setStartValue(sidePanelBox_->width());
    panelWidth_->setEndValue(target);
    panelWidth_->start();
  } else if (!side) {
    // Hidden, the panel needs no slide: it takes its target width at once and has it when it next
    // appears.
    panelWidth_->stop();
    sidePanelBox_->setFixedWidth(target);
  }
}

void AppShell::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  if (!services_) return;
  // The new size may change whether the side panel is used, which rebuild() works out again.
  rebuild();
  if (drawerOverlay_) drawerOverlay_->setGeometry(rect());
  // Wide enough for the side panel: the drawer left open closes after the frame.
  if (usesSidePanel() && controller_.drawerOpen()) {
    QPointer<AppShell> self(this);
    QTimer::singleShot(0, this, [self] {
      if (self) self->closeDrawer();
    });
  }
}

void AppShell::openDrawer() {
  // A second call while the drawer is open changes nothing.
  if (drawerOverlay_ || !services_) return;
  auto* overlay = new QWidget(this);
  overlay->setObjectName("drawerOverlay");
  overlay->setGeometry(rect());
  auto* scrim = new DrawerScrim([this] { closeDrawer(); });
  scrim->setParent(overlay);
  scrim->setGeometry(overlay->rect());
  auto* drawer = new AppDrawer(
      *services_, /*inSidePanel=*/false, [this] { closeDrawer(); }, overlay);
  // Placed just outside the left edge, at x = -304, from where the animation brings it to 0.
  drawer->setGeometry(-AppDrawer::kFullWidth, 0, AppDrawer::kFullWidth, height());
  drawerOverlay_ = overlay;
  drawer_ = drawer;
  overlay->show();
  overlay->raise();
  // A child of the drawer, so closing in the middle of the slide removes the animation along with
  // it.
  auto* slide = new QPropertyAnimation(drawer, "pos", drawer);
  slide->setDuration(250);
  slide->setEasingCurve(QEasingCurve::OutCubic);
  slide->setStartValue(QPoint(-AppDrawer::kFullWidth, 0));
  slide->setEndValue(QPoint(0, 0));
  slide->start(QAbstractAnimation::DeleteWhenStopped);
  onDrawerChanged(true);
}

void AppShell::closeDrawer() {
  if (!drawerOverlay_) return;
  drawerOverlay_->hide();
  // Not deleted on the spot, because the call may come from the scrim or from an entry inside this
  // overlay, whose event is still being handled.
  drawerOverlay_->deleteLater();
  // Cleared before the change is reported, so a nested closeDrawer() returns at once and a new
  // drawer can be opened although the old one still awaits deletion.
  drawerOverlay_.clear();
  drawer_.clear();
  onDrawerChanged(false);
}

void AppShell::onDrawerChanged(bool open) {
  if (!services_) return;
  // Read before it is overwritten, so the rebuild below happens on a real change from open to
  // closed.
  const bool wasOpen = controller_.drawerOpen();
  controller_.setDrawerOpen(open);
  if (wasOpen && !open && usesSidePanel()) rebuild();
}

QCoro::Task<> AppShell::startupWhenUnlocked() {
  if (!services_) co_return;
  AppLockService& lock = services_->appLock();
  if (lock.isLocked().value()) {
    QPointer<AppShell> self(this);
    // Shared with the handler, which needs the connection in order to end it but is itself created
    // before the connection exists.
    auto connection = std::make_shared<QMetaObject::Connection>();
    *connection = connect(&lock.isLocked(), &ObservableBase::changed, this, [self, connection, &lock] {
      if (lock.isLocked().value()) return;
      // One run is enough: without this, each later unlock would go through the startup again.
      QObject::disconnect(*connection);
      // The returned task is not awaited; a QCoro task starts at once and carries on by itself.
      if (self) self->runStartup();
    });
    co_return;
  }
  co_await runStartup();
}

QCoro::Task<> AppShell::runStartup() {
  // Both are copied into the coroutine, because the shell may be destroyed during the wait, and
  // after that not even its services_ member may be read.
  QPointer<AppShell> self(this);
  QPointer<AppServices> services = services_;
  if (!services) co_return;
  try {
    // A program started by a share file opens on the received-share screen alone.
    StartupReopenOptions options;
    options.shareFileReceived = [services] { return services && services->shareImportCoordinator().hasReceivedPath(); };
    co_await runStartupAutoOpenVaults(this, std::move(options));
  } catch (const std::exception& e) {
    // The ready notice goes out whatever happened; a failed reopen ends here.
    if (services) notifyUiReadyForInvites(*services);
    log::warn("shell", std::string("reopening the last session's vaults failed: ") + e.what());
    co_return;
  }
  // The notice needs the services alone, so it goes out even if the shell is gone; the members
  // used after it need the shell, hence the second test.
  if (!services) co_return;
  notifyUiReadyForInvites(*services);
  if (!self) co_return;
  // With at least one vault open the program starts on its items, otherwise on the list of vaults.
  // The wizard comes after this choice, with the section already set.
  controller_.show(services->controller().openVaultList().isNotEmpty() ? AppSection::items : AppSection::vaults);
  co_await maybePresentGetStartedWizard(this);
}

}  // namespace ostrel

#include "moc_app_shell.cpp"
