/*
 * Builds sample vaults from a document held in memory and keeps a per-vault demo flag in the key
 * store. createDemoVaultOnDisk reserves a free folder name, creates the vault there, saves its tip
 * and passes the open vault to fillDemoVault, which runs detection, parsing, deduplication and
 * writing in that order. An error after creation undoes the folder and the tip before it goes on
 * to the caller. The flag is separate: creation does not set it, so the caller calls mark with the
 * vault's id.
 */
#include "core/import_export/demo_vaults.h"

#include "core/errors.h"
#include "core/import_export/import_dedupe.h"
#include "core/import_export/import_pipeline.h"
#include "core/import_export/import_writer.h"
#include "core/import_export/vault_folder_import.h"
#include "core/log.h"
#include "core/vault/vault_name_reservation.h"
#include "core/vault/vault_password_tip_store.h"
#include "core/vault/vault_paths.h"

namespace ostrel {

// Only the exact code "fr" selects French: team with "de" or "fr-FR" gives
// assets/demo_vaults/it_dev_team_en.ostrel.json.
std::string demoVaultAsset(DemoVaultKind kind, std::string_view languageCode) {
  const std::string stem = kind == DemoVaultKind::team ? "it_dev_team" : "personal_emma";
  return "assets/demo_vaults/" + stem + "_" + (languageCode == "fr" ? "fr" : "en") + ".ostrel.json";
}

std::string demoVaultName(DemoVaultKind kind) { return kind == DemoVaultKind::team ? "DEMO Team" : "DEMO Personal"; }

std::filesystem::path uniqueVaultDirectory(const std::filesystem::path& parent, const std::string& name) {
  return VaultFolderImport::destinationPath(parent, name + std::string(kVaultFolderExtension));
}

void fillDemoVault(Vault& vault, std::string_view demoText, const Settings& settings) {
  const ByteView bytes(reinterpret_cast<const std::uint8_t*>(demoText.data()), demoText.size());
  // Read from memory: the document never lies on disk in the clear.
  const std::string label = "demo.json";
  const DetectResult detected = detectImportBytes(bytes, label);
  // Refused before parsing, so the vault is still untouched when this error leaves.
  if (detected.source == ImportSource::unknown) throw FormatError("the demo document is not an import file");
  ImportedTree tree = parseImportBytes(bytes, label, detected);
  // The tree is moved away here; from now on only kept.kept may be used.
  DedupeResult kept = dedupeImportTree(std::move(tree), vault);
  writeImportedTree(vault, kept.kept, settings);
}

std::unique_ptr<Vault> createDemoVaultOnDisk(std::string_view demoText, const std::string& name,
                                             const std::filesystem::path& parent, std::string_view demoPassword,
                                             const SecureKeyStore& keyStore, const Settings& settings,
                                             VaultContext context) {
  // Held until the vault stands there: a second demo of the kind made at
  // the same time takes the next name, never this one.
  std::optional<VaultNameReservation> held = VaultNameReservation::reserveFree(parent, name);
  auto vault = std::make_unique<Vault>(context);
  for (int attempt = 0;; ++attempt) {
    try {
      vault->create(held->folder(), demoPassword);
      // Attempts count from 0, so create runs at most 11 times. A failure that left no folder at
      // the reserved path is not a name clash and is rethrown at once.
      break;
    } catch (const std::exception&) {
      // Another process made a vault there meanwhile: the next free name.
      if (attempt >= 10 || !std::filesystem::exists(held->folder())) throw;
      held = VaultNameReservation::reserveFree(parent, name);
      vault = std::make_unique<Vault>(context);
    }
  }
  // Folder and id are copied now because the cleanup below needs them after the vault is closed.
  const std::filesystem::path folder = held->folder();
  const std::string id = vault->id();
  try {
    VaultPasswordTipStore(keyStore).saveTip(id, std::string(demoPassword));
    fillDemoVault(*vault, demoText, settings);
  } catch (...) {
    // A half-made demo leaves nothing behind: not its folder, not its tip.
    vault->close();
    // Each removal has its own try, so a failed folder removal neither skips the tip nor replaces
    // the first error, which the final throw passes on.
    try {
      deleteVaultFolder(folder);
    } catch (const std::exception& error) {
      log::warn("demo", std::string("a half-made demo vault could not be removed: ") + error.what());
    }
    try {
      VaultPasswordTipStore(keyStore).saveTip(id, std::nullopt);
    } catch (const std::exception& error) {
      log::warn("demo", std::string("a half-made demo vault's tip could not be removed: ") + error.what());
    }
    throw;
  }
  return vault;
}

// Any stored value other than "1" counts as not a demo.
bool DemoVaultStore::isDemo(std::string_view vaultId) const {
  if (vaultId.empty()) return false;
  return keyStore_.readText(std::string(kVaultDemoKeyPrefix) + std::string(vaultId)) == "1";
}

// With an empty id the key would be the bare prefix, belonging to no vault, so nothing is written.
void DemoVaultStore::mark(std::string_view vaultId) const {
  if (vaultId.empty()) return;
  keyStore_.write(std::string(kVaultDemoKeyPrefix) + std::string(vaultId), "1");
}

void DemoVaultStore::clear(std::string_view vaultId) const {
  if (vaultId.empty()) return;
  keyStore_.remove(std::string(kVaultDemoKeyPrefix) + std::string(vaultId));
}

}  // namespace ostrel
