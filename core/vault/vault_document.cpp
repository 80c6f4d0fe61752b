#include "core/vault/vault_document.h"

#include "core/errors.h"

#include <vector>

namespace ostrel {

json::object newVaultDocument(std::int64_t createdMs) {
  json::object metadata;
  metadata[doc::kVersion] = doc::kDocumentVersion;
  metadata[doc::kCreated] = createdMs;
  json::object document;
  document[doc::kMetadata] = std::move(metadata);
  return document;
}

json::object parseVaultDocument(std::string_view text) {
  json::value value = parseJson(text);
  if (!value.is_object()) throw FormatError("invalid vault document: the root is not an object");
  return std::move(value.get_object());
}

namespace {

void stripArrayElements(json::array& array) {
  for (auto& element : array)
    if (element.is_object()) stripTransientKeys(element.get_object());
}

void stripValue(json::value& value) {
  if (value.is_object())
    stripTransientKeys(value.get_object());
  else if (value.is_array())
    stripArrayElements(value.get_array());
}

}  // namespace

void stripTransientKeys(json::object& object) {
  std::vector<std::string> transient;
  for (const auto& member : object) {
    const std::string_view key(member.key().data(), member.key().size());
    if (isTransientKey(key)) transient.emplace_back(key);
  }
  for (const auto& key : transient) eraseKey(object, key);
  for (auto& member : object) stripValue(member.value());
}

// A plain deep copy followed by an in-place strip measured about twice as
// fast as building the stripped copy member by member: transient keys are few.
json::object copyWithoutTransientKeys(const json::object& document) {
  json::object copy(document);
  stripTransientKeys(copy);
  return copy;
}

std::string vaultDocumentTextForSave(const json::object& document) {
  return json::serialize(copyWithoutTransientKeys(document));
}

namespace {

// Iterative so a deep tree cannot exhaust the stack.
template <typename Array, typename Object>
Object* findItem(Array& top, std::int64_t id) {
  std::vector<std::pair<Array*, std::size_t>> stack{{&top, 0}};
  while (!stack.empty()) {
    auto& [array, index] = stack.back();
    if (index >= array->size()) {
      stack.pop_back();
      continue;
    }
    auto& item = requireObject((*array)[index++], "items element");
    if (const auto* v = item.if_contains(doc::kId); v && idEquals(*v, id)) return &item;
    if (auto* children = item.if_contains(doc::kItems); children && !children->is_null())
      stack.emplace_back(&requireArray(*children, doc::kItems), 0);
  }
  return nullptr;
}

}  // namespace

json::object* findItemById(json::array& items, std::int64_t id) {
  return findItem<json::array, json::object>(items, id);
}

const json::object* findItemById(const json::array& items, std::int64_t id) {
  return findItem<const json::array, const json::object>(items, id);
}

}  // namespace ostrel
