#pragma once

// Access to the JSON maps and lists of the vault document, deep copies and
// item text search.
//
// References returned into a JSON object or array stay valid only until that
// container is changed (Boost.JSON may move its elements on insertion).

#include "core/utils/json_access.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::utils {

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
// text round trip, without the text.) The copy lives on the default heap
// whatever storage the source uses.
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

// The keys a text search skips: keys beginning with "_", the excluded ones,
// and "value" inside the map of a protected field.
class SearchKeys {
 public:
  explicit SearchKeys(std::vector<std::string> excludedKeys);
  bool skips(std::string_view key, bool protectedValue) const noexcept;

 private:
  std::vector<std::string> excluded_;
  std::uint64_t lengths_ = 0;  // bit n: an excluded key has n bytes
};

// Keys the main list's search never looks into.
const std::vector<std::string>& treeSearchExcludedKeys();

// Calls visit with every text value findTextInItem looks at in the map, in
// document order (repeats included), until visit returns true; whether one
// did.
bool anySearchableText(const json::object& map, const SearchKeys& keys,
                       const std::function<bool(std::string_view)>& visit);

// The same test prepared once for many items (the filter is upper-cased once).
class ItemTextFilter {
 public:
  ItemTextFilter(std::string_view filterText, bool caseSensitive, std::vector<std::string> excludedKeys);
  bool matches(const json::object& item) const;
  bool matchesText(std::string_view text) const;
  // The text searched for: upper-cased (toUpperText) unless case-sensitive.
  const std::string& preparedText() const noexcept { return filter_; }
  bool caseSensitive() const noexcept { return caseSensitive_; }

 private:
  std::string filter_;  // upper-cased when not case-sensitive
  bool caseSensitive_;
  bool filterAscii_;
  SearchKeys keys_;
};

}  // namespace ostrel::utils
