#pragma once

// The secure erase's write block: set when the erase begins and never lifted,
// so that services winding down store nothing (the settings, the
// passphrase-derivation default site, the last-session vault list). The
// services object makes one and hands it to each of those services.

#include <atomic>

namespace ostrel {

class WriteBlock {
 public:
  bool isBlocked() const noexcept { return blocked_.load(); }
  void block() noexcept { blocked_.store(true); }

 private:
  std::atomic<bool> blocked_{false};
};

}  // namespace ostrel
