#pragma once

// Device-owner authentication (the user proves to be the owner of this
// device: fingerprint, system password).

namespace ostrel::platform {

class LocalAuthentication {
 public:
  virtual ~LocalAuthentication() = default;

  // Whether this device can authenticate its owner. May throw when the
  // question itself fails; callers then treat it as unsupported.
  virtual bool isDeviceSupported() = 0;
};

}  // namespace ostrel::platform
