#pragma once

#include <QWidget>

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace ostrel {

// The titled card of the item page's extra sections (files, linked items):
// the section card look, a title, rows and optional text buttons after them.
class ItemExtrasCard : public QWidget {
  Q_OBJECT
 public:
  explicit ItemExtrasCard(QWidget* parent = nullptr);

  void setTitle(const QString& title);
  QString title() const;
  void addRow(QWidget* row);
  // A left-aligned accent text button after the rows.
  QPushButton* addActionButton();
  QVBoxLayout* rowsLayout() const { return rows_; }

 private:
  QLabel* title_;
  QVBoxLayout* rows_;
  QVBoxLayout* column_;
};

}  // namespace ostrel
