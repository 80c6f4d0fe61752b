#include "app/main_screen/main_screen.h"

#include <QApplication>
#include <QCoro/QCoroTimer>
#include <QGuiApplication>
#include <QInputMethod>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QScopedValueRollback>
#include <QVBoxLayout>
#include <chrono>
#include <exception>
#include <string>

#include "app/app/app_services.h"
#include "app/l10n/app_localizations.h"
#include "app/main_screen/item_pane_frame.h"
#include "app/main_screen/selected_item_notifier.h"
#include "app/main_screen/split_views.h"
#include "app/main_screen/tree_pane_header.h"
#include "app/ui/error_toast.h"
#include "app/ui/generic/secondary_screen_scaffold.h"
#include "app/ui/navigation/key_hub.h"
#include "app/ui/widgets/focus_keeper.h"
#include "app/ui/widgets/ostrel_styles.h"
#include "core/log.h"
#include "core/utils/json_access.h"
#include "core/utils/text.h"
#include "core/vault/vault.h"
#include "core/vault/vault_document.h"

namespace ostrel {
namespace {

constexpr int kScreenCardRadius = 20;
// The tree pane's header, its tab and top bars (210 px), four rows of 48 and
// the add button's corner (72) below them: at 250, a window 760 px tall kept
// three rows, the third under the add button.
constexpr double kStackedMinFirst = 480;
constexpr double kStackedMinSecond = 1;
constexpr double kSideMinFirst = 300;
constexpr double kSideMinSecond = 200;
constexpr double kDividerSize = 15;

// The tree pane's rounded card; its children lie inside it.
class PaneCard : public QWidget {
 public:
  using QWidget::QWidget;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), kScreenCardRadius, kScreenCardRadius);
    p.fillPath(shape, ostrelMainScreenPaneSurface(this));
  }
};

}  // namespace

std::optional<VaultItem> defaultVaultItemSelection(const OpenVaultList& openVaults) {
  const std::vector<Vault*> vaults = openVaults.vaults();
  if (vaults.empty()) return std::nullopt;
  Vault& vault = *vaults.front();
  return VaultItem{firstTopLevelItemByTitle(vault.data).value_or(0), vault.idHash()};
}

MainScreen::MainScreen(QWidget* parent, Options options)
    : QWidget(parent),
      services_(&AppServices::of(parent)),
      options_(std::move(options)),
      treePane_(new QWidget),
      treeCard_(new PaneCard),
      treeCardLayout_(new QVBoxLayout(treeCard_)),
      itemPane_(new ItemPaneFrame),
      root_(new QVBoxLayout(this)),
      recentMenu_(nullptr) {
  setObjectName("mainScreen");
  AppServices& services = *services_;
  selection_ = new SelectedItemNotifier(services.controller().openVaults(), this);
  // Read once: the stacked layout of wide windows stays as the screen began.
  itemsLayoutVertical_ = services.settings().settings()->itemsLayoutVertical;

  buildTreePane();
  buildSearchHeader();
  listenToServices();
  buildReselectTimer();
  buildItemsListBox();
  buildItemParts();
  services.controllerKeys().mainScreenKey()->attach(this);
  rebuild();

  QTimer::singleShot(1000, this, [this] {
    if (!closed_) rebuild();
  });
  QTimer::singleShot(0, this, [this] {
    if (!closed_ && isShown() && selection_->vaultItem() == std::nullopt) selectDefaultItem();
  });
  QPointer<MainScreen> self(this);
  KeyHub::addHandlerWhenPlaced(this, [self](QKeyEvent* event) { return self && self->handleTypeToSearchKey(event); });
}

