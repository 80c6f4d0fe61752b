/*
 * Follows messages and files sealed by one device for another, from the signed envelope channel
 * down to the key wrap and the transfer container. A channel joins the own private keys, the
 * peer's certificate keys and a session id; it numbers and signs what it seals, and on opening it
 * checks form, addressing, signature and sequence before it gives out a message. Receiving
 * channels remember the numbers they have accepted, so the order of the open calls matters in
 * these tests. Refusals are logged to standard error, which many tests capture to keep the output
 * quiet.
 */
#include "core/sync/peer_envelope.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "core/crypto/base64.h"
#include "core/crypto/encryption.h"
#include "core/crypto/key_wrap.h"
#include "core/crypto/sync_transfer_crypto.h"
#include "core/errors.h"
#include "core/sync/device_identity.h"
#include "core/sync/trusted_device.h"
#include "tests/core/sync/sync_test_support.h"

namespace ostrel {
namespace {

using R = EnvelopeRefusal;
constexpr std::int64_t kEnvelopeNow = 1'700'000'000'000;

// Makes the record one device would hold of another after pairing. The final true marks it as
// trusted, without which forPeer gives no channel.
TrustedDevice recordOf(const DeviceIdentity& identity) {
  return {identity.deviceId, identity.deviceName, identity.certificate, identity.fingerprint, {}, {}, true};
}

std::string flipLastBase64Char(std::string text) {
  // The character before any padding, so the text stays base64 of another value.
  std::size_t i = text.find_last_not_of('=');
  // The character changed is the last but one before the padding: in "QUI=" that is the "U",
  // giving "QAI=". The very last one may hold spare bits that do not belong to the decoded bytes,
  // so changing it might not change the value. The text needs at least two characters before its
  // padding.
  text[i - 1] = text[i - 1] == 'A' ? 'B' : 'A';
  return text;
}

class PeerEnvelopeTest : public ::testing::Test {
 protected:
  // Gives a new channel on each call, with its own numbering and its own memory of what was
  // received. Both ends must use the same session id to understand each other.
  PeerEnvelopeChannel channel(const DeviceIdentity& self, const DeviceIdentity& peer, std::string session = "s1") {
    return *PeerEnvelopeChannel::forPeer(self, recordOf(peer), std::move(session));
  }

