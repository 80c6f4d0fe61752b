#pragma once

// A received text made into the map of a new, unsaved item. A shared item
// travels as its plain text (title, optional "Tags:" line, one paragraph per
// block of "label: value" rows, optional "Files:" list); that layout is read
// back into one "generic" block per paragraph and one text field per row.
// Any other text becomes an item whose notes field holds the whole text.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/utils/json_access.h"

namespace ostrel {

class Vault;
struct Settings;

struct ReceivedTextField {
  std::string label;
  std::string value;
  bool multiline = false;
  friend bool operator==(const ReceivedTextField&, const ReceivedTextField&) = default;
};

struct ReceivedTextSection {
  std::string label;
  std::vector<ReceivedTextField> fields;
  friend bool operator==(const ReceivedTextSection&, const ReceivedTextSection&) = default;
};

struct ReceivedTextLayout {
  std::string title;
  std::vector<std::string> tags;
  std::vector<ReceivedTextSection> sections;
};

// CR LF pairs become LF and white space at the end goes.
std::string normaliseReceivedText(std::string_view text);
// The layout of a normalised, non-empty text, or none when it breaks a rule.
std::optional<ReceivedTextLayout> parseReceivedTextLayout(std::string_view normalised);

// The new item's map (with "_vault_id"); never fails on any text. The
// fallback block takes its labels from the settings' language.
json::object buildReceivedTextItemMap(std::string_view fallbackTitle, std::string_view text, Vault& vault,
                                      const Settings& settings);

}  // namespace ostrel
