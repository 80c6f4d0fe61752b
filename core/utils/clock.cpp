#include "core/utils/clock.h"

#include <time.h>

#include <chrono>

namespace ostrel {
namespace {

class SystemClock final : public Clock {
 public:
  std::int64_t nowMs() const override {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
  }
  std::int64_t monotonicMs() const override {
#ifdef CLOCK_BOOTTIME
    // The monotonic clock stops while the machine is suspended; an idle
    // deadline (the auto-lock) must count that time too.
    timespec now{};
    if (clock_gettime(CLOCK_BOOTTIME, &now) == 0)
      return std::int64_t(now.tv_sec) * 1000 + std::int64_t(now.tv_nsec) / 1'000'000;
#endif
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
  }
};

}  // namespace

const Clock& Clock::system() noexcept {
  static const SystemClock clock;
  return clock;
}

}  // namespace ostrel
