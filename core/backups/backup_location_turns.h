#pragma once

// One operation at a time per backup storage. A password change re-seals
// every file of a location; a backup, a deletion or a restore that ran
// beside it would seal or read with the password that is being replaced.
// Every such operation takes its storage's turn before its work starts and
// holds it until that work has ended (reading the stored password and using
// the storage), so the later one waits and then sees the location as the
// earlier one left it.
//
// Waiting is a queue of callbacks, not a blocked thread: an operation whose
// turn has not come holds no worker, so the one it waits for always finds
// one. One thread (the UI thread) takes and passes the turns.

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "core/backups/backup_location.h"

namespace ostrel {

class BackupLocationTurns {
  struct Queue {
    bool held = false;
    std::deque<std::function<void()>> waiting;
  };
  using Queues = std::map<std::string, Queue>;

 public:
  // Held until it is destroyed or released; then the storage passes to the
  // next in line. It may outlive the turns it came from.
  class Turn {
   public:
    Turn() = default;
    Turn(Turn&& other) noexcept = default;
    Turn& operator=(Turn&& other) noexcept;
    Turn(const Turn&) = delete;
    Turn& operator=(const Turn&) = delete;
    ~Turn() { release(); }
    void release();
    bool held() const { return queues_ != nullptr; }

   private:
    friend class BackupLocationTurns;
    Turn(std::shared_ptr<Queues> queues, std::string storage)
        : queues_(std::move(queues)), storage_(std::move(storage)) {}

    std::shared_ptr<Queues> queues_;
    std::string storage_;
  };

  // Hands the storage's turn to `granted`: at once when no operation holds
  // it, else when those that asked before have ended, in the order they
  // asked. Two registrations of one folder or one bucket prefix share a
  // storage.
  void take(const BackupLocation& location, std::function<void(Turn)> granted);
  // How many operations wait in line for the storage of this location.
  int waiting(const BackupLocation& location) const;

 private:
  std::shared_ptr<Queues> queues_ = std::make_shared<Queues>();
};

}  // namespace ostrel
