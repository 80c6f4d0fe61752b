#pragma once

// The demo-vault chooser and the operation that creates a demo vault, opens it
// and shows its items.

#include <QCoro/QCoroTask>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/import_export/demo_vaults.h"

class QWidget;

namespace ostrel {

class AppServices;

// The kind chosen, or none when closed or dismissed.
QCoro::Task<std::optional<DemoVaultKind>> showChooseDemoVaultDialog(QWidget* context);

// Creates the demo vault of that kind (key derivation and filling on a
// worker), offers device unlock, rescans the list, opens the vault and shows
// its items. A failure removes the half-made vault and shows an error toast.
QCoro::Task<> createAndOpenDemoVault(QWidget* context, DemoVaultKind kind);

// Which of these vault ids carry the demo mark (read on a worker).
QCoro::Task<std::set<std::string>> readDemoVaultIds(AppServices* services, std::vector<std::string> vaultIds);

}  // namespace ostrel
