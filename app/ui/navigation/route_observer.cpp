/*
 * Turns the navigator's topChanged signal into pushedOver or uncovered by comparing the new top
 * page and depth with the pair kept from the last change.
 */
#include "app/ui/navigation/route_observer.h"

#include "app/ui/navigation/navigator.h"

namespace ostrel {

RouteObserver::RouteObserver(Navigator* navigator)
    : QObject(navigator), navigator_(navigator), top_(navigator->topPage()), depth_(navigator->depth()) {
  setObjectName("routeObserver");
  connect(navigator, &Navigator::topChanged, this, &RouteObserver::onTopChanged);
}

RouteObserver* RouteObserver::of(const Navigator* navigator) {
  return navigator ? navigator->findChild<RouteObserver*>(QString(), Qt::FindDirectChildrenOnly) : nullptr;
}

void RouteObserver::onTopChanged() {
  // A page deleted since the last change reads as null here, so no pushedOver is sent for it.
  QPointer<QWidget> previous = top_;
  const int previousDepth = depth_;
  top_ = navigator_->topPage();
  depth_ = navigator_->depth();
  if (top_ == previous) return;
  if (depth_ > previousDepth) {
    if (previous) emit pushedOver(previous);
  } else if (top_) {
    emit uncovered(top_);
  }
}

}  // namespace ostrel

#include "moc_route_observer.cpp"
