/*
 * Keeps a salted hash of the application password in three key store entries and checks typed
 * passwords against it. The algorithm entry decides how the salt is read and which hash is used;
 * without the known mark the older form applies. A change saves the old entries first, writes the
 * new ones, proves them with validate and rolls back on failure.
 */
#include "core/settings/app_lock_password_store.h"

#include <array>
#include <optional>

#include "core/crypto/app_lock_password_hash.h"
#include "core/crypto/base64.h"
#include "core/crypto/encryption.h"
#include "core/log.h"

namespace ostrel {

bool AppLockPasswordStore::hasPassword() const {
  const std::optional<SecureBytes> hash = store_.read(kAppLockHashKey);
  return hash && !hash->empty();
}

bool AppLockPasswordStore::validate(std::string_view password) const {
  const std::optional<SecureBytes> hash = store_.read(kAppLockHashKey);
  if (!hash) return false;
  const std::optional<SecureBytes> salt = store_.read(kAppLockSaltKey);
  if (!salt) return false;
  const std::optional<std::string> algo = store_.readText(kAppLockAlgoKey);
  SecureBytes derived;
  if (algo && *algo == kAppLockAlgoPbkdf2) {
    // The current form hashes with the decoded salt bytes, while the older one takes the salt
    // entry's text as it stands.
    std::optional<Bytes> saltBytes = base64Decode(secretText(*salt));
    if (!saltBytes) return false;
    derived = appLockPasswordHash(password, *saltBytes);
  } else {
    derived = legacyAppLockPasswordHash(password, secretText(*salt));
  }
  std::string encoded = base64Encode(derived);
  // The hash entry holds Base64 text, so the derived hash is encoded and the two texts are
  // compared.
  const bool match = constantTimeEquals(asBytes(encoded), hash->view());
  secureWipe(encoded.data(), encoded.size());
  return match;
}

void AppLockPasswordStore::write(std::string_view password) const {
  const std::array<const char*, 3> keys{kAppLockSaltKey, kAppLockHashKey, kAppLockAlgoKey};
  std::array<std::optional<SecureBytes>, 3> old;
  // Read before the first write: if a read raises here, nothing has changed yet.
  for (std::size_t i = 0; i < keys.size(); ++i) old[i] = store_.read(keys[i]);

  const SecureBytes salt = generateRandomSecureBytes(kAppLockSaltSize);
  const SecureBytes hash = appLockPasswordHash(password, salt);
  std::string saltText = base64Encode(salt);
  std::string hashText = base64Encode(hash);
  try {
    store_.write(kAppLockSaltKey, saltText);
    store_.write(kAppLockHashKey, hashText);
    store_.write(kAppLockAlgoKey, kAppLockAlgoPbkdf2);
    // This reads the entries back from the store, so a write that was accepted but not kept also
    // ends in the rollback.
    if (!validate(password)) throw KeyStoreError("the new application password did not read back");
  } catch (...) {
    for (std::size_t i = 0; i < keys.size(); ++i) {
      // Each entry has its own try, so one that cannot be restored does not stop the others or
      // replace the error rethrown below.
      try {
        if (old[i])
          store_.write(keys[i], secretText(*old[i]));
        else
          store_.remove(keys[i]);
      } catch (const std::exception& e) {
        log::warn("applock", std::string("could not restore ") + keys[i] + ": " + e.what());
      }
    }
    secureWipe(saltText.data(), saltText.size());
    secureWipe(hashText.data(), hashText.size());
    throw;
  }
  secureWipe(saltText.data(), saltText.size());
  secureWipe(hashText.data(), hashText.size());
}

void AppLockPasswordStore::remove() const {
  store_.remove(kAppLockHashKey);
  store_.remove(kAppLockSaltKey);
  store_.remove(kAppLockAlgoKey);
}

}  // namespace ostrel
