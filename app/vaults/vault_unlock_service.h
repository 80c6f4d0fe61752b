#pragma once

// The unlock road of one locked vault, with no widget in it: the remembered
// password (read once), device unlock once the owner proved themselves, then
// typed passwords, each derived at most once. Every step answers with a typed
// outcome that the screen shows. Key-store reads, key derivation and
// Vault::open run on workers; the service itself lives on the UI thread.

#include <QCoro/QCoroTask>
#include <QFuture>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/crypto/secure_bytes.h"
#include "core/settings/preferences.h"
#include "core/settings/secure_key_store.h"
#include "core/vault/vault.h"
#include "core/vault/vault_list.h"

namespace ostrel {

enum class UnlockStatus {
  opened,
  // Nothing remembered or enrolled opened it, or the owner declined: a typed password is needed.
  needsPassword,
  wrongPassword,
  // The password or key was accepted, or never reached, but the vault cannot be read: see the cause.
  unreadable,
  // The key store could not answer for a vault that keeps its secrets there.
  keyStoreUnavailable,
  cancelled,
};

enum class UnreadableCause { damaged, readFailed, folderMissing };

struct UnlockOutcome {
  UnlockStatus status = UnlockStatus::needsPassword;
  // Only when opened; not yet in the open-vault list.
  std::unique_ptr<Vault> vault;
  // Only when unreadable.
  UnreadableCause cause = UnreadableCause::readFailed;
  // Opened with a password that remembering should have kept, but the key store refused it.
  bool passwordNotRemembered = false;

  bool isOpened() const noexcept { return status == UnlockStatus::opened; }
};

// Device-owner authentication for the vault: true once the owner proved
// themselves, false when they declined or cancelled.
using OwnerCheck = std::function<QCoro::Task<bool>()>;

// Awaits a key-store call already running on a worker: true once it has
// ended, false when the user stopped waiting for it (what it gives is then
// dropped). A hung Secret Service holds a call for its D-Bus timeout.
using KeyStoreWait = std::function<QCoro::Task<bool>(QFuture<void>)>;

// Whether `secrets` holds `secret`, each compared in constant time.
bool containsSecret(const std::vector<SecureBytes>& secrets, const SecureBytes& secret);

class VaultUnlockService {
 public:
  // Without `wait`, each key-store call is awaited to its end.
  VaultUnlockService(VaultDescription vault, SecureKeyStore keyStore, Preferences preferences, VaultContext context,
                     KeyStoreWait wait = {});

  const VaultDescription& vault() const;

  // The remembered password when remembering is on; else, when the folder
  // holds a device-unlock key file and the store its key, device unlock after
  // ownerCheck said yes. needsPassword when neither opens the vault (a stale
  // remembered password, a declined owner check); unreadable or
  // keyStoreUnavailable end the road, and cancelled when the user stopped
  // waiting for the key store.
  QCoro::Task<UnlockOutcome> openSilently(OwnerCheck ownerCheck);

  // One typed password: opened, wrongPassword or unreadable. A password that
  // already failed for this vault answers wrongPassword without a second
  // derivation. With `remember`, the password that opens is stored when
  // remembering is on; a store that refuses leaves the vault open and says so.
  QCoro::Task<UnlockOutcome> openWithPassword(SecureBytes password, bool remember = true);

  // The password that opened the vault, handed over once.
  std::optional<SecureBytes> takePasswordThatOpened();

  // The password tip; none when missing, blank or unreadable, or when the
  // user stopped waiting for it (stoppedWaiting() then says so).
  QCoro::Task<std::optional<std::string>> passwordTip();

  // Whether the user stopped waiting for a key-store call of this road.
  bool stoppedWaiting() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace ostrel
