/*
 * Shows ItemLineModel rows in a QTreeView, drawn by ItemLineWidget, and turns mouse input into the
 * owner's actions. A press and a release on one row make a tap; tapRow sends it through the
 * expansion rule where rows can open, and onTap then chooses between select and open. The
 * selection is not set here: it comes back through SelectedItemNotifier, and onSelectedItemChanged
 * repaints and opens the rows above it. Indexes do not outlive a new listing, so setListing
 * carries the open rows and tap times over by RowKey.
 */
#include "app/main_screen/item_lines_view.h"

#include <QEasingCurve>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QScopedValueRollback>
#include <QScrollBar>
#include <QVariantAnimation>
#include <algorithm>

#include "app/main_screen/selected_item_notifier.h"
#include "app/ui/widgets/ostrel_styles.h"
#include "core/utils/clock.h"
#include "core/vault/vault_document.h"
#include "core/vault/vault_list.h"

namespace ostrel {
namespace {

bool isBinRow(const ItemRow& row) { return row.kind == ItemRow::Kind::item && row.itemId() == doc::kBinItemId; }

}  // namespace

// The base view's own selection, expansion on click, indentation and focus are switched off, since
// the mouse handlers and the delegate take their place. A selection that exists already is adopted
// for drawing; the rows above it open when a listing arrives, through startsExpanded.
ItemLinesView::ItemLinesView(ItemLineWidgetType type, SelectedItemNotifier& selection, const OpenVaultList& openVaults,
                             const Clock& clock, Actions actions, QWidget* parent)
    : QTreeView(parent),
      selection_(selection),
      clock_(clock),
      actions_(std::move(actions)),
      model_(new ItemLineModel(type, this)),
      delegate_(new ItemLineWidget(
          openVaults, [this](const QModelIndex& index) { return stateOf(index); }, this)),
      hoverAnimation_(new QVariantAnimation(this)) {
  setModel(model_);
  setItemDelegate(delegate_);
  setHeaderHidden(true);
  // The rows draw their own guides and chevrons and take every click.
  setIndentation(0);
  setRootIsDecorated(false);
  setItemsExpandable(false);
  setExpandsOnDoubleClick(false);
  setSelectionMode(QAbstractItemView::NoSelection);
  setFocusPolicy(Qt::NoFocus);
  setFrameShape(QFrame::NoFrame);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setMouseTracking(true);
  setAnimated(true);
  verticalScrollBar()->setSingleStep(24);
  verticalScrollBar()->setStyleSheet(thinVerticalScrollBarStyle());

  hoverAnimation_->setDuration(kHoverFadeMs);
  hoverAnimation_->setStartValue(0.0);
  hoverAnimation_->setEndValue(1.0);
  connect(hoverAnimation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
    hoverIn_ = value.toReal();
    // One animation drives both fades: the row entered gains exactly the shading that the row left
    // loses.
    hoverOut_ = 1 - hoverIn_;
    viewport()->update();
  });
  connect(this, &QTreeView::expanded, this, [this](const QModelIndex& index) { onRowExpanded(index); });
  connect(this, &QTreeView::collapsed, this, [this](const QModelIndex& index) { onRowCollapsed(index); });
  connect(&selection_, &SelectedItemNotifier::changed, this, [this] { onSelectedItemChanged(); });
  if (selection_.vaultIdHash() != VaultItem::kNoVault)
    shownSelection_ = std::pair(selection_.itemId(), selection_.vaultIdHash());
}

// Stopped while the view's members still exist, because each step writes to them and repaints the
// viewport.
ItemLinesView::~ItemLinesView() { hoverAnimation_->stop(); }

// The parts are mixed in one after the other, so the same numbers in another order generally hash
// differently.
std::size_t ItemLinesView::RowKeyHash::operator()(const RowKey& key) const noexcept {
  const auto [item, vault, tag] = key;
  std::size_t h = std::hash<std::int64_t>{}(item);
  h ^= std::hash<std::int64_t>{}(vault) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
  h ^= std::hash<std::int64_t>{}(tag) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
  return h;
}

