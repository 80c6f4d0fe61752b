/*
 * Tests how explicit rights on items turn into what a peer device may receive and change. A peer
 * id leads to a mapped user, that user's rights in the vault lead to the sets of visible, skeleton
 * and writable items, and those sets steer both the filtered copy that is sent and the policy for
 * merging what comes back. The sets are optional values: unset and empty mean different things,
 * and several tests turn on that. Rights, sync policy and audit entries are all kept per vault
 * path, so the tests of one fixture change them through the same storage.
 */
#include "core/sync/rights_sync_context.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/app_dirs.h"
#include "core/crypto/encryption.h"
#include "core/rights/rights_errors.h"
#include "core/sync/vault_sync_copies.h"
#include "platform/fake/fake_secure_key_store.h"
#include "tests/core/vault/vault_items_test_support.h"

namespace ostrel {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using L = ItemRightLevel;
using Ids = std::set<std::int64_t>;

// The device id that SetUp maps to Bob. Tests of an unmapped peer pass another id of the same
// length.
constexpr const char* kPeer = "0123456789abcdef0123456789abcdef";

// A vault
//   A ─ B (attachment) ─ C
//     └ D
//   E ─ F
// every item with a secret block and a tag; the peer's device mapped to Bob.
class RightsSyncTest : public testing::VaultItemsTest {
 protected:
  void SetUp() override {
    VaultItemsTest::SetUp();
    savedDirs_ = appDirectories();
    // The directories are global to the process, so they point into the test's own folder here and
    // TearDown puts the saved ones back for the tests that follow.
    setAppDirectories({dir() / "support", dir() / "cache"});
    // The file is added first because item B refers to it by the name this call returns.
    fileB = *vault->addFileBytes(asBytes("scan of B"));
    a = add(item("A"));
    json::object withFile = item("B");
    withFile["files"] = json::array{json::object{{"name", fileB}, {"title", "scan"}, {"type", "pdf"}}};
    b = add(std::move(withFile), a);
    c = add(item("C"), b);
    d = add(item("D"), a);
    e = add(item("E"));
    f = add(item("F"), e);
    bob = rights.createUser("Bob", "here").uid;
    rights.assignDeviceToUser(kPeer, bob);
  }
  void TearDown() override {
    setAppDirectories(savedDirs_);
    VaultItemsTest::TearDown();
  }

  // The secret differs by title, as in "secret-A". Tags and a block are always filled, so a copy
  // that keeps either where only a skeleton is due can be told apart.
  static json::object item(const std::string& title) {
    return {{"title", title},
            {"tags", json::array{"work"}},
            {"fields_blocks",
             json::array{json::object{
                 {"id", 1},
                 {"type", "login"},
                 {"fields", json::array{json::object{{"id", 2}, {"label", "pw"}, {"value", "secret-" + title}}}}}}}};
  }
  // An empty user stands for Bob, whose uid is known only after SetUp. Grants add up over calls,
  // so a test that needs a clean start must clear the explicit rights itself.
  void grant(std::int64_t id, L level, const std::string& user = {}) {
    rights.vaultStorage(vault->path()).setExplicitRight({user.empty() ? bob : user, id, level});
  }
  // Hands over the items of the open vault, so the sets are computed at once. Without them the
  // context comes back with its sets unset until computeRightsFilterSets runs.
  RightsSyncContext silent() {
    const RightsVaultItems items = RightsVaultItems::of(*vault);
    return prepareRightsSyncContextSilent(rights, kPeer, vault->path(), &items);
  }

