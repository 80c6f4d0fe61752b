/*
 * Shared helpers for JSON documents, lists, Unicode text, files, links and colours. The document
 * helpers find or create members, mark nested items with a vault id and search their texts. The
 * text helpers decode UTF-8 to code points, work on those and encode again, so malformed bytes
 * come out as U+FFFD. File writes go to a temporary file that is then renamed over the target, and
 * failed system calls surface as IoError. Apart from a random generator per thread and one locale
 * object, the code keeps no state between calls.
 */
#include "core/utils/utils.h"

#include "core/errors.h"
#include "core/utils/log.h"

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
#include <random>

namespace ostrel::utils {

namespace fs = std::filesystem;

// ---------------------------------------------------------------------------
// Document maps and lists

json::value& getOrCreateAttribute(json::object& map, std::string_view key, json::value defaultValue,
                                  json::kind expected) {
  // A member of the wrong kind throws and is left untouched, so damaged data is not silently
  // replaced. The default's own kind is checked only when the key is missing. The reference
  // returned goes stale once the map gains or loses members.
  const json::string_view k(key.data(), key.size());
  if (auto* existing = map.if_contains(k)) {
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
  // get_array needs a value that is an array; the kind check in getOrCreateAttribute guarantees
  // it.
  return getOrCreateAttribute(map, key, json::array(), json::kind::array).get_array();
}

json::object& getOrCreateMap(json::object& map, std::string_view key) {
  return getOrCreateAttribute(map, key, json::object(), json::kind::object).get_object();
}

// Boost.JSON copies are deep and keep each number's kind, which is what the
// text round trip guarantees; it also copies non-finite reals the text form
// could not carry.
json::value clone(const json::value& value) { return json::value(value); }
json::object clone(const json::object& value) { return json::object(value); }
json::array clone(const json::array& value) { return json::array(value); }

// Goes down through nested "items" lists and stamps the objects at each level; elements that are
// not objects are passed over. The key starts with an underscore, which keeps it out of
// findTextInItem.
void setAttributeToAllItems(json::array& items, std::int64_t vaultIdHash) {
  for (auto& element : items) {
    if (!element.is_object()) continue;
    auto& item = element.get_object();
    // Set before "items" is looked up: adding a member may move the object's storage, which would
    // leave children dangling.
    item["_vault_id"] = vaultIdHash;
    if (auto* children = findMember(item, "items"))
      setAttributeToAllItems(requireArray(*children, "items"), vaultIdHash);
  }
}

void setAttributeToAllItems(json::value& items, std::int64_t vaultIdHash) {
  // Null counts as an empty list.
  if (items.is_null()) return;
  setAttributeToAllItems(requireArray(items, "items"), vaultIdHash);
}

// The first match wins; elements that are not objects or have no "id" are passed over. -1 when
// nothing matches.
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
  // Moved out before erase destroys the slot. Only objects are ever found, so get_object is valid
  // here. The elements behind move up one place and keep their order.
  json::object removed = std::move(list[static_cast<std::size_t>(pos)].get_object());
  list.erase(list.begin() + pos);
  return removed;
}

namespace {

// Walks a document through three functions that call each other: inMap for members, inList for
// elements and inMapValue for nested objects. Only strings are compared; numbers, booleans and
// null never match.
struct TextSearch {
  std::string filter;  // upper-cased when not case-sensitive
  bool caseSensitive;

  bool matches(const json::string& s) const {
    const std::string_view text(s.data(), s.size());
    if (caseSensitive) return text.find(filter) != std::string_view::npos;
    // Both sides go through the same mapping: the filter "bank" is held as "BANK" and found in
    // "MyBank Online" as "MYBANK ONLINE". An empty filter matches any string.
    return toUpperText(text).find(filter) != std::string::npos;
  }

  static bool excluded(std::string_view key, const std::vector<std::string>& keys) {
    return std::find(keys.begin(), keys.end(), key) != keys.end();
  }

  bool inList(const json::array& list, const std::vector<std::string>& excludedKeys) const {
    for (const auto& element : list) {
      if (element.is_string() && matches(element.get_string())) return true;
      if (element.is_object() && inMapValue(element.get_object(), excludedKeys)) return true;
      if (element.is_array() && inList(element.get_array(), excludedKeys)) return true;
    }
    return false;
  }

