#pragma once

// General helpers shared by the vault core and the screens: access to the
// JSON maps of the vault document, deep copies, item text search, the small
// list and set algebra of the history diff and the merge, whole-file access,
// item initials, link building and colour text. None keeps state.
//
// References returned into a JSON object or array stay valid only until that
// container is changed (Boost.JSON may move its elements on insertion).

#include "core/crypto/secure_bytes.h"
#include "core/utils/json_access.h"
#include "core/utils/json_set.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ostrel::utils {

// ---- Document maps and lists ----

// The value under key; when absent, defaultValue is stored first, so the
// result is the live value inside the map. A present key is never replaced,
// even when it holds null. A stored value of another kind than `expected`
// raises FormatError and leaves the map unchanged.
json::value& getOrCreateAttribute(json::object& map, std::string_view key, json::value defaultValue,
                                  json::kind expected);
// Shorthands for the two kinds the document stores this way.
json::array& getOrCreateList(json::object& map, std::string_view key);
json::object& getOrCreateMap(json::object& map, std::string_view key);

// Deep copy: shares no list or map with the source; integer and real kinds
// are kept and "_" keys are copied like any other. (Equivalent to the JSON
// text round trip, without the text.)
json::value clone(const json::value& value);
json::object clone(const json::object& value);
json::array clone(const json::array& value);

// Sets "_vault_id" on every map of the list and, depth first, of every
// "items" list below them. A null value does nothing.
void setAttributeToAllItems(json::value& items, std::int64_t vaultIdHash);
void setAttributeToAllItems(json::array& items, std::int64_t vaultIdHash);

// Index of the first map whose "id" equals id (number forms compared by
// value); -1 when none. Non-map elements never match.
std::ptrdiff_t findObjPosInListByAttribute(const json::array& list, std::int64_t id) noexcept;

// Removes and returns the map findObjPosInListByAttribute finds; none (list
// unchanged) when there is none.
std::optional<json::object> removeObjInListByAttribute(json::array& list, std::int64_t id);

// True when filterText occurs in a text value of the map or below it; keys in
// excludedKeys and keys beginning with "_" are skipped, and the "value" of a
// map whose "passwordProtected" is true is never searched.
bool findTextInItem(const json::object& map, std::string_view filterText, bool caseSensitive,
                    const std::vector<std::string>& excludedKeys);

// ---- Lists and sets ----

// Key values only in first, in both, only in second. A map without the key
// gives null. Either list may be null (nullptr). A non-map element raises
// FormatError.
std::array<JsonSet, 3> listsIntersections(const json::array* first, const json::array* second,
                                          std::string_view key = "id");

// Same elements (order ignored).
bool setsEqual(const JsonSet& a, const JsonSet& b);

// Union in first-seen order; no argument is changed.
JsonSet joinSets(const std::vector<JsonSet>& sets);

// current rearranged to follow wanted: ids of wanted that current holds, in
// wanted's order, then each other id of current placed next to its former
// neighbour as soon as that neighbour is placed, the rest at the end.
std::vector<std::int64_t> reorderList(const std::vector<std::int64_t>& current,
                                      const std::vector<std::int64_t>& wanted);

using IndexRange = std::pair<std::int64_t, std::int64_t>;
// The [start, end] pairs covering positions outside the given ranges, which
// are taken in the order given. The position just before and just after each
// range is left out, as the link view of the field screen expects.
std::vector<IndexRange> rangesForGaps(std::int64_t length, const std::vector<IndexRange>& ranges);

// ---- Numbers and texts ----

// 0 .. max-1 from an ordinary per-thread generator: ids and file-name parts,
// never anything that protects a secret. max must be positive.
inline constexpr std::int64_t kRandomIntDefaultMax = std::int64_t{1} << 32;
std::int64_t randomInt(std::int64_t max = kRandomIntDefaultMax);

// Milliseconds since the Unix epoch from the system clock.
std::int64_t currentTimeMillis();

// Unicode-aware helpers on UTF-8 text (invalid bytes read as U+FFFD).
std::string trimText(std::string_view text);  // removes leading/trailing Unicode white space
std::string toUpperText(std::string_view text);
std::string toLowerText(std::string_view text);
std::u16string toUtf16(std::string_view text);
std::u32string toUtf32(std::string_view text);
std::string toUtf8(std::u32string_view text);

// Null (none) or blank after trimming.
bool isEmptyStr(std::optional<std::string_view> text);
bool isEmptyStr(const json::value& text);  // null -> true; a non-text value is not empty

// Two-letter initials shown in place of an item icon ("MyBank Online" -> "MB").
std::string twoLettersFromText(std::string_view text);

// ---- Files ----

// Whole file; IoError naming the operation and path on any failure.
Bytes readFile(const std::filesystem::path& path);

// Replaces the file atomically: sibling temporary "." + name + ".<random>.tmp",
// fsync, rename over the target, fsync the folder. A failure leaves the old
// file intact and removes the temporary. Logs "writeFile " + path.
void writeFile(const std::filesystem::path& path, ByteView bytes);

// Deletes a file; a missing file raises IoError.
void deleteFile(const std::filesystem::path& path);

// Deletes a directory and its content (symbolic links inside are removed,
// never followed); a missing directory raises IoError.
void deleteFolder(const std::filesystem::path& path);

// True for the temporary names writeFile uses, so listings and copies skip them.
bool isAtomicWriteTempName(std::string_view leafName) noexcept;

// ---- Links and colours ----

// The link to open for a text: "mailto:" + text for a text with "@" and no
// "//"; "http://" + text for any other text without "//"; else the text.
// (A text with "//" is never turned into mailto: it is a URL that happens to
// hold an "@".) Opening is the App's job.
std::string buildLinkForOpening(std::string_view text);

// Channels as reals from 0 to 1.
struct Color {
  double alpha = 1.0;
  double red = 0.0;
  double green = 0.0;
  double blue = 0.0;
  static Color fromArgb8(std::uint8_t a, std::uint8_t r, std::uint8_t g, std::uint8_t b);
  static Color fromArgb32(std::uint32_t argb);
};

// Eight lowercase hex digits AARRGGBB; each channel is scaled by 255 and cut
// toward zero (a colour built from 8-bit channels gives them back exactly).
std::string colorToHex(const Color& color);
std::string colorToHex(std::uint8_t a, std::uint8_t r, std::uint8_t g, std::uint8_t b);

}  // namespace ostrel::utils