void MainScreen::buildTreePane() {
  setBackground(this, ostrelMainScreenBackground(this));
  root_->setContentsMargins(0, 0, 0, 0);
  treePane_->setObjectName("treePane");
  treeCard_->setObjectName("treePaneCard");
  auto* gutter = new QVBoxLayout(treePane_);
  gutter->setSpacing(0);
  gutter->addWidget(treeCard_);
  treeCardLayout_->setContentsMargins(0, 0, 0, 0);
  treeCardLayout_->setSpacing(0);
}

void MainScreen::buildSearchHeader() {
  header_ = new TreePaneHeader({
      .onOpenDrawer = [this] { services_->shellController().openDrawer(); },
      .onClear = [this] { clearSearch(); },
      .onToggleRecentSearches = [this] { toggleRecentSearches(); },
  });
  treeCardLayout_->addWidget(header_);
  QLineEdit* field = header_->searchField();
  connect(field, &QLineEdit::textChanged, this, [this](const QString& text) {
    searchText_ = text;
    // Any new search (typed, a recent one, type-to-search): the item of the
    // search cleared a moment ago would come back over its results and take
    // the focus from the field. The clear itself arms the timer after this.
    reselectTimer_.stop();
    reselect_.reset();
    if (settingSearchText_) return;
    rebuild();
  });
  field->installEventFilter(this);
  // Told after the field's focus-in event, with the widget that had the keys.
  connect(qApp, &QApplication::focusChanged, this, [this](QWidget* before, QWidget* now) {
    if (!closed_ && now == header_->searchField()) onSearchFocusGained(before);
  });
  recentMenu_ = new RecentSearchesMenu([this](const QString& term) { applyRecentSearch(term); },
                                       [this] {
                                         if (!closed_) rebuild();
                                       },
                                       this);
}

void MainScreen::listenToServices() {
  AppServices& services = *services_;
  QPointer<MainScreen> self(this);
  connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
    if (closed_ || !services_) return;
    if (state == Qt::ApplicationInactive || state == Qt::ApplicationSuspended || state == Qt::ApplicationHidden)
      services_->appLock().onAppPaused();
  });
  openVaultsListener_ = services.controller().openVaultList().addListener([self] {
    if (self) self->onOpenVaultsChanged();
  });
  reloadListener_ = services.controller().openVaultList().addReloadListener([self] {
    if (self) self->onOpenVaultReloaded();
  });
  services.appLock().resetLastActivity();
  connect(selection_, &SelectedItemNotifier::changed, this, &MainScreen::onSelectionChanged);
  connect(QGuiApplication::inputMethod(), &QInputMethod::visibleChanged, this,
          [this] { onKeyboardVisibilityChanged(QGuiApplication::inputMethod()->isVisible()); });
  connect(&services.controllerKeys(), &ControllerKeys::itemsListKeyChanged, this, [this] {
    buildItemsListBox();
    rebuild();
  });
}

void MainScreen::buildReselectTimer() {
  reselectTimer_.setSingleShot(true);
  reselectTimer_.setInterval(kReselectDelayMs);
  connect(&reselectTimer_, &QTimer::timeout, this, [this] {
    const std::optional<VaultItem> address = std::exchange(reselect_, std::nullopt);
    if (closed_ || !services_ || !address || selectionChanges_ != reselectStamp_) return;
    ItemsTreeState* tree = services_->controllerKeys().itemsTreeKey()->currentState();
    const QScopedValueRollback quiet(selectingByItself_, true);
    if (tree != nullptr && services_->controller().getItem(*address)) tree->onSelectItem(*address);
  });
}

void MainScreen::buildItemParts() {
  // Only where the item screen can open: no button that does nothing.
  if (options_.itemUi.openItemScreen) {
    addButton_ = new AddItemButton(treeCard_);
    addButton_->setToolTip(appTextsOrEnglish(this).addItemTooltip());
    connect(addButton_, &QAbstractButton::clicked, this, [this] { onAddItem(addButton_); });
    treeCard_->installEventFilter(this);
  }
  if (options_.itemUi.buildItemPane) {
    paneContent_ = options_.itemUi.buildItemPane(*this);
    itemPane_->setContent(paneContent_);
  }
}

