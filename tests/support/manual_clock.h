#pragma once

#include <cstdint>

#include "core/utils/clock.h"

namespace ostrel::testing {

// Time that moves only when the test says so; with a step, every wall-clock
// reading first moves it on by that much (distinct times for each record).
class ManualClock final : public Clock {
 public:
  explicit ManualClock(std::int64_t startMs = 1'700'000'000'000, std::int64_t stepPerReadMs = 0)
      : now_(startMs), step_(stepPerReadMs) {}

  std::int64_t nowMs() const override {
    now_ += step_;
    monotonic_ += step_;
    return now_;
  }
  std::int64_t monotonicMs() const override { return monotonic_; }

  // The last wall-clock reading, without a step.
  std::int64_t peekMs() const { return now_; }
  void set(std::int64_t nowMs) { now_ = nowMs; }
  void advance(std::int64_t ms) {
    now_ += ms;
    monotonic_ += ms;
  }

 private:
  mutable std::int64_t now_;
  mutable std::int64_t monotonic_ = 0;
  std::int64_t step_;
};

}  // namespace ostrel::testing
