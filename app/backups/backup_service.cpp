/*
 * Runs backup work for registered locations as coroutines: calls start on the UI thread, while
 * storage access and secret reads go to worker jobs through runOnWorker. A typical write opens the
 * backend, checks the stored password, waits for the location's turn, runs one job, passes the
 * turn on and then drops the cached listing. Passwords are read again inside the job that uses
 * them, since waiting for a turn leaves time for a password change. Listings take no turn; a
 * per-location epoch counter tells them whether a write crossed the read. Vault objects are looked
 * up by id again after a suspension, because a vault may close meanwhile.
 */
#include "app/backups/backup_service.h"

#include <QCoreApplication>
#include <coroutine>

#include "app/app/app_services.h"
#include "app/utils/open_vault_reload.h"
#include "app/utils/worker_task.h"
#include "core/backups/backup_errors.h"
#include "core/backups/local_backup_storage_backend.h"
#include "core/controllers/controller.h"
#include "core/log.h"
#include "core/settings/settings_service.h"
#include "core/sync/trust_manager.h"
#include "core/vault/app_data_paths.h"
#include "core/vault/vault_password_store.h"
#include "plus/backups/s3_backup_storage_backend.h"

namespace ostrel {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kLogName = "ostrel.backup";

BackupTime nowFrom(const Clock* clock) { return BackupTime(std::chrono::milliseconds(clock->nowMs())); }

// A password handed in as text, moved into one wiped buffer that the workers
// share; the text's own characters are overwritten at once.
std::shared_ptr<const SecureBytes> takeSecret(std::string& text) {
  // The copy has to come before the wipe, as fromText reads the very characters that the next line
  // overwrites.
  auto secret = std::make_shared<const SecureBytes>(SecureBytes::fromText(text));
  secureWipe(text.data(), text.capacity());
  text.clear();
  return secret;
}

// The stored password read again once the location's turn is held: a
// password change may have finished while the operation waited for it.
SecureBytes storedPasswordInTurn(const BackupLocationSecrets& secrets, const std::string& id,
                                 const char* missingMessage) {
  // Blocking read of the secret store, so this helper belongs inside worker jobs. The caller picks
  // the message because backup and restore word the same error differently.
  std::optional<SecureBytes> password = secrets.readLocationPassword(id);
  if (!password) throw BackupError(BackupError::Code::passwordNotFound, missingMessage);
  // The optional's content is not moved implicitly on return; the explicit move hands the buffer
  // over without a second copy of the password.
  return std::move(*password);
}

// The storage's turn, awaited on the UI thread: an operation's worker starts
// only once it holds the turn, so no worker waits for one.
class AwaitStorageTurn {
 public:
  AwaitStorageTurn(std::shared_ptr<BackupLocationTurns> turns, BackupLocation location)
      : turns_(std::move(turns)), location_(std::move(location)) {}
  // Goes through await_suspend even when the turn is free, because only take() can tell whether it
  // is.
  bool await_ready() const noexcept { return false; }
  // Two paths: if take() calls back at once, the turn is already in the slot and returning false
  // continues the coroutine without suspending. Otherwise the handle is stored, and the later
  // callback queues the resume.
  bool await_suspend(std::coroutine_handle<> waiting) {
    // The callback captures the slot and not this object, so the turn has a place to land whatever
    // becomes of the awaiter.
    turns_->take(location_, [slot = slot_](BackupLocationTurns::Turn turn) {
      slot->turn = std::move(turn);
      // From the event loop, not from inside the release that passed it on.
      if (slot->waiting)
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [waiting = slot->waiting] { waiting.resume(); }, Qt::QueuedConnection);
    });
    // Has to be tested before the handle is stored: during a synchronous callback waiting is still
    // null, so nothing is queued and the coroutine cannot be resumed twice.
    if (slot_->turn.held()) return false;
    slot_->waiting = waiting;
    return true;
  }
  // Moves the turn out to the caller, which from then on decides when the location is free for the
  // next operation.
  BackupLocationTurns::Turn await_resume() { return std::move(slot_->turn); }

