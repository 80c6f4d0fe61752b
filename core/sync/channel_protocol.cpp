/*
 * Turns channel messages into their wire form and back: type names, JSON text, binary chunk frames
 * and the relay's JSON wrapper. The decoding functions take bytes from a peer, check sizes before
 * they parse or decode, and report failure through an empty optional or a ChunkFrameError.
 * encodeChunkFrame and decodeChunkFrame must agree on the four-byte length prefix and the header's
 * member names, and encodeRelayPayload pairs with decodeRelayPayload in the same way. There is no
 * state between calls, so putting chunks in order and joining them is left to the caller.
 */
#include "core/sync/channel_protocol.h"

#include <array>
#include <utility>

#include "core/crypto/base64.h"
#include "core/errors.h"

namespace ostrel {
namespace {

// Both name lookups scan this table, so a new enumerator needs a row and a larger array size. A
// size larger than the number of rows would add a zeroed pair, and an empty name would then match
// peerUiReady.
constexpr std::array<std::pair<ChannelMessageType, std::string_view>, 17> kTypeNames{{
    {ChannelMessageType::peerUiReady, kPeerUiReadyType},
    {ChannelMessageType::peerChallenge, "peer_challenge"},
    {ChannelMessageType::peerChallengeResponse, "peer_challenge_response"},
    {ChannelMessageType::encryptedMessage, "encrypted_message"},
    {ChannelMessageType::fileTransferRequest, "file_transfer_request"},
    {ChannelMessageType::fileTransferResponse, "file_transfer_response"},
    {ChannelMessageType::vaultSyncRequest, "vault_sync_request"},
    {ChannelMessageType::vaultSyncResponse, "vault_sync_response"},
    {ChannelMessageType::vaultSyncCancel, "vault_sync_cancel"},
    {ChannelMessageType::vaultSyncAck, "vault_sync_ack"},
    {ChannelMessageType::vaultTransferRequest, "vault_transfer_request"},
    {ChannelMessageType::vaultTransferMetadata, "vault_transfer_metadata"},
    {ChannelMessageType::userSyncRequest, "user_sync_request"},
    {ChannelMessageType::userSyncResponse, "user_sync_response"},
    {ChannelMessageType::userListPayload, "user_list_payload"},
    {ChannelMessageType::userSyncApply, "user_sync_apply"},
    {ChannelMessageType::sealedEnvelope, "sealed_envelope"},
}};

// The caller must have checked that four bytes are there. Each byte is widened before the shift so
// that a high first byte does not shift into the sign of an int. Bytes 00 00 01 2C give 256 + 44 =
// 300.
std::uint32_t readBigEndian32(ByteView bytes) {
  return (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) | (std::uint32_t{bytes[2]} << 8) |
         std::uint32_t{bytes[3]};
}

}  // namespace

std::string_view channelMessageTypeName(ChannelMessageType type) noexcept {
  for (const auto& [known, name] : kTypeNames)
    if (known == type) return name;
  return {};
}

std::optional<ChannelMessageType> channelMessageTypeFromName(std::string_view name) noexcept {
  for (const auto& [type, known] : kTypeNames)
    if (known == name) return type;
  return std::nullopt;
}

std::optional<json::object> parseChannelText(std::string_view text) noexcept {
  // Checked before parsing, so an oversized text costs no parser work.
  if (text.empty() || text.size() > kMaxChannelTextBytes) return std::nullopt;
  try {
    json::value value = parseJson(text);
    if (!value.is_object()) return std::nullopt;
    return std::move(value.as_object());
  } catch (...) {
    // The function is noexcept, so an exception that got past this point would end the program.
    return std::nullopt;
  }
}

Bytes encodeChunkFrame(std::string_view type, std::string_view transferId, std::int64_t chunkIndex, bool isLast,
                       ByteView payload) {
  // A full payload leaves 65536 - 61440 = 4096 bytes of a channel message for the length prefix
  // and the JSON header.
  if (payload.size() > kChunkPayloadMaxBytes)
    throw ArgumentError("payload", "must be at most " + std::to_string(kChunkPayloadMaxBytes) + " bytes");
  json::object header;
  header["type"] = type;
  header["transferId"] = transferId;
  header["chunkIndex"] = chunkIndex;
  header["isLast"] = isLast;
  const std::string headerText = toJsonText(header);
  // Counts the bytes of the serialised text, not its characters, because the reader uses it as an
  // offset to the payload.
  const auto n = static_cast<std::uint32_t>(headerText.size());
  Bytes frame;
  frame.reserve(4 + headerText.size() + payload.size());
  // Each cast keeps the low eight bits, so a length of 300 goes out as 00 00 01 2C, the order
  // readBigEndian32 expects.
  frame.push_back(static_cast<std::uint8_t>(n >> 24));
  frame.push_back(static_cast<std::uint8_t>(n >> 16));
  frame.push_back(static_cast<std::uint8_t>(n >> 8));
  frame.push_back(static_cast<std::uint8_t>(n));
  frame.insert(frame.end(), headerText.begin(), headerText.end());
  frame.insert(frame.end(), payload.begin(), payload.end());
  return frame;
}

// On success the frame is set and the error stays none; otherwise the frame is empty and the error
// says why. The payload is a view, so the caller must keep the input bytes alive while it uses the
// result.
ChunkFrameRead decodeChunkFrame(ByteView frame) noexcept {
  ChunkFrameRead read;
  if (frame.size() < 4) {
    read.error = ChunkFrameError::tooShort;
    return read;
  }
  // Held in 64 bits so that adding 4 cannot wrap: a claimed length of 0xFFFFFFFF would give 3 in
  // 32 bits and pass the next check.
  const std::uint64_t headerLength = readBigEndian32(frame);
  if (4 + headerLength > frame.size()) {
    read.error = ChunkFrameError::incompleteMetadata;
    return read;
  }
  if (headerLength > kMaxChunkHeaderBytes) {
    read.error = ChunkFrameError::badHeader;
    return read;
  }
  const std::string_view headerText(reinterpret_cast<const char*>(frame.data() + 4), headerLength);
  try {
    const json::value parsed = parseJson(headerText);
    if (!parsed.is_object()) {
      read.error = ChunkFrameError::badHeader;
      return read;
    }
    const json::object& header = parsed.as_object();
    const auto type = optString(header, "type");
    // Stored before the check so the caller still has the name when the type is refused. An absent
    // type becomes "" and is reported as unknownType, not badHeader.
    read.type = type.value_or("");
    if (read.type != kVaultChunkType && read.type != kFileChunkType) {
      read.error = ChunkFrameError::unknownType;
      return read;
    }
    const auto transferId = optString(header, "transferId");
    const auto index = optInt64(header, "chunkIndex");
    const auto isLast = optBool(header, "isLast");
    if (!transferId || !index || !isLast) {
      read.error = ChunkFrameError::badHeader;
      return read;
    }
    // The length check above keeps this offset within the frame; a header that ends the frame
    // gives an empty payload, which is accepted.
    const ByteView payload = frame.subspan(4 + headerLength);
    if (*index < 0 || *index > kMaxChunkIndex || payload.size() > kChunkPayloadMaxBytes) {
      read.error = ChunkFrameError::outOfRange;
      return read;
    }
    read.frame = ChunkFrame{read.type, *transferId, *index, *isLast, payload};
  } catch (...) {
    read.error = ChunkFrameError::badHeader;
  }
  return read;
}

std::string_view chunkFrameErrorText(ChunkFrameError error) noexcept {
  switch (error) {
    case ChunkFrameError::none:
      return "";
    case ChunkFrameError::tooShort:
      return "Invalid file data: too short";
    case ChunkFrameError::incompleteMetadata:
      return "Invalid file data: incomplete metadata";
    case ChunkFrameError::badHeader:
      return "Error processing message - neither text nor binary accessible";
    case ChunkFrameError::unknownType:
      // Ends in a colon and a space so that the caller can append ChunkFrameRead::type.
      return "Invalid file data type: ";
    case ChunkFrameError::outOfRange:
      return "Invalid file data: chunk out of range";
  }
  return "";
}

json::object encodeRelayPayload(const ChannelMessage& message) {
  json::object payload;
  payload["binary"] = message.binary;
  // A JSON string cannot hold arbitrary bytes, hence base64 for binary; text goes in unchanged.
  payload["payload"] = message.binary ? base64Encode(message.bytes) : message.text;
  return payload;
}

std::optional<ChannelMessage> decodeRelayPayload(const json::value& payload) noexcept {
  try {
    if (!payload.is_object()) return std::nullopt;
    const json::object& object = payload.as_object();
    const json::value* text = findMember(object, "payload");
    if (!text || !text->is_string()) return std::nullopt;
    const json::value* binary = findMember(object, "binary");
    const std::string_view body(text->as_string());
    // An absent or non-boolean "binary" means text, so the body is then taken as it stands.
    if (binary && binary->is_bool() && binary->as_bool()) {
      // The padded base64 length of a full frame: (65536 + 2) / 3 = 21846 groups of 4, or 87384
      // characters. Testing it first limits what the decoder has to allocate.
      if (body.size() > (kMaxChannelFrameBytes + 2) / 3 * 4) return std::nullopt;
      auto bytes = base64Decode(body);
      if (!bytes) return std::nullopt;
      return ChannelMessage::ofBytes(std::move(*bytes));
    }
    if (body.size() > kMaxChannelTextBytes) return std::nullopt;
    return ChannelMessage::ofText(std::string(body));
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace ostrel