  // A nested map: a protected field's stored value is never searched.
  bool inMapValue(const json::object& map, const std::vector<std::string>& excludedKeys) const {
    const auto* flag = map.if_contains("passwordProtected");
    if (flag && flag->is_bool() && flag->get_bool()) {
      // A widened copy, so "value" is barred in this map and everything below it, while sibling
      // maps keep the caller's list.
      auto widened = excludedKeys;
      widened.emplace_back("value");
      return inMap(map, widened);
    }
    return inMap(map, excludedKeys);
  }

  bool inMap(const json::object& map, const std::vector<std::string>& excludedKeys) const {
    for (const auto& member : map) {
      const std::string_view key(member.key().data(), member.key().size());
      // Excluded keys hold at every depth. Keys with a leading underscore, such as "_vault_id",
      // are skipped with all they contain.
      if (excluded(key, excludedKeys) || key.starts_with('_')) continue;
      const auto& v = member.value();
      if (v.is_string()) {
        if (matches(v.get_string())) return true;
      } else if (v.is_array()) {
        if (inList(v.get_array(), excludedKeys)) return true;
      } else if (v.is_object()) {
        if (inMapValue(v.get_object(), excludedKeys)) return true;
      }
    }
    return false;
  }
};

}  // namespace

bool findTextInItem(const json::object& map, std::string_view filterText, bool caseSensitive,
                    const std::vector<std::string>& excludedKeys) {
  // The filter is raised once here instead of for each string compared.
  TextSearch search{caseSensitive ? std::string(filterText) : toUpperText(filterText), caseSensitive};
  return search.inMap(map, excludedKeys);
}

// ---------------------------------------------------------------------------
// Lists and sets

std::array<JsonSet, 3> listsIntersections(const json::array* first, const json::array* second, std::string_view key) {
  // An element without the key yields null, so such elements meet as one shared null value.
  auto keyValue = [key](const json::value& element) -> json::value {
    const auto& map = requireObject(element, "list element");
    const auto* v = map.if_contains(json::string_view(key.data(), key.size()));
    return v ? *v : json::value();
  };
  JsonSet firstValues;
  JsonSet secondValues;
  if (first)
    for (const auto& e : *first) firstValues.insert(keyValue(e));
  if (second)
    for (const auto& e : *second) secondValues.insert(keyValue(e));

  std::array<JsonSet, 3> result;
  // Index 0 holds values only in the first list, 1 those in both, 2 those only in the second: [1,
  // 2] and [2, 3] give {1}, {2} and {3}. A null list pointer counts as empty.
  for (const auto& v : firstValues) (secondValues.contains(v) ? result[1] : result[0]).insert(v);
  for (const auto& v : secondValues)
    if (!firstValues.contains(v)) result[2].insert(v);
  return result;
}

bool setsEqual(const JsonSet& a, const JsonSet& b) {
  if (&a == &b) return true;
  // With equal sizes and no duplicates in a set, finding each element of b in a is enough; the
  // other direction follows.
  if (a.size() != b.size()) return false;
  return std::all_of(b.begin(), b.end(), [&a](const json::value& v) { return a.contains(v); });
}

JsonSet joinSets(const std::vector<JsonSet>& sets) {
  JsonSet result;
  for (const auto& set : sets)
    for (const auto& v : set) result.insert(v);
  return result;
}

// Takes the wanted order, drops ids that current lacks and puts ids missing from wanted next to a
// neighbour they have in current. For current [1, 2, 3, 4] and wanted [3, 1], 2 goes behind 1 and
// 4 behind 3, giving [3, 4, 1, 2].
std::vector<std::int64_t> reorderList(const std::vector<std::int64_t>& current,
                                      const std::vector<std::int64_t>& wanted) {
  auto holds = [](const std::vector<std::int64_t>& list, std::int64_t v) {
    return std::find(list.begin(), list.end(), v) != list.end();
  };
  std::vector<std::int64_t> result;
  for (auto id : wanted)
    if (holds(current, id)) result.push_back(id);
  std::vector<std::int64_t> missing;
  for (auto id : current)
    if (!holds(result, id)) missing.push_back(id);

  bool inserted = true;
  // An insertion can give another missing id its first neighbour, so passes repeat until one adds
  // nothing. Each further pass needs an insertion, so the loop ends.
  while (inserted) {
    inserted = false;
    for (auto s : missing) {
      // missing is never shortened, so ids placed earlier are recognised here.
      if (holds(result, s)) continue;
      const auto at = std::find(current.begin(), current.end(), s);
      if (at != current.begin()) {
        // The predecessor is tried first and the successor only if that fails. Positions in result
        // are looked up anew each time, because insert invalidates its iterators.
        const auto prev = std::find(result.begin(), result.end(), *(at - 1));
        if (prev != result.end()) {
          result.insert(prev + 1, s);
          inserted = true;
          continue;
        }
      }
      if (at + 1 != current.end()) {
        const auto next = std::find(result.begin(), result.end(), *(at + 1));
        if (next != result.end()) {
          result.insert(next, s);
          inserted = true;
        }
      }
    }
  }
  // Ids without a placed neighbour, for example all of them when wanted is empty, go to the end in
  // their current order.
  for (auto s : missing)
    if (!holds(result, s)) result.push_back(s);
  return result;
}

// Ranges include both ends and must be sorted without overlap; length itself is the last index
// covered. With length 10, (2, 4) and (7, 8) leave (0, 1), (5, 6) and (9, 10).
std::vector<IndexRange> rangesForGaps(std::int64_t length, const std::vector<IndexRange>& ranges) {
  if (ranges.empty()) return {{0, length}};
  std::vector<IndexRange> gaps;
  std::int64_t p = 0;
  for (const auto& [s, e] : ranges) {
    if (p < s) gaps.emplace_back(p, s - 1);
    // The first index after this range; a range that starts right there leaves no gap.
    p = e + 1;
  }
  if (ranges.back().second < length) gaps.emplace_back(ranges.back().second + 1, length);
  return gaps;
}

// ---------------------------------------------------------------------------
// Numbers and texts

std::int64_t randomInt(std::int64_t max) {
  if (max <= 0) throw ArgumentError("max", "must be positive");
  // One generator per thread needs no lock; it is seeded on the thread's first call.
  thread_local std::mt19937_64 generator{std::random_device{}()};
  // The distribution includes both bounds, hence max - 1. A max of 1 always gives 0.
  return std::uniform_int_distribution<std::int64_t>(0, max - 1)(generator);
}

std::int64_t currentTimeMillis() {
  using namespace std::chrono;
  // Wall-clock time, which can jump when the system clock is set, so it does not suit measuring
  // durations.
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

std::u32string toUtf32(std::string_view text) {
  std::u32string out;
  // There are never more code points than bytes, so the result does not reallocate while it fills.
  out.reserve(text.size());
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  std::size_t i = 0;
  while (i < n) {
    const unsigned char c = p[i];
    char32_t cp = 0xFFFD;
    std::size_t len = 1;
    std::size_t need = 0;
    // The smallest code point this length may carry; anything lower is an overlong form.
    char32_t min = 0;
    if (c < 0x80) {
      cp = c;
    } else if ((c & 0xE0) == 0xC0) {
      need = 1, cp = c & 0x1F, min = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
      need = 2, cp = c & 0x0F, min = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
      need = 3, cp = c & 0x07, min = 0x10000;
    } else {
      cp = 0xFFFD;
    }
    if (need > 0) {
      bool ok = true;
      // E2 82 AC starts with 2, becomes 130 and then 8364, which is U+20AC. The bounds check comes
      // before the read, so a character cut off at the end stays inside the text.
      for (std::size_t k = 1; ok && k <= need; ++k) {
        if (i + k >= n || (p[i + k] & 0xC0) != 0x80)
          ok = false;
        else
          cp = (cp << 6) | (p[i + k] & 0x3F);
      }
      if (ok && cp >= min && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF)) {
        len = need + 1;
      } else {
        cp = 0xFFFD;
        // Moves on by one byte only, so the next byte is judged by itself: a lone E2 82 gives two
        // U+FFFD, and a good character behind a bad byte is not lost.
        len = 1;
      }
    }
    out.push_back(cp);
    i += len;
  }
  return out;
}

std::string toUtf8(std::u32string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char32_t cp : text) {
    // Surrogates and values past the Unicode range have no UTF-8 form; replacing them keeps the
    // output well-formed.
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }
  return out;
}

