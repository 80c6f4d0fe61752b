#include "core/sync/p2p_file_transfer.h"

#include <algorithm>
#include <cstring>

#include "core/errors.h"
#include "core/sync/channel_protocol.h"

namespace ostrel {

bool isAcceptableP2pFileSize(std::int64_t fileSize) noexcept { return fileSize >= 0 && fileSize <= kMaxP2pFileBytes; }

IncomingFileChunks::IncomingFileChunks(std::int64_t fileSize) {
  if (!isAcceptableP2pFileSize(fileSize)) throw ArgumentError("fileSize", "out of range");
  const auto sealedSize = static_cast<std::size_t>(fileSize + kSyncTransferOverheadBytes);
  sealed_.resize(sealedSize);
  have_.assign((sealedSize + kChunkPayloadMaxBytes - 1) / kChunkPayloadMaxBytes, false);
}

IncomingFileChunks::Outcome IncomingFileChunks::add(std::int64_t chunkIndex, bool isLast, ByteView payload) {
  if (refused_ || received_ == have_.size()) return Outcome::refused;
  const std::size_t count = have_.size();
  if (chunkIndex < 0 || static_cast<std::uint64_t>(chunkIndex) >= count) return refuse();
  const auto index = static_cast<std::size_t>(chunkIndex);
  const std::size_t offset = index * kChunkPayloadMaxBytes;
  const std::size_t expected = std::min(kChunkPayloadMaxBytes, sealed_.size() - offset);
  if (have_[index] || payload.size() != expected || isLast != (index + 1 == count)) return refuse();
  std::memcpy(sealed_.data() + offset, payload.data(), payload.size());
  have_[index] = true;
  ++received_;
  if (received_ == count) return Outcome::complete;
  // The last chunk goes out last: anything still missing then is lost.
  if (isLast) return refuse();
  return Outcome::accepted;
}

IncomingFileChunks::Outcome IncomingFileChunks::refuse() {
  refused_ = true;
  Bytes().swap(sealed_);
  return Outcome::refused;
}

}  // namespace ostrel
