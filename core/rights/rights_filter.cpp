/*
 * Answers which items one user may see or change, and which users have a level on one item.
 * forUser builds the item tree, reduces the rights to that user's and runs the propagation engine;
 * the sets are then derived from the stored tree and effective rights on each call.
 * computeUsersWithRightsForItem goes the other way and runs the engine per user, except for a user
 * with no rights at all or with an explicit level on the item.
 */
#include "core/rights/rights_filter.h"

#include <algorithm>
#include <map>

#include "core/utils/text.h"

namespace ostrel {

RightsFilter::RightsFilter(RightsItemTree tree, EffectiveRights effective)
    : tree_(std::move(tree)), effective_(std::move(effective)) {}

RightsFilter RightsFilter::forUser(const std::vector<ExplicitItemRight>& rights,
                                   const std::vector<std::int64_t>& itemIds, const RightsParentMap& parents,
                                   std::string_view userId) {
  RightsItemTree tree = buildRightsItemTree(itemIds, parents);
  EffectiveRights effective = RightsPropagationEngine(tree, explicitRightsOfUser(rights, userId)).compute();
  return RightsFilter(std::move(tree), std::move(effective));
}

EffectiveItemRight RightsFilter::effectiveFor(std::int64_t itemId) const {
  auto it = effective_.find(itemId);
  return it == effective_.end() ? EffectiveItemRight::invisible : it->second;
}

std::set<std::int64_t> RightsFilter::visibleItemIds() const {
  std::set<std::int64_t> visible;
  for (const auto& [id, right] : effective_) {
    if (right == EffectiveItemRight::invisible) continue;
    visible.insert(id);
    // An ancestor already in the set has had, or will have, its own path
    // added; stopping there keeps this linear and ends on cycles.
    const RightsItemNode* node = tree_.find(id);
    while (node && node->parentId && visible.insert(*node->parentId).second) node = tree_.find(*node->parentId);
  }
  return visible;
}

// Picks the ancestors that visibleItemIds added in spite of their own right. In a chain 1, 2, 3
// with "ro" on 3 and "none" on 2, all three are visible, 1 and 3 have visibleRo, and 2 is the
// skeleton.
std::set<std::int64_t> RightsFilter::skeletonItemIds() const {
  std::set<std::int64_t> skeletons;
  for (std::int64_t id : visibleItemIds()) {
    if (effectiveFor(id) == EffectiveItemRight::invisible) skeletons.insert(id);
  }
  return skeletons;
}

std::set<std::int64_t> RightsFilter::writableItemIds() const {
  std::set<std::int64_t> writable;
  for (const auto& [id, right] : effective_) {
    if (right == EffectiveItemRight::visibleRw) writable.insert(id);
  }
  return writable;
}

std::vector<ItemUserRightEntry> computeUsersWithRightsForItem(const std::vector<ExplicitItemRight>& rights,
                                                              std::int64_t itemId, const RightsItemTree& tree,
                                                              const std::vector<RightsUser>& users) {
  std::map<std::string, ExplicitRightsMap, std::less<>> byUser;
  // Makes one entry per distinct user id first, so that explicitRightsOfUser scans the list once
  // per user, not once per right.
  for (const auto& right : rights) byUser.try_emplace(right.userId);
  for (auto& [userId, map] : byUser) map = explicitRightsOfUser(rights, userId);

  std::vector<ItemUserRightEntry> withLevel;
  std::vector<ItemUserRightEntry> without;
  for (const RightsUser& user : users) {
    auto mine = byUser.find(user.uid);
    if (mine == byUser.end()) {
      without.push_back({user, std::nullopt, std::nullopt});
      continue;
    }
    // An explicit level answers without the engine, and "none" counts too: a blocked user is
    // listed in the first group with both levels set to none.
    auto own = std::ranges::find(mine->second, itemId, &ExplicitRightsMap::value_type::first);
    if (own != mine->second.end()) {
      withLevel.push_back({user, own->second, own->second});
      continue;
    }
    // The item has no level of its own here, so one can come just from elsewhere in the tree: "rw"
    // on its parent alone gives rw, a grant on its child alone gives ro, and explicitLevel stays
    // empty in both cases.
    const EffectiveRights effective = RightsPropagationEngine(tree, mine->second).compute();
    auto it = effective.find(itemId);
    const EffectiveItemRight right = it == effective.end() ? EffectiveItemRight::invisible : it->second;
    if (right == EffectiveItemRight::invisible)
      without.push_back({user, std::nullopt, std::nullopt});
    else
      withLevel.push_back(
          {user, right == EffectiveItemRight::visibleRw ? ItemRightLevel::rw : ItemRightLevel::ro, std::nullopt});
  }

  // Lower-cased names compared code unit by code unit (UTF-16).
  auto byName = [](const ItemUserRightEntry& a, const ItemUserRightEntry& b) {
    return utils::lowerCaseSortKey(a.user.name) < utils::lowerCaseSortKey(b.user.name);
  };
  std::ranges::stable_sort(withLevel, byName);
  std::ranges::stable_sort(without, byName);
  withLevel.insert(withLevel.end(), std::make_move_iterator(without.begin()), std::make_move_iterator(without.end()));
  return withLevel;
}

}  // namespace ostrel
