/*
 * Turns a vault's JSON document into a flat list of import-model items, then passes that list to
 * the writer of the chosen format. The walk goes down the nested "items" arrays, carrying the
 * folder path, and converts an entry when it has field blocks. Roles tie fields and block labels
 * to the built-in templates. Gathering does not know the format, so a wrongly typed member stops
 * an export with FormatError before a writer runs. The document is only read.
 */
#include "core/import_export/vault_export.h"

#include <algorithm>
#include <boost/json.hpp>
#include <unordered_set>

#include "core/errors.h"
#include "core/import_export/foreign_formats.h"
#include "core/import_export/ostrel_formats.h"
#include "core/utils/json_access.h"
#include "core/utils/json_text_form.h"
#include "core/utils/text.h"
#include "core/vault/default_item_types.h"
#include "core/vault/vault.h"
#include "core/vault/vault_document.h"

namespace ostrel {
namespace {

namespace json = boost::json;

// Wrongly typed titles, labels, types and flags fail the export.
std::string textMember(const json::object& object, std::string_view key, std::string_view fallback) {
  // Absent and null both give the fallback. The error names the key but not the value, so no vault
  // content ends up in the message.
  const json::value* value = object.if_contains(key);
  if (!value || value->is_null()) return std::string(fallback);
  if (!value->is_string()) throw FormatError("\"" + std::string(key) + "\" is not a text");
  return std::string(value->get_string());
}

bool flagMember(const json::object& object, std::string_view key) {
  // Absent or null means false, but the text "true" throws: reading it as false could export a
  // hidden field as a visible one.
  const json::value* value = object.if_contains(key);
  if (!value || value->is_null()) return false;
  if (!value->is_bool()) throw FormatError("\"" + std::string(key) + "\" is not a boolean");
  return value->get_bool();
}

// Null stands for both a missing member and one that is not an array, so callers pass over it
// where textMember would throw. The pointer leads into the document and is valid only while that
// stays alive and unchanged.
const json::array* listMember(const json::object& object, std::string_view key) {
  const json::value* value = object.if_contains(key);
  return value ? value->if_array() : nullptr;
}

// Unlike flagMember this does not throw: a flag of another type counts as not protected.
bool isProtected(const json::object& field) {
  const json::value* flag = field.if_contains(doc::kPasswordProtected);
  return flag && flag->is_bool() && flag->get_bool();
}

// The English name of the block type when `label` is its name in one of the
// template languages.
std::optional<std::string> templateTypeNameInEnglish(std::string_view type, std::string_view label) {
  const json::object* found = findItemTypeTemplate(type);
  const json::value* name = found ? found->if_contains("name") : nullptr;
  const json::object* names = name ? name->if_object() : nullptr;
  if (!names || label.empty()) return std::nullopt;
  // The comparison is exact, so a label edited by a single letter gets no English name and is
  // exported only as it stands.
  for (const auto& [language, text] : *names) {
    if (text.is_string() && text.get_string() == label) return itemTypeName(type, "en");
  }
  return std::nullopt;
}

// A field without a stored role whose label names one of the type's template
// fields in any language (a French "Identifiant" kept as a field of its own
// under English templates) stands for that field, unless another field of
// the block already does: that one keeps the column, this one its label.
void addRolesOfLabels(ImportedBlock& block) {
  // Stored roles are gathered in a pass of their own, so a stored role wins even when its field
  // comes after the one whose label matches.
  std::unordered_set<std::string> held;
  for (const std::string& role : block.roles) {
    if (!role.empty()) held.insert(role);
  }
  for (std::size_t i = 0; i < block.fields.size(); ++i) {
    // Reads roles and fields by the same index, so the caller must have filled both lists to equal
    // length.
    if (!block.roles[i].empty()) continue;
    std::string role = templateFieldRoleOfLabel(block.type, utils::trimText(block.fields[i].label.view()));
    // insert reports false for a role already held, so of two fields with the same template label
    // the first gets the role and the second keeps an empty one.
    if (!role.empty() && held.insert(role).second) block.roles[i] = std::move(role);
  }
}

ImportedItem vaultItemToImported(const json::object& item, const std::vector<std::string>& path) {
  ImportedItem out;
  out.title = textMember(item, "title", "");
  // An icon of another type is ignored, while a title of another type fails the export.
  if (const json::value* icon = item.if_contains("iconName");
      icon && icon->is_string() && !icon->get_string().empty()) {
    out.icon = std::string(icon->get_string());
  }
  // A tag that is not a string is kept as its JSON text rather than dropped.
  if (const json::array* tags = listMember(item, "tags")) {
    for (const json::value& tag : *tags)
      out.tags.push_back(tag.is_string() ? std::string(tag.get_string()) : jsonTextForm(tag));
  }
  out.path = path;
  if (const json::array* blocks = listMember(item, "fields_blocks")) {
    for (const json::value& b : *blocks) {
      const json::object* block = b.if_object();
      if (!block) continue;
      ImportedBlock ib;
      ib.type = textMember(*block, "type", "generic");
      // A missing or null label leaves ib.label unset, which differs from a label stored as "":
      // that one is set but empty.
      if (block->if_contains("label") && !block->at("label").is_null()) ib.label = textMember(*block, "label", "");
      if (ib.label) ib.labelRole = templateTypeNameInEnglish(ib.type, *ib.label);
      if (const json::array* fields = listMember(*block, "fields")) {
        for (const json::value& f : *fields) {
          const json::object* field = f.if_object();
          if (!field) continue;
          const json::value* raw = field->if_contains("value");
          const std::string value = !raw || raw->is_null() ? std::string()
                                    : raw->is_string()     ? std::string(raw->get_string())
                                                           : jsonTextForm(*raw);
          // An empty field is dropped, unless it is marked as password protected: then it stays
          // with its empty value, so that its label still reaches the export.
          if (value.empty() && !isProtected(*field)) continue;
          // Field types other than "totp" become "text" in the model.
          ImportedField out_field{.label = textMember(*field, "label", ""),
                                  .value = value,
                                  .hidden = flagMember(*field, "hidden"),
                                  .multiline = flagMember(*field, "multiline"),
                                  .kind = textMember(*field, "type", "text") == "totp" ? "totp" : "text"};
          // Fields and roles grow together, one role (perhaps empty) per field; addRolesOfLabels
          // depends on this pairing.
          ib.fields.push_back(std::move(out_field));
          ib.roles.push_back(templateFieldRole(*field));
        }
      }
      // Must run before the check below, since a block without stored roles may gain its first one
      // here.
      addRolesOfLabels(ib);
      // Only blocks with a template field carry roles.
      if (std::all_of(ib.roles.begin(), ib.roles.end(), [](const std::string& role) { return role.empty(); })) {
        ib.roles.clear();
      }
      // A block whose fields were all dropped is left out, yet the item itself is still returned,
      // possibly without blocks.
      if (!ib.fields.empty()) out.blocks.push_back(std::move(ib));
    }
  }
  return out;
}

// Depth first, in document order: an entry is added before the entries nested in it.
void walk(const json::array& list, const std::vector<std::string>& path, std::vector<ImportedItem>& into) {
  for (const json::value& entry : list) {
    const json::object* item = entry.if_object();
    if (!item) continue;
    const json::value* id = item->if_contains("id");
    // Skipping the Bin or a vault root here also skips everything nested in it, because the
    // children are visited further down.
    if (id && idEquals(*id, doc::kBinItemId)) continue;
    if (const json::value* root = item->if_contains("is_vault"); root && root->is_bool() && root->get_bool()) continue;
    const json::array* blocks = listMember(*item, "fields_blocks");
    // Blocks decide what an entry is: with at least one it is an item, without it is a folder. A
    // folder with no children leaves no trace in the list.
    const bool hasBlocks = blocks && !blocks->empty();
    if (hasBlocks) into.push_back(vaultItemToImported(*item, path));
    if (const json::array* children = listMember(*item, "items"); children && !children->empty()) {
      if (hasBlocks) {
        // An item's children get the item's own path, not one extended by its title: under folder
        // "Work", item "Mail" and its child "Backup" both have the path {"Work"}.
        walk(*children, path, into);
      } else {
        // Extends a copy, so the entries that follow this folder in the list still see the
        // parent's path.
        std::vector<std::string> inner = path;
        inner.push_back(textMember(*item, "title", ""));
        walk(*children, inner, into);
      }
    }
  }
}

}  // namespace

std::string_view vaultExportFormatLabel(VaultExportFormat format) noexcept {
  switch (format) {
    case VaultExportFormat::ostrelJson:
      return "Ostrel \u2014 JSON";
    case VaultExportFormat::ostrelYaml:
      return "Ostrel \u2014 YAML";
    case VaultExportFormat::ostrelCsv:
      return "Ostrel \u2014 CSV";
    case VaultExportFormat::ostrelMarkdown:
      return "Ostrel \u2014 Markdown";
    case VaultExportFormat::bitwardenJson:
      return "Bitwarden \u2014 JSON";
    case VaultExportFormat::onePasswordCsv:
      return "1Password \u2014 CSV";
    case VaultExportFormat::lastPassCsv:
      return "LastPass \u2014 CSV";
    case VaultExportFormat::zohoVaultCsv:
      return "Zoho Vault \u2014 CSV";
  }
  // Reached only by a value outside the enumerators; the empty view avoids running off the end of
  // the function.
  return {};
}

std::string_view vaultExportFormatExtension(VaultExportFormat format) noexcept {
  switch (format) {
    case VaultExportFormat::ostrelJson:
    case VaultExportFormat::bitwardenJson:
      return "json";
    case VaultExportFormat::ostrelYaml:
      return "yaml";
    case VaultExportFormat::ostrelMarkdown:
      return "md";
    // Covers the four CSV formats. A new format with another extension needs its own case, or its
    // files would be named "csv".
    default:
      return "csv";
  }
}

std::vector<ImportedItem> collectVaultItems(const boost::json::object& document) {
  std::vector<ImportedItem> items;
  // A document without a top-level item array gives an empty list, not an error.
  if (const json::array* top = listMember(document, doc::kItems)) walk(*top, {}, items);
  return items;
}

std::vector<ImportedItem> collectVaultItems(const Vault& vault) { return collectVaultItems(vault.data); }

std::string exportVaultItems(const std::vector<ImportedItem>& items, VaultExportFormat format) {
  switch (format) {
    case VaultExportFormat::ostrelJson:
      // The four Ostrel formats share one writer and differ only in the argument; the foreign ones
      // have a function each.
      return exportOstrelItems(items, CanonicalExportFormat::json);
    case VaultExportFormat::ostrelYaml:
      return exportOstrelItems(items, CanonicalExportFormat::yaml);
    case VaultExportFormat::ostrelCsv:
      return exportOstrelItems(items, CanonicalExportFormat::csv);
    case VaultExportFormat::ostrelMarkdown:
      return exportOstrelItems(items, CanonicalExportFormat::markdown);
    case VaultExportFormat::bitwardenJson:
      return exportBitwardenJson(items);
    case VaultExportFormat::onePasswordCsv:
      return exportOnePasswordCsv(items);
    case VaultExportFormat::lastPassCsv:
      return exportLastPassCsv(items);
    case VaultExportFormat::zohoVaultCsv:
      return exportZohoVaultCsv(items);
  }
  return {};
}

std::string exportVault(const Vault& vault, VaultExportFormat format) {
  return exportVaultItems(collectVaultItems(vault), format);
}

std::string vaultExportSafeBaseName(std::string_view folderBaseName) {
  std::string name(folderBaseName);
  // Only the last extension goes: "a.b.ostrel" becomes "a.b". A dot at position 0 does not count
  // as an extension, so ".ostrel" stays whole here and ends as "ostrel" once leading dots are
  // removed.
  if (const std::size_t dot = name.rfind('.'); dot != std::string::npos && dot > 0) name.resize(dot);
  for (char& c : name) {
    if (std::string_view("\\/:*?\"<>|\r\n").find(c) != std::string_view::npos) c = '_';
  }
  name = utils::trimText(name);
  const std::size_t start = name.find_first_not_of('.');
  name = start == std::string::npos ? std::string() : name.substr(start);
  // A name such as "..." has nothing left by now and becomes "vault".
  return name.empty() ? "vault" : name;
}

}  // namespace ostrel
