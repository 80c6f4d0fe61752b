#include <algorithm>

#include "core/import_export/csv_reader.h"
#include "core/import_export/export_field_utils.h"
#include "core/import_export/foreign_formats.h"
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
  for (ImportedField& field : extraFields) {
    const std::string_view label = field.label;
    if (label == "NoteType" || label == "Notes") continue;
    if (card && std::find(std::begin(kCardLines), std::end(kCardLines), label) != std::end(kCardLines)) continue;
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
  for (const BlockFieldReader::Rest& rest : fields.rest()) {
    out.append(rest.label).append(":").append(rest.field->value.view()).append("\n");
  }
  if (notes && !notes->empty()) out += "Notes:" + *notes + "\n";
  while (!out.empty() && std::string_view(" \t\r\n\f\v").find(out.back()) != std::string_view::npos) out.pop_back();
  return out;
}

void appendLine(std::string& text, std::string_view line) {
  if (!text.empty()) text += "\n";
  text += line;
}

}  // namespace

ImportedTree parseLastPassCsv(std::string_view text, std::string_view separator) {
  ImportedTree tree;
  const CsvTable table = parseCsvTable(text, separator);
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
