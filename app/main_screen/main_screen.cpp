#include "app/main_screen/main_screen.h"

#include <QAbstractButton>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QCoro/QCoroTimer>
#include <QGraphicsDropShadowEffect>
#include <QGuiApplication>
#include <QInputMethod>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QVBoxLayout>
#include <algorithm>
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
#include "app/ui/glyphs/material_glyph.h"
#include "app/ui/navigation/key_hub.h"
#include "app/ui/navigation/navigator.h"
#include "app/ui/navigation/overlay_host.h"
#include "app/ui/widgets/ostrel_styles.h"
#include "app/ui/widgets/ostrel_toast.h"
#include "core/log.h"
#include "core/utils/json_access.h"
#include "core/utils/text.h"
#include "core/vault/new_field_blocks.h"
#include "core/vault/vault.h"
#include "core/vault/vault_document.h"

namespace ostrel {
namespace {

constexpr int kCardRadius = 20;
constexpr double kStackedMinFirst = 250;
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
    shape.addRoundedRect(QRectF(rect()), kCardRadius, kCardRadius);
    p.fillPath(shape, ostrelMainScreenPaneSurface(this));
  }
};

constexpr int kAddButtonSize = 56;
constexpr int kAddButtonGlyph = 20;
constexpr int kAddButtonInset = 16;
constexpr QRgb kAddButtonColor = 0xFF6092FF;

// The round add button floating over the tree.
class AddItemButton : public QAbstractButton {
 public:
  explicit AddItemButton(QWidget* parent) : QAbstractButton(parent) {
    setObjectName("addItemButton");
    setFixedSize(kAddButtonSize, kAddButtonSize);
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
    auto* shadow = new QGraphicsDropShadowEffect(this);
    shadow->setBlurRadius(6);
    shadow->setOffset(0, 2);
    shadow->setColor(QColor(0, 0, 0, 70));
    setGraphicsEffect(shadow);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    QColor fill = QColor::fromRgba(kAddButtonColor);
    if (isDown()) fill = fill.darker(115);
    p.setBrush(fill);
    p.drawEllipse(QRectF(rect()).adjusted(1, 1, -1, -1));
    const qreal offset = (kAddButtonSize - kAddButtonGlyph) / 2.0;
    p.drawPixmap(QPointF(offset, offset), materialGlyphPixmap("add", Qt::white, kAddButtonGlyph, devicePixelRatioF()));
  }
};

std::u16string sortKey(const json::object& item) {
  const json::value* title = findMember(item, doc::kTitle);
  return utils::toUtf16(utils::toLowerText(title != nullptr && title->is_string() ? title->get_string() : ""));
}

// The vault core's id for a parent the item screen hands back: 0 and none
// both name the vault root, which the core knows as none.
std::optional<std::int64_t> coreParentId(const std::optional<std::int64_t>& id) {
  if (!id || *id == 0) return std::nullopt;
  return id;
}

std::string titleOf(const json::object& item) {
  const json::value* title = findMember(item, doc::kTitle);
  return title != nullptr && title->is_string() ? std::string(title->get_string()) : std::string();
}

std::optional<std::int64_t> idOf(const json::object& item) {
  const json::value* id = findMember(item, doc::kId);
  return id != nullptr ? jsonToInt64(*id) : std::nullopt;
}

// A move between vaults that fails, or finds nothing to move, says so in the
// user's language: the core's text is English and speaks of its own rules.
std::optional<std::int64_t> moveItemBetweenVaults(QWidget* context, Vault& into, Vault& source,
                                                  std::optional<std::int64_t> id,
                                                  std::optional<std::int64_t> parentId) {
  std::optional<std::int64_t> moved;
  try {
    if (id) moved = into.moveItemFromAnotherVault(source, *id, parentId);
  } catch (const Error& error) {
    log::warn("main screen", std::string("moving an item to another vault failed: ") + error.what());
  }
  if (!moved && context != nullptr)
    showErrorSnackBar(context, appTextsOrEnglish(context).couldNotMoveItemToAnotherVault());
  return moved;
}

}  // namespace

