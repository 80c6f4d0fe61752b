#pragma once

// One recorded sync exchange of a vault, kept in its "sync_audit.jsonl" side
// file, and the local date-and-time text its timestamp is written in.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/utils/json_access.h"

namespace ostrel {

// A wall-clock time of this device's zone, as the audit writes it.
struct LocalDateTime {
  int year = 1970;
  int month = 1;  // 1-12
  int day = 1;
  int hour = 0;
  int minute = 0;
  int second = 0;
  int microsecond = 0;

  // The local time of an instant (microseconds since the epoch).
  static LocalDateTime fromEpochMicros(std::int64_t micros);
  // The instant this local time names (the earlier one in a repeated hour).
  std::int64_t toEpochMicros() const;
  // "2026-12-16T13:05:09.120", then three more digits when the microseconds
  // are not zero.
  std::string toIsoText() const;
  // ISO-8601: date, "T" or " ", hours and minutes, optional seconds and up to
  // six fraction digits, an optional zone ("Z" or ±hh[:mm]) turned into local
  // time. None for anything else or an impossible date.
  static std::optional<LocalDateTime> parseIso(std::string_view text);

  friend auto operator<=>(const LocalDateTime&, const LocalDateTime&) = default;
};

struct SyncAuditEntry {
  LocalDateTime timestamp;
  std::string peerDeviceId;
  std::optional<std::string> mappedUserId;
  std::string direction;
  std::string summary;
  std::optional<std::string> vaultId;

  json::object toJson() const;
  // FormatError when the entry cannot be read.
  static SyncAuditEntry fromJson(const json::value& value);

  friend bool operator==(const SyncAuditEntry&, const SyncAuditEntry&) = default;
};

}  // namespace ostrel
