#pragma once

// Ed25519 signing and verification (RFC 8032) for device certificates.

#include "core/crypto/secure_bytes.h"

namespace ostrel {

inline constexpr std::size_t kEd25519SeedSize = 32;
inline constexpr std::size_t kEd25519PublicKeySize = 32;
inline constexpr std::size_t kEd25519SignatureSize = 64;

struct Ed25519KeyPair {
  SecureBytes seed;  // the private key in RFC 8032 form
  Bytes publicKey;
};

// The seed comes straight from the operating system's secure source.
Ed25519KeyPair generateEd25519KeyPair();
// Both throw Error for a seed that is not 32 bytes.
Bytes ed25519PublicFromSeed(ByteView seed);
Bytes ed25519Sign(ByteView seed, ByteView message);
// Never throws: any malformed input or bad signature gives false.
bool ed25519Verify(ByteView publicKey, ByteView signature, ByteView message) noexcept;

}  // namespace ostrel
