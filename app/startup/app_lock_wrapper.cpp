#include "app/startup/app_lock_wrapper.h"

#include <QApplication>
#include <QEvent>
#include <QTimer>

#include "app/app_lock/app_lock_service.h"
#include "app/ui/navigation/overlay_host.h"
#include "app/ui/widgets/ostrel_styles.h"

namespace ostrel {

AppLockWrapper::AppLockWrapper(QWidget* root, AppLockService& appLock, LockScreenFactory makeLockScreen)
    : QObject(root), root_(root), appLock_(&appLock), makeLockScreen_(std::move(makeLockScreen)) {
  setObjectName("appLockWrapper");
  connect(&appLock.isLocked(), &ObservableBase::changed, this, &AppLockWrapper::follow);
  qApp->installEventFilter(this);
  follow();
}

AppLockWrapper::~AppLockWrapper() {
  if (qApp) qApp->removeEventFilter(this);
}

void AppLockWrapper::follow() {
  if (!root_ || !appLock_) return;
  OverlayHost* host = OverlayHost::ensure(root_);
  const bool locked = appLock_->isLocked().value();
  if (locked && !layer_) {
    // The lock screen is itself the entry of its layer: what it opens stacks
    // above it there.
    QWidget* layer = makeLockScreen_ ? makeLockScreen_() : new QWidget();
    if (layer->objectName().isEmpty()) layer->setObjectName("appLockLayer");
    layer->setAutoFillBackground(true);
    setBackground(layer, ostrelScaffoldBackground(root_));
    layer_ = layer;
    host->insert(layer, OverlayLayer::LockScreen);
    // Nothing beneath keeps the keyboard.
    if (QWidget* focused = QApplication::focusWidget(); !focused || !reachableWhileLocked(focused))
      layer->setFocus(Qt::OtherFocusReason);
  } else if (!locked && layer_) {
    host->remove(layer_);
    layer_.clear();
  }
}

void AppLockWrapper::maybeResetActivity() {
  if (appLock_ && !appLock_->isLocked().value()) appLock_->resetLastActivity();
}

bool AppLockWrapper::inWindow(const QObject* receiver) const {
  if (!root_ || !receiver || !receiver->isWidgetType()) return false;
  return static_cast<const QWidget*>(receiver)->window() == root_->window();
}

bool AppLockWrapper::reachableWhileLocked(const QWidget* widget) const {
  const OverlayHost* host = OverlayHost::of(root_);
  const std::optional<OverlayLayer> layer = host ? host->layerOf(widget) : std::nullopt;
  return layer && static_cast<int>(*layer) >= static_cast<int>(OverlayLayer::LockScreen);
}

bool AppLockWrapper::eventFilter(QObject* watched, QEvent* event) {
  switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
    case QEvent::TouchBegin:
    case QEvent::TabletPress:
      // Only pointer-downs count as activity; keys do not.
      if (inWindow(watched)) maybeResetActivity();
      break;
    case QEvent::FocusIn:
      // What is built beneath while locked (the shell after a cold start's
      // splash) must not keep the keyboard: the lock screen takes it back.
      if (layer_ && inWindow(watched) && !reachableWhileLocked(static_cast<QWidget*>(watched))) {
        QTimer::singleShot(0, layer_, [layer = layer_] {
          if (layer && !layer->isAncestorOf(QApplication::focusWidget())) layer->setFocus(Qt::OtherFocusReason);
        });
      }
      break;
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ShortcutOverride:
      if (layer_ && inWindow(watched) && !reachableWhileLocked(static_cast<QWidget*>(watched))) {
        if (event->type() == QEvent::KeyPress && !layer_->isAncestorOf(QApplication::focusWidget())) {
          layer_->setFocus(Qt::OtherFocusReason);
          // The key goes where the focus now is, so the first one typed is not lost.
          QWidget* focused = QApplication::focusWidget();
          if (focused && focused != watched && reachableWhileLocked(focused))
            QCoreApplication::sendEvent(focused, event);
        }
        return true;
      }
      break;
    default:
      break;
  }
  return QObject::eventFilter(watched, event);
}

}  // namespace ostrel

#include "moc_app_lock_wrapper.cpp"
