#pragma once

// What the item page derives from the item map: which blocks it shows, the
// labels of its section entries, the labels of its section buttons, and
// block copies for pasting.

#include <QString>
#include <QStringList>
#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "core/vault/vault_item.h"

namespace ostrel {

class Controller;

// The block's "id" when it is an integer.
std::optional<std::int64_t> itemPageBlockId(const boost::json::object& block);

// A block is worth showing in view mode when one of its fields has a
// "value" whose text form is not blank.
bool itemPageBlockHasValue(const boost::json::object& block);

// The blocks the page shows, in list order: every map in edit mode, only
// those with a value in view mode.
std::vector<boost::json::object*> itemPageShownBlocks(boost::json::array& blocks, bool viewMode);

// The block's section entry label, or none when the block has no entry: its
// trimmed label when "label" is a non-empty text (blanks give an empty
// label); for a label left empty, as blocks made from a template start, the
// name templateName gives for the block's "type", and no entry when that is
// empty (a generic block); without a text label, the unnamed label.
std::optional<QString> itemPageSectionLabel(const boost::json::object& block, const QString& unnamed,
                                            const std::function<QString(const std::string& type)>& templateName);

// "+ " in front unless the label already begins with "+" after its blanks.
QString itemPageSectionButtonLabel(const QString& label);

// A deep copy of the block with a new random "id" and a new random "id" on
// every field map (below 2^32, not checked against the vault's ids).
boost::json::object copyFieldsBlockWithNewIds(const boost::json::object& block,
                                              const std::function<std::int64_t()>& newId = {});

// The blocks a paste of the in-app clipboard record appends, copied with new
// ids: one for a "fields_block", each block of an "item"; none otherwise.
std::vector<boost::json::object> itemPagePastedBlocks(const std::optional<boost::json::object>& record,
                                                      const std::function<std::int64_t()>& newId = {});

// The tag picker's entries: every tag of the open vaults and the item's
// own, each text once, by lower-cased text, ties by the text itself.
QStringList itemPageTagPickerEntries(const std::vector<std::string>& vaultTags,
                                     const std::vector<std::string>& itemTags);

// The parent the page takes after the parent picker answered, or none when
// nothing changes: no answer, the same parent item again, a vault that is
// not open or an item that is not found. The current parent's id 0 counts
// as none, so picking a vault root while under a root is a change.
std::optional<ParentItem> itemPagePickedParent(const ParentItem& current, const std::optional<VaultItem>& picked,
                                               const Controller& controller);

}  // namespace ostrel
