#pragma once

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEvent>
#include <QEventLoop>
#include <QTimer>
#include <functional>

namespace ostrel::testing {

// Runs the event loop until the condition holds or the time is up. The default
// is generous: a passing wait returns as soon as the condition holds, while a
// sanitizer build on a loaded 2-core machine can take seconds for one key
// derivation on a worker.
//
// Between checks the thread sleeps until an event comes, or at most a wake-up's
// few milliseconds for what other threads change without posting one: a wait
// that spun kept a whole core busy, which every other suite of a run paid for.
inline bool waitUntil(const std::function<bool()>& condition, int timeoutMs = 30000) {
  QDeadlineTimer deadline(timeoutMs);
  const bool canSleep = QAbstractEventDispatcher::instance() != nullptr;
  QTimer wake;
  if (canSleep) wake.start(2);
  while (!condition()) {
    if (deadline.hasExpired()) return false;
    if (canSleep) QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    // What that event set going runs before the next check, as it always did.
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return true;
}

// Delivers what is already pending (posted and queued events, zero-time
// timers, deferred deletes, layout requests) without letting time pass: for
// checking that something did not happen in answer to an event, without a
// sleep. Timers still running are left alone; wait for their effect instead.
inline void processPendingEvents() {
  QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance();
  for (int round = 0, idle = 0; round < 100 && idle < 2; ++round) {
    QCoreApplication::sendPostedEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    const bool handled = dispatcher != nullptr && dispatcher->processEvents(QEventLoop::AllEvents);
    idle = handled ? 0 : idle + 1;
  }
}

}  // namespace ostrel::testing
