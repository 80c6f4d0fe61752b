#include "app/ui/navigation/key_hub.h"

#include <QApplication>
#include <QKeyEvent>
#include <QWindow>
#include <algorithm>

#include "app/ui/navigation/overlay_host.h"
#include "app/ui/widgets/virtual_keyboard_dismiss.h"

namespace ostrel {
namespace {

// Waits for its owner to be placed in a window with an overlay host, then
// hands the handler to that window's hub.
class PlacementWatch : public QObject {
 public:
  PlacementWatch(QWidget* owner, KeyHub::Handler handler)
      : QObject(owner), owner_(owner), handler_(std::move(handler)) {
    if (!place()) owner->installEventFilter(this);
  }

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if ((event->type() == QEvent::ParentChange || event->type() == QEvent::Show) && place())
      owner_->removeEventFilter(this);
    return false;
  }

 private:
  bool place() {
    OverlayHost* host = OverlayHost::of(owner_);
    if (host == nullptr) return false;
    host->keyHub().addHandler(owner_, std::move(handler_));
    return true;
  }

  QWidget* owner_;
  KeyHub::Handler handler_;
};

}  // namespace

KeyHub::KeyHub(QWidget* scope, QObject* parent) : QObject(parent), scope_(scope) { qApp->installEventFilter(this); }

void KeyHub::addHandler(QObject* owner, Handler handler) {
  handlers_.push_back(Entry{owner, std::move(handler)});
  connect(owner, &QObject::destroyed, this, [this, owner] { removeHandlers(owner); });
}

void KeyHub::addHandlerWhenPlaced(QWidget* owner, Handler handler) { new PlacementWatch(owner, std::move(handler)); }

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

bool KeyHub::inScope(QObject* watched) const {
  if (scope_ == nullptr) return false;
  if (auto* widget = qobject_cast<QWidget*>(watched)) return widget == scope_ || scope_->isAncestorOf(widget);
  // The system hands a key to the native window before its focused widget.
  auto* window = qobject_cast<QWindow*>(watched);
  return window != nullptr && scope_->window()->windowHandle() == window;
}

bool KeyHub::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() != QEvent::KeyPress || !inScope(watched)) return QObject::eventFilter(watched, event);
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

#include "moc_key_hub.cpp"
