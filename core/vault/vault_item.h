#pragma once

// Item addresses: what screens pass around instead of item objects, since an
// item id alone does not name a row when several vaults and the tags are
// shown together.

#include <cstdint>
#include <optional>
#include <string>

namespace ostrel {

// An item across all open vaults.
struct VaultItem {
  // Item id; none or 0 is the vault root, -1 the Bin, for a tag pseudo-item
  // the hash of the tag text.
  std::optional<std::int64_t> itemId;
  // Vault id hash of the open vault holding the item; -1 the tag
  // pseudo-vault; 0 no item (nothing selected).
  std::int64_t vaultIdHash = 0;

  static constexpr std::int64_t kNoVault = 0;
  static constexpr std::int64_t kTagVault = -1;

  bool isNothing() const noexcept { return vaultIdHash == kNoVault; }
  bool isTag() const noexcept { return vaultIdHash == kTagVault; }
  bool namesVaultRoot() const noexcept { return !itemId || *itemId == 0; }

  // Field-by-field (none and 0 differ here even though both name the root).
  bool operator==(const VaultItem&) const = default;

  // "VaultItem: itemId: <id or null>, vaultIdHash: <hash>"
  std::string toString() const;
};

// The parent of an item as the item screen shows it and hands back on save.
struct ParentItem {
  std::string name;  // parent's title, or the vault's name for the vault root
  std::int64_t vaultIdHash = 0;
  std::optional<std::int64_t> itemId;  // none for the vault root

  VaultItem vaultItem() const { return VaultItem{itemId, vaultIdHash}; }
  bool operator==(const ParentItem&) const = default;

  // "ParentItem: name: <name>, vaultIdHash: <hash>, itemId: <id or null>"
  std::string toString() const;
};

}  // namespace ostrel
