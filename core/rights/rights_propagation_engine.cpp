/*
 * Turns one user's explicit levels into an effective right for each item of the tree. compute
 * starts with all items invisible, spreads the grants down to descendants and up to ancestors, and
 * then applies the blocks, so a "none" beats what grants on other items gave it. The blocks must
 * run last, because a grant raises values and would reopen a blocked item. Each walk keeps a set
 * of the ids it has met, so a cycle in the parent data ends it.
 */
#include "core/rights/rights_propagation_engine.h"

#include <algorithm>
#include <unordered_set>

namespace ostrel {
namespace {

// Widens a right and never narrows it, which needs the enumerators to ascend from invisible
// through visibleRo to visibleRw.
void raise(EffectiveRights& effective, std::int64_t id, EffectiveItemRight atLeast) {
  auto [it, inserted] = effective.try_emplace(id, atLeast);
  if (!inserted) it->second = std::max(it->second, atLeast);
}

}  // namespace

const RightsItemNode* RightsItemTree::find(std::int64_t id) const {
  auto it = nodes.find(id);
  return it == nodes.end() ? nullptr : &it->second;
}

// Links parents in a second pass because an item may come before its parent in the list. A
// repeated id keeps its first place. A parent outside the list is still stored as parentId but
// gets no child link.
RightsItemTree buildRightsItemTree(const std::vector<std::int64_t>& itemIds, const RightsParentMap& parents) {
  RightsItemTree tree;
  for (std::int64_t id : itemIds) {
    auto [it, inserted] = tree.nodes.try_emplace(id);
    if (!inserted) continue;
    it->second.id = id;
    tree.order.push_back(id);
  }
  for (std::int64_t id : tree.order) {
    auto parent = parents.find(id);
    if (parent == parents.end()) continue;
    tree.nodes[id].parentId = parent->second;
    if (auto owner = tree.nodes.find(parent->second); owner != tree.nodes.end()) owner->second.childIds.push_back(id);
  }
  return tree;
}

// The last level for an item wins but takes the first one's place: 5 ro, 7 rw, 5 none gives 5
// none, 7 rw.
ExplicitRightsMap explicitRightsOfUser(const std::vector<ExplicitItemRight>& rights, std::string_view userId) {
  ExplicitRightsMap map;
  for (const auto& right : rights) {
    if (right.userId != userId) continue;
    auto it = std::ranges::find(map, right.itemId, &ExplicitRightsMap::value_type::first);
    if (it != map.end())
      it->second = right.level;
    else
      map.emplace_back(right.itemId, right.level);
  }
  return map;
}

RightsPropagationEngine::RightsPropagationEngine(const RightsItemTree& tree, ExplicitRightsMap explicitRights)
    : tree_(tree), explicit_(std::move(explicitRights)) {
  for (const auto& [id, level] : explicit_) byItem_[id] = level;
}

std::optional<ItemRightLevel> RightsPropagationEngine::explicitLevel(std::int64_t id) const {
  auto it = byItem_.find(id);
  if (it == byItem_.end()) return std::nullopt;
  return it->second;
}

EffectiveRights RightsPropagationEngine::compute() const {
  EffectiveRights effective;
  for (std::int64_t id : tree_.order) effective[id] = EffectiveItemRight::invisible;

  // Grants. The walks only raise values, so their order does not matter. One
  // handled set per granted item, shared by the read-write walk and the
  // read-only walks it starts; an explicit stack keeps a deep tree off the
  // call stack and visits children in the same order a recursion would.
  for (const auto& [item, level] : explicit_) {
    if (level == ItemRightLevel::none) continue;
    const RightsItemNode* start = tree_.find(item);
    if (!start) continue;
    const bool startRw = level == ItemRightLevel::rw;
    raise(effective, item, startRw ? EffectiveItemRight::visibleRw : EffectiveItemRight::visibleRo);

    std::unordered_set<std::int64_t> handled{item};
    std::vector<std::pair<std::int64_t, bool>> stack;  // item, reached by the read-write walk
    auto pushChildren = [&](const RightsItemNode& node, bool readWrite) {
      for (auto child = node.childIds.rbegin(); child != node.childIds.rend(); ++child) {
        const auto childLevel = explicitLevel(*child);
        if (childLevel == ItemRightLevel::none) continue;  // cut off with everything below
        // An explicit "ro" ends read-write for the branch below it: with "rw" on 1 and "ro" on its
        // child 2, item 3 below 2 is reached as read-only. An "rw" on 3 is applied by its own pass
        // of the outer loop.
        stack.emplace_back(*child, readWrite && childLevel != ItemRightLevel::ro);
      }
    };
    pushChildren(*start, startRw);
    while (!stack.empty()) {
      const auto [id, readWrite] = stack.back();
      stack.pop_back();
      if (!handled.insert(id).second) continue;
      raise(effective, id, readWrite ? EffectiveItemRight::visibleRw : EffectiveItemRight::visibleRo);
      pushChildren(*tree_.find(id), readWrite);
    }

    std::unordered_set<std::int64_t> met;
    std::optional<std::int64_t> parent = start->parentId;
    while (parent && met.insert(*parent).second) {
      // Ancestors get read-only, so the path to the item can be seen; one that already has
      // visibleRw keeps it.
      raise(effective, *parent, EffectiveItemRight::visibleRo);
      const RightsItemNode* node = tree_.find(*parent);
      parent = node ? node->parentId : std::nullopt;
    }
  }

  // Blocks, after every grant, overriding them.
  for (const auto& [item, level] : explicit_) {
    if (level != ItemRightLevel::none) continue;
    const RightsItemNode* start = tree_.find(item);
    if (!start) continue;
    effective[item] = EffectiveItemRight::invisible;
    std::unordered_set<std::int64_t> handled{item};
    std::vector<const RightsItemNode*> stack{start};
    while (!stack.empty()) {
      const RightsItemNode* node = stack.back();
      stack.pop_back();
      for (auto child = node->childIds.rbegin(); child != node->childIds.rend(); ++child) {
        const auto childLevel = explicitLevel(*child);
        // A granted child ends the block. In a chain with "none" on 1, nothing on 2 and "ro" on 3,
        // the grant had raised 1 and 2; both turn invisible again and 3 stays visibleRo.
        if (childLevel == ItemRightLevel::ro || childLevel == ItemRightLevel::rw) continue;
        if (!handled.insert(*child).second) continue;
        effective[*child] = EffectiveItemRight::invisible;
        stack.push_back(tree_.find(*child));
      }
    }
  }
  return effective;
}

}  // namespace ostrel