// In the tag list an item can stand under several tags, so the tag above it is part of its key.
// Elsewhere, and for top rows, that part is 0: item and vault are enough.
ItemLinesView::RowKey ItemLinesView::keyOf(const QModelIndex& index) const {
  const ItemRow& row = model_->row(index);
  std::int64_t tag = 0;
  if (type() == ItemLineWidgetType::forTagList) {
    const QModelIndex parent = index.parent();
    if (parent.isValid()) tag = model_->row(parent).itemId();
  }
  return {row.itemId(), row.address.vaultIdHash, tag};
}

bool ItemLinesView::isFlat() const {
  return type() == ItemLineWidgetType::forTreeInSearchMode || type() == ItemLineWidgetType::forPinnedList;
}

void ItemLinesView::setListing(std::shared_ptr<const ItemListing> listing, std::optional<ItemLineWidgetType> type) {
  // The loader hands over its lists one by one: the others are the same.
  if (listing == model_->listing() && (!type || *type == model_->type())) return;
  RowKeys built;
  RowKeys expanded;
  if (type && *type != model_->type()) {
    // Rows of another context are other rows: nothing carries over.
    auto* old = model_;
    model_ = new ItemLineModel(*type, this);
    setModel(model_);
    // Deleted only once the view has the new model and control is back in the event loop.
    old->deleteLater();
    lastTaps_.clear();
  } else {
    // Must come before the reset, which discards both the indexes and the view's record of open
    // rows.
    collectRows({}, built, expanded);
  }
  setHovered({});
  // Heights are stored by node id, and the new listing gives the same ids to other rows.
  delegate_->clearCache();
  // While set, onRowExpanded does nothing: restoreRows decides for each row itself. Otherwise
  // opening a parent would also open a child the user had closed, if startsExpanded says yes to
  // it.
  restoring_ = true;
  model_->setListing(std::move(listing));
  restoreRows({}, built, expanded);
  restoring_ = false;
  // Tap times of rows that are gone go with them.
  std::erase_if(lastTaps_, [&](const auto& entry) { return !isRowKeyBuilt(entry.first); });
}

// An item under a tag counts only while that tag's row is open and still holds it; any other key
// is looked up among the built rows.
bool ItemLinesView::isRowKeyBuilt(const RowKey& key) const {
  const auto [item, vault, tag] = key;
  if (tag != 0) {
    const QModelIndex parent = model_->topRowOf({tag, VaultItem::kTagVault});
    return parent.isValid() && isExpanded(parent) && model_->childRowOf(parent, item).isValid();
  }
  return builtRowOf({item, vault}).isValid();
}

// Goes down only through open rows. What lies under a closed row is not recorded, so it later
// counts as new.
void ItemLinesView::collectRows(const QModelIndex& parent, RowKeys& built, RowKeys& expanded) const {
  if (model_->listing() == nullptr) return;
  const int count = model_->rowCount(parent);
  for (int i = 0; i < count; ++i) {
    const QModelIndex child = model_->index(i, 0, parent);
    // Only rows that can open have a state worth keeping.
    if (!model_->hasChildRows(child)) continue;
    const RowKey key = keyOf(child);
    built.insert(key);
    if (isExpanded(child)) {
      expanded.insert(key);
      collectRows(child, built, expanded);
    }
  }
}

void ItemLinesView::restoreRows(const QModelIndex& parent, const RowKeys& known, const RowKeys& expanded) {
  const int count = model_->rowCount(parent);
  for (int i = 0; i < count; ++i) {
    const QModelIndex child = model_->index(i, 0, parent);
    if (!model_->hasChildRows(child)) continue;
    const RowKey key = keyOf(child);
    // A row seen before keeps its state, so a vault root the user closed stays closed, while the
    // root of a vault just added opens.
    const bool open = known.contains(key) ? expanded.contains(key) : startsExpanded(child);
    if (!open) continue;
    expand(child);
    restoreRows(child, known, expanded);
  }
}

// Decides for rows with no remembered state: vault roots open, and others as the selection answers
// for the row's id and vault.
bool ItemLinesView::startsExpanded(const QModelIndex& index) const {
  const ItemRow& row = model_->row(index);
  if (row.isVaultRoot()) return true;
  return selection_.isChildOf(row.itemId(), row.address.vaultIdHash);
}

