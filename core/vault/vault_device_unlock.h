#pragma once

// Device unlock of a vault: a "key_la_" key file in the vault folder holds the
// master key sealed under a random wrapping key, and the wrapping key lives in
// this device's key store only ("key_" + vault id, standard base64). A copied
// folder therefore never opens by device unlock elsewhere. Nothing here asks
// the owner: every caller authenticates the device owner before it derives a
// master key. Synchronous: callers run these on a worker.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/crypto/secure_bytes.h"
#include "core/settings/secure_key_store.h"

namespace ostrel {

inline constexpr std::size_t kDeviceUnlockWrappingKeySize = 32;

std::string deviceUnlockKeyStoreKey(std::string_view vaultId);

// Whether the vault's entry exists and is not empty. KeyStoreError when the
// store cannot answer.
bool hasDeviceAuthKeyInStorage(std::string_view vaultId, const SecureKeyStore& store);

// The master key from the first device-unlock key file of the folder that
// opens under the stored wrapping key; none without an entry or when no file
// opens. KeyStoreError for a store that cannot answer, FormatError for an
// entry that is not a 32-byte key in base64.
std::optional<SecureBytes> deriveMasterKeyViaDeviceAuthFiles(std::string_view vaultId,
                                                             const std::filesystem::path& folder,
                                                             const SecureKeyStore& store);

// False for a missing folder; else whether a regular file (links not
// followed) named "key_la_…" is in it.
bool vaultDirectoryHasLocalAuthKey(const std::filesystem::path& folder) noexcept;

// Writes a device-unlock key file for the master key under a fresh wrapping
// key and returns that key.
SecureBytes writeVaultDeviceAuthKey(ByteView masterKey, const std::filesystem::path& folder);

// Stores the wrapping key as the vault's entry, replacing an earlier one.
void storeVaultDeviceAuthKey(std::string_view vaultId, ByteView wrappingKey, const SecureKeyStore& store);

// The whole enrolment once the owner confirmed: key file, then entry.
void enrollVaultDeviceAuthKey(std::string_view vaultId, ByteView masterKey, const std::filesystem::path& folder,
                              const SecureKeyStore& store);

// Turns device unlock off: the entry first (so no stale key can open a file
// written meanwhile), then every device-unlock key file of the folder.
void disableVaultDeviceAuth(std::string_view vaultId, const std::filesystem::path& folder, const SecureKeyStore& store);

}  // namespace ostrel
