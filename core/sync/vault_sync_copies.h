#pragma once

// The background halves of moving a whole vault between devices. The sending
// side copies the vault into the private staging folder re-sealed under a
// fresh transfer key and serialises the copy; the receiving side decrypts and
// unpacks a received copy and merges it into the local vault. Each job gets
// plain values only (paths, key copies, id lists), opens its own Vault objects
// and closes them, so it can run on a worker while the UI keeps the open vault.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/crypto/secure_bytes.h"

namespace ostrel {

inline constexpr std::size_t kTransferKeySize = 32;

struct PreparedVaultData {
  std::string serialized;  // serializeVaultFolder of the staging copy
  SecureBytes transferKey;
  std::filesystem::path stagingPath;  // the caller deletes it securely when the transfer is over
  SecureBytes masterKey;
};

enum class SyncVaultStatus { success, failed, needsNewVault };
// "SyncVaultStatus.success", …
std::string toString(SyncVaultStatus status);

struct SyncVaultResult {
  SyncVaultStatus status = SyncVaultStatus::success;
  std::filesystem::path stagingPath;  // needsNewVault only
  SecureBytes transferKey;            // needsNewVault only
  std::string message;                // failed only

  static SyncVaultResult success() { return {}; }
  static SyncVaultResult failed(std::string message);
  static SyncVaultResult needsNewVault(std::filesystem::path stagingPath, SecureBytes transferKey);
};

// The fixed English messages of a failed receive.
inline constexpr std::string_view kTransferKeyExchangeFailed =
    "Could not decrypt the transfer key received from the peer device (key exchange failed)";
inline constexpr std::string_view kEmptyTransfer = "No vault data was received from the peer (empty transfer)";
inline constexpr std::string_view kTransferNotDecrypted =
    "Vault data could not be decrypted or verified — it may have been corrupted or incomplete during transfer";
inline constexpr std::string_view kTransferNotUnpacked =
    "Vault data was decrypted but could not be unpacked (unexpected format or corrupted file contents)";
inline constexpr std::string_view kTransferUnexpectedError = "Unexpected error while decrypting the synced vault: ";
inline constexpr std::string_view kLocalAuthenticationMissing =
    "Local vault authentication was required to merge the synced data but was not provided";
inline constexpr std::string_view kMergeFailed = "Merging the synced data into the local vault failed: ";
inline constexpr std::string_view kTransferVaultIdDiffers =
    "The received vault is not the one that was announced (its vault id differs)";

struct VaultCloneSerializeArgs {
  std::filesystem::path vaultPath;
  SecureBytes masterKey;
  std::filesystem::path stagingPath;
  SecureBytes transferKey;
  // Set: the copy keeps only these items.
  std::optional<std::vector<std::int64_t>> keepItemIds;
  // Of the kept items, those the peer may see only as the path to an item
  // below: they travel as skeletons, without their content.
  std::vector<std::int64_t> skeletonItemIds;
};

struct VaultDecryptArgs {
  Bytes payload;
  SecureBytes transferKey;
  std::filesystem::path stagingPath;
  // The id the peer announced; the unpacked copy must carry it.
  std::string expectedVaultId;
};

struct VaultMergeArgs {
  std::filesystem::path localVaultPath;
  SecureBytes localMasterKey;
  std::filesystem::path stagingPath;
  SecureBytes transferKey;
  std::optional<std::vector<std::int64_t>> writableItemIds;
  bool blockAllInbound = false;
};

// A fresh outgoing staging folder path ("<staging>/<n>") and an incoming one
// ("<staging>/vault_sync_<id><n>"); the staging folder is created when
// missing. A received id is used in the name only when it has the form of a
// vault id (43 characters of base64url), so the path always lies directly in
// the staging folder.
std::filesystem::path outgoingStagingPath();
std::filesystem::path incomingStagingPath(std::string_view vaultId);
// The same with a prefix of the caller's ("<staging>/<prefix><id><n>").
std::filesystem::path namedStagingPath(std::string_view prefix, std::string_view vaultId = {});

// Worker bodies. The copy: opens the vault, clones it under the transfer key
// into the staging path (restricted to the kept items when given) and returns
// the serialised copy; none on any error.
std::optional<std::string> cloneAndSerializeVault(const VaultCloneSerializeArgs& args) noexcept;
// Decrypts and unpacks a received copy; none on success, else the message.
std::optional<std::string> decryptAndDeserializeVault(const VaultDecryptArgs& args) noexcept;
// Merges the staging copy into the local vault on disk; none on success, else the message.
std::optional<std::string> mergeStagedVault(const VaultMergeArgs& args) noexcept;

// Secure delete of a staging folder when it exists; errors are logged.
void removeStagingFolder(const std::filesystem::path& path) noexcept;

}  // namespace ostrel
