/*
 * Runs two modal pickers for vault items, one choosing a parent and one choosing an item to link,
 * as coroutines that give back the choice or nothing. A show function builds the dialog, detaches
 * it and awaits the shared panel. The dialog shows a loading page, reads its listing once after
 * being shown, then switches to the tree or an empty note. Rows tapped in the tree and the footer
 * buttons reach the subclass through virtual hooks, and closeWith sends the result through the
 * modal layer back to the waiting coroutine. The type put into that QVariant must be the one the
 * show function asks resultAs for.
 */
#include "app/item/pickers/item_picker_dialogs.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QRegion>
#include <QStackedLayout>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>

#include "app/app/app_services.h"
#include "app/item/pickers/items_tree_for_dialog.h"
#include "app/l10n/app_localizations.h"
#include "app/ui/generic/secondary_screen_footer.h"
#include "app/ui/glyphs/material_glyph.h"
#include "app/ui/navigation/modal_layer.h"
#include "app/ui/widgets/ostrel_dialog_style.h"
#include "app/ui/widgets/ostrel_styles.h"
#include "app/ui/widgets/progress_ring.h"
#include "core/vault/vault_document.h"
#include "core/vault/wrappers/item_wrapper.h"

namespace ostrel {
namespace {

constexpr int kPanelMaxWidth = 600;
constexpr double kPanelMaxHeightShare = 0.7;

// The equal stretches above and below keep the pair in the middle at any page height. The box has
// no parent yet, so the caller must add it to a layout, which then owns it.
QWidget* centredColumn(QWidget* top, int gap, QLabel* text) {
  auto* box = new QWidget();
  auto* layout = new QVBoxLayout(box);
  layout->addStretch();
  layout->addWidget(top, 0, Qt::AlignHCenter);
  layout->addSpacing(gap);
  text->setAlignment(Qt::AlignHCenter);
  layout->addWidget(text);
  layout->addStretch();
  return box;
}

// Clips the panel's children (the square footer) to its rounded shape.
class RoundedClip : public QObject {
 public:
  using QObject::QObject;

 protected:
  // A mask is a fixed region in the panel's own coordinates, so it has to be rebuilt at each new
  // size. Returning false lets the panel handle the resize itself as well.
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Resize) {
      auto* panel = static_cast<QWidget*>(watched);
      QPainterPath shape;
      shape.addRoundedRect(QRectF(panel->rect()), OstrelDialogStyle::kRadius, OstrelDialogStyle::kRadius);
      panel->setMask(QRegion(shape.toFillPolygon().toPolygon()));
    }
    return false;
  }
};

// The picker's floating panel: the dialog surface, at most 600 wide and 70 %
// of the window high.
QCoro::Task<std::optional<QVariant>> showPickerPanel(QWidget* context, ItemPickerDlgBase* dlg) {
  // The host is used without a check, so callers must have made sure that the context has one
  // before they build the dialog.
  OverlayHost* host = OverlayHost::of(context);
  OstrelAlertDialog::Params params;
  params.content = dlg;
  params.contentPadding = {};
  params.actionsPadding = {};
  params.maxWidth = kPanelMaxWidth;
  // Leaves 48 pixels of the window free until the cap is reached: a window 500 wide gives 452, one
  // 1000 wide gives 600, and one narrower than 48 gives 0 rather than a negative width.
  params.minWidth = std::min(kPanelMaxWidth, std::max(0, host->window()->width() - 48));
  auto* panel = new OstrelAlertDialog(params);
  panel->setObjectName("itemPickerPanel");
  // The cast drops the fraction, so a window 801 high gives 560. The height is worked out once,
  // when the panel opens.
  panel->setFixedHeight(static_cast<int>(host->window()->height() * kPanelMaxHeightShare));
  panel->installEventFilter(new RoundedClip(panel));
  co_return co_await ModalLayer::show(context, panel, panel->modalOptions());
}

}  // namespace

// ---- shared body ----

