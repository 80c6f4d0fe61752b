#include "app/item/item_page_sections.h"

#include <algorithm>
#include <set>

#include "core/controllers/controller.h"
#include "core/utils/document_maps.h"
#include "core/utils/text.h"
#include "core/vault/vault.h"

namespace ostrel {

namespace json = boost::json;

namespace {

// A random integer below 2^32 from the ordinary generator.
std::int64_t randomBlockId() { return utils::randomInt(); }

std::string valueTextOf(const json::value& value) {
  if (value.is_string()) return std::string(value.get_string());
  if (value.is_array()) {
    std::string joined;
    bool first = true;
    for (const auto& element : value.get_array()) {
      if (!first) joined += ", ";
      joined += element.is_string() ? std::string(element.get_string()) : json::serialize(element);
      first = false;
    }
    return joined;
  }
  return json::serialize(value);
}

}  // namespace

std::optional<std::int64_t> itemPageBlockId(const json::object& block) {
  const auto* id = block.if_contains("id");
  if (!id) return std::nullopt;
  if (id->is_int64()) return id->get_int64();
  if (id->is_uint64() && id->get_uint64() <= static_cast<std::uint64_t>(INT64_MAX))
    return static_cast<std::int64_t>(id->get_uint64());
  return std::nullopt;
}

bool itemPageBlockHasValue(const json::object& block) {
  const auto* fields = block.if_contains("fields");
  if (!fields || !fields->is_array()) return false;
  for (const auto& field : fields->get_array()) {
    if (!field.is_object()) continue;
    const auto* value = field.get_object().if_contains("value");
    if (!value || value->is_null()) continue;
    if (!utils::trimText(valueTextOf(*value)).empty()) return true;
  }
  return false;
}

std::vector<json::object*> itemPageShownBlocks(json::array& blocks, bool viewMode) {
  std::vector<json::object*> shown;
  for (auto& block : blocks) {
    if (!block.is_object() || !itemPageBlockId(block.get_object())) continue;
    if (viewMode && !itemPageBlockHasValue(block.get_object())) continue;
    shown.push_back(&block.get_object());
  }
  return shown;
}

std::optional<QString> itemPageSectionLabel(const json::object& block, const QString& unnamed,
                                            const std::function<QString(const std::string& type)>& templateName) {
  const auto* label = block.if_contains("label");
  if (!label || !label->is_string()) return unnamed;
  if (!label->get_string().empty()) return QString::fromStdString(utils::trimText(label->get_string()));
  const auto* type = block.if_contains("type");
  QString name = templateName(type && type->is_string() ? std::string(type->get_string()) : std::string());
  if (name.isEmpty()) return std::nullopt;
  return name;
}

QString itemPageSectionButtonLabel(const QString& label) {
  qsizetype i = 0;
  while (i < label.size() && label.at(i).isSpace()) ++i;
  if (i < label.size() && label.at(i) == QLatin1Char('+')) return label;
  return QStringLiteral("+ ") + label;
}

json::object copyFieldsBlockWithNewIds(const json::object& block, const std::function<std::int64_t()>& newId) {
  const auto next = [&] { return newId ? newId() : randomBlockId(); };
  json::object copy = utils::clone(block);
  copy["id"] = next();
  if (auto* fields = copy.if_contains("fields"); fields && fields->is_array()) {
    for (auto& field : fields->get_array())
      if (field.is_object()) field.get_object()["id"] = next();
  }
  return copy;
}

std::vector<json::object> itemPagePastedBlocks(const std::optional<json::object>& record,
                                               const std::function<std::int64_t()>& newId) {
  std::vector<json::object> blocks;
  if (!record) return blocks;
  const auto* type = record->if_contains("type");
  const auto* data = record->if_contains("data");
  if (!type || !type->is_string() || !data || !data->is_object()) return blocks;
  if (type->get_string() == "fields_block") {
    blocks.push_back(copyFieldsBlockWithNewIds(data->get_object(), newId));
  } else if (type->get_string() == "item") {
    const auto* list = data->get_object().if_contains("fields_blocks");
    if (list && list->is_array())
      for (const auto& block : list->get_array())
        if (block.is_object()) blocks.push_back(copyFieldsBlockWithNewIds(block.get_object(), newId));
  }
  return blocks;
}

QStringList itemPageTagPickerEntries(const std::vector<std::string>& vaultTags,
                                     const std::vector<std::string>& itemTags) {
  std::vector<std::string> all = vaultTags;
  all.insert(all.end(), itemTags.begin(), itemTags.end());
  std::vector<std::pair<QString, QString>> keyed;
  std::set<std::string> seen;
  for (const auto& tag : all) {
    if (!seen.insert(tag).second) continue;
    const QString text = QString::fromStdString(tag);
    keyed.emplace_back(text.toLower(), text);
  }
  std::sort(keyed.begin(), keyed.end());
  QStringList entries;
  for (auto& [lower, text] : keyed) entries << text;
  return entries;
}

std::optional<ParentItem> itemPagePickedParent(const ParentItem& current, const std::optional<VaultItem>& picked,
                                               const Controller& controller) {
  if (!picked) return std::nullopt;
  const std::optional<std::int64_t> currentId =
      current.itemId && *current.itemId != 0 ? current.itemId : std::optional<std::int64_t>();
  if (currentId == picked->itemId) return std::nullopt;
  Vault* vault = controller.openVaults().byIdHash(picked->vaultIdHash);
  if (!picked->itemId || *picked->itemId == 0) {
    // A vault root, named after its folder.
    if (!vault) return std::nullopt;
    return ParentItem{vault->name(), picked->vaultIdHash, picked->itemId};
  }
  const auto item = controller.getItemWrapper(picked);
  if (!item) return std::nullopt;
  return ParentItem{item->title(), item->vaultId(), item->id()};
}

}  // namespace ostrel
