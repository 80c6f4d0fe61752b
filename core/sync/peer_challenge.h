#pragma once

// The mutual proof of identity that opens every peer-to-peer session, before
// anything else a peer sends is acted on. Each side sends a fresh 32-byte
// nonce ("peer_challenge"); each answers the other's nonce with an Ed25519
// signature ("peer_challenge_response") over
//
//   "ostrel-p2p-challenge-v1" | signer id | verifier id | verifier's nonce |
//   signer's nonce | signer's local and remote DTLS fingerprints
//
// (length-prefixed fields), made with the key of its certificate and checked
// against the key of the certificate stored when the peer was trusted. A
// verifier whose own data channel runs over DTLS insists that the signer saw
// the same two fingerprints crosswise, so a relay in the middle cannot splice
// two channels together. The session id both sides then share comes from
// the two nonces.

#include <optional>
#include <string>
#include <string_view>

#include "core/crypto/secure_bytes.h"
#include "core/utils/json_access.h"

namespace ostrel {

inline constexpr std::size_t kPeerChallengeNonceSize = 32;

// The SHA-256 fingerprints of the two DTLS certificates as the session
// descriptions gave them; empty while the link runs over the relay.
struct DtlsFingerprints {
  std::string local;
  std::string remote;
  bool known() const { return !local.empty() && !remote.empty(); }
};

// The "a=fingerprint:sha-256" value of a session description, upper-cased;
// empty when it has none.
std::string sdpDtlsFingerprint(std::string_view sdp);

struct PeerChallengeKeys {
  std::string ownDeviceId;
  SecureBytes ownEd25519Seed;
  std::string peerDeviceId;
  Bytes peerEd25519Public;  // from the peer's trusted certificate; may come later
};

enum class PeerChallengeVerdict { pending, passed, failed };

class PeerChallenge {
 public:
  explicit PeerChallenge(PeerChallengeKeys keys);

  // {"type": "peer_challenge", "nonce"}: this side's fresh nonce.
  json::object challengeMessage() const;
  // The answer to the peer's challenge; none (and the check fails) for a
  // malformed challenge.
  std::optional<json::object> answer(const json::object& challenge, const DtlsFingerprints& fingerprints);
  // Checks the peer's answer to this side's nonce; a second answer, a bad
  // signature or fingerprints that do not match fail the check for good.
  PeerChallengeVerdict verify(const json::object& response, const DtlsFingerprints& fingerprints);

  // The key of the peer's trusted certificate, once the peer is trusted: an
  // answer can be made before, but not checked.
  void setPeerKey(Bytes peerEd25519Public) { keys_.peerEd25519Public = std::move(peerEd25519Public); }

  PeerChallengeVerdict verdict() const { return verdict_; }
  // Hex SHA-256 of the two nonces in byte order; empty until both are known.
  std::string sessionId() const;

 private:
  PeerChallengeKeys keys_;
  Bytes ownNonce_;
  Bytes peerNonce_;
  PeerChallengeVerdict verdict_ = PeerChallengeVerdict::pending;
};

}  // namespace ostrel
