/*
 * Moves a vault through a staging folder in steps that share nothing but paths and a transfer key.
 * On the sending side a clone is made under that key, cut down if asked, closed and turned into
 * text. On the receiving side the payload is decrypted and unpacked into a staging folder, and a
 * later call opens that folder with the same key and merges it. Errors come back as a message or
 * as none, and the staging folder stays until removeStagingFolder is called.
 */
#include "core/sync/vault_sync_copies.h"

#include <exception>
#include <regex>
#include <unordered_set>

#include "core/crypto/encryption.h"
#include "core/crypto/sync_transfer_crypto.h"
#include "core/log.h"
#include "core/sync/vault_folder_serialization.h"
#include "core/utils/files.h"
#include "core/utils/text.h"
#include "core/vault/merge/vault_merge.h"
#include "core/vault/vault.h"
#include "core/vault/vault_folder_lock.h"
#include "core/vault/vault_paths.h"

namespace ostrel {
namespace fs = std::filesystem;

std::string toString(SyncVaultStatus status) {
  switch (status) {
    case SyncVaultStatus::success:
      return "SyncVaultStatus.success";
    case SyncVaultStatus::failed:
      return "SyncVaultStatus.failed";
    case SyncVaultStatus::needsNewVault:
      return "SyncVaultStatus.needsNewVault";
  }
  return {};
}

SyncVaultResult SyncVaultResult::failed(std::string message) {
  SyncVaultResult result;
  result.status = SyncVaultStatus::failed;
  result.message = std::move(message);
  return result;
}

SyncVaultResult SyncVaultResult::needsNewVault(fs::path stagingPath, SecureBytes transferKey) {
  SyncVaultResult result;
  result.status = SyncVaultStatus::needsNewVault;
  result.stagingPath = std::move(stagingPath);
  result.transferKey = std::move(transferKey);
  return result;
}

namespace {

// The form leaves no room for a separator or a dot, so an id that passes cannot lead out of the
// folder its name is put in.
bool looksLikeVaultId(std::string_view id) {
  static const std::regex form("^[A-Za-z0-9_-]{43}$");
  return std::regex_match(id.begin(), id.end(), form);
}

// A name not yet taken in the staging folder.
fs::path freshStagingPath(const std::string& prefix) {
  const fs::path staging = privateStagingDirectory();
  for (;;) {
    fs::path candidate = staging / (prefix + std::to_string(utils::randomInt()));
    std::error_code ec;
    // The candidate is not created here; an error while looking counts as a free name, since
    // exists then gives false.
    if (!fs::exists(candidate, ec)) return candidate;
  }
}

}  // namespace

fs::path outgoingStagingPath() { return freshStagingPath(""); }

fs::path incomingStagingPath(std::string_view vaultId) { return namedStagingPath("vault_sync_", vaultId); }

fs::path namedStagingPath(std::string_view prefix, std::string_view vaultId) {
  // An id of another form is dropped, not refused: with the prefix "vault_sync_" and the number
  // 1234 the folder is then "vault_sync_1234".
  return freshStagingPath(std::string(prefix) + (looksLikeVaultId(vaultId) ? std::string(vaultId) : std::string()));
}

std::optional<std::string> cloneAndSerializeVault(const VaultCloneSerializeArgs& args) noexcept {
  try {
    {
      Vault vault;
      vault.open(args.vaultPath, args.masterKey.view());
      vault.cloneVaultForSync(args.stagingPath, args.transferKey);
      vault.close();
    }
    // A list that is set but empty still prunes, with an empty set, while an unset one leaves the
    // copy whole and skeletonItemIds unread. Pruning comes first, so skeletons are made only in
    // what was kept.
    if (args.keepItemIds) {
      Vault copy;
      copy.open(args.stagingPath, args.transferKey.view());
      copy.pruneItemsExcept(std::set<std::int64_t>(args.keepItemIds->begin(), args.keepItemIds->end()));
      if (!args.skeletonItemIds.empty())
        copy.reduceItemsToSkeletons(std::set<std::int64_t>(args.skeletonItemIds.begin(), args.skeletonItemIds.end()));
      copy.close();
    }
    return serializeVaultFolder(args.stagingPath);
  } catch (const std::exception& e) {
    log::warn("sync", std::string("Could not prepare the vault copy: ") + e.what());
    return std::nullopt;
  }
}

std::optional<std::string> decryptAndDeserializeVault(const VaultDecryptArgs& args) noexcept {
  try {
    const std::optional<SecureBytes> plain = decryptSerializedVaultPayload(args.payload, args.transferKey);
    if (!plain) return std::string(kTransferNotDecrypted);
    const std::string_view text(reinterpret_cast<const char*>(plain->data()), plain->size());
    // The JSON reader refuses text that is not UTF-8.
    if (!deserializeVaultFolder(text, args.stagingPath)) return std::string(kTransferNotUnpacked);
    // A copy of another vault under this id would merge into the wrong vault
    // or make a second vault of one id.
    const Bytes idBytes = utils::readFile(args.stagingPath / kVaultIdFileName);
    // The file's text is trimmed before the comparison but the expected id is not, so it must come
    // without blanks around it. On a mismatch the unpacked files are still in the staging folder.
    if (utils::trimText(std::string_view(reinterpret_cast<const char*>(idBytes.data()), idBytes.size())) !=
        args.expectedVaultId)
      return std::string(kTransferVaultIdDiffers);
    return std::nullopt;
  } catch (const std::exception& e) {
    return std::string(kTransferUnexpectedError) + e.what();
  }
}

std::optional<std::string> mergeStagedVault(const VaultMergeArgs& args) noexcept {
  // Both vaults live outside the try block so that they are closed on the failing path too, even
  // when an open or the merge threw.
  Vault local;
  Vault remote;
  std::optional<std::string> message;
  try {
    // From the read of the local document on, a vault the UI opens holds an older one.
    const VaultFolderMerge merging(args.localVaultPath);
    local.open(args.localVaultPath, args.localMasterKey.view());
    remote.open(args.stagingPath, args.transferKey.view());
    SyncOptions options;
    options.blockAllInbound = args.blockAllInbound;
    // Unset and empty differ: without a list the option stays unset, while an empty list sets it
    // to an empty set of writable items.
    if (args.writableItemIds)
      options.inboundWritableItemIds.emplace(args.writableItemIds->begin(), args.writableItemIds->end());
    syncVaults(local, remote, options);
  } catch (const std::exception& e) {
    message = std::string(kMergeFailed) + e.what();
  }
  local.close();
  remote.close();
  return message;
}

void removeStagingFolder(const fs::path& path) noexcept {
  try {
    std::error_code ec;
    // A folder that is not there is no error, so a second call for the same path does nothing.
    if (fs::exists(path, ec)) secureDeleteDirectory(path);
  } catch (const std::exception& e) {
    log::warn("sync", std::string("Could not remove a staging folder: ") + e.what());
  }
}

}  // namespace ostrel
