/*
 * Wraps OpenSSL's digests, in one call for bytes already in memory or as a stream for data in
 * pieces, and turns library failures into Error. A stream takes its updates in data order and then
 * one finish.
 */
#include "core/crypto/digest.h"

#include <openssl/evp.h>

#include "core/errors.h"

namespace ostrel {

Bytes sha256(ByteView bytes) {
  Bytes digest(kSha256Size);
  unsigned int length = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1 ||
      length != kSha256Size)
    throw Error("SHA-256 failed");
  return digest;
}

Sha256Stream::Sha256Stream() : context_(EVP_MD_CTX_new()) {
  // A constructor that throws gets no destructor call, so the context is released here;
  // EVP_MD_CTX_free accepts null.
  if (!context_ || EVP_DigestInit_ex(static_cast<EVP_MD_CTX*>(context_), EVP_sha256(), nullptr) != 1) {
    EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(context_));
    throw Error("SHA-256 failed");
  }
}

Sha256Stream::~Sha256Stream() { EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(context_)); }

void Sha256Stream::update(ByteView bytes) {
  if (EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(context_), bytes.data(), bytes.size()) != 1)
    throw Error("SHA-256 failed");
}

// Finalising ends the context, so neither update nor a second finish may follow.
Bytes Sha256Stream::finish() {
  Bytes digest(kSha256Size);
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(static_cast<EVP_MD_CTX*>(context_), digest.data(), &length) != 1 || length != kSha256Size)
    throw Error("SHA-256 failed");
  return digest;
}

Bytes md5ForTransferCheck(ByteView bytes) {
  Bytes digest(16);
  unsigned int length = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_md5(), nullptr) != 1 || length != 16)
    throw Error("MD5 failed");
  return digest;
}

std::string toHexLower(ByteView bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(bytes.size() * 2);
  for (const std::uint8_t b : bytes) {
    // High half first: 0xA7 gives "a", then "7".
    text.push_back(kDigits[b >> 4]);
    text.push_back(kDigits[b & 0xF]);
  }
  return text;
}

}  // namespace ostrel
