/*
 * Stores a sync record as JSON and converts its timestamp between epoch microseconds, local clock
 * fields and ISO text. Text without a zone is taken as local fields unchanged; text with a zone is
 * first turned into UTC seconds and then passes through fromEpochMicros, so both end up as local
 * time. The parser steps through the text with one shared position that moves only when a piece
 * matches. It reports bad text as none, which SyncAuditEntry::fromJson turns into a FormatError.
 */
#include "core/rights/sync_audit_entry.h"

#include <charconv>
#include <cstdio>
#include <ctime>

#include "core/errors.h"

namespace ostrel {
namespace {

// Centuries are leap years only when 400 divides them: 2000 is one, 1900 is not.
bool isLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// The month indexes the table, so it must already be known to lie in 1 to 12.
int daysInMonth(int y, int m) {
  static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && isLeap(y) ? 29 : days[m - 1];
}

// Reads exactly `count` digits at pos.
bool digits(std::string_view text, std::size_t& pos, std::size_t count, int& out) {
  if (pos + count > text.size()) return false;
  for (std::size_t i = pos; i < pos + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
  }
  // Cannot fail here: the characters are all digits, and the callers ask for four at most, which
  // fits an int.
  std::from_chars(text.data() + pos, text.data() + pos + count, out);
  pos += count;
  return true;
}

// A mismatch leaves pos alone, so a caller can try one character after another, as parseIso does
// with "T" and " ".
bool literal(std::string_view text, std::size_t& pos, char c) {
  if (pos >= text.size() || text[pos] != c) return false;
  ++pos;
  return true;
}

// std::tm counts years from 1900 and months from 0.
LocalDateTime fromTm(const std::tm& tm, int microsecond) {
  return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, microsecond};
}

}  // namespace

LocalDateTime LocalDateTime::fromEpochMicros(std::int64_t micros) {
  std::int64_t seconds = micros / 1'000'000;
  std::int64_t rest = micros % 1'000'000;
  // Division rounds toward zero, so an instant before 1970 leaves a negative rest. For -1
  // microsecond, seconds 0 and rest -1 become second -1 and rest 999999.
  if (rest < 0) {
    rest += 1'000'000;
    --seconds;
  }
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  localtime_r(&t, &tm);
  return fromTm(tm, static_cast<int>(rest));
}

std::int64_t LocalDateTime::toEpochMicros() const {
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  // Lets mktime work out whether summer time applies; a fixed 0 would put summer times an hour
  // off.
  tm.tm_isdst = -1;
  return static_cast<std::int64_t>(std::mktime(&tm)) * 1'000'000 + microsecond;
}

std::string LocalDateTime::toIsoText() const {
  char text[40];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03d", year, month, day, hour, minute, second,
                microsecond / 1000);
  std::string out(text);
  // 120000 microseconds end the text in ".120"; 120005 add "005" and give ".120005".
  if (microsecond % 1000 != 0) {
    std::snprintf(text, sizeof text, "%03d", microsecond % 1000);
    out += text;
  }
  return out;
}

