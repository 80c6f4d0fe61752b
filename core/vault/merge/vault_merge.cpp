/*
 * Merges a remote vault into a local one by comparing when each side's history last recorded a
 * change. DocumentMerge takes in new items, removes remotely deleted ones, syncs the content of
 * shared items, settles parents and then drops links to deleted items; later steps rely on what
 * earlier ones left. Content is edited in place, while LocalTree tracks the structure as nodes and
 * writes it back once at the end. syncVaults runs this on a copy of the document, writes the new
 * attachments, saves, and deletes unreferenced attachments last.
 */
#include "core/vault/merge/vault_merge.h"

#include "core/vault/attachment_leaf_name.h"

#include "core/crypto/vault_format_crypto.h"
#include "core/errors.h"
#include "core/log.h"
#include "core/utils/document_maps.h"
#include "core/utils/files.h"
#include "core/utils/in_flight_files.h"
#include "core/utils/packed_json.h"
#include "core/utils/text.h"
#include "core/vault/history/history_keys.h"
#include "core/vault/history/history_masking.h"
#include "core/vault/history/item_changes.h"
#include "core/vault/history/items_history_wrapper.h"
#include "core/vault/item_nesting.h"
#include "core/vault/vault.h"
#include "core/vault/vault_document.h"
#include "core/vault/vault_folder_lock.h"
#include "core/vault/wrappers/item_wrapper.h"
#include "core/vault/wrappers/vault_wrapper.h"

#include <algorithm>
#include <charconv>
#include <deque>
#include <filesystem>
#include <memory>
#include <set>
#include <utility>

namespace ostrel {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kLog = "merge";

// "updated", else "created", else 0.
std::int64_t changeTime(const json::object& item) {
  // A present "updated" wins without being compared with "created". An item with neither counts as
  // changed at 0, so it loses to any deletion time above 0.
  const json::value* metadata = findMember(item, doc::kMetadata);
  if (!metadata) return 0;
  const json::object& m = requireObject(*metadata, doc::kMetadata);
  if (const auto updated = optInt64(m, doc::kUpdated)) return *updated;
  return optInt64(m, doc::kCreated).value_or(0);
}

const json::array& emptyArray() {
  // One shared array, so the reference stays valid and the begin and end taken from two calls, as
  // in syncFile, belong to the same array.
  static const json::array empty;
  return empty;
}

const json::array& constList(const json::object& map, std::string_view key) {
  const json::value* list = findMember(map, key);
  // A missing list reads as empty, but one of the wrong type throws and ends the merge.
  return list ? requireArray(*list, key) : emptyArray();
}

// Sets a member. An existing key is assigned in place: operator[] first makes
// room for one more member, which re-allocates every full object (all parsed
// objects are full) even when the key is there.
template <class V>
void setMember(json::object& object, std::string_view key, V&& value) {
  if (json::value* existing = object.if_contains(key))
    *existing = std::forward<V>(value);
  else
    object.emplace(key, std::forward<V>(value));
}

// No record counts as time 0, so any positive time on the other side is newer. Where "no record"
// must differ from "recorded at 0", callers test the optional itself.
std::int64_t tsOf(const std::optional<LastUpdate>& last) { return last ? last->timestamp : 0; }

// The first object of a list whose "id" is the id.
template <class Array>
auto firstWithId(Array& list, std::int64_t id) -> decltype(&list[0].get_object()) {
  for (auto& element : list) {
    if (!element.is_object()) continue;
    const json::value* own = findMember(element.get_object(), doc::kId);
    if (own && idEquals(*own, id)) return &element.get_object();
  }
  // Null is an ordinary answer: syncBlock and syncField read it as "this side does not have it"
  // and then decide between adding and deleting.
  return nullptr;
}

// Stricter than firstWithId: an element that is no object or has no id throws, because the result
// is used as a complete order.
std::vector<std::int64_t> idsOf(const json::array& list, std::string_view what) {
  std::vector<std::int64_t> ids;
  ids.reserve(list.size());
  for (const auto& element : list) {
    const json::value* id = findMember(requireObject(element, what), doc::kId);
    if (!id) throw FormatError(std::string(what) + " without \"id\"");
    ids.push_back(requireInt64(*id, what));
  }
  return ids;
}

// Remote items by id (first occurrence, depth first, each item before its
// children) and their parents.
struct RemoteIndex {
  // Holds each id once. The item pointers lead into the remote document, which must stay unchanged
  // for as long as the index is used.
  std::vector<std::int64_t> order;
  std::unordered_map<std::int64_t, const json::object*> byId;
  ParentIds parents;

  explicit RemoteIndex(const json::object& document) { walk(constList(document, doc::kItems), std::nullopt); }

  void walk(const json::array& items, std::optional<std::int64_t> parent) {
    for (const auto& value : items) {
      const json::object& item = requireObject(value, "item");
      const std::int64_t id = idOrZero(item);
      // A repeated id keeps its first item and first parent: if 7 stands under 1 and again under
      // 2, its parent is 1. The second 7 is still walked, so children found just there are indexed
      // under 7.
      if (byId.emplace(id, &item).second) {
        order.push_back(id);
        if (parent) parents.emplace(id, *parent);
      }
      walk(constList(item, doc::kItems), id);
    }
  }
};

// The local item tree as nodes over the live item objects. Moves, additions
// and removals change only the nodes; rebuild() then writes the new tree
// into the document in one pass, so no pointer into the document goes stale
// while the merge runs.
class LocalTree {
 public:
  // Nodes refer to each other by index, since the vector may move its elements when it grows. The
  // object pointer is not owned: it leads into the document or into DocumentMerge's added_.
  struct Node {
    std::int64_t id;
    json::object* object;
    std::optional<std::size_t> parent;
    std::vector<std::size_t> children;
    bool removed = false;
  };

