#include "core/import_export/csv_reader.h"

#include <algorithm>
#include <unordered_map>

#include "core/errors.h"
#include "core/import_export/import_detect.h"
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

bool isBlankRow(const CsvCells& cells) {
  for (std::size_t c = 0; c < cells.size(); ++c) {
    if (!isBlankText(cells.at(c))) return false;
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
void refuseCutShort(const std::vector<CsvCells>& rows, const std::vector<std::string>& header, bool endsInsideQuotes) {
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

// The rows of the text, each one text of its cells back to back: a row of
// thousands of short cells costs its bytes and an offset per cell, not a
// string per cell. Returns whether the text ended within a quoted cell.
bool scanCsvRows(std::string_view text, char separator, std::vector<CsvCells>& rows, CsvQuoting quoting) {
  const bool backslashes = quoting == CsvQuoting::backslashEscaped;
  CsvCells row;
  bool quoted = false;
  bool cellStarted = false;
  auto endCell = [&] {
    row.endCell();
    cellStarted = false;
    if (row.size() > kMaxCsvColumns) throw FormatError(std::string(kCsvTooManyColumnsMessage));
  };
  auto endRow = [&] {
    endCell();
    const std::size_t cells = row.size();
    const std::size_t bytes = row.bytes();
    rows.push_back(std::move(row));
    row = CsvCells();
    // The next row is most likely as wide as this one; a huge row is not
    // taken as the measure of every row after it.
    row.reserve(cells, std::min<std::size_t>(bytes, 4096));
  };
  // Bytes with no meaning where they stand go over in runs, not one by one.
  // Once a cell has started unquoted, a quote in it is one of them.
  auto plainEnd = [&](std::size_t from) {
    while (from < text.size() && text[from] != separator && text[from] != '\n' && text[from] != '\r') ++from;
    return from;
  };
  std::size_t i = 0;
  while (i < text.size()) {
    if (quoted) {
      const std::size_t quote = std::min(backslashes ? text.find_first_of("\"\\", i) : text.find('"', i), text.size());
      row.append(text.substr(i, quote - i));
      i = quote;
      if (i == text.size()) break;
      if (text[i] == '\\') {
        // \" and \\ stand for the character; any other backslash is itself.
        if (i + 1 < text.size() && (text[i + 1] == '"' || text[i + 1] == '\\')) ++i;
        row.append(text.substr(i, 1));
        ++i;
        continue;
      }
      if (i + 1 < text.size() && text[i + 1] == '"') {
        row.append("\"");
        i += 2;
      } else {
        quoted = false;
        ++i;
      }
      continue;
    }
    const char c = text[i];
    if (c == '"' && !cellStarted) {
      quoted = true;
      cellStarted = true;
      ++i;
    } else if (c == separator) {
      endCell();
      ++i;
    } else if (c == '\n' || c == '\r') {
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      endRow();
      ++i;
    } else {
      // A stray quote inside an unquoted cell is kept as written.
      const std::size_t stop = plainEnd(i + 1);
      row.append(text.substr(i, stop - i));
      cellStarted = true;
      i = stop;
    }
  }
  if (cellStarted || row.size() > 0 || row.hasOpenText()) endRow();
  return quoted;
}

}  // namespace

void CsvCells::wipe() noexcept { secureWipe(text_.data(), text_.capacity()); }

void CsvCells::resize(std::size_t count) {
  if (count < ends_.size()) {
    ends_.resize(count);
    text_.resize(count == 0 ? 0 : ends_.back());
  } else {
    ends_.resize(count, static_cast<std::uint32_t>(text_.size()));
  }
}

std::vector<std::vector<std::string>> readCsvRows(std::string_view text, char separator, bool* endsInsideQuotes,
                                                  CsvQuoting quoting) {
  std::vector<CsvCells> compact;
  const bool quoted = scanCsvRows(text, separator, compact, quoting);
  if (endsInsideQuotes) *endsInsideQuotes = quoted;
  std::vector<std::vector<std::string>> rows;
  rows.reserve(compact.size());
  for (const CsvCells& cells : compact) {
    std::vector<std::string>& row = rows.emplace_back();
    row.reserve(cells.size());
    for (std::size_t c = 0; c < cells.size(); ++c) row.emplace_back(cells.at(c));
  }
  return rows;
}

CsvTable parseCsvTable(std::string_view text, std::string_view separator, CsvQuoting quoting) {
  std::vector<CsvCells> rows;
  // Trimmed in place when well-formed: one copy of the text, not two.
  std::string mended;
  const WipedOnExit wipedMended(mended);
  std::optional<std::string_view> trimmed = utils::trimWellFormedText(text);
  if (!trimmed) trimmed = mended = utils::trimText(text);
  // Line ends made "\n" only when the text has another kind.
  std::string normalised;
  const WipedOnExit wipedNormalised(normalised);
  if (trimmed->find('\r') != std::string_view::npos) trimmed = normalised = normaliseLineEnds(*trimmed);
  const bool endsInsideQuotes = scanCsvRows(*trimmed, separatorChar(separator), rows, quoting);
  CsvTable table;
  if (rows.empty()) return table;
  for (std::size_t c = 0; c < rows.front().size(); ++c) table.header.push_back(utils::trimText(rows.front().at(c)));
  const std::vector<std::string>& header = table.header;
  refuseCutShort(rows, header, endsInsideQuotes);
  auto columns = std::make_shared<CsvRow::Columns>();
  for (std::size_t c = 0; c < header.size(); ++c) {
    if (!header[c].empty()) columns->insert_or_assign(header[c], c);
  }
  table.rows.reserve(rows.size() - 1);
  for (std::size_t r = 1; r < rows.size(); ++r) {
    CsvCells& cells = rows[r];
    if (isBlankRow(cells)) continue;
    // Short rows grow to the header; cells past it are kept.
    if (cells.size() < header.size()) cells.resize(header.size());
    CsvRow row;
    row.columns_ = columns;
    row.cells_ = std::move(cells);
    row.width_ = header.size();
    table.rows.push_back(std::move(row));
  }
  return table;
}

std::optional<std::string_view> CsvRow::find(std::string_view column) const {
  auto found = columns_->find(column);
  if (found == columns_->end()) return std::nullopt;
  return cells_.at(found->second);
}

std::string CsvRow::cell(std::string_view column) const { return std::string(find(column).value_or("")); }

std::vector<std::string_view> CsvRow::cellsPastHeader() const {
  std::vector<std::string_view> out;
  for (std::size_t c = width_; c < cells_.size(); ++c) out.push_back(cells_.at(c));
  return out;
}

TextMap CsvRow::toMap() const {
  TextMap map;
  for (const auto& [name, index] : *columns_) map.emplace(name, cells_.at(index));
  return map;
}

bool CsvTable::hasColumn(std::string_view name) const {
  for (const std::string& column : header) {
    if (column == name) return true;
  }
  return false;
}

std::vector<CsvTable::OtherColumn> CsvTable::otherColumns(const std::vector<std::string_view>& read) const {
  // A name the reader reads gives the cell of its last column; an earlier
  // column of that name has no place and is kept like any other.
  std::unordered_map<std::string_view, std::size_t> lastOf;
  for (std::size_t c = 0; c < header.size(); ++c) lastOf[header[c]] = c;
  std::vector<OtherColumn> columns;
  for (std::size_t c = 0; c < header.size(); ++c) {
    const std::string& column = header[c];
    if (column.empty()) {
      // A column the header gives no name is known by its place.
      columns.push_back({.index = c, .secret = false, .label = "Column " + std::to_string(c + 1)});
      continue;
    }
    if (std::find(read.begin(), read.end(), column) != read.end() && lastOf[column] == c) continue;
    columns.push_back({.index = c, .secret = labelNamesSecret(column), .label = column});
  }
  return columns;
}

std::vector<ImportedField> CsvTable::otherColumnFields(const CsvRow& row,
                                                       const std::vector<OtherColumn>& columns) const {
  std::vector<ImportedField> fields;
  // Room for the few fields a reader puts before these (address, login...).
  fields.reserve(columns.size() + 8);
  for (const OtherColumn& column : columns) {
    const std::string_view value = row.at(column.index);
    if (isBlankText(value)) continue;
    fields.push_back({.label = column.label,
                      .value = value,
                      .hidden = column.secret,
                      .multiline = value.find('\n') != std::string_view::npos});
  }
  return fields;
}

std::vector<ImportedField> CsvTable::otherColumnFields(const CsvRow& row,
                                                       const std::vector<std::string_view>& read) const {
  return otherColumnFields(row, otherColumns(read));
}

void refuseWhenNothingRead(const CsvTable& table, std::size_t items, std::string_view titleColumn) {
  if (items > 0 || table.rows.empty()) return;
  if (!table.hasColumn(titleColumn)) {
    throw FormatError("the file has no \"" + std::string(titleColumn) + "\" column for the titles of its " +
                      std::to_string(table.rows.size()) + " rows");
  }
  throw FormatError("none of its " + std::to_string(table.rows.size()) + " rows has a title");
}

std::vector<TextMap> parseCsvWithHeader(std::string_view text, std::string_view separator) {
  std::vector<TextMap> maps;
  for (const CsvRow& row : parseCsvTable(text, separator).rows) maps.push_back(row.toMap());
  return maps;
}

}  // namespace ostrel
