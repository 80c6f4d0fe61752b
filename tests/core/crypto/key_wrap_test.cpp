/*
 * Tests the key-wrap record from the bottom up: X25519 agreement and HKDF-SHA256 against published
 * vectors first, then the record that combines them with AES-GCM. Wrapping agrees on a shared
 * secret between a fresh ephemeral key and the recipient's public key, derives a wrap key from it
 * and encrypts the secret. Unwrapping repeats the agreement from the recipient's private key and
 * the ephemeral public key in the record. Records also travel through JSON and a base64 transport
 * string, and the later tests damage them at each of these stages to fix which kind of error
 * results.
 */
#include "core/crypto/key_wrap.h"

#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <string>

#include "core/crypto/base64.h"
#include "core/crypto/encryption.h"
#include "core/errors.h"
#include "tests/core/crypto/crypto_test_support.h"

namespace ostrel {
namespace {

namespace json = boost::json;
using crypto_test::fromHex;
using crypto_test::toHex;

// --- X25519 against RFC 7748 ---

TEST(X25519Test, MatchesRfc7748ScalarMultiplicationVectors) {
  struct Case {
    const char* scalar;
    const char* u;
    const char* out;
  };
  // The inputs are deliberately not in canonical form. The first scalar starts with 0xa5, whose
  // low three bits X25519 clears to give 0xa0, and the second u ends in 0x93, whose top bit is
  // ignored. An implementation that skips either masking step fails here.
  const Case cases[] = {
      {"a546e36bf0527c9d3b16154b82465edd62144c0ac1fc5a18506a2244ba449ac4",
       "e6db6867583030db3594c1a424b15f7c726624ec26b3353b10a903a6d0ab1c4c",
       "c3da55379de9c6908e94ea4df28d084f32eccf03491c71f754b4075577a28552"},
      {"4b66e9d4d1b4673c5ad22691957d6af5c11b6421e0ea01d42ca4169e7918ba0d",
       "e5210f12786811d3f4b7959d0538ae2c31dbe7106fc03c3efc4cd549c715a493",
       "95cbde9476e8907d7aade45cb4b873f88b595a68799fa152e6f8f7647aac7957"},
  };
  for (const Case& c : cases) EXPECT_EQ(toHex(x25519Ecdh(fromHex(c.scalar), fromHex(c.u))), c.out) << c.scalar;
}

TEST(X25519Test, MatchesRfc7748IteratedVectors) {
  // k = u = 9; each round k, u = X25519(k, u), k. The private key is taken
  // unclamped, as stored.
  Bytes k(32, 0), u(32, 0);
  // Numbers are little-endian, so the value 9, the curve's base point, sits in the first byte.
  k[0] = u[0] = 9;
  for (int i = 1; i <= 1000; ++i) {
    SecureBytes next = x25519Ecdh(k, u);
    // The old k has to move into u before k is overwritten; swapping these two lines would make
    // both inputs equal in the next round.
    u = k;
    k.assign(next.view().begin(), next.view().end());
    // The check after one round tells a plain multiplication error apart from one that shows only
    // after many rounds.
    if (i == 1) {
      EXPECT_EQ(toHex(k), "422c8e7a6227d7bca1350b3e2bb7279f7897b87bb6854b783c60e80311ae3079");
    }
  }
  EXPECT_EQ(toHex(k), "684cf59ba83309552800ef566f2f4d3c1c3887c49360e3875f2eb94d99532c51");
}

TEST(X25519Test, MatchesRfc7748DiffieHellmanExample) {
  const Bytes alice = fromHex("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a");
  const Bytes bob = fromHex("5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb");
  const Bytes alicePub = x25519PublicFromPrivate(alice);
  const Bytes bobPub = x25519PublicFromPrivate(bob);
  EXPECT_EQ(toHex(alicePub), "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a");
  EXPECT_EQ(toHex(bobPub), "de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f");
  const std::string shared = "4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742";
  // Each side combines its own private key with the other's public key, and both must reach the
  // same secret.
  EXPECT_EQ(toHex(x25519Ecdh(alice, bobPub)), shared);
  EXPECT_EQ(toHex(x25519Ecdh(bob, alicePub)), shared);
}

TEST(X25519Test, RejectsKeysOfTheWrongLength) {
  try {
    // FAIL() returns from the test, so the handler below runs only when the call really threw.
    x25519PublicFromPrivate(Bytes(31));
    FAIL() << "a 31-byte private key was accepted";
  } catch (const ArgumentError& e) {
    EXPECT_EQ(e.name(), "privateKey32");
    EXPECT_EQ(e.message(), "must be 32 bytes");
  }
  // One private key too short, one public key too long, and one empty private key; the other key
  // in each pair has the right size.
  for (auto [priv, pub] : {std::pair<std::size_t, std::size_t>{31, 32}, {32, 33}, {0, 32}}) {
    try {
      x25519Ecdh(Bytes(priv, 1), Bytes(pub, 9));
      FAIL() << priv << "/" << pub;
    } catch (const ArgumentError& e) {
      EXPECT_EQ(e.message(), "X25519 keys must be 32 bytes");
      // Here what() goes from the fixed prefix straight to the message, with no argument name in
      // between.
      EXPECT_STREQ(e.what(), "Invalid argument(s): X25519 keys must be 32 bytes");
    }
  }
}

TEST(X25519Test, RefusesASmallOrderPeerKey) {
  // The all-zero point gives an all-zero shared secret, which must never become a key.
  EXPECT_THROW(x25519Ecdh(generateX25519KeyPair().privateKey, Bytes(32, 0)), Error);
}

TEST(X25519Test, GeneratedPairsAreFreshAndConsistent) {
  const X25519KeyPair a = generateX25519KeyPair();
  const X25519KeyPair b = generateX25519KeyPair();
  ASSERT_EQ(a.privateKey.size(), 32u);
  // Recomputing the public half shows that the two halves belong together, not merely that both
  // have a plausible size.
  EXPECT_EQ(a.publicKey, x25519PublicFromPrivate(a.privateKey));
  EXPECT_NE(a.publicKey, b.publicKey);
}

// --- HKDF-SHA256 against RFC 5869 ---

TEST(HkdfSha256Test, MatchesRfc5869Cases) {
  // Both ends are included, so range(0x00, 0x4f) gives 80 bytes. The counter is an int because an
  // 8-bit one could never exceed 0xff and the loop up to 0xff would not end.
  auto range = [](int from, int to) {
    Bytes out;
    for (int i = from; i <= to; ++i) out.push_back(static_cast<std::uint8_t>(i));
    return out;
  };
  struct Case {
    Bytes ikm, salt, info;
    std::string okm;
  };
  const Case cases[] = {
      {Bytes(22, 0x0b), range(0x00, 0x0c), range(0xf0, 0xf9),
       "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865"},
      {range(0x00, 0x4f), range(0x60, 0xaf), range(0xb0, 0xff),
       "b11e398dc80327a1c8e7f78c596a49344f012eda2d4efad8a050cc4c19afa97c59045a99cac7827271cb41c65e590e09"
       "da3275600c2f09b8367793a9aca3db71cc30c58179ec3e87c14c01d5c1f3434f1d87"},
      // Empty salt and info: the salt counts as absent (a block of zeros).
      {Bytes(22, 0x0b), {}, {}, "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8"},
  };
  // Two hex digits stand for one byte, so the 84 digits of the first case ask for 42 bytes. That
  // is more than one 32-byte SHA-256 block, which makes the expand step chain blocks.
  for (const Case& c : cases) EXPECT_EQ(toHex(hkdfSha256(c.ikm, c.salt, c.info, c.okm.size() / 2)), c.okm);
}

TEST(HkdfSha256Test, GivesThirtyTwoBytesByDefault) {
  const SecureBytes key = hkdfSha256(Bytes(22, 0x0b), {}, {});
  // A shorter HKDF output is a prefix of a longer one, so this equals the first 32 bytes of the
  // empty-salt case above.
  EXPECT_EQ(toHex(key), "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d");
}

// --- The key-wrap record ---

class KemWrapTest : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture object for each test, so each one gets its own recipient pair.
  X25519KeyPair recipient = generateX25519KeyPair();
  Bytes secret = fromHex("000819304d06603ce44daf5fc05ed62e689b1ee62bc7f7831c7e8cec6557a7c0");

