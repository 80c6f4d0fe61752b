#pragma once

#include <QAbstractItemModel>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "core/controllers/item_listing.h"

namespace ostrel {

// Where a row stands; decides indentation and guides, expansion, hover
// shading, menus and how a double click is recognised.
enum class ItemLineWidgetType { forTree, forTreeInSearchMode, forPinnedList, forTagList, forSelectDialog };

// A list of rows over one listing snapshot. Child rows are made the first
// time a view asks for them, so a large vault costs only the rows shown.
// Children of an item or a tag come by lower-cased title; those of a vault
// root keep the listing's order (the Bin last).
class ItemLineModel : public QAbstractItemModel {
  Q_OBJECT
 public:
  explicit ItemLineModel(ItemLineWidgetType type, QObject* parent = nullptr);

  ItemLineWidgetType type() const { return type_; }
  // Replaces the rows (a model reset); null shows no rows.
  void setListing(std::shared_ptr<const ItemListing> listing);
  const std::shared_ptr<const ItemListing>& listing() const { return listing_; }

  // Whether rows of this context draw tree guides and indent by level.
  bool showsGuides() const;
  // Whether the row opens and closes over child rows of its own.
  bool isExpandable(const QModelIndex& index) const;
  // Expandable and with at least one child.
  bool hasChildRows(const QModelIndex& index) const;

  const ItemRow& row(const QModelIndex& index) const;
  // The row's title as the window shows it (the Bin named in the window's language).
  QString shownTitle(const QModelIndex& index) const;
  // 0 for the rows the list starts with.
  int level(const QModelIndex& index) const;
  // One flag per level above the row: whether the ancestor at level i + 1
  // (for the last flag, the row itself) has a later sibling.
  std::vector<bool> ancestorFlags(const QModelIndex& index) const;

  // The top row with that address, else an invalid index.
  QModelIndex topRowOf(const VaultItem& address) const;
  // The child row of parent whose item id is itemId, else an invalid index.
  QModelIndex childRowOf(const QModelIndex& parent, std::int64_t itemId) const;
  // In tree mode: the row of address reached through its ancestors (nearest
  // first, ending with the vault root's 0); elsewhere the top row.
  QModelIndex rowOf(const VaultItem& address, const std::vector<std::int64_t>& ancestors) const;

  QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
  QModelIndex parent(const QModelIndex& index) const override;
  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  bool hasChildren(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

 private:
  struct Node {
    std::uint32_t position;  // in the listing's rows
    std::int32_t parent;     // -1 for a top row
    std::int32_t row;        // among its siblings
    std::int32_t level;
    bool childrenMade = false;
    std::vector<std::int32_t> children;
  };
  const Node& node(const QModelIndex& index) const;
  const std::vector<std::int32_t>& childrenOf(std::int32_t node) const;
  bool expandableRow(const ItemRow& row) const;
  int siblingCount(const Node& node) const;

  ItemLineWidgetType type_;
  std::shared_ptr<const ItemListing> listing_;
  mutable std::vector<Node> nodes_;  // the top rows first
};

}  // namespace ostrel
