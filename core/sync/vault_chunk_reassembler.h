#pragma once

// A vault copy travels to a peer as a sealed container cut into numbered
// chunks. The receiving side puts them together here, and keeps the records
// of an incoming transfer and of a prepared outgoing one.
//
// Chunks come from a peer, so their indexes and sizes are checked: a negative
// index, an index at or past the announced total or the caps, a second chunk
// of one index, a second "last" flag, or more bytes than the cap are refused
// (ChunkRefusedError) and change nothing; a gap leaves the transfer incomplete.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/crypto/secure_bytes.h"
#include "core/errors.h"
#include "core/sync/vault_sync_copies.h"

namespace ostrel {

inline constexpr std::int64_t kMaxVaultTransferChunks = 1'048'576;
inline constexpr std::size_t kMaxVaultTransferChunkBytes = 16 * 1024 * 1024;
inline constexpr std::size_t kMaxVaultTransferBytes = std::size_t{1} << 30;  // 1 GiB

class ChunkRefusedError : public Error {
 public:
  using Error::Error;
};

// Raised by assemble before every chunk is there.
class TransferIncompleteError : public Error {
 public:
  using Error::Error;
};

class VaultChunkReassembler {
 public:
  // Stores the chunk; a last chunk fixes the total at index + 1.
  void addChunk(Bytes bytes, std::int64_t index, bool isLast);
  bool isComplete() const;
  // Ascending; empty while the total is unknown.
  std::vector<std::int64_t> missingChunks() const;
  std::optional<std::int64_t> totalChunks() const { return total_; }
  // The chunks in index order. TransferIncompleteError "Vault transfer
  // incomplete: missing chunk(s) 1, 4 of 6" ("?" for an unknown total).
  Bytes assemble() const;

 private:
  std::map<std::int64_t, Bytes> chunks_;
  std::optional<std::int64_t> total_;
  std::size_t bytes_ = 0;
};

// An incoming vault copy being received.
struct PendingVaultTransfer {
  std::string vaultId;
  std::string encryptedTempPassword;  // the transfer key wrapped for this device
  std::string vaultName;              // the sender's name, for a new local vault
  VaultChunkReassembler reassembler;
};

// This device's copy of a vault, ready to be sent.
struct PreparedVaultDataEncrypted {
  Bytes sealed;                       // the serialised copy in the sync transfer container
  std::string encryptedTempPassword;  // its transfer key wrapped for the peer
};

// Seals the prepared copy under its transfer key and wraps the key for the
// peer; none after a logged failure.
std::optional<PreparedVaultDataEncrypted> sealPreparedVaultForPeer(const PreparedVaultData& prepared,
                                                                   ByteView peerX25519Public) noexcept;

}  // namespace ostrel
