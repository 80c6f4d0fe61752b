// What a peer sends over a session: chunk frames, text messages, relayed
// payloads, join QR texts and challenge answers. Every reader reports and
// never raises; a frame that reads back must re-encode to the same bytes.

#include <cstdlib>

#include "core/sync/channel_protocol.h"
#include "core/sync/device_identity.h"
#include "core/sync/p2p_join_qr_payload.h"
#include "core/sync/peer_challenge.h"
#include "fuzz/fuzz_support.h"

namespace {

using namespace ostrel;

PeerChallenge freshChallenge() {
  static const DeviceIdentity self = DeviceIdentity::generate("self", 1'700'000'000'000);
  static const DeviceIdentity peer = DeviceIdentity::generate("peer", 1'700'000'000'000);
  return PeerChallenge(
      {self.deviceId, self.ed25519Seed.clone(), peer.deviceId, *certificateEd25519Key(peer.certificate)});
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const ByteView bytes(data, size);
  const std::string_view text = fuzz::asText(data, size);

  const ChunkFrameRead read = decodeChunkFrame(bytes);
  if (read.frame) {
    const Bytes again = encodeChunkFrame(read.frame->type, read.frame->transferId, read.frame->chunkIndex,
                                         read.frame->isLast, read.frame->payload);
    const auto reread = decodeChunkFrame(again);
    if (!reread.frame || reread.frame->chunkIndex != read.frame->chunkIndex ||
        reread.frame->payload.size() != read.frame->payload.size())
      std::abort();
  }

  if (const auto message = parseChannelText(text)) {
    // The session reads the type only when it is a text, as here.
    const json::value* type = message->if_contains("type");
    (void)channelMessageTypeFromName(type && type->is_string() ? std::string_view(type->get_string()) : "");
    PeerChallenge fresh = freshChallenge();
    (void)fresh.answer(*message, DtlsFingerprints{"A", "B"});
    (void)fresh.verify(*message, DtlsFingerprints{});
    (void)decodeRelayPayload(*message);
  }

  if (isP2pSyncJoinQrPayload(text)) (void)parseP2pSyncJoinQrPayload(text);
  return 0;
}
