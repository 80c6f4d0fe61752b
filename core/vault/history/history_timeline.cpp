/*
 * Flattens an item's stored history into entries with rows of old and new text. Each entry's
 * change record is walked recursively, and the path to the current record is carried along, so
 * that a row can refer back to the pair it came from. References use the position in the stored
 * array, which is why positions are taken before the entries are sorted.
 */
#include "core/vault/history/history_timeline.h"

#include "core/log.h"
#include "core/utils/text.h"
#include "core/vault/history/history_keys.h"
#include "core/vault/vault_document.h"

#include <algorithm>

namespace ostrel {

namespace {

std::string scalarText(const json::value& value) {
  if (value.is_string()) return std::string(value.get_string());
  return toJsonText(value);
}

// Without a reference in `at`, the rows are still made but carry none.
void collect(const json::object& changes, const std::optional<HistoryValueRef>& at,
             std::vector<HistoryValueChange>& rows) {
  for (const auto& [keyView, value] : changes) {
    const std::string_view key(keyView.data(), keyView.size());
    if (key == doc::kFieldsBlocks || key == doc::kFields || key == doc::kFiles) {
      if (!value.is_array()) continue;
      for (const auto& element : value.get_array()) {
        if (!element.is_object()) continue;
        const json::value* id = element.get_object().if_contains(doc::kId);
        // A record without an id could not be named by a path, so its values are not listed.
        if (!id || id->is_null()) continue;
        // A copy for each element, so siblings do not extend each other's path. Inside field 3 of
        // block 7 it reads ["fields_blocks", 7, "fields", 3], and a leaf adds its own key.
        std::optional<HistoryValueRef> next = at;
        if (next) {
          next->path.emplace_back(json::string(key));
          next->path.push_back(*id);
        }
        collect(element.get_object(), next, rows);
      }
      continue;
    }
    // Tested before the pair check, so an order list that happens to hold two ids is not taken for
    // an old and a new value.
    if (key == doc::kId || key == hist::kOrder || key == hist::kFbOrder || key == doc::kName) continue;
    if (!value.is_array()) continue;
    const json::array& pair = value.get_array();
    if (pair.size() != 2) {
      // Logs the key and the length, never the recorded values.
      log::info("item history", "history leaf " + std::string(key) + " has length " + std::to_string(pair.size()));
      continue;
    }
    HistoryValueChange row;
    row.name = std::string(key);
    if (!pair[0].is_null()) row.oldText = historyValueText(pair[0]);
    if (!pair[1].is_null()) row.newText = historyValueText(pair[1]);
    if (at && (row.oldText || row.newText)) {
      row.ref = at;
      row.ref->path.emplace_back(json::string(key));
    }
    rows.push_back(std::move(row));
  }
}

}  // namespace

// With both texts absent the result is Changed.
HistoryValueChange::Kind HistoryValueChange::kind() const {
  if (!oldText && newText) return Kind::Added;
  if (oldText && !newText) return Kind::Removed;
  return Kind::Changed;
}

std::string historyValueText(const json::value& value) {
  if (!value.is_array()) return utils::trimText(scalarText(value));
  std::string out;
  bool first = true;
  // Elements are not trimmed, and a null element is written in its JSON form, unlike in the text
  // form used for masking.
  for (const auto& element : value.get_array()) {
    if (!first) out += ", ";
    first = false;
    out += scalarText(element);
  }
  return out;
}

std::vector<HistoryValueChange> historyValueChanges(const json::object& changes, std::optional<HistoryValueRef> entry) {
  std::vector<HistoryValueChange> rows;
  // Paths start at the change record, so anything the caller left in the path would misdirect
  // them.
  if (entry) entry->path.clear();
  collect(changes, entry, rows);
  return rows;
}

std::vector<HistoryTimelineEntry> historyTimeline(const json::array& history) {
  std::vector<HistoryTimelineEntry> entries;
  entries.reserve(history.size());
  for (std::size_t i = 0; i < history.size(); ++i) {
    const json::object* record = history[i].if_object();
    if (!record) continue;
    HistoryTimelineEntry entry;
    // Skipped records still count: if element 0 is not an object, the first entry has index 1.
    entry.index = i;
    if (const json::value* time = record->if_contains(hist::kTimestamp)) entry.timestamp = jsonToInt64(*time);
    if (const json::value* device = record->if_contains(hist::kDevice); device && device->is_string()) {
      std::string name(device->get_string());
      // Trimming only tests for a blank name; the name is kept as stored.
      if (!utils::trimText(name).empty()) entry.device = std::move(name);
    }
    if (const json::value* changes = record->if_contains(hist::kChanges); changes && changes->is_object()) {
      std::optional<HistoryValueRef> ref;
      if (entry.timestamp) ref = HistoryValueRef{i, *entry.timestamp, {}};
      entry.changes = historyValueChanges(changes->get_object(), std::move(ref));
    }
    entries.push_back(std::move(entry));
  }
  // Stored order is save order, except after a merge: sort by time, and
  // within one millisecond the later save first.
  std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
    // A missing timestamp sorts as 0. Times 100, none, 100 at indexes 0, 1, 2 come out as indexes
    // 2, 0, 1.
    const std::int64_t ta = a.timestamp.value_or(0);
    const std::int64_t tb = b.timestamp.value_or(0);
    return ta != tb ? ta > tb : a.index > b.index;
  });
  return entries;
}

}  // namespace ostrel
