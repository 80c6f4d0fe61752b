#pragma once

// The text form of a decoded JSON value where a stored list may hold numbers or
// other values in place of texts (remembered vault ids, settings lists): a text
// is itself, an integer its decimal digits, a real its shortest form with ".0"
// when integral, a boolean "true"/"false", null "null", anything else its JSON.

#include <boost/json.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace ostrel {

std::string jsonTextForm(const boost::json::value& value);

// Shortest text that reads back as the same double, "0.5", "12.0", "1e+21".
std::string realText(double value);

// A decimal integer: optional sign and digits, blanks around allowed. None when
// anything else is there or the value does not fit.
std::optional<long long> parseDecimalInteger(std::string_view text);

}  // namespace ostrel