std::u16string toUtf16(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  for (char32_t cp : toUtf32(text)) {
    // Code points past the 16-bit range become a surrogate pair: U+1F600 less 0x10000 is 0xF600,
    // giving D83D and DE00. toUtf32 lets no lone surrogates through, so the other branch can
    // simply narrow.
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
  }
  return out;
}

namespace {

// Case mapping through the C library's Unicode tables, independent of the
// process locale.
locale_t unicodeLocale() {
  // Created once, on first use, and kept for the life of the process. It is null when the system
  // has no C.UTF-8 locale; mapCase then changes ASCII letters only.
  static const locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  return loc;
}

// Maps one code point to one code point, so a letter whose capital form takes two characters
// cannot be expanded.
char32_t mapCase(char32_t cp, bool upper) {
  if (cp < 0x80) {
    if (upper && cp >= 'a' && cp <= 'z') return cp - 32;
    if (!upper && cp >= 'A' && cp <= 'Z') return cp + 32;
    return cp;
  }
  const locale_t loc = unicodeLocale();
  if (!loc) return cp;
  return static_cast<char32_t>(upper ? towupper_l(static_cast<wint_t>(cp), loc)
                                     : towlower_l(static_cast<wint_t>(cp), loc));
}

std::string mapText(std::string_view text, bool upper) {
  auto cps = toUtf32(text);
  for (auto& cp : cps) cp = mapCase(cp, upper);
  return toUtf8(cps);
}

bool isWhiteSpace(char32_t c) {
  // The range ends at U+200A, so the zero width space U+200B is kept as text.
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000 ||
         c == 0xFEFF;
}

}  // namespace

