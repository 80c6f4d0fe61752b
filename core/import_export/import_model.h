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
#include <type_traits>
#include <utility>
#include <vector>

#include "core/import_export/import_text.h"

namespace ostrel {

inline constexpr std::string_view kImportFieldKindText = "text";
inline constexpr std::string_view kImportFieldKindTotp = "totp";

// The kind of an imported field: "text", "totp" or any kind an Ostrel file
// names. One pointer, and no allocation for the two usual kinds: files of
// millions of fields keep every field small.
class ImportFieldKind {
 public:
  ImportFieldKind() noexcept = default;
  ImportFieldKind(std::string_view kind);  // NOLINT(google-explicit-constructor): fields say `.kind = "totp"`
  ImportFieldKind(const std::string& kind) : ImportFieldKind(std::string_view(kind)) {}  // NOLINT
  ImportFieldKind(const char* kind) : ImportFieldKind(std::string_view(kind)) {}         // NOLINT
  ImportFieldKind(const ImportFieldKind& other) : ImportFieldKind(other.view()) {}
  ImportFieldKind(ImportFieldKind&& other) noexcept : other_(std::exchange(other.other_, nullptr)) {}
  ImportFieldKind& operator=(ImportFieldKind other) noexcept {
    std::swap(other_, other.other_);
    return *this;
  }
  ~ImportFieldKind() {
    if (other_ && other_ != &totpText()) delete other_;
  }

  std::string_view view() const noexcept;
  std::string text() const { return std::string(view()); }
  bool isTotp() const noexcept;
  friend bool operator==(const ImportFieldKind& a, const ImportFieldKind& b) noexcept { return a.view() == b.view(); }

 private:
  // Null: text; the shared totp text: totp; any other text is owned.
  const std::string* other_ = nullptr;
  static const std::string& totpText() noexcept;
};

// 48 bytes: the texts in place up to 15 bytes, a long label shared by the
// fields copied from one (a CSV column's).
struct ImportedField {
  ImportText label;
  ImportText value;
  bool hidden = false;
  bool multiline = false;
  ImportFieldKind kind;
};
static_assert(sizeof(void*) != 8 || sizeof(ImportedField) == 48);

struct ImportedBlock {
  std::string type;
  std::optional<std::string> label;
  std::vector<ImportedField> fields;
  // Set only for blocks gathered from a vault: per field, the English name of
  // the template field it was made from, or empty for a field the user added.
  // Labels are in the vault's language; exports find a value by this role.
  std::vector<std::string> roles = {};
  // Set only for a block gathered from a vault whose label is its type's
  // name in some language: that name in English.
  std::optional<std::string> labelRole = std::nullopt;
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
  // One-time-password values of the file kept as hidden fields because they
  // make no code (the import report counts them).
  std::size_t unusableTotpValues = 0;
  // Rows of the file that could not be read even after repair: the rest
  // was read, and the import report says how many were left out.
  std::size_t leftOutRows = 0;
};

// Entries by label in the order first seen: a label seen again keeps its
// first position. The entries are label-value pairs (LabelValueMap) or
// imported fields (LabelledFieldList), so a reader can build its fields in
// place instead of copying every pair into a field.
template <class Entry>
class LabelIndexedList {
 public:
  using Value = std::conditional_t<std::is_same_v<Entry, ImportedField>, ImportText, std::string>;
  // The value as stored, until the next set. A new entry's texts are
  // written once, in place.
  Value& set(std::string_view label, std::string_view value);
  // A new entry even for a label seen before (find still gives the first):
  // a record that names a value twice keeps both.
  Value& add(std::string_view label, std::string_view value);
  const Value* find(std::string_view label) const;
  const std::vector<Entry>& entries() const noexcept { return entries_; }
  // The entries, moved out; the list is empty after.
  std::vector<Entry> takeEntries() &&;
  bool empty() const noexcept { return entries_.empty(); }
  // Room for this many labels: a long list is not moved as it grows.
  void reserve(std::size_t labels) { entries_.reserve(labels); }

 private:
  std::size_t slotOf(std::string_view label, std::uint32_t tag) const noexcept;
  Value& append(std::string_view label, std::string_view value);
  void growSlots();

