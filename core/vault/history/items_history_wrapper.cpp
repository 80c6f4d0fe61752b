/*
 * Finds when and how an item, block, field, tag or file last changed by scanning the history from
 * newest to oldest and stopping at the first entry that answers. The look-ups share the order
 * built by sorted(), which is computed on first use and kept as pointers, so it holds only while
 * the history array keeps its elements in place. The item, block and field look-ups are thin
 * fronts for lastAttributeUpdate, where the ids and the key choose the level.
 */
#include "core/vault/history/items_history_wrapper.h"

#include "core/errors.h"
#include "core/vault/history/history_keys.h"
#include "core/vault/vault_document.h"

#include <algorithm>
#include <utility>

namespace ostrel {

namespace {

// An entry without a timestamp sorts as 0. It is rejected only when a look-up picks it as the
// answer, through requireTimestamp.
std::int64_t sortKey(const json::object& entry) { return optInt64(entry, hist::kTimestamp).value_or(0); }

std::int64_t requireTimestamp(const json::object& entry) {
  const auto ts = optInt64(entry, hist::kTimestamp);
  if (!ts) throw FormatError("history entry without \"timestamp\"");
  return *ts;
}

const json::object& emptyObject() {
  // Static, so the returned reference outlives the call.
  static const json::object empty;
  return empty;
}

// The entry's change record for reading: absent reads as empty, an explicit
// null or another kind fails.
const json::object& changesOf(const json::object& entry) {
  const auto* changes = entry.if_contains(hist::kChanges);
  if (!changes) return emptyObject();
  return requireObject(*changes, hist::kChanges);
}

std::int64_t recordId(const json::object& record, std::string_view what) {
  const json::value* id = findMember(record, doc::kId);
  if (!id) throw FormatError(std::string(what) + " without \"id\"");
  return requireInt64(*id, what);
}

// One side of a "tags" pair; null reads as no tags.
bool sideHoldsTag(const json::value* side, std::string_view tag) {
  if (!side || side->is_null()) return false;
  for (const auto& element : requireArray(*side, "tags")) {
    // Elements that are not text are passed over, not rejected.
    if (element.is_string() && element.get_string() == tag) return true;
  }
  return false;
}

}  // namespace

const std::vector<const json::object*>& ItemsHistoryWrapper::sorted() const {
  if (!sorted_) {
    std::vector<std::pair<std::int64_t, const json::object*>> keyed;
    keyed.reserve(history_->size());
    for (const auto& element : *history_) {
      const json::object& entry = requireObject(element, "history entry");
      keyed.emplace_back(sortKey(entry), &entry);
    }
    // Stability settles ties: with timestamps 5, 3, 5 the two fives keep their stored order, so a
    // scan from the back meets the later stored one first.
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<const json::object*> out;
    out.reserve(keyed.size());
    for (const auto& [ts, entry] : keyed) out.push_back(entry);
    // Set only once the list is complete. If an element is not an object, the exception leaves
    // sorted_ unset and the next call starts over.
    sorted_ = std::move(out);
  }
  return *sorted_;
}

std::vector<ItemHistoryEntryWrapper> ItemsHistoryWrapper::historyWrappers() const {
  std::vector<ItemHistoryEntryWrapper> out;
  // The entry view needs a mutable entry because its changes() may add a member, while sorted()
  // keeps const pointers. Edits made through the views reach the history itself.
  for (const json::object* entry : sorted()) out.emplace_back(const_cast<json::object&>(*entry));
  return out;
}

std::set<std::int64_t> ItemsHistoryWrapper::timestamps() const {
  std::set<std::int64_t> out;
  // Repeated timestamps collapse and missing ones count as 0, so equalTimestamps finds 5, 5, 7
  // equal to 5, 7.
  for (const auto& element : *history_) out.insert(sortKey(requireObject(element, "history entry")));
  return out;
}

bool ItemsHistoryWrapper::equalTimestamps(const ItemsHistoryWrapper& other) const {
  return timestamps() == other.timestamps();
}

std::optional<LastUpdate> ItemsHistoryWrapper::lastAttributeUpdate(std::optional<std::int64_t> blockId,
                                                                   std::optional<std::int64_t> fieldId,
                                                                   std::optional<std::string_view> key) const {
  const auto& entries = sorted();
  for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
    const json::object& changes = changesOf(**it);
    // Without a block id the field id is ignored, and without a key as well nothing can match.
    if (!blockId) {
      if (key) {
        // A null value at the key counts as absent here and for blocks, so the scan goes on to
        // older entries. The field branch below differs.
        if (const json::value* pair = findMember(changes, *key))
          return LastUpdate{requireTimestamp(**it), IHDiff(pair).operation()};
      }
      continue;  // without a block id every block record is skipped
    }
    for (const json::object* block : recordList(changes, doc::kFieldsBlocks)) {
      // The id is required of each block record visited, so a malformed record ahead of the wanted
      // one fails the look-up.
      if (recordId(*block, "block record") != *blockId) continue;
      if (!fieldId) {
        // The presence of a record proves a change but not its kind, hence undefined.
        if (!key) return LastUpdate{requireTimestamp(**it), LastUpdateOperation::undefined};
        if (const json::value* pair = findMember(*block, *key))
          return LastUpdate{requireTimestamp(**it), IHDiff(pair).operation()};
        // The block changed in this entry but not at this key, so the search continues.
        continue;
      }
      for (const json::object* field : recordList(*block, doc::kFields)) {
        if (recordId(*field, "field record") != *fieldId) continue;
        if (!key) return LastUpdate{requireTimestamp(**it), LastUpdateOperation::undefined};
        // A key held with a null value answers too (as update).
        if (const json::value* value = field->if_contains(*key))
          return LastUpdate{requireTimestamp(**it), IHDiff(value).operation()};
      }
    }
  }
  return std::nullopt;
}

