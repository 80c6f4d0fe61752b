/*
 * Plays both ends of the challenge by which two devices prove their keys over a DTLS channel. Each
 * side sends a challenge with a nonce, the other answers with a signature, and the challenger
 * verifies that answer against the peer's certificate key and the fingerprints of its own channel.
 * The remaining tests change one ingredient at a time: the key, the nonce, the fingerprints or the
 * message.
 */
#include "core/sync/peer_challenge.h"

#include <gtest/gtest.h>

#include "core/crypto/base64.h"
#include "core/sync/device_identity.h"

namespace ostrel {
namespace {

constexpr std::int64_t kChallengeNow = 1'700'000'000'000;

// The view of one side: its own id and signing seed, and the id and public key of the peer it
// expects. The seed is cloned because the identity keeps its own.
PeerChallengeKeys keysFor(const DeviceIdentity& self, const DeviceIdentity& peer) {
  return {self.deviceId, self.ed25519Seed.clone(), peer.deviceId, *certificateEd25519Key(peer.certificate)};
}

class PeerChallengeTest : public ::testing::Test {
 protected:
  DeviceIdentity alice = DeviceIdentity::generate("Alice", kChallengeNow);
  DeviceIdentity bob = DeviceIdentity::generate("Bob", kChallengeNow);
  DeviceIdentity mallory = DeviceIdentity::generate("Mallory", kChallengeNow);
  // The two pairs mirror each other, since the local end of one side is the remote end of the
  // other.
  DtlsFingerprints aliceFps{"AA:01", "BB:02"};
  DtlsFingerprints bobFps{"BB:02", "AA:01"};
};

TEST_F(PeerChallengeTest, BothSidesProveTheirKeysAndAgreeOnTheSession) {
  PeerChallenge a(keysFor(alice, bob));
  PeerChallenge b(keysFor(bob, alice));
  const auto fromB = b.answer(a.challengeMessage(), bobFps);
  const auto fromA = a.answer(b.challengeMessage(), aliceFps);
  ASSERT_TRUE(fromA && fromB);
  EXPECT_EQ(a.verify(*fromB, aliceFps), PeerChallengeVerdict::passed);
  EXPECT_EQ(b.verify(*fromA, bobFps), PeerChallengeVerdict::passed);
  // Both ends arrive at the same session id without sending it separately.
  EXPECT_EQ(a.sessionId(), b.sessionId());
  EXPECT_EQ(a.sessionId().size(), 64u);
}

TEST_F(PeerChallengeTest, AnswerSignedByAnotherKeyFails) {
  PeerChallenge a(keysFor(alice, bob));
  // Mallory claims Bob's device id but holds only her own key.
  PeerChallengeKeys forged = keysFor(mallory, alice);
  // The claimed id now matches what Alice expects, so the signature is what has to give Mallory
  // away.
  forged.ownDeviceId = bob.deviceId;
  PeerChallenge m(std::move(forged));
  const auto answer = m.answer(a.challengeMessage(), bobFps);
  ASSERT_TRUE(answer);
  EXPECT_EQ(a.verify(*answer, aliceFps), PeerChallengeVerdict::failed);
}

TEST_F(PeerChallengeTest, ReplayedAnswerToAnOldNonceFails) {
  PeerChallenge first(keysFor(alice, bob));
  PeerChallenge b(keysFor(bob, alice));
  const auto old = b.answer(first.challengeMessage(), bobFps);
  // Same keys and same fingerprints as the first challenge: the fresh nonce is the one difference,
  // and it must be enough to refuse the old answer.
  PeerChallenge second(keysFor(alice, bob));
  EXPECT_EQ(second.verify(*old, aliceFps), PeerChallengeVerdict::failed);
}

TEST_F(PeerChallengeTest, FingerprintsSeenByTheSignerMustMatchTheVerifiersChannel) {
  PeerChallenge a(keysFor(alice, bob));
  PeerChallenge b(keysFor(bob, alice));
  // Bob's channel ended at someone else's DTLS endpoint.
  const auto answer = b.answer(a.challengeMessage(), DtlsFingerprints{"CC:03", "DD:04"});
  EXPECT_EQ(a.verify(*answer, aliceFps), PeerChallengeVerdict::failed);
}

TEST_F(PeerChallengeTest, TamperedOrMalformedAnswersFailForGood) {
  PeerChallenge a(keysFor(alice, bob));
  PeerChallenge b(keysFor(bob, alice));
  auto answer = *b.answer(a.challengeMessage(), bobFps);
  // Changed after signing, so the signature no longer covers what the answer says.
  answer["remoteFingerprint"] = "EE:05";
  EXPECT_EQ(a.verify(answer, DtlsFingerprints{}), PeerChallengeVerdict::failed);
  // Once failed, even a good answer does not pass.
  EXPECT_EQ(a.verify(*b.answer(a.challengeMessage(), bobFps), aliceFps), PeerChallengeVerdict::failed);

  PeerChallenge c(keysFor(alice, bob));
  // New objects are used from here on, because a failed verdict sticks to its challenge and would
  // hide the cause.
  EXPECT_EQ(c.verify(json::object{{"type", "peer_challenge_response"}}, aliceFps), PeerChallengeVerdict::failed);
  PeerChallenge d(keysFor(alice, bob));
  // A nonce of 5 bytes is too short to be signed: the result is no answer at all.
  EXPECT_FALSE(d.answer(json::object{{"nonce", base64Encode(Bytes(5))}}, aliceFps));
}

TEST(SdpFingerprintTest, ReadsTheSha256Line) {
  // The hex digits are upper-cased, so fingerprints written in different case compare equal;
  // without such a line the result is an empty string.
  EXPECT_EQ(sdpDtlsFingerprint("v=0\r\na=setup:actpass\r\na=fingerprint:sha-256 ab:CD:01\r\n"), "AB:CD:01");
  EXPECT_EQ(sdpDtlsFingerprint("v=0\r\n"), "");
}

}  // namespace
}  // namespace ostrel
