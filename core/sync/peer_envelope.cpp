/*
 * Seals data for one peer and opens what that peer sent. The free functions do the cryptography: a
 * random content key encrypts the payload and is itself wrapped for the peer's X25519 key, and
 * opening runs the same steps backwards. PeerEnvelopeChannel adds identity and order on top. Its
 * sealing side signs the encrypted parts with a running number, and its opening side checks shape,
 * addressing, signature and number before it decrypts, then records the number. The two directions
 * count separately, and both counters live in the channel, so one object has to serve a whole
 * session.
 */
#include "core/sync/peer_envelope.h"

#include "core/crypto/base64.h"
#include "core/crypto/ed25519_signature.h"
#include "core/crypto/encryption.h"
#include "core/crypto/key_wrap.h"
#include "core/crypto/sync_transfer_crypto.h"
#include "core/errors.h"
#include "core/sync/app_logger.h"
#include "core/sync/device_identity.h"
#include "core/sync/trusted_device.h"

namespace ostrel {
namespace {

// Names what is signed, so that a signature made for anything else never fits.
constexpr std::string_view kSignatureDomain = "ostrel-peer-envelope-1";

// Null covers both a missing member and one that is not a string, so callers need one check. The
// pointer leads into the object, which must outlive it.
const json::string* envelopeText(const json::object& object, std::string_view key) noexcept {
  const json::value* value = object.if_contains(key);
  return value && value->is_string() ? &value->get_string() : nullptr;
}

std::string_view envelopeView(const json::string& s) { return {s.data(), s.size()}; }

// seal() and open() both build the signed text here, so signer and checker work over the same
// bytes; adding or renaming a member breaks verification against a peer that lacks the change.
// JSON quoting keeps neighbouring fields apart: from "a" with to "bc" gives another text than from
// "ab" with to "c".
std::string signedText(std::string_view from, std::string_view to, std::string_view sessionId, std::int64_t seq,
                       std::string_view wrappedKey, std::string_view iv, std::string_view ciphertext) {
  json::object out;
  out["v"] = kSignatureDomain;
  out["from"] = from;
  out["to"] = to;
  out["sessionId"] = sessionId;
  out["seq"] = seq;
  out["wrappedKey"] = wrappedKey;
  out["iv"] = iv;
  out["ciphertext"] = ciphertext;
  return toJsonText(out);
}

const char* refusalText(EnvelopeRefusal refusal) {
  switch (refusal) {
    case EnvelopeRefusal::malformed:
      return "not a sealed envelope";
    case EnvelopeRefusal::notForThisDevice:
      return "sealed for another device or session";
    case EnvelopeRefusal::badSignature:
      return "not signed by the peer";
    case EnvelopeRefusal::replayed:
      return "replayed";
    case EnvelopeRefusal::undecryptable:
      return "does not open";
    case EnvelopeRefusal::invalidInner:
      return "invalid inner JSON";
    case EnvelopeRefusal::none:
      break;
  }
  return "";
}

// Logs a fixed phrase only, so no content of the envelope reaches the log.
OpenedBytes refused(EnvelopeRefusal refusal) {
  AppLogger::error("Envelope from peer refused", refusalText(refusal));
  return {std::nullopt, refusal};
}

}  // namespace

std::optional<std::string> wrapKeyForPeer(ByteView key, ByteView peerX25519Public) noexcept {
  try {
    return kemWrap(peerX25519Public, key).toTransportString();
  } catch (const std::exception& e) {
    AppLogger::error("wrapKeyForPeer failed", e.what());
    return std::nullopt;
  }
}

std::optional<SecureBytes> unwrapKeyFromPeer(std::string_view wrappedKey, ByteView ownX25519Private) noexcept {
  try {
    return kemUnwrap(ownX25519Private, KemWrapped::fromTransportString(wrappedKey));
  } catch (const AuthenticationError&) {
    return std::nullopt;  // wrapped for another device
  } catch (const std::exception& e) {
    AppLogger::error("unwrapKeyFromPeer failed", e.what());
    return std::nullopt;
  }
}

std::optional<SealedPeerEnvelope> sealForPeer(ByteView plaintext, ByteView peerX25519Public) noexcept {
  try {
    // A new key and IV for each call: AES-GCM must not see the same pair twice.
    const SecureBytes contentKey = generateRandomSecureBytes(kEnvelopeContentKeySize);
    const Bytes iv = generateRandomBytes(kEnvelopeIvSize);
    // The additional data is empty here and has to stay the same as in openFromPeer, or the tag no
    // longer matches. What binds the cipher text to sender and session is the channel's signature.
    const Bytes cipherText = aesGcmEncrypt(contentKey, iv, plaintext, {});
    std::optional<std::string> wrapped = wrapKeyForPeer(contentKey, peerX25519Public);
    // wrapKeyForPeer has already logged its failure, so this path adds no second line.
    if (!wrapped) return std::nullopt;
    return SealedPeerEnvelope{std::move(*wrapped), base64Encode(iv), base64Encode(cipherText)};
  } catch (const std::exception& e) {
    AppLogger::error("sealForPeer failed", e.what());
    return std::nullopt;
  }
}

std::optional<SecureBytes> openFromPeer(std::string_view ciphertextB64, std::string_view ivB64,
                                        ByteView ownX25519Private, std::string_view wrappedKey) noexcept {
  // Outside the try block because the call is noexcept and logs what needs logging itself.
  const std::optional<SecureBytes> contentKey = unwrapKeyFromPeer(wrappedKey, ownX25519Private);
  if (!contentKey) return std::nullopt;
  try {
    const std::optional<Bytes> iv = base64Decode(ivB64);
    const std::optional<Bytes> cipherText = base64Decode(ciphertextB64);
    if (!iv || !cipherText) throw FormatError("iv or ciphertext is not base64");
    // Checked after decoding, so the size counts raw bytes: 12 bytes are 16 characters of base64.
    if (iv->size() != kEnvelopeIvSize) throw FormatError("iv must be 12 bytes");
    return aesGcmDecrypt(*contentKey, *iv, *cipherText, {});
  } catch (const std::exception& e) {
    AppLogger::error("openFromPeer failed", e.what());
    return std::nullopt;
  }
}

std::optional<SealedFile> sealFileForPeer(ByteView fileBytes, ByteView peerX25519Public) noexcept {
  try {
    const SecureBytes fileKey = generateRandomSecureBytes(kEnvelopeContentKeySize);
    Bytes sealed = sealSyncTransferPayload(fileBytes, fileKey);
    std::optional<std::string> wrapped = wrapKeyForPeer(fileKey, peerX25519Public);
    // Caught a few lines below, so a failed wrap leaves two log lines: one from wrapKeyForPeer and
    // one naming the file.
    if (!wrapped) throw Error("key wrap failed");
    return SealedFile{std::move(sealed), std::move(*wrapped)};
  } catch (const std::exception& e) {
    AppLogger::error("sealFileForPeer failed", e.what());
    return std::nullopt;
  }
}

std::optional<Bytes> certificateX25519Key(std::string_view certificate) noexcept {
  try {
    std::string text(certificate);
    if (const std::optional<Bytes> decoded = base64Decode(certificate)) {
      // Text that is not UTF-8 fails in the JSON reader below; a certificate
      // given as plain JSON is read as it stands.
      text.assign(reinterpret_cast<const char*>(decoded->data()), decoded->size());
    }
    json::value parsed;
    try {
      parsed = parseJson(text);
    } catch (const FormatError&) {
      // If the decoded text is no JSON, the certificate is tried as given. When nothing was
      // decoded, both attempts read the same text, and the second failure ends in the outer
      // handler as none.
      parsed = parseJson(certificate);
    }
    const json::object& cert = requireObject(parsed, "certificate");
    // A missing "keys" throws and is logged, while a list without a fitting entry gives none
    // silently.
    const json::array& keys = requireArray(cert.at("keys"), "keys");
    for (const json::value& element : keys) {
      if (!element.is_object()) continue;
      const json::string* alg = envelopeText(element.get_object(), "alg");
      const json::string* pub = envelopeText(element.get_object(), "pub");
      if (!alg || *alg != "x25519" || !pub || pub->empty()) continue;
      std::optional<Bytes> key = base64Decode(envelopeView(*pub));
      // The first fitting entry decides: if its "pub" does not decode, later x25519 entries are
      // not tried.
      if (!key) throw FormatError("pub is not base64");
      return key;
    }
    return std::nullopt;
  } catch (const std::exception& e) {
    AppLogger::error("Error decoding x25519 key from certificate", e.what());
    return std::nullopt;
  }
}

PeerEnvelopeChannel::PeerEnvelopeChannel(PeerChannelKeys keys) : keys_(std::move(keys)) {}

std::optional<PeerEnvelopeChannel> PeerEnvelopeChannel::forPeer(const DeviceIdentity& self, const TrustedDevice& peer,
                                                                std::string sessionId) {
  if (!peer.isTrusted || !self.hasPrivateKeys()) return std::nullopt;
  std::optional<Bytes> x25519 = certificateX25519Key(peer.certificate);
  std::optional<Bytes> ed25519 = certificateEd25519Key(peer.certificate);
  // The device id derived from the certificate must equal the one in the record, so a certificate
  // belonging to another device cannot supply keys under this peer's id.
  if (!x25519 || !ed25519 || certificateDeviceId(peer.certificate) != peer.deviceId) return std::nullopt;
  // The private keys are cloned, so the channel holds its own copies and the identity keeps its
  // keys.
  return PeerEnvelopeChannel(PeerChannelKeys{std::move(sessionId), self.deviceId, self.x25519Private.clone(),
                                             self.ed25519Seed.clone(), peer.deviceId, std::move(*x25519),
                                             std::move(*ed25519)});
}

std::optional<json::object> PeerEnvelopeChannel::seal(ByteView plaintext) {
  std::optional<SealedPeerEnvelope> sealed = sealForPeer(plaintext, keys_.peerX25519Public);
  if (!sealed) return std::nullopt;
  try {
    const std::int64_t seq = nextSendSeq_;
    // Signs the base64 strings exactly as they are sent, so the receiver can verify them before
    // decoding or decrypting any of them.
    const std::string toSign = signedText(keys_.ownDeviceId, keys_.peerDeviceId, keys_.sessionId, seq,
                                          sealed->wrappedKey, sealed->iv, sealed->ciphertext);
    const Bytes signature = ed25519Sign(keys_.ownEd25519Seed, asBytes(toSign));
    json::object envelope;
    envelope["type"] = kSealedEnvelopeType;
    envelope["wrappedKey"] = sealed->wrappedKey;
    envelope["iv"] = sealed->iv;
    envelope["ciphertext"] = sealed->ciphertext;
    envelope["from"] = keys_.ownDeviceId;
    envelope["to"] = keys_.peerDeviceId;
    envelope["sessionId"] = keys_.sessionId;
    envelope["seq"] = seq;
    envelope["sig"] = base64Encode(signature);
    // Advanced only once the envelope is complete, so a failed attempt uses up no number. The
    // first envelope carries 1, which is above the receiver's starting value of 0.
    ++nextSendSeq_;
    return envelope;
  } catch (const std::exception& e) {
    AppLogger::error("sealForPeer failed", e.what());
    return std::nullopt;
  }
}

std::optional<json::object> PeerEnvelopeChannel::sealBytes(ByteView plaintext) { return seal(plaintext); }

std::optional<json::object> PeerEnvelopeChannel::sealJson(const json::object& inner) {
  const std::string text = toJsonText(inner);
  return seal(asBytes(text));
}

// The order of the checks matters: the sequence number is judged only after the signature covers
// it, and recorded only after the content opened. A forged or undecryptable envelope therefore
// cannot move the counter and shut out genuine ones.
OpenedBytes PeerEnvelopeChannel::open(const json::object& envelope) {
  const json::string* type = envelopeText(envelope, "type");
  const json::string* wrappedKey = envelopeText(envelope, "wrappedKey");
  const json::string* iv = envelopeText(envelope, "iv");
  const json::string* ciphertext = envelopeText(envelope, "ciphertext");
  const json::string* from = envelopeText(envelope, "from");
  const json::string* to = envelopeText(envelope, "to");
  const json::string* sessionId = envelopeText(envelope, "sessionId");
  const json::string* sig = envelopeText(envelope, "sig");
  // A plain number and a flag rather than an optional: g++ -O3 cannot follow
  // the optional's engaged flag through the checks below and warns.
  std::int64_t seq = 0;
  bool hasSeq = false;
  if (const json::value* seqValue = envelope.if_contains("seq"); seqValue && seqValue->is_number())
    if (const std::optional<std::int64_t> number = jsonToInt64(*seqValue)) {
      // A number that does not convert to a 64-bit integer leaves hasSeq false and is refused like
      // a missing one.
      seq = *number;
      hasSeq = true;
    }
  if (!type || *type != kSealedEnvelopeType || !wrappedKey || !iv || !ciphertext)
    return refused(EnvelopeRefusal::malformed);
  // Members needed for the signature count as unsigned when absent or of the wrong type, hence
  // this refusal and not malformed.
  if (!from || !to || !sessionId || !sig || !hasSeq) return refused(EnvelopeRefusal::badSignature);
  // The ids are compared with the channel's own values, so an envelope this device sent, echoed
  // back to it, fails here because from and to are swapped.
  if (*from != keys_.peerDeviceId || *to != keys_.ownDeviceId || *sessionId != keys_.sessionId)
    return refused(EnvelopeRefusal::notForThisDevice);
  const std::optional<Bytes> signature = base64Decode(envelopeView(*sig));
  const std::string toVerify = signedText(envelopeView(*from), envelopeView(*to), envelopeView(*sessionId), seq,
                                          envelopeView(*wrappedKey), envelopeView(*iv), envelopeView(*ciphertext));
  if (!signature || !ed25519Verify(keys_.peerEd25519Public, *signature, asBytes(toVerify)))
    return refused(EnvelopeRefusal::badSignature);
  if (isReplay(seq)) return refused(EnvelopeRefusal::replayed);
  std::optional<SecureBytes> plain =
      openFromPeer(envelopeView(*ciphertext), envelopeView(*iv), keys_.ownX25519Private, envelopeView(*wrappedKey));
  if (!plain) return refused(EnvelopeRefusal::undecryptable);
  markReceived(seq);
  return {std::move(plain), EnvelopeRefusal::none};
}

// In order mode only a number above the last accepted one passes; gaps are allowed, so after 2 a 5
// is taken and 3 and 4 are then refused.
bool PeerEnvelopeChannel::isReplay(std::int64_t seq) const {
  if (seq > lastReceivedSeq_) return false;
  // Numbers below 1 are never sent. Without this test a 0 on a new channel would have age 0, find
  // its bit clear and pass.
  if (!replayWindow_ || seq < 1) return true;
  const std::int64_t age = lastReceivedSeq_ - seq;
  // The age test comes first because bitset::test throws for an index outside the window. With
  // 2000 as the highest, 977 has age 1023 and can still pass, while 976 has age 1024 and is
  // refused.
  return age >= kReplayWindow || seen_.test(static_cast<std::size_t>(age));
}

// Expects a number that isReplay let through; an older one beyond the window would make set()
// throw. With 5 as the highest, accepting 8 shifts the bits by 3, so 5 moves from bit 0 to bit 3
// and 8 takes bit 0. A late 6 then sets bit 2. The bits are kept in both modes.
void PeerEnvelopeChannel::markReceived(std::int64_t seq) {
  if (seq > lastReceivedSeq_) {
    const std::int64_t shift = seq - lastReceivedSeq_;
    // A jump of the whole window or more leaves no earlier number inside it, so the history is
    // dropped.
    if (shift >= kReplayWindow)
      seen_.reset();
    else
      seen_ <<= static_cast<std::size_t>(shift);
    lastReceivedSeq_ = seq;
  }
  seen_.set(static_cast<std::size_t>(lastReceivedSeq_ - seq));
}

OpenedBytes PeerEnvelopeChannel::openBytes(const json::object& envelope) { return open(envelope); }

OpenedEnvelope PeerEnvelopeChannel::openJson(const json::object& envelope) {
  OpenedBytes opened = open(envelope);
  if (!opened.bytes) return {std::nullopt, opened.refusal};
  try {
    // open() has already recorded the number by now, so an envelope refused for its inner JSON is
    // a replay if it is sent again.
    json::value inner = parseJson(secretText(*opened.bytes));
    if (!inner.is_object()) throw FormatError("not a JSON object");
    return {std::move(inner.get_object()), EnvelopeRefusal::none};
  } catch (const std::exception& e) {
    AppLogger::error("openSealedJsonEnvelope: invalid inner JSON", e.what());
    return {std::nullopt, EnvelopeRefusal::invalidInner};
  }
}

}  // namespace ostrel