  // Declared before the rights service, whose initializer reads it: members are built in order of
  // declaration. The tests keep this pointer to make the store fail later.
  std::shared_ptr<platform::FakeSecureKeyStore> keys = std::make_shared<platform::FakeSecureKeyStore>();
  RightsService rights{SecureKeyStore(keys), [] { return std::int64_t{1'700'000'000'000}; }};
  AppDirectories savedDirs_;
  std::string fileB;
  std::string bob;
  std::int64_t a = 0, b = 0, c = 0, d = 0, e = 0, f = 0;
};

// A level passes down to descendants until a nearer one replaces it. With A rw and B none, D
// inherits rw while C inherits none, so only A and D are visible and both are writable. With A
// none and C rw, B inherits none from A; A and B then travel as skeletons because they lead to C,
// and D, which leads nowhere, is left out.
TEST_F(RightsSyncTest, TheCopyHoldsTheVisibleItemsWithTheirAncestorsAsSkeletons) {
  struct Grant {
    const char* item;
    L level;
  };
  // Skeletons are listed among the visible items too, since they are part of the copy. Writable
  // items are those whose effective level is rw; an ancestor shown only as the path to a grant is
  // not writable.
  struct Case {
    const char* name;
    std::vector<Grant> grants;
    std::set<std::string> visible;
    std::set<std::string> skeletons;
    std::set<std::string> writable;
  };
  const std::vector<Case> cases = {
      // Ancestors of a right are readable: the path to it.
      {"deep grant", {{"C", L::rw}}, {"A", "B", "C"}, {}, {"C"}},
      {"whole subtree", {{"A", L::ro}}, {"A", "B", "C", "D"}, {}, {}},
      {"blocked branch", {{"A", L::rw}, {"B", L::none}}, {"A", "D"}, {}, {"A", "D"}},
      {"none above a grant", {{"A", L::none}, {"C", L::rw}}, {"A", "B", "C"}, {"A", "B"}, {"C"}},
      {"only none", {{"D", L::none}}, {}, {}, {}},
      {"two branches", {{"F", L::ro}, {"D", L::rw}}, {"A", "D", "E", "F"}, {}, {"D"}},
      // Blocked, yet the way to a grant: only its skeleton travels.
      {"none on the parent of a grant",
       {{"E", L::none}, {"F", L::ro}, {"A", L::ro}},
       {"A", "B", "C", "D", "E", "F"},
       {"E"},
       {}},
  };
  const std::map<std::string, std::int64_t> ids = {{"A", a}, {"B", b}, {"C", c}, {"D", d}, {"E", e}, {"F", f}};
  const auto toIds = [&](const std::set<std::string>& names) {
    Ids out;
    for (const auto& n : names) out.insert(ids.at(n));
    return out;
  };

  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    // The cases share one vault, so the rights of the case before must go first.
    rights.vaultStorage(vault->path()).saveExplicitRights({});
    for (const Grant& g : test.grants) grant(ids.at(g.item), g.level);

    const RightsSyncContext context = silent();
    // Even a lone "none" makes the sync filtered. The check is an ASSERT because the optional sets
    // are dereferenced further down.
    ASSERT_TRUE(context.useFilteredSync);
    EXPECT_EQ(context.visibleItemIds, toIds(test.visible));
    EXPECT_EQ(context.skeletonItemIds, toIds(test.skeletons));
    EXPECT_EQ(context.writableItemIds, toIds(test.writable));

    const SecureBytes transferKey = generateRandomSecureBytes(kTransferKeySize);
    VaultCloneSerializeArgs args{
        vault->path(), vault->masterKey().clone(), outgoingStagingPath(), transferKey.clone(),
        std::vector<std::int64_t>(context.visibleItemIds->begin(), context.visibleItemIds->end())};
    // These ids are also in the visible list above; this second list says which of those items
    // lose their content. For "only none" both lists are empty, and the copy must then hold no
    // items rather than all of them.
    args.skeletonItemIds.assign(context.skeletonItemIds->begin(), context.skeletonItemIds->end());
    ASSERT_TRUE(cloneAndSerializeVault(args));

    Vault copy;
    copy.open(args.stagingPath, transferKey.view());
    Ids copied;
    for (const auto& [id, node] : copy.itemsById) {
      // The map also has an entry under id 0, which is never in the computed sets.
      if (id == 0) continue;
      copied.insert(id);
      const bool skeleton = context.skeletonItemIds->contains(id);
      // Reading the copy adds empty lists; a skeleton has nothing in them.
      const auto filled = [&](const char* key) {
        const json::value* value = node->if_contains(key);
        return value && value->is_array() && !value->as_array().empty();
      };
      EXPECT_EQ(filled("fields_blocks"), !skeleton) << id;
      EXPECT_EQ(filled("tags"), !skeleton) << id;
      if (skeleton) {
        // A key may be absent or an empty array. Anything else fails, including a value that is no
        // array, such as an icon name given as text.
        for (const char* key : {"files", "history", "linkedItemIds", "iconName"})
          EXPECT_FALSE(filled(key) || (node->contains(key) && !node->at(key).is_array())) << key;
      }
    }
    EXPECT_EQ(copied, *context.visibleItemIds);
    // B's attachment travels only when B travels whole.
    const bool bWhole = context.visibleItemIds->contains(b) && !context.skeletonItemIds->contains(b);
    // In "deep grant" B is visible and whole, so its file is in the copy. In "none above a grant"
    // B is a skeleton, so the file must be missing although B itself is there.
    EXPECT_EQ(fs::exists(args.stagingPath / fileB), bWhole);
    copy.close();
    removeStagingFolder(args.stagingPath);
  }
}