  std::vector<Entry> entries_;
  // Open addressing over positions in entries_ (plus one; 0 is a free slot)
  // in the low 32 bits and a hash tag of the label in the high ones, at most
  // half full: long label lists stay linear without a node or a copy of the
  // label per entry. Import files are at most 256 MiB, so positions fit.
  std::vector<std::uint64_t> slots_;
};

using LabelValueMap = LabelIndexedList<std::pair<std::string, std::string>>;
// Fields as plain labelled text (kind text, not hidden, not multi-line).
using LabelledFieldList = LabelIndexedList<ImportedField>;

extern template class LabelIndexedList<std::pair<std::string, std::string>>;
extern template class LabelIndexedList<ImportedField>;

using TextMap = std::map<std::string, std::string, std::less<>>;

// Moves `more` to the end of `into` (the whole list when `into` is empty).
void appendFields(std::vector<ImportedField>& into, std::vector<ImportedField>&& more);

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
ImportedBlock webSiteBlock(WebSiteBlockParts parts);

// The keys pickPassword and pickUsername look at, in this order; a reader
// that takes a value so leaves the other entries of these names beside it.
inline constexpr std::string_view kPickPasswordKeys[] = {"Password", "password", "pass word", "passphrase"};
inline constexpr std::string_view kPickUsernameKeys[] = {"User Name", "Username", "username", "Login", "login"};
std::optional<std::string> pickPassword(const TextMap& row);
std::optional<std::string> pickUsername(const TextMap& row);

LabelValueMap parseLabelValueLines(std::optional<std::string_view> text);

// Lines of label, colon and value as some exports write a record's fields.
// Unlike parseLabelValueLines no line is dropped: a line without a label
// continues the value before it (a key or an address over several lines),
// a label met again is a second entry, and lines before the first label are
// kept in `leading`. The line labelled
// `restLabel`, when given, takes the rest of the text as its value.
template <class List>
struct BasicLabelledLines {
  List fields;
  std::string leading;
  std::optional<std::string> rest;
};
using LabelledLines = BasicLabelledLines<LabelValueMap>;
LabelledLines readLabelledLines(std::string_view text, std::optional<std::string_view> restLabel = std::nullopt);
// The same reading with the labelled lines as fields.
BasicLabelledLines<LabelledFieldList> readLabelledFields(std::string_view text,
                                                         std::optional<std::string_view> restLabel = std::nullopt);
std::vector<std::string> splitFolderPath(std::optional<std::string_view> text);
// The TOTP text of a foreign export as an otpauth URI, or none when unusable.
std::optional<std::string> coerceTotpValue(std::optional<std::string_view> text);

// The TOTP text of a foreign export: its otpauth URI when it makes codes;
// otherwise, when it is not blank, the text itself as a hidden field under
// the source's own label, so the value is kept but never offered as a code.
struct ForeignTotp {
  std::optional<std::string> uri;
  std::optional<ImportedField> kept;
  std::optional<std::string_view> uriView() const { return uri ? std::optional<std::string_view>(*uri) : std::nullopt; }
};
ForeignTotp readForeignTotp(std::optional<std::string_view> text, std::string_view sourceLabel,
                            std::size_t& unusableCount);

// True for labels that name a secret ("Password", "PIN", "Security Code"...).
bool labelNamesSecret(std::string_view label);
// A plain field of a record's own label and value: hidden when the label names
// a secret, multi-line when the value runs over lines.
ImportedField recordField(std::string label, std::string value);

// A later field of one block with the same label and another value is
// renamed "<label> 2", "<label> 3"... so that the two can be told apart.
// Fields with the same label and value stay: the writer keeps them as one.
// Fields without a label (blank) keep theirs: the writer keeps those apart.
void keepDistinctLabels(ImportedBlock& block);
void keepDistinctLabels(std::vector<ImportedBlock>& blocks);

// Puts the imported fields into a fields block made from a template: each
// template field takes at most one value, every other field is appended.
void applyFieldsToVaultBlock(boost::json::object& block, const std::vector<ImportedField>& fields);

// Helpers shared by the readers.
bool isBlankText(std::string_view text);
std::vector<std::string> splitText(std::string_view text, std::string_view separator);
std::string joinTexts(const std::vector<std::string>& parts, std::string_view separator);
// ASCII-only lower case of a text (letters outside ASCII unchanged).
std::string asciiLower(std::string_view text);

}  // namespace ostrel
