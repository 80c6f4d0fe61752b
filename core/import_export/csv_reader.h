#pragma once

// The CSV reading every CSV-based import shares (RFC 4180 with a chosen
// separator): quoted cells may hold separators, quotes and line ends; quoting
// that is malformed never makes reading fail.

#include <string>
#include <string_view>
#include <vector>

#include "core/import_export/import_model.h"

namespace ostrel {

// A header wider than this is refused: every row becomes a map of that many
// cells, and no export has more than a few dozen columns.
inline constexpr std::size_t kMaxCsvColumns = 4096;
inline constexpr std::string_view kCsvTooManyColumnsMessage = "CSV file has too many columns";
// A file whose end was lost in transfer is refused whole rather than read
// with a mangled last row.
inline constexpr std::string_view kCsvCutShortPrefix = "The file looks cut short: ";

// All rows and cells, the text read as it stands (no trimming, CR LF and CR
// kept inside quoted cells). `endsInsideQuotes`, when given, tells whether
// the text ended within a quoted cell.
std::vector<std::vector<std::string>> readCsvRows(std::string_view text, char separator,
                                                  bool* endsInsideQuotes = nullptr);

// Rows as maps from header name to cell, in row order (the import readers'
// reading: trimmed text, line ends made "\n", blank rows skipped). A text
// that ends inside a quoted cell, or whose last row stops short of the
// header's named columns while the row before it reaches further, is cut
// short: FormatError starting with kCsvCutShortPrefix, nothing read.
std::vector<TextMap> parseCsvWithHeader(std::string_view text, std::string_view separator);

struct CsvTable {
  std::vector<std::string> header;  // trimmed names
  std::vector<TextMap> rows;
  bool hasColumn(std::string_view name) const;
  // The row's non-blank cells of the columns not in `read`, in header order,
  // as plain fields (hidden when the column names a secret), so a column the
  // reader has no place for still reaches the item.
  std::vector<ImportedField> otherColumnFields(const TextMap& row, const std::vector<std::string_view>& read) const;
};
// The same reading, with the header kept.
CsvTable parseCsvTable(std::string_view text, std::string_view separator);

}  // namespace ostrel