MainScreen::~MainScreen() {
  closed_ = true;
  reselectTimer_.stop();
  // At exit the services may be gone before the widgets.
  if (services_) {
    services_->controller().openVaultList().removeListener(openVaultsListener_);
    services_->controller().openVaultList().removeReloadListener(reloadListener_);
    services_->appLock().stopAutoLockTimer();
    services_->controllerKeys().mainScreenKey()->detach(this);
  }
}

bool MainScreen::isShown() const { return !closed_ && isVisible(); }

bool MainScreen::isWide() const { return window()->width() >= kWideFrom; }

bool MainScreen::isItemPaneShown() const { return itemPane_->parentWidget() == split_ && itemPane_->isVisible(); }

void MainScreen::buildItemsListBox() {
  if (!services_) return;
  if (listBox_ != nullptr) {
    // It may be the caller (the tree's Collapse all); it stays a child so
    // that it never outlives the screen.
    treeCardLayout_->removeWidget(listBox_);
    listBox_->hide();
    listBox_->deleteLater();
  }
  listBox_ = new ItemsListBox(listInputs(), options_.buildTree, treeCard_, options_.lists);
  // A press on the tree that no row takes leaves the search field.
  listBox_->setFocusPolicy(Qt::ClickFocus);
  services_->controllerKeys().itemsListKey()->attach(listBox_, listBox_);
  treeCardLayout_->addWidget(listBox_, 1);
}

ItemsListBox::Inputs MainScreen::listInputs() {
  ItemsTreeCallbacks callbacks;
  callbacks.onTabChanged = [this](int tab) {
    if (tab == currentTab_) return;
    currentTab_ = tab;
    // A tag chosen on the Tags tab is not what the other tabs show: its pane
    // goes with it.
    constexpr int kTagsTab = 2;
    const std::optional<VaultItem> selected = selection_->vaultItem();
    if (tab != kTagsTab && selected && selected->isTag()) {
      // The search field that led here keeps the keyboard.
      const QScopedValueRollback quiet(selectingByItself_, true);
      selection_->update(0, VaultItem::kNoVault);
    }
    rebuild();
  };
  callbacks.onCollapseAll = [this] { onCollapseAll(); };
  callbacks.onSearchResultChosen = [this] { rememberCurrentSearchTerm(); };
  callbacks.onOpenItem = [this](const VaultItem& item) { onOpenItem(item); };
  callbacks.onItemMove = [this](const VaultItem& dragged, const VaultItem& target) { onItemMove(dragged, target); };
  return {searchText_, treeKey_, std::move(callbacks), selection_};
}

void MainScreen::rebuild() {
  if (closed_ || !services_) return;
  // A rebuild can move the focus, whose listener asks for another: run it after this one.
  if (rebuilding_) {
    rebuildAgain_ = true;
    return;
  }
  rebuilding_ = true;
  do {
    rebuildAgain_ = false;
    rebuildOnce();
  } while (rebuildAgain_ && !closed_);
  rebuilding_ = false;
}

void MainScreen::rebuildOnce() {
  layoutPanes();
  header_->setLook({.hasText = !searchText_.isEmpty(),
                    .hasHistory = !services_->controller().recentSearches().terms().empty(),
                    .menuOpen = recentMenu_->isOpen(),
                    .showMenuButton = !appShellUsesSidePanelOf(this)});
  if (listBox_ != nullptr) listBox_->setInputs(listInputs());
  if (paneContent_) paneContent_->setListSearchText(searchText_);
  placeAddButton();
}

void MainScreen::placeAddButton() {
  if (addButton_ == nullptr) return;
  const bool shown = !keyboardVisible_ && currentTab_ == 0 && !isSelectedTrash() && !isSelectedInTrash();
  addButton_->placeInParent();
  addButton_->setVisible(shown);
  addButton_->raise();
}

