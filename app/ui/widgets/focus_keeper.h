#pragma once

#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

namespace ostrel {

// Keeps the keyboard where the user left it across a rebuild of `scope` that
// an outside change started (a merge's reload, a refresh): when the focused
// widget inside `scope` is replaced, its successor (the widget of the same
// class at the same named place) takes the focus; when there is none, no
// widget keeps it. Left alone, Qt hands the focus of a removed widget to the
// next one in the tab chain, often a search field, whose caret then takes
// the user's next keys. Made before the rebuild; settles when it ends and
// once more after the event loop turns (for widgets deleted later).
class FocusKeeper {
 public:
  explicit FocusKeeper(QWidget* scope);
  ~FocusKeeper();
  FocusKeeper(const FocusKeeper&) = delete;
  FocusKeeper& operator=(const FocusKeeper&) = delete;

 private:
  struct Place {
    QPointer<QWidget> scope;
    QPointer<QWidget> focused;
    QString className;
    QStringList names;  // the named widgets from the focused one up to the scope
    bool held = false;  // the focus was inside the scope
  };
  static void settle(const Place& place);

  Place place_;
};

}  // namespace ostrel
