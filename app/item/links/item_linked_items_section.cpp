/*
 * Shows the items linked to one item as rows on a card, and lets the user follow the links in view
 * mode or add and remove them in edit mode. The constructor builds the rows once and gives them
 * callbacks; a row knows its id and look, while the section decides what a click does. Changing a
 * link alters the item and then calls the change callback, without touching the rows, so the owner
 * has to build the section anew to show the result. The vault is remembered by its id hash and
 * looked up at each use, so a link into a vault that is no longer open counts as unavailable.
 */
#include "app/item/links/item_linked_items_section.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>

#include "app/app/app_services.h"
#include "app/item/form/item_extras_section_card.h"
#include "app/item/item_answer_hold.h"
#include "app/item/pickers/item_picker_dialogs.h"
#include "app/item/search/item_text_search.h"
#include "app/l10n/app_localizations.h"
#include "app/l10n/shown_item_titles.h"
#include "app/ui/glyphs/material_glyph.h"
#include "app/ui/navigation/navigator.h"
#include "app/ui/widgets/glyph_tool_button.h"
#include "app/ui/widgets/ostrel_styles.h"
#include "app/ui/widgets/texts_when_polished.h"
#include "core/vault/vault.h"

namespace ostrel {

namespace {

QToolButton* rowIconButton(const QString& glyph, const QColor& color, const QString& objectName) {
  return withRoundHoverTint(glyphToolButton(objectName, glyph, color, 20, 32));
}

}  // namespace

// A row opens its target only in view mode and only when the target was found. Both facts are
// fixed here, so a change of mode or of the target's presence needs a new row.
LinkedItemRow::LinkedItemRow(std::int64_t id, QString label, bool available, ItemOpenMode mode, QWidget* parent)
    : QWidget(parent), id_(id), available_(available), tappable_(mode == ItemOpenMode::view && available) {
  setObjectName(QStringLiteral("linkedItem_%1").arg(id));
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(4, 6, 4, 6);
  row->setSpacing(10);
  // Every ink from the kit's roles, read on the card the row lies on: the
  // desktop's highlight or the light hint would not read on a dark card.
  const style::Palette inks = style::Palette::of(this);
  const QColor card = itemSectionCardDecoration(this).fill;
  const QColor accent = style::accentInkOn(this, card, 4.5);
  auto* icon = new QLabel();
  icon->setPixmap(materialGlyphPixmap(QStringLiteral("link"), accent, 18, devicePixelRatioF()));
  icon->setFixedSize(18, 18);
  // Fits the pixmap to the fixed square of 18, whatever its size in device pixels.
  icon->setScaledContents(true);
  row->addWidget(icon, 0, Qt::AlignVCenter);

  const QColor muted = inks.muted;
  // An unavailable target is muted in both modes. An available one has the accent only where a
  // click opens it, and plain text ink in edit mode.
  const QColor ink = !available ? muted : tappable_ ? accent : inks.text;
  ItemSearchableText::Options options;
  options.style = ItemTextStyle{style::font(15, 500), ink};
  options.maxLines = 2;
  options.overflow = ItemTextOverflow::Ellipsis;
  label_ = new ItemSearchableText(label, options);
  label_->setObjectName(QStringLiteral("linkedItemLabel"));
  // The label's own width is ignored, so a long path does not widen the row; it takes the space
  // left over and is cut off after two lines.
  label_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  row->addWidget(label_, 1, Qt::AlignVCenter);

  // In edit mode the button is there even for an unavailable target, so a dead link can still be
  // removed. In view mode such a row has no button, since there is nothing to show.
  if (mode == ItemOpenMode::view && available) {
    trailing_ = rowIconButton(QStringLiteral("account_tree"), accent, QStringLiteral("linkedItemShowInMainView"));
  } else if (mode == ItemOpenMode::edit) {
    trailing_ = rowIconButton(QStringLiteral("close"), muted, QStringLiteral("linkedItemRemove"));
  }
  if (trailing_ != nullptr) {
    row->addWidget(trailing_, 0, Qt::AlignVCenter);
    connect(trailing_, &QToolButton::clicked, this, [this] {
      // Tested at the click because the callback is assigned after the row has been constructed.
      if (onTrailing) onTrailing();
    });
  }
}

void LinkedItemRow::setOnOpen(std::function<void()> open) {
  onOpen = std::move(open);
  // The hand appears only when a click would do something. Passing an empty function brings the
  // arrow back.
  setCursor(tappable_ && onOpen ? Qt::PointingHandCursor : Qt::ArrowCursor);
}

void LinkedItemRow::mouseReleaseEvent(QMouseEvent* event) {
  // Acts on the release and only inside the row, so the user can still back out by dragging the
  // pointer away before letting go.
  if (tappable_ && onOpen && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) &&
      onOpen)
    onOpen();
  QWidget::mouseReleaseEvent(event);
}

