/*
 * Wraps a secret for the holder of an X25519 private key. The sender makes a one-time key pair,
 * agrees on a shared secret with the recipient's public key, turns that into an AES-256-GCM key
 * through HKDF and encrypts. The recipient repeats the agreement with its own private key and the
 * one-time public key carried in the record. Records travel as JSON, or as base64 of that JSON;
 * parsing checks their form, while kemUnwrap checks the suite and the sizes.
 */
#include "core/crypto/key_wrap.h"

#include <openssl/core_names.h>
#include <openssl/params.h>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <cmath>
#include <limits>

#include "core/crypto/base64.h"
#include "core/crypto/encryption.h"
#include "core/crypto/openssl_handles.h"
#include "core/errors.h"

namespace ostrel {
namespace {

namespace json = boost::json;

constexpr std::size_t kGcmTagSize = 16;

// Keeps the low 16 bits, high byte first: 0x0102 gives 01 02. Higher bits are dropped, which is
// harmless in kemUnwrap because it compares the whole number first.
Bytes suiteBytes(std::int64_t suite) {
  return {static_cast<std::uint8_t>((suite >> 8) & 0xFF), static_cast<std::uint8_t>(suite & 0xFF)};
}

// prefix | suite (2 bytes, big-endian) | ephemeral public | recipient public.
Bytes kemInfo(std::int64_t suite, ByteView ephemeralPublic, ByteView recipientPublic) {
  // Wrapping and unwrapping must build these bytes identically. Any change in order or content
  // yields another key, and existing records stop opening.
  Bytes info(asBytes(kKemHkdfInfoPrefix).begin(), asBytes(kKemHkdfInfoPrefix).end());
  const Bytes s = suiteBytes(suite);
  info.insert(info.end(), s.begin(), s.end());
  info.insert(info.end(), ephemeralPublic.begin(), ephemeralPublic.end());
  info.insert(info.end(), recipientPublic.begin(), recipientPublic.end());
  return info;
}

openssl::Pkey x25519PrivateKey(ByteView privateKey) {
  openssl::Pkey key(EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, privateKey.data(), privateKey.size()));
  if (!key) throw Error("X25519 private key rejected");
  return key;
}

// Both directions derive their key here. The default length of hkdfSha256 is used, and the result
// has to fit AES-256.
SecureBytes kemKey(ByteView sharedSecret, std::int64_t suite, ByteView ephemeralPublic, ByteView recipientPublic) {
  return hkdfSha256(sharedSecret, asBytes(kKemHkdfSalt), kemInfo(suite, ephemeralPublic, recipientPublic));
}

Bytes decodeField(const json::object& obj, std::string_view key) {
  const json::value* v = obj.if_contains(key);
  if (!v || !v->is_string()) throw FormatError("key-wrap record: \"" + std::string(key) + "\" must be a string");
  std::optional<Bytes> bytes = base64Decode(v->get_string());
  if (!bytes) throw FormatError("key-wrap record: \"" + std::string(key) + "\" is not base64");
  return std::move(*bytes);
}

// A missing or null suite counts as kKemSuite. Other numbers are returned without judging whether
// they are supported; kemUnwrap refuses those.
std::int64_t readSuite(const json::object& obj) {
  const json::value* v = obj.if_contains("suite");
  if (!v || v->is_null()) return kKemSuite;
  if (v->is_int64()) return v->get_int64();
  // The parser uses the unsigned kind only for integers too large for int64, but an object built
  // in code may hold a small value this way.
  if (v->is_uint64()) {
    if (v->get_uint64() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      throw FormatError("key-wrap record: \"suite\" out of range");
    return static_cast<std::int64_t>(v->get_uint64());
  }
  if (v->is_double()) {
    // Fractions are cut off, so 2.7 reads as 2. The 9.0e15 limit stays below 2^53, where doubles
    // still represent each integer exactly.
    const double d = std::trunc(v->get_double());
    // Checked before conversion: a cast of an out-of-range double is undefined.
    if (!std::isfinite(d) || std::fabs(d) > 9.0e15) throw FormatError("key-wrap record: \"suite\" out of range");
    return static_cast<std::int64_t>(d);
  }
  throw FormatError("key-wrap record: \"suite\" must be a number");
}

}  // namespace

X25519KeyPair generateX25519KeyPair() {
  X25519KeyPair pair;
  // Any 32 bytes will do as a private key, since X25519 fixes the required bits itself when it
  // uses the scalar.
  pair.privateKey = SecureBytes(generateRandomBytes(kX25519KeySize));
  pair.publicKey = x25519PublicFromPrivate(pair.privateKey);
  return pair;
}

Bytes x25519PublicFromPrivate(ByteView privateKey) {
  if (privateKey.size() != kX25519KeySize) throw ArgumentError("privateKey32", "must be 32 bytes");
  openssl::Pkey key = x25519PrivateKey(privateKey);
  Bytes pub(kX25519KeySize);
  // Goes in as the buffer's capacity and comes back as the number of bytes written.
  std::size_t len = pub.size();
  if (EVP_PKEY_get_raw_public_key(key.get(), pub.data(), &len) != 1 || len != kX25519KeySize)
    throw Error("X25519 public key derivation failed");
  return pub;
}

// Gives the same secret from either side: one's private key with the other's public key. fromJson
// does not check the length of the one-time public key, so a wrong size is caught here as
// ArgumentError.
SecureBytes x25519Ecdh(ByteView privateKey, ByteView publicKey) {
  if (privateKey.size() != kX25519KeySize || publicKey.size() != kX25519KeySize)
    throw ArgumentError("", "X25519 keys must be 32 bytes");
  openssl::Pkey priv = x25519PrivateKey(privateKey);
  openssl::Pkey peer(EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, publicKey.data(), publicKey.size()));
  if (!peer) throw Error("X25519 public key rejected");
  openssl::PkeyCtx ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, priv.get(), nullptr));
  SecureBytes secret(kX25519KeySize);
  std::size_t len = secret.size();
  // OpenSSL refuses a peer key of small order (all-zero shared secret) here.
  if (!ctx || EVP_PKEY_derive_init(ctx.get()) != 1 || EVP_PKEY_derive_set_peer(ctx.get(), peer.get()) != 1 ||
      EVP_PKEY_derive(ctx.get(), secret.data(), &len) != 1 || len != kX25519KeySize)
    throw Error("X25519 key agreement failed");
  return secret;
}

