#pragma once

// A device of its own for the tests of the peer-to-peer parts: its services
// in a folder of their own, its identity, and its trust in another such
// device.

#include <QTemporaryDir>
#include <filesystem>
#include <memory>
#include <string>

#include "tests/support/test_services.h"

namespace ostrel::testing {

struct P2pTestDevice {
  // With a name, the device name its settings hold (and its peers see).
  explicit P2pTestDevice(const std::string& deviceName = {}) {
    AppServices::Options options;
    const std::filesystem::path dir = folder.path().toStdString();
    options.syncStorageDir = [dir] { return dir; };
    services = std::make_unique<TestServices>(std::move(options));
    app().settings().loadRecord();
    if (!deviceName.empty()) {
      auto settings = std::make_shared<Settings>(*app().settings().settings());
      settings->deviceName = deviceName;
      app().settings().saveSettings(settings);
    }
    app().trustManager().initialize();
    identity = app().trustManager().getDeviceIdentity();
  }

  AppServices& app() { return **services; }
  SharedIdentity shared() { return app().trustManager().getIdentityForSharing(*app().settings().settings()); }
  // Trusts the other device, under the name it shares unless one is given.
  void trust(P2pTestDevice& other, const std::string& name = {}) {
    const SharedIdentity theirs = other.shared();
    app().trustManager().trustDevice(theirs.deviceId, name.empty() ? theirs.deviceName : name, theirs.certificate,
                                     theirs.fingerprint);
  }

  QTemporaryDir folder;
  std::unique_ptr<TestServices> services;
  std::shared_ptr<const DeviceIdentity> identity;
};

}  // namespace ostrel::testing