void MainScreen::layoutPanes() {
  const bool wide = isWide();
  stacked_ = wide ? itemsLayoutVertical_ : true;
  const bool paneHidden = keyboardVisible_ && header_->searchField()->hasFocus();
  const bool withItemPane = !(stacked_ && paneHidden && !wide);
  const std::shared_ptr<const Settings> settings = services_->settings().settings();
  const double ratio = stacked_ ? settings->itemsLayoutVerticalRatio : settings->itemsLayoutHorizontalRatio;

  treePane_->layout()->setContentsMargins(kGutter, kGutter, stacked_ ? kGutter : 0, stacked_ ? 0 : kGutter);
  itemPane_->setStacked(stacked_);
  itemPane_->setContentHidden(paneHidden);

  if (split_ == nullptr || splitStacked_ != stacked_) {
    // The panes move into a split of the other axis; the old one goes.
    if (split_ != nullptr) {
      treePane_->setParent(this);
      itemPane_->setParent(this);
      root_->removeWidget(split_);
      delete split_;
    }
    SplitView::Params params{
        .firstPane = treePane_,
        .secondPane = withItemPane ? itemPane_ : nullptr,
        .ratio = ratio,
        .dividerSize = kDividerSize,
        .minFirst = stacked_ ? kStackedMinFirst : kSideMinFirst,
        .minSecond = stacked_ ? kStackedMinSecond : kSideMinSecond,
        .onRatioChanged = [this, vertical = stacked_](double changed) { storeRatio(vertical, changed); },
    };
    splitStacked_ = stacked_;
    if (stacked_)
      split_ = new HorizontalSplitView(std::move(params));
    else
      split_ = new VerticalSplitView(std::move(params));
    treePane_->show();
    itemPane_->setVisible(withItemPane);
    root_->addWidget(split_);
  } else {
    split_->setSecondPane(withItemPane ? itemPane_ : nullptr);
    if (!withItemPane) itemPane_->hide();
    split_->setInputRatio(ratio);
  }
}

void MainScreen::storeRatio(bool vertical, double ratio) {
  if (!services_) return;
  SettingsService& service = services_->settings();
  std::shared_ptr<Settings> settings = service.settings();
  (vertical ? settings->itemsLayoutVerticalRatio : settings->itemsLayoutHorizontalRatio) = ratio;
  // The panes stay where they were dragged; the toast says it will not last.
  runWithErrorToast(this, [&] { service.saveSettings(settings); });
}

void MainScreen::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  rebuild();
}

void MainScreen::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() != QEvent::LanguageChange) return;
  header_->retranslate();
  if (addButton_ != nullptr) addButton_->setToolTip(appTextsOrEnglish(this).addItemTooltip());
}

void MainScreen::renewTreeKey() {
  std::int64_t key = treeKey_;
  while (key == treeKey_) key = utils::randomInt();
  treeKey_ = key;
}

void MainScreen::refreshPage(bool force) {
  if (force) renewTreeKey();
  rebuild();
}

void MainScreen::notifyItemsListChanged(std::int64_t itemId, std::int64_t vaultIdHash) {
  if (!isShown()) return;
  renewTreeKey();
  rebuild();
  selection_->update(itemId, vaultIdHash);
}

void MainScreen::selectItemInMainView(const VaultItem& item) {
  renewTreeKey();
  selection_->update(item.itemId.value_or(0), item.vaultIdHash);
  rebuild();
}

void MainScreen::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (!pendingFocusVault_ || !isShown()) return;
  const std::int64_t vaultIdHash = *pendingFocusVault_;
  pendingFocusVault_.reset();
  if (services_ && services_->controller().openVaultList().byIdHash(vaultIdHash) != nullptr)
    static_cast<void>(focusOpenVault(vaultIdHash));
}

