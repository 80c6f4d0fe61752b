#include "core/import_export/csv_reader.h"

#include <algorithm>
#include <unordered_map>

#include "core/errors.h"
#include "core/utils/text.h"

namespace ostrel {
namespace {

std::string normaliseLineEnds(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      out.push_back('\n');
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

char separatorChar(std::string_view separator) { return separator.empty() ? ',' : separator.front(); }

bool isBlankRow(const std::vector<std::string>& cells) {
  for (const std::string& cell : cells) {
    if (!isBlankText(cell)) return false;
  }
  return true;
}

// The number of cells a row needs to reach the header's last named column.
std::size_t namedWidth(const std::vector<std::string>& header) {
  std::size_t width = header.size();
  while (width > 0 && header[width - 1].empty()) --width;
  return width;
}

// A row cut off mid-way has fewer cells than the header names; a file whose
// rows are all that short was written so, unless the last is the only one.
void refuseCutShort(const std::vector<std::vector<std::string>>& rows, const std::vector<std::string>& header,
                    bool endsInsideQuotes) {
  if (endsInsideQuotes) {
    throw FormatError(std::string(kCsvCutShortPrefix) + "its last row ends inside a quoted cell");
  }
  std::size_t last = rows.size();
  while (last > 1 && isBlankRow(rows[last - 1])) --last;
  if (last <= 1) return;
  const std::size_t width = namedWidth(header);
  const std::size_t cells = rows[last - 1].size();
  if (cells >= width) return;
  std::size_t before = last - 1;
  while (before > 1 && isBlankRow(rows[before - 1])) --before;
  if (before > 1 && rows[before - 1].size() <= cells) return;
  throw FormatError(std::string(kCsvCutShortPrefix) + "its last row has " + std::to_string(cells) + " of " +
                    std::to_string(width) + " columns");
}

}  // namespace

std::vector<std::vector<std::string>> readCsvRows(std::string_view text, char separator, bool* endsInsideQuotes) {
  std::vector<std::vector<std::string>> rows;
  std::vector<std::string> row;
  std::string cell;
  bool quoted = false;
  bool cellStarted = false;
  std::size_t widest = 0;
  auto endCell = [&] {
    row.push_back(std::move(cell));
    cell.clear();
    cellStarted = false;
    if (row.size() > kMaxCsvColumns) throw FormatError(std::string(kCsvTooManyColumnsMessage));
  };
  auto endRow = [&] {
    endCell();
    widest = std::max(widest, row.size());
    rows.push_back(std::move(row));
    row.clear();
    row.reserve(widest);
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quoted) {
      if (c == '"') {
        if (i + 1 < text.size() && text[i + 1] == '"') {
          cell.push_back('"');
          ++i;
        } else {
          quoted = false;
        }
      } else {
        cell.push_back(c);
      }
      continue;
    }
    if (c == '"' && !cellStarted) {
      quoted = true;
      cellStarted = true;
    } else if (c == separator) {
      endCell();
    } else if (c == '\n' || c == '\r') {
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      endRow();
    } else {
      // A stray quote inside an unquoted cell is kept as written.
      cell.push_back(c);
      cellStarted = true;
    }
  }
  if (endsInsideQuotes) *endsInsideQuotes = quoted;
  if (cellStarted || !row.empty() || !cell.empty()) endRow();
  return rows;
}

CsvTable parseCsvTable(std::string_view text, std::string_view separator) {
  bool endsInsideQuotes = false;
  std::vector<std::vector<std::string>> rows =
      readCsvRows(normaliseLineEnds(utils::trimText(text)), separatorChar(separator), &endsInsideQuotes);
  CsvTable table;
  if (rows.empty()) return table;
  for (const std::string& name : rows.front()) table.header.push_back(utils::trimText(name));
  const std::vector<std::string>& header = table.header;
  refuseCutShort(rows, header, endsInsideQuotes);
  auto columns = std::make_shared<CsvRow::Columns>();
  for (std::size_t c = 0; c < header.size(); ++c) {
    if (!header[c].empty()) columns->insert_or_assign(header[c], c);
  }
  table.rows.reserve(rows.size() - 1);
  for (std::size_t r = 1; r < rows.size(); ++r) {
    std::vector<std::string>& cells = rows[r];
    if (isBlankRow(cells)) continue;
    cells.resize(header.size());
    CsvRow row;
    row.columns_ = columns;
    row.cells_ = std::move(cells);
    table.rows.push_back(std::move(row));
  }
  return table;
}

const std::string* CsvRow::find(std::string_view column) const {
  auto found = columns_->find(column);
  return found == columns_->end() ? nullptr : &cells_[found->second];
}

std::string CsvRow::cell(std::string_view column) const {
  const std::string* found = find(column);
  return found ? *found : std::string();
}

TextMap CsvRow::toMap() const {
  TextMap map;
  for (const auto& [name, index] : *columns_) map.emplace(name, cells_[index]);
  return map;
}

bool CsvTable::hasColumn(std::string_view name) const {
  for (const std::string& column : header) {
    if (column == name) return true;
  }
  return false;
}

std::vector<CsvTable::OtherColumn> CsvTable::otherColumns(const std::vector<std::string_view>& read) const {
  std::vector<OtherColumn> columns;
  std::unordered_map<std::string_view, std::size_t> placeOf;
  for (std::size_t c = 0; c < header.size(); ++c) {
    const std::string& column = header[c];
    if (column.empty() || std::find(read.begin(), read.end(), column) != read.end()) continue;
    auto [place, isNew] = placeOf.try_emplace(column, columns.size());
    if (isNew) {
      columns.push_back({.index = c, .secret = labelNamesSecret(column)});
    } else {
      columns[place->second].index = c;
    }
  }
  return columns;
}

std::vector<ImportedField> CsvTable::otherColumnFields(const CsvRow& row,
                                                       const std::vector<OtherColumn>& columns) const {
  std::vector<ImportedField> fields;
  // Room for the few fields a reader puts before these (address, login...).
  fields.reserve(columns.size() + 8);
  for (const OtherColumn& column : columns) {
    const std::string& value = row.at(column.index);
    if (isBlankText(value)) continue;
    fields.push_back({.label = header[column.index],
                      .value = value,
                      .hidden = column.secret,
                      .multiline = value.find('\n') != std::string::npos});
  }
  return fields;
}

std::vector<ImportedField> CsvTable::otherColumnFields(const CsvRow& row,
                                                       const std::vector<std::string_view>& read) const {
  return otherColumnFields(row, otherColumns(read));
}

std::vector<TextMap> parseCsvWithHeader(std::string_view text, std::string_view separator) {
  std::vector<TextMap> maps;
  for (const CsvRow& row : parseCsvTable(text, separator).rows) maps.push_back(row.toMap());
  return maps;
}

}  // namespace ostrel
