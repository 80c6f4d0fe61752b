/*
 * Checks that the observer names the right page when a push covers it and when a pop uncovers it.
 * Two pushes cover the root and then the first page, and two pops uncover them in reverse order.
 */
#include "app/ui/navigation/route_observer.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QSignalSpy>

#include "app/ui/navigation/navigator.h"
#include "tests/support/qt_wait.h"

namespace ostrel {
namespace {

TEST(RouteObserverTest, TellsAPageWhenAnotherCameOverItAndWhenItIsOnTopAgain) {
  Navigator navigator;
  auto* root = new QLabel("root");
  navigator.setRootPage(root);
  auto* observer = new RouteObserver(&navigator);
  EXPECT_EQ(RouteObserver::of(&navigator), observer);
  QSignalSpy over(observer, &RouteObserver::pushedOver);
  QSignalSpy uncovered(observer, &RouteObserver::uncovered);

  auto first = navigator.push(new QLabel("first"));
  QWidget* firstPage = navigator.topPage();
  auto second = navigator.push(new QLabel("second"));
  // No events are pumped before either count is read, so the signals must be sent during push()
  // and pop() themselves.
  ASSERT_EQ(over.count(), 2);
  EXPECT_EQ(over.at(0).at(0).value<QWidget*>(), root);
  EXPECT_EQ(over.at(1).at(0).value<QWidget*>(), firstPage);

  navigator.pop();
  navigator.pop();
  ASSERT_EQ(uncovered.count(), 2);
  EXPECT_EQ(uncovered.at(0).at(0).value<QWidget*>(), firstPage);
  EXPECT_EQ(uncovered.at(1).at(0).value<QWidget*>(), root);
  testing::processPendingEvents();
}

}  // namespace
}  // namespace ostrel
