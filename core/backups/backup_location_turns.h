#pragma once

// One operation at a time per backup storage. A password change re-seals
// every file of a location; a backup, a deletion or a restore that ran
// beside it would seal or read with the password that is being replaced.
// Every such operation takes its storage's turn on the worker, for as long as
// it reads the stored password and uses the storage, so the later one waits
// and then sees the location as the earlier one left it.

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "core/backups/backup_location.h"

namespace ostrel {

class BackupLocationTurns {
  struct Slot {
    std::mutex turn;
    std::atomic<int> waiting{0};
  };

 public:
  // Held until it goes out of scope.
  class Turn {
   public:
    Turn(std::shared_ptr<Slot> slot, std::unique_lock<std::mutex> lock)
        : slot_(std::move(slot)), lock_(std::move(lock)) {}

   private:
    std::shared_ptr<Slot> slot_;
    std::unique_lock<std::mutex> lock_;
  };

  // Blocks until no other operation holds the storage of this location. Two
  // registrations of one folder or one bucket prefix share a storage.
  Turn take(const BackupLocation& location);
  // How many operations are blocked in take for the storage of this location.
  int waiting(const BackupLocation& location) const;

 private:
  std::shared_ptr<Slot> slotFor(const BackupLocation& location) const;

  mutable std::mutex slotsMutex_;
  mutable std::map<std::string, std::shared_ptr<Slot>> slots_;
};

}  // namespace ostrel
