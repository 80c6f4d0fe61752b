#include <algorithm>

#include "core/errors.h"
#include "core/import_export/csv_reader.h"
#include "core/import_export/export_field_utils.h"
#include "core/import_export/foreign_formats.h"
#include "core/import_export/import_detect.h"
#include "core/utils/text.h"

namespace ostrel {
namespace {

constexpr std::string_view kSecureNoteUrl = "http://sn";

std::string valueOr(const LabelledFieldList& map, std::string_view label) {
  const ImportText* value = map.find(label);
  return value ? value->str() : std::string();
}

// LastPass writes an unset month and year as ",".
bool isUnsetMonthYear(std::string_view value) { return value.find_first_not_of(", \t") == std::string_view::npos; }

std::vector<ImportedBlock> secureNoteBlocks(std::string_view extra) {
  // "Notes:" comes last and takes the rest of the text, line feeds included.
  // Read straight into fields: a note of many lines is not copied again.
  BasicLabelledLines<LabelledFieldList> note = readLabelledFields(extra, "Notes");
  const LabelledFieldList& map = note.fields;
  std::string noteType;
  if (const ImportText* t = map.find("NoteType")) {
    noteType = *t;
  } else if (const ImportText* lower = map.find("notetype")) {
    noteType = *lower;
  }
  if (noteType.empty() || noteType == "Generic") return {genericBlock(extra)};
  const std::string typeName = noteType.starts_with("Custom_") ? noteType.substr(7) : noteType;
  const std::string blockType = ostrelBlockTypeForCategory(typeName);
  std::string notes = note.leading;
  if (note.rest) notes = notes.empty() ? *note.rest : notes + "\n" + *note.rest;
  const bool card = blockType == "bank_card";
  // Each value once: the lines a card block has a place for are not repeated.
  static constexpr std::string_view kCardLines[] = {"Name on Card", "Number", "Security Code", "Start Date",
                                                    "Expiration Date"};
  // The card's own lines, read before the list gives up its fields.
  std::vector<ImportedField> fields;
  if (card) {
    const std::string expiry = valueOr(map, "Expiration Date");
    fields = {
        {.label = "Cardholder", .value = valueOr(map, "Name on Card")},
        {.label = "Number", .value = valueOr(map, "Number")},
        {.label = "CVV", .value = valueOr(map, "Security Code"), .hidden = true},
        {.label = "Expiry", .value = isUnsetMonthYear(expiry) ? std::string() : expiry},
    };
    if (const std::string start = valueOr(map, "Start Date"); !isUnsetMonthYear(start)) {
      fields.push_back({.label = "Start Date", .value = start});
    }
  }
  std::vector<ImportedField> extraFields = std::move(note.fields).takeEntries();
  std::size_t kept = 0;
  // The first line of each name the card took; a line of that name again
  // holds a value of its own.
  bool cardLineTaken[std::size(kCardLines)] = {};
  bool typeTaken = false;
  for (ImportedField& field : extraFields) {
    const std::string_view label = field.label;
    if (label == "NoteType" && !typeTaken) {
      typeTaken = true;
      continue;
    }
    if (label == "Notes") continue;
    if (card) {
      const auto* line = std::find(std::begin(kCardLines), std::end(kCardLines), label);
      if (line != std::end(kCardLines) && !cardLineTaken[line - std::begin(kCardLines)]) {
        cardLineTaken[line - std::begin(kCardLines)] = true;
        continue;
      }
    }
    // As recordField marks them, in place.
    field.hidden = labelNamesSecret(field.label);
    field.multiline = field.value.find('\n') != std::string_view::npos;
    if (&extraFields[kept] != &field) extraFields[kept] = std::move(field);
    ++kept;
  }
  extraFields.erase(extraFields.begin() + static_cast<std::ptrdiff_t>(kept), extraFields.end());
  if (blockType == "web_site") {
    return {webSiteBlock(
        {.notes = notes.empty() ? std::string_view(extra) : std::string_view(notes), .extra = std::move(extraFields)})};
  }
  std::vector<ImportedBlock> blocks;
  if (card) {
    appendFields(fields, std::move(extraFields));
    blocks.push_back(typedBlock("bank_card", std::move(fields)));
  } else {
    blocks.push_back(typedBlock(blockType, std::move(extraFields), typeName));
  }
  if (!isBlankText(notes)) blocks.push_back(genericBlock(notes));
  return blocks;
}

std::string noteTypeForBlock(const ImportedBlock& block) {
  if (block.type == "bank_card") return "Credit Card";
  if (std::optional<std::string> shared = sharedForeignRecordType(block.type)) return *shared;
  return "Generic";
}

// A generic block is its notes alone only when it has nothing else; any
// other field becomes a "<label>:<value>" line of the note.
std::string lastPassExtra(const ImportedBlock& block) {
  BlockFieldReader fields(block);
  const std::optional<std::string> notes = fields.take({"Notes"});
  if (block.type == "generic" && notes && !notes->empty() && fields.rest().empty()) return *notes;
  std::string out = "NoteType:" + noteTypeForBlock(block) + "\n";
  if (block.type == "bank_card") {
    // A card's lines under LastPass's own names, which its reader (and
    // ours) give their places; the template's names come after the reader's.
    const std::pair<std::string_view, std::optional<std::string>> lines[] = {
        {"Name on Card", fields.take({"Cardholder", "Card Holder", "Name on Card"})},
        {"Type", fields.take({"Brand", "Type", "Provider"})},
        {"Number", fields.take({"Number", "Card Number"})},
        {"Security Code", fields.take({"CVV", "Security Code", "Security code (CVC/CVV)"})},
        {"Expiration Date", fields.take({"Expiry", "Expiry Date", "Expiration Date"})},
    };
    for (const auto& [label, value] : lines) {
      if (value && !value->empty()) out.append(label).append(":").append(*value).append("\n");
    }
  }
  for (const BlockFieldReader::Rest& rest : fields.rest()) {
    out.append(exportLineLabel(rest.label)).append(":").append(rest.field->value.view()).append("\n");
  }
  if (notes && !notes->empty()) out += "Notes:" + *notes + "\n";
  while (!out.empty() && std::string_view(" \t\r\n\f\v").find(out.back()) != std::string_view::npos) out.pop_back();
  return out;
}

void appendLine(std::string& text, std::string_view line) {
  if (!text.empty()) text += "\n";
  text += line;
}

bool isFavCell(std::string_view cell) { return cell == "0" || cell == "1"; }

std::string joinCells(const std::vector<std::string>& cells, std::size_t from, std::size_t to) {
  std::string out;
  for (std::size_t c = from; c < to; ++c) {
    if (c > from) out += ',';
    out += cells[c];
  }
  return out;
}

struct RepairedRows {
  std::string text;
  std::size_t leftOut = 0;
};

// LastPass writes a record without quotes when its notes span lines or its
// name holds a comma: such a record is split over several rows, or has a
// cell too many. The record is put back together the way the exporter broke
// it: it runs on until a row ends with the name, grouping and fav cells, the
// notes taking what lies between; a single row with cells to spare rejoins
// its name. A record that still does not add up is left out and counted.
// Nothing is changed (none) when every row has the header's width.
std::optional<RepairedRows> repairLastPassRows(std::string_view text, char separator) {
  std::string normalised = utils::trimText(text);
  const WipedOnExit wipedNormalised(normalised);
  if (normalised.find('\r') != std::string::npos) {
    std::string out;
    for (std::size_t i = 0; i < normalised.size(); ++i) {
      if (normalised[i] != '\r') {
        out += normalised[i];
      } else if (i + 1 >= normalised.size() || normalised[i + 1] != '\n') {
        out += '\n';
      }
    }
    normalised = std::move(out);
  }
  bool insideQuotes = false;
  std::vector<std::vector<std::string>> rows = readCsvRows(normalised, separator, &insideQuotes);
  std::vector<std::vector<std::string>> records;
  // The cells are the file's secrets, as the CSV reader's are.
  struct WipeCells {
    std::vector<std::vector<std::string>>& rows;
    ~WipeCells() {
      for (std::vector<std::string>& row : rows) {
        for (std::string& cell : row) secureWipe(cell.data(), cell.capacity());
      }
    }
  } wipeRows{rows}, wipeRecords{records};
  if (rows.size() < 2 || insideQuotes) return std::nullopt;
  std::vector<std::string> header;
  for (const std::string& name : rows.front()) header.push_back(utils::trimText(name));
  const std::size_t width = header.size();
  // The repair knows where the cells go only when the notes stand just
  // before name, grouping and fav at the end, as LastPass writes them.
  if (width < 5 || header[width - 4] != "extra" || header[width - 3] != "name" || header[width - 2] != "grouping" ||
      header[width - 1] != "fav") {
    return std::nullopt;
  }
  const std::size_t notesAt = width - 4;
  auto blank = [](const std::vector<std::string>& row) {
    return std::all_of(row.begin(), row.end(), [](const std::string& cell) { return isBlankText(cell); });
  };
  auto whole = [&](const std::vector<std::string>& row) { return row.size() == width && isFavCell(row.back()); };
  if (std::all_of(rows.begin() + 1, rows.end(), [&](const auto& row) { return row.size() == width || blank(row); })) {
    return std::nullopt;
  }
  RepairedRows repaired;
  for (std::size_t i = 1; i < rows.size();) {
    const std::vector<std::string>& row = rows[i];
    if (blank(row) || row.size() == width) {
      if (!blank(row)) records.push_back(row);
      ++i;
      continue;
    }
    if (row.size() > width && isFavCell(row.back())) {
      // One row with cells to spare: the name held the commas.
      std::vector<std::string> record(row.begin(), row.begin() + static_cast<std::ptrdiff_t>(notesAt + 1));
      record.push_back(joinCells(row, notesAt + 1, row.size() - 2));
      record.push_back(row[row.size() - 2]);
      record.push_back(row.back());
      records.push_back(std::move(record));
      ++i;
      continue;
    }
    // Notes over several lines: the line ends were inside the notes cell.
    std::vector<std::string> merged = row;
    std::size_t next = i + 1;
    while (!(merged.size() >= width && isFavCell(merged.back())) && next < rows.size() && !whole(rows[next])) {
      const std::vector<std::string>& more = rows[next++];
      merged.back() += "\n" + (more.empty() ? std::string() : more.front());
      merged.insert(merged.end(), more.begin() + (more.empty() ? 0 : 1), more.end());
    }
    if (merged.size() >= width && isFavCell(merged.back())) {
      std::vector<std::string> record(merged.begin(), merged.begin() + static_cast<std::ptrdiff_t>(notesAt));
      record.push_back(joinCells(merged, notesAt, merged.size() - 3));
      record.insert(record.end(), merged.end() - 3, merged.end());
      records.push_back(std::move(record));
    } else if (next >= rows.size()) {
      // Still short at the end of the file: the file was cut, as the CSV reader says of it.
      throw FormatError(std::string(kCsvCutShortPrefix) + "its last row has " + std::to_string(merged.size()) + " of " +
                        std::to_string(width) + " columns");
    } else {
      ++repaired.leftOut;
    }
    i = next;
  }
  auto quoted = [](std::string_view cell) {
    std::string out = "\"";
    for (char c : cell) out += c == '"' ? std::string("\"\"") : std::string(1, c);
    return out + "\"";
  };
  auto line = [&](const std::vector<std::string>& cells) {
    for (std::size_t c = 0; c < cells.size(); ++c) {
      if (c > 0) repaired.text += separator;
      repaired.text += quoted(cells[c]);
    }
    repaired.text += '\n';
  };
  line(header);
  for (const std::vector<std::string>& record : records) line(record);
  return repaired;
}

}  // namespace

ImportedTree parseLastPassCsv(std::string_view text, std::string_view separator) {
  ImportedTree tree;
  std::optional<RepairedRows> repaired = repairLastPassRows(text, separator.empty() ? ',' : separator.front());
  std::string none;
  const WipedOnExit wipedRepair(repaired ? repaired->text : none);
  const CsvTable table = parseCsvTable(repaired ? std::string_view(repaired->text) : text, separator);
  if (repaired) tree.leftOutRows = repaired->leftOut;
  // Worked out once: a table's rows all have its columns.
  const std::vector<CsvTable::OtherColumn> noteOthers = table.otherColumns({"url", "extra", "name", "grouping", "fav"});
  const std::vector<CsvTable::OtherColumn> siteOthers =
      table.otherColumns({"url", "username", "password", "totp", "extra", "name", "grouping", "fav"});
  for (const CsvRow& row : table.rows) {
    std::string name = utils::trimText(row.cell("name"));
    if (name.empty()) continue;
    const std::string url = row.cell("url");
    const std::string_view extra = row.find("extra").value_or("");
    ImportedItem item;
    item.title = std::move(name);
    item.path = splitFolderPath(row.cell("grouping"));
    if (url == kSecureNoteUrl) {
      item.blocks = secureNoteBlocks(extra);
      // A note has no place for a user name, password or code: they stay beside its fields.
      std::vector<ImportedField> others = table.otherColumnFields(row, noteOthers);
      std::vector<ImportedField>& into = item.blocks.front().fields;
      appendFields(into, std::move(others));
    } else {
      const std::string login = row.cell("username");
      const std::string password = row.cell("password");
      const ForeignTotp totp = readForeignTotp(row.cell("totp"), "totp", tree.unusableTotpValues);
      std::vector<ImportedField> extraFields = table.otherColumnFields(row, siteOthers);
      if (totp.kept) extraFields.insert(extraFields.begin(), *totp.kept);
      item.blocks.push_back(webSiteBlock({.notes = extra,
                                          .urls = {url},
                                          .login = login,
                                          .password = password,
                                          .totp = totp.uriView(),
                                          .extra = std::move(extraFields)}));
    }
    keepDistinctLabels(item.blocks);
    tree.items.push_back(std::move(item));
  }
  if (tree.items.empty() && tree.leftOutRows > 0) {
    throw FormatError("none of its " + std::to_string(tree.leftOutRows) + " rows could be read");
  }
  refuseWhenNothingRead(table, tree.items.size(), "name");
  return tree;
}

std::string exportLastPassCsv(const std::vector<ImportedItem>& items) {
  std::string out = "url,username,password,totp,extra,name,grouping,fav\n";
  for (const ImportedItem& item : items) {
    const std::string grouping = csvQuote(joinTexts(item.path, "\\"));
    for (const ImportedBlock& block : item.blocks) {
      std::vector<std::string> cells;
      if (block.type == "web_site") {
        BlockFieldReader fields(block);
        const std::vector<std::string> urls = fields.takeUrls();
        std::string login = fields.take({"Login"}).value_or("");
        std::string password = fields.take({"Password"}).value_or("");
        std::string totp = fields.takeTotp().value_or("");
        const std::optional<std::string> notes = fields.take({"Notes"});
        // A login has no column for further addresses or other fields: they
        // follow its notes as "<label>: <value>" lines.
        std::string extra = notes.value_or("");
        for (std::size_t u = 1; u < urls.size(); ++u)
          appendLine(extra, "URL " + std::to_string(u + 1) + ": " + urls[u]);
        if (const std::string lines = fields.restLines(); !lines.empty()) appendLine(extra, lines);
        cells = {urls.empty() ? std::string() : urls.front(),
                 std::move(login),
                 std::move(password),
                 std::move(totp),
                 std::move(extra),
                 item.title};
      } else {
        std::string name = item.title;
        if (const std::optional<std::string_view> label = blockLabelRole(block); label && !label->empty()) {
          name += " \u2014 " + std::string(*label);
        }
        cells = {std::string(kSecureNoteUrl), "", "", "", lastPassExtra(block), name};
      }
      for (const std::string& cell : cells) out += csvQuote(cell) + ",";
      out += grouping + ",0\n";
    }
  }
  return out;
}

}  // namespace ostrel
