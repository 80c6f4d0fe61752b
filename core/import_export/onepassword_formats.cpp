/*
 * Turns 1Password exports into an ImportedTree and writes items back out as a CSV. An archive or a
 * bare JSON file enters at parseOnePassword1Pux, which gathers the attached files and hands the
 * document to parse1puxJson by way of parseOnePasswordExportData; a CSV enters at
 * parseOnePasswordCsv, once readOnePasswordTable has settled how its quotes are written. Both
 * readers take block types from the same table of category codes, skip items with a blank title,
 * and pass one-time codes to readForeignTotp along with the tree's unusableTotpValues. In both,
 * keepDistinctLabels is the last step before an item joins the tree.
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
#include "core/utils/json_text_form.h"
#include "core/utils/text.h"

namespace ostrel {
namespace {

namespace json = boost::json;
using namespace foreign_json;

// A code missing from the table gives "generic", so a category added later still imports as a
// plain block. "115", which the name table below knows, takes this route.
std::string blockTypeOfCategory(std::string_view code) {
  static const std::map<std::string_view, std::string_view> kCategories = {{"001", "web_site"},
                                                                           {"002", "bank_card"},
                                                                           {"003", "generic"},
                                                                           {"004", "address"},
                                                                           {"005", "generic"},
                                                                           {"006", "generic"},
                                                                           {"100", "software_license"},
                                                                           {"101", "bank_account"},
                                                                           {"102", "database"},
                                                                           {"103", "identity_document"},
                                                                           {"104", "generic"},
                                                                           {"105", "generic"},
                                                                           {"106", "identity_document"},
                                                                           {"107", "generic"},
                                                                           {"108", "generic"},
                                                                           {"109", "wifi"},
                                                                           {"110", "server"},
                                                                           {"111", "email_account"},
                                                                           {"112", "generic"},
                                                                           {"113", "generic"},
                                                                           {"114", "ssh_keys"}};
  auto found = kCategories.find(code);
  return found == kCategories.end() ? "generic" : std::string(found->second);
}

// The block type of a category as the CSV exports name it ("Credit Card"),
// through the code the archive gives it; none for a name 1Password does
// not give a category.
std::optional<std::string> blockTypeOfCategoryName(std::string_view name) {
  // The keys are in lower case because the lookup trims and lowers the name first: " Credit Card "
  // becomes "credit card", then "002", then "bank_card". A new key with a capital letter would
  // never match.
  static const std::map<std::string, std::string_view, std::less<>> kCodes = {{"login", "001"},
                                                                              {"credit card", "002"},
                                                                              {"secure note", "003"},
                                                                              {"identity", "004"},
                                                                              {"password", "005"},
                                                                              {"document", "006"},
                                                                              {"software license", "100"},
                                                                              {"bank account", "101"},
                                                                              {"database", "102"},
                                                                              {"driver license", "103"},
                                                                              {"driver's license", "103"},
                                                                              {"outdoor license", "104"},
                                                                              {"membership", "105"},
                                                                              {"passport", "106"},
                                                                              {"reward program", "107"},
                                                                              {"social security number", "108"},
                                                                              {"wireless router", "109"},
                                                                              {"server", "110"},
                                                                              {"email account", "111"},
                                                                              {"api credential", "112"},
                                                                              {"medical record", "113"},
                                                                              {"ssh key", "114"},
                                                                              {"crypto wallet", "115"}};
  auto found = kCodes.find(utils::toLowerText(utils::trimText(name)));
  // None is kept apart from "generic" on purpose: parseOnePasswordCsv reads a name that is no
  // category as a folder path, while a known one such as "crypto wallet" becomes a generic block
  // and gives no path.
  if (found == kCodes.end()) return std::nullopt;
  return blockTypeOfCategory(found->second);
}

// An object's text form: "{key: value, ...}".
std::string objectText(const json::object& object) {
  std::string out = "{";
  bool first = true;
  for (const auto& [key, value] : object) {
    if (!first) out += ", ";
    first = false;
    // Nested objects recurse here, while arrays and plain values go to literalText. Keys are
    // written without quotes, so the result is for reading and can't be parsed back as JSON.
    out += std::string(key) + ": " + (value.is_object() ? objectText(value.get_object()) : literalText(&value));
  }
  return out + "}";
}

// The text of a value that should be text: a string as it stands, null as nothing.
std::optional<std::string> scalarText(const json::value* value) {
  // An absent member arrives as a null pointer, and it counts the same as a JSON null. An empty
  // string is different: it comes back as a present, empty text, so callers test for both.
  if (!value || value->is_null()) return std::nullopt;
  return plainText(value);
}

// A "date" is seconds since the epoch: written as its UTC day.
std::string isoDay(std::int64_t seconds) {
  // Past the year 9999 the day form means nothing: the number stands.
  if (seconds < -62135596800LL || seconds > 253402300799LL) return std::to_string(seconds);
  // Rounding down, not toward zero, keeps moments before 1970 on their own day: -1 second gives
  // 1969-12-31, where plain division by 86400 would give 1970-01-01.
  const auto days = std::chrono::floor<std::chrono::days>(std::chrono::sys_seconds(std::chrono::seconds(seconds)));
  const std::chrono::year_month_day day(days);
  // The range check above holds the year between 1 and 9999, so the text is ten characters and its
  // terminator, which fits.
  char text[16];
  std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(day.year()), static_cast<unsigned>(day.month()),
                static_cast<unsigned>(day.day()));
  return text;
}

// The kinds whose value is a plain text under their own key.
constexpr std::string_view kTextKinds[] = {"string",         "concealed", "totp", "creditCardNumber",
                                           "creditCardType", "phone",     "url",  "menu",
                                           "gender",         "reference", "email"};

// The key of a field's value object that holds its value: its kind.
std::string valueKind(const json::value* value) {
  // The first member that isn't null names the kind: {"string": null, "totp": "x"} gives "totp". A
  // bare string or an absent value has no kind, and then fieldLabel finds no label for it by kind.
  if (!value || !value->is_object()) return {};
  for (const auto& [key, inner] : value->get_object()) {
    if (!inner.is_null()) return std::string(key);
  }
  return {};
}

// Reads the value of a login field, a section field or a password history entry, whichever shape
// it has: bare text, a plain value, or an object keyed by kind. The result may be none or an empty
// text, and the callers in parse1puxJson drop both.
std::optional<std::string> fieldValue(const json::value* value) {
  if (!value || value->is_null()) return std::nullopt;
  if (value->is_string()) return std::string(value->get_string());
  if (!value->is_object()) return plainText(value);
  const json::object& o = value->get_object();
  for (std::string_view key : kTextKinds) {
    const json::value* v = member(o, key);
    // An object under one of these keys is passed over, not printed. That lets an "email" holding
    // an object reach its own branch further down, while an "email" holding a text is returned
    // here.
    if (!v || v->is_null() || v->is_object()) continue;
    return plainText(v);
  }
  if (const json::value* monthYear = member(o, "monthYear"); monthYear && monthYear->is_int64()) {
    char digits[32];
    // The number is year times 100 plus month: 202507 gives "202507", then "07" + "/" + "2025".
    // Padding to six digits keeps substr(4, 2) within the text for small numbers; 712 becomes
    // "000712" and gives "12/0007".
    std::snprintf(digits, sizeof digits, "%06lld", static_cast<long long>(monthYear->get_int64()));
    const std::string text = digits;
    return text.substr(4, 2) + "/" + text.substr(0, 4);
  }
  // A date that is not stored as a whole number falls through to the handling of unknown kinds at
  // the end.
  if (const json::value* date = member(o, "date"); date && date->is_int64()) return isoDay(date->get_int64());
  if (const json::value* email = member(o, "email"); email && email->is_object()) {
    return scalarText(member(email->get_object(), "email_address"));
  }
  if (const json::value* address = member(o, "address"); address && address->is_object()) {
    std::vector<std::string> parts;
    // The parts come out in this fixed order, whatever their order in the JSON. Absent, null and
    // empty parts are left out before joining, so street "1 Main St" and country "us" give "1 Main
    // St, us" with no empty places between the commas.
    for (std::string_view key : {"street", "city", "state", "zip", "country"}) {
      const json::value* v = member(address->get_object(), key);
      if (!v || v->is_null()) continue;
      std::string text = plainText(v);
      if (!text.empty()) parts.push_back(std::move(text));
    }
    return joinTexts(parts, ", ");
  }
  // Just the private key is the field's value. The public key, fingerprint and key type become
  // fields of their own through addSshKeyDetails.
  if (const json::value* key = member(o, "sshKey"); key && key->is_object()) {
    return scalarText(member(key->get_object(), "privateKey"));
  }
  // A kind not known here: the one value it holds, else the object's text form;
  // an object of nulls and empty texts holds nothing.
  const json::value* only = nullptr;
  std::size_t filled = 0;
  for (const auto& [key, inner] : o) {
    // Nulls and empty texts don't count as filled: {"a": null, "b": "", "c": 5} has one filled
    // member, so the value is that of "c" alone, without its key.
    if (inner.is_null() || (inner.is_string() && inner.get_string().empty())) continue;
    only = &inner;
    ++filled;
  }
  if (filled == 0) return std::string();
  // only is set whenever filled is not zero. A single member that is itself an object or array
  // takes the text form below instead, which keeps its key.
  if (filled == 1 && !only->is_object() && !only->is_array()) return plainText(only);
  return objectText(o);
}

// The label a field with no title of its own gets from its kind.
std::optional<std::string> kindLabel(std::string_view kind) {
  // Kinds such as "string", "concealed" and "menu" are left out because they say nothing about
  // what the value is. For those fieldLabel moves on to the section's title.
  static const std::map<std::string_view, std::string_view> kLabels = {
      {"phone", "Phone"},        {"url", "URL"},
      {"email", "Email"},        {"address", "Address"},
      {"date", "Date"},          {"totp", "TOTP"},
      {"sshKey", "Private key"}, {"creditCardNumber", "Number"},
      {"monthYear", "Expiry"},   {"creditCardType", "Type"},
      {"gender", "Gender"},      {"reference", "Related item"}};
  auto found = kLabels.find(kind);
  return found == kLabels.end() ? std::nullopt : std::optional<std::string>(found->second);
}

// Turns a blank text into none so that fieldLabel can try its sources one after another. A text
// that isn't blank comes back untrimmed.
std::optional<std::string> nonBlank(std::string text) {
  return isBlankText(text) ? std::nullopt : std::optional<std::string>(std::move(text));
}

// The field's title; without one, the label its kind implies, the section's
// title, its id, in that order, and never an empty label. A title that is
// absent altogether gives the id first, as older readers did.
std::string fieldLabel(const json::object& field, std::string_view kind, const std::string& sectionTitle) {
  // Take a field of kind "phone" with id "f1". Title "Mobile" gives "Mobile"; a title present but
  // blank gives "Phone"; with no title at all the id wins and the label is "f1".
  const json::value* title = member(field, "title");
  const std::optional<std::string> id = scalarText(member(field, "id"));
  // A title of JSON null counts as absent, so it too puts the id first.
  if (title && !title->is_null()) {
    if (std::optional<std::string> own = nonBlank(plainText(title))) return *own;
  } else if (id && !isBlankText(*id)) {
    return *id;
  }
  if (std::optional<std::string> byKind = kindLabel(kind)) return *byKind;
  if (std::optional<std::string> section = nonBlank(sectionTitle)) return *section;
  // Reached with a usable id just when the title was present but blank, since an absent title has
  // already returned the id above.
  if (id && !isBlankText(*id)) return *id;
  return "Field";
}

// An SSH key field holds, beside the private key, its public key and fingerprint.
void addSshKeyDetails(const json::value* raw, std::vector<ImportedField>& fields) {
  // Each step down to the metadata gives null when the shape is not the expected one, so a value
  // of another kind, or a key without metadata, adds nothing. The new fields go to the end of the
  // list, which places them after the private key the caller has just added.
  const json::object* value = raw ? raw->if_object() : nullptr;
  const json::value* key = value ? member(*value, "sshKey") : nullptr;
  const json::object* metadata = key && key->is_object() ? objectOrAbsent(key->get_object(), "metadata") : nullptr;
  if (!metadata) return;
  for (const auto& [name, label] : {std::pair<std::string_view, std::string_view>{"publicKey", "Public key"},
                                    {"fingerprint", "Fingerprint"},
                                    {"keyType", "Key type"}}) {
    std::optional<std::string> text = scalarText(member(*metadata, name));
    if (!text || text->empty()) continue;
    // Worked out before the text is moved into the field, as the moved-from string can no longer
    // be searched.
    const bool multiline = text->find('\n') != std::string::npos;
    fields.push_back({.label = std::string(label), .value = std::move(*text), .multiline = multiline});
  }
}

using FileTable = std::vector<std::pair<std::string, Bytes>>;

// Walks accounts, vaults and items. A node of an unexpected type is skipped and its neighbours are
// still read, so one odd entry doesn't stop the import. Within an item the order matters: login
// fields and sections are gathered first, then the first block is built from them, then come the
// section blocks, the password history and the files.
ImportedTree parse1puxJson(const json::object& root, FileTable& files) {
  ImportedTree tree;
  // Counts item objects before their titles are looked at, so that the check at the end can tell
  // an export with no items from one whose items all lack a title.
  std::size_t records = 0;
  const json::array* accounts = listOrAbsent(root, "accounts");
  if (!accounts) return tree;
  for (const json::value& a : *accounts) {
    const json::object* account = a.if_object();
    if (!account) continue;
    const json::array* vaults = listOrAbsent(*account, "vaults");
    if (!vaults) continue;
    for (const json::value& v : *vaults) {
      const json::object* vault = v.if_object();
      if (!vault) continue;
      const json::object* attrs = objectOrAbsent(*vault, "attrs");
      const std::optional<std::string> vaultName = attrs ? optionalText(member(*attrs, "name")) : std::nullopt;
      const json::array* items = listOrAbsent(*vault, "items");
      if (!items) continue;
      for (const json::value& i : *items) {
        const json::object* item = i.if_object();
        if (!item) continue;
        ++records;
        const std::string id = literalText(member(*item, "uuid"));
        const json::object* overviewPtr = objectOrAbsent(*item, "overview");
        // An absent overview is replaced by an empty object, so the lookups below need no null
        // checks; the title then comes out blank and the item is skipped.
        const json::object& overview = overviewPtr ? *overviewPtr : emptyObject();
        ImportedItem out;
        out.title = utils::trimText(plainText(member(overview, "title")));
        if (out.title.empty()) continue;
        // The vault's name becomes a path of one element. An item in an unnamed vault has no path.
        if (vaultName && !vaultName->empty()) out.path = {*vaultName};
        // A missing or null category is read as "001", a login, whereas a code that is present but
        // unknown gives a generic block.
        const json::value* category = member(*item, "categoryUuid");
        const std::string blockType =
            blockTypeOfCategory(category && !category->is_null() ? literalText(category) : "001");
        // This decides where loose values go: a login puts user name, password, notes and its
        // first one-time code in a web site block, and other categories turn them into labelled
        // fields of their own.
        const bool isLogin = blockType == "web_site";
        const json::object* detailsPtr = objectOrAbsent(*item, "details");
        const json::object& details = detailsPtr ? *detailsPtr : emptyObject();
        const std::optional<std::string> notes = optionalText(member(details, "notesPlain"));
        if (const json::array* tags = listOrAbsent(overview, "tags")) {
          for (const json::value& t : *tags) {
            std::string tag = literalText(&t);
            if (!tag.empty()) out.tags.push_back(std::move(tag));
          }
        }
        std::vector<std::string> urls;
        if (const json::array* list = listOrAbsent(overview, "urls")) {
          for (const json::value& u : *list) {
            const json::object* url = u.if_object();
            if (!url) continue;
            const json::value* text = member(*url, "url");
            if (text && !text->is_null()) urls.push_back(plainText(text));
          }
        }
        // The main address goes to the front because position counts later: in other categories
        // the first address is labelled "URL" and later ones are numbered.
        if (const std::optional<std::string> main = optionalText(member(overview, "url")); main && !main->empty()) {
          urls.insert(urls.begin(), *main);
        }
        std::optional<std::string> username;
        std::optional<std::string> password;
        // Values with no place of their own in the item's first block.
        std::vector<ImportedField> loose;
        if (const json::array* loginFields = listOrAbsent(details, "loginFields")) {
          for (const json::value& f : *loginFields) {
            const json::object* field = f.if_object();
            if (!field) continue;
            std::optional<std::string> designation = optionalText(member(*field, "designation"));
            // Without a designation the field's name decides, so a field merely named "username"
            // still fills the user name.
            if (!designation) designation = optionalText(member(*field, "name"));
            std::optional<std::string> value = fieldValue(member(*field, "value"));
            // Skipping empty values before a slot is chosen keeps a later, empty password entry
            // from wiping out an earlier filled one.
            if (!value || value->empty()) continue;
            // The slot points at the local it will fill. Its address is compared again below to
            // choose the label and whether the value is hidden.
            std::optional<std::string>* slot = designation == "username"   ? &username
                                               : designation == "password" ? &password
                                                                           : nullptr;
            if (slot) {
              // A later entry wins; an earlier, different one stays beside it.
              if (*slot && **slot != *value) {
                // With user names "ann" and then "bob", "ann" moves to an extra "Login" field and
                // "bob" fills the slot. The same value twice adds nothing. The old text is moved
                // out here, so the slot must be assigned right after.
                loose.push_back({.label = slot == &username ? "Login" : "Password",
                                 .value = std::move(**slot),
                                 .hidden = slot == &password});
              }
              *slot = std::move(value);
              continue;
            }
            // Other fields of the login form (a PIN, a second name, a box ticked).
            std::string label = utils::trimText(plainText(member(*field, "name")));
            if (label.empty()) label = utils::trimText(plainText(member(*field, "id")));
            if (label.empty()) label = "Login field";
            // Such a value is hidden when its fieldType is "P"; with another type, or none, it is
            // shown.
            loose.push_back({.label = std::move(label),
                             .value = std::move(*value),
                             .hidden = plainText(member(*field, "fieldType")) == "P"});
          }
        }
        // A Password item keeps its secret in "details"."password".
        std::optional<std::string> detailsPassword = optionalText(member(details, "password"));
        // The item's one-time codes in order; the first of a login fills its TOTP field.
        std::vector<std::string> totps;
        // Held back until the first block is built, because walking the sections can still add to
        // loose and totps, which belong in that first block.
        std::vector<ImportedBlock> sectionBlocks;
        if (const json::array* sections = listOrAbsent(details, "sections")) {
          for (const json::value& s : *sections) {
            const json::object* section = s.if_object();
            if (!section) continue;
            const std::string sectionTitle = plainText(member(*section, "title"));
            std::vector<ImportedField> fields;
            if (const json::array* list = listOrAbsent(*section, "fields")) {
              for (const json::value& f : *list) {
                const json::object* field = f.if_object();
                if (!field) continue;
                const std::string fieldId = literalText(member(*field, "id"));
                const json::value* raw = member(*field, "value");
                const std::string kind = valueKind(raw);
                std::optional<std::string> value = fieldValue(raw);
                if (!value || value->empty()) continue;
                const std::string label = fieldLabel(*field, kind, sectionTitle);
                // Either sign is enough: an id starting with "TOTP_" marks a one-time code even
                // when its value is stored as another kind.
                if (fieldId.starts_with("TOTP_") || kind == "totp") {
                  const ForeignTotp totp = readForeignTotp(*value, label, tree.unusableTotpValues);
                  // What comes back as a kept field goes beside the login for a login and stays in
                  // its section otherwise. A usable code follows the same split: a login collects
                  // it in totps, another category keeps it as a TOTP field in the section.
                  if (totp.kept) {
                    (isLogin ? loose : fields).push_back(*totp.kept);
                  } else if (totp.uri && isLogin) {
                    totps.push_back(*totp.uri);
                  } else if (totp.uri) {
                    fields.push_back({.label = label, .value = *totp.uri, .kind = kImportFieldKindTotp});
                  }
                  // A field taken for a one-time code ends here even when neither a code nor a
                  // kept field came back, so it is not added a second time as ordinary text below.
                  continue;
                }
                const json::value* guarded = member(*field, "guarded");
                const json::value* multiline = member(*field, "multiline");
                // Concealed values and private keys are hidden whatever the "guarded" flag says;
                // for other kinds that flag decides.
                const bool secret = kind == "concealed" || kind == "sshKey";
                // The value is searched for line breaks here, before it is moved into the field. A
                // private key counts as multiline even when it holds no line break.
                const bool manyLines = (multiline && multiline->is_bool() && multiline->get_bool()) ||
                                       kind == "sshKey" || value->find('\n') != std::string::npos;
                fields.push_back({.label = label,
                                  .value = std::move(*value),
                                  .hidden = (guarded && guarded->is_bool() && guarded->get_bool()) || secret,
                                  .multiline = manyLines});
                // Works from the JSON in raw, not from value, which has been moved away by now.
                if (kind == "sshKey") addSshKeyDetails(raw, fields);
              }
            }
            // A section can end up empty because its values were blank or because a login's codes
            // went to the first block. Leaving here avoids a block with a title and nothing in it.
            if (fields.empty()) continue;
            // For a login "web_site" is reserved for the block with its credentials, so its
            // sections become generic. Sections of another category take the item's own type:
            // those of a "002" item become "bank_card" blocks.
            sectionBlocks.push_back(
                typedBlock(isLogin ? "generic" : blockType, std::move(fields),
                           sectionTitle.empty() ? std::nullopt : std::optional<std::string>(sectionTitle)));
          }
        }
        // The result points into the string it is given and must not outlive it. For totps.front()
        // the argument is converted to a temporary optional that lasts until the end of the
        // push_back statement below; building the webSiteBlock argument in a variable beforehand
        // would leave that view dangling.
        auto view = [](const std::optional<std::string>& s) {
          return s ? std::optional<std::string_view>(*s) : std::nullopt;
        };
        if (isLogin) {
          if (detailsPassword && !detailsPassword->empty()) {
            // The login form's password has priority. The one in details fills an empty slot, is
            // dropped when equal, and is kept as a hidden extra field when it differs.
            if (!password) {
              password = detailsPassword;
            } else if (*password != *detailsPassword) {
              loose.push_back({.label = "Password", .value = *detailsPassword, .hidden = true});
            }
          }
          // A second one-time code keeps a TOTP field of its own.
          for (std::size_t n = 1; n < totps.size(); ++n) {
            loose.push_back({.label = "TOTP", .value = totps[n], .kind = kImportFieldKindTotp});
          }
          out.blocks.push_back(webSiteBlock({.notes = view(notes),
                                             .urls = urls,
                                             .login = view(username),
                                             .password = view(password),
                                             .totp = totps.empty() ? std::nullopt : view(totps.front()),
                                             .extra = std::move(loose)}));
          for (ImportedBlock& block : sectionBlocks) out.blocks.push_back(std::move(block));
        } else {
          // What a login would hold (the secret, web addresses, user name) opens the item's first block.
          std::vector<ImportedField> first;
          if (detailsPassword && !detailsPassword->empty()) {
            first.push_back({.label = "Password", .value = *detailsPassword, .hidden = true});
          }
          // The number follows the position in the list, blank entries included: "a", "", "b"
          // gives "URL" and "URL 3".
          for (std::size_t n = 0; n < urls.size(); ++n) {
            std::string url = utils::trimText(urls[n]);
            if (!url.empty()) first.push_back({.label = n == 0 ? "URL" : "URL " + std::to_string(n + 1), .value = url});
          }
          if (username) first.push_back({.label = "Login", .value = *username});
          if (password) first.push_back({.label = "Password", .value = *password, .hidden = true});
          // Copies the leftover login fields behind the main ones, so the named values stay at the
          // head of the block.
          first.insert(first.end(), loose.begin(), loose.end());
          if (!first.empty()) out.blocks.push_back(typedBlock(blockType, std::move(first)));
          for (ImportedBlock& block : sectionBlocks) out.blocks.push_back(std::move(block));
          // Notes get a closing block of their own here, as the first block holds labelled fields.
          // A login's notes already went into its web site block.
          if (notes && !notes->empty()) out.blocks.push_back(genericBlock(*notes));
        }
        // Reached with no blocks just when an item of another category has neither values nor
        // notes. A title alone is still worth importing, so it gets one generic block. Doing this
        // before the history is read puts that block ahead of "Password history".
        if (out.blocks.empty()) out.blocks.push_back(genericBlock(view(notes)));
        const json::value* history = member(details, "passwordHistory");
        if (history && history->is_array()) {
          std::vector<std::string> lines;
          for (const json::value& entry : history->get_array()) {
            if (const json::object* e = entry.if_object()) {
              // Just the old passwords are taken, in the order of the export and one to a line in
              // a single hidden field. Other members of an entry are not read.
              std::optional<std::string> value = fieldValue(member(*e, "value"));
              if (value && !value->empty()) lines.push_back(std::move(*value));
            }
          }
          const std::string text = joinTexts(lines, "\n");
          if (!text.empty()) {
            out.blocks.push_back(
                genericBlock(std::nullopt, "Password history",
                             {{.label = "history", .value = text, .hidden = true, .multiline = true}}));
          }
        }
        // Files of the item: "<uuid>_<name>", or named by the document attribute's id.
        std::string documentId;
        std::string documentName;
        if (const json::object* document = objectOrAbsent(details, "documentAttributes")) {
          documentId = plainText(member(*document, "documentId"));
          documentName = plainText(member(*document, "fileName"));
        }
        // The whole table is searched for each item, and the bytes are copied, not moved, so a
        // file that matches two items reaches both.
        for (const auto& [key, bytes] : files) {
          std::string name;
          // With uuid "abc" the file "abc_photo.png" is named "photo.png": the cut is at 3 + 1.
          // The test for an empty id matters because the prefix would otherwise be a bare "_",
          // which could match files of other items.
          if (!id.empty() && key.starts_with(id + "_")) {
            name = key.substr(id.size() + 1);
          } else if (!documentId.empty() && (key == documentId || key.starts_with(documentId + "_"))) {
            // The document's own file name is preferred. When the key equals the documentId there
            // is nothing after it, and size() + 1 would lie past the end and make substr throw;
            // std::min limits the cut to the end, which gives an empty name.
            name = documentName.empty() ? key.substr(std::min(key.size(), documentId.size() + 1)) : documentName;
          } else {
            continue;
          }
          // A key that leaves no name, such as "abc_" for the item "abc", is used whole.
          if (name.empty()) name = key;
          out.files.push_back({.name = std::move(name), .path = std::nullopt, .bytes = bytes});
        }
        // Runs once the last block is in, since it takes the item's blocks together. By now one
        // block may hold two fields labelled "Password", one from details and one from the login
        // form.
        keepDistinctLabels(out.blocks);
        tree.items.push_back(std::move(out));
      }
    }
  }
  // Items the export holds, none of them titled: said, not imported as nothing.
  if (tree.items.empty() && records > 0) {
    // An export without items returns an empty tree instead of throwing; this is for records that
    // were found and all skipped.
    throw FormatError("none of its " + std::to_string(records) + " items has a title");
  }
  return tree;
}

}  // namespace

// The path's ending, not the content, decides how the bytes are read: ".json" in upper or lower
// case means the bare document, and everything else is opened as a zip archive. A bare document
// brings no attached files.
ImportedTree parseOnePassword1Pux(ByteView file, std::string_view pathText) {
  FileTable files;
  std::string exportData;
  if (utils::toLowerText(pathText).ends_with(".json")) {
    exportData = decodeUtf8Strict(file);
  } else {
    std::vector<ZipEntry> entries = readZipArchive(file);
    bool found = false;
    for (ZipEntry& entry : entries) {
      if (entry.isDirectory) continue;
      // Matching the end of the name also finds the document inside a folder. Should several
      // entries match, the last one is used.
      if (entry.name.ends_with("export.data")) {
        exportData = decodeUtf8Strict(entry.bytes);
        found = true;
      } else if (entry.name.starts_with("files/")) {
        std::string key = entry.name;
        // Removes each "files/" in the name, not just the leading one: "files/a/files/b" becomes
        // "a/files/b" and then "a/b". What remains must start with an item's uuid or document id
        // for parse1puxJson to match it.
        for (std::size_t at = key.find("files/"); at != std::string::npos; at = key.find("files/")) key.erase(at, 6);
        // Two entries may reduce to the same key. The later bytes then replace the earlier ones in
        // place, so a key occurs once in the table and an item doesn't receive the same file
        // twice.
        auto existing = std::find_if(files.begin(), files.end(), [&](const auto& f) { return f.first == key; });
        if (existing != files.end()) {
          existing->second = std::move(entry.bytes);
        } else {
          files.emplace_back(std::move(key), std::move(entry.bytes));
        }
      }
    }
    // An archive without the document gives an empty tree, not an error, so the caller has to look
    // at the item count.
    if (!found) return {};
  }
  // Parsing waits until the loop has seen the whole archive, because attached files may be stored
  // before or after the document.
  return parseOnePasswordExportData(parseDocument(exportData), std::move(files));
}

// Serves callers that already hold parsed JSON as well as the archive reader above. The root has
// to be an object, and anything else throws FormatError; deeper down, wrong types are merely
// skipped.
ImportedTree parseOnePasswordExportData(const json::value& root, OnePasswordFiles files) {
  if (!root.is_object()) throw FormatError("invalid JSON: the root is not an object");
  return parse1puxJson(root.get_object(), files);
}

namespace {

// 1Password 7 for Mac names section columns "label(id)".
bool isLabelIdColumn(std::string_view name) {
  // The last "(" counts, so "Phone (home)(ab1)" has the label "Phone (home)" and the id "ab1". A
  // name such as "(ab1)" has no label in front and does not qualify, but a plain "Phone (home)"
  // does.
  const std::size_t open = name.rfind('(');
  return open != std::string_view::npos && open > 0 && name.ends_with(')');
}

// The label a column's values keep: "label(id)" gives the label, and
// "SECTION_<id> <n>: NAME" (7 for Windows) gives NAME.
std::string onePasswordColumnLabel(std::string_view name) {
  if (isLabelIdColumn(name)) return utils::trimText(name.substr(0, name.rfind('(')));
  // "SECTION_ab 1: Member no" gives "Member no", cut at the first ": ". A section name without
  // that separator is returned unchanged, as is an ordinary column name.
  if (asciiLower(name).starts_with("section_")) {
    if (const std::size_t colon = name.find(": "); colon != std::string_view::npos) {
      return utils::trimText(name.substr(colon + 2));
    }
  }
  return std::string(name);
}

// A column of one-time passwords: "OTPAuth", "One-time password", a
// section's "ONE-TIME PASSWORD" or a "label(TOTP_...)" column.
bool isOnePasswordTotpColumn(std::string_view name) {
  const std::string lower = asciiLower(name);
  if (lower == "otpauth" || lower.find("one-time password") != std::string::npos) return true;
  // "Code(TOTP_1a)" leaves "totp_1a)" after the bracket and matches. The check for a bracket must
  // come first: without one, rfind gives npos, adding 1 wraps to 0, and a plain column named
  // "TOTP_x" would match too.
  return isLabelIdColumn(name) && lower.substr(lower.rfind('(') + 1).starts_with("totp_");
}

bool hasLabelIdColumn(const std::vector<std::string>& header) {
  return std::any_of(header.begin(), header.end(), [](const std::string& name) { return isLabelIdColumn(name); });
}

// Whether a cell read the usual way kept a \" of the backslash dialect.
bool holdsBackslashQuote(const CsvTable& table) {
  // Looks through the data cells alone; the header has its own test in hasLabelIdColumn.
  for (const CsvRow& row : table.rows) {
    for (std::size_t c = 0; c < table.header.size(); ++c) {
      if (row.at(c).find("\\\"") != std::string_view::npos) return true;
    }
  }
  return false;
}

// 1Password 7 for Mac writes a quote inside a quoted cell as \" (and a
// backslash as \\). A file that holds \" is read so when its header has the
// "label(id)" columns of that version, when the usual reading fails, or
// when a cell read the usual way still holds \".
CsvTable readOnePasswordTable(std::string_view text, std::string_view separator) {
  // Without a \" in the text there is no sign of the backslash dialect, so the usual reading is
  // final and its errors go straight to the caller.
  if (text.find("\\\"") == std::string_view::npos) return parseCsvTable(text, separator);
  std::optional<CsvTable> doubled;
  try {
    doubled = parseCsvTable(text, separator);
  } catch (const FormatError&) {
    // The usual reading has failed, so there is no table to fall back on, and an error from this
    // second attempt reaches the caller.
    return parseCsvTable(text, separator, CsvQuoting::backslashEscaped);
  }
  // A raw \" alone doesn't prove the dialect. The cell "C:\dir\" contains one, yet read the usual
  // way it ends in a plain backslash and keeps no \", so the usual table stands.
  if (!hasLabelIdColumn(doubled->header) && !holdsBackslashQuote(*doubled)) return std::move(*doubled);
  try {
    return parseCsvTable(text, separator, CsvQuoting::backslashEscaped);
  } catch (const FormatError&) {
    // When the backslash reading fails, the table already read the usual way is better than none.
    return std::move(*doubled);
  }
}

// 1Password 7 for Mac writes an item's tags as a Cocoa set in its text form:
// "{(", then the names one a line, indented and separated by commas, then
// ")}". A name holding more than letters and digits is quoted, with \",
// \\ and \Uxxxx (UTF-16) inside the quotes. None when the text is not
// such a set.
std::optional<std::vector<std::string>> cocoaSetNames(std::string_view text) {
  std::string_view rest = utils::trimTextView(text);
  // The smallest set is "{()}", which gives an empty list. That differs from none: the caller then
  // stores no tags and does not go on to split the text at commas.
  if (rest.size() < 4 || !rest.starts_with("{(") || !rest.ends_with(")}")) return std::nullopt;
  rest = rest.substr(2, rest.size() - 4);
  std::vector<std::string> names;
  // The one reading position, shared by the lambdas below. Each moves it past what it has read;
  // after a failure its place no longer matters, because the whole text is given up.
  std::size_t i = 0;
  auto skipSpace = [&] {
    while (i < rest.size() && utils::isAsciiSpace(rest[i])) ++i;
  };
  // Reads exactly four hex digits in either case: "00E9" adds up as 0, 0, 14, then 14 * 16 + 9 =
  // 233, which is U+00E9. The position moves on only after all four have proved valid.
  auto hexUnit = [&]() -> std::optional<char32_t> {
    if (i + 4 > rest.size()) return std::nullopt;
    char32_t unit = 0;
    for (std::size_t k = 0; k < 4; ++k) {
      const char c = rest[i + k];
      const int digit = c >= '0' && c <= '9'   ? c - '0'
                        : c >= 'a' && c <= 'f' ? c - 'a' + 10
                        : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                               : -1;
      if (digit < 0) return std::nullopt;
      unit = unit * 16 + static_cast<char32_t>(digit);
    }
    i += 4;
    return unit;
  };
  // Expects the position on the opening quote and leaves it just past the closing one. Text that
  // ends before the closing quote gives none.
  auto quotedName = [&]() -> std::optional<std::string> {
    std::u32string name;
    ++i;
    while (i < rest.size()) {
      if (rest[i] == '"') {
        ++i;
        return utils::toUtf8(name);
      }
      if (rest[i] != '\\') {
        // Plain bytes go over whole: a name's own UTF-8 stays as it is.
        const std::size_t stop = std::min(rest.find_first_of("\"\\", i), rest.size());
        name += utils::toUtf32(rest.substr(i, stop - i));
        i = stop;
        continue;
      }
      if (++i == rest.size()) return std::nullopt;
      const char escaped = rest[i++];
      if (escaped == 'U' || escaped == 'u') {
        std::optional<char32_t> unit = hexUnit();
        if (!unit) return std::nullopt;
        // Characters beyond U+FFFF are written as two units. For \UD83D\UDE00 the halves give 0x3D
        // and 0x200, and 0x10000 + (0x3D << 10) + 0x200 is 0x1F600.
        if (*unit >= 0xD800 && *unit < 0xDC00 && rest.substr(i, 2) == "\\U") {
          i += 2;
          const std::optional<char32_t> low = hexUnit();
          // A first half followed by a \U escape that isn't a second half makes the whole set
          // unreadable. A first half followed by anything else becomes the replacement character
          // below, and the set is still read.
          if (!low || *low < 0xDC00 || *low >= 0xE000) return std::nullopt;
          unit = 0x10000 + ((*unit - 0xD800) << 10) + (*low - 0xDC00);
        }
        // Half of a pair alone stands for no character.
        name += *unit >= 0xD800 && *unit < 0xE000 ? U'\uFFFD' : *unit;
      } else {
        // Apart from n and t an escaped character stands for itself, which covers \" and \\.
        name += escaped == 'n' ? U'\n' : escaped == 't' ? U'\t' : static_cast<char32_t>(escaped);
      }
    }
    return std::nullopt;
  };
  skipSpace();
  while (i < rest.size()) {
    std::string name;
    if (rest[i] == '"') {
      std::optional<std::string> quoted = quotedName();
      if (!quoted) return std::nullopt;
      name = std::move(*quoted);
    } else {
      const std::size_t end = std::min(rest.find(',', i), rest.size());
      const std::string_view bare = utils::trimTextView(rest.substr(i, end - i));
      // A gap between two commas or a stray quote inside a bare name means the text isn't a set
      // after all, and the caller keeps it whole.
      if (bare.empty() || bare.find('"') != std::string_view::npos) return std::nullopt;
      name = std::string(bare);
      i = end;
    }
    // A quoted name that is blank is left out without rejecting the rest.
    if (!isBlankText(name)) names.push_back(std::move(name));
    skipSpace();
    if (i == rest.size()) break;
    // After a name there must be a comma or the end. A comma right before the end is accepted,
    // since the loop condition then stops.
    if (rest[i] != ',') return std::nullopt;
    ++i;
    skipSpace();
  }
  return names;
}

}  // namespace

// Settles first which column serves which purpose, then builds one item from each row with a
// title. A column ends up in one of three groups: read by name, read as a one-time password by
// index, or kept as an extra field.
ImportedTree parseOnePasswordCsv(std::string_view text, std::string_view separator) {
  ImportedTree tree;
  const CsvTable table = readOnePasswordTable(text, separator);
  // Column names without regard to case: each version writes its own.
  auto column = [&](std::initializer_list<std::string_view> names) -> std::optional<std::string> {
    for (std::string_view name : names) {
      // The order of the names given decides, not the order of the columns: "website" is preferred
      // to "url" wherever it stands. The header is returned as the file spells it, because cells
      // are later looked up by that text.
      for (const std::string& header : table.header) {
        if (asciiLower(header) == name) return header;
      }
    }
    return std::nullopt;
  };
  const std::optional<std::string> titleColumn = column({"title"});
  const std::optional<std::string> urlColumn = column({"website", "url", "urls"});
  const std::optional<std::string> userColumn = column({"username"});
  const std::optional<std::string> passwordColumn = column({"password"});
  const std::optional<std::string> notesColumn = column({"notes"});
  const std::optional<std::string> tagsColumn = column({"tags"});
  // The item's category ("Login", "Credit Card"), or in some exports of
  // version 6 the group the item sat in ("Emails/Work").
  const std::optional<std::string> typeColumn = column({"type"});
  // Holds views into the column names above and into table.header, so neither may change while
  // this list is in use. Names in it are withheld from the extra fields.
  std::vector<std::string_view> read;
  for (const std::optional<std::string>* named :
       {&titleColumn, &urlColumn, &userColumn, &passwordColumn, &notesColumn, &tagsColumn, &typeColumn}) {
    if (*named) read.push_back(**named);
  }
  // Indices and not names, so that two columns with the same name are each read.
  std::vector<std::size_t> totpColumns;
  for (std::size_t c = 0; c < table.header.size(); ++c) {
    const std::string& name = table.header[c];
    // Flags are not values.
    const std::string lower = asciiLower(name);
    // Listing a flag as read without ever reading it is what keeps it off the item.
    if (lower == "favorite" || lower == "archived" || lower == "favorite status" || lower == "archived status") {
      read.push_back(name);
    } else if (isOnePasswordTotpColumn(name)) {
      read.push_back(name);
      totpColumns.push_back(c);
    }
  }
  // Columns with no place of their own stay on the item, under their labels.
  std::vector<CsvTable::OtherColumn> otherColumns = table.otherColumns(read);
  // Every column of one-time passwords is read, a repeated name's too.
  std::erase_if(otherColumns, [&](const CsvTable::OtherColumn& other) {
    return std::find(totpColumns.begin(), totpColumns.end(), other.index) != totpColumns.end();
  });
  for (CsvTable::OtherColumn& other : otherColumns) {
    const std::string label = onePasswordColumnLabel(table.header[other.index]);
    // A column whose label doesn't change keeps the secret flag it came with. A shortened one,
    // such as "PIN" from "PIN(a1)", is judged again by its new label.
    if (label.empty() || label == other.label.view()) continue;
    other.label = label;
    other.secret = labelNamesSecret(label);
  }
  // A column the file doesn't have reads as empty text in every row, so the code below needs no
  // special case for it.
  auto cell = [](const CsvRow& row, const std::optional<std::string>& name) {
    return name ? row.cell(*name) : std::string();
  };
  for (const CsvRow& row : table.rows) {
    ImportedItem item;
    item.title = utils::trimText(cell(row, titleColumn));
    // Without a title column this skips every row, and refuseWhenNothingRead at the end is told
    // that nothing was read.
    if (item.title.empty()) continue;
    const std::string tags = cell(row, tagsColumn);
    // A text that opens as a set and does not read as one is kept whole, as a field.
    std::optional<ImportedField> unreadTags;
    if (std::optional<std::vector<std::string>> names = cocoaSetNames(tags)) {
      item.tags = std::move(*names);
    } else if (utils::trimTextView(tags).starts_with("{(")) {
      // tagsColumn must hold a name here, because a missing column gives empty tags, and those
      // can't open with "{(".
      unreadTags = recordField(*tagsColumn, tags);
    } else {
      for (const std::string& tag : splitText(tags, ",")) {
        std::string trimmed = utils::trimText(tag);
        if (!trimmed.empty()) item.tags.push_back(std::move(trimmed));
      }
    }
    const std::string type = cell(row, typeColumn);
    std::optional<std::string> blockType = blockTypeOfCategoryName(type);
    // "Credit Card" sets a block type and no path, while "Emails/Work" is split into folders. The
    // block type stays unset in that case, and the item is built as a login below.
    if (!blockType) item.path = splitFolderPath(type);
    const std::string notes = cell(row, notesColumn);
    const std::string login = cell(row, userColumn);
    const std::string password = cell(row, passwordColumn);
    // "URLS" holds one address a line.
    std::vector<std::string> urls = splitText(cell(row, urlColumn), "\n");
    // Leaves the list with at least one address, an empty one if need be.
    if (urls.empty()) urls.emplace_back();
    std::vector<ImportedField> extra = table.otherColumnFields(row, otherColumns);
    // 7 for Mac writes an identity's user name (a password, an address) both
    // in the item's own column and in its section's "username(username)"
    // column: the same value is kept once. Another value stays beside it.
    std::erase_if(extra, [&](const ImportedField& field) {
      // The labels were already shortened above, so "username(username)" arrives as "username". A
      // field is dropped when its value equals the main column's exactly; with login "ann", a
      // section value "bob" stays.
      const std::string label = asciiLower(field.label.view());
      const std::string_view value = field.value.view();
      if (label == "username") return value == login;
      if (label == "password") return value == password;
      if (label == "url" || label == "website") return std::find(urls.begin(), urls.end(), value) != urls.end();
      return false;
    });
    // The first code is the login's; a further one is kept as a field of its own.
    ForeignTotp totp;
    std::vector<ImportedField> moreTotp;
    for (std::size_t c : totpColumns) {
      const std::string_view value = row.at(c);
      if (isBlankText(value)) continue;
      const std::string label = onePasswordColumnLabel(table.header[c]);
      ForeignTotp found = readForeignTotp(value, label, tree.unusableTotpValues);
      // A column that yields neither a code nor a kept field leaves totp unset, so the next column
      // can still supply the main code.
      if (!totp.uri && !totp.kept) {
        totp = std::move(found);
      } else if (found.uri) {
        moreTotp.push_back({.label = "TOTP", .value = *found.uri, .kind = kImportFieldKindTotp});
      } else if (found.kept) {
        moreTotp.push_back(*found.kept);
      }
    }
    if (totp.kept) extra.insert(extra.begin(), *totp.kept);
    // A kept first value stands at the head of the extra fields, so further codes go in at
    // position 1, right behind it; otherwise they start at 0.
    extra.insert(extra.begin() + (totp.kept ? 1 : 0), moreTotp.begin(), moreTotp.end());
    if (unreadTags) extra.push_back(std::move(*unreadTags));
    // A missing or unrecognised type is treated as a login.
    if (!blockType || *blockType == "web_site") {
      item.blocks.push_back(webSiteBlock({.notes = notes,
                                          .urls = std::move(urls),
                                          .login = login,
                                          .password = password,
                                          .totp = totp.uriView(),
                                          .extra = std::move(extra)}));
    } else {
      // Another category keeps what a login would hold at the head of its own
      // block, as the archive reader does.
      ImportedBlock head = webSiteBlock({.urls = std::move(urls),
                                         .login = login,
                                         .password = password,
                                         .totp = totp.uriView(),
                                         .extra = std::move(extra)});
      // The block built above serves only for its fields, and notes were left out of it so they
      // don't appear twice. A generic block takes the notes directly; a typed one gets them in a
      // separate generic block, and then just when they aren't blank.
      if (*blockType == "generic") {
        item.blocks.push_back(genericBlock(notes, std::nullopt, std::move(head.fields)));
      } else {
        item.blocks.push_back(typedBlock(*blockType, std::move(head.fields)));
        if (!isBlankText(notes)) item.blocks.push_back(genericBlock(notes));
      }
    }
    keepDistinctLabels(item.blocks);
    tree.items.push_back(std::move(item));
  }
  // Given the number of items kept and the name of the title column as the file writes it, or
  // "Title" when the header has none.
  refuseWhenNothingRead(table, tree.items.size(), titleColumn.value_or("Title"));
  return tree;
}

// Writes one row for each web site block, so an item with two of them gives two rows with the same
// title and tags, and an item without one is left out.
std::string exportOnePasswordCsv(const std::vector<ImportedItem>& items) {
  // The nine names fix the order of the values joined at the end of the loop; a change here has to
  // be made there as well.
  std::string out = "Title,Website,Username,Password,One-time password,Favorite status,Archived status,Tags,Notes\n";
  for (const ImportedItem& item : items) {
    for (const ImportedBlock& block : item.blocks) {
      if (block.type != "web_site") continue;
      BlockFieldReader fields(block);
      const std::vector<std::string> urls = fields.takeUrls();
      const std::string login = fields.take({"Login"}).value_or("");
      const std::string password = fields.take({"Password"}).value_or("");
      const std::string totp = fields.takeTotp().value_or("");
      // The notes column is the only free text: further addresses and the
      // other fields follow the notes as "<label>: <value>" lines.
      std::string notes = fields.take({"Notes"}).value_or("");
      // The line break goes in front of an added line and only when something precedes it, so
      // empty notes don't begin with a blank line.
      auto addLine = [&notes](const std::string& line) { notes += (notes.empty() ? "" : "\n") + line; };
      // The first address has its own column. The rest are numbered from 2, matching the labels
      // parse1puxJson gives: the second becomes "URL 2: ...".
      for (std::size_t u = 1; u < urls.size(); ++u) addLine("URL " + std::to_string(u + 1) + ": " + urls[u]);
      // Comes after the other fields have been taken for their columns, as these lines are for
      // what is left over.
      if (const std::string lines = fields.restLines(); !lines.empty()) addLine(lines);
      // The three commas in a row after the one-time password leave the two status columns empty
      // and lead on to the tags.
      out += csvQuote(item.title) + "," + csvQuote(urls.empty() ? "" : urls.front()) + "," + csvQuote(login) + "," +
             csvQuote(password) + "," + csvQuote(totp) + ",,," + csvQuote(joinTexts(item.tags, ",")) + "," +
             csvQuote(notes) + "\n";
    }
  }
  return out;
}

}  // namespace ostrel
