#include "core/vault/vault_document.h"

#include "core/errors.h"

#include <algorithm>
#include <charconv>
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

namespace {

void appendCleanObject(std::string& out, const json::object& object);

// Same text as Boost.JSON's serializer: UTF-8 kept, only quotes, backslashes
// and control characters escaped.
void appendString(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  std::size_t runStart = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(text.data() + runStart, i - runStart);
    runStart = i + 1;
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        out += "\\u00";
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 15]);
    }
  }
  out.append(text.data() + runStart, text.size() - runStart);
  out.push_back('"');
}

template <typename Int>
void appendInteger(std::string& out, Int value) {
  char buffer[24];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, result.ptr);
}

void appendVerbatim(std::string& out, const json::value& value) {
  switch (value.kind()) {
    case json::kind::null:
      out += "null";
      return;
    case json::kind::bool_:
      out += value.get_bool() ? "true" : "false";
      return;
    case json::kind::int64:
      appendInteger(out, value.get_int64());
      return;
    case json::kind::uint64:
      appendInteger(out, value.get_uint64());
      return;
    case json::kind::string:
      appendString(out, value.get_string());
      return;
    case json::kind::double_:
    case json::kind::array:
    case json::kind::object:
      out += json::serialize(value);
      return;
  }
}

// Maps inside a list are cleaned; a list inside a list is written as it is.
void appendCleanArray(std::string& out, const json::array& array) {
  out.push_back('[');
  bool first = true;
  for (const json::value& element : array) {
    if (!first) out.push_back(',');
    first = false;
    if (element.is_object())
      appendCleanObject(out, element.get_object());
    else
      appendVerbatim(out, element);
  }
  out.push_back(']');
}

void appendCleanObject(std::string& out, const json::object& object) {
  out.push_back('{');
  bool first = true;
  for (const auto& member : object) {
    if (member.key().starts_with('_')) continue;
    if (!first) out.push_back(',');
    first = false;
    appendString(out, member.key());
    out.push_back(':');
    const json::value& v = member.value();
    if (v.is_object())
      appendCleanObject(out, v.get_object());
    else if (v.is_array())
      appendCleanArray(out, v.get_array());
    else
      appendVerbatim(out, v);
  }
  out.push_back('}');
}

}  // namespace

// Written straight from the live document, skipping transient keys as
// stripTransientKeys does, so no second copy of the plaintext is made.
std::string vaultDocumentTextForSave(const json::object& document, std::size_t sizeHint) {
  std::string out;
  // Growing a many-megabyte string by doubling costs more than the walk itself.
  out.reserve(std::max<std::size_t>(sizeHint + sizeHint / 8, 1 << 16));
  appendCleanObject(out, document);
  return out;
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