  explicit LocalTree(json::array& items) { walk(items, std::nullopt); }

  std::vector<Node> nodes;
  std::vector<std::size_t> top;
  std::unordered_map<std::int64_t, std::size_t> byId;  // first occurrence of each id

  std::optional<std::size_t> find(std::int64_t id) const {
    // byId keeps the ids of removed nodes, so a hit there is not enough to call an item present.
    const auto it = byId.find(id);
    if (it == byId.end() || nodes[it->second].removed) return std::nullopt;
    return it->second;
  }

  // For an id the tree does not hold yet; for a known id, emplace would leave byId pointing at the
  // older node. The object must keep its address until rebuild() has moved it out.
  std::size_t addTop(std::int64_t id, json::object& object) {
    const std::size_t n = nodes.size();
    nodes.push_back(Node{id, &object, std::nullopt, {}});
    byId.emplace(id, n);
    top.push_back(n);
    return n;
  }

  // Appends n behind the new parent's other children. The caller must rule out a parent that is n
  // or lies below it: such a loop would cut the branch off from the top level and keep level()
  // from ending.
  void moveTo(std::size_t n, std::optional<std::size_t> parent) {
    detach(n);
    nodes[n].parent = parent;
    (parent ? nodes[*parent].children : top).push_back(n);
  }

  // Children must be moved elsewhere first. rebuild() starts from the top-level list, so whatever
  // still hangs below a removed node would be lost.
  void remove(std::size_t n) {
    detach(n);
    nodes[n].removed = true;
  }

  std::optional<std::int64_t> parentId(std::size_t n) const {
    if (!nodes[n].parent) return std::nullopt;
    return nodes[*nodes[n].parent].id;
  }

  // A top-level node is at level 1.
  std::size_t level(std::size_t n) const {
    // Ends because no chain of parents forms a loop, which mergeParents checks before each move.
    std::size_t levels = 1;
    for (std::optional<std::size_t> at = nodes[n].parent; at; at = nodes[*at].parent) ++levels;
    return levels;
  }

  // Levels n and its descendants take: 1 without children.
  std::size_t height(std::size_t n) const {
    // Counted over the nodes and not with itemTreeHeight, because the "items" lists in the
    // document no longer match the tree once a node has been moved.
    std::size_t deepest = 1;
    std::vector<std::pair<std::size_t, std::size_t>> pending{{n, 1}};
    while (!pending.empty()) {
      const auto [at, levels] = pending.back();
      pending.pop_back();
      deepest = std::max(deepest, levels);
      for (const std::size_t child : nodes[at].children) pending.emplace_back(child, levels + 1);
    }
    return deepest;
  }

  // Whether n is the candidate or one of its ancestors.
  bool isSelfOrAncestorOf(std::size_t n, std::size_t candidate) const {
    for (std::optional<std::size_t> at = candidate; at; at = nodes[*at].parent) {
      if (*at == n) return true;
    }
    return false;
  }

  // The new top-level list. Every live object is moved out first, so no
  // array is destroyed while an object inside it is still to be taken.
  json::array rebuild(const json::storage_ptr& storage) {
    // Indexed like nodes; removed nodes stay empty here and are not reached by build. Afterwards
    // the node objects are moved-from shells, so the tree must not be used again.
    std::vector<std::optional<json::object>> taken(nodes.size());
    for (std::size_t i = 0; i < nodes.size(); ++i) {
      if (!nodes[i].removed) taken[i].emplace(std::move(*nodes[i].object));
    }
    auto build = [&](auto& self, std::size_t n) -> json::object {
      json::object item = std::move(*taken[n]);
      // Uses the item's own storage, because Boost.JSON moves values between equal storages but
      // copies them between different ones.
      json::array children(item.storage());
      children.reserve(nodes[n].children.size());
      for (const std::size_t child : nodes[n].children) children.emplace_back(self(self, child));
      // Done for childless items too: their old list may still hold the emptied shells of children
      // that went elsewhere.
      setMember(item, doc::kItems, std::move(children));
      return item;
    };
    json::array items(storage);
    items.reserve(top.size());
    for (const std::size_t n : top) items.emplace_back(build(build, n));
    return items;
  }

 private:
  void walk(json::array& items, std::optional<std::size_t> parent) {
    for (auto& value : items) {
      json::object& item = requireObject(value, "item");
      // Kept as an index because the recursion grows nodes. A parent is added before its children,
      // so the nodes stand in document order.
      const std::size_t n = nodes.size();
      nodes.push_back(Node{idOrZero(item), &item, parent, {}});
      byId.emplace(nodes[n].id, n);
      (parent ? nodes[*parent].children : top).push_back(n);
      if (json::value* children = findMember(item, doc::kItems)) walk(requireArray(*children, doc::kItems), n);
    }
  }

