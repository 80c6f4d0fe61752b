#pragma once

#include <QString>

#include "core/crypto/secure_bytes.h"

class QLineEdit;

namespace ostrel {

// Overwrites the characters when this is their last holder, then lets go.
// A buffer still shared (say, with a dialog's result) is only released.
void wipeText(QString& text);

// Empties the field, its undo history included, and wipes the old text.
void wipeField(QLineEdit* edit);

// Makes the field take a secret: shown as dots, and kept out of the input
// method's prediction and history.
void makeSecretEdit(QLineEdit* edit);

// A typed password as UTF-8 for the core; the temporary encoding is wiped.
SecureBytes utf8Secret(const QString& text);

}  // namespace ostrel
