#pragma once

#include <QHash>
#include <QObject>
#include <QQueue>
#include <memory>

#include "channels/binary_messenger.h"

namespace ostrel::channels {

// The in-process link between the host and the App: two ends, each sending to
// the other's handlers. Delivery is always posted to the event loop, so a send
// never re-enters its caller. Messages to the App wait in order until the App
// installs a handler for their channel; messages to the host without a handler
// are answered "not implemented" at once.
class MessengerHub : public QObject {
 public:
  explicit MessengerHub(QObject* parent = nullptr);
  ~MessengerHub() override;

  BinaryMessenger& hostEnd();
  BinaryMessenger& appEnd();

 private:
  class End;
  struct Pending {
    QByteArray message;
    BinaryMessenger::Reply reply;
  };
  void deliver(End& target, const QString& channel, const QByteArray& message, BinaryMessenger::Reply reply);
  void flushQueued(const QString& channel);

  std::unique_ptr<End> host_;
  std::unique_ptr<End> app_;
  QHash<QString, QQueue<Pending>> queuedForApp_;
};

}  // namespace ostrel::channels
