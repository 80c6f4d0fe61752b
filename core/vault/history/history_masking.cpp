/*
 * Overwrites recorded values in an item's history in two ways. When an item changes, its stored
 * and new versions are compared by block and field id, the plain values of fields that turn
 * protected are collected, and matching cells in the history entries are masked. A single value
 * can also be masked by walking a path through one change record to its pair. Both ways edit the
 * JSON in place and compare ids through idsEqual, so an id kept as text still matches a number.
 */
#include "core/vault/history/history_masking.h"

#include "core/utils/packed_json.h"
#include "core/vault/history/history_keys.h"
#include "core/vault/vault_document.h"

#include <unordered_map>
#include <vector>

namespace ostrel {

namespace {

// Recursive, so nested arrays are flattened into the same joined text: ["a", null, "b"] gives "a,
// , b". A null outside an array goes to toJsonText instead.
std::string textForm(const json::value& value) {
  if (value.is_string()) return std::string(value.get_string());
  if (value.is_array()) {
    std::string out;
    bool first = true;
    for (const auto& element : value.get_array()) {
      if (!first) out += ", ";
      first = false;
      if (!element.is_null()) out += textForm(element);
    }
    return out;
  }
  return toJsonText(value);
}

// Compares whole cells, not parts: a cell "abcd" stays when the plaintext is "abc". A list cell
// matches through its joined form, the same form in which plaintextForHistoryScrub delivers the
// value.
bool cellMatchesPlaintext(const json::value& cell, std::string_view plaintext) {
  if (cell.is_null() || plaintext.empty()) return false;
  return textForm(cell) == plaintext;
}

// A null id never matches; numbers compare as numbers; else the text forms.
bool idsEqual(const json::value& id, const json::value& key) {
  if (id.is_null()) return false;
  if (jsonEquals(id, key)) return true;
  // Numbers that differ are settled here; the text comparison below is for mixed kinds, such as
  // "5" against 5.
  if (id.is_number() && key.is_number()) return false;
  return textForm(id) == textForm(key);
}

const json::value* idOf(const json::object& record) { return record.if_contains(doc::kId); }

// The first record with the id wins. The pointer leads into the list, so it holds only while the
// list is not resized.
json::object* recordWithId(json::array& list, const json::value& id) {
  for (auto& element : list) {
    if (!element.is_object()) continue;
    const json::value* own = idOf(element.get_object());
    if (own && idsEqual(*own, id)) return &element.get_object();
  }
  return nullptr;
}

json::array* arrayAt(json::object& object, std::string_view key) {
  auto* v = object.if_contains(key);
  return v && v->is_array() ? &v->get_array() : nullptr;
}

}  // namespace

// An empty text or empty array gives a present but empty string, which callers must treat as
// nothing to scrub.
std::optional<std::string> plaintextForHistoryScrub(const json::value* value) {
  if (!value || value->is_null()) return std::nullopt;
  return textForm(*value);
}

// Walks entry, changes, block, field and value pair, skipping a level whose shape does not fit
// without giving up on its siblings. The search does not stop at the first match, since the same
// value can sit in several entries, as the new value in one and the old value in the next.
void maskPlaintextInFieldValueHistory(json::array& history, std::int64_t blockId, std::int64_t fieldId,
                                      std::string_view plaintext) {
  if (plaintext.empty()) return;
  const json::value blockKey = int64Value(blockId);
  const json::value fieldKey = int64Value(fieldId);
  for (auto& element : history) {
    if (!element.is_object()) continue;
    auto* changes = element.get_object().if_contains(hist::kChanges);
    if (!changes || !changes->is_object()) continue;
    json::array* blocks = arrayAt(changes->get_object(), doc::kFieldsBlocks);
    if (!blocks) continue;
    for (auto& block : *blocks) {
      if (!block.is_object()) continue;
      const json::value* bid = idOf(block.get_object());
      if (!bid || !idsEqual(*bid, blockKey)) continue;
      json::array* fields = arrayAt(block.get_object(), doc::kFields);
      if (!fields) continue;
      for (auto& field : *fields) {
        if (!field.is_object()) continue;
        const json::value* fid = idOf(field.get_object());
        if (!fid || !idsEqual(*fid, fieldKey)) continue;
        json::array* pair = arrayAt(field.get_object(), doc::kValue);
        if (!pair) continue;
        for (auto& cell : *pair) {
          // Each cell is judged alone: for plaintext "x" the pair ["w", "x"] becomes ["w",
          // "[masked]"].
          if (cellMatchesPlaintext(cell, plaintext)) cell = hist::kMasked;
        }
      }
    }
  }
}

void scrubHistoryForNewlyProtectedFields(json::object& storedItem, const json::object& newItem) {
  // A packed history holds the plaintext too.
  if (json::value* packed = storedItem.if_contains(doc::kHistory)) utils::unpackJson(*packed);
  json::array* history = arrayAt(storedItem, doc::kHistory);
  if (!history) return;
  // The history passed here lies inside storedItem, so it changes while the item is also read
  // through a const reference.
  scrubHistoryForNewlyProtectedFields(*history, storedItem, newItem);
}

void scrubHistoryForNewlyProtectedFields(json::array& history, const json::object& storedItem,
                                         const json::object& newItem) {
  if (history.empty()) return;

  // Ids that do not convert to an integer are left out, and of duplicate ids emplace keeps the
  // first. The map points into the given list, which must outlive it.
  auto objectsById = [](const json::value* list) {
    std::unordered_map<std::int64_t, const json::object*> byId;
    if (!list || !list->is_array()) return byId;
    for (const auto& element : list->get_array()) {
      if (!element.is_object()) continue;
      const json::value* id = idOf(element.get_object());
      if (const auto n = id ? jsonToInt64(*id) : std::nullopt) byId.emplace(*n, &element.get_object());
    }
    return byId;
  };
  auto isProtected = [](const json::object& field) {
    const auto* flag = field.if_contains(doc::kPasswordProtected);
    return flag && flag->is_bool() && flag->get_bool();
  };

  const auto newBlocks = objectsById(newItem.if_contains(doc::kFieldsBlocks));
  const json::value* storedBlocks = storedItem.if_contains(doc::kFieldsBlocks);
  if (!storedBlocks || !storedBlocks->is_array()) return;
  // Collected first: masking writes into the history, not into the blocks.
  struct Scrub {
    // Owns a copy of the text, so masking does not depend on the item's values.
    std::int64_t block;
    std::int64_t field;
    std::string plaintext;
  };
  std::vector<Scrub> scrubs;
  for (const auto& block : storedBlocks->get_array()) {
    if (!block.is_object()) continue;
    const json::value* bidValue = idOf(block.get_object());
    const auto bid = bidValue ? jsonToInt64(*bidValue) : std::nullopt;
    if (!bid) continue;
    const auto counterpart = newBlocks.find(*bid);
    // A block or field needs a counterpart in the new version; a removed one has no new flag to
    // compare.
    if (counterpart == newBlocks.end()) continue;
    const auto newFields = objectsById(counterpart->second->if_contains(doc::kFields));
    const json::value* storedFields = block.get_object().if_contains(doc::kFields);
    if (!storedFields || !storedFields->is_array()) continue;
    for (const auto& field : storedFields->get_array()) {
      if (!field.is_object()) continue;
      const json::value* fidValue = idOf(field.get_object());
      const auto fid = fidValue ? jsonToInt64(*fidValue) : std::nullopt;
      if (!fid) continue;
      const auto newField = newFields.find(*fid);
      if (newField == newFields.end()) continue;
      // Only the step from unprotected to protected counts. A field already protected is passed
      // over, so its stored value is never taken as plaintext.
      if (isProtected(field.get_object()) || !isProtected(*newField->second)) continue;
      auto plaintext = plaintextForHistoryScrub(field.get_object().if_contains(doc::kValue));
      if (!plaintext || plaintext->empty()) continue;
      scrubs.push_back({*bid, *fid, std::move(*plaintext)});
    }
  }
  for (const auto& s : scrubs) maskPlaintextInFieldValueHistory(history, s.block, s.field, s.plaintext);
}

// At each step exactly one of object and array is set. For ["fields_blocks", 7, "label"] the first
// key sets the array, 7 picks the record with that id and clears the array, and "label" sets the
// array that is returned.
json::array* readHistoryDiffAtPath(json::object& changes, const json::array& path) {
  if (path.empty()) return nullptr;
  json::object* object = &changes;
  json::array* array = nullptr;
  for (const auto& key : path) {
    if (array) {
      object = recordWithId(*array, key);
      array = nullptr;
      if (!object) return nullptr;
      continue;
    }
    // A key that is not text is looked up by its text form, so 5 finds the member "5".
    json::value* next = object->if_contains(key.is_string() ? std::string(key.get_string()) : textForm(key));
    if (!next) return nullptr;
    object = next->if_object();
    array = next->if_array();
    if (!object && !array) return nullptr;
  }
  // A path ending on an id step has left array null and so gives nullptr.
  return array && array->size() == 2 ? array : nullptr;
}

bool maskHistoryDiffAtPath(json::object& changes, const json::array& path) {
  json::array* pair = readHistoryDiffAtPath(changes, path);
  if (!pair) return false;
  for (auto& cell : *pair) {
    // Nulls stay because they mark an absent side: [null, "x"] becomes [null, "[masked]"] and
    // still reads as an added value.
    if (!cell.is_null()) cell = hist::kMasked;
  }
  return true;
}

}  // namespace ostrel
