/*
 * Measures how many levels an item tree takes and refuses a placement where the parent's level and
 * that height together would pass the limit; the second function expects the height the first one
 * returns.
 */
#include "core/vault/item_nesting.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "core/errors.h"
#include "core/vault/vault_document.h"
#include "core/vault/vault_refusal.h"

namespace ostrel {

std::size_t itemTreeHeight(const json::object& item) {
  // Iterative: a tree built in memory has no depth bound yet.
  std::size_t height = 0;
  std::vector<std::pair<const json::object*, std::size_t>> pending{{&item, 1}};
  while (!pending.empty()) {
    const auto [current, level] = pending.back();
    pending.pop_back();
    height = std::max(height, level);
    const json::value* children = findMember(*current, doc::kItems);
    if (children == nullptr || !children->is_array()) continue;
    for (const json::value& child : children->get_array())
      if (child.is_object()) pending.emplace_back(&child.get_object(), level + 1);
  }
  return height;
}

void assertItemNestingAllowed(std::size_t parentLevel, std::size_t height) {
  // The limit itself is allowed: a tree of height 2 under a parent at level 98 ends on level 100,
  // under level 99 it is refused.
  if (parentLevel + height > kMaxItemNestingLevels)
    throw VaultRefusedError(VaultRefusedError::Reason::nestedTooDeep, std::string(kItemsNestedTooDeepMessage));
}

}  // namespace ostrel
