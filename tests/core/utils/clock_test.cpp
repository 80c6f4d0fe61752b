#include "core/utils/clock.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <optional>

namespace ostrel {
namespace {

constexpr int kClockNoTimeNamespace = 77;

std::int64_t clockMs(clockid_t id) {
  timespec now{};
  clock_gettime(id, &now);
  return std::int64_t(now.tv_sec) * 1000 + now.tv_nsec / 1'000'000;
}

// In a child, inside a new time namespace whose boot-time clock runs
// `suspendedSeconds` ahead of its monotonic clock (as on a machine that was
// suspended that long), how far the system clock's intervals are ahead of
// CLOCK_MONOTONIC, in whole seconds; nullopt where time namespaces are not
// open to this process.
std::optional<int> intervalLeadAfterSuspend(int suspendedSeconds) {
  const pid_t child = fork();
  if (child < 0) return std::nullopt;
  if (child == 0) {
    // The offsets apply to the children created after this, never to the
    // caller itself.
    if (unshare(CLONE_NEWTIME) != 0) _exit(kClockNoTimeNamespace);
    const int offsets = open("/proc/self/timens_offsets", O_WRONLY);
    if (offsets < 0) _exit(kClockNoTimeNamespace);
    char line[64];
    const int length = std::snprintf(line, sizeof line, "boottime %d 0\n", suspendedSeconds);
    if (write(offsets, line, std::size_t(length)) != length) _exit(kClockNoTimeNamespace);
    close(offsets);
    const pid_t measuring = fork();
    if (measuring < 0) _exit(kClockNoTimeNamespace);
    if (measuring == 0) {
      const std::int64_t lead = Clock::system().monotonicMs() - clockMs(CLOCK_MONOTONIC);
      _exit(int(std::min<std::int64_t>(std::max<std::int64_t>(lead / 1000, 0), 60)));
    }
    int status = 0;
    if (waitpid(measuring, &status, 0) != measuring || !WIFEXITED(status)) _exit(kClockNoTimeNamespace);
    _exit(WEXITSTATUS(status));
  }
  int status = 0;
  if (waitpid(child, &status, 0) != child || !WIFEXITED(status)) return std::nullopt;
  if (WEXITSTATUS(status) == kClockNoTimeNamespace) return std::nullopt;
  return WEXITSTATUS(status);
}

TEST(SystemClockTest, IntervalsGoOnWhileTheMachineIsSuspended) {
  // An idle deadline (the auto-lock) measured on a clock that stops during
  // suspend would leave the program open after a night with the lid shut.
  const std::optional<int> lead = intervalLeadAfterSuspend(45);
  if (!lead) GTEST_SKIP() << "no time namespace for this process (needs CAP_SYS_ADMIN and Linux 5.6)";
  EXPECT_GE(*lead, 44);
  EXPECT_LE(*lead, 46);
}

}  // namespace
}  // namespace ostrel
