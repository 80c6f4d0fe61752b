/*
 * Builds a card of two rows, creation and last update, each with a caption, the date and, pushed
 * to the right, the age. Both times are read before the first row is built, and one lambda lays
 * out both rows, so that they differ just in caption, time and object name. The labels hold
 * finished texts, so a changed item needs a new card.
 */
#include "app/item/item_dates_card.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QVBoxLayout>
#include <optional>

#include "app/app/app_services.h"
#include "app/item/form/ostrel_form_chrome.h"
#include "app/item/item_page_parts.h"
#include "app/item/search/item_text_search.h"
#include "app/l10n/app_localizations.h"
#include "app/l10n/shown_dates.h"
#include "app/ui/widgets/left_click_filter.h"
#include "app/ui/widgets/ostrel_styles.h"
#include "core/vault/wrappers/item_wrapper.h"

namespace ostrel {

QWidget* buildItemDatesCard(const QWidget* context, const ItemWrapper& item, std::function<void()> onTapDate) {
  const auto& texts = appTextsOrEnglish(context);
  const ShownDates dates(texts, AppServices::of(context).clock());
  auto* body = new QWidget();
  body->setObjectName(QStringLiteral("itemDatesCard"));
  auto* column = new QVBoxLayout(body);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(6);
  const auto addRow = [&](const QString& caption, std::optional<std::int64_t> time, const QString& name) {
    auto* row = new QHBoxLayout();
    row->setSpacing(0);
    QString date = time ? dates.date(*time) : texts.itemPageNever();
    auto* captionLabel = itemPageSearchableText(caption, style::font(13), style::kBodyInk, {}, false);
    auto* dateLabel = itemPageSearchableText(date, style::font(13, 600), formChrome::kTextColor, name, false);
    auto* ageLabel = itemPageSearchableText(dates.age(time), style::font(12), style::kHintInk, name + "Age", false);
    // A date is short: kept on one line rather than wrapped early by the row.
    dateLabel->setMinimumWidth(QFontMetrics(style::font(13, 600)).horizontalAdvance(date) + 2);
    dateLabel->setCursor(Qt::PointingHandCursor);
    // Passed on without a move, since the second row needs the callback too.
    forwardLeftClicks(dateLabel, onTapDate);
    row->addWidget(captionLabel);
    row->addWidget(dateLabel);
    row->addStretch(1);
    row->addWidget(ageLabel);
    column->addLayout(row);
  };
  std::optional<std::int64_t> created, updated;
  // A getter that throws must not cost the page its card. If updated() throws, created keeps the
  // value read before it; if created() throws, updated is not read and both rows say never.
  try {
    created = item.created();
    updated = item.updated();
  } catch (const std::exception&) {
  }
  addRow(texts.itemPageCreated(), created, QStringLiteral("itemCreatedDate"));
  addRow(texts.itemPageUpdated(), updated, QStringLiteral("itemUpdatedDate"));
  return itemPageSectionCard(context, body);
}

}  // namespace ostrel
