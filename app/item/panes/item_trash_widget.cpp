/*
 * Shows a Bin's title and the number of its direct children and, when there are some, a row that
 * empties it. The constructor creates the labels without their texts, and retranslate() fills them
 * in, both at the end of construction and on each language change. A click on the row starts
 * confirmEmptyBin(), which asks first and then passes the Bin's vault to the onCleanTrash
 * callback.
 */
#include "app/item/panes/item_trash_widget.h"

#include <QEvent>
#include <QLabel>
#include <QPointer>
#include <QVBoxLayout>

#include "app/app/app_services.h"
#include "app/l10n/app_localizations.h"
#include "app/l10n/shown_item_titles.h"
#include "app/tags/tag_overflow_menu.h"
#include "app/ui/dialogs/common_dialogs.h"
#include "app/ui/widgets/ostrel_toast.h"
#include "app/ui/widgets/pane_action_row.h"
#include "core/vault/wrappers/item_wrapper.h"

namespace ostrel {
namespace {

constexpr int kExplanationGap = 12;
constexpr qreal kExplanationLineHeight = 1.35;

}  // namespace

ItemTrashWidget::ItemTrashWidget(std::function<void(Vault* vault)> onCleanTrash, ItemWrapper item, QWidget* parent)
    : QWidget(parent), onCleanTrash_(std::move(onCleanTrash)), item_(std::move(item)) {
  setObjectName("itemTrashWidget");
  // Only what lies directly in the Bin counts, not what hangs below it.
  const auto count = static_cast<qsizetype>(item_.childCount());

  PaneColumn* column = PaneColumn::fill(this);
  // The texts come from retranslate(); a non-null count line asks for the label.
  heading_ = column->addHeading(QString(), QStringLiteral(" "));
  countLine_ = findChild<QLabel*>("paneCountLine");
  // For an empty Bin neither the row nor its explanation is created, and both pointers stay null,
  // which retranslate() checks. This is decided once, here: retranslate() reads the count again
  // but does not add or remove the row.
  if (count > 0) {
    empty_ = new PaneActionRow(PaneActionRow::danger("delete_forever", {}), [this] { confirmEmptyBin(); });
    empty_->setObjectName("binActionEmpty");
    column->addSection({empty_}, false);
    column->addSpacing(kExplanationGap);
    explanation_ = column->addNote(QString(), kExplanationLineHeight);
    explanation_->setObjectName("emptyBinExplanation");
    column->addSpacing(PaneColumn::kSectionGap);
  }
  column->column()->addStretch(1);
  retranslate();
}

void ItemTrashWidget::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::LanguageChange) retranslate();
}

void ItemTrashWidget::retranslate() {
  const AppLocalizations& texts = appTextsOrEnglish(parentWidget() != nullptr ? parentWidget() : this);
  const ItemWrapper& bin = item_;
  const auto count = static_cast<qsizetype>(bin.childCount());
  heading_->setText(shownItemTitle(bin.id(), bin.title(), texts));
  if (countLine_) countLine_->setText(count == 0 ? texts.binIsEmpty() : itemCountText(texts, count));
  if (empty_) empty_->setLabel(texts.emptyBin());
  if (explanation_) explanation_->setText(texts.emptyBinExplanation());
}

// Whatever is needed after the question is copied or held weakly before it, because this widget
// may be destroyed while the coroutine is suspended. Code after the co_await must not touch
// members directly.
QCoro::Task<> ItemTrashWidget::confirmEmptyBin() {
  QPointer<ItemTrashWidget> self(this);
  QPointer<QWidget> window(this->window());
  QPointer<AppServices> services(&AppServices::of(this));
  // A merge rebuilds the item pane, and this pane with it, while the question
  // is open: the answer is about the Bin's vault, which may still be there.
  const std::function<void(Vault*)> onCleanTrash = onCleanTrash_;
  const std::int64_t vaultIdHash = item_.vaultIdOrZero();
  const AppLocalizations& texts = appTextsOrEnglish(this);
  // Fetched now, while the widget is certain to exist to look its language up.
  const QString gone = texts.vaultClosedMeanwhile();
  const std::optional<bool> confirmed = co_await showRemovalConfirmationDlg(
      this, texts.no(), texts.allDeletedItemsWillBeLost(), texts.emptyBinQuestion(), texts.yes());
  // The answer has three states: yes, no, and none when there was no answer. Comparing with true
  // stops on the last two.
  if (!services || confirmed != true || !onCleanTrash) co_return;
  // The vault is looked up again by its id instead of keeping a pointer across the question, as it
  // may have been closed in the meantime.
  Vault* vault = services->controller().openVaultList().byIdHash(vaultIdHash);
  if (vault == nullptr) {
    // Falls back to the window when the pane has been rebuilt, so the message still has somewhere
    // to appear.
    QWidget* context = self ? self.data() : window.data();
    if (context != nullptr) showErrorSnackBar(context, gone);
  }
  onCleanTrash(vault);
}

}  // namespace ostrel

#include "moc_item_trash_widget.cpp"