std::optional<VaultItem> defaultVaultItemSelection(const OpenVaultList& openVaults) {
  const std::vector<Vault*> vaults = openVaults.vaults();
  if (vaults.empty()) return std::nullopt;
  Vault& vault = *vaults.front();
  const json::object* best = nullptr;
  std::u16string bestKey;
  std::int64_t bestId = 0;
  if (const json::value* items = findMember(vault.data, doc::kItems); items != nullptr && items->is_array()) {
    for (const json::value& element : items->get_array()) {
      if (!element.is_object()) continue;
      const json::object& item = element.get_object();
      const json::value* idValue = findMember(item, doc::kId);
      const std::optional<std::int64_t> id = idValue != nullptr ? jsonToInt64(*idValue) : std::nullopt;
      if (!id || *id == doc::kBinItemId) continue;
      std::u16string key = sortKey(item);
      // Strictly smaller: the first of equal titles stays, as a stable sort keeps it.
      if (best == nullptr || key < bestKey) {
        best = &item;
        bestKey = std::move(key);
        bestId = *id;
      }
    }
  }
  return VaultItem{best != nullptr ? bestId : 0, vault.idHash()};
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
  Controller& controller = services.controller();
  selection_ = new SelectedItemNotifier(controller.openVaults(), this);

  setBackground(this, ostrelMainScreenBackground(this));
  root_->setContentsMargins(0, 0, 0, 0);
  treePane_->setObjectName("treePane");
  treeCard_->setObjectName("treePaneCard");
  auto* gutter = new QVBoxLayout(treePane_);
  gutter->setSpacing(0);
  gutter->addWidget(treeCard_);
  treeCardLayout_->setContentsMargins(0, 0, 0, 0);
  treeCardLayout_->setSpacing(0);

  header_ = new TreePaneHeader({
      .onOpenDrawer = [this] { services_->shellController().openDrawer(); },
      .onClear = [this] { clearSearch(); },
      .onToggleRecentSearches = [this] { toggleRecentSearches(); },
  });
  treeCardLayout_->addWidget(header_);
  QLineEdit* field = header_->searchField();
  connect(field, &QLineEdit::textChanged, this, [this](const QString& text) {
    searchText_ = text;
    if (!settingSearchText_) rebuild();
  });
  field->installEventFilter(this);
  recentMenu_ = new RecentSearchesMenu([this](const QString& term) { applyRecentSearch(term); },
                                       [this] {
                                         if (!closed_) rebuild();
                                       },
                                       this);

  // Read once: the stacked layout of wide windows stays as the screen began.
  itemsLayoutVertical_ = services.settings().settings()->itemsLayoutVertical;

  QPointer<MainScreen> self(this);
  connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
    if (closed_ || !services_) return;
    if (state == Qt::ApplicationInactive || state == Qt::ApplicationSuspended || state == Qt::ApplicationHidden)
      services_->appLock().onAppPaused();
  });
  openVaultsListener_ = controller.openVaultList().addListener([self] {
    if (self) self->onOpenVaultsChanged();
  });
  services.appLock().resetLastActivity();
  connect(selection_, &SelectedItemNotifier::changed, this, &MainScreen::onSelectionChanged);
  connect(QGuiApplication::inputMethod(), &QInputMethod::visibleChanged, this,
          [this] { onKeyboardVisibilityChanged(QGuiApplication::inputMethod()->isVisible()); });
  connect(&services.controllerKeys(), &ControllerKeys::itemsListKeyChanged, this, [this] {
    buildItemsListBox();
    rebuild();
  });

  reselectTimer_.setSingleShot(true);
  reselectTimer_.setInterval(kReselectDelayMs);
  connect(&reselectTimer_, &QTimer::timeout, this, [this] {
    const std::optional<VaultItem> address = std::exchange(reselect_, std::nullopt);
    if (closed_ || !services_ || !address || selectionChanges_ != reselectStamp_) return;
    ItemsTreeState* tree = services_->controllerKeys().itemsTreeKey()->currentState();
    if (tree != nullptr && services_->controller().getItem(*address)) tree->onSelectItem(*address);
  });

  buildItemsListBox();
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
  services.controllerKeys().mainScreenKey()->attach(this);
  rebuild();

  QTimer::singleShot(1000, this, [this] {
    if (!closed_) rebuild();
  });
  QTimer::singleShot(0, this, [this] {
    if (!closed_ && isShown() && selection_->vaultItem() == std::nullopt) selectDefaultItem();
  });
  KeyHub::addHandlerWhenPlaced(this, [self](QKeyEvent* event) { return self && self->handleTypeToSearchKey(event); });
}

