#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <vector>

class QKeyEvent;

namespace ostrel {

// The one application-wide place where key presses meet the handlers of
// screens and dialogs, so that one plain Esc closes exactly one thing:
//  1. an open popup menu (context menu, combo list) keeps its own Esc;
//  2. else the on-screen keyboard opened last is closed (VirtualKeyboardDismiss);
//  3. else the handlers run newest first; the first that takes the key ends it.
// A handler that takes a key keeps it from the focused control.
class KeyHub : public QObject {
  Q_OBJECT
 public:
  using Handler = std::function<bool(QKeyEvent*)>;

  static KeyHub& instance();

  // The handler lives as long as `owner`.
  void addHandler(QObject* owner, Handler handler);
  void removeHandlers(QObject* owner);

  // A key-down of Esc (not a repeat) with none of Control, Meta, Alt, Shift.
  static bool isPlainEscape(const QKeyEvent* event);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  KeyHub();
  bool dispatch(QKeyEvent* event);

  struct Entry {
    QPointer<QObject> owner;
    Handler handler;
  };
  std::vector<Entry> handlers_;
  const QEvent* lastEvent_ = nullptr;
  QPointer<QWidget> lastReceiver_;
  bool lastResult_ = false;
};

}  // namespace ostrel
