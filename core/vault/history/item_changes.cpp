/*
 * Builds a change record by comparing two versions of an item level by level: item attributes,
 * blocks with their fields, files, and finally the block order. At each level compareKeys writes
 * [old, new] pairs for the keys that differ, while splitByKey matches children by id or name and a
 * missing side is passed on as nullptr. A child record is attached to its parent only when it
 * holds some difference. The same value comparison also serves historyCheck and
 * historyValuesEqual.
 */
#include "core/vault/history/item_changes.h"

#include "core/errors.h"
#include "core/vault/history/history_keys.h"
#include "core/vault/vault_document.h"

#include <algorithm>
#include <array>
#include <string>
#include <tuple>
#include <unordered_map>
#include <vector>

namespace ostrel {

namespace {

const json::value kNullValue;

// An absent map, an absent key and a stored null all give the same null. A key that appears with a
// null value is therefore no change.
const json::value& valueOrNull(const json::object* map, std::string_view key) {
  if (!map) return kNullValue;
  const json::value* v = map->if_contains(key);
  return v ? *v : kNullValue;
}

// Both directions are needed: [1] is contained in [1, 2], but not the other way round. [1, 2, 2]
// and [2, 1] pass both tests and are equal despite their different sizes. The search is quadratic,
// which is why the in-order check runs first.
bool arraysEqualAsSets(const json::array& a, const json::array& b) {
  auto containsAll = [](const json::array& from, const json::array& in) {
    for (const auto& x : from) {
      if (std::none_of(in.begin(), in.end(), [&](const json::value& y) { return jsonEquals(x, y); })) return false;
    }
    return true;
  };
  // The common case: the same elements in the same order.
  if (a.size() == b.size() &&
      std::equal(a.begin(), a.end(), b.begin(), [](const auto& x, const auto& y) { return jsonEquals(x, y); }))
    return true;
  return containsAll(a, b) && containsAll(b, a);
}

// The set rule applies to the two outermost arrays only; whatever is nested in them is left to
// jsonEquals.
bool valuesEqual(const json::value& a, const json::value& b) noexcept {
  if (a.is_array() && b.is_array()) return arraysEqualAsSets(a.get_array(), b.get_array());
  return jsonEquals(a, b);
}

// Stores [a, b] under label when a and b differ.
bool compareInto(json::object& record, std::string_view label, const json::value& a, const json::value& b) {
  if (valuesEqual(a, b)) return false;
  record[label] = json::array{a, b};
  return true;
}

// "files" and "fields_blocks" are compared child by child in findItemChanges. Comparing them here
// as well would store a whole-list pair under the key where appendTo collects the child records.
constexpr std::array<std::string_view, 6> kItemKeysNotCompared = {doc::kId,           doc::kMetadata, doc::kFiles,
                                                                  doc::kFieldsBlocks, doc::kItems,    doc::kHistory};

bool isComparedItemKey(std::string_view key) {
  return !isTransientKey(key) &&
         std::find(kItemKeysNotCompared.begin(), kItemKeysNotCompared.end(), key) == kItemKeysNotCompared.end();
}

// Every key of either map that passes the filter: the old map's keys in
// their order, then the new map's keys that the old one lacks.
template <class Filter>
void compareKeys(json::object& record, const json::object* oldMap, const json::object* newMap, Filter keep) {
  if (oldMap) {
    for (const auto& member : *oldMap) {
      if (keep(member.key())) compareInto(record, member.key(), member.value(), valueOrNull(newMap, member.key()));
    }
  }
  if (newMap) {
    for (const auto& member : *newMap) {
      // Keys of the old map were handled in the first loop. Without this test their pair would be
      // overwritten with [null, new] and an update would read as an add.
      if (!keep(member.key()) || (oldMap && oldMap->contains(member.key()))) continue;
      compareInto(record, member.key(), kNullValue, member.value());
    }
  }
}

// The objects of a list member: none when absent or null.
std::vector<const json::object*> objectsOf(const json::object* map, std::string_view key) {
  std::vector<const json::object*> out;
  // An absent item or block has no children, so callers can pass nullptr straight through for a
  // created or removed one.
  if (!map) return out;
  const json::value* list = findMember(*map, key);
  if (!list) return out;
  const json::array& array = requireArray(*list, key);
  out.reserve(array.size());
  for (const auto& element : array) out.push_back(&requireObject(element, key));
  return out;
}

std::int64_t requireId(const json::object& object, std::string_view what) {
  const json::value* id = findMember(object, doc::kId);
  if (!id) throw FormatError(std::string(what) + " without \"id\"");
  return requireInt64(*id, what);
}

std::string requireName(const json::object& entry) {
  const json::value* name = findMember(entry, doc::kName);
  if (!name) throw FormatError("file entry without \"name\"");
  return std::string(requireString(*name, "file entry name"));
}

// Splits two lists by key into old-only and common keys (old order) and
// new-only keys (new order); duplicates after the first are ignored.
template <class Key>
struct Split {
  // The pointers lead into the two compared items, not into the lists handed to splitByKey.
  std::vector<std::pair<Key, const json::object*>> oldOnly;
  std::vector<std::tuple<Key, const json::object*, const json::object*>> common;
  std::vector<std::pair<Key, const json::object*>> newOnly;
};

// First objects per key, in list order; a hash index only for long lists
// (blocks and fields usually number a handful).
template <class Key>
class FirstByKey {
 public:
  template <class KeyOf>
  FirstByKey(const std::vector<const json::object*>& list, KeyOf keyOf) {
    // A list of 16 is scanned linearly, one of 17 gets the hash index.
    constexpr std::size_t kLinearLimit = 16;
    const bool hashed = list.size() > kLinearLimit;
    for (const json::object* o : list) {
      Key k = keyOf(*o);
      if (hashed) {
        // emplace refuses a key already present, so the first object keeps the key and later
        // duplicates never reach keyed_.
        if (!index_.emplace(k, o).second) continue;
      } else if (find(k)) {
        continue;
      }
      // In the hashed case index_ already holds its own copy of the key, so moving k is fine.
      keyed_.emplace_back(std::move(k), o);
    }
    // During the loop hashed_ is still false, so find(k) scans keyed_ for short lists, while long
    // ones detect duplicates through index_.
    hashed_ = hashed;
  }
  const json::object* find(const Key& k) const {
    if (hashed_) {
      const auto it = index_.find(k);
      return it == index_.end() ? nullptr : it->second;
    }
    for (const auto& [key, o] : keyed_) {
      if (key == k) return o;
    }
    return nullptr;
  }
  const std::vector<std::pair<Key, const json::object*>>& keyed() const { return keyed_; }

