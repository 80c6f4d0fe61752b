/*
 * Clears and converts secrets held in Qt strings and line edits, overwriting a buffer where this
 * code is its last holder.
 */
#include "app/utils/secret_text.h"

#include <QByteArray>
#include <QLineEdit>

namespace ostrel {

void wipeText(QString& text) {
  // Wiped only when unshared: data() on a shared string would detach first, and the wipe would hit
  // a fresh copy. Each character takes two bytes.
  if (text.isDetached() && !text.isEmpty()) secureWipe(text.data(), static_cast<std::size_t>(text.size()) * 2);
  text = QString();
}

void wipeField(QLineEdit* edit) {
  QString held = edit->text();
  edit->setText(QString());
  wipeText(held);
}

void makeSecretEdit(QLineEdit* edit) {
  edit->setEchoMode(QLineEdit::Password);
  edit->setInputMethodHints(Qt::ImhSensitiveData | Qt::ImhNoPredictiveText | Qt::ImhHiddenText);
}

SecureBytes utf8Secret(const QString& text) {
  QByteArray utf8 = text.toUtf8();
  SecureBytes bytes = SecureBytes::fromText(std::string_view(utf8.constData(), static_cast<std::size_t>(utf8.size())));
  secureWipe(utf8.data(), static_cast<std::size_t>(utf8.size()));
  return bytes;
}

}  // namespace ostrel
