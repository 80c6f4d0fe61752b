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
  button->setStyleSheet(QStringLiteral("QPushButton { color: %1; border: none; background: transparent; padding: 8px "
                                       "4px; text-align: left; }"
                                       "QPushButton:hover { background: %2; border-radius: 6px; }")
                            .arg(style::qss(style::kAccent), style::qss(style::kAccentTint)));
  button->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
  return button;
}

QWidget* leftAligned(QPushButton* button) {
  auto* row = new QWidget();
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(button);
  layout->addStretch(1);
  return row;
}

}  // namespace ostrel
