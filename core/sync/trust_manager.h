#pragma once

// What this device tells its peers about itself. For now only the display
// name; the device identity and the trusted peers come with the sync
// subsystem.

#include <string>

namespace ostrel {

inline constexpr const char* kUnknownDeviceName = "Unknown Device";

class TrustManager {
 public:
  // The settings' deviceName when it is not blank after trimming, else the
  // machine's host name, else "Unknown Device". Never raises.
  static std::string deviceNameForSignalingDisplay() noexcept;
};

}  // namespace ostrel
