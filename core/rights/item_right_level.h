#pragma once

// The level of an explicit right and the explicit right of one user on one
// item of a vault, with the choices the rights screens share.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/utils/json_access.h"

namespace ostrel {

enum class ItemRightLevel { ro, rw, none };

// "RO", "RW", "None".
std::string_view itemRightLevelCode(ItemRightLevel level) noexcept;
// Case matters; FormatError("Invalid right level: <code>") otherwise.
ItemRightLevel itemRightLevelFromCode(std::string_view code);

struct ExplicitItemRight {
  std::string userId;
  std::int64_t itemId = 0;
  ItemRightLevel level = ItemRightLevel::ro;

  // {"userId", "itemId", "right"}.
  json::object toJson() const;
  // FormatError when "userId" is not a text, "itemId" not an integer or
  // "right" not one of the three codes.
  static ExplicitItemRight fromJson(const json::value& value);

  friend bool operator==(const ExplicitItemRight&, const ExplicitItemRight&) = default;
};

// The tune menus' choices: reset removes the user's explicit right on the item.
enum class ItemRightMenuChoice { reset, ro, rw, none };

// The answer of the unassigned-device warning.
enum class UnassignedDeviceWarningAction { cancel, assignUser, processWithFullSync };

}  // namespace ostrel