ItemPickerDlgBase::ItemPickerDlgBase(const QString& title, const QString& emptyText, const QString& confirmText,
                                     VaultItem selected, QWidget* parent)
    : QWidget(parent), selected_(selected) {
  // Texts are looked up through parent, which is why the show functions pass the context here and
  // detach the dialog only afterwards.
  const AppLocalizations& texts = appTextsOrEnglish(parent);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);

  auto* titleLabel = OstrelDialogStyle::titleLabel(title, parent);
  titleLabel->setObjectName("itemPickerTitle");
  titleLabel->setAlignment(Qt::AlignCenter);
  titleLabel->setContentsMargins(20, 18, 20, 14);
  layout->addWidget(titleLabel);
  auto* rule = new QWidget();
  rule->setFixedHeight(1);
  setBackground(rule, QColor::fromRgba(style::kHairline));
  layout->addWidget(rule);

  // A stacked layout shows the first page added to it, so the loading page must go in before the
  // empty note. The tree page is added later by setItems.
  auto* bodyHost = new QWidget();
  body_ = new QStackedLayout(bodyHost);
  auto* loadingText = OstrelDialogStyle::bodyLabel(texts.loadingItems(), parent);
  loadingText->setObjectName("itemPickerLoading");
  body_->addWidget(centredColumn(new ProgressRing(28, QColor::fromRgba(style::kAccent), 3), 16, loadingText));
  auto* folder = new QLabel();
  folder->setPixmap(materialGlyphPixmap("folder_open", QColor::fromRgba(style::kHintInk), 48, devicePixelRatioF()));
  auto* emptyLabel = OstrelDialogStyle::bodyLabel(emptyText, parent);
  emptyLabel->setObjectName("itemPickerEmpty");
  emptyNote_ = centredColumn(folder, 12, emptyLabel);
  body_->addWidget(emptyNote_);
  layout->addWidget(bodyHost, 1);

  auto* close = new QPushButton(texts.close());
  close->setObjectName("itemPickerClose");
  close->setMinimumHeight(48);
  setFooterButtonKind(close, QStringLiteral("outlined"));
  setFooterButtonDismisses(close);
  auto* confirm = new QPushButton(confirmText);
  confirm->setObjectName("itemPickerConfirm");
  confirm->setMinimumHeight(48);
  layout->addWidget(new SecondaryScreenPinnedFooter({close, confirm}));
  // Both buttons act through this object, and by the time they can be clicked the subclass is
  // complete, so onConfirm reaches its override.
  connect(close, &QPushButton::clicked, this, [this] { closeWith(std::nullopt); });
  connect(confirm, &QPushButton::clicked, this, [this] { onConfirm(); });
}

// Needs a non-null listing. It is stored before the empty check, so isLoaded() is true for an
// empty list too. The tree is created for the first listing that has rows, and later ones are
// handed to the same tree.
void ItemPickerDlgBase::setItems(std::shared_ptr<const ItemListing> items) {
  items_ = std::move(items);
  if (items_->empty()) {
    body_->setCurrentWidget(emptyNote_);
    return;
  }
  if (tree_ == nullptr) {
    // The dialog is passed as parent because the tree's constructor finds the app services through
    // it; addWidget then moves the tree under the body. The callbacks may hold this, since the
    // tree is destroyed with the dialog.
    tree_ = new ItemsTreeForDialog(
        items_, selected_, [this](const VaultItem& item) { onChangeSelectedItem(item); },
        [this](const VaultItem& item) { onOpenItem(item); }, this);
    body_->addWidget(tree_);
  } else {
    tree_->setItems(items_);
  }
  body_->setCurrentWidget(tree_);
}

// An empty result means the picker was dismissed without a choice. Outside a modal layer the call
// does nothing.
void ItemPickerDlgBase::closeWith(std::optional<QVariant> result) {
  if (ModalLayer* layer = ModalLayer::of(this)) layer->close(std::move(result));
}

// ---- parent picker ----

ParentDlg::ParentDlg(std::int64_t itemId, VaultItem currentParent, const QString& title, QWidget* parent)
    : ItemPickerDlgBase(title, appTextsOrEnglish(parent).parentPickerNoItems(),
                        appTextsOrEnglish(parent).parentPickerSelect(), currentParent, parent),
      itemId_(itemId) {
  setObjectName("parentDlg");
}

void ItemPickerDlgBase::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // What a screen reader says for the dimmed area around the panel.
  if (ModalLayer* layer = ModalLayer::of(this)) layer->setAccessibleName(appTextsOrEnglish(this).cancel());
  // A widget can be shown more than once. The flag is set before the timer is queued, so a second
  // show never starts another load, not even when the first gave no listing.
  if (loadStarted_) return;
  loadStarted_ = true;
  // After the first paint, so "Loading..." shows while a large tree is read.
  QTimer::singleShot(0, this, [this] {
    // With this as the timer's context, the call is dropped if the dialog is destroyed before it
    // fires.
    if (std::shared_ptr<const ItemListing> items = loadItems()) setItems(std::move(items));
  });
}

std::shared_ptr<const ItemListing> ParentDlg::loadItems() {
  ListItemsOptions options;
  // The Bin, and the item with everything below it: an item cannot become its own descendant.
  options.excludedItemIds = {doc::kBinItemId, itemId_};
  return std::make_shared<const ItemListing>(AppServices::of(this).controller().listItems(options));
}

void ParentDlg::onChangeSelectedItem(const VaultItem& item) { selected_ = item; }

void ParentDlg::onOpenItem(const VaultItem& item) {
  selected_ = item;
  closeWith(QVariant::fromValue(selected_));
}

// selected_ starts as the current parent, so confirming without touching the tree returns the
// parent the dialog was opened with.
void ParentDlg::onConfirm() { closeWith(QVariant::fromValue(selected_)); }

