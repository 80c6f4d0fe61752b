// The item view's operations that need the item's open vault.

#include "core/utils/document_maps.h"
#include "core/utils/files.h"
#include "core/utils/json_access.h"
#include "core/vault/vault.h"
#include "core/vault/vault_document.h"
#include "core/vault/wrappers/item_wrapper.h"

namespace ostrel {

// Every operation here starts from the item's stored vault hash: vault() looks it up among the
// open vaults, and a missing hash or no match gives null. The questions then answer none or false,
// addFile() stores nothing, and abort() still cleans up the item itself.
Vault* ItemWrapper::vault(const OpenVaults& vaults) const {
  const auto hash = optInt64(object(), doc::kVaultIdKey);
  return hash ? vaults.byIdHash(*hash) : nullptr;
}

std::optional<std::string> ItemWrapper::vaultName(const OpenVaults& vaults) const {
  const Vault* open = vault(vaults);
  if (open == nullptr) return std::nullopt;
  return open->name();
}

bool ItemWrapper::isInTrash(const OpenVaults& vaults) const {
  const Vault* open = vault(vaults);
  return open != nullptr && open->isItemInTrash(id());
}

bool ItemWrapper::isChildOf(std::int64_t itemId, const OpenVaults& vaults) const {
  const Vault* open = vault(vaults);
  return open != nullptr && open->isChildOf(id(), itemId);
}

// The stored idHash() is what vault() later looks up, so the new item finds this vault again.
ItemWrapper ItemWrapper::create(std::string_view title, Vault& vault) {
  json::object item;
  item[doc::kId] = vault.generateNewItemId();
  item[doc::kTitle] = title;
  item[doc::kVaultIdKey] = vault.idHash();
  return owning(std::move(item));
}

std::optional<std::string> ItemWrapper::addFile(const std::filesystem::path& path, const OpenVaults& vaults,
                                                std::uintmax_t maxSize) const {
  // Measuring first keeps an oversized file out of memory; a file of exactly maxSize passes. A
  // missing path raises filesystem_error here.
  if (std::filesystem::file_size(path) > maxSize) return std::nullopt;
  Vault* open = vault(vaults);
  if (open == nullptr) return std::nullopt;
  // The file may have grown since it was measured.
  const Bytes bytes = utils::readFile(path);
  if (bytes.size() > maxSize) return std::nullopt;
  // The vault takes the bytes before the item changes, so a refusal leaves the item without a
  // dangling entry.
  std::optional<std::string> leafName = open->addFileBytes(bytes);
  if (!leafName) return std::nullopt;

  VaultFileWrapper entry = VaultFileWrapper::fromPath(path.string(), *leafName);
  // Must run before takeObject(), which empties the entry; type() would then raise FormatError.
  addTag(entry.type());
  utils::getOrCreateList(object(), doc::kFiles).push_back(entry.takeObject());
  utils::getOrCreateList(object(), doc::kNewFiles).emplace_back(*leafName);
  return leafName;
}

void ItemWrapper::abort(const OpenVaults& vaults) const {
  // The names are held in a local list because they are needed twice: for the item's entries, then
  // for the vault's attachments.
  const std::vector<std::string> added = newFiles();
  for (const auto& name : added) deleteFile(name);
  if (Vault* open = vault(vaults)) open->discardAttachments(added);
}

}  // namespace ostrel