 private:
  // Shared between the awaiter and the take() callback. A null waiting means the coroutine has not
  // suspended, so the callback only stores the turn.
  struct Slot {
    BackupLocationTurns::Turn turn;
    std::coroutine_handle<> waiting;
  };
  std::shared_ptr<BackupLocationTurns> turns_;
  BackupLocation location_;
  std::shared_ptr<Slot> slot_ = std::make_shared<Slot>();
};

}  // namespace

// prefs_ is built from deps_, and members are initialised in declaration order, so deps_ must stay
// declared ahead of prefs_.
BackupService::BackupService(BackupServiceDependencies dependencies, QObject* parent)
    : QObject(parent), deps_(std::move(dependencies)), prefs_(deps_.preferences) {
  if (!deps_.clock) deps_.clock = &Clock::system();
}

// Finds the service among the direct children of AppServices or creates it there, so callers share
// one listing cache and the parent deletes it. A second instance would not see the invalidations
// made by the first.
BackupService& BackupService::of(AppServices& services) {
  if (auto* made = services.findChild<BackupService*>(QString(), Qt::FindDirectChildrenOnly)) return *made;
  return *new BackupService(
      BackupServiceDependencies{services.preferences(), services.keyStore(), &services.trustManager(),
                                &services.settings(), &services.controller(), &services.clock(), &openS3BackupBackend},
      &services);
}

BackupService& BackupService::of(const QWidget* context) { return of(AppServices::of(context)); }

// Gives the password as ordinary text, for callers that need the characters themselves; work
// inside this class uses storedPassword, which keeps it in SecureBytes. Parameters are taken by
// value here and in the other coroutines because a caller's reference could be gone after the
// first suspension.
QCoro::Task<std::optional<std::string>> BackupService::locationPassword(BackupLocation location) {
  auto job = [secrets = secrets(), id = location.id]() -> std::optional<std::string> {
    std::optional<SecureBytes> password = secrets.readLocationPassword(id);
    if (!password) return std::nullopt;
    return std::string(secretText(*password));
  };
  co_return co_await runOnWorker(std::move(job));
}

// Null means that no password is stored; a stored but empty password comes back as a non-null,
// empty buffer. The shared pointer lets several jobs use one buffer without copying the secret.
QCoro::Task<std::shared_ptr<const SecureBytes>> BackupService::storedPassword(BackupLocation location) {
  auto job = [secrets = secrets(), id = location.id]() -> std::shared_ptr<const SecureBytes> {
    std::optional<SecureBytes> password = secrets.readLocationPassword(id);
    if (!password) return nullptr;
    return std::make_shared<const SecureBytes>(std::move(*password));
  };
  co_return co_await runOnWorker(std::move(job));
}

// A local location needs only its path. An S3 location has its credentials read from the secret
// store by id, so they must have been saved before this is called, even for a location not yet
// registered.
QCoro::Task<std::shared_ptr<BackupStorageBackend>> BackupService::openBackend(BackupLocation location) {
  if (location.isLocal()) co_return std::make_shared<LocalBackupStorageBackend>(location.rootPath);
  if (!location.isS3()) throw BackupError(BackupError::Code::storage, "unknown backup location type");
  auto job = [secrets = secrets(), id = location.id] { return secrets.readS3Credentials(id); };
  std::optional<S3BackupCredentials> credentials = co_await runOnWorker(std::move(job));
  if (!credentials)
    throw BackupError(BackupError::Code::credentialsMissing, "S3 credentials missing for " + location.id);
  // A service set up without an S3 opener reports S3 locations the same way as a type it does not
  // know.
  if (!deps_.s3Opener) throw BackupError(BackupError::Code::storage, "unknown backup location type");
  co_return deps_.s3Opener(location, *credentials);
}

