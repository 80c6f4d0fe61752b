#pragma once

// The two ways to import another manager's export file: into an open vault
// (the vault menu) or into a new vault the user creates first (the vault
// list and the get-started wizard).

#include <QCoro/QCoroTask>
#include <cstdint>
#include <functional>
#include <memory>

class QWidget;

namespace ostrel {

class Vault;

// Lets the user create the vault an import goes into: the new vault with its
// master key, not yet open, or none when cancelled. The vault list passes the
// shell's create-vault dialog (asking the owner before device unlock).
using CreateVaultForImport = std::function<QCoro::Task<std::unique_ptr<Vault>>(QWidget* context)>;

// Picks a file, detects it, reads and de-duplicates it against the vault,
// asks, writes, reports. Nothing happens when the vault closes meanwhile.
QCoro::Task<> pickFileAndImport(QWidget* context, std::int64_t vaultIdHash);

// Picks a file, has the user create a vault, imports into it and opens it.
QCoro::Task<> importFromAnotherApp(QWidget* context, CreateVaultForImport createVault);

}  // namespace ostrel
