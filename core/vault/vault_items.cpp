// Item operations of Vault: lookups, new ids, add, update, move, removal,
// the Bin, link clean-up, pruning of sync copies and history recording.

#include <algorithm>
#include <charconv>
#include <unordered_set>

#include "core/crypto/vault_format_crypto.h"
#include "core/errors.h"
#include "core/log.h"
#include "core/utils/document_maps.h"
#include "core/utils/files.h"
#include "core/utils/packed_json.h"
#include "core/utils/text.h"
#include "core/vault/attachment_leaf_name.h"
#include "core/vault/history/history_masking.h"
#include "core/vault/history/item_changes.h"
#include "core/vault/item_nesting.h"
#include "core/vault/vault.h"
#include "core/vault/vault_document.h"
#include "core/vault/vault_refusal.h"

namespace ostrel {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kItemsLogCategory = "vault";
constexpr std::string_view kTimestamp = "timestamp";
constexpr std::string_view kDevice = "device";
constexpr std::string_view kParent = "parent";
// historyCheck files the parents' titles under "parent" and their ids under "parent_id";
// parentBinnedFrom reads the id pair back to find where a binned item came from.
constexpr std::string_view kParentId = "parent_id";
constexpr std::string_view kPathLabelSeparator = " \u2014 ";

// The item keys an update never copies or removes as attributes.
bool isStructuralItemKey(std::string_view key) {
  // updateItem treats these apart: files and field blocks are replaced as whole lists, while id,
  // metadata, children and history stay those of the stored item.
  return key == doc::kId || key == doc::kMetadata || key == doc::kFiles || key == doc::kFieldsBlocks ||
         key == doc::kItems || key == doc::kHistory;
}

std::string itemTitle(const json::object& item) {
  const json::value* title = findMember(item, doc::kTitle);
  return title && title->is_string() ? std::string(title->get_string()) : std::string();
}

// A link stored as an integer or as numeric text.
bool linksTo(const json::object& item, std::int64_t target) {
  // std::from_chars takes no leading plus sign, so one is cut off first, and the whole text must
  // be used up: "+42" links to 42, "42a" does not.
  const json::value* links = findMember(item, doc::kLinkedItemIds);
  if (!links || !links->is_array()) return false;
  for (const json::value& link : links->get_array()) {
    if (idEquals(link, target)) return true;
    if (link.is_string()) {
      std::string_view text = link.get_string();
      if (!text.empty() && text.front() == '+') text.remove_prefix(1);
      std::int64_t value = 0;
      const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
      if (ec == std::errc() && end == text.data() + text.size() && value == target) return true;
    }
  }
  return false;
}

// Stored names of the attachments of the item and of every item below it;
// each passes the name rule or the whole call raises.
void collectAttachmentNames(const json::object& item, std::vector<std::string>& names) {
  // A missing or non-text name is passed on as an empty one, so the name rule judges it as well
  // instead of the entry being skipped.
  if (const json::value* files = findMember(item, doc::kFiles)) {
    for (const json::value& entry : requireArray(*files, "files")) {
      const json::value* name = findMember(requireObject(entry, "file entry"), doc::kName);
      names.push_back(assertVaultAttachmentLeafName(name && name->is_string() ? std::string_view(name->get_string())
                                                                              : std::string_view()));
    }
  }
  if (const json::value* children = findMember(item, doc::kItems))
    for (const json::value& child : requireArray(*children, "items"))
      collectAttachmentNames(requireObject(child, "item"), names);
}

// The item's own id comes first, then those below it. A child that is not an object is skipped
// here, where collectAttachmentNames would raise.
void collectIds(const json::object& item, std::vector<std::int64_t>& ids) {
  ids.push_back(idOrZero(item));
  if (const json::value* children = findMember(item, doc::kItems); children && children->is_array())
    for (const json::value& child : children->get_array())
      if (child.is_object()) collectIds(child.get_object(), ids);
}

// What history needs of a parent: its id and title. Parents are copied this
// way so the record does not depend on pointers a move invalidates.
std::optional<json::object> parentRef(const json::object* parent) {
  if (!parent) return std::nullopt;
  json::object ref;
  if (const json::value* id = findMember(*parent, doc::kId)) ref[doc::kId] = *id;
  if (const json::value* title = findMember(*parent, doc::kTitle)) ref[doc::kTitle] = *title;
  return ref;
}

// The pointer aims into the optional, so the optional has to be a named local that outlives the
// call it is passed to.
const json::object* ptr(const std::optional<json::object>& object) { return object ? &*object : nullptr; }

}  // namespace

// ---- queries ----

