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

// The worker's task and the context it fills; the context once it is done.
QCoro::Task<RightsSyncContext> contextOnceComputed(QCoro::Task<void> computing,
                                                   std::shared_ptr<RightsSyncContext> context) {
  co_await std::move(computing);
  co_return std::move(*context);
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
  return runOnWorker(std::move(job));
}

QCoro::Task<RightsSyncContext> computeRightsFilterSets(AppServices& services, RightsSyncContext context,
                                                       SecureBytes masterKey) {
  auto shared = std::make_shared<RightsSyncContext>(std::move(context));
  auto key = std::make_shared<SecureBytes>(std::move(masterKey));
  auto job = [rights = rightsServiceOf(services), items = openVaultItems(services, shared->vaultPath), shared, key] {
    computeRightsFilterSets(*shared, rights, *key, items.get());
  };
  return contextOnceComputed(runOnWorker(std::move(job)), std::move(shared));
}

QCoro::Task<bool> shouldAutoApproveVaultSync(AppServices& services, std::string peerDeviceId, fs::path vaultPath) {
  auto job = [rights = rightsServiceOf(services), peerDeviceId, vaultPath] {
    return shouldAutoApproveVaultSync(rights, peerDeviceId, vaultPath);
  };
  return runOnWorker(std::move(job));
}

QCoro::Task<void> recordSyncAudit(AppServices& services, std::string peerDeviceId, std::string summary,
                                  std::string vaultId, fs::path vaultPath) {
  auto job = [rights = rightsServiceOf(services), peerDeviceId, summary, vaultId, vaultPath,
              now = services.clock().nowMs()] {
    recordSyncAudit(rights, peerDeviceId, summary, vaultId, vaultPath, now);
  };
  return runOnWorker(std::move(job));
}

namespace {

// The services are the program's root, which outlives the preparation; a
// pointer, so no reference parameter is held across the waits.
QCoro::Task<std::optional<PreparedVaultData>> prepareVaultCopyOn(AppServices* servicesRoot,
                                                                 std::optional<RightsSyncContext> context,
                                                                 fs::path vaultPath, QWidget* screen) {
  AppServices& services = *servicesRoot;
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

}  // namespace

QCoro::Task<std::optional<PreparedVaultData>> prepareVaultCopyForPeer(AppServices& services,
                                                                      std::optional<RightsSyncContext> context,
                                                                      fs::path vaultPath, QWidget* screen) {
  return prepareVaultCopyOn(&services, std::move(context), std::move(vaultPath), screen);
}

}  // namespace ostrel
