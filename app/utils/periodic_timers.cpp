#include "app/utils/periodic_timers.h"

#include <QTimer>

namespace ostrel {
namespace {

class QtTimer : public PeriodicTimers::Timer {
 public:
  QtTimer(std::chrono::milliseconds interval, std::function<void()> tick, bool singleShot = false)
      : timer_(new QTimer()) {
    timer_->setSingleShot(singleShot);
    QObject::connect(timer_, &QTimer::timeout, timer_, std::move(tick));
    timer_->start(interval);
  }
  // A tick may drop its own timer: the QTimer goes once its signal is done.
  ~QtTimer() override {
    timer_->stop();
    timer_->disconnect();
    timer_->deleteLater();
  }
  QtTimer(const QtTimer&) = delete;
  QtTimer& operator=(const QtTimer&) = delete;

 private:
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
