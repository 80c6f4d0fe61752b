#pragma once

#include <QCoro/QCoroTask>
#include <functional>
#include <memory>
#include <optional>

#include "app/utils/periodic_timers.h"
#include "core/utils/clock.h"

namespace ostrel {

// The application's lifecycle as the lock screen sees it.
enum class AppLifecycleState { none, resumed, inactive, hidden, paused, detached };

AppLifecycleState lifecycleStateOf(Qt::ApplicationState state);

// Whether the user has left the application: hidden, paused or detached
// always; inactive only when another program is in front (an inactive window
// under our own authentication prompt has not been left).
bool appLockUserSwitchedAway(bool foreignAppForeground, AppLifecycleState state);

// When the lock screen starts a device-owner prompt by itself: once each time
// the window regains the focus while locked with device unlock on, and not
// again when the user comes back less than 800 ms after leaving a prompt.
class AppLockFocusAuth {
 public:
  static constexpr std::chrono::milliseconds kQuickReturn{800};

  struct Functions {
    std::function<bool()> isLocked;
    std::function<bool()> isDeviceUnlockEnabled;
    std::function<QCoro::Task<bool>()> authenticate;
    std::function<void()> cancel;
    const Clock* clock = &Clock::system();
  };
  explicit AppLockFocusAuth(Functions functions) : f_(std::move(functions)) {}

  void handle(bool foreignAppForeground, AppLifecycleState state);
  void onFocused();
  void onLeft(bool inactiveFocusLoss = false);

  bool isPrompting() const { return prompting_; }

 private:
  bool withinQuickReturn() const;
  void ensurePrompt();
  QCoro::Task<> runPrompt();

  Functions f_;
  bool focused_ = false;
  bool suppressed_ = false;
  bool prompting_ = false;
  bool cancelRequested_ = false;
  std::optional<std::int64_t> leftAtMs_;  // monotonic
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// The lock screen's driver of AppLockFocusAuth: runs after the first frame,
// at every lifecycle change and every 300 ms while it exists. An inactive
// state asks whether another program is in front; an answer that arrives
// after a newer run started is dropped. Dropping the driver cancels a
// running prompt.
class AppLockFocusDriver {
 public:
  static constexpr std::chrono::milliseconds kPollInterval{300};

  AppLockFocusDriver(AppLockFocusAuth& focusAuth, PeriodicTimers& timers,
                     std::function<AppLifecycleState()> lifecycleState,
                     std::function<QCoro::Task<bool>()> isForeignAppForeground);
  ~AppLockFocusDriver();

  // One run of the driver (also what the poll does).
  QCoro::Task<> sync();

 private:
  AppLockFocusAuth& focusAuth_;
  std::function<AppLifecycleState()> lifecycleState_;
  std::function<QCoro::Task<bool>()> isForeignAppForeground_;
  std::uint64_t generation_ = 0;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  std::unique_ptr<PeriodicTimers::Timer> poll_;
};

}  // namespace ostrel
