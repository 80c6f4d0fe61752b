/*
 * Sends wheel turns over an unfocused combo box, spin box or slider to the guarded page around it,
 * so scrolling does not change values. guardWheelInside() marks a scroll area with a property and,
 * on its first call, installs one filter on the application. That filter looks up the marked area
 * for each control when an event arrives, so controls added later are covered too.
 */
#include "app/ui/widgets/scroll_wheel_guard.h"

#include <QAbstractScrollArea>
#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QScrollBar>
#include <QVariant>

namespace ostrel {
namespace {

constexpr const char* kGuardedProperty = "ostrelWheelGuarded";

bool isValueControl(const QWidget* widget) {
  // A scroll bar is a QAbstractSlider as well, so it has to be ruled out first.
  if (qobject_cast<const QScrollBar*>(widget)) return false;
  return qobject_cast<const QComboBox*>(widget) || qobject_cast<const QAbstractSpinBox*>(widget) ||
         qobject_cast<const QAbstractSlider*>(widget);
}

// The nearest guarded page around the widget, or none.
QAbstractScrollArea* guardedAreaAbove(const QWidget* widget) {
  for (QWidget* w = widget->parentWidget(); w != nullptr; w = w->parentWidget()) {
    // An unmarked scroll area in between is passed over. The search ends at the window, so a
    // dialog does not scroll the page that is its parent.
    if (auto* area = qobject_cast<QAbstractScrollArea*>(w); area && area->property(kGuardedProperty).toBool())
      return area;
    if (w->isWindow()) break;
  }
  return nullptr;
}

class WheelGuard : public QObject {
 public:
  using QObject::QObject;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    const QEvent::Type type = event->type();
    if ((type != QEvent::Wheel && type != QEvent::Polish) || !watched->isWidgetType()) return false;
    auto* widget = static_cast<QWidget*>(watched);
    if (!isValueControl(widget)) return false;
    QAbstractScrollArea* area = guardedAreaAbove(widget);
    if (area == nullptr) return false;
    // The wheel must not hand the focus over either: only a click or Tab does.
    if ((widget->focusPolicy() & Qt::WheelFocus) == Qt::WheelFocus) widget->setFocusPolicy(Qt::StrongFocus);
    // A focused control keeps the wheel for itself, and Polish always goes on to the widget.
    if (type != QEvent::Wheel || widget->hasFocus()) return false;
    QCoreApplication::sendEvent(area->viewport(), event);
    return true;
  }
};

}  // namespace

void guardWheelInside(QAbstractScrollArea* area) {
  static WheelGuard* guard = [] {
    auto* made = new WheelGuard(qApp);
    qApp->installEventFilter(made);
    return made;
  }();
  Q_UNUSED(guard);
  area->setProperty(kGuardedProperty, true);
}

}  // namespace ostrel
