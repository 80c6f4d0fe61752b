/*
 * Turns the text of a vault folder received from a peer into a new listed vault, or merges it into
 * a vault already here. The two install entry points share one coroutine, with or without a
 * password; the merge has its own. Both check their arguments and the vault list first, then
 * unpack into a staging folder on a worker. The install consults the list again before placing the
 * folder and refreshes it afterwards. The failures caught on the way are logged and come back as
 * false. The services must outlive the task, which keeps only a pointer to them.
 */
#include "app/wifi_sync/wifi_vault_install.h"

#include <filesystem>
#include <memory>
#include <optional>

#include "app/app/app_services.h"
#include "app/sync/vault_sync_transfer.h"
#include "app/utils/worker_task.h"
#include "core/controllers/controller.h"
#include "core/log.h"
#include "core/settings/secure_key_store.h"
#include "core/sync/received_vault_install.h"
#include "core/sync/vault_folder_serialization.h"
#include "core/sync/vault_sync_copies.h"
#include "core/utils/files.h"
#include "core/utils/text.h"
#include "core/vault/vault_keys.h"
#include "core/vault/vault_list.h"
#include "core/vault/vault_paths.h"

namespace ostrel {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kImportStagingPrefix = "wifi_import_";
constexpr std::string_view kMergeStagingPrefix = "wifi_merge_";

// Removes the staging folder however the install ends.
struct StagingGuard {
  // Stays empty when no staging path could be made, and the destructor then has nothing to remove.
  fs::path path;
  ~StagingGuard() {
    if (!path.empty()) removeStagingFolder(path);
  }
};

// Unpacks the received folder into a fresh staging folder; its vault id, or
// none when it is not a vault folder or the password does not open it.
std::optional<std::string> unpackReceivedFolder(const std::string& serVault, const fs::path& staging,
                                                const std::optional<SecureBytes>& password) noexcept {
  try {
    if (!deserializeVaultFolder(serVault, staging)) return std::nullopt;
    std::error_code ec;
    // With the error_code overload a missing vault file is an ordinary refusal, not an exception.
    if (!fs::is_regular_file(staging / kVaultFileName, ec)) return std::nullopt;
    const Bytes idBytes = utils::readFile(staging / kVaultIdFileName);
    std::string id = utils::trimText(std::string(idBytes.begin(), idBytes.end()));
    if (id.empty()) return std::nullopt;
    // The key is discarded: the call is made for the exception it raises when the password does
    // not fit. Without a password the folder is accepted unopened.
    if (password) (void)getMasterKey(staging, secretText(*password));
    return id;
  } catch (const std::exception& e) {
    // A wrong password lands here too; its text holds nothing secret.
    log::warn("wifi_sync", std::string("received vault folder refused: ") + e.what());
    return std::nullopt;
  }
}

// A name passes two tests: vaultPathForValidName must not throw for it, and no listed vault may
// bear it.
bool nameFree(const VaultList& list, const std::string& name) {
  try {
    (void)vaultPathForValidName(list.directory(), name);
  } catch (const std::exception&) {
    return false;
  }
  return !list.byName(name).has_value();
}

// As in vault_sync_transfer.cpp: the services as a pointer across the waits.
QCoro::Task<bool> installOn(AppServices* servicesRoot, std::optional<SecureBytes> password, std::string serVault,
                            std::string name) {
  VaultList& list = servicesRoot->controller().vaultList();
  // No password means that no check is wanted, while an empty one is refused before anything is
  // unpacked, so callers must keep the two apart.
  if ((password && password->empty()) || !nameFree(list, name)) co_return false;
  // Lives in the coroutine frame across the waits, so the early returns below clean up just as the
  // normal end does.
  StagingGuard staging;
  try {
    staging.path = namedStagingPath(kImportStagingPrefix);
  } catch (const std::exception& e) {
    log::warn("wifi_sync", std::string("no staging folder: ") + e.what());
    co_return false;
  }
  // The closure holds the text and the password through shared pointers, so copying it copies two
  // pointers and not a whole folder or a second secret.
  auto text = std::make_shared<std::string>(std::move(serVault));
  auto secret = std::make_shared<std::optional<SecureBytes>>(std::move(password));
  auto unpack = [text, secret, path = staging.path] { return unpackReceivedFolder(*text, path, *secret); };
  QCoro::Task<std::optional<std::string>> unpackTask = runOnWorker(std::move(unpack));
  const std::optional<std::string> vaultId = co_await std::move(unpackTask);
  if (!vaultId) co_return false;
  // Checked again after the wait: the list may have changed meanwhile. A
  // second folder with an id already listed would make two vaults of one id.
  if (!nameFree(list, name) || list.byId(*vaultId)) co_return false;
  // Path, directory, name and time are captured by value, so the worker touches neither the list
  // nor the services from its own thread.
  auto install = [path = staging.path, dir = list.directory(), name, nowMs = servicesRoot->clock().nowMs()] {
    return installReceivedVaultFolder(path, dir, name, nowMs);
  };
  try {
    QCoro::Task<fs::path> installTask = runOnWorker(std::move(install));
    (void)co_await std::move(installTask);
  } catch (const std::exception& e) {
    log::warn("wifi_sync", std::string("received vault not installed: ") + e.what());
    co_return false;
  }
  // The folder was placed on disk behind the list's back; refreshing before the return lets the
  // caller look the vault up at once.
  list.update();
  co_return true;
}

QCoro::Task<bool> mergeOn(AppServices* servicesRoot, SecureBytes masterKey, std::string serVault,
                          SecureBytes transferKey, std::string vaultId) {
  if (masterKey.empty() || transferKey.empty()) co_return false;
  if (!servicesRoot->controller().vaultList().byId(vaultId)) co_return false;
  fs::path staging;
  try {
    staging = namedStagingPath(kMergeStagingPrefix, vaultId);
  } catch (const std::exception& e) {
    log::warn("wifi_sync", std::string("no staging folder: ") + e.what());
    co_return false;
  }
  auto text = std::make_shared<std::string>(std::move(serVault));
  auto unpack = [text, staging] { return deserializeVaultFolder(*text, staging); };
  QCoro::Task<bool> unpackTask = runOnWorker(std::move(unpack));
  // There is no StagingGuard here: a refused unpack is cleaned up on the spot, and after a good
  // one the path is handed on to mergeStagedCopyIntoVault.
  if (!co_await std::move(unpackTask)) {
    removeStagingFolder(staging);
    co_return false;
  }
  QCoro::Task<SyncVaultResult> mergeTask =
      mergeStagedCopyIntoVault(*servicesRoot, staging, std::move(transferKey), std::move(masterKey), vaultId);
  const SyncVaultResult result = co_await std::move(mergeTask);
  if (result.status != SyncVaultStatus::success) {
    log::warn("wifi_sync", "merge of the peer's copy failed: " + result.message);
    co_return false;
  }
  co_return true;
}

}  // namespace

// Passing nullopt selects the path without a password check.
QCoro::Task<bool> wifiInstallReceivedVault(AppServices& services, std::string serVault, std::string name) {
  return installOn(&services, std::nullopt, std::move(serVault), std::move(name));
}

QCoro::Task<bool> wifiImportPushedVault(AppServices& services, SecureBytes password, std::string serVault,
                                        std::string name) {
  return installOn(&services, std::move(password), std::move(serVault), std::move(name));
}

QCoro::Task<bool> wifiMergeFromPeerPayload(AppServices& services, SecureBytes masterKey, std::string serVault,
                                           SecureBytes transferKey, std::string vaultId) {
  return mergeOn(&services, std::move(masterKey), std::move(serVault), std::move(transferKey), std::move(vaultId));
}

}  // namespace ostrel
