#pragma once

// The key-value preference store: small, non-secret values that outlive the
// process. Implementations never throw; a change reports whether it reached
// the store.

#include <optional>
#include <string>
#include <string_view>

#include "platform/api/store_result.h"

namespace ostrel::platform {

class PreferenceStore {
 public:
  virtual ~PreferenceStore() = default;

  // Nothing when the key is absent or the store cannot be read.
  virtual std::optional<std::string> getString(std::string_view key) = 0;
  // Nothing when the key is absent or holds something other than a boolean.
  virtual std::optional<bool> getBool(std::string_view key) = 0;
  virtual bool contains(std::string_view key) = 0;

  virtual StoreResult setString(std::string_view key, std::string_view value) = 0;
  virtual StoreResult setBool(std::string_view key, bool value) = 0;
  // Removing a missing key is no failure.
  virtual StoreResult remove(std::string_view key) = 0;
  // Removes every key (the secure erase).
  virtual StoreResult clear() = 0;
};

}  // namespace ostrel::platform