std::optional<LocalDateTime> LocalDateTime::parseIso(std::string_view text) {
  LocalDateTime out;
  std::size_t pos = 0;
  if (!digits(text, pos, 4, out.year) || !literal(text, pos, '-') || !digits(text, pos, 2, out.month) ||
      !literal(text, pos, '-') || !digits(text, pos, 2, out.day))
    return std::nullopt;
  if (!literal(text, pos, 'T') && !literal(text, pos, ' ')) return std::nullopt;
  if (!digits(text, pos, 2, out.hour) || !literal(text, pos, ':') || !digits(text, pos, 2, out.minute))
    return std::nullopt;
  if (literal(text, pos, ':')) {
    if (!digits(text, pos, 2, out.second)) return std::nullopt;
    if (literal(text, pos, '.') || literal(text, pos, ',')) {
      // The first fraction digit is worth 100000 microseconds and each further one a tenth of
      // that, so ".12" gives 100000 + 20000 = 120000. A seventh digit refuses the text instead of
      // being rounded away.
      int scale = 100'000;
      std::size_t count = 0;
      while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
        if (++count > 6) return std::nullopt;
        out.microsecond += (text[pos++] - '0') * scale;
        scale /= 10;
      }
      if (count == 0) return std::nullopt;
    }
  }
  // The month is tested before daysInMonth uses it. Hour 24 and second 60 are refused.
  if (out.month < 1 || out.month > 12 || out.day < 1 || out.day > daysInMonth(out.year, out.month) || out.hour > 23 ||
      out.minute > 59 || out.second > 59)
    return std::nullopt;
  // With no zone the fields are returned without a conversion, so a text from toIsoText reads back
  // to the same fields.
  if (pos == text.size()) return out;

  // A zone: the instant it names, in this device's local time.
  int offsetMinutes = 0;
  if (!literal(text, pos, 'Z')) {
    const char sign = pos < text.size() ? text[pos] : '\0';
    if (sign != '+' && sign != '-') return std::nullopt;
    ++pos;
    int hours = 0;
    int minutes = 0;
    if (!digits(text, pos, 2, hours)) return std::nullopt;
    // Minutes may be missing and the colon is optional: "+02", "+0200" and "+02:00" all mean 120
    // minutes. A colon with nothing after it is refused.
    if (pos < text.size()) {
      literal(text, pos, ':');
      if (!digits(text, pos, 2, minutes)) return std::nullopt;
    }
    if (hours > 23 || minutes > 59) return std::nullopt;
    offsetMinutes = (sign == '-' ? -1 : 1) * (hours * 60 + minutes);
  }
  if (pos != text.size()) return std::nullopt;
  std::tm tm{};
  tm.tm_year = out.year - 1900;
  tm.tm_mon = out.month - 1;
  tm.tm_mday = out.day;
  tm.tm_hour = out.hour;
  tm.tm_min = out.minute;
  tm.tm_sec = out.second;
  // timegm takes the fields as UTC. A zone ahead of UTC reaches a clock time earlier, so its
  // offset is subtracted: 13:05+02:00 is 11:05 UTC.
  const std::int64_t utcSeconds = static_cast<std::int64_t>(timegm(&tm)) - std::int64_t{offsetMinutes} * 60;
  return fromEpochMicros(utcSeconds * 1'000'000 + out.microsecond);
}

json::object SyncAuditEntry::toJson() const {
  json::object out;
  out["timestamp"] = timestamp.toIsoText();
  out["peer_device_id"] = peerDeviceId;
  // An unset id is left out, not written as null.
  if (mappedUserId) out["mapped_user_id"] = *mappedUserId;
  out["direction"] = direction;
  out["summary"] = summary;
  if (vaultId) out["vault_id"] = *vaultId;
  return out;
}

// The timestamp and the peer id must be present; the other members may be missing, but a present
// one of the wrong kind throws.
SyncAuditEntry SyncAuditEntry::fromJson(const json::value& value) {
  const json::object& object = requireObject(value, "audit entry");
  SyncAuditEntry out;
  const json::value* timestamp = object.if_contains("timestamp");
  if (!timestamp || !timestamp->is_string()) throw FormatError("timestamp must be a string");
  auto parsed = LocalDateTime::parseIso(timestamp->get_string());
  if (!parsed) throw FormatError("timestamp is not a date and time");
  out.timestamp = *parsed;
  const json::value* peer = object.if_contains("peer_device_id");
  if (!peer || !peer->is_string()) throw FormatError("peer_device_id must be a string");
  out.peerDeviceId = std::string(peer->get_string());
  // Texts, or absent or null.
  for (auto [key, target] : {std::pair{"mapped_user_id", &out.mappedUserId}, std::pair{"vault_id", &out.vaultId}}) {
    if (const json::value* member = findMember(object, key)) {
      if (!member->is_string()) throw FormatError(std::string(key) + " must be a string");
      *target = std::string(member->get_string());
    }
  }
  // Unlike the two ids above, these are plain strings, so a missing one stays "" and cannot be
  // told from an empty one.
  for (auto [key, target] : {std::pair{"direction", &out.direction}, std::pair{"summary", &out.summary}}) {
    if (const json::value* member = findMember(object, key)) {
      if (!member->is_string()) throw FormatError(std::string(key) + " must be a string");
      *target = std::string(member->get_string());
    }
  }
  return out;
}

}  // namespace ostrel
