#pragma once

#include <QPersistentModelIndex>
#include <QStyleOptionViewItem>
#include <QTreeView>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <tuple>
#include <unordered_map>
#include <unordered_set>

#include "app/main_screen/expansion_toggle.h"
#include "app/main_screen/item_line_model.h"
#include "app/main_screen/item_line_widget.h"

class QVariantAnimation;

namespace ostrel {

class Clock;
class OpenVaultList;
class SelectedItemNotifier;

// A list of tree rows of one context over a listing snapshot. It keeps each
// row's state (selected, open, last tap) while the row is built, also across
// new listings, and answers clicks as the rows' rules say: the whole row is
// the header of its expandable tile, a second tap within 500 ms opens, a
// right click asks for the row's menu.
class ItemLinesView : public QTreeView {
  Q_OBJECT
 public:
  static constexpr std::int64_t kDoubleTapMs = 500;
  static constexpr int kHoverFadeMs = 150;

  enum class MenuKind { item, itemWithShowInItems, vault, tag };
  struct Actions {
    std::function<void(const VaultItem& item)> select;
    std::function<void(const VaultItem& item)> open;
    // The main screen remembers the search text; rows of a search only.
    std::function<void()> searchResultChosen;
    // Opens a row's menu at a global position; without it rows have no menu.
    std::function<void(MenuKind kind, const VaultItem& item, const QPoint& globalPos)> menu;
  };

  ItemLinesView(ItemLineWidgetType type, SelectedItemNotifier& selection, const OpenVaultList& openVaults,
                const Clock& clock, Actions actions, QWidget* parent = nullptr);
  ~ItemLinesView() override;

  ItemLineWidgetType type() const { return model_->type(); }
  ItemLineModel* lineModel() const { return model_; }
  ItemLineWidget* rowDelegate() const { return delegate_; }
  // New rows; rows that stay keep their state, new ones start as first shown.
  // A new context starts every row afresh.
  void setListing(std::shared_ptr<const ItemListing> listing, std::optional<ItemLineWidgetType> type = std::nullopt);
  void setActions(Actions actions) { actions_ = std::move(actions); }

  // Row state and queries.
  bool isRowSelected(const QModelIndex& index) const;
  bool isOpenable(const QModelIndex& index) const;
  std::optional<MenuKind> menuKind(const QModelIndex& index) const;
  // The row is laid out: every row above it is open.
  bool isRowBuilt(const QModelIndex& index) const;
  // The built row of an address (through its ancestors in tree mode).
  QModelIndex builtRowOf(const VaultItem& address) const;
  // The top of a built row in the list's content, else none.
  std::optional<int> rowContentTop(const QModelIndex& index) const;
  // The height of the list's rows, without the free space after them.
  int contentHeight() const;

  int scrollOffset() const;
  int maxScrollOffset() const;
  // Free space after the last row.
  void setBottomSpace(int px);

  // What a click, a double click of the dialog context and a right click do.
  void tapRow(const QModelIndex& index);
  void doubleTapRow(const QModelIndex& index);
  void secondaryTapRow(const QModelIndex& index, const QPoint& globalPos);

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void changeEvent(QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void updateGeometries() override;
  void initViewItemOption(QStyleOptionViewItem* option) const override;
  void drawBranches(QPainter*, const QRect&, const QModelIndex&) const override {}

 private:
  // A row's identity across listings; an item under a tag is told apart by its tag.
  using RowKey = std::tuple<std::int64_t, std::int64_t, std::int64_t>;
  struct RowKeyHash {
    std::size_t operator()(const RowKey& key) const noexcept;
  };
  using RowKeys = std::unordered_set<RowKey, RowKeyHash>;
  RowKey keyOf(const QModelIndex& index) const;
  bool isFlat() const;
  bool startsExpanded(const QModelIndex& index) const;
  // The row as the header of its expandable tile, by the tile's rule.
  ExpansionRule expansionRule(const QPersistentModelIndex& row);
  ExpansionHolder expansionHolder(const QPersistentModelIndex& row);
  void onTap(const QModelIndex& index);
  void onSelectedItemChanged();
  void onRowExpanded(const QModelIndex& index);
  void onRowCollapsed(const QModelIndex& index);
  void restoreRows(const QModelIndex& parent, const RowKeys& known, const RowKeys& expanded);
  // The rows with child rows that are built, and those of them that are open.
  void collectRows(const QModelIndex& parent, RowKeys& built, RowKeys& expanded) const;
  bool isRowKeyBuilt(const RowKey& key) const;
  void setHovered(const QModelIndex& index);
  ItemLineWidget::RowState stateOf(const QModelIndex& index) const;

  SelectedItemNotifier& selection_;
  const Clock& clock_;
  Actions actions_;
  ItemLineModel* model_;
  ItemLineWidget* delegate_;
  // The last selection that was set: clearing it leaves the rows as they are.
  std::optional<std::pair<std::int64_t, std::int64_t>> shownSelection_;
  std::unordered_map<RowKey, std::int64_t, RowKeyHash> lastTaps_;
  bool restoring_ = false;
  int bottomSpace_ = 0;
  // While the view lays its rows out it sizes every row after a new listing,
  // each through a style option made from the view's state, which costs more
  // than the row's size. Nothing changes that state within the pass, so the
  // option is made once a pass.
  bool sizingRows_ = false;
  mutable std::optional<QStyleOptionViewItem> sizingOption_;
  QPersistentModelIndex pressed_;
  QPersistentModelIndex hovered_;
  QPersistentModelIndex unhovered_;
  qreal hoverIn_ = 0;
  qreal hoverOut_ = 0;
  QVariantAnimation* hoverAnimation_;
};

}  // namespace ostrel
