#pragma once

// The browser bridge's cryptography, as stateless operations: inner messages
// sealed under a pairing's 32-byte session key (AES-256-GCM, fresh 12-byte
// nonce, no associated data), the session key wrapped for the extension's
// X25519 public key at pairing, and the short code the user compares on both
// sides before accepting a pairing.

#include <optional>
#include <string>
#include <string_view>

#include "core/crypto/secure_bytes.h"
#include "core/utils/json_access.h"

namespace ostrel::bridge {

inline constexpr std::size_t kSessionKeySize = 32;
inline constexpr std::size_t kSealNonceSize = 12;
inline constexpr std::size_t kSasBytes = 6;
inline constexpr std::string_view kBadSessionKeyMessage = "sessionKey must be 32 bytes";

// One sealed message: base64 of the nonce and of the cipher text with its tag.
struct SealedEnvelope {
  std::string n;
  std::string ct;
};

// ArgumentError kBadSessionKeyMessage for a key of another length.
SealedEnvelope sealSession(ByteView plaintext, ByteView sessionKey);
SealedEnvelope sealJson(const json::object& message, ByteView sessionKey);

// None for anything that does not open: a key of another length, bad base64,
// a nonce of another length, a short or altered cipher text.
std::optional<SecureBytes> openSession(std::string_view ct, std::string_view n, ByteView sessionKey);
// None as above, and for plaintext that is not UTF-8 or not a JSON object.
std::optional<json::object> openJson(std::string_view ct, std::string_view n, ByteView sessionKey);

// Base64 of the compact JSON key-wrap record sealing the session key for the
// extension's public key.
std::string wrapSessionKeyForExtension(ByteView sessionKey, ByteView extensionPublicKey);

// The 32 key bytes, or none for text that is not base64 of 32 bytes, and for
// a key whose agreement gives no secret (a small-order point, all zeros).
std::optional<Bytes> decodeX25519PublicKey(std::string_view base64Text);

// "AB 01 ..": the first six bytes of SHA-256(public key, client nonce, server
// nonce) as upper-case hex pairs joined by single spaces.
std::string computeSasFingerprint(ByteView extensionPublicKey, ByteView clientNonce, ByteView serverNonce);

}  // namespace ostrel::bridge