QCoro::Task<bool> BackupService::verifyLocationPassword(std::shared_ptr<BackupStorageBackend> backend,
                                                        std::string password) {
  // The ostrel:: qualifier is needed: unqualified, the name would find this member function and
  // not the free function that does the check.
  auto job = [backend, pw = takeSecret(password)] { return ostrel::verifyLocationPassword(*backend, secretText(*pw)); };
  co_return co_await runOnWorker(std::move(job));
}

// Erasing the entry makes the next listLocation read the storage again, and raising the epoch
// stops a read already under way from storing its older result.
void BackupService::invalidateLocationListing(const std::string& locationId) {
  listings_.erase(locationId);
  ++listingEpochs_[locationId];
}

// For writes that change the stored versions: the cache is cleared before the signal, so a slot
// that lists again at once does not get the old listing.
void BackupService::locationWritten(const std::string& locationId) {
  invalidateLocationListing(locationId);
  emit listingChanged(QString::fromStdString(locationId));
}

// No value means nothing is cached, while an empty vector is a real cached answer: the location
// was listed and held nothing to show.
std::optional<std::vector<BackupVaultSnapshot>> BackupService::cachedListing(const std::string& locationId) const {
  const auto it = listings_.find(locationId);
  if (it == listings_.end()) return std::nullopt;
  return it->second;
}

QCoro::Task<BackupDeviceContext> BackupService::deviceContext() {
  // Worked out here, before the worker starts, so the settings object is read on the calling
  // thread and only the identity lookup moves to the worker.
  const std::optional<std::string> name =
      deps_.settings ? std::optional(deps_.trust->deviceNameForSignalingDisplay(*deps_.settings->settings()))
                     : std::nullopt;
  auto job = [trust = deps_.trust]() -> std::optional<std::string> {
    try {
      return trust->getDeviceIdentity()->deviceId;
    } catch (const std::exception& e) {
      // A missing identity is logged and becomes an empty id, so a backup or listing goes on
      // without device details and does not fail.
      log::warn(kLogName, std::string("device identity unavailable: ") + e.what());
      return std::nullopt;
    }
  };
  BackupDeviceContext context;
  if (deps_.trust) {
    std::optional<std::string> id = co_await runOnWorker(std::move(job));
    // Id and name are set together or not at all; an id without a name leaves the context empty.
    if (id && name) {
      context.deviceId = std::move(id);
      context.deviceName = *name;
    }
  }
  co_return context;
}

// Checks in a fixed order that a password is stored, the storage answers and the password fits,
// each with its own error. The turn is given up before returning, so a caller that goes on to
// write must take it again.
QCoro::Task<std::shared_ptr<BackupStorageBackend>> BackupService::openVerifiedBackend(BackupLocation location) {
  std::shared_ptr<const SecureBytes> stored = co_await storedPassword(location);
  if (!stored || stored->empty())
    throw BackupError(BackupError::Code::passwordNotFound, "backup location password not found");
  // This copy only answered whether a password exists. The check reads its own later, so the early
  // one is dropped before the wait.
  stored.reset();
  std::shared_ptr<BackupStorageBackend> backend = co_await openBackend(location);
  // A password change in progress is waited for: its new password is the one checked.
  auto check = [backend, secrets = secrets(), location]() -> int {
    const std::optional<SecureBytes> current = secrets.readLocationPassword(location.id);
    if (!current || current->empty()) return 3;
    // Comes before the password check so that an unreachable location is reported as such and not
    // as a wrong password. The results are 0 for fine, 1 for unreachable, 2 for a password that
    // does not fit and 3 for none stored.
    if (!backend->isReachable()) return 1;
    return ostrel::verifyLocationPassword(*backend, secretText(*current)) ? 0 : 2;
  };
  BackupLocationTurns::Turn turn = co_await AwaitStorageTurn(turns_, location);
  const int outcome = co_await runOnWorker(std::move(check));
  // Released before the outcome is turned into an exception, so a failed check does not keep the
  // next operation waiting.
  turn.release();
  if (outcome == 3) throw BackupError(BackupError::Code::passwordNotFound, "backup location password not found");
  if (outcome == 1) throw BackupError(BackupError::Code::notReachable, "backup location is not reachable");
  if (outcome == 2)
    throw BackupError(BackupError::Code::storedPasswordInvalid, "stored backup location password is invalid");
  co_return backend;
}

