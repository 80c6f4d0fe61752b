/*
 * Joins the stored rights to the rights computations. The item ids and the parent index of an open
 * vault are first copied into plain values, so the later steps no longer touch the vault. A query
 * then loads the explicit rights of that vault's side file and passes them with those values to
 * the filter or to the tree builder. No result is kept between calls, so a query sees the rights
 * as last written.
 */
#include "core/rights/rights_service.h"

#include "core/vault/vault.h"
#include "core/vault/vault_document.h"

namespace ostrel {
namespace {

// Puts a parent before its children: item 1 holding 2 and 3, followed by 4, gives 1, 2, 3, 4. An
// element that is not an object is skipped.
void collectItemIds(const json::array& items, std::vector<std::int64_t>& out) {
  for (const json::value& value : items) {
    if (!value.is_object()) continue;
    const json::object& item = value.get_object();
    out.push_back(idOrZero(item));  // as the vault's index reads it
    if (const json::value* children = findMember(item, "items"); children && children->is_array())
      collectItemIds(children->get_array(), out);
  }
}

}  // namespace

RightsVaultItems RightsVaultItems::of(const Vault& vault) {
  RightsVaultItems out;
  out.vaultPath = vault.path();
  if (const json::value* items = findMember(vault.data, "items"); items && items->is_array())
    collectItemIds(items->get_array(), out.itemIds);
  out.parents.insert(vault.parentsById.begin(), vault.parentsById.end());
  return out;
}

// The store is copied into keyStore_ before the parameter is moved into storage_; this follows the
// order in which the members are declared.
RightsService::RightsService(SecureKeyStore keyStore, Clock nowMillis)
    : keyStore_(keyStore), storage_(std::move(keyStore)), nowMillis_(std::move(nowMillis)) {}

RightsUser RightsService::createUser(std::string name, std::string updatedOnDevice, std::string description) const {
  return storage_.createUser(std::move(description), nowMillis_(), std::move(name), std::move(updatedOnDevice));
}

RightsFilter RightsService::filterForVaultUser(const RightsVaultItems& vault, std::string_view userId) const {
  const auto rights = vaultStorage(vault.vaultPath).loadExplicitRights();
  return RightsFilter::forUser(rights, vault.itemIds, vault.parents, userId);
}

std::vector<ItemUserRightEntry> RightsService::usersWithRightsForItem(const RightsVaultItems& vault,
                                                                      std::int64_t itemId) const {
  // With no users the answer is empty whatever the rights say, so the side file is not opened.
  const auto users = listUsers();
  if (users.empty()) return {};
  const auto rights = vaultStorage(vault.vaultPath).loadExplicitRights();
  return computeUsersWithRightsForItem(rights, itemId, buildRightsItemTree(vault.itemIds, vault.parents), users);
}

}  // namespace ostrel