// ---- linked-item picker ----

LinkedItemDlg::LinkedItemDlg(LinkedItemRequest request, QWidget* parent)
    : ItemPickerDlgBase(appTextsOrEnglish(parent).linkPickerTitle(), appTextsOrEnglish(parent).linkPickerNoItems(),
                        appTextsOrEnglish(parent).linkPickerConfirm(), VaultItem{request.itemId, request.vaultIdHash},
                        parent),
      request_(std::move(request)) {
  // The base class is initialised before request_ takes over the request, so the ids it reads are
  // still in place. The starting selection is the edited item itself, which isValidSelection
  // refuses, so confirming does nothing until another row is chosen.
  setObjectName("linkedItemDlg");
}

// The vault is found again by its hash, as it may have been closed since the request was made. A
// null result makes showEvent skip setItems.
std::shared_ptr<const ItemListing> LinkedItemDlg::loadItems() {
  Controller& controller = AppServices::of(this).controller();
  Vault* vault = controller.openVaultList().byIdHash(request_.vaultIdHash);
  if (vault == nullptr) return nullptr;
  return std::make_shared<const ItemListing>(
      controller.listItemsForLinkPicker(request_.linkedIds, request_.itemId, *vault));
}

// Asks the controller about the item as it is now instead of relying on the listing read earlier.
// With itemId 7 and linkedIds 3 and 9, items 7, 3 and 9 are refused, while 12 passes if it exists,
// is no vault root and is not in the Bin.
bool LinkedItemDlg::isValidSelection(const VaultItem& item) const {
  Controller& controller = AppServices::of(this).controller();
  const std::optional<ItemWrapper> found = controller.getItemWrapper(item);
  if (!found || found->isVaultRoot()) return false;
  const std::int64_t id = found->id();
  if (id == request_.itemId || id == doc::kBinItemId) return false;
  // The id test above matches only the Bin itself; this one covers the items inside it.
  if (found->isInTrash(controller.openVaults())) return false;
  return std::find(request_.linkedIds.begin(), request_.linkedIds.end(), id) == request_.linkedIds.end();
}

void LinkedItemDlg::onChangeSelectedItem(const VaultItem& item) { selected_ = item; }

void LinkedItemDlg::onOpenItem(const VaultItem& item) { onConfirmItem(item); }

void LinkedItemDlg::onConfirm() { onConfirmItem(selected_); }

// A refused choice leaves the dialog open, so the user can pick another row. The itemId test
// guards the dereference below.
void LinkedItemDlg::onConfirmItem(const VaultItem& item) {
  if (!isValidSelection(item) || !item.itemId) return;
  // std::int64_t and qint64 can be different types on some platforms, and the QVariant must hold
  // exactly what openLinkedItemDlg reads back, hence the cast.
  closeWith(QVariant::fromValue(static_cast<qint64>(*item.itemId)));
}

// ---- opening ----

QCoro::Task<std::optional<VaultItem>> showParentDlg(QWidget* context, std::int64_t itemId, VaultItem currentParent,
                                                    QString title) {
  if (OverlayHost::of(context) == nullptr) co_return std::nullopt;
  auto* dlg = new ParentDlg(itemId, currentParent, title, context);
  dlg->setParent(nullptr);
  co_return resultAs<VaultItem>(co_await showPickerPanel(context, dlg));
}

namespace {

// Takes the request by value, so it belongs to the coroutine and does not depend on the caller's
// variables while the dialog is open.
QCoro::Task<std::optional<std::int64_t>> openLinkedItemDlg(QWidget* context, LinkedItemRequest request) {
  if (OverlayHost::of(context) == nullptr) co_return std::nullopt;
  auto* dlg = new LinkedItemDlg(std::move(request), context);
  dlg->setParent(nullptr);
  const std::optional<qint64> id = resultAs<qint64>(co_await showPickerPanel(context, dlg));
  if (!id) co_return std::nullopt;
  co_return static_cast<std::int64_t>(*id);
}

// Lets showLinkedItemDlg, which is not a coroutine, return a task without a result.
QCoro::Task<std::optional<std::int64_t>> noLinkedItem() { co_return std::nullopt; }

}  // namespace

// A plain function on purpose of lifetime: item is a reference and is read only before this
// returns, never after a suspension.
QCoro::Task<std::optional<std::int64_t>> showLinkedItemDlg(QWidget* context, const ItemWrapper& item) {
  // What the dialog needs is copied now: the item's map may go while it is open.
  AppServices* services = AppServices::find(context);
  if (services == nullptr || !item.isVaultOpen(services->controller().openVaults())) return noLinkedItem();
  LinkedItemRequest request;
  request.itemId = item.id();
  request.vaultIdHash = item.vaultId();
  request.linkedIds = item.linkedItemIds();
  return openLinkedItemDlg(context, std::move(request));
}

}  // namespace ostrel

#include "moc_item_picker_dialogs.cpp"
