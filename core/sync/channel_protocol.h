#pragma once

// What the two devices of a peer-to-peer session say to each other: text
// messages that are JSON objects with a "type", and binary chunk frames
//
//   u32 big-endian header length N | N bytes of UTF-8 JSON
//   {"type", "transferId", "chunkIndex", "isLast"} | 0 to 61440 payload bytes
//
// over the data channel, or relayed by the signalling server as
// "sync_relay_data" {"binary", "payload"} (binary payloads in base64).
// Everything here reads outside bytes: it never raises, it reports.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/crypto/secure_bytes.h"
#include "core/utils/json_access.h"

namespace ostrel {

inline constexpr std::size_t kChunkPayloadMaxBytes = 61440;
// The largest message the data channel carries (webrtcbin refuses more).
inline constexpr std::size_t kMaxChannelFrameBytes = 65536;
// A header never needs more than a few hundred bytes.
inline constexpr std::size_t kMaxChunkHeaderBytes = 4096;
// Text from a peer, on either path; larger messages are dropped.
inline constexpr std::size_t kMaxChannelTextBytes = 256 * 1024;
// Chunk indexes from a peer stay below this (a 60 GiB transfer).
inline constexpr std::int64_t kMaxChunkIndex = 1'000'000;

inline constexpr std::string_view kVaultChunkType = "vault_chunk";
inline constexpr std::string_view kFileChunkType = "file_chunk";
inline constexpr std::string_view kPeerUiReadyType = "peer_ui_ready";
// Sent on either path, so the relay event has its name here.
inline constexpr std::string_view kSyncRelayDataEvent = "sync_relay_data";

enum class ChannelMessageType {
  peerUiReady,
  peerChallenge,
  peerChallengeResponse,
  encryptedMessage,
  fileTransferRequest,
  fileTransferResponse,
  vaultSyncRequest,
  vaultSyncResponse,
  vaultSyncCancel,
  vaultSyncAck,
  vaultTransferRequest,
  vaultTransferMetadata,
  userSyncRequest,
  userSyncResponse,
  userListPayload,
  userSyncApply,
  sealedEnvelope,
};

// The wire name of a type, and back (none for a name not in the table).
std::string_view channelMessageTypeName(ChannelMessageType type) noexcept;
std::optional<ChannelMessageType> channelMessageTypeFromName(std::string_view name) noexcept;

// One message as it travels: text or bytes.
struct ChannelMessage {
  bool binary = false;
  std::string text;
  Bytes bytes;

  static ChannelMessage ofText(std::string text) { return {false, std::move(text), {}}; }
  static ChannelMessage ofBytes(Bytes bytes) { return {true, {}, std::move(bytes)}; }
  std::size_t size() const { return binary ? bytes.size() : text.size(); }
  bool operator==(const ChannelMessage&) const = default;
};

// The object of a text message; none for text that is too large, not JSON
// (nesting over 256 levels included) or not an object.
std::optional<json::object> parseChannelText(std::string_view text) noexcept;

struct ChunkFrame {
  std::string type;  // "vault_chunk" or "file_chunk"
  std::string transferId;
  std::int64_t chunkIndex = 0;
  bool isLast = false;
  ByteView payload;  // into the frame read
};

enum class ChunkFrameError {
  none,
  tooShort,            // fewer than 4 bytes
  incompleteMetadata,  // the header runs past the frame
  badHeader,           // not a JSON object with the fields of their types
  unknownType,         // neither vault nor file chunk
  outOfRange,          // a negative or huge index, or too much payload
};

struct ChunkFrameRead {
  std::optional<ChunkFrame> frame;
  ChunkFrameError error = ChunkFrameError::none;
  std::string type;  // the header's type, for the unknown-type diagnostic
};

// The frame of one chunk; ArgumentError for a payload over 61440 bytes.
Bytes encodeChunkFrame(std::string_view type, std::string_view transferId, std::int64_t chunkIndex, bool isLast,
                       ByteView payload);
ChunkFrameRead decodeChunkFrame(ByteView frame) noexcept;
std::string_view chunkFrameErrorText(ChunkFrameError error) noexcept;

// "sync_relay_data" payloads, both ways.
json::object encodeRelayPayload(const ChannelMessage& message);
// None unless an object whose "payload" is text, valid base64 when "binary"
// is true, and within the size limits.
std::optional<ChannelMessage> decodeRelayPayload(const json::value& payload) noexcept;

}  // namespace ostrel
