#pragma once

// A handle on the key-value preference store; the program's services object
// holds the one it opened at start-up and hands it to each service.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/errors.h"
#include "platform/api/preference_store.h"

namespace ostrel {

// A handle on a preference store; copies share it. Changes that do not reach
// the store raise IoError; so does every use of a handle without a store.
class Preferences {
 public:
  Preferences() = default;
  explicit Preferences(std::shared_ptr<platform::PreferenceStore> backend);

  bool isBound() const noexcept { return backend_ != nullptr; }

  std::optional<std::string> getString(std::string_view key) const;
  std::optional<bool> getBool(std::string_view key) const;
  bool contains(std::string_view key) const;
  void setString(std::string_view key, std::string_view value) const;
  void setBool(std::string_view key, bool value) const;
  void remove(std::string_view key) const;
  void clear() const;

 private:
  platform::PreferenceStore& backend() const;
  std::shared_ptr<platform::PreferenceStore> backend_;
};

}  // namespace ostrel
