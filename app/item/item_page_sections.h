#pragma once

// What the item page derives from the item map: which blocks it shows, the
// labels of its section entries, the labels of its section buttons, and
// block copies for pasting.

#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "core/vault/vault_item.h"
#include "core/vault/wrappers/item_wrapper.h"

namespace ostrel {

class Controller;

// A block is worth showing in view mode when one of its fields has a
// "value" whose text form is not blank.
bool itemPageBlockHasValue(const FieldsBlockWrapper& block);

// The blocks the page shows, in list order: every map with an integer id in
// edit mode, only those with a value in view mode.
std::vector<FieldsBlockAt> itemPageShownBlocks(const ItemWrapper& item, bool viewMode);

// The block's section entry label: its trimmed label when "label" is a
// non-empty text (blanks give an empty label); for a label left empty, as
// blocks made from a template start, the name templateName gives for the
// block's "type"; without either (a blank section), the unnamed label, so
// every block can be reached from the bar.
QString itemPageSectionLabel(const FieldsBlockWrapper& block, const QString& unnamed,
                             const std::function<QString(const std::string& type)>& templateName);

// "+ " in front unless the label already begins with "+" after its blanks.
QString itemPageSectionButtonLabel(const QString& label);

// The tag picker's entries: every tag of the open vaults and the item's
// own, each text once, by lower-cased text, ties by the text itself.
QStringList itemPageTagPickerEntries(const std::vector<std::string>& vaultTags,
                                     const std::vector<std::string>& itemTags);

// The parent the page takes after the parent picker answered, or none when
// nothing changes: no answer, the same place again (the same vault and
// item, or the same vault's root, named by none or 0), a vault that is not
// open or an item that is not found. A root comes back with no item id.
std::optional<ParentItem> itemPagePickedParent(const ParentItem& current, const std::optional<VaultItem>& picked,
                                               const Controller& controller);

}  // namespace ostrel
