#pragma once

// An item's history as the History tab shows it: entries newest first, each
// with its changed values as text, and a reference that picks one recorded
// value for masking without any doubt about which entry holds it.

#include "core/utils/json_access.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ostrel {

// Names one recorded value: the entry by its position in the stored history
// (two saves within one millisecond share a timestamp), the timestamp it had
// when read (so a history that changed meanwhile is refused) and the path of
// the pair inside the entry's change record (see history_masking.h).
struct HistoryValueRef {
  std::size_t entryIndex = 0;
  std::int64_t timestamp = 0;
  json::array path;
};

// One changed value of an entry.
struct HistoryValueChange {
  enum class Kind { Added, Removed, Changed };

  std::string name;                    // the leaf's key
  std::optional<std::string> oldText;  // none: absent (added)
  std::optional<std::string> newText;  // none: absent (removed)
  // None when the entry has no timestamp or both values are absent: nothing to mask.
  std::optional<HistoryValueRef> ref;

  Kind kind() const;
};

struct HistoryTimelineEntry {
  std::size_t index = 0;  // position in the stored history
  std::optional<std::int64_t> timestamp;
  std::optional<std::string> device;  // none when absent or blank
  std::vector<HistoryValueChange> changes;
};

// The entries, newest first (those without a timestamp last; of two with one
// timestamp the later saved first). Blocks, fields and files are walked
// into, ids and order records never shown; odd shapes are skipped, never an
// error (the history may come from a peer).
std::vector<HistoryTimelineEntry> historyTimeline(const json::array& history);

// The changed values of one change record, depth first in recorded order.
// entry gives each value's reference (none: the values get none).
std::vector<HistoryValueChange> historyValueChanges(const json::object& changes, std::optional<HistoryValueRef> entry);

// A recorded value as text: a list as its elements joined with ", "; a text
// as is; null, booleans and numbers in their JSON form; anything but a list
// trimmed.
std::string historyValueText(const json::value& value);

}  // namespace ostrel
