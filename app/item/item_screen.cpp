/*
 * Shows one item in view, edit and history tabs that work on the screen's own copy, and passes
 * that copy to the save callback when Save is pressed. A page is built when its tab is first shown
 * and reports changes through onSetDirty, which swaps the footer's Close for Discard and Save.
 * When the vault reloads, a changed item replaces the copy, but only if nothing is unsaved, and it
 * waits while a page or dialog covers the tabs. finished_ marks a screen that has saved, dropped
 * or closed its edit, so later presses and the destructor leave it alone. The end of the code
 * hands these functions to the main screen.
 */
#include "app/item/item_screen.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QRegularExpression>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <utility>

#include "app/app/app_services.h"
#include "app/controllers/controller_keys.h"
#include "app/item/history/item_history_widget.h"
#include "app/item/item_answer_hold.h"
#include "app/item/item_pane.h"
#include "app/item/item_widget.h"
#include "app/item/panes/item_bin_notice.h"
#include "app/l10n/app_localizations.h"
#include "app/settings/vault_settings_widget.h"
#include "app/ui/dialogs/common_dialogs.h"
#include "app/ui/generic/secondary_screen_footer.h"
#include "app/ui/glyphs/material_glyph.h"
#include "app/ui/navigation/navigator.h"
#include "app/ui/navigation/overlay_host.h"
#include "app/ui/widgets/focus_keeper.h"
#include "app/ui/widgets/ostrel_styles.h"
#include "app/ui/widgets/ostrel_toast.h"
#include "core/utils/document_maps.h"
#include "core/vault/vault.h"
#include "core/vault/vault_document.h"

namespace ostrel {
namespace {

constexpr int kBarHeight = 56;
constexpr int kTabBarHeight = 48;
constexpr int kMaxContentWidth = 600;
constexpr int kSidePadding = 15;
// Used for the pixmaps made in retranslate and for the space paintEvent reserves, so both stay the
// same size.
constexpr int kTabIconSize = 18;
constexpr QRgb kAccent = style::kAccent;

// The order here is the order of the tabs in the bar.
constexpr std::array<ItemOpenMode, 3> kModes = {ItemOpenMode::view, ItemOpenMode::edit, ItemOpenMode::history};

// The result indexes tabs_, built_ and the labels in retranslate, which are listed as view, edit,
// history. The enum has to keep these at 0, 1 and 2.
int indexOf(ItemOpenMode mode) { return static_cast<int>(mode); }

// A row that keeps its child at most 600 px wide, centred.
QWidget* centredColumn(QWidget* child, int sidePadding) {
  // The child becomes a child widget of the row through the layout. In a row 830 wide with a side
  // padding of 15, 800 are left: the child stops at 600 and each stretch gets 100.
  auto* row = new QWidget;
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(sidePadding, 0, sidePadding, 0);
  layout->setSpacing(0);
  child->setMaximumWidth(kMaxContentWidth);
  // The child takes up to its maximum; the rest goes to both sides.
  layout->addStretch(1);
  // The large factor lets the child take nearly all the width until it reaches its maximum; with
  // equal factors it would be narrow long before that.
  layout->addWidget(child, 1000);
  layout->addStretch(1);
  return row;
}

// A tab of the screen: its icon and label centred, filled in the accent
// colour with white text while selected.
class ItemScreenTab : public QToolButton {
 public:
  using QToolButton::QToolButton;

