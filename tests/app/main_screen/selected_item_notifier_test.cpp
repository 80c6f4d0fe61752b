/*
 * Checks which item is selected, which ancestors are reported for it and when listeners are told.
 * A fixture creates a real vault in a temporary folder and serves it through the id hash lookup
 * that the notifier is built on. Each test then drives the notifier with update() and reads back
 * the item, the ancestor list and isChildOf().
 */
#include "app/main_screen/selected_item_notifier.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <filesystem>

#include "core/crypto/encryption.h"
#include "core/utils/json_access.h"
#include "core/vault/open_vaults.h"
#include "core/vault/vault.h"

namespace ostrel {
namespace {

// One open vault holding A > B > C, found by its id hash.
struct OneOpenVault final : OpenVaults {
  OneOpenVault() {
    // Saved before the change, so the destructor can put the parameters back for later tests; the
    // change comes before create(), which writes the vault.
    saved = vaultArgon2idWriteParams();
    setVaultArgon2idWriteParams({8, 1, 1});
    vault.create(std::filesystem::path(dir.path().toStdString()) / "Home.ostrel", "pw");
    a = itemId(vault.addItem({{"title", "A"}}));
    b = itemId(vault.addItem({{"title", "B"}}, a));
    c = itemId(vault.addItem({{"title", "C"}}, b));
    hash = vault.idHash();
  }
  ~OneOpenVault() { setVaultArgon2idWriteParams(saved); }
  Vault* byIdHash(std::int64_t idHash) const override { return idHash == hash ? &vault : nullptr; }
  static std::int64_t itemId(const json::object& item) { return item.at("id").to_number<std::int64_t>(); }

  Argon2idParams saved;
  // Declared before the vault, so it is destroyed after it and the folder outlives the vault.
  QTemporaryDir dir;
  // Mutable because the const byIdHash() hands out a non-const pointer.
  mutable Vault vault;
  std::int64_t hash = 0;
  std::int64_t a = 0, b = 0, c = 0;
};

// The vaults come first because the notifier is constructed from them.
struct SelectedItemNotifierTest : ::testing::Test {
  OneOpenVault vaults;
  SelectedItemNotifier selection{vaults};
  std::int64_t h() const { return vaults.hash; }
};

TEST_F(SelectedItemNotifierTest, AFreshNotifierHasNothingSelectedAndNoAncestors) {
  EXPECT_FALSE(selection.vaultItem());
  EXPECT_FALSE(selection.ancestors());
  for (std::int64_t item : {std::int64_t{0}, vaults.a, vaults.c}) {
    EXPECT_FALSE(selection.isChildOf(item, h()));
    EXPECT_FALSE(selection.isChildOf(item, 0));
  }
}

TEST_F(SelectedItemNotifierTest, EveryUpdateNotifiesInOrderRepeatsAndClearingIncluded) {
  std::vector<int> calls;
  QObject::connect(&selection, &SelectedItemNotifier::changed, [&] { calls.push_back(1); });
  QObject::connect(&selection, &SelectedItemNotifier::changed, [&] { calls.push_back(2); });
  selection.update(vaults.a, h());
  selection.update(vaults.a, h());
  // Clearing leaves an empty ancestor list, unlike a fresh notifier, which has no list at all.
  selection.update(0, 0);
  EXPECT_EQ(calls, (std::vector<int>{1, 2, 1, 2, 1, 2}));
  EXPECT_FALSE(selection.vaultItem());
  ASSERT_TRUE(selection.ancestors());
  EXPECT_TRUE(selection.ancestors()->empty());
}

TEST_F(SelectedItemNotifierTest, AncestorsRunFromTheParentUpToTheVaultRoot) {
  struct Case {
    const char* name;
    std::int64_t item;
    std::vector<std::int64_t> ancestors;
  };
  const Case cases[] = {
      {"vault root", 0, {0}},
      {"top-level item", vaults.a, {0}},
      {"three levels deep", vaults.c, {vaults.b, vaults.a, 0}},
      {"an id the vault does not hold", 424242, {0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    selection.update(c.item, h());
    ASSERT_TRUE(selection.vaultItem());
    EXPECT_EQ(*selection.vaultItem(), (VaultItem{c.item, h()}));
    EXPECT_EQ(*selection.ancestors(), c.ancestors);
  }
  // Selects C again, since the loop ended on the unknown id. An item is not its own child, and A's
  // id under another vault hash does not match.
  selection.update(vaults.c, h());
  EXPECT_TRUE(selection.isChildOf(vaults.a, h()));
  EXPECT_TRUE(selection.isChildOf(0, h()));
  EXPECT_FALSE(selection.isChildOf(vaults.c, h()));
  EXPECT_FALSE(selection.isChildOf(vaults.a, h() + 1));
}

TEST_F(SelectedItemNotifierTest, AClosedVaultOrATagSelectsWithoutAncestors) {
  // No open vault has the hash h() + 1, so byIdHash() returns null for it. Even the root 0 is then
  // no ancestor.
  for (std::int64_t vaultHash : {h() + 1, VaultItem::kTagVault}) {
    selection.update(vaults.c, vaultHash);
    EXPECT_TRUE(selection.vaultItem());
    EXPECT_TRUE(selection.ancestors()->empty());
    EXPECT_FALSE(selection.isChildOf(0, vaultHash));
    EXPECT_FALSE(selection.isChildOf(vaults.a, vaultHash));
  }
}

}  // namespace
}  // namespace ostrel
