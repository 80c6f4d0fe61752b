#pragma once

// One vault held in memory: its folder, master key, decoded document and the
// indexes over its item tree. Every change to the document is made in memory
// and reaches the disk only through save(), which rewrites the whole file.
//
// itemsById holds pointers into `data`. Any insertion into or removal from a
// list or map of the document can move its elements, so the indexes are only
// valid until the next change: every operation that changes the tree must
// reindex() before anyone reads them again.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>

#include "core/crypto/secure_bytes.h"
#include "core/utils/json_access.h"
#include "core/vault/vault_paths.h"

namespace ostrel {

class Vault {
 public:
  Vault() = default;
  Vault(const Vault&) = delete;
  Vault& operator=(const Vault&) = delete;

  // Exactly one of masterKey / password. "Folder <path> does not exist",
  // "Wrong password", the format and authentication errors of the vault file.
  void open(const std::filesystem::path& folder, std::optional<ByteView> masterKey,
            std::optional<std::string_view> password = std::nullopt);
  // "Folder <path> already exists" when the folder is there. A creation that
  // fails half-way removes the folder it made.
  void create(const std::filesystem::path& folder, std::string_view password);

  // Seals the document without its transient "_" keys and replaces the vault
  // file atomically; the document in memory keeps them.
  void save();
  // Reads the vault file again with the current master key (after a worker
  // or a restore wrote it).
  void reload();
  void reindex();
  void close();
  // Removes the folder with its content.
  void deleteVault();
  // False for a blank name; "Invalid vault name" and "Vault with this name
  // already exists" as errors.
  bool renameVault(std::string_view newName);
  void changeVaultPassword(std::string_view oldPassword, std::string_view newPassword);

  const std::string& id();
  std::int64_t idHash();
  std::string name() const;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path blobPath() const { return path_ / kVaultFileName; }

  std::optional<std::string> defaultLogin() const;
  void setDefaultLogin(std::optional<std::string_view> login);
  std::size_t itemsCount() const { return itemsById.size(); }

  const SecureBytes& masterKey() const { return masterKey_; }
  json::object data;
  std::set<std::string> tagSet;
  std::set<std::string> itemTypeSet;
  std::unordered_map<std::int64_t, json::object*> itemsById;
  std::unordered_map<std::int64_t, std::int64_t> parentsById;

  static std::vector<std::string> fieldTypes() { return {"text", "list", "totp"}; }
  // One-at-a-time hash of the id's UTF-16 code units, low 30 bits, never 0.
  static std::int64_t computeIdHash(std::string_view vaultId);
  // Compact JSON text of the document without transient keys: what save() seals.
  static std::string serializeForSave(const json::object& document, std::size_t sizeHint = 0);

 private:
  void reset(const std::filesystem::path& folder);
  void replaceData(json::object&& document) noexcept;
  void loadBlob(bool rewriteOldFormat);

  SecureBytes masterKey_;
  std::optional<std::string> idCache_;
  std::optional<std::int64_t> idHashCache_;
  std::filesystem::path path_;
  std::size_t lastSaveSize_ = 0;
};

}  // namespace ostrel
