#pragma once

// Lenient reads, for showing a document as it is: a member that is absent,
// null or of another kind reads as none, 0 or false (checked reads that
// raise are in json_access.h).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/utils/json_access.h"

namespace ostrel {

const json::array* arrayMember(const json::object& object, std::string_view key) noexcept;
// An integral number as jsonToInt64 reads it, else 0.
std::int64_t int64MemberOrZero(const json::object& object, std::string_view key) noexcept;
// A text member as it is; none when absent or of another kind.
std::optional<std::string> textMember(const json::object& object, std::string_view key);

// True only for the boolean true.
bool isTrueMember(const json::object& object, std::string_view key) noexcept;

}  // namespace ostrel
