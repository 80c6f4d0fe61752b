#pragma once

// The two dialogs of the bridge's settings tab.

#include <QCoro/QCoroTask>
#include <QString>
#include <optional>

class QWidget;

namespace ostrel {

// "Rename extension": the label, trimmed, or none when cancelled.
QCoro::Task<std::optional<QString>> showRenameExtensionDialog(QWidget* context, QString currentLabel);
// "Revoke pairing?": true only for "Revoke".
QCoro::Task<bool> showRevokePairingDialog(QWidget* context, QString browser, QString label);

}  // namespace ostrel
