#include "app/sync/rights_vault_sync.h"

#include <memory>

#include "app/app/app_services.h"
#include "app/sync/vault_sync_transfer.h"
#include "app/utils/worker_task.h"
#include "core/vault/vault.h"

namespace ostrel {
namespace fs = std::filesystem;
namespace {

RightsService rightsServiceOf(AppServices& services) { return services.rights().service(); }

// The open vault's tree, taken here on the UI thread.
std::shared_ptr<const RightsVaultItems> openVaultItems(AppServices& services, const fs::path& vaultPath) {
  const Vault* vault = openVaultByPath(services, vaultPath);
  return vault ? std::make_shared<const RightsVaultItems>(RightsVaultItems::of(*vault)) : nullptr;
}

}  // namespace

Vault* openVaultByPath(AppServices& services, const fs::path& vaultPath) {
  for (Vault* vault : services.controller().openVaultList().vaults())
    if (vault->path().string() == vaultPath.string()) return vault;
  return nullptr;
}

QCoro::Task<RightsSyncContext> prepareRightsSyncContextSilent(AppServices& services, std::string peerDeviceId,
                                                              fs::path vaultPath) {
  auto job = [rights = rightsServiceOf(services), items = openVaultItems(services, vaultPath), peerDeviceId,
              vaultPath] { return prepareRightsSyncContextSilent(rights, peerDeviceId, vaultPath, items.get()); };
  QCoro::Task<RightsSyncContext> task = runOnWorker(std::move(job));
  co_return co_await std::move(task);
}

QCoro::Task<RightsSyncContext> computeRightsFilterSets(AppServices& services, RightsSyncContext context,
                                                       SecureBytes masterKey) {
  auto shared = std::make_shared<RightsSyncContext>(std::move(context));
  auto key = std::make_shared<SecureBytes>(std::move(masterKey));
  auto job = [rights = rightsServiceOf(services), items = openVaultItems(services, shared->vaultPath), shared, key] {
    computeRightsFilterSets(*shared, rights, *key, items.get());
  };
  QCoro::Task<void> task = runOnWorker(std::move(job));
  co_await std::move(task);
  co_return std::move(*shared);
}

QCoro::Task<bool> shouldAutoApproveVaultSync(AppServices& services, std::string peerDeviceId, fs::path vaultPath) {
  auto job = [rights = rightsServiceOf(services), peerDeviceId, vaultPath] {
    return shouldAutoApproveVaultSync(rights, peerDeviceId, vaultPath);
  };
  QCoro::Task<bool> task = runOnWorker(std::move(job));
  co_return co_await std::move(task);
}

QCoro::Task<void> recordSyncAudit(AppServices& services, std::string peerDeviceId, std::string summary,
                                  std::string vaultId, fs::path vaultPath) {
  auto job = [rights = rightsServiceOf(services), peerDeviceId, summary, vaultId, vaultPath,
              now = services.clock().nowMs()] {
    recordSyncAudit(rights, peerDeviceId, summary, vaultId, vaultPath, now);
  };
  QCoro::Task<void> task = runOnWorker(std::move(job));
  co_await std::move(task);
}

QCoro::Task<std::optional<PreparedVaultData>> prepareVaultCopyForPeer(AppServices& services,
                                                                      std::optional<RightsSyncContext> context,
                                                                      fs::path vaultPath, QWidget* screen) {
  if (!context || !context->useFilteredSync || context->fullSyncConfirmed) {
    QCoro::Task<std::optional<PreparedVaultData>> whole = prepareVaultForSync(services, vaultPath, screen);
    co_return co_await std::move(whole);
  }
  QCoro::Task<std::optional<SecureBytes>> keyTask = getMasterKeyWithLocalAuthOrPassword(services, vaultPath, screen);
  std::optional<SecureBytes> masterKey = co_await std::move(keyTask);
  if (!masterKey) co_return std::nullopt;
  QCoro::Task<RightsSyncContext> setsTask = computeRightsFilterSets(services, std::move(*context), masterKey->clone());
  const RightsSyncContext filled = co_await std::move(setsTask);
  QCoro::Task<std::optional<PreparedVaultData>> copy = prepareVaultForSyncFiltered(
      vaultPath, std::move(*masterKey), filled.visibleItemIds.value_or(std::set<std::int64_t>{}),
      filled.skeletonItemIds.value_or(std::set<std::int64_t>{}));
  co_return co_await std::move(copy);
}

}  // namespace ostrel