QCoro::Task<> MainScreen::focusOpenVault(std::int64_t vaultIdHash) {
  if (!isShown()) {
    // A vault opened under a covering page (the get-started wizard): it is
    // focused once the screen shows, or the user meets it unselected.
    if (!closed_) pendingFocusVault_ = vaultIdHash;
    co_return;
  }
  selectItemInMainView(VaultItem{0, vaultIdHash});
  QPointer<MainScreen> self(this);
  co_await QCoro::sleepFor(std::chrono::milliseconds(0));  // the frame is drawn
  if (!self || !self->isShown() || !self->services_) co_return;
  if (ItemsTreeState* tree = self->services_->controllerKeys().itemsTreeKey()->currentState())
    co_await tree->scrollToVault(vaultIdHash);
}

void MainScreen::onCollapseAll() {
  if (!services_) return;
  ControllerKeys& keys = services_->controllerKeys();
  keys.resetItemKeys();
  keys.renewItemsListKey();  // a new box, a new tree
  renewTreeKey();
  selectDefaultItem();
  rebuild();
}

void MainScreen::selectDefaultItem() {
  if (!services_) return;
  if (const std::optional<VaultItem> item = defaultVaultItemSelection(services_->controller().openVaultList()))
    selection_->update(item->itemId.value_or(0), item->vaultIdHash);
}

void MainScreen::onSelectionChanged() {
  ++selectionChanges_;
  const std::int64_t itemId = selection_->itemId();
  const std::int64_t vaultIdHash = selection_->vaultIdHash();
  const bool changed = itemId != lastSelectionItemId_ || vaultIdHash != lastSelectionVaultIdHash_;
  lastSelectionItemId_ = itemId;
  lastSelectionVaultIdHash_ = vaultIdHash;
  // A row the user picks ends the typing; a re-selection the window makes
  // by itself leaves the field as it is.
  if (changed && !selectingByItself_) header_->searchField()->clearFocus();
  rebuild();
}

void MainScreen::onOpenVaultsChanged() {
  if (closed_ || !services_) return;
  const OpenVaultList& open = services_->controller().openVaultList();
  // A vault that went (closed or deleted, also while another page covered the
  // screen) takes the selection with it, or the pane would keep showing it.
  const std::optional<VaultItem> selected = selection_->vaultItem();
  if (selected && !selected->isTag() && open.byIdHash(selected->vaultIdHash) == nullptr) {
    if (open.isNotEmpty())
      selectDefaultItem();
    else
      selection_->update(0, 0);
    return;
  }
  if (isShown() && selected == std::nullopt && open.isNotEmpty()) selectDefaultItem();
}

void MainScreen::onOpenVaultReloaded() {
  if (closed_ || !services_) return;
  // Shown or not: the lists, the counts and the item pane all read the new
  // document, or coming back to the screen would show the old one.
  const FocusKeeper keepFocus(this);
  renewTreeKey();
  const std::optional<VaultItem> selected = selection_->vaultItem();
  if (selected && !selected->isTag() && !services_->controller().getItem(*selected))
    selectDefaultItem();
  else if (selected)
    selection_->update(selected->itemId.value_or(0), selected->vaultIdHash);
  rebuild();
}

bool MainScreen::isSelectedTrash() const {
  return selection_->vaultItem() && selection_->itemId() == doc::kBinItemId && services_ &&
         services_->controller().openVaultList().byIdHash(selection_->vaultIdHash()) != nullptr;
}

bool MainScreen::isSelectedInTrash() const {
  if (!selection_->vaultItem() || !services_) return false;
  Vault* vault = services_->controller().openVaultList().byIdHash(selection_->vaultIdHash());
  return vault != nullptr && vault->isItemInTrash(selection_->itemId());
}

void MainScreen::onKeyboardVisibilityChanged(bool visible) {
  keyboardVisible_ = visible;
  rebuild();
}

}  // namespace ostrel

#include "moc_main_screen.cpp"