 protected:
  // The base class does not paint here, so background, icon and text all have to be drawn in this
  // method.
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor accent = QColor::fromRgba(kAccent);
    if (isChecked()) {
      p.setPen(Qt::NoPen);
      p.setBrush(accent);
      p.drawRoundedRect(QRectF(rect()), 8, 8);
    } else if (underMouse()) {
      p.setPen(Qt::NoPen);
      p.setBrush(QColor::fromRgba(style::alpha(kAccent, 0x14)));
      p.drawRoundedRect(QRectF(rect()), 8, 8);
    }
    const QFontMetrics metrics(font());
    const int gap = 6;
    const int textWidth = metrics.horizontalAdvance(text());
    const int total = kTabIconSize + gap + textWidth;
    // In a tab 190 wide with a text of 66, total is 18 + 6 + 66 = 90, so the icon starts at 50 and
    // the text at 74. In a tab only 60 wide the difference is negative: left becomes 0 and the
    // text is elided to the remaining 36.
    const int left = std::max(0, (width() - total) / 2);
    // On and Off pick between the white and the accent pixmap that retranslate puts into the icon.
    const QPixmap glyph = icon().pixmap(QSize(kTabIconSize, kTabIconSize), devicePixelRatioF(), QIcon::Normal,
                                        isChecked() ? QIcon::On : QIcon::Off);
    p.drawPixmap(QPoint(left, (height() - kTabIconSize) / 2), glyph);
    p.setPen(isChecked() ? QColor(Qt::white) : accent);
    p.setFont(font());
    const QRect textBox(left + kTabIconSize + gap, 0, width() - left - kTabIconSize - gap, height());
    p.drawText(textBox, Qt::AlignLeft | Qt::AlignVCenter, metrics.elidedText(text(), Qt::ElideRight, textBox.width()));
  }
};

QString tabGlyph(ItemOpenMode mode) {
  switch (mode) {
    case ItemOpenMode::view:
      return "folder";
    case ItemOpenMode::edit:
      return "edit";
    case ItemOpenMode::history:
      return "history";
  }
  return {};
}

}  // namespace

