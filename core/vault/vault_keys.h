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

// Names beside a key file while it is replaced or deleted: ".<name>.next.tmp"
// (its successor being written), ".<name>.retired" (the replaced file until
// the successor has its name), ".<name>.deleting" (being overwritten).
inline constexpr std::string_view kNextKeyFileSuffix = ".next.tmp";
inline constexpr std::string_view kRetiredKeyFileSuffix = ".retired";
inline constexpr std::string_view kDeletingSuffix = ".deleting";

// A key file that opened: the master key, its path, whether it was of the
// older form, and whether it is the old key file of a password change caught
// between its two renames whose rollback could not be written (setAside: the
// folder is read-only).
struct KeyFile {
  SecureBytes masterKey;
  std::filesystem::path path;
  bool wasV2 = false;
  bool setAside = false;
};

bool isPasswordKeyFileName(std::string_view name) noexcept;
bool isLocalAuthKeyFileName(std::string_view name) noexcept;

// Writes a new key file under a fresh name (never replacing an existing file)
// and returns that name. localAuth needs the 32-byte wrapping key encrKey.
std::string createKey(const std::filesystem::path& folder, std::string_view password, ByteView masterKey,
                      KeyType keyType = KeyType::password, std::optional<ByteView> encrKey = std::nullopt);

// The master key that a password key file of the folder gives for the password.
// "Folder <path> does not exist"; WrongPasswordError when no password key file opens.
// A key file of the older form is rewritten in the current form (failure ignored).
SecureBytes getMasterKey(const std::filesystem::path& folder, std::string_view password);
// The same with the key file it came from.
KeyFile openPasswordKey(const std::filesystem::path& folder, std::string_view password);
// The key file without the rewrite. Interrupted changes are settled first;
// one that cannot be rolled back (a read-only folder) leaves its old key file
// set aside, and that file opens with the old password (KeyFile::setAside).
KeyFile findPasswordKey(const std::filesystem::path& folder, std::string_view password);
std::optional<KeyFile> tryDecryptPasswordKeyFile(const std::filesystem::path& path, ByteView fileBytes,
                                                 std::string_view password);

// The master key from a device-unlock key file, or none (also for a missing folder).
std::optional<SecureBytes> tryDecryptLocalAuthKeyFromDirectory(const std::filesystem::path& folder,
                                                               ByteView wrappingKey);
std::optional<KeyFile> tryDecryptLocalAuthKeyFile(const std::filesystem::path& path, ByteView fileBytes,
                                                  ByteView wrappingKey);

// Securely removes every "key_la_" file; "Folder <path> does not exist" for a missing folder.
void deleteLocalAuthKeys(const std::filesystem::path& folder);

// Moves the key file to its deletion name, then overwrites and unlinks it.
// A missing file is no error.
void securelyDeleteKeyFile(const std::filesystem::path& keyFile);

// Writes the master key under the new password and checks that it opens;
// retires the file the old password opened, gives the new file its name, then
// securely deletes the retired file and every other key file the old password
// opens. A kill at any point leaves a state the next open settles.
void changePassword(const std::filesystem::path& folder, std::string_view oldPassword, std::string_view newPassword);

// Settles password changes that were interrupted: a retired key file whose
// successor got its name is securely deleted; one whose successor is still a
// temporary is renamed back and the temporary deleted; a successor written
// before its key file was set aside is deleted, the key file being still in
// place. Changes this process is running are left alone. Never throws.
void recoverInterruptedPasswordChanges(const std::filesystem::path& folder) noexcept;

}  // namespace ostrel
