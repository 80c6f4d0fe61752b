#pragma once

#include <chrono>
#include <functional>
#include <memory>

namespace ostrel {

// Periodic ticks (the auto-lock check, the lock screen's focus poll) and
// one-shot delays (the signalling reconnect), apart from the Clock that tells
// the time, so tests fire them as their clock moves.
class PeriodicTimers {
 public:
  // Runs its tick until it is dropped.
  class Timer {
   public:
    virtual ~Timer() = default;
  };

  virtual ~PeriodicTimers() = default;
  // Calls `tick` every `interval` on the UI thread until the timer is dropped.
  virtual std::unique_ptr<Timer> every(std::chrono::milliseconds interval, std::function<void()> tick) = 0;
  // Calls `fire` once after `delay` on the UI thread, unless dropped first.
  virtual std::unique_ptr<Timer> once(std::chrono::milliseconds delay, std::function<void()> fire) = 0;

  // QTimer on the event loop.
  static std::shared_ptr<PeriodicTimers> eventLoop();
};

}  // namespace ostrel
