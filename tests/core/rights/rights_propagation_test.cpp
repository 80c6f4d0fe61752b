/*
 * Checks how explicit rights on single items turn into effective rights over a whole item tree. A
 * right flows down to the items below until one with its own right takes over, and a grant also
 * opens the path up to the root for reading. RightsFilter is tested through a table of cases on
 * one shared tree. The tree builder, the propagation engine and the per-item list of users are
 * then tested directly on orders, parents and cycles that the table does not reach.
 */
#include "core/rights/rights_filter.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace ostrel {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using L = ItemRightLevel;
using E = EffectiveItemRight;

// 1            8
// ├─ 2         └─ 9
// │  ├─ 4
// │  │  └─ 7
// │  └─ 5
// └─ 3
//    └─ 6
const std::vector<std::int64_t> kIds = {1, 2, 4, 7, 5, 3, 6, 8, 9};
// Maps each child to its parent. Items 1 and 8 have no entry and are therefore the two top-level
// items.
const RightsParentMap kParents = {{2, 1}, {4, 2}, {7, 4}, {5, 2}, {3, 1}, {6, 3}, {9, 8}};

// The user defaults to "u", the one the filter is built for, so a case names a user only when it
// is about somebody else.
struct Grant {
  std::int64_t item;
  ItemRightLevel level;
  std::string user = "u";
};

// Keeps the order of the grants, which matters because a later right on the same item replaces an
// earlier one.
std::vector<ExplicitItemRight> rightsOf(const std::vector<Grant>& grants) {
  std::vector<ExplicitItemRight> rights;
  for (const auto& g : grants) rights.push_back({g.user, g.item, g.level});
  return rights;
}

// In every case visible is the union of readWrite, readOnly and skeletons. Keep that true when
// adding a case.
struct PropagationCase {
  const char* name;
  std::vector<Grant> grants;
  std::set<std::int64_t> readWrite;  // every other item of the tree is invisible
  std::set<std::int64_t> readOnly;
  std::set<std::int64_t> visible;
  std::set<std::int64_t> skeletons;
};

class RightsPropagationTest : public ::testing::TestWithParam<PropagationCase> {};

TEST_P(RightsPropagationTest, ComputesEffectiveRightsAndSyncSets) {
  const PropagationCase& c = GetParam();
  const RightsFilter filter = RightsFilter::forUser(rightsOf(c.grants), kIds, kParents, "u");
  for (std::int64_t id : kIds) {
    // A skeleton is expected to be invisible here although visibleItemIds contains it: it is
    // passed along only to hold the branch below it together.
    const E expected = c.readWrite.contains(id) ? E::visibleRw : c.readOnly.contains(id) ? E::visibleRo : E::invisible;
    EXPECT_EQ(filter.effectiveFor(id), expected) << "item " << id;
  }
  EXPECT_EQ(filter.visibleItemIds(), c.visible);
  EXPECT_EQ(filter.writableItemIds(), c.readWrite);
  EXPECT_EQ(filter.skeletonItemIds(), c.skeletons);
}