void ItemLinesView::onRowExpanded(const QModelIndex& index) {
  if (restoring_) return;
  // The child rows are built now, each in its first-shown state.
  const int count = model_->rowCount(index);
  // expand emits the expanded signal again, so this handler runs for each child it opens and works
  // its way down level by level.
  for (int i = 0; i < count; ++i) {
    const QModelIndex child = model_->index(i, 0, index);
    if (model_->hasChildRows(child) && startsExpanded(child)) expand(child);
  }
}

// Collapsing a child comes back here through the collapsed signal and so clears the whole open
// branch. With the tap times erased, a click after reopening is not taken for the second of a
// pair.
void ItemLinesView::onRowCollapsed(const QModelIndex& index) {
  // A closed row drops its child rows: opened again, they start afresh.
  const int count = model_->rowCount(index);
  for (int i = 0; i < count; ++i) {
    const QModelIndex child = model_->index(i, 0, index);
    lastTaps_.erase(keyOf(child));
    if (isExpanded(child)) collapse(child);
  }
}

// Compares with shownSelection_ and not with the notifier, so the last row stays marked while the
// notifier has no vault. In the tag list an item can be marked under several tags at once.
bool ItemLinesView::isRowSelected(const QModelIndex& index) const {
  if (!shownSelection_ || !index.isValid()) return false;
  const ItemRow& row = model_->row(index);
  return row.itemId() == shownSelection_->first && row.address.vaultIdHash == shownSelection_->second;
}

bool ItemLinesView::isOpenable(const QModelIndex& index) const {
  const ItemRow& row = model_->row(index);
  return !row.isVaultRoot() && !row.isTag();
}

// Without a value the row has no menu, and a right click then does not select it either. That
// holds for the Bin and for all rows of the select dialog; a vault root has a menu only in the
// tree.
std::optional<ItemLinesView::MenuKind> ItemLinesView::menuKind(const QModelIndex& index) const {
  const ItemRow& row = model_->row(index);
  const bool itemMenu = !row.isVaultRoot() && !row.isTag() && !isBinRow(row);
  switch (type()) {
    case ItemLineWidgetType::forTree:
      if (row.isVaultRoot()) return MenuKind::vault;
      return itemMenu ? std::optional(MenuKind::item) : std::nullopt;
    case ItemLineWidgetType::forTreeInSearchMode:
      return itemMenu ? std::optional(MenuKind::item) : std::nullopt;
    case ItemLineWidgetType::forPinnedList:
      return itemMenu ? std::optional(MenuKind::itemWithShowInItems) : std::nullopt;
    case ItemLineWidgetType::forTagList:
      if (row.isTag()) return MenuKind::tag;
      return itemMenu ? std::optional(MenuKind::itemWithShowInItems) : std::nullopt;
    case ItemLineWidgetType::forSelectDialog:
      return std::nullopt;
  }
  return std::nullopt;
}

// Built means that every row above is open; whether the row itself is open does not matter.
bool ItemLinesView::isRowBuilt(const QModelIndex& index) const {
  if (!index.isValid()) return false;
  for (QModelIndex at = index.parent(); at.isValid(); at = at.parent())
    if (!isExpanded(at)) return false;
  return true;
}

QModelIndex ItemLinesView::builtRowOf(const VaultItem& address) const {
  if (model_->listing() == nullptr) return {};
  const std::int64_t itemId = address.itemId.value_or(0);
  if (selection_.itemId() == itemId && selection_.vaultIdHash() == address.vaultIdHash && selection_.ancestors()) {
    // The selection's path is known: no need to look through the rows.
    const QModelIndex index = model_->rowOf(address, *selection_.ancestors());
    if (index.isValid() && isRowBuilt(index)) return index;
  }
  // Searches through open rows only, with a stack of parents still to visit. All children of one
  // parent are compared before any of their own children, and the first match is returned.
  std::vector<QModelIndex> pending{QModelIndex()};
  while (!pending.empty()) {
    const QModelIndex parent = pending.back();
    pending.pop_back();
    const int count = model_->rowCount(parent);
    for (int i = 0; i < count; ++i) {
      const QModelIndex child = model_->index(i, 0, parent);
      const ItemRow& row = model_->row(child);
      if (row.itemId() == itemId && row.address.vaultIdHash == address.vaultIdHash) return child;
      if (isExpanded(child)) pending.push_back(child);
    }
  }
  return {};
}

