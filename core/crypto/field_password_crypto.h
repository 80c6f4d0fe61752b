#pragma once

// Field values protected by a password of their own, on top of the vault's
// encryption: "ostrel:fp1:" + base64(salt 16 | IV 16 | AES-256-CBC ciphertext).
// The format has no integrity tag; a wrong password shows only as bad padding
// or text that is not UTF-8, so opening never raises, it answers nullopt.

#include <optional>
#include <string>
#include <string_view>

#include "core/crypto/secure_bytes.h"

namespace ostrel {

inline constexpr std::string_view kFieldProtectedPrefix = "ostrel:fp1:";
inline constexpr std::size_t kFieldSaltSize = 16;
inline constexpr std::size_t kFieldIvSize = 16;
inline constexpr std::size_t kFieldMinBodySize = 48;  // salt, IV and one padded block

// What an unlock yields, kept by an editor so an edited value can be sealed
// again without a second key derivation.
struct FieldPasswordUnlockResult {
  std::string plainText;
  Bytes salt;       // 16 bytes
  SecureBytes key;  // 32 bytes
};

// Fresh random salt and IV; one PBKDF2 derivation.
std::string encryptFieldValuePlain(std::string_view plainText, std::string_view password);
// Keeps the given salt and key, fresh IV. ArgumentError for a salt that is
// not 16 bytes or a key that is not 32.
std::string encryptFieldPlainWithKey(std::string_view plainText, ByteView salt, ByteView key);

std::optional<FieldPasswordUnlockResult> unlockFieldValue(std::string_view value, std::string_view password);
std::optional<std::string> decryptFieldValueToPlain(std::string_view value, std::string_view password);
// Opens a value with a key already derived; a value sealed under another salt
// gives nullopt without any decryption.
std::optional<std::string> tryDecryptFieldBlobWithKey(std::string_view value, ByteView salt, ByteView key);

}  // namespace ostrel
