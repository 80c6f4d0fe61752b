#pragma once

#include <QPointer>
#include <QWidget>

class QLabel;
class QLineEdit;
class QToolButton;

namespace ostrel {

class ItemTextSearchController;

// The find bar above an item page: the query field, the hit counter and the
// previous and next buttons, bound to one controller. The field follows the
// controller's query, so a query set from outside shows in it and typing
// never moves the cursor.
class ItemTextSearchBar : public QWidget {
  Q_OBJECT
 public:
  explicit ItemTextSearchBar(ItemTextSearchController* controller, QWidget* parent = nullptr);
  ~ItemTextSearchBar() override;

  ItemTextSearchController* controller() const { return controller_; }
  void setController(ItemTextSearchController* controller);

  QLineEdit* field() const { return field_; }
  QToolButton* clearButton() const { return leading_; }
  QLabel* counter() const { return counter_; }
  QToolButton* previousButton() const { return prev_; }
  QToolButton* nextButton() const { return next_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void changeEvent(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  void applyColors();
  bool applyingColors_ = false;
  void syncText();
  void refresh();

  QPointer<ItemTextSearchController> controller_;
  QMetaObject::Connection listening_;
  QToolButton* leading_;
  QLineEdit* field_;
  QLabel* counter_;
  QToolButton* prev_;
  QToolButton* next_;
};

}  // namespace ostrel