std::optional<int> ItemLinesView::rowContentTop(const QModelIndex& index) const {
  if (!isRowBuilt(index)) return std::nullopt;
  const QRect rect = visualRect(index);
  if (!rect.isValid()) return std::nullopt;
  // visualRect counts from the viewport's top, so the scroll offset is added: a row at -30 in a
  // view scrolled by 100 lies at 70 in the content.
  const int top = rect.top() + verticalOffset();
  if (top < 0) return std::nullopt;
  return top;
}

// Summed from the rows' own heights: asking the view where the last row
// ends makes it size every row through a full style option each, some 30 ms
// at 40,000 rows after every new listing. Rows are never hidden, and one
// column's row is as high as its delegate says.
int ItemLinesView::contentHeight() const {
  // The option has no rectangle, so sizeHint falls back to a fixed width; only the height is used.
  const QStyleOptionViewItem option;
  // The lambda is handed itself as an argument because it cannot call itself by name.
  const auto rowsHeight = [&](const auto& self, const QModelIndex& parent) -> int {
    int height = 0;
    const int count = model_->rowCount(parent);
    for (int i = 0; i < count; ++i) {
      const QModelIndex row = model_->index(i, 0, parent);
      height += delegate_->sizeHint(option, row).height();
      if (model_->hasChildRows(row) && isExpanded(row)) height += self(self, row);
    }
    return height;
  };
  return rowsHeight(rowsHeight, {});
}

int ItemLinesView::scrollOffset() const { return verticalScrollBar()->value(); }

int ItemLinesView::maxScrollOffset() const { return verticalScrollBar()->maximum(); }

void ItemLinesView::setBottomSpace(int px) {
  bottomSpace_ = px;
  updateGeometries();
}

// The base class sizes rows during its pass and may get here again meanwhile. Only the outermost
// call discards the shared option, and the rollback ends the sizing state when that pass is over.
void ItemLinesView::updateGeometries() {
  if (sizingRows_) {
    QTreeView::updateGeometries();
  } else {
    sizingOption_.reset();  // made again for each pass
    const QScopedValueRollback sizing(sizingRows_, true);
    QTreeView::updateGeometries();
  }
  if (bottomSpace_ <= 0) return;
  // The base class has set a range without the extra space, so this one must come after it.
  // Content of 1000, a space of 80 and a viewport of 600 give a maximum of 480; content that fits
  // gives 0.
  const int maximum = std::max(0, contentHeight() + bottomSpace_ - viewport()->height());
  verticalScrollBar()->setRange(0, maximum);
  verticalScrollBar()->setPageStep(viewport()->height());
}

// During a sizing pass all rows get a copy of one option, filled by the base class on first use.
// That suffices because the delegate's height does not depend on the row's option.
void ItemLinesView::initViewItemOption(QStyleOptionViewItem* option) const {
  if (!sizingRows_) {
    QTreeView::initViewItemOption(option);
    return;
  }
  if (!sizingOption_) {
    sizingOption_.emplace();
    QTreeView::initViewItemOption(&*sizingOption_);
  }
  *option = *sizingOption_;
}

// The callbacks hold a persistent index, which turns invalid when a reset removes the row; the
// toggle is then refused instead of reaching another row.
ExpansionRule ItemLinesView::expansionRule(const QPersistentModelIndex& row) {
  ExpansionRule rule;
  // The selection is read before onHeaderTap changes it. So a first click on an open, unselected
  // row only selects it, and the next click finds it selected and closes it.
  rule.mayToggle = [this, row](bool expanded) {
    return row.isValid() && treeRowMayToggle(expanded, isRowSelected(row), model_->hasChildRows(row));
  };
  // No onExpansionChanged: the chevron and guides are drawn from the view's own state.
  rule.onHeaderTap = [this, row] { onTap(row); };
  return rule;
}

