#pragma once

#include <boost/json.hpp>
#include <string_view>

#include "core/utils/json_access.h"

namespace ostrel::testing {

// The object a JSON text of a test holds; the text must be an object.
inline boost::json::object obj(std::string_view text) { return parseJson(text).as_object(); }

}  // namespace ostrel::testing