json::object* Vault::storedItem(std::int64_t id) const {
  // Gives the object inside the tree with its history left as it is, perhaps still packed. Code
  // that reads history goes through findItem.
  const auto it = itemsById.find(id);
  return it == itemsById.end() ? nullptr : it->second;
}

json::object* Vault::findItem(std::int64_t id) const {
  json::object* item = storedItem(id);
  // Whoever asks for one item may read its history: it is unpacked for good.
  if (item)
    if (json::value* history = item->if_contains(doc::kHistory)) utils::unpackJson(*history);
  return item;
}

// The result points into the document itself, so changes made through it skip updateItem and its
// history record. Use getItem for a copy.
json::object* Vault::getLiveItem(std::int64_t id) {
  // Its holder may change it.
  noteChange();
  json::object* item = findItem(id);
  if (item) {
    (*item)[doc::kVaultIdKey] = idHash();
    // The index is told that this item can now change unseen; purgeLinkedItemIdFromAllItems also
    // reads the bypassed ids, to find links added that way.
    searchIndex_.bypass(id);
  }
  return item;
}

// The vault id is put on the copy alone, and edits to the copy reach the document only when they
// are handed to updateItem.
std::optional<json::object> Vault::getItem(std::int64_t id) {
  const json::object* item = findItem(id);
  if (!item) return std::nullopt;
  json::object copy = utils::clone(*item);
  copy[doc::kVaultIdKey] = idHash();
  return copy;
}

std::optional<ItemWrapper> Vault::getItemWrapper(std::int64_t id, bool toClone) {
  // Without cloning, the wrapper refers to the stored item and works on the tree directly;
  // otherwise it owns a separate copy.
  if (!toClone) {
    json::object* item = getLiveItem(id);
    return item ? std::optional<ItemWrapper>(ItemWrapper(*item)) : std::nullopt;
  }
  std::optional<json::object> copy = getItem(id);
  return copy ? std::optional<ItemWrapper>(ItemWrapper::owning(std::move(*copy))) : std::nullopt;
}

// An empty result can mean an item at the top level, an unknown id or a recorded parent that is
// not stored.
std::optional<json::object> Vault::getItemParent(std::int64_t id) {
  const auto parent = parentsById.find(id);
  if (parent == parentsById.end()) return std::nullopt;
  return getItem(parent->second);
}

std::optional<ItemWrapper> Vault::getItemParentWrapper(std::int64_t id) {
  std::optional<json::object> parent = getItemParent(id);
  return parent ? std::optional<ItemWrapper>(ItemWrapper::owning(std::move(*parent))) : std::nullopt;
}

// Appends the ancestors nearest first: for item 7 inside 5 inside 2 the result is 5, 2. The
// starting id counts as seen, so a cycle back to it ends the walk too.
std::vector<std::int64_t> Vault::getItemParents(std::int64_t id, std::vector<std::int64_t> parents) const {
  std::unordered_set<std::int64_t> seen{id};
  for (auto it = parentsById.find(id); it != parentsById.end(); it = parentsById.find(it->second)) {
    if (!seen.insert(it->second).second) break;  // a damaged tree must not loop
    parents.push_back(it->second);
  }
  return parents;
}

std::vector<std::string> Vault::getItemParentsTitles(std::int64_t id, std::vector<std::string> parents) const {
  for (const std::int64_t parent : getItemParents(id)) {
    const json::object* item = storedItem(parent);
    // An ancestor that is not stored still gets an empty title, which keeps titles and ids in
    // step.
    parents.push_back(item ? itemTitle(*item) : std::string());
  }
  return parents;
}

bool Vault::isChildOf(std::int64_t a, std::int64_t b) const {
  // An id counts as below itself. The move checks rely on this to refuse an item as its own
  // parent.
  if (a == b) return true;
  // Listings ask this for every item: walk without allocating. The step
  // limit guards against a parent cycle in a damaged document.
  std::int64_t current = a;
  // A chain without repeats cannot be longer than the number of parent records. With 7 under 5 and
  // 5 under 7 there are two records, so the walk gives up after three rounds.
  for (std::size_t steps = 0; steps <= parentsById.size(); ++steps) {
    const auto parent = parentsById.find(current);
    if (parent == parentsById.end()) return false;
    if (parent->second == b) return true;
    current = parent->second;
  }
  return false;
}

// The Bin is excluded by hand because isChildOf would report it as being inside itself.
bool Vault::isItemInTrash(std::int64_t id) const { return id != doc::kBinItemId && isChildOf(id, doc::kBinItemId); }

