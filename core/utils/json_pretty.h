#pragma once

// JSON printed for people to read: members one per line, nested levels
// indented by two spaces, empty containers as "{}" and "[]".

#include <boost/json/value.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace ostrel {

std::string prettyJsonText(const boost::json::value& value);

// The text parsed (nesting bounded as for any outside JSON) and printed
// again, or none when it is not JSON.
std::optional<std::string> reformatJsonText(std::string_view text);

}  // namespace ostrel