std::string toUpperText(std::string_view text) { return mapText(text, true); }
std::string toLowerText(std::string_view text) { return mapText(text, false); }

std::string trimText(std::string_view text) {
  // Decoded in full first, so malformed bytes in the middle are mended too. For blank text both
  // ends meet and the result is empty.
  const auto cps = toUtf32(text);
  std::size_t b = 0;
  std::size_t e = cps.size();
  while (b < e && isWhiteSpace(cps[b])) ++b;
  while (e > b && isWhiteSpace(cps[e - 1])) --e;
  return toUtf8(std::u32string_view(cps).substr(b, e - b));
}

bool isEmptyStr(std::optional<std::string_view> text) { return !text || trimText(*text).empty(); }

bool isEmptyStr(const json::value& text) {
  if (text.is_null()) return true;
  if (!text.is_string()) return false;
  return isEmptyStr(std::string_view(text.get_string().data(), text.get_string().size()));
}

// Tries in turn two ASCII capitals, the first character with one that follows a separator, and the
// first two characters. "openTheDoor" gives "TD", "john.doe" gives "JD" and "notes" gives "NO".
std::string twoLettersFromText(std::string_view text) {
  const auto cps = toUtf32(text);
  if (cps.empty()) return "NO";
  auto upper = [](std::u32string s) {
    for (auto& c : s) c = mapCase(c, true);
    return toUtf8(s);
  };
  if (cps.size() == 1) return upper(cps);

  std::u32string capitals;
  for (char32_t c : cps)
    if (c >= 'A' && c <= 'Z') capitals.push_back(c);
  if (capitals.size() >= 2) return toUtf8(capitals.substr(0, 2));

  auto isWord = [](char32_t c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  };
  // Digits count as separators and as word characters, so "web2go" gives "WG".
  auto isSeparator = [](char32_t c) { return c == '.' || c == '@' || c == ' ' || (c >= '0' && c <= '9'); };
  std::u32string letters(1, cps[0]);
  // Stops one short of the end because each step looks at the next character.
  for (std::size_t i = 0; i + 1 < cps.size();) {
    if (isSeparator(cps[i]) && isWord(cps[i + 1])) {
      letters.push_back(cps[i + 1]);
      i += 2;  // matches do not overlap
    } else {
      ++i;
    }
  }
  if (letters.size() >= 2) return upper(letters.substr(0, 2));
  return upper(cps.substr(0, 2));
}

