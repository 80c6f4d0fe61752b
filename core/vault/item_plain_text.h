#pragma once

// The plain-text form of a whole item, for the clipboard and for sharing.

#include <boost/json.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace ostrel {

// The plaintext of a password-protected field that the user revealed in this
// run: by vault id hash, item id and field id; none when it is not revealed.
using RevealedValueLookup =
    std::function<std::optional<std::string>(std::int64_t vaultIdHash, std::int64_t itemId, std::int64_t fieldId)>;

// Null gives ""; a list the text of each element ("" for null) joined with
// ", "; anything else its text form.
std::string fieldValueToPlainText(const boost::json::value& value);

// Title, tags, each block with its non-empty fields, then the attached files.
// A protected field shows its revealed value or else `protectedMarker`
// ("[password protected]" or its French form); it is never read from the
// document. Wrongly typed entries count as absent.
std::string buildItemPlainText(const boost::json::object& item, std::string_view protectedMarker,
                               const RevealedValueLookup& revealed);

}  // namespace ostrel
