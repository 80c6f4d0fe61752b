#pragma once

// What the bridge's search and fill read of a vault: per item outside the
// Bin, in tree order (an item before its children), the fields blocks that
// carry a website (the first URL-labelled field), with the host and
// registrable domain of that URL worked out once. Made again when the vault's
// items change (its search revision moves), so a request scans a flat list
// instead of walking the document.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/utils/json_access.h"

namespace ostrel {
class Vault;
}

namespace ostrel::bridge {

// The website fields of one block.
struct WebsiteBlockInfo {
  std::string url;
  std::string username;
  std::optional<std::int64_t> passwordFieldId;
  bool passwordProtected = false;
};

// The block's website fields, or none when no field has a URL label. Labels
// are matched trimmed and lower-cased, exactly. FormatError for a password
// field whose "id" is not an integer.
std::optional<WebsiteBlockInfo> extractWebsiteFields(const json::object& block);

struct IndexedBlock {
  std::size_t blockIndex = 0;  // among the item's fields blocks
  WebsiteBlockInfo info;
  std::optional<std::string> host;
  std::optional<std::string> registrableDomain;
};

struct IndexedItem {
  std::int64_t itemId = 0;
  std::string title;
  std::vector<IndexedBlock> blocks;
};

class VaultHostIndex {
 public:
  // The vault's items, made again when they changed since the last call.
  const std::vector<IndexedItem>& items(Vault& vault);
  // The indexed item with this id (none in the Bin, none without a website).
  const IndexedItem* find(Vault& vault, std::int64_t itemId);

 private:
  std::vector<IndexedItem> items_;
  std::unordered_map<std::int64_t, std::size_t> positions_;
  std::optional<std::uint64_t> revision_;
};

// One index per open vault, by id hash.
class BridgeHostIndexes {
 public:
  const std::vector<IndexedItem>& itemsOf(Vault& vault);
  const IndexedItem* find(Vault& vault, std::int64_t itemId);
  // Drops the indexes of vaults that are no longer open.
  void keepOnly(const std::vector<std::int64_t>& openIdHashes);

 private:
  std::unordered_map<std::int64_t, VaultHostIndex> byVault_;
};

}  // namespace ostrel::bridge