// ---------------------------------------------------------------------------
// Files

namespace {

// The error code comes in as an argument, so errno is read before building the message can change
// it.
[[noreturn]] void ioFailure(std::string_view operation, const fs::path& path, int error) {
  throw IoError(std::string(operation) + " " + path.string() + ": " + std::strerror(error));
}

// Closes its descriptor on each way out, exceptions included. A negative value means it owns
// nothing. Copying is deleted, as two owners would close the same number twice.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

// A signal may interrupt open, which is then simply repeated. On other failures the result is
// negative and errno is left for the caller.
int openRetrying(const char* path, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = ::open(path, flags, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

void writeAll(int fd, ByteView bytes, const fs::path& path) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      ioFailure("writeFile", path, errno);
    }
    // write may take only part of the bytes; the loop goes on from where it stopped.
    done += static_cast<std::size_t>(n);
  }
}

std::string hexSuffix() {
  // randomInt() stays below 2^32, so each half is exactly 8 hex digits: 16 characters and the
  // final zero.
  char buf[17];
  std::snprintf(buf, sizeof buf, "%08llx%08llx", static_cast<unsigned long long>(randomInt()),
                static_cast<unsigned long long>(randomInt()));
  return buf;
}

}  // namespace

Bytes readFile(const fs::path& path) {
  Fd fd(openRetrying(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) ioFailure("readFile", path, errno);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) ioFailure("readFile", path, errno);
  // On Linux a folder can be opened for reading, so it is refused here with a clear error.
  if (S_ISDIR(st.st_mode)) ioFailure("readFile", path, EISDIR);
  Bytes data;
  // The size is only a hint for the buffer; the loop reads to the real end, so a file that grows
  // or reports size 0 is still read whole.
  data.reserve(static_cast<std::size_t>(st.st_size));
  std::uint8_t chunk[65536];
  for (;;) {
    const ssize_t n = ::read(fd.get(), chunk, sizeof chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      ioFailure("readFile", path, errno);
    }
    if (n == 0) break;
    data.insert(data.end(), chunk, chunk + n);
  }
  return data;
}

