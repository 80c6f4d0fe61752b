#pragma once

#include <QCoreApplication>

#include <QTemporaryDir>
#include <filesystem>
#include <memory>

#include "app/app/app_services.h"
#include "app/utils/worker_pool.h"
#include "platform/fake/fake_preference_store.h"
#include "platform/fake/fake_secure_key_store.h"
#include "tests/support/manual_clock.h"
#include "tests/support/scripted_wifi_link.h"

namespace ostrel::testing {

// A services object of its own for a test: in-memory stores, a manual clock,
// and nothing loaded until the test says so. While it lives, AppServices::of
// and the static facades reach it.
struct TestServices {
  // `keyStore` stands in for the fake one (a real Secret Service).
  explicit TestServices(AppServices::Options options = {},
                        std::shared_ptr<platform::SecureKeyStore> keyStore = nullptr) {
    options.clock = &clock;
    if (!options.syncStorageDir) options.syncStorageDir = syncStorageDir();
    // A Wi-Fi sync screen reaches no network unless the test gives its own link.
    if (!options.wifiSyncLinks) options.wifiSyncLinks = [] { return std::make_shared<ScriptedWifiLink>(); };
    std::shared_ptr<platform::SecureKeyStore> store = keyStore ? std::move(keyStore) : keys;
    services = std::make_unique<AppServices>(AppServices::Stores{prefs, std::move(store), false}, std::move(options));
  }
  // Screens start key-store and file work on workers (the sync identity):
  // none may outlive the clock and stores of this test.
  // A job's result reaches its awaiting service through the event loop: it
  // is delivered (and the work it starts waited for) while the services
  // still live, or the next test would resume it in a freed one.
  ~TestServices() {
    for (int round = 0; round < 20; ++round) {
      appWorkers().waitForDone(30000);
      QCoreApplication::processEvents();
      QCoreApplication::processEvents();
      if (appWorkers().activeThreadCount() == 0) break;
    }
    services.reset();
  }

  // The sync identity and trusted devices of this test, never the working folder.
  std::function<std::filesystem::path()> syncStorageDir() const {
    return [dir = std::filesystem::path(syncDir.path().toStdString())] { return dir; };
  }

  AppServices* operator->() const { return services.get(); }
  AppServices& operator*() const { return *services; }

  std::shared_ptr<platform::FakePreferenceStore> prefs = std::make_shared<platform::FakePreferenceStore>();
  std::shared_ptr<platform::FakeSecureKeyStore> keys = std::make_shared<platform::FakeSecureKeyStore>();
  ManualClock clock;
  QTemporaryDir syncDir;
  std::unique_ptr<AppServices> services;
};

}  // namespace ostrel::testing
