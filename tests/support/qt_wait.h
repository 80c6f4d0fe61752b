#pragma once

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEvent>
#include <QEventLoop>
#include <functional>

namespace ostrel::testing {

// Runs the event loop until the condition holds or the time is up. The default
// is generous: a passing wait returns as soon as the condition holds, while a
// sanitizer build on a loaded 2-core machine can take seconds for one key
// derivation on a worker.
inline bool waitUntil(const std::function<bool()>& condition, int timeoutMs = 30000) {
  QDeadlineTimer deadline(timeoutMs);
  while (!condition()) {
    if (deadline.hasExpired()) return false;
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
