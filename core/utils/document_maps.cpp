#include "core/utils/document_maps.h"

#include <boost/json/basic_parser_impl.hpp>

#include "core/crypto/secure_bytes.h"
#include "core/errors.h"
#include "core/log.h"
#include "core/utils/packed_json.h"
#include "core/utils/text.h"

#include <fcntl.h>
#include <locale.h>
#include <sys/stat.h>
#include <unistd.h>
#include <wctype.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <random>

namespace ostrel::utils {

namespace fs = std::filesystem;

json::value& getOrCreateAttribute(json::object& map, std::string_view key, json::value defaultValue,
                                  json::kind expected) {
  const json::string_view k(key.data(), key.size());
  if (auto* existing = map.if_contains(k)) {
    if (expected == json::kind::array || expected == json::kind::object) unpackJson(*existing);
    if (existing->kind() != expected) {
      throw FormatError(std::string("\"") + std::string(key) + "\" must be " +
                        (expected == json::kind::array    ? "an array"
                         : expected == json::kind::object ? "an object"
                                                          : "of another kind") +
                        ", found " + jsonKindName(*existing));
    }
    return *existing;
  }
  if (defaultValue.kind() != expected) throw ArgumentError("defaultValue", "does not match the expected kind");
  return map.emplace(k, std::move(defaultValue)).first->value();
}

json::array& getOrCreateList(json::object& map, std::string_view key) {
  return getOrCreateAttribute(map, key, json::array(), json::kind::array).get_array();
}

json::object& getOrCreateMap(json::object& map, std::string_view key) {
  return getOrCreateAttribute(map, key, json::object(), json::kind::object).get_object();
}

// Boost.JSON copies are deep and keep each number's kind, which is what the
// text round trip guarantees; it also copies non-finite reals the text form
// could not carry. Copies go to the default heap, never to the source's
// storage: a copy of a document's item must not live in (and grow) the
// document's arena, and is freed when dropped.
json::value clone(const json::value& value) { return json::value(value, json::storage_ptr()); }
json::object clone(const json::object& value) { return json::object(value, json::storage_ptr()); }
json::array clone(const json::array& value) { return json::array(value, json::storage_ptr()); }

void setAttributeToAllItems(json::array& items, std::int64_t vaultIdHash) {
  for (auto& element : items) {
    if (!element.is_object()) continue;
    auto& item = element.get_object();
    item["_vault_id"] = vaultIdHash;
    if (auto* children = findMember(item, "items"))
      setAttributeToAllItems(requireArray(*children, "items"), vaultIdHash);
  }
}

void setAttributeToAllItems(json::value& items, std::int64_t vaultIdHash) {
  if (items.is_null()) return;
  setAttributeToAllItems(requireArray(items, "items"), vaultIdHash);
}

std::ptrdiff_t findObjPosInListByAttribute(const json::array& list, std::int64_t id) noexcept {
  for (std::size_t i = 0; i < list.size(); ++i) {
    const auto* map = list[i].if_object();
    if (!map) continue;
    const auto* v = map->if_contains("id");
    if (v && idEquals(*v, id)) return static_cast<std::ptrdiff_t>(i);
  }
  return -1;
}

std::optional<json::object> removeObjInListByAttribute(json::array& list, std::int64_t id) {
  const auto pos = findObjPosInListByAttribute(list, id);
  if (pos < 0) return std::nullopt;
  json::object removed = std::move(list[static_cast<std::size_t>(pos)].get_object());
  list.erase(list.begin() + pos);
  return removed;
}

namespace {

bool isAscii(std::string_view text) noexcept {
  unsigned char any = 0;
  for (const char c : text) any |= static_cast<unsigned char>(c);
  return any < 0x80;
}

char asciiUpper(char c) noexcept { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }

// `upper` (upper-cased, ASCII) inside ASCII text, ignoring case.
bool containsAsciiIgnoringCase(std::string_view text, std::string_view upper) noexcept {
  if (upper.size() > text.size()) return false;
  const char first = upper.front();
  const char firstLower = first >= 'A' && first <= 'Z' ? static_cast<char>(first + 32) : first;
  const std::size_t last = text.size() - upper.size();
  for (std::size_t i = 0; i <= last; ++i) {
    if (text[i] != first && text[i] != firstLower) continue;
    std::size_t j = 1;
    while (j < upper.size() && asciiUpper(text[i + j]) == upper[j]) ++j;
    if (j == upper.size()) return true;
  }
  return false;
}

}  // namespace

SearchKeys::SearchKeys(std::vector<std::string> excludedKeys) : excluded_(std::move(excludedKeys)) {
  for (const std::string& key : excluded_)
    if (key.size() < 64) lengths_ |= std::uint64_t{1} << key.size();
}

bool SearchKeys::skips(std::string_view key, bool protectedValue) const noexcept {
  if (key.starts_with('_')) return true;
  if (protectedValue && key == "value") return true;
  // Most keys differ in length from every excluded one.
  if (key.size() >= 64 || !(lengths_ >> key.size() & 1)) return false;
  for (const std::string& excluded : excluded_)
    if (excluded.size() == key.size() &&
        (key.empty() || (excluded.front() == key.front() && std::memcmp(excluded.data(), key.data(), key.size()) == 0)))
      return true;
  return false;
}

const std::vector<std::string>& treeSearchExcludedKeys() {
  static const std::vector<std::string> keys{"items",       "id",        "metadata",  "timestamp",
                                             "type",        "hidden",    "multiline", "passwordProtected",
                                             "onlyNumbers", "maxLength", "order",     "parent"};
  return keys;
}

namespace {

// Appends to text that may hold secrets: what a growth leaves behind is wiped.
std::string_view appendWiping(std::string& to, std::string_view more) {
  if (to.capacity() - to.size() < more.size()) {
    std::string bigger;
    bigger.reserve(std::max(to.capacity() * 2, to.size() + more.size()));
    bigger = to;
    secureWipe(to.data(), to.capacity());
    to.swap(bigger);
  }
  to.append(more);
  return to;
}

// Heap memory wiped before it is freed, for parses of item texts that live
// only for one walk.
class WipingHeap final : public json::memory_resource {
  void* do_allocate(std::size_t bytes, std::size_t alignment) override {
    return ::operator new(bytes, std::align_val_t(alignment));
  }
  void do_deallocate(void* p, std::size_t bytes, std::size_t alignment) override {
    secureWipe(p, bytes);
    ::operator delete(p, std::align_val_t(alignment));
  }
  bool do_is_equal(const json::memory_resource& other) const noexcept override { return this == &other; }
};

// The texts of packed JSON that the walk over its parse gives, in the same
// order, read straight from the text: nothing is built. Texts are handed out
// once the whole text is read, since two cases show only at the end of a map
// and then the parse must be walked instead (`fellBack`): a protected map
// hides values seen before its flag (the caller sends text holding one
// straight to the parse) and a repeated key keeps one value of two.
class PackedTexts : public IgnoredJsonEvents {
 public:
  PackedTexts(const SearchKeys& keys, std::string_view text) : keys_(keys), text_(text) {}
  PackedTexts(const PackedTexts&) = delete;
  PackedTexts& operator=(const PackedTexts&) = delete;
  ~PackedTexts() {
    secureWipe(pending_.data(), pending_.capacity());
    secureWipe(copies_.data(), copies_.capacity());
  }

