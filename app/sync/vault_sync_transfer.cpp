/*
 * Finds a vault's master key, seals a copy of the vault for a peer, and takes in a copy that a
 * peer sent. Sending gets the key first and then runs serializeVaultCopy; receiving unwraps the
 * transfer key, unpacks into a staging folder and merges if the vault id is known here. The public
 * calls are plain functions that start an internal coroutine and hand back its task. The copy,
 * unpack and merge jobs share a struct of arguments with the waiting coroutine, which therefore
 * still has the keys and paths when the worker is done. A failed step removes its staging folder;
 * a sealed copy or an unknown vault's folder passes to the caller.
 */
#include "app/sync/vault_sync_transfer.h"

#include <QPointer>
#include <QWidget>

#include "app/app/app_services.h"
#include "app/controllers/controller_keys.h"
#include "app/l10n/app_localizations.h"
#include "app/ui/dialogs/password_input_dialog.h"
#include "app/utils/device_owner_authentication.h"
#include "app/utils/open_vault_reload.h"
#include "app/utils/worker_task.h"
#include "app/vaults/vault_unlock.h"
#include "core/controllers/controller.h"
#include "core/crypto/encryption.h"
#include "core/log.h"
#include "core/utils/files.h"
#include "core/utils/text.h"
#include "core/vault/vault_device_unlock.h"
#include "core/vault/vault_folder_lock.h"
#include "core/vault/vault_keys.h"

