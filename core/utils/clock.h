#pragma once

// The program's one source of time. Everything that records or measures time
// reads it through a Clock it was given, so tests can hold time still or move
// it on (tests/support/manual_clock.h).

#include <cstdint>

namespace ostrel {

class Clock {
 public:
  virtual ~Clock() = default;
  // Wall-clock milliseconds since the Unix epoch: what is stored and shown.
  virtual std::int64_t nowMs() const = 0;
  // Milliseconds from an arbitrary start that never goes back and goes on
  // while the machine is suspended: for intervals.
  virtual std::int64_t monotonicMs() const = 0;

  // The system's clocks; lives for the whole process.
  static const Clock& system() noexcept;
};

}  // namespace ostrel
