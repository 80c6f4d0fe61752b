#pragma once

// The key-wrap record: seals a short secret for one recipient known by its
// X25519 public key (ephemeral X25519, HKDF-SHA256, AES-256-GCM). Sync,
// sharing and the browser bridge all exchange this one record, so its JSON
// form is fixed here.

#include <boost/json/object.hpp>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/crypto/secure_bytes.h"

namespace ostrel {

inline constexpr std::size_t kX25519KeySize = 32;
inline constexpr std::size_t kKemNonceSize = 12;
inline constexpr std::int64_t kKemSuite = 1;
inline constexpr std::string_view kKemName = "x25519";
inline constexpr std::string_view kKemHkdfSalt = "opal-wrap-tonic-q2";
inline constexpr std::string_view kKemHkdfInfoPrefix = "ostrel-kw-v3";

struct X25519KeyPair {
  SecureBytes privateKey;  // as drawn; the scalar multiplication clamps it
  Bytes publicKey;
};

struct KemWrapped {
  std::int64_t suite = kKemSuite;
  Bytes ephemeralPublicKey;
  Bytes nonce;
  Bytes cipherText;  // AES-256-GCM output with its 16-byte tag appended

  // {"kem", "suite", "ephPub", "nonce", "ct"} in that order.
  boost::json::object toJson() const;
  // FormatError for another "kem"; a missing or non-text "ephPub", "nonce" or
  // "ct" (or text that is not base64) fails as well.
  static KemWrapped fromJson(const boost::json::object& json);

  // The single-string form: base64 of the UTF-8 JSON text.
  std::string toTransportString() const;
  static KemWrapped fromTransportString(std::string_view text);
};

X25519KeyPair generateX25519KeyPair();
Bytes x25519PublicFromPrivate(ByteView privateKey);
SecureBytes x25519Ecdh(ByteView privateKey, ByteView publicKey);

// HKDF-SHA256 (extract and expand); an empty salt counts as no salt.
SecureBytes hkdfSha256(ByteView inputKeyMaterial, ByteView salt, ByteView info, std::size_t length = 32);

KemWrapped kemWrap(ByteView recipientPublicKey, ByteView secret);
// Throws ArgumentError for another suite and AuthenticationError when the
// record was not made for this key or was altered.
SecureBytes kemUnwrap(ByteView recipientPrivateKey, const KemWrapped& record);

}  // namespace ostrel