  // Whether the texts were read; then visits them until one visit returns true.
  template <class Visit>
  std::optional<bool> visit(const Visit& visit) const {
    if (fellBack) return std::nullopt;
    for (const Text& text : texts_)
      if (visit(text.copied ? std::string_view(copies_).substr(text.offset, text.size)
                            : text_.substr(text.offset, text.size)))
        return true;
    return false;
  }

  bool on_object_begin(json::error_code&) {
    frames_.push_back({false, keyHashes_.size()});
    return true;
  }
  bool on_object_end(std::size_t, json::error_code&) {
    if (frames_.back().keySkipped) --skipping_;
    keyHashes_.resize(frames_.back().firstKey);
    frames_.pop_back();
    return true;
  }
  bool on_array_begin(json::error_code&) {
    frames_.push_back({false, keyHashes_.size()});
    return true;
  }
  bool on_array_end(std::size_t, json::error_code&) {
    frames_.pop_back();
    return true;
  }
  bool on_key_part(json::string_view part, std::size_t, json::error_code&) {
    appendWiping(pending_, std::string_view(part.data(), part.size()));
    return true;
  }
  bool on_key(json::string_view part, std::size_t, json::error_code& ec) {
    std::string_view key(part.data(), part.size());
    if (!pending_.empty()) key = appendWiping(pending_, key);
    Frame& frame = frames_.back();
    const std::size_t hash = std::hash<std::string_view>{}(key);
    if (std::find(keyHashes_.begin() + static_cast<std::ptrdiff_t>(frame.firstKey), keyHashes_.end(), hash) !=
        keyHashes_.end()) {
      fellBack = true;
      ec = json::error::extra_data;
      return false;
    }
    keyHashes_.push_back(hash);
    if (frame.keySkipped) --skipping_;
    frame.keySkipped = keys_.skips(key, false);
    if (frame.keySkipped) ++skipping_;
    pending_.clear();
    return true;
  }
  bool on_string_part(json::string_view part, std::size_t, json::error_code&) {
    if (skipping_ == 0) appendWiping(pending_, std::string_view(part.data(), part.size()));
    return true;
  }
  bool on_string(json::string_view part, std::size_t, json::error_code&) {
    if (skipping_ != 0) return true;
    // Text without escapes is seen in place; the rest is copied.
    if (pending_.empty() && part.data() >= text_.data() && part.data() + part.size() <= text_.data() + text_.size()) {
      texts_.push_back({false, static_cast<std::size_t>(part.data() - text_.data()), part.size()});
      return true;
    }
    appendWiping(pending_, std::string_view(part.data(), part.size()));
    texts_.push_back({true, copies_.size(), pending_.size()});
    appendWiping(copies_, pending_);
    secureWipe(pending_.data(), pending_.size());
    pending_.clear();
    return true;
  }

