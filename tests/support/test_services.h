#pragma once

#include <memory>

#include "app/app/app_services.h"
#include "platform/fake/fake_preference_store.h"
#include "platform/fake/fake_secure_key_store.h"
#include "tests/support/manual_clock.h"

namespace ostrel::testing {

// A services object of its own for a test: in-memory stores, a manual clock,
// and nothing loaded until the test says so. While it lives, AppServices::of
// and the static facades reach it.
struct TestServices {
  explicit TestServices(AppServices::Options options = {}) {
    options.clock = &clock;
    services = std::make_unique<AppServices>(AppServices::Stores{prefs, keys, false}, std::move(options));
  }

  AppServices* operator->() const { return services.get(); }
  AppServices& operator*() const { return *services; }

  std::shared_ptr<platform::FakePreferenceStore> prefs = std::make_shared<platform::FakePreferenceStore>();
  std::shared_ptr<platform::FakeSecureKeyStore> keys = std::make_shared<platform::FakeSecureKeyStore>();
  ManualClock clock;
  std::unique_ptr<AppServices> services;
};

}  // namespace ostrel::testing
