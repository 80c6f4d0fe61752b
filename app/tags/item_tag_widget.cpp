/*
 * Builds the pane once in the constructor and leaves its translatable texts to retranslate(),
 * which runs at the end of construction and again on each LanguageChange event. The two rows start
 * the tag coroutines with the tag text as it was at construction.
 */
#include "app/tags/item_tag_widget.h"

#include <QEvent>
#include <QLabel>
#include <QVBoxLayout>

#include "app/l10n/app_localizations.h"
#include "app/tags/tag_overflow_menu.h"
#include "app/ui/widgets/pane_action_row.h"
#include "core/vault/wrappers/item_wrapper.h"

namespace ostrel {

ItemTagWidget::ItemTagWidget(ItemWrapper item, QWidget* parent) : QWidget(parent), item_(std::move(item)) {
  setObjectName("itemTagWidget");
  const QString tag = QString::fromStdString(item_.title());

  PaneColumn* column = PaneColumn::fill(this);
  // The texts come from retranslate(); a non-null count line asks for the label.
  column->addHeading(tag, QStringLiteral(" "));
  // Found by object name and possibly null, which is why retranslate() checks it.
  countLine_ = findChild<QLabel*>("paneCountLine");
  rename_ = new PaneActionRow(PaneActionRow::ordinary("drive_file_rename_outline", {}),
                              [this, tag] { renameTagAction(this, tag); });
  rename_->setObjectName("tagActionRename");
  remove_ = new PaneActionRow(PaneActionRow::danger("label_off", {}),
                              [this, tag] { removeTagFromAllItemsAction(this, tag); });
  remove_->setObjectName("tagActionRemoveFromAllItems");
  column->addSection({rename_, remove_}, false);
  column->addSpacing(PaneColumn::kSectionGap);
  column->column()->addStretch(1);
  retranslate();
}

void ItemTagWidget::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::LanguageChange) retranslate();
}

void ItemTagWidget::retranslate() {
  // The parent, when there is one, decides the language.
  const AppLocalizations& texts = appTextsOrEnglish(parentWidget() != nullptr ? parentWidget() : this);
  if (countLine_) countLine_->setText(itemCountText(texts, static_cast<qsizetype>(item_.childCount())));
  rename_->setLabel(texts.tagMenuRename());
  remove_->setLabel(texts.tagMenuRemoveFromAllItems());
}

}  // namespace ostrel

#include "moc_item_tag_widget.cpp"
