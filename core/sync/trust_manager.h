#pragma once

// What this device tells its peers about itself. For now only the display
// name; the device identity and the trusted peers come with the sync
// subsystem.

#include <string>

#include "core/settings/settings.h"
#include "core/utils/host_name.h"

namespace ostrel {

using utils::kUnknownDeviceName;

class TrustManager {
 public:
  // The settings' deviceName when it is not blank after trimming, else the
  // machine's host name, else "Unknown Device". Never raises.
  static std::string deviceNameForSignalingDisplay(const Settings& settings) noexcept;
};

}  // namespace ostrel