 private:
  std::vector<std::pair<Key, const json::object*>> keyed_;
  std::unordered_map<Key, const json::object*> index_;
  bool hashed_ = false;
};

// Old ids 1, 2, 3 against new ids 3, 4, 1 give common 1, 3, old-only 2 and new-only 4.
template <class Key, class KeyOf>
Split<Key> splitByKey(const std::vector<const json::object*>& oldList, const std::vector<const json::object*>& newList,
                      KeyOf keyOf) {
  const FirstByKey<Key> olds(oldList, keyOf);
  const FirstByKey<Key> news(newList, keyOf);
  Split<Key> split;
  for (const auto& [k, o] : olds.keyed()) {
    if (const json::object* n = news.find(k))
      split.common.emplace_back(k, o, n);
    else
      split.oldOnly.emplace_back(k, o);
  }
  for (const auto& [k, n] : news.keyed()) {
    if (!olds.find(k)) split.newOnly.emplace_back(k, n);
  }
  return split;
}

// Unlike FirstByKey this keeps duplicate ids, so repeating an id changes the sequence that
// compareOrders sees.
std::vector<std::int64_t> idList(const std::vector<const json::object*>& objects, std::string_view what) {
  std::vector<std::int64_t> ids;
  ids.reserve(objects.size());
  for (const json::object* o : objects) ids.push_back(requireId(*o, what));
  return ids;
}

// [[old ids], [new ids]] when the two sequences differ (a reordering counts).
void compareOrders(json::object& record, std::string_view label, const std::vector<std::int64_t>& oldIds,
                   const std::vector<std::int64_t>& newIds) {
  // Compared as plain sequences, because the set rule of valuesEqual would hide a reordering: [1,
  // 2] against [2, 1] is stored as [[1, 2], [2, 1]].
  if (oldIds == newIds) return;
  const auto toArray = [](const std::vector<std::int64_t>& ids) { return json::array(ids.begin(), ids.end()); };
  record[label] = json::array{toArray(oldIds), toArray(newIds)};
}

void appendTo(json::object& record, std::string_view listKey, json::object&& element) {
  // A key not yet present starts as null and becomes an array on the first append. The callers'
  // compareKeys filters leave these list keys out, so no attribute pair can already sit here.
  json::value& list = record[listKey];
  if (!list.is_array()) list = json::array();
  list.get_array().emplace_back(std::move(element));
}

void compareFields(json::object& blockRecord, std::int64_t fieldId, const json::object* oldField,
                   const json::object* newField) {
  json::object fieldRecord;
  compareKeys(fieldRecord, oldField, newField, [](std::string_view key) { return key != doc::kId; });
  // Must come before the id is set, or each compared field would produce a record. A removed field
  // whose attributes are all null ends here too; its removal then shows only in the block's
  // "order".
  if (fieldRecord.empty()) return;
  // The id is a plain number, not a pair, which is why the reading side leaves it out of the
  // attribute names.
  fieldRecord[doc::kId] = fieldId;
  appendTo(blockRecord, doc::kFields, std::move(fieldRecord));
}

void compareBlocks(json::object& record, std::int64_t blockId, const json::object* oldBlock,
                   const json::object* newBlock) {
  json::object blockRecord;
  compareKeys(blockRecord, oldBlock, newBlock,
              [](std::string_view key) { return key != doc::kId && key != doc::kFields; });

  const auto oldFields = objectsOf(oldBlock, doc::kFields);
  const auto newFields = objectsOf(newBlock, doc::kFields);
  // Written before the emptiness test below, so a block whose fields were merely reordered still
  // gets a record.
  compareOrders(blockRecord, hist::kOrder, idList(oldFields, "field"), idList(newFields, "field"));

  const auto split =
      splitByKey<std::int64_t>(oldFields, newFields, [](const json::object& f) { return requireId(f, "field"); });
  // Removed fields come first, then common ones, then added ones; the order of the records is thus
  // not the order of the fields in the block.
  for (const auto& [id, o] : split.oldOnly) compareFields(blockRecord, id, o, nullptr);
  for (const auto& [id, o, n] : split.common) compareFields(blockRecord, id, o, n);
  for (const auto& [id, n] : split.newOnly) compareFields(blockRecord, id, nullptr, n);

  // An added block with no fields and no attributes apart from its id leaves no record; it shows
  // only in "fb_order".
  if (blockRecord.empty()) return;
  blockRecord[doc::kId] = blockId;
  appendTo(record, doc::kFieldsBlocks, std::move(blockRecord));
}

void compareFiles(json::object& record, const std::string& name, const json::object* oldEntry,
                  const json::object* newEntry) {
  json::object fileRecord;
  // No key is filtered, so an added file gets "name": [null, name]. For a file on both sides the
  // names match, as they were the key of the split.
  compareKeys(fileRecord, oldEntry, newEntry, [](std::string_view) { return true; });
  if (fileRecord.empty()) return;
  // Replaces whatever the comparison stored under "id", so this member is the file name and not a
  // pair.
  fileRecord[doc::kId] = name;
  appendTo(record, doc::kFiles, std::move(fileRecord));
}

}  // namespace

bool historyValuesEqual(const json::value* a, const json::value* b) noexcept {
  return valuesEqual(a ? *a : kNullValue, b ? *b : kNullValue);
}

std::optional<json::array> historyCheck(json::object& record, std::string_view key, const json::object* oldMap,
                                        const json::object* newMap, std::optional<std::string_view> takeAttr,
                                        std::optional<std::string_view> takeAttrLabel) {
  // Only the values at key decide whether something is stored. With takeAttr the stored pair may
  // hold two equal values: key "a" going from 1 to 2 while "t" stays "x" stores ["x", "x"].
  if (valuesEqual(valueOrNull(oldMap, key), valueOrNull(newMap, key))) return std::nullopt;
  const std::string_view taken = takeAttr.value_or(key);
  json::array pair{valueOrNull(oldMap, taken), valueOrNull(newMap, taken)};
  record[takeAttrLabel.value_or(taken)] = pair;
  return pair;
}

json::object findItemChanges(const json::object* oldItem, const json::object* newItem) {
  json::object record;
  // The attributes go in first, followed by the child lists and "fb_order". Unlike the child
  // records, the item's record gets no "id".
  compareKeys(record, oldItem, newItem, isComparedItemKey);

  const auto oldBlocks = objectsOf(oldItem, doc::kFieldsBlocks);
  const auto newBlocks = objectsOf(newItem, doc::kFieldsBlocks);
  const auto blocks = splitByKey<std::int64_t>(oldBlocks, newBlocks,
                                               [](const json::object& b) { return requireId(b, "fields block"); });
  for (const auto& [id, o] : blocks.oldOnly) compareBlocks(record, id, o, nullptr);
  for (const auto& [id, o, n] : blocks.common) compareBlocks(record, id, o, n);
  for (const auto& [id, n] : blocks.newOnly) compareBlocks(record, id, nullptr, n);

  // The temporary lists may die after this statement, as the split holds pointers to the file
  // entries themselves.
  const auto files =
      splitByKey<std::string>(objectsOf(oldItem, doc::kFiles), objectsOf(newItem, doc::kFiles), requireName);
  for (const auto& [name, o] : files.oldOnly) compareFiles(record, name, o, nullptr);
  for (const auto& [name, o, n] : files.common) compareFiles(record, name, o, n);
  for (const auto& [name, n] : files.newOnly) compareFiles(record, name, nullptr, n);

  // Adding or removing a block counts as well as moving one: creating an item with the single
  // block 7 stores [[], [7]].
  compareOrders(record, hist::kFbOrder, idList(oldBlocks, "fields block"), idList(newBlocks, "fields block"));
  return record;
}

}  // namespace ostrel
