#include "core/controllers/controller.h"

#include <algorithm>
#include <exception>
#include <set>

#include "core/log.h"
#include "core/utils/document_maps.h"
#include "core/utils/text.h"
#include "core/vault/startup_auto_open/vault_startup_prefs.h"
#include "core/vault/vault_document.h"
#include "core/vault/vault_key_store_entries.h"

namespace ostrel {
namespace {

// Keys the tree search never looks into.
const std::vector<std::string>& searchExcludedKeys() {
  static const std::vector<std::string> keys{"items",       "id",        "metadata",  "timestamp",
                                             "type",        "hidden",    "multiline", "passwordProtected",
                                             "onlyNumbers", "maxLength", "order",     "parent"};
  return keys;
}

std::u16string titleSortKey(const json::object& item) {
  return utils::toUtf16(utils::toLowerText(optString(item, doc::kTitle).value_or("")));
}

template <class T, class ObjectOf>
void sortByLowerTitle(std::vector<T>& list, ObjectOf objectOf) {
  std::vector<std::pair<std::u16string, std::size_t>> keys;
  keys.reserve(list.size());
  for (std::size_t i = 0; i < list.size(); ++i) keys.emplace_back(titleSortKey(objectOf(list[i])), i);
  std::stable_sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<T> sorted;
  sorted.reserve(list.size());
  for (const auto& key : keys) sorted.push_back(std::move(list[key.second]));
  list = std::move(sorted);
}

bool hasId(const json::object& item, std::int64_t id) {
  const json::value* v = findMember(item, doc::kId);
  return v && idEquals(*v, id);
}

std::vector<std::string> tagsOf(const json::object& item) {
  std::vector<std::string> tags;
  const json::value* v = findMember(item, doc::kTags);
  if (!v || !v->is_array()) return tags;
  for (const json::value& tag : v->get_array())
    if (tag.is_string()) tags.emplace_back(tag.get_string());
  return tags;
}

json::array* childrenOf(json::object& item) {
  json::value* v = findMember(item, doc::kItems);
  return v ? &requireArray(*v, "items") : nullptr;
}

// Pre-order walk over an items list and every "items" below it.
template <class Visit>
void walkPreOrder(json::array& items, const Visit& visit) {
  for (json::value& element : items) {
    json::object& item = requireObject(element, "items element");
    visit(item);
    if (json::array* children = childrenOf(item)) walkPreOrder(*children, visit);
  }
}

bool passesFilter(const json::object& item, const std::optional<std::string>& text,
                  const std::vector<std::string>& tags) {
  if (text && !utils::findTextInItem(item, *text, false, searchExcludedKeys())) return false;
  if (tags.empty()) return true;
  for (const std::string& tag : tagsOf(item))
    if (std::find(tags.begin(), tags.end(), tag) != tags.end()) return true;
  return false;
}

void removeExcluded(json::array& list, const std::set<std::int64_t>& excluded) {
  for (std::size_t i = list.size(); i-- > 0;) {
    const json::object& item = requireObject(list[i], "items element");
    const json::value* id = findMember(item, doc::kId);
    const auto value = id ? jsonToInt64(*id) : std::nullopt;
    if (value && excluded.contains(*value)) list.erase(list.begin() + static_cast<std::ptrdiff_t>(i));
  }
  for (json::value& element : list) removeExcluded(utils::getOrCreateList(element.get_object(), doc::kItems), excluded);
}

json::object vaultRootItem(Vault& vault, json::array items) {
  json::object root;
  root[doc::kTitle] = vault.name();
  root[doc::kIsVault] = true;
  root[doc::kVaultIdKey] = vault.idHash();
  root[doc::kItems] = std::move(items);
  return root;
}

json::array& topLevelItems(Vault& vault) { return utils::getOrCreateList(vault.data, doc::kItems); }

// A deep copy of a stored item with "_vault_id" set on it and below it.
std::optional<json::object> itemCopy(Vault& vault, std::int64_t itemId) {
  const auto found = vault.itemsById.find(itemId);
  if (found == vault.itemsById.end() || found->second == nullptr) return std::nullopt;
  json::array wrapped;
  wrapped.emplace_back(utils::clone(*found->second));
  utils::setAttributeToAllItems(wrapped, vault.idHash());
  return std::move(wrapped[0].get_object());
}

}  // namespace

json::object TagItems::toItemMap() const {
  json::array copies;
  for (const json::object* item : items) copies.emplace_back(utils::clone(*item));
  json::object pseudo;
  pseudo[doc::kId] = id;
  pseudo[doc::kTitle] = tag;
  pseudo[doc::kVaultIdKey] = doc::kTagVaultIdHash;
  pseudo[doc::kIsTag] = true;
  pseudo[doc::kItems] = std::move(copies);
  return pseudo;
}

Controller& Controller::instance() {
  // Deliberately leaked: it lives to the end of the process.
  static Controller* controller = new Controller();
  return *controller;
}

Controller::Controller()
    : Controller(OpenVaultList::Hooks{
          [](const std::vector<std::string>& ids) {
            try {
              VaultStartupPrefs::instance().setLastSessionOpenVaultIds(ids);
            } catch (const std::exception& e) {
              log::warn("vault", std::string("recording the open vaults failed: ") + e.what());
            }
          },
          [](const std::string& vaultId) {
            try {
              removeVaultKeyStoreEntries(vaultId);
            } catch (const std::exception& e) {
              log::warn("vault", std::string("removing a deleted vault's stored secrets failed: ") + e.what());
            }
          },
          {}}) {}

Controller::Controller(OpenVaultList::Hooks hooks)
    : openVaultList_([this, hooks]() mutable {
        auto next = std::move(hooks.vaultClosed);
        hooks.vaultClosed = [this, next](std::int64_t idHash) {
          dropRevealedValuesOf(idHash);
          if (next) next(idHash);
        };
        return std::move(hooks);
      }()) {}

// ---- listings ----

json::array Controller::listVaultItems(Vault& vault, const ListItemsOptions& options) {
  const std::optional<std::string> text =
      options.filterText && !options.filterText->empty() ? options.filterText : std::nullopt;
  const bool filtered = text || !options.filterTags.empty();

  json::array copy = utils::clone(topLevelItems(vault));
  json::array result;
  if (copy.empty()) {
    if (!filtered) result.emplace_back(vaultRootItem(vault, json::array()));
    return result;
  }

  std::vector<json::object> list;
  if (filtered) {
    walkPreOrder(copy, [&](json::object& item) {
      if (passesFilter(item, text, options.filterTags)) list.push_back(item);
    });
  } else {
    for (json::value& element : copy) list.push_back(std::move(requireObject(element, "items element")));
  }
  sortByLowerTitle(list, [](const json::object& item) -> const json::object& { return item; });
  if (const auto bin =
          std::find_if(list.begin(), list.end(), [](const json::object& item) { return hasId(item, doc::kBinItemId); });
      bin != list.end()) {
    json::object moved = std::move(*bin);
    list.erase(bin);
    list.push_back(std::move(moved));
  }

  json::array items;
  items.reserve(list.size());
  for (json::object& item : list) items.emplace_back(std::move(item));
  if (!options.excludedItemIds.empty())
    removeExcluded(items, std::set<std::int64_t>(options.excludedItemIds.begin(), options.excludedItemIds.end()));

  if (filtered) {
    result = std::move(items);
  } else {
    result.emplace_back(vaultRootItem(vault, std::move(items)));
  }
  utils::setAttributeToAllItems(result, vault.idHash());
  return result;
}

json::array Controller::listItems(const ListItemsOptions& options) const {
  json::array all;
  for (Vault* vault : openVaultList_.vaults())
    for (json::value& item : listVaultItems(*vault, options)) all.push_back(std::move(item));
  return all;
}

std::vector<json::object*> Controller::listPinnedItems() const {
  std::vector<json::object*> pinned;
  for (Vault* vault : openVaultList_.vaults()) {
    std::vector<json::object*> found;
    walkPreOrder(topLevelItems(*vault), [&](json::object& item) {
      if (optBool(item, doc::kPinned).value_or(false)) found.push_back(&item);
    });
    for (json::object* item : found) {
      (*item)[doc::kVaultIdKey] = vault->idHash();
      if (json::array* children = childrenOf(*item)) utils::setAttributeToAllItems(*children, vault->idHash());
      if (!vault->isItemInTrash(optInt64(*item, doc::kId).value_or(0))) pinned.push_back(item);
    }
  }
  sortByLowerTitle(pinned, [](const json::object* item) -> const json::object& { return *item; });
  return pinned;
}

std::vector<TagItems> Controller::listItemsByTags() const {
  std::vector<TagItems> byTag;
  std::map<std::string, std::size_t> indexOf;
  for (Vault* vault : openVaultList_.vaults()) {
    json::array& top = topLevelItems(*vault);
    if (top.empty()) continue;
    std::vector<json::object*> tagged;
    walkPreOrder(top, [&](json::object& item) {
      if (!tagsOf(item).empty()) tagged.push_back(&item);
    });
    for (json::object* item : tagged) {
      (*item)[doc::kVaultIdKey] = vault->idHash();
      if (json::array* children = childrenOf(*item)) utils::setAttributeToAllItems(*children, vault->idHash());
    }
    for (json::object* item : tagged) {
      if (vault->isItemInTrash(optInt64(*item, doc::kId).value_or(0))) continue;
      for (const std::string& tag : tagsOf(*item)) {
        auto [slot, added] = indexOf.emplace(tag, byTag.size());
        if (added) byTag.push_back({tag, Vault::computeIdHash(tag), {}});
        byTag[slot->second].items.push_back(item);
      }
    }
  }
  std::vector<std::pair<std::u16string, std::size_t>> keys;
  for (std::size_t i = 0; i < byTag.size(); ++i) keys.emplace_back(utils::toUtf16(utils::toLowerText(byTag[i].tag)), i);
  std::stable_sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<TagItems> sorted;
  sorted.reserve(byTag.size());
  for (const auto& key : keys) sorted.push_back(std::move(byTag[key.second]));
  return sorted;
}

json::array Controller::listItemsForLinkPicker(const std::vector<std::int64_t>& linkedIds, std::int64_t itemId,
                                               Vault& vault) const {
  ListItemsOptions options;
  options.excludedItemIds = {doc::kBinItemId, itemId};
  options.excludedItemIds.insert(options.excludedItemIds.end(), linkedIds.begin(), linkedIds.end());
  for (const auto& [id, item] : vault.itemsById) {
    const auto parent = vault.parentsById.find(id);
    if (parent == vault.parentsById.end()) continue;
    if (parent->second == doc::kBinItemId || vault.isItemInTrash(parent->second)) options.excludedItemIds.push_back(id);
  }
  return listVaultItems(vault, options);
}

std::vector<std::string> Controller::listTags() const {
  std::set<std::string> all;
  for (Vault* vault : openVaultList_.vaults()) all.insert(vault->tagSet.begin(), vault->tagSet.end());
  std::vector<std::pair<std::u16string, std::string>> keyed;
  for (const std::string& tag : all) keyed.emplace_back(utils::toUtf16(utils::toLowerText(tag)), tag);
  std::sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
    if (a.first != b.first) return a.first < b.first;
    return utils::toUtf16(a.second) < utils::toUtf16(b.second);
  });
  std::vector<std::string> tags;
  for (auto& entry : keyed) tags.push_back(std::move(entry.second));
  return tags;
}

