/*
 * Converts between Bitwarden's exports (JSON, CSV, or a zip holding JSON and attachments) and the
 * program's own tree of items, blocks and fields. On the way in, the zip reader gathers
 * attachments and hands over to the JSON reader, which settles each item's title and path and then
 * builds its blocks by item type; the CSV reader makes one block per row. On the way out, every
 * block becomes at most one cipher, and whatever fields its known keys did not take follow as
 * custom fields. One counter in the tree collects unusable one-time-password values across all
 * items.
 */
#include <algorithm>
#include <boost/json.hpp>
#include <chrono>
#include <cstdio>
#include <map>

#include "core/errors.h"
#include "core/import_export/csv_reader.h"
#include "core/import_export/export_field_utils.h"
#include "core/import_export/foreign_formats.h"
#include "core/import_export/foreign_json_text.h"
#include "core/import_export/import_detect.h"
#include "core/import_export/zip_archive.h"
#include "core/utils/json_access.h"
#include "core/utils/json_pretty.h"
#include "core/utils/json_text_form.h"
#include "core/utils/text.h"

namespace ostrel {
namespace {

namespace json = boost::json;
using namespace foreign_json;

// Reads a whole number that may also be written as text, so "3" counts as 3. An absent value, true
// or false, and text that is no number all give the fallback.
std::int64_t integerOr(const json::value* value, std::int64_t fallback) {
  if (!value) return fallback;
  if (value->is_int64()) return value->get_int64();
  // A value above the int64 maximum wraps to a negative number; as an item type that matches no
  // case and lands in the default branch of itemBlocks.
  if (value->is_uint64()) return static_cast<std::int64_t>(value->get_uint64());
  if (value->is_bool()) return fallback;
  if (const std::optional<long long> parsed = parseDecimalInteger(plainText(value))) return *parsed;
  return fallback;
}

// Collects the item's custom fields in file order, then its old passwords as one last field. The
// result goes into the item's first block, whatever its type.
std::vector<ImportedField> customFields(const json::object& item) {
  std::vector<ImportedField> fields;
  if (const json::array* list = listOrAbsent(item, "fields")) {
    // Room for the few fields the item's block puts before these.
    fields.reserve(list->size() + 8);
    for (const json::value& entry : *list) {
      const json::object* field = entry.if_object();
      if (!field) continue;
      const json::value* type = member(*field, "type");
      // A missing type counts as 0, a plain text field; 1 marks a hidden one.
      const std::int64_t kind = type && type->is_int64() ? type->get_int64() : 0;
      // Type 3 is Bitwarden's linked field, which points at another value of the item instead of
      // holding one, so there is nothing to keep.
      if (kind == 3) continue;
      fields.push_back({.label = plainText(member(*field, "name")),
                        .value = plainText(member(*field, "value")),
                        .hidden = kind == 1});
    }
  }
  const json::value* history = member(item, "passwordHistory");
  if (history && history->is_array() && !history->get_array().empty()) {
    // Old passwords are joined one per line in list order, so "a" and "b" become a two-line value.
    // Entries without a password are left out, and if none remains no field is added.
    std::vector<std::string> lines;
    for (const json::value& entry : history->get_array()) {
      if (const json::object* e = entry.if_object()) {
        std::string password = literalText(member(*e, "password"));
        if (!password.empty()) lines.push_back(std::move(password));
      }
    }
    const std::string text = joinTexts(lines, "\n");
    // Old passwords are secrets too.
    if (!text.empty())
      fields.push_back({.label = "Password history", .value = text, .hidden = true, .multiline = true});
  }
  return fields;
}

// Turns one item into blocks: the first holds the typed data with the custom fields after it, and
// a login adds one block per passkey. Notes are placed here just for logins, secure notes and
// unknown types; the caller adds them for types 3 to 5, so a new type must be settled in both
// places. unusableTotp refers to the tree's counter, which runs on from item to item.
std::vector<ImportedBlock> itemBlocks(const json::object& item, std::int64_t type,
                                      const std::optional<std::string>& notes, std::vector<ImportedField> extra,
                                      std::size_t& unusableTotp) {
  // Keeps absent notes distinct from empty ones. The view points into the caller's string and must
  // not outlive it.
  const std::optional<std::string_view> notesView = notes ? std::optional<std::string_view>(*notes) : std::nullopt;
  std::vector<ImportedBlock> blocks;
  switch (type) {
    case 1: {
      const json::object* login = objectOrAbsent(item, "login");
      // The empty object stands in for a missing login, so the lookups below need no null checks;
      // the item still becomes a web site block.
      const json::object& l = login ? *login : emptyObject();
      std::vector<std::string> urls;
      if (const json::array* uris = listOrAbsent(l, "uris")) {
        for (const json::value& u : *uris) {
          const json::object* uri = u.if_object();
          if (!uri) continue;
          const json::value* text = member(*uri, "uri");
          if (text && !text->is_null()) urls.push_back(plainText(text));
        }
      }
      // These strings are named because the block builder is given views of them; views of
      // temporaries would dangle before the call.
      const std::optional<std::string> username = optionalText(member(l, "username"));
      const std::optional<std::string> password = optionalText(member(l, "password"));
      const std::optional<std::string> totpText = optionalText(member(l, "totp"));
      const ForeignTotp totp = readForeignTotp(totpText, "totp", unusableTotp);
      // A one-time-password value that comes back as a field goes to the front, ahead of the
      // custom fields. This must happen before extra is moved into the block.
      if (totp.kept) extra.insert(extra.begin(), *totp.kept);
      // Takes its argument by reference so that the view points at the named string and not at a
      // copy that ends with the lambda.
      auto view = [](const std::optional<std::string>& s) {
        return s ? std::optional<std::string_view>(*s) : std::nullopt;
      };
      blocks.push_back(webSiteBlock({.notes = notesView,
                                     .urls = urls,
                                     .login = view(username),
                                     .password = view(password),
                                     .totp = totp.uriView(),
                                     .extra = std::move(extra)}));
      // Each passkey gets a block of its own after the web site block, with every JSON key as a
      // label, so keys this reader does not know are kept too.
      if (const json::array* passkeys = listOrAbsent(l, "fido2Credentials")) {
        for (const json::value& p : *passkeys) {
          const json::object* passkey = p.if_object();
          if (!passkey) continue;
          std::vector<ImportedField> fields;
          for (const auto& [key, value] : *passkey) {
            // The private key is a secret: shown masked like a password.
            fields.push_back({.label = std::string(key), .value = literalText(&value), .hidden = key == "keyValue"});
          }
          blocks.push_back(typedBlock("generic", std::move(fields), "Passkey"));
        }
      }
      break;
    }
    case 2:
      // A secure note's text is the block's main content: missing notes are passed as empty text,
      // where the default branch passes them as absent. The temporary string lasts until the call
      // has returned.
      blocks.push_back(genericBlock(notes.value_or(""), std::nullopt, std::move(extra)));
      break;
    case 3: {
      const json::object* card = objectOrAbsent(item, "card");
      const json::object& c = card ? *card : emptyObject();
      // All five fields are written even when the card lacks them. Month "4" and year "2027"
      // become "4/2027", which expiryParts splits again on export. The labels are among those
      // blockToCipher looks for, so a renamed label must be changed there as well.
      std::vector<ImportedField> fields = {
          {.label = "Cardholder", .value = plainText(member(c, "cardholderName"))},
          {.label = "Brand", .value = plainText(member(c, "brand"))},
          {.label = "Number", .value = plainText(member(c, "number"))},
          {.label = "Expiry", .value = plainText(member(c, "expMonth")) + "/" + plainText(member(c, "expYear"))},
          {.label = "CVV", .value = plainText(member(c, "code")), .hidden = true},
      };
      fields.insert(fields.end(), extra.begin(), extra.end());
      blocks.push_back(typedBlock("bank_card", std::move(fields)));
      break;
    }
    case 4: {
      const json::object* identity = objectOrAbsent(item, "identity");
      std::vector<ImportedField> fields;
      if (identity) {
        // The JSON keys themselves serve as labels, in file order, and empty values are dropped,
        // unlike the fixed fields of a card.
        for (const auto& [key, value] : *identity) {
          std::string text = plainText(&value);
          if (!text.empty()) fields.push_back({.label = std::string(key), .value = std::move(text)});
        }
      }
      fields.insert(fields.end(), extra.begin(), extra.end());
      blocks.push_back(typedBlock("address", std::move(fields)));
      break;
    }
    case 5: {
      const json::object* key = objectOrAbsent(item, "sshKey");
      const json::object& k = key ? *key : emptyObject();
      // blockToCipher takes these three fields back by exactly these labels; under another name
      // they would leave as custom fields instead of parts of the key.
      std::vector<ImportedField> fields = {
          // A private key is a secret, whatever the source.
          {.label = "Private Key", .value = plainText(member(k, "privateKey")), .hidden = true, .multiline = true},
          {.label = "Public Key", .value = plainText(member(k, "publicKey")), .multiline = true},
          {.label = "Fingerprint", .value = plainText(member(k, "keyFingerprint"))},
      };
      fields.insert(fields.end(), extra.begin(), extra.end());
      blocks.push_back(typedBlock("ssh_keys", std::move(fields)));
      break;
    }
    default:
      // An unknown type keeps its notes and custom fields in a generic block, so the item still
      // arrives.
      blocks.push_back(genericBlock(notesView, std::nullopt, std::move(extra)));
      break;
  }
  return blocks;
}

}  // namespace

// A caller that already holds the parsed document can go straight to parseBitwardenJsonDocument.
ImportedTree parseBitwardenJson(std::string_view text, const BitwardenAttachments& attachments) {
  return parseBitwardenJsonDocument(parseDocument(text), attachments);
}

// Reads folders or collections first, because items refer to them by id, then the items in file
// order. Throws FormatError for a root that is no object, an encrypted export, or a list whose
// items all lack a name; a file without an item list gives an empty tree.
ImportedTree parseBitwardenJsonDocument(const json::value& root, const BitwardenAttachments& attachments) {
  const json::object* object = root.if_object();
  if (!object) throw FormatError("invalid JSON: the root is not an object");
  // Checked before anything else is read. A missing flag, or one that is not the boolean true,
  // counts as not encrypted.
  if (const json::value* encrypted = member(*object, "encrypted");
      encrypted && encrypted->is_bool() && encrypted->get_bool()) {
    throw FormatError(std::string(kEncryptedBitwardenMessage));
  }
  std::map<std::string, std::string> folders;
  if (const json::array* list = listOrAbsent(*object, "folders")) {
    for (const json::value& entry : *list) {
      if (const json::object* folder = entry.if_object()) {
        // If two folders share an id, the later one replaces the earlier.
        folders[literalText(member(*folder, "id"))] = literalText(member(*folder, "name"));
      }
    }
  }
  // An organisation's export groups its items by collection and has no
  // folders: each item goes to the folder path of its first collection, as
  // the CSV export of the same vault places it.
  std::map<std::string, std::string> collections;
  // A single folder entry is enough to leave collections unread, so an item's path comes from one
  // source or the other and the two lookups below never compete.
  if (folders.empty()) {
    if (const json::array* list = listOrAbsent(*object, "collections")) {
      for (const json::value& entry : *list) {
        if (const json::object* collection = entry.if_object()) {
          collections[literalText(member(*collection, "id"))] = literalText(member(*collection, "name"));
        }
      }
    }
  }
  ImportedTree tree;
  const json::array* items = listOrAbsent(*object, "items");
  // No item list is not an error here, unlike a list in which no item has a name.
  if (!items) return tree;
  for (const json::value& entry : *items) {
    const json::object* item = entry.if_object();
    if (!item) continue;
    ImportedItem out;
    out.title = utils::trimText(plainText(member(*item, "name")));
    // A title of blanks alone is empty after trimming, and the item is skipped; the check after
    // the loop reports the case where this happens to all of them.
    if (out.title.empty()) continue;
    // An id that matches no folder leaves the path empty, and the item is kept without a folder.
    if (const std::optional<std::string> folderId = optionalText(member(*item, "folderId"))) {
      if (auto found = folders.find(*folderId); found != folders.end()) out.path = splitFolderPath(found->second);
    }
    if (!collections.empty()) {
      if (const json::array* ids = listOrAbsent(*item, "collectionIds"); ids && !ids->empty()) {
        const json::value& first = ids->front();
        if (auto found = collections.find(literalText(&first)); found != collections.end()) {
          out.path = splitFolderPath(found->second);
        }
      }
    }
    const std::optional<std::string> notes = optionalText(member(*item, "notes"));
    // An item without a usable type is read as a login, type 1.
    const std::int64_t type = integerOr(member(*item, "type"), 1);
    out.blocks = itemBlocks(*item, type, notes, customFields(*item), tree.unusableTotpValues);
    if (auto found = attachments.find(plainText(member(*item, "id"))); found != attachments.end()) {
      for (const auto& [key, bytes] : found->second) {
        std::string name = key;
        // Cuts the name down to its last part at either kind of slash, so "sub/key.txt" becomes
        // "key.txt". A name that ends in a slash has nothing left and is skipped.
        if (const std::size_t cut = name.find_last_of("/\\"); cut != std::string::npos) name = name.substr(cut + 1);
        if (name.empty()) continue;
        out.files.push_back({.name = std::move(name), .path = std::nullopt, .bytes = bytes});
      }
    }
    // Cards, identities and keys carry their notes only here; the writer
    // would drop them beside blocks, so they go into a block of their own.
    if (type >= 3 && type <= 5 && notes && !isBlankText(*notes)) out.blocks.push_back(genericBlock(*notes));
    // A secure note's text already is the content of its block, so setting it here as well would
    // hold it twice.
    if (type != 2) out.notes = notes;
    // Runs once the block list is complete, after the separate notes block may have joined it.
    keepDistinctLabels(out.blocks);
    tree.items.push_back(std::move(out));
  }
  // Items the file holds, none of them named: said, not imported as nothing.
  const std::size_t records = static_cast<std::size_t>(
      std::count_if(items->begin(), items->end(), [](const json::value& entry) { return entry.is_object(); }));
  // Three items with blank names give "none of its 3 items has a name". An empty list, or one
  // without any objects, has no records and passes as an empty tree.
  if (tree.items.empty() && records > 0) {
    throw FormatError("none of its " + std::to_string(records) + " items has a name");
  }
  return tree;
}

// Makes one item with one block from each named row: a generic block for the type "note", a web
// site block for every other type.
ImportedTree parseBitwardenCsv(std::string_view text, std::string_view separator) {
  const CsvTable table = parseCsvTable(text, separator);
  // Tells the two layouts apart: with a folder column the path comes from it, otherwise from the
  // collections column.
  const bool hasFolder = table.hasColumn("folder");
  const bool hasType = table.hasColumn("type");
  ImportedTree tree;
  auto cell = [](const CsvRow& row, std::string_view column) { return row.cell(column); };
  // Columns this reader has no place for stay on the item; the flags are not values.
  const std::vector<CsvTable::OtherColumn> otherColumns =
      table.otherColumns({"folder", "collections", "type", "name", "notes", "fields", "login_uri", "login_username",
                          "login_password", "login_totp", "favorite", "reprompt"});
  for (const CsvRow& row : table.rows) {
    ImportedItem item;
    item.title = utils::trimText(cell(row, "name"));
    if (item.title.empty()) continue;
    item.path = splitFolderPath(cell(row, hasFolder ? "folder" : "collections"));
    // A table without a type column is read as logins. Lower case lets "Note" match "note" below.
    const std::string type = hasType ? utils::toLowerText(cell(row, "type")) : "login";
    std::vector<ImportedField> extra;
    for (const std::string& line : splitText(cell(row, "fields"), "\n")) {
      // The first colon alone separates label from value, so "Hint: a:b" gives the label "Hint"
      // and the value "a:b".
      const std::size_t colon = line.find(':');
      if (colon == std::string::npos) {
        // A value over several lines: the line belongs to the field before it.
        if (isBlankText(line)) continue;
        // A line without a colon at the very start has no field to join, so one labelled "fields"
        // is opened for it.
        if (extra.empty()) extra.push_back({.label = "fields", .value = {}});
        ImportedField& into = extra.back();
        // "Address: Main Street" followed by "Floor 2" becomes one value of two lines. The line
        // break is added just when there is text before it, so a value that starts on the second
        // line gets no blank first line.
        into.value += (into.value.empty() ? "" : "\n") + utils::trimText(line);
        into.multiline = into.value.find('\n') != std::string::npos;
        continue;
      }
      extra.push_back(
          {.label = utils::trimText(line.substr(0, colon)), .value = utils::trimText(line.substr(colon + 1))});
    }
    const std::string notes = cell(row, "notes");
    std::vector<ImportedField> others = table.otherColumnFields(row, otherColumns);
    if (hasFolder) {
      if (const std::optional<std::string_view> collections = row.find("collections");
          collections && !isBlankText(*collections)) {
        // Here the path came from the folder column, so the collections text would be lost if it
        // were not kept as a field.
        others.insert(others.begin(), {.label = "collections", .value = std::string(*collections)});
      }
    }
    if (type == "note") {
      appendFields(extra, std::move(others));
      item.blocks.push_back(genericBlock(notes, std::nullopt, std::move(extra)));
    } else {
      const std::string login = cell(row, "login_username");
      const std::string password = cell(row, "login_password");
      const ForeignTotp totp = readForeignTotp(cell(row, "login_totp"), "login_totp", tree.unusableTotpValues);
      // Gives the order one-time-password field, custom fields, other columns; extra is complete
      // before it is moved into the block.
      if (totp.kept) extra.insert(extra.begin(), *totp.kept);
      appendFields(extra, std::move(others));
      item.blocks.push_back(webSiteBlock({.notes = notes,
                                          .urls = {cell(row, "login_uri")},
                                          .login = login,
                                          .password = password,
                                          .totp = totp.uriView(),
                                          .extra = std::move(extra)}));
    }
    keepDistinctLabels(item.blocks);
    tree.items.push_back(std::move(item));
  }
  // Has to follow the loop, since it needs the number of items that were read.
  refuseWhenNothingRead(table, tree.items.size(), "name");
  return tree;
}

// Finds the export first, then gathers the other files by item id, and parses last. An archive
// without a .json file gives an empty tree.
ImportedTree parseBitwardenZip(ByteView archive) {
  std::vector<ZipEntry> entries = readZipArchive(archive);
  // Points into entries, so that vector must not grow or be reordered before the export is parsed
  // at the end.
  const ZipEntry* exportEntry = nullptr;
  for (const ZipEntry& entry : entries) {
    if (!entry.isDirectory && entry.name.ends_with(".json")) {
      exportEntry = &entry;
      break;
    }
  }
  if (!exportEntry) return {};
  BitwardenAttachments attachments;
  for (ZipEntry& entry : entries) {
    // Passing over .json entries also keeps the export's own bytes in place, because the loop
    // moves the bytes out of each entry it stores.
    if (entry.isDirectory || entry.name.ends_with(".json")) continue;
    std::vector<std::string> parts = splitText(entry.name, "/");
    // Real exports put files under "attachments/<cipher id>/...".
    if (parts.size() > 2 && parts.front() == "attachments") parts.erase(parts.begin());
    // "attachments/ab12/sub/key.txt" is stored under the key "ab12" with the name "sub/key.txt". A
    // file outside any folder gets the empty key.
    const std::string key = parts.size() > 1 ? parts.front() : std::string();
    // Held under the path below the item's folder: two files of one name in
    // folders of their own are two attachments (each keeps its base name).
    const std::string name =
        parts.size() > 1 ? joinTexts(std::vector<std::string>(parts.begin() + 1, parts.end()), "/") : parts.back();
    attachments[key][name] = std::move(entry.bytes);
  }
  // Comes after the loop because items look up their files while they are being read.
  return parseBitwardenJson(decodeUtf8Strict(exportEntry->bytes), attachments);
}

namespace {

// An absent value becomes JSON null, while an empty text stays an empty text.
json::value textOrNull(const std::optional<std::string>& value) {
  return value ? json::value(json::string(*value)) : json::value(nullptr);
}

// Month and year of "12/27" or "03/2031" (a two-digit year gains "20").
std::pair<std::optional<std::string>, std::optional<std::string>> expiryParts(const std::optional<std::string>& value) {
  if (!value) return {};
  const std::vector<std::string> parts = splitText(*value, "/");
  std::optional<std::string> month = utils::trimText(parts[0]);
  // "12" alone gives a month and no year. With a slash, "12/27" gives "2027" and "4/2027" keeps
  // its year, since just two-character years are extended.
  if (parts.size() < 2) return {month, std::nullopt};
  std::string y = utils::trimText(parts[1]);
  return {month, y.size() == 2 ? "20" + y : y};
}

// Writes each field not yet taken as a "label: value" line. The result depends on the take calls
// made before it on the same reader.
std::string allFieldsText(const BlockFieldReader& fields) {
  std::vector<std::string> lines;
  for (const BlockFieldReader::Rest& rest : fields.rest()) {
    lines.push_back(std::string(rest.label) + ": " + rest.field->value.str());
  }
  return joinTexts(lines, "\n");
}

// The fields no key of the cipher took, as its custom fields: hidden ones
// as hidden fields (type 1), the rest as text (type 0).
json::array customFieldsOf(const BlockFieldReader& fields) {
  // Call this after the last take: a field still untaken would appear here and again under its own
  // key.
  json::array out;
  for (const BlockFieldReader::Rest& rest : fields.rest()) {
    out.push_back(json::object{{"name", rest.label},
                               {"value", rest.field->value.view()},
                               {"type", rest.field->hidden ? 1 : 0},
                               {"linkedId", nullptr}});
  }
  return out;
}

// Numbers the ciphers of one export. It is handed on by reference, as a copy would give out the
// same ids again.
class CipherIds {
 public:
  explicit CipherIds(std::int64_t micros) : next_(micros) {}
  // Consecutive numbers from the export time: no two ciphers share an id.
  std::string next() {
    char buffer[64];
    // The remainder stays below 2^48 - 1, so it fits the twelve hex digits of the last group. A
    // start of 255 gives an id ending in 0000000000ff, and the next one ends in 000000000100.
    const auto value = static_cast<unsigned long long>(next_++ % 281474976710655LL);
    std::snprintf(buffer, sizeof buffer, "00000000-0000-4000-8000-%012llx", value);
    return buffer;
  }

