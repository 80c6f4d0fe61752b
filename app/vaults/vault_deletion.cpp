/*
 * Deletes a vault in stages: it marks the id as being deleted, closes the vault if it is open,
 * overwrites the folder on a worker thread, then removes the stored secrets there. If the folder
 * stage fails, the secrets stage is skipped. The instance belongs to the services object and may
 * be destroyed during a wait.
 */
#include "app/vaults/vault_deletion.h"

#include <QPointer>
#include <exception>
#include <utility>

#include "app/app/app_services.h"
#include "app/utils/worker_pool.h"
#include "app/utils/worker_task.h"
#include "core/controllers/controller.h"
#include "core/log.h"
#include "core/vault/vault.h"
#include "core/vault/vault_key_store_entries.h"
#include "core/vault/vault_list.h"
#include "core/vault/vault_password_store.h"
#include "core/vault/vault_password_tip_store.h"

namespace ostrel {

// The services object is the QObject parent, so a later call finds the instance among its direct
// children, and it is destroyed with its parent.
VaultDeletions& VaultDeletions::of(AppServices& services) {
  if (auto* found = services.findChild<VaultDeletions*>(QString(), Qt::FindDirectChildrenOnly)) return *found;
  return *new VaultDeletions(services);
}

VaultDeletions::VaultDeletions(AppServices& services) : QObject(&services), services_(services) {
  workers_.setMaxThreadCount(1);
  // Started now and kept, as the App's workers are.
  keepWorkerThreads(workers_);
}

QCoro::Task<VaultDeletionOutcome> VaultDeletions::deleteVault(std::string vaultId, std::filesystem::path folder) {
  // An empty id gives the same outcome as a running deletion, with no signal sent.
  if (vaultId.empty() || deleting_.contains(vaultId)) co_return VaultDeletionOutcome::alreadyRunning;
  // After a wait, members are touched only once this pointer shows that the object is still there.
  QPointer<VaultDeletions> self(this);
  deleting_.insert(vaultId);
  emit changed();
  Controller& controller = services_.controller();
  if (Vault* open = controller.openVaultList().byId(vaultId)) {
    // The path must be taken before closeVault, after which `open` is not used.
    if (folder.empty()) folder = open->path();
    controller.openVaultList().closeVault(open->idHash());
  }

  VaultDeletionOutcome outcome = VaultDeletionOutcome::deleted;
  if (!folder.empty()) {
    auto overwrite = [folder] { deleteVaultFolder(folder); };
    try {
      QCoro::Task<> removing = runOnWorkerIn(&workers_, std::move(overwrite));
      co_await std::move(removing);
    } catch (const std::exception& e) {
      log::warn("vault", std::string("deleting a vault folder failed: ") + e.what());
      outcome = VaultDeletionOutcome::folderKept;
    }
  }
  if (!self) co_return outcome;
  if (outcome == VaultDeletionOutcome::deleted) {
    // Copies of the stores go into the job, so it does not reach back into this object.
    auto forget = [vaultId, store = services_.keyStore(), preferences = services_.preferences()] {
      VaultPasswordStore passwords(store, preferences);
      VaultPasswordTipStore tips(store);
      removeVaultKeyStoreEntries(vaultId, passwords, tips, store);
    };
    try {
      QCoro::Task<> forgetting = runOnWorkerIn(&workers_, std::move(forget));
      co_await std::move(forgetting);
    } catch (const std::exception& e) {
      log::warn("vault", std::string("removing a deleted vault's stored secrets failed: ") + e.what());
      outcome = VaultDeletionOutcome::secretsKept;
    }
    if (!self) co_return outcome;
  }
  services_.controller().vaultList().update();
  // Erased before the signal, so slots that call isDeleting get false.
  deleting_.erase(vaultId);
  emit changed();
  co_return outcome;
}

}  // namespace ostrel

#include "moc_vault_deletion.cpp"
