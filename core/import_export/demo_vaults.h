#pragma once

// Demo vaults: ordinary vaults under a free folder name, protected by the
// demo password (also their tip), filled with sample items through the import
// pipeline and marked as demos in the key store.

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "core/settings/secure_key_store.h"
#include "core/settings/settings.h"
#include "core/vault/vault.h"

namespace ostrel {

enum class DemoVaultKind { personal, team };

// "assets/demo_vaults/<stem>_<fr|en>.ostrel.json".
std::string demoVaultAsset(DemoVaultKind kind, std::string_view languageCode);
// "DEMO Personal" / "DEMO Team".
std::string demoVaultName(DemoVaultKind kind);
// The vault path for the name, else "<name> (2).ostrel", "(3)", ...: the first
// that is not taken (vault_name_reservation.h). Nothing is created or held.
std::filesystem::path uniqueVaultDirectory(const std::filesystem::path& parent, const std::string& name);

// Fills an empty vault with the items of a demo document (any import format,
// read from memory); saves once.
void fillDemoVault(Vault& vault, std::string_view demoText, const Settings& settings);

// Creates the vault with the demo password and its tip, fills it; a failure
// after the folder exists removes the folder and the tip again before the
// error leaves. The vault is open in memory, not yet marked nor listed.
std::unique_ptr<Vault> createDemoVaultOnDisk(std::string_view demoText, const std::string& name,
                                             const std::filesystem::path& parent, std::string_view demoPassword,
                                             const SecureKeyStore& keyStore, const Settings& settings,
                                             VaultContext context = {});

class DemoVaultStore {
 public:
  explicit DemoVaultStore(SecureKeyStore keyStore) : keyStore_(std::move(keyStore)) {}
  bool isDemo(std::string_view vaultId) const;
  void mark(std::string_view vaultId) const;
  void clear(std::string_view vaultId) const;

 private:
  SecureKeyStore keyStore_;
};

}  // namespace ostrel