namespace {

// The item lives in this frame while the dialog is open.
QCoro::Task<std::optional<std::int64_t>> pickItemToLink(QWidget* context, ItemWrapper item) {
  co_return co_await showLinkedItemDlg(context, item);
}

}  // namespace

ItemLinkedItemsSection::ItemLinkedItemsSection(ItemWrapper item, ItemOpenMode mode, std::function<void()> onChanged,
                                               Vault* vault, QWidget* parent)
    : QWidget(parent), item_(std::move(item)), mode_(mode), onChanged_(std::move(onChanged)), picker_(&pickItemToLink) {
  setObjectName(QStringLiteral("itemLinkedItemsSection"));
  // Without a vault the hash stays unset, and then each link is treated as unavailable.
  if (vault != nullptr) vaultIdHash_ = vault->idHash();
  // No card is made when the section is not to be shown. The constructor then stops with no rows,
  // no add button and no texts to apply.
  ItemExtrasSectionCard* card = addItemExtrasSectionCard(this, isShown(item_, mode_));
  if (card == nullptr) return;
  for (const std::int64_t id : item_.linkedItemIds()) {
    auto* row = new LinkedItemRow(id, labelForLinkedId(id), hasTarget(id), mode_);
    // One button serves both modes: it removes the link while editing and shows the target in the
    // main view otherwise.
    row->onTrailing = [this, id] {
      if (mode_ == ItemOpenMode::edit) {
        removeLink(id);
      } else {
        switchToLinkedItem(id);
      }
    };
    if (mode_ == ItemOpenMode::view) row->setOnOpen([this, id] { openLinkedItemInSeparateView(id); });
    card->addChild(new ItemExtrasSectionRow(row));
    // Kept so that the texts can be applied to the rows below.
    rows_.push_back(row);
  }
  if (mode_ == ItemOpenMode::edit) {
    add_ = card->addActionButton(QStringLiteral("linkToAnotherItemButton"));
    connect(add_, &QPushButton::clicked, this, [this] { addLink(); });
  }
  // The texts are set when the widget is polished, not only at construction, so those given to the
  // rows above may be replaced here. Available rows keep their labels, which are made of titles.
  applyTextsWhenPolished(this, [this, card](const AppLocalizations& texts) {
    card->setTitle(texts.itemLinkedItemsTitle());
    if (add_ != nullptr) add_->setText(QStringLiteral("+ ") + texts.itemLinkedItemsAdd());
    for (LinkedItemRow* row : rows_) {
      if (!row->available()) row->label()->setText(texts.itemLinkedItemsUnavailable());
      // An unavailable row in view mode has no trailing button, so there is no tooltip to set.
      if (row->trailingButton() != nullptr)
        row->trailingButton()->setToolTip(mode_ == ItemOpenMode::edit ? texts.itemLinkedItemsRemove()
                                                                      : texts.itemLinkedItemsShowInMainView());
    }
  });
}

