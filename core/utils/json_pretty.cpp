/*
 * Prints a JSON value as indented text by walking it recursively and appending to one shared
 * string. Scalars go through Boost's serializer, except reals, which take the form realText gives
 * them. Reformatting is a parse followed by the same printing.
 */
#include "core/utils/json_pretty.h"

#include "core/errors.h"
#include "core/utils/json_access.h"
#include "core/utils/json_text_form.h"

#include <boost/json/serialize.hpp>

namespace ostrel {

namespace {

// The caller has already placed the cursor, so depth affects just the lines below the opening
// bracket and the closing one.
void write(const json::value& value, int depth, std::string& out) {
  const auto pad = [&out](int level) { out.append(static_cast<std::size_t>(level) * 2, ' '); };
  switch (value.kind()) {
    case json::kind::object: {
      const json::object& object = value.get_object();
      if (object.empty()) {
        out += "{}";
        return;
      }
      out += "{\n";
      bool first = true;
      for (const auto& [key, member] : object) {
        // The comma goes before each member but the first, which leaves none trailing.
        if (!first) out += ",\n";
        first = false;
        pad(depth + 1);
        // Serialized as a string value so that quotes and control characters in the key are
        // escaped.
        out += json::serialize(json::string_view(key));
        out += ": ";
        write(member, depth + 1, out);
      }
      out += "\n";
      pad(depth);
      out += "}";
      return;
    }
    case json::kind::array: {
      const json::array& array = value.get_array();
      if (array.empty()) {
        out += "[]";
        return;
      }
      out += "[\n";
      for (std::size_t i = 0; i < array.size(); ++i) {
        if (i > 0) out += ",\n";
        pad(depth + 1);
        write(array[i], depth + 1, out);
      }
      out += "\n";
      pad(depth);
      out += "]";
      return;
    }
    case json::kind::double_:
      out += realText(value.get_double());  // "1.5", "2.0", not "1.5E0"
      return;
    default:
      out += json::serialize(value);
  }
}

}  // namespace

std::string prettyJsonText(const json::value& value) {
  std::string out;
  write(value, 0, out);
  return out;
}

std::optional<std::string> reformatJsonText(std::string_view text) {
  try {
    return prettyJsonText(parseJson(text));
  } catch (const FormatError&) {
    return std::nullopt;
  }
}

}  // namespace ostrel
