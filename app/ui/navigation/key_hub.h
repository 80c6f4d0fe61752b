#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <vector>

class QKeyEvent;

namespace ostrel {

// Where the key presses of one window's App meet the handlers of its screens
// and dialogs, so that one plain Esc closes exactly one thing:
//  1. an open popup menu (context menu, combo list) keeps its own Esc;
//  2. else the on-screen keyboard opened last is closed (VirtualKeyboardDismiss);
//  3. else the handlers run newest first; the first that takes the key ends it.
// A handler that takes a key keeps it from the focused control. The window's
// overlay host owns its hub (OverlayHost::keyHub).
class KeyHub : public QObject {
  Q_OBJECT
 public:
  using Handler = std::function<bool(QKeyEvent*)>;

  // Takes the keys meant for `scope` or any widget inside it.
  explicit KeyHub(QWidget* scope, QObject* parent = nullptr);

  // The handler lives as long as `owner`.
  void addHandler(QObject* owner, Handler handler);
  void removeHandlers(QObject* owner);

  // Adds the handler to the hub of the window that holds `owner` as soon as
  // it is placed in one (at once when it already is); screens and dialogs
  // are made before they are placed.
  static void addHandlerWhenPlaced(QWidget* owner, Handler handler);

  // A key-down of Esc (not a repeat) with none of Control, Meta, Alt, Shift.
  static bool isPlainEscape(const QKeyEvent* event);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  bool inScope(QObject* watched) const;
  bool dispatch(QKeyEvent* event);

  struct Entry {
    QPointer<QObject> owner;
    Handler handler;
  };
  QPointer<QWidget> scope_;
  std::vector<Entry> handlers_;
  const QEvent* lastEvent_ = nullptr;
  QPointer<QWidget> lastReceiver_;
  bool lastResult_ = false;
};

}  // namespace ostrel
