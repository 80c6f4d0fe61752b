#pragma once

// Writing an open vault to a file: the format choice, the warning that the
// file is not encrypted, the save dialog and the atomic 0600 write.

#include <QCoro/QCoroTask>
#include <QString>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "core/import_export/vault_export.h"

class QWidget;

namespace ostrel {

QCoro::Task<std::optional<VaultExportFormat>> pickVaultExportFormat(QWidget* context);

// Warns, asks where to save, then runs `produce` and writes its text. Reports
// only through toasts.
QCoro::Task<> exportVaultToFile(QWidget* context, std::int64_t vaultIdHash, std::function<std::string()> produce,
                                QString extension);

// The vault menu's "Export vault…": the format, then exportVaultToFile.
QCoro::Task<> exportVaultFromMenu(QWidget* context, std::int64_t vaultIdHash);

}  // namespace ostrel
