#include "app/startup/ostrel_app.h"

#include <QGuiApplication>
#include <QTimer>
#include <QVBoxLayout>

#include "app/app/app_services.h"
#include "app/app_lock/lock_screen.h"
#include "app/l10n/app_locale.h"
#include "app/shell/app_shell.h"
#include "app/startup/application_setup_wizard.h"
#include "app/startup/splash_screen.h"
#include "app/startup/startup_steps.h"
#include "app/ui/navigation/navigator.h"
#include "app/ui/navigation/overlay_host.h"
#include "app/ui/navigation/route_observer.h"
#include "app/ui/widgets/ostrel_styles.h"
#include "app/ui/widgets/recents_privacy_overlay.h"

namespace ostrel {

OstrelApp::OstrelApp(AppServices& services, Options options, QWidget* parent)
    : QWidget(parent), services_(&services), options_(std::move(options)) {
  setObjectName("ostrelApp");
  // Before the first field shows: the setup wizard and the lock screen too.
  style::keepPlaceholdersReadable();
  if (!options_.timers) options_.timers = PeriodicTimers::eventLoop();
  if (!options_.readVaultList) {
    options_.readVaultList = [&services](std::function<void()> done) {
      services.controller().vaultList().update(done);
    };
  }
  if (!options_.makeSetupWizard) {
    options_.makeSetupWizard = [](std::function<void()> onComplete) {
      return new ApplicationSetupWizard(std::move(onComplete));
    };
  }
  if (!options_.makeLockScreen) options_.makeLockScreen = [] { return new LockScreen(); };
  if (!options_.makeShell) options_.makeShell = [this] { return new AppShell(*services_); };

  // The root speaks the language of the settings and follows every change;
  // the screens below keep their state and re-read their texts.
  new AppLocaleBinding(this, &services.languageController(),
                       [&services] { return QString::fromStdString(services.settings().locale()); });
  services.attachTo(this);

  // The root navigator, its route observer, and its first page: the splash,
  // later the home gate.
  navigator_ = new Navigator();
  new RouteObserver(navigator_);
  home_ = new QWidget();
  home_->setObjectName("ostrelHome");
  auto* homeLayout = new QVBoxLayout(home_);
  homeLayout->setContentsMargins(0, 0, 0, 0);
  homeLayout->setSpacing(0);
  splash_ = new SplashScreen();
  homeLayout->addWidget(splash_);
  navigator_->setRootPage(home_);
  services.rootNavigatorKey()->attach(navigator_, navigator_);
  OverlayHost::ensure(this)->insert(new RecentsPrivacyOverlay(navigator_), OverlayLayer::Pages);
  lockWrapper_ = new AppLockWrapper(this, services.appLock(), options_.makeLockScreen);

  connect(qGuiApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
    if (state == Qt::ApplicationActive && services_) onAppResumedForSync(*services_);
  });

  minimumSplash_ = options_.timers->every(kMinimumSplash, [this] {
    minimumElapsed_ = true;
    // Dropped on its first tick: the timer only measures the minimum.
    QTimer::singleShot(0, this, [this] { minimumSplash_.reset(); });
    maybeEndSplash();
  });
  QPointer<OstrelApp> self(this);
  options_.readVaultList([self] {
    if (self) self->onVaultListRead();
  });
}

OstrelApp::~OstrelApp() = default;

void OstrelApp::onVaultListRead() {
  if (vaultListRead_) return;
  vaultListRead_ = true;
  maybeEndSplash();
}

void OstrelApp::maybeEndSplash() {
  if (splashEnded_ || !minimumElapsed_ || !vaultListRead_ || !services_) return;
  splashEnded_ = true;
  if (splash_) {
    splash_->hide();
    splash_->deleteLater();
  }
  // In the window before it starts: its answer may come at once.
  gate_ = new AppHomeGate(*services_, options_.makeSetupWizard, options_.makeShell, home_, options_.timers);
  home_->layout()->addWidget(gate_);
  gate_->show();
  QTimer::singleShot(0, this, [this] {
    if (services_) scheduleShareImportFlush(*services_);
  });
  emit splashFinished();
}

}  // namespace ostrel

#include "moc_ostrel_app.cpp"
