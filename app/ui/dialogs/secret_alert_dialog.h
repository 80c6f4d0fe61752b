#pragma once

#include <QList>
#include <QPointer>

#include "app/ui/widgets/ostrel_dialog_style.h"

class QHideEvent;
class QLineEdit;

namespace ostrel {

class VirtualKeyboardFieldButton;

// A dialog panel that takes secrets. Its secret fields are wiped and their
// on-screen keyboards closed as its layer closes (OK, Cancel or Esc alike), not
// when the panel is finally deleted; a panel deleted without closing wipes
// them then. Hidden for any other reason (the window minimised), it keeps them.
class SecretAlertDialog : public OstrelAlertDialog {
  Q_OBJECT
 public:
  explicit SecretAlertDialog(Params params);
  ~SecretAlertDialog() override;

 protected:
  // Makes the edit take a secret and wipes it, its keyboard closed, with the dialog.
  void addSecretField(QLineEdit* edit, VirtualKeyboardFieldButton* keyboard);
  // Once true, the dialog is closing: its fields are empty and take no more input.
  bool wiped() const { return wiped_; }

  void hideEvent(QHideEvent* event) override;

 private:
  void wipe();

  struct SecretField {
    QPointer<QLineEdit> edit;
    QPointer<VirtualKeyboardFieldButton> keyboard;
  };
  QList<SecretField> fields_;
  bool wiped_ = false;
};

}  // namespace ostrel
