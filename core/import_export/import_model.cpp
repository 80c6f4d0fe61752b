#include "core/import_export/import_model.h"

#include <algorithm>
#include <boost/json/array.hpp>
#include <boost/json/string.hpp>
#include <boost/unordered/unordered_flat_map.hpp>
#include <boost/unordered/unordered_flat_set.hpp>
#include <functional>
#include <span>

#include "core/errors.h"
#include "core/utils/text.h"
#include "core/utils/totp.h"
#include "core/vault/default_item_types.h"
#include "core/vault/new_field_blocks.h"

namespace ostrel {
namespace {

namespace json = boost::json;

std::string labelOf(const json::object& field) {
  const json::value* label = field.if_contains("label");
  return label && label->is_string() ? std::string(label->get_string()) : std::string();
}

}  // namespace

namespace {
const std::string kTotpKindText(kImportFieldKindTotp);
}  // namespace

ImportFieldKind::ImportFieldKind(std::string_view kind) {
  if (kind == kImportFieldKindTotp) {
    other_ = &kTotpKindText;
  } else if (kind != kImportFieldKindText) {
    other_ = new std::string(kind);
  }
}

const std::string& ImportFieldKind::totpText() noexcept { return kTotpKindText; }

std::string_view ImportFieldKind::view() const noexcept {
  return other_ ? std::string_view(*other_) : kImportFieldKindText;
}

bool ImportFieldKind::isTotp() const noexcept { return other_ == &kTotpKindText; }

namespace {

std::uint32_t labelTag(std::string_view label) noexcept {
  const std::size_t hash = std::hash<std::string_view>{}(label);
  return static_cast<std::uint32_t>(hash ^ (hash >> 32));
}

std::string_view labelOfEntry(const std::pair<std::string, std::string>& entry) noexcept { return entry.first; }
std::string_view labelOfEntry(const ImportedField& field) noexcept { return field.label; }
std::string& labelOfEntry(std::pair<std::string, std::string>& entry) noexcept { return entry.first; }
ImportText& labelOfEntry(ImportedField& field) noexcept { return field.label; }
std::string& valueOfEntry(std::pair<std::string, std::string>& entry) noexcept { return entry.second; }
const std::string& valueOfEntry(const std::pair<std::string, std::string>& entry) noexcept { return entry.second; }
ImportText& valueOfEntry(ImportedField& field) noexcept { return field.value; }
const ImportText& valueOfEntry(const ImportedField& field) noexcept { return field.value; }

}  // namespace

template <class Entry>
std::size_t LabelIndexedList<Entry>::slotOf(std::string_view label, std::uint32_t tag) const noexcept {
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t slot = tag & mask;; slot = (slot + 1) & mask) {
    const std::uint64_t held = slots_[slot];
    if (held == 0) return slot;
    // The tag spares a look at the labels of most other entries.
    if (held >> 32 == tag && labelOfEntry(entries_[(held & 0xFFFFFFFFu) - 1]) == label) return slot;
  }
}

template <class Entry>
void LabelIndexedList<Entry>::growSlots() {
  std::vector<std::uint64_t> old(std::max<std::size_t>(16, slots_.size() * 2), 0);
  old.swap(slots_);
  const std::size_t mask = slots_.size() - 1;
  for (const std::uint64_t held : old) {
    if (held == 0) continue;
    std::size_t slot = (held >> 32) & mask;
    while (slots_[slot] != 0) slot = (slot + 1) & mask;
    slots_[slot] = held;
  }
}

template <class Entry>
typename LabelIndexedList<Entry>::Value& LabelIndexedList<Entry>::set(std::string_view label, std::string_view value) {
  if ((entries_.size() + 1) * 2 > slots_.size()) growSlots();
  const std::uint32_t tag = labelTag(label);
  const std::size_t slot = slotOf(label, tag);
  if (slots_[slot] != 0) return valueOfEntry(entries_[(slots_[slot] & 0xFFFFFFFFu) - 1]).assign(value);
  slots_[slot] = std::uint64_t{tag} << 32 | (entries_.size() + 1);
  return append(label, value);
}

