/*
 * Works out what an item page shows without building a widget: which blocks, under which labels,
 * which tags to offer and which parent follows from a pick. The functions share no state and need
 * no order of calls; each returns a new value. Just the picked parent depends on more than the
 * data passed in, as it is looked up among the controller's open vaults.
 */
#include "app/item/item_page_sections.h"

#include <algorithm>
#include <set>

#include "core/controllers/controller.h"
#include "core/utils/text.h"
#include "core/vault/vault.h"

namespace ostrel {

bool itemPageBlockHasValue(const FieldsBlockWrapper& block) {
  for (const FieldWrapper& field : block.presentFields()) {
    const std::optional<std::string> text = field.valueText();
    if (text && !utils::trimText(*text).empty()) return true;
  }
  return false;
}

std::vector<FieldsBlockAt> itemPageShownBlocks(const ItemWrapper& item, bool viewMode) {
  std::vector<FieldsBlockAt> shown;
  for (FieldsBlockAt& at : item.presentFieldsBlocks()) {
    if (!at.block.integerId()) continue;
    if (viewMode && !itemPageBlockHasValue(at.block)) continue;
    shown.push_back(std::move(at));
  }
  return shown;
}

QString itemPageSectionLabel(const FieldsBlockWrapper& block, const QString& unnamed,
                             const std::function<QString(const std::string& type)>& templateName) {
  const std::optional<std::string> label = block.labelText();
  // No label text gives the unnamed label without asking templateName. " Notes " gives "Notes". An
  // empty label asks templateName, and an empty answer gives the unnamed label again.
  if (!label) return unnamed;
  if (!label->empty()) return QString::fromStdString(utils::trimText(*label));
  QString name = templateName(block.typeText().value_or(std::string()));
  return name.isEmpty() ? unnamed : name;
}

QString itemPageSectionButtonLabel(const QString& label) {
  qsizetype i = 0;
  while (i < label.size() && label.at(i).isSpace()) ++i;
  // " +Add" stays as it is and "Add" becomes "+ Add". The size test covers a label that is empty
  // or all blanks.
  if (i < label.size() && label.at(i) == QLatin1Char('+')) return label;
  return QStringLiteral("+ ") + label;
}

QStringList itemPageTagPickerEntries(const std::vector<std::string>& vaultTags,
                                     const std::vector<std::string>& itemTags) {
  std::vector<std::string> all = vaultTags;
  all.insert(all.end(), itemTags.begin(), itemTags.end());
  std::vector<std::pair<QString, QString>> keyed;
  std::set<std::string> seen;
  for (const auto& tag : all) {
    // Duplicates are found by exact text: a tag on both lists goes in once, while "Work" and
    // "work" both stay.
    if (!seen.insert(tag).second) continue;
    const QString text = QString::fromStdString(tag);
    keyed.emplace_back(text.toLower(), text);
  }
  // Pairs sort by the lower-cased key, then by the text: "banana", "apple", "Apple" come out as
  // "Apple", "apple", "banana".
  std::sort(keyed.begin(), keyed.end());
  QStringList entries;
  for (auto& [lower, text] : keyed) entries << text;
  return entries;
}

std::optional<ParentItem> itemPagePickedParent(const ParentItem& current, const std::optional<VaultItem>& picked,
                                               const Controller& controller) {
  if (!picked) return std::nullopt;
  // The same place in the same vault is no change; a root is named by none
  // or 0, and two vaults may hold one id.
  const VaultItem here = current.vaultItem();
  if (picked->vaultIdHash == here.vaultIdHash &&
      (picked->namesVaultRoot() ? here.namesVaultRoot() : picked->itemId == here.itemId))
    return std::nullopt;
  Vault* vault = controller.openVaults().byIdHash(picked->vaultIdHash);
  if (picked->namesVaultRoot()) {
    // A vault root, named after its folder.
    if (!vault) return std::nullopt;
    return ParentItem{vault->name(), picked->vaultIdHash, std::nullopt};
  }
  const auto item = controller.getItemWrapper(picked);
  if (!item) return std::nullopt;
  // Title and ids come from the item just found, not from the pick, which holds no title.
  return ParentItem{item->title(), item->vaultId(), item->id()};
}

}  // namespace ostrel