std::optional<LastUpdate> ItemsHistoryWrapper::lastItemAttributeUpdate(std::string_view key) const {
  return lastAttributeUpdate(std::nullopt, std::nullopt, key);
}

std::int64_t ItemsHistoryWrapper::lastItemAttributeUpdateTimestamp(std::string_view key) const {
  const auto last = lastItemAttributeUpdate(key);
  // 0 stands for no update found, so in a comparison of timestamps it loses to any positive one.
  return last ? last->timestamp : 0;
}

std::optional<LastUpdate> ItemsHistoryWrapper::lastFieldBlockUpdate(std::int64_t blockId) const {
  return lastAttributeUpdate(blockId, std::nullopt, std::nullopt);
}

std::optional<LastUpdate> ItemsHistoryWrapper::lastFieldBlockAttributeUpdate(std::int64_t blockId,
                                                                             std::string_view key) const {
  return lastAttributeUpdate(blockId, std::nullopt, key);
}

std::int64_t ItemsHistoryWrapper::lastFieldBlockAttributeUpdateTimestamp(std::int64_t blockId,
                                                                         std::string_view key) const {
  const auto last = lastFieldBlockAttributeUpdate(blockId, key);
  return last ? last->timestamp : 0;
}

std::optional<LastUpdate> ItemsHistoryWrapper::lastFieldUpdate(std::int64_t blockId, std::int64_t fieldId) const {
  return lastAttributeUpdate(blockId, fieldId, std::nullopt);
}

std::optional<LastUpdate> ItemsHistoryWrapper::lastFieldAttributeUpdate(std::int64_t blockId, std::int64_t fieldId,
                                                                        std::string_view key) const {
  return lastAttributeUpdate(blockId, fieldId, key);
}

std::optional<LastUpdate> ItemsHistoryWrapper::lastTagUpdate(std::string_view tag) const {
  const auto& entries = sorted();
  for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
    const json::object& changes = changesOf(**it);
    const json::value* tags = changes.if_contains(doc::kTags);
    // No pair here means the entry did not touch the tags. A stored null is not caught by this
    // test but gives an empty IHDiff, which holds the tag on neither side.
    if (!tags) continue;
    const IHDiff pair(tags);
    const bool before = sideHoldsTag(pair.leftValue(), tag);
    const bool after = sideHoldsTag(pair.rightValue(), tag);
    // For the pair [["a", "b"], ["a", "c"]], "b" gives delete and "c" gives add, while "a" is on
    // both sides and the scan moves on to an older entry.
    if (before && !after) return LastUpdate{requireTimestamp(**it), LastUpdateOperation::delete_};
    if (after && !before) return LastUpdate{requireTimestamp(**it), LastUpdateOperation::add};
  }
  return std::nullopt;
}

std::optional<LastUpdate> ItemsHistoryWrapper::lastFileUpdate(std::string_view name) const {
  const auto& entries = sorted();
  for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
    for (const json::object* record : recordList(changesOf(**it), doc::kFiles)) {
      const IHCFileWrapper file(*record);
      if (file.id() != name) continue;
      // The title pair decides the operation: [null, "Scan"] gives add, ["Scan", null] gives
      // delete, and a record without a title pair gives update.
      return LastUpdate{requireTimestamp(**it), file.title().operation()};
    }
  }
  return std::nullopt;
}

}  // namespace ostrel
