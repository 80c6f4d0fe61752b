/*
 * Splits what is needed to open a vault between two places: a key file in the vault folder and a
 * wrapping key in the device's key store. Enrolment draws the wrapping key, seals the master key
 * under it in the folder, then stores it as base64 text. Unlocking runs the other way: read the
 * entry, decode it, check its size, then try the folder's files with it. The functions keep no
 * state between calls.
 */
#include "core/vault/vault_device_unlock.h"

#include <sys/stat.h>

#include "core/crypto/base64.h"
#include "core/crypto/encryption.h"
#include "core/errors.h"
#include "core/vault/vault_keys.h"

namespace ostrel {
namespace fs = std::filesystem;

std::string deviceUnlockKeyStoreKey(std::string_view vaultId) {
  return std::string(kDeviceUnlockKeyPrefix) + std::string(vaultId);
}

bool hasDeviceAuthKeyInStorage(std::string_view vaultId, const SecureKeyStore& store) {
  // An empty id would look up the bare prefix, an entry that belongs to no vault.
  if (vaultId.empty()) return false;
  const std::optional<SecureBytes> entry = store.read(deviceUnlockKeyStoreKey(vaultId));
  return entry.has_value() && !entry->empty();
}

std::optional<SecureBytes> deriveMasterKeyViaDeviceAuthFiles(std::string_view vaultId, const fs::path& folder,
                                                             const SecureKeyStore& store) {
  if (vaultId.empty()) return std::nullopt;
  const std::optional<SecureBytes> entry = store.read(deviceUnlockKeyStoreKey(vaultId));
  // No entry means not enrolled and gives an empty result, while a damaged entry throws below, so
  // callers can tell the two apart.
  if (!entry || entry->empty()) return std::nullopt;
  std::optional<Bytes> decoded = base64Decode(secretText(*entry));
  if (!decoded) throw FormatError("device-unlock key is not valid base64");
  SecureBytes wrappingKey(*decoded);
  // Wiped before the size check, so the plain buffer is cleared even when that check throws.
  secureWipe(decoded->data(), decoded->size());
  if (wrappingKey.size() != kDeviceUnlockWrappingKeySize) throw FormatError("device-unlock key has a wrong size");
  return tryDecryptLocalAuthKeyFromDirectory(folder, wrappingKey);
}

bool vaultDirectoryHasLocalAuthKey(const fs::path& folder) noexcept {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return false;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return false;
    if (!isLocalAuthKeyFileName(it->path().filename().string())) continue;
    struct stat st {};
    if (::lstat(it->path().c_str(), &st) == 0 && S_ISREG(st.st_mode)) return true;
  }
  return false;
}

SecureBytes writeVaultDeviceAuthKey(ByteView masterKey, const fs::path& folder) {
  Bytes drawn = generateRandomBytes(kDeviceUnlockWrappingKeySize);
  SecureBytes wrappingKey(drawn);
  secureWipe(drawn.data(), drawn.size());
  createKey(folder, "", masterKey, KeyType::localAuth, wrappingKey.view());
  return wrappingKey;
}

void storeVaultDeviceAuthKey(std::string_view vaultId, ByteView wrappingKey, const SecureKeyStore& store) {
  if (vaultId.empty()) throw ArgumentError("vaultId", "must not be empty");
  std::string text = base64Encode(wrappingKey);
  try {
    store.write(deviceUnlockKeyStoreKey(vaultId), text);
  } catch (...) {
    // A failed write must not leave the encoded key in memory either, so both paths wipe it.
    secureWipe(text.data(), text.size());
    throw;
  }
  secureWipe(text.data(), text.size());
}

void enrollVaultDeviceAuthKey(std::string_view vaultId, ByteView masterKey, const fs::path& folder,
                              const SecureKeyStore& store) {
  // Checked before anything is written; otherwise the store step would throw only after a key file
  // was already in the folder.
  if (vaultId.empty()) throw ArgumentError("vaultId", "must not be empty");
  const SecureBytes wrappingKey = writeVaultDeviceAuthKey(masterKey, folder);
  storeVaultDeviceAuthKey(vaultId, wrappingKey, store);
}

void disableVaultDeviceAuth(std::string_view vaultId, const fs::path& folder, const SecureKeyStore& store) {
  // With an empty id there is no entry to remove, but the folder's key files are still deleted.
  if (!vaultId.empty()) store.remove(deviceUnlockKeyStoreKey(vaultId));
  deleteLocalAuthKeys(folder);
}

}  // namespace ostrel
