/*
 * Builds the flat accent text button used after a card's rows, and a row that holds it at the
 * left. The button's colours go into its style sheet when it is made, with the text colour chosen
 * against the fill of the card it lies on.
 */
#include "app/item/files/item_extras_action_button.h"

#include <QHBoxLayout>
#include <QPushButton>

#include "app/ui/widgets/ostrel_styles.h"

namespace ostrel {

QPushButton* itemExtrasActionButton() {
  auto* button = new QPushButton();
  button->setCursor(Qt::PointingHandCursor);
  button->setFlat(true);
  button->setFont(style::font(14, 600));
  // The theme's accent, read on the card it lies on: the light accent read
  // 3.65:1 on a dark desktop's card.
  const style::Palette inks = style::Palette::of(button);
  button->setStyleSheet(QStringLiteral("QPushButton { color: %1; border: none; background: transparent; padding: 8px "
                                       "4px; text-align: left; }"
                                       "QPushButton:hover { background: %2; border-radius: 6px; }")
                            .arg(style::qss(style::accentInkOn(button, itemSectionCardDecoration(button).fill, 4.5)),
                                 style::qss(inks.accentTint)));
  // Maximum keeps the button from growing past its text, so the hover background does not span the
  // card.
  button->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
  return button;
}

QWidget* leftAligned(QPushButton* button) {
  auto* row = new QWidget();
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(button);
  // The stretch takes the rest of the width and so holds the button at the left.
  layout->addStretch(1);
  return row;
}

}  // namespace ostrel
