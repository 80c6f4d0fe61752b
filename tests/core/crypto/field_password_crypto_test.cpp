/*
 * Exercises password sealing of short texts, where a sealed value carries its own salt and IV so
 * the password alone can open it. Some values come from the sealing functions and have salts of
 * their own, while others are assembled by hand around one fixed salt and IV. Keys cached by
 * keyFor fit only values that carry kSalt. Opening is tried both with the password and with a
 * known salt and key, and refusals are expected as empty results, whereas sealing with bad sizes
 * must throw.
 */
#include "core/crypto/field_password_crypto.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "core/crypto/base64.h"
#include "core/crypto/encryption.h"
#include "core/errors.h"
#include "tests/core/crypto/crypto_test_support.h"

namespace ostrel {
namespace {

using crypto_test::fromHex;

const Bytes kSalt = fromHex("00112233445566778899aabbccddeeff");
const Bytes kIv = fromHex("0f0e0d0c0b0a09080706050403020100");

Bytes bodyOf(const std::string& value) {
  EXPECT_TRUE(value.starts_with("ostrel:fp1:")) << value;
  // The prefix is 11 characters long, so substr(11) leaves just the base64 part.
  return *base64Decode(std::string_view(value).substr(11));
}

// A protected value built by hand from the documented layout, independent of
// the sealing code: prefix + base64(salt | IV | CBC ciphertext).
std::string handSealed(ByteView cipherText) {
  // The order fixes the offsets the tests slice at: salt in bytes 0 to 15, IV in 16 to 31,
  // ciphertext from 32 on.
  Bytes body(kSalt);
  body.insert(body.end(), kIv.begin(), kIv.end());
  body.insert(body.end(), cipherText.begin(), cipherText.end());
  return "ostrel:fp1:" + base64Encode(body);
}

// Each derivation costs 100000 PBKDF2 rounds, so the fixture keys are derived once.
const SecureBytes& keyFor(const std::string& password) {
  // Tests hold on to the returned reference. That works because inserting into a std::map leaves
  // references to existing elements valid.
  static std::map<std::string, SecureBytes> keys;
  auto it = keys.find(password);
  if (it == keys.end()) it = keys.emplace(password, passphraseToKey(password, base64Encode(kSalt))).first;
  return it->second;
}

TEST(FieldPasswordCryptoTest, SealsAndOpensWithThePassword) {
  const std::string value = encryptFieldValuePlain("correct horse · ключ", "pw");
  EXPECT_EQ(decryptFieldValueToPlain(value, "pw"), "correct horse · ключ");
  const auto unlocked = unlockFieldValue(value, "pw");
  ASSERT_TRUE(unlocked);
  EXPECT_EQ(unlocked->plainText, "correct horse · ключ");
  const Bytes body = bodyOf(value);
  // The unlock must report the salt found in the value itself, since the returned key belongs to
  // that salt alone.
  EXPECT_EQ(unlocked->salt, Bytes(body.begin(), body.begin() + 16));
  EXPECT_EQ(unlocked->key.size(), 32u);
}

TEST(FieldPasswordCryptoTest, OpensAValueBuiltFromTheDocumentedLayout) {
  // The key derives from the base64 TEXT of the salt, not from its raw bytes.
  const SecureBytes& key = keyFor("field password");
  const std::string value = handSealed(encryptBytesWithPadding(asBytes("s3cret"), key, kIv));
  EXPECT_EQ(decryptFieldValueToPlain(value, "field password"), "s3cret");
  // Same password and same round count, so the form of the salt is the only thing that can make
  // the two keys differ.
  const SecureBytes rawSaltKey = pbkdf2Sha256DerivedKey("field password", kSalt, 100000);
  EXPECT_FALSE(constantTimeEquals(rawSaltKey, key));
}

TEST(FieldPasswordCryptoTest, EmptyTextSealsToTheMinimumBody) {
  const std::string value = encryptFieldValuePlain("", "pw");
  // Padding adds at least one byte, so an empty text still takes a whole block: 16 salt + 16 IV +
  // 16 ciphertext = 48.
  EXPECT_EQ(bodyOf(value).size(), 48u);
  EXPECT_EQ(decryptFieldValueToPlain(value, "pw"), "");
}

TEST(FieldPasswordCryptoTest, SurroundingWhiteSpaceIsIgnored) {
  const SecureBytes& key = keyFor("pw");
  const std::string value = handSealed(encryptBytesWithPadding(asBytes("x"), key, kIv));
  EXPECT_EQ(decryptFieldValueToPlain("  " + value + " \n", "pw"), "x");
  EXPECT_EQ(tryDecryptFieldBlobWithKey("\t" + value + "  ", kSalt, key), "x");
}

TEST(FieldPasswordCryptoTest, TextsThatAreNotProtectedValuesGiveNothing) {
  const SecureBytes& key = keyFor("pw");
  // One byte below the 48-byte minimum body.
  const Bytes fortySeven(47, 0x41);
  // A body that opens under this key, so the cases with a changed prefix can be refused only
  // because of the prefix.
  const Bytes body48 = [&] {
    Bytes b(kSalt);
    b.insert(b.end(), kIv.begin(), kIv.end());
    const Bytes ct = encryptBytesWithPadding(asBytes(""), key, kIv);
    b.insert(b.end(), ct.begin(), ct.end());
    return b;
  }();
  const std::string cases[] = {
      "",
      "plain text",
      "ostrel:fp1:",
      "ostrel:fp1:not base64!",
      "ostrel:fp1:" + base64Encode(fortySeven),
      "ostrel:fp2:" + base64Encode(body48),
      "OSTREL:FP1:" + base64Encode(body48),
  };
  for (const std::string& value : cases) {
    EXPECT_FALSE(unlockFieldValue(value, "pw")) << value;
    EXPECT_FALSE(tryDecryptFieldBlobWithKey(value, kSalt, key)) << value;
  }
  // The same 48 bytes behind the right prefix do open.
  EXPECT_EQ(tryDecryptFieldBlobWithKey("ostrel:fp1:" + base64Encode(body48), kSalt, key), "");
}

TEST(FieldPasswordCryptoTest, WrongPasswordWithBadPaddingGivesNothing) {
  const std::string value = handSealed(encryptBytesWithPadding(asBytes("secret value"), keyFor("right"), kIv));
  // Shows that the value itself is good, so the refusals below come from the password. The fixed
  // salt and IV also make the wrong key's output the same in each run; with random ones, CBC
  // padding would now and then look valid by chance.
  ASSERT_EQ(decryptFieldValueToPlain(value, "right"), "secret value");
  EXPECT_FALSE(unlockFieldValue(value, "wrong"));
  EXPECT_FALSE(decryptFieldValueToPlain(value, "wrong"));
}

TEST(FieldPasswordCryptoTest, ValidPaddingButInvalidUtf8GivesNothing) {
  // One block whose padding is valid (a final 0x01) but whose text is not UTF-8.
  const SecureBytes& key = keyFor("pw");
  Bytes block(15, 0xff);
  block.push_back(0x01);
  const Bytes ct = encryptBytesWithPadding(block, key, kIv);
  // Padding a full 16-byte block adds a second one. Keeping only the first makes the hand-placed
  // 0x01 the final byte, so unpadding strips it and leaves fifteen 0xff bytes. A CBC block does
  // not depend on later blocks, so the cut is harmless.
  const std::string value = handSealed(ByteView(ct).first(16));
  EXPECT_FALSE(unlockFieldValue(value, "pw"));
  EXPECT_FALSE(tryDecryptFieldBlobWithKey(value, kSalt, key));
  // Overlong form of "/" and an encoded surrogate are refused too.
  for (const Bytes& bad : {fromHex("c0af"), fromHex("eda080"), fromHex("f4908080"), fromHex("e282")}) {
    // The other two inputs are f4908080, which would encode 0x110000, just past the last code
    // point 0x10ffff, and e282, a three-byte sequence missing its last byte.
    const std::string v = handSealed(encryptBytesWithPadding(bad, key, kIv));
    EXPECT_FALSE(tryDecryptFieldBlobWithKey(v, kSalt, key)) << crypto_test::toHex(bad);
  }
}

TEST(FieldPasswordCryptoTest, TwoSealingsOfTheSameTextDiffer) {
  const std::string a = encryptFieldValuePlain("same", "pw");
  const std::string b = encryptFieldValuePlain("same", "pw");
  EXPECT_NE(a, b);
  const Bytes bodyA = bodyOf(a), bodyB = bodyOf(b);
  // Salt and IV are compared separately, because the whole values would differ even if only one of
  // them were fresh.
  EXPECT_NE(Bytes(bodyA.begin(), bodyA.begin() + 16), Bytes(bodyB.begin(), bodyB.begin() + 16)) << "salt";
  EXPECT_NE(Bytes(bodyA.begin() + 16, bodyA.begin() + 32), Bytes(bodyB.begin() + 16, bodyB.begin() + 32)) << "IV";
}

TEST(FieldPasswordCryptoTest, ResealingWithTheUnlockKeepsTheSaltAndTheKey) {
  const std::string original = encryptFieldValuePlain("old", "pw");
  const auto unlocked = unlockFieldValue(original, "pw");
  ASSERT_TRUE(unlocked);
  // Reusing the key avoids another derivation, but the salt must travel with it, or the password
  // would later derive a different key.
  const std::string edited = encryptFieldPlainWithKey("new", unlocked->salt, unlocked->key);
  EXPECT_NE(edited, original);
  const Bytes editedBody = bodyOf(edited);
  EXPECT_EQ(Bytes(editedBody.begin(), editedBody.begin() + 16), unlocked->salt);
  EXPECT_EQ(tryDecryptFieldBlobWithKey(edited, unlocked->salt, unlocked->key), "new");
  EXPECT_EQ(decryptFieldValueToPlain(edited, "pw"), "new");
}

TEST(FieldPasswordCryptoTest, KnownKeyWithAnotherSaltGivesNothingEvenWhenTheKeyWouldFit) {
  // Sealed with kSalt and key; asked with another salt but the same key, which
  // would decrypt fine: the salt check alone must refuse.
  const SecureBytes& key = keyFor("pw");
  const std::string value = encryptFieldPlainWithKey("text", kSalt, key);
  ASSERT_EQ(tryDecryptFieldBlobWithKey(value, kSalt, key), "text");
  Bytes otherSalt = kSalt;
  otherSalt[15] ^= 1;
  EXPECT_FALSE(tryDecryptFieldBlobWithKey(value, otherSalt, key));
  // A true prefix of the right salt, so a comparison that stops at the shorter length would
  // wrongly accept it.
  EXPECT_FALSE(tryDecryptFieldBlobWithKey(value, ByteView(kSalt).first(15), key));
  // 16 bytes is a legal AES key length in general, so the refusal has to come from requiring 32.
  EXPECT_FALSE(tryDecryptFieldBlobWithKey(value, kSalt, ByteView(key).first(16))) << "short key";
}

TEST(FieldPasswordCryptoTest, SealingWithAWrongSizedSaltOrKeyFails) {
  const SecureBytes& key = keyFor("pw");
  // Both sizes are one byte short. A 15-byte salt would shift the IV and ciphertext away from the
  // offsets a reader uses.
  EXPECT_THROW(encryptFieldPlainWithKey("t", ByteView(kSalt).first(15), key), ArgumentError);
  EXPECT_THROW(encryptFieldPlainWithKey("t", kSalt, ByteView(key).first(31)), ArgumentError);
}

}  // namespace
}  // namespace ostrel
