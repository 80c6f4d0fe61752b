/*
 * Keeps one process-wide flag, clear at start, in an atomic so threads can share it.
 */
#include "core/settings/writes_blocked.h"

#include <atomic>

namespace ostrel {
namespace {
std::atomic<bool> blocked{false};
}

bool writesBlocked() noexcept { return blocked.load(); }
void blockWrites() noexcept { blocked.store(true); }
void unblockWritesForTesting() noexcept { blocked.store(false); }

}  // namespace ostrel
