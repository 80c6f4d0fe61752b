#pragma once

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QString>
#include <QToolButton>
#include <functional>
#include <optional>

class QLineEdit;

namespace ostrel {

class AppLocalizations;

// The suffix button of a password field that fills the field with a password
// picked elsewhere (a screen, a dialog). The picked text replaces the whole
// field, caret at its end; onApplied then tells the screen, since no change
// handler of the field runs for it. A cancelled or empty pick leaves the field
// alone, and a press while a pick is open does nothing.
class PasswordPickerFieldButton : public QToolButton {
  Q_OBJECT
 public:
  struct Kind {
    const char* objectName;
    QString glyph;
    QString (AppLocalizations::*toolTip)() const;
    QCoro::Task<std::optional<QString>> (*pick)(QWidget* context);
  };

 protected:
  PasswordPickerFieldButton(const Kind& kind, QLineEdit* controller, bool enabled, std::function<void()> onApplied,
                            QWidget* parent);

 private:
  void pick();

  QCoro::Task<std::optional<QString>> (*picker_)(QWidget* context);
  QPointer<QLineEdit> controller_;
  std::function<void()> onApplied_;
  bool picking_ = false;
};

}  // namespace ostrel
