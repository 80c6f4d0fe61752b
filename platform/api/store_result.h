#pragma once

#include <string>
#include <utility>

namespace ostrel::platform {

// Outcome of a change to a platform store. The reason is for logs and error
// texts and never holds a stored value.
class StoreResult {
 public:
  static StoreResult success() { return StoreResult(true, {}); }
  static StoreResult failure(std::string reason) { return StoreResult(false, std::move(reason)); }

  bool ok() const noexcept { return ok_; }
  explicit operator bool() const noexcept { return ok_; }
  const std::string& reason() const noexcept { return reason_; }

 private:
  StoreResult(bool ok, std::string reason) : ok_(ok), reason_(std::move(reason)) {}
  bool ok_;
  std::string reason_;
};

}  // namespace ostrel::platform
