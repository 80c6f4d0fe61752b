#pragma once

#include <QLabel>
#include <QString>
#include <QWidget>
#include <vector>

class QPushButton;
class QVBoxLayout;

namespace ostrel {

// The titled card of the sections below the blocks (linked items, files,
// access rights): the section card look, 20 px padding, the title in the
// muted title style at 15 px, then the children at the card's width.
class ItemExtrasSectionCard : public QWidget {
  Q_OBJECT
 public:
  ItemExtrasSectionCard(const QString& title, std::vector<QWidget*> children = {}, QWidget* parent = nullptr);
  QLabel* titleLabel() const { return title_; }
  void setTitle(const QString& title);
  // Appends a child below the others.
  void addChild(QWidget* child);
  // Appends the accent "+ …" button at the left end of a row of its own.
  QPushButton* addActionButton(const QString& objectName);

 private:
  QLabel* title_;
  QVBoxLayout* column_;
};

// Lays `section` out with its card at the top and the rest of its height
// left empty. A section with nothing to show is hidden and gets no card.
ItemExtrasSectionCard* addItemExtrasSectionCard(QWidget* section, bool shown);

// A row of such a card: the child with 8 px of space below it.
class ItemExtrasSectionRow : public QWidget {
  Q_OBJECT
 public:
  explicit ItemExtrasSectionRow(QWidget* child, QWidget* parent = nullptr);
};

}  // namespace ostrel
