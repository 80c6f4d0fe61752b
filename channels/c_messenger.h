#pragma once

#include "channels/binary_messenger.h"
#include "channels/host_context.h"

namespace ostrel::channels {

// Exposes a messenger through the C boundary; the messenger must outlive the struct's use.
OstrelBinaryMessenger exportMessenger(BinaryMessenger& messenger);

// The other side of the boundary: a BinaryMessenger over the C function table.
class ImportedMessenger : public BinaryMessenger {
 public:
  explicit ImportedMessenger(const OstrelBinaryMessenger& c) : c_(c) {}
  void send(const QString& channel, const QByteArray& message, Reply reply) override;
  void setMessageHandler(const QString& channel, Handler handler) override;

 private:
  OstrelBinaryMessenger c_;
};

}  // namespace ostrel::channels