// Take the grants none on 2 and read-write on 4. Item 4 passes read-write down to 7. On the way
// up, item 2 has its own none and becomes a skeleton, while 1 has no right of its own and turns
// read-only. Item 5 lies under the block and stays invisible. If 1 is read-write, 2 none and 4
// read-only, then 3 and 6 inherit read-write, 5 is blocked, and 7 follows 4 as read-only.
INSTANTIATE_TEST_SUITE_P(
    Trees, RightsPropagationTest,
    ::testing::Values(
        PropagationCase{"NoRights", {}, {}, {}, {}, {}},
        PropagationCase{"OtherUsersRightsAreIgnored", {{1, L::rw, "other"}}, {}, {}, {}, {}},
        PropagationCase{
            "ReadWriteReachesEverythingBelow", {{1, L::rw}}, {1, 2, 3, 4, 5, 6, 7}, {}, {1, 2, 3, 4, 5, 6, 7}, {}},
        PropagationCase{"NoneBelowReadWriteCutsTheBranch", {{1, L::rw}, {2, L::none}}, {1, 3, 6}, {}, {1, 3, 6}, {}},
        PropagationCase{"ReadOnlyBelowReadWriteWithReadWriteBelowThat",
                        {{1, L::rw}, {2, L::ro}, {4, L::rw}},
                        {1, 3, 6, 4, 7},
                        {2, 5},
                        {1, 2, 3, 4, 5, 6, 7},
                        {}},
        PropagationCase{
            "ReadWriteBelowReadOnly", {{1, L::ro}, {3, L::rw}}, {3, 6}, {1, 2, 4, 5, 7}, {1, 2, 3, 4, 5, 6, 7}, {}},
        PropagationCase{"DeepReadOnlyOpensOnlyThePathUp", {{7, L::ro}}, {}, {7, 4, 2, 1}, {1, 2, 4, 7}, {}},
        PropagationCase{"NoneAboveAGrantLeavesASkeleton", {{2, L::none}, {4, L::rw}}, {4, 7}, {1}, {1, 2, 4, 7}, {2}},
        PropagationCase{"BlockStopsAtAnItemWithItsOwnRight",
                        {{1, L::rw}, {2, L::none}, {4, L::ro}},
                        {1, 3, 6},
                        {4, 7},
                        {1, 2, 3, 4, 6, 7},
                        {2}},
        PropagationCase{"NoneOnTheGrantedItemItselfWins", {{1, L::rw}, {1, L::none}}, {}, {}, {}, {}},
        PropagationCase{"LaterRightOnAnItemReplacesTheEarlier",
                        {{2, L::none}, {1, L::rw}, {2, L::ro}},
                        {1, 3, 6},
                        {2, 4, 5, 7},
                        {1, 2, 3, 4, 5, 6, 7},
                        {}},
        PropagationCase{"RightOnAMissingItemChangesNothing", {{99, L::rw}, {98, L::none}}, {}, {}, {}, {}},
        PropagationCase{"SeparateTopLevelTreesStayApart", {{9, L::rw}}, {9}, {8}, {8, 9}, {}}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

TEST(RightsItemTreeTest, KeepsTheGivenOrderAndRecordsParentsOutsideTheTree) {
  // Item 5 is given twice but recorded once. The children of 1 come out as 3, 2 because that is
  // their order in the id list. Parent 40 is not among the ids, so it is kept as a parentId
  // without getting a node of its own.
  const RightsItemTree tree = buildRightsItemTree({5, 1, 3, 2, 5}, {{3, 1}, {2, 1}, {5, 40}});
  EXPECT_THAT(tree.order, ElementsAre(5, 1, 3, 2));
  EXPECT_THAT(tree.find(1)->childIds, ElementsAre(3, 2));
  EXPECT_EQ(tree.find(5)->parentId, 40);
  EXPECT_THAT(tree.find(5)->childIds, IsEmpty());
  EXPECT_EQ(tree.find(40), nullptr);
}

TEST(RightsPropagationEngineTest, AncestorOutsideTheTreeStillGetsItsValue) {
  const RightsItemTree tree = buildRightsItemTree({5, 6}, {{5, 40}, {6, 5}});
  // Item 6 opens its path upwards through 5 to 40. Item 40 has no node in the tree, but it must
  // still get a value, or the path would end one step early.
  const EffectiveRights effective = RightsPropagationEngine(tree, {{6, L::ro}}).compute();
  EXPECT_EQ(effective.at(40), E::visibleRo);
  EXPECT_EQ(effective.at(5), E::visibleRo);
}

TEST(RightsPropagationEngineTest, EndsOnAParentIndexWithACycle) {
  // 10 and 11 name each other as parent; 12 hangs below 11.
  const std::vector<std::int64_t> ids = {10, 11, 12};
  const RightsParentMap parents = {{10, 11}, {11, 10}, {12, 11}};
  // A walk towards the root would circle between 10 and 11 for ever unless it notices items it has
  // already seen. Whatever level the loop carries, item 12 keeps its own read-only right.
  for (const auto level : {L::rw, L::ro, L::none}) {
    const RightsFilter filter = RightsFilter::forUser({{"u", 10, level}, {"u", 12, L::ro}}, ids, parents, "u");
    EXPECT_EQ(filter.effectiveFor(12), E::visibleRo);
    EXPECT_THAT(filter.visibleItemIds(), ::testing::Contains(12));
  }
  const RightsFilter rw = RightsFilter::forUser({{"u", 10, L::rw}}, ids, parents, "u");
  // Seen from above, 11 is a child of 10 and 12 a child of 11, so the right reaches all three even
  // though none of them is a root.
  EXPECT_EQ(rw.writableItemIds(), (std::set<std::int64_t>{10, 11, 12}));
}

// Users of item 2 of the tree above.
TEST(UsersWithRightsForItemTest, ListsUsersWithALevelFirstThenTheOthersEachByLowerCasedName) {
  auto user = [](std::string uid, std::string name) {
    RightsUser u;
    u.uid = std::move(uid);
    u.name = std::move(name);
    return u;
  };
  const std::vector<RightsUser> users = {user("c", "carol"), user("b", "Bob"), user("a", "Alice"), user("e", "Eve"),
                                         user("d", "dave")};
  // For item 2 this gives carol read-write inherited from 1, Bob an explicit none, and Alice
  // read-only because 7 lies below. Eve's grant on 3 is in the neighbouring branch and does not
  // touch it.
  const auto rights = rightsOf({{1, L::rw, "c"}, {2, L::none, "b"}, {7, L::ro, "a"}, {3, L::rw, "e"}});
  const auto rows = computeUsersWithRightsForItem(rights, 2, buildRightsItemTree(kIds, kParents), users);

  ASSERT_EQ(rows.size(), 5u);
  // An explicit none is still a level, so Bob belongs to the first group. In the second group dave
  // comes before Eve only because names are compared in lower case; by plain character codes the
  // capital E would sort first.
  const std::vector<ItemUserRightEntry> expected = {
      {users[2], L::ro, std::nullopt},         // Alice: ancestor of her granted item
      {users[1], L::none, L::none},            // Bob: blocked explicitly
      {users[0], L::rw, std::nullopt},         // carol: inherited from item 1
      {users[4], std::nullopt, std::nullopt},  // dave: no rights in the vault
      {users[3], std::nullopt, std::nullopt},  // Eve: rights elsewhere only
  };
  EXPECT_EQ(rows, expected);
}

TEST(UsersWithRightsForItemTest, WithoutExplicitRightsEveryUserIsInTheSecondGroup) {
  RightsUser b;
  b.uid = "b";
  b.name = "b";
  RightsUser a;
  a.uid = "a";
  a.name = "A";
  const auto rows = computeUsersWithRightsForItem({}, 2, buildRightsItemTree(kIds, kParents), {b, a});
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].user.uid, "a");
  EXPECT_EQ(rows[1].user.uid, "b");
  // Both fields are empty here and not set to none, which is how a user without any rights differs
  // from a blocked one.
  EXPECT_FALSE(rows[0].effective || rows[0].explicitLevel || rows[1].effective || rows[1].explicitLevel);
}

}  // namespace
}  // namespace ostrel
