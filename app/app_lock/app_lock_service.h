#pragma once

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

#include "app/utils/observable.h"
#include "app/utils/periodic_timers.h"
#include "core/settings/secure_key_store.h"
#include "core/settings/settings.h"
#include "core/utils/clock.h"

namespace ostrel {

class AppLockPlatformAuth;

// The application password and the lock state of the whole application, with
// the auto-lock after idle minutes. Key-store reads and the PBKDF2 of the
// password run on workers; whether a password exists is read once and then
// kept, so activity costs no key-store round trip. A key store that cannot
// answer never reads as "no password": the call raises KeyStoreError, and
// lockOnColdStart locks (fail closed) and marks the storage unavailable.
class AppLockService : public QObject {
  Q_OBJECT
 public:
  static constexpr std::chrono::seconds kAutoLockTick{15};

  struct Dependencies {
    SecureKeyStore keyStore;
    // Idle time is measured on its monotonic reading.
    const Clock* clock = &Clock::system();
    std::shared_ptr<PeriodicTimers> timers;
    // The settings record to read (a default record before they are loaded).
    std::function<std::shared_ptr<Settings>()> settings;
    // The platform half, bound once the host's messenger is known.
    std::shared_ptr<AppLockPlatformAuth> platformAuth;
    // Device-owner authentication is possible here.
    std::function<bool()> localAuthAvailable;
  };

  explicit AppLockService(Dependencies dependencies, QObject* parent = nullptr);
  ~AppLockService() override;
  void setDependencies(Dependencies dependencies);
  // The platform half, once the host's messenger is there (none at exit).
  void bindPlatformAuth(std::shared_ptr<AppLockPlatformAuth> platformAuth) {
    d_.platformAuth = std::move(platformAuth);
  }

  // True while the application lock is on; setting true first clears
  // unlockedSinceLock.
  Observable<bool>& isLocked() { return isLocked_; }
  void setLocked(bool locked);
  bool unlockedSinceLock() const { return unlockedSinceLock_; }
  // Set when the key store could not say whether a password exists.
  Observable<bool>& secureStorageUnavailable() { return storageUnavailable_; }

  QCoro::Task<bool> hasPassword();
  QCoro::Task<bool> validatePassword(QString password);
  QCoro::Task<bool> setPassword(QString newPassword, QString confirmation,
                                std::optional<QString> currentPassword = std::nullopt);
  QCoro::Task<bool> unlockWithPassword(QString password);
  QCoro::Task<bool> unlockWithLocalAuth(QString reason);
  QCoro::Task<bool> isLocalAuthAvailable();
  QCoro::Task<> lockOnColdStart();
  void lock();
  QCoro::Task<> applyLockConfig();
  void resetLastActivity();
  void onAppPaused();
  void stopAutoLockTimer();
  QCoro::Task<> cancelLocalAuth();
  // Another program is in front (the lock screen's focus prompt); false
  // without the platform half.
  QCoro::Task<bool> isForeignAppForeground();
  void completeFirstRunSetup();
  // Takes back the password that the first-run setup stored when the setup
  // cannot complete (its settings could not be saved), so that it can run
  // again from the start. Does nothing for a password this run did not store
  // as the first one, or once the first run completed. Raises KeyStoreError.
  QCoro::Task<> discardFirstRunPassword();

  bool autoLockTimerArmed() const { return autoLockTimer_ != nullptr; }

 private:
  QCoro::Task<> scheduleAutoLockCheck();
  QCoro::Task<> autoLockTick(int minutes);
  QCoro::Task<> onAppPausedAsync();
  bool idleFor(int minutes) const;
  int autoLockMinutes() const;
  bool localAuthEnabled() const;

  Dependencies d_;
  Observable<bool> isLocked_{false};
  Observable<bool> storageUnavailable_{false};
  bool unlockedSinceLock_ = false;
  bool firstRunPasswordStored_ = false;
  // That password is still stored: taking it back failed.
  bool firstRunPasswordLeft_ = false;
  std::optional<bool> hasPasswordCache_;
  std::optional<std::int64_t> lastActivityMs_;  // monotonic
  std::unique_ptr<PeriodicTimers::Timer> autoLockTimer_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace ostrel