// The item is copied, so the caller's object is not touched by edits. Without services the screen
// still opens, but it finds no vault, follows no reloads and treats the item as not in the Bin.
ItemScreen::ItemScreen(const ItemWrapper& item, ItemOpenMode mode, SaveCallback save, ParentItem parent, QString title,
                       Flags flags, QWidget* parentWidget)
    : QWidget(parentWidget),
      item_(item.copy()),
      mode_(mode),
      save_(std::move(save)),
      parent_(std::move(parent)),
      title_(std::move(title)),
      flags_(flags),
      dirty_(flags.markInitiallyDirty),
      services_(AppServices::find(parentWidget)),
      navigator_(new Navigator),
      pages_(new QStackedWidget) {
  setObjectName("itemScreen");
  // Opened from the Bin: read only until restored.
  inBin_ = services_ && item_.isInTrash(services_->controller().openVaults());
  // openItemScreen asks for edit when the request names no mode, so an item of the Bin can arrive
  // here with it.
  if (inBin_ && mode_ == ItemOpenMode::edit) mode_ = ItemOpenMode::view;
  canSave_ = recomputeCanSave();
  // Its own frame: the settings' language as they were when it opened.
  if (services_) {
    // Only "en" and "fr" are taken from the settings as they are; for other values the language
    // reported by the services is used. It is installed before retranslate and showTab, which
    // fetch their texts through this widget.
    const std::string locale = services_->settings().settings()->locale;
    AppLocalizations::install(
        this, locale == "en" || locale == "fr" ? QString::fromStdString(locale) : services_->language());
  }
  setBackground(this, ostrelScaffoldBackground(this));

  auto* root = new QVBoxLayout(this);
  root->setContentsMargins(0, 0, 0, 0);
  root->addWidget(navigator_);

  // The frame with tabs and footer becomes the root page of navigator_, so a page pushed there
  // covers all of it and coveredForEdit can tell by the depth.
  auto* frame = new QWidget;
  frame->setObjectName("itemScreenFrame");
  auto* column = new QVBoxLayout(frame);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  auto* word = new QLabel("OSTREL");
  word->setObjectName("itemScreenProductWord");
  word->setAlignment(Qt::AlignCenter);
  word->setFixedHeight(kBarHeight);
  QFont wordFont = word->font();
  wordFont.setPixelSize(23);
  wordFont.setWeight(QFont::Normal);
  word->setFont(wordFont);
  QPalette wordPalette = word->palette();
  wordPalette.setColor(QPalette::WindowText, QColor::fromRgba(kAccent));
  word->setPalette(wordPalette);
  column->addWidget(word);

  auto* tabBar = new QWidget;
  tabBar->setObjectName("itemScreenTabs");
  tabBar->setFixedHeight(kTabBarHeight);
  auto* tabRow = new QHBoxLayout(tabBar);
  tabRow->setContentsMargins(0, 4, 0, 4);
  tabRow->setSpacing(4);
  for (ItemOpenMode tabMode : kModes) {
    auto* tab = new ItemScreenTab;
    tab->setObjectName(QStringLiteral("itemScreenTab%1").arg(indexOf(tabMode)));
    tab->setCheckable(true);
    // Exclusive among buttons of the same parent, so the setChecked call in showTab also unchecks
    // the tab shown before.
    tab->setAutoExclusive(true);
    tab->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    tab->setIconSize({kTabIconSize, kTabIconSize});
    tab->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    tab->setCursor(Qt::PointingHandCursor);
    tab->setStyleSheet(QStringLiteral("QToolButton { border: none; border-radius: 8px; color: %1;"
                                      " font-weight: 600; background: transparent; }"
                                      "QToolButton:checked { background: %1; color: white; }"
                                      "QToolButton:hover:!checked { background: %2; }")
                           .arg(style::qss(kAccent), style::qss(style::alpha(kAccent, 0x14))));
    // Connected to clicked, which setChecked does not emit, so showTab can check a tab without
    // coming back here.
    connect(tab, &QToolButton::clicked, this, [this, tabMode] { setMode(tabMode); });
    tabs_[static_cast<std::size_t>(indexOf(tabMode))] = tab;
    tabRow->addWidget(tab);
  }
  column->addWidget(centredColumn(tabBar, kSidePadding));
  if (inBin_) {
    // Hidden but still created, because retranslate goes through the tabs of all modes.
    tabs_[static_cast<std::size_t>(indexOf(ItemOpenMode::edit))]->hide();
    auto* notice = new ItemBinNotice([this] { onRestorePressed(); });
    column->addSpacing(8);
    column->addWidget(centredColumn(notice, kSidePadding));
    column->addSpacing(8);
  }

  column->addWidget(centredColumn(pages_, kSidePadding), 1);

  // All three buttons exist from the start; updateFooter decides which of them show.
  close_ = new QPushButton;
  close_->setObjectName("itemScreenClose");
  setFooterButtonKind(close_, "outlined");
  setFooterButtonDismisses(close_);
  discard_ = new QPushButton;
  discard_->setObjectName("itemScreenDiscard");
  setFooterButtonKind(discard_, "outlined");
  saveButton_ = new QPushButton;
  saveButton_->setObjectName("itemScreenSave");
  setFooterButtonKind(saveButton_, "filled");
  // The task returned by these handlers is dropped. A QCoro task starts at once and runs on
  // without its owner, so each handler must check for itself that the screen still exists after a
  // wait.
  connect(close_, &QAbstractButton::clicked, this, [this] { onClosePressed(); });
  connect(discard_, &QAbstractButton::clicked, this, [this] { onDiscardPressed(); });
  connect(saveButton_, &QAbstractButton::clicked, this, [this] { onSavePressed(); });
  column->addWidget(new SecondaryScreenPinnedFooter({close_, discard_, saveButton_}));

  navigator_->setRootPage(frame);
  // A reload put off by onVaultReloaded is tried again from here and when the top page changes.
  // showPendingReload returns at once if none is waiting.
  ItemAnswerHold::makeHolder(this, [this] { showPendingReload(); });
  // Queued: what the closed page or dialog gives back reaches its waiter
  // first, so a choice made there counts as an edit.
  connect(navigator_, &Navigator::topChanged, this, &ItemScreen::showPendingReload, Qt::QueuedConnection);
  // Sets texts on the tabs and footer buttons, so it has to come after both are made.
  retranslate();
  showTab(mode_);
  updateFooter();

  // stored_ is a snapshot of the vault's item, against which onVaultReloaded detects changes. For
  // an item with id 0, or one the vault does not hold, it stays empty and reloads are ignored.
  if (Vault* vault = storedVault(); vault && item_.id() != 0)
    if (auto* stored = vault->findItem(item_.id())) stored_ = ItemWrapper(*stored).copy();
  if (services_) {
    // The listener is kept by the vault list, not by Qt's connections, so it checks a guarded
    // pointer and the destructor removes it.
    const QPointer<ItemScreen> self(this);
    reloadListener_ = services_->controller().openVaultList().addReloadListener([self] {
      if (self) self->onVaultReloaded();
    });
  }
}

