#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>
#include <functional>

#include "app/app_lock/app_lock_service.h"

namespace ostrel {

// Lays the lock screen over the whole window of `root` (every page and
// dialog, which keep their state beneath it) while the app lock is on, and
// counts every pointer-down in that window as activity while it is off.
// Keys only reach the lock layer (and what stands above it) while locked.
class AppLockWrapper : public QObject {
  Q_OBJECT
 public:
  // Makes the lock screen each time the lock turns on; it is dropped at the
  // next unlock.
  using LockScreenFactory = std::function<QWidget*()>;

  AppLockWrapper(QWidget* root, AppLockService& appLock, LockScreenFactory makeLockScreen);
  ~AppLockWrapper() override;

  // The layer while the app is locked, else none.
  QWidget* lockLayer() const { return layer_.data(); }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void follow();
  void maybeResetActivity();
  bool inWindow(const QObject* receiver) const;
  bool reachableWhileLocked(const QWidget* widget) const;

  QPointer<QWidget> root_;
  // Guarded: a test may drop the services before the widgets.
  QPointer<AppLockService> appLock_;
  LockScreenFactory makeLockScreen_;
  QPointer<QWidget> layer_;
};

}  // namespace ostrel
