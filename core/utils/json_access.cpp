/*
 * Parses JSON text, prints it back, and reads, compares and hashes the resulting values. Number
 * handling rests on jsonToInt64: equality and hashing both go through it, so a change to what it
 * accepts reaches both, and equal values must keep equal hashes. Member readers start at
 * findMember, which folds null into absent. The lenient ones then answer none, 0 or false for a
 * wrong kind, while the opt readers hand the member to the require functions, which raise
 * FormatError through wrongType.
 */
#include "core/utils/json_access.h"
#include "core/utils/json_lenient.h"

#include "core/errors.h"

#include <cmath>
#include <functional>
#include <limits>

namespace ostrel {

json::value parseJson(std::string_view text) { return parseJson(text, {}); }

// Syntax errors and nesting beyond the limit both come back in ec, so callers see a single
// exception type for bad text.
json::value parseJson(std::string_view text, json::storage_ptr storage) {
  json::parse_options options;
  options.max_depth = kMaxJsonDepth;
  json::error_code ec;
  json::value value = json::parse(json::string_view(text.data(), text.size()), ec, std::move(storage), options);
  if (ec) throw FormatError("invalid JSON: " + ec.message());
  return value;
}

std::string toJsonText(const json::value& value) { return json::serialize(value); }

const char* jsonKindName(const json::value& value) noexcept {
  switch (value.kind()) {
    case json::kind::null:
      return "null";
    case json::kind::bool_:
      return "bool";
    // Both integer kinds share one name, since messages are about what the number is, not how it
    // is stored.
    case json::kind::int64:
    case json::kind::uint64:
      return "integer";
    case json::kind::double_:
      return "real";
    case json::kind::string:
      return "string";
    case json::kind::array:
      return "array";
    case json::kind::object:
      return "object";
  }
  return "unknown";
}

std::optional<std::int64_t> jsonToInt64(const json::value& value) noexcept {
  switch (value.kind()) {
    case json::kind::int64:
      return value.get_int64();
    case json::kind::uint64:
      // Checked before the cast, because a larger value would wrap to a negative one: 2^63 would
      // become INT64_MIN.
      if (value.get_uint64() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return {};
      return static_cast<std::int64_t>(value.get_uint64());
    case json::kind::double_: {
      // So 5.0 gives 5 and 2.5 gives none. The finite test is needed because infinity equals its
      // own trunc, and the range test because casting an out-of-range double is undefined. The
      // lower bound is inclusive: -2^63 is exactly INT64_MIN.
      const double d = value.get_double();
      // 2^63 itself is out of range; every double below it converts exactly.
      if (!std::isfinite(d) || d != std::trunc(d) || d < -9223372036854775808.0 || d >= 9223372036854775808.0)
        return {};
      return static_cast<std::int64_t>(d);
    }
    default:
      return {};
  }
}

bool idEquals(const json::value& value, std::int64_t id) noexcept {
  const auto v = jsonToInt64(value);
  return v && *v == id;
}

namespace {

bool isNumber(const json::value& v) noexcept { return v.is_int64() || v.is_uint64() || v.is_double(); }

bool numbersEqual(const json::value& a, const json::value& b) noexcept {
  const auto ia = jsonToInt64(a);
  const auto ib = jsonToInt64(b);
  // This settles the usual case exactly: 5, 5u and 5.0 have all become the int64 5 here, with no
  // rounding through double.
  if (ia && ib) return *ia == *ib;
  if (ia || ib) {
    // One side is integral in int64 range, the other is not: only a uint64
    // above INT64_MAX against an equal double could still match.
    if (a.is_uint64() && b.is_double()) return static_cast<double>(a.get_uint64()) == b.get_double();
    if (b.is_uint64() && a.is_double()) return static_cast<double>(b.get_uint64()) == a.get_double();
    return false;
  }
  if (a.is_uint64() && b.is_uint64()) return a.get_uint64() == b.get_uint64();
  // Fractions such as 0.5 and reals beyond the int64 range are compared here. NaN equals nothing,
  // itself included.
  if (a.is_double() && b.is_double()) return a.get_double() == b.get_double();
  return false;
}

// The result depends on the order of calls, which suits arrays, where [1,2] and [2,1] are
// different values.
void combine(std::size_t& seed, std::size_t h) noexcept {
  seed ^= h + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
}

}  // namespace

bool jsonEquals(const json::value& a, const json::value& b) noexcept {
  // Numbers must be handled before the kinds are compared, because 5 and 5.0 differ in kind and
  // would be reported as unequal.
  if (isNumber(a) && isNumber(b)) return numbersEqual(a, b);
  if (a.kind() != b.kind()) return false;
  switch (a.kind()) {
    case json::kind::null:
      return true;
    case json::kind::bool_:
      return a.get_bool() == b.get_bool();
    case json::kind::string:
      return a.get_string() == b.get_string();
    case json::kind::array: {
      const auto& x = a.get_array();
      const auto& y = b.get_array();
      if (x.size() != y.size()) return false;
      for (std::size_t i = 0; i < x.size(); ++i)
        if (!jsonEquals(x[i], y[i])) return false;
      return true;
    }
    case json::kind::object: {
      const auto& x = a.get_object();
      const auto& y = b.get_object();
      // Keys within an object are unique, so equal sizes plus finding each member of x in y prove
      // that y has no extra member.
      if (x.size() != y.size()) return false;
      for (const auto& member : x) {
        // Uses if_contains rather than findMember, so a null member still counts here: {"a":null}
        // is not equal to {"b":null}.
        const auto* other = y.if_contains(member.key());
        if (!other || !jsonEquals(member.value(), *other)) return false;
      }
      return true;
    }
    default:
      return false;
  }
}

std::size_t jsonHash(const json::value& value) noexcept {
  std::size_t seed = 0;
  if (isNumber(value)) {
    // One tag for the three number kinds. Mixing in value.kind() instead would give 5 and 5.0
    // different hashes although jsonEquals calls them equal.
    combine(seed, 3);
    if (const auto i = jsonToInt64(value)) {
      combine(seed, std::hash<std::int64_t>{}(*i));
    } else {
      // Non-integral or huge: hash through double so an equal uint64/double pair agrees.
      const double d = value.is_uint64() ? static_cast<double>(value.get_uint64()) : value.get_double();
      combine(seed, std::hash<double>{}(d));
    }
    return seed;
  }
  // The kind separates values with no content of their own to hash, such as null, [] and {}.
  combine(seed, static_cast<std::size_t>(value.kind()));
  switch (value.kind()) {
    case json::kind::bool_:
      combine(seed, value.get_bool() ? 1 : 0);
      break;
    case json::kind::string: {
      const auto& s = value.get_string();
      combine(seed, std::hash<std::string_view>{}(std::string_view(s.data(), s.size())));
      break;
    }
    case json::kind::array:
      for (const auto& element : value.get_array()) combine(seed, jsonHash(element));
      break;
    case json::kind::object: {
      // Member order carries no meaning, so combine member hashes commutatively.
      std::size_t sum = 0;
      for (const auto& member : value.get_object()) {
        // Key and value are mixed into one hash before the summing, so that {"a":1,"b":2} and
        // {"a":2,"b":1} do not add up from the same parts.
        std::size_t m = std::hash<std::string_view>{}(std::string_view(member.key().data(), member.key().size()));
        combine(m, jsonHash(member.value()));
        sum += m;
      }
      combine(seed, sum);
      break;
    }
    default:
      break;
  }
  return seed;
}

// The pointer leads into the object and lasts only as long as the object is not restructured, for
// example by inserting or erasing members.
const json::value* findMember(const json::object& object, std::string_view key) noexcept {
  const auto* v = object.if_contains(json::string_view(key.data(), key.size()));
  return (v && !v->is_null()) ? v : nullptr;
}

json::value* findMember(json::object& object, std::string_view key) noexcept {
  auto* v = object.if_contains(json::string_view(key.data(), key.size()));
  return (v && !v->is_null()) ? v : nullptr;
}

const json::array* arrayMember(const json::object& object, std::string_view key) noexcept {
  const json::value* v = findMember(object, key);
  return v != nullptr && v->is_array() ? &v->get_array() : nullptr;
}

// A stored 0, an absent member, the string "7" and 2.5 all read as 0, so use optInt64 where the
// difference matters.
std::int64_t int64MemberOrZero(const json::object& object, std::string_view key) noexcept {
  const json::value* v = findMember(object, key);
  return v != nullptr ? jsonToInt64(*v).value_or(0) : 0;
}

std::optional<std::string> textMember(const json::object& object, std::string_view key) {
  const json::value* v = findMember(object, key);
  if (v == nullptr || !v->is_string()) return std::nullopt;
  return std::string(v->get_string().data(), v->get_string().size());
}

bool isTrueMember(const json::object& object, std::string_view key) noexcept {
  const json::value* v = findMember(object, key);
  return v != nullptr && v->is_bool() && v->get_bool();
}

// Later members shift down by one to close the gap, so the cost grows with the size of the object.
bool eraseKey(json::object& object, std::string_view key) noexcept {
  return object.stable_erase(json::string_view(key.data(), key.size())) != 0;
}

namespace {
// Being noreturn, it lets the require functions carry on after the check as if the kind were
// proven. A typical message is: "id" must be an integer, found string.
[[noreturn]] void wrongType(std::string_view what, std::string_view expected, const json::value& found) {
  throw FormatError(std::string("\"") + std::string(what) + "\" must be " + std::string(expected) + ", found " +
                    jsonKindName(found));
}
}  // namespace

// The key doubles as the name in the error message. A member that is present but unreadable, such
// as 2.5, raises instead of giving none.
std::optional<std::int64_t> optInt64(const json::object& object, std::string_view key) {
  const auto* v = findMember(object, key);
  if (!v) return {};
  return requireInt64(*v, key);
}

std::optional<std::string> optString(const json::object& object, std::string_view key) {
  const auto* v = findMember(object, key);
  if (!v) return {};
  // The reference points into the object, hence the copy on return.
  const auto& s = requireString(*v, key);
  return std::string(s.data(), s.size());
}

std::optional<bool> optBool(const json::object& object, std::string_view key) {
  const auto* v = findMember(object, key);
  if (!v) return {};
  return requireBool(*v, key);
}

json::object& requireObject(json::value& value, std::string_view what) {
  if (!value.is_object()) wrongType(what, "an object", value);
  return value.get_object();
}

const json::object& requireObject(const json::value& value, std::string_view what) {
  if (!value.is_object()) wrongType(what, "an object", value);
  return value.get_object();
}

json::array& requireArray(json::value& value, std::string_view what) {
  if (!value.is_array()) wrongType(what, "an array", value);
  return value.get_array();
}

const json::array& requireArray(const json::value& value, std::string_view what) {
  if (!value.is_array()) wrongType(what, "an array", value);
  return value.get_array();
}

std::int64_t requireInt64(const json::value& value, std::string_view what) {
  const auto v = jsonToInt64(value);
  // The message can read "found real" for 2.5, but also "found integer" for a uint64 above
  // INT64_MAX, which has an integer kind yet does not fit.
  if (!v) wrongType(what, "an integer", value);
  return *v;
}

// The result refers to the string inside value, so value must outlive it.
const json::string& requireString(const json::value& value, std::string_view what) {
  if (!value.is_string()) wrongType(what, "a string", value);
  return value.get_string();
}

// Numbers are not taken as booleans: 0 and 1 raise.
bool requireBool(const json::value& value, std::string_view what) {
  if (!value.is_bool()) wrongType(what, "a boolean", value);
  return value.get_bool();
}

}  // namespace ostrel
