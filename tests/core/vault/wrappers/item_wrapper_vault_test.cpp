#include <gtest/gtest.h>

#include "core/controllers/controller.h"
#include "core/vault/wrappers/item_wrapper.h"
#include "tests/core/vault/vault_test_support.h"

namespace ostrel {
namespace {

// Views find their vault among the process's open vaults.
class ItemWrapperVaultTest : public testing::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    auto created = std::make_unique<Vault>();
    created->create(dir() / "Vaults" / "Home.2024.ostrel", "pw");
    created->data["items"] = parseJson(R"([
      {"id": 1, "title": "folder", "items": [{"id": 2, "title": "nested", "items": [{"id": 3}]}]},
      {"id": -1, "title": "Bin", "items": [{"id": 4, "items": [{"id": 5}]}]}])");
    created->reindex();
    vault = created.get();
    hash = vault->idHash();
    openVaults().openVault(std::move(created));
  }
  void TearDown() override {
    openVaults().closeVaults();
    TempDirTest::TearDown();
  }
  static OpenVaultList& openVaults() { return Controller::instance().openVaultList(); }
  ItemWrapper item(std::int64_t id) const { return ItemWrapper::owning(json::object{{"id", id}, {"_vault_id", hash}}); }

  Vault* vault = nullptr;
  std::int64_t hash = 0;
};

TEST_F(ItemWrapperVaultTest, FindsItsOpenVault) {
  EXPECT_EQ(item(3).vault(), vault);
  EXPECT_TRUE(item(3).isVaultOpen());
  EXPECT_EQ(item(3).vaultName(), "Home.2024");
  EXPECT_FALSE(ItemWrapper::owning(json::object{{"id", 3}}).isVaultOpen());  // no "_vault_id"
}

TEST_F(ItemWrapperVaultTest, BinAndAncestorTests) {
  struct Case {
    std::int64_t id;
    bool inTrash;
  };
  for (const Case c : {Case{5, true}, Case{4, true}, Case{-1, false}, Case{3, false}, Case{1, false}}) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(item(c.id).isInTrash(), c.inTrash);
  }
  EXPECT_TRUE(item(3).isChildOf(1));
  EXPECT_TRUE(item(3).isChildOf(3));
  EXPECT_FALSE(item(1).isChildOf(3));
  EXPECT_FALSE(item(5).isChildOf(1));
}

TEST_F(ItemWrapperVaultTest, ClosedVaultAnswersNothing) {
  const ItemWrapper binned = item(5);
  openVaults().closeVault(hash);
  EXPECT_EQ(binned.vault(), nullptr);
  EXPECT_FALSE(binned.isVaultOpen());
  EXPECT_FALSE(binned.vaultName());
  EXPECT_FALSE(binned.isInTrash());
  EXPECT_FALSE(binned.isChildOf(-1));
}

}  // namespace
}  // namespace ostrel
