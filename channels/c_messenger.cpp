/*
 * Carries messages over a C function table in both directions. One half presents a C++ messenger
 * as plain functions, the other turns such a table back into a C++ messenger. A callback crosses
 * as a function pointer plus a heap object: a reply object is freed by its single run, a handler
 * object by the release function. Message bytes are copied on arrival, so neither side relies on
 * the other's buffer after the call.
 */
#include "channels/c_messenger.h"

#include <memory>

namespace ostrel::channels {
namespace {

QByteArray toByteArray(const uint8_t* bytes, size_t size) {
  return size ? QByteArray(reinterpret_cast<const char*>(bytes), qsizetype(size)) : QByteArray();
}

// The pointer is valid only while b lives unchanged, so the receiver must copy what it keeps.
const uint8_t* dataOf(const QByteArray& b) { return reinterpret_cast<const uint8_t*>(b.constData()); }

// reply_data of a C reply: owned until the reply runs (exactly once).
void runAndFreeReply(void* replyData, const uint8_t* bytes, size_t size) {
  // Takes ownership before the call, so the Reply is freed even when it is empty or throws. A
  // second run would free it twice.
  std::unique_ptr<BinaryMessenger::Reply> reply(static_cast<BinaryMessenger::Reply*>(replyData));
  if (*reply) (*reply)(toByteArray(bytes, size));
}

// A C reply as a Reply: run at most once, and run with no bytes (not
// implemented) when every copy is dropped unanswered, so the other side
// always gets its answer and frees what it holds for it.
BinaryMessenger::Reply answeredOnce(OstrelReplyFn reply, void* replyData) {
  struct Pending {
    OstrelReplyFn reply = nullptr;
    void* data = nullptr;
    bool answered = false;
    void answer(const uint8_t* bytes, size_t size) {
      if (answered || !reply) return;
      // Set before the call, so a reply that leads back here cannot answer twice.
      answered = true;
      reply(data, bytes, size);
    }
    ~Pending() { answer(nullptr, 0); }
  };
  // The state is shared because a std::function can be copied: the copies see one answered flag,
  // and the last one to go runs the destructor.
  auto pending = std::make_shared<Pending>();
  pending->reply = reply;
  pending->data = replyData;
  return [pending](const QByteArray& r) { pending->answer(dataOf(r), size_t(r.size())); };
}

void exportedSend(void* user, const char* channel, const uint8_t* bytes, size_t size, OstrelReplyFn reply,
                  void* replyData) {
  auto* messenger = static_cast<BinaryMessenger*>(user);
  messenger->send(QString::fromUtf8(channel), toByteArray(bytes, size), answeredOnce(reply, replyData));
}

void exportedSetHandler(void* user, const char* channel, OstrelMessageFn handler, void* handlerData,
                        OstrelReleaseFn release) {
  auto* messenger = static_cast<BinaryMessenger*>(user);
  if (!handler) {
    messenger->setMessageHandler(QString::fromUtf8(channel), {});
    // The data will not be stored on this path, so it is released here.
    if (release && handlerData) release(handlerData);
    return;
  }
  // Released when the std::function holding it is replaced or removed.
  std::shared_ptr<void> owner(handlerData, [release](void* d) {
    // A shared_ptr runs its deleter for a null pointer too, hence the test of d.
    if (release && d) release(d);
  });
  messenger->setMessageHandler(QString::fromUtf8(channel),
                               [handler, owner](const QByteArray& message, BinaryMessenger::Reply respond) {
                                 handler(owner.get(), dataOf(message), size_t(message.size()), &runAndFreeReply,
                                         new BinaryMessenger::Reply(std::move(respond)));
                               });
}

void importedHandle(void* handlerData, const uint8_t* bytes, size_t size, OstrelReplyFn reply, void* replyData) {
  auto* handler = static_cast<BinaryMessenger::Handler*>(handlerData);
  (*handler)(toByteArray(bytes, size), answeredOnce(reply, replyData));
}

void releaseHandler(void* handlerData) { delete static_cast<BinaryMessenger::Handler*>(handlerData); }

}  // namespace

OstrelBinaryMessenger exportMessenger(BinaryMessenger& messenger) {
  // The address is stored as a BinaryMessenger*, the exact type the exported functions cast back
  // to; a derived pointer stored here could break that cast.
  return OstrelBinaryMessenger{&messenger, &exportedSend, &exportedSetHandler};
}

void ImportedMessenger::send(const QString& channel, const QByteArray& message, Reply reply) {
  const QByteArray name = channel.toUtf8();
  c_.send(c_.user_data, name.constData(), dataOf(message), size_t(message.size()), &runAndFreeReply,
          new Reply(std::move(reply)));
}

void ImportedMessenger::setMessageHandler(const QString& channel, Handler handler) {
  const QByteArray name = channel.toUtf8();
  if (!handler) {
    c_.set_handler(c_.user_data, name.constData(), nullptr, nullptr, nullptr);
    return;
  }
  // The heap Handler now belongs to the other side, which must hand it to releaseHandler once it
  // drops the handler.
  c_.set_handler(c_.user_data, name.constData(), &importedHandle, new Handler(std::move(handler)), &releaseHandler);
}

}  // namespace ostrel::channels
