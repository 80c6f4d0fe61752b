#pragma once

// Small readers and the CSV cell rule shared by the foreign export writers.

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/import_export/import_model.h"

namespace ostrel {

// What a field stands for in an export: the English name of its template
// field when it was made from one (ImportedBlock::roles), else its label. A
// French "Identifiant" is the role "Login".
std::string_view fieldRole(const ImportedBlock& block, std::size_t index);
// The block's label as an export writes it: its type's English name when the
// label is that name in the vault's language, else the label.
std::optional<std::string_view> blockLabelRole(const ImportedBlock& block);
// The value of the block's first field whose role equals `role` ignoring case.
std::optional<std::string> fieldByRole(const ImportedBlock& block, std::string_view role);

// A block read for a format's columns: each field is taken at most once, so
// that the fields no column took are left for the format's free text.
class BlockFieldReader {
 public:
  explicit BlockFieldReader(const ImportedBlock& block);
  // The value of the first field not yet taken whose role is one of `roles`
  // (ignoring case), the roles tried in the order given; none when no field
  // has any of them.
  std::optional<std::string> take(std::initializer_list<std::string_view> roles);
  // The one-time-password field: the first of kind "totp", else the role "TOTP".
  std::optional<std::string> takeTotp();
  // Every web address (urlsFromBlock's rule), taken.
  std::vector<std::string> takeUrls();
  struct Rest {
    std::string_view label;  // the field's role
    const ImportedField* field;
  };
  // The fields not taken that hold a value, in block order.
  std::vector<Rest> rest() const;
  // Those fields as "<role>: <value>" lines, or empty.
  std::string restLines(std::string_view separator = ": ") const;

 private:
  const ImportedBlock& block_;
  std::vector<bool> taken_;
  // Each field's role in lower case, made once for all the lookups.
  std::vector<std::string> lowerRoles_;
};
// The label of a "<label>:<value>" line for a field's role: a field without
// a name is written "Field", since a line without a label reads back as
// more of the value above it.
std::string exportLineLabel(std::string_view role);
// "SecretType:<type>\n" then "<key>:<value>\n" per non-empty entry, trailing white space trimmed.
std::string secretDataLines(std::string_view type, const LabelValueMap& entries);
// Quoted for a comma, a double quote, a line feed or a carriage return.
std::string csvQuote(std::string_view text);
// The values of fields whose role is "url" or "url <n>" (any case), trimmed, non-empty.
std::vector<std::string> urlsFromBlock(const ImportedBlock& block);

// The 29 foreign record types to block types; "generic" for any other name.
std::string ostrelBlockTypeForCategory(std::string_view typeName);
// The record type name that LastPass and Zoho Vault both give a block type
// ("database" gives "Database"); none where the two differ or have none.
std::optional<std::string> sharedForeignRecordType(std::string_view blockType);

}  // namespace ostrel
