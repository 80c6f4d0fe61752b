/*
 * Implements the clock with std::chrono::steady_clock and repeating QTimers. A timer object owns
 * its QTimer, so dropping it stops the ticks.
 */
#include "app/utils/monotonic_clock.h"

#include <QTimer>

namespace ostrel {
namespace {

class QtTimer : public MonotonicClock::Timer {
 public:
  QtTimer(std::chrono::milliseconds interval, std::function<void()> tick) {
    // The tick runs on the thread that created the timer, which needs a running Qt event loop.
    QObject::connect(&timer_, &QTimer::timeout, &timer_, std::move(tick));
    timer_.start(interval);
  }

 private:
  QTimer timer_;
};

class SteadyClock : public MonotonicClock {
 public:
  TimePoint now() const override { return std::chrono::steady_clock::now(); }
  std::unique_ptr<Timer> every(std::chrono::milliseconds interval, std::function<void()> tick) override {
    return std::make_unique<QtTimer>(interval, std::move(tick));
  }
};

}  // namespace

std::shared_ptr<MonotonicClock> MonotonicClock::system() {
  static const std::shared_ptr<MonotonicClock> clock = std::make_shared<SteadyClock>();
  return clock;
}

}  // namespace ostrel
