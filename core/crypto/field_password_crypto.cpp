/*
 * Seals single text values under a password and opens them again. Sealing encrypts with
 * AES-256-CBC and packs salt, IV and cipher text into one base64 body behind the prefix. Opening
 * takes the body apart, gets the key by deriving it from the stored salt or from a caller who
 * already holds it, and then decrypts. The salt travels with the value, so the password alone is
 * enough to open it.
 */
#include "core/crypto/field_password_crypto.h"

#include "core/crypto/base64.h"
#include "core/crypto/encryption.h"
#include "core/errors.h"

namespace ostrel {
namespace {

constexpr std::size_t kFieldKeySize = 32;

// Returns a view into the caller's text, so it copies nothing and must not outlive that text.
std::string_view trimmed(std::string_view text) {
  constexpr std::string_view kSpace = " \t\n\r\v\f";
  const std::size_t first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kSpace) - first + 1);
}

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool isValidUtf8(ByteView bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    const std::uint8_t b = bytes[i];
    std::size_t extra = 0;
    std::uint32_t cp = 0;
    // Smallest code point that needs this sequence length; a lower result is an overlong form. C0
    // 80 decodes to 0, below 0x80, and is refused.
    std::uint32_t min = 0;
    if (b < 0x80) {
      ++i;
      continue;
    } else if ((b & 0xE0) == 0xC0) {
      extra = 1, cp = b & 0x1F, min = 0x80;
    } else if ((b & 0xF0) == 0xE0) {
      extra = 2, cp = b & 0x0F, min = 0x800;
    } else if ((b & 0xF8) == 0xF0) {
      extra = 3, cp = b & 0x07, min = 0x10000;
    } else {
      return false;
    }
    if (extra >= bytes.size() - i) return false;  // truncated sequence
    for (std::size_t k = 1; k <= extra; ++k) {
      if ((bytes[i + k] & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (bytes[i + k] & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += extra + 1;
  }
  return true;
}

// The decoded body of a protected value, or nullopt when the text is not one.
std::optional<Bytes> decodeBody(std::string_view value) {
  const std::string_view text = trimmed(value);
  if (!text.starts_with(kFieldProtectedPrefix)) return std::nullopt;
  std::optional<Bytes> body = base64Decode(text.substr(kFieldProtectedPrefix.size()));
  // 16 + 16 + 16 = 48 bytes. This bound keeps the fixed offsets taken by openBody and the salt
  // readers inside the body.
  if (!body || body->size() < kFieldMinBodySize) return std::nullopt;
  return body;
}

std::optional<std::string> openBody(ByteView body, ByteView key) {
  try {
    const SecureBytes plain = decryptBytesWithPadding(body.subspan(kFieldSaltSize + kFieldIvSize), key,
                                                      body.subspan(kFieldSaltSize, kFieldIvSize));
    // A wrong key can still produce valid padding by chance, so the text check is a second filter.
    if (!isValidUtf8(plain)) return std::nullopt;
    return std::string(reinterpret_cast<const char*>(plain.data()), plain.size());
  } catch (const Error&) {
    return std::nullopt;  // bad padding or a key of the wrong length
  }
}

// The salt is only stored here, not used in the encryption, so it must be the one the key was
// derived from. A 5-byte text pads to 16 bytes, giving a 48-byte body and 64 base64 characters
// after the prefix.
std::string seal(std::string_view plainText, ByteView salt, ByteView key, ByteView iv) {
  const Bytes cipherText = encryptBytesWithPadding(asBytes(plainText), key, iv);
  Bytes body;
  body.reserve(salt.size() + iv.size() + cipherText.size());
  body.insert(body.end(), salt.begin(), salt.end());
  body.insert(body.end(), iv.begin(), iv.end());
  body.insert(body.end(), cipherText.begin(), cipherText.end());
  return std::string(kFieldProtectedPrefix) + base64Encode(body);
}

}  // namespace

std::string encryptFieldValuePlain(std::string_view plainText, std::string_view password) {
  const Bytes salt = generateRandomBytes(kFieldSaltSize);
  const Bytes iv = generateRandomBytes(kFieldIvSize);
  // The key's salt is the base64 text of the salt bytes, not the bytes themselves.
  const SecureBytes key = passphraseToKey(password, base64Encode(salt));
  return seal(plainText, salt, key, iv);
}

std::string encryptFieldPlainWithKey(std::string_view plainText, ByteView salt, ByteView key) {
  if (salt.size() != kFieldSaltSize) throw ArgumentError("salt", "must be 16 bytes");
  if (key.size() != kFieldKeySize) throw ArgumentError("key", "must be 32 bytes");
  // The key is reused between edits, so the IV has to change: under one key and IV, texts with the
  // same first block would give the same first cipher block.
  return seal(plainText, salt, key, generateRandomBytes(kFieldIvSize));
}

std::optional<FieldPasswordUnlockResult> unlockFieldValue(std::string_view value, std::string_view password) {
  // Decoding comes before the costly key derivation, so ordinary unprotected text is turned away
  // cheaply.
  const std::optional<Bytes> body = decodeBody(value);
  if (!body) return std::nullopt;
  const ByteView salt = ByteView(*body).first(kFieldSaltSize);
  SecureBytes key = passphraseToKey(password, base64Encode(salt));
  std::optional<std::string> plain = openBody(*body, key);
  if (!plain) return std::nullopt;
  // The salt is copied because the view points into body, which ends with this call.
  return FieldPasswordUnlockResult{std::move(*plain), Bytes(salt.begin(), salt.end()), std::move(key)};
}

std::optional<std::string> decryptFieldValueToPlain(std::string_view value, std::string_view password) {
  std::optional<FieldPasswordUnlockResult> result = unlockFieldValue(value, password);
  if (!result) return std::nullopt;
  return std::move(result->plainText);
}

std::optional<std::string> tryDecryptFieldBlobWithKey(std::string_view value, ByteView salt, ByteView key) {
  if (salt.size() != kFieldSaltSize) return std::nullopt;
  const std::optional<Bytes> body = decodeBody(value);
  if (!body) return std::nullopt;
  // A key fits one salt only. On a mismatch the caller gets nullopt and would need the password
  // and unlockFieldValue.
  if (!constantTimeEquals(ByteView(*body).first(kFieldSaltSize), salt)) return std::nullopt;
  return openBody(*body, key);
}

}  // namespace ostrel