  static Bytes decoded(const json::object& record, std::string_view key) {
    return *base64Decode(record.at(key).as_string());
  }
};

TEST_F(KemWrapTest, WrapsAndUnwrapsASecretForTheRecipient) {
  const KemWrapped record = kemWrap(recipient.publicKey, secret);
  const json::object j = record.toJson();
  // 32 bytes of secret plus the 16-byte GCM tag.
  EXPECT_EQ(decoded(j, "ct").size(), 48u);
  EXPECT_EQ(decoded(j, "nonce").size(), 12u);
  EXPECT_EQ(decoded(j, "ephPub").size(), 32u);
  const SecureBytes out = kemUnwrap(recipient.privateKey, KemWrapped::fromJson(j));
  EXPECT_EQ(Bytes(out.view().begin(), out.view().end()), secret);
}

TEST_F(KemWrapTest, UsesAFreshEphemeralKeyEveryTime) {
  const KemWrapped a = kemWrap(recipient.publicKey, secret);
  const KemWrapped b = kemWrap(recipient.publicKey, secret);
  EXPECT_NE(a.ephemeralPublicKey, b.ephemeralPublicKey);
  EXPECT_NE(a.cipherText, b.cipherText);
}

TEST_F(KemWrapTest, AnotherPrivateKeyCannotUnwrap) {
  const KemWrapped record = kemWrap(recipient.publicKey, secret);
  // A different private key gives a different shared secret and so a different wrap key, which the
  // GCM tag check then exposes.
  EXPECT_THROW(kemUnwrap(generateX25519KeyPair().privateKey, record), AuthenticationError);
}

TEST_F(KemWrapTest, RecordJsonHasItsKeysInOrder) {
  const json::object j = kemWrap(recipient.publicKey, secret).toJson();
  std::vector<std::string> keys;
  // Boost.JSON objects iterate in insertion order here, so this sees the order in which toJson
  // added the keys.
  for (const auto& [k, v] : j) keys.emplace_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"kem", "suite", "ephPub", "nonce", "ct"}));
  EXPECT_EQ(j.at("kem"), "x25519");
  EXPECT_EQ(j.at("suite"), 1);
}