// ---- single items ----

std::optional<json::object> Controller::getItem(const VaultItem& address) const {
  if (address.isNothing()) return std::nullopt;
  if (address.isTag()) {
    if (address.namesVaultRoot()) return std::nullopt;
    for (const TagItems& tag : listItemsByTags())
      if (tag.id == *address.itemId) return tag.toItemMap();
    return std::nullopt;
  }
  Vault* vault = openVaultList_.byIdHash(address.vaultIdHash);
  if (vault == nullptr) return std::nullopt;
  if (address.namesVaultRoot()) return vaultRootItem(*vault, json::array());
  return itemCopy(*vault, *address.itemId);
}

std::optional<ItemWrapper> Controller::getItemWrapper(const std::optional<VaultItem>& address) const {
  if (!address) return std::nullopt;
  auto item = getItem(*address);
  if (!item) return std::nullopt;
  return ItemWrapper::owning(std::move(*item));
}

// ---- tags ----

int Controller::rewriteTag(std::string_view tag,
                           const std::function<json::array(const std::vector<std::string>&)>& rewrite) {
  int changed = 0;
  for (Vault* vault : openVaultList_.vaults()) {
    // Each save rebuilds the indexes: walk the ids as they stood before the first.
    std::vector<std::int64_t> ids;
    walkPreOrder(topLevelItems(*vault),
                 [&](json::object& item) { ids.push_back(optInt64(item, doc::kId).value_or(0)); });
    for (const std::int64_t id : ids) {
      std::optional<json::object> item = vault->getItem(id);
      if (!item) continue;
      const std::vector<std::string> tags = tagsOf(*item);
      if (std::find(tags.begin(), tags.end(), tag) == tags.end()) continue;
      (*item)[doc::kTags] = rewrite(tags);
      const auto parent = vault->parentsById.find(id);
      const std::optional<std::int64_t> parentId =
          parent == vault->parentsById.end() ? std::nullopt : std::optional<std::int64_t>(parent->second);
      vault->updateItem(*item, parentId);
      ++changed;
    }
  }
  return changed;
}

