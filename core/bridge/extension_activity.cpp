/*
 * Keeps a bounded list of bridge events and converts it to and from JSON text. New events and
 * stored ones both enter through record, so the length cut and the cap apply equally to each.
 * Reading is strict per entry but lenient for the list: fromJson throws on a malformed entry, and
 * loadFrom catches that and moves on to the next element.
 */
#include "core/bridge/extension_activity.h"

#include <array>
#include <exception>

#include "core/errors.h"
#include "core/utils/safe_file_name.h"

namespace ostrel::bridge {
namespace {

// Indexed by the enum's numeric value in both directions, so the order must match
// ExtensionActivityKind: search is 1 and reads "search". These names are stored, so changing one
// makes older entries with it read as error.
constexpr std::array<std::string_view, 6> kKindNames = {"pair", "search", "fill", "deny", "unlockRequest", "error"};

std::optional<std::string> optionalText(const json::object& json, std::string_view key) {
  const json::value* value = json.if_contains(key);
  // A missing key and an explicit null mean the same here; only a present value of another type is
  // an error.
  if (!value || value->is_null()) return std::nullopt;
  if (!value->is_string()) throw FormatError("activity entry: \"" + std::string(key) + "\" is not a text");
  return std::string(value->get_string());
}

std::string shortened(std::string text) {
  if (text.size() <= kActivityTextMaxBytes) return text;
  // The ellipsis takes three bytes in UTF-8 and comes after the cut, so a shortened text can reach
  // 259 bytes.
  return cutUtf8(std::move(text), kActivityTextMaxBytes) + "\u2026";
}

}  // namespace

std::string_view activityKindName(ExtensionActivityKind kind) { return kKindNames[static_cast<std::size_t>(kind)]; }

json::object ExtensionActivityEntry::toJson() const {
  json::object out;
  out["ts"] = tsMs;
  out["kind"] = activityKindName(kind);
  out["pairingId"] = pairingId;
  out["extensionLabel"] = extensionLabel;
  if (origin) out["origin"] = *origin;
  if (entryTitle) out["entryTitle"] = *entryTitle;
  if (detail) out["detail"] = *detail;
  return out;
}

ExtensionActivityEntry ExtensionActivityEntry::fromJson(const json::object& json) {
  ExtensionActivityEntry entry;
  if (const json::value* kind = json.if_contains("kind"); kind && kind->is_string()) {
    // With no match, entry.kind keeps its default, error.
    for (std::size_t i = 0; i < kKindNames.size(); ++i)
      if (kind->get_string() == kKindNames[i]) entry.kind = static_cast<ExtensionActivityKind>(i);
  }
  const json::value* ts = json.if_contains("ts");
  // The type test comes before the conversion so that a floating value such as 5.0 is refused.
  const std::optional<std::int64_t> ms =
      ts && (ts->is_int64() || ts->is_uint64()) ? jsonToInt64(*ts) : std::optional<std::int64_t>();
  if (!ms) throw FormatError("activity entry: \"ts\" is not an integer");
  entry.tsMs = *ms;
  const json::value* pairingId = json.if_contains("pairingId");
  if (!pairingId || !pairingId->is_string()) throw FormatError("activity entry: \"pairingId\" is not a text");
  entry.pairingId = std::string(pairingId->get_string());
  entry.extensionLabel = optionalText(json, "extensionLabel").value_or("Unknown");
  entry.origin = optionalText(json, "origin");
  entry.entryTitle = optionalText(json, "entryTitle");
  entry.detail = optionalText(json, "detail");
  return entry;
}

void ExtensionActivityEntries::record(ExtensionActivityEntry entry) {
  entry.extensionLabel = shortened(std::move(entry.extensionLabel));
  // Pointers let the loop change the entry's own optionals in place; absent texts stay absent.
  for (std::optional<std::string>* text : {&entry.origin, &entry.entryTitle, &entry.detail})
    if (*text) **text = shortened(std::move(**text));
  entries_.push_back(std::move(entry));
  while (entries_.size() > kActivityLogCap) entries_.pop_front();
}

void ExtensionActivityEntries::loadFrom(std::string_view storedText) {
  // Empty text leaves the present entries as they are, unlike text that fails to parse, which
  // clears them.
  if (storedText.empty()) return;
  json::value parsed;
  try {
    parsed = parseJson(storedText);
  } catch (const std::exception&) {
    entries_.clear();
    return;
  }
  if (!parsed.is_array()) return;
  entries_.clear();
  for (const json::value& element : parsed.get_array()) {
    if (!element.is_object()) continue;
    try {
      // Elements are added in stored order, so of 250 valid entries the last 200 remain.
      record(ExtensionActivityEntry::fromJson(element.get_object()));
    } catch (const std::exception&) {
      // One bad entry costs only itself.
    }
  }
}

std::string ExtensionActivityEntries::serialize() const {
  json::array array;
  array.reserve(entries_.size());
  for (const ExtensionActivityEntry& entry : entries_) array.emplace_back(entry.toJson());
  return toJsonText(array);
}

}  // namespace ostrel::bridge
