#pragma once

#include <QCoro/QCoroTask>
#include <QString>

class QWidget;

namespace ostrel {

// Shows a backup location's password with "Copy password" and "Print card";
// completes when closed.
QCoro::Task<> showBackupLocationCreatedDialog(QWidget* context, QString locationLabel, QString password);
// The same for a vault's password, with the vault's own title and message.
QCoro::Task<> showVaultRecoveryCardDialog(QWidget* context, QString password, QString vaultName);

}  // namespace ostrel
