/*
 * Keeps a secondary window unseen through opacity and mouse pass-through, not by hiding the
 * widget, until a channel call reveals it. The channel's handler and an event filter on the window
 * share one state: the handler sets its flag, and the filter acts only once it is set.
 */
#include "host/secondary_window_chrome.h"

#include <QEvent>

namespace ostrel::host {
namespace {

void setShown(QWidget& window, bool shown) {
  window.setWindowOpacity(shown ? 1.0 : 0.0);
  window.setAttribute(Qt::WA_TransparentForMouseEvents, !shown);
}

// Watches one window for becoming the active one.
class BecomeKeyWatcher : public QObject {
 public:
  BecomeKeyWatcher(QWidget* window, std::shared_ptr<SecondaryWindowChrome::RevealState> state,
                   channels::MethodChannel channel)
      : QObject(window), state_(std::move(state)), channel_(std::move(channel)) {
    window->installEventFilter(this);
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    // An activation before the reveal changes nothing, so a window focused while transparent stays
    // unseen and the App is not told.
    if (event->type() == QEvent::WindowActivate && state_->revealed && state_->window == watched) {
      setShown(*state_->window, true);
      channel_.invokeMethod(QStringLiteral("windowBecameKey"));
    }
    return false;
  }

 private:
  std::shared_ptr<SecondaryWindowChrome::RevealState> state_;
  channels::MethodChannel channel_;
};

}  // namespace

std::shared_ptr<SecondaryWindowChrome::RevealState> SecondaryWindowChrome::prepare(
    QWidget* window, channels::BinaryMessenger& messenger) {
  auto state = std::make_shared<RevealState>();
  state->window = window;
  if (window) setShown(*window, false);
  const channels::MethodChannel channel(messenger, QString::fromLatin1(kSecondaryWindowChannel));
  channel.setMethodCallHandler([state](const channels::MethodCall& call, channels::MethodResult result) {
    QWidget* w = state->window.data();
    if (!w) {
      result.error(QStringLiteral("no_window"), QStringLiteral("Secondary NSWindow not available"));
      return;
    }
    if (call.method == QLatin1String("reveal")) {
      // Set before activateWindow(), so the watcher reports the activation that follows.
      state->revealed = true;
      setShown(*w, true);
      if (!w->isActiveWindow()) {
        w->show();
        w->raise();
        w->activateWindow();
      }
      result.success();
    } else if (call.method == QLatin1String("wake")) {
      w->raise();
      result.success();
    } else {
      result.notImplemented();
    }
  });
  // The window is the watcher's parent and deletes it; the shared state holds only a QPointer, so
  // it never keeps the window alive.
  if (window) new BecomeKeyWatcher(window, state, channel);
  return state;
}

}  // namespace ostrel::host
