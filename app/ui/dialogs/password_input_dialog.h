#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <functional>
#include <optional>

class QWidget;

namespace ostrel {

struct PasswordInputOptions {
  // Checks the typed text; answers true to accept. Checks report failure by
  // answering false, never by throwing.
  std::function<QCoro::Task<bool>(QString)> confirmPassword;
  // A check that says why it refused: none accepts, a text refuses and shows in
  // the error box (empty: "Password error"). Used instead of confirmPassword
  // when set; it too never throws.
  std::function<QCoro::Task<std::optional<QString>>(QString)> checkPassword;
  // Shown above the field when not empty.
  QString hintText;
  // Whether the field offers the QR-scan button.
  bool scanQr = true;
};

// A password prompt with one field, drawn as a modal layer in the window of
// `context`: the typed password, or none when cancelled or dismissed with Esc.
// A click outside does not close it. The field is wiped when it closes.
QCoro::Task<std::optional<QString>> showPasswordInputDlg(QWidget* context, QString title,
                                                         PasswordInputOptions options = {});

}  // namespace ostrel
