#pragma once

// The App halves of rights-aware vault sync: the tree of an open vault is
// taken on the UI thread, the device map, rights and policy files (key store
// and side files) are read on a worker (core/sync/rights_sync_context.h).
// Errors of the core pass to the caller, which refuses the exchange.

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QString>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "core/crypto/secure_bytes.h"
#include "core/sync/rights_sync_context.h"
#include "core/sync/vault_sync_copies.h"

class QWidget;

namespace ostrel {

class AppServices;
class Vault;

// The open vault with that folder path, or none.
Vault* openVaultByPath(AppServices& services, const std::filesystem::path& vaultPath);

QCoro::Task<RightsSyncContext> prepareRightsSyncContextSilent(AppServices& services, std::string peerDeviceId,
                                                              std::filesystem::path vaultPath);
// The context with its item sets filled (from the open vault, else by opening
// the folder with the master key on the worker).
QCoro::Task<RightsSyncContext> computeRightsFilterSets(AppServices& services, RightsSyncContext context,
                                                       SecureBytes masterKey);
QCoro::Task<bool> shouldAutoApproveVaultSync(AppServices& services, std::string peerDeviceId,
                                             std::filesystem::path vaultPath);
QCoro::Task<void> recordSyncAudit(AppServices& services, std::string peerDeviceId, std::string summary,
                                  std::string vaultId, std::filesystem::path vaultPath);

// This device's copy of the vault for the peer: the whole vault without a
// filtered context, else only the visible items (skeletons stripped) under
// the master key from the open vault, device unlock or the password dialog.
// None when cancelled or on failure. A filtered context with its item sets
// filled is left in `filled` when given (the merge of the peer's copy needs
// the writable set).
QCoro::Task<std::optional<PreparedVaultData>> prepareVaultCopyForPeer(
    AppServices& services, std::optional<RightsSyncContext> context, std::filesystem::path vaultPath, QWidget* screen,
    std::shared_ptr<std::optional<RightsSyncContext>> filled = nullptr);

// The sending side's rights decision for one vault and one peer, asking the
// user where the device's assignment or the vault's rights leave it open:
// the unassigned-device warning (with the assignment dialog, repeated until
// a user is assigned or the user decides), then a filtered context for a
// user with rights, else the full-sync confirmation. None: not to be sent.
// Errors of the rights stores pass to the caller.
QCoro::Task<std::optional<RightsSyncContext>> prepareRightsSyncContext(AppServices& services, QWidget* context,
                                                                       std::string peerDeviceId, QString peerDeviceName,
                                                                       std::filesystem::path vaultPath);

}  // namespace ostrel
