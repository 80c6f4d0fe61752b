#pragma once

// Replacing recorded values in an item's history by "[masked]": the former
// plain values of fields that became password-protected, and single values
// the user masks from the history tab. Works on plain JSON and never fails
// on odd shapes: what is not where a path expects it is left alone.

#include "core/utils/json_access.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ostrel {

// In every entry of the stored item's history, masks the former plain values
// of the fields that the new version makes password-protected.
void scrubHistoryForNewlyProtectedFields(json::object& storedItem, const json::object& newItem);

// The same over a history given apart from the item whose fields it
// records: `before` and `after` are that item's two versions.
void scrubHistoryForNewlyProtectedFields(json::array& history, const json::object& before, const json::object& after);

// Masks each cell of the "value" pair of that field, in every entry, whose
// text form equals the plaintext. Nothing when the plaintext is empty.
void maskPlaintextInFieldValueHistory(json::array& history, std::int64_t blockId, std::int64_t fieldId,
                                      std::string_view plaintext);

// A path follows the change record: ["title"], ["fields_blocks", block id,
// "label"], ["fields_blocks", block id, "fields", field id, "value"],
// ["files", stored name, "title"]. An id step matches a record whose "id"
// equals it as a number or as text ("5" finds id 5).
//
// The pair at the path; nullptr when the path is empty, leads nowhere or
// ends at anything but an array of exactly two elements.
json::array* readHistoryDiffAtPath(json::object& changes, const json::array& path);

// Masks each non-null cell of the pair at the path; true when the pair was
// found (even with both cells null).
bool maskHistoryDiffAtPath(json::object& changes, const json::array& path);

// The text form of a field value: a text unchanged; an array as its
// elements' text forms (null as "") joined with ", "; none for none (or null);
// anything else its JSON text.
std::optional<std::string> plaintextForHistoryScrub(const json::value* value);

}  // namespace ostrel
