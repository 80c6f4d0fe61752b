#pragma once

// How deep items may nest. Each item level costs two levels of JSON (the
// item and its "items" list) and an item's own content adds about a dozen
// more, while the reader refuses documents nested deeper than kMaxJsonDepth:
// a deeper tree would save but never open again. Every way of placing items
// (add, move, paste, merge, import) keeps to this limit.

#include <cstddef>
#include <string_view>

#include "core/utils/json_access.h"

namespace ostrel {

// A top-level item is at level 1.
inline constexpr std::size_t kMaxItemNestingLevels = 100;
inline constexpr std::string_view kItemsNestedTooDeepMessage = "Items cannot be nested more than 100 levels deep";
static_assert(2 * kMaxItemNestingLevels + 32 <= kMaxJsonDepth, "a full-depth tree must stay readable");

// Levels the item and its descendants take: 1 for an item without children.
std::size_t itemTreeHeight(const json::object& item);

// Error(kItemsNestedTooDeepMessage) when an item tree of that height placed
// under a parent at parentLevel (0 for the top level) would pass the limit.
void assertItemNestingAllowed(std::size_t parentLevel, std::size_t height);

}  // namespace ostrel
