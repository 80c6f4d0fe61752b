#include "app/ui/navigation/key_hub.h"

#include <QApplication>
#include <QKeyEvent>
#include <QTimer>
#include <algorithm>

#include "app/ui/widgets/virtual_keyboard_dismiss.h"

namespace ostrel {

KeyHub::KeyHub() { qApp->installEventFilter(this); }

KeyHub& KeyHub::instance() {
  static KeyHub* hub = new KeyHub();  // lives as long as the application
  return *hub;
}

void KeyHub::addHandler(QObject* owner, Handler handler) {
  handlers_.push_back(Entry{owner, std::move(handler)});
  connect(owner, &QObject::destroyed, this, [this, owner] { removeHandlers(owner); });
}

void KeyHub::removeHandlers(QObject* owner) {
  handlers_.erase(std::remove_if(handlers_.begin(), handlers_.end(),
                                 [owner](const Entry& e) { return e.owner.isNull() || e.owner == owner; }),
                  handlers_.end());
}

bool KeyHub::isPlainEscape(const QKeyEvent* event) {
  if (event->type() != QEvent::KeyPress || event->isAutoRepeat() || event->key() != Qt::Key_Escape) return false;
  constexpr auto held = Qt::ControlModifier | Qt::MetaModifier | Qt::AltModifier | Qt::ShiftModifier;
  return (event->modifiers() & held) == 0;
}

bool KeyHub::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() != QEvent::KeyPress) return QObject::eventFilter(watched, event);
  // A key that a widget leaves unhandled travels on to its parent and passes
  // this filter again: answer it once.
  auto* widget = qobject_cast<QWidget*>(watched);
  if (event == lastEvent_ && !lastResult_ && widget != nullptr && lastReceiver_ != nullptr &&
      lastReceiver_->parentWidget() == widget) {
    lastReceiver_ = widget;
    return false;
  }
  lastEvent_ = event;
  lastReceiver_ = widget;
  lastResult_ = dispatch(static_cast<QKeyEvent*>(event));
  return lastResult_;
}

bool KeyHub::dispatch(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape && QApplication::activePopupWidget() != nullptr) return false;
  if (isPlainEscape(event) && VirtualKeyboardDismiss::dismiss()) return true;
  // Newest first; copy, since a handler may add or remove handlers.
  const auto snapshot = handlers_;
  for (auto it = snapshot.rbegin(); it != snapshot.rend(); ++it) {
    if (it->owner.isNull() || !it->handler) continue;
    if (it->handler(event)) return true;
  }
  return false;
}

}  // namespace ostrel
