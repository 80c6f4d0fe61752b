#pragma once

// The bridge's recent events (pairings, searches, fills, refusals, unlock
// requests), newest last, at most 200, stored as one JSON array in the key
// store entry "ostrel_ext_activity_log_v1".

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/utils/json_access.h"

namespace ostrel::bridge {

inline constexpr std::string_view kActivityLogKey = "ostrel_ext_activity_log_v1";
inline constexpr std::size_t kActivityLogCap = 200;
// Each text of an entry is cut to this many bytes (and "…"): the whole log
// is written again on every request.
inline constexpr std::size_t kActivityTextMaxBytes = 256;

enum class ExtensionActivityKind { pair, search, fill, deny, unlockRequest, error };

std::string_view activityKindName(ExtensionActivityKind kind);

struct ExtensionActivityEntry {
  std::int64_t tsMs = 0;  // milliseconds since the epoch
  ExtensionActivityKind kind = ExtensionActivityKind::error;
  std::string pairingId;
  std::string extensionLabel;
  std::optional<std::string> origin;
  std::optional<std::string> entryTitle;
  std::optional<std::string> detail;

  json::object toJson() const;
  // An unknown or missing kind reads as error, a missing label as "Unknown";
  // FormatError for a missing or non-integer "ts", a missing or non-text
  // "pairingId", and optional texts of another type.
  static ExtensionActivityEntry fromJson(const json::object& json);
  friend bool operator==(const ExtensionActivityEntry&, const ExtensionActivityEntry&) = default;
};

// The entries in memory, oldest first.
class ExtensionActivityEntries {
 public:
  // Appends and drops the oldest beyond the cap.
  void record(ExtensionActivityEntry entry);
  void clear() noexcept { entries_.clear(); }
  // Replaces the entries with the stored text's. A value that is not an
  // array changes nothing; unreadable text empties the list; a single bad
  // entry is skipped, the others kept.
  void loadFrom(std::string_view storedText);
  std::string serialize() const;
  std::vector<ExtensionActivityEntry> entries() const { return {entries_.begin(), entries_.end()}; }
  std::size_t size() const noexcept { return entries_.size(); }

 private:
  std::deque<ExtensionActivityEntry> entries_;
};

}  // namespace ostrel::bridge