  // Leaves n in no list at all, so each caller has to place it again or mark it removed. n must be
  // in its parent's list, as erasing the end iterator is undefined.
  void detach(std::size_t n) {
    auto& siblings = nodes[n].parent ? nodes[*nodes[n].parent].children : top;
    siblings.erase(std::find(siblings.begin(), siblings.end(), n));
    nodes[n].parent.reset();
  }
};

// One merge of a remote document into a local one.
class DocumentMerge {
 public:
  DocumentMerge(json::object& local, const json::object& remote, const SyncOptions& options)
      : local_(local), remote_(remote), options_(options) {}

  MergeOutcome run();

 private:
  bool restricted() const { return options_.inboundWritableItemIds.has_value(); }
  // Relies on writable_ being filled, which run() does before the first step that asks.
  bool mayChange(std::int64_t id) const { return !restricted() || writable_.contains(id); }
  std::int64_t remoteTombstone(std::int64_t id) const;

  void addNewItems(LocalTree& tree, const RemoteIndex& remote, std::vector<std::int64_t>& common);
  void removeRemotelyDeleted(LocalTree& tree, const std::vector<std::int64_t>& localOnly);
  void dropLinksToDeletedItems(const LocalTree& tree);
  void mergeParents(LocalTree& tree, const RemoteIndex& remote, const std::vector<std::int64_t>& common);

  void syncItem(json::object& local, const json::object& remote);
  void syncBlock(json::object& local, const json::object& remote, const json::object& record,
                 const ItemsHistoryWrapper& remoteHistory);
  void syncField(json::object& local, json::object& localBlock, const json::object& remoteBlock, std::int64_t blockId,
                 const json::object& record, const ItemsHistoryWrapper& remoteHistory);
  void syncTags(json::object& local, const json::object& remote, const ItemsHistoryWrapper& remoteHistory);
  void syncFile(json::object& local, const json::object& remote, const json::object& record,
                const ItemsHistoryWrapper& remoteHistory);
  void uniteHistories(json::object& local, const ItemsHistoryWrapper& remoteHistory);

