#pragma once

// The records of one peer-to-peer session's chat and file transfers, and the
// formatters the session and the device dialogs show dates and sizes with.

#include <cstdint>
#include <optional>
#include <string>

#include "core/crypto/secure_bytes.h"
#include "core/rights/sync_audit_entry.h"

namespace ostrel {

enum class FileTransferStatus { pending, accepted, completed, rejected, failed };

// One line of the chat list. A status change makes a new line (withStatus).
struct ChatMessage {
  std::optional<std::string> text;  // absent for a file line
  LocalDateTime timestamp;
  bool isSentByMe = false;
  bool isFile = false;
  std::optional<std::string> fileName;
  std::optional<std::int64_t> fileSize;
  std::optional<std::string> transferId;
  std::optional<FileTransferStatus> status;

  ChatMessage withStatus(FileTransferStatus newStatus) const;
};

// One file transfer in progress. Each received chunk makes a new record with
// the longer byte string (withSealed).
struct PendingFileTransfer {
  std::string transferId;
  std::string fileName;  // without folder
  std::int64_t fileSize = 0;
  Bytes sealed;  // the file in the sync transfer container
  bool isIncoming = false;
  std::optional<SecureBytes> fileKey;  // the unwrapped key of an incoming transfer

  PendingFileTransfer withSealed(Bytes newSealed) const;
};

// "5/3/2024 9:07": day/month/year hour:minute, only the minute padded.
std::string formatP2PDate(const LocalDateTime& time);
// "1023 B", "1.00 KB", "1024.00 KB", "1.00 MB".
std::string formatP2PFileSize(std::int64_t bytes);

}  // namespace ostrel
