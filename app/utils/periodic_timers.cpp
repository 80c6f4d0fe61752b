#include "app/utils/periodic_timers.h"

#include <QTimer>
#include <memory>

namespace ostrel {
namespace {

class QtTimer : public PeriodicTimers::Timer {
 public:
  QtTimer(std::chrono::milliseconds interval, std::function<void()> tick, bool singleShot = false)
      : timer_(new QTimer()) {
    timer_->setSingleShot(singleShot);
    QObject::connect(timer_, &QTimer::timeout, timer_, [running = running_, tick = std::move(tick)] {
      ++*running;
      tick();
      --*running;
    });
    timer_->start(interval);
  }
  // A tick may drop its own timer: its QTimer then goes once the signal is
  // done. Anywhere else it goes at once, since a deferred delete would never
  // run when the event loop has already ended (a root torn down at exit).
  ~QtTimer() override {
    timer_->stop();
    if (*running_ > 0) {
      timer_->disconnect();
      timer_->deleteLater();
    } else {
      delete timer_;
    }
  }
  QtTimer(const QtTimer&) = delete;
  QtTimer& operator=(const QtTimer&) = delete;

 private:
  // Shared with the tick, which outlives this object when it drops it.
  std::shared_ptr<int> running_ = std::make_shared<int>(0);
  QTimer* timer_;
};

class EventLoopTimers : public PeriodicTimers {
 public:
  std::unique_ptr<Timer> every(std::chrono::milliseconds interval, std::function<void()> tick) override {
    return std::make_unique<QtTimer>(interval, std::move(tick));
  }
  std::unique_ptr<Timer> once(std::chrono::milliseconds delay, std::function<void()> fire) override {
    return std::make_unique<QtTimer>(delay, std::move(fire), true);
  }
};

}  // namespace

std::shared_ptr<PeriodicTimers> PeriodicTimers::eventLoop() {
  static const std::shared_ptr<PeriodicTimers> timers = std::make_shared<EventLoopTimers>();
  return timers;
}

}  // namespace ostrel
