#include "core/sync/trust_manager.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "core/crypto/encryption.h"
#include "core/settings/settings_service.h"
#include "core/utils/text.h"
#include "platform/fake/fake_preference_store.h"

namespace ostrel {
namespace {

class DeviceDisplayNameTest : public ::testing::Test {
 protected:
  void SetUp() override { Preferences::bind(prefs); }
  void TearDown() override {
    Preferences::bind(nullptr);
    SettingsService::resetInstanceForTesting();
    setVaultArgon2idWriteParams({});
  }
  void useDeviceName(std::optional<std::string> name) {
    auto settings = std::make_shared<Settings>();
    settings->deviceName = std::move(name);
    SettingsService::instance().saveSettings(settings);
  }
  static std::string host() {
    char buffer[256] = {};
    ::gethostname(buffer, sizeof buffer - 1);
    const std::string trimmed = utils::trimText(buffer);
    return trimmed.empty() ? kUnknownDeviceName : trimmed;
  }

  std::shared_ptr<platform::FakePreferenceStore> prefs = std::make_shared<platform::FakePreferenceStore>();
};

TEST_F(DeviceDisplayNameTest, UsesTheConfiguredNameUnlessBlank) {
  useDeviceName("  Laptop ");
  EXPECT_EQ(TrustManager::deviceNameForSignalingDisplay(), "  Laptop ");
  for (const std::optional<std::string>& blank :
       {std::optional<std::string>(), std::optional<std::string>(""), std::optional<std::string>(" \t ")}) {
    useDeviceName(blank);
    EXPECT_EQ(TrustManager::deviceNameForSignalingDisplay(), host());
  }
}

TEST_F(DeviceDisplayNameTest, FallsBackToTheHostNameBeforeSettingsAreLoaded) {
  EXPECT_EQ(TrustManager::deviceNameForSignalingDisplay(), host());
}

}  // namespace
}  // namespace ostrel
