#include "core/sync/p2p_records.h"

#include <cstdio>

namespace ostrel {

ChatMessage ChatMessage::withStatus(FileTransferStatus newStatus) const {
  ChatMessage copy = *this;
  copy.status = newStatus;
  return copy;
}

PendingFileTransfer PendingFileTransfer::withSealed(Bytes newSealed) const {
  PendingFileTransfer copy{transferId, fileName, fileSize, std::move(newSealed), isIncoming, std::nullopt};
  if (fileKey) copy.fileKey = fileKey->clone();
  return copy;
}

std::string formatP2PDate(const LocalDateTime& time) {
  char text[64];
  std::snprintf(text, sizeof text, "%d/%d/%d %d:%02d", time.day, time.month, time.year, time.hour, time.minute);
  return text;
}

std::string formatP2PFileSize(std::int64_t bytes) {
  char text[64];
  if (bytes < 1024) {
    std::snprintf(text, sizeof text, "%lld B", static_cast<long long>(bytes));
  } else if (bytes >= 1048576) {
    std::snprintf(text, sizeof text, "%.2f MB", static_cast<double>(bytes) / 1048576.0);
  } else {
    std::snprintf(text, sizeof text, "%.2f KB", static_cast<double>(bytes) / 1024.0);
  }
  return text;
}

}  // namespace ostrel
