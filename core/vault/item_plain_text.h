#pragma once

// The plain-text form of a whole item, for the clipboard and for sharing.

#include <boost/json.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel {

// The plaintext of a password-protected field that the user revealed in this
// run: by vault id hash, item id and field id; none when it is not revealed.
using RevealedValueLookup =
    std::function<std::optional<std::string>(std::int64_t vaultIdHash, std::int64_t itemId, std::int64_t fieldId)>;

// Null gives ""; a list the text of each element ("" for null) joined with
// ", "; anything else its text form.
std::string fieldValueToPlainText(const boost::json::value& value);

// What a copy of a whole item shows, before it is written as plain text or
// HTML: the title, the tags, each block with its non-empty fields (labels
// and values trimmed; "Value" and "Section" for blank labels), then the
// attached files' titles ("file" for a blank one). A protected field shows
// its revealed value or else the marker. The values are wiped on destruction.
struct ItemTextForm {
  struct Row {
    std::string label;
    std::string value;
  };
  struct Section {
    std::string label;
    std::vector<Row> rows;
  };

  ItemTextForm() = default;
  ItemTextForm(const ItemTextForm&) = delete;
  ItemTextForm& operator=(const ItemTextForm&) = delete;
  ItemTextForm(ItemTextForm&&) = default;
  ItemTextForm& operator=(ItemTextForm&&) = default;
  ~ItemTextForm();

  std::string title;
  std::optional<std::string> tags;  // none when the item has none
  std::vector<Section> sections;    // those with at least one row
  std::vector<std::string> files;
};

ItemTextForm itemTextForm(const boost::json::object& item, std::string_view protectedMarker,
                          const RevealedValueLookup& revealed);

// Title, tags, each block with its non-empty fields, then the attached files.
// A protected field shows its revealed value or else `protectedMarker`
// ("[password protected]" or its French form); it is never read from the
// document. Wrongly typed entries count as absent.
std::string buildItemPlainText(const boost::json::object& item, std::string_view protectedMarker,
                               const RevealedValueLookup& revealed);

}  // namespace ostrel
