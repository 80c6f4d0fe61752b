#pragma once

// The vaults on disk (VaultList) and the vaults open in this run
// (OpenVaultList). Both notify plain callbacks after each change; a listener
// may remove itself while it runs.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/vault/open_vaults.h"
#include "core/vault/vault.h"

namespace ostrel {

// Listeners in registration order; notify() walks a copy, so a callback added
// during a notification is first called at the next one.
class ListenerList {
 public:
  using Callback = std::function<void()>;
  using Id = std::uint64_t;
  Id add(Callback callback);
  void remove(Id id);
  void notify() const;
  std::size_t size() const { return listeners_.size(); }

 private:
  std::vector<std::pair<Id, Callback>> listeners_;
  Id next_ = 1;
};

struct VaultDescription {
  std::filesystem::path path;
  std::string vaultId;
  // Last path segment cut at its first "." ("Tax.2024.ostrel" is "Tax").
  std::string name() const;
};

class VaultList {
 public:
  explicit VaultList(std::function<std::filesystem::path()> vaultsDirectory)
      : vaultsDirectory_(std::move(vaultsDirectory)) {}

  // Sweeps the leftovers of interrupted creations and deletions, then rescans
  // the "Vaults" directory; errors go to the log only. The callback runs just
  // before the listeners.
  void update(const std::function<void()>& callback = {});

  // The "Vaults" directory this list scans.
  std::filesystem::path directory() const { return vaultsDirectory_(); }
  std::vector<VaultDescription> descriptions() const { return descriptions_; }
  bool isNotEmpty() const { return !descriptions_.empty(); }
  std::optional<VaultDescription> byId(std::string_view vaultId) const;
  std::optional<VaultDescription> byName(std::string_view name) const;
  std::vector<std::string> names() const;
  std::vector<std::string> ids() const;
  std::vector<std::pair<std::string, std::string>> idsToNames() const;

  ListenerList::Id addListener(ListenerList::Callback callback) { return listeners_.add(std::move(callback)); }
  void removeListener(ListenerList::Id id) { listeners_.remove(id); }

 private:
  std::function<std::filesystem::path()> vaultsDirectory_;
  std::vector<VaultDescription> descriptions_;
  ListenerList listeners_;
};

class OpenVaultList final : public OpenVaults {
 public:
  struct Hooks {
    // Records the open ids for the next start (fire and forget).
    std::function<void(const std::vector<std::string>&)> recordOpenIds;
    // Removes the key-store entries of a deleted vault (fire and forget).
    std::function<void(const std::string& vaultId)> forgetVaultSecrets;
    // An open vault was closed or deleted; called before the listeners.
    std::function<void(std::int64_t idHash)> vaultClosed;
  };
  explicit OpenVaultList(Hooks hooks = {}) : hooks_(std::move(hooks)) {}

  // Refused (log line only) when a vault with the same id hash is open.
  // Otherwise the folder's leftovers are swept first (Vault::sweepLeftovers).
  // A vault whose folder a merge is writing is marked busy: whoever runs the
  // merge clears the mark and reloads the vault when it is over.
  void openVault(std::unique_ptr<Vault> vault);
  void closeVault(std::int64_t idHash);
  void closeVaults();
  // Deletes the open vault's folder; the vault's secrets are forgotten after the folder is gone.
  void deleteVault(const std::string& vaultId);

  Vault* byIdHash(std::int64_t idHash) const override;
  Vault* byId(std::string_view vaultId) const;
  std::vector<std::int64_t> idHashes() const;
  std::vector<Vault*> vaults() const;
  std::size_t count() const { return order_.size(); }
  bool isEmpty() const { return order_.empty(); }
  bool isNotEmpty() const { return !order_.empty(); }
  const std::vector<std::string>& ids() const { return ids_; }

  ListenerList::Id addListener(ListenerList::Callback callback) { return listeners_.add(std::move(callback)); }
  void removeListener(ListenerList::Id id) { listeners_.remove(id); }

  // Reads an open vault's file again after a writer other than the screens
  // replaced it (a merge of a peer's copy, a restore), then tells the reload
  // listeners, so that every view drops what it drew from the old document.
  // Throws as Vault::reload; the listeners then hear nothing.
  void reloadVault(Vault& vault);
  // The same with the file already read apart (Vault::readDocument on a
  // worker): only the adoption and the listeners run here. `read` then holds
  // the old document, which no view points into any more.
  void reloadVault(Vault& vault, Vault::ReadDocument& read);
  ListenerList::Id addReloadListener(ListenerList::Callback callback) { return reloaded_.add(std::move(callback)); }
  void removeReloadListener(ListenerList::Id id) { reloaded_.remove(id); }

 private:
  void changed();

  Hooks hooks_;
  std::map<std::int64_t, std::unique_ptr<Vault>> byHash_;
  std::vector<std::int64_t> order_;  // opening order
  std::vector<std::string> ids_;
  ListenerList listeners_;
  ListenerList reloaded_;
};

}  // namespace ostrel
