#include "core/sync/trust_manager.h"

#include "core/utils/text.h"

namespace ostrel {

std::string TrustManager::deviceNameForSignalingDisplay(const Settings& settings) noexcept {
  try {
    const std::optional<std::string>& configured = settings.deviceName;
    if (configured && !utils::isEmptyStr(*configured)) return *configured;
    if (std::string host = utils::hostName(); !host.empty()) return host;
  } catch (...) {
  }
  return kUnknownDeviceName;
}

}  // namespace ostrel
