#pragma once

// Where the rest of the program starts a share: the item menu, the
// attachment viewer and the side panel. An item or an attached file is
// shared either securely (an encrypted share file) or as plain content,
// after the user chose in the small "Share item" dialog.

#include <QCoro/QCoroTask>
#include <QString>
#include <optional>

#include "core/crypto/secure_bytes.h"

class QWidget;

namespace ostrel {

class ItemWrapper;

enum class ShareKind { secure, unsecured };

// The choice dialog; none when it was closed without a choice.
QCoro::Task<std::optional<ShareKind>> pickShareKind(QWidget* context);

// Asks, then shares the item's plain text through the share sheet, or opens
// the secure item share dialog.
QCoro::Task<> showItemShareFlow(QWidget* context, QString itemPlainText, QString itemTitle);
// Overload that builds the item's plain text itself.
QCoro::Task<> showItemShareFlow(QWidget* context, const ItemWrapper& item);

// True for secure, false for plain, none without a choice.
QCoro::Task<std::optional<bool>> showShareItemModeDialog(QWidget* context);

// The secure dialog for a typed text or a picked file.
QCoro::Task<> showSecuredTextShareFlow(QWidget* context);

// The secure dialog for the bytes of an attached file under its display name.
QCoro::Task<> showSecuredVaultAttachmentShareFlow(QWidget* context, SecureBytes bytes, QString displayName);

}  // namespace ostrel
