#include "core/backups/backup_location_turns.h"

#include <filesystem>

#include "core/backups/backup_storage_backend.h"
#include "core/utils/text.h"

namespace ostrel {

namespace {

// Where a location's files live, whatever id it was registered under.
std::string storageOf(const BackupLocation& location) {
  if (location.isLocal()) {
    std::string root = std::filesystem::path(location.rootPath).lexically_normal().string();
    while (root.size() > 1 && root.back() == '/') root.pop_back();
    return "local\n" + root;
  }
  if (location.isS3())
    return "s3\n" + location.endpoint + "\n" + location.bucket + "\n" +
           normalizeBackupRelativeKey(utils::trimText(location.prefix));
  return location.type + "\n" + location.id;
}

}  // namespace

std::shared_ptr<BackupLocationTurns::Slot> BackupLocationTurns::slotFor(const BackupLocation& location) const {
  const std::lock_guard lock(slotsMutex_);
  std::shared_ptr<Slot>& slot = slots_[storageOf(location)];
  if (!slot) slot = std::make_shared<Slot>();
  return slot;
}

BackupLocationTurns::Turn BackupLocationTurns::take(const BackupLocation& location) {
  std::shared_ptr<Slot> slot = slotFor(location);
  std::unique_lock lock(slot->turn, std::try_to_lock);
  if (!lock.owns_lock()) {
    ++slot->waiting;
    lock.lock();
    --slot->waiting;
  }
  return Turn(std::move(slot), std::move(lock));
}

int BackupLocationTurns::waiting(const BackupLocation& location) const { return slotFor(location)->waiting.load(); }

}  // namespace ostrel
