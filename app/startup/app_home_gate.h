#pragma once

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <optional>

#include "app/app/app_services.h"
#include "app/utils/periodic_timers.h"

namespace ostrel {

// What the window shows once the splash has ended: the first-run setup
// wizard while no application password is stored, else the shell, locked at
// a cold start. Until the key store has said whether a password exists the
// splash's page stays, saying after a moment that it waits for secure
// storage (a Secret Service can take seconds, or never answer). A key store
// that cannot say gives neither: "Secure storage is unavailable" with Retry.
// When secrets live in memory for this run it says so once.
class AppHomeGate : public QWidget {
  Q_OBJECT
 public:
  // The setup wizard, calling onComplete once the password is stored.
  using SetupWizardFactory = std::function<QWidget*(std::function<void()> onComplete)>;
  using ShellFactory = std::function<QWidget*()>;

  enum class Shows { waiting, storageUnavailable, setup, shell };

  // How long the key store may take before the page says what it waits for.
  static constexpr std::chrono::milliseconds kSayWaitingAfter{1000};

  // Starts at once: give it its place in the window (`parent`). Without
  // timers, the event loop's.
  AppHomeGate(AppServices& services, SetupWizardFactory makeSetupWizard, ShellFactory makeShell, QWidget* parent,
              std::shared_ptr<PeriodicTimers> timers = {});

  Shows shows() const { return shows_; }
  QWidget* page() const { return page_.data(); }

 signals:
  void showsChanged();

 private:
  QCoro::Task<> initSetup();
  void onSetupComplete();
  void showPage(QWidget* page, Shows shows);
  void showWaiting();
  QWidget* storageUnavailablePage();
  void sayOnceWhenSecretsStayInMemory();

  QPointer<AppServices> services_;
  SetupWizardFactory makeSetupWizard_;
  ShellFactory makeShell_;
  std::shared_ptr<PeriodicTimers> timers_;
  std::unique_ptr<PeriodicTimers::Timer> sayWaiting_;
  // Whether the setup is needed; none until the key store answered.
  std::optional<bool> needsSetup_;
  bool coldStartLockApplied_ = false;
  bool inMemoryNoticeShown_ = false;
  Shows shows_ = Shows::waiting;
  QPointer<QWidget> page_;
};

}  // namespace ostrel
