/*
 * Keeps two registers: the vaults found by scanning a directory and the vaults open in this run,
 * both announced through ListenerList. A scan reads the id file of each listed folder, drops empty
 * or repeated ids, and replaces the descriptions that the lookups then search. For open vaults,
 * byHash_ owns the objects while order_ and ids_ hold their opening order and ids, so opening,
 * closing and deleting edit all three before changed() tells the recordOpenIds hook and the
 * listeners. Reloading leaves that set as it is and notifies a separate listener list.
 */
#include "core/vault/vault_list.h"

#include <algorithm>
#include <set>

#include "core/errors.h"
#include "core/log.h"
#include "core/utils/files.h"
#include "core/vault/vault_folder_lock.h"
#include "core/vault/vault_paths.h"

namespace ostrel {
namespace fs = std::filesystem;

ListenerList::Id ListenerList::add(Callback callback) {
  listeners_.emplace_back(next_, std::move(callback));
  // Ids start at 1 and are not reused after a removal, so a stale id passed to remove() matches
  // nothing.
  return next_++;
}

void ListenerList::remove(Id id) {
  auto it = std::find_if(listeners_.begin(), listeners_.end(), [id](const auto& l) { return l.first == id; });
  if (it != listeners_.end()) listeners_.erase(it);
}

void ListenerList::notify() const {
  // Callbacks may add or remove listeners, which would invalidate the iterators of a loop over
  // listeners_ itself.
  const auto snapshot = listeners_;
  for (const auto& listener : snapshot) {
    // A listener removed by an earlier one in this round is still called once.
    listener.second();
  }
}

std::string VaultDescription::name() const {
  std::string last = path.string();
  if (const auto slash = last.find_last_of("/\\"); slash != std::string::npos) last = last.substr(slash + 1);
  if (const auto dot = last.find('.'); dot != std::string::npos) last = last.substr(0, dot);
  return last;
}

void VaultList::update(const std::function<void()>& callback) {
  descriptions_.clear();
  // Built aside and swapped in, so a rescan never leaves duplicates behind.
  std::vector<VaultDescription> found;
  std::set<std::string> seen;
  try {
    const fs::path vaultsDir = vaultsDirectory_();
    sweepVaultsDirectory(vaultsDir);
    // An error in one folder, such as an empty id, skips only that folder; a failure of the sweep
    // or the listing reaches the outer catch and leaves the list empty.
    for (const fs::path folder : listVaults(vaultsDir)) {
      try {
        const Bytes bytes = utils::readFile(folder / std::string(kVaultIdFileName));
        std::string vaultId(bytes.begin(), bytes.end());
        if (vaultId.empty()) throw Error("empty id");
        // The folder listed first keeps a repeated id; insert() copies the string, so it can still
        // be moved into the description below.
        if (!seen.insert(vaultId).second) {
          log::info("vault", "Skipping duplicate vault id at " + folder.string());
          continue;
        }
        found.push_back({folder, std::move(vaultId)});
      } catch (const std::exception& e) {
        log::warn("vault", std::string("Error: ") + e.what() + ", path: " + folder.string());
      }
    }
  } catch (const std::exception& e) {
    log::warn("vault", std::string("VaultList.update failed: ") + e.what());
  }
  descriptions_ = std::move(found);
  // Reached after a failed scan too, so callers waiting for the callback are always answered.
  if (callback) callback();
  listeners_.notify();
}

std::optional<VaultDescription> VaultList::byId(std::string_view vaultId) const {
  if (vaultId.empty()) return std::nullopt;
  for (const auto& d : descriptions_)
    if (d.vaultId == vaultId) return d;
  return std::nullopt;
}

// Names need not be unique: folders "Tax.a" and "Tax.b" both give "Tax", and the one scanned first
// is returned.
std::optional<VaultDescription> VaultList::byName(std::string_view name) const {
  for (const auto& d : descriptions_)
    if (d.name() == name) return d;
  return std::nullopt;
}

std::vector<std::string> VaultList::names() const {
  std::vector<std::string> out;
  for (const auto& d : descriptions_) out.push_back(d.name());
  return out;
}

std::vector<std::string> VaultList::ids() const {
  std::vector<std::string> out;
  for (const auto& d : descriptions_)
    if (!d.vaultId.empty()) out.push_back(d.vaultId);
  return out;
}

std::vector<std::pair<std::string, std::string>> VaultList::idsToNames() const {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& d : descriptions_)
    if (!d.vaultId.empty()) out.emplace_back(d.vaultId, d.name());
  return out;
}