template <class Entry>
typename LabelIndexedList<Entry>::Value& LabelIndexedList<Entry>::add(std::string_view label, std::string_view value) {
  if ((entries_.size() + 1) * 2 > slots_.size()) growSlots();
  const std::uint32_t tag = labelTag(label);
  const std::size_t slot = slotOf(label, tag);
  if (slots_[slot] == 0) slots_[slot] = std::uint64_t{tag} << 32 | (entries_.size() + 1);
  return append(label, value);
}

template <class Entry>
typename LabelIndexedList<Entry>::Value& LabelIndexedList<Entry>::append(std::string_view label,
                                                                         std::string_view value) {
  if (entries_.size() == entries_.capacity()) {
    // The views may be of an entry that growing the list moves.
    Entry entry{};
    labelOfEntry(entry).assign(label);
    valueOfEntry(entry).assign(value);
    return valueOfEntry(entries_.emplace_back(std::move(entry)));
  }
  Entry& entry = entries_.emplace_back();
  labelOfEntry(entry).assign(label);
  return valueOfEntry(entry).assign(value);
}

template <class Entry>
const typename LabelIndexedList<Entry>::Value* LabelIndexedList<Entry>::find(std::string_view label) const {
  if (slots_.empty()) return nullptr;
  const std::size_t slot = slotOf(label, labelTag(label));
  return slots_[slot] == 0 ? nullptr : &valueOfEntry(entries_[(slots_[slot] & 0xFFFFFFFFu) - 1]);
}

template <class Entry>
std::vector<Entry> LabelIndexedList<Entry>::takeEntries() && {
  slots_.clear();
  return std::move(entries_);
}

template class LabelIndexedList<std::pair<std::string, std::string>>;
template class LabelIndexedList<ImportedField>;

bool isBlankText(std::string_view text) {
  // A printable ASCII character anywhere makes a text non-blank, mended or
  // not: most cells tell by their first or last byte, without a copy.
  auto printable = [](char c) { return c > ' ' && c < 0x7F; };
  if (!text.empty() && (printable(text.front()) || printable(text.back()))) return false;
  if (const std::optional<std::string_view> trimmed = utils::trimWellFormedText(text)) return trimmed->empty();
  return utils::trimText(text).empty();
}

std::vector<std::string> splitText(std::string_view text, std::string_view separator) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t at = text.find(separator, start);
    if (at == std::string_view::npos) {
      parts.emplace_back(text.substr(start));
      return parts;
    }
    parts.emplace_back(text.substr(start, at - start));
    start = at + separator.size();
  }
}

std::string joinTexts(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out += separator;
    out += parts[i];
  }
  return out;
}

std::string asciiLower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

void appendFields(std::vector<ImportedField>& into, std::vector<ImportedField>&& more) {
  if (into.empty()) {
    into = std::move(more);
    return;
  }
  into.insert(into.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
}

ImportedBlock typedBlock(std::string type, std::vector<ImportedField> fields, std::optional<std::string> label) {
  return ImportedBlock{std::move(type), std::move(label), std::move(fields)};
}

ImportedBlock genericBlock(std::optional<std::string_view> notes, std::optional<std::string> label,
                           std::vector<ImportedField> fields) {
  if (notes && !isBlankText(*notes)) {
    fields.insert(fields.begin(), ImportedField{.label = "Notes", .value = std::string(*notes), .multiline = true});
  }
  if (fields.empty()) fields.push_back(ImportedField{.label = "Notes", .value = "", .multiline = true});
  return ImportedBlock{"generic", std::move(label), std::move(fields)};
}

ImportedBlock webSiteBlock(WebSiteBlockParts parts) {
  std::vector<ImportedField> fields;
  for (std::size_t i = 0; i < parts.urls.size(); ++i) {
    std::string url = utils::trimText(parts.urls[i]);
    if (url.empty()) continue;
    fields.push_back(ImportedField{.label = i == 0 ? "URL" : "URL " + std::to_string(i + 1), .value = std::move(url)});
  }
  if (parts.login && !parts.login->empty()) fields.push_back({.label = "Login", .value = std::string(*parts.login)});
  if (parts.password && !parts.password->empty()) {
    fields.push_back({.label = "Password", .value = std::string(*parts.password), .hidden = true});
  }
  if (std::optional<std::string> totp = coerceTotpValue(parts.totp)) {
    fields.push_back({.label = "TOTP", .value = std::move(*totp), .kind = kImportFieldKindTotp});
  }
  if (parts.notes && !isBlankText(*parts.notes)) {
    fields.push_back({.label = "Notes", .value = std::string(*parts.notes), .multiline = true});
  }
  // The few fields above go before the extra ones, in the extra list's own
  // storage: a list of thousands is not moved again.
  parts.extra.insert(parts.extra.begin(), std::make_move_iterator(fields.begin()),
                     std::make_move_iterator(fields.end()));
  return ImportedBlock{"web_site", std::nullopt, std::move(parts.extra)};
}

namespace {
std::optional<std::string> pickFirst(const TextMap& row, std::span<const std::string_view> keys) {
  for (std::string_view key : keys) {
    auto it = row.find(key);
    if (it != row.end() && !it->second.empty()) return it->second;
  }
  return std::nullopt;
}
}  // namespace

std::optional<std::string> pickPassword(const TextMap& row) { return pickFirst(row, kPickPasswordKeys); }

std::optional<std::string> pickUsername(const TextMap& row) { return pickFirst(row, kPickUsernameKeys); }

LabelValueMap parseLabelValueLines(std::optional<std::string_view> text) {
  LabelValueMap map;
  if (!text || isBlankText(*text)) return map;
  for (std::string line : splitText(*text, "\n")) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    line = utils::trimText(line);
    if (line.empty()) continue;
    const std::size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string label = utils::trimText(std::string_view(line).substr(0, colon));
    if (label.empty()) continue;
    map.set(label, line.substr(colon + 1));
  }
  return map;
}

