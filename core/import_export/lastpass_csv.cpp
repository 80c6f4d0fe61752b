#include "core/import_export/csv_reader.h"
#include "core/import_export/export_field_utils.h"
#include "core/import_export/foreign_formats.h"
#include "core/utils/text.h"

namespace ostrel {
namespace {

constexpr std::string_view kSecureNoteUrl = "http://sn";

std::string cellOf(const TextMap& row, std::string_view column) {
  auto it = row.find(column);
  return it == row.end() ? std::string() : it->second;
}

std::string valueOr(const LabelValueMap& map, std::string_view label) {
  const std::string* value = map.find(label);
  return value ? *value : std::string();
}

std::vector<ImportedBlock> secureNoteBlocks(const std::string& extra) {
  const LabelValueMap map = parseLabelValueLines(extra);
  std::string noteType;
  if (const std::string* t = map.find("NoteType")) {
    noteType = *t;
  } else if (const std::string* lower = map.find("notetype")) {
    noteType = *lower;
  }
  if (noteType.empty() || noteType == "Generic") return {genericBlock(extra)};
  const std::string typeName = noteType.starts_with("Custom_") ? noteType.substr(7) : noteType;
  const std::string blockType = ostrelBlockTypeForCategory(typeName);
  const std::string notes = valueOr(map, "Notes");
  std::vector<ImportedField> extraFields;
  for (const auto& [label, value] : map.entries()) {
    if (label == "NoteType" || label == "Notes") continue;
    extraFields.push_back({.label = label, .value = value});
  }
  if (blockType == "web_site") {
    return {webSiteBlock(
        {.notes = notes.empty() ? std::string_view(extra) : std::string_view(notes), .extra = extraFields})};
  }
  if (blockType == "bank_card") {
    std::vector<ImportedField> fields = {
        {.label = "Cardholder", .value = valueOr(map, "Name on Card")},
        {.label = "Number", .value = valueOr(map, "Number")},
        {.label = "CVV", .value = valueOr(map, "Security Code"), .hidden = true},
        {.label = "Expiry",
         .value = utils::trimText(valueOr(map, "Start Date") + " " + valueOr(map, "Expiration Date"))},
    };
    fields.insert(fields.end(), extraFields.begin(), extraFields.end());
    return {typedBlock("bank_card", std::move(fields))};
  }
  std::vector<ImportedBlock> blocks = {typedBlock(blockType, std::move(extraFields), typeName)};
  if (!notes.empty()) blocks.push_back(genericBlock(notes));
  return blocks;
}

std::string noteTypeForBlock(const ImportedBlock& block) {
  static const std::vector<std::pair<std::string_view, std::string_view>> kNoteTypes = {
      {"bank_card", "Credit Card"},
      {"bank_account", "Bank Account"},
      {"database", "Database"},
      {"identity_document", "Passport"},
      {"wifi", "Wi-Fi Password"},
      {"server", "Server"},
      {"s3", "S3"},
      {"email_account", "Email Account"},
      {"software_license", "Software License"},
      {"ssh_keys", "SSH Key"},
      {"address", "Address"}};
  for (const auto& [type, note] : kNoteTypes) {
    if (type == block.type) return std::string(note);
  }
  return "Generic";
}

std::string lastPassExtra(const ImportedBlock& block) {
  if (block.type == "generic") {
    const std::optional<std::string> notes = fieldByLabel(block, "Notes");
    if (notes && !notes->empty()) return *notes;
  }
  std::string out = "NoteType:" + noteTypeForBlock(block) + "\n";
  for (const ImportedField& field : block.fields) {
    if (utils::toLowerText(field.label) == "notes" || field.value.empty()) continue;
    out += field.label + ":" + field.value + "\n";
  }
  const std::optional<std::string> notes = fieldByLabel(block, "notes");
  if (notes && !notes->empty()) out += "Notes:" + *notes + "\n";
  while (!out.empty() && std::string_view(" \t\r\n\f\v").find(out.back()) != std::string_view::npos) out.pop_back();
  return out;
}

}  // namespace

ImportedTree parseLastPassCsv(std::string_view text, std::string_view separator) {
  ImportedTree tree;
  for (const TextMap& row : parseCsvWithHeader(text, separator)) {
    std::string name = utils::trimText(cellOf(row, "name"));
    if (name.empty()) continue;
    const std::string url = cellOf(row, "url");
    const std::string extra = cellOf(row, "extra");
    ImportedItem item;
    item.title = std::move(name);
    item.path = splitFolderPath(cellOf(row, "grouping"));
    if (url == kSecureNoteUrl) {
      item.blocks = secureNoteBlocks(extra);
    } else {
      const std::string login = cellOf(row, "username");
      const std::string password = cellOf(row, "password");
      const std::optional<std::string> totp = coerceTotpValue(cellOf(row, "totp"));
      item.blocks.push_back(webSiteBlock({.notes = extra,
                                          .urls = {url},
                                          .login = login,
                                          .password = password,
                                          .totp = totp ? std::optional<std::string_view>(*totp) : std::nullopt}));
    }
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
        const std::vector<std::string> urls = urlsFromBlock(block);
        cells = {urls.empty() ? std::string() : urls.front(),  fieldByLabel(block, "login").value_or(""),
                 fieldByLabel(block, "password").value_or(""), fieldByLabel(block, "totp").value_or(""),
                 fieldByLabel(block, "notes").value_or(""),    item.title};
      } else {
        std::string name = item.title;
        if (block.label && !block.label->empty()) name += " \u2014 " + *block.label;
        cells = {std::string(kSecureNoteUrl), "", "", "", lastPassExtra(block), name};
      }
      for (const std::string& cell : cells) out += csvQuote(cell) + ",";
      out += grouping + ",0\n";
    }
  }
  return out;
}

}  // namespace ostrel