// Needs the vault to be open, since the master key comes from the open object. A vault that is
// known but closed ends in localVaultNotFound.
QCoro::Task<> BackupService::backupVault(BackupLocation location, std::string vaultId,
                                         std::optional<std::string> comment) {
  std::shared_ptr<BackupStorageBackend> backend = co_await openVerifiedBackend(location);
  BackupDeviceContext device = co_await deviceContext();
  // Looked up only after the awaits above. From here to the cloned key nothing suspends, so the
  // pointer cannot go stale through a vault closed in between.
  Vault* vault = deps_.controller->openVaultList().byId(vaultId);
  if (!vault) throw BackupError(BackupError::Code::localVaultNotFound, "local vault not found");
  // The copy is of the file: a save still being made in steps goes in first.
  vault->finishSave();
  // Copies for the worker: the vault may close while the files are copied.
  auto masterKey = std::make_shared<SecureBytes>(vault->masterKey().clone());
  // The key pointer stays null until the job runs and points it at the buffer the job itself
  // holds, which keeps it valid for the whole copy.
  BackupVaultSource source{vault->path(), vaultId, nullptr, vault->path().stem().string()};
  // The meta and a first key are sealed with the password in force when the
  // turn comes, never with one a password change has just replaced.
  auto job = [backend, secrets = secrets(), location, source, masterKey, comment, device,
              clock = deps_.clock]() mutable {
    const SecureBytes password = storedPasswordInTurn(secrets, location.id, "backup location password not found");
    source.masterKey = masterKey.get();
    // The time is passed as a function, so it is read when the copy asks for it and not when the
    // backup was queued behind others.
    backupVaultFolder(*backend, secretText(password), source, comment, device, [clock] { return nowFrom(clock); });
  };
  BackupLocationTurns::Turn turn = co_await AwaitStorageTurn(turns_, location);
  co_await runOnWorker(std::move(job));
  turn.release();
  // Reached only when the job succeeded; an exception from the worker leaves the coroutine before
  // this line.
  locationWritten(location.id);
}

// Answers from the cache when it can. Otherwise the epoch is noted before the first suspension and
// compared at the end: if it was 4 and a finished backup made it 5, the caller still gets this
// listing but it is not cached.
QCoro::Task<std::vector<BackupVaultSnapshot>> BackupService::listLocation(BackupLocation location,
                                                                          std::function<bool()> cancelled) {
  if (auto cached = cachedListing(location.id)) co_return *cached;
  // A backup that ends while this one reads leaves its version out: only a
  // listing no write crossed is kept for the next screen.
  const std::uint64_t epoch = listingEpochs_[location.id];
  std::shared_ptr<const SecureBytes> password = co_await storedPassword(location);
  // An empty function means the listing cannot be cancelled. The same function goes to the worker,
  // so a long read can stop part way too.
  if (cancelled && cancelled()) throw BackupListingCancelled();
  if (!password || password->empty()) {
    // Without a password nothing can be opened, so the location counts as empty rather than
    // failed, and that answer is cached under the same epoch rule.
    if (listingEpochs_[location.id] == epoch) listings_[location.id] = {};
    co_return std::vector<BackupVaultSnapshot>{};
  }
  std::shared_ptr<BackupStorageBackend> backend = co_await openBackend(location);
  BackupDeviceContext device = co_await deviceContext();
  auto job = [backend, password, device, cancelled] {
    return listBackupLocation(*backend, secretText(*password), device, cancelled);
  };
  std::vector<BackupVaultSnapshot> listing = co_await runOnWorker(std::move(job));
  if (listingEpochs_[location.id] == epoch) listings_[location.id] = listing;
  co_return listing;
}