ExpansionHolder ItemLinesView::expansionHolder(const QPersistentModelIndex& row) {
  return {
      .expanded = [this, row] { return isExpanded(row); },
      .setExpanded = [this, row](bool expanded) { setExpanded(row, expanded); },
      .alive = [row] { return row.isValid(); },
  };
}

// Flat rows have nothing to open and go straight to onTap. For the others onTap runs as the rule's
// onHeaderTap, and is left out if the row has gone during the attempt.
void ItemLinesView::tapRow(const QModelIndex& index) {
  if (!index.isValid()) return;
  if (!isFlat()) {
    // The row is the header of its tile: the toggle attempt comes first.
    const QPersistentModelIndex row(index);
    tapExpansionHeader(expansionRule(row), expansionHolder(row));
    return;
  }
  onTap(index);
}

void ItemLinesView::onTap(const QModelIndex& index) {
  // Everything is read before any action: an action may replace the rows.
  const ItemRow& row = model_->row(index);
  const VaultItem address{row.itemId(), row.address.vaultIdHash};
  const bool selected = isRowSelected(index);
  const bool openable = isOpenable(index);
  const RowKey key = keyOf(index);
  const auto actions = actions_;
  if (type() == ItemLineWidgetType::forTreeInSearchMode && actions.searchResultChosen) actions.searchResultChosen();
  // In the dialog a tap only selects and no tap time is kept; opening there is left to
  // doubleTapRow.
  if (type() == ItemLineWidgetType::forSelectDialog) {
    if (!selected && actions.select) actions.select(address);
    return;
  }
  const std::int64_t now = clock_.monotonicMs();
  // The window runs from the first tap, since the second does not store its time. A quick second
  // tap does not select again, and on a vault root or a tag it does nothing more here.
  if (const auto last = lastTaps_.find(key); last != lastTaps_.end() && now - last->second < kDoubleTapMs) {
    if (openable && actions.open) actions.open(address);
    return;
  }
  // Stored before select is called, as that may replace the listing and with it the set of tap
  // times to keep.
  lastTaps_[key] = now;
  if (!selected && actions.select) actions.select(address);
}

// Limited to the dialog: elsewhere onTap finds the double tap by time, and acting here too would
// open the item twice.
void ItemLinesView::doubleTapRow(const QModelIndex& index) {
  if (type() != ItemLineWidgetType::forSelectDialog || !index.isValid() || !isOpenable(index)) return;
  const ItemRow& row = model_->row(index);
  if (actions_.open) actions_.open({row.itemId(), row.address.vaultIdHash});
}

void ItemLinesView::secondaryTapRow(const QModelIndex& index, const QPoint& globalPos) {
  if (!index.isValid() || !actions_.menu) return;
  const std::optional<MenuKind> kind = menuKind(index);
  if (!kind) return;
  const ItemRow& row = model_->row(index);
  // Taken by value before the callbacks: select may replace the listing that row refers to, and
  // the menu still needs the address.
  const VaultItem address{row.itemId(), row.address.vaultIdHash};
  const bool selected = isRowSelected(index);
  const auto actions = actions_;
  if (type() == ItemLineWidgetType::forTreeInSearchMode && actions.searchResultChosen) actions.searchResultChosen();
  // Selecting comes first, so the menu opens on the row already selected.
  if (!selected && actions.select) actions.select(address);
  actions.menu(*kind, address, globalPos);
}