std::string Vault::formatItemPathLabel(std::int64_t id) const {
  const json::object* item = storedItem(id);
  if (!item) return {};
  const std::vector<std::string> titles = getItemParentsTitles(id);
  std::string path;
  // Ancestors come nearest first, so they are read backwards to start at the top: "Login" inside
  // "Mail" inside "Work" becomes "Work/Mail", then the separator and "Login".
  for (auto it = titles.rbegin(); it != titles.rend(); ++it) {
    if (it != titles.rbegin()) path += '/';
    path += *it;
  }
  // Reached for a top-level item, and also when its only parent has no title, so the label does
  // not begin with a bare separator.
  if (path.empty()) return itemTitle(*item);
  return path + std::string(kPathLabelSeparator) + itemTitle(*item);
}

std::optional<bool> Vault::searchTextContains(const json::object& item, std::string_view upperText) {
  const std::optional<std::int64_t> id = lenientIdOf(item);
  // The index is kept by id, so it may answer only for the stored object itself. A copy with the
  // same id can hold other text, and the empty result tells the caller to look for itself.
  if (!id || storedItem(*id) != &item) return std::nullopt;
  return searchIndex_.contains(*id, item, upperText);
}

// Goes through the whole subtree, since every item below has an index entry under its own id.
void Vault::forgetSearchTexts(const json::object& item) noexcept {
  noteChange();
  searchIndex_.forget(idOrZero(item));
  if (const json::value* children = findMember(item, doc::kItems); children && children->is_array())
    for (const json::value& child : children->get_array())
      if (child.is_object()) forgetSearchTexts(child.get_object());
}

// ---- changes ----

std::int64_t Vault::generateNewItemId() const {
  // Tombstones are keyed by the id as decimal text. An id found there is passed over, so a new
  // item does not share its id with one recorded as deleted.
  const json::value* deleted = findMember(data, doc::kDeletedItems);
  const json::object* tombstones = deleted && deleted->is_object() ? &deleted->get_object() : nullptr;
  for (;;) {
    const std::int64_t id = idSource_();
    // 0 names the vault root in selections and addresses.
    if (id == doc::kVaultRootItemId || itemsById.contains(id)) continue;
    if (tombstones && tombstones->contains(std::to_string(id))) continue;
    return id;
  }
}

// An absent or unknown parent means the top level. The list is created when missing, and the
// reference points into the tree, so do not keep it across a change of the tree.
json::array& Vault::childrenOf(std::optional<std::int64_t> parentId) {
  if (parentId)
    if (json::object* parent = storedItem(*parentId)) return utils::getOrCreateList(*parent, doc::kItems);
  return utils::getOrCreateList(data, doc::kItems);
}

std::optional<json::object> Vault::detachItem(std::int64_t id) {
  const auto parent = parentsById.find(id);
  // childrenOf would fall back to the top level for a parent that is not stored and search the
  // wrong list, so this case is turned away first.
  if (parent != parentsById.end() && !storedItem(parent->second)) {
    log::warn(kItemsLogCategory, "detachItem, Error: parent item not found");
    return std::nullopt;
  }
  if (!storedItem(id)) {
    log::warn(kItemsLogCategory, "detachItem, Error: item not found");
    return std::nullopt;
  }
  json::array& list =
      childrenOf(parent == parentsById.end() ? std::nullopt : std::optional<std::int64_t>(parent->second));
  return utils::removeObjInListByAttribute(list, id);
}

// Counts the ancestors an item would have under this parent: 0 at the top level, 1 under a
// top-level item, 2 under a child of one. An unknown parent counts as the top level, as it does in
// childrenOf.
std::size_t Vault::levelOf(std::optional<std::int64_t> parentId) const {
  if (!parentId || !storedItem(*parentId)) return 0;
  return getItemParents(*parentId).size() + 1;
}

json::object& Vault::insertItemIntoTree(json::object item, std::optional<std::int64_t> parentId) {
  noteChange();
  utils::replaceInvalidUtf8(item);
  // Checked before the tree is touched, so a refusal here leaves the document's items as they
  // were.
  assertItemNestingAllowed(levelOf(parentId), itemTreeHeight(item));
  if (!item.contains(doc::kId)) item[doc::kId] = generateNewItemId();
  forgetSearchTexts(item);
  // An unknown parent is turned into none here, so the list the item goes into and the parent
  // recorded for it agree.
  const std::optional<std::int64_t> parent = parentId && storedItem(*parentId) ? parentId : std::nullopt;
  return appendIndexed(childrenOf(parent), std::move(item), parent);
}

