#pragma once

// How the vault menu reaches the backups of one open vault: a backup to a
// location of the user's choice, or a restore from one. Neither raises.

#include <QCoro/QCoroTask>
#include <string>

class QWidget;

namespace ostrel {

class Vault;

// The location list in backup mode; after a pick "Backup started", the
// backup, then "Backup completed" or "Backup failed: " and the failure.
QCoro::Task<> openBackupVault(QWidget* context, Vault* vault);
// The location list in restore mode for the vault's backups; completes when it closes.
QCoro::Task<> openRestoreFromBackup(QWidget* context, std::string vaultId, Vault* vault);

}  // namespace ostrel
