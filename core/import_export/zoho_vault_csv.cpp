/*
 * Converts between Zoho Vault CSV and the import model. Reading has two row forms: the general one
 * takes login and password from columns, the other from labelled lines in the SecretData and
 * CustomData cells. Both gather leftovers as extra fields, so that values without a place of their
 * own stay on the item. Writing goes the other way with one row per block, putting labelled lines
 * into those same two cells.
 */
#include <algorithm>

#include "core/import_export/csv_reader.h"
#include "core/import_export/export_field_utils.h"
#include "core/import_export/foreign_formats.h"
#include "core/utils/text.h"

namespace ostrel {
namespace {

// Bank cards and generic blocks have names of their own here, tried before the names shared with
// other formats. A type known to neither becomes "Web Account".
std::string zohoSecretType(std::string_view blockType) {
  if (blockType == "bank_card") return "Payment Card";
  if (blockType == "generic") return "Secure Note";
  if (std::optional<std::string> shared = sharedForeignRecordType(blockType)) return *shared;
  return "Web Account";
}

// Older exports name the folder column "ChamberName" and separate its levels
// by line feeds ("Emails" above "Work").
std::vector<std::string> chamberPath(std::string_view text) {
  std::vector<std::string> parts;
  for (const std::string& level : splitText(text, "\n")) {
    std::string trimmed = utils::trimText(level);
    // Empty levels are dropped: "Emails", a blank line and "Work" give the path {"Emails",
    // "Work"}.
    if (!trimmed.empty()) parts.push_back(std::move(trimmed));
  }
  return parts;
}

// The secret's lines of one column; lines before the first label keep the column's name.
void addSecretLines(LabelValueMap& secret, const std::string& text, std::string_view column) {
  LabelledLines lines = readLabelledLines(text);
  if (!isBlankText(lines.leading)) secret.add(std::string(column), std::move(lines.leading));
  for (const auto& [label, value] : lines.fields.entries()) secret.add(label, value);
}

// Returns the column's name rather than its value, because the caller also needs the name to keep
// that column out of the leftover fields. An empty "User Name" beside a filled "Login" gives
// "Login".
std::optional<std::string_view> firstFilledColumn(const CsvRow& row, std::initializer_list<std::string_view> names) {
  for (std::string_view name : names) {
    if (const std::optional<std::string_view> found = row.find(name); found && !found->empty()) return name;
  }
  return std::nullopt;
}

}  // namespace

ImportedTree parseZohoVaultCsv(std::string_view text, std::string_view separator, bool general) {
  const CsvTable table = parseCsvTable(text, separator);
  auto column = [&](std::string_view first, std::string_view second) {
    // The header decides, not the cell: when the first name is present it is used for all rows,
    // even where its cell is empty.
    return std::string(table.hasColumn(first) || second.empty() ? first : second);
  };
  const std::string nameColumn = column("Password Name", "Secret Name");
  const std::string urlColumn = column("Password URL", "Secret URL");
  const std::string totpColumn = column("TOTP", "login_totp");
  const std::string folderColumn = column("Folder Name", "ChamberName");
  auto cell = [](const CsvRow& row, std::string_view name) { return row.cell(name); };
  // Columns with no place of their own ("Description" and any other) stay
  // on the item as fields; the flags are not values.
  const std::vector<std::string_view> read = {nameColumn, urlColumn, totpColumn,       folderColumn,
                                              "Notes",    "Tags",    "Classification", "Favorite"};
  std::vector<std::string_view> secretRead = read;
  secretRead.insert(secretRead.end(), {"SecretData", "CustomData"});
  // Worked out once, since the columns read in this form are the same for each row; the general
  // form picks its login column row by row.
  const std::vector<CsvTable::OtherColumn> secretOthers = table.otherColumns(secretRead);
  ImportedTree tree;
  for (const CsvRow& row : table.rows) {
    ImportedItem item;
    item.title = utils::trimText(cell(row, nameColumn));
    // A row without a name is skipped and not counted, which matters for the check after the loop.
    if (item.title.empty()) continue;
    item.path =
        folderColumn == "ChamberName" ? chamberPath(cell(row, folderColumn)) : splitFolderPath(cell(row, folderColumn));
    const std::string url = cell(row, urlColumn);
    const ForeignTotp totp = readForeignTotp(cell(row, totpColumn), totpColumn, tree.unusableTotpValues);
    const std::string notes = cell(row, "Notes");
    for (const std::string& tag : splitText(cell(row, "Tags"), ",")) {
      std::string trimmed = utils::trimText(tag);
      if (!trimmed.empty()) item.tags.push_back(std::move(trimmed));
    }
    if (general) {
      // The general form's login and password columns, under the names pickUsername and pickPassword know.
      const std::optional<std::string_view> loginColumn =
          firstFilledColumn(row, {"User Name", "Username", "username", "Login", "login", "Login Name"});
      const std::optional<std::string_view> passwordColumn =
          firstFilledColumn(row, {"Password", "password", "pass word", "passphrase"});
      // Only the columns used in this row are marked as read. If "User Name" and "Login" are both
      // filled, the first becomes the login and the second stays as an extra field.
      std::vector<std::string_view> rowRead = read;
      if (loginColumn) rowRead.push_back(*loginColumn);
      if (passwordColumn) rowRead.push_back(*passwordColumn);
      std::vector<ImportedField> others = table.otherColumnFields(row, rowRead);
      if (totp.kept) others.insert(others.begin(), *totp.kept);
      std::string login = loginColumn ? cell(row, *loginColumn) : std::string();
      std::string password = passwordColumn ? cell(row, *passwordColumn) : std::string();
      // The three-column export ("Secret Name", "Secret URL", "Notes") puts
      // the user name and the password in unnamed cells after its header.
      const std::vector<std::string_view> past = row.cellsPastHeader();
      for (std::size_t c = 0; c < past.size(); ++c) {
        // A blank cell is passed over but still counts as a position, so a password in the second
        // cell is recognised even when the first is empty.
        if (isBlankText(past[c])) continue;
        if (c == 0 && !loginColumn) {
          login = past[c];
        } else if (c == 1 && !passwordColumn) {
          password = past[c];
        } else {
          // The number is the cell's place in the row, counted from 1: with three header columns,
          // the third cell past them (c = 2) becomes "Column 6".
          others.push_back(recordField("Column " + std::to_string(table.header.size() + c + 1), std::string(past[c])));
        }
      }
      item.blocks.push_back(webSiteBlock({.notes = notes,
                                          .urls = {url},
                                          .login = login,
                                          .password = password,
                                          .totp = totp.uriView(),
                                          .extra = std::move(others)}));
      keepDistinctLabels(item.blocks);
      tree.items.push_back(std::move(item));
      continue;
    }
    std::vector<ImportedField> others = table.otherColumnFields(row, secretOthers);
    if (totp.kept) others.insert(others.begin(), *totp.kept);
    LabelValueMap secret;
    // Both cells go into one map, so the login, password or type may stand in either of them.
    addSecretLines(secret, cell(row, "SecretData"), "SecretData");
    addSecretLines(secret, cell(row, "CustomData"), "CustomData");
    std::string secretType = "Web Account";
    LabelValueMap entries;
    for (const auto& [label, value] : secret.entries()) {
      // The type steers the choice of block and is taken out of the entries, or it would show up
      // as a field. Without such a line the secret counts as a web account.
      if (label == "SecretType") {
        secretType = value;
      } else {
        entries.add(label, value);
      }
    }
    TextMap asMap;
    for (const auto& [label, value] : entries.entries()) asMap.emplace(label, value);
    const std::optional<std::string> login = pickUsername(asMap);
    const std::optional<std::string> password = pickPassword(asMap);
    const std::string blockType = ostrelBlockTypeForCategory(secretType);
    if (blockType == "web_site") {
      std::vector<ImportedField> extra;
      // The entries the login and password came from; any other of those
      // names that holds a value stays a field of its own.
      bool loginTaken = false;
      bool passwordTaken = false;
      for (const auto& [label, value] : entries.entries()) {
        const bool loginName = std::ranges::find(kPickUsernameKeys, label) != std::end(kPickUsernameKeys);
        const bool passwordName = std::ranges::find(kPickPasswordKeys, label) != std::end(kPickPasswordKeys);
        if (!loginName && !passwordName) {
          extra.push_back(recordField(label, value));
          continue;
        }
        // An empty login or password line carries nothing and is dropped, whereas other labels are
        // kept even when empty.
        if (value.empty()) continue;
        // A label found in both lists counts as a login name.
        bool& taken = loginName ? loginTaken : passwordTaken;
        // Matched by value, as the pick functions return no label. With "ann" picked as the login,
        // the first login-named entry holding "ann" is used up; a second one, equal or not,
        // becomes an extra field.
        if (!taken && value == (loginName ? login : password)) {
          taken = true;
          continue;
        }
        extra.push_back(recordField(label, value));
      }
      extra.insert(extra.end(), others.begin(), others.end());
      item.blocks.push_back(
          webSiteBlock({.notes = notes,
                        .urls = {url},
                        .login = login ? std::optional<std::string_view>(*login) : std::nullopt,
                        .password = password ? std::optional<std::string_view>(*password) : std::nullopt,
                        .totp = totp.uriView(),
                        .extra = std::move(extra)}));
    } else {
      std::vector<ImportedField> fields;
      for (const auto& [label, value] : entries.entries()) fields.push_back(recordField(label, value));
      // A record that is not a login still keeps its web address and code.
      if (!isBlankText(url)) fields.push_back({.label = "URL", .value = utils::trimText(url)});
      if (totp.uri) fields.push_back({.label = "TOTP", .value = *totp.uri, .kind = kImportFieldKindTotp});
      fields.insert(fields.end(), others.begin(), others.end());
      item.blocks.push_back(typedBlock(blockType, std::move(fields), secretType));
      // The notes get a generic block of their own after the typed one.
      if (!notes.empty()) item.blocks.push_back(genericBlock(notes));
    }
    keepDistinctLabels(item.blocks);
    tree.items.push_back(std::move(item));
  }
  // Runs after the loop because it needs the number of items read; rows skipped for want of a name
  // do not add to it.
  refuseWhenNothingRead(table, tree.items.size(), nameColumn);
  return tree;
}

std::string exportZohoVaultCsv(const std::vector<ImportedItem>& items) {
  std::string out =
      "\"Password Name\",\"Description\",\"Password URL\",\"SecretData\",\"Notes\",\"CustomData\",\"Tags\","
      "\"Classification\",\"Favorite\",\"TOTP\",\"Folder Name\"\n";
  for (const ImportedItem& item : items) {
    // Each block becomes a row that repeats the item's title, tags and folder, so an item with two
    // blocks gives two rows and one without blocks gives none.
    for (const ImportedBlock& block : item.blocks) {
      const bool web = block.type == "web_site";
      BlockFieldReader fields(block);
      // Fields with a column are taken first, so that rest() further down yields only what is left
      // and no value is written twice.
      const std::string notes = fields.take({"Notes"}).value_or("");
      LabelValueMap entries;
      std::vector<std::string> urls;
      std::string totp;
      // A login's secret data holds its user name and password; what has no
      // column goes to the custom data as "<label>:<value>" lines.
      LabelValueMap custom;
      if (web) {
        urls = fields.takeUrls();
        if (std::optional<std::string> login = fields.take({"Login"})) entries.add("User Name", *login);
        if (std::optional<std::string> password = fields.take({"Password"})) entries.add("Password", *password);
        totp = fields.takeTotp().value_or("");
        // The first address has its own column; the others are numbered from 2, so urls[1] is
        // written as "URL 2".
        for (std::size_t u = 1; u < urls.size(); ++u) custom.add("URL " + std::to_string(u + 1), urls[u]);
        for (const BlockFieldReader::Rest& rest : fields.rest()) {
          custom.add(exportLineLabel(rest.label), rest.field->value.view());
        }
      } else {
        // Other block types have no address or code column filled: their fields all go to the
        // secret data under their labels, and urls and totp stay empty.
        for (const BlockFieldReader::Rest& rest : fields.rest()) {
          entries.add(exportLineLabel(rest.label), rest.field->value.view());
        }
      }
      std::string customText;
      for (const auto& [label, value] : custom.entries()) {
        // The line feed goes between lines, so the cell neither starts nor ends with one because
        // of it.
        if (!customText.empty()) customText += "\n";
        customText += label + ":" + value;
      }
      // The order has to match the eleven header columns. The doubled comma leaves Description
      // empty, and "E" and "0" fill Classification and Favorite with the same values in each row.
      out += csvQuote(item.title) + ",," + csvQuote(urls.empty() ? "" : urls.front()) + "," +
             csvQuote(secretDataLines(zohoSecretType(block.type), entries)) + "," + csvQuote(notes) + "," +
             csvQuote(customText) + "," + csvQuote(joinTexts(item.tags, ",")) + ",E,0," + csvQuote(totp) + "," +
             csvQuote(joinTexts(item.path, "/")) + "\n";
    }
  }
  return out;
}

}  // namespace ostrel
