/*
 * Opens a vault by remembered password, by device unlock or by a typed password. openSilently
 * tries the first two in that order and ends in needsPassword when neither serves;
 * openWithPassword takes the typed one. File and key-store work runs on workers while the
 * coroutines wait, and askKeyStore lets the user give up on a slow key store. The public methods
 * start free coroutines that share one State, so refused passwords, the remember setting and the
 * given-up flag carry over from one attempt to the next.
 */
#include "app/vaults/vault_unlock_service.h"

#include <QtConcurrent/QtConcurrentRun>
#include <exception>
#include <filesystem>
#include <type_traits>
#include <vector>

#include "app/utils/device_owner_authentication.h"
#include "app/utils/worker_pool.h"
#include "app/utils/worker_task.h"
#include "core/errors.h"
#include "core/log.h"
#include "core/utils/text.h"
#include "core/vault/vault_device_unlock.h"
#include "core/vault/vault_password_store.h"
#include "core/vault/vault_password_tip_store.h"

namespace ostrel {

namespace fs = std::filesystem;

// Held by shared pointer in the service and in the coroutines it starts, so an attempt under way
// still has its state if the service is destroyed.
struct VaultUnlockService::State {
  VaultDescription vault;
  SecureKeyStore keyStore;
  Preferences preferences;
  VaultContext context;
  // Read once per road.
  std::optional<bool> rememberOn;
  // Passwords that did not open the vault, so none is derived twice.
  std::vector<SecureBytes> refused;
  // Set by tryPassword on success and handed out once by takePasswordThatOpened; opening by device
  // unlock does not set it.
  std::optional<SecureBytes> openedWith;
  KeyStoreWait wait;
  // Set when a wait is given up and not cleared afterwards, so it also tells of an earlier job.
  bool stoppedWaiting = false;
};

namespace {

UnlockOutcome withStatus(UnlockStatus status) {
  UnlockOutcome outcome;
  outcome.status = status;
  return outcome;
}

UnlockOutcome unreadable(UnreadableCause cause) {
  UnlockOutcome outcome = withStatus(UnlockStatus::unreadable);
  outcome.cause = cause;
  return outcome;
}

// Vault::open with a master key or a password, told apart by what went wrong.
// Runs on a worker.
UnlockOutcome openNow(const fs::path& folder, const VaultContext& context, const std::optional<SecureBytes>& key,
                      const std::optional<SecureBytes>& password) {
  // Handlers are tried in order, so std::exception comes last; ahead of the others it would take
  // errors derived from it and report them as read failures. An error from buildSearchIndex is
  // sorted the same way, and the vault is then discarded.
  try {
    auto vault = std::make_unique<Vault>(context);
    std::optional<ByteView> keyView;
    if (key) keyView = key->view();
    std::optional<std::string_view> text;
    if (password) text = secretText(*password);
    vault->open(folder, keyView, text);
    // Here, off the UI thread, so the first search is as quick as the next.
    vault->buildSearchIndex();
    UnlockOutcome outcome = withStatus(UnlockStatus::opened);
    outcome.vault = std::move(vault);
    return outcome;
  } catch (const WrongPasswordError&) {
    return withStatus(UnlockStatus::wrongPassword);
  } catch (const AuthenticationError& e) {
    log::warn("vault", std::string("the vault file does not open: ") + e.what());
    return unreadable(UnreadableCause::damaged);
  } catch (const FormatError& e) {
    log::warn("vault", std::string("the vault file does not open: ") + e.what());
    return unreadable(UnreadableCause::damaged);
  } catch (const std::exception& e) {
    log::warn("vault", std::string("the vault could not be read: ") + e.what());
    std::error_code ec;
    // is_directory with an error code does not throw. It gives false for a missing folder and also
    // when the path cannot be examined, so both are reported as folderMissing.
    return unreadable(fs::is_directory(folder, ec) ? UnreadableCause::readFailed : UnreadableCause::folderMissing);
  }
}

QCoro::Task<UnlockOutcome> openOnWorker(fs::path folder, VaultContext context, std::optional<SecureBytes> key,
                                        std::optional<SecureBytes> password) {
  // Shared, so copying the job copies a pointer and not the secrets, and the bytes last as long as
  // the job that reads them.
  auto secrets = std::make_shared<std::pair<std::optional<SecureBytes>, std::optional<SecureBytes>>>(
      std::move(key), std::move(password));
  auto job = [folder, context, secrets] { return openNow(folder, context, secrets->first, secrets->second); };
  QCoro::Task<UnlockOutcome> task = runOnWorker(std::move(job));
  co_return co_await std::move(task);
}

// A key-store job on a worker, awaited through the road's wait: none when the
// user stopped waiting. The job's exception is raised here.
template <class Job, class T = std::invoke_result_t<Job&>>
QCoro::Task<std::optional<T>> askKeyStore(std::shared_ptr<VaultUnlockService::State> state, Job job) {
  // The worker's side of the answer; read only once the call has ended.
  auto result = std::make_shared<std::optional<T>>();
  // The job's exception is kept here rather than in the future, so the wait sees just a call that
  // ended, whichever way it went.
  auto failure = std::make_shared<std::exception_ptr>();
  QFuture<void> call = QtConcurrent::run(&appWorkers(), [job = std::move(job), result, failure]() mutable {
    try {
      result->emplace(job());
    } catch (...) {
      *failure = std::current_exception();
    }
  });
  bool ended = true;
  if (state->wait) {
    QCoro::Task<bool> waiting = state->wait(call);
    ended = co_await std::move(waiting);
  } else {
    co_await call;
  }
  // The job may still be running, so `result` must not be read. The worker's own shared pointers
  // let it finish, and its answer is dropped.
  if (!ended) {
    state->stoppedWaiting = true;
    co_return std::nullopt;
  }
  if (*failure) std::rethrow_exception(*failure);
  // The job has returned, so the optional holds a value. For a job that itself returns an optional
  // there are two levels: an empty outer one means the user gave up, an empty inner one that the
  // job found nothing.
  co_return std::move(*result);
}

QCoro::Task<bool> rememberIsOn(std::shared_ptr<VaultUnlockService::State> state) {
  if (state->rememberOn) co_return *state->rememberOn;
  auto query = [id = state->vault.vaultId, store = state->keyStore, preferences = state->preferences] {
    try {
      return VaultPasswordStore(store, preferences).isRememberEnabled(id);
    } catch (const std::exception& e) {
      log::warn("vault", std::string("reading the remember setting failed: ") + e.what());
      // An unreadable setting counts as off, and this answer is cached like a real one.
      return false;
    }
  };
  QCoro::Task<bool> task = runOnWorker(std::move(query));
  const bool on = co_await std::move(task);
  state->rememberOn = on;
  co_return on;
}

// Stores the password that opened the vault; false when the key store refused.
QCoro::Task<bool> rememberPassword(std::shared_ptr<VaultUnlockService::State> state, SecureBytes password) {
  auto secret = std::make_shared<SecureBytes>(std::move(password));
  auto save = [id = state->vault.vaultId, store = state->keyStore, preferences = state->preferences, secret] {
    try {
      VaultPasswordStore(store, preferences).savePassword(id, secretText(*secret));
      return true;
    } catch (const std::exception& e) {
      log::warn("vault", std::string("remembering the vault password failed: ") + e.what());
      return false;
    }
  };
  QCoro::Task<std::optional<bool>> task = askKeyStore(state, std::move(save));
  const std::optional<bool> saved = co_await std::move(task);
  // A refusal and a given-up wait both come out as false; the vault is open either way.
  co_return saved.value_or(false);
}

QCoro::Task<UnlockOutcome> tryPassword(std::shared_ptr<VaultUnlockService::State> state, SecureBytes password,
                                       bool remember) {
  // Answered at once, without a worker: after the remembered password failed, typing the same text
  // at the prompt ends here. An empty password is turned down without being recorded.
  if (password.empty() || containsSecret(state->refused, password)) co_return withStatus(UnlockStatus::wrongPassword);
  SecureBytes kept = password.clone();
  QCoro::Task<UnlockOutcome> opening =
      openOnWorker(state->vault.path, state->context, std::nullopt, std::move(password));
  UnlockOutcome outcome = co_await std::move(opening);
  // Only a wrong password is recorded. After an unreadable file the same one may be tried again,
  // as the cause may have passed.
  if (outcome.status == UnlockStatus::wrongPassword) state->refused.push_back(std::move(kept));
  if (!outcome.isOpened()) co_return outcome;
  if (remember) {
    auto checking = rememberIsOn(state);
    if (co_await std::move(checking)) {
      QCoro::Task<bool> saving = rememberPassword(state, kept.clone());
      // Failing to save does not undo the opening; it just sets this flag, which unlockNoticeText
      // turns into a notice.
      outcome.passwordNotRemembered = !co_await std::move(saving);
    }
  }
  state->openedWith = std::move(kept);
  co_return outcome;
}

QCoro::Task<UnlockOutcome> openSilentlyWith(std::shared_ptr<VaultUnlockService::State> state, OwnerCheck ownerCheck) {
  const std::string id = state->vault.vaultId;
  const fs::path folder = state->vault.path;
  const SecureKeyStore store = state->keyStore;
  if (id.empty()) co_return withStatus(UnlockStatus::needsPassword);

  if (co_await rememberIsOn(state)) {
    auto read = [id, store, preferences = state->preferences] {
      return VaultPasswordStore(store, preferences).readPassword(id);
    };
    std::optional<std::optional<SecureBytes>> answer;
    try {
      QCoro::Task<std::optional<std::optional<SecureBytes>>> reading = askKeyStore(state, std::move(read));
      answer = co_await std::move(reading);
    } catch (const KeyStoreError&) {
      co_return withStatus(UnlockStatus::keyStoreUnavailable);
    }
    if (!answer) co_return withStatus(UnlockStatus::cancelled);
    std::optional<SecureBytes> remembered = std::move(*answer);
    // Remembering can be on with nothing stored; an absent or empty password goes straight to
    // device unlock.
    if (remembered && !remembered->empty()) {
      QCoro::Task<UnlockOutcome> trying = tryPassword(state, std::move(*remembered), false);
      UnlockOutcome outcome = co_await std::move(trying);
      // A stale remembered password goes on to device unlock and the prompt.
      if (outcome.status != UnlockStatus::wrongPassword) co_return outcome;
      log::info("vault", "the remembered password did not open the vault");
    }
  }

  // The store is asked only for a folder that device unlock could open, so a
  // locked store never stands in the way of a vault that does not use it.
  auto enrolled = [id, folder, store] {
    return vaultDirectoryHasLocalAuthKey(folder) && hasDeviceAuthKeyInStorage(id, store);
  };
  std::optional<bool> hasKey;
  try {
    QCoro::Task<std::optional<bool>> asking = askKeyStore(state, std::move(enrolled));
    hasKey = co_await std::move(asking);
  } catch (const KeyStoreError&) {
    co_return withStatus(UnlockStatus::keyStoreUnavailable);
  }
  if (!hasKey) co_return withStatus(UnlockStatus::cancelled);
  if (!*hasKey || !DeviceOwnerAuthentication::isDeviceSupported()) co_return withStatus(UnlockStatus::needsPassword);
  // The key is derived only after the owner is proven. Cancelled and failed prompts both leave
  // this false, and so lead to the password.
  bool proven = false;
  try {
    QCoro::Task<bool> checking = ownerCheck();
    proven = co_await std::move(checking);
  } catch (const CancelledError&) {
    proven = false;
  } catch (const std::exception& e) {
    log::warn("vault", std::string("device-owner authentication failed: ") + e.what());
  }
  // Declined: the vault's password still opens it.
  if (!proven) co_return withStatus(UnlockStatus::needsPassword);

  auto derive = [id, folder, store] { return deriveMasterKeyViaDeviceAuthFiles(id, folder, store); };
  std::optional<SecureBytes> masterKey;
  // A given-up wait cancels, a key-store error is reported, and a missing or unusable key falls
  // through to the password.
  try {
    QCoro::Task<std::optional<std::optional<SecureBytes>>> deriving = askKeyStore(state, std::move(derive));
    std::optional<std::optional<SecureBytes>> derived = co_await std::move(deriving);
    if (!derived) co_return withStatus(UnlockStatus::cancelled);
    masterKey = std::move(*derived);
  } catch (const KeyStoreError&) {
    co_return withStatus(UnlockStatus::keyStoreUnavailable);
  } catch (const std::exception& e) {
    log::warn("vault", std::string("the device-unlock key is unusable: ") + e.what());
  }
  if (!masterKey) co_return withStatus(UnlockStatus::needsPassword);
  QCoro::Task<UnlockOutcome> opening = openOnWorker(folder, state->context, std::move(masterKey), std::nullopt);
  UnlockOutcome outcome = co_await std::move(opening);
  // No password was typed, so a key that does not fit asks for one instead of reporting a wrong
  // password.
  if (outcome.status == UnlockStatus::wrongPassword) co_return withStatus(UnlockStatus::needsPassword);
  co_return outcome;
}

QCoro::Task<std::optional<std::string>> readTip(std::shared_ptr<VaultUnlockService::State> state) {
  auto read = [id = state->vault.vaultId, store = state->keyStore]() -> std::optional<std::string> {
    // Errors are logged and become a missing tip, so they do not hold up the password prompt.
    try {
      return VaultPasswordTipStore(store).readTip(id);
    } catch (const std::exception& e) {
      log::warn("vault", std::string("password tip unreadable: ") + e.what());
      return std::nullopt;
    }
  };
  QCoro::Task<std::optional<std::optional<std::string>>> task = askKeyStore(state, std::move(read));
  std::optional<std::optional<std::string>> answer = co_await std::move(task);
  if (!answer) co_return std::nullopt;
  std::optional<std::string> tip = std::move(*answer);
  // A tip of blanks alone, such as three spaces, counts as none; others are returned untrimmed.
  if (tip && utils::trimText(*tip).empty()) tip.reset();
  co_return tip;
}

}  // namespace

bool containsSecret(const std::vector<SecureBytes>& secrets, const SecureBytes& secret) {
  // Lengths are compared first, so constantTimeEquals is given views of equal size. An empty list
  // gives false.
  for (const SecureBytes& known : secrets)
    if (known.size() == secret.size() && constantTimeEquals(known.view(), secret.view())) return true;
  return false;
}

VaultUnlockService::VaultUnlockService(VaultDescription vault, SecureKeyStore keyStore, Preferences preferences,
                                       VaultContext context, KeyStoreWait wait)
    : state_(std::make_shared<State>()) {
  state_->wait = std::move(wait);
  state_->vault = std::move(vault);
  state_->keyStore = std::move(keyStore);
  state_->preferences = std::move(preferences);
  state_->context = std::move(context);
}

const VaultDescription& VaultUnlockService::vault() const { return state_->vault; }

// Returns the task without being a coroutine itself: state_ is copied into the call, so the task
// does not use `this` afterwards.
QCoro::Task<UnlockOutcome> VaultUnlockService::openSilently(OwnerCheck ownerCheck) {
  return openSilentlyWith(state_, std::move(ownerCheck));
}

QCoro::Task<UnlockOutcome> VaultUnlockService::openWithPassword(SecureBytes password, bool remember) {
  return tryPassword(state_, std::move(password), remember);
}

std::optional<SecureBytes> VaultUnlockService::takePasswordThatOpened() {
  std::optional<SecureBytes> password = std::move(state_->openedWith);
  // Moving from an optional leaves it engaged, so without the reset a second call would return a
  // moved-from password instead of none.
  state_->openedWith.reset();
  return password;
}

QCoro::Task<std::optional<std::string>> VaultUnlockService::passwordTip() { return readTip(state_); }

bool VaultUnlockService::stoppedWaiting() const { return state_->stoppedWaiting; }

}  // namespace ostrel