// Removes one version of one vault. Both parts of the key are validated before any storage is
// opened, because deletePrefix removes whatever lies under the key it is given.
QCoro::Task<> BackupService::deleteBackupEntry(BackupLocation location, std::string entryKey, std::string vaultId) {
  if (!isValidBackupVaultId(vaultId) || !parseBackupEntryTimestamp(entryKey))
    throw BackupError(BackupError::Code::invalidEntry, "invalid backup entry");
  std::shared_ptr<BackupStorageBackend> backend = co_await openVerifiedBackend(location);
  auto job = [backend, location, key = joinBackupRelativeKey(vaultId, entryKey)] { backend->deletePrefix(key); };
  BackupLocationTurns::Turn turn = co_await AwaitStorageTurn(turns_, location);
  co_await runOnWorker(std::move(job));
  turn.release();
  locationWritten(location.id);
}

QCoro::Task<> BackupService::deleteBackedUpVault(BackupLocation location, std::string vaultId) {
  // The empty key names the whole location.
  if (normalizeBackupRelativeKey(vaultId).empty() || !isValidBackupVaultId(vaultId))
    throw BackupError(BackupError::Code::invalidEntry, "invalid backup vault id");
  std::shared_ptr<BackupStorageBackend> backend = co_await openVerifiedBackend(location);
  // The normalized form is what gets deleted, the same form that was tested for emptiness above.
  // An empty prefix would erase every vault in the location, as removeLocation does on purpose.
  auto job = [backend, location, key = normalizeBackupRelativeKey(vaultId)] { backend->deletePrefix(key); };
  BackupLocationTurns::Turn turn = co_await AwaitStorageTurn(turns_, location);
  co_await runOnWorker(std::move(job));
  turn.release();
  locationWritten(location.id);
}

// Works in stages: check the entry, optionally back up the present state, replace the files, then
// reload the vault if it is open. The location's turn is taken separately for each storage stage,
// so other operations may run between them.
QCoro::Task<> BackupService::restoreEntry(bool backUpFirst, BackupLocation location, std::string entryKey,
                                          std::string vaultId) {
  // Looked at here for the order of the errors; each step reads it again in its turn.
  if (!co_await storedPassword(location))
    throw BackupError(BackupError::Code::passwordNotFound, "backup location password missing");
  std::shared_ptr<BackupStorageBackend> backend = co_await openBackend(location);
  // Everything that needs no local change is checked before the safety backup.
  auto check = [backend, secrets = secrets(), location, vaultId, entryKey] {
    const SecureBytes password = storedPasswordInTurn(secrets, location.id, "backup location password missing");
    checkBackupEntryRestorable(*backend, secretText(password), vaultId, entryKey);
  };
  BackupLocationTurns::Turn checking = co_await AwaitStorageTurn(turns_, location);
  co_await runOnWorker(std::move(check));
  // Passed on before the safety backup, which takes it again.
  checking.release();
  // Skipped for a closed vault, because backupVault needs an open one. If the safety backup
  // throws, the restore stops here with the local files untouched.
  if (backUpFirst && deps_.controller->openVaultList().byId(vaultId))
    co_await backupVault(location, vaultId, std::nullopt);
  // Asks the list of known vaults and not the open ones, so a closed vault can be restored as
  // well.
  const std::optional<VaultDescription> local = deps_.controller->vaultList().byId(vaultId);
  if (!local)
    throw BackupError(BackupError::Code::localVaultNotFound, "local vault not found; use importEntryAsNewVault");
  Vault* open = deps_.controller->openVaultList().byId(vaultId);
  // No save of the open vault may land while its files are replaced.
  const bool wasBusy = open && open->isBusy();
  if (open) open->setBusy(true);
  auto job = [backend, secrets = secrets(), location, vaultId, entryKey, folder = local->path] {
    const SecureBytes password = storedPasswordInTurn(secrets, location.id, "backup location password missing");
    restoreBackupEntryToFolder(*backend, secretText(password), vaultId, entryKey, folder);
  };
  // Holds an error until the busy flag has been put back; letting it escape directly would leave
  // an open vault marked busy.
  std::exception_ptr failure;
  BackupLocationTurns::Turn turn = co_await AwaitStorageTurn(turns_, location);
  try {
    co_await runOnWorker(std::move(job));
  } catch (...) {
    failure = std::current_exception();
  }
  turn.release();
  // Read on a worker; the vault stays busy until it has adopted the file.
  open = deps_.controller->openVaultList().byId(vaultId);
  // Reloads only when the files were replaced and the vault is still open at the path that was
  // restored. The pointer was fetched again because the vault may have closed while the worker
  // ran.
  if (open && !failure && VaultPaths::pathsEqual(open->path(), local->path)) {
    try {
      QCoro::Task<> reloadTask = reloadOpenVaultOnWorker(&deps_.controller->openVaultList(), vaultId);
      co_await std::move(reloadTask);
    } catch (...) {
      failure = std::current_exception();
    }
  }
  // The reload suspends too, so the vault is looked up once more before it is touched. It gets its
  // earlier state back: one that was busy before the restore stays busy.
  if (Vault* still = deps_.controller->openVaultList().byId(vaultId); still != nullptr && still == open)
    still->setBusy(wasBusy);
  if (failure) std::rethrow_exception(failure);
}

