/*
 * Creates an actual vault on disk through the Vault class and hands out what a backup call needs
 * from it. Items go through the vault and are saved at once, while attachments are written
 * straight into the folder as encrypted files, so the folder is up to date after each adding call.
 */
#pragma once

// A real vault folder for backup tests: items, and attachment files sealed
// with its master key.

#include <filesystem>
#include <string>
#include <vector>

#include "core/backups/backup_layout.h"
#include "core/backups/backup_operations.h"
#include "core/crypto/encryption.h"
#include "core/crypto/vault_format_crypto.h"
#include "core/utils/files.h"
#include "core/vault/attachment_leaf_name.h"
#include "core/vault/vault.h"

namespace ostrel::testing {

class BackupTestVault {
 public:
  BackupTestVault(const std::filesystem::path& folder, const std::vector<std::string>& titles, int attachments) {
    vault_.create(folder, "vault pw");
    for (const std::string& title : titles) vault_.addItem(json::object{{"title", title}});
    vault_.save();
    for (int i = 0; i < attachments; ++i) addAttachment();
  }

  const std::filesystem::path& folder() const { return vault_.path(); }
  std::string vaultId() { return vault_.id(); }
  Vault& vault() { return vault_; }

  // Carries a pointer to the master key held by vault_, so the source must not be used once this
  // object is gone.
  BackupVaultSource source() {
    return BackupVaultSource{vault_.path(), vault_.id(), &vault_.masterKey(), vault_.name()};
  }

  void addItem(const std::string& title) {
    vault_.addItem(json::object{{"title", title}});
    vault_.save();
  }

  // Only the file is written: no item names it and the document stays as it was, so nothing needs
  // saving.
  std::string addAttachment(std::size_t size = 4096) {
    const std::string name = newVaultAttachmentLeafName();
    utils::writeFile(folder() / name, encryptVaultAttachmentBytesV3(generateRandomBytes(size), vault_.masterKey()));
    return name;
  }

  // An attachment under the given name (of the generated form) that a new
  // item names, so the document refers to it.
  void addNamedAttachment(const std::string& name, const std::string& title, std::size_t size = 4096) {
    // The file comes before the save, so the saved document never names an attachment that is not
    // there yet.
    utils::writeFile(folder() / name, encryptVaultAttachmentBytesV3(generateRandomBytes(size), vault_.masterKey()));
    vault_.addItem(json::object{{"title", title}, {"files", json::array{json::object{{"name", name}}}}});
    vault_.save();
  }

  std::vector<std::string> attachmentNames() const { return listVaultAttachmentFileNames(folder()); }

  static std::vector<std::string> titles(const Vault& v) {
    // Items without a text title are skipped, and sorting makes the result independent of the
    // order of itemsById.
    std::vector<std::string> out;
    for (const auto& [id, item] : v.itemsById)
      if (const json::value* t = item->if_contains("title"); t && t->is_string()) out.emplace_back(t->as_string());
    std::sort(out.begin(), out.end());
    return out;
  }

 private:
  Vault vault_;
};

}  // namespace ostrel::testing