// close and onBackPressed set finished_, so an edit already saved or dropped is not aborted a
// second time here.
ItemScreen::~ItemScreen() {
  if (services_ && reloadListener_) services_->controller().openVaultList().removeReloadListener(*reloadListener_);
  // Torn down with unsaved changes (the window closed, the app locked): the
  // files attached during the edit would be left behind.
  if (dirty_ && !finished_) abortEdit();
}

void ItemScreen::abortEdit() {
  // At exit the services may be gone before the widgets.
  if (services_) iw().abort(services_->controller().openVaults());
}

bool ItemScreen::isShown() const { return !finished_ && isVisible(); }

void ItemScreen::close() {
  // Set before the signal, so that whoever reacts to closed already finds the screen finished.
  finished_ = true;
  emit closed();
  // The navigator this screen was pushed on, not navigator_, which holds the pages over its own
  // tabs. It pops only while this screen is on top, or another page would be taken away instead.
  Navigator* opener = Navigator::of(this);
  if (opener != nullptr && opener->isTopPage(this)) opener->pop();
}

// Null until the tab has been shown, and again after showStored has dropped the pages.
QWidget* ItemScreen::page(ItemOpenMode mode) const { return built_[static_cast<std::size_t>(indexOf(mode))]; }
QAbstractButton* ItemScreen::closeButton() const { return close_; }
QAbstractButton* ItemScreen::discardButton() const { return discard_; }
QAbstractButton* ItemScreen::saveButton() const { return saveButton_; }
QToolButton* ItemScreen::tabButton(ItemOpenMode mode) const { return tabs_[static_cast<std::size_t>(indexOf(mode))]; }

void ItemScreen::setMode(ItemOpenMode mode) {
  // Refused before mode_ changes, because showStored reopens whatever mode_ says.
  if (inBin_ && mode == ItemOpenMode::edit) return;
  mode_ = mode;
  showTab(mode);
}

// Looked up on each call and not kept, since the vault may close while the screen is open; callers
// have to expect null.
Vault* ItemScreen::storedVault() const {
  if (!services_) return nullptr;
  // The parent chosen in an unsaved edit may be another vault, which does not
  // hold the item until the save moves it there.
  const std::int64_t stored = item_.vaultIdOrZero();
  // An item that carries no vault id gives 0, and then the parent's vault is used.
  return services_->controller().openVaultList().byIdHash(stored != 0 ? stored : parent_.vaultIdHash);
}

QWidget* ItemScreen::buildPage(ItemOpenMode mode) {
  QWidget* page = nullptr;
  if (mode == ItemOpenMode::history) {
    // Made inside the screen, so its texts come in the screen's language.
    page = new ItemHistoryWidget(
        iw().historyWrapper(), storedVault(), iw().id(), [this] { refreshHistory(); }, pages_);
  } else {
    // The callbacks hold this without a guard, which works because the pages are children of
    // pages_ and so go with the screen.
    ItemWidgetOptions options;
    options.onSetDirty = [this] { onSetDirty(); };
    options.onUpdateParent = [this](const ParentItem& parent) { onUpdateParent(parent); };
    options.autofocusTitleField = mode == ItemOpenMode::edit && flags_.autofocusTitle;
    page = new ItemWidget(mode, iw(), parent_, std::move(options), pages_);
  }
  page->setObjectName(QStringLiteral("itemScreenPage%1").arg(indexOf(mode)));
  return page;
}

void ItemScreen::onVaultReloaded() {
  if (finished_ || !stored_) return;
  Vault* vault = storedVault();
  auto* stored = vault ? vault->findItem(item_.id()) : nullptr;
  // Gone from the vault, or not changed by the reload: the page stays as it is.
  if (stored == nullptr || *stored == stored_->object()) return;
  // Taken before it is decided whether the page can change now. If more reloads follow while one
  // is pending, the newest state is the one shown, and a reload with the same content is ignored.
  stored_ = ItemWrapper(*stored).copy();
  // A page or a picker over the tabs (a field open full screen, the icon or
  // tag picker) writes into the page below it: that page stays until it has
  // closed.
  if (coveredForEdit()) {
    reloadPending_ = true;
    // Overlays lie outside navigator_, so topChanged does not tell when they close.
    // UniqueConnection keeps a second reload from connecting the same slot again.
    if (OverlayHost* host = OverlayHost::of(this))
      connect(host, &OverlayHost::entriesChanged, this, &ItemScreen::showPendingReload,
              Qt::ConnectionType(Qt::QueuedConnection | Qt::UniqueConnection));
    return;
  }
  showStored();
}

