// What a peer sends: key-wrap records (JSON and transport text), sync
// transfer payloads, device certificates, sealed envelopes, user-sync
// messages, vault sync request options and chunk numbers. They parse, unwrap
// or open, or fail with the core's errors; an envelope never opens unsigned.

#include <cstdlib>

#include "core/crypto/key_wrap.h"
#include "core/crypto/sync_transfer_crypto.h"
#include "core/sync/device_identity.h"
#include "core/sync/peer_envelope.h"
#include "core/sync/rights_sync_context.h"
#include "core/sync/trusted_device.h"
#include "core/sync/user_sync_protocol.h"
#include "core/sync/vault_chunk_reassembler.h"
#include "core/utils/json_access.h"
#include "fuzz/fuzz_support.h"

namespace {

using namespace ostrel;

// Made once, on first use, and kept for the whole run, so the record wrapped at the end of an
// input opens with the key the earlier unwraps used.
const X25519KeyPair& recipient() {
  static const X25519KeyPair pair = generateX25519KeyPair();
  return pair;
}

const Bytes& transferKey() {
  static const Bytes key(32, 0x5A);
  return key;
}

const DeviceIdentity& self() {
  static const DeviceIdentity identity = DeviceIdentity::generate("fuzz", 1'700'000'000'000);
  return identity;
}

// A second identity beside self(); peerMessages takes only its id, certificate and fingerprint, so
// no message can be sealed with its private key.
const DeviceIdentity& peer() {
  static const DeviceIdentity identity = DeviceIdentity::generate("peer", 1'700'000'000'000);
  return identity;
}

void peerMessages(std::string_view text) {
  const std::int64_t now = 1'700'000'000'000;
  (void)DeviceIdentity::isCertificateValid(text, now);
  (void)DeviceIdentity::isLegacyV1Certificate(text);
  (void)certificateX25519Key(text);
  (void)certificateEd25519Key(text);
  // The outer call takes the errors of parsing and of setting up the channel; each reader below
  // has its own, so that one rejecting the message does not keep the next from seeing it.
  fuzz::expectCoreOutcome([&] {
    const json::value parsed = parseJson(text);
    if (!parsed.is_object()) return;
    const json::object& message = parsed.get_object();
    const TrustedDevice record{peer().deviceId, "peer", peer().certificate, peer().fingerprint, {}, {}, true};
    std::optional<PeerEnvelopeChannel> channel = PeerEnvelopeChannel::forPeer(self(), record, "session");
    if (channel->openJson(message).message) std::abort();  // nobody here holds the peer's key
    fuzz::expectCoreOutcome([&] { (void)parseUserListPayload(message); });
    fuzz::expectCoreOutcome([&] { (void)parseUserSyncApply(message); });
    fuzz::expectCoreOutcome([&] { (void)InboundRightsSyncOptions::fromRequest(message); });
    fuzz::expectCoreOutcome([&] { (void)TrustedDevice::fromJson(parsed); });
  });
}

void chunkNumbers(ByteView input) {
  VaultChunkReassembler reassembler;
  // Three bytes make one chunk, at most 32 chunks per input; one or two bytes left over are
  // ignored.
  for (std::size_t at = 0; at + 3 <= input.size() && at < 96; at += 3) {
    // Read as signed, so negative indexes are tried too: 0xFF gives -1.
    const auto index = static_cast<std::int64_t>(static_cast<std::int8_t>(input[at]));
    // The second byte gives both length and fill, the third's low bit the flag: 02 0B 01 adds
    // index 2 with three bytes of 0x0B and true.
    fuzz::expectCoreOutcome(
        [&] { reassembler.addChunk(Bytes(input[at + 1] % 8, input[at + 1]), index, (input[at + 2] & 1) != 0); });
  }
  if (reassembler.isComplete() && !reassembler.totalChunks()) std::abort();
  // Tried on an incomplete set as well, where a core error is an accepted answer.
  fuzz::expectCoreOutcome([&] { (void)reassembler.assemble(); });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const ByteView input(data, size);
  const std::string_view text = fuzz::asText(data, size);

  fuzz::expectCoreOutcome([&] {
    const KemWrapped record = KemWrapped::fromTransportString(text);
    (void)kemUnwrap(recipient().privateKey, record);
  });
  fuzz::expectCoreOutcome([&] {
    const json::value parsed = parseJson(text);
    const KemWrapped record = KemWrapped::fromJson(requireObject(parsed, "record"));
    (void)record.toTransportString();
    (void)kemUnwrap(recipient().privateKey, record);
  });
  (void)decryptSerializedVaultPayload(input, transferKey());
  peerMessages(text);
  chunkNumbers(input);

  // A record wrapped for us opens to the same secret.
  if (size <= 256) {
    // Not inside expectCoreOutcome: wrapping our own bytes, even none, has to work, so an error
    // here ends the run as a finding.
    const KemWrapped record = kemWrap(recipient().publicKey, input);
    const KemWrapped back = KemWrapped::fromTransportString(record.toTransportString());
    if (!constantTimeEquals(kemUnwrap(recipient().privateKey, back), input)) std::abort();
  }
  return 0;
}
