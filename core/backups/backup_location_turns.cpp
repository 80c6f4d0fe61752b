/*
 * Queues operations per storage and passes the turn along when its holder lets go. A map entry
 * exists while a storage is held; take creates it, and release either runs the next waiting
 * callback or erases it. Turns share ownership of the map, so they can release after the object
 * that issued them is gone.
 */
#include "core/backups/backup_location_turns.h"

#include <filesystem>
#include <utility>

#include "core/backups/backup_storage_backend.h"
#include "core/utils/text.h"

namespace ostrel {

namespace {

// Where a location's files live, whatever id it was registered under.
std::string storageOf(const BackupLocation& location) {
  if (location.isLocal()) {
    // Purely lexical, without touching the disk: "/a/x/../b/" and "/a/b" both become "/a/b", but a
    // symlink keeps its own key.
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

BackupLocationTurns::Turn& BackupLocationTurns::Turn::operator=(Turn&& other) noexcept {
  if (this != &other) {
    // The storage held so far is passed on before the other turn is taken over.
    release();
    queues_ = std::move(other.queues_);
    storage_ = std::move(other.storage_);
    other.queues_.reset();
  }
  return *this;
}

void BackupLocationTurns::Turn::release() {
  const std::shared_ptr<Queues> queues = std::exchange(queues_, nullptr);
  if (!queues) return;
  const auto it = queues->find(storage_);
  if (it == queues->end()) return;
  if (it->second.waiting.empty()) {
    queues->erase(it);
    return;
  }
  // Handed over as it stands: the storage stays held for the next in line.
  std::function<void()> next = std::move(it->second.waiting.front());
  // Popped before the call, because the callback may release its turn at once and erase this
  // entry.
  it->second.waiting.pop_front();
  next();
}

void BackupLocationTurns::take(const BackupLocation& location, std::function<void(Turn)> granted) {
  std::string storage = storageOf(location);
  Queue& queue = (*queues_)[storage];
  if (!queue.held) {
    // Marked before the callback, which may ask for the same storage again or release it; the
    // queue reference is not used afterwards.
    queue.held = true;
    granted(Turn(queues_, std::move(storage)));
    return;
  }
  queue.waiting.push_back(
      [queues = queues_, storage, granted = std::move(granted)] { granted(Turn(queues, storage)); });
}

int BackupLocationTurns::waiting(const BackupLocation& location) const {
  const auto it = queues_->find(storageOf(location));
  // The holder is not counted.
  return it == queues_->end() ? 0 : static_cast<int>(it->second.waiting.size());
}

}  // namespace ostrel