int Controller::renameTag(std::string_view oldTag, std::string_view newName) {
  const std::string name = utils::trimText(newName);
  if (name.empty()) return -1;
  if (name == oldTag) return 0;
  return rewriteTag(oldTag, [&](const std::vector<std::string>& tags) {
    json::array renamed;
    std::set<std::string> seen;
    for (const std::string& tag : tags) {
      const std::string& kept = tag == oldTag ? name : tag;
      if (seen.insert(kept).second) renamed.emplace_back(kept);
    }
    return renamed;
  });
}

int Controller::removeTagFromAllItems(std::string_view tag) {
  return rewriteTag(tag, [&](const std::vector<std::string>& tags) {
    json::array kept;
    for (const std::string& other : tags)
      if (other != tag) kept.emplace_back(other);
    return kept;
  });
}

// ---- clipboard ----

void Controller::setCopiedItem(const json::object& item) {
  copiedData_ = json::object{{"type", "item"}, {"data", utils::clone(item)}};
}

void Controller::setCopiedFieldsBlock(const json::object& block) {
  copiedData_ = json::object{{"type", "fields_block"}, {"data", utils::clone(block)}};
}

bool Controller::hasCopiedItem() const {
  return copiedData_ && optString(*copiedData_, "type") == std::optional<std::string>("item");
}

