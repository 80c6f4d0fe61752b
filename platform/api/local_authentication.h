#pragma once

// Device-owner authentication (the user proves to be the owner of this
// device: the system password, or whatever the system's PAM stack asks).

#include <string>
#include <string_view>

namespace ostrel::platform {

class LocalAuthentication {
 public:
  virtual ~LocalAuthentication() = default;

  // Whether this device can authenticate its owner. May throw when the
  // question itself fails; callers then treat it as unsupported.
  virtual bool isDeviceSupported() = 0;

  // Whether the password is that of the user (empty: the user running the
  // program). Blocks for as long as the system takes, a failure included:
  // call it on a worker. Never throws.
  virtual bool checkOwnerPassword(std::string_view userName, std::string_view password) noexcept = 0;
};

}  // namespace ostrel::platform
