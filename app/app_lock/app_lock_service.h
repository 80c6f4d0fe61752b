#pragma once

#include <QObject>

#include "app/utils/observable.h"

namespace ostrel {

// The application lock. For now only its state exists, always unlocked; the
// password, the lock screen and the auto-lock come with the lock itself.
class AppLockService : public QObject {
  Q_OBJECT
 public:
  static AppLockService& instance();

  // True while the application lock is on.
  Observable<bool>& isLocked() { return isLocked_; }

 private:
  AppLockService() = default;
  Observable<bool> isLocked_{false};
};

}  // namespace ostrel