TEST_F(RightsSyncTest, UnmappedOrUngrantedPeersExchangeTheWholeVault) {
  const RightsSyncContext unmapped =
      prepareRightsSyncContextSilent(rights, "ffff0000ffff0000ffff0000ffff0000", vault->path());
  EXPECT_TRUE(unmapped.fullSyncConfirmed);
  EXPECT_FALSE(unmapped.useFilteredSync);
  EXPECT_FALSE(unmapped.mappedUserId);
  // An unset writable set means no limit by item. An empty set would mean the opposite, that no
  // item may be changed.
  const InboundMergePolicy policy = InboundMergePolicy::fromContext(&unmapped);
  EXPECT_FALSE(policy.blockAll);
  EXPECT_FALSE(policy.writableItemIds);
  EXPECT_FALSE(shouldAutoApproveVaultSync(rights, "ffff0000ffff0000ffff0000ffff0000", vault->path()));

  // Being mapped is not enough to filter: until the user has an explicit right in this vault, the
  // whole vault is exchanged.
  const RightsSyncContext ungranted = silent();  // Bob, no rights here
  EXPECT_EQ(ungranted.mappedUserId, bob);
  EXPECT_TRUE(ungranted.fullSyncConfirmed);
  EXPECT_FALSE(ungranted.useFilteredSync);
}

TEST_F(RightsSyncTest, ThePolicyDecidesInboundUpdatesAndApproval) {
  grant(c, L::rw);
  EXPECT_FALSE(silent().blockInboundUpdates);  // no policy entry: accepted
  EXPECT_FALSE(shouldAutoApproveVaultSync(rights, kPeer, vault->path()));

  VaultSyncPolicyFile policy;
  // Both calls reach the same entry: the first creates it for Bob and the second finds it.
  policy.policyForOrCreate(bob).acceptInboundUpdates = false;
  policy.policyForOrCreate(bob).autoApprove = true;
  rights.vaultStorage(vault->path()).saveSyncPolicy(policy);
  const RightsSyncContext blocked = silent();
  EXPECT_TRUE(blocked.blockInboundUpdates);
  EXPECT_TRUE(blocked.useFilteredSync);  // the copy sent is still filtered
  const InboundMergePolicy merge = InboundMergePolicy::fromContext(&blocked);
  EXPECT_TRUE(merge.blockAll);
  // Approval and inbound updates are separate settings, so a peer whose changes are refused may
  // still sync without being asked about.
  EXPECT_TRUE(shouldAutoApproveVaultSync(rights, kPeer, vault->path()));

  // Only "none" in the vault: nothing visible and nothing merged.
  rights.vaultStorage(vault->path()).saveExplicitRights({{bob, d, L::none}});
  // Saving an empty policy removes the block set above, so the checks below see the effect of the
  // rights alone. What stops the merge now is the empty writable set, not blockAll.
  rights.vaultStorage(vault->path()).saveSyncPolicy({});
  const RightsSyncContext none = silent();
  EXPECT_THAT(*none.visibleItemIds, IsEmpty());
  EXPECT_EQ(InboundMergePolicy::fromContext(&none).writableItemIds, Ids{});
  EXPECT_FALSE(InboundMergePolicy::fromContext(&none).blockAll);
}

TEST_F(RightsSyncTest, AClosedVaultIsOpenedForTheSetsOnly) {
  grant(c, L::rw);
  RightsSyncContext context = prepareRightsSyncContextSilent(rights, kPeer, vault->path());
  EXPECT_FALSE(context.visibleItemIds);
  EXPECT_FALSE(context.writableItemIds);
  EXPECT_EQ(InboundMergePolicy::fromContext(&context).writableItemIds, Ids{});  // missing counts as empty

  // A wrong key must throw and leave the sets unset, so that the context can be computed again
  // with the right key, as the next lines do.
  EXPECT_THROW(computeRightsFilterSets(context, rights, generateRandomSecureBytes(32)), Error);
  EXPECT_FALSE(context.visibleItemIds);
  computeRightsFilterSets(context, rights, vault->masterKey());
  EXPECT_EQ(context.visibleItemIds, (Ids{a, b, c}));
  EXPECT_EQ(context.writableItemIds, Ids{c});

  // An unfiltered context, or one already computed, is left alone.
  RightsSyncContext unfiltered;
  // No vault exists at this path, so a quiet return shows that the function did not try to open
  // one. The computed context is checked the same way below.
  unfiltered.vaultPath = "/nonexistent";
  computeRightsFilterSets(unfiltered, rights, vault->masterKey());
  EXPECT_FALSE(unfiltered.visibleItemIds);
  context.vaultPath = "/nonexistent";
  computeRightsFilterSets(context, rights, vault->masterKey());
}

