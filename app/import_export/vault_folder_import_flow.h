#pragma once

// Copying vault folders picked by the user into the vaults directory, with
// the checklist when the picked folder holds several.

#include <QCoro/QCoroTask>
#include <QStringList>
#include <optional>
#include <vector>

#include "core/import_export/vault_folder_import.h"

class QWidget;

namespace ostrel {

QCoro::Task<> importOstrelVaults(QWidget* context);

// The checklist of importable folders, all ticked at first; the paths of the
// ticked ones in list order, or none when closed without choosing.
QCoro::Task<std::optional<QStringList>> chooseOstrelVaults(QWidget* context,
                                                           std::vector<VaultFolderCandidate> candidates);

}  // namespace ostrel