// Turns a backed-up version into a separate local vault sealed with newPassword. The location's
// stored password opens the backup; the new one is for the resulting vault and, if asked, for the
// password store.
QCoro::Task<fs::path> BackupService::importEntryAsNewVault(BackupLocation location, std::string newPassword,
                                                           bool remember, std::string entryKey, std::string vaultId,
                                                           std::string vaultName) {
  const std::shared_ptr<const SecureBytes> fresh = takeSecret(newPassword);
  // Looked at here for the order of the errors; the import reads it again in its turn.
  if (!co_await storedPassword(location))
    throw BackupError(BackupError::Code::passwordNotFound, "backup location password missing");
  std::shared_ptr<BackupStorageBackend> backend = co_await openBackend(location);
  // Tested before the turn is requested, so a taken name fails at once and not after waiting
  // behind another operation.
  if (deps_.controller->vaultList().byName(vaultName))
    throw BackupError(BackupError::Code::vaultNameTaken, "vault with this name already exists");
  auto job = [backend, secrets = secrets(), location, vaultId, entryKey,
              dir = deps_.controller->vaultList().directory(), vaultName, fresh, clock = deps_.clock] {
    const SecureBytes password = storedPasswordInTurn(secrets, location.id, "backup location password missing");
    return importBackupEntryAsNewVault(*backend, secretText(password), vaultId, entryKey, dir, vaultName,
                                       secretText(*fresh), nowFrom(clock));
  };
  BackupLocationTurns::Turn turn = co_await AwaitStorageTurn(turns_, location);
  fs::path folder = co_await runOnWorker(std::move(job));
  turn.release();
  // Done only after the import succeeded, so a failed import leaves no remembered password behind.
  if (remember) {
    auto store = [keyStore = deps_.keyStore, prefs = deps_.preferences, vaultId, fresh] {
      VaultPasswordStore passwords(keyStore, prefs);
      passwords.setRememberEnabled(vaultId, true);
      passwords.savePassword(vaultId, secretText(*fresh));
    };
    co_await runOnWorker(std::move(store));
  }
  // The folder was created by the worker, so the vault list has to rescan before the new vault can
  // show up in it.
  deps_.controller->vaultList().update();
  co_return folder;
}

