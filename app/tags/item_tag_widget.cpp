#include "app/tags/item_tag_widget.h"

#include <QVBoxLayout>

#include "app/l10n/app_localizations.h"
#include "app/tags/tag_overflow_menu.h"
#include "app/ui/widgets/pane_action_row.h"
#include "core/vault/wrappers/item_wrapper.h"

namespace ostrel {

ItemTagWidget::ItemTagWidget(ItemWrapper item, QWidget* parent) : QWidget(parent), item_(std::move(item)) {
  setObjectName("itemTagWidget");
  const AppLocalizations& texts = appTextsOrEnglish(parent != nullptr ? parent : this);
  const QString tag = QString::fromStdString(item_.title());
  const auto count = static_cast<qsizetype>(item_.childCount());

  PaneColumn* column = PaneColumn::fill(this);
  column->addHeading(tag, itemCountText(texts, count));
  auto* rename = new PaneActionRow(PaneActionRow::ordinary("drive_file_rename_outline", texts.tagMenuRename()),
                                   [this, tag] { renameTagAction(this, tag); });
  rename->setObjectName("tagActionRename");
  auto* remove = new PaneActionRow(PaneActionRow::danger("label_off", texts.tagMenuRemoveFromAllItems()),
                                   [this, tag] { removeTagFromAllItemsAction(this, tag); });
  remove->setObjectName("tagActionRemoveFromAllItems");
  column->addSection({rename, remove}, false);
  column->addSpacing(PaneColumn::kSectionGap);
  column->column()->addStretch(1);
}

}  // namespace ostrel

#include "moc_item_tag_widget.cpp"
