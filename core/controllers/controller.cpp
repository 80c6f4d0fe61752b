/*
 * Turns the documents of the open vaults into row listings, item copies and tag edits, and keeps
 * the clipboard and the revealed values for the session. Listings walk the JSON trees through
 * ListedItem and append to an ItemListing, whose rows name their children by position; sorting
 * therefore reorders positions and leaves the rows where they are. Tag edits go the other way and
 * save each changed item through its vault. Revealed values sit in a map keyed by vault, item and
 * field, and the constructor hooks into the open vault list so that closing a vault clears its
 * entries.
 */
#include "core/controllers/controller.h"

#include <algorithm>
#include <exception>
#include <map>
#include <set>

#include "core/log.h"
#include "core/utils/document_maps.h"
#include "core/utils/text.h"
#include "core/vault/app_data_paths.h"
#include "core/vault/vault_document.h"
#include "core/vault/vault_key_store_entries.h"

namespace ostrel {
namespace {

// Pre-order walk over an items list and every "items" below it; `inTrash`
// tells whether the item lies below the Bin. Each item's members are read
// once, for the visit and the walk alike.
template <class Visit>
void walkPreOrder(json::array& items, const Visit& visit, bool inTrash = false) {
  // The Bin itself is visited with inTrash false; the flag turns true from its children down. A
  // visitor that must leave out the Bin as well has to test the id, as isKeptItem() does.
  for (json::value& element : items) {
    const ListedItem members(requireObject(element, "items element"));
    visit(members, inTrash);
    if (json::array* children = members.children())
      walkPreOrder(*children, visit, inTrash || members.lenientId() == doc::kBinItemId);
  }
}

// The tree search's text test: from the vault's search index where it can
// tell, else over the item itself (same rules, same answer).
class TextSearch {
 public:
  TextSearch(Vault& vault, std::string_view text)
      : vault_(vault), filter_(text, false, utils::treeSearchExcludedKeys()), indexed_(isIndexable(filter_)) {}

  bool matches(const json::object& item) const {
    // An empty optional from the vault means the index cannot answer for this item, not that the
    // text is absent, so the filter has to decide then.
    if (indexed_)
      if (const std::optional<bool> found = vault_.searchTextContains(item, filter_.preparedText())) return *found;
    return filter_.matches(item);
  }

 private:
  static bool isIndexable(const utils::ItemTextFilter& filter) {
    const std::string& text = filter.preparedText();
    return !text.empty() && text.find('\0') == std::string::npos;
  }

