#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <optional>
#include <string>
#include <string_view>

#include "core/crypto/field_password_crypto.h"
#include "core/crypto/secure_bytes.h"

namespace ostrel {

// The salt and key of a protected value opened in an editor: changes are
// sealed under them with a fresh IV, so no key derivation runs per keystroke.
struct FieldSealKey {
  Bytes salt;
  SecureBytes key;
  FieldSealKey clone() const { return {salt, key.clone()}; }
};

// A protected value opened with its password; the plaintext is wiped with it.
struct OpenedFieldValue {
  std::string plainText;
  FieldSealKey key;

  // Takes the result's salt and key and wipes its plaintext.
  static OpenedFieldValue take(FieldPasswordUnlockResult& result);
  OpenedFieldValue(std::string plain, FieldSealKey sealKey) : plainText(std::move(plain)), key(std::move(sealKey)) {}
  OpenedFieldValue(OpenedFieldValue&&) = default;
  OpenedFieldValue& operator=(OpenedFieldValue&&) = default;
  ~OpenedFieldValue() { secureWipe(plainText.data(), plainText.size()); }
  QString plain() const { return QString::fromStdString(plainText); }
};

// How the editors seal protected values: the core's functions unless a test
// puts failing ones here. Plain functions, as they also run on workers.
struct FieldSealing {
  std::string (*withKey)(std::string_view plain, ByteView salt, ByteView key) = encryptFieldPlainWithKey;
  std::string (*withPassword)(std::string_view plain, std::string_view password) = encryptFieldValuePlain;

  // `plain` sealed under `key`, or none when sealing failed.
  std::optional<QString> seal(const QString& plain, const FieldSealKey& key) const;
};

// Opens a sealed value with a typed password on a worker (one key
// derivation); the password is wiped here. None for a wrong password or a
// value that is not sealed.
QCoro::Task<std::optional<OpenedFieldValue>> openFieldOnWorker(QString stored, QString password);

}  // namespace ostrel
