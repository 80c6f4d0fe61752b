#pragma once

#include <memory>
#include <string>

#include "app/main_screen/selected_item_notifier.h"
#include "core/utils/json_access.h"
#include "core/vault/vault.h"
#include "core/vault/vault_document.h"
#include "tests/support/open_vaults_fixture.h"

namespace ostrel::testing {

// Open vaults built item by item, a shared selection over them and the
// controller's listings; everything in memory but the vault folders.
class TreeFixture : public OpenVaultsFixture {
 protected:
  Controller& controller() { return services->controller(); }

  // An item under parent (none: the top level); its id.
  std::int64_t add(std::int64_t hash, const std::string& title, std::optional<std::int64_t> parent = std::nullopt,
                   json::object extra = {}) {
    extra["title"] = title;
    return store(hash, std::move(extra), parent);
  }
  void addBin(std::int64_t hash) { add(hash, std::string(doc::kBinTitle), std::nullopt, {{"id", doc::kBinItemId}}); }

  std::shared_ptr<const ItemListing> items(const std::string& search = {}) {
    ListItemsOptions options;
    if (!search.empty()) options.filterText = search;
    return std::make_shared<const ItemListing>(controller().listItems(options));
  }
  std::shared_ptr<const ItemListing> pinned() {
    return std::make_shared<const ItemListing>(controller().listPinnedItems());
  }
  std::shared_ptr<const ItemListing> tags() {
    return std::make_shared<const ItemListing>(controller().listItemsByTags());
  }

  SelectedItemNotifier selection{services->controller().openVaults()};
};

}  // namespace ostrel::testing
