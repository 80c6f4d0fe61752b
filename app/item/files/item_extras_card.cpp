/*
 * Builds a titled card as two nested columns inside the section card shell. The outer column holds
 * the title, then the column of rows, then the action buttons; addRow fills the inner one and
 * addActionButton appends to the outer one. Rows and buttons can therefore be added in any order
 * and the buttons still come last.
 */
#include "app/item/files/item_extras_card.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/ui/widgets/ostrel_styles.h"

namespace ostrel {

ItemExtrasCard::ItemExtrasCard(QWidget* parent) : QWidget(parent) {
  auto* content = new QWidget();
  column_ = new QVBoxLayout(content);
  column_->setContentsMargins(16, 14, 16, 12);
  column_->setSpacing(8);
  title_ = new QLabel();
  title_->setObjectName(QStringLiteral("itemExtrasCardTitle"));
  title_->setTextFormat(Qt::PlainText);
  style::applyText(title_, style::font(16, 600), QColor::fromRgba(style::kTitleInk));
  column_->addWidget(title_);
  rows_ = new QVBoxLayout();
  rows_->setContentsMargins(0, 0, 0, 0);
  rows_->setSpacing(4);
  column_->addLayout(rows_);
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->addWidget(itemSectionCardShell(this, content));
  // As tall as its rows; a taller slot leaves the space below the card.
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
}

void ItemExtrasCard::setTitle(const QString& title) { title_->setText(title); }

QString ItemExtrasCard::title() const { return title_->text(); }

// The layout gives the row the card's content as its parent, so the card deletes it.
void ItemExtrasCard::addRow(QWidget* row) { rows_->addWidget(row); }

QPushButton* ItemExtrasCard::addActionButton() {
  auto* button = new QPushButton();
  button->setCursor(Qt::PointingHandCursor);
  button->setFlat(true);
  button->setFont(style::font(14, 600));
  button->setStyleSheet(
      QStringLiteral(
          "QPushButton { color: %1; border: none; background: transparent; padding: 8px 4px; text-align: left; }"
          "QPushButton:hover { background: %2; border-radius: 6px; }")
          .arg(style::qss(style::kAccent), style::qss(style::kAccentTint)));
  button->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
  // Goes into column_, not rows_, which keeps it below rows added later. Several buttons stack in
  // the order they were added.
  column_->addWidget(button, 0, Qt::AlignLeft);
  return button;
}

}  // namespace ostrel
