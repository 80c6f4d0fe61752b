/*
 * Keeps time standing still until advance() is called, then replays the periodic ticks due in that
 * span. every() gives the caller a handle that owns the timer's entry; the clock holds only a weak
 * reference, so dropping the handle ends the timer.
 */
#pragma once

#include <map>
#include <memory>

#include "app/utils/monotonic_clock.h"

namespace ostrel::testing {

// A clock the test moves: advance() fires every timer that falls due, in
// time order, each at its own due time.
class FakeMonotonicClock : public MonotonicClock {
 public:
  TimePoint now() const override { return now_; }

  std::unique_ptr<Timer> every(std::chrono::milliseconds interval, std::function<void()> tick) override {
    auto state = std::make_shared<Entry>(Entry{interval, now_ + interval, std::move(tick), true});
    timers_.push_back(state);
    return std::make_unique<Handle>(state);
  }

  void advance(std::chrono::milliseconds by) {
    const TimePoint end = now_ + by;
    for (;;) {
      std::shared_ptr<Entry> next;
      // The search starts afresh after each tick, since a tick may add or drop timers. Timers of 2
      // s and 3 s advanced by 6 s fire at 2, 3, 4, 6 and 6; on a tie the one registered first goes
      // first.
      for (const auto& weak : timers_) {
        auto t = weak.lock();
        if (t && t->live && t->due <= end && (!next || t->due < next->due)) next = t;
      }
      if (!next) break;
      now_ = next->due;
      next->due += next->interval;
      auto tick = next->tick;  // the tick may drop its own timer
      tick();
    }
    now_ = end;
  }

  int liveTimers() const {
    int n = 0;
    for (const auto& weak : timers_) {
      auto t = weak.lock();
      n += t && t->live ? 1 : 0;
    }
    return n;
  }

 private:
  struct Entry {
    std::chrono::milliseconds interval;
    TimePoint due;
    std::function<void()> tick;
    bool live;
  };
  struct Handle : Timer {
    explicit Handle(std::shared_ptr<Entry> e) : entry(std::move(e)) {}
    // advance() may still hold the entry while its tick drops the handle, so this flag marks the
    // stop at once.
    ~Handle() override { entry->live = false; }
    std::shared_ptr<Entry> entry;
  };

  TimePoint now_{std::chrono::hours(1)};
  std::vector<std::weak_ptr<Entry>> timers_;
};

}  // namespace ostrel::testing