  // The order of these members matters: indexed_ is computed from filter_, which must be
  // constructed before it.
  Vault& vault_;
  utils::ItemTextFilter filter_;
  bool indexed_;
};

// Text and tags must both pass when both are given, but one shared tag is enough: an item tagged
// "b" passes the filter {"a", "b"}. Tags are compared exactly, including case.
bool passesFilter(const json::object& item, const ListedItem& members, const TextSearch* text,
                  const std::vector<std::string>& tags) {
  if (text && !text->matches(item)) return false;
  if (tags.empty()) return true;
  for (const std::string& tag : members.tags())
    if (std::find(tags.begin(), tags.end(), tag) != tags.end()) return true;
  return false;
}

ItemRow itemRow(const ListedItem& item, std::int64_t vaultIdHash, bool inTrash) {
  ItemRow row;
  row.address = {item.id(), vaultIdHash};
  row.title = item.title();
  row.iconName = item.iconName();
  row.iconColor = item.iconColor();
  row.inTrash = inTrash;
  return row;
}

// Whether a vault root's badge counts the item: an item with children and no
// blocks of its own is a folder, and the Bin and what lies in it are not kept.
bool isKeptItem(const ListedItem& item, bool inTrash) {
  if (inTrash || item.lenientId() == doc::kBinItemId) return false;
  const json::array* children = item.children();
  // An item with blocks counts even if it has children, and an item with neither counts too. With
  // an empty folder there is nothing to tell it from a plain item, so it is counted.
  return item.hasBlocks() || children == nullptr || children->empty();
}

std::size_t keptItemCount(Vault& vault) {
  std::size_t count = 0;
  walkPreOrder(utils::getOrCreateList(vault.data, doc::kItems),
               [&](const ListedItem& item, bool inTrash) { count += isKeptItem(item, inTrash); });
  return count;
}

ItemRow vaultRootRow(Vault& vault, std::optional<std::size_t> keptItems) {
  ItemRow row;
  row.address = {0, vault.idHash()};
  row.title = vault.name();
  row.iconName = std::string(kVaultIconName);
  row.kind = ItemRow::Kind::vaultRoot;
  // The whole vault is walked again only when the caller has no count to give. The badge thus
  // shows the vault's full number even when the listing leaves items out.
  row.keptItems = keptItems ? *keptItems : keptItemCount(vault);
  return row;
}

// Stable, by lower-cased title in UTF-16 code units; the Bin last when asked.
void sortRows(const ItemListing& listing, std::vector<std::uint32_t>& positions, bool binLast) {
  std::vector<std::pair<std::u16string, std::uint32_t>> keys;
  keys.reserve(positions.size());
  // The sort keys are computed once per row, not at each comparison. Each key carries its
  // position, so positions can be overwritten in sorted order afterwards.
  for (const std::uint32_t p : positions) keys.emplace_back(utils::lowerCaseSortKey(listing.row(p).title), p);
  std::stable_sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (std::size_t i = 0; i < keys.size(); ++i) positions[i] = keys[i].second;
  if (!binLast) return;
  const auto bin = std::find_if(positions.begin(), positions.end(), [&](std::uint32_t p) {
    const ItemRow& row = listing.row(p);
    return row.kind == ItemRow::Kind::item && row.itemId() == doc::kBinItemId;
  });
  // Moves the Bin to the end and keeps the order of the others: [A, Bin, C] becomes [A, C, Bin].
  if (bin != positions.end()) std::rotate(bin, bin + 1, positions.end());
}

// Rows of one vault's items for the tree: every item reached, with its
// children, except the excluded ids and everything below them.
class VaultRows {
 public:
  VaultRows(ItemListing& out, std::int64_t vaultIdHash, const std::vector<std::int64_t>& excluded)
      : out_(out), vaultIdHash_(vaultIdHash), excluded_(excluded.begin(), excluded.end()) {}

  bool excluded(const ListedItem& item) const {
    if (excluded_.empty()) return false;
    // An item whose id cannot be read is never excluded.
    const std::optional<std::int64_t> value = item.lenientId();
    return value && excluded_.contains(*value);
  }

  // The item's row, then its subtree's; the item's position. Counts the kept
  // items among the rows made, for the vault root's badge.
  std::uint32_t addSubtree(const ListedItem& item, bool inTrash) {
    // Adding rows can move the row storage, so the row is remembered by position. A reference held
    // across the recursion below could dangle.
    const std::uint32_t position = out_.add(itemRow(item, vaultIdHash_, inTrash));
    kept_ += isKeptItem(item, inTrash);
    if (json::array* children = item.children()) {
      const bool childrenInTrash = inTrash || item.lenientId() == doc::kBinItemId;
      std::vector<std::uint32_t> positions;
      for (json::value& element : *children) {
        const ListedItem child(requireObject(element, "items element"));
        if (!excluded(child)) positions.push_back(addSubtree(child, childrenInTrash));
      }
      // The children keep the order they have in the document; listVaultItems() sorts just the
      // topmost level. They are stored only now, after the recursion has stopped adding rows.
      out_.rows[position].children = std::move(positions);
    }
    return position;
  }

  // The kept items among the rows made; every item's when none is excluded.
  std::optional<std::size_t> keptItems() const {
    // Meaningful only after the addSubtree() calls are done. With exclusions the rows do not cover
    // the whole vault, so the empty result makes vaultRootRow() count afresh.
    return excluded_.empty() ? std::optional<std::size_t>(kept_) : std::nullopt;
  }

