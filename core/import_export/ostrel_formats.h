#pragma once

// The program's own export formats (JSON, YAML, CSV, Markdown): the writer
// and the four readers. JSON and YAML carry the whole export model; CSV and
// Markdown are flat and lose some of it.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/import_export/import_model.h"

namespace ostrel {

enum class CanonicalExportFormat { json, yaml, csv, markdown };

inline constexpr std::string_view kOstrelCsvHeader =
    "path,title,tags,block_type,block_label,field_label,field_value,hidden,multiline,kind";

// `exportedAtMicros`: the export time, microseconds since the Unix epoch.
std::string exportOstrelItems(const std::vector<ImportedItem>& items, CanonicalExportFormat format,
                              std::int64_t exportedAtMicros);
std::string exportOstrelItems(const std::vector<ImportedItem>& items, CanonicalExportFormat format);

// "2024-05-01T10:20:30.123Z", with three more digits when the microseconds are not zero.
std::string isoUtcTimestamp(std::int64_t micros);
// The own CSV cell rule: quoted for a comma, a double quote, a line feed or a carriage return.
std::string ostrelCsvCell(std::string_view text);

ImportedTree parseOstrelJson(std::string_view text);
ImportedTree parseOstrelYaml(std::string_view text);
ImportedTree parseOstrelCsv(std::string_view text, std::string_view separator);
ImportedTree parseOstrelMarkdown(std::string_view text);

}  // namespace ostrel