namespace {

// trimText as a view of `text`; malformed text is mended into `spare`.
std::string_view trimmedView(std::string_view text, std::string& spare) {
  if (const std::optional<std::string_view> trimmed = utils::trimWellFormedText(text)) return *trimmed;
  spare = utils::trimText(text);
  return spare;
}

}  // namespace

template <class List>
BasicLabelledLines<List> readLabelledLinesInto(std::string_view text, std::optional<std::string_view> restLabel) {
  BasicLabelledLines<List> out;
  // The value the last labelled line set: lines without a label continue it.
  typename List::Value* last = nullptr;
  std::string_view rest = text;
  std::string spareLine;
  std::string spareLabel;
  // At most a label a line (of three bytes or more). Room reserved is only
  // touched as it fills; the cap keeps a huge text from asking for more
  // address space than it is worth.
  if (text.size() > 4096) {
    const auto lines = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1;
    out.fields.reserve(std::min({lines, text.size() / 3 + 1, std::size_t{1} << 20}));
  }
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    const std::string_view trimmed = trimmedView(line, spareLine);
    if (trimmed.empty()) continue;
    const std::size_t colon = trimmed.find(':');
    const std::string_view label =
        colon == std::string_view::npos ? std::string_view() : trimmedView(trimmed.substr(0, colon), spareLabel);
    if (restLabel && !label.empty() && label == *restLabel) {
      std::string value(line.substr(line.find(':') + 1));
      if (end != std::string_view::npos) value += "\n" + std::string(rest);
      out.rest = std::move(value);
      break;
    }
    if (label.empty()) {
      // Appended in place: a long value never gets copied line by line.
      auto appendLine = [line](auto& into) {
        if (!into.empty()) into += '\n';
        into += line;
      };
      if (last) {
        appendLine(*last);
      } else {
        appendLine(out.leading);
      }
      continue;
    }
    // A label met again keeps its value beside the first (the readers
    // number it "<label> 2").
    last = &out.fields.add(label, trimmed.substr(colon + 1));
  }
  return out;
}

LabelledLines readLabelledLines(std::string_view text, std::optional<std::string_view> restLabel) {
  return readLabelledLinesInto<LabelValueMap>(text, restLabel);
}

BasicLabelledLines<LabelledFieldList> readLabelledFields(std::string_view text,
                                                         std::optional<std::string_view> restLabel) {
  return readLabelledLinesInto<LabelledFieldList>(text, restLabel);
}

std::vector<std::string> splitFolderPath(std::optional<std::string_view> text) {
  std::vector<std::string> parts;
  if (!text || isBlankText(*text)) return parts;
  std::string normalised(*text);
  for (char& c : normalised) {
    if (c == '\\') c = '/';
  }
  for (const std::string& part : splitText(normalised, "/")) {
    std::string trimmed = utils::trimText(part);
    if (!trimmed.empty()) parts.push_back(std::move(trimmed));
  }
  return parts;
}

