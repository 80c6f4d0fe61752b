#pragma once

// What two devices exchange in a peer-to-peer sync, encrypted for one trusted
// peer: a content key wrapped for the peer's X25519 key, the sealed envelope
// (bytes or a JSON message) and a sealed file.
//
// Envelopes from a peer are accepted only signed: each one carries the
// sender's Ed25519 signature over its sender, recipient, session id, sequence
// number and cipher text, checked against the key of the peer's trusted
// certificate before anything is opened, and a sequence number at or below
// the last accepted one is a replay. PeerEnvelopeChannel holds that state for
// one session with one peer.
//
// The plain functions never raise: they log with AppLogger.error and give none.

#include <bitset>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/crypto/secure_bytes.h"
#include "core/utils/json_access.h"

namespace ostrel {

struct DeviceIdentity;
struct TrustedDevice;

inline constexpr std::string_view kSealedEnvelopeType = "sealed_envelope";
inline constexpr std::size_t kEnvelopeContentKeySize = 32;
inline constexpr std::size_t kEnvelopeIvSize = 12;

struct SealedPeerEnvelope {
  std::string wrappedKey;  // the content key wrapped for the peer
  std::string iv;          // base64 of 12 bytes
  std::string ciphertext;  // base64 of AES-256-GCM output, tag appended
};

struct SealedFile {
  Bytes sealed;  // the sync transfer container under a fresh key
  std::string wrappedKey;
};

// Base64 of the key-wrap record's JSON text; none on failure.
std::optional<std::string> wrapKeyForPeer(ByteView key, ByteView peerX25519Public) noexcept;
// None for anything that does not unwrap; a key wrapped for another device
// gives none without a log line.
std::optional<SecureBytes> unwrapKeyFromPeer(std::string_view wrappedKey, ByteView ownX25519Private) noexcept;

std::optional<SealedPeerEnvelope> sealForPeer(ByteView plaintext, ByteView peerX25519Public) noexcept;
std::optional<SecureBytes> openFromPeer(std::string_view ciphertextB64, std::string_view ivB64,
                                        ByteView ownX25519Private, std::string_view wrappedKey) noexcept;
std::optional<SealedFile> sealFileForPeer(ByteView fileBytes, ByteView peerX25519Public) noexcept;

// The X25519 key of a certificate (Base64 JSON, or plain JSON): the first
// "x25519" entry of "keys" with a non-empty "pub".
std::optional<Bytes> certificateX25519Key(std::string_view certificate) noexcept;

// Why an envelope from the peer was not opened.
enum class EnvelopeRefusal {
  none,
  malformed,         // not a sealed envelope, or a member of the wrong type
  notForThisDevice,  // another recipient, sender or session
  badSignature,      // unsigned, or not signed by the peer's certificate key
  replayed,          // a sequence number already seen
  undecryptable,     // the key or the cipher text does not open
  invalidInner,      // the plaintext is not a JSON object
};

struct OpenedEnvelope {
  std::optional<json::object> message;
  EnvelopeRefusal refusal = EnvelopeRefusal::none;
};

struct OpenedBytes {
  std::optional<SecureBytes> bytes;
  EnvelopeRefusal refusal = EnvelopeRefusal::none;
};

struct PeerChannelKeys {
  std::string sessionId;
  std::string ownDeviceId;
  SecureBytes ownX25519Private;
  SecureBytes ownEd25519Seed;
  std::string peerDeviceId;
  Bytes peerX25519Public;
  Bytes peerEd25519Public;
};

// The envelopes of one session with one trusted peer, both ways.
class PeerEnvelopeChannel {
 public:
  explicit PeerEnvelopeChannel(PeerChannelKeys keys);
  // Keys from this device's identity and the peer's trusted record; none when
  // the record is not trusted or its certificate holds no keys.
  static std::optional<PeerEnvelopeChannel> forPeer(const DeviceIdentity& self, const TrustedDevice& peer,
                                                    std::string sessionId);

  // {"type": "sealed_envelope", "wrappedKey", "iv", "ciphertext", "from",
  // "to", "sessionId", "seq", "sig"}; none after a logged failure.
  std::optional<json::object> sealJson(const json::object& inner);
  std::optional<json::object> sealBytes(ByteView plaintext);
  // The inner object or bytes of an envelope from the peer, after its
  // signature and sequence number passed; otherwise the refusal (logged).
  OpenedEnvelope openJson(const json::object& envelope);
  OpenedBytes openBytes(const json::object& envelope);

  const std::string& sessionId() const { return keys_.sessionId; }
  const std::string& peerDeviceId() const { return keys_.peerDeviceId; }

  // Off by default: envelopes must arrive in order. On (requests on parallel
  // connections may overtake each other), an unseen sequence number among
  // the last kReplayWindow below the highest accepted one is taken too;
  // repeats and older ones stay refused.
  static constexpr std::int64_t kReplayWindow = 1024;
  void setReplayWindow(bool enabled) { replayWindow_ = enabled; }

 private:
  std::optional<json::object> seal(ByteView plaintext);
  OpenedBytes open(const json::object& envelope);

  bool isReplay(std::int64_t seq) const;
  void markReceived(std::int64_t seq);

  PeerChannelKeys keys_;
  std::int64_t nextSendSeq_ = 1;
  std::int64_t lastReceivedSeq_ = 0;
  bool replayWindow_ = false;
  // Bit i: lastReceivedSeq_ - i was accepted (window mode only).
  std::bitset<kReplayWindow> seen_;
};

}  // namespace ostrel