bool ItemScreen::coveredForEdit() const {
  // Depth 1 is the frame alone.
  if (navigator_->depth() > 1) return true;
  // An answer on its way to a page, or a worker's result.
  if (ItemAnswerHold::isHeld(this)) return true;
  const OverlayHost* host = OverlayHost::of(this);
  return host != nullptr && host->coveredAbove(OverlayLayer::Pages, OverlayLayer::Keyboard);
}

void ItemScreen::showPendingReload() {
  // Checked again in full, as the queued signal may arrive when the screen is finished or covered
  // anew. In the latter case the flag stays set for the next signal.
  if (!reloadPending_ || finished_ || coveredForEdit()) return;
  reloadPending_ = false;
  showStored();
}

void ItemScreen::showStored() {
  // Unsaved edits win: the copy and the pages stay, and the user is only told of the change.
  if (dirty_) {
    showInfoSnackBar(this, appTextsOrEnglish(this).itemScreenChangedElsewhere());
    return;
  }
  // The opener's own keys ("_vault_id") stay with the copy.
  ItemWrapper fresh = stored_->copy();
  // A "_" key that the fresh copy has too keeps the fresh value; only missing ones are carried
  // over. They are cloned because item_ is replaced right after.
  for (const auto& [key, value] : item_.object())
    if (key.starts_with("_") && !fresh.object().contains(key)) fresh.object()[key] = utils::clone(value);
  item_ = std::move(fresh);
  canSave_ = recomputeCanSave();
  // Lives until the function returns, so it spans both the removal of the old pages and the
  // building of the new one.
  const FocusKeeper keepFocus(this);
  // Drops the pages of all tabs, as each was built from the old content; the hidden ones are built
  // again when next shown.
  for (QPointer<QWidget>& built : built_) {
    if (!built) continue;
    pages_->removeWidget(built);
    // deleteLater leaves the page alive until the event loop runs, so its QPointer would still be
    // set. It is cleared by hand, or showTab would bring back the old page.
    built->deleteLater();
    built = nullptr;
  }
  showTab(mode_);
  updateFooter();
}

void ItemScreen::refreshHistory() {
  Vault* vault = storedVault();
  if (vault == nullptr) return;
  auto* stored = vault->findItem(item_.id());
  if (stored == nullptr) return;
  // Only the history is taken from the vault, so unsaved changes to the fields stay in item_.
  item_.copyHistoryFrom(ItemWrapper(*stored));
  if (auto* page = qobject_cast<ItemHistoryWidget*>(built_[indexOf(ItemOpenMode::history)].data()))
    page->setHistory(iw().historyWrapper(), vault);
}

void ItemScreen::showTab(ItemOpenMode mode) {
  const auto index = static_cast<std::size_t>(indexOf(mode));
  // Needed when the call does not come from a click, as from the constructor or showStored.
  tabs_[index]->setChecked(true);
  // Built when first shown; the pages share the copy, so one shown again
  // catches up with what the others changed.
  if (!built_[index]) {
    built_[index] = buildPage(mode);
    pages_->addWidget(built_[index]);
  } else if (auto* itemPage = qobject_cast<ItemWidget*>(built_[index].data())) {
    itemPage->rebuild();
  } else if (auto* history = qobject_cast<ItemHistoryWidget*>(built_[index].data())) {
    // The item's vault may have closed (or opened) meanwhile.
    history->setHistory(iw().historyWrapper(), storedVault());
  }
  // Comes last because the stack can only show a widget that has been added to it.
  pages_->setCurrentWidget(built_[index]);
}

