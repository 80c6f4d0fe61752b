#include "core/sync/trust_manager.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "core/utils/text.h"

namespace ostrel {
namespace {

std::string host() {
  char buffer[256] = {};
  ::gethostname(buffer, sizeof buffer - 1);
  const std::string trimmed = utils::trimText(buffer);
  return trimmed.empty() ? kUnknownDeviceName : trimmed;
}

std::string nameWith(std::optional<std::string> configured) {
  Settings settings;
  settings.deviceName = std::move(configured);
  return TrustManager::deviceNameForSignalingDisplay(settings);
}

TEST(DeviceDisplayNameTest, UsesTheConfiguredNameUnlessBlank) {
  EXPECT_EQ(nameWith("  Laptop "), "  Laptop ");
  for (const std::optional<std::string>& blank :
       {std::optional<std::string>(), std::optional<std::string>(""), std::optional<std::string>(" \t ")}) {
    EXPECT_EQ(nameWith(blank), host());
  }
}

TEST(DeviceDisplayNameTest, FallsBackToTheHostNameWithDefaultSettings) {
  EXPECT_EQ(TrustManager::deviceNameForSignalingDisplay(Settings{}), host());
}

}  // namespace
}  // namespace ostrel
