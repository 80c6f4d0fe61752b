/*
 * Decides what a peer may receive of a vault and prepares that copy, running the core's rights
 * functions away from the UI thread. Each wrapper first gathers what belongs to the UI thread,
 * such as the open vault's items or the current time, into the job's captures, so the job owns its
 * inputs and never touches a live Vault. prepareRightsSyncContext yields the decision as a
 * context; prepareVaultCopyForPeer turns such a context into a copy, computing the item sets on
 * the way when it is filtered. Wrappers share their names with the core functions and differ by
 * their first arguments.
 */
#include "app/sync/rights_vault_sync.h"

#include <memory>

#include "app/app/app_services.h"
#include "app/rights/assign_user_dialog.h"
#include "app/rights/sync_rights_dialogs.h"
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
  // Null when the vault is not open. The jobs still run then and pass the null pointer on to the
  // core.
  return vault ? std::make_shared<const RightsVaultItems>(RightsVaultItems::of(*vault)) : nullptr;
}

// The worker's task and the context it fills; the context once it is done.
QCoro::Task<RightsSyncContext> contextOnceComputed(QCoro::Task<void> computing,
                                                   std::shared_ptr<RightsSyncContext> context) {
  // The worker writes into the context until this wait ends, so it must not be moved out earlier.
  // An exception of the job leaves here and no half-filled context is returned.
  co_await std::move(computing);
  co_return std::move(*context);
}

}  // namespace

Vault* openVaultByPath(AppServices& services, const fs::path& vaultPath) {
  // Compares the spelling of the paths, without normalising: "/v/a" and "/v/a/" do not match.
  // Callers need to pass the path as the open vault holds it.
  for (Vault* vault : services.controller().openVaultList().vaults())
    if (vault->path().string() == vaultPath.string()) return vault;
  return nullptr;
}

QCoro::Task<RightsSyncContext> prepareRightsSyncContextSilent(AppServices& services, std::string peerDeviceId,
                                                              fs::path vaultPath) {
  // The captures are evaluated here, before the job is handed over. This function is no coroutine,
  // so the services reference is not used after it returns.
  auto job = [rights = rightsServiceOf(services), items = openVaultItems(services, vaultPath), peerDeviceId,
              vaultPath] { return prepareRightsSyncContextSilent(rights, peerDeviceId, vaultPath, items.get()); };
  return runOnWorker(std::move(job));
}

QCoro::Task<RightsSyncContext> computeRightsFilterSets(AppServices& services, RightsSyncContext context,
                                                       SecureBytes masterKey) {
  // Shared because two parties need the context: the job fills it and contextOnceComputed returns
  // it.
  auto shared = std::make_shared<RightsSyncContext>(std::move(context));
  auto key = std::make_shared<SecureBytes>(std::move(masterKey));
  auto job = [rights = rightsServiceOf(services), items = openVaultItems(services, shared->vaultPath), shared, key] {
    computeRightsFilterSets(*shared, rights, *key, items.get());
  };
  // The job holds its own reference to the context, so moving this one away does not take it from
  // the worker.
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
  // The time is taken when the audit is requested, so a worker that starts late does not shift the
  // recorded moment.
  auto job = [rights = rightsServiceOf(services), peerDeviceId, summary, vaultId, vaultPath,
              now = services.clock().nowMs()] {
    recordSyncAudit(rights, peerDeviceId, summary, vaultId, vaultPath, now);
  };
  return runOnWorker(std::move(job));
}

namespace {

// The services are the program's root, which outlives the preparation; a
// pointer, so no reference parameter is held across the waits.
QCoro::Task<std::optional<PreparedVaultData>> prepareVaultCopyOn(
    AppServices* servicesRoot, std::optional<RightsSyncContext> context, fs::path vaultPath, QWidget* screen,
    std::shared_ptr<std::optional<RightsSyncContext>> filledOut) {
  AppServices& services = *servicesRoot;
  // Only a context with useFilteredSync set and fullSyncConfirmed unset goes on to the filter. A
  // confirmed full sync wins even if useFilteredSync is set as well, and on this path filledOut is
  // left untouched.
  if (!context || !context->useFilteredSync || context->fullSyncConfirmed) {
    QCoro::Task<std::optional<PreparedVaultData>> whole = prepareVaultForSync(services, vaultPath, screen);
    co_return co_await std::move(whole);
  }
  QCoro::Task<std::optional<SecureBytes>> keyTask = getMasterKeyWithLocalAuthOrPassword(services, vaultPath, screen);
  std::optional<SecureBytes> masterKey = co_await std::move(keyTask);
  if (!masterKey) co_return std::nullopt;
  // The computation consumes the key it is given, so it gets a clone; the original is still needed
  // for the filtered copy below.
  QCoro::Task<RightsSyncContext> setsTask = computeRightsFilterSets(services, std::move(*context), masterKey->clone());
  const RightsSyncContext filled = co_await std::move(setsTask);
  // Stored before the copy is made, so it can be filled although the result is none. Callers must
  // go by the returned copy.
  if (filledOut) *filledOut = filled;
  // A missing set is passed as an empty one, so missing data means no visible items rather than
  // all of them.
  QCoro::Task<std::optional<PreparedVaultData>> copy = prepareVaultForSyncFiltered(
      vaultPath, std::move(*masterKey), filled.visibleItemIds.value_or(std::set<std::int64_t>{}),
      filled.skeletonItemIds.value_or(std::set<std::int64_t>{}));
  co_return co_await std::move(copy);
}

}  // namespace

