/*
 * Maps each folder to one shared state, a recursive mutex and a merge count, through a
 * process-wide table. Locks and merge marks own the state, while the table holds only weak
 * references, so a state goes with its last user. The table's own mutex covers just the lookup and
 * is free again before a folder's mutex is waited for.
 */
#include "core/vault/vault_folder_lock.h"

#include <sys/stat.h>

#include <atomic>
#include <string>
#include <unordered_map>

namespace ostrel {
namespace fs = std::filesystem;

namespace detail {
struct VaultFolderState {
  std::recursive_mutex mutex;
  std::atomic<int> merges{0};
};
}  // namespace detail

namespace {

struct Registry {
  std::mutex mutex;
  // An entry lives while a lock or a merge mark holds it.
  std::unordered_map<std::string, std::weak_ptr<detail::VaultFolderState>> states;
};

Registry& registry() {
  static Registry instance;
  return instance;
}

std::string keyOf(const fs::path& folder) {
  struct stat st {};
  if (::stat(folder.c_str(), &st) == 0) return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
  // A folder not there (yet) is known by its path.
  std::error_code ec;
  fs::path absolute = fs::absolute(folder, ec);
  if (ec) absolute = folder;
  return "path:" + absolute.lexically_normal().string();
}

std::shared_ptr<detail::VaultFolderState> stateOf(const fs::path& folder, bool create) {
  const std::string key = keyOf(folder);
  Registry& r = registry();
  const std::lock_guard lock(r.mutex);
  if (const auto it = r.states.find(key); it != r.states.end()) {
    if (auto state = it->second.lock()) return state;
    r.states.erase(it);
  }
  if (!create) return nullptr;
  // Dropped here, whenever a new state is made, so entries of folders no longer in use do not pile
  // up.
  std::erase_if(r.states, [](const auto& entry) { return entry.second.expired(); });
  auto state = std::make_shared<detail::VaultFolderState>();
  r.states.emplace(key, state);
  return state;
}

}  // namespace

VaultFolderLock::VaultFolderLock(const fs::path& folder) : state_(stateOf(folder, true)) {
  state_->mutex.lock();
  owns_ = true;
}

// state_ is declared before owns_ and so is set first. The mutex being recursive, this also
// succeeds on a thread that already holds the folder.
VaultFolderLock::VaultFolderLock(const fs::path& folder, std::try_to_lock_t)
    : state_(stateOf(folder, true)), owns_(state_->mutex.try_lock()) {}

VaultFolderLock::~VaultFolderLock() {
  if (owns_) state_->mutex.unlock();
}

VaultFolderMerge::VaultFolderMerge(const fs::path& folder) : state_(stateOf(folder, true)) { ++state_->merges; }

VaultFolderMerge::~VaultFolderMerge() { --state_->merges; }

bool isVaultFolderBeingMerged(const fs::path& folder) {
  // Asking creates no state: no entry means no merge.
  const auto state = stateOf(folder, false);
  return state && state->merges > 0;
}

}  // namespace ostrel
