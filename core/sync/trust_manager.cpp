#include "core/sync/trust_manager.h"

#include <limits.h>
#include <unistd.h>

#include <array>

#include "core/settings/settings_service.h"
#include "core/utils/text.h"

namespace ostrel {

namespace {

std::string hostName() {
  std::array<char, HOST_NAME_MAX + 1> buffer{};
  if (::gethostname(buffer.data(), buffer.size() - 1) != 0) return {};
  return utils::trimText(buffer.data());
}

}  // namespace

std::string TrustManager::deviceNameForSignalingDisplay() noexcept {
  try {
    const std::shared_ptr<Settings> settings = SettingsService::instance().settings();
    const std::optional<std::string>& configured = settings->deviceName;
    if (configured && !utils::isEmptyStr(*configured)) return *configured;
    if (std::string host = hostName(); !host.empty()) return host;
  } catch (...) {
  }
  return kUnknownDeviceName;
}

}  // namespace ostrel