  // One pre-order walk: a match gets its row (and its subtree's); a match
  // below another match reuses the row made for the subtree. An excluded item
  // goes with its subtree, though matches below it are still found.
  void addMatches(json::array& items, const TextSearch* text, const std::vector<std::string>& tags,
                  std::optional<std::uint32_t> parentRow, bool inTrash, std::vector<std::uint32_t>& matches) {
    for (json::value& element : items) {
      json::object& item = requireObject(element, "items element");
      const ListedItem members(item);
      const bool isExcluded = excluded(members);
      const bool matched = !isExcluded && passesFilter(item, members, text, tags);
      std::optional<std::uint32_t> row;
      // An item gets a row if it matches or if its parent has one. Say A matches, its child B does
      // not and B's child C does: the rows are A=0, B=1, C=2, with B under A and C under B, and
      // matches is {0, 2}. C is thus shown under B and also as a result of its own.
      if (!isExcluded && (parentRow || matched)) {
        row = out_.add(itemRow(members, vaultIdHash_, inTrash));
        if (parentRow) out_.rows[*parentRow].children.push_back(*row);
        if (matched) matches.push_back(*row);
      }
      if (json::array* children = members.children())
        addMatches(*children, text, tags, row, inTrash || members.lenientId() == doc::kBinItemId, matches);
    }
  }