// The flag key decides: if it exists, the password must open the location and createdNew is false;
// if not, the location is initialised with that password and createdNew is true. The preferences
// and the saved password follow only after that, so a wrong password registers nothing.
QCoro::Task<BackupLocationAddResult> BackupService::adoptOrInit(BackupLocation location,
                                                                std::shared_ptr<BackupStorageBackend> backend,
                                                                std::string password) {
  // The text itself goes back in the result, for the recovery card.
  const auto secret = std::make_shared<const SecureBytes>(SecureBytes::fromText(password));
  auto job = [backend, secret, location]() -> bool {
    if (backend->exists(backupFlagKey())) {
      if (secret->empty()) throw ArgumentError("password", "password required for existing backup location");
      if (!ostrel::verifyLocationPassword(*backend, secretText(*secret)))
        throw BackupError(BackupError::Code::wrongPassword, "wrong backup location password");
      return false;
    }
    initBackupLocation(*backend, secretText(*secret));
    return true;
  };
  BackupLocationTurns::Turn turn = co_await AwaitStorageTurn(turns_, location);
  const bool createdNew = co_await runOnWorker(std::move(job));
  turn.release();
  prefs_.addLocation(location);
  auto save = [secrets = secrets(), id = location.id, secret] {
    secrets.saveLocationPassword(id, secretText(*secret));
  };
  co_await runOnWorker(std::move(save));
  emit locationsChanged();
  co_return BackupLocationAddResult{location, std::move(password), createdNew};
}

// The picked path may resolve to a different root, and that root is the one created and
// registered. The folder has to exist before adoptOrInit looks for the flag in it.
QCoro::Task<BackupLocationAddResult> BackupService::addLocalLocation(std::string password, fs::path pickedPath) {
  const fs::path root = resolveLocalBackupRootFromPickedPath(pickedPath);
  auto ensure = [root] { fs::create_directories(root); };
  co_await runOnWorker(std::move(ensure));
  auto backend = std::make_shared<LocalBackupStorageBackend>(root);
  co_return co_await adoptOrInit(BackupLocation::local(newBackupLocationId(), root.string()), backend,
                                 std::move(password));
}

// Credentials are saved first because openBackend reads them back from the secret store by id.
// Then the connection is verified, and only then is the location adopted or initialised.
QCoro::Task<BackupLocationAddResult> BackupService::addS3Location(BackupLocation location,
                                                                  S3BackupCredentials credentials,
                                                                  std::string password) {
  // The id is needed before the first save, as it is the key the credentials are stored under; an
  // id the caller already chose is kept.
  if (location.id.empty()) location.id = newBackupLocationId();
  auto save = [secrets = secrets(), id = location.id, c = std::make_shared<S3BackupCredentials>(credentials.clone())] {
    secrets.saveS3Credentials(id, *c);
  };
  co_await runOnWorker(std::move(save));
  try {
    std::shared_ptr<BackupStorageBackend> backend = co_await openBackend(location);
    auto verify = [backend] { backend->verifyConnection(true); };
    co_await runOnWorker(std::move(verify));
    // Awaited inside the try block, so a wrong password also reaches the handler that clears the
    // credentials.
    co_return co_await adoptOrInit(location, backend, std::move(password));
  } catch (...) {
    // Credentials of a failed add must not stay behind.
    forgetS3Credentials(location.id);
    throw;
  }
}

// Tries the connection without registering anything and tells whether the storage already holds a
// backup location, so a caller can know if an existing password is needed. The credentials stay
// stored under the id on success and are cleared on failure.
QCoro::Task<bool> BackupService::checkS3Location(BackupLocation location, S3BackupCredentials credentials) {
  auto save = [secrets = secrets(), id = location.id, c = std::make_shared<S3BackupCredentials>(credentials.clone())] {
    secrets.saveS3Credentials(id, *c);
  };
  co_await runOnWorker(std::move(save));
  try {
    std::shared_ptr<BackupStorageBackend> backend = co_await openBackend(location);
    auto check = [backend] {
      backend->verifyConnection(true);
      return backend->exists(backupFlagKey());
    };
    co_return co_await runOnWorker(std::move(check));
  } catch (...) {
    forgetS3Credentials(location.id);
    throw;
  }
}

