#pragma once

#include <string_view>

#include "core/settings/secure_key_store.h"
#include "core/vault/vault_password_store.h"
#include "core/vault/vault_password_tip_store.h"

namespace ostrel {

// Removes everything the key store keeps for a deleted vault: the remembered
// password (and the id from the remembered set), the tip, the device-unlock key
// ("key_" + id) and the demo mark ("vault_demo_" + id). Every step runs even
// when an earlier one failed; the first failure is raised afterwards. Call it
// after the vault's folder is gone. An empty id does nothing.
void removeVaultKeyStoreEntries(std::string_view vaultId, VaultPasswordStore& passwords, VaultPasswordTipStore& tips,
                                const SecureKeyStore& keyStore);

}  // namespace ostrel
