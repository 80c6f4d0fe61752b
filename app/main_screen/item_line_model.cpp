/*
 * Serves a listing snapshot to Qt views as a tree of rows. An index carries in its internal id a
 * position in nodes_, and the node there leads to the row in the listing. setListing makes the
 * nodes of the top rows; childrenOf appends a parent's child nodes the first time index or
 * childRowOf needs them. Between resets nodes_ only grows, so an id keeps its meaning until the
 * next setListing.
 */
#include "app/main_screen/item_line_model.h"

#include <QWidget>
#include <algorithm>
#include <string>
#include <utility>

#include "app/l10n/app_localizations.h"
#include "app/l10n/shown_item_titles.h"
#include "core/utils/text.h"
#include "core/vault/vault_document.h"

namespace ostrel {

ItemLineModel::ItemLineModel(ItemLineWidgetType type, QObject* parent) : QAbstractItemModel(parent), type_(type) {}

void ItemLineModel::setListing(std::shared_ptr<const ItemListing> listing) {
  // The nodes change only inside the reset: views drop their indexes there, whose ids would
  // otherwise lead to other rows of the new listing.
  beginResetModel();
  listing_ = std::move(listing);
  nodes_.clear();
  if (listing_ != nullptr) {
    nodes_.reserve(listing_->top.size());
    // The top nodes fill nodes_ from 0, so a top row's id equals its row number; index and
    // topRowOf build their indexes on that.
    for (std::size_t i = 0; i < listing_->top.size(); ++i)
      nodes_.push_back({listing_->top[i], -1, static_cast<std::int32_t>(i), 0, false, {}});
  }
  endResetModel();
}

bool ItemLineModel::showsGuides() const {
  return type_ == ItemLineWidgetType::forTree || type_ == ItemLineWidgetType::forSelectDialog;
}

bool ItemLineModel::expandableRow(const ItemRow& row) const {
  switch (type_) {
    case ItemLineWidgetType::forTree:
    case ItemLineWidgetType::forSelectDialog:
      return true;
    // Items under a tag are leaves here, even where the listing gives them children.
    case ItemLineWidgetType::forTagList:
      return row.isTag();
    case ItemLineWidgetType::forTreeInSearchMode:
    case ItemLineWidgetType::forPinnedList:
      return false;
  }
  return false;
}

bool ItemLineModel::isExpandable(const QModelIndex& index) const {
  return index.isValid() && expandableRow(row(index));
}

bool ItemLineModel::hasChildRows(const QModelIndex& index) const {
  if (!index.isValid()) return false;
  const ItemRow& r = row(index);
  return expandableRow(r) && !r.children.empty();
}

const ItemLineModel::Node& ItemLineModel::node(const QModelIndex& index) const {
  return nodes_.at(static_cast<std::size_t>(index.internalId()));
}

const ItemRow& ItemLineModel::row(const QModelIndex& index) const { return listing_->row(node(index).position); }

int ItemLineModel::level(const QModelIndex& index) const { return index.isValid() ? node(index).level : 0; }

int ItemLineModel::siblingCount(const Node& n) const {
  if (n.parent < 0) return static_cast<int>(listing_->top.size());
  return static_cast<int>(listing_->row(nodes_[static_cast<std::size_t>(n.parent)].position).children.size());
}

std::vector<bool> ItemLineModel::ancestorFlags(const QModelIndex& index) const {
  if (!index.isValid()) return {};
  // For a row at level 2 there are two flags: the first pass sets flags[1] from the row itself,
  // the second flags[0] from its parent at level 1, and the top row ends the walk. A row 0 among 2
  // siblings gives 0 + 1 < 2, so true.
  std::vector<bool> flags(static_cast<std::size_t>(node(index).level));
  // Walks up from the row itself; the top row's own flag is not kept.
  for (std::int32_t at = static_cast<std::int32_t>(index.internalId()); at >= 0;) {
    const Node& n = nodes_[static_cast<std::size_t>(at)];
    if (n.level == 0) break;
    flags[static_cast<std::size_t>(n.level - 1)] = n.row + 1 < siblingCount(n);
    at = n.parent;
  }
  return flags;
}

const std::vector<std::int32_t>& ItemLineModel::childrenOf(std::int32_t at) const {
  // No reference to this node is held across the function: the push_back below may move the whole
  // vector. Hence the repeated lookups here and the fresh one at the end.
  if (nodes_[static_cast<std::size_t>(at)].childrenMade) return nodes_[static_cast<std::size_t>(at)].children;
  const std::uint32_t position = nodes_[static_cast<std::size_t>(at)].position;
  const std::int32_t level = nodes_[static_cast<std::size_t>(at)].level;
  const ItemRow& parentRow = listing_->row(position);
  std::vector<std::uint32_t> positions;
  if (expandableRow(parentRow)) positions = parentRow.children;
  if (!parentRow.isVaultRoot()) {
    // Each title's key is worked out once instead of at every comparison. The stable sort leaves
    // children with equal keys in the listing's order.
    std::vector<std::pair<std::u16string, std::uint32_t>> keyed;
    keyed.reserve(positions.size());
    for (const std::uint32_t p : positions) keyed.emplace_back(utils::lowerCaseSortKey(listing_->row(p).title), p);
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (std::size_t i = 0; i < keyed.size(); ++i) positions[i] = keyed[i].second;
  }
  std::vector<std::int32_t> ids;
  ids.reserve(positions.size());
  for (std::size_t i = 0; i < positions.size(); ++i) {
    ids.push_back(static_cast<std::int32_t>(nodes_.size()));
    nodes_.push_back({positions[i], at, static_cast<std::int32_t>(i), level + 1, false, {}});
  }
  Node& made = nodes_[static_cast<std::size_t>(at)];
  made.children = std::move(ids);
  made.childrenMade = true;
  return made.children;
}

QModelIndex ItemLineModel::topRowOf(const VaultItem& address) const {
  if (listing_ == nullptr) return {};
  for (std::size_t i = 0; i < listing_->top.size(); ++i) {
    const ItemRow& r = listing_->row(listing_->top[i]);
    // An address without an item id counts as id 0, which is how a vault root is looked up.
    if (r.itemId() == address.itemId.value_or(0) && r.address.vaultIdHash == address.vaultIdHash)
      return createIndex(static_cast<int>(i), 0, static_cast<quintptr>(i));
  }
  return {};
}

QModelIndex ItemLineModel::childRowOf(const QModelIndex& parent, std::int64_t itemId) const {
  if (!parent.isValid()) return {};
  // This makes the child nodes if need be, so a row can be found before a view has asked for it.
  const std::vector<std::int32_t> children = childrenOf(static_cast<std::int32_t>(parent.internalId()));
  for (const std::int32_t child : children) {
    const Node& n = nodes_[static_cast<std::size_t>(child)];
    if (listing_->row(n.position).itemId() == itemId) return createIndex(n.row, 0, static_cast<quintptr>(child));
  }
  return {};
}

QModelIndex ItemLineModel::rowOf(const VaultItem& address, const std::vector<std::int64_t>& ancestors) const {
  if (type_ != ItemLineWidgetType::forTree && type_ != ItemLineWidgetType::forSelectDialog) return topRowOf(address);
  QModelIndex at = topRowOf({0, address.vaultIdHash});
  const std::int64_t itemId = address.itemId.value_or(0);
  if (!at.isValid() || itemId == 0) return at;
  // With ancestors {3, 5, 0} and item 7 the walk goes from the vault root to 5, to 3 and then to
  // 7. The 0 is skipped because the walk already stands on the root; a missing step makes the
  // result invalid.
  for (auto it = ancestors.rbegin(); it != ancestors.rend() && at.isValid(); ++it) {
    if (*it != 0) at = childRowOf(at, *it);
  }
  return at.isValid() ? childRowOf(at, itemId) : QModelIndex();
}

QModelIndex ItemLineModel::index(int row, int column, const QModelIndex& parent) const {
  if (listing_ == nullptr || column != 0 || row < 0) return {};
  if (!parent.isValid()) {
    if (static_cast<std::size_t>(row) >= listing_->top.size()) return {};
    return createIndex(row, 0, static_cast<quintptr>(row));
  }
  const std::vector<std::int32_t>& children = childrenOf(static_cast<std::int32_t>(parent.internalId()));
  if (static_cast<std::size_t>(row) >= children.size()) return {};
  return createIndex(row, 0, static_cast<quintptr>(children[static_cast<std::size_t>(row)]));
}

QModelIndex ItemLineModel::parent(const QModelIndex& index) const {
  if (!index.isValid()) return {};
  const std::int32_t parent = node(index).parent;
  if (parent < 0) return {};
  return createIndex(nodes_[static_cast<std::size_t>(parent)].row, 0, static_cast<quintptr>(parent));
}

int ItemLineModel::rowCount(const QModelIndex& parent) const {
  // By Qt's convention only column 0 has children.
  if (listing_ == nullptr || parent.column() > 0) return 0;
  if (!parent.isValid()) return static_cast<int>(listing_->top.size());
  const ItemRow& r = row(parent);
  // Counted from the listing without making nodes. It must agree with childrenOf, which makes one
  // node per child of an expandable row and none for other rows.
  return expandableRow(r) ? static_cast<int>(r.children.size()) : 0;
}

int ItemLineModel::columnCount(const QModelIndex&) const { return 1; }

bool ItemLineModel::hasChildren(const QModelIndex& parent) const {
  if (!parent.isValid()) return listing_ != nullptr && !listing_->top.empty();
  return hasChildRows(parent);
}

QVariant ItemLineModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || listing_ == nullptr) return {};
  if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole) return shownTitle(index);
  return {};
}

QString ItemLineModel::shownTitle(const QModelIndex& index) const {
  const ItemRow& shown = row(index);
  if (shown.kind != ItemRow::Kind::item) return QString::fromStdString(shown.title);
  // QObject::parent is spelled out because the parent(index) override hides it. The cast gives
  // null when the model's parent is not a widget.
  return shownItemTitle(shown.itemId(), shown.title,
                        appTextsOrEnglish(qobject_cast<const QWidget*>(QObject::parent())));
}

}  // namespace ostrel

#include "moc_item_line_model.cpp"
