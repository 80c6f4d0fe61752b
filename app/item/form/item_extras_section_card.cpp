/*
 * Builds a padded column inside a card shell: the title goes in first and addChild appends below
 * it, so children stand in call order. addActionButton takes the same path with its button wrapped
 * for alignment. addItemExtrasSectionCard gives a section its outer layout and a card whose title
 * starts empty, to be set with setTitle.
 */
#include "app/item/form/item_extras_section_card.h"

#include <QPushButton>
#include <QVBoxLayout>

#include "app/item/files/item_extras_action_button.h"
#include "app/item/form/ostrel_form_chrome.h"
#include "app/ui/widgets/ostrel_styles.h"

namespace ostrel {

ItemExtrasSectionCard::ItemExtrasSectionCard(const QString& title, std::vector<QWidget*> children, QWidget* parent)
    : QWidget(parent) {
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* inner = new QWidget();
  column_ = new QVBoxLayout(inner);
  column_->setContentsMargins(20, 20, 20, 20);
  column_->setSpacing(0);
  title_ = new QLabel(title);
  title_->setObjectName(QStringLiteral("itemExtrasSectionTitle"));
  title_->setTextFormat(Qt::PlainText);
  style::applyText(title_, style::font(15, 600, -0.15), QColor::fromRgba(formChrome::kMutedTitle));
  column_->addWidget(title_);
  column_->addSpacing(8);
  for (QWidget* child : children) addChild(child);
  outer->addWidget(itemSectionCardShell(this, inner));
}

void ItemExtrasSectionCard::setTitle(const QString& title) { title_->setText(title); }

void ItemExtrasSectionCard::addChild(QWidget* child) { column_->addWidget(child); }

QPushButton* ItemExtrasSectionCard::addActionButton(const QString& objectName) {
  QPushButton* button = itemExtrasActionButton();
  button->setObjectName(objectName);
  // The wrapper goes into the column, while the caller gets the button itself to connect to.
  addChild(leftAligned(button));
  return button;
}

ItemExtrasSectionCard* addItemExtrasSectionCard(QWidget* section, bool shown) {
  auto* outer = new QVBoxLayout(section);
  outer->setContentsMargins(0, 0, 0, 0);
  // The result is null here, so callers must test it before adding children.
  if (!shown) {
    section->hide();
    return nullptr;
  }
  auto* card = new ItemExtrasSectionCard(QString(), {}, section);
  // Maximum caps the card at its size hint; the stretch below it takes the remaining height.
  card->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
  outer->addWidget(card);
  outer->addStretch(1);
  return card;
}

ItemExtrasSectionRow::ItemExtrasSectionRow(QWidget* child, QWidget* parent) : QWidget(parent) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 8);
  column->addWidget(child);
}

}  // namespace ostrel

#include "moc_item_extras_section_card.cpp"
