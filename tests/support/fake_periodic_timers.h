#pragma once

#include <chrono>
#include <memory>
#include <vector>

#include "app/utils/periodic_timers.h"
#include "tests/support/manual_clock.h"

namespace ostrel::testing {

// Timers driven by a ManualClock: advance() moves the clock and fires every
// timer that falls due, in time order, each at its own due time (a one-shot
// timer once).
class FakePeriodicTimers : public PeriodicTimers {
 public:
  explicit FakePeriodicTimers(ManualClock& clock) : clock_(clock) {}

  std::unique_ptr<Timer> every(std::chrono::milliseconds interval, std::function<void()> tick) override {
    auto state = std::make_shared<Entry>(
        Entry{interval.count(), clock_.monotonicMs() + interval.count(), std::move(tick), true, false});
    timers_.push_back(state);
    return std::make_unique<Handle>(state);
  }

  std::unique_ptr<Timer> once(std::chrono::milliseconds delay, std::function<void()> fire) override {
    auto state = std::make_shared<Entry>(
        Entry{delay.count(), clock_.monotonicMs() + delay.count(), std::move(fire), true, true});
    timers_.push_back(state);
    return std::make_unique<Handle>(state);
  }

  // Timers still to fire.
  int pending() const {
    int n = 0;
    for (const auto& weak : timers_)
      if (auto t = weak.lock(); t && t->live) ++n;
    return n;
  }

  void advance(std::chrono::milliseconds by) {
    const std::int64_t end = clock_.monotonicMs() + by.count();
    for (;;) {
      std::shared_ptr<Entry> next;
      for (const auto& weak : timers_) {
        auto t = weak.lock();
        if (t && t->live && t->due <= end && (!next || t->due < next->due)) next = t;
      }
      if (!next) break;
      clock_.advance(next->due - clock_.monotonicMs());
      next->due += next->interval;
      if (next->singleShot) next->live = false;
      auto tick = next->tick;  // the tick may drop its own timer
      tick();
    }
    clock_.advance(end - clock_.monotonicMs());
  }

 private:
  struct Entry {
    std::int64_t interval;
    std::int64_t due;
    std::function<void()> tick;
    bool live;
    bool singleShot;
  };
  struct Handle : Timer {
    explicit Handle(std::shared_ptr<Entry> e) : entry(std::move(e)) {}
    ~Handle() override { entry->live = false; }
    std::shared_ptr<Entry> entry;
  };

  ManualClock& clock_;
  std::vector<std::weak_ptr<Entry>> timers_;
};

}  // namespace ostrel::testing
