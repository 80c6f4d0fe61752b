/*
 * Shows the selected item and swaps its content as the selection moves. The notifier's signal
 * leads to resolveShownItem, which fetches a wrapper from the controller, and then to rebuild,
 * which picks the page for a tag, the trash, a vault root or an ordinary item, or a hint when
 * there is nothing to show. Changes of selection and search text are gathered and handled from the
 * event loop. An ordinary item's page is kept and given new inputs while it stays the same item.
 * togglePinned redraws first, then saves, and goes back if the save fails.
 */
#include "app/item/item_pane.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QRawFont>
#include <QTimer>
#include <QVBoxLayout>
#include <string>

#include "app/app/app_services.h"
#include "app/item/item_widget.h"
#include "app/item/menus/item_overflow_menu.h"
#include "app/item/panes/item_bin_notice.h"
#include "app/item/panes/item_trash_widget.h"
#include "app/item/search/item_text_search_controller.h"
#include "app/l10n/app_localizations.h"
#include "app/l10n/shown_item_titles.h"
#include "app/main_screen/selected_item_notifier.h"
#include "app/tags/item_tag_widget.h"
#include "app/ui/error_toast.h"
#include "app/ui/glyphs/icon_fonts.h"
#include "app/ui/glyphs/material_glyph.h"
#include "app/ui/widgets/focus_keeper.h"
#include "app/ui/widgets/ostrel_option_card.h"
#include "app/ui/widgets/ostrel_styles.h"
#include "app/ui/widgets/texts_when_polished.h"
#include "app/vaults/item_vault_widget.h"
#include "core/vault/vault.h"

