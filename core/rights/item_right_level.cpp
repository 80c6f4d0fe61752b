/*
 * Translates an explicit right between its struct and its JSON form. toJson and fromJson go
 * through the same pair of code functions, so a level written as "RW" reads back as rw. Reading
 * stops at the first bad field with a FormatError, so no half-filled right is returned.
 */
#include "core/rights/item_right_level.h"

#include "core/errors.h"
#include "core/rights/rights_json.h"

namespace ostrel {

std::string_view itemRightLevelCode(ItemRightLevel level) noexcept {
  switch (level) {
    case ItemRightLevel::ro:
      return "RO";
    case ItemRightLevel::rw:
      return "RW";
    case ItemRightLevel::none:
      break;
  }
  // Reached for none, and also for a value outside the enumerators.
  return "None";
}

ItemRightLevel itemRightLevelFromCode(std::string_view code) {
  if (code == "RO") return ItemRightLevel::ro;
  if (code == "RW") return ItemRightLevel::rw;
  if (code == "None") return ItemRightLevel::none;
  throw FormatError("Invalid right level: " + std::string(code));
}

json::object ExplicitItemRight::toJson() const {
  json::object out;
  out["userId"] = userId;
  out["itemId"] = itemId;
  out["right"] = itemRightLevelCode(level);
  return out;
}

ExplicitItemRight ExplicitItemRight::fromJson(const json::value& value) {
  const json::object& object = requireObject(value, "explicit right");
  const json::value* right = object.if_contains("right");
  if (!right || !right->is_string())
    throw FormatError("Invalid right level: " + (right ? toJsonText(*right) : std::string("null")));
  ExplicitItemRight out;
  out.level = itemRightLevelFromCode(right->get_string());
  const json::value* user = object.if_contains("userId");
  if (!user || !user->is_string()) throw FormatError("userId must be a string");
  out.userId = std::string(user->get_string());
  const json::value* item = object.if_contains("itemId");
  // An absent itemId and one of the wrong kind, such as 3.0 or "3", both end up empty and share
  // one error.
  auto id = item ? strictJsonInteger(*item) : std::nullopt;
  if (!id) throw FormatError("itemId must be an integer");
  out.itemId = *id;
  return out;
}

}  // namespace ostrel
