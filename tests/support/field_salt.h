#pragma once

#include <QByteArray>
#include <QString>

#include "core/crypto/field_password_crypto.h"

namespace ostrel::testing {

// The 16-byte salt at the front of a password-protected field value.
inline QByteArray saltOf(const QString& sealed) {
  return QByteArray::fromBase64(sealed.mid(static_cast<int>(kFieldProtectedPrefix.size())).toLatin1()).left(16);
}

}  // namespace ostrel::testing
