#pragma once

#include "app/ui/widgets/password_picker_field_button.h"

namespace ostrel {

// The suffix button of a password field that fills the field with a password
// derived from a phrase on the passphrase-derivation screen.
class PassphraseDeriveFieldButton : public PasswordPickerFieldButton {
  Q_OBJECT
 public:
  PassphraseDeriveFieldButton(QLineEdit* controller, bool enabled, std::function<void()> onApplied,
                              QWidget* parent = nullptr);
};

}  // namespace ostrel