  bool fellBack = false;

 private:
  struct Frame {
    bool keySkipped;
    std::size_t firstKey;
  };
  struct Text {
    bool copied;
    std::size_t offset;
    std::size_t size;
  };

  const SearchKeys& keys_;
  std::string_view text_;
  std::vector<Frame> frames_;
  std::vector<std::size_t> keyHashes_;
  std::size_t skipping_ = 0;
  std::string pending_;
  std::string copies_;
  std::vector<Text> texts_;
};

// The walk every text search makes; `visit` gets each text and ends the walk
// by returning true.
template <class Visit>
class SearchableTexts {
 public:
  SearchableTexts(const SearchKeys& keys, const Visit& visit) : keys_(keys), visit_(visit) {}

  bool inMap(const json::object& map, bool protectedValue) const {
    for (const auto& member : map) {
      if (keys_.skips(std::string_view(member.key().data(), member.key().size()), protectedValue)) continue;
      const auto& v = member.value();
      if (isPackedJson(v)) {
        if (inPacked(v, protectedValue)) return true;
      } else if (v.is_string()) {
        if (visit_(std::string_view(v.get_string().data(), v.get_string().size()))) return true;
      } else if (v.is_array()) {
        if (inList(v.get_array(), protectedValue)) return true;
      } else if (v.is_object()) {
        if (inMapValue(v.get_object(), protectedValue)) return true;
      }
    }
    return false;
  }

