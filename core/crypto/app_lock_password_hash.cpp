/*
 * Computes the application password hash in its two forms: the current one hands over to PBKDF2,
 * the legacy one feeds password and then salt text through a single SHA-256 pass.
 */
#include "core/crypto/app_lock_password_hash.h"

#include <openssl/evp.h>

#include "core/crypto/encryption.h"
#include "core/errors.h"

namespace ostrel {

SecureBytes appLockPasswordHash(std::string_view password, ByteView salt) {
  return pbkdf2Sha256DerivedKey(password, salt, kAppLockPbkdf2Iterations);
}

SecureBytes legacyAppLockPasswordHash(std::string_view password, std::string_view saltText) {
  SecureBytes digest(kAppLockHashSize);
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  if (ctx == nullptr) throw Error("SHA-256 failed");
  unsigned int length = 0;
  // The chain stops at the first step that fails.
  const bool ok = EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr) == 1 &&
                  EVP_DigestUpdate(ctx, password.data(), password.size()) == 1 &&
                  EVP_DigestUpdate(ctx, saltText.data(), saltText.size()) == 1 &&
                  EVP_DigestFinal_ex(ctx, digest.data(), &length) == 1;
  // Freed before the result is checked, so the throw below cannot leak the context.
  EVP_MD_CTX_free(ctx);
  if (!ok || length != kAppLockHashSize) throw Error("SHA-256 failed");
  return digest;
}

}  // namespace ostrel