json::object& Vault::addItem(json::object item, std::optional<std::int64_t> parentId, bool addInHistory) {
  noteChange();
  assertSavable();
  utils::replaceInvalidUtf8(item);  // before history copies any of it
  // The id is set ahead of the history record, because addHistory uses it to drop the item's
  // search text; insertItemIntoTree then finds it present and keeps it.
  if (!item.contains(doc::kId)) item[doc::kId] = generateNewItemId();
  if (addInHistory) {
    // With no old version and no old parent, the first history entry describes the whole item and
    // the place it was added to.
    const std::optional<json::object> newParent = parentRef(parentId ? storedItem(*parentId) : nullptr);
    // The record is computed before the entry is appended, so the item can be its own new version.
    addHistory(item, nullptr, &item, nullptr, ptr(newParent));
    ItemWrapper(item).setCreated(now());
  }
  json::object& inserted = insertItemIntoTree(std::move(item), parentId);
  const std::int64_t id = idOrZero(inserted);
  try {
    save();
  } catch (...) {
    // A refused save keeps no copy in memory: the next save would write it
    // beside the one the user adds again.
    forgetSearchTexts(inserted);
    json::array& list = childrenOf(parentId);
    // The new item was appended last, so it is taken out only if the last element is still that
    // very object. The reindex then drops the map entries that pointed to it.
    if (!list.empty() && list.back().if_object() == &inserted) list.pop_back();
    reindexTree();
    throw;
  }
  // Looked up again by id after the save instead of trusting the reference from before it.
  return *storedItem(id);
}

// Takes a full edited copy of the item, not a patch: attributes it lacks are removed. Checks come
// first, then the move, the history record, the copying and the save. Children, history and
// metadata in the copy are ignored.
bool Vault::updateItem(const json::object& edited, std::optional<std::int64_t> newParentId, bool saveHistory,
                       bool updateParent) {
  noteChange();
  assertSavable();
  json::object copy = utils::clone(edited);
  utils::replaceInvalidUtf8(copy);
  const std::int64_t id = idOrZero(copy);
  if (!storedItem(id)) throw VaultRefusedError(VaultRefusedError::Reason::itemNotFound, "updateItem: item not found");
  searchIndex_.forget(id);
  const auto holder = parentsById.find(id);
  const std::optional<std::int64_t> oldParentId =
      holder == parentsById.end() ? std::nullopt : std::optional<std::int64_t>(holder->second);
  // With updateParent set, an empty newParentId means the top level. Without it newParentId is
  // ignored, which lets purgeLinkedItemIdFromAllItems pass none and leave the item in place.
  const bool moves = updateParent && newParentId != oldParentId;
  if (moves && newParentId) {
    // Here an unknown parent raises, unlike in moveItem, which falls back to the top level.
    if (!storedItem(*newParentId))
      throw VaultRefusedError(VaultRefusedError::Reason::parentNotFound, "updateItem: parent item not found");
    if (isChildOf(*newParentId, id))
      throw VaultRefusedError(VaultRefusedError::Reason::underItself, "updateItem: cannot move an item under itself");
  }
  // The height is taken from the stored item because its children are the ones that move; those in
  // the edited copy are not used.
  if (moves) assertItemNestingAllowed(levelOf(newParentId), itemTreeHeight(*storedItem(id)));
  // Every queued name is checked before anything changes.
  std::vector<std::string> toDelete;
  if (const json::value* queued = findMember(copy, doc::kFilesToDelete))
    for (const json::value& name : requireArray(*queued, "_files_to_delete"))
      toDelete.push_back(assertVaultAttachmentLeafName(requireString(name, "_files_to_delete element")));

  const std::optional<json::object> oldParent = parentRef(oldParentId ? storedItem(*oldParentId) : nullptr);
  std::optional<std::int64_t> parentAfter = oldParentId;
  if (moves) {
    if (!moveIndexed(id, newParentId))
      throw VaultRefusedError(VaultRefusedError::Reason::itemNotFound, "updateItem: item not found");
    parentAfter = newParentId;
  }
  // Fetched after the move, since moving can put the item at another address and leave earlier
  // pointers dangling.
  json::object& stored = *storedItem(id);
  // Its own tags, types and links are counted again once it is saved; its
  // place and its children do not change.
  const bool inStep = !idSeenTwice_;
  // The old tags, types and links have to be uncounted while the item still holds them; after the
  // overwrite the counts could no longer be matched.
  if (inStep) countItem(stored, false);
  if (saveHistory) {
    const std::optional<json::object> newParent = parentRef(parentAfter ? storedItem(*parentAfter) : nullptr);
    // Recorded before the overwrite, while stored still holds the old version and copy the new
    // one. The scrubbing that follows needs both as well.
    addHistory(stored, &stored, &copy, ptr(oldParent), ptr(newParent));
    scrubHistoryForNewlyProtectedFields(stored, copy);
  }
  // The queue of names is an instruction to this call and must not end up as an attribute of the
  // stored item.
  eraseKey(copy, doc::kFilesToDelete);

  // Keys are gathered first and erased afterwards, because erasing from the object while looping
  // over it would upset the iteration.
  std::vector<std::string> removedKeys;
  for (const auto& member : stored) {
    const std::string_view key = member.key();
    if (isTransientKey(key) || isStructuralItemKey(key)) continue;
    if (!copy.contains(key)) removedKeys.emplace_back(key);
  }
  for (const std::string& key : removedKeys) eraseKey(stored, key);
  for (const auto& member : copy) {
    const std::string_view key = member.key();
    if (isTransientKey(key) || isStructuralItemKey(key)) continue;
    stored[key] = member.value();
  }
  const json::value* blocks = findMember(copy, doc::kFieldsBlocks);
  // An edited copy without blocks or files empties the stored list. Both keys therefore exist as
  // lists after an update, and callers must send the complete ones.
  stored[doc::kFieldsBlocks] = blocks ? *blocks : json::value(json::array());
  const json::value* files = findMember(copy, doc::kFiles);
  stored[doc::kFiles] = files ? *files : json::value(json::array());
  // Comes after the copying and works on the item's own metadata, which the edited copy cannot
  // overwrite.
  ItemWrapper(stored).setUpdated(now());

  for (std::string& name : toDelete) queueFileDeletion(std::move(name));
  try {
    saveOrReadBack();
  } catch (const VaultRefusedError&) {
    if (inStep) countItem(stored, true);  // a refusal leaves memory as it is
    throw;
  }
  if (inStep)
    countItem(stored, true);
  else
    reindexTree();
  return true;
}