TEST_F(KemWrapTest, DerivesTheKeyFromTheFixedSaltAndInfo) {
  // Rebuild the wrap key by hand from the record: HKDF over the shared secret
  // with the label salt and prefix | 00 01 | E | P as info. Pins the format.
  const KemWrapped record = kemWrap(recipient.publicKey, secret);
  // The sender used the ephemeral private key with the recipient's public key; this is the same
  // agreement from the other side.
  const SecureBytes z = x25519Ecdh(recipient.privateKey, record.ephemeralPublicKey);
  Bytes info(asBytes("ostrel-kw-v3").begin(), asBytes("ostrel-kw-v3").end());
  info.push_back(0x00);
  info.push_back(0x01);
  // The ephemeral key comes before the recipient's key. Swapping them keeps the length at 78 but
  // yields another wrap key.
  info.insert(info.end(), record.ephemeralPublicKey.begin(), record.ephemeralPublicKey.end());
  info.insert(info.end(), recipient.publicKey.begin(), recipient.publicKey.end());
  // 12 bytes of prefix + 2 + 32 + 32 = 78.
  ASSERT_EQ(info.size(), 78u);
  const SecureBytes k = hkdfSha256(z, asBytes("opal-wrap-tonic-q2"), info);
  const Bytes ad = {0x00, 0x01};
  // GCM authenticates the ciphertext and the associated data under the key, so getting the secret
  // back confirms the salt, the info and the two associated bytes together.
  const SecureBytes out = aesGcmDecrypt(k, record.nonce, record.cipherText, ad);
  EXPECT_EQ(Bytes(out.view().begin(), out.view().end()), secret);
}

TEST_F(KemWrapTest, SuiteTwoCannotBeUnwrapped) {
  json::object j = kemWrap(recipient.publicKey, secret).toJson();
  // 2 is a well-formed number, so the refusal is an ArgumentError naming the suite, unlike the
  // FormatError that a mistyped suite gives.
  j["suite"] = 2;
  try {
    kemUnwrap(recipient.privateKey, KemWrapped::fromJson(j));
    FAIL() << "suite 2 was accepted";
  } catch (const ArgumentError& e) {
    EXPECT_EQ(e.name(), "suite");
    EXPECT_EQ(e.message(), "unsupported KEM suite");
  }
}

TEST_F(KemWrapTest, MissingOrNullSuiteReadsAsOneAndRealsAreTruncated) {
  json::object j = kemWrap(recipient.publicKey, secret).toJson();
  j.erase("suite");
  EXPECT_EQ(KemWrapped::fromJson(j).suite, 1);
  EXPECT_NO_THROW(kemUnwrap(recipient.privateKey, KemWrapped::fromJson(j)));
  j["suite"] = nullptr;
  EXPECT_EQ(KemWrapped::fromJson(j).suite, 1);
  j["suite"] = 1.9;
  EXPECT_EQ(KemWrapped::fromJson(j).suite, 1);
  // Far outside the range of any built-in integer type, where a C++ conversion from double would
  // be undefined, so it has to be refused before truncation.
  j["suite"] = 1e300;
  EXPECT_THROW(KemWrapped::fromJson(j), FormatError);
  // A numeric text is not converted, even though its content would be an accepted suite.
  j["suite"] = "1";
  EXPECT_THROW(KemWrapped::fromJson(j), FormatError);
}

