/*
 * Keeps the app's locked state and moves it by password, device-owner check, idle time and
 * start-up. Key store work runs on a worker, and hasPassword, with its cached answer, is the gate
 * that locking, the idle timer and the device-owner unlock pass through. Since the service may be
 * destroyed during an await, methods take a weak copy of `alive_` beforehand and check it before
 * they touch members again. Entry points that return nothing start a coroutine and log what it
 * throws.
 */
#include "app/app_lock/app_lock_service.h"

#include "app/app_lock/app_lock_platform_auth.h"
#include "app/utils/device_owner_authentication.h"
#include "app/utils/worker_task.h"
#include "core/crypto/secure_bytes.h"
#include "core/log.h"
#include "core/settings/app_lock_password_store.h"

namespace ostrel {
namespace {

// The password travels to the worker as UTF-8 bytes and is wiped there.
template <class Fn>
QCoro::Task<bool> withPasswordOnWorker(QString password, Fn fn) {
  QByteArray utf8 = password.toUtf8();
  auto bytes = std::make_shared<SecureBytes>(
      ByteView(reinterpret_cast<const std::uint8_t*>(utf8.constData()), std::size_t(utf8.size())));
  secureWipe(utf8.data(), std::size_t(utf8.size()));
  auto job = [bytes, fn = std::move(fn)]() mutable {
    // `fn` gets a view into `bytes` and must not keep it: the bytes are wiped before the result
    // goes back.
    const std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
    const bool result = fn(text);
    bytes->wipe();
    return result;
  };
  QCoro::Task<bool> task = runOnWorker(std::move(job));
  co_return co_await std::move(task);
}

}  // namespace

AppLockService::AppLockService(Dependencies dependencies, QObject* parent)
    : QObject(parent), d_(std::move(dependencies)) {}

AppLockService::~AppLockService() = default;

void AppLockService::setDependencies(Dependencies dependencies) {
  d_ = std::move(dependencies);
  // The new key store may give another answer than the old one.
  hasPasswordCache_.reset();
}

void AppLockService::setLocked(bool locked) {
  // Unlocking does not set the flag here, because applyLockConfig also unlocks when there is no
  // password and nobody proved anything. The unlock methods set it themselves.
  if (locked) unlockedSinceLock_ = false;
  isLocked_.set(locked);
}

int AppLockService::autoLockMinutes() const {
  const std::shared_ptr<Settings> settings = d_.settings ? d_.settings() : nullptr;
  return settings ? settings->appLockAutoLockMinutes : Settings{}.appLockAutoLockMinutes;
}

bool AppLockService::localAuthEnabled() const {
  const std::shared_ptr<Settings> settings = d_.settings ? d_.settings() : nullptr;
  return settings ? settings->appLockLocalAuthEnabled : Settings{}.appLockLocalAuthEnabled;
}

QCoro::Task<bool> AppLockService::hasPassword() {
  // Only a successful answer is cached. After a failure the next call asks the store again, and a
  // success then also clears `storageUnavailable_`.
  if (hasPasswordCache_) co_return *hasPasswordCache_;
  const std::weak_ptr<bool> alive = alive_;
  const SecureKeyStore store = d_.keyStore;
  // Raises KeyStoreError through the future when the store cannot answer.
  auto job = [store] { return AppLockPasswordStore(store).hasPassword(); };
  QCoro::Task<bool> task = runOnWorker(std::move(job));
  const bool has = co_await std::move(task);
  if (!alive.expired()) {
    hasPasswordCache_ = has;
    storageUnavailable_.set(false);
  }
  co_return has;
}

QCoro::Task<bool> AppLockService::validatePassword(QString password) {
  const SecureKeyStore store = d_.keyStore;
  auto check = [store](std::string_view p) { return AppLockPasswordStore(store).validate(p); };
  QCoro::Task<bool> task = withPasswordOnWorker(password, std::move(check));
  co_return co_await std::move(task);
}

// False means that the input was refused: an empty or unequal new password, or a missing or wrong
// current one. A key store that fails throws instead.
QCoro::Task<bool> AppLockService::setPassword(QString newPassword, QString confirmation,
                                              std::optional<QString> currentPassword) {
  if (newPassword.isEmpty() || newPassword != confirmation) co_return false;
  const std::weak_ptr<bool> alive = alive_;
  // A password the first-run setup stored in this run and then failed to take
  // back is still the setup's own: its next try replaces it.
  const bool setupsOwn = firstRunPasswordLeft_;
  const bool stored = co_await hasPassword();
  // With a password stored and `setupsOwn` true this is false: no current password is asked for,
  // and the new one counts as a first-run password again, which discardFirstRunPassword can
  // remove.
  const bool existed = stored && !setupsOwn;
  if (existed) {
    if (!currentPassword || currentPassword->isEmpty()) co_return false;
    if (!co_await validatePassword(*currentPassword)) co_return false;
  }
  const SecureKeyStore store = d_.keyStore;
  auto write = [store](std::string_view p) {
    AppLockPasswordStore(store).write(p);
    return true;
  };
  QCoro::Task<bool> task = withPasswordOnWorker(newPassword, std::move(write));
  co_await std::move(task);
  // The password is already written, so the answer is true even when the service is gone.
  if (alive.expired()) co_return true;
  hasPasswordCache_ = true;
  firstRunPasswordLeft_ = false;
  // The current password was just checked, which counts as an unlock. A first password leaves the
  // flag alone until completeFirstRunSetup.
  if (existed) unlockedSinceLock_ = true;
  if (!existed) firstRunPasswordStored_ = true;
  co_return true;
}

QCoro::Task<bool> AppLockService::unlockWithPassword(QString password) {
  const std::weak_ptr<bool> alive = alive_;
  const bool ok = co_await validatePassword(password);
  if (!ok || alive.expired()) co_return ok;
  setLocked(false);
  unlockedSinceLock_ = true;
  // Idle time starts anew from the unlock, and the timer that auto-locking stops is armed again.
  resetLastActivity();
  co_return true;
}

QCoro::Task<bool> AppLockService::unlockWithLocalAuth(QString reason) {
  const std::weak_ptr<bool> alive = alive_;
  try {
    if (!localAuthEnabled()) co_return false;
    QCoro::Task<bool> checking = hasPassword();
    // Without a stored password the device owner is not even asked. Every failure in this block
    // answers false and leaves the lock as it was.
    if (!co_await std::move(checking) || !d_.platformAuth) co_return false;
    // This copy keeps the authenticator alive through the prompt, even if setDependencies replaces
    // it meanwhile.
    const std::shared_ptr<AppLockPlatformAuth> auth = d_.platformAuth;
    if (!co_await auth->authenticate(reason)) co_return false;
  } catch (const std::exception& e) {
    log::warn("applock", std::string("device-owner unlock failed: ") + e.what());
    co_return false;
  }
  if (alive.expired()) co_return true;
  setLocked(false);
  unlockedSinceLock_ = true;
  resetLastActivity();
  co_return true;
}

QCoro::Task<bool> AppLockService::isLocalAuthAvailable() {
  try {
    co_return d_.localAuthAvailable&& d_.localAuthAvailable();
  } catch (const std::exception&) {
    co_return false;
  }
}

QCoro::Task<> AppLockService::lockOnColdStart() {
  const std::weak_ptr<bool> alive = alive_;
  bool has = false;
  try {
    has = co_await hasPassword();
  } catch (const KeyStoreError&) {
    // Not knowing whether a password exists must not leave the app open.
    if (!alive.expired()) {
      setLocked(true);
      storageUnavailable_.set(true);
    }
    throw;
  }
  // Without a password the state stays as it is; this method never unlocks.
  if (has && !alive.expired()) setLocked(true);
}

void AppLockService::lock() {
  // Cleared at once, while the lock itself waits for the answer about the password.
  unlockedSinceLock_ = false;
  // `self` is a parameter and not a capture: a coroutine copies its parameters into its frame, but
  // captures live in the lambda object, which is gone after this statement while the coroutine may
  // still be suspended.
  [](AppLockService* self) -> QCoro::Task<> {
    try {
      co_await self->lockOnColdStart();
    } catch (const std::exception& e) {
      log::warn("applock", std::string("lock: ") + e.what());
    }
  }(this);
}

QCoro::Task<> AppLockService::applyLockConfig() {
  const std::weak_ptr<bool> alive = alive_;
  const bool has = co_await hasPassword();
  if (alive.expired()) co_return;
  if (has) {
    resetLastActivity();
  } else {
    stopAutoLockTimer();
    // With no password left, nothing could open the lock screen, so it is lifted.
    if (isLocked_.value()) setLocked(false);
  }
}

void AppLockService::resetLastActivity() {
  lastActivityMs_ = d_.clock->monotonicMs();
  [](AppLockService* self) -> QCoro::Task<> {
    try {
      co_await self->scheduleAutoLockCheck();
    } catch (const std::exception& e) {
      log::warn("applock", std::string("auto-lock: ") + e.what());
    }
  }(this);
}

QCoro::Task<> AppLockService::scheduleAutoLockCheck() {
  // The old timer goes first, so that a limit of zero or a missing password leaves none running.
  autoLockTimer_.reset();
  const int minutes = autoLockMinutes();
  const std::weak_ptr<bool> alive = alive_;
  const bool has = co_await hasPassword();
  if (alive.expired() || minutes <= 0 || !has) co_return;
  // Whichever schedule arms last replaces any timer armed meanwhile.
  autoLockTimer_ = d_.timers->every(kAutoLockTick, [this, minutes] {
    [](AppLockService* self, int m) -> QCoro::Task<> {
      try {
        co_await self->autoLockTick(m);
      } catch (const std::exception& e) {
        log::warn("applock", std::string("auto-lock: ") + e.what());
      }
    }(this, minutes);
  });
}

bool AppLockService::idleFor(int minutes) const {
  if (!lastActivityMs_) return false;
  // Whole minutes, truncated.
  return (d_.clock->monotonicMs() - *lastActivityMs_) / 60'000 >= minutes;
}

QCoro::Task<> AppLockService::autoLockTick(int minutes) {
  if (isLocked_.value()) co_return;
  const std::weak_ptr<bool> alive = alive_;
  const bool has = co_await hasPassword();
  if (alive.expired()) co_return;
  if (!has) {
    // The password was removed since the timer was armed, so there is nothing left to lock with.
    stopAutoLockTimer();
    co_return;
  }
  if (!idleFor(minutes)) co_return;
  co_await lockOnColdStart();
  if (!alive.expired()) stopAutoLockTimer();
}

void AppLockService::onAppPaused() {
  [](AppLockService* self) -> QCoro::Task<> {
    try {
      co_await self->onAppPausedAsync();
    } catch (const std::exception& e) {
      log::warn("applock", std::string("pause: ") + e.what());
    }
  }(this);
}

QCoro::Task<> AppLockService::onAppPausedAsync() {
  const int minutes = autoLockMinutes();
  // Needed before idleFor: with a limit of 0 it would be true for any recorded activity, and each
  // pause would lock although auto-lock is off.
  if (minutes <= 0) co_return;
  const std::weak_ptr<bool> alive = alive_;
  if (!co_await hasPassword() || alive.expired()) co_return;
  // Pausing alone does not lock. It only checks the limit right away instead of waiting for the
  // next tick.
  if (idleFor(minutes)) co_await lockOnColdStart();
}

void AppLockService::stopAutoLockTimer() { autoLockTimer_.reset(); }

QCoro::Task<> AppLockService::cancelLocalAuth() {
  if (d_.platformAuth) {
    const std::shared_ptr<AppLockPlatformAuth> auth = d_.platformAuth;
    co_await auth->cancel();
  }
}

QCoro::Task<bool> AppLockService::isForeignAppForeground() {
  if (!d_.platformAuth) co_return false;
  const std::shared_ptr<AppLockPlatformAuth> auth = d_.platformAuth;
  co_return co_await auth->isForeignAppForeground();
}

void AppLockService::completeFirstRunSetup() {
  unlockedSinceLock_ = true;
  // From here on the password is no longer the setup's: discardFirstRunPassword does nothing, and
  // setPassword asks for the current one.
  firstRunPasswordStored_ = false;
  firstRunPasswordLeft_ = false;
}

QCoro::Task<> AppLockService::discardFirstRunPassword() {
  if (!firstRunPasswordStored_) co_return;
  const std::weak_ptr<bool> alive = alive_;
  const SecureKeyStore store = d_.keyStore;
  auto job = [store] { AppLockPasswordStore(store).remove(); };
  // Until the entries are gone, the cache must not say "no password".
  hasPasswordCache_.reset();
  QCoro::Task<> task = runOnWorker(std::move(job));
  try {
    co_await std::move(task);
  } catch (const std::exception&) {
    // `firstRunPasswordStored_` stays true as well, so the removal can be tried again, while
    // setPassword may overwrite what was left behind.
    if (!alive.expired()) firstRunPasswordLeft_ = true;
    throw;
  }
  if (alive.expired()) co_return;
  firstRunPasswordStored_ = false;
  hasPasswordCache_ = false;
}

}  // namespace ostrel

#include "moc_app_lock_service.cpp"
