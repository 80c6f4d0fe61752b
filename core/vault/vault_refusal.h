#pragma once

#include <string>
#include <utility>

#include "core/errors.h"

namespace ostrel {

// An open vault refused a change, and why: screens tell the reasons apart to
// say it in the user's language. The message stays the core's English text.
class VaultRefusedError : public Error {
 public:
  enum class Reason { busy, readOnly, nestedTooDeep, itemNotFound, parentNotFound, underItself, notOpen };
  VaultRefusedError(Reason reason, std::string message) : Error(std::move(message)), reason_(reason) {}
  Reason reason() const noexcept { return reason_; }

 private:
  Reason reason_;
};

}  // namespace ostrel
