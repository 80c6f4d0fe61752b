#pragma once

// The CSV reading every CSV-based import shares (RFC 4180 with a chosen
// separator): quoted cells may hold separators, quotes and line ends; quoting
// that is malformed never makes reading fail.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/import_export/import_model.h"

namespace ostrel {

struct CsvTable;
// How quotes inside a quoted cell are written: doubled (RFC 4180), or also
// as \" with \\ for a backslash, as some exporters write them.
enum class CsvQuoting { doubled, backslashEscaped };
CsvTable parseCsvTable(std::string_view text, std::string_view separator, CsvQuoting quoting = CsvQuoting::doubled);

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
                                                  bool* endsInsideQuotes = nullptr,
                                                  CsvQuoting quoting = CsvQuoting::doubled);

// Rows as maps from header name to cell, in row order (the import readers'
// reading: trimmed text, line ends made "\n", blank rows skipped). A text
// that ends inside a quoted cell, or whose last row stops short of the
// header's named columns while the row before it reaches further, is cut
// short: FormatError starting with kCsvCutShortPrefix, nothing read.
std::vector<TextMap> parseCsvWithHeader(std::string_view text, std::string_view separator);

// The cells of one row, held as one text and the end of each cell in it.
class CsvCells {
 public:
  CsvCells() = default;
  CsvCells(CsvCells&&) noexcept = default;
  CsvCells& operator=(CsvCells&& other) noexcept {
    wipe();
    text_ = std::move(other.text_);
    ends_ = std::move(other.ends_);
    return *this;
  }
  // Cells hold the file's secrets: wiped when let go.
  ~CsvCells() { wipe(); }
  std::size_t size() const noexcept { return ends_.size(); }
  // The cell's text; empty past the last cell.
  std::string_view at(std::size_t index) const noexcept {
    if (index >= ends_.size()) return {};
    const std::size_t begin = index == 0 ? 0 : ends_[index - 1];
    return std::string_view(text_).substr(begin, ends_[index] - begin);
  }
  // Drops cells past `count`, or adds empty ones up to it.
  void resize(std::size_t count);
  // Building a row: the bytes of its cell, then the cell's end.
  void append(std::string_view bytes) { text_.append(bytes); }
  void endCell() { ends_.push_back(static_cast<std::uint32_t>(text_.size())); }
  // Text not yet ended as a cell.
  bool hasOpenText() const noexcept { return text_.size() > (ends_.empty() ? 0 : ends_.back()); }
  void reserve(std::size_t cells, std::size_t bytes) {
    ends_.reserve(cells);
    text_.reserve(bytes);
  }
  std::size_t bytes() const noexcept { return text_.size(); }

 private:
  void wipe() noexcept;

  std::string text_;
  std::vector<std::uint32_t> ends_;
};

// One row of a table: its cells found by column name through the table's
// header, which every row shares rather than copying its names.
class CsvRow {
 public:
  // The cell of the column (of the last column of that name), or none when
  // the header names no such column.
  std::optional<std::string_view> find(std::string_view column) const;
  // The cell, or an empty text when the header names no such column.
  std::string cell(std::string_view column) const;
  // The cell of a header column; empty past the header.
  std::string_view at(std::size_t index) const { return index < width_ ? cells_.at(index) : std::string_view(); }
  // The cells past the header's columns, which some exports fill with
  // values of their own.
  std::vector<std::string_view> cellsPastHeader() const;
  // Column name to cell, for code that wants a map.
  TextMap toMap() const;

 private:
  friend CsvTable parseCsvTable(std::string_view, std::string_view, CsvQuoting);
  using Columns = std::map<std::string, std::size_t, std::less<>>;
  std::shared_ptr<const Columns> columns_;
  CsvCells cells_;  // one per header column, then any past it
  std::size_t width_ = 0;
};

struct CsvTable {
  std::vector<std::string> header;  // trimmed names
  std::vector<CsvRow> rows;
  bool hasColumn(std::string_view name) const;
  // The columns whose cells a reader keeps as plain fields, in header order:
  // those not in `read`, the earlier columns of a name in `read` that the
  // header repeats (the reader takes the last), and those without a name
  // ("Column <n>", n counted from 1). Each column keeps its own cells.
  // Worked out once per table.
  struct OtherColumn {
    std::size_t index;
    bool secret;       // the name names a secret: its cells are hidden
    ImportText label;  // made once, shared by the fields of every row
  };
  std::vector<OtherColumn> otherColumns(const std::vector<std::string_view>& read) const;
  // The row's non-blank cells of those columns as plain fields (hidden when
  // the column names a secret), so a column the reader has no place for
  // still reaches the item.
  std::vector<ImportedField> otherColumnFields(const CsvRow& row, const std::vector<OtherColumn>& columns) const;
  std::vector<ImportedField> otherColumnFields(const CsvRow& row, const std::vector<std::string_view>& read) const;
};

// A reader that met rows and made no item says why rather than import
// nothing: FormatError naming the missing title column, or the count of
// rows without a title.
void refuseWhenNothingRead(const CsvTable& table, std::size_t items, std::string_view titleColumn);

}  // namespace ostrel
