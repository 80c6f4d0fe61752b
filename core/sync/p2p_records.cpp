#include "core/sync/p2p_records.h"

#include <cstdio>

#include "core/utils/number_text.h"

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
  if (bytes < 1024) return std::to_string(bytes) + " B";
  if (bytes >= 1048576) return fixedDecimalText(static_cast<double>(bytes) / 1048576.0, 2) + " MB";
  return fixedDecimalText(static_cast<double>(bytes) / 1024.0, 2) + " KB";
}

}  // namespace ostrel
