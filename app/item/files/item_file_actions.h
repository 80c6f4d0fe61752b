#pragma once

// The item page's actions on one attachment, named by its stored name.

#include <QCoro/QCoroTask>
#include <string>

#include "app/ui/generic/screen_nav_trail.h"
#include "core/vault/wrappers/item_wrapper.h"

class QWidget;

namespace ostrel {

// Asks "Delete file "<title>"?"; on Yes takes exactly that entry off the
// item (ItemWrapper::deleteFile: the stored file goes at the next save).
// True when it was removed. The item must live as long as `context`.
QCoro::Task<bool> confirmDeleteItemFile(QWidget* context, ItemWrapper item, std::string name);

// Pushes the attachment viewer on the item's attachments, starting at the one
// with that stored name, with the trail extended by "<title>.<type>". Nothing
// happens when the item's vault is not open or there is no such attachment.
QCoro::Task<> openItemFileViewer(QWidget* context, const ItemWrapper& item, const std::string& name,
                                 const ScreenNavTrail& pageTrail);

}  // namespace ostrel
