#pragma once

// What one user may see and change in a vault, from that user's explicit
// rights spread over the item tree: a right reaches the items below it, the
// items above it become visible so the path to it exists, and "none" cuts a
// branch off.

#include <cstdint>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/rights/item_right_level.h"

namespace ostrel {

// Ordered low to high.
enum class EffectiveItemRight { invisible, visibleRo, visibleRw };

struct RightsItemNode {
  std::int64_t id = 0;
  std::optional<std::int64_t> parentId;  // recorded even when it is not in the tree
  std::vector<std::int64_t> childIds;    // in the order of the tree's item ids
};

struct RightsItemTree {
  std::vector<std::int64_t> order;  // the given item ids, each once
  std::unordered_map<std::int64_t, RightsItemNode> nodes;

  const RightsItemNode* find(std::int64_t id) const;
};

// Item id -> parent id; top-level items have no entry.
using RightsParentMap = std::unordered_map<std::int64_t, std::int64_t>;

RightsItemTree buildRightsItemTree(const std::vector<std::int64_t>& itemIds, const RightsParentMap& parents);

// One user's explicit levels by item, in the order the items were first
// named; a later right on the same item replaces the level in place.
using ExplicitRightsMap = std::vector<std::pair<std::int64_t, ItemRightLevel>>;
ExplicitRightsMap explicitRightsOfUser(const std::vector<ExplicitItemRight>& rights, std::string_view userId);

using EffectiveRights = std::unordered_map<std::int64_t, EffectiveItemRight>;

class RightsPropagationEngine {
 public:
  RightsPropagationEngine(const RightsItemTree& tree, ExplicitRightsMap explicitRights);

  // Every node starts invisible; ro and rw rights raise their item, the
  // items below it and the ancestors (which may include a parent id outside
  // the tree); then each "none" blocks its item and the items below it that
  // carry no right of their own. Ends on a parent index with cycles.
  EffectiveRights compute() const;

 private:
  std::optional<ItemRightLevel> explicitLevel(std::int64_t id) const;

  const RightsItemTree& tree_;
  ExplicitRightsMap explicit_;
  std::unordered_map<std::int64_t, ItemRightLevel> byItem_;
};

}  // namespace ostrel