 private:
  ItemListing& out_;
  std::int64_t vaultIdHash_;
  std::set<std::int64_t> excluded_;
  std::size_t kept_ = 0;
};

json::object vaultRootItem(Vault& vault) {
  json::object root;
  root[doc::kTitle] = vault.name();
  root[doc::kIsVault] = true;
  root[doc::kVaultIdKey] = vault.idHash();
  // The list is left empty whatever the vault holds; the items of a vault come from the listings.
  root[doc::kItems] = json::array();
  return root;
}

json::array& topLevelItems(Vault& vault) { return utils::getOrCreateList(vault.data, doc::kItems); }

// A deep copy of a stored item with "_vault_id" set on it and below it.
std::optional<json::object> itemCopy(Vault& vault, std::int64_t itemId) {
  // Gives nothing both for an unknown id and for an index entry without an item.
  const auto found = vault.itemsById.find(itemId);
  if (found == vault.itemsById.end() || found->second == nullptr) return std::nullopt;
  // The attribute helper works on a list of items, so the copy is wrapped in a one-element array
  // and moved out again once it is marked. The stored item is never touched.
  json::array wrapped;
  wrapped.emplace_back(utils::clone(*found->second));
  utils::setAttributeToAllItems(wrapped, vault.idHash());
  return std::move(wrapped[0].get_object());
}

}  // namespace

OpenVaultList::Hooks Controller::storeHooks(VaultStartupPrefs& startup, VaultPasswordStore& passwords,
                                            VaultPasswordTipStore& tips, SecureKeyStore keyStore) {
  // The lambdas hold the stores by reference, which is why those must outlive the controller;
  // keyStore is captured by value. The last hook stays empty, and the constructor allows for an
  // empty vaultClosed.
  return OpenVaultList::Hooks{
      [&startup](const std::vector<std::string>& ids) {
        try {
          startup.setLastSessionOpenVaultIds(ids);
        } catch (const std::exception& e) {
          log::warn("vault", std::string("recording the open vaults failed: ") + e.what());
        }
      },
      [&passwords, &tips, keyStore](const std::string& vaultId) {
        try {
          removeVaultKeyStoreEntries(vaultId, passwords, tips, keyStore);
        } catch (const std::exception& e) {
          log::warn("vault", std::string("removing a deleted vault's stored secrets failed: ") + e.what());
        }
      },
      {}};
}

Controller::Controller(OpenVaultList::Hooks hooks, std::function<std::filesystem::path()> vaultsDirectory)
    : vaultList_(vaultsDirectory ? std::move(vaultsDirectory) : [] { return AppDataPaths::vaultsDirectory(); }),
      openVaultList_([this, hooks]() mutable {
        // The caller's hook is taken out before the member is replaced, then called after the
        // revealed values are dropped. The new hook captures this and uses
        // revealedPasswordFields_. That map is declared before openVaultList_, so it is built
        // earlier and destroyed later; keep that order so the hook never meets a dead map.
        auto next = std::move(hooks.vaultClosed);
        hooks.vaultClosed = [this, next](std::int64_t idHash) {
          dropRevealedValuesOf(idHash);
          if (next) next(idHash);
        };
        return std::move(hooks);
      }()) {}

// ---- listings ----

void Controller::listVaultItems(Vault& vault, const ListItemsOptions& options, ItemListing& into) {
  // An empty text is turned into no text here, so the checks below need to look only at whether
  // one is present.
  const std::optional<std::string> text =
      options.filterText && !options.filterText->empty() ? options.filterText : std::nullopt;
  const bool filtered = text || !options.filterTags.empty();
  json::array& top = topLevelItems(vault);
  VaultRows rows(into, vault.idHash(), options.excludedItemIds);
  std::vector<std::uint32_t> found;
  if (filtered) {
    const std::optional<TextSearch> textFilter =
        text ? std::optional<TextSearch>(std::in_place, vault, *text) : std::nullopt;
    rows.addMatches(top, textFilter ? &*textFilter : nullptr, options.filterTags, std::nullopt, false, found);
  } else {
    // Every item gets a row: one allocation instead of doubling.
    into.rows.reserve(into.rows.size() + vault.itemsCount() + 1);
    for (json::value& element : top) {
      const ListedItem item(requireObject(element, "items element"));
      if (!rows.excluded(item)) found.push_back(rows.addSubtree(item, false));
    }
  }
  // Sorted per vault and before anything reaches into.top, so results of different vaults stay
  // grouped in opening order and each vault's Bin goes last within its own group.
  sortRows(into, found, true);
  if (filtered) {
    into.top.insert(into.top.end(), found.begin(), found.end());
    return;
  }
  // The root row is added after the rows below it, because its badge needs their count. Its
  // position is therefore higher than theirs, and readers must start from top and not from row 0.
  ItemRow root = vaultRootRow(vault, rows.keptItems());
  root.children = std::move(found);
  into.top.push_back(into.add(std::move(root)));
}

ItemListing Controller::listItems(const ListItemsOptions& options) const {
  ItemListing listing;
  for (Vault* vault : openVaultList_.vaults()) listVaultItems(*vault, options, listing);
  return listing;
}

ItemListing Controller::listPinnedItems() const {
  ItemListing listing;
  for (Vault* vault : openVaultList_.vaults()) {
    const std::int64_t hash = vault->idHash();
    walkPreOrder(topLevelItems(*vault), [&](const ListedItem& item, bool inTrash) {
      if (!inTrash && item.isPinned()) listing.top.push_back(listing.add(itemRow(item, hash, false)));
    });
  }
  // One sort over the rows of all vaults together, unlike listItems(), which keeps the vaults
  // apart. Equal titles stay in opening order because the sort is stable.
  sortRows(listing, listing.top, false);
  return listing;
}

ItemListing Controller::listItemsByTags() const {
  ItemListing listing;
  std::map<std::string, std::uint32_t> tagRows;
  for (Vault* vault : openVaultList_.vaults()) {
    const std::int64_t hash = vault->idHash();
    walkPreOrder(topLevelItems(*vault), [&](const ListedItem& item, bool inTrash) {
      if (inTrash) return;
      const std::vector<std::string> tags = item.tags();
      if (tags.empty()) return;
      // An item has one row however many tags it carries. With tags "a" and "b", both new, the
      // item gets row 0 and the tags rows 1 and 2, each listing 0 as a child.
      const std::uint32_t itemPosition = listing.add(itemRow(item, hash, false));
      for (const std::string& tag : tags) {
        // The 0 is only a filler until the tag's row exists. Keys are the exact text, so "Work"
        // and "work" get separate rows.
        auto [slot, added] = tagRows.emplace(tag, 0);
        if (added) {
          ItemRow row;
          // A tag has no stored id, so its id is the hash of its text. It stays the same from one
          // listing to the next, which lets getItem() list again and find the tag by id.
          row.address = {Vault::computeIdHash(tag), VaultItem::kTagVault};
          row.title = tag;
          row.iconName = std::string(kTagIconName);
          row.kind = ItemRow::Kind::tag;
          slot->second = listing.add(std::move(row));
          listing.top.push_back(slot->second);
        }
        listing.rows[slot->second].children.push_back(itemPosition);
      }
    });
  }
  sortRows(listing, listing.top, false);
  return listing;
}

ItemListing Controller::listItemsForLinkPicker(const std::vector<std::int64_t>& linkedIds, std::int64_t itemId,
                                               Vault& vault) const {
  ListItemsOptions options;
  options.excludedItemIds = {doc::kBinItemId, itemId};
  // No filter is set, so each excluded id takes its whole subtree out of the listing: items below
  // a linked item are not offered either.
  options.excludedItemIds.insert(options.excludedItemIds.end(), linkedIds.begin(), linkedIds.end());
  for (const auto& [id, item] : vault.itemsById) {
    const auto parent = vault.parentsById.find(id);
    // An item without a parent entry lies at the top level and so cannot be inside the Bin.
    if (parent == vault.parentsById.end()) continue;
    if (parent->second == doc::kBinItemId || vault.isItemInTrash(parent->second)) options.excludedItemIds.push_back(id);
  }
  ItemListing listing;
  listVaultItems(vault, options, listing);
  return listing;
}

std::vector<std::string> Controller::listTags() const {
  std::set<std::string> all;
  // Reads each vault's own tag set instead of walking the items; the set here merges equal tags of
  // several vaults.
  for (Vault* vault : openVaultList_.vaults()) all.insert(vault->tagSet.begin(), vault->tagSet.end());
  std::vector<std::pair<std::u16string, std::string>> keyed;
  for (const std::string& tag : all) keyed.emplace_back(utils::lowerCaseSortKey(tag), tag);
  // The second comparison gives tags that differ only in case a fixed order: "Work" and "work"
  // share the key "work", and the capital W has the smaller code unit, so "Work" comes first.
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
    // A tag address needs an item id. Past this check the id is set, so it can be dereferenced
    // below.
    if (address.namesVaultRoot()) return std::nullopt;
    const ItemListing tags = listItemsByTags();
    for (const std::uint32_t position : tags.top) {
      const ItemRow& tag = tags.row(position);
      if (tag.itemId() != *address.itemId) continue;
      json::array copies;
      for (const std::uint32_t child : tag.children) {
        const ItemRow& row = tags.row(child);
        // A tag can gather items from several vaults, so each copy is taken from the vault named
        // in its row. The copies keep their own vault ids, while the pseudo-item carries the one
        // reserved for tags.
        Vault* vault = openVaultList_.byIdHash(row.address.vaultIdHash);
        if (auto copy = vault ? itemCopy(*vault, row.itemId()) : std::nullopt) copies.emplace_back(std::move(*copy));
      }
      json::object pseudo;
      pseudo[doc::kId] = tag.itemId();
      pseudo[doc::kTitle] = tag.title;
      pseudo[doc::kVaultIdKey] = doc::kTagVaultIdHash;
      pseudo[doc::kIsTag] = true;
      pseudo[doc::kItems] = std::move(copies);
      return pseudo;
    }
    return std::nullopt;
  }
  Vault* vault = openVaultList_.byIdHash(address.vaultIdHash);
  if (vault == nullptr) return std::nullopt;
  if (address.namesVaultRoot()) return vaultRootItem(*vault);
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
  // A vault that would refuse its save refuses the whole change, before any
  // vault is written: the lists never show a rename half made.
  for (Vault* vault : openVaultList_.vaults())
    if (vault->tagSet.contains(std::string(tag))) vault->assertSavable();
  int changed = 0;
  for (Vault* vault : openVaultList_.vaults()) {
    // Each save rebuilds the indexes: walk the ids as they stood before the first.
    std::vector<std::int64_t> ids;
    // The walk ignores the Bin flag, so items in the Bin are rewritten and counted too, although
    // listItemsByTags() does not show them.
    walkPreOrder(topLevelItems(*vault), [&](const ListedItem& item, bool) { ids.push_back(item.id()); });
    for (const std::int64_t id : ids) {
      // The item is fetched again by id, since earlier saves may have changed the indexes. An id
      // that no longer resolves is skipped and not counted.
      std::optional<json::object> item = vault->getItem(id);
      if (!item) continue;
      const std::vector<std::string> tags = ListedItem(*item).tags();
      if (std::find(tags.begin(), tags.end(), tag) == tags.end()) continue;
      (*item)[doc::kTags] = rewrite(tags);
      // The parent id is copied out before the save, because updateItem() rebuilds the indexes and
      // the iterator must not be used after it. No entry means the item lies at the top level.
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
  // Compared after trimming, so renaming "work" to " work " changes nothing and saves nothing. A
  // change of case alone is a real rename.
  if (name == oldTag) return 0;
  return rewriteTag(oldTag, [&](const std::vector<std::string>& tags) {
    json::array renamed;
    std::set<std::string> seen;
    for (const std::string& tag : tags) {
      // The first occurrence keeps its place and later repeats are dropped: renaming "a" to "b" in
      // [a, b, c] gives [b, c].
      const std::string& kept = tag == oldTag ? name : tag;
      if (seen.insert(kept).second) renamed.emplace_back(kept);
    }
    return renamed;
  });
}

int Controller::removeTagFromAllItems(std::string_view tag) {
  return rewriteTag(tag, [&](const std::vector<std::string>& tags) {
    json::array kept;
    // An item whose only tag is removed keeps an empty tag list.
    for (const std::string& other : tags)
      if (other != tag) kept.emplace_back(other);
    return kept;
  });
}

// ---- clipboard ----

void Controller::setCopiedItem(const json::object& item) {
  // The clipboard has a single slot, so an item replaces a copied block and the other way round.
  // It holds a clone, so later edits to the source do not show in it.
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
  // The separators keep neighbouring numbers apart: without them, item 1 with field 23 and item 12
  // with field 3 would share a key.
  return std::to_string(vaultIdHash) + ":" + std::to_string(itemId) + ":" + std::to_string(fieldId);
}

void Controller::setRevealedPasswordFieldPlain(std::int64_t vaultIdHash, std::int64_t itemId, std::int64_t fieldId,
                                               std::optional<std::string_view> plaintext) {
  const std::string key = revealedKey(vaultIdHash, itemId, fieldId);
  if (!plaintext || plaintext->empty()) {
    revealedPasswordFields_.erase(key);
    return;
  }
  // Replaces the text but leaves the holders as they are. An entry made here has none, so a
  // release does not remove it; it goes with an empty text or when its vault closes, or, if a view
  // holds it later, with the last release.
  revealedPasswordFields_[key].plain = SecureBytes::fromText(*plaintext);
}

void Controller::holdRevealedPasswordFieldPlain(std::int64_t vaultIdHash, std::int64_t itemId, std::int64_t fieldId,
                                                std::string_view plaintext, const void* holder) {
  if (plaintext.empty()) {
    releaseRevealedPasswordFieldPlain(vaultIdHash, itemId, fieldId, holder);
    return;
  }
  RevealedEntry& entry = revealedPasswordFields_[revealedKey(vaultIdHash, itemId, fieldId)];
  entry.plain = SecureBytes::fromText(plaintext);
  // Holders form a set, so a view that holds the same value twice, say after the text changed,
  // still needs just one release. The newest text is kept for every holder.
  entry.holders.insert(holder);
}

void Controller::releaseRevealedPasswordFieldPlain(std::int64_t vaultIdHash, std::int64_t itemId, std::int64_t fieldId,
                                                   const void* holder) {
  const auto found = revealedPasswordFields_.find(revealedKey(vaultIdHash, itemId, fieldId));
  // A forced removal (a vault closing) may have taken the entry already, and a
  // later entry for the address belongs to other holders.
  if (found == revealedPasswordFields_.end() || found->second.holders.erase(holder) == 0) return;
  // With views A and B holding the value, A's release leaves {B} and the entry stays; B's release
  // empties the set and removes it.
  if (found->second.holders.empty()) revealedPasswordFields_.erase(found);
}

std::optional<SecureBytes> Controller::getRevealedPasswordFieldPlain(std::int64_t vaultIdHash, std::int64_t itemId,
                                                                     std::int64_t fieldId) const {
  const auto found = revealedPasswordFields_.find(revealedKey(vaultIdHash, itemId, fieldId));
  if (found == revealedPasswordFields_.end()) return std::nullopt;
  // The caller gets its own copy, which stays valid after the entry is replaced or erased.
  return found->second.plain.clone();
}

void Controller::dropRevealedValuesOf(std::int64_t vaultIdHash) {
  // The colon belongs to the prefix: "12:" matches the keys of vault 12 but not those of vault
  // 123.
  const std::string prefix = std::to_string(vaultIdHash) + ":";
  std::erase_if(revealedPasswordFields_, [&](const auto& entry) { return entry.first.starts_with(prefix); });
}

const json::object& Controller::settings() {
  // Built on the first call and shared from then on, so the returned reference stays valid between
  // calls.
  static const json::object settings{
      {"search",
       json::object{{"search_in_history", true}, {"search_in_field_labels", true}, {"case_sensitive", false}}},
      {"fontSize", 18.0},
      {"maxFileSize", kMaxFileSize}};
  return settings;
}

}  // namespace ostrel