MainScreen::~MainScreen() {
  closed_ = true;
  reselectTimer_.stop();
  // At exit the services may be gone before the widgets.
  if (services_) {
    services_->controller().openVaultList().removeListener(openVaultsListener_);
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
  addButton_->move(treeCard_->width() - kAddButtonInset - kAddButtonSize,
                   treeCard_->height() - kAddButtonInset - kAddButtonSize);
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
  try {
    service.saveSettings(settings);
  } catch (const std::exception& e) {
    log::warn("main screen", std::string("cannot store the split ratio: ") + e.what());
  }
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

QCoro::Task<> MainScreen::focusOpenVault(std::int64_t vaultIdHash) {
  if (!isShown()) co_return;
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
  if (changed) header_->searchField()->clearFocus();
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

// ---- item operations ----

QCoro::Task<bool> MainScreen::confirm(QWidget* context, const QString& title, const QString& message) {
  if (!options_.itemUi.confirm) co_return false;
  co_return co_await options_.itemUi.confirm(context, title, message);
}

void MainScreen::reloadSelecting(std::optional<VaultItem> selected) {
  renewTreeKey();
  // The selection's listener rebuilds, with the new key.
  if (selected)
    selection_->update(selected->itemId.value_or(0), selected->vaultIdHash);
  else
    selection_->update(0, 0);
}

ParentItem MainScreen::parentOf(const ItemWrapper& item) const {
  const OpenVaults& vaults = services_->controller().openVaults();
  if (Vault* vault = item.vault(vaults)) {
    if (std::optional<ItemWrapper> parent = vault->getItemParentWrapper(item.id()))
      return ParentItem{parent->title(), parent->vaultId(), parent->id()};
  }
  return ParentItem{item.vaultName(vaults).value_or(std::string()), item.vaultId(), std::nullopt};
}

std::optional<ItemWrapper> MainScreen::addItemParent() const {
  Controller& controller = services_->controller();
  if (const std::optional<VaultItem> selected = selection_->vaultItem()) return controller.getItemWrapper(selected);
  const std::vector<Vault*> vaults = controller.openVaultList().vaults();
  if (vaults.empty()) return std::nullopt;
  return controller.getItemWrapper(VaultItem{0, vaults.front()->idHash()});
}

QCoro::Task<> MainScreen::onOpenItem(VaultItem address, std::optional<ItemOpenMode> mode) {
  if (!services_ || !options_.itemUi.openItemScreen) co_return;
  std::optional<json::object> item = services_->controller().getItem(address);
  if (!item) co_return;
  const ItemWrapper view(*item);
  ItemRouteRequest request;
  request.parent = parentOf(view);
  request.title = QString::fromStdString(view.title());
  request.mode = mode;
  request.save = [self = QPointer<MainScreen>(this), current = request.parent](json::object edited,
                                                                               ParentItem chosen) -> QCoro::Task<bool> {
    if (!self) return []() -> QCoro::Task<bool> { co_return false; }();
    return self->saveOpenedItem(std::move(edited), std::move(chosen), current);
  };
  request.item = std::move(*item);
  co_await options_.itemUi.openItemScreen(this, std::move(request));
}

QCoro::Task<bool> MainScreen::saveOpenedItem(json::object edited, ParentItem chosen, ParentItem current) {
  if (!services_) co_return false;
  const ItemWrapper view(edited);
  OpenVaultList& vaults = services_->controller().openVaultList();
  const AppLocalizations& texts = appTextsOrEnglish(this);
  Vault* source = view.vault(vaults);
  if (chosen.vaultIdHash == current.vaultIdHash) {
    if (source == nullptr) {
      showErrorSnackBar(this, texts.targetVaultNotOpen());
      co_return false;
    }
    if (!runWithErrorToast(this, [&] { source->updateItem(edited, coreParentId(chosen.itemId)); })) co_return false;
    reloadSelecting(VaultItem{view.id(), view.vaultId()});
    co_return true;
  }
  Vault* target = vaults.byIdHash(chosen.vaultIdHash);
  if (target == nullptr || source == nullptr) {
    showErrorSnackBar(this, texts.targetVaultNotOpen());
    co_return false;
  }
  // The edits are kept where the item is, then the item goes over with them.
  if (!runWithErrorToast(this, [&] { source->updateItem(edited, coreParentId(current.itemId), true, false); }))
    co_return false;
  const std::optional<std::int64_t> newId =
      moveItemBetweenVaults(this, *target, *source, view.id(), coreParentId(chosen.itemId));
  if (!newId) {
    reloadSelecting(VaultItem{view.id(), view.vaultId()});
    co_return false;
  }
  reloadSelecting(VaultItem{*newId, target->idHash()});
  co_return true;
}

QCoro::Task<> MainScreen::onAddItem(QWidget* context) {
  if (!services_ || !options_.itemUi.openItemScreen) co_return;
  const std::optional<ItemWrapper> parent = addItemParent();
  if (!parent) co_return;
  Vault* vault = parent->vault(services_->controller().openVaults());
  if (vault == nullptr) co_return;
  const ItemWrapper created = ItemWrapper::create("", *vault);
  const std::shared_ptr<const Settings> settings = services_->settings().settings();
  const std::optional<std::string> login = vault->defaultLogin();
  json::array& blocks = created.fieldsBlocks();
  for (const std::string& type : settings->newItemBlockTypes) {
    // A type without a template gives no block; the page expects only blocks.
    if (std::optional<json::object> block = createFieldBlockOfType(type, login, *settings))
      blocks.push_back(std::move(*block));
  }
  ItemRouteRequest request;
  request.parent = ParentItem{parent->title(), parent->vaultId(), coreParentId(parent->id())};
  request.title = appTextsOrEnglish(this).newItemRouteTitle();
  request.mode = std::nullopt;
  request.autofocusTitle = true;
  request.save = [self = QPointer<MainScreen>(this)](json::object edited, ParentItem chosen) -> QCoro::Task<bool> {
    if (!self) return []() -> QCoro::Task<bool> { co_return false; }();
    return self->saveNewItem(std::move(edited), std::move(chosen));
  };
  request.item = created.object();
  co_await options_.itemUi.openItemScreen(context != nullptr ? context : this, std::move(request));
}

QCoro::Task<bool> MainScreen::saveNewItem(json::object edited, ParentItem chosen) {
  if (!services_) co_return false;
  OpenVaultList& vaults = services_->controller().openVaultList();
  Vault* target = vaults.byIdHash(chosen.vaultIdHash);
  if (target == nullptr) {
    log::warn("main screen", "Error: open vault is null");
    co_return false;
  }
  const ItemWrapper view(edited);
  Vault* origin = view.vault(vaults);
  std::optional<std::int64_t> storedId;
  if (origin != nullptr && origin != target && !view.newFiles().empty()) {
    // Files attached during the edit were sealed in the first vault: the
    // copy between vaults carries them over.
    std::optional<std::int64_t> addedId;
    if (!runWithErrorToast(this, [&] { addedId = idOf(origin->addItem(edited, std::nullopt)); })) co_return false;
    storedId = moveItemBetweenVaults(this, *target, *origin, addedId, coreParentId(chosen.itemId));
  } else {
    edited[doc::kVaultIdKey] = target->idHash();
    if (!runWithErrorToast(this, [&] { storedId = idOf(target->addItem(edited, coreParentId(chosen.itemId))); }))
      co_return false;
  }
  if (!storedId) co_return false;
  reloadSelecting(VaultItem{*storedId, target->idHash()});
  co_return true;
}

QCoro::Task<> MainScreen::onItemMove(VaultItem dragged, VaultItem target) {
  if (!services_ || !dragged.itemId) co_return;
  OpenVaultList& vaults = services_->controller().openVaultList();
  Vault* source = vaults.byIdHash(dragged.vaultIdHash);
  Vault* into = vaults.byIdHash(target.vaultIdHash);
  if (source == nullptr || into == nullptr) co_return;
  const std::optional<json::object> moved = source->getItem(*dragged.itemId);
  if (!moved) co_return;
  std::string targetTitle;
  if (target.namesVaultRoot()) {
    targetTitle = into->name();
  } else if (const std::optional<json::object> item = into->getItem(*target.itemId)) {
    targetTitle = titleOf(*item);
  }
  const AppLocalizations& texts = appTextsOrEnglish(this);
  const QString title =
      texts.moveItemToTitle().arg(QString::fromStdString(titleOf(*moved)), QString::fromStdString(targetTitle));
  QPointer<MainScreen> self(this);
  if (!co_await confirm(this, title, QString())) co_return;
  if (!self || !self->services_) co_return;
  // Either vault may have been closed while the question was open.
  source = vaults.byIdHash(dragged.vaultIdHash);
  into = vaults.byIdHash(target.vaultIdHash);
  if (source == nullptr || into == nullptr) co_return;
  const std::optional<std::int64_t> parentId = coreParentId(target.itemId);
  if (source == into)
    runWithErrorToast(self, [&] { source->moveItem(*dragged.itemId, parentId); });
  else
    moveItemBetweenVaults(self, *into, *source, *dragged.itemId, parentId);
  if (!self->isShown()) co_return;
  // The selection is told again: the pane must not keep showing an item that
  // left its vault, nor an old parent path.
  self->reloadSelecting(self->selection_->vaultItem());
}

QCoro::Task<> MainScreen::onMoveItemToTrash(QWidget* context, VaultItem address) {
  if (!services_ || !services_->controller().getItemWrapper(address) || !address.itemId) co_return;
  const AppLocalizations& texts = appTextsOrEnglish(this);
  QPointer<MainScreen> self(this);
  if (!co_await confirm(context, texts.deleteThisItem(), texts.itemWillBeMovedToBin())) co_return;
  if (!self || !self->services_) co_return;
  Vault* vault = self->services_->controller().openVaultList().byIdHash(address.vaultIdHash);
  if (vault == nullptr) co_return;
  const std::optional<json::object> parent = vault->getItemParent(*address.itemId);
  if (!runWithErrorToast(self, [&] { vault->moveItemToTrash(*address.itemId); })) co_return;
  // The tree reloads even when the asking menu is gone: the vault changed.
  if (!self->isShown()) co_return;
  self->reloadSelecting(parent ? std::optional<VaultItem>(VaultItem{idOf(*parent), vault->idHash()}) : std::nullopt);
}

QCoro::Task<> MainScreen::onRemoveItem(QWidget* context, VaultItem address) {
  if (!services_ || !services_->controller().getItemWrapper(address) || !address.itemId) co_return;
  const AppLocalizations& texts = appTextsOrEnglish(this);
  QPointer<MainScreen> self(this);
  if (!co_await confirm(context, texts.permanentlyDeleteThisItem(), texts.itWillBeLostForever())) co_return;
  if (!self || !self->services_) co_return;
  Vault* vault = self->services_->controller().openVaultList().byIdHash(address.vaultIdHash);
  if (vault == nullptr) co_return;
  const std::optional<json::object> parent = vault->getItemParent(*address.itemId);
  if (!runWithErrorToast(self, [&] { vault->removeItem(*address.itemId); })) co_return;
  if (!self->isShown()) co_return;
  self->reloadSelecting(parent ? std::optional<VaultItem>(VaultItem{idOf(*parent), vault->idHash()}) : std::nullopt);
}

void MainScreen::onCleanTrash(Vault* vault) {
  // Emptied before the lists load again, so the tree never shows what is gone.
  if (vault != nullptr) runWithErrorToast(this, [vault] { vault->cleanTrash(); });
  // The selection is told again, so a shown Bin pane counts what is left.
  reloadSelecting(selection_->vaultItem());
}

void MainScreen::onCloseVault(std::int64_t) { reloadSelecting(std::nullopt); }

QCoro::Task<> MainScreen::onUpdateVaultProperties(Vault& vault) {
  if (!options_.itemUi.openVaultSettings) co_return;
  QPointer<MainScreen> self(this);
  co_await options_.itemUi.openVaultSettings(this, vault);
  if (!self || !self->isShown()) co_return;
  self->renewTreeKey();
  self->rebuild();
}

void MainScreen::onPinnedChanged() {
  renewTreeKey();
  rebuild();
}

// ---- search ----

void MainScreen::clearSearch(bool restoreSelection) {
  const std::optional<VaultItem> noted = selection_->vaultItem();
  settingSearchText_ = true;
  header_->searchField()->clear();
  settingSearchText_ = false;
  renewTreeKey();
  header_->searchField()->clearFocus();
  selection_->update(0, 0);
  reselectTimer_.stop();
  reselect_.reset();
  if (restoreSelection && noted) {
    reselect_ = noted;
    reselectStamp_ = selectionChanges_;
    reselectTimer_.start();
  }
  rebuild();
}

void MainScreen::rememberCurrentSearchTerm() {
  if (!services_) return;
  if (services_->controller().recentSearches().remember(searchText_.toStdString()) && isShown()) rebuild();
}

void MainScreen::applyRecentSearch(const QString& term) {
  QLineEdit* field = header_->searchField();
  settingSearchText_ = true;
  field->setText(term);
  settingSearchText_ = false;
  field->setCursorPosition(static_cast<int>(term.size()));
  field->setFocus(Qt::OtherFocusReason);
  rebuild();
}

void MainScreen::toggleRecentSearches() {
  if (!services_) return;
  const std::vector<std::string>& terms = services_->controller().recentSearches().terms();
  if (terms.empty()) return;
  if (recentMenu_->isOpen()) {
    recentMenu_->close();  // rebuilds through its closed callback
    return;
  }
  recentMenu_->open(header_->searchBox(), header_->historyButton(), terms);
  rebuild();
}

bool MainScreen::isRecentSearchesOpen() const { return recentMenu_->isOpen(); }

bool MainScreen::isTypeToSearchCharacter(const QString& text) {
  if (text.isEmpty()) return false;
  return std::all_of(text.begin(), text.end(), [](QChar c) { return c.unicode() > 32 && c.unicode() != 127; });
}

bool MainScreen::textEditingFocusIsActive() const {
  for (const QWidget* w = QApplication::focusWidget(); w != nullptr; w = w->parentWidget()) {
    if (const auto* line = qobject_cast<const QLineEdit*>(w)) return !line->isReadOnly();
    if (const auto* text = qobject_cast<const QTextEdit*>(w)) return !text->isReadOnly();
    if (const auto* plain = qobject_cast<const QPlainTextEdit*>(w)) return !plain->isReadOnly();
    if (qobject_cast<const QAbstractSpinBox*>(w) != nullptr) return true;
    if (const auto* combo = qobject_cast<const QComboBox*>(w); combo != nullptr && combo->isEditable()) return true;
  }
  return false;
}

bool MainScreen::acceptsTypeToSearch() const {
  if (!services_) return false;
  const Qt::ApplicationState state = QGuiApplication::applicationState();
  if (state == Qt::ApplicationSuspended || state == Qt::ApplicationHidden) return false;
  if (services_->appLock().isLocked().value()) return false;
  const AppShellController& shell = services_->shellController();
  if (shell.shellActive() && (shell.section() != AppSection::items || shell.drawerOpen())) return false;
  // No dialog or other page above the screen's own page.
  if (const OverlayHost* host = OverlayHost::of(this); host != nullptr && host->coveredAbove(OverlayLayer::Pages))
    return false;
  if (const Navigator* navigator = Navigator::of(this)) {
    const QWidget* page = navigator->pageOf(this);
    if (page != nullptr && !navigator->isTopPage(page)) return false;
  }
  return true;
}

bool MainScreen::handleTypeToSearchKey(QKeyEvent* event) {
  if (!isShown() || event->type() != QEvent::KeyPress) return false;
  if (!acceptsTypeToSearch()) return false;
  constexpr auto held = Qt::ControlModifier | Qt::MetaModifier | Qt::AltModifier;
  const bool modified = (event->modifiers() & held) != 0;
  if (event->key() == Qt::Key_Escape && !event->isAutoRepeat() && !modified) {
    // A key taken here never reaches the field, whose own Escape closes the menu.
    const bool menuWasOpen = recentMenu_->isOpen();
    if (menuWasOpen) recentMenu_->close();
    if (!searchText_.isEmpty()) {
      clearSearch();
      return true;
    }
    return menuWasOpen;
  }
  if (textEditingFocusIsActive() || modified) return false;
  if (!isTypeToSearchCharacter(event->text())) return false;
  focusSearchAndInsert(event->text());
  return true;
}

void MainScreen::focusSearchAndInsert(const QString& character) {
  QLineEdit* field = header_->searchField();
  field->setText(character);
  field->setCursorPosition(static_cast<int>(character.size()));
  field->setFocus(Qt::OtherFocusReason);
  rebuild();
  // Focusing may select the text; the caret belongs after the character.
  QPointer<MainScreen> self(this);
  QTimer::singleShot(0, this, [self, character] {
    if (!self || !self->isShown()) return;
    QLineEdit* search = self->header_->searchField();
    if (!search->hasFocus() || search->text() != character) return;
    if (search->hasSelectedText() || search->cursorPosition() != character.size()) {
      search->setText(character);
      search->setCursorPosition(static_cast<int>(character.size()));
    }
  });
}

void MainScreen::onSearchFocusChanged(bool focused) {
  rebuild();
  if (!focused || !services_) return;
  if (ItemsTreeState* tree = services_->controllerKeys().itemsTreeKey()->currentState()) tree->switchToTab(0);
}

bool MainScreen::eventFilter(QObject* watched, QEvent* event) {
  if (watched == treeCard_ && event->type() == QEvent::Resize) placeAddButton();
  if (watched == header_->searchField()) {
    switch (event->type()) {
      case QEvent::FocusIn:
        onSearchFocusChanged(true);
        break;
      case QEvent::FocusOut:
        onSearchFocusChanged(false);
        break;
      case QEvent::KeyPress: {
        // The field's own Escape, for when the global keyboard did not take it.
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() != Qt::Key_Escape) break;
        if (recentMenu_->isOpen()) {
          recentMenu_->close();
          return true;
        }
        if (key->modifiers() & (Qt::ControlModifier | Qt::MetaModifier | Qt::AltModifier)) break;
        if (header_->searchField()->hasFocus() && !searchText_.isEmpty()) {
          clearSearch();
          return true;
        }
        break;
      }
      default:
        break;
    }
  }
  return QWidget::eventFilter(watched, event);
}

}  // namespace ostrel
