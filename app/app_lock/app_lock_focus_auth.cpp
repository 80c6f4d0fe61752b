/*
 * Decides when the lock screen asks for the device owner and when it takes that prompt back. The
 * driver samples the lifecycle state, asks about other programs if the window is inactive, and
 * feeds `handle`, which calls onFocused, onLeft or neither. These two set the flags that guard
 * runPrompt, so repeated polls in the same state do not open prompt after prompt.
 */
#include "app/app_lock/app_lock_focus_auth.h"

#include "core/log.h"

namespace ostrel {

AppLifecycleState lifecycleStateOf(Qt::ApplicationState state) {
  switch (state) {
    case Qt::ApplicationActive:
      return AppLifecycleState::resumed;
    case Qt::ApplicationInactive:
      return AppLifecycleState::inactive;
    case Qt::ApplicationHidden:
      return AppLifecycleState::hidden;
    case Qt::ApplicationSuspended:
      return AppLifecycleState::paused;
  }
  return AppLifecycleState::none;
}

bool appLockUserSwitchedAway(bool foreignAppForeground, AppLifecycleState state) {
  switch (state) {
    case AppLifecycleState::hidden:
    case AppLifecycleState::paused:
    case AppLifecycleState::detached:
      return true;
    case AppLifecycleState::inactive:
      return foreignAppForeground;
    case AppLifecycleState::resumed:
    case AppLifecycleState::none:
      return false;
  }
  return false;
}

// Inactive without another program in front calls neither branch: the flags stay as they are, so a
// prompt that takes the focus from our window does not cancel itself.
void AppLockFocusAuth::handle(bool foreignAppForeground, AppLifecycleState state) {
  if (appLockUserSwitchedAway(foreignAppForeground, state))
    onLeft(state == AppLifecycleState::inactive);
  else if (state == AppLifecycleState::resumed)
    onFocused();
}

bool AppLockFocusAuth::withinQuickReturn() const {
  // Left at 10,000 ms, a return at 10,799 is quick and one at 10,800 is not.
  return leftAtMs_.has_value() && f_.clock->monotonicMs() - *leftAtMs_ < kQuickReturn.count();
}

void AppLockFocusAuth::onFocused() {
  focused_ = true;
  // A prompt still open on return outlived the cancel sent on leaving: it is
  // the user's again, and its answer ends the flow.
  if (prompting_) cancelRequested_ = false;
  if (withinQuickReturn()) {
    suppressed_ = true;
    return;
  }
  leftAtMs_.reset();
  ensurePrompt();
}

void AppLockFocusAuth::onLeft(bool inactiveFocusLoss) {
  focused_ = false;
  suppressed_ = false;
  // False once a cancel is out, so further calls while the user is away do not send a second one.
  const bool running = prompting_ && !cancelRequested_;
  if (running && inactiveFocusLoss)
    leftAtMs_ = f_.clock->monotonicMs();
  else if (!running)
    leftAtMs_.reset();
  if (running) {
    cancelRequested_ = true;
    if (f_.cancel) f_.cancel();
  }
}

void AppLockFocusAuth::ensurePrompt() {
  if (prompting_ || suppressed_ || !focused_) return;
  if (f_.isLocked() && f_.isDeviceUnlockEnabled()) runPrompt();
}

QCoro::Task<> AppLockFocusAuth::runPrompt() {
  if (prompting_ || suppressed_ || !focused_ || !f_.isLocked() || !f_.isDeviceUnlockEnabled()) co_return;
  // Set before the await, so that polls during the prompt and after its answer start no other.
  // Only onLeft clears it, which makes leaving the condition for a new prompt.
  suppressed_ = true;
  prompting_ = true;
  cancelRequested_ = false;
  const std::weak_ptr<bool> alive = alive_;
  try {
    co_await f_.authenticate();
  } catch (const std::exception& e) {
    log::warn("applock", std::string("device-owner prompt failed: ") + e.what());
  }
  // The object may be gone by the time the prompt ends, so no member is touched before this check.
  if (alive.expired()) co_return;
  // Only a prompt closed because the user left is asked again on return;
  // the user's own answer (Cancel among them) ends the flow, also when a
  // cancel sent on leaving never reached the prompt.
  const bool closedOnLeaving = cancelRequested_;
  prompting_ = false;
  cancelRequested_ = false;
  if (!closedOnLeaving) suppressed_ = true;
  // After a cancel with the user still away, `suppressed_` is clear here, and the next onFocused
  // can ask again.
  if (!focused_ || suppressed_) co_return;
  // The user left and came back while the prompt ran.
  if (f_.isLocked() && f_.isDeviceUnlockEnabled()) {
    if (withinQuickReturn())
      suppressed_ = true;
    else
      ensurePrompt();
  }
}

AppLockFocusDriver::AppLockFocusDriver(AppLockFocusAuth& focusAuth, PeriodicTimers& timers,
                                       std::function<AppLifecycleState()> lifecycleState,
                                       std::function<QCoro::Task<bool>()> isForeignAppForeground)
    : focusAuth_(focusAuth),
      lifecycleState_(std::move(lifecycleState)),
      isForeignAppForeground_(std::move(isForeignAppForeground)) {
  poll_ = timers.every(kPollInterval, [this] { sync(); });
}

AppLockFocusDriver::~AppLockFocusDriver() {
  // The poll stops first, so that no timed run follows the cancel below. `focusAuth_` has to
  // outlive the driver, as it is still used here.
  poll_.reset();
  focusAuth_.onLeft();
}

QCoro::Task<> AppLockFocusDriver::sync() {
  // If run 4 is waiting for its answer when run 5 sees a resumed window, run 5 acts at once and
  // run 4 later finds the number 5 and drops out.
  const std::uint64_t mine = ++generation_;
  const AppLifecycleState state = lifecycleState_();
  if (state != AppLifecycleState::inactive) {
    focusAuth_.handle(false, state);
    co_return;
  }
  const std::weak_ptr<bool> alive = alive_;
  const bool foreign = co_await isForeignAppForeground_();
  if (alive.expired() || generation_ != mine) co_return;
  focusAuth_.handle(foreign, state);
}

}  // namespace ostrel