// An unknown id is ignored, an unknown parent means the top level, and a move under itself is
// logged and dropped. With saveAfter off the caller has to save, as moveItemToTrash does.
void Vault::moveItem(std::int64_t id, std::optional<std::int64_t> newParentId, bool addInHistory, bool saveAfter) {
  noteChange();
  if (saveAfter) assertSavable();
  if (!storedItem(id)) return;
  const bool toLiveParent = newParentId && storedItem(*newParentId);
  if (toLiveParent && isChildOf(*newParentId, id)) {
    log::warn(kItemsLogCategory, "moveItem: refused to move item " + std::to_string(id) + " under itself");
    return;
  }
  assertItemNestingAllowed(levelOf(toLiveParent ? newParentId : std::nullopt), itemTreeHeight(*storedItem(id)));
  const auto holder = parentsById.find(id);
  // Both parents are copied before the move, because afterwards the parent map already names the
  // new one.
  const std::optional<json::object> oldParent =
      parentRef(holder == parentsById.end() ? nullptr : storedItem(holder->second));
  const std::optional<json::object> newParent = parentRef(toLiveParent ? storedItem(*newParentId) : nullptr);

  json::object* moved = moveIndexed(id, toLiveParent ? newParentId : std::nullopt);
  if (!moved) {
    log::warn(kItemsLogCategory, "ERROR: cannot detach item to move it");
    return;
  }
  if (addInHistory) {
    // No item versions are passed, since a move leaves the fields alone; the record comes from
    // comparing the two parents.
    addHistory(*moved, nullptr, nullptr, ptr(oldParent), ptr(newParent));
    ItemWrapper(*moved).setUpdated(now());
  }
  if (saveAfter) saveOrReadBack();
}

// Removes the item with everything below it, leaves a tombstone for each id and queues their
// attachments. Returns false when the item or its recorded parent is not stored.
bool Vault::removeItem(std::int64_t id, bool saveAfter) {
  noteChange();
  // Its links are dropped with saves of their own, before the removal.
  assertSavable();
  if (const auto parent = parentsById.find(id); parent != parentsById.end() && !storedItem(parent->second)) {
    log::warn(kItemsLogCategory, "removeItem, Error: parent item not found");
    return false;
  }
  if (!storedItem(id)) {
    log::warn(kItemsLogCategory, "removeItem, Error: item not found");
    return false;
  }
  std::vector<std::string> attachments;
  // Collected before anything is changed: a name that breaks the rule raises here, with the tree
  // and the links still whole.
  collectAttachmentNames(*storedItem(id), attachments);

  // Links first: their updates reindex, which would drop tombstones of an
  // item that is still in the tree.
  purgeLinkedItemIdFromAllItems(id);

  std::vector<std::int64_t> ids;
  // The ids must be read while the subtree is still in the tree. Removing 5 with children 8 and 9
  // writes tombstones "5", "8" and "9", all with the same time.
  collectIds(*storedItem(id), ids);
  const std::optional<DetachedItem> detached = detachIndexed(id, true);
  if (!detached) return false;
  const std::int64_t removedAt = now();
  json::object& tombstones = utils::getOrCreateMap(data, doc::kDeletedItems);
  for (const std::int64_t removed : ids) {
    tombstones[std::to_string(removed)] = removedAt;
    searchIndex_.forget(removed);
  }
  for (std::string& name : attachments) queueFileDeletion(std::move(name));
  if (saveAfter) saveOrReadBack();
  // The walk also takes back the tombstones of ids still live elsewhere.
  if (!detached->inStep) reindexTree();
  return true;
}