QCoro::Task<std::optional<PreparedVaultData>> prepareVaultCopyForPeer(
    AppServices& services, std::optional<RightsSyncContext> context, fs::path vaultPath, QWidget* screen,
    std::shared_ptr<std::optional<RightsSyncContext>> filled) {
  return prepareVaultCopyOn(&services, std::move(context), std::move(vaultPath), screen, std::move(filled));
}

namespace {

// Where the decision stands after reading the stores.
struct AssignmentState {
  std::optional<std::string> userId;
  // Looked up only for a device without a user; false otherwise.
  bool skipWarning = false;
  // Looked up only for a device with a user; false otherwise.
  bool userHasRights = false;
};

}  // namespace

namespace {

// The set fullSyncConfirmed is what later makes prepareVaultCopyOn choose the whole vault. The
// user stays none for an unassigned device.
RightsSyncContext fullSyncContext(const fs::path& vaultPath, std::optional<std::string> userId) {
  RightsSyncContext context;
  context.vaultPath = vaultPath;
  context.mappedUserId = std::move(userId);
  context.fullSyncConfirmed = true;
  return context;
}

QCoro::Task<AssignmentState> readAssignment(AppServices* services, std::string peerDeviceId, fs::path vaultPath) {
  auto job = [peerDeviceId, vaultPath](const RightsService& rights) {
    AssignmentState state;
    state.userId = rights.userIdForDevice(peerDeviceId);
    const VaultRightsStorage storage = rights.vaultStorage(vaultPath);
    if (state.userId)
      state.userHasRights = storage.hasRightsForUser(*state.userId);
    else
      state.skipWarning = storage.loadSyncPolicy().shouldSkipUnassignedWarning(peerDeviceId);
    return state;
  };
  return services->rights().run(std::move(job));
}

QCoro::Task<std::optional<RightsSyncContext>> prepareRightsSyncContextOn(AppServices* services,
                                                                         QPointer<QWidget> context,
                                                                         std::string peerDeviceId,
                                                                         QString peerDeviceName, fs::path vaultPath) {
  AssignmentState state = co_await readAssignment(services, peerDeviceId, vaultPath);
  // The user chose earlier to be asked no more about this device, so the whole vault is granted
  // without a dialog.
  if (!state.userId && state.skipWarning) co_return fullSyncContext(vaultPath, std::nullopt);
  // Closing the assignment dialog without choosing leaves userId none after the new reading, so
  // the warning appears again. Once a user is assigned, the loop ends and that user's rights
  // decide.
  while (!state.userId) {
    // The widget may be destroyed during any wait. With nobody left to ask, the answer is none and
    // the vault is not sent.
    if (!context) co_return std::nullopt;
    const UnassignedDeviceWarningResult answer = co_await showUnassignedDeviceWarningDialog(context, peerDeviceName);
    switch (answer.action) {
      case UnassignedDeviceWarningAction::processWithFullSync:
        if (answer.remember) {
          // Loads the policy afresh and saves it within one job, so the change is made to the
          // stored state of this moment and not to one read before the dialog.
          auto remember = [peerDeviceId, vaultPath](const RightsService& rights) {
            const VaultRightsStorage storage = rights.vaultStorage(vaultPath);
            VaultSyncPolicyFile policy = storage.loadSyncPolicy();
            policy.setSkipUnassignedWarning(peerDeviceId);
            storage.saveSyncPolicy(policy);
          };
          // Awaited before the context is returned, so a failure to save reaches the caller
          // instead of a decision.
          co_await services->rights().run(std::move(remember));
        }
        co_return fullSyncContext(vaultPath, std::nullopt);
      case UnassignedDeviceWarningAction::cancel:
        co_return std::nullopt;
      case UnassignedDeviceWarningAction::assignUser:
        if (!context) co_return std::nullopt;
        co_await showAssignUserOnTrustDialog(context, peerDeviceId, peerDeviceName);
        state = co_await readAssignment(services, peerDeviceId, vaultPath);
        break;
    }
  }
  if (state.userHasRights) {
    // The open vault's items are captured here, after the dialogs, so they reflect the vault as it
    // is now and not as it was when the question was asked.
    auto build = [userId = *state.userId, vaultPath,
                  items = openVaultItems(*services, vaultPath)](const RightsService& rights) {
      return buildFilteredContext(rights, userId, vaultPath, items.get());
    };
    co_return co_await services->rights().run(std::move(build));
  }
  if (!context) co_return std::nullopt;
  // The user is assigned but has no rights in this vault, so there is nothing to filter by: either
  // the whole vault is confirmed or nothing is sent. The user's id is kept in the context.
  if (co_await showFullSyncSecurityDialog(context)) co_return fullSyncContext(vaultPath, state.userId);
  co_return std::nullopt;
}

}  // namespace

QCoro::Task<std::optional<RightsSyncContext>> prepareRightsSyncContext(AppServices& services, QWidget* context,
                                                                       std::string peerDeviceId, QString peerDeviceName,
                                                                       fs::path vaultPath) {
  // The raw pointer becomes a guarded one before the first wait, which lets the coroutine notice
  // that the widget has gone.
  return prepareRightsSyncContextOn(&services, QPointer<QWidget>(context), std::move(peerDeviceId),
                                    std::move(peerDeviceName), std::move(vaultPath));
}

}  // namespace ostrel