// Readers see either the old or the new content, never a half-written file, because rename swaps
// the name in one step. The order matters: the data must be synced before the rename, or a crash
// could leave the new name on incomplete content.
void writeFile(const fs::path& path, ByteView bytes) {
  const fs::path dir = path.has_parent_path() ? path.parent_path() : fs::path(".");
  const std::string leaf = path.filename().string();
  if (leaf.empty() || leaf == "." || leaf == "..") ioFailure("writeFile", path, EISDIR);

  // Keep an existing file's permissions; new files are private.
  mode_t mode = 0600;
  struct stat st {};
  // The mask drops the file-type bits and keeps the permission bits.
  if (::stat(path.c_str(), &st) == 0) mode = st.st_mode & 07777;

  fs::path tmp;
  int raw = -1;
  for (int attempt = 0; attempt < 16 && raw < 0; ++attempt) {
    // In the target's own folder, since rename does not work across file systems.
    tmp = dir / ("." + leaf + "." + hexSuffix() + ".tmp");
    // O_EXCL refuses a name that already exists, so no other file is overwritten; the loop then
    // tries a new suffix, up to 16 times.
    raw = openRetrying(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
    if (raw < 0 && errno != EEXIST) ioFailure("writeFile", path, errno);
  }
  if (raw < 0) ioFailure("writeFile", path, EEXIST);

  Fd fd(raw);
  try {
    // The mode given to open is cut by the process umask; this sets it exactly.
    if (::fchmod(fd.get(), mode) != 0) ioFailure("writeFile", path, errno);
    writeAll(fd.get(), bytes, path);
    if (::fsync(fd.get()) != 0) ioFailure("writeFile", path, errno);
    // Released first, so the destructor does not close the number again. Closed by hand because
    // close can report a late write error that the destructor would ignore.
    if (::close(fd.release()) != 0) ioFailure("writeFile", path, errno);
    if (::rename(tmp.c_str(), path.c_str()) != 0) ioFailure("writeFile", path, errno);
  } catch (...) {
    ::unlink(tmp.c_str());
    throw;
  }
  // The rename is durable only once the folder's entry is on disk.
  Fd dirFd(openRetrying(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // A failure here still throws, although the new content already stands under its final name.
  if (dirFd.get() < 0 || ::fsync(dirFd.get()) != 0) ioFailure("writeFile", path, errno);
  log::info("utils", "writeFile " + path.string());
}

void deleteFile(const fs::path& path) {
  // Removes a symbolic link itself, not its target. A missing file is an error as well.
  if (::unlink(path.c_str()) != 0) ioFailure("deleteFile", path, errno);
}

void deleteFolder(const fs::path& path) {
  std::error_code ec;
  // Does not follow links, so a link to a folder is refused as no folder and its target is left
  // alone. A missing path fails too.
  const auto status = fs::symlink_status(path, ec);
  if (ec) ioFailure("deleteFolder", path, ec.value());
  if (!fs::is_directory(status)) ioFailure("deleteFolder", path, ENOTDIR);
  fs::remove_all(path, ec);
  if (ec) ioFailure("deleteFolder", path, ec.value());
}

bool isAtomicWriteTempName(std::string_view leafName) noexcept {
  // Must stay in step with the name writeFile builds: a leading dot and ".tmp" at the end. The
  // length test keeps out ".tmp" alone, whose one dot would satisfy both checks.
  return leafName.size() > 5 && leafName.starts_with('.') && leafName.ends_with(".tmp");
}

// ---------------------------------------------------------------------------
// Links and colours

std::string buildLinkForOpening(std::string_view text) {
  const bool hasSlashes = text.find("//") != std::string_view::npos;
  if (!hasSlashes && text.find('@') != std::string_view::npos) return "mailto:" + std::string(text);
  if (!hasSlashes) return "http://" + std::string(text);
  return std::string(text);
}

Color Color::fromArgb8(std::uint8_t a, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  return Color{a / 255.0, r / 255.0, g / 255.0, b / 255.0};
}

Color Color::fromArgb32(std::uint32_t argb) {
  // Alpha is the top byte, and each cast keeps the low 8 bits: 0x80FF0000 is alpha 128, red 255,
  // green 0 and blue 0.
  return fromArgb8(static_cast<std::uint8_t>(argb >> 24), static_cast<std::uint8_t>(argb >> 16),
                   static_cast<std::uint8_t>(argb >> 8), static_cast<std::uint8_t>(argb));
}

namespace {
// Cuts off instead of rounding: 0.5 scales to 127.5 and gives 127. Values outside 0 to 1 are
// clamped, so the result fits one byte.
unsigned channelTo8(double c) {
  if (!(c > 0.0)) return 0;  // also NaN
  if (c >= 1.0) return 255;
  const double v = c * 255.0;
  double t = std::trunc(v);
  // c = n/255 may scale back to n - 1e-14; that is the channel n, not n - 1.
  if (v - t > 1.0 - 1e-9) t += 1.0;
  return static_cast<unsigned>(t);
}
}  // namespace

std::string colorToHex(std::uint8_t a, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  // Eight digits, alpha first, and the final zero. Each channel is one byte, so it takes exactly
  // two digits.
  char buf[9];
  std::snprintf(buf, sizeof buf, "%02x%02x%02x%02x", a, r, g, b);
  return buf;
}

std::string colorToHex(const Color& color) {
  return colorToHex(
      static_cast<std::uint8_t>(channelTo8(color.alpha)), static_cast<std::uint8_t>(channelTo8(color.red)),
      static_cast<std::uint8_t>(channelTo8(color.green)), static_cast<std::uint8_t>(channelTo8(color.blue)));
}

}  // namespace ostrel::utils
