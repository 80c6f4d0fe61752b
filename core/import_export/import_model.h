#pragma once

// The import model every reader produces and every exporter consumes: a flat
// list of items, each naming its folder by a path of titles. Plain records; no
// part of it is ever shared with a vault document.

#include <boost/json/object.hpp>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ostrel {

inline constexpr std::string_view kImportFieldKindText = "text";
inline constexpr std::string_view kImportFieldKindTotp = "totp";

struct ImportedField {
  std::string label;
  std::string value;
  bool hidden = false;
  bool multiline = false;
  std::string kind = std::string(kImportFieldKindText);
};

struct ImportedBlock {
  std::string type;
  std::optional<std::string> label;
  std::vector<ImportedField> fields;
};

struct ImportedFileRef {
  std::string name;
  // "b64:" + standard Base64, or the path of a file to read.
  std::optional<std::string> path;
  // Wins over `path` when present.
  std::optional<std::vector<std::uint8_t>> bytes;
};

struct ImportedItem {
  std::string title;
  std::optional<std::string> icon;
  std::vector<std::string> tags;
  std::vector<std::string> path;
  std::vector<ImportedBlock> blocks;
  std::vector<ImportedFileRef> files;
  std::optional<std::string> notes;
};

struct ImportedTree {
  std::vector<ImportedItem> items;
};

// Ordered map of label to value: a label seen again keeps its first position.
class LabelValueMap {
 public:
  void set(const std::string& label, std::string value);
  const std::string* find(std::string_view label) const;
  const std::vector<std::pair<std::string, std::string>>& entries() const noexcept { return entries_; }
  bool empty() const noexcept { return entries_.empty(); }

 private:
  std::vector<std::pair<std::string, std::string>> entries_;
};

using TextMap = std::map<std::string, std::string, std::less<>>;

ImportedBlock typedBlock(std::string type, std::vector<ImportedField> fields,
                         std::optional<std::string> label = std::nullopt);

ImportedBlock genericBlock(std::optional<std::string_view> notes, std::optional<std::string> label = std::nullopt,
                           std::vector<ImportedField> fields = {});

struct WebSiteBlockParts {
  std::optional<std::string_view> notes;
  std::vector<std::string> urls;
  std::optional<std::string_view> login;
  std::optional<std::string_view> password;
  std::optional<std::string_view> totp;
  std::vector<ImportedField> extra;
};
ImportedBlock webSiteBlock(const WebSiteBlockParts& parts);

std::optional<std::string> pickPassword(const TextMap& row);
std::optional<std::string> pickUsername(const TextMap& row);

LabelValueMap parseLabelValueLines(std::optional<std::string_view> text);
std::vector<std::string> splitFolderPath(std::optional<std::string_view> text);
// The TOTP text of a foreign export as an otpauth URI, or none when unusable.
std::optional<std::string> coerceTotpValue(std::optional<std::string_view> text);

// Puts the imported fields into a fields block made from a template.
void applyFieldsToVaultBlock(boost::json::object& block, const std::vector<ImportedField>& fields);

// Helpers shared by the readers.
bool isBlankText(std::string_view text);
std::vector<std::string> splitText(std::string_view text, std::string_view separator);
std::string joinTexts(const std::vector<std::string>& parts, std::string_view separator);
// ASCII-only lower case of a text (letters outside ASCII unchanged).
std::string asciiLower(std::string_view text);

}  // namespace ostrel
