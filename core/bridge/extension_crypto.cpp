/*
 * Seals and opens the messages of a pairing and prepares the values exchanged when one is made.
 * The JSON functions are layers over sealSession and openSession, which handle the nonce, the
 * base64 and the cipher. Sealing throws on a key of the wrong length, while opening turns bad
 * input into an empty result, so a caller can treat every malformed message alike. No state is
 * kept between calls.
 */
#include "core/bridge/extension_crypto.h"

#include <exception>

#include "core/crypto/base64.h"
#include "core/crypto/digest.h"
#include "core/crypto/encryption.h"
#include "core/crypto/key_wrap.h"
#include "core/errors.h"
#include "core/utils/text.h"

namespace ostrel::bridge {

SealedEnvelope sealSession(ByteView plaintext, ByteView sessionKey) {
  if (sessionKey.size() != kSessionKeySize) throw ArgumentError("sessionKey", std::string(kBadSessionKeyMessage));
  // AES-GCM must not use a nonce twice under one key, so each call draws its own and sends it
  // along with the cipher text.
  const Bytes nonce = generateRandomBytes(kSealNonceSize);
  const Bytes sealed = aesGcmEncrypt(sessionKey, nonce, plaintext, {});
  return {base64Encode(nonce), base64Encode(sealed)};
}

SealedEnvelope sealJson(const json::object& message, ByteView sessionKey) {
  std::string text = toJsonText(message);
  SealedEnvelope sealed = sealSession(asBytes(text), sessionKey);
  secureWipe(text.data(), text.size());
  return sealed;
}

std::optional<SecureBytes> openSession(std::string_view ct, std::string_view n, ByteView sessionKey) {
  if (sessionKey.size() != kSessionKeySize) return std::nullopt;
  const std::optional<Bytes> nonce = base64Decode(n);
  if (!nonce || nonce->size() != kSealNonceSize) return std::nullopt;
  const std::optional<Bytes> sealed = base64Decode(ct);
  // A cipher text of exactly the tag's size passes: it is the sealed form of an empty plaintext.
  if (!sealed || sealed->size() < kAesGcmTagSize) return std::nullopt;
  try {
    // A failed tag check arrives as an exception and ends as the same empty result as bad base64.
    return aesGcmDecrypt(sessionKey, *nonce, *sealed, {});
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::optional<json::object> openJson(std::string_view ct, std::string_view n, ByteView sessionKey) {
  const std::optional<SecureBytes> plain = openSession(ct, n, sessionKey);
  if (!plain) return std::nullopt;
  // This is a view into plain, not a copy, so plain must live until parsing is done.
  const std::string_view text(reinterpret_cast<const char*>(plain->data()), plain->size());
  if (!utils::isValidUtf8(text)) return std::nullopt;
  try {
    json::value value = parseJson(text);
    if (!value.is_object()) return std::nullopt;
    return std::move(value.get_object());
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::string wrapSessionKeyForExtension(ByteView sessionKey, ByteView extensionPublicKey) {
  // The recipient's key goes first here, the reverse of this function's own parameters. Both are
  // byte views, so the compiler would not notice a swap.
  return kemWrap(extensionPublicKey, sessionKey).toTransportString();
}

std::optional<Bytes> decodeX25519PublicKey(std::string_view base64Text) {
  std::optional<Bytes> key = base64Decode(base64Text);
  if (!key || key->size() != kX25519KeySize) return std::nullopt;
  // A point of small order makes every agreement give zeros, so the wrapped
  // session key would be readable by anyone: OpenSSL refuses the derivation.
  try {
    // The key pair is thrown away and the agreement's result is ignored; only whether the
    // derivation throws matters.
    const X25519KeyPair probe = generateX25519KeyPair();
    (void)x25519Ecdh(probe.privateKey, *key);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  return key;
}

std::string computeSasFingerprint(ByteView extensionPublicKey, ByteView clientNonce, ByteView serverNonce) {
  Bytes input;
  input.reserve(extensionPublicKey.size() + clientNonce.size() + serverNonce.size());
  // The three parts are joined without separators in this fixed order. The other side must hash
  // the same sequence, or the two codes shown to the user will differ.
  input.insert(input.end(), extensionPublicKey.begin(), extensionPublicKey.end());
  input.insert(input.end(), clientNonce.begin(), clientNonce.end());
  input.insert(input.end(), serverNonce.begin(), serverNonce.end());
  const Bytes digest = sha256(input);
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string code;
  for (std::size_t i = 0; i < kSasBytes; ++i) {
    if (i > 0) code += ' ';
    // The high half comes first: byte 0x3F gives '3' then 'F'. Six bytes make 12 digits and 5
    // spaces, 17 characters.
    code += kHex[digest[i] >> 4];
    code += kHex[digest[i] & 0x0F];
  }
  return code;
}

}  // namespace ostrel::bridge
