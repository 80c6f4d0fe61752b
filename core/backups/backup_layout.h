#pragma once

// The tree every backup location holds under its root ("ostrel_backup" or the
// S3 prefix): the sealed password proof "flag", and per vault id a plain
// "name", the vault's master key sealed with the location password in "key",
// and one folder per version (its UTC time) with byte copies of the vault's
// data files and a sealed "meta" written last.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/crypto/secure_bytes.h"
#include "core/crypto/vault_format_crypto.h"

namespace ostrel {

using BackupTime = std::chrono::sys_time<std::chrono::microseconds>;

inline constexpr Magic8 kBackupFlagMagicV2 = format_detail::magic8("OTLBAKFL");
inline constexpr Magic8 kBackupMetaMagicV2 = format_detail::magic8("OTLBAKMT");
inline constexpr std::string_view kBackupRootFolderName = "ostrel_backup";
inline constexpr std::string_view kBackupFlagName = "flag";
inline constexpr std::string_view kBackupVaultNameName = "name";
inline constexpr std::string_view kBackupVaultKeyName = "key";
inline constexpr std::string_view kBackupEntryMetaName = "meta";
inline constexpr std::uint32_t kBackupSealIterations = 200000;
inline constexpr std::size_t kBackupSealedOverhead = 56;
inline constexpr std::size_t kBackupFlagPayloadSize = 256;
// Proves that a flag opened with the right password; the same in every flag.
inline constexpr std::string_view kBackupFlagMarker = "OTLBOK";

// ---- sealed blobs ----

// magic, 16-byte salt, 200000 as u32 big-endian, 12-byte nonce, AES-256-GCM
// of the plaintext with the magic as associated data, 16-byte tag.
// ArgumentError "magic must be 8 bytes".
Bytes sealBackupPasswordBlob(ByteView magic, std::string_view password, ByteView plaintext);
// The count new blobs are written with (200000); tests lower it to run quickly.
std::uint32_t backupSealWriteIterations();
void setBackupSealWriteIterations(std::uint32_t iterations);
// FormatError "invalid backup sealed blob" / "truncated backup sealed blob";
// AuthenticationError for a wrong password, a changed blob, or an iteration
// count outside the accepted bounds.
SecureBytes openBackupPasswordBlob(ByteView blob, ByteView magic, std::string_view password);

Bytes generateBackupFlagPayload();
// The same with the marker at a chosen offset (0 to 250 - 1 - 5), for tests.
Bytes generateBackupFlagPayloadAt(std::size_t markerOffset);
Bytes buildBackupFlagFile(std::string_view password);
// Never throws: false for a wrong password and for damaged data alike.
bool verifyBackupFlagFile(ByteView flag, std::string_view password) noexcept;

struct BackupEntryMeta {
  std::string deviceName;
  std::optional<BackupTime> createdAt;
  std::optional<std::string> deviceId;
  std::optional<std::string> comment;
};

Bytes buildBackupMetaFile(std::optional<std::string_view> comment, BackupTime createdAt,
                          std::optional<std::string_view> deviceId, std::string_view deviceName,
                          std::string_view password);
std::optional<BackupEntryMeta> parseBackupMetaFile(ByteView meta, std::string_view password) noexcept;
// The meta's plaintext JSON text (for tests and the fuzz target).
std::string backupMetaJson(std::optional<std::string_view> comment, BackupTime createdAt,
                           std::optional<std::string_view> deviceId, std::string_view deviceName);
std::optional<BackupEntryMeta> parseBackupMetaJson(ByteView plaintext) noexcept;

Bytes buildBackupVaultKeyFile(std::string_view password, ByteView masterKey);
std::optional<SecureBytes> tryOpenBackupVaultKeyFile(ByteView keyFile, std::string_view password) noexcept;

// ---- keys ----

std::string backupFlagKey();
std::string backupVaultNameKey(std::string_view vaultId);
std::string backupVaultKeyKey(std::string_view vaultId);
std::string backupEntryMetaKey(std::string_view vaultId, std::string_view timestamp);

// ---- times and names ----

// YYYYMMDDTHHMMSSZ in UTC.
std::string formatBackupEntryTimestamp(BackupTime time);
// Exactly eight digits, "T", six digits, "Z"; out-of-range fields carry over.
std::optional<BackupTime> parseBackupEntryTimestamp(std::string_view text);
// YYYY-MM-DD HH:MM in the local time zone.
std::string formatBackupEntryDisplayTimestamp(BackupTime time);
// YYYY-MM-DDTHH:MM:SS.mmm[uuu]Z.
std::string formatBackupIsoTime(BackupTime time);
// ISO-8601; a time without zone is local time. None when unparsable.
std::optional<BackupTime> parseBackupIsoTime(std::string_view text);
std::string sanitizeBackupVaultDisplayName(std::string_view name);

// ---- vault files ----

bool isVaultFileExcludedFromBackup(std::string_view name);
// The regular files directly in the folder that the rules above keep, ascending.
std::vector<std::string> listVaultDataFileNamesForBackup(const std::filesystem::path& folder);
std::vector<std::string> listVaultAttachmentFileNames(const std::filesystem::path& folder);

// A vault id as the vault core makes it: 43 characters of unpadded base64url.
bool isValidBackupVaultId(std::string_view vaultId) noexcept;
// A file name a restore may write into a vault folder: a single plain path
// component the backup rules keep, never a rights side file.
bool isRestorableVaultFileName(std::string_view name) noexcept;

// ---- local roots ----

std::filesystem::path resolveLocalBackupRootFromPickedPath(const std::filesystem::path& picked);
bool localPickedPathIsExistingBackupRoot(const std::filesystem::path& picked);

}  // namespace ostrel
