#pragma once

#include <QPointer>
#include <QToolButton>
#include <functional>

class QLineEdit;

namespace ostrel {

// The suffix button of a password field that fills the field with a password
// derived from a phrase on the passphrase-derivation screen. The applied
// password replaces the whole field, caret at its end; onApplied then tells
// the screen, since no change handler of the field runs for it.
class PassphraseDeriveFieldButton : public QToolButton {
  Q_OBJECT
 public:
  PassphraseDeriveFieldButton(QLineEdit* controller, bool enabled, std::function<void()> onApplied,
                              QWidget* parent = nullptr);

 private:
  void pick();

  QPointer<QLineEdit> controller_;
  std::function<void()> onApplied_;
  bool picking_ = false;
};

}  // namespace ostrel