std::optional<std::string> coerceTotpValue(std::optional<std::string_view> text) {
  if (!text) return std::nullopt;
  std::string trimmed = utils::trimText(*text);
  if (trimmed.empty()) return std::nullopt;
  if (asciiLower(trimmed).starts_with("otpauth://")) return trimmed;
  try {
    return TotpConfig::parse(trimmed).uri();
  } catch (const Error&) {
    return std::nullopt;
  }
}

ForeignTotp readForeignTotp(std::optional<std::string_view> text, std::string_view sourceLabel,
                            std::size_t& unusableCount) {
  ForeignTotp out;
  out.uri = coerceTotpValue(text);
  if (out.uri || !text || isBlankText(*text)) return out;
  ++unusableCount;
  out.kept = ImportedField{.label = sourceLabel.empty() ? std::string("TOTP") : std::string(sourceLabel),
                           .value = std::string(*text),
                           .hidden = true,
                           .multiline = text->find('\n') != std::string_view::npos};
  return out;
}

bool labelNamesSecret(std::string_view label) {
  // Labels are mostly trimmed already: only one with space or a non-ASCII
  // byte at an edge needs trimming first.
  auto plainEdge = [](char c) { return c > ' ' && c < 0x7F; };
  const bool trimmed = !label.empty() && plainEdge(label.front()) && plainEdge(label.back());
  const std::string lower = trimmed ? asciiLower(label) : asciiLower(utils::trimText(label));
  if (lower == "pin" || lower == "cvv" || lower == "cvc" || lower.ends_with(" pin")) return true;
  for (std::string_view part : {"password", "passphrase", "passcode", "secret", "security code", "private key"}) {
    if (lower.find(part) != std::string::npos) return true;
  }
  return false;
}

ImportedField recordField(std::string label, std::string value) {
  const bool hidden = labelNamesSecret(label);
  const bool multiline = value.find('\n') != std::string::npos;
  return {.label = std::move(label), .value = std::move(value), .hidden = hidden, .multiline = multiline};
}

namespace {

// Whether two fields share a label. A set of positions, four bytes a slot:
// a block of thousands of fields is told with little fresh memory, which
// costs more than the hashing.
bool hasRepeatedLabel(const std::vector<ImportedField>& fields) {
  struct LabelAt {
    const std::vector<ImportedField>* fields;
    std::size_t operator()(std::uint32_t i) const noexcept { return (*fields)[i].label.hash(); }
    bool operator()(std::uint32_t a, std::uint32_t b) const noexcept {
      return (*fields)[a].label.sameText((*fields)[b].label);
    }
  };
  const LabelAt at{&fields};
  boost::unordered_flat_set<std::uint32_t, LabelAt, LabelAt> seen(fields.size(), at, at);
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (!seen.insert(static_cast<std::uint32_t>(i)).second) return true;
  }
  return false;
}

}  // namespace

void keepDistinctLabels(ImportedBlock& block) {
  std::vector<ImportedField>& fields = block.fields;
  if (fields.size() < 2 || !hasRepeatedLabel(fields)) return;
  // Label -> the field that holds it first (values never change here) and
  // the next number to try after it. Every label of the block is taken from
  // the start, so a new name never meets a later field's own label. Keys view
  // the labels of fields that keep them (first holders and renamed fields).
  struct Holder {
    std::size_t field;
    int next = 2;
  };
  boost::unordered_flat_map<std::string_view, Holder, std::hash<std::string_view>> holders;
  holders.reserve(fields.size());
  for (std::size_t i = 0; i < fields.size(); ++i) holders.try_emplace(fields[i].label, Holder{i});
  for (std::size_t i = 0; i < fields.size(); ++i) {
    ImportedField& field = fields[i];
    // Values without a name keep it empty: the writer keeps each apart
    // anyway, and " 2" would read as a name nobody gave.
    if (isBlankText(field.label)) continue;
    Holder& holder = holders.find(field.label)->second;
    if (holder.field == i || fields[holder.field].value == field.value) continue;
    int n = holder.next;
    std::string label = field.label + " " + std::to_string(n++);
    while (holders.contains(label)) label = field.label + " " + std::to_string(n++);
    // Set before the insertion below, which may move the holders.
    holder.next = n;
    field.label = std::move(label);
    holders.emplace(field.label, Holder{i});
  }
}

