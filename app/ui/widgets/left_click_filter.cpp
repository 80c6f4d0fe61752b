/*
 * Runs a callback on left-button releases over a widget, through an event filter parented to that
 * widget.
 */
#include "app/ui/widgets/left_click_filter.h"

#include <QMouseEvent>
#include <QObject>
#include <QWidget>

namespace ostrel {
namespace {

class LeftClickFilter : public QObject {
 public:
  LeftClickFilter(QObject* parent, std::function<void()> onClick) : QObject(parent), onClick_(std::move(onClick)) {}

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::MouseButtonRelease && static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
      onClick_();
      // Returning true keeps the release from the target; presses and other buttons still reach
      // it, because they return false below.
      return true;
    }
    return false;
  }

 private:
  std::function<void()> onClick_;
};

}  // namespace

void forwardLeftClicks(QWidget* target, std::function<void()> onClick) {
  target->installEventFilter(new LeftClickFilter(target, std::move(onClick)));
}

}  // namespace ostrel