namespace ostrel {
namespace fs = std::filesystem;

namespace {

// Resolves links and dot segments, so that two spellings of one folder compare equal;
// weakly_canonical also takes a path whose tail does not exist. The error_code overload reports a
// filesystem error through ec, and the path then comes back as it was given.
fs::path canonicalOrSelf(const fs::path& path) {
  std::error_code ec;
  fs::path canonical = fs::weakly_canonical(path, ec);
  return ec ? path : canonical;
}

// The vault name as the password dialog shows it: the last path segment up to its first ".".
QString nameOf(const fs::path& folder) {
  // "Home.backup.vault" gives "Home". Without a dot, find returns npos and substr keeps the whole
  // segment; a segment that starts with a dot gives an empty name.
  const std::string leaf = folder.filename().string();
  return QString::fromStdString(leaf.substr(0, leaf.find('.')));
}

// The QByteArray is this function's own, so data() does not detach and the wipe hits the very
// buffer that held the password. The caller's QString is left as it is and must be cleared by the
// caller.
SecureBytes utf8Secret(const QString& text) {
  QByteArray utf8 = text.toUtf8();
  SecureBytes bytes(ByteView(reinterpret_cast<const std::uint8_t*>(utf8.constData()), std::size_t(utf8.size())));
  secureWipe(utf8.data(), std::size_t(utf8.size()));
  return bytes;
}

// Runs the silent checks first: it reads the vault id, looks for a stored device key under that
// id, and prompts the owner only when there is one. None stands for every way of ending without a
// key, a caught exception included, so the caller can simply move on to the password dialog.
QCoro::Task<std::optional<SecureBytes>> masterKeyByDeviceUnlock(fs::path folder, QWidget* context) {
  // The screen that asked may close while the workers run: nothing of it is
  // read after a wait unless it is still there.
  const QPointer<QWidget> guard(context);
  // A QPointer made from null and one whose widget has died both read as null; this flag tells
  // them apart. When no widget was given, gone() stays false and the unlock goes on.
  const bool hadContext = context != nullptr;
  const auto gone = [&guard, hadContext] { return hadContext && !guard; };
  try {
    // Taken by value before the first wait, while context is still known to be valid; the worker
    // lambdas below copy it and never go back to the services.
    const SecureKeyStore store = AppServices::of(context).keyStore();
    auto readId = [folder] {
      const Bytes bytes = utils::readFile(folder / kVaultIdFileName);
      // Whitespace around the id in the file, such as a final newline, would otherwise become part
      // of the name under which the key is looked up.
      return utils::trimText(std::string(bytes.begin(), bytes.end()));
    };
    QCoro::Task<std::string> idTask = runOnWorker(std::move(readId));
    const std::string id = co_await std::move(idTask);
    auto enrolled = [id, store] { return hasDeviceAuthKeyInStorage(id, store); };
    QCoro::Task<bool> enrolledTask = runOnWorker(std::move(enrolled));
    const bool hasKey = co_await std::move(enrolledTask);
    // The last look at the widget before the prompt, so that a screen closed during the two worker
    // runs does not bring one up. Past the prompt only the copied id, folder and store are used.
    if (!hasKey || gone() || !DeviceOwnerAuthentication::isDeviceSupported()) co_return std::nullopt;
    const QString reason = deviceUnlockReason(guard.data(), nameOf(folder));
    QCoro::Task<bool> authTask = authenticateToOpenVault(guard.data(), reason);
    if (!co_await std::move(authTask)) co_return std::nullopt;
    auto derive = [id, folder, store] { return deriveMasterKeyViaDeviceAuthFiles(id, folder, store); };
    QCoro::Task<std::optional<SecureBytes>> deriveTask = runOnWorker(std::move(derive));
    co_return co_await std::move(deriveTask);
  } catch (const std::exception& e) {
    log::warn("sync", std::string("device unlock for the sync copy failed: ") + e.what());
    co_return std::nullopt;
  }
}

}  // namespace

namespace {

// The services are the program's root, which outlives every transfer: the
// coroutines take it as a pointer, so no reference parameter is held across
// their waits; the public calls only start them.
QCoro::Task<std::optional<SecureBytes>> getMasterKeyWithLocalAuthOrPasswordOn(AppServices* servicesRoot,
                                                                              fs::path folder, QWidget* context) {
  AppServices& services = *servicesRoot;
  // Both sides of the comparison go through canonicalOrSelf, so a vault opened by way of a link is
  // still recognised as this folder.
  const fs::path wanted = canonicalOrSelf(folder);
  for (Vault* open : services.controller().openVaultList().vaults()) {
    if (canonicalOrSelf(open->path()) != wanted) continue;
    // The folder is read with this key: a save still being made in steps goes in first.
    open->finishSave();
    // A clone, so the caller may move or drop its key while the open vault keeps its own.
    co_return open->masterKey().clone();
  }
  // Held as a QPointer because the device unlock and each round of the dialog wait, and the widget
  // may be destroyed during any of them.
  QPointer<QWidget> guard(context != nullptr ? context : services.controllerKeys().rootContext());
  {
    // A key obtained here is returned even if the widget has gone meanwhile; only the password
    // dialog still needs one.
    QCoro::Task<std::optional<SecureBytes>> device = masterKeyByDeviceUnlock(folder, guard.data());
    std::optional<SecureBytes> key = co_await std::move(device);
    if (key) co_return key;
  }
  const QString name = nameOf(folder);
  // Picks the dialog's title: the vault's name in the first round, the wrong-password text in each
  // later one.
  bool failed = false;
  // The loop ends in one of three ways: a key, a cancelled or empty entry, or the loss of the
  // widget. A failed attempt only sets the title for the next round.
  for (;;) {
    if (!guard) co_return std::nullopt;
    const AppLocalizations& texts = appTextsOrEnglish(guard.data());
    PasswordInputOptions options;
    options.hintText = texts.enterPasswordForVault(name);
    QCoro::Task<std::optional<QString>> dialog =
        showPasswordInputDlg(guard.data(), failed ? texts.wrongPassword() : texts.passwordForVault(name), options);
    std::optional<QString> typed = co_await std::move(dialog);
    // An empty entry counts as cancelling, so it is never tried on the vault.
    if (!typed || typed->isEmpty()) co_return std::nullopt;
    // The worker lambda and this coroutine share one buffer through the pointer, so the lambda can
    // be copied without copying the secret. The typed text is overwritten only after utf8Secret
    // has read it.
    auto password = std::make_shared<SecureBytes>(utf8Secret(*typed));
    typed->fill(QChar(0));
    auto open = [folder, password] { return getMasterKey(folder, secretText(*password)); };
    try {
      QCoro::Task<SecureBytes> keyTask = runOnWorker(std::move(open));
      co_return co_await std::move(keyTask);
    } catch (const std::exception&) {
      failed = true;
    }
  }
}

}  // namespace

QCoro::Task<std::optional<SecureBytes>> getMasterKeyWithLocalAuthOrPassword(AppServices& services, fs::path folder,
                                                                            QWidget* context) {
  return getMasterKeyWithLocalAuthOrPasswordOn(&services, std::move(folder), context);
}

namespace {

// Seals a copy of the vault (kept items only, when given) for the peer on a
// worker; the staging folder goes when the copy fails.
QCoro::Task<std::optional<PreparedVaultData>> serializeVaultCopy(fs::path folder, SecureBytes masterKey,
                                                                 std::optional<std::vector<std::int64_t>> keep,
                                                                 std::vector<std::int64_t> skeletons) {
  auto args = std::make_shared<VaultCloneSerializeArgs>();
  try {
    args->stagingPath = outgoingStagingPath();
  } catch (const std::exception& e) {
    log::warn("sync", std::string("no staging folder: ") + e.what());
    co_return std::nullopt;
  }
  args->vaultPath = folder;
  args->masterKey = std::move(masterKey);
  args->transferKey = generateRandomSecureBytes(kTransferKeySize);
  // An absent list copies the whole vault, as prepareVaultForSync asks; a present but empty one is
  // still a filter.
  args->keepItemIds = std::move(keep);
  args->skeletonItemIds = std::move(skeletons);
  auto job = [args] { return cloneAndSerializeVault(*args); };
  QCoro::Task<std::optional<std::string>> task = runOnWorker(std::move(job));
  std::optional<std::string> serialized = co_await std::move(task);
  if (!serialized) {
    // The worker has ended by now, so nothing writes into the folder while it is being removed.
    removeStagingFolder(args->stagingPath);
    co_return std::nullopt;
  }
  // The keys are moved out only after the wait: the job reads them through the same struct, and
  // moving them earlier would leave it without them.
  co_return PreparedVaultData{std::move(*serialized), std::move(args->transferKey), args->stagingPath,
                              std::move(args->masterKey)};
}

// As getMasterKeyWithLocalAuthOrPasswordOn: the services as a pointer.
QCoro::Task<std::optional<PreparedVaultData>> prepareVaultForSyncOn(AppServices* servicesRoot, fs::path folder,
                                                                    QWidget* context) {
  AppServices& services = *servicesRoot;
  // The folder is passed as a copy here, since the sealing below needs it again.
  QCoro::Task<std::optional<SecureBytes>> keyTask = getMasterKeyWithLocalAuthOrPassword(services, folder, context);
  std::optional<SecureBytes> masterKey = co_await std::move(keyTask);
  if (!masterKey) co_return std::nullopt;
  co_return co_await serializeVaultCopy(std::move(folder), std::move(*masterKey), std::nullopt, {});
}

}  // namespace

QCoro::Task<std::optional<PreparedVaultData>> prepareVaultForSync(AppServices& services, fs::path folder,
                                                                  QWidget* context) {
  return prepareVaultForSyncOn(&services, std::move(folder), context);
}

// Goes straight to the sealing, so the user is asked nothing. The sets become ascending lists
// without duplicates: ids 7 and 3 arrive as 3, 7. An empty itemIds is still passed as a filter and
// does not turn into a copy of the whole vault.
QCoro::Task<std::optional<PreparedVaultData>> prepareVaultForSyncFiltered(fs::path folder, SecureBytes masterKey,
                                                                          std::set<std::int64_t> itemIds,
                                                                          std::set<std::int64_t> skeletonIds) {
  return serializeVaultCopy(std::move(folder), std::move(masterKey),
                            std::vector<std::int64_t>(itemIds.begin(), itemIds.end()),
                            std::vector<std::int64_t>(skeletonIds.begin(), skeletonIds.end()));
}

namespace {

// The merge of an unpacked copy; as getMasterKeyWithLocalAuthOrPasswordOn: the services as a pointer.
QCoro::Task<SyncVaultResult> mergeStagedCopyOn(AppServices* servicesRoot, fs::path stagingPath, SecureBytes transferKey,
                                               std::optional<SecureBytes> masterKey, std::string vaultId,
                                               std::optional<std::set<std::int64_t>> writableItemIds,
                                               bool blockAllInbound) {
  AppServices& services = *servicesRoot;
  // The description is held by value, so its path stays usable across the waits below even if the
  // vault list changes meanwhile.
  const std::optional<VaultDescription> local = services.controller().vaultList().byId(vaultId);
  // syncVaultFromTransferOn has just looked the id up, but mergeStagedCopyIntoVault comes here
  // without any check of its own.
  if (!local) {
    removeStagingFolder(stagingPath);
    co_return SyncVaultResult::failed(std::string(kTransferUnexpectedError) + "no local vault");
  }

  // A key brought by the caller saves the prompt. The search is started without a context, so a
  // password dialog would open on the root widget.
  if (!masterKey) {
    QCoro::Task<std::optional<SecureBytes>> keyTask = getMasterKeyWithLocalAuthOrPassword(services, local->path);
    masterKey = co_await std::move(keyTask);
  }
  if (!masterKey) {
    removeStagingFolder(stagingPath);
    co_return SyncVaultResult::failed(std::string(kLocalAuthenticationMissing));
  }

  auto merge = std::make_shared<VaultMergeArgs>();
  merge->localVaultPath = local->path;
  merge->localMasterKey = std::move(*masterKey);
  merge->stagingPath = stagingPath;
  merge->transferKey = std::move(transferKey);
  // An absent set stays absent and an empty one becomes an empty list, so the merge can tell the
  // two apart.
  if (writableItemIds) merge->writableItemIds.emplace(writableItemIds->begin(), writableItemIds->end());
  merge->blockAllInbound = blockAllInbound;

  // The open copy neither saves over the merge nor keeps its older document;
  // one opened while the merge runs is marked busy by its opening.
  Vault* open = services.controller().openVaultList().byId(vaultId);
  if (open != nullptr) open->setBusy(true);
  auto mergeJob = [merge] { return mergeStagedVault(*merge); };
  QCoro::Task<std::optional<std::string>> mergeTask = runOnWorker(std::move(mergeJob));
  std::optional<std::string> message = co_await std::move(mergeTask);
  // The merge has finished with the folder, whether it gave a message or not, so it goes before
  // the reload and before any return.
  removeStagingFolder(merge->stagingPath);
  if (!message) {
    // Reached only when the merge succeeded. Its changes are already made by then, so a failing
    // reload is logged and the result remains a success.
    try {
      QCoro::Task<> reloadTask = reloadOpenVaultOnWorker(&services.controller().openVaultList(), vaultId);
      co_await std::move(reloadTask);
    } catch (const std::exception& e) {
      log::warn("sync", std::string("reload after the merge failed: ") + e.what());
    }
  }
  // Looked up again by id: the vault may have been closed or opened during the waits, so the
  // earlier pointer must not be used. The busy mark is touched only after the reload, which keeps
  // a save of the older document from landing on the merged files.
  if (Vault* still = services.controller().openVaultList().byId(vaultId)) {
    // Another merge of the folder may still run: the last one to end frees the vault.
    still->setBusy(isVaultFolderBeingMerged(still->path()));
  }
  if (message) co_return SyncVaultResult::failed(std::move(*message));
  services.controller().vaultList().update();
  co_return SyncVaultResult::success();
}

// As getMasterKeyWithLocalAuthOrPasswordOn: the services as a pointer.
QCoro::Task<SyncVaultResult> syncVaultFromTransferOn(AppServices* servicesRoot, bool blockAllInbound,
                                                     UnwrapTransferKey unwrap, Bytes payload, std::string wrappedKey,
                                                     std::optional<std::set<std::int64_t>> writableItemIds,
                                                     std::optional<SecureBytes> masterKey, std::string vaultId) {
  AppServices& services = *servicesRoot;
  std::optional<SecureBytes> transferKey;
  // An empty unwrap function, one that throws, and one that gives no key or an empty key all end
  // in the same key-exchange failure below. That check and the one for an empty payload come
  // before the staging path is chosen, so they leave nothing to remove.
  try {
    if (unwrap) transferKey = unwrap(wrappedKey);
  } catch (const std::exception& e) {
    log::warn("sync", std::string("transfer key unwrap failed: ") + e.what());
  }
  if (!transferKey || transferKey->empty()) co_return SyncVaultResult::failed(std::string(kTransferKeyExchangeFailed));
  if (payload.empty()) co_return SyncVaultResult::failed(std::string(kEmptyTransfer));

  auto decrypt = std::make_shared<VaultDecryptArgs>();
  try {
    decrypt->stagingPath = incomingStagingPath(vaultId);
  } catch (const std::exception& e) {
    co_return SyncVaultResult::failed(std::string(kTransferUnexpectedError) + e.what());
  }
  decrypt->payload = std::move(payload);
  // A clone for the worker; the original is still needed afterwards, for the merge or for the
  // needsNewVault result.
  decrypt->transferKey = transferKey->clone();
  decrypt->expectedVaultId = vaultId;
  auto unpack = [decrypt] { return decryptAndDeserializeVault(*decrypt); };
  QCoro::Task<std::optional<std::string>> unpackTask = runOnWorker(std::move(unpack));
  // A value here is the failure text and none means success, the reverse of the sealing job in
  // serializeVaultCopy.
  if (std::optional<std::string> message = co_await std::move(unpackTask)) {
    removeStagingFolder(decrypt->stagingPath);
    co_return SyncVaultResult::failed(std::move(*message));
  }

  // The unpacked folder is deliberately left in place on this return: it travels in the result
  // with its key, the two things mergeStagedCopyIntoVault takes to carry on once the vault exists.
  if (!services.controller().vaultList().byId(vaultId))
    co_return SyncVaultResult::needsNewVault(decrypt->stagingPath, std::move(*transferKey));
  co_return co_await mergeStagedCopyOn(servicesRoot, decrypt->stagingPath, std::move(*transferKey),
                                       std::move(masterKey), std::move(vaultId), std::move(writableItemIds),
                                       blockAllInbound);
}

}  // namespace

QCoro::Task<SyncVaultResult> syncVaultFromTransfer(AppServices& services, bool blockAllInbound,
                                                   UnwrapTransferKey unwrap, Bytes payload, std::string wrappedKey,
                                                   std::optional<std::set<std::int64_t>> writableItemIds,
                                                   std::optional<SecureBytes> masterKey, std::string vaultId) {
  return syncVaultFromTransferOn(&services, blockAllInbound, std::move(unwrap), std::move(payload),
                                 std::move(wrappedKey), std::move(writableItemIds), std::move(masterKey),
                                 std::move(vaultId));
}

QCoro::Task<SyncVaultResult> mergeStagedCopyIntoVault(AppServices& services, fs::path stagingPath,
                                                      SecureBytes transferKey, std::optional<SecureBytes> masterKey,
                                                      std::string vaultId) {
  // Sets no list of writable items and does not block inbound changes.
  return mergeStagedCopyOn(&services, std::move(stagingPath), std::move(transferKey), std::move(masterKey),
                           std::move(vaultId), std::nullopt, false);
}

}  // namespace ostrel
