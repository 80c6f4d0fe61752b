#pragma once

// The item screen for a new item received from elsewhere (a shared text):
// edit mode, its changes unsaved from the start and its title focused. Here
// in the composition root so that sharing reaches the item screen without
// the item screen's subjects reaching back.

#include <QCoro/QCoroTask>
#include <QString>
#include <functional>

#include "core/vault/vault_item.h"
#include "core/vault/wrappers/item_wrapper.h"

namespace ostrel {

class Navigator;

// Stores the edited copy under the chosen parent; true closes the screen.
using NewItemSave = std::function<QCoro::Task<bool>(ItemWrapper edited, ParentItem parent)>;

// Pushes the screen on the navigator; completes when it has closed.
QCoro::Task<> openNewItemScreen(Navigator* navigator, ItemWrapper item, ParentItem parent, QString title,
                                NewItemSave save);

}  // namespace ostrel
