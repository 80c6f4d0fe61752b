#include "app/item/panes/item_trash_widget.h"

#include <QLabel>
#include <QPointer>
#include <QVBoxLayout>

#include "app/app/app_services.h"
#include "app/l10n/app_localizations.h"
#include "app/l10n/shown_item_titles.h"
#include "app/tags/tag_overflow_menu.h"
#include "app/ui/dialogs/common_dialogs.h"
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
  const AppLocalizations& texts = appTextsOrEnglish(parent != nullptr ? parent : this);
  const ItemWrapper& bin = item_;
  // Only what lies directly in the Bin counts, not what hangs below it.
  const auto count = static_cast<qsizetype>(bin.childCount());

  PaneColumn* column = PaneColumn::fill(this);
  column->addHeading(shownItemTitle(bin.id(), bin.title(), texts),
                     count == 0 ? texts.binIsEmpty() : itemCountText(texts, count));
  if (count > 0) {
    auto* empty =
        new PaneActionRow(PaneActionRow::danger("delete_forever", texts.emptyBin()), [this] { confirmEmptyBin(); });
    empty->setObjectName("binActionEmpty");
    column->addSection({empty}, false);
    column->addSpacing(kExplanationGap);
    column->addNote(texts.emptyBinExplanation(), kExplanationLineHeight)->setObjectName("emptyBinExplanation");
    column->addSpacing(PaneColumn::kSectionGap);
  }
  column->column()->addStretch(1);
}

QCoro::Task<> ItemTrashWidget::confirmEmptyBin() {
  // The item pane builds a new pane whenever it is rebuilt, which may happen
  // while the question is open: what the answer needs is taken now.
  const std::function<void(Vault*)> onCleanTrash = onCleanTrash_;
  const std::int64_t vaultIdHash = item_.vaultIdOrZero();
  const QPointer<AppServices> services = AppServices::find(this);
  const AppLocalizations& texts = appTextsOrEnglish(this);
  const std::optional<bool> confirmed = co_await showConfirmationDlg(
      this, texts.no(), texts.allDeletedItemsWillBeLost(), texts.emptyBinQuestion(), texts.yes());
  if (confirmed != true || !onCleanTrash || !services) co_return;
  onCleanTrash(services->controller().openVaultList().byIdHash(vaultIdHash));
}

}  // namespace ostrel

#include "moc_item_trash_widget.cpp"
