#pragma once

// A page of the item screen that waits for a dialog, a picker or a worker and
// then writes the answer into the screen's working copy holds the screen
// meanwhile: a merge that lands before the answer must not swap the copy
// (and the page) for the stored item, or the answer goes into a page that is
// gone. Outside an item screen a hold does nothing.

#include <QPointer>
#include <functional>

class QObject;
class QWidget;

namespace ostrel {

class ItemAnswerHolder;

class ItemAnswerHold {
 public:
  // Holds the nearest holder above page (page included).
  explicit ItemAnswerHold(const QWidget* page);
  ~ItemAnswerHold();
  ItemAnswerHold(const ItemAnswerHold&) = delete;
  ItemAnswerHold& operator=(const ItemAnswerHold&) = delete;

  // owner takes the holds of the pages below it; onReleased runs from the
  // event loop after the last one went.
  static void makeHolder(QWidget* owner, std::function<void()> onReleased);
  static bool isHeld(const QWidget* owner);

 private:
  QPointer<ItemAnswerHolder> holder_;
};

}  // namespace ostrel
