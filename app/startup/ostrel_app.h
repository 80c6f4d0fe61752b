#pragma once

#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>

#include "app/app/app_services.h"
#include "app/startup/app_home_gate.h"
#include "app/startup/app_lock_wrapper.h"
#include "app/startup/splash_screen.h"
#include "app/utils/periodic_timers.h"

namespace ostrel {

class Navigator;

struct OstrelAppOptions {
  // Times the splash's minimum; the event loop's timers by default.
  std::shared_ptr<PeriodicTimers> timers;
  // Reads the vaults on disk and calls `done` (also when reading failed); by
  // default the controller's vault list.
  std::function<void(std::function<void()> done)> readVaultList;
  // By default the application setup wizard, the lock screen and the shell.
  AppHomeGate::SetupWizardFactory makeSetupWizard;
  AppLockWrapper::LockScreenFactory makeLockScreen;
  AppHomeGate::ShellFactory makeShell;
};

// The root of the window ("ostrelApp"): it speaks the language of the
// settings, holds the window's layers (pages, dialogs, keyboard, lock screen,
// toasts) and the root navigator, and shows the splash until the vault list
// is read and at least 3 seconds have passed, then the home gate. The lock
// layer follows the app lock over the splash, the wizard and the shell alike.
class OstrelApp : public QWidget {
  Q_OBJECT
 public:
  using Options = OstrelAppOptions;
  static constexpr std::chrono::milliseconds kMinimumSplash{3000};

  explicit OstrelApp(AppServices& services, Options options = {}, QWidget* parent = nullptr);
  ~OstrelApp() override;

  Navigator* navigator() const { return navigator_; }
  bool splashEnded() const { return splashEnded_; }
  SplashScreen* splash() const { return splash_.data(); }
  AppHomeGate* homeGate() const { return gate_.data(); }
  AppLockWrapper* lockWrapper() const { return lockWrapper_; }

 signals:
  void splashFinished();

 private:
  void onVaultListRead();
  void maybeEndSplash();

  // Guarded: a test may drop the services before the widgets.
  QPointer<AppServices> services_;
  Options options_;
  Navigator* navigator_;
  QWidget* home_;
  AppLockWrapper* lockWrapper_;
  QPointer<SplashScreen> splash_;
  QPointer<AppHomeGate> gate_;
  std::unique_ptr<PeriodicTimers::Timer> minimumSplash_;
  bool minimumElapsed_ = false;
  bool vaultListRead_ = false;
  bool splashEnded_ = false;
};

}  // namespace ostrel