SecureBytes hkdfSha256(ByteView inputKeyMaterial, ByteView salt, ByteView info, std::size_t length) {
  openssl::Kdf kdf(EVP_KDF_fetch(nullptr, OSSL_KDF_NAME_HKDF, nullptr));
  if (!kdf) throw Error("HKDF unavailable");
  openssl::KdfCtx ctx(EVP_KDF_CTX_new(kdf.get()));
  if (!ctx) throw Error("HKDF unavailable");
  char digest[] = "SHA256";
  // OSSL_PARAM takes non-const pointers even for inputs; the derivation only reads them.
  auto raw = [](ByteView b) { return const_cast<std::uint8_t*>(b.data()); };
  // Room for digest, key, salt, info and the end marker. The entries hold pointers, not copies, so
  // the inputs and digest must stay alive until EVP_KDF_derive returns.
  OSSL_PARAM params[5];
  std::size_t n = 0;
  params[n++] = OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0);
  params[n++] = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, raw(inputKeyMaterial), inputKeyMaterial.size());
  // Without a salt HKDF uses a block of zeros, which is what RFC 5869 asks for.
  if (!salt.empty()) params[n++] = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, raw(salt), salt.size());
  if (!info.empty()) params[n++] = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, raw(info), info.size());
  params[n] = OSSL_PARAM_construct_end();
  // HKDF with SHA-256 can yield at most 255 * 32 = 8160 bytes; a longer request makes the
  // derivation fail and ends in Error.
  SecureBytes out(length);
  if (EVP_KDF_derive(ctx.get(), out.data(), out.size(), params) != 1) throw Error("HKDF derivation failed");
  return out;
}

