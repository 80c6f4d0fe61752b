#pragma once

#include <QCoro/QCoroTask>
#include <QList>
#include <QPoint>
#include <functional>

#include "core/vault/vault_item.h"

class QAction;
class QObject;
class QWidget;

namespace ostrel {

// The item menu's entries, in menu order.
enum class ItemOverflowAction { showInItems, restore, edit, history, share, copy, delete_ };

// The item menu's entries (value in each action's data, as int), owned by
// parent. An item in the Bin gets Restore in place of Edit, and its delete
// entry deletes for good.
QList<QAction*> buildItemOverflowMenuItems(const QWidget* context, bool isInTrash, bool showShowInItems,
                                           QObject* parent);

// Shows the item menu at the pointer and runs the chosen entry against the
// main screen (else the row) while it is shown. Whether the item is in the
// Bin is looked up as the menu opens.
QCoro::Task<> showItemOverflowMenuAt(QWidget* context, QPoint globalPos, VaultItem item, bool showShowInItems);

// The item pane's "more" button: a hover overflow menu without "Show in Items".
QWidget* buildItemOverflowPopupMenuButton(QWidget* context, bool isInTrash,
                                          std::function<void(ItemOverflowAction)> onSelected);

// Runs one entry for the item. Whether "delete" moves to the Bin or deletes
// for good is decided again here, as the entry runs.
QCoro::Task<> handleItemOverflowAction(QWidget* context, ItemOverflowAction action, VaultItem item);

}  // namespace ostrel
