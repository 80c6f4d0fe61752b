/*
 * Counts the holds that pages take on the nearest widget above them that has a holder, and reports
 * when the last one is given back. The holder hangs on its owner as a dynamic property, so a hold
 * finds it by walking up the parents once, in its constructor, and keeps that pointer for the
 * matching give.
 */
#include "app/item/item_answer_hold.h"

#include <QObject>
#include <QTimer>
#include <QVariant>
#include <QWidget>

namespace ostrel {

namespace {
constexpr char kHolderProperty[] = "ostrelItemAnswerHolder";
}  // namespace

class ItemAnswerHolder : public QObject {
 public:
  ItemAnswerHolder(QWidget* owner, std::function<void()> onReleased)
      : QObject(owner), onReleased_(std::move(onReleased)) {}

  static ItemAnswerHolder* of(const QWidget* owner) {
    // Set only by makeHolder, on the holder's own parent.
    return static_cast<ItemAnswerHolder*>(owner->property(kHolderProperty).value<QObject*>());
  }
  static ItemAnswerHolder* above(const QWidget* page) {
    for (const QWidget* w = page; w != nullptr; w = w->parentWidget())
      if (ItemAnswerHolder* holder = of(w)) return holder;
    return nullptr;
  }

  void take() { ++count_; }
  void give() {
    // Two holds count down 2, 1, 0, and just the step to 0 starts the timer.
    if (count_ == 0 || --count_ != 0) return;
    // After the page's own writes, which may still follow in the same event.
    QTimer::singleShot(0, this, [this] {
      // Counted again here: a page may have taken a new hold since, and its release starts a timer
      // of its own.
      if (count_ == 0 && onReleased_) onReleased_();
    });
  }
  bool held() const { return count_ > 0; }

 private:
  std::function<void()> onReleased_;
  int count_ = 0;
};

ItemAnswerHold::ItemAnswerHold(const QWidget* page) : holder_(ItemAnswerHolder::above(page)) {
  if (holder_) holder_->take();
}

ItemAnswerHold::~ItemAnswerHold() {
  if (holder_) holder_->give();
}

void ItemAnswerHold::makeHolder(QWidget* owner, std::function<void()> onReleased) {
  owner->setProperty(kHolderProperty,
                     QVariant::fromValue<QObject*>(new ItemAnswerHolder(owner, std::move(onReleased))));
}

bool ItemAnswerHold::isHeld(const QWidget* owner) {
  const ItemAnswerHolder* holder = ItemAnswerHolder::of(owner);
  return holder != nullptr && holder->held();
}

}  // namespace ostrel
