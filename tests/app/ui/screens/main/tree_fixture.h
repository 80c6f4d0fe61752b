/*
 * Base fixture for tests that list and select vault items. A test opens a vault, keeps the
 * returned id hash, and uses that hash to add items; the listing helpers then take a fresh
 * snapshot from the controller, so a listing made earlier does not gain items added later. Vault
 * files go into a temporary folder that lives as long as the fixture.
 */
#pragma once

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/ui/screens/main/selected_item_notifier.h"
#include "core/crypto/encryption.h"
#include "core/utils/json_access.h"
#include "core/vault/vault.h"
#include "core/vault/vault_document.h"
#include "tests/support/test_services.h"

namespace ostrel::testing {

// Open vaults built item by item, a shared selection over them and the
// controller's listings; everything in memory but the vault folders.
class TreeFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    // Saved before the assertion below, because TearDown also runs when SetUp fails and puts this
    // value back.
    savedParams = vaultArgon2idWriteParams();
    setVaultArgon2idWriteParams({8, 1, 1});
    ASSERT_TRUE(dir.isValid());
  }
  void TearDown() override {
    // Vaults are closed while their folder still exists: dir is declared after services, so it is
    // destroyed first.
    services->controller().openVaultList().closeVaults();
    setVaultArgon2idWriteParams(savedParams);
  }

  Controller& controller() { return services->controller(); }

  // A new open vault; its id hash.
  std::int64_t openVault(const std::string& name) {
    auto vault = std::make_unique<Vault>();
    vault->create(std::filesystem::path(dir.path().toStdString()) / "Vaults" / (name + ".ostrel"), "pw");
    // Read before the move below, which leaves this pointer null.
    const std::int64_t hash = vault->idHash();
    controller().openVaultList().openVault(std::move(vault));
    return hash;
  }
  // The hash must belong to a vault that is open now, since the lookup result is dereferenced
  // directly.
  Vault& vault(std::int64_t hash) { return *controller().openVaultList().byIdHash(hash); }

  // An item under parent (none: the top level); its id.
  std::int64_t add(std::int64_t hash, const std::string& title, std::optional<std::int64_t> parent = std::nullopt,
                   json::object extra = {}) {
    // The title argument replaces a "title" already present in extra.
    extra["title"] = title;
    json::object& item = vault(hash).insertItemIntoTree(std::move(extra), parent);
    return item.at("id").to_number<std::int64_t>();
  }
  void addBin(std::int64_t hash) { add(hash, std::string(doc::kBinTitle), std::nullopt, {{"id", doc::kBinItemId}}); }

  std::shared_ptr<const ItemListing> items(const std::string& search = {}) {
    ListItemsOptions options;
    // An empty search leaves the filter unset instead of setting it to an empty string.
    if (!search.empty()) options.filterText = search;
    return std::make_shared<const ItemListing>(controller().listItems(options));
  }
  std::shared_ptr<const ItemListing> pinned() {
    return std::make_shared<const ItemListing>(controller().listPinnedItems());
  }
  std::shared_ptr<const ItemListing> tags() {
    return std::make_shared<const ItemListing>(controller().listItemsByTags());
  }

  TestServices services;
  QTemporaryDir dir;
  Argon2idParams savedParams;
  // Must stay below services, because members are initialised in declaration order and this one
  // reads the controller.
  SelectedItemNotifier selection{services->controller().openVaults()};
};

}  // namespace ostrel::testing