  DeviceIdentity alice = DeviceIdentity::generate("Alice", kEnvelopeNow);
  DeviceIdentity bob = DeviceIdentity::generate("Bob", kEnvelopeNow);
  DeviceIdentity carol = DeviceIdentity::generate("Carol", kEnvelopeNow);
  // Members are initialised in the order they are declared, so the channels must stay below the
  // identities they are made from.
  PeerEnvelopeChannel aliceToBob = channel(alice, bob);
  PeerEnvelopeChannel bobFromAlice = channel(bob, alice);
};

TEST_F(PeerEnvelopeTest, MessagesSealedForThePeerOpenThereInOrder) {
  for (int i = 0; i < 3; ++i) {
    const json::object inner{{"type", "chat"}, {"text", "hello " + std::to_string(i)}};
    const std::optional<json::object> envelope = aliceToBob.sealJson(inner);
    ASSERT_TRUE(envelope);
    EXPECT_EQ(testing::str(envelope->at("type")), "sealed_envelope");
    EXPECT_FALSE(envelope->contains("text"));  // the inner type shows only once opened
    const OpenedEnvelope opened = bobFromAlice.openJson(*envelope);
    EXPECT_EQ(opened.refusal, R::none);
    ASSERT_TRUE(opened.message);
    EXPECT_EQ(*opened.message, inner);
  }
  // And back.
  PeerEnvelopeChannel bobToAlice = channel(bob, alice);
  // A pair of new channels for the other direction, this time with raw bytes in place of JSON.
  PeerEnvelopeChannel aliceFromBob = channel(alice, bob);
  const Bytes payload{1, 2, 3};
  const OpenedBytes opened = aliceFromBob.openBytes(*bobToAlice.sealBytes(payload));
  ASSERT_TRUE(opened.bytes);
  EXPECT_EQ(Bytes(opened.bytes->view().begin(), opened.bytes->view().end()), payload);
}

TEST_F(PeerEnvelopeTest, ChangedOrUnsignedEnvelopesAreRefusedBeforeOpening) {
  const json::object original = *aliceToBob.sealJson({{"type", "vault_sync_request"}});
  struct Case {
    const char* name;
    std::function<void(json::object&)> change;
    R expected;
  };
  // Returns a change for one field. The key is captured by value, as the inner function is called
  // after this one has returned; the pointer stays good because it names a string literal.
  const auto flip = [](const char* key) {
    return [key](json::object& e) { e[key] = flipLastBase64Char(std::string(e[key].as_string())); };
  };
  // The expected refusals also show the order of the checks. A changed session, sender or
  // recipient breaks the signature too, yet is reported as notForThisDevice, so addressing is
  // compared first. A field of the wrong type or another message type is malformed before either,
  // while a missing signature or sequence counts as badSignature.
  const std::vector<Case> cases = {
      {"ciphertext", flip("ciphertext"), R::badSignature},
      {"iv", flip("iv"), R::badSignature},
      {"wrapped key", flip("wrappedKey"), R::badSignature},
      {"signature", flip("sig"), R::badSignature},
      {"sequence", [](json::object& e) { e["seq"] = 7; }, R::badSignature},
      {"no signature", [](json::object& e) { e.erase("sig"); }, R::badSignature},
      {"no sequence", [](json::object& e) { e.erase("seq"); }, R::badSignature},
      {"another session", [](json::object& e) { e["sessionId"] = "s2"; }, R::notForThisDevice},
      {"another sender", [&](json::object& e) { e["from"] = carol.deviceId; }, R::notForThisDevice},
      {"another recipient", [&](json::object& e) { e["to"] = carol.deviceId; }, R::notForThisDevice},
      {"iv as a number", [](json::object& e) { e["iv"] = 12; }, R::malformed},
      {"another type", [](json::object& e) { e["type"] = "chat"; }, R::malformed},
  };
  for (const Case& c : cases) {
    // Each case starts from a new copy, so that changes do not add up.
    json::object envelope = original;
    c.change(envelope);
    ::testing::internal::CaptureStderr();
    const OpenedEnvelope opened = bobFromAlice.openJson(envelope);
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(opened.refusal, c.expected) << c.name;
    EXPECT_FALSE(opened.message) << c.name;
  }
  // Nothing of the above counted as seen: the genuine envelope still opens.
  EXPECT_TRUE(bobFromAlice.openJson(original).message);
}

TEST_F(PeerEnvelopeTest, ReplayedAndReorderedEnvelopesAreRefused) {
  // Sealed in this order, the two carry the sequence numbers 1 and 2.
  const json::object first = *aliceToBob.sealJson({{"n", 1}});
  const json::object second = *aliceToBob.sealJson({{"n", 2}});
  ::testing::internal::CaptureStderr();
  EXPECT_TRUE(bobFromAlice.openJson(first).message);
  EXPECT_EQ(bobFromAlice.openJson(first).refusal, R::replayed);
  EXPECT_TRUE(bobFromAlice.openJson(second).message);
  // Still refused after a later envelope was taken, so more than the latest number is ruled out.
  EXPECT_EQ(bobFromAlice.openJson(first).refusal, R::replayed);
  // A new session does not accept the old session's envelopes.
  PeerEnvelopeChannel nextSession = channel(bob, alice, "s2");
  EXPECT_EQ(nextSession.openJson(second).refusal, R::notForThisDevice);
  ::testing::internal::GetCapturedStderr();
}

TEST_F(PeerEnvelopeTest, AReplayWindowTakesOvertakenEnvelopesOnce) {
  std::vector<json::object> sent;  // sent[i] carries sequence number i + 1
  // All are sealed before the first is opened, which lets the test deliver them in whatever order
  // it needs; 1030 is just enough to push number 6 out of a window of 1024.
  for (int i = 0; i < 1030; ++i) sent.push_back(*aliceToBob.sealJson({{"n", i + 1}}));
  // The channel is taken by reference because opening changes what it remembers, and the next call
  // depends on that.
  auto opens = [](PeerEnvelopeChannel& channel, const json::object& envelope) {
    return channel.openJson(envelope).refusal;
  };
  ::testing::internal::CaptureStderr();
  // Without the window the order is strict.
  EXPECT_EQ(opens(bobFromAlice, sent[2]), R::none);
  // Number 3 was taken without 1 and 2, so gaps are allowed in strict order, but going back to 2
  // is not.
  EXPECT_EQ(opens(bobFromAlice, sent[1]), R::replayed);

  // Same keys and session as bobFromAlice but an empty memory, so the envelopes already used above
  // can be delivered again.
  PeerEnvelopeChannel windowed = channel(bob, alice);
  windowed.setReplayWindow(true);
  EXPECT_EQ(opens(windowed, sent[2]), R::none);
  EXPECT_EQ(opens(windowed, sent[0]), R::none);
  EXPECT_EQ(opens(windowed, sent[1]), R::none);
  for (const int repeat : {0, 1, 2}) EXPECT_EQ(opens(windowed, sent[repeat]), R::replayed) << repeat;
  // Far ahead: what falls out of the last 1024 is refused, what is inside and unseen is taken.
  EXPECT_EQ(opens(windowed, sent[1029]), R::none);   // 1030
  // With 1030 as the highest number, the window reaches from 7 to 1030, which is 1024 numbers.
  // Number 6 was not opened before, but it can no longer be told from a repeat and is refused as
  // one.
  EXPECT_EQ(opens(windowed, sent[5]), R::replayed);  // 6: 1024 behind
  EXPECT_EQ(opens(windowed, sent[6]), R::none);      // 7: 1023 behind
  EXPECT_EQ(opens(windowed, sent[6]), R::replayed);
  EXPECT_EQ(opens(windowed, sent[499]), R::none);
  EXPECT_EQ(opens(windowed, sent[1029]), R::replayed);
  // A forged number is caught by the signature before the window is asked.
  json::object forged = sent[700];
  forged["seq"] = 2000;
  EXPECT_EQ(opens(windowed, forged), R::badSignature);
  // Had the forged 2000 moved the window, it would now begin at 977 and number 701 would be
  // refused. That it opens shows that a refused envelope leaves the window unchanged.
  EXPECT_EQ(opens(windowed, sent[700]), R::none);
  ::testing::internal::GetCapturedStderr();
}

TEST_F(PeerEnvelopeTest, OnlyTheTrustedCertificateKeySigns) {
  // Carol knows Alice's device id and signs with her own key.
  PeerEnvelopeChannel impostor(PeerChannelKeys{"s1",
                                               alice.deviceId,
                                               carol.x25519Private.clone(),
                                               carol.ed25519Seed.clone(),
                                               bob.deviceId,
                                               *certificateX25519Key(bob.certificate),
                                               {}});
  ::testing::internal::CaptureStderr();
  // The envelope names Alice, Bob and session "s1" correctly, so it passes the addressing check
  // and fails on the signature made with Carol's seed.
  EXPECT_EQ(bobFromAlice.openJson(*impostor.sealJson({{"type", "user_sync_request"}})).refusal, R::badSignature);
  // Sealed for Carol: Bob cannot take it, even with the recipient rewritten.
  PeerEnvelopeChannel aliceToCarol = channel(alice, carol);
  json::object forCarol = *aliceToCarol.sealJson({{"n", 1}});
  EXPECT_EQ(bobFromAlice.openJson(forCarol).refusal, R::notForThisDevice);
  // The recipient is part of what is signed: rewriting it gets past the addressing check and then
  // breaks the signature.
  forCarol["to"] = bob.deviceId;
  EXPECT_EQ(bobFromAlice.openJson(forCarol).refusal, R::badSignature);
  // The unsigned form of the plain functions is never accepted from a peer.
  const SealedPeerEnvelope plain = *sealForPeer(asBytes("{}"), *certificateX25519Key(bob.certificate));
  // This envelope has no session, sender, recipient, sequence or signature, and still the answer
  // is badSignature, not notForThisDevice.
  EXPECT_EQ(bobFromAlice
                .openJson({{"type", "sealed_envelope"},
                           {"wrappedKey", plain.wrappedKey},
                           {"iv", plain.iv},
                           {"ciphertext", plain.ciphertext}})
                .refusal,
            R::badSignature);
  ::testing::internal::GetCapturedStderr();
  // An untrusted record gives no channel.
  TrustedDevice untrusted = recordOf(alice);
  untrusted.isTrusted = false;
  EXPECT_FALSE(PeerEnvelopeChannel::forPeer(bob, untrusted, "s1"));
}

TEST_F(PeerEnvelopeTest, PlainSealingAndTheKeyWrap) {
  const Bytes bobPublic = *certificateX25519Key(bob.certificate);
  const SealedPeerEnvelope empty = *sealForPeer({}, bobPublic);
  // GCM adds no padding, so sealing nothing leaves the authentication tag alone.
  EXPECT_EQ(base64Decode(empty.ciphertext)->size(), kAesGcmTagSize);
  // Opening an empty text gives a result that is present but empty, which is distinct from the
  // none of a refusal.
  EXPECT_TRUE(openFromPeer(empty.ciphertext, empty.iv, bob.x25519Private, empty.wrappedKey));

  const SealedPeerEnvelope sealed = *sealForPeer(asBytes("secret"), bobPublic);
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(openFromPeer(sealed.ciphertext, sealed.iv, carol.x25519Private, sealed.wrappedKey));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");  // another device's key: silently none

  ::testing::internal::CaptureStderr();
  // Here the key unwraps correctly and the ciphertext fails its check. Unlike an envelope meant
  // for another device, that is worth a log line.
  EXPECT_FALSE(openFromPeer(flipLastBase64Char(sealed.ciphertext), sealed.iv, bob.x25519Private, sealed.wrappedKey));
  EXPECT_THAT(::testing::internal::GetCapturedStderr(), ::testing::HasSubstr("openFromPeer failed"));

  // A wrapped key is base64 over a JSON record, so it can be decoded, changed in one field and
  // encoded again.
  json::object record = parseJson(std::string(secretText(SecureBytes(*base64Decode(sealed.wrappedKey))))).as_object();
  // The record names its own key method; one that is not supported is refused and logged even
  // though the rest of the record is intact.
  record["kem"] = "rsa";
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(unwrapKeyFromPeer(base64Encode(asBytes(toJsonText(record))), bob.x25519Private));
  EXPECT_THAT(::testing::internal::GetCapturedStderr(), ::testing::HasSubstr("unwrapKeyFromPeer failed"));
}

TEST_F(PeerEnvelopeTest, TheX25519KeyIsTheFirstUsableEntryOfTheCertificate) {
  const std::string x1 = base64Encode(Bytes(32, 1));
  const std::string x2 = base64Encode(Bytes(32, 2));
  // The first entry has a usable value under the wrong algorithm, and the second the right
  // algorithm with an empty value. Both must be passed over to reach the third, whose 32 bytes are
  // filled with 2 to tell them from the first.
  const json::object cert{
      {"keys", json::array{json::object{{"alg", "ed25519"}, {"pub", x1}}, json::object{{"alg", "x25519"}, {"pub", ""}},
                           json::object{{"alg", "x25519"}, {"pub", x2}}}}};
  EXPECT_EQ(certificateX25519Key(testing::encodeCertificate(cert)), Bytes(32, 2));
  EXPECT_EQ(certificateX25519Key(toJsonText(cert)), Bytes(32, 2));  // plain JSON
  EXPECT_EQ(certificateX25519Key(bob.certificate), *base64Decode(bob.x25519PublicB64));
  // A readable certificate without keys gives none, just as the unreadable one below does.
  EXPECT_FALSE(certificateX25519Key(testing::encodeCertificate({{"keys", json::array{}}})));
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(certificateX25519Key("garbage"));
  EXPECT_THAT(::testing::internal::GetCapturedStderr(),
              ::testing::HasSubstr("Error decoding x25519 key from certificate"));
}

TEST_F(PeerEnvelopeTest, FilesTravelInTheTransferContainerWithTheirKeyWrapped) {
  const Bytes file = generateRandomBytes(5000);
  const SealedFile sealed = *sealFileForPeer(file, *certificateX25519Key(bob.certificate));
  // The file key travels wrapped for Bob, so it has to be recovered with his private key before
  // the container can be opened.
  const std::optional<SecureBytes> key = unwrapKeyFromPeer(sealed.wrappedKey, bob.x25519Private);
  ASSERT_TRUE(key);
  const SecureBytes opened = openSyncTransferPayload(sealed.sealed, *key);
  EXPECT_EQ(Bytes(opened.view().begin(), opened.view().end()), file);
  EXPECT_FALSE(unwrapKeyFromPeer(sealed.wrappedKey, carol.x25519Private));
}

TEST(SyncTransferContainerTest, OpensOnlyUnchangedBytesUnderItsKey) {
  const SecureBytes key = generateRandomSecureBytes(32);
  const Bytes empty = sealSyncTransferPayload({}, key);
  // The container adds 36 bytes to its content, the same figure by which the file transfer tests
  // size their chunks.
  EXPECT_EQ(empty.size(), 36u);
  EXPECT_EQ(std::string(empty.begin(), empty.begin() + 8), "OTLSYN01");
  EXPECT_TRUE(openSyncTransferPayload(empty, key).empty());

  const Bytes sealed = sealSyncTransferPayload(asBytes("vault"), key);
  // One bit is changed in turn inside the eight-byte marker, at two places behind it and in the
  // last byte, so header, middle and end are shown to be protected.
  for (std::size_t i : {std::size_t{0}, std::size_t{9}, std::size_t{21}, sealed.size() - 1}) {
    Bytes changed = sealed;
    changed[i] ^= 1;
    EXPECT_THROW(openSyncTransferPayload(changed, key), Error) << i;
    // Same check with the other manner of reporting: this function gives none where
    // openSyncTransferPayload throws.
    EXPECT_FALSE(decryptSerializedVaultPayload(changed, key)) << i;
  }
  // 35 bytes is one less than an empty container, so the length alone rules it out.
  EXPECT_THROW(openSyncTransferPayload(Bytes(sealed.begin(), sealed.begin() + 35), key), FormatError);
  // One byte short of the 32-byte key: both opening and sealing refuse it as a wrong argument
  // before any data is considered.
  EXPECT_THROW(openSyncTransferPayload(sealed, generateRandomSecureBytes(31)), ArgumentError);
  EXPECT_THROW(sealSyncTransferPayload({}, generateRandomSecureBytes(31)), ArgumentError);
  EXPECT_TRUE(decryptSerializedVaultPayload(sealed, key));

  // The older unauthenticated form (IV, then AES-CBC) is not taken from peers.
  const Bytes iv = generateRandomBytes(16);
  // Builds the older layout by hand, with the IV in front and the encrypted body appended, under
  // the very key that the container above opens with; the layout is therefore what gets it
  // refused.
  Bytes cbc = iv;
  const Bytes body = encryptBytesWithPadding(asBytes("a vault copy of some length"), key, iv);
  cbc.insert(cbc.end(), body.begin(), body.end());
  EXPECT_FALSE(decryptSerializedVaultPayload(cbc, key));
}

}  // namespace
}  // namespace ostrel
