#pragma once

// One lock per vault folder in this process. A save holds it while it
// replaces the vault file and deletes the files the save let go; a merge
// holds it from its first copied attachment to its last deletion; the sweep
// of leftovers holds it while it reads the names the vault file holds and
// deletes what none of them is. So a sweep never decides on a vault file a
// save or a merge is about to replace. Its holder's thread takes it again
// without waiting (a merge saves). The folder is known by its device and
// inode, so a rename or another spelling of its path is the same folder.
// Process-wide, like the files in flight (in_flight_files.h). Thread-safe.

#include <filesystem>
#include <memory>
#include <mutex>

namespace ostrel {

namespace detail {
struct VaultFolderState;
}

class VaultFolderLock {
 public:
  // Waits for the folder.
  explicit VaultFolderLock(const std::filesystem::path& folder);
  // Does not wait: ownsLock() tells whether the folder was free.
  VaultFolderLock(const std::filesystem::path& folder, std::try_to_lock_t);
  ~VaultFolderLock();
  VaultFolderLock(const VaultFolderLock&) = delete;
  VaultFolderLock& operator=(const VaultFolderLock&) = delete;

  bool ownsLock() const noexcept { return owns_; }

 private:
  std::shared_ptr<detail::VaultFolderState> state_;
  bool owns_ = false;
};

// The folder counts as being merged into for the guard's life: a vault
// opened for the UI meanwhile holds an older document than the merge will
// save.
class VaultFolderMerge {
 public:
  explicit VaultFolderMerge(const std::filesystem::path& folder);
  ~VaultFolderMerge();
  VaultFolderMerge(const VaultFolderMerge&) = delete;
  VaultFolderMerge& operator=(const VaultFolderMerge&) = delete;

 private:
  std::shared_ptr<detail::VaultFolderState> state_;
};

bool isVaultFolderBeingMerged(const std::filesystem::path& folder);

}  // namespace ostrel
