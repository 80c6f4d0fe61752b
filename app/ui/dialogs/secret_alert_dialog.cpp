/*
 * Empties the registered secret fields once, either when the panel is hidden with its layer
 * closing or, at the latest, in the destructor. Both ways lead to wipe(), which runs only the
 * first time.
 */
#include "app/ui/dialogs/secret_alert_dialog.h"

#include <QLineEdit>

#include "app/ui/navigation/modal_layer.h"
#include "app/ui/widgets/virtual_keyboard_field_button.h"
#include "app/utils/secret_text.h"

namespace ostrel {

SecretAlertDialog::SecretAlertDialog(Params params) : OstrelAlertDialog(std::move(params)) {}

SecretAlertDialog::~SecretAlertDialog() {
  // The subclass that listens to the fields is gone by now: nobody is told.
  for (const SecretField& field : fields_) {
    if (field.edit) field.edit->blockSignals(true);
  }
  wipe();
}

void SecretAlertDialog::addSecretField(QLineEdit* edit, VirtualKeyboardFieldButton* keyboard) {
  makeSecretEdit(edit);
  fields_.append({edit, keyboard});
}

void SecretAlertDialog::hideEvent(QHideEvent* event) {
  OstrelAlertDialog::hideEvent(event);
  if (const ModalLayer* layer = ModalLayer::of(this); layer == nullptr || layer->isClosing()) wipe();
}

void SecretAlertDialog::wipe() {
  if (wiped_) return;
  // Set before the fields are emptied, because the change signals this causes can reach subclass
  // code that asks wiped().
  wiped_ = true;
  for (const SecretField& field : fields_) {
    if (field.keyboard) field.keyboard->hideKeyboard();
    if (field.edit) wipeField(field.edit);
  }
}

}  // namespace ostrel

#include "moc_secret_alert_dialog.cpp"
