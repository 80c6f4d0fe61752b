#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>

namespace ostrel {

class Navigator;

// Tells pages of one navigator when another page came over them and when
// they are on top again (a screen stops and resumes its work there).
class RouteObserver : public QObject {
  Q_OBJECT
 public:
  // Watches `navigator` and lives as long as it.
  explicit RouteObserver(Navigator* navigator);
  // The observer of a navigator, or none.
  static RouteObserver* of(const Navigator* navigator);

 signals:
  // `page` was on top and a page was pushed over it.
  void pushedOver(QWidget* page);
  // `page` is on top again after the page over it was popped.
  void uncovered(QWidget* page);

 private:
  void onTopChanged();

  Navigator* navigator_;
  QPointer<QWidget> top_;
  int depth_ = 0;
};

}  // namespace ostrel
