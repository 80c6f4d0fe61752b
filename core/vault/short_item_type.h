#pragma once

#include <string>

namespace ostrel {

// A block type id with its name in the current language, as the lists of
// block types offer it.
struct ShortItemType {
  std::string type;   // a built-in block type id ("web_site", "generic", ...)
  std::string label;  // localised by whoever made the record

  bool operator==(const ShortItemType&) const = default;
};

}  // namespace ostrel