void ItemScreen::retranslate() {
  const AppLocalizations& texts = appTextsOrEnglish(this);
  const QColor accent = QColor::fromRgba(kAccent);
  const QString labels[] = {texts.itemTabView(), texts.itemTabEdit(), texts.itemTabHistory()};
  for (ItemOpenMode tabMode : kModes) {
    QToolButton* tab = tabs_[static_cast<std::size_t>(indexOf(tabMode))];
    tab->setText(labels[indexOf(tabMode)]);
    QIcon icon;
    // Off is the accent glyph for a plain background, On the white one for the filled tab.
    icon.addPixmap(materialGlyphPixmap(tabGlyph(tabMode), accent, kTabIconSize, devicePixelRatioF()), QIcon::Normal,
                   QIcon::Off);
    icon.addPixmap(materialGlyphPixmap(tabGlyph(tabMode), Qt::white, kTabIconSize, devicePixelRatioF()), QIcon::Normal,
                   QIcon::On);
    tab->setIcon(icon);
  }
  close_->setText(texts.close());
  discard_->setText(texts.fieldViewerDiscard());
  saveButton_->setText(texts.fieldViewerSave());
}

void ItemScreen::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::LanguageChange) retranslate();
}

// Shows either Close alone or Discard with Save. It also enables Save again after a save that did
// not go through.
void ItemScreen::updateFooter() {
  close_->setVisible(!dirty_);
  discard_->setVisible(dirty_);
  saveButton_->setVisible(dirty_);
  saveButton_->setEnabled(canSave_);
}

std::optional<std::string> ItemScreen::defaultTitleFieldValue() const { return item_.defaultTitleFieldValue(); }

std::string ItemScreen::titleFromDefaultValue(std::string_view value) {
  static const QRegularExpression webAddress(R"((https?:www\.|https?:\/\/|www\.)([a-zA-Z0-9.]*)?)",
                                             QRegularExpression::CaseInsensitiveOption);
  const QString text = QString::fromUtf8(value.data(), static_cast<qsizetype>(value.size()));
  QRegularExpressionMatchIterator matches = webAddress.globalMatch(text);
  int count = 0;
  QString host;
  while (matches.hasNext()) {
    const QRegularExpressionMatch match = matches.next();
    if (++count == 1) host = match.captured(2);
  }
  if (count == 1 && !host.isEmpty()) return host.toStdString();
  return std::string(value);
}

bool ItemScreen::recomputeCanSave() const {
  // Not trimmed: a title of blanks may be saved.
  const std::optional<std::string> title = item_.titleText();
  // The second case counts because onSavePressed can then make a title from the default field.
  // Both methods have to agree on this, or Save would be enabled and do nothing.
  return (title && !title->empty()) || defaultTitleFieldValue().has_value();
}

void ItemScreen::onSetDirty() {
  dirty_ = true;
  // An edit may have emptied the title or the field that stands in for it, so this is worked out
  // anew each time.
  canSave_ = recomputeCanSave();
  updateFooter();
}

// The new parent is only remembered until the save; storedVault goes on using the vault id in the
// item.
void ItemScreen::onUpdateParent(const ParentItem& parent) { parent_ = parent; }

QCoro::Task<> ItemScreen::onSavePressed() {
  if (finished_ || !save_) co_return;
  // Has to run before the copy for save_ is made, or a tag still being entered would be missing
  // from it.
  if (auto* editPage = qobject_cast<ItemWidget*>(built_[indexOf(ItemOpenMode::edit)].data()))
    editPage->commitPendingTag();
  if (const std::optional<std::string> title = item_.titleText(); !title || title->empty()) {
    const std::optional<std::string> value = defaultTitleFieldValue();
    if (!value) co_return;
    item_.setTitle(titleFromDefaultValue(*value));
  }
  QPointer<ItemScreen> self(this);
  saveButton_->setEnabled(false);  // one save at a time
  // save_ gets its own copy, so changes to item_ during the wait do not reach it. The screen may
  // be deleted meanwhile, hence the check of self before any member is used.
  const bool stored = co_await save_(item_.copy(), parent_);
  if (!self) co_return;
  if (stored && self->isShown()) {
    self->close();
    co_return;
  }
  self->updateFooter();
}

QCoro::Task<bool> ItemScreen::askDiscard() {
  const AppLocalizations& texts = appTextsOrEnglish(this);
  const std::optional<bool> answer = co_await showRemovalConfirmationDlg(
      this, texts.cancel(), texts.discardChangesMessage(), texts.discardChangesTitle(), texts.fieldViewerDiscard());
  // A dialog closed without an answer gives no value, which counts as not discarding.
  co_return answer == std::optional<bool>(true);
}

