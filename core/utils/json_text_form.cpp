/*
 * Turns decoded JSON scalars into plain text and reads decimal integers back from text,
 * independently of the locale.
 */
#include "core/utils/json_text_form.h"

#include <charconv>
#include <cmath>

namespace ostrel {

std::string realText(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "Infinity" : "-Infinity";
  char buffer[64];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  if (ec != std::errc()) return "0.0";
  std::string text(buffer, end);
  // Digits alone would look like an integer, so 12 becomes "12.0", while "0.5" and "1e+21" stay as
  // they are.
  if (text.find_first_of(".e") == std::string::npos) text += ".0";
  return text;
}

std::string jsonTextForm(const boost::json::value& value) {
  switch (value.kind()) {
    case boost::json::kind::string:
      return std::string(value.get_string());
    case boost::json::kind::int64:
      return std::to_string(value.get_int64());
    case boost::json::kind::uint64:
      return std::to_string(value.get_uint64());
    case boost::json::kind::double_:
      return realText(value.get_double());
    case boost::json::kind::bool_:
      return value.get_bool() ? "true" : "false";
    case boost::json::kind::null:
      return "null";
    default:
      return boost::json::serialize(value);
  }
}

std::optional<long long> parseDecimalInteger(std::string_view text) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  // from_chars takes a minus but no plus, so the plus is removed here. The second check stops
  // "+-5" from passing as -5.
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    if (!text.empty() && text.front() == '-') return std::nullopt;
  }
  if (text.empty()) return std::nullopt;
  long long result = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), result);
  // from_chars stops at the first character it cannot use, so "12a" parses as 12 with end short of
  // the text; comparing end rejects it. Overflow arrives in ec.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return result;
}

}  // namespace ostrel