void keepDistinctLabels(std::vector<ImportedBlock>& blocks) {
  for (ImportedBlock& block : blocks) keepDistinctLabels(block);
}

void applyFieldsToVaultBlock(boost::json::object& block, const std::vector<ImportedField>& fields) {
  if (fields.empty()) return;
  json::value& list = block["fields"];
  if (!list.is_array()) list = json::array();
  json::array& vaultFields = list.get_array();
  // Each field of the template takes one imported value, found by its label
  // or, in templates of another language, by its English name. Every other
  // imported field gets a field of its own: no value ever takes the place of
  // another. Only an exact repeat (same label, same value, also without a
  // label) goes back to the field that holds it. A template field without a
  // name, and an imported field without a label, match nothing else.
  struct TemplateField {
    std::string label;
    std::string englishName;
    bool taken = false;
  };
  std::vector<TemplateField> templateFields;
  templateFields.reserve(vaultFields.size());
  for (const json::value& entry : vaultFields) {
    const json::object* field = entry.if_object();
    templateFields.push_back(field ? TemplateField{labelOf(*field), templateFieldRole(*field)} : TemplateField{});
  }
  auto templatePlace = [&](std::string_view label) -> std::optional<std::size_t> {
    for (auto name : {&TemplateField::label, &TemplateField::englishName}) {
      for (std::size_t i = 0; i < templateFields.size(); ++i) {
        const TemplateField& field = templateFields[i];
        if (!field.taken && field.*name == label) return i;
      }
    }
    return std::nullopt;
  };
  // Where each imported field went, to find exact repeats: a small block is
  // searched, a large one indexed by label and value (positions in `fields`).
  constexpr std::size_t kNowhere = static_cast<std::size_t>(-1);
  std::vector<std::size_t> placeOfImported(fields.size(), kNowhere);
  const bool indexed = fields.size() > 32;
  struct SameField {
    const std::vector<ImportedField>* fields;
    std::size_t operator()(std::uint32_t i) const noexcept {
      const ImportedField& field = (*fields)[i];
      return field.label.hash() * 31 + field.value.hash();
    }
    bool operator()(std::uint32_t a, std::uint32_t b) const noexcept {
      const ImportedField& x = (*fields)[a];
      const ImportedField& y = (*fields)[b];
      return x.label.sameText(y.label) && x.value.sameText(y.value);
    }
  };
  const SameField same{&fields};
  boost::unordered_flat_set<std::uint32_t, SameField, SameField> placed(0, same, same);
  if (indexed) placed.reserve(fields.size());
  auto repeatOf = [&](std::size_t n) -> std::optional<std::size_t> {
    if (indexed) {
      auto found = placed.find(static_cast<std::uint32_t>(n));
      return found == placed.end() ? std::nullopt : std::optional<std::size_t>(placeOfImported[*found]);
    }
    for (std::size_t earlier = 0; earlier < n; ++earlier) {
      if (placeOfImported[earlier] != kNowhere &&
          same(static_cast<std::uint32_t>(earlier), static_cast<std::uint32_t>(n))) {
        return placeOfImported[earlier];
      }
    }
    return std::nullopt;
  };
  for (std::size_t n = 0; n < fields.size(); ++n) {
    const ImportedField& imported = fields[n];
    const bool totp = imported.kind.isTotp();
    const bool named = !isBlankText(imported.label);
    std::optional<std::size_t> place = repeatOf(n);
    if (!place && named) {
      if ((place = templatePlace(imported.label))) templateFields[*place].taken = true;
    }
    if (place) {
      json::object& target = vaultFields[*place].as_object();
      target["value"] = imported.value.view();
      if (imported.hidden) target["hidden"] = true;
      if (totp) target["type"] = kTotpFieldKind;
      if (imported.multiline) target["multiline"] = true;
    } else {
      const std::size_t before = vaultFields.size();
      appendCustomField(block, imported.hidden, totp ? kTotpFieldKind : kTextFieldKind, imported.label, imported.value);
      if (vaultFields.size() == before) continue;
      if (imported.multiline) vaultFields.back().as_object()["multiline"] = true;
      place = vaultFields.size() - 1;
    }
    placeOfImported[n] = *place;
    if (indexed) placed.insert(static_cast<std::uint32_t>(n));
  }
}

}  // namespace ostrel