// Answers whether the screen may go. On a confirmed discard it has already aborted the edit, so
// the caller only has to close.
QCoro::Task<bool> ItemScreen::onBackPressed() {
  if (!dirty_) co_return true;
  QPointer<ItemScreen> self(this);
  const bool discard = co_await askDiscard();
  if (!self || !discard) co_return false;
  self->abortEdit();
  self->finished_ = true;  // nothing left to drop on tear-down
  co_return true;
}

QCoro::Task<> ItemScreen::onDiscardPressed() {
  if (finished_) co_return;
  QPointer<ItemScreen> self(this);
  const bool discard = co_await askDiscard();
  // finished_ is checked again because the screen may have been closed by another path while the
  // dialog was open.
  if (!self || !discard || self->finished_) co_return;
  self->abortEdit();
  self->close();
}

QCoro::Task<> ItemScreen::onClosePressed() {
  if (finished_) co_return;
  QPointer<ItemScreen> self(this);
  const bool mayClose = co_await onBackPressed();
  // Unlike in onDiscardPressed, finished_ is not tested here: onBackPressed sets it itself before
  // it answers true for a discarded edit.
  if (!self || !mayClose) co_return;
  self->close();
}

void ItemScreen::onRestorePressed() {
  if (finished_ || !inBin_ || !services_) return;
  // The main screen does the restoring; without one nothing happens and this screen stays open.
  MainScreenState* main = services_->controllerKeys().mainScreenKey()->currentState();
  if (main == nullptr) return;
  // Closed once out of the Bin: the tree then shows the item where it went.
  if (main->onRestoreFromTrash(this, item_.vaultItem())) close();
}

void ItemScreen::keyPressEvent(QKeyEvent* event) {
  // Escape takes the same way as Close, so unsaved changes bring up the question first.
  if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
    onClosePressed();
    return;
  }
  QWidget::keyPressEvent(event);
}

QCoro::Task<> openItemScreen(QWidget* context, ItemRouteRequest request) {
  Navigator* navigator = Navigator::of(context);
  if (navigator == nullptr) co_return;
  // The constructor finds the services through context, so it has to be passed as the parent.
  auto* screen = new ItemScreen(request.item, request.mode.value_or(ItemOpenMode::edit), std::move(request.save),
                                std::move(request.parent), std::move(request.title),
                                ItemScreen::Flags{.autofocusTitle = request.autofocusTitle}, context);
  co_await navigator->push(screen);
}

MainScreenItemUi mainScreenItemUi() {
  MainScreenItemUi ui;
  ui.confirm = [](QWidget* context, const QString& title, const QString& message, bool removal) -> QCoro::Task<bool> {
    const AppLocalizations& texts = appTextsOrEnglish(context);
    // The outer function only gathers the texts, and the inner coroutine takes them by value.
    // title and message are references that may be gone once the dialog is waiting.
    return [](QWidget* ctx, QString no, QString body, QString heading, QString yes, bool drop) -> QCoro::Task<bool> {
      if (drop) {
        const std::optional<bool> removing = co_await showRemovalConfirmationDlg(ctx, no, body, heading, yes);
        co_return removing == std::optional<bool>(true);
      }
      const std::optional<bool> answer = co_await showConfirmationDlg(ctx, no, body, heading, yes);
      co_return answer == std::optional<bool>(true);
    }(context, texts.no(), message, title, texts.yes(), removal);
  };
  ui.openItemScreen = &openItemScreen;
  ui.buildItemPane = &buildItemPane;
  ui.openVaultSettings = [](QWidget* context, Vault& vault) -> QCoro::Task<> {
    Navigator* navigator = Navigator::of(context);
    // The outer lambda is no coroutine and must return a task, so an empty coroutine supplies one
    // that is already done.
    if (navigator == nullptr) return []() -> QCoro::Task<> { co_return; }();
    auto* page = new VaultSettingsWidget(&vault);
    setBackground(page, ostrelScaffoldBackground(context));
    // Takes its values as parameters and captures nothing: captures live in the lambda object,
    // which is gone after this statement while the coroutine may still wait.
    return [](Navigator* nav, QWidget* settings) -> QCoro::Task<> { co_await nav->push(settings); }(navigator, page);
  };
  return ui;
}

}  // namespace ostrel

#include "moc_item_screen.cpp"
