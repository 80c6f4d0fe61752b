#pragma once

// A vault's items gathered into the export model and written in one of the
// eight export formats.

#include <boost/json/object.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "core/import_export/import_model.h"

namespace ostrel {

class Vault;

enum class VaultExportFormat {
  ostrelJson,
  ostrelYaml,
  ostrelCsv,
  ostrelMarkdown,
  bitwardenJson,
  onePasswordCsv,
  lastPassCsv,
  zohoVaultCsv,
};
inline constexpr int kVaultExportFormatCount = 8;

std::string_view vaultExportFormatLabel(VaultExportFormat format) noexcept;
std::string_view vaultExportFormatExtension(VaultExportFormat format) noexcept;

// The items of the document (Bin and vault roots left out), folders as paths.
std::vector<ImportedItem> collectVaultItems(const boost::json::object& document);
std::vector<ImportedItem> collectVaultItems(const Vault& vault);
std::string exportVaultItems(const std::vector<ImportedItem>& items, VaultExportFormat format);
std::string exportVault(const Vault& vault, VaultExportFormat format);

// The default export file name without extension, from the vault folder's name.
std::string vaultExportSafeBaseName(std::string_view folderBaseName);

}  // namespace ostrel