// Edit mode shows the section even without links, as the button for adding the first one is on it.
bool ItemLinkedItemsSection::isShown(const ItemWrapper& item, ItemOpenMode mode) {
  return mode == ItemOpenMode::edit || item.hasLinkedItems();
}

// Replaces the default dialog used by addLink. An empty picker makes addLink do nothing.
void ItemLinkedItemsSection::setLinkedItemPicker(LinkedItemPicker picker) { picker_ = std::move(picker); }

// Returns the vault only for immediate use. Callers do not store the pointer, because the vault
// can be closed while the section is still on screen.
Vault* ItemLinkedItemsSection::currentVault() const {
  if (!vaultIdHash_) return nullptr;
  return AppServices::of(this).controller().openVaults().byIdHash(*vaultIdHash_);
}

bool ItemLinkedItemsSection::hasTarget(std::int64_t id) const {
  Vault* vault = currentVault();
  return vault != nullptr && vault->findItem(id) != nullptr;
}

QString ItemLinkedItemsSection::labelForLinkedId(std::int64_t id) const {
  // This test also covers the two dereferences below: it passes only when the vault is open and
  // holds the item.
  if (!hasTarget(id)) return appTextsOrEnglish(this).itemLinkedItemsUnavailable();
  // "Top/Middle — Item", with the Bin named in the window's language.
  const Vault& vault = *currentVault();
  const AppLocalizations& texts = appTextsOrEnglish(this);
  const QString title = shownItemTitle(id, ItemWrapper(*vault.findItem(id)).title(), texts);
  const QStringList above = shownParentTitles(vault, id, texts);
  // An item at the top level has no parents, so it is shown by its title alone, without a leading
  // dash.
  if (above.isEmpty()) return title;
  return above.join(QLatin1Char('/')) + QStringLiteral(" \u2014 ") + title;
}

QCoro::Task<> ItemLinkedItemsSection::addLink() {
  if (!picker_ || mode_ != ItemOpenMode::edit) co_return;
  // The section may be destroyed while the picker is open, so the pointer is tested after the wait
  // and before item_ is used.
  QPointer<ItemLinkedItemsSection> self = this;
  const ItemAnswerHold hold(this);
  const std::optional<std::int64_t> chosen = co_await picker_(this, item_);
  // The item lives with the page this section belongs to.
  if (!self || !chosen) co_return;
  // The owner is told only when the item reports that the link was added.
  if (item_.addLinkedItemId(*chosen) && onChanged_) onChanged_();
}

void ItemLinkedItemsSection::removeLink(std::int64_t id) {
  item_.removeLinkedItemId(id);
  // Comes last, so no member is used after it should the owner replace this section in response.
  if (onChanged_) onChanged_();
}

void ItemLinkedItemsSection::openLinkedItemInSeparateView(std::int64_t id) {
  // The target is checked again at the click, since it may have been deleted or its vault closed
  // after the row was built.
  if (!hasTarget(id) || !vaultIdHash_) return;
  MainScreenState* main = AppServices::of(this).controllerKeys().mainScreenKey()->currentState();
  if (main == nullptr) return;
  // The main screen pushes the target's screen over this page, which stays.
  main->onOpenItem(VaultItem{id, *vaultIdHash_}, ItemOpenMode::view);
}

void ItemLinkedItemsSection::switchToLinkedItem(std::int64_t id) {
  if (!hasTarget(id) || !vaultIdHash_) return;
  ControllerKeys& keys = AppServices::of(this).controllerKeys();
  MainScreenState* main = keys.mainScreenKey()->currentState();
  if (main == nullptr) return;
  main->selectItemInMainView(VaultItem{id, *vaultIdHash_});
  // The selection is made before the pop, because leaving this page may destroy the section.
  // Without a page to go back to, only the selection changes.
  if (Navigator* navigator = Navigator::of(this); navigator && navigator->canPop()) navigator->pop();
}

}  // namespace ostrel

#include "moc_item_linked_items_section.cpp"
