/*
 * Shows the open vaults' items in three tabs, the tree or its search results, the pinned items and
 * the tags, and carries the selection between them. New lists enter through setInputs and go to
 * three row views that share one selection for the widget's life. A tab switch has two phases, one
 * at its start and one when the tab bar's animation ends; work that needs the new page waits for
 * the second. Rows may not be laid out yet, so scrolling uses exact positions where it can, and
 * otherwise estimates and timed retries.
 */
#include "app/main_screen/items_tree.h"

#include <QCoro/QCoroTimer>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QStackedLayout>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <QVariantAnimation>
#include <chrono>
#include <cmath>
#include <string>

#include "app/app/app_services.h"
#include "app/controllers/controller_keys.h"
#include "app/l10n/app_localizations.h"
#include "app/main_screen/item_row_drag.h"
#include "app/main_screen/item_sections_breadcrumb.h"
#include "app/main_screen/items_tree_tab_bar.h"
#include "app/main_screen/scroll_to_item_section.h"
#include "app/ui/widgets/ostrel_option_card.h"
#include "app/ui/widgets/ostrel_styles.h"
#include "app/ui/widgets/texts_when_polished.h"
#include "core/log.h"
#include "core/vault/vault.h"
#include "core/vault/vault_document.h"

namespace ostrel {
namespace {

// Flutter's ease-in-out and ease-out-cubic, the curves the tree scrolls with.
QEasingCurve bezier(QPointF c1, QPointF c2) {
  // A spline easing curve starts at (0, 0) by itself and has to end at (1, 1), so callers give
  // only the two control points.
  QEasingCurve curve(QEasingCurve::BezierSpline);
  curve.addCubicBezierSegment(c1, c2, QPointF(1, 1));
  return curve;
}
QEasingCurve easeInOut() { return bezier({0.42, 0}, {0.58, 1}); }
QEasingCurve easeOutCubic() { return bezier({0.215, 0.61}, {0.355, 1}); }

// The top bar's surface with its bottom border.
class TreeTopBar : public QWidget {
 public:
  explicit TreeTopBar(QWidget* parent) : QWidget(parent) {
    setObjectName("treeTopBar");
    setFixedHeight(ItemsTree::kTopBarHeight);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    const auto scheme = style::ColorScheme::of(this);
    painter.fillRect(rect(), scheme.surface);
    // The border is the bottom pixel row inside the bar, so it adds nothing to the fixed height.
    painter.fillRect(QRect(0, height() - 1, width(), 1), style::withOpacity(scheme.outline, 0.5));
  }
};

QLabel* emptyTabMessage(const QString& name, QWidget* parent) {
  auto* label = new QLabel(parent);
  label->setObjectName(name);
  label->setAlignment(Qt::AlignCenter);
  label->setWordWrap(true);
  label->setTextFormat(Qt::PlainText);
  label->setContentsMargins(32, 0, 32, 0);
  style::applyText(label, style::font(16), style::withOpacity(style::ColorScheme::of(parent).onSurface, 0.6));
  return label;
}

// The list goes in first, so the stack shows it until refreshLists chooses between the two.
QStackedWidget* listOrMessage(ItemLinesView* list, QLabel* message, QWidget* parent) {
  auto* stack = new QStackedWidget(parent);
  stack->addWidget(list);
  stack->addWidget(message);
  return stack;
}

}  // namespace

ItemsTree::ItemsTree(const ItemsTreeInputs& inputs, QWidget* parent)
    : ItemsTreeWidget(parent),
      keys_(AppServices::of(parent).controllerKeys()),
      inputs_(inputs),
      shown_(new QStackedLayout(this)),
      nothing_(new QWidget(this)),
      tabs_(new QWidget(this)),
      tabBar_(new ItemsTreeTabBar([this](int tab) { switchToTab(tab); }, tabs_)),
      tabAnimation_(new QVariantAnimation(this)),
      pages_(new QStackedWidget(tabs_)) {
  setObjectName("itemsTree");
  AppServices& services = AppServices::of(parent);
  const OpenVaultList& openVaults = services.controller().openVaultList();
  const Clock& clock = services.clock();
  // Rows always answer to some selection; the main screen's when it gives one.
  if (inputs_.selection == nullptr) inputs_.selection = new SelectedItemNotifier(openVaults, this);
  // Kept apart from inputs_, which setInputs replaces as a whole while the rows stay bound to the
  // notifier they get below.
  rowsSelection_ = inputs_.selection;
  SelectedItemNotifier& selection = *inputs_.selection;

  // The actions look up inputs_.callbacks when they run instead of copying a callback here, so
  // callbacks replaced by setInputs take effect without new row views.
  ItemLinesView::Actions actions;
  actions.select = [this](const VaultItem& item) { selectWithoutScrolling(item); };
  actions.open = [this](const VaultItem& item) { onOpenItem(item); };
  actions.menu = [this](ItemLinesView::MenuKind kind, const VaultItem& item, const QPoint& globalPos) {
    showRowMenu(kind, item, globalPos);
  };
  // Only the Items tab's list has a search mode, so only its rows report a chosen result.
  ItemLinesView::Actions itemsActions = actions;
  itemsActions.searchResultChosen = [this] {
    if (inputs_.callbacks.onSearchResultChosen) inputs_.callbacks.onSearchResultChosen();
  };
  const auto itemsType = inputs_.searchMode ? ItemLineWidgetType::forTreeInSearchMode : ItemLineWidgetType::forTree;
  itemsList_ = new ItemLinesView(itemsType, selection, openVaults, clock, itemsActions, this);
  itemsList_->setObjectName("itemsTreeList");
  new ItemRowDragAndDrop(itemsList_, services.controller(), [this](const VaultItem& dragged, const VaultItem& target) {
    if (inputs_.callbacks.onItemMove) inputs_.callbacks.onItemMove(dragged, target);
  });
  itemsList_->setBottomSpace(kItemsBottomSpace);
  pinnedList_ = new ItemLinesView(ItemLineWidgetType::forPinnedList, selection, openVaults, clock, actions, this);
  pinnedList_->setObjectName("pinnedItemsList");
  pinnedList_->setBottomSpace(kListBottomSpace);
  tagsList_ = new ItemLinesView(ItemLineWidgetType::forTagList, selection, openVaults, clock, actions, this);
  tagsList_->setObjectName("itemsByTagsList");
  tagsList_->setBottomSpace(kListBottomSpace);

  noSearchMatch_ = emptyTabMessage("noItemsMatchYourSearch", this);
  noPinned_ = emptyTabMessage("noPinnedItems", this);
  noTags_ = emptyTabMessage("noTaggedItems", this);
  itemsStack_ = listOrMessage(itemsList_, noSearchMatch_, this);
  pinnedStack_ = listOrMessage(pinnedList_, noPinned_, this);
  tagsStack_ = listOrMessage(tagsList_, noTags_, this);

  auto* itemsPage = new QWidget(pages_);
  itemsPage->setObjectName("itemsTab");
  auto* itemsColumn = new QVBoxLayout(itemsPage);
  itemsColumn->setContentsMargins(0, 0, 0, 0);
  itemsColumn->setSpacing(0);
  topBar_ = new TreeTopBar(itemsPage);
  itemsColumn->addWidget(topBar_);
  itemsColumn->addWidget(itemsStack_, 1);
  // The pages are added in the order of the tab numbers, because switchToTab uses a tab's number
  // as the page index. The titles given to setTabs follow the same order.
  pages_->addWidget(itemsPage);
  pages_->addWidget(pinnedStack_);
  pages_->addWidget(tagsStack_);
  buildTopBar();

  auto* column = new QVBoxLayout(tabs_);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  column->addWidget(tabBar_);
  column->addWidget(pages_, 1);
  shown_->addWidget(nothing_);
  shown_->addWidget(tabs_);

  tabAnimation_->setDuration(kTabSwitchMs);
  tabAnimation_->setEasingCurve(easeInOut());
  connect(tabAnimation_, &QVariantAnimation::valueChanged, this,
          [this](const QVariant& value) { tabBar_->setPosition(value.toReal()); });
  // Qt emits finished when an animation reaches its end, not when stop() cuts it short. A switch
  // interrupted by another one therefore never settles, and currentTab_ here is the tab of the
  // switch started last.
  connect(tabAnimation_, &QVariantAnimation::finished, this, [this] { handleTabSelection(currentTab_, true); });

  applyTextsWhenPolished(this, [this](const AppLocalizations& texts) {
    tabBar_->setTabs(
        {{"account_tree", texts.treeTabItems()}, {"push_pin", texts.treeTabPinned()}, {"label", texts.treeTabTags()}});
    noSearchMatch_->setText(texts.noItemsMatchYourSearch());
    noPinned_->setText(texts.noPinnedItems());
    noTags_->setText(texts.noTaggedItems());
    if (collapseAll_ != nullptr) collapseAll_->setToolTip(texts.collapseAll());
  });

  // The first fill needs the views, the stacks and the top bar, so it comes after them. The tree
  // attaches to its key last, so whoever reaches it through the key finds it complete.
  refreshLists();
  keys_.itemsTreeKey()->attach(this);
}

ItemsTree::~ItemsTree() {
  // Stopped while the tab bar still exists, so no further animation step reaches it during
  // destruction.
  tabAnimation_->stop();
  keys_.itemsTreeKey()->detach(this);
}

void ItemsTree::buildTopBar() {
  auto* row = new QHBoxLayout(topBar_);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  rebuildBreadcrumb();
}

// Makes a new bar when the open vaults or their order differ from those the present bar was built
// for. Every refreshLists comes through here; the early return spares the rebuild and keeps the
// row's sideways scroll position while the vaults stay the same.
void ItemsTree::rebuildBreadcrumb() {
  const OpenVaultList& openVaults = AppServices::of(this).controller().openVaultList();
  std::vector<std::int64_t> hashes = openVaults.idHashes();
  if (breadcrumb_ != nullptr && hashes == breadcrumbVaults_) return;
  breadcrumbVaults_ = hashes;
  if (breadcrumb_ != nullptr) {
    // Hidden at once, since the new bar joins the same layout before the old one is deleted on a
    // later turn of the event loop. The old collapse-all button goes with its bar, and
    // collapseAll_ points to the new one by then.
    breadcrumb_->hide();
    breadcrumb_->deleteLater();
  }
  collapseAll_ = new OstrelSoftIconButton(
      "unfold_less",
      [this] {
        if (inputs_.callbacks.onCollapseAll) inputs_.callbacks.onCollapseAll();
      },
      appTextsOrEnglish(this).collapseAll(), 20, 13);
  collapseAll_->setObjectName("collapseAllIconButton");
  // The vaults' names only when there is more than one to choose between.
  std::vector<ItemSectionNavEntry> entries;
  // With a single vault open the bar has no entries and carries only the collapse-all button.
  if (hashes.size() > 1) {
    for (const std::int64_t hash : hashes)
      if (const Vault* vault = openVaults.byIdHash(hash))
        entries.push_back({QString::fromStdString(vault->name()), QString::number(hash)});
  }
  breadcrumb_ = new ItemSectionsBreadcrumbBar(
      std::move(entries),
      [this](int index) {
        if (index >= 0 && static_cast<std::size_t>(index) < breadcrumbVaults_.size())
          // Runs on by itself; nothing waits for it.
          static_cast<void>(scrollToVault(breadcrumbVaults_[static_cast<std::size_t>(index)]));
      },
      collapseAll_, topBar_, ItemSectionsBreadcrumbBar::Separator::dot);
  breadcrumb_->setObjectName("openVaultBreadcrumb");
  topBar_->layout()->addWidget(breadcrumb_);
}

void ItemsTree::setInputs(const ItemsTreeInputs& inputs) {
  inputs_ = inputs;
  // The rows listen to the selection they were made with.
  inputs_.selection = rowsSelection_;
  refreshLists();
}

void ItemsTree::refreshLists() {
  const OpenVaultList& openVaults = AppServices::of(this).controller().openVaultList();
  shown_->setCurrentWidget(openVaults.isEmpty() ? nothing_ : tabs_);
  const auto itemsType = inputs_.searchMode ? ItemLineWidgetType::forTreeInSearchMode : ItemLineWidgetType::forTree;
  itemsList_->setListing(inputs_.items, itemsType);
  pinnedList_->setListing(inputs_.pinned);
  tagsList_->setListing(inputs_.tags);
  topBar_->setVisible(!inputs_.searchMode);
  rebuildBreadcrumb();
  const auto empty = [](const std::shared_ptr<const ItemListing>& list) { return list == nullptr || list->empty(); };
  // Outside a search an empty items list still shows the tree view, not the message. The pinned
  // and tags tabs show their message whenever their list is null or empty. The casts give both
  // branches of each choice one pointer type.
  itemsStack_->setCurrentWidget(inputs_.searchMode && empty(inputs_.items) ? static_cast<QWidget*>(noSearchMatch_)
                                                                           : itemsList_);
  pinnedStack_->setCurrentWidget(empty(inputs_.pinned) ? static_cast<QWidget*>(noPinned_) : pinnedList_);
  tagsStack_->setCurrentWidget(empty(inputs_.tags) ? static_cast<QWidget*>(noTags_) : tagsList_);
}

// Runs a step after the given delay, unless the tree is hidden by then, in which case the step is
// dropped. The tree is the timer's context, so no step runs once it is destroyed. A newer step
// does not cancel an older one, so a step has to read the current state when it runs.
void ItemsTree::later(int ms, std::function<void()> step) {
  QTimer::singleShot(ms, this, [this, step = std::move(step)] {
    if (isVisible()) step();
  });
}

void ItemsTree::selectWithoutScrolling(const VaultItem& item) {
  // An item without an id is selected as id 0, which this class also uses to address a vault's
  // root row.
  inputs_.selection->update(item.itemId.value_or(0), item.vaultIdHash);
}

void ItemsTree::clearMainScreenSearch(bool restoreSelection) {
  // With no main screen attached to its key there is no search to clear, and the call does
  // nothing.
  if (MainScreenState* main = keys_.mainScreenKey()->currentState()) main->clearSearch(restoreSelection);
}

// ---- tabs ----

void ItemsTree::switchToTab(int tab) {
  if (tab < itemsTab || tab > tagsTab) return;
  // Choosing the current tab again does nothing once it has settled; during the animation it
  // starts the remaining way anew.
  if (tab == currentTab_ && tabAnimation_->state() != QAbstractAnimation::Running) return;
  // Read before the restart, so a switch begins where the last was cut off: stopped at 1.4, a
  // switch to tab 1 animates from 1.4 to 1.
  const qreal from = tabBar_->position();
  tabAnimation_->stop();
  currentTab_ = tab;
  // The page changes at once; only the tab bar's position is animated.
  pages_->setCurrentIndex(tab);
  handleTabSelection(tab, false);
  tabAnimation_->setStartValue(from);
  tabAnimation_->setEndValue(static_cast<qreal>(tab));
  tabAnimation_->start();
}

// Runs twice for a switch that reaches its end: unsettled at the start, settled after the
// animation. onTabChanged is called both times, so its receiver must accept the same tab twice.
void ItemsTree::handleTabSelection(int tab, bool settled) {
  if (!settled) {
    log::info("items tree", "switchToTab called with tabIndex: " + std::to_string(tab));
    if (inputs_.callbacks.onTabChanged) inputs_.callbacks.onTabChanged(tab);
    // Only the Items tab shows search results.
    if (tab == pinnedTab || tab == tagsTab) clearMainScreenSearch(!(tab == tagsTab && pendingTag_));
    return;
  }
  if (tab == tagsTab && pendingTag_) later(0, [this] { applyPendingTagSelection(); });
  // previousTab_ changes only on settling. Leaving Items for Tags and turning back before the
  // animation ends leaves it at Items, so the selection is not scrolled to a second time.
  if (tab == itemsTab && previousTab_ != itemsTab && inputs_.selection->vaultIdHash() != VaultItem::kNoVault) {
    later(0, [this] {
      const std::optional<VaultItem> selected = inputs_.selection->vaultItem();
      if (!selected) return;
      if (AppServices::of(this).controller().getItem(*selected)) {
        onSelectItem(*selected);
        // Repeats the scroll for rows laid out or moved since the first one. Starting at attempt 1
        // leaves it one retry fewer.
        later(kReselectScrollMs, [this, item = *selected] { scrollToItem(item, 1); });
      } else {
        scrollToItem(*selected, 0);
      }
    });
  }
  previousTab_ = tab;
  if (inputs_.callbacks.onTabChanged) inputs_.callbacks.onTabChanged(tab);
}

// ---- selecting and opening ----

void ItemsTree::onSelectItem(const VaultItem& item) {
  selectWithoutScrolling(item);
  scrollToItem(item, 0);
}

// The callback is reached only from the full tree in the Items tab. From another tab or from
// search results, the call selects the item and leads to that tree, and a further call is needed
// to open it. An item the controller does not find, and the bin, are ignored.
void ItemsTree::onOpenItem(const VaultItem& item) {
  const std::optional<ItemWrapper> found = AppServices::of(this).controller().getItemWrapper(item);
  if (!found || found->id() == doc::kBinItemId) return;
  if (currentTab_ != itemsTab) {
    // The Items tab selects it again and scrolls to it once it has settled.
    selectWithoutScrolling(item);
    switchToTab(itemsTab);
    return;
  }
  if (inputs_.searchMode) {
    // Ending the search selects it again in the full tree 500 ms later.
    selectWithoutScrolling(item);
    clearMainScreenSearch(true);
    return;
  }
  if (inputs_.callbacks.onOpenItem) inputs_.callbacks.onOpenItem(found->vaultItem());
}

void ItemsTree::showRowMenu(ItemLinesView::MenuKind kind, const VaultItem& item, const QPoint& globalPos) {
  AppServices& services = AppServices::of(this);
  ItemRowMenus* menus = services.itemRowMenus();
  if (menus == nullptr) return;
  switch (kind) {
    case ItemLinesView::MenuKind::item:
      menus->showItemMenu(this, globalPos, item, false);
      break;
    case ItemLinesView::MenuKind::itemWithShowInItems:
      menus->showItemMenu(this, globalPos, item, true);
      break;
    case ItemLinesView::MenuKind::vault:
      menus->showVaultMenu(this, globalPos, item);
      break;
    case ItemLinesView::MenuKind::tag:
      // The tag menu works with the title, so the tag is looked up first; when it is not found, no
      // menu appears.
      if (std::optional<ItemWrapper> tag = services.controller().getItemWrapper(item)) {
        menus->showTagMenu(this, globalPos, QString::fromStdString(tag->title()));
      }
      break;
  }
}

// ---- scrolling ----

bool ItemsTree::itemsListShown() const { return currentTab_ == itemsTab && itemsList_->isVisible(); }

// The exact top of an item's row, or none while that row is not built. An item without an id is
// looked up as id 0, its vault's root row.
std::optional<int> ItemsTree::preciseScrollOffsetFor(const VaultItem& item) const {
  const QModelIndex row = itemsList_->builtRowOf({item.itemId.value_or(0), item.vaultIdHash});
  return itemsList_->rowContentTop(row);
}

// Searches the listing instead of the built rows, so it also finds a root whose row is not laid
// out yet. The estimate below takes the result as a row number of the model.
std::optional<int> ItemsTree::rootEntryIndex(std::int64_t vaultIdHash) const {
  if (inputs_.items == nullptr) return std::nullopt;
  for (std::size_t i = 0; i < inputs_.items->size(); ++i) {
    const ItemRow& row = (*inputs_.items)[i];
    if (row.isVaultRoot() && row.address.vaultIdHash == vaultIdHash) return static_cast<int>(i);
  }
  return std::nullopt;
}

// Adds up the heights of the rows before the index, starting from 8. With row tops at 8, 40 and
// 76, index 2 gives 8 + 32 + 36 = 76. If the top of row 2 is not known, row 1 counts as
// kUnbuiltRowEstimate instead of 36. Rows the model does not have yet add nothing.
int ItemsTree::estimateScrollOffsetForTreeIndex(int index) const {
  int offset = 8;
  ItemLineModel* model = itemsList_->lineModel();
  for (int i = 0; i < index && i < model->rowCount(); ++i) {
    const std::optional<int> top = itemsList_->rowContentTop(model->index(i, 0));
    // A row ends where the next one begins; the last row ends at the content height.
    const std::optional<int> next = i + 1 < model->rowCount() ? itemsList_->rowContentTop(model->index(i + 1, 0))
                                                              : std::optional<int>(itemsList_->contentHeight());
    offset += top && next ? *next - *top : kUnbuiltRowEstimate;
  }
  return offset;
}

std::optional<int> ItemsTree::vaultRootScrollOffset(std::int64_t vaultIdHash) const {
  if (const std::optional<int> precise = preciseScrollOffsetFor({0, vaultIdHash})) return precise;
  if (const std::optional<int> index = rootEntryIndex(vaultIdHash)) return estimateScrollOffsetForTreeIndex(*index);
  return std::nullopt;
}

void ItemsTree::animateScrollTo(ItemLinesView* list, int offset, int ms, QEasingCurve curve) {
  // A QCoro task starts at once and runs on after its handle is dropped, so the scroll needs no
  // one to await it.
  static_cast<void>(animateVerticalScroll(list, offset, ms, curve));
}

// Scrolls to the row itself if it is built, otherwise to its vault's root, and tries again.
// Starting from attempt 0, a row that stays unbuilt is looked for at attempts 0, 1 and 2, and then
// the list rests at the root. Each attempt first checks that the Items list is still shown.
void ItemsTree::scrollToItem(const VaultItem& item, int attempt) {
  if (!itemsListShown()) return;
  if (const std::optional<int> offset = preciseScrollOffsetFor(item)) {
    animateScrollTo(itemsList_, *offset, kScrollMs, easeInOut());
    return;
  }
  if (const std::optional<int> root = vaultRootScrollOffset(item.vaultIdHash)) {
    animateScrollTo(itemsList_, *root, kScrollMs, easeInOut());
    // The vault's rows are laid out by now or soon: try the row itself again.
    if (attempt < 2) later(kRetryMs, [this, item, attempt] { scrollToItem(item, attempt + 1); });
    return;
  }
  // Not even the vault's root is in the lists, so one later try is made. It passes 1, which keeps
  // this branch from repeating itself.
  if (attempt == 0) later(kLateRetryMs, [this, item] { scrollToItem(item, 1); });
}

QCoro::Task<> ItemsTree::scrollToVault(std::int64_t vaultIdHash) {
  // The tree may be destroyed while the coroutine waits. This pointer lives in the coroutine's own
  // frame and tells afterwards whether the tree still exists.
  QPointer<ItemsTree> self(this);
  // The vault becomes the selection even when the checks below end the call without scrolling.
  selectWithoutScrolling({0, vaultIdHash});
  const std::optional<int> index = rootEntryIndex(vaultIdHash);
  if (!itemsListShown() || !index) co_return;
  QModelIndex root = itemsList_->builtRowOf({0, vaultIdHash});
  // An unbuilt root further down is first approached by estimate, to bring its surroundings into
  // view. Index 0 has no rows before it and skips this.
  if (!root.isValid() && *index > 0) {
    const int estimate = std::clamp(estimateScrollOffsetForTreeIndex(*index), 0, itemsList_->maxScrollOffset());
    // Within one pixel of the estimate there is nothing worth animating.
    if (std::abs(estimate - itemsList_->scrollOffset()) > 1) {
      QCoro::Task<> scrolling = animateVerticalScroll(itemsList_, estimate, kVaultScrollMs, easeOutCubic());
      co_await scrolling;
    }
    // Gives the event loop a turn, in which rows at the new position can be laid out, before the
    // root is looked up again. The check that follows covers both waits, so nothing between them
    // may touch a member.
    co_await QCoro::sleepFor(std::chrono::milliseconds(0));
    if (self == nullptr || !isVisible()) co_return;
    root = itemsList_->builtRowOf({0, vaultIdHash});
  }
  if (!root.isValid()) {
    // Still not built: scrollToItem takes over with its estimate and its timed retries.
    scrollToItem({std::nullopt, vaultIdHash}, 0);
    co_return;
  }
  // The top bar stands above the list rather than over it, so the root row
  // comes right below it without an inset.
  QPointer<ItemLinesView> list = itemsList_;
  // Looks the row up on every call, since rows laid out during the scroll can shift it. The result
  // is relative to the visible top: a content top of 900 at scroll offset 620 gives 280. It is
  // none when the list is gone or the row is not built.
  ItemSectionAnchorTop rootTop = [list, vaultIdHash]() -> std::optional<int> {
    if (list == nullptr) return std::nullopt;
    const std::optional<int> top = list->rowContentTop(list->builtRowOf({0, vaultIdHash}));
    if (!top) return std::nullopt;
    return *top - list->scrollOffset();
  };
  // Started in a statement of its own, so no argument lives across the wait.
  QCoro::Task<> scrolling = scrollToItemSection(QPointer<QAbstractScrollArea>(list.data()), std::move(rootTop), 0);
  co_await scrolling;
}

// ---- tags ----

void ItemsTree::focusTagInByTagsTab(const QString& tag) {
  if (tag.isEmpty()) return;
  // The tag waits here until the Tags tab can show it: on that tab it is applied on the next turn,
  // otherwise when the switch settles. A second tag asked for meanwhile replaces the first.
  pendingTag_ = tag;
  if (currentTab_ == tagsTab) {
    later(0, [this] { applyPendingTagSelection(); });
  } else {
    switchToTab(tagsTab);
  }
}

void ItemsTree::applyPendingTagSelection() {
  if (!pendingTag_ || !isVisible()) return;
  const std::string tag = pendingTag_->toStdString();
  // Taken out before use, so when both the delayed call and a settling tab arrive here, the second
  // finds nothing to do.
  pendingTag_.reset();
  // A tag's row is addressed by the hash of its name, within the pseudo-vault kTagVault. It is
  // selected even if the list does not contain it; then only the scroll is left out.
  const std::int64_t hash = Vault::computeIdHash(tag);
  inputs_.selection->update(hash, VaultItem::kTagVault);
  if (inputs_.tags == nullptr) return;
  for (std::size_t i = 0; i < inputs_.tags->size(); ++i) {
    if ((*inputs_.tags)[i].itemId() != hash) continue;
    // The tab may have changed before this turn comes, hence the new check of the list's
    // visibility.
    later(0, [this, i] {
      if (!tagsList_->isVisible()) return;
      // Counts every row as kTagRowExtent high, so the row need not be built: entry 5 is taken to
      // lie at 5 * kTagRowExtent. Near the end of the list the offset is cut to the largest one
      // possible.
      const int offset = std::clamp(static_cast<int>(i) * kTagRowExtent, 0, tagsList_->maxScrollOffset());
      animateScrollTo(tagsList_, offset, kVaultScrollMs, easeOutCubic());
    });
    return;
  }
}

}  // namespace ostrel

#include "moc_items_tree.cpp"