void Vault::purgeLinkedItemIdFromAllItems(std::int64_t id) {
  noteChange();
  std::vector<std::int64_t> ids;
  if (idSeenTwice_) {
    // Which copy of an id holds links only the full look tells.
    ids.reserve(itemsById.size());
    for (const auto& entry : itemsById) ids.push_back(entry.first);
  } else {
    // The ids are copied into a list of their own because updateItem, called in the loop below,
    // can change the sets they come from.
    ids.assign(itemsWithLinks_.begin(), itemsWithLinks_.end());
    // An item handed out live may have gained links unseen.
    ids.insert(ids.end(), searchIndex_.bypassedIds().begin(), searchIndex_.bypassedIds().end());
  }
  std::sort(ids.begin(), ids.end());
  // An id can be in both sets; sorting brings the two together so that the item is handled once.
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  for (const std::int64_t other : ids) {
    if (other == id) continue;
    const json::object* item = storedItem(other);
    if (!item || !linksTo(*item, id)) continue;
    // The link is removed from a copy, so updateItem can still compare it with the stored version
    // and record the change in history.
    json::object copy = utils::clone(*item);
    ItemWrapper(copy).removeLinkedItemId(id);
    // The last argument keeps the item where it is; with true, the empty parent would move it to
    // the top level. Each such update also saves.
    updateItem(copy, std::nullopt, true, false);
  }
}

void Vault::moveItemToTrash(std::int64_t id) {
  noteChange();
  assertSavable();
  // The Bin is an ordinary top-level item, created the first time something is binned.
  if (!storedItem(doc::kBinItemId)) {
    appendIndexed(utils::getOrCreateList(data, doc::kItems),
                  json::object{{doc::kId, doc::kBinItemId}, {doc::kTitle, doc::kBinTitle}}, std::nullopt);
    searchIndex_.forget(doc::kBinItemId);
  }
  // Left unsaved here; the save at the end covers the move even when no other item held a link.
  moveItem(id, doc::kBinItemId, true, false);
  purgeLinkedItemIdFromAllItems(id);
  saveOrReadBack();
}

namespace {

// The parent the item last left for the Bin, from its history's moves; none
// for the top level or when no move into the Bin is recorded.
std::optional<std::int64_t> parentBinnedFrom(const json::object& item) {
  const json::value* history = findMember(item, doc::kHistory);
  if (!history || !history->is_array()) return std::nullopt;
  const json::array& entries = history->get_array();
  // addHistory appends, so reading from the end finds the latest move into the Bin. With the moves
  // 3 to Bin, Bin to 5 and 5 to Bin, the answer is 5.
  for (auto entry = entries.rbegin(); entry != entries.rend(); ++entry) {
    const json::object* object = entry->if_object();
    const json::value* changes = object ? findMember(*object, doc::kChanges) : nullptr;
    const json::value* move = changes && changes->is_object() ? findMember(changes->get_object(), kParentId) : nullptr;
    // A move is stored as a pair of old and new parent id; entries of another shape are passed
    // over.
    if (!move || !move->is_array() || move->get_array().size() != 2) continue;
    const json::array& pair = move->get_array();
    if (!idEquals(pair[1], doc::kBinItemId)) continue;
    return jsonToInt64(pair[0]);
  }
  return std::nullopt;
}

}  // namespace

bool Vault::restoreItemFromTrash(std::int64_t id) {
  noteChange();
  assertSavable();
  // findItem is needed rather than storedItem: parentBinnedFrom can read the history only once it
  // is unpacked.
  const json::object* item = findItem(id);
  if (!item || !isItemInTrash(id)) return false;
  std::optional<std::int64_t> parent = parentBinnedFrom(*item);
  // A parent removed for good, binned meanwhile or now below the item itself
  // cannot take it back: the top level always can.
  if (parent &&
      (!storedItem(*parent) || *parent == doc::kBinItemId || isItemInTrash(*parent) || isChildOf(*parent, id)))
    parent.reset();
  moveItem(id, parent);
  return true;
}

