#pragma once

// The receiving end of a file sent in a peer-to-peer session: the sealed
// file's chunks placed by their index into a buffer of the announced size.
//
// A peer's announcement and chunks are outside input: the size is capped, a
// chunk must have exactly the length its index implies, a repeated index or
// a last chunk that leaves a gap refuses the whole transfer.

#include <cstdint>
#include <string_view>
#include <vector>

#include "core/crypto/secure_bytes.h"

namespace ostrel {

// Both sides hold the whole file in memory, so offers above this are refused.
inline constexpr std::int64_t kMaxP2pFileBytes = 256LL * 1024 * 1024;
// Magic, nonce and tag of the sync transfer container around the file.
inline constexpr std::int64_t kSyncTransferOverheadBytes = 8 + 12 + 16;

// True for a size a peer may announce: 0 to kMaxP2pFileBytes.
bool isAcceptableP2pFileSize(std::int64_t fileSize) noexcept;

class IncomingFileChunks {
 public:
  enum class Outcome { accepted, complete, refused };

  // ArgumentError for a size outside isAcceptableP2pFileSize.
  explicit IncomingFileChunks(std::int64_t fileSize);

  Outcome add(std::int64_t chunkIndex, bool isLast, ByteView payload);
  // The sealed file, once complete.
  const Bytes& sealed() const { return sealed_; }
  std::size_t chunkCount() const { return have_.size(); }
  std::size_t receivedCount() const { return received_; }

 private:
  Outcome refuse();

  Bytes sealed_;
  std::vector<bool> have_;
  std::size_t received_ = 0;
  bool refused_ = false;
};

}  // namespace ostrel
