#include "app/utils/periodic_timers.h"

#include <QTimer>

namespace ostrel {
namespace {

class QtTimer : public PeriodicTimers::Timer {
 public:
  QtTimer(std::chrono::milliseconds interval, std::function<void()> tick) {
    QObject::connect(&timer_, &QTimer::timeout, &timer_, std::move(tick));
    timer_.start(interval);
  }

 private:
  QTimer timer_;
};

class EventLoopTimers : public PeriodicTimers {
 public:
  std::unique_ptr<Timer> every(std::chrono::milliseconds interval, std::function<void()> tick) override {
    return std::make_unique<QtTimer>(interval, std::move(tick));
  }
};

}  // namespace

std::shared_ptr<PeriodicTimers> PeriodicTimers::eventLoop() {
  static const std::shared_ptr<PeriodicTimers> timers = std::make_shared<EventLoopTimers>();
  return timers;
}

}  // namespace ostrel
