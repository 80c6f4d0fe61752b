/*
 * Checks Ed25519 key derivation, signing and verification against the RFC vectors, then with
 * altered inputs and generated keys. The vector table feeds the parameterized test and also
 * supplies a known good signature for the rejection test. Wrong input is reported in two ways:
 * verification returns false, while deriving or signing with a bad seed throws.
 */
#include "core/crypto/ed25519_signature.h"

#include <gtest/gtest.h>

#include "core/errors.h"
#include "tests/core/crypto/crypto_test_support.h"

namespace ostrel {
namespace {

using crypto_test::fromHex;
using crypto_test::toHex;

// Byte strings are held as lower-case hex because toHex output is compared with them as text.
struct Rfc8032Case {
  const char* name;
  const char* seed;
  const char* publicKey;
  const char* message;
  const char* signature;
};

// RFC 8032 section 7.1, tests 1 to 3.
const Rfc8032Case kRfc8032Cases[] = {
    {"test1", "9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
     "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
     "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24"
     "655141438e7a100b"},
    {"test2", "4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
     "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
     "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302a"
     "eeb00d291612bb0c00"},
    {"test3", "c5aa8df43f9f837bedb7442f31dcb7b166d38535076f094b85ce3a2e0b4458f7",
     "fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82",
     "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac18ff9b538d16f290ae67f760984dc6594a7c15e9716ed2"
     "8dc027beceea1ec40a"},
};

class Ed25519Rfc8032Test : public ::testing::TestWithParam<Rfc8032Case> {};

TEST_P(Ed25519Rfc8032Test, DerivesSignsAndVerifiesLikeTheRfc) {
  const Rfc8032Case& c = GetParam();
  const Bytes seed = fromHex(c.seed), message = fromHex(c.message), publicKey = fromHex(c.publicKey);
  EXPECT_EQ(toHex(ed25519PublicFromSeed(seed)), c.publicKey);
  // Ed25519 signing is deterministic: the same seed and message give the same signature, so the
  // exact bytes can be compared.
  const Bytes signature = ed25519Sign(seed, message);
  EXPECT_EQ(toHex(signature), c.signature);
  EXPECT_TRUE(ed25519Verify(publicKey, signature, message));
}

// The case name becomes part of the test name, where gtest accepts only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Vectors, Ed25519Rfc8032Test, ::testing::ValuesIn(kRfc8032Cases),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(Ed25519Test, VerifyRejectsAnythingButAGoodSignature) {
  const Rfc8032Case& c = kRfc8032Cases[2];
  const Bytes publicKey = fromHex(c.publicKey), message = fromHex(c.message), signature = fromHex(c.signature);
  // The unchanged signature must pass first; otherwise the rejections below would prove nothing.
  ASSERT_TRUE(ed25519Verify(publicKey, signature, message));

  EXPECT_FALSE(ed25519Verify(publicKey, ByteView(signature).first(63), message)) << "63-byte signature";
  Bytes longer = signature;
  longer.push_back(0);
  EXPECT_FALSE(ed25519Verify(publicKey, longer, message)) << "65-byte signature";
  // The signed message is af82, so this one differs in a single bit.
  EXPECT_FALSE(ed25519Verify(publicKey, signature, fromHex("af83"))) << "another message";
  EXPECT_FALSE(ed25519Verify(publicKey, signature, {})) << "empty message";
  Bytes flipped = signature;
  flipped[10] ^= 0x01;
  EXPECT_FALSE(ed25519Verify(publicKey, flipped, message)) << "altered signature";
  EXPECT_FALSE(ed25519Verify(fromHex(kRfc8032Cases[0].publicKey), signature, message)) << "another key";
  EXPECT_FALSE(ed25519Verify(ByteView(publicKey).first(31), signature, message)) << "short key";
  // Empty views must give a plain false, not an exception or a read through a null pointer.
  EXPECT_FALSE(ed25519Verify({}, {}, {}));
}

TEST(Ed25519Test, SeedOfTheWrongLengthFails) {
  // A seed has 32 bytes; one byte less and one byte more are both refused.
  EXPECT_THROW(ed25519PublicFromSeed(Bytes(31)), Error);
  EXPECT_THROW(ed25519Sign(Bytes(33), fromHex("72")), Error);
}

TEST(Ed25519Test, GeneratedPairSignsAndIsFresh) {
  const Ed25519KeyPair a = generateEd25519KeyPair();
  const Ed25519KeyPair b = generateEd25519KeyPair();
  ASSERT_EQ(a.seed.size(), 32u);
  EXPECT_EQ(a.publicKey, ed25519PublicFromSeed(a.seed));
  EXPECT_NE(a.publicKey, b.publicKey);
  const Bytes message = fromHex("0102");
  EXPECT_TRUE(ed25519Verify(a.publicKey, ed25519Sign(a.seed, message), message));
  // A signature made with the seed of a must not pass under the key of b.
  EXPECT_FALSE(ed25519Verify(b.publicKey, ed25519Sign(a.seed, message), message));
}

}  // namespace
}  // namespace ostrel