 private:
  // Read from the text, else from a parse that lives only for the walk: the
  // stored form stays packed.
  bool inPacked(const json::value& packed, bool protectedValue) const {
    static constexpr std::string_view kProtectedFlag = "\"passwordProtected\":true";
    const std::string_view text = packedJsonText(packed);
    // memmem: a find would stop at every quote.
    if (!protectedValue &&
        ::memmem(text.data(), text.size(), kProtectedFlag.data(), kProtectedFlag.size()) == nullptr) {
      json::parse_options options;
      options.max_depth = kMaxJsonDepth;
      json::basic_parser<PackedTexts> parser(options, keys_, text);
      json::error_code ec;
      parser.write_some(false, text.data(), text.size(), ec);
      if (const std::optional<bool> found = parser.handler().visit(visit_)) return *found;
    }
    unsigned char buffer[16 << 10];
    WipingHeap heap;
    bool found = false;
    {
      json::monotonic_resource scratch(buffer, sizeof buffer, &heap);
      const json::value value = unpackedJson(packed, &scratch);
      if (value.is_array())
        found = inList(value.get_array(), protectedValue);
      else if (value.is_object())
        found = inMapValue(value.get_object(), protectedValue);
      else
        found = value.is_string() && visit_(std::string_view(value.get_string().data(), value.get_string().size()));
    }
    secureWipe(buffer, sizeof buffer);
    return found;
  }

  bool inList(const json::array& list, bool protectedValue) const {
    for (const auto& element : list) {
      if (element.is_string() && visit_(std::string_view(element.get_string().data(), element.get_string().size())))
        return true;
      if (element.is_object() && inMapValue(element.get_object(), protectedValue)) return true;
      if (element.is_array() && inList(element.get_array(), protectedValue)) return true;
    }
    return false;
  }

  // A nested map: a protected field's stored value is never searched, in it or below it.
  bool inMapValue(const json::object& map, bool protectedValue) const {
    static constexpr std::string_view kProtected = "passwordProtected";
    if (!protectedValue)
      for (const auto& member : map)
        if (member.key().size() == kProtected.size() &&
            std::memcmp(member.key().data(), kProtected.data(), kProtected.size()) == 0) {
          protectedValue = member.value().is_bool() && member.value().get_bool();
          break;
        }
    return inMap(map, protectedValue);
  }

  const SearchKeys& keys_;
  const Visit& visit_;
};

}  // namespace

bool anySearchableText(const json::object& map, const SearchKeys& keys,
                       const std::function<bool(std::string_view)>& visit) {
  return SearchableTexts(keys, visit).inMap(map, false);
}

ItemTextFilter::ItemTextFilter(std::string_view filterText, bool caseSensitive, std::vector<std::string> excludedKeys)
    : filter_(caseSensitive ? std::string(filterText) : toUpperText(filterText)),
      caseSensitive_(caseSensitive),
      filterAscii_(isAscii(filter_)),
      keys_(std::move(excludedKeys)) {}

bool ItemTextFilter::matches(const json::object& item) const {
  const auto visit = [this](std::string_view text) { return matchesText(text); };
  return SearchableTexts(keys_, visit).inMap(item, false);
}

bool ItemTextFilter::matchesText(std::string_view text) const {
  if (caseSensitive_) return text.find(filter_) != std::string_view::npos;
  if (filter_.empty()) return true;
  // Upper-casing ASCII text keeps it ASCII, byte for byte, so most values
  // are matched without building their upper-cased copy; other text can
  // upper-case into ASCII ("ı" → "I") and takes the full mapping.
  if (isAscii(text)) return filterAscii_ && containsAsciiIgnoringCase(text, filter_);
  return toUpperText(text).find(filter_) != std::string::npos;
}

bool findTextInItem(const json::object& map, std::string_view filterText, bool caseSensitive,
                    const std::vector<std::string>& excludedKeys) {
  return ItemTextFilter(filterText, caseSensitive, excludedKeys).matches(map);
}

}  // namespace ostrel::utils