// An empty peer id counts as unverified. Preparing a context and recording an audit entry throw
// for it, while the approval question simply answers no.
TEST_F(RightsSyncTest, UnverifiedPeersAndUnreadableRightsRefuseTheExchange) {
  EXPECT_THROW(prepareRightsSyncContextSilent(rights, "", vault->path()), UnverifiedPeerError);
  EXPECT_THROW(recordSyncAudit(rights, "", "x", "id", vault->path(), 0), UnverifiedPeerError);
  EXPECT_FALSE(shouldAutoApproveVaultSync(rights, "", vault->path()));

  grant(c, L::rw);
  // Damaged rights must not read as no rights: a user without rights gets the full vault, so that
  // mistake would send everything.
  utils::writeFile(rights.vaultStorage(vault->path()).filePath(RightsSideFile::rights), asBytes("damaged"));
  EXPECT_THROW(prepareRightsSyncContextSilent(rights, kPeer, vault->path()), RightsUnreadableError);
  // The rights file is still damaged here, yet the key store's own error is the one reported.
  keys->setUnavailable(true);
  EXPECT_THROW(prepareRightsSyncContextSilent(rights, kPeer, vault->path()), KeyStoreError);
}

TEST_F(RightsSyncTest, RequestOptionsAreCheckedAndTheAuditKeepsTheLocalMapping) {
  const json::object good{{"mappedUserId", "their-user"}, {"useFilteredSync", true}, {"rightsVersion", 1}};
  EXPECT_EQ(InboundRightsSyncOptions::fromRequest(good).mappedUserId, "their-user");
  EXPECT_FALSE(InboundRightsSyncOptions::fromRequest({}).mappedUserId);
  // Missing members are accepted, but a member of the wrong type is refused rather than converted:
  // "yes" and 1 are not taken for true.
  for (const json::object& bad : {json::object{{"useFilteredSync", "yes"}}, json::object{{"mappedUserId", 5}},
                                  json::object{{"blockInboundUpdates", 1}}, json::object{{"fullSyncConfirmed", "no"}}})
    EXPECT_THROW(InboundRightsSyncOptions::fromRequest(bad), FormatError) << toJsonText(bad);

  recordSyncAudit(rights, kPeer, syncAuditSummary(SyncVaultStatus::success), vault->id(), vault->path(),
                  1'700'000'123'000);
  recordSyncAudit(rights, kPeer, syncAuditSummary(SyncVaultStatus::failed), vault->id(), vault->path(),
                  1'700'000'456'000);
  const auto entries = rights.vaultStorage(vault->path()).loadAuditEntries();
  ASSERT_EQ(entries.size(), 2u);
  // Entries come back newest first: the failure was recorded second, with the later time, and
  // stands at index 0.
  EXPECT_EQ(entries[0].summary, "Vault sync failed");
  EXPECT_EQ(entries[1].summary, "Vault synced successfully");
  for (const SyncAuditEntry& entry : entries) {
    EXPECT_EQ(entry.direction, "inbound");
    EXPECT_EQ(entry.mappedUserId, bob);
    EXPECT_EQ(entry.peerDeviceId, kPeer);
    EXPECT_EQ(entry.vaultId, vault->id());
  }
  // The audit call takes milliseconds and this function microseconds, hence the three extra zeros.
  EXPECT_EQ(entries[1].timestamp, LocalDateTime::fromEpochMicros(1'700'000'123'000'000));

  RightsSyncContext context;
  context.mappedUserId = bob;
  context.useFilteredSync = true;
  // Compared as text, so the order of the members is fixed too. The rights version is written
  // although the context did not set it.
  EXPECT_EQ(toJsonText(context.requestExtras()),
            R"({"mappedUserId":")" + bob +
                R"(","rightsVersion":1,"useFilteredSync":true,"blockInboundUpdates":false,"fullSyncConfirmed":false})");
}

}  // namespace
}  // namespace ostrel
