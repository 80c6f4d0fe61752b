#pragma once

// The application state the screens share: the vault lists, the
// recent searches, the in-app clipboard, the session cache of revealed
// protected values, and the listings the main screen's tree shows across all
// open vaults (always in opening order). It writes nothing to disk itself.
// The widget keys and the root widget live on the App side (ControllerKeys).

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/controllers/item_listing.h"
#include "core/controllers/recent_search_history.h"
#include "core/crypto/secure_bytes.h"
#include "core/settings/secure_key_store.h"
#include "core/utils/json_access.h"
#include "core/vault/startup_auto_open/vault_startup_prefs.h"
#include "core/vault/vault_item.h"
#include "core/vault/vault_list.h"
#include "core/vault/vault_password_store.h"
#include "core/vault/vault_password_tip_store.h"
#include "core/vault/wrappers/item_wrapper.h"

namespace ostrel {

// Filters of the tree listing; an empty text or tag list counts as not given.
struct ListItemsOptions {
  std::vector<std::int64_t> excludedItemIds;
  std::vector<std::string> filterTags;
  std::optional<std::string> filterText;
};

class Controller {
 public:
  // The given hooks; the drop of revealed values on close is always added.
  // The vault list scans vaultsDirectory (by default the data root's "Vaults").
  explicit Controller(OpenVaultList::Hooks hooks, std::function<std::filesystem::path()> vaultsDirectory = {});
  Controller(const Controller&) = delete;
  Controller& operator=(const Controller&) = delete;

  // Hooks that record the open ids in the start-up preferences and remove a
  // deleted vault's key-store entries (both logged, never raised). The
  // stores must outlive the controller.
  static OpenVaultList::Hooks storeHooks(VaultStartupPrefs& startup, VaultPasswordStore& passwords,
                                         VaultPasswordTipStore& tips, SecureKeyStore keyStore);

  VaultList& vaultList() const { return vaultList_; }
  // What item views need to find an item's vault.
  const OpenVaults& openVaults() const { return openVaultList_; }
  OpenVaultList& openVaultList() { return openVaultList_; }
  const OpenVaultList& openVaultList() const { return openVaultList_; }
  RecentSearchHistory& recentSearches() { return recentSearches_; }

  // ---- listings for the tree and the pickers ----
  // Each walks the live documents once and returns snapshot rows; nothing is
  // copied into or written to a document.

  // Per open vault, in opening order: without a filter, its root row over the
  // top-level items (by lower-cased title, the Bin last); with one, the
  // matching items at any depth (same order), each with its children.
  ItemListing listItems(const ListItemsOptions& options = {}) const;
  // Pinned items not in the Bin, by lower-cased title; flat rows.
  ItemListing listPinnedItems() const;
  // One tag row per tag, by lower-cased text, holding the rows of the items
  // outside the Bin that carry it (several tags: under each). The spelling is
  // the one the callers use.
  ItemListing listItemsByTags() const;
  // The vault root of one vault without the Bin, the items in it, the item
  // itself and the already linked ones.
  ItemListing listItemsForLinkPicker(const std::vector<std::int64_t>& linkedIds, std::int64_t itemId,
                                     Vault& vault) const;
  // Every tag of the open vaults (Bin included), by lower-cased text, then exact text.
  std::vector<std::string> listTags() const;

  // The listing of one vault (see listItems), appended to `into`.
  static void listVaultItems(Vault& vault, const ListItemsOptions& options, ItemListing& into);

  // ---- single items ----
  // A copy: the vault root (item id none or 0), a stored item, or a tag
  // pseudo-item {"id", "title", "_vault_id": -1, "_is_tag": true, "items":
  // copies}. None when nothing is selected or the vault is not open. Copies
  // live outside the documents' memory and carry "_vault_id" at every depth.
  std::optional<json::object> getItem(const VaultItem& address) const;
  std::optional<ItemWrapper> getItemWrapper(const std::optional<VaultItem>& address) const;

  // ---- tags across the open vaults ----
  // -1 when the trimmed new name is empty, 0 when it equals the old tag,
  // else the number of items changed. Renaming onto a tag an item already
  // has merges the two. Each changed item is saved in place with a history
  // entry; the first failing save stops the walk and raises.
  int renameTag(std::string_view oldTag, std::string_view newName);
  // The number of items changed; saved as renameTag does.
  int removeTagFromAllItems(std::string_view tag);

  // ---- in-app clipboard ----
  void setCopiedItem(const json::object& item);
  void setCopiedFieldsBlock(const json::object& block);
  // {"type": "item" | "fields_block", "data": deep copy}; none until something is copied.
  const std::optional<json::object>& copiedData() const noexcept { return copiedData_; }
  bool hasCopiedItem() const;
  bool hasCopiedFieldsBlock() const;
  bool hasCopiedFieldsBlockOrItem() const;

  // ---- revealed protected values ----
  // "<vault id hash>:<item id>:<field id>"
  static std::string revealedKey(std::int64_t vaultIdHash, std::int64_t itemId, std::int64_t fieldId);
  // None or an empty text removes the entry, whoever holds it.
  void setRevealedPasswordFieldPlain(std::int64_t vaultIdHash, std::int64_t itemId, std::int64_t fieldId,
                                     std::optional<std::string_view> plaintext);
  // One view that shows the value revealed holds its entry; the entry stays
  // until the last holder lets go, so hiding the value in one view does not
  // take it from another that still shows it. An empty text holds nothing.
  // The holder is only an identity; each hold is released by its holder.
  void holdRevealedPasswordFieldPlain(std::int64_t vaultIdHash, std::int64_t itemId, std::int64_t fieldId,
                                      std::string_view plaintext, const void* holder);
  void releaseRevealedPasswordFieldPlain(std::int64_t vaultIdHash, std::int64_t itemId, std::int64_t fieldId,
                                         const void* holder);
  std::optional<SecureBytes> getRevealedPasswordFieldPlain(std::int64_t vaultIdHash, std::int64_t itemId,
                                                           std::int64_t fieldId) const;
  std::size_t revealedCount() const noexcept { return revealedPasswordFields_.size(); }

  // {"search": {...}, "fontSize": 18.0, "maxFileSize": 512000}
  static const json::object& settings();
  static constexpr std::int64_t kMaxFileSize = 512000;

 private:
  void dropRevealedValuesOf(std::int64_t vaultIdHash);
  // Saves every item carrying the tag with the tags rewrite() gives; the count.
  int rewriteTag(std::string_view tag, const std::function<json::array(const std::vector<std::string>&)>& rewrite);

  mutable VaultList vaultList_;
  RecentSearchHistory recentSearches_;
  std::optional<json::object> copiedData_;
  struct RevealedEntry {
    SecureBytes plain;
    std::set<const void*> holders;
  };
  std::map<std::string, RevealedEntry> revealedPasswordFields_;
  OpenVaultList openVaultList_;
};

}  // namespace ostrel
