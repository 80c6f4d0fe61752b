#pragma once

// Reading helpers shared by the rights records and side files.

#include <algorithm>
#include <cstdint>
#include <optional>

#include "core/utils/json_access.h"

namespace ostrel {

// An integer kind only: a real, even an integral one, is refused, as the
// records' readers require.
inline std::optional<std::int64_t> strictJsonInteger(const json::value& value) noexcept {
  if (value.is_int64()) return value.get_int64();
  if (value.is_uint64() && value.get_uint64() <= static_cast<std::uint64_t>(INT64_MAX))
    return static_cast<std::int64_t>(value.get_uint64());
  return std::nullopt;
}

// Removes the elements the predicate holds for, keeping the others' order.
template <typename Predicate>
void eraseJsonElements(json::array& array, Predicate predicate) {
  array.erase(std::remove_if(array.begin(), array.end(), predicate), array.end());
}

}  // namespace ostrel