TEST_F(KemWrapTest, KemOtherThanX25519IsRefusedButAbsentIsAccepted) {
  json::object j = kemWrap(recipient.publicKey, secret).toJson();
  j["kem"] = "p256";
  try {
    KemWrapped::fromJson(j);
    FAIL() << "another kem was accepted";
  } catch (const FormatError& e) {
    // The message repeats the rejected name.
    EXPECT_STREQ(e.what(), "unsupported kem: p256");
  }
  j.erase("kem");
  EXPECT_NO_THROW(kemUnwrap(recipient.privateKey, KemWrapped::fromJson(j)));
  j["kem"] = 7;  // not a text: accepted like an absent one
  EXPECT_NO_THROW(KemWrapped::fromJson(j));
}

TEST_F(KemWrapTest, MissingOrMistypedFieldsAreFormatErrors) {
  const json::object good = kemWrap(recipient.publicKey, secret).toJson();
  for (const char* key : {"ephPub", "nonce", "ct"}) {
    // Each variant starts from a new copy of the good record, so it has exactly one defect and the
    // error can be tied to that key.
    json::object missing = good;
    missing.erase(key);
    EXPECT_THROW(KemWrapped::fromJson(missing), FormatError) << key;
    json::object number = good;
    number[key] = 5;
    EXPECT_THROW(KemWrapped::fromJson(number), FormatError) << key;
    json::object notBase64 = good;
    notBase64[key] = "not base64!";
    EXPECT_THROW(KemWrapped::fromJson(notBase64), FormatError) << key;
  }
}

TEST_F(KemWrapTest, FlippingOneBitOfAnyPartMakesUnwrapFail) {
  const KemWrapped good = kemWrap(recipient.publicKey, secret);
  for (int part = 0; part < 3; ++part) {
    for (std::size_t bit : {0u, 7u, 100u}) {
      KemWrapped bad = good;
      // The reference points into the copy, so good stays intact for the next round.
      Bytes& target = part == 0 ? bad.cipherText : part == 1 ? bad.nonce : bad.ephemeralPublicKey;
      // The modulo keeps the index inside the shortest part. Bit 100 means byte 12, bit 4: in the
      // 48-byte ciphertext that is index 12, but in the 12-byte nonce it wraps to index 0.
      const std::size_t index = (bit / 8) % target.size();
      target[index] ^= static_cast<std::uint8_t>(1u << (bit % 8));
      // Round trip through JSON, as a record from a peer would arrive.
      const KemWrapped arrived = KemWrapped::fromJson(bad.toJson());
      // Only the general Error is required, not a particular kind. A changed ephemeral key alters
      // the wrap key twice over, through the shared secret and through the HKDF info.
      EXPECT_THROW(kemUnwrap(recipient.privateKey, arrived), Error) << "part " << part << " bit " << bit;
    }
  }
}

TEST_F(KemWrapTest, DamagedRecordShapesFailCleanly) {
  KemWrapped shortNonce = kemWrap(recipient.publicKey, secret);
  // The fields are changed directly in the struct, without a JSON round trip, so kemUnwrap has to
  // deal with the bad sizes itself. The nonce is one byte short of 12.
  shortNonce.nonce.resize(11);
  EXPECT_THROW(kemUnwrap(recipient.privateKey, shortNonce), FormatError);
  KemWrapped shortCt = kemWrap(recipient.publicKey, secret);
  // Shorter than the 16-byte tag alone, so not even an empty secret could be inside.
  shortCt.cipherText.resize(15);
  EXPECT_THROW(kemUnwrap(recipient.privateKey, shortCt), FormatError);
  KemWrapped shortEph = kemWrap(recipient.publicKey, secret);
  shortEph.ephemeralPublicKey.resize(31);
  // A short key is an ArgumentError, as in the X25519 length tests, while the short nonce and
  // ciphertext are FormatErrors.
  EXPECT_THROW(kemUnwrap(recipient.privateKey, shortEph), ArgumentError);
}

TEST_F(KemWrapTest, TransportStringIsBase64OfTheJsonText) {
  const KemWrapped record = kemWrap(recipient.publicKey, secret);
  const std::string text = record.toTransportString();
  const Bytes jsonBytes = *base64Decode(text);
  // Parsed values are compared rather than texts, so this check does not depend on spacing or key
  // order.
  EXPECT_EQ(json::parse(std::string(jsonBytes.begin(), jsonBytes.end())), json::value(record.toJson()));
  const SecureBytes out = kemUnwrap(recipient.privateKey, KemWrapped::fromTransportString(text));
  EXPECT_EQ(Bytes(out.view().begin(), out.view().end()), secret);
  EXPECT_THROW(KemWrapped::fromTransportString("%%%"), FormatError);
  // Valid base64 around valid JSON, but an array instead of an object, so the refusal concerns the
  // shape of the record and not the decoding.
  EXPECT_THROW(KemWrapped::fromTransportString(base64Encode(asBytes("[1,2]"))), FormatError);
}

}  // namespace
}  // namespace ostrel
