#pragma once

// The effective rights of one user in one vault as the two item sets that
// filter a peer-to-peer sync, and the users of one item with the level that
// applies to each.

#include <cstdint>
#include <optional>
#include <set>
#include <string_view>
#include <vector>

#include "core/rights/rights_propagation_engine.h"
#include "core/rights/rights_user.h"

namespace ostrel {

class RightsFilter {
 public:
  RightsFilter(RightsItemTree tree, EffectiveRights effective);

  // Over the vault's item ids (index order) and parent index, for the
  // rights whose user id is userId.
  static RightsFilter forUser(const std::vector<ExplicitItemRight>& rights, const std::vector<std::int64_t>& itemIds,
                              const RightsParentMap& parents, std::string_view userId);

  const RightsItemTree& tree() const { return tree_; }
  const EffectiveRights& effective() const { return effective_; }
  // Invisible for an item the computation gave no value.
  EffectiveItemRight effectiveFor(std::int64_t itemId) const;

  // What is sent to the peer: every item not invisible and all their
  // ancestors, also an ancestor that is itself blocked.
  std::set<std::int64_t> visibleItemIds() const;
  // The visible items that are there only as the path to a granted item
  // (their own right is invisible, an explicit "none" above a grant): they
  // travel as skeletons, without their content.
  std::set<std::int64_t> skeletonItemIds() const;
  // Whose changes are taken from the peer.
  std::set<std::int64_t> writableItemIds() const;

 private:
  RightsItemTree tree_;
  EffectiveRights effective_;
};

// One row of the users of an item.
struct ItemUserRightEntry {
  RightsUser user;
  std::optional<ItemRightLevel> effective;  // the level that applies to the item
  std::optional<ItemRightLevel> explicitLevel;

  friend bool operator==(const ItemUserRightEntry&, const ItemUserRightEntry&) = default;
};

// Users with a level on the item (explicit, or through propagation) first,
// then the others; each group by lower-cased name, ties in the users' order.
std::vector<ItemUserRightEntry> computeUsersWithRightsForItem(const std::vector<ExplicitItemRight>& rights,
                                                              std::int64_t itemId, const RightsItemTree& tree,
                                                              const std::vector<RightsUser>& users);

}  // namespace ostrel