  json::object& local_;
  const json::object& remote_;
  const SyncOptions& options_;
  // Used when inbound changes are restricted: the ids from the options, plus the new items that
  // addNewItems accepts.
  std::unordered_set<std::int64_t> writable_;
  std::deque<json::object> added_;  // stable addresses for items taken from the remote copy
  // Set when a node is added, moved or removed. Edits inside an item do not need it, since they
  // are made on the live object.
  bool structureChanged_ = false;
  MergeOutcome outcome_;
};

// The local history as it stands now: a view is made per look-up because
// adding a key to the item may move the array it wraps.
ItemsHistoryWrapper localHistory(json::object& item) { return ItemsHistoryWrapper(ItemWrapper(item).history()); }

// Last writer wins for one key of an item, block or field; pair is the
// record's [local value, remote value].
void applyAttributeRule(json::object& target, std::string_view key, const json::value& pairValue,
                        const std::optional<LastUpdate>& localLast, const std::optional<LastUpdate>& remoteLast) {
  const IHDiff pair(&pairValue);
  const std::int64_t lts = tsOf(localLast);
  const std::int64_t rts = tsOf(remoteLast);
  // Null on the right means the remote side lacks the key, null on the left that the local side
  // does.
  const json::value& remoteValue = *pair.rightValue();
  if (remoteValue.is_null()) {
    // A key missing remotely is not proof of deletion, as it may be new here. It goes when the
    // remote history's latest word is a deletion and that is newer than the local change.
    if (remoteLast && remoteLast->operation == LastUpdateOperation::delete_ && lts < rts) eraseKey(target, key);
  } else if (pair.leftValue()->is_null()) {
    // Without a local record the key counts as unknown here and is taken. With one, it may have
    // been deleted here, so the remote change must be newer.
    if (!localLast || lts < rts) setMember(target, key, remoteValue);
  } else if (lts < rts) {
    // Ties keep the local value: with local 100 and remote 100 nothing changes, with remote 101
    // the remote value is taken.
    setMember(target, key, remoteValue);
  }
}

// The keys listed here must not pass through the plain attribute rule. Blocks, their order, tags
// and files have their own steps in syncItem, history goes through uniteHistories and child items
// through the tree.
bool isItemAttributeKey(std::string_view key) {
  static constexpr std::string_view kNotAttributes[] = {doc::kId,    doc::kMetadata, doc::kFiles, doc::kFieldsBlocks,
                                                        doc::kItems, doc::kHistory,  doc::kTags,  hist::kFbOrder};
  return std::find(std::begin(kNotAttributes), std::end(kNotAttributes), key) == std::end(kNotAttributes);
}

std::int64_t DocumentMerge::remoteTombstone(std::int64_t id) const {
  // Answers 0 when the remote document has no deletion map or no entry for the id, and callers
  // treat 0 as "not deleted".
  const json::value* deleted = findMember(remote_, doc::kDeletedItems);
  if (!deleted) return 0;
  const json::value* time = findMember(requireObject(*deleted, doc::kDeletedItems), std::to_string(id));
  return time ? requireInt64(*time, doc::kDeletedItems) : 0;
}

MergeOutcome DocumentMerge::run() {
  // Returns before anything is created or changed, with no files to copy or remove.
  if (options_.blockAllInbound) return {};

  // Both root keys exist before references into the root are taken.
  VaultWrapper(local_).deletedItems();
  utils::getOrCreateList(local_, doc::kItems);
  LocalTree tree(utils::getOrCreateList(local_, doc::kItems));
  const RemoteIndex remote(remote_);

  std::vector<std::int64_t> common;
  std::vector<std::int64_t> localOnly;
  // Sorts the local ids before anything is added, so localOnly holds what the remote copy lacks
  // and common what both have. addNewItems extends common afterwards.
  for (std::size_t i = 0; i < tree.nodes.size(); ++i) {
    if (tree.byId.at(tree.nodes[i].id) != i) continue;  // a repeated id keeps its first place
    (remote.byId.contains(tree.nodes[i].id) ? common : localOnly).push_back(tree.nodes[i].id);
  }

  if (restricted()) writable_ = *options_.inboundWritableItemIds;
  // Comes before the content sync because accepted items join common and get their attachments and
  // parents through the same steps as shared ones.
  addNewItems(tree, remote, common);
  removeRemotelyDeleted(tree, localOnly);

  for (const std::int64_t id : common) {
    if (!mayChange(id)) continue;
    // The node's object is edited in place. byId gives the first item with this id, matching the
    // remote index, which keeps first occurrences as well.
    syncItem(*tree.nodes[tree.byId.at(id)].object, *remote.byId.at(id));
  }

  // Placed after the content sync, when the histories are already united; the tie rule in
  // mergeParents depends on this.
  mergeParents(tree, remote, common);
  // Has to follow the content sync, which can take over a remote link list that still names
  // deleted items.
  dropLinksToDeletedItems(tree);

  // Without structural changes the live objects are already in the right places, so the list is
  // left alone. This is the last use of the tree.
  if (structureChanged_) setMember(local_, doc::kItems, tree.rebuild(local_.storage()));
  return std::move(outcome_);
}

void DocumentMerge::addNewItems(LocalTree& tree, const RemoteIndex& remote, std::vector<std::int64_t>& common) {
  const auto isLocal = [&](std::int64_t id) { return tree.byId.contains(id); };
  // Collected in full before the tree grows. Say new item 5 lies under new item 4, which lies
  // under writable local item 3: if 4 were added first, it would count as local, is not among the
  // given writable ids, and 5 would be refused.
  std::vector<std::int64_t> accepted;
  for (const std::int64_t id : remote.order) {
    if (isLocal(id)) continue;
    if (restricted() && !createdUnderWritableItem(id, remote.parents, isLocal, *options_.inboundWritableItemIds))
      continue;
    accepted.push_back(id);
  }
  // Accepted items become writable, so that the later steps may fill them and may place other
  // items below them.
  if (restricted()) writable_.insert(accepted.begin(), accepted.end());

  json::object& tombstones = VaultWrapper(local_).deletedItems();
  for (const std::int64_t id : accepted) {
    const json::object& item = *remote.byId.at(id);
    const std::string key = std::to_string(id);
    const json::value* tombstone = tombstones.if_contains(key);
    // 0 stands for no tombstone. With a deletion at 500, a remote item last changed at 500 stays
    // deleted, while one changed at 501 comes back and loses its tombstone.
    const std::int64_t t = tombstone ? requireInt64(*tombstone, doc::kDeletedItems) : 0;
    // The local deletion is at least as recent as the remote's last change.
    if (t != 0 && t >= changeTime(item)) continue;

    json::object& copy = added_.emplace_back(item, local_.storage());
    // Children are separate entries in remote.order and are judged one by one, then placed by
    // mergeParents. Copying them along would duplicate them.
    setMember(copy, doc::kItems, json::array(copy.storage()));
    // Emptied so that the attachments show up as differences: syncFile then adds each entry and
    // queues its file for copying.
    setMember(copy, doc::kFiles, json::array(copy.storage()));
    tree.addTop(id, copy);
    eraseKey(tombstones, key);
    // Puts the item at the top level for now and hands it on to syncItem and mergeParents, which
    // go through this list.
    common.push_back(id);
    structureChanged_ = true;
  }
}

void DocumentMerge::removeRemotelyDeleted(LocalTree& tree, const std::vector<std::int64_t>& localOnly) {
  json::object& tombstones = VaultWrapper(local_).deletedItems();
  for (const std::int64_t id : localOnly) {
    if (!mayChange(id)) continue;
    // The position is looked up afresh, as an earlier round may have moved this item to the top
    // level when its parent was removed.
    const auto n = tree.find(id);
    if (!n) continue;
    const std::int64_t d = remoteTombstone(id);
    // Kept when not deleted remotely, or changed here at or after the deletion.
    if (d <= 0 || changeTime(*tree.nodes[*n].object) >= d) continue;

    // Children are rescued to the top level, in the order of their titles.
    std::vector<std::pair<std::u16string, std::size_t>> children;
    // Gathered into a list of its own first, because each moveTo below takes the child out of this
    // very children list.
    for (const std::size_t child : tree.nodes[*n].children)
      children.emplace_back(utils::toUtf16(utils::toLowerText(ItemWrapper(*tree.nodes[child].object).title())), child);
    std::stable_sort(children.begin(), children.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [title, child] : children) tree.moveTo(child, std::nullopt);

    // Names are just queued. syncVaults deletes a file after the save, and not if some item still
    // refers to it.
    for (const auto& entry : constList(*tree.nodes[*n].object, doc::kFiles)) {
      const json::value* name = findMember(requireObject(entry, doc::kFiles), doc::kName);
      if (name) outcome_.filesToRemove.emplace_back(requireString(*name, "file entry name"));
    }
    tree.remove(*n);
    // Keeps the remote deletion time instead of the time of this merge, so both copies compare
    // later changes with the same moment.
    tombstones[std::to_string(id)] = d;
    structureChanged_ = true;
  }
}

// Links to items that are gone (removed now or earlier): a remote copy that
// still links to them must not bring the links back. The merge records no
// history entry for this.
void DocumentMerge::dropLinksToDeletedItems(const LocalTree& tree) {
  std::unordered_set<std::int64_t> gone;
  for (const auto& tombstone : VaultWrapper(local_).deletedItems()) {
    const std::string_view key = tombstone.key();
    std::int64_t id = 0;
    const auto [end, ec] = std::from_chars(key.data(), key.data() + key.size(), id);
    // The whole key must be a number, so "12x" is ignored. A tombstone whose item is present in
    // the tree does not count as gone either.
    if (ec == std::errc() && end == key.data() + key.size() && !tree.find(id)) gone.insert(id);
  }
  if (gone.empty()) return;
  for (const auto& node : tree.nodes) {
    if (node.removed || !findMember(*node.object, doc::kLinkedItemIds)) continue;
    const ItemWrapper item(*node.object);
    std::vector<std::int64_t> links = item.linkedItemIds();
    // Writes the list back just when a link was dropped, leaving other items untouched.
    if (std::erase_if(links, [&](std::int64_t link) { return gone.contains(link); }) > 0) item.setLinkedItemIds(links);
  }
}

void DocumentMerge::mergeParents(LocalTree& tree, const RemoteIndex& remote, const std::vector<std::int64_t>& common) {
  for (const std::int64_t id : common) {
    if (!mayChange(id)) continue;
    const std::size_t n = tree.byId.at(id);
    const auto localParent = tree.parentId(n);
    std::optional<std::int64_t> remoteParent;
    if (const auto entry = remote.parents.find(id); entry != remote.parents.end()) remoteParent = entry->second;
    if (localParent == remoteParent) continue;

    // The histories are united by now, so a newer remote move is usually in the local history too.
    // With a local move at 100 and a remote one at 200, both look-ups answer 200, and the tie
    // below is what lets the remote parent win.
    const std::int64_t lts = localHistory(*tree.nodes[n].object).lastItemAttributeUpdateTimestamp(hist::kParentId);
    json::value unpacked;
    const std::int64_t rts = ItemsHistoryWrapper::readOnly(historyOf(*remote.byId.at(id), unpacked))
                                 .lastItemAttributeUpdateTimestamp(hist::kParentId);
    if (rts < lts) continue;  // a tie goes to the remote side

    // A parent this vault does not hold puts the item at the top level.
    const std::optional<std::size_t> target = remoteParent ? tree.find(*remoteParent) : std::nullopt;
    // Can differ from the id comparison above: an item already at the top level stays there when
    // its remote parent is not held here.
    if (target == tree.nodes[n].parent) continue;
    // With restricted changes a missing target is refused as well, so an item cannot be moved to
    // the top level this way.
    if (restricted() && !(target && writable_.contains(tree.nodes[*target].id))) {
      log::info(kLog, "item " + std::to_string(id) + " keeps its local parent: the new parent is not writable");
      continue;
    }
    // Checked against the tree with the earlier moves applied. Moving an item below itself would
    // cut the branch loose, and rebuild() would lose it.
    if (target && tree.isSelfOrAncestorOf(n, *target)) {
      log::info(kLog, "item " + std::to_string(id) + " keeps its local parent: the new parent lies below it");
      continue;
    }
    // A missing target counts as level 0. With a parent at level 98 an item of height 2 fits
    // exactly, while height 3 would reach level 101 and stays where it is.
    if ((target ? tree.level(*target) : 0) + tree.height(n) > kMaxItemNestingLevels) {
      log::info(kLog,
                "item " + std::to_string(id) + " keeps its local parent: " + std::string(kItemsNestedTooDeepMessage));
      continue;
    }
    tree.moveTo(n, target);
    structureChanged_ = true;
  }
}

void DocumentMerge::syncItem(json::object& local, const json::object& remote) {
  // Handed to historyOf as room for the history, so it has to outlive the view made from the
  // result.
  json::value unpacked;
  const auto remoteHistory = ItemsHistoryWrapper::readOnly(historyOf(remote, unpacked));
  // Compared once, before any edit: each difference is a pair of local and remote value, and the
  // steps below apply just what is listed here.
  const json::object record = findItemChanges(&local, &remote);
  // The blocks as they stand here: a field that the merge makes
  // password-protected loses its former plain value from the history, as
  // it would by an edit on this device.
  std::optional<json::object> before;
  if (record.contains(doc::kFieldsBlocks)) {
    before.emplace();
    before->emplace(doc::kFieldsBlocks, json::array(constList(local, doc::kFieldsBlocks)));
  }
  if (!record.empty()) {
    for (const auto& member : record) {
      if (!isItemAttributeKey(member.key())) continue;
      applyAttributeRule(local, member.key(), member.value(), localHistory(local).lastItemAttributeUpdate(member.key()),
                         remoteHistory.lastItemAttributeUpdate(member.key()));
    }
    for (const auto& block : constList(record, doc::kFieldsBlocks))
      syncBlock(local, remote, block.get_object(), remoteHistory);

    // Unlike values, the order goes to the remote side on a tie. It runs after the block sync, so
    // blocks just added are there to be placed.
    if (record.contains(hist::kFbOrder) && remoteHistory.lastItemAttributeUpdateTimestamp(hist::kFbOrder) >=
                                               localHistory(local).lastItemAttributeUpdateTimestamp(hist::kFbOrder))
      ItemWrapper(local).reorderFieldsBlocks(idsOf(constList(remote, doc::kFieldsBlocks), "fields block"));

    syncTags(local, remote, remoteHistory);
    for (const auto& file : constList(record, doc::kFiles)) syncFile(local, remote, file.get_object(), remoteHistory);

    // Hands the item's pending file deletions to the outcome, then empties the list so that it is
    // not saved with the item.
    if (findMember(local, doc::kFilesToDelete)) {
      const ItemWrapper item(local);
      for (const auto& name : item.filesToDelete())
        outcome_.filesToRemove.emplace_back(requireString(name, doc::kFilesToDelete));
      item.clearFilesToDelete();
    }
  }
  // Runs even without differences in content, and after all comparisons above: once the remote
  // entries were in the local history, remote changes would no longer look newer and the strict
  // tests would reject them.
  uniteHistories(local, remoteHistory);
  // Comes after the union, because entries just taken from the remote history may hold the former
  // plain value as well.
  if (before) scrubHistoryForNewlyProtectedFields(ItemWrapper(local).history(), *before, local);
}

void DocumentMerge::syncBlock(json::object& local, const json::object& remote, const json::object& record,
                              const ItemsHistoryWrapper& remoteHistory) {
  const std::int64_t b = requireInt64(record.at(doc::kId), "block record");
  const ItemWrapper item(local);
  json::object* localBlock = firstWithId(item.fieldsBlocks(), b);
  const json::object* remoteBlock = firstWithId(constList(remote, doc::kFieldsBlocks), b);

  if (!localBlock && remoteBlock) {
    // No local record means the block is new here. Otherwise it was known and is gone: deleted
    // here at 100, it returns for a remote change at 120 but not for one at 100.
    const auto localLast = localHistory(local).lastFieldBlockUpdate(b);
    if (!localLast || localLast->timestamp < tsOf(remoteHistory.lastFieldBlockUpdate(b)))
      item.fieldsBlocks().emplace_back(*remoteBlock);
    return;
  }
  if (localBlock && !remoteBlock) {
    // A remote history that does not mention the block means the remote side never had it, so the
    // local block stays. With a record, it goes if that record is newer than the local one.
    const auto remoteLast = remoteHistory.lastFieldBlockUpdate(b);
    if (remoteLast && tsOf(localHistory(local).lastFieldBlockUpdate(b)) < remoteLast->timestamp)
      item.deleteFieldsBlock(b);
    return;
  }
  // A record of a block that neither side holds leaves nothing to merge.
  if (!localBlock || !remoteBlock) return;

  for (const auto& member : record) {
    const std::string_view key = member.key();
    // Fields and order are no plain attributes; both are handled after this loop.
    if (key == doc::kId || key == doc::kFields || key == hist::kOrder) continue;
    applyAttributeRule(*localBlock, key, member.value(), localHistory(local).lastFieldBlockAttributeUpdate(b, key),
                       remoteHistory.lastFieldBlockAttributeUpdate(b, key));
  }
  for (const auto& field : constList(record, doc::kFields))
    syncField(local, *localBlock, *remoteBlock, b, field.get_object(), remoteHistory);
  // Last, so that the fields added or deleted just above are already in place when the remote
  // order is applied; a tie goes to the remote side.
  if (record.contains(hist::kOrder) && remoteHistory.lastFieldBlockAttributeUpdateTimestamp(b, hist::kOrder) >=
                                           localHistory(local).lastFieldBlockAttributeUpdateTimestamp(b, hist::kOrder))
    FieldsBlockWrapper(*localBlock).reorderFields(idsOf(constList(*remoteBlock, doc::kFields), "field"));
}

void DocumentMerge::syncField(json::object& local, json::object& localBlock, const json::object& remoteBlock,
                              std::int64_t blockId, const json::object& record,
                              const ItemsHistoryWrapper& remoteHistory) {
  const std::int64_t f = requireInt64(record.at(doc::kId), "field record");
  const FieldsBlockWrapper block(localBlock);
  json::object* localField = firstWithId(block.fields(), f);
  const json::object* remoteField = firstWithId(constList(remoteBlock, doc::kFields), f);

  if (!localField && remoteField) {
    // The same choice as for blocks, one level down: a field without a local record is added
    // whole, and one deleted here returns just for a newer remote record.
    const auto localLast = localHistory(local).lastFieldUpdate(blockId, f);
    if (!localLast || localLast->timestamp < tsOf(remoteHistory.lastFieldUpdate(blockId, f)))
      block.fields().emplace_back(*remoteField);
    return;
  }
  if (localField && !remoteField) {
    // A local field the remote side lacks goes when the remote history knows it and has the newer
    // record, so a field created here survives.
    const auto remoteLast = remoteHistory.lastFieldUpdate(blockId, f);
    if (remoteLast && tsOf(localHistory(local).lastFieldUpdate(blockId, f)) < remoteLast->timestamp)
      block.deleteField(f);
    return;
  }
  if (!localField || !remoteField) return;
  // Both sides hold the field, so its keys are settled one by one. A label edited here and a value
  // edited remotely can both survive.
  for (const auto& member : record) {
    if (member.key() == doc::kId) continue;
    applyAttributeRule(*localField, member.key(), member.value(),
                       localHistory(local).lastFieldAttributeUpdate(blockId, f, member.key()),
                       remoteHistory.lastFieldAttributeUpdate(blockId, f, member.key()));
  }
}

void DocumentMerge::syncTags(json::object& local, const json::object& remote,
                             const ItemsHistoryWrapper& remoteHistory) {
  const ItemWrapper item(local);
  // A copy taken before the edits, so both loops below compare the original sets while the item's
  // own list changes.
  const std::vector<std::string> localTags = item.tagTexts();
  std::vector<std::string> remoteTags;
  for (const auto& tag : constList(remote, doc::kTags)) remoteTags.emplace_back(requireString(tag, "tags element"));
  const auto holds = [](const std::vector<std::string>& tags, const std::string& tag) {
    return std::find(tags.begin(), tags.end(), tag) != tags.end();
  };

  std::set<std::string> seen;
  for (const auto& tag : localTags) {
    if (holds(remoteTags, tag) || !seen.insert(tag).second) continue;
    const auto remoteLast = remoteHistory.lastTagUpdate(tag);
    if (!remoteLast || remoteLast->operation != LastUpdateOperation::delete_) continue;
    // The removal must be strictly newer: added here at 100 and removed there at 200, the tag
    // goes; removed there at 100, it stays.
    if (tsOf(localHistory(local).lastTagUpdate(tag)) >= remoteLast->timestamp) continue;
    json::array& tags = item.tags();
    // Erases each equal entry and not just the first, as the list may hold a tag twice. erase
    // returns the next position, so nothing is skipped.
    for (auto it = tags.begin(); it != tags.end();) it = it->as_string() == tag ? tags.erase(it) : it + 1;
  }
  for (const auto& tag : remoteTags) {
    if (holds(localTags, tag) || !seen.insert(tag).second) continue;
    // A tag removed here stays removed, whatever the remote side did later.
    const auto localLast = localHistory(local).lastTagUpdate(tag);
    if (localLast && localLast->operation == LastUpdateOperation::delete_) continue;
    item.addTag(tag);
  }
}

void DocumentMerge::syncFile(json::object& local, const json::object& remote, const json::object& record,
                             const ItemsHistoryWrapper& remoteHistory) {
  const IHCFileWrapper file(record);
  const std::string name = file.id();
  const ItemWrapper item(local);
  // Taken before any change, so the three cases below describe the state the comparison started
  // from.
  const bool localHas = item.getFile(name).has_value();
  const bool remoteHas = std::any_of(constList(remote, doc::kFiles).begin(), constList(remote, doc::kFiles).end(),
                                     [&](const json::value& entry) {
                                       const json::value* n = findMember(requireObject(entry, doc::kFiles), doc::kName);
                                       return n && n->is_string() && n->get_string() == name;
                                     });
  const auto localLast = localHistory(local).lastFileUpdate(name);
  const auto remoteLast = remoteHistory.lastFileUpdate(name);
  const std::int64_t lts = tsOf(localLast);
  const std::int64_t rts = tsOf(remoteLast);

  if (localHas && !remoteHas) {
    // A file that is merely missing remotely stays, since it may have been attached here; it takes
    // a newer remote deletion to remove it.
    if (remoteLast && remoteLast->operation == LastUpdateOperation::delete_ && lts < rts) item.deleteFile(name);
  } else if (!localHas && remoteHas) {
    // A local deletion wins a tie. An item added by addNewItems carries the remote history, so its
    // files get past this test unless that history itself ends in a deletion.
    if (localLast && localLast->operation == LastUpdateOperation::delete_ && lts >= rts) return;
    const auto text = [](const IHDiff& pair) {
      const json::value* v = pair.rightValue();
      return v && v->is_string() ? std::string(v->get_string()) : std::string();
    };
    // Entry and file are handled apart: the entry joins the item now, while the name tells
    // syncVaults to copy the content before saving.
    outcome_.filesToCopy.push_back(name);
    item.addFileFromExternalVault(name, text(file.title()), text(file.type()));
  } else if (localHas && remoteHas && lts < rts && file.title().isNotEmpty()) {
    json::object& entry = item.getFile(name)->object();
    const json::value& title = *file.title().rightValue();
    // A null title means the remote side has none, so the key is removed instead of storing null.
    if (title.is_null())
      eraseKey(entry, doc::kTitle);
    else
      setMember(entry, doc::kTitle, title);
  }
}

void DocumentMerge::uniteHistories(json::object& local, const ItemsHistoryWrapper& remoteHistory) {
  json::array& history = ItemWrapper(local).history();
  const ItemsHistoryWrapper localView(history);
  if (localView.equalTimestamps(remoteHistory)) return;
  // Copied before the first append: the view keeps pointers into the array, which go stale when it
  // grows.
  std::set<std::int64_t> have = localView.timestamps();
  for (const auto& entry : remoteHistory.historyWrappers()) {
    // The timestamp alone identifies an entry. Local {10, 20} and remote {20, 30} give 10, 20, 30
    // with the local version of 20; entries without one count as 0, so a single one of them is
    // kept.
    if (have.insert(entry.timestamp().value_or(0)).second) history.emplace_back(entry.object());
  }
}

// ---- attachments ----

// Names come from the remote document: only the generated form, untrimmed.
void assertAttachmentName(std::string_view name) {
  if (!isGeneratedAttachmentLeafName(name)) throw FormatError(kInvalidAttachmentNameMessage);
}

// Collects attachment names from every level of the tree. Entries of the wrong type are skipped,
// but a "files" or "items" member that is not a list throws.
std::unordered_set<std::string> referencedFiles(const json::array& items) {
  std::unordered_set<std::string> names;
  auto walk = [&](auto& self, const json::array& list) -> void {
    for (const auto& value : list) {
      if (!value.is_object()) continue;
      for (const auto& entry : constList(value.get_object(), doc::kFiles)) {
        const json::value* name = entry.is_object() ? findMember(entry.get_object(), doc::kName) : nullptr;
        if (name && name->is_string()) names.emplace(name->get_string());
      }
      self(self, constList(value.get_object(), doc::kItems));
    }
  };
  walk(walk, items);
  return names;
}

}  // namespace

