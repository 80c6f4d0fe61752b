#pragma once

// View over the root object of a vault document. See view_lifetime.h.

#include "core/utils/date_converter.h"
#include "core/vault/wrappers/view_lifetime.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ostrel {

class VaultWrapper {
 public:
  explicit VaultWrapper(json::object& root) noexcept : slot_(root) {}

  json::object& object() const noexcept { return slot_.get(); }

  // Root "items", added when absent.
  json::array& items() const;
  // Root "deleted_items" (decimal id text -> removal time in ms), added when
  // absent. Values stored in another number form are rewritten as int64; a
  // value that is not an integer raises FormatError.
  json::object& deletedItems() const;

  std::optional<std::int64_t> created() const;                                 // "metadata"."created"
  std::string getCreated(const DateConverter& dates = DateConverter()) const;  // date and time; "" when absent

  // The vault's default login; none when absent or not a non-empty text.
  std::optional<std::string> defaultLogin() const;
  // Stores a non-empty login; none or "" removes the key. Creates
  // "metadata" when missing.
  void setDefaultLogin(std::optional<std::string_view> login) const;

 private:
  detail::ObjectSlot slot_;
};

}  // namespace ostrel
