#include "app/tags/item_tag_widget.h"

#include "app/l10n/app_localizations.h"
#include "app/tags/tag_overflow_menu.h"
#include "app/ui/widgets/pane_action_row.h"
#include "core/utils/json_lenient.h"
#include "core/vault/wrappers/item_wrapper.h"

namespace ostrel {

ItemTagWidget::ItemTagWidget(boost::json::object item, QWidget* parent) : QWidget(parent), item_(std::move(item)) {
  setObjectName("itemTagWidget");
  const AppLocalizations& texts = appTextsOrEnglish(parent != nullptr ? parent : this);
  const QString tag = QString::fromStdString(ItemWrapper(item_).title());
  const json::array* items = arrayMember(item_, "items");
  const qsizetype count = items != nullptr ? static_cast<qsizetype>(items->size()) : 0;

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
