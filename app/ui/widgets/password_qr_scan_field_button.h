#pragma once

#include "app/ui/widgets/password_picker_field_button.h"

namespace ostrel {

// The suffix button of a password field that fills the field from a QR code.
class PasswordQrScanFieldButton : public PasswordPickerFieldButton {
  Q_OBJECT
 public:
  PasswordQrScanFieldButton(QLineEdit* controller, bool enabled, std::function<void()> onApplied,
                            QWidget* parent = nullptr);
};

}  // namespace ostrel
