#pragma once

#include <QObject>
#include <QString>
#include <functional>

#include "channels/binary_messenger.h"

namespace ostrel {

class Navigator;
template <class T>
class Observable;

inline constexpr const char* kShareImportChannel = "ostrel/share_import";

// The App's end of "ostrel/share_import": share files the host hands over
// (the one that started the program, those opened by later starts) wait here
// until the app is unlocked and the root navigator exists, then each opens
// the received-share screen. One path waits at a time: a newer one replaces
// a path not shown yet.
class ShareImportCoordinator : public QObject {
  Q_OBJECT
 public:
  struct Dependencies {
    // The app lock's state; none: never locked.
    Observable<bool>* isLocked = nullptr;
    // The root navigator, none until the root is built.
    std::function<Navigator*()> rootNavigator;
    // Opens the screen for the path; by default the received-share screen.
    std::function<void(Navigator*, const QString&)> openScreen;
  };

  explicit ShareImportCoordinator(Dependencies dependencies, QObject* parent = nullptr);

  // Follows the lock, installs the channel's handler ("importPath" with a
  // text hands that path in; every call is answered null) and asks the host
  // once, without waiting, for the path that started the program. Channel
  // errors are ignored. Later calls do nothing.
  void init(channels::BinaryMessenger* messenger);

  // An empty path is ignored. Otherwise the path waits (replacing an earlier
  // one) and, unless the app is locked, a delivery is scheduled.
  void handleIncomingPath(const QString& path);
  // Delivers a waiting path from the event loop (several arrivals share one
  // delivery); the splash's end calls it for a path that came at start-up.
  void scheduleFlush();

  QString pendingPath() const { return pending_; }
  // True once a share file reached the program in this run; never reset.
  bool hasReceivedPath() const { return received_; }

 signals:
  void pathReceived(const QString& path);

 private:
  bool isLocked() const;
  void flush();
  void pushImport(const QString& path);

  Dependencies deps_;
  bool initialised_ = false;
  bool flushScheduled_ = false;
  bool received_ = false;
  QString pending_;
};

}  // namespace ostrel