void Vault::cleanTrash() {
  noteChange();
  json::object* bin = storedItem(doc::kBinItemId);
  if (!bin) return;
  assertSavable();
  // removeItem changes the very list being read, so the ids are copied first. The Bin itself
  // stays, and one save at the end covers the removals.
  std::vector<std::int64_t> children;
  for (const json::value& child : utils::getOrCreateList(*bin, doc::kItems))
    if (child.is_object()) children.push_back(idOrZero(child.get_object()));
  for (const std::int64_t child : children) removeItem(child, false);
  saveOrReadBack();
}

// Removing an item takes its whole subtree, so keep must also name the ancestors of every item
// that is to stay.
void Vault::pruneItemsExcept(const std::set<std::int64_t>& keep) {
  noteChange();
  assertSavable();
  std::vector<std::pair<std::size_t, std::int64_t>> candidates;
  for (const auto& [id, item] : itemsById) {
    if (keep.contains(id)) continue;
    const json::value* isVault = findMember(*item, doc::kIsVault);
    if (isVault && isVault->is_bool() && isVault->get_bool()) continue;
    candidates.emplace_back(getItemParents(id).size(), id);
  }
  // Deepest first, so children go before their parents: depths 0, 2 and 1 are handled as 2, 1, 0.
  // The list was built beforehand because removals change itemsById.
  std::sort(candidates.begin(), candidates.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  for (const auto& candidate : candidates)
    if (storedItem(candidate.second)) removeItem(candidate.second, false);
  // Withheld items are not deleted items: the receiver must not remove them.
  json::object& tombstones = utils::getOrCreateMap(data, doc::kDeletedItems);
  for (const auto& candidate : candidates) eraseKey(tombstones, std::to_string(candidate.second));
  saveOrReadBack();
}

// Leaves id, title, children and the two times of each named item. Fields, history and files go,
// while items marked as vaults are skipped.
void Vault::reduceItemsToSkeletons(const std::set<std::int64_t>& ids) {
  noteChange();
  assertSavable();
  for (const std::int64_t id : ids) {
    json::object* item = storedItem(id);
    if (!item) continue;
    const json::value* isVault = findMember(*item, doc::kIsVault);
    if (isVault && isVault->is_bool() && isVault->get_bool()) continue;
    // Names are read and checked before the item is stripped, as its file list is gone afterwards.
    std::vector<std::string> files;
    if (const json::value* entries = findMember(*item, doc::kFiles))
      for (const json::value& entry : requireArray(*entries, "files")) {
        const json::value* name = findMember(requireObject(entry, "file entry"), doc::kName);
        files.push_back(assertVaultAttachmentLeafName(name && name->is_string() ? std::string_view(name->get_string())
                                                                                : std::string_view()));
      }
    json::object skeleton;
    // The values are moved, not copied, so a large subtree is not duplicated; the item must not be
    // used again until it is replaced below.
    for (const std::string_view key : {doc::kId, doc::kTitle, doc::kItems})
      if (json::value* value = findMember(*item, key)) skeleton[key] = std::move(*value);
    if (const json::value* metadata = findMember(*item, doc::kMetadata); metadata && metadata->is_object()) {
      json::object times;
      for (const std::string_view key : {doc::kCreated, doc::kUpdated})
        if (const json::value* time = findMember(metadata->get_object(), key)) times[key] = *time;
      skeleton[doc::kMetadata] = std::move(times);
    }
    *item = std::move(skeleton);
    for (std::string& name : files) queueFileDeletion(std::move(name));
    // The maps hold pointers into the tree, and the next round looks up its id through them.
    reindex();
  }
  saveOrReadBack();
  reindex();
}

void Vault::addHistory(json::object& item, const json::object* oldItem, const json::object* newItem,
                       const json::object* oldParent, const json::object* newParent) {
  noteChange();
  json::object changes = findItemChanges(oldItem, newItem);
  historyCheck(changes, doc::kId, oldParent, newParent, doc::kTitle, kParent);
  historyCheck(changes, doc::kId, oldParent, newParent, doc::kId, kParentId);
  // Without a change nothing is appended, so saving an untouched item does not lengthen its
  // history.
  if (changes.empty()) return;
  searchIndex_.forget(idOrZero(item));
  json::object entry;
  entry[kTimestamp] = now();
  entry[kDevice] = utils::toValidUtf8(deviceName());  // a host name is bytes too
  entry[doc::kChanges] = std::move(changes);
  utils::getOrCreateList(item, doc::kHistory).emplace_back(std::move(entry));
}

bool Vault::maskHistoryValue(std::int64_t itemId, const HistoryValueRef& value) {
  noteChange();
  assertSavable();
  json::object* item = findItem(itemId);
  if (!item) return false;
  json::value* history = findMember(*item, doc::kHistory);
  // The entry is found by position and must also carry the expected timestamp. If the history has
  // shifted since the caller read it, the call returns false instead of masking another entry.
  if (!history || !history->is_array() || value.entryIndex >= history->get_array().size()) return false;
  json::object* entry = history->get_array()[value.entryIndex].if_object();
  if (!entry) return false;
  const json::value* time = findMember(*entry, kTimestamp);
  if (!time || !idEquals(*time, value.timestamp)) return false;
  json::value* changes = findMember(*entry, doc::kChanges);
  if (!changes || !changes->is_object()) return false;
  json::array* pair = readHistoryDiffAtPath(changes->get_object(), value.path);
  if (!pair) return false;
  // Kept so that a failed save can put the old values back; memory then matches what was there
  // before the call.
  const json::array before = *pair;
  maskHistoryDiffAtPath(changes->get_object(), value.path);
  searchIndex_.forget(itemId);
  try {
    save();
  } catch (...) {
    *pair = before;  // nothing between reallocates the entry
    searchIndex_.forget(itemId);
    throw;
  }
  return true;
}

// ---- attachment files queued by removals and updates ----

void Vault::deleteQueuedFiles() noexcept {
  if (filesToDeleteAfterSave_.empty()) return;
  std::vector<std::string> names = std::move(filesToDeleteAfterSave_);
  // A moved-from vector has no promised content, so it is cleared to make sure the names are not
  // handled twice.
  filesToDeleteAfterSave_.clear();
  deleteUnreferencedFiles(names);
}

void Vault::discardAttachments(const std::vector<std::string>& leafNames) noexcept {
  std::vector<std::string> names;
  for (const std::string& name : leafNames) {
    if (isGeneratedAttachmentLeafName(name))
      names.push_back(name);
    else
      log::warn(kItemsLogCategory, "Not deleting a file with an invalid attachment name");
  }
  deleteUnreferencedFiles(names);
}

std::unordered_set<std::string> Vault::referencedAttachmentNames() const {
  std::unordered_set<std::string> referenced;
  if (const json::value* items = findMember(data, doc::kItems); items && items->is_array())
    collectDocumentAttachmentNames(items->get_array(), referenced);
  return referenced;
}

// Queued names are kept as well, since the last saved file may still refer to them until the next
// save succeeds.
std::unordered_set<std::string> Vault::attachmentNamesToKeep() const {
  std::unordered_set<std::string> names = referencedAttachmentNames();
  names.insert(filesToDeleteAfterSave_.begin(), filesToDeleteAfterSave_.end());
  // The document is the vault file's only while that file is the one it was read from or saved to.
  if (fileStamp_ && utils::fileStamp(blobPath()) == fileStamp_) return names;
  const SecureBytes document = decryptVaultMainBlobBytes(utils::readFile(blobPath()), masterKey_);
  const json::object onDisk =
      parseVaultDocument(std::string_view(reinterpret_cast<const char*>(document.data()), document.size()));
  if (const json::value* items = findMember(onDisk, doc::kItems); items && items->is_array())
    collectDocumentAttachmentNames(items->get_array(), names);
  return names;
}

void Vault::deleteUnreferencedFiles(const std::vector<std::string>& names) noexcept {
  if (names.empty()) return;
  try {
    // Checked against the whole document, so a file that another item still uses stays on disk.
    const std::unordered_set<std::string> referenced = referencedAttachmentNames();
    for (const std::string& name : names) {
      settleHandedOutName(name);
      log::info(kItemsLogCategory, "Deleteing file on save: " + name);
      if (referenced.contains(name)) continue;
      const fs::path file = path_ / name;
      std::error_code ec;
      // symlink_status does not follow links, so a symbolic link under an attachment name is not a
      // regular file and is left alone.
      if (fs::is_regular_file(fs::symlink_status(file, ec)) && fs::remove(file, ec))
        log::info(kItemsLogCategory, "File has been deleted: " + file.string());
      else if (ec)
        log::warn(kItemsLogCategory, "Cannot delete " + file.string() + ": " + ec.message());
    }
  } catch (const std::exception& e) {
    // The function is noexcept, so an exception leaving it would end the program; it is logged and
    // the remaining files stay.
    log::warn(kItemsLogCategory, std::string("Deleting attachment files failed: ") + e.what());
  }
}

}  // namespace ostrel
