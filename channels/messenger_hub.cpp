/*
 * Links two ends in one process by posting each message to the hub's event loop and looking up the
 * receiving handler only when it arrives. Each end stores its own user's handlers, and a send goes
 * to the opposite end. Nothing locks the tables, so handlers must be set on the hub's thread.
 */
#include "channels/messenger_hub.h"

#include <QMetaObject>
#include <QPointer>

namespace ostrel::channels {

class MessengerHub::End : public BinaryMessenger {
 public:
  End(MessengerHub& hub, bool isApp) : hub_(hub), isApp_(isApp) {}

  void send(const QString& channel, const QByteArray& message, Reply reply) override {
    hub_.deliver(isApp_ ? *hub_.host_ : *hub_.app_, channel, message, std::move(reply));
  }

  void setMessageHandler(const QString& channel, Handler handler) override {
    if (handler) {
      handlers_.insert(channel, std::move(handler));
      if (isApp_) hub_.flushQueued(channel);
    } else {
      handlers_.remove(channel);
    }
  }

  // Returns a copy, so a handler that removes or replaces itself while running stays alive until
  // it returns. An unknown channel gives an empty Handler.
  Handler handler(const QString& channel) const { return handlers_.value(channel); }
  bool isApp() const { return isApp_; }

 private:
  MessengerHub& hub_;
  bool isApp_;
  QHash<QString, Handler> handlers_;
};

MessengerHub::MessengerHub(QObject* parent)
    : QObject(parent), host_(std::make_unique<End>(*this, false)), app_(std::make_unique<End>(*this, true)) {}

// Defined here because destroying the unique_ptr members needs the complete End type.
MessengerHub::~MessengerHub() = default;

BinaryMessenger& MessengerHub::hostEnd() { return *host_; }
BinaryMessenger& MessengerHub::appEnd() { return *app_; }

void MessengerHub::deliver(End& target, const QString& channel, const QByteArray& message,
                           BinaryMessenger::Reply reply) {
  QPointer<MessengerHub> self(this);
  QMetaObject::invokeMethod(
      this,
      [self, &target, channel, message, reply = std::move(reply)]() mutable {
        if (!self) return;
        auto handler = target.handler(channel);
        if (!handler) {
          if (target.isApp()) {
            self->queuedForApp_[channel].enqueue({message, std::move(reply)});
          } else if (reply) {
            reply(QByteArray());
          }
          return;
        }
        // An empty reply becomes a no-op, so handlers can call respond without testing it.
        handler(message, reply ? std::move(reply) : BinaryMessenger::Reply([](const QByteArray&) {}));
      },
      Qt::QueuedConnection);
}

void MessengerHub::flushQueued(const QString& channel) {
  auto it = queuedForApp_.find(channel);
  if (it == queuedForApp_.end()) return;
  QQueue<Pending> pending = std::move(it.value());
  queuedForApp_.erase(it);
  while (!pending.isEmpty()) {
    Pending p = pending.dequeue();
    // Posts again instead of calling the handler directly. If the handler is gone by then, the
    // message returns to the queue.
    deliver(*app_, channel, p.message, std::move(p.reply));
  }
}

}  // namespace ostrel::channels
