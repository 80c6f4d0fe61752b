/*
 * Checks the two ways channel traffic is packed: binary chunk frames, made of a length, a JSON
 * header and a payload, and relay objects that carry either text or Base64 bytes. Valid data is
 * encoded and decoded again and must come back equal. Malformed data must be refused through an
 * error code or an empty result, and only the encoder throws, when a payload is too large.
 */
#include "core/sync/channel_protocol.h"

#include <gtest/gtest.h>

#include "core/crypto/base64.h"
#include "core/errors.h"

namespace ostrel {
namespace {

// Builds a frame by hand, so that headers the encoder would not write can be tested. The length is
// four bytes with the highest first, and only the last is filled in, which limits the header to
// 255 bytes.
Bytes frameWithHeader(std::string_view header, std::string_view payload = "") {
  Bytes frame{0, 0, 0, static_cast<std::uint8_t>(header.size())};
  frame.insert(frame.end(), header.begin(), header.end());
  frame.insert(frame.end(), payload.begin(), payload.end());
  return frame;
}

TEST(ChannelProtocolTest, ChunkFramesRoundTripWithTheHeaderInWireOrder) {
  const Bytes payload(kChunkPayloadMaxBytes, 0xAB);
  const Bytes frame = encodeChunkFrame(kVaultChunkType, "t-1", 7, true, payload);
  const std::string header = R"({"type":"vault_chunk","transferId":"t-1","chunkIndex":7,"isLast":true})";
  // This header is 70 bytes long, so its length fits in the last of the four length bytes and the
  // header text starts at offset 4.
  ASSERT_EQ(frame[3], header.size());
  EXPECT_EQ(std::string(frame.begin() + 4, frame.begin() + 4 + static_cast<long>(header.size())), header);
  EXPECT_LE(frame.size(), kMaxChannelFrameBytes);

  const auto read = decodeChunkFrame(frame);
  ASSERT_TRUE(read.frame) << chunkFrameErrorText(read.error);
  EXPECT_EQ(read.frame->type, "vault_chunk");
  EXPECT_EQ(read.frame->transferId, "t-1");
  EXPECT_EQ(read.frame->chunkIndex, 7);
  EXPECT_TRUE(read.frame->isLast);
  EXPECT_TRUE(std::equal(read.frame->payload.begin(), read.frame->payload.end(), payload.begin(), payload.end()));
  EXPECT_THROW(encodeChunkFrame(kFileChunkType, "t", 0, false, Bytes(kChunkPayloadMaxBytes + 1)), ArgumentError);
}

TEST(ChannelProtocolTest, MalformedFramesAreReportedNeverRead) {
  struct Case {
    Bytes frame;
    ChunkFrameError error;
  };
  // The first three rows have too few bytes for what they announce. With a length of 0xFFFFFFFF,
  // adding the 4 bytes of the prefix in 32 bits would wrap to 3, so the decoder must not be misled
  // by such a sum.
  const std::vector<Case> cases{
      {{0, 0, 1}, ChunkFrameError::tooShort},
      {{0, 0, 0, 50, '{', '}'}, ChunkFrameError::incompleteMetadata},
      {{0xFF, 0xFF, 0xFF, 0xFF}, ChunkFrameError::incompleteMetadata},
      {frameWithHeader("[1]"), ChunkFrameError::badHeader},
      {frameWithHeader("{nope"), ChunkFrameError::badHeader},
      {frameWithHeader(R"({"type":"other_chunk","transferId":"t","chunkIndex":0,"isLast":true})"),
       ChunkFrameError::unknownType},
      {frameWithHeader(R"({"type":"file_chunk","transferId":5,"chunkIndex":0,"isLast":true})"),
       ChunkFrameError::badHeader},
      {frameWithHeader(R"({"type":"file_chunk","transferId":"t","chunkIndex":-1,"isLast":true})"),
       ChunkFrameError::outOfRange},
      {frameWithHeader(R"({"type":"file_chunk","transferId":"t","chunkIndex":99999999,"isLast":true})"),
       ChunkFrameError::outOfRange},
  };
  for (const auto& c : cases) {
    const auto read = decodeChunkFrame(c.frame);
    EXPECT_FALSE(read.frame);
    EXPECT_EQ(read.error, c.error) << chunkFrameErrorText(c.error);
  }
  // Refers to the unknown type row by its index, so rows added before it shift this. The refused
  // type is still returned, although there is no frame.
  EXPECT_EQ(decodeChunkFrame(cases[5].frame).type, "other_chunk");
}

TEST(ChannelProtocolTest, RelayPayloadsCarryTextAndExactBytes) {
  const Bytes bytes{0, 1, 2, 0xFF, 0x80};
  const auto binary = ChannelMessage::ofBytes(bytes);
  const json::object relayed = encodeRelayPayload(binary);
  EXPECT_EQ(relayed.at("binary"), true);
  EXPECT_EQ(relayed.at("payload"), json::value(base64Encode(bytes)));
  EXPECT_EQ(decodeRelayPayload(relayed), binary);

  const auto text = ChannelMessage::ofText(R"({"type":"peer_ui_ready"})");
  EXPECT_EQ(decodeRelayPayload(encodeRelayPayload(text)), text);

  EXPECT_FALSE(decodeRelayPayload(json::value("x")));
  EXPECT_FALSE(decodeRelayPayload(json::object{{"binary", true}, {"payload", "not base64!"}}));
  EXPECT_FALSE(decodeRelayPayload(json::object{{"binary", false}, {"payload", 5}}));
  // Valid Base64 under the right keys, refused for its decoded size alone.
  EXPECT_FALSE(decodeRelayPayload(
      json::object{{"binary", true}, {"payload", base64Encode(Bytes(kMaxChannelFrameBytes + 3000))}}));
}

TEST(ChannelProtocolTest, TextMessagesMustBeBoundedJsonObjects) {
  EXPECT_TRUE(parseChannelText(R"({"type":"peer_ui_ready"})"));
  EXPECT_FALSE(parseChannelText(""));
  EXPECT_FALSE(parseChannelText("hello"));
  EXPECT_FALSE(parseChannelText("[1,2]"));
  EXPECT_FALSE(parseChannelText(std::string(300, '[') + std::string(300, ']')));
  // A well-formed object whose text is 8 bytes over the limit, the 8 being the braces, quotes, key
  // and colon around the value.
  EXPECT_FALSE(parseChannelText("{\"a\":\"" + std::string(kMaxChannelTextBytes, 'x') + "\"}"));
}

TEST(ChannelProtocolTest, TypeNamesRoundTrip) {
  // Walks the enumerators by number, which needs them to run from 0 without gaps and
  // sealedEnvelope to be the last. One added after it would not be covered until this bound moves.
  for (int i = 0; i <= static_cast<int>(ChannelMessageType::sealedEnvelope); ++i) {
    const auto type = static_cast<ChannelMessageType>(i);
    EXPECT_EQ(channelMessageTypeFromName(channelMessageTypeName(type)), type);
  }
  EXPECT_FALSE(channelMessageTypeFromName("vault_chunk"));
  EXPECT_EQ(channelMessageTypeName(ChannelMessageType::vaultSyncAck), "vault_sync_ack");
}

}  // namespace
}  // namespace ostrel
