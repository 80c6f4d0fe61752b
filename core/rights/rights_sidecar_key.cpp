/*
 * Keeps one key in the key store as base64 text and hands it out as SecureBytes, making it on
 * first need. A missing entry comes back as none, while a damaged entry or a store that cannot
 * answer throws, and only the first case leads to a new key.
 */
#include "core/rights/rights_sidecar_key.h"

#include "core/crypto/base64.h"
#include "core/crypto/encryption.h"
#include "core/log.h"
#include "core/rights/rights_errors.h"

namespace ostrel {
namespace {

constexpr const char* kStorageUnavailableMessage = "Secure storage is unavailable";

}  // namespace

std::optional<SecureBytes> RightsSidecarKey::read(const SecureKeyStore& store) {
  if (!store.keepsEntriesAfterExit()) throw KeyStoreError(kStorageUnavailableMessage);
  const auto entry = store.read(kRightsSidecarKeyEntry);
  if (!entry || entry->empty()) return std::nullopt;
  auto decoded = base64Decode(secretText(*entry));
  if (!decoded || decoded->size() != kRightsSidecarKeySize) {
    // Bytes of the wrong length may still be part of a key, so they are wiped too.
    if (decoded) secureWipe(decoded->data(), decoded->size());
    log::warn("rights", "the rights key entry holds no 32-byte key");
    throw RightsUnreadableError(kRightsKeyUnreadableMessage);
  }
  SecureBytes key(*decoded);
  secureWipe(decoded->data(), decoded->size());
  return key;
}

SecureBytes RightsSidecarKey::readOrCreate(const SecureKeyStore& store) {
  // Callers must take turns here: two first calls at once could both find no entry and store
  // different keys.
  if (auto key = read(store)) return std::move(*key);
  SecureBytes key = generateRandomSecureBytes(kRightsSidecarKeySize);
  std::string text = base64Encode(key);
  try {
    store.write(kRightsSidecarKeyEntry, text);
  } catch (...) {
    // The text is the key in another form. When the write throws, the key is dropped with it, so
    // nothing gets sealed under a key that was not stored.
    secureWipe(text.data(), text.size());
    throw;
  }
  secureWipe(text.data(), text.size());
  log::info("rights", "created the rights key");
  return key;
}

}  // namespace ostrel
