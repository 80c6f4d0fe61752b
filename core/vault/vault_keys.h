#pragma once

// Key files of a vault folder: one password key file per password that opens
// the vault ("key_<n>"), one device-unlock key file per enrolment
// ("key_la_<n>"). They all carry the same 32-byte master key, which never
// changes; a password change only writes it under the new password.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/crypto/secure_bytes.h"
#include "core/vault/vault_paths.h"

namespace ostrel {

enum class KeyType { password, localAuth };

inline constexpr std::size_t kMasterKeySize = 32;

// A key file that opened: the master key, its path, and whether it was of the older form.
struct KeyFile {
  SecureBytes masterKey;
  std::filesystem::path path;
  bool wasV2 = false;
};

bool isPasswordKeyFileName(std::string_view name) noexcept;
bool isLocalAuthKeyFileName(std::string_view name) noexcept;

// Writes a new key file under a fresh name (never replacing an existing file)
// and returns that name. localAuth needs the 32-byte wrapping key encrKey.
std::string createKey(const std::filesystem::path& folder, std::string_view password, ByteView masterKey,
                      KeyType keyType = KeyType::password, std::optional<ByteView> encrKey = std::nullopt);

// The master key that a password key file of the folder gives for the password.
// "Folder <path> does not exist"; "Wrong password" when no password key file opens.
// A key file of the older form is rewritten in the current form (failure ignored).
SecureBytes getMasterKey(const std::filesystem::path& folder, std::string_view password);
KeyFile findPasswordKey(const std::filesystem::path& folder, std::string_view password);
std::optional<KeyFile> tryDecryptPasswordKeyFile(const std::filesystem::path& path, ByteView fileBytes,
                                                 std::string_view password);

// The master key from a device-unlock key file, or none (also for a missing folder).
std::optional<SecureBytes> tryDecryptLocalAuthKeyFromDirectory(const std::filesystem::path& folder,
                                                               ByteView wrappingKey);
std::optional<KeyFile> tryDecryptLocalAuthKeyFile(const std::filesystem::path& path, ByteView fileBytes,
                                                  ByteView wrappingKey);

// Removes every "key_la_" file; "Folder <path> does not exist" for a missing folder.
void deleteLocalAuthKeys(const std::filesystem::path& folder);

// Writes the master key under the new password, checks that the new file opens
// with it, then securely deletes the file the old password opened.
void changePassword(const std::filesystem::path& folder, std::string_view oldPassword, std::string_view newPassword);

}  // namespace ostrel
