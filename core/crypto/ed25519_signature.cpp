/*
 * Signs and verifies with Ed25519 through OpenSSL's raw key interface. The 32-byte seed is the
 * stored private key: each signing or public key derivation rebuilds the OpenSSL key from it, and
 * the handles release it on return. Creating and signing throw on failure, while verification
 * answers false.
 */
#include "core/crypto/ed25519_signature.h"

#include "core/crypto/encryption.h"
#include "core/crypto/openssl_handles.h"
#include "core/errors.h"

namespace ostrel {
namespace {

// The size is checked first so that a wrong length gets its own message.
openssl::Pkey privateKeyFromSeed(ByteView seed) {
  if (seed.size() != kEd25519SeedSize) throw Error("Ed25519 seed must be 32 bytes");
  openssl::Pkey key(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed.data(), seed.size()));
  if (!key) throw Error("Ed25519 seed rejected");
  return key;
}

}  // namespace

Ed25519KeyPair generateEd25519KeyPair() {
  Ed25519KeyPair pair;
  pair.seed = SecureBytes(kEd25519SeedSize);
  osRandomBytes(pair.seed.data(), pair.seed.size());
  // Derived from the stored seed, so the two halves of the pair match.
  pair.publicKey = ed25519PublicFromSeed(pair.seed);
  return pair;
}

Bytes ed25519PublicFromSeed(ByteView seed) {
  openssl::Pkey key = privateKeyFromSeed(seed);
  Bytes pub(kEd25519PublicKeySize);
  // Carries the buffer size in and the written length out, hence the comparison afterwards.
  std::size_t len = pub.size();
  if (EVP_PKEY_get_raw_public_key(key.get(), pub.data(), &len) != 1 || len != pub.size())
    throw Error("Ed25519 public key derivation failed");
  return pub;
}

Bytes ed25519Sign(ByteView seed, ByteView message) {
  openssl::Pkey key = privateKeyFromSeed(seed);
  openssl::MdCtx ctx(EVP_MD_CTX_new());
  Bytes signature(kEd25519SignatureSize);
  std::size_t len = signature.size();
  // Ed25519 signs the whole message at once: no digest, one-shot call.
  if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
      EVP_DigestSign(ctx.get(), signature.data(), &len, message.data(), message.size()) != 1 || len != signature.size())
    throw Error("Ed25519 signing failed");
  return signature;
}

bool ed25519Verify(ByteView publicKey, ByteView signature, ByteView message) noexcept {
  // Both lengths are settled before OpenSSL sees the data.
  if (signature.size() != kEd25519SignatureSize) return false;
  if (publicKey.size() != kEd25519PublicKeySize) return false;
  openssl::Pkey key(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, publicKey.data(), publicKey.size()));
  if (!key) return false;
  openssl::MdCtx ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1) return false;
  // Only 1 means a valid signature; 0 and negative results both become false.
  return EVP_DigestVerify(ctx.get(), signature.data(), signature.size(), message.data(), message.size()) == 1;
}

}  // namespace ostrel