// For callers that only need to know whether the connection works: returning normally is the
// success, and failures arrive as exceptions.
QCoro::Task<> BackupService::testS3Connection(BackupLocation location, S3BackupCredentials credentials) {
  (void)co_await checkS3Location(std::move(location), std::move(credentials));
}

// A plain function and not a coroutine, because it is called from catch handlers, where co_await
// is not allowed. The removal is started on a worker and nobody waits for it.
void BackupService::forgetS3Credentials(std::string locationId) {
  // No registered location may lose its keys to a stray test id.
  for (const BackupLocation& location : prefs_.getLocations())
    if (location.id == locationId) return;
  // With no one awaiting the job, an exception would have no receiver, so it is logged here. The
  // caller goes on to rethrow the error that made the add or check fail.
  auto clear = [secrets = secrets(), locationId] {
    try {
      secrets.clearS3Credentials(locationId);
    } catch (const std::exception& e) {
      log::warn(kLogName, std::string("could not remove S3 credentials: ") + e.what());
    }
  };
  appWorkers().start(std::move(clear));
}

// Without deleteData the storage is left alone and only the local registration and secrets go, so
// the location can be added again later with its password.
QCoro::Task<> BackupService::removeLocation(BackupLocation location, bool deleteData) {
  if (deleteData) {
    std::shared_ptr<BackupStorageBackend> backend = co_await openBackend(location);
    // The empty prefix covers the whole location, including the flag that marks it as one.
    auto erase = [backend, location] { backend->deletePrefix(""); };
    BackupLocationTurns::Turn turn = co_await AwaitStorageTurn(turns_, location);
    co_await runOnWorker(std::move(erase));
  }
  // Comes after the erase: if that throws, the location stays listed with its secrets and the
  // removal can be tried again. The secrets go last because openBackend needs the S3 credentials.
  prefs_.removeLocation(location.id);
  auto clear = [secrets = secrets(), id = location.id] { secrets.clearAllForLocation(id); };
  co_await runOnWorker(std::move(clear));
  invalidateLocationListing(location.id);
  emit locationsChanged();
}

// Needs the current password from the user and does not fall back on the stored one. Both texts
// are wiped at once and live on only in the buffers shared with the job.
QCoro::Task<> BackupService::changeLocationPassword(BackupLocation location, std::string currentPassword,
                                                    std::string newPassword) {
  const std::shared_ptr<const SecureBytes> current = takeSecret(currentPassword);
  const std::shared_ptr<const SecureBytes> fresh = takeSecret(newPassword);
  std::shared_ptr<BackupStorageBackend> backend = co_await openBackend(location);
  // The new password is saved before the turn passes on, so the operation
  // that waited for it reads the password the location is now sealed with.
  auto job = [backend, current, fresh, secrets = secrets(), location] {
    if (!backend->isReachable()) throw BackupError(BackupError::Code::notReachable, "backup location is not reachable");
    // Must succeed before the new password is stored. If the current password is wrong and this
    // throws, the stored one remains and still matches the location.
    rewrapBackupLocationPassword(*backend, secretText(*current), secretText(*fresh));
    secrets.saveLocationPassword(location.id, secretText(*fresh));
  };
  BackupLocationTurns::Turn turn = co_await AwaitStorageTurn(turns_, location);
  co_await runOnWorker(std::move(job));
  turn.release();
  invalidateLocationListing(location.id);
  emit locationsChanged();
}

}  // namespace ostrel

#include "moc_backup_service.cpp"
