#include "core/vault/vault_document.h"

#include "core/errors.h"

#include <algorithm>
#include <charconv>
#include <cstring>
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

// Growable text on secret pages, written from `offset` on; what it held is
// wiped when it grows and when it is released.
class PagedText {
 public:
  PagedText(std::size_t offset, std::size_t expected) : pages_(offset + expected), size_(offset) {}

  void push_back(char c) {
    if (size_ == pages_.size()) grow(1);
    pages_.data()[size_++] = static_cast<std::uint8_t>(c);
  }
  void append(const char* text, std::size_t n) {
    if (pages_.size() - size_ < n) grow(n);
    std::memcpy(pages_.data() + size_, text, n);
    size_ += n;
  }
  PagedText& operator+=(std::string_view text) {
    append(text.data(), text.size());
    return *this;
  }
  std::size_t size() const noexcept { return size_; }
  SecretPageBuffer release() && {
    pages_.truncate(size_);
    return std::move(pages_);
  }

 private:
  void grow(std::size_t more) {
    SecretPageBuffer bigger(std::max(pages_.size() + pages_.size() / 2, size_ + more));
    std::memcpy(bigger.data(), pages_.data(), size_);
    pages_ = std::move(bigger);
  }

  SecretPageBuffer pages_;
  std::size_t size_;
};

template <class Out>
void appendCleanObject(Out& out, const json::object& object);

// Same text as Boost.JSON's serializer: UTF-8 kept, only quotes, backslashes
// and control characters escaped.
template <class Out>
void appendString(Out& out, std::string_view text) {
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

template <class Out, typename Int>
void appendInteger(Out& out, Int value) {
  char buffer[24];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, static_cast<std::size_t>(result.ptr - buffer));
}

template <class Out>
void appendVerbatim(Out& out, const json::value& value) {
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
template <class Out>
void appendCleanArray(Out& out, const json::array& array) {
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

template <class Out>
void appendCleanObject(Out& out, const json::object& object) {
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

// Growing a many-megabyte text by doubling costs more than the walk itself.
std::size_t expectedTextSize(std::size_t sizeHint) { return std::max<std::size_t>(sizeHint + sizeHint / 8, 1 << 16); }

}  // namespace

// Written straight from the live document, skipping transient keys as
// stripTransientKeys does, so no second copy of the plaintext is made.
std::string vaultDocumentTextForSave(const json::object& document, std::size_t sizeHint) {
  std::string out;
  out.reserve(expectedTextSize(sizeHint));
  appendCleanObject(out, document);
  return out;
}

SaveText vaultDocumentTextOnSecretPages(const json::object& document, std::size_t sizeHint, std::size_t headroom,
                                        std::size_t tailroom) {
  PagedText out(headroom, expectedTextSize(sizeHint) + tailroom);
  appendCleanObject(out, document);
  const std::size_t textSize = out.size() - headroom;
  // The room after the text is made before the buffer is handed over.
  for (std::size_t i = 0; i < tailroom; ++i) out.push_back('\0');
  return SaveText{std::move(out).release(), headroom, textSize};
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