namespace ostrel {
namespace {

constexpr int kPinBox = 24;
constexpr int kPinGlyph = 19;
constexpr int kMaxPageWidth = 600;

// What an empty pane says: the card would otherwise look unfinished.
QWidget* nothingSelectedHint() {
  auto* hint = new QWidget;
  hint->setObjectName("itemPaneNothingSelected");
  auto* column = new QVBoxLayout(hint);
  column->setContentsMargins(24, 24, 24, 24);
  column->setSpacing(12);
  // One part of the free height goes above and two below, so the hint sits higher than the middle.
  column->addStretch(1);
  auto* glyph = new QLabel;
  glyph->setPixmap(
      materialGlyphPixmap("article", style::withOpacity(style::kAccent, 0.45), 40, hint->devicePixelRatioF()));
  glyph->setAlignment(Qt::AlignCenter);
  column->addWidget(glyph);
  auto* text = new QLabel;
  text->setObjectName("itemPaneNothingSelectedText");
  text->setAlignment(Qt::AlignCenter);
  text->setWordWrap(true);
  style::applyText(text, style::font(14), QColor::fromRgba(style::kHintInk));
  applyTextsWhenPolished(text,
                         [text](const AppLocalizations& texts) { text->setText(texts.itemPaneNothingSelected()); });
  column->addWidget(text);
  column->addStretch(2);
  return hint;
}

// The pin button: a soft accent square with a pushpin, filled while the item
// is pinned and outlined while it is not.
class PinButton : public QAbstractButton {
 public:
  explicit PinButton(bool pinned, QWidget* parent = nullptr) : QAbstractButton(parent), pinned_(pinned) {
    setObjectName("itemPanePin");
    setFixedSize(kPinBox, kPinBox);
    setCursor(Qt::PointingHandCursor);
    // With this attribute Qt repaints the button when the pointer enters or leaves.
    setAttribute(Qt::WA_Hover);
  }
  bool pinned() const { return pinned_; }
  QSize sizeHint() const override { return {kPinBox, kPinBox}; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    paintOstrelSoftSquare(p, *this);
    const QColor accent = QColor::fromRgba(style::kAccent);
    // (24 - 19) / 2.0 = 2.5; a division of integers would give 2 and put the glyph off centre.
    const qreal offset = (kPinBox - kPinGlyph) / 2.0;
    if (pinned_) {
      p.drawPixmap(QPointF(offset, offset), materialGlyphPixmap("push_pin", accent, kPinGlyph, devicePixelRatioF()));
      return;
    }
    // The embedded font has the filled pushpin only: its outline is stroked.
    const QRawFont& font = iconRawFont(IconFont::MaterialIcons);
    const std::optional<char32_t> codePoint = materialCodePoint(u"push_pin");
    // Without the font or the code point the button still shows its square and takes clicks.
    if (!font.isValid() || !codePoint) return;
    // The font comes as a const reference, so the size is set on a copy.
    QRawFont sized = font;
    sized.setPixelSize(kPinGlyph);
    const QList<quint32> glyphs = sized.glyphIndexesForString(QString::fromUcs4(&*codePoint, 1));
    if (glyphs.isEmpty()) return;
    QPainterPath path = sized.pathForGlyph(glyphs.front());
    const QRectF box = path.boundingRect();
    // The outline's coordinates start at the glyph's origin, not at its middle, so it is moved by
    // the centre of its box. A box centred at (9, -8) in the 24 px button moves by (12 - 9, 12 +
    // 8) = (3, 20).
    path.translate(QPointF(width() / 2.0, height() / 2.0) - box.center());
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(accent, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawPath(path);
  }

 private:
  bool pinned_;
};

}  // namespace

// findQuery_ starts from inputs_, not from the moved parameter, so inputs_ has to be declared
// before it. The first resolve and rebuild run directly, in that order, and the pane has content
// when the constructor returns.
BottomItemViewWidget::BottomItemViewWidget(Inputs inputs, QWidget* parent)
    : ItemPaneContent(parent),
      inputs_(std::move(inputs)),
      services_(AppServices::find(parent)),
      findQuery_(inputs_.listSearchText),
      itemSearch_(new ItemTextSearchController(this)),
      layout_(new QVBoxLayout(this)) {
  setObjectName("bottomItemView");
  itemSearch_->setQuery(findQuery_);
  layout_->setContentsMargins(0, 0, 0, 0);
  layout_->setSpacing(0);
  resolveShownItem();
  connect(inputs_.selection, &SelectedItemNotifier::changed, this, &BottomItemViewWidget::onSelectedItemChanged);
  rebuild();
}

BottomItemViewWidget::~BottomItemViewWidget() { itemSearch_->dispose(); }

void BottomItemViewWidget::setListSearchText(const QString& text) {
  if (text == inputs_.listSearchText) return;
  // Stored at once, ahead of the timer: a selection change handled in between already compares
  // with the new text.
  inputs_.listSearchText = text;
  const bool scheduled = pendingQuery_.has_value();
  pendingQuery_ = text;
  // The first change of a burst starts the timer and later ones replace the text: "a", "ab", "abc"
  // set the query once, to "abc".
  if (scheduled) return;
  QPointer<BottomItemViewWidget> self(this);
  QTimer::singleShot(0, this, [self] {
    if (!self || !self->pendingQuery_) return;
    // Taken and emptied in one step, as an empty pendingQuery_ is what lets the next change start
    // a timer.
    self->findQuery_ = *std::exchange(self->pendingQuery_, std::nullopt);
    self->itemSearch_->setQuery(self->findQuery_);
  });
}

void BottomItemViewWidget::onSelectedItemChanged() {
  // After the selection's other listeners, before the next frame.
  if (changePending_) return;
  changePending_ = true;
  QTimer::singleShot(0, this, [this] {
    // Cleared before the work, so that a selection change made while it runs schedules another
    // pass.
    changePending_ = false;
    // Noted before resolveShownItem overwrites it. When the same item is signalled again the
    // addresses are equal, and what the user typed in the find stays.
    const std::optional<VaultItem> before = shownAddress_;
    resolveShownItem();
    // Another item is sought from the list's search again, not from what
    // was typed for the one before (it showed "0" there).
    if (shownAddress_ != before && itemSearch_->query() != inputs_.listSearchText) {
      findQuery_ = inputs_.listSearchText;
      itemSearch_->setQuery(findQuery_);
    }
    rebuild();
  });
}

void BottomItemViewWidget::resolveShownItem() {
  shownItem_.reset();
  // The address is kept even when no wrapper is found, so a change of selection is told by place
  // and not by content.
  shownAddress_ = inputs_.selection->vaultItem();
  if (!services_) return;
  shownItem_ = services_->controller().getItemWrapper(inputs_.selection->vaultItem());
}

void BottomItemViewWidget::rebuild() {
  // Declared first so that it lives through the whole swap, on either way out.
  const FocusKeeper keepFocus(this);
  // The same item keeps its page (scroll position, sections); another item
  // gets a fresh one.
  if (page_ && content_ && shownItem_ && services_ && !shownItem_->isTag() &&
      shownItem_->isVaultOpen(services_->controller().openVaults()) && !shownItem_->isTrash() &&
      !shownItem_->isVaultRoot() && pageInBin_ == shownItem_->isInTrash(services_->controller().openVaults()) &&
      page_->objectName() == QStringLiteral("itemPanePage_%1_%2").arg(shownItem_->vaultId()).arg(shownItem_->id())) {
    // The old button belongs to the former actions row. pageOptions builds a new row and sets the
    // pointer again, or leaves it null for an item in the trash.
    pinButton_ = nullptr;
    page_->setInputs(*shownItem_, shownParent(), pageOptions());
    return;
  }
  page_ = nullptr;
  pinButton_ = nullptr;
  if (content_) {
    layout_->removeWidget(content_);
    // deleteLater keeps the old content alive until the event loop runs, so it has to be out of
    // the layout and hidden before the new one goes in.
    content_->hide();
    content_->deleteLater();
  }
  shown_ = Shown::nothing;
  QWidget* content = nullptr;
  if (shownItem_ && services_) {
    const OpenVaults& vaults = services_->controller().openVaults();
    // A tag is tested before the vault, so it is shown whether or not isVaultOpen holds. The trash
    // and vault root pages are reached just with an open vault.
    if (shownItem_->isTag()) {
      shown_ = Shown::tag;
      // The page gets a copy, because resolveShownItem resets shownItem_ while this widget still
      // stands.
      content = new ItemTagWidget(shownItem_->copy(), this);
    } else if (!shownItem_->isVaultOpen(vaults)) {
      shown_ = Shown::nothing;
    } else if (shownItem_->isTrash()) {
      shown_ = Shown::trash;
      content = new ItemTrashWidget(inputs_.onCleanTrash, shownItem_->copy(), this);
    } else if (shownItem_->isVaultRoot()) {
      shown_ = Shown::vault;
      content = new ItemVaultWidget(shownItem_->copy(), inputs_.onUpdateVaultProperties, inputs_.onCloseVault, this);
    } else {
      shown_ = Shown::item;
      content = buildItemView();
    }
  }
  // Nothing selected, no services and a vault that is not open all end here, so content_ is set
  // after each rebuild.
  if (content == nullptr) content = nothingSelectedHint();
  content_ = content;
  layout_->addWidget(content_);
}

QWidget* BottomItemViewWidget::buildActionsRow() {
  auto* row = new QWidget;
  row->setObjectName("itemPaneActions");
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(8);
  if (!shownItem_->isInTrash(services_->controller().openVaults())) {
    // The state is fixed for the life of the button: togglePinned calls rebuild, which brings a
    // new row with a new button.
    const bool pinned = shownItem_->isPinned();
    auto* pin = new PinButton(pinned);
    // The same item keeps its row across a change of language.
    applyTextsWhenPolished(pin, [pin, pinned](const AppLocalizations& texts) {
      pin->setToolTip(pinned ? texts.unpinItemTooltip() : texts.pinItemTooltip());
    });
    connect(pin, &QAbstractButton::clicked, this, [this] { togglePinned(); });
    pinButton_ = pin;
    layout->addWidget(pin);
  }
  const bool inTrash = shownItem_->isInTrash(services_->controller().openVaults());
  layout->addWidget(buildItemOverflowPopupMenuButton(this, inTrash, [this](ItemOverflowAction action) {
    // Read when the action is chosen, not when the row is built, so the action goes to the item
    // shown at that moment.
    if (shownItem_) handleItemOverflowAction(this, action, shownItem_->vaultItem());
  }));
  return row;
}

ParentItem BottomItemViewWidget::shownParent() const {
  Controller& controller = services_->controller();
  // The parent as the main screen gives it to the item screen.
  if (Vault* vault = shownItem_->vault(controller.openVaults())) {
    if (std::optional<ItemWrapper> above = vault->getItemParentWrapper(shownItem_->id()))
      return ParentItem{shownItemTitle(above->id(), above->title(), appTextsOrEnglish(this)).toStdString(),
                        above->vaultId(), above->id()};
  }
  // With no item above, or no open vault, the vault itself is the parent: its name, or an empty
  // text if there is none, and no item id.
  return ParentItem{shownItem_->vaultName(controller.openVaults()).value_or(std::string()), shownItem_->vaultId(),
                    std::nullopt};
}

ItemWidgetOptions BottomItemViewWidget::pageOptions() {
  ItemWidgetOptions options;
  QPointer<AppServices> services = services_;
  // Captures a weak pointer, so a tap after the services are gone does nothing.
  options.onTagTap = [services](const QString& tag) {
    if (services) services->controllerKeys().focusTagInItemsTree(tag);
  };
  // Each call builds a row without a parent and points pinButton_ at its button, so the options
  // have to be handed to a page and not dropped.
  options.sectionBarActions = buildActionsRow();
  // The pane owns the search, so the query outlives a change of page.
  options.externalSearch = itemSearch_;
  return options;
}

QWidget* BottomItemViewWidget::buildItemView() {
  auto* page = new ItemWidget(ItemOpenMode::view, *shownItem_, shownParent(), pageOptions());
  // rebuild compares this name to tell whether the page is still the item's: vault 7 and item 42
  // give "itemPanePage_7_42". Both places must use the same format, or each rebuild would throw
  // the page away with its scroll position.
  page->setObjectName(QStringLiteral("itemPanePage_%1_%2").arg(shownItem_->vaultId()).arg(shownItem_->id()));
  page_ = page;
  // The notice below lies outside the ItemWidget, where setInputs cannot add or remove it. rebuild
  // therefore makes a new page when this flag no longer matches the item.
  pageInBin_ = shownItem_->isInTrash(services_->controller().openVaults());

  auto* column = new QWidget;
  column->setMaximumWidth(kMaxPageWidth);
  auto* stack = new QVBoxLayout(column);
  stack->setContentsMargins(0, 0, 0, 0);
  stack->setSpacing(0);
  if (pageInBin_) {
    // Copied now, so the notice restores the item it was built for, whatever shownItem_ holds by
    // then.
    const VaultItem address = shownItem_->vaultItem();
    QPointer<AppServices> services = services_;
    auto* notice = new ItemBinNotice([this, services, address] {
      if (!services) return;
      if (MainScreenState* main = services->controllerKeys().mainScreenKey()->currentState())
        main->onRestoreFromTrash(this, address);
    });
    // Clear of the page's section bar below it.
    auto* inset = new QWidget;
    auto* insetLayout = new QVBoxLayout(inset);
    insetLayout->setContentsMargins(12, 12, 12, 4);
    insetLayout->addWidget(notice);
    stack->addWidget(inset);
  }
  stack->addWidget(page, 1);

  auto* centred = new QWidget;
  auto* row = new QHBoxLayout(centred);
  row->setContentsMargins(0, 0, 0, 0);
  // At most 600 px wide, centred: the rest goes to both sides.
  row->addStretch(1);
  // The large stretch gives the column nearly all the width until it reaches its maximum; a 1000
  // px pane then leaves 200 px on each side.
  row->addWidget(column, 1000);
  row->addStretch(1);
  return centred;
}

QCoro::Task<> BottomItemViewWidget::togglePinned() {
  // shown_ is set by rebuild; just the ordinary item page has a pin.
  if (!services_ || !shownItem_ || shown_ != Shown::item) co_return;
  Controller& controller = services_->controller();
  // A fresh copy of the stored item: the shown one may predate other edits.
  std::optional<ItemWrapper> fresh = controller.getItemWrapper(shownItem_->vaultItem());
  if (!fresh) co_return;
  Vault* vault = fresh->vault(controller.openVaults());
  if (vault == nullptr) co_return;
  // Flips the pin on this copy. The same call flips it back below if the save fails.
  fresh->revertPinning();
  // Shown before the save, so that the glyph answers the click at once.
  shownItem_ = fresh;
  rebuild();
  QPointer<BottomItemViewWidget> self(this);
  const bool saved = runWithErrorToast(this, [&] { vault->updateItem(fresh->object(), std::nullopt, false, false); });
  // The pane may be destroyed while the save runs: no member may be touched before this check.
  if (!self) co_return;
  if (!saved) {
    // The vault kept what its file holds (the toast said why): the glyph and
    // the tooltip show that again.
    fresh->revertPinning();
    shownItem_ = fresh;
    rebuild();
    co_return;
  }
  // Reached just after a successful save, so the main screen is not told of a pin that was taken
  // back.
  if (MainScreenState* screen = services_->controllerKeys().mainScreenKey()->currentState()) screen->onPinnedChanged();
}

ItemPaneContent* buildItemPane(MainScreen& screen) {
  BottomItemViewWidget::Inputs inputs;
  inputs.selection = &screen.selection();
  inputs.listSearchText = screen.searchText();
  // The callbacks capture this weak pointer instead of the reference and do nothing once the
  // screen is gone.
  QPointer<MainScreen> owner(&screen);
  inputs.onCleanTrash = [owner](Vault* vault) {
    if (owner) owner->onCleanTrash(vault);
  };
  inputs.onUpdateVaultProperties = [owner](Vault& vault) -> QCoro::Task<> {
    // A task has to be returned here too, so a coroutine that ends at once stands in. It captures
    // nothing, because the lambda object is gone before the caller can await the task.
    if (!owner) return []() -> QCoro::Task<> { co_return; }();
    return owner->onUpdateVaultProperties(vault);
  };
  inputs.onCloseVault = [owner](std::int64_t vaultIdHash) {
    if (owner) owner->onCloseVault(vaultIdHash);
  };
  // The screen as parent owns the pane and is also where the constructor looks up the services.
  return new BottomItemViewWidget(std::move(inputs), &screen);
}

}  // namespace ostrel

#include "moc_item_pane.cpp"