void OpenVaultList::changed() {
  if (hooks_.recordOpenIds) hooks_.recordOpenIds(ids_);
  listeners_.notify();
}

void OpenVaultList::openVault(std::unique_ptr<Vault> vault) {
  // Taken before the pointer moves into byHash_. A refused vault is destroyed on return, since
  // this function owns it.
  const std::int64_t hash = vault->idHash();
  if (byHash_.contains(hash)) {
    log::warn("vault", "Error: try to open already open vault " + vault->id());
    return;
  }
  // A merge into the folder will save over the document this vault holds:
  // the vault saves nothing until the merge's end has reloaded it.
  if (isVaultFolderBeingMerged(vault->path())) vault->setBusy(true);
  // Only here, on the UI's opening: a worker's vault may be mid-operation.
  vault->sweepLeftovers();
  ids_.push_back(vault->id());
  order_.push_back(hash);
  byHash_.emplace(hash, std::move(vault));
  log::info("vault", "a vault is open");
  changed();
}

void OpenVaultList::closeVault(std::int64_t idHash) {
  auto it = byHash_.find(idHash);
  if (it == byHash_.end()) return;
  // Copied while the vault still exists; erasing from byHash_ destroys it, and with it every
  // pointer handed out by byIdHash() or vaults().
  const std::string vaultId = it->second->id();
  it->second->close();
  if (auto idIt = std::find(ids_.begin(), ids_.end(), vaultId); idIt != ids_.end()) ids_.erase(idIt);
  order_.erase(std::find(order_.begin(), order_.end(), idHash));
  byHash_.erase(it);
  if (hooks_.vaultClosed) hooks_.vaultClosed(idHash);
  changed();
}

void OpenVaultList::reloadVault(Vault& vault) {
  vault.reload();
  reloaded_.notify();
}

void OpenVaultList::reloadVault(Vault& vault, Vault::ReadDocument& read) {
  vault.adoptDocument(read);
  reloaded_.notify();
}

void OpenVaultList::closeVaults() {
  // A copy, because closeVault() erases from order_ on each pass.
  const auto hashes = order_;
  for (const std::int64_t hash : hashes) closeVault(hash);
}

void OpenVaultList::deleteVault(const std::string& vaultId) {
  const std::int64_t hash = Vault::computeIdHash(vaultId);
  if (auto it = byHash_.find(hash); it != byHash_.end()) {
    // If this throws, the vault stays registered and its secrets are kept. For an id that is not
    // open no folder is touched, but forgetVaultSecrets and changed() still run.
    it->second->deleteVault();
    byHash_.erase(it);
    order_.erase(std::find(order_.begin(), order_.end(), hash));
    if (hooks_.vaultClosed) hooks_.vaultClosed(hash);
  }
  if (auto idIt = std::find(ids_.begin(), ids_.end(), vaultId); idIt != ids_.end()) ids_.erase(idIt);
  if (hooks_.forgetVaultSecrets) hooks_.forgetVaultSecrets(vaultId);
  changed();
}

Vault* OpenVaultList::byIdHash(std::int64_t idHash) const {
  auto it = byHash_.find(idHash);
  return it == byHash_.end() ? nullptr : it->second.get();
}

Vault* OpenVaultList::byId(std::string_view vaultId) const { return byIdHash(Vault::computeIdHash(vaultId)); }

std::vector<std::int64_t> OpenVaultList::idHashes() const { return order_; }

std::vector<Vault*> OpenVaultList::vaults() const {
  std::vector<Vault*> out;
  // at() relies on order_ and byHash_ holding the same hashes; one missing from the map would
  // throw.
  for (const std::int64_t hash : order_) out.push_back(byHash_.at(hash).get());
  return out;
}

}  // namespace ostrel
