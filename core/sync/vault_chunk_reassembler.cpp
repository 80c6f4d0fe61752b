/*
 * Collects the numbered chunks of one sealed vault copy, in whatever order they arrive, and joins
 * them once the count matches the total set by the chunk flagged last. The ordered map gives both
 * the highest index seen and the final byte order. A separate function does the sending side's
 * work, sealing a prepared copy and wrapping its key.
 */
#include "core/sync/vault_chunk_reassembler.h"

#include <cstring>

#include "core/crypto/sync_transfer_crypto.h"
#include "core/sync/app_logger.h"
#include "core/sync/peer_envelope.h"

namespace ostrel {

void VaultChunkReassembler::addChunk(Bytes bytes, std::int64_t index, bool isLast) {
  if (index < 0 || index >= kMaxVaultTransferChunks) throw ChunkRefusedError("chunk index out of range");
  if (total_ && index >= *total_) throw ChunkRefusedError("chunk index past the last chunk");
  if (chunks_.contains(index)) throw ChunkRefusedError("chunk sent twice");
  if (isLast) {
    if (total_) throw ChunkRefusedError("second last chunk");
    // The last chunk may come before others, but not below a stored index: with 5 stored, a last
    // chunk 4 would make the total 5 and leave chunk 5 outside it.
    if (!chunks_.empty() && chunks_.rbegin()->first > index) throw ChunkRefusedError("chunk index past the last chunk");
  }
  // Both caps are inclusive: 64 full chunks of 16 MiB reach exactly 1 GiB, and one more byte is
  // refused.
  if (bytes.size() > kMaxVaultTransferChunkBytes || bytes_ + bytes.size() > kMaxVaultTransferBytes)
    throw ChunkRefusedError("vault transfer too large");
  bytes_ += bytes.size();
  chunks_.emplace(index, std::move(bytes));
  if (isLast) total_ = index + 1;
}

bool VaultChunkReassembler::isComplete() const {
  // Indexes are unique and below the total, so a full count means no gap.
  return total_ && static_cast<std::int64_t>(chunks_.size()) == *total_;
}

std::vector<std::int64_t> VaultChunkReassembler::missingChunks() const {
  std::vector<std::int64_t> missing;
  if (!total_) return missing;
  for (std::int64_t i = 0; i < *total_; ++i)
    if (!chunks_.contains(i)) missing.push_back(i);
  return missing;
}

Bytes VaultChunkReassembler::assemble() const {
  if (!isComplete()) {
    std::string message = "Vault transfer incomplete: missing chunk(s) ";
    bool first = true;
    for (const std::int64_t i : missingChunks()) {
      if (!first) message += ", ";
      message += std::to_string(i);
      first = false;
    }
    message += " of " + (total_ ? std::to_string(*total_) : std::string("?"));
    throw TransferIncompleteError(message);
  }
  // The running byte count equals the sum of the stored sizes, so the copies below fill this
  // buffer exactly.
  Bytes out(bytes_);
  std::size_t at = 0;
  for (const auto& [index, chunk] : chunks_) {
    // An empty chunk may have a null data pointer, which memcpy must not get even for zero bytes.
    if (!chunk.empty()) std::memcpy(out.data() + at, chunk.data(), chunk.size());
    at += chunk.size();
  }
  return out;
}

std::optional<PreparedVaultDataEncrypted> sealPreparedVaultForPeer(const PreparedVaultData& prepared,
                                                                   ByteView peerX25519Public) noexcept {
  try {
    // Wrapping comes first, so no sealing is done when it yields no key.
    std::optional<std::string> wrapped = wrapKeyForPeer(prepared.transferKey, peerX25519Public);
    if (!wrapped) return std::nullopt;
    return PreparedVaultDataEncrypted{sealSyncTransferPayload(asBytes(prepared.serialized), prepared.transferKey),
                                      std::move(*wrapped)};
  } catch (const std::exception& e) {
    AppLogger::error("Could not seal the vault copy for the peer", e.what());
    return std::nullopt;
  }
}

}  // namespace ostrel