void ItemLinesView::onSelectedItemChanged() {
  // With no vault in the notifier the previous mark is left as it is.
  if (selection_.vaultIdHash() != VaultItem::kNoVault)
    shownSelection_ = std::pair(selection_.itemId(), selection_.vaultIdHash());
  viewport()->update();
  if (model_->listing() == nullptr || selection_.vaultIdHash() == VaultItem::kNoVault) return;
  const VaultItem selected{selection_.itemId(), selection_.vaultIdHash()};
  if (type() == ItemLineWidgetType::forTagList) {
    // A selected tag opens its row.
    const QModelIndex tag = model_->topRowOf(selected);
    if (tag.isValid() && model_->row(tag).isTag()) expandFromOutside(expansionRule(tag), expansionHolder(tag));
    return;
  }
  if (isFlat() || !selection_.ancestors()) return;
  // Every built row above the selection opens; the rows it then builds open
  // in turn, down to the selection.
  QModelIndex at = model_->topRowOf({0, selected.vaultIdHash});
  const std::vector<std::int64_t>& ancestors = *selection_.ancestors();
  // The list starts with the nearest ancestor, so it is walked from its end. With {8, 4, 0} the
  // vault root opens first, then 4, then 8; the selected row itself is not opened. The walk stops
  // at the first row that is missing or not built.
  for (auto it = ancestors.rbegin(); it != ancestors.rend() && at.isValid(); ++it) {
    if (*it != 0) at = model_->childRowOf(at, *it);
    if (!at.isValid() || !isRowBuilt(at)) return;
    expandFromOutside(expansionRule(at), expansionHolder(at));
  }
}

void ItemLinesView::setHovered(const QModelIndex& index) {
  // Mouse moves within one row end here; otherwise each of them would restart the fade.
  if (QPersistentModelIndex(index) == hovered_) return;
  hoverAnimation_->stop();
  // Only the row just left fades out; one still fading from before loses its shading at once.
  unhovered_ = hovered_;
  hovered_ = index;
  hoverIn_ = 0;
  hoverOut_ = 1;
  // In the other contexts the animation stays off, and stateOf reports no shading.
  if (isFlat()) hoverAnimation_->start();
  viewport()->update();
}

ItemLineWidget::RowState ItemLinesView::stateOf(const QModelIndex& index) const {
  ItemLineWidget::RowState state;
  state.selected = isRowSelected(index);
  state.expanded = isExpanded(index);
  if (isFlat()) {
    if (index == hovered_)
      state.hover = hoverIn_;
    else if (index == unhovered_)
      state.hover = hoverOut_;
  }
  return state;
}

// A left press only remembers the row, while a right press acts at once. The base class is not
// called, so its own click handling stays out of the way.
void ItemLinesView::mousePressEvent(QMouseEvent* event) {
  const QModelIndex index = indexAt(event->position().toPoint());
  if (event->button() == Qt::LeftButton) {
    pressed_ = index;
  } else if (event->button() == Qt::RightButton) {
    secondaryTapRow(index, event->globalPosition().toPoint());
  }
  event->accept();
}

void ItemLinesView::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) {
    const QModelIndex index = indexAt(event->position().toPoint());
    // A release over another row is no tap, nor is one after a reset, which makes the remembered
    // index invalid.
    const bool tap = pressed_.isValid() && index == pressed_;
    // Cleared before tapRow, whose actions may replace the rows.
    pressed_ = QPersistentModelIndex();
    if (tap) tapRow(index);
  }
  event->accept();
}

// Qt sends this event in place of the second press, so the row is remembered here and the release
// that follows completes the second tap.
void ItemLinesView::mouseDoubleClickEvent(QMouseEvent* event) {
  // The second click of a double click is a tap of its own: the rows decide
  // by the time between taps. The dialog context also sees the double tap.
  mousePressEvent(event);
  if (event->button() == Qt::LeftButton) doubleTapRow(indexAt(event->position().toPoint()));
}

void ItemLinesView::mouseMoveEvent(QMouseEvent* event) {
  setHovered(indexAt(event->position().toPoint()));
  event->accept();
}

// The Bin's name and the paths through it follow the window's language.
void ItemLinesView::changeEvent(QEvent* event) {
  if (event->type() == QEvent::LanguageChange) {
    delegate_->clearCache();
    viewport()->update();
  }
  QTreeView::changeEvent(event);
}

void ItemLinesView::leaveEvent(QEvent* event) {
  setHovered({});
  QTreeView::leaveEvent(event);
}

// An ignored key event is passed on to the parent widget.
void ItemLinesView::keyPressEvent(QKeyEvent* event) {
  // Typing belongs to the main screen's type-to-search, not to the list.
  event->ignore();
}

}  // namespace ostrel

#include "moc_item_lines_view.cpp"
