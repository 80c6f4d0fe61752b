#pragma once

// Small readers and the CSV cell rule shared by the foreign export writers.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/import_export/import_model.h"

namespace ostrel {

// The value of the block's first field whose label equals `label` ignoring case.
std::optional<std::string> fieldByLabel(const ImportedBlock& block, std::string_view label);
// "SecretType:<type>\n" then "<key>:<value>\n" per non-empty entry, trailing white space trimmed.
std::string secretDataLines(std::string_view type, const LabelValueMap& entries);
// Quoted for a comma, a double quote, a line feed or a carriage return.
std::string csvQuote(std::string_view text);
// The values of fields labelled "url" or "url <n>" (any case), trimmed, non-empty.
std::vector<std::string> urlsFromBlock(const ImportedBlock& block);

// The 29 foreign record types to block types; "generic" for any other name.
std::string ostrelBlockTypeForCategory(std::string_view typeName);

}  // namespace ostrel
