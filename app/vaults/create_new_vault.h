#pragma once

// Creating an empty vault from the name and password the user types.

#include <QCoro/QCoroTask>
#include <memory>
#include <optional>

#include "core/vault/vault.h"

class QWidget;

namespace ostrel {

// The vault just made; it holds its master key and is not yet open.
struct CreatedVaultResult {
  std::unique_ptr<Vault> vault;
};

// Asks for the name, password, tip and unlock options, creates the folder
// (key derivation on a worker), stores the remembered password and the tip,
// enrols device unlock when chosen (confirmDeviceAuth: ask the owner first)
// and rescans the vault list. None when cancelled or when it failed; a
// failure is shown as an error toast and leaves no folder and no stored
// secret behind.
QCoro::Task<std::optional<CreatedVaultResult>> createNewVault(QWidget* context, bool confirmDeviceAuth = false);

// createNewVault for an import into a new vault (device unlock confirmed by
// the owner): the vault, or none.
QCoro::Task<std::unique_ptr<Vault>> createVaultForImport(QWidget* context);

}  // namespace ostrel
