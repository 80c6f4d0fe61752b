#pragma once

// What the tree's lists and the pickers show: small rows copied out of the
// open documents in one walk. Nothing in a listing points into a document,
// so it stays valid (if stale) after any change and costs the document's
// memory nothing; it is freed when dropped.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/utils/links_colors.h"
#include "core/vault/vault_item.h"

namespace ostrel {

struct ItemRow {
  enum class Kind : std::uint8_t { item, vaultRoot, tag };

  // A vault root has item id 0; a tag the tag vault and the hash of its text.
  VaultItem address;
  std::string title;
  // As ItemWrapper::iconName and iconColor read them.
  std::optional<std::string> iconName;
  std::optional<utils::Color> iconColor;
  Kind kind = Kind::item;
  bool inTrash = false;  // lies below the Bin (the Bin itself does not)
  // A vault root's badge: the items the user keeps in it, not the folders
  // that only hold others, nor the Bin and what lies in it.
  std::size_t keptItems = 0;
  // Positions of the child rows in the same listing. Vault roots list their
  // items in display order, items their children in document order, tags
  // their items; rows of the flat lists (pinned, items under a tag) have none.
  std::vector<std::uint32_t> children;

  bool isVaultRoot() const noexcept { return kind == Kind::vaultRoot; }
  bool isTag() const noexcept { return kind == Kind::tag; }
  std::int64_t itemId() const noexcept { return address.itemId.value_or(0); }
};

struct ItemListing {
  std::vector<ItemRow> rows;
  std::vector<std::uint32_t> top;  // the rows the list starts with, in display order

  std::size_t size() const noexcept { return top.size(); }
  bool empty() const noexcept { return top.empty(); }
  const ItemRow& operator[](std::size_t i) const { return rows.at(top.at(i)); }
  const ItemRow& row(std::uint32_t position) const { return rows.at(position); }

  // Appends a row; its position.
  std::uint32_t add(ItemRow row) {
    rows.push_back(std::move(row));
    return static_cast<std::uint32_t>(rows.size() - 1);
  }
};

}  // namespace ostrel
