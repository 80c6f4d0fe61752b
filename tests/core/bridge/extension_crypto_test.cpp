/*
 * Checks the cryptography between the app and a browser extension: sealing messages under a
 * session key, wrapping that key for the extension's X25519 public key, and the short code
 * computed for comparing both sides. Opening reports bad input as an empty result, whereas sealing
 * with a key of the wrong length throws. Each sealed message travels as two base64 texts, the
 * ciphertext and its nonce, and both are needed to open it.
 */
#include "core/bridge/extension_crypto.h"

#include <gtest/gtest.h>

#include "core/crypto/base64.h"
#include "core/crypto/encryption.h"
#include "core/crypto/key_wrap.h"
#include "core/errors.h"

namespace ostrel::bridge {
namespace {

// A key of the right length made of one repeated byte; different fill values give different keys.
Bytes key(std::uint8_t fill) { return Bytes(kSessionKeySize, fill); }

TEST(ExtensionCryptoTest, SealedJsonOpensOnlyUnderItsKeyAndUnaltered) {
  const json::object message{{"id", "7"}, {"op", "search"}, {"origin", "https://example.com"}};
  const SealedEnvelope sealed = sealJson(message, key(1));
  ASSERT_EQ(openJson(sealed.ct, sealed.n, key(1)), message);
  EXPECT_FALSE(openJson(sealed.ct, sealed.n, key(2)));

  // The text is decoded first so that exactly one bit of the ciphertext changes and the base64
  // stays valid. The refusal then comes from authentication and not from decoding.
  Bytes changed = *base64Decode(sealed.ct);
  changed[3] ^= 0x01;
  EXPECT_FALSE(openJson(base64Encode(changed), sealed.n, key(1)));
  EXPECT_FALSE(openJson(sealed.ct, base64Encode(Bytes(16, 0)), key(1))) << "a 16-byte nonce";
  EXPECT_FALSE(openJson("not base64!", sealed.n, key(1)));
  EXPECT_FALSE(openJson(base64Encode(Bytes(10, 0)), sealed.n, key(1))) << "shorter than the tag";
  EXPECT_FALSE(openJson(sealed.ct, sealed.n, Bytes(31, 1))) << "a short key";
}

TEST(ExtensionCryptoTest, TwoSealingsOfOneMessageDiffer) {
  const json::object message{{"op", "ping"}};
  // Same message and same key, so any difference comes from the nonce, which must be fresh for
  // each sealing: reusing one under the same key would break the protection.
  const SealedEnvelope a = sealJson(message, key(1));
  const SealedEnvelope b = sealJson(message, key(1));
  EXPECT_NE(a.n, b.n);
  EXPECT_NE(a.ct, b.ct);
  EXPECT_EQ(base64Decode(a.n)->size(), kSealNonceSize);
}

TEST(ExtensionCryptoTest, OnlyJsonObjectsOpenAsJson) {
  for (const std::string_view text : {"[1,2]", "42", "\"text\"", "{bad", "\xff\xfe"}) {
    const SealedEnvelope sealed = sealSession(asBytes(text), key(4));
    // The bytes do open under this key, so the refusal on the next line comes from the JSON step:
    // an array, two scalars, malformed text and invalid UTF-8.
    EXPECT_TRUE(openSession(sealed.ct, sealed.n, key(4))) << text;
    EXPECT_FALSE(openJson(sealed.ct, sealed.n, key(4))) << text;
  }
}

TEST(ExtensionCryptoTest, SealingRefusesAKeyOfAnotherLength) {
  try {
    // The length is checked before sealing, and the exception carries a fixed message.
    sealSession(asBytes("x"), Bytes(16, 0));
    FAIL() << "sealed under a 16-byte key";
  } catch (const ArgumentError& e) {
    EXPECT_EQ(e.message(), kBadSessionKeyMessage);
  }
}

TEST(ExtensionCryptoTest, PublicKeysAreChecked) {
  const X25519KeyPair pair = generateX25519KeyPair();
  EXPECT_EQ(decodeX25519PublicKey(base64Encode(pair.publicKey)), pair.publicKey);
  const Bytes kAllZero(32, 0);
  // The encoding is little-endian, so this is the coordinate 1. X25519 with such a low-order point
  // gives an all-zero secret whatever the private key is, so a correct length alone is not enough.
  Bytes one(32, 0);
  one[0] = 1;  // the point of order 1
  for (const std::string& text : {base64Encode(Bytes(31, 7)), base64Encode(Bytes(33, 7)), std::string("%%%"),
                                  base64Encode(kAllZero), base64Encode(one)})
    EXPECT_FALSE(decodeX25519PublicKey(text)) << text;
}

TEST(ExtensionCryptoTest, WrappedSessionKeyUnwrapsWithTheExtensionsPrivateKey) {
  const X25519KeyPair extension = generateX25519KeyPair();
  const Bytes session = key(9);
  const std::string wrapped = wrapSessionKeyForExtension(session, extension.publicKey);
  // The wrapped key is base64 around a JSON record. The record is taken apart by hand to pin its
  // fields, then unwrapped with the private key as the extension would do it.
  const std::optional<Bytes> jsonBytes = base64Decode(wrapped);
  ASSERT_TRUE(jsonBytes);
  const json::object record =
      parseJson(std::string_view(reinterpret_cast<const char*>(jsonBytes->data()), jsonBytes->size())).as_object();
  EXPECT_EQ(record.at("kem"), "x25519");
  EXPECT_EQ(record.at("suite"), 1);
  const SecureBytes unwrapped = kemUnwrap(extension.privateKey, KemWrapped::fromJson(record));
  EXPECT_EQ(Bytes(unwrapped.view().begin(), unwrapped.view().end()), session);
}

TEST(ExtensionCryptoTest, SasCodeIsTheDigestsFirstSixBytesInUpperCaseHex) {
  // SHA-256 of 32 bytes of 0x01 then 32 bytes of 0x02, worked out apart.
  const Bytes publicKey(32, 1);
  const Bytes serverNonce(32, 2);
  // The empty client nonce adds nothing to the hashed bytes, which leaves the public key followed
  // by the server nonce.
  const std::string code = computeSasFingerprint(publicKey, {}, serverNonce);
  EXPECT_EQ(code, "F8 18 AF D3 7A 6D");
  EXPECT_EQ(code, computeSasFingerprint(publicKey, Bytes{}, serverNonce));
  EXPECT_NE(code, computeSasFingerprint(publicKey, Bytes{0}, serverNonce)) << "the client nonce counts";
  // Six bytes make twelve digits and five spaces, 17 characters in all, with a space at indexes 2,
  // 5, 8, 11 and 14.
  for (std::size_t i = 0; i < code.size(); ++i) {
    if (i % 3 == 2)
      EXPECT_EQ(code[i], ' ');
    else
      EXPECT_TRUE(std::isxdigit(static_cast<unsigned char>(code[i])) && !std::islower(code[i])) << code;
  }
}

}  // namespace
}  // namespace ostrel::bridge
