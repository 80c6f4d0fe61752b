#pragma once

#include <QObject>
#include <chrono>
#include <functional>
#include <memory>

namespace ostrel {

// Monotonic time and periodic timers, so idle times and polls do not jump
// with the wall clock, and tests advance them by hand.
class MonotonicClock {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;

  // Runs its tick until it is dropped.
  class Timer {
   public:
    virtual ~Timer() = default;
  };

  virtual ~MonotonicClock() = default;
  virtual TimePoint now() const = 0;
  // Calls `tick` every `interval` on the UI thread until the timer is dropped.
  virtual std::unique_ptr<Timer> every(std::chrono::milliseconds interval, std::function<void()> tick) = 0;

  // The steady clock with QTimer.
  static std::shared_ptr<MonotonicClock> system();
};

}  // namespace ostrel
