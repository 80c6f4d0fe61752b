#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include "channels/binary_messenger.h"

namespace ostrel {

inline constexpr const char* kShareImportChannel = "ostrel/share_import";

// Share files the host hands to the App: the one that started the program
// and those opened by later starts. They wait here, in the order they came,
// until the import takes them.
class ShareImportInbox : public QObject {
  Q_OBJECT
 public:
  using QObject::QObject;

  // Installs the App's end of "ostrel/share_import" ("importPath" with a
  // text hands that path in; every call is answered null), then asks the
  // host once, without waiting, for the path that started the program.
  // Channel errors are ignored. Later calls do nothing.
  void connectHost(channels::BinaryMessenger& messenger);

  // An empty path is ignored.
  void receive(const QString& path);

  QStringList pendingPaths() const { return pending_; }
  // Hands the waiting paths over, oldest first, and forgets them.
  QStringList takePendingPaths();
  // True once a share file reached the program in this run; never reset.
  bool hasReceivedPath() const { return received_; }

 signals:
  void pathReceived(const QString& path);

 private:
  bool connected_ = false;
  bool received_ = false;
  QStringList pending_;
};

}  // namespace ostrel
