/*
 * Keeps one process-wide count of holders per path under a mutex, so a name is in flight from its
 * first mark until as many settles have followed.
 */
#include "core/utils/in_flight_files.h"

#include <mutex>
#include <string>
#include <unordered_map>

namespace ostrel {
namespace fs = std::filesystem;

namespace {

struct Registry {
  std::mutex mutex;
  // A count, so that two holders of one name (two editors of one item) both settle it.
  std::unordered_map<std::string, int> counts;
};

Registry& registry() {
  static Registry instance;
  return instance;
}

// Purely textual, so the file need not exist and links are not resolved: "a/../b" and "b" give one
// key. A relative path must be settled under the same working directory it was marked in.
std::string key(const fs::path& path) {
  std::error_code ec;
  fs::path absolute = fs::absolute(path, ec);
  if (ec) absolute = path;
  return absolute.lexically_normal().string();
}

}  // namespace

void markInFlight(const fs::path& path) {
  Registry& r = registry();
  const std::string k = key(path);
  const std::lock_guard lock(r.mutex);
  ++r.counts[k];
}

void settleInFlight(const fs::path& path) noexcept {
  try {
    Registry& r = registry();
    const std::string k = key(path);
    const std::lock_guard lock(r.mutex);
    auto it = r.counts.find(k);
    // Two marks need two settles: 2 drops to 1 and stays, then 0 erases the entry, since
    // isInFlight tests only for presence. Settling an unknown path does nothing.
    if (it != r.counts.end() && --it->second <= 0) r.counts.erase(it);
  } catch (...) {
  }
}

bool isInFlight(const fs::path& path) {
  Registry& r = registry();
  const std::string k = key(path);
  const std::lock_guard lock(r.mutex);
  return r.counts.contains(k);
}

}  // namespace ostrel