KemWrapped kemWrap(ByteView recipientPublicKey, ByteView secret) {
  // A new pair for each call means that wrapping the same secret twice gives unrelated records.
  // Its private half is not put in the record.
  const X25519KeyPair ephemeral = generateX25519KeyPair();
  const SecureBytes shared = x25519Ecdh(ephemeral.privateKey, recipientPublicKey);
  const SecureBytes key = kemKey(shared, kKemSuite, ephemeral.publicKey, recipientPublicKey);
  KemWrapped record;
  record.suite = kKemSuite;
  record.ephemeralPublicKey = ephemeral.publicKey;
  record.nonce = generateRandomBytes(kKemNonceSize);
  // The suite is authenticated as associated data as well as mixed into the key. The tag is
  // appended, so a 32-byte secret becomes 48 bytes.
  record.cipherText = aesGcmEncrypt(key, record.nonce, secret, suiteBytes(kKemSuite));
  return record;
}

SecureBytes kemUnwrap(ByteView recipientPrivateKey, const KemWrapped& record) {
  if (record.suite != kKemSuite) throw ArgumentError("suite", "unsupported KEM suite");
  // An empty secret still leaves a 16-byte tag, so anything shorter cannot be a complete cipher
  // text.
  if (record.nonce.size() != kKemNonceSize || record.cipherText.size() < kGcmTagSize)
    throw FormatError("invalid key-wrap record");
  // The record does not name its recipient, so the public key is recomputed for the key
  // derivation. With a private key other than the intended one, the derived key differs and
  // decryption throws AuthenticationError.
  const Bytes recipientPublic = x25519PublicFromPrivate(recipientPrivateKey);
  const SecureBytes shared = x25519Ecdh(recipientPrivateKey, record.ephemeralPublicKey);
  const SecureBytes key = kemKey(shared, record.suite, record.ephemeralPublicKey, recipientPublic);
  return aesGcmDecrypt(key, record.nonce, record.cipherText, suiteBytes(record.suite));
}

boost::json::object KemWrapped::toJson() const {
  json::object obj;
  obj["kem"] = kKemName;
  obj["suite"] = suite;
  obj["ephPub"] = base64Encode(ephemeralPublicKey);
  obj["nonce"] = base64Encode(nonce);
  obj["ct"] = base64Encode(cipherText);
  return obj;
}

// Only a string naming a different scheme is refused; a record without "kem" is accepted. The
// three binary fields are required.
KemWrapped KemWrapped::fromJson(const boost::json::object& obj) {
  if (const json::value* kem = obj.if_contains("kem"); kem && kem->is_string() && kem->get_string() != kKemName)
    throw FormatError("unsupported kem: " + std::string(kem->get_string()));
  KemWrapped record;
  record.ephemeralPublicKey = decodeField(obj, "ephPub");
  record.nonce = decodeField(obj, "nonce");
  record.cipherText = decodeField(obj, "ct");
  record.suite = readSuite(obj);
  return record;
}

// The serialized string is a temporary that lives until the end of the full expression, long
// enough for the view that asBytes takes of it.
std::string KemWrapped::toTransportString() const { return base64Encode(asBytes(json::serialize(toJson()))); }

KemWrapped KemWrapped::fromTransportString(std::string_view text) {
  std::optional<Bytes> bytes = base64Decode(text);
  if (!bytes) throw FormatError("key-wrap record is not base64");
  // With an error code, parse reports bad syntax here instead of throwing its own exception, so it
  // reaches callers as FormatError.
  json::error_code ec;
  json::value v = json::parse(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()), ec);
  if (ec || !v.is_object()) throw FormatError("key-wrap record is not a JSON object");
  return fromJson(v.get_object());
}

}  // namespace ostrel
