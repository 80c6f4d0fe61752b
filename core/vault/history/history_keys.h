#pragma once

// Keys of history entries and of their change records, and the mask text.

#include <string_view>

namespace ostrel::hist {

// History entry.
inline constexpr std::string_view kTimestamp = "timestamp";
inline constexpr std::string_view kDevice = "device";
inline constexpr std::string_view kChanges = "changes";

// Change record, besides the item attributes and "fields_blocks" / "files".
inline constexpr std::string_view kParent = "parent";
inline constexpr std::string_view kParentId = "parent_id";
inline constexpr std::string_view kFbOrder = "fb_order";
// Block record: the order of its field ids.
inline constexpr std::string_view kOrder = "order";

// What a scrubbed or masked value reads as.
inline constexpr std::string_view kMasked = "[masked]";

}  // namespace ostrel::hist
