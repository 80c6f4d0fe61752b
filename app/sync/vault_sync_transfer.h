#pragma once

// The UI-thread halves of moving a whole vault between devices: getting the
// master key (open vault, device unlock, password dialog), then the copy,
// the unpacking and the merge on workers (core/sync/vault_sync_copies.h).
// The transport, the sealing of the payload and the wrapping of the transfer
// key are the callers'.

#include <QCoro/QCoroTask>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>

#include "core/crypto/secure_bytes.h"
#include "core/sync/vault_sync_copies.h"

class QWidget;

namespace ostrel {
class AppServices;
}

namespace ostrel {

// The vault's master key: a copy of the open vault's, else by device unlock
// after device-owner authentication, else through the password dialog
// (repeated after a wrong password). None when cancelled or no window is
// there to ask in; never raises. Without a context the root widget asks.
QCoro::Task<std::optional<SecureBytes>> getMasterKeyWithLocalAuthOrPassword(AppServices& services,
                                                                            std::filesystem::path folder,
                                                                            QWidget* context = nullptr);

// A serialised copy of the vault under a fresh transfer key, in a new staging
// folder that the caller deletes (securely) when the transfer is over. None
// for any failure, with the staging folder removed.
QCoro::Task<std::optional<PreparedVaultData>> prepareVaultForSync(AppServices& services, std::filesystem::path folder,
                                                                  QWidget* context);
// The same restricted to the given items, with a master key the caller holds;
// the skeleton items among them travel without their content.
QCoro::Task<std::optional<PreparedVaultData>> prepareVaultForSyncFiltered(std::filesystem::path folder,
                                                                          SecureBytes masterKey,
                                                                          std::set<std::int64_t> itemIds,
                                                                          std::set<std::int64_t> skeletonIds = {});

// Turns the wrapped transfer key into the 32-byte key; none when it cannot.
using UnwrapTransferKey = std::function<std::optional<SecureBytes>(const std::string& wrappedKey)>;

// Unpacks a received copy and merges it into the local vault of that id, or
// gives needsNewVault with the unpacked staging folder when there is none.
// While the merge runs the open vault refuses saves; it reloads afterwards.
QCoro::Task<SyncVaultResult> syncVaultFromTransfer(AppServices& services, bool blockAllInbound,
                                                   UnwrapTransferKey unwrap, Bytes payload, std::string wrappedKey,
                                                   std::optional<std::set<std::int64_t>> writableItemIds,
                                                   std::optional<SecureBytes> masterKey, std::string vaultId);

// The merge half of syncVaultFromTransfer: a copy already unpacked into the
// staging folder, opened with the transfer key, merged into the local vault
// of that id (failed when there is none). The staging folder is removed in
// every case.
QCoro::Task<SyncVaultResult> mergeStagedCopyIntoVault(AppServices& services, std::filesystem::path stagingPath,
                                                      SecureBytes transferKey, std::optional<SecureBytes> masterKey,
                                                      std::string vaultId);

}  // namespace ostrel
