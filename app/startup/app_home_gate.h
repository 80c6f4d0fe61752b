#pragma once

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <optional>

#include "app/app/app_services.h"

namespace ostrel {

// What the window shows once the splash has ended: the first-run setup
// wizard while no application password is stored, else the shell, locked at
// a cold start. A key store that cannot say whether a password exists gives
// neither: "Secure storage is unavailable" with Retry. When secrets live in
// memory for this run it says so once.
class AppHomeGate : public QWidget {
  Q_OBJECT
 public:
  // The setup wizard, calling onComplete once the password is stored.
  using SetupWizardFactory = std::function<QWidget*(std::function<void()> onComplete)>;
  using ShellFactory = std::function<QWidget*()>;

  enum class Shows { nothing, storageUnavailable, setup, shell };

  // Starts at once: give it its place in the window (`parent`).
  AppHomeGate(AppServices& services, SetupWizardFactory makeSetupWizard, ShellFactory makeShell, QWidget* parent);

  Shows shows() const { return shows_; }
  QWidget* page() const { return page_.data(); }

 signals:
  void showsChanged();

 private:
  QCoro::Task<> initSetup();
  void onSetupComplete();
  void showPage(QWidget* page, Shows shows);
  QWidget* storageUnavailablePage();
  void sayOnceWhenSecretsStayInMemory();

  QPointer<AppServices> services_;
  SetupWizardFactory makeSetupWizard_;
  ShellFactory makeShell_;
  // Whether the setup is needed; none until the key store answered.
  std::optional<bool> needsSetup_;
  bool coldStartLockApplied_ = false;
  bool inMemoryNoticeShown_ = false;
  Shows shows_ = Shows::nothing;
  QPointer<QWidget> page_;
};

}  // namespace ostrel
