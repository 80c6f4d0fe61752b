/*
 * Makes the styled texts and the padded card that the item page is put together from. Both text
 * builders return widgets without a parent, which the caller's layout has to adopt, and set an
 * object name just when one is given.
 */
#include "app/item/item_page_parts.h"

#include <QLabel>
#include <QVBoxLayout>

#include "app/item/search/item_text_search.h"
#include "app/ui/widgets/ostrel_styles.h"

namespace ostrel {

QLabel* itemPagePlainLabel(const QString& text, const QFont& font, QRgb color, const QString& name) {
  auto* label = new QLabel(text);
  // Left to itself QLabel guesses the format, and a text such as <b>x</b> would lose its tags.
  label->setTextFormat(Qt::PlainText);
  style::applyText(label, font, QColor::fromRgba(color));
  if (!name.isEmpty()) label->setObjectName(name);
  return label;
}

ItemSearchableText* itemPageSearchableText(const QString& text, const QFont& font, QRgb color, const QString& name,
                                           bool selectable) {
  ItemSearchableText::Options options;
  options.style.font = font;
  options.style.color = QColor::fromRgba(color);
  options.selectable = selectable;
  auto* widget = new ItemSearchableText(text, std::move(options));
  if (!name.isEmpty()) widget->setObjectName(name);
  return widget;
}

QWidget* itemPageSectionCard(const QWidget* context, QWidget* body) {
  auto* padded = new QWidget();
  auto* column = new QVBoxLayout(padded);
  column->setContentsMargins(16, 16, 16, 16);
  column->addWidget(body);
  return itemSectionCardShell(context, padded);
}

}  // namespace ostrel
