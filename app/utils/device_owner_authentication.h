#pragma once

#include <memory>

#include "platform/api/local_authentication.h"

namespace ostrel {

// The device-owner authentication of the process. Until a real one is bound
// the App answers "not supported", so no screen offers device unlock.
class DeviceOwnerAuthentication {
 public:
  static void bind(std::shared_ptr<platform::LocalAuthentication> facility);
  static platform::LocalAuthentication& current();
  // False also when the question fails.
  static bool isDeviceSupported() noexcept;
};

}  // namespace ostrel
