#include "core/import_export/import_dedupe.h"

#include <algorithm>
#include <boost/json/array.hpp>
#include <unordered_set>

#include "core/crypto/digest.h"
#include "core/utils/document_maps.h"
#include "core/utils/json_text_form.h"
#include "core/utils/text.h"
#include "core/vault/default_item_types.h"
#include "core/vault/vault.h"

namespace ostrel {
namespace {

namespace json = boost::json;

std::string collapseWhiteSpace(std::string_view text) {
  std::u32string in = utils::toUtf32(text);
  std::u32string out;
  out.reserve(in.size());
  bool inRun = false;
  for (char32_t c : in) {
    if (utils::isUnicodeWhiteSpace(c)) {
      if (!inRun) out.push_back(U' ');
      inRun = true;
    } else {
      out.push_back(c);
      inRun = false;
    }
  }
  return utils::toUtf8(out);
}

std::string textOf(const json::object& object, std::string_view key) {
  const json::value* value = object.if_contains(key);
  if (!value || value->is_null()) return {};
  if (value->is_string()) return std::string(value->get_string());
  return jsonTextForm(*value);
}

const json::array* arrayOf(const json::object& object, std::string_view key) {
  const json::value* value = object.if_contains(key);
  return value ? value->if_array() : nullptr;
}

// A field is fingerprinted by what it stands for, so that the same value is
// recognised whatever language made the vault's block or wrote the file's
// labels: the template field's English name, kept on the vault field or found
// from a label in any template language, else the label itself.
std::string fingerprintLabel(std::string_view blockType, std::string_view storedRole, std::string_view label) {
  if (!storedRole.empty()) return std::string(storedRole);
  std::string trimmed = utils::trimText(label);
  std::string role = templateFieldRoleOfLabel(blockType, trimmed);
  return role.empty() ? trimmed : role;
}

void collectFingerprints(const json::array& items, std::unordered_set<std::string>& into) {
  for (const json::value& entry : items) {
    const json::object* item = entry.if_object();
    if (!item) continue;
    const json::array* blocks = arrayOf(*item, "fields_blocks");
    if (blocks && !blocks->empty()) into.insert(itemFingerprintMap(*item));
    if (const json::array* children = arrayOf(*item, "items")) collectFingerprints(*children, into);
  }
}

}  // namespace

std::string normalizeTitle(std::string_view title) {
  return collapseWhiteSpace(utils::toLowerText(utils::trimText(title)));
}

std::string normalizeFieldValue(std::string_view label, std::string_view value,
                                std::optional<std::string_view> fieldType) {
  std::string trimmed = utils::trimText(value);
  if (fieldType == "totp") return trimmed;
  const std::string lowerLabel = utils::toLowerText(label);
  if (lowerLabel.find("totp") != std::string::npos) return trimmed;
  const std::string key = utils::toLowerText(utils::trimText(label));
  if (key == "url" || key == "website" || key == "hostname" || key == "host" || trimmed.starts_with("http://") ||
      trimmed.starts_with("https://")) {
    std::string lower = utils::toLowerText(trimmed);
    while (!lower.empty() && lower.back() == '/') lower.pop_back();
    return lower;
  }
  return utils::toLowerText(collapseWhiteSpace(trimmed));
}

namespace {

// Code-unit order of UTF-16, as the fingerprint text is defined; each key is
// converted once, not on every comparison.
template <class T, class Key>
void sortByUtf16(std::vector<T>& values, Key key) {
  std::vector<std::pair<std::u16string, std::size_t>> keys;
  keys.reserve(values.size());
  for (std::size_t i = 0; i < values.size(); ++i) keys.emplace_back(utils::toUtf16(key(values[i])), i);
  std::stable_sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<T> sorted;
  sorted.reserve(values.size());
  for (const auto& entry : keys) sorted.push_back(std::move(values[entry.second]));
  values = std::move(sorted);
}

}  // namespace

std::string fingerprintFromParts(std::vector<FpBlock> blocks, std::vector<std::string> tags, std::string_view title) {
  std::string text = normalizeTitle(title);
  text += '|';
  sortByUtf16(tags, [](const std::string& tag) -> const std::string& { return tag; });
  text += joinTexts(tags, ",");
  sortByUtf16(blocks, [](const FpBlock& block) -> const std::string& { return block.type; });
  for (FpBlock& block : blocks) {
    text += '|';
    text += block.type;
    text += ':';
    sortByUtf16(block.fields, [](const FpField& field) -> const std::string& { return field.label; });
    for (const FpField& field : block.fields) {
      text += utils::toLowerText(field.label);
      text += '=';
      text += normalizeFieldValue(field.label, field.value);
      text += ';';
    }
  }
  const Bytes digest = sha256(ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  return toHexLower(digest);
}

std::string itemFingerprintMap(const boost::json::object& item) {
  std::vector<FpBlock> blocks;
  if (const json::array* list = arrayOf(item, "fields_blocks")) {
    for (const json::value& b : *list) {
      const json::object* block = b.if_object();
      if (!block) continue;
      std::string blockType = textOf(*block, "type");
      if (blockType.empty()) blockType = "generic";
      FpBlock fp;
      if (const json::array* fields = arrayOf(*block, "fields")) {
        for (const json::value& f : *fields) {
          const json::object* field = f.if_object();
          if (!field) continue;
          const std::string value = textOf(*field, "value");
          if (value.empty()) continue;
          std::string label = fingerprintLabel(blockType, templateFieldRole(*field), textOf(*field, "label"));
          const std::string type = textOf(*field, "type");
          std::string normalized =
              normalizeFieldValue(label, value, type.empty() ? std::nullopt : std::optional<std::string_view>(type));
          fp.fields.push_back({std::move(label), std::move(normalized)});
        }
      }
      if (fp.fields.empty()) continue;
      fp.type = std::move(blockType);
      blocks.push_back(std::move(fp));
    }
  }
  std::vector<std::string> tags;
  if (const json::array* list = arrayOf(item, "tags")) {
    for (const json::value& tag : *list)
      tags.push_back(tag.is_string() ? std::string(tag.get_string()) : jsonTextForm(tag));
  }
  return fingerprintFromParts(std::move(blocks), std::move(tags), textOf(item, "title"));
}

std::string itemFingerprintImported(const ImportedItem& item) {
  std::vector<FpBlock> blocks;
  const bool hasNotes = item.notes && !item.notes->empty();
  for (const ImportedBlock& block : item.blocks) {
    FpBlock fp{block.type, {}};
    for (const ImportedField& field : block.fields) {
      if (field.value.empty()) continue;
      std::string label = fingerprintLabel(block.type, {}, field.label);
      std::string normalized = normalizeFieldValue(label, field.value, field.kind.view());
      fp.fields.push_back({std::move(label), std::move(normalized)});
    }
    if (!fp.fields.empty() || hasNotes) blocks.push_back(std::move(fp));
  }
  if (blocks.empty() && item.notes && !isBlankText(*item.notes)) {
    blocks.push_back({"generic", {{"notes", normalizeFieldValue("notes", *item.notes)}}});
  }
  return fingerprintFromParts(std::move(blocks), item.tags, item.title);
}

DedupeResult dedupeImportTree(ImportedTree tree, const boost::json::object& vaultDocument) {
  std::unordered_set<std::string> present;
  if (const json::array* items = arrayOf(vaultDocument, "items")) collectFingerprints(*items, present);
  std::unordered_set<std::string> seen;
  DedupeResult result;
  for (ImportedItem& item : tree.items) {
    std::string fingerprint = itemFingerprintImported(item);
    if (present.contains(fingerprint) || !seen.insert(std::move(fingerprint)).second) {
      result.duplicates.push_back(std::move(item));
    } else {
      result.kept.push_back(std::move(item));
    }
  }
  return result;
}

DedupeResult dedupeImportTree(ImportedTree tree, const Vault& vault) {
  return dedupeImportTree(std::move(tree), vault.data);
}

namespace {

// The members the fingerprints read, of the item and every item below it:
// the rest (histories, files, times) was most of what a whole copy cost.
void copyForFingerprints(const json::value& entry, json::array& into) {
  const json::object* item = entry.if_object();
  if (!item) return;
  json::object& copy = into.emplace_back(json::object(into.storage())).get_object();
  for (const std::string_view key : {"title", "tags", "fields_blocks"})
    if (const json::value* value = item->if_contains(key)) copy.emplace(key, *value);
  if (const json::array* children = arrayOf(*item, "items")) {
    json::array& copiedChildren = copy.emplace("items", json::array()).first->value().get_array();
    copiedChildren.reserve(children->size());
    for (const json::value& child : *children) copyForFingerprints(child, copiedChildren);
  }
}

}  // namespace

// Not wiped, as a whole copy was not: a wiped arena's pages cost the window
// 200-400 ms on one core (mapped on this thread, freed on it when the read ends).
DedupeBaseline::Copy::Copy() : document(json::storage_ptr(&memory)) { document.emplace("items", json::array()); }

DedupeBaseline::DedupeBaseline() : copy_(std::make_unique<Copy>()) {}

DedupeBaseline::DedupeBaseline(const Vault& vault) : DedupeBaseline() {
  while (!copyNext(vault, SIZE_MAX)) {
  }
}

bool DedupeBaseline::copyNext(const Vault& vault, std::size_t count) {
  const json::array* items = arrayOf(vault.data, "items");
  if (next_ > 0 && (vault.changeCount() != changeCount_ || items == nullptr || next_ > items->size())) {
    copy_ = std::make_unique<Copy>();  // the old copy's blocks go with it
    next_ = 0;
  }
  json::array& copied = copy_->document["items"].as_array();
  changeCount_ = vault.changeCount();
  if (items == nullptr) return true;
  const std::size_t end = next_ + std::min(count, items->size() - next_);
  copied.reserve(items->size());
  for (; next_ < end; ++next_) copyForFingerprints((*items)[next_], copied);
  return next_ == items->size();
}

}  // namespace ostrel
