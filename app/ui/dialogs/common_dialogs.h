#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <functional>
#include <optional>
#include <vector>

#include "core/vault/short_item_type.h"

class QWidget;

namespace ostrel {

// The small modal dialogs that screens open with one call and await. Each
// is drawn inside the window of `context`; when the context has no window any
// more, nothing is shown and the call completes at once with none.

// Confirm and cancel buttons: true for confirm (after calling onConfirm,
// without waiting for it), false for cancel, none when dismissed by a click
// outside or Esc. Callers act only on true.
QCoro::Task<std::optional<bool>> showConfirmationDlg(QWidget* context, QString cancelLabel, QString message,
                                                     QString title, QString confirmLabel,
                                                     std::function<void()> onConfirm = {});
// The same question for a removal, a deletion or an erasure: its confirm is
// drawn in the danger colour.
QCoro::Task<std::optional<bool>> showRemovalConfirmationDlg(QWidget* context, QString cancelLabel, QString message,
                                                            QString title, QString confirmLabel);

// A message with an "OK" button; completes when the dialog is closed.
QCoro::Task<> showAlertDlg(QWidget* context, QString message, QString title);

// A list of block types; the `type` of the chosen row, or none when dismissed.
QCoro::Task<std::optional<std::string>> showFieldBlockTypePicker(QWidget* context, std::vector<ShortItemType> types);

}  // namespace ostrel