// Climbs from the item to its nearest ancestor held locally, and that one alone decides: a
// writable item further up does not help. Without a local ancestor the answer is false, which
// refuses new top-level items. A loop in the given map also ends in false.
bool createdUnderWritableItem(std::int64_t itemId, const ParentIds& remoteParents,
                              const std::function<bool(std::int64_t)>& isLocal,
                              const std::unordered_set<std::int64_t>& writableIds) {
  std::unordered_set<std::int64_t> seen{itemId};
  for (auto it = remoteParents.find(itemId); it != remoteParents.end(); it = remoteParents.find(it->second)) {
    const std::int64_t ancestor = it->second;
    if (!seen.insert(ancestor).second) return false;
    if (isLocal(ancestor)) return writableIds.contains(ancestor);
  }
  return false;
}

// Edits `local` directly, so an exception can leave it partly merged. Callers that must keep the
// old state pass a copy, as syncVaults does.
MergeOutcome mergeVaultDocuments(json::object& local, const json::object& remote, const SyncOptions& options) {
  return DocumentMerge(local, remote, options).run();
}

void syncVaults(Vault& local, Vault& remote, const SyncOptions& options) {
  // From the first copied attachment to the last deletion no sweep of the
  // folder runs, and a vault the UI opens meanwhile waits for the merge.
  const VaultFolderMerge merging(local.path());
  const VaultFolderLock lock(local.path());
  // The merge works on a copy in the document's own storage, so that the
  // finished copy can be swapped in without another copy.
  json::object work(local.data, local.data.storage());
  const MergeOutcome outcome = mergeVaultDocuments(work, remote.data, options);
  // Both lists are checked before the first write, because the names are joined to the vault
  // folder's path. A bad one ends the merge with document and folder unchanged.
  for (const auto& name : outcome.filesToCopy) assertAttachmentName(name);
  for (const auto& name : outcome.filesToRemove) assertAttachmentName(name);

  // Lists just the files this run has written, so undoing never removes an attachment that was
  // there before.
  std::vector<fs::path> written;
  // Copied files stay this process's until the save names them, so a sweep
  // of the folder meanwhile leaves them.
  std::vector<std::unique_ptr<InFlightFile>> inFlight;
  const auto undoWrites = [&] {
    for (const auto& path : written) {
      std::error_code ec;
      fs::remove(path, ec);
    }
  };
  try {
    std::unordered_set<std::string> copied;
    for (const auto& name : outcome.filesToCopy) {
      if (!copied.insert(name).second) continue;
      const fs::path target = local.path() / name;
      std::error_code ec;
      // symlink_status does not follow links, so a link with a missing target counts as present
      // and is not written through.
      if (fs::exists(fs::symlink_status(target, ec))) {
        log::info(kLog, "attachment " + name + " is already in the vault folder");
        continue;
      }
      // Read in plain through the remote vault and encrypted again with the local master key,
      // under which the local vault keeps its files.
      const SecureBytes plain = remote.readVaultFile(name);
      inFlight.push_back(std::make_unique<InFlightFile>(target));
      utils::writeFile(target, encryptVaultAttachmentBytesV3(plain, local.masterKey()));
      written.push_back(target);
    }
    // The attachments are all written by now, so the saved document does not name a file that was
    // still to be copied.
    local.data.swap(work);
    try {
      local.save();
    } catch (...) {
      // Puts the old document back, so memory matches what was there before the save; the outer
      // handler then removes the copied files.
      local.data.swap(work);
      throw;
    }
  } catch (...) {
    undoWrites();
    throw;
  }
  local.reindex();

  // The vault file is written: attachments no longer referenced can go. A
  // failure here leaves a stray file, never a broken vault.
  const auto referenced = referencedFiles(constList(local.data, doc::kItems));
  std::unordered_set<std::string> removedNames;
  for (const auto& name : outcome.filesToRemove) {
    if (referenced.contains(name) || !removedNames.insert(name).second) continue;
    const fs::path path = local.path() / name;
    std::error_code ec;
    // A file that is already gone is no failure and gets no warning.
    if (!fs::exists(fs::symlink_status(path, ec))) continue;
    if (fs::remove(path, ec)) {
      log::info(kLog, "File has been deleted: " + path.string());
    } else {
      log::warn(kLog, "could not delete " + path.string() + ": " + ec.message());
    }
  }
}

}  // namespace ostrel
