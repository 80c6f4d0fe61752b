#pragma once

#include <QByteArray>
#include <QString>
#include <functional>

namespace ostrel::channels {

// Moves encoded messages between the host and the App by channel name.
// An empty reply means the other side has no handler (not implemented).
class BinaryMessenger {
 public:
  using Reply = std::function<void(const QByteArray& reply)>;
  // The handler must call respond exactly once, now or later, on the UI thread.
  using Handler = std::function<void(const QByteArray& message, Reply respond)>;

  virtual ~BinaryMessenger() = default;
  virtual void send(const QString& channel, const QByteArray& message, Reply reply) = 0;
  // An empty handler removes the channel's handler.
  virtual void setMessageHandler(const QString& channel, Handler handler) = 0;
};

}  // namespace ostrel::channels