bool Controller::hasCopiedFieldsBlock() const {
  return copiedData_ && optString(*copiedData_, "type") == std::optional<std::string>("fields_block");
}

bool Controller::hasCopiedFieldsBlockOrItem() const { return hasCopiedItem() || hasCopiedFieldsBlock(); }

// ---- revealed values ----

std::string Controller::revealedKey(std::int64_t vaultIdHash, std::int64_t itemId, std::int64_t fieldId) {
  return std::to_string(vaultIdHash) + ":" + std::to_string(itemId) + ":" + std::to_string(fieldId);
}

void Controller::setRevealedPasswordFieldPlain(std::int64_t vaultIdHash, std::int64_t itemId, std::int64_t fieldId,
                                               std::optional<std::string_view> plaintext) {
  const std::string key = revealedKey(vaultIdHash, itemId, fieldId);
  if (!plaintext || plaintext->empty()) {
    revealedPasswordFields_.erase(key);
    return;
  }
  revealedPasswordFields_.insert_or_assign(key, SecureBytes::fromText(*plaintext));
}

std::optional<SecureBytes> Controller::getRevealedPasswordFieldPlain(std::int64_t vaultIdHash, std::int64_t itemId,
                                                                     std::int64_t fieldId) const {
  const auto found = revealedPasswordFields_.find(revealedKey(vaultIdHash, itemId, fieldId));
  if (found == revealedPasswordFields_.end()) return std::nullopt;
  return found->second.clone();
}

void Controller::dropRevealedValuesOf(std::int64_t vaultIdHash) {
  const std::string prefix = std::to_string(vaultIdHash) + ":";
  std::erase_if(revealedPasswordFields_, [&](const auto& entry) { return entry.first.starts_with(prefix); });
}

const json::object& Controller::settings() {
  static const json::object settings{
      {"search",
       json::object{{"search_in_history", true}, {"search_in_field_labels", true}, {"case_sensitive", false}}},
      {"fontSize", 18.0},
      {"maxFileSize", kMaxFileSize}};
  return settings;
}

}  // namespace ostrel