 private:
  std::int64_t next_;
};

// Writes one block as a cipher of the matching type. Known labels are taken first and the
// remainder becomes custom fields, so the order of these steps matters. Returns none for a generic
// block without any text, which the caller then leaves out.
std::optional<json::object> blockToCipher(const ImportedItem& item, const ImportedBlock& block,
                                          const json::value& folderId, CipherIds& ids) {
  json::object cipher;
  BlockFieldReader fields(block);
  // Taken before the type is looked at, so notes do not turn up among the custom fields of any
  // cipher. Empty notes are written as null.
  const std::optional<std::string> notesField = fields.take({"Notes"});
  const json::value notes =
      notesField && !notesField->empty() ? json::value(json::string(*notesField)) : json::value(nullptr);
  // Called once the block is sure to be written, because it uses up an id. It also puts the shared
  // keys at the front, as Boost.JSON objects keep the order of insertion.
  auto head = [&](int type) {
    cipher["id"] = ids.next();
    cipher["folderId"] = folderId;
    cipher["type"] = type;
    cipher["name"] = item.title;
  };
  // Template names (the English ones of the vault's own blocks) after the
  // labels the import readers give.
  if (block.type == "web_site") {
    head(1);
    cipher["notes"] = notes;
    cipher["favorite"] = false;
    json::array uris;
    for (const std::string& url : fields.takeUrls()) uris.push_back(json::object{{"match", nullptr}, {"uri", url}});
    json::value username = textOrNull(fields.take({"Login"}));
    json::value password = textOrNull(fields.take({"Password"}));
    json::value totp = textOrNull(fields.takeTotp());
    cipher["login"] = json::object{{"uris", std::move(uris)},
                                   {"username", std::move(username)},
                                   {"password", std::move(password)},
                                   {"totp", std::move(totp)}};
  } else if (block.type == "bank_card") {
    head(3);
    cipher["notes"] = notes;
    json::value holder = textOrNull(fields.take({"Cardholder", "Card Holder", "Name on Card"}));
    json::value number = textOrNull(fields.take({"Number", "Card Number"}));
    json::value brand = textOrNull(fields.take({"Brand", "Provider"}));
    // Two values come out of one field: "4/2027" gives expMonth "4" and expYear "2027", and a
    // block without an expiry gives null for both.
    const auto [month, year] = expiryParts(fields.take({"Expiry", "Expiry Date", "Expiration Date"}));
    json::value code = textOrNull(fields.take({"CVV", "Security Code", "Security code (CVC/CVV)"}));
    cipher["card"] =
        json::object{{"cardholderName", std::move(holder)}, {"number", std::move(number)}, {"brand", std::move(brand)},
                     {"expMonth", textOrNull(month)},       {"expYear", textOrNull(year)}, {"code", std::move(code)}};
  } else if (block.type == "address") {
    head(4);
    cipher["notes"] = notes;
    // Taken in the order of the keys, as the fields are written.
    json::object identity;
    identity["firstName"] = textOrNull(fields.take({"First Name"}));
    identity["lastName"] = textOrNull(fields.take({"Last Name"}));
    identity["email"] = textOrNull(fields.take({"Email"}));
    identity["phone"] = textOrNull(fields.take({"Phone"}));
    identity["address1"] = textOrNull(fields.take({"Address 1", "Address"}));
    identity["address2"] = textOrNull(fields.take({"Address 2", "Apartment, suite, etc."}));
    identity["city"] = textOrNull(fields.take({"City"}));
    identity["state"] = textOrNull(fields.take({"State", "Province/region"}));
    identity["postalCode"] = textOrNull(fields.take({"Zip", "Postal Code"}));
    identity["country"] = textOrNull(fields.take({"Country"}));
    cipher["identity"] = std::move(identity);
  } else if (block.type == "ssh_keys") {
    head(5);
    cipher["notes"] = notes;
    json::value privateKey = textOrNull(fields.take({"Private Key"}));
    json::value publicKey = textOrNull(fields.take({"Public Key"}));
    json::value fingerprint = textOrNull(fields.take({"Fingerprint"}));
    cipher["sshKey"] = json::object{{"privateKey", std::move(privateKey)},
                                    {"publicKey", std::move(publicKey)},
                                    {"keyFingerprint", std::move(fingerprint)}};
  } else {
    // A note without notes of its own is its fields as lines, as before;
    // with notes, the fields are its custom fields.
    const std::string text = notes.is_string() ? std::string(notes.get_string()) : allFieldsText(fields);
    // Leaves before head is called, so a skipped block uses no id.
    if (text.empty()) return std::nullopt;
    head(2);
    if (const std::optional<std::string_view> label = blockLabelRole(block); label && !label->empty()) {
      // Sets apart notes that come from one item: the title "Mail" and the label "Recovery" give
      // "Mail — Recovery".
      cipher["name"] = item.title + " \u2014 " + std::string(*label);
    }
    cipher["notes"] = text;
    cipher["secureNote"] = json::object{{"type", 0}};
    // Without notes the fields already are the text, and adding them as custom fields would write
    // them twice. The early return below keeps them from the shared step at the end for the same
    // reason.
    if (notes.is_string()) {
      if (json::array custom = customFieldsOf(fields); !custom.empty()) cipher["fields"] = std::move(custom);
    }
    return cipher;
  }
  if (json::array custom = customFieldsOf(fields); !custom.empty()) cipher["fields"] = std::move(custom);
  return cipher;
}

}  // namespace

// Writes each block as its own cipher, so an item with a login and a card becomes two ciphers with
// the same name and folder. nowMicros does no more than set the first cipher id, so a fixed value
// makes the ids repeatable.
std::string exportBitwardenJson(const std::vector<ImportedItem>& items, std::int64_t nowMicros) {
  std::vector<std::pair<std::string, std::string>> folders;  // path -> id, in order of first use
  CipherIds ids(nowMicros);
  json::array ciphers;
  for (const ImportedItem& item : items) {
    for (const ImportedBlock& block : item.blocks) {
      // Stays null for an item without a path, which puts the cipher in no folder.
      json::value folderId = nullptr;
      if (!item.path.empty()) {
        // The path parts "Work" and "Mail" become the single folder name "Work/Mail"; items with
        // the same joined path share one id.
        const std::string path = joinTexts(item.path, "/");
        auto found = std::find_if(folders.begin(), folders.end(), [&](const auto& f) { return f.first == path; });
        if (found == folders.end()) {
          char id[64];
          // Folder ids count up from 1 in decimal. Their middle groups are all zeros where cipher
          // ids have 4000-8000, so the two kinds cannot collide.
          std::snprintf(id, sizeof id, "00000000-0000-0000-0000-%012zu", folders.size() + 1);
          folders.emplace_back(path, id);
          // Looked up anew because emplace_back may move the vector's storage and leave the old
          // iterator invalid.
          found = folders.end() - 1;
        }
        folderId = json::string(found->second);
      }
      if (std::optional<json::object> cipher = blockToCipher(item, block, folderId, ids)) {
        ciphers.emplace_back(std::move(*cipher));
      }
    }
  }
  json::array folderList;
  // Written after the items were walked, since the list of folders is complete only then.
  for (const auto& [path, id] : folders) folderList.push_back(json::object{{"id", id}, {"name", path}});
  json::object root;
  root["encrypted"] = false;
  root["folders"] = std::move(folderList);
  root["items"] = std::move(ciphers);
  return prettyJsonText(root);
}

// Starts the cipher ids from the current time in microseconds, so exports made at different
// moments normally begin at different ids.
std::string exportBitwardenJson(const std::vector<ImportedItem>& items) {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  return exportBitwardenJson(items, std::chrono::duration_cast<std::chrono::microseconds>(now).count());
}

}  // namespace ostrel
