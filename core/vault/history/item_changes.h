#pragma once

// The differences between two versions of one item as a change record
// ([old, new] pairs down to single fields; layout in items_history_wrapper.h
// and history_keys.h). History recording stores the record in a new entry;
// the merge of two vault copies decides from it which side wins what.

#include "core/utils/json_access.h"

#include <optional>
#include <string_view>

namespace ostrel {

// The history's notion of equal values: two arrays are equal as sets of
// elements (order and repetition do not count); two objects when they have
// the same keys with equal values; otherwise JSON equality with numbers
// compared by value. Absent reads as null.
bool historyValuesEqual(const json::value* a, const json::value* b) noexcept;

// Compares oldMap[key] with newMap[key] (a missing map or key reads as
// null). When they differ, stores [oldMap[takeAttr], newMap[takeAttr]]
// (the compared values without takeAttr) in the record under takeAttrLabel,
// else takeAttr, else key, and returns that pair; none when equal.
std::optional<json::array> historyCheck(json::object& record, std::string_view key, const json::object* oldMap,
                                        const json::object* newMap,
                                        std::optional<std::string_view> takeAttr = std::nullopt,
                                        std::optional<std::string_view> takeAttrLabel = std::nullopt);

// The change record from oldItem to newItem; nullptr stands for an absent
// version (creation, removal; two nulls give an empty record). Never holds
// "parent" / "parent_id" (history recording adds those with historyCheck).
// FormatError when a block or field lacks an integer "id" or a file entry a
// text "name", or a list member is not a list of objects.
json::object findItemChanges(const json::object* oldItem, const json::object* newItem);

}  // namespace ostrel
