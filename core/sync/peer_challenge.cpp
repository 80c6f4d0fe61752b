#include "core/sync/peer_challenge.h"

#include <algorithm>

#include "core/crypto/base64.h"
#include "core/crypto/digest.h"
#include "core/crypto/ed25519_signature.h"
#include "core/crypto/os_random.h"
#include "core/utils/text.h"

namespace ostrel {
using utils::toLowerText;
using utils::toUpperText;
using utils::trimText;
namespace {

constexpr std::string_view kDomain = "ostrel-p2p-challenge-v1";
constexpr std::string_view kChallengeType = "peer_challenge";
constexpr std::string_view kResponseType = "peer_challenge_response";

void appendField(Bytes& out, ByteView field) {
  const auto n = static_cast<std::uint32_t>(field.size());
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(n >> shift));
  out.insert(out.end(), field.begin(), field.end());
}

void appendField(Bytes& out, std::string_view text) {
  appendField(out, ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

Bytes transcript(std::string_view signerId, std::string_view verifierId, ByteView verifierNonce, ByteView signerNonce,
                 std::string_view signerLocalFp, std::string_view signerRemoteFp) {
  Bytes out;
  appendField(out, kDomain);
  appendField(out, signerId);
  appendField(out, verifierId);
  appendField(out, verifierNonce);
  appendField(out, signerNonce);
  appendField(out, signerLocalFp);
  appendField(out, signerRemoteFp);
  return out;
}

std::optional<Bytes> nonceOf(const json::object& message) {
  const auto text = optString(message, "nonce");
  if (!text) return std::nullopt;
  auto nonce = base64Decode(*text);
  if (!nonce || nonce->size() != kPeerChallengeNonceSize) return std::nullopt;
  return nonce;
}

}  // namespace

std::string sdpDtlsFingerprint(std::string_view sdp) {
  constexpr std::string_view kPrefix = "a=fingerprint:sha-256 ";
  std::size_t at = 0;
  while (at < sdp.size()) {
    std::size_t end = sdp.find('\n', at);
    if (end == std::string_view::npos) end = sdp.size();
    std::string_view line = sdp.substr(at, end - at);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.size() > kPrefix.size() && toLowerText(line.substr(0, kPrefix.size())) == kPrefix)
      return toUpperText(trimText(line.substr(kPrefix.size())));
    at = end + 1;
  }
  return {};
}

PeerChallenge::PeerChallenge(PeerChallengeKeys keys) : keys_(std::move(keys)), ownNonce_(kPeerChallengeNonceSize) {
  OsRandom().fill(ownNonce_.data(), ownNonce_.size());
}

json::object PeerChallenge::challengeMessage() const {
  json::object message;
  message["type"] = kChallengeType;
  message["nonce"] = base64Encode(ownNonce_);
  return message;
}

std::optional<json::object> PeerChallenge::answer(const json::object& challenge, const DtlsFingerprints& fingerprints) {
  try {
    const auto nonce = nonceOf(challenge);
    if (!nonce || keys_.ownEd25519Seed.size() != kEd25519SeedSize) {
      verdict_ = PeerChallengeVerdict::failed;
      return std::nullopt;
    }
    peerNonce_ = *nonce;
    const Bytes signed_ = transcript(keys_.ownDeviceId, keys_.peerDeviceId, peerNonce_, ownNonce_, fingerprints.local,
                                     fingerprints.remote);
    json::object response;
    response["type"] = kResponseType;
    response["nonce"] = base64Encode(ownNonce_);
    response["localFingerprint"] = fingerprints.local;
    response["remoteFingerprint"] = fingerprints.remote;
    response["sig"] = base64Encode(ed25519Sign(keys_.ownEd25519Seed.view(), signed_));
    return response;
  } catch (...) {
    verdict_ = PeerChallengeVerdict::failed;
    return std::nullopt;
  }
}

PeerChallengeVerdict PeerChallenge::verify(const json::object& response, const DtlsFingerprints& fingerprints) {
  if (verdict_ != PeerChallengeVerdict::pending) {
    verdict_ = PeerChallengeVerdict::failed;
    return verdict_;
  }
  verdict_ = PeerChallengeVerdict::failed;
  try {
    const auto signerNonce = nonceOf(response);
    const auto signature = optString(response, "sig");
    const auto signerLocal = optString(response, "localFingerprint");
    const auto signerRemote = optString(response, "remoteFingerprint");
    if (!signerNonce || !signature || !signerLocal || !signerRemote || keys_.peerEd25519Public.empty()) return verdict_;
    if (!peerNonce_.empty() && *signerNonce != peerNonce_) return verdict_;
    if (fingerprints.known() && (*signerLocal != fingerprints.remote || *signerRemote != fingerprints.local))
      return verdict_;
    const auto sig = base64Decode(*signature);
    if (!sig) return verdict_;
    const Bytes signed_ =
        transcript(keys_.peerDeviceId, keys_.ownDeviceId, ownNonce_, *signerNonce, *signerLocal, *signerRemote);
    if (!ed25519Verify(keys_.peerEd25519Public, *sig, signed_)) return verdict_;
    peerNonce_ = *signerNonce;
    verdict_ = PeerChallengeVerdict::passed;
  } catch (...) {
    verdict_ = PeerChallengeVerdict::failed;
  }
  return verdict_;
}

std::string PeerChallenge::sessionId() const {
  if (peerNonce_.empty()) return {};
  Bytes both;
  const bool ownFirst =
      std::lexicographical_compare(ownNonce_.begin(), ownNonce_.end(), peerNonce_.begin(), peerNonce_.end());
  const Bytes& first = ownFirst ? ownNonce_ : peerNonce_;
  const Bytes& second = ownFirst ? peerNonce_ : ownNonce_;
  both.insert(both.end(), first.begin(), first.end());
  both.insert(both.end(), second.begin(), second.end());
  return toHexLower(sha256(both));
}

}  // namespace ostrel
