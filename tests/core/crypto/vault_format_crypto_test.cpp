/*
 * Pins the byte layouts and the exact error texts of the vault, attachment and key-file formats.
 * Many tests seal with the library and then take the bytes apart by hand at fixed offsets, so that
 * a mistake shared by writer and reader still shows. Failures are compared as text through
 * outcomeOf, which turns each kind of exception into one string. The parameterized suite at the
 * end runs a table of readers over truncated, bit-flipped, foreign and lengthened input; small
 * model functions compute the expected message from the damaged bytes themselves.
 */
#include "core/crypto/vault_format_crypto.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "core/errors.h"
#include "tests/core/crypto/crypto_test_support.h"

namespace ostrel {
namespace {

using crypto_test::bytesOf;
using crypto_test::fromHex;
using crypto_test::toHex;

// Tiny costs keep the key-file tests fast; the format does not care.
constexpr Argon2idParams kTinyCosts{8, 1, 1};
// The tests expect this one text for a wrong key or password, for changed bytes and for password
// files whose stored costs are out of range, so a caller cannot tell these cases apart.
const std::string kAuthFailed = "authentication failed";

// Copies the viewed bytes into a container that EXPECT_EQ can compare by content.
Bytes toBytes(ByteView view) { return Bytes(view.begin(), view.end()); }

// What a reader raised, as one comparable text: the format message, the
// authentication message, "argument <name>: <message>", or "ok".
std::string outcomeOf(const std::function<void()>& call) {
  // Handlers are tried in order, so the one for std::exception has to stay last or it would take
  // the derived types before their own handlers. Its "unexpected: " prefix makes an unplanned
  // exception type fail the comparison, and sealCheckOutcome uses it on purpose for its
  // std::runtime_error.
  try {
    call();
    return "ok";
  } catch (const AuthenticationError& e) {
    return e.what();
  } catch (const FormatError& e) {
    return e.what();
  } catch (const ArgumentError& e) {
    return "argument " + e.name() + ": " + e.message();
  } catch (const std::exception& e) {
    return std::string("unexpected: ") + e.what();
  }
}

// Pads to four digits, so suite 2 gives 0x0002. A 16-bit id never needs more than four, which with
// the terminator fits the buffer.
std::string suiteMessage(std::uint16_t id) {
  char hex[8];
  std::snprintf(hex, sizeof hex, "%04x", static_cast<unsigned>(id));
  return std::string("unknown vault algorithm suite 0x") + hex;
}

// Overwrites four bytes in place, most significant first: 200000 is 0x00030D40 and is written as
// 00 03 0d 40. Nothing is checked or grown, so offset + 4 must not exceed the size.
void putU32Be(Bytes& bytes, std::size_t offset, std::uint32_t v) {
  bytes[offset] = static_cast<std::uint8_t>(v >> 24);
  bytes[offset + 1] = static_cast<std::uint8_t>(v >> 16);
  bytes[offset + 2] = static_cast<std::uint8_t>(v >> 8);
  bytes[offset + 3] = static_cast<std::uint8_t>(v);
}

// The views are read only during the call, which is why callers may pass temporaries such as
// Bytes(16, 0x11) in the braces: those live until the full expression ends.
Bytes concat(std::initializer_list<ByteView> parts) {
  Bytes out;
  for (ByteView p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Key files written here by hand from the documented layout, independently of
// the builders, so a builder and reader that agree on a wrong layout are caught.
Bytes handMadePasswordKeyFileV3(const Argon2idParams& costs, std::uint8_t storedParallelism, ByteView plaintext,
                                std::string_view password) {
  // Magic 0..7, suite 8..9, salt 10..25, memory 26..29, iterations 30..33 and lanes at 34 make a
  // 35-byte header. The nine zero bytes reserve the room for the costs filled in below.
  Bytes header = concat({kVaultKeyPasswordMagicV3, Bytes{0x00, 0x01}, Bytes(16, 0x11), Bytes(9, 0)});
  putU32Be(header, 26, costs.memoryKiB);
  putU32Be(header, 30, costs.iterations);
  // The stored lane count is a separate argument from the one used for deriving; the two must
  // agree for the file to open.
  header[34] = storedParallelism;
  const Bytes nonce(12, 0x22);
  const SecureBytes key =
      argon2idDerivedKey(password, Bytes(16, 0x11), costs.memoryKiB, costs.iterations, costs.parallelism);
  // The whole header is the associated data, so each field has to be in place before this call.
  // With 48 bytes of plaintext the file is 35 + 12 + 48 + 16 = 111 bytes.
  return concat({header, nonce, aesGcmEncrypt(key, nonce, plaintext, header)});
}

Bytes handMadePasswordKeyFileV2(std::uint32_t iterations, ByteView plaintext, std::string_view password) {
  // Magic 0..7, salt 8..23 and the iteration count 24..27 make a 28-byte header with no suite
  // field.
  Bytes header = concat({kVaultKeyPasswordMagicV2, Bytes(16, 0x33), Bytes(4, 0)});
  putU32Be(header, 24, iterations);
  const Bytes nonce(12, 0x44);
  const SecureBytes key = pbkdf2Sha256DerivedKey(password, Bytes(16, 0x33), iterations);
  // Only the magic is associated data in this version. A changed salt or iteration count is still
  // noticed, because it leads to a different derived key and the tag then fails.
  return concat({header, nonce, aesGcmEncrypt(key, nonce, plaintext, kVaultKeyPasswordMagicV2)});
}

// A changed cost field that stays in range makes the reader derive with it;
// tests skip the few flips that would ask for tens of MiB, which prove nothing more.
bool costlyPasswordKeyFileV3(ByteView bytes) {
  // The lane count is the byte at 34, so a shorter input has no complete set of costs to judge and
  // is not skipped.
  if (bytes.size() < 35) return false;
  const Argon2idParams stored{readU32Be(bytes, 26), readU32Be(bytes, 30), bytes[34]};
  // The bounds are tested first because refused costs are never derived with, so such flips stay
  // cheap and are kept. From the tiny costs, a flip that raises memory from 8 to 40 KiB is run,
  // while one that raises it to 4104 KiB passes 4096 and is skipped.
  return argon2idParamsInBounds(stored) && stored.memoryKiB * stored.iterations > 4096;
}

// GoogleTest builds a new fixture object for each test, so keys and plaintext are fresh random
// values every time and no test can lean on another's. otherKey_ stands for a well-formed but
// wrong key.
class VaultFormat : public ::testing::Test {
 protected:
  const Bytes key_ = generateRandomBytes(32);
  const Bytes otherKey_ = generateRandomBytes(32);
  const SecureBytes plaintext48_ = masterKeyWithMarker(generateRandomBytes(32));
};

// ---------------------------------------------------------------------------
// Constants

TEST_F(VaultFormat, MagicsAndMarkerHaveTheirFixedBytes) {
  // Compared with literals because writer and reader share these constants: a changed magic would
  // still pass every round trip, yet files already written would no longer be recognized.
  const std::pair<const Magic8*, const char*> magics[] = {
      {&kVaultBlobMagicV3, "OTLVLT03"},         {&kVaultBlobMagicV2, "OTLVLT02"},
      {&kVaultAttachmentMagicV3, "OTLFIL03"},   {&kVaultAttachmentMagicV2, "OTLFIL02"},
      {&kVaultKeyPasswordMagicV3, "OTLKEYP3"},  {&kVaultKeyPasswordMagicV2, "OTLKEYP2"},
      {&kVaultKeyLocalAuthMagicV3, "OTLKEYL3"}, {&kVaultKeyLocalAuthMagicV2, "OTLKEYL2"},
  };
  for (auto [magic, text] : magics) EXPECT_EQ(toBytes(*magic), bytesOf(text)) << text;
  EXPECT_EQ(toHex(kVaultKeyFileMarker), "4f737472656c5661756c744b65795631");
}

TEST_F(VaultFormat, KeyFilePlaintextIsMasterKeyThenMarker) {
  const Bytes master = generateRandomBytes(32);
  const SecureBytes plain = masterKeyWithMarker(master);
  ASSERT_EQ(plain.size(), 48u);
  EXPECT_EQ(toBytes(plain.view().first(32)), master);
  EXPECT_EQ(toHex(plain.view().subspan(32)), toHex(kVaultKeyFileMarker));
  EXPECT_TRUE(markerValid(plain));
  EXPECT_EQ(outcomeOf([] { masterKeyWithMarker(Bytes(31)); }), "argument masterKey: must be 32 bytes");
}

TEST_F(VaultFormat, MarkerCheckNeedsExactly48BytesEndingInTheMarker) {
  Bytes good = toBytes(plaintext48_);
  EXPECT_TRUE(markerValid(good));
  Bytes longer = good;
  longer.push_back(0);
  EXPECT_FALSE(markerValid(longer));
  EXPECT_FALSE(markerValid(ByteView(good).first(47)));
  EXPECT_FALSE(markerValid({}));
  // Changes each of the 16 marker bytes in turn, so a comparison that stopped early or skipped a
  // byte would be caught.
  for (std::size_t i = 32; i < 48; ++i) {
    Bytes bad = good;
    bad[i] ^= 0x20;
    EXPECT_FALSE(markerValid(bad)) << i;
  }
}

TEST_F(VaultFormat, SuiteOneIsTheOnlyKnownSuite) {
  EXPECT_EQ(requireKnownSuite(1), VaultSuite::v30Classical);
  // 0x0100 is suite 1 with its two bytes swapped, and must be refused like any other id.
  for (std::uint16_t id : {0, 2, 0x0100, 0xabcd, 0xffff}) {
    EXPECT_EQ(outcomeOf([id] { requireKnownSuite(id); }), suiteMessage(id));
  }
  EXPECT_EQ(suiteMessage(0xabcd), "unknown vault algorithm suite 0xabcd");
}

TEST_F(VaultFormat, MagicAndBigEndianReads) {
  EXPECT_TRUE(startsWithMagic(bytesOf("OTLVLT03 and more"), kVaultBlobMagicV3));
  EXPECT_FALSE(startsWithMagic(bytesOf("OTLVLT0"), kVaultBlobMagicV3));
  // The expected magic has to be 8 bytes as well: a 7-byte one gives false although the input does
  // begin with it.
  EXPECT_FALSE(startsWithMagic(bytesOf("OTLVLT03"), bytesOf("OTLVLT0")));
  EXPECT_EQ(readU32Be(Bytes{0x00, 0x03, 0x0D, 0x40}, 0), 200000u);
  // Starts at an odd offset and has the top bit set, so a reader that sign-extended or assumed
  // offset 0 would give another number.
  EXPECT_EQ(readU32Be(Bytes{9, 0xff, 0xff, 0xff, 0xfe}, 1), 0xfffffffeu);
  EXPECT_THROW(readU32Be(Bytes{1, 2, 3}, 0), FormatError);
  EXPECT_THROW(readU32Be(Bytes{1, 2, 3, 4}, 1), FormatError);
  // An offset past the end is its own case: a check written as size - offset < 4 would wrap around
  // for 4 - 99 and let the read through.
  EXPECT_THROW(readU32Be(Bytes{1, 2, 3, 4}, 99), FormatError);
}

// ---------------------------------------------------------------------------
// Envelopes

TEST_F(VaultFormat, EmptyPlaintextSealsTo38BytesAndOpensBack) {
  // With no text, the size is pure overhead: 8 magic + 2 suite + 12 nonce + 16 tag = 38. Version
  // two has no suite field, hence 36 below.
  const Bytes sealed = sealOstrelVaultV3(kVaultBlobMagicV3, {}, key_);
  ASSERT_EQ(sealed.size(), 38u);
  EXPECT_EQ(toHex(ByteView(sealed).first(10)), toHex(bytesOf("OTLVLT03")) + "0001");
  EXPECT_TRUE(openOstrelVaultV3(sealed, kVaultBlobMagicV3, key_).empty());
  const Bytes sealedV2 = sealOstrelVaultAesGcm(kVaultBlobMagicV2, {}, key_);
  ASSERT_EQ(sealedV2.size(), 36u);
  EXPECT_TRUE(openOstrelVaultAesGcm(sealedV2, kVaultBlobMagicV2, key_).empty());
}

TEST_F(VaultFormat, EnvelopesFollowTheDocumentedLayout) {
  const Bytes pt = bytesOf("{\"items\":[]}");
  const Bytes v3 = sealOstrelVaultV3(kVaultAttachmentMagicV3, pt, key_);
  ASSERT_EQ(v3.size(), pt.size() + 38);
  // Decrypt by hand: nonce at 10..21, header 0..9 as associated data.
  const SecureBytes byHand =
      aesGcmDecrypt(key_, ByteView(v3).subspan(10, 12), ByteView(v3).subspan(22), ByteView(v3).first(10));
  EXPECT_EQ(toBytes(byHand), pt);

  // In version two the nonce lies at 8..19, text and tag start at 20, and the 8-byte magic alone
  // is associated data. The magic used here is none of the vault constants, which shows that the
  // sealer takes any 8 bytes.
  const Bytes v2 = sealOstrelVaultAesGcm(bytesOf("OTLRGT01"), pt, key_);
  ASSERT_EQ(v2.size(), pt.size() + 36);
  const SecureBytes byHandV2 =
      aesGcmDecrypt(key_, ByteView(v2).subspan(8, 12), ByteView(v2).subspan(20), ByteView(v2).first(8));
  EXPECT_EQ(toBytes(byHandV2), pt);
}

TEST_F(VaultFormat, EverySealUsesAFreshNonce) {
  const Bytes pt = bytesOf("same text");
  const Bytes a = sealOstrelVaultV3(kVaultBlobMagicV3, pt, key_);
  const Bytes b = sealOstrelVaultV3(kVaultBlobMagicV3, pt, key_);
  // Bytes 10..21 are the nonce. AES-GCM loses both secrecy and authenticity when a nonce repeats
  // under one key, so two seals of equal text must differ here.
  EXPECT_NE(toHex(ByteView(a).subspan(10, 12)), toHex(ByteView(b).subspan(10, 12)));
  EXPECT_NE(a, b);
}

TEST_F(VaultFormat, SuiteTwoIsRefusedBeforeAnyDecryption) {
  Bytes sealed = sealOstrelVaultV3(kVaultBlobMagicV3, bytesOf("doc"), key_);
  // Only the suite id at 8..9 changes. The magic and the length stay valid, so the reader gets as
  // far as the suite check.
  sealed[8] = 0x00;
  sealed[9] = 0x02;
  // The wrong key would give an authentication error if decryption ran first.
  EXPECT_EQ(outcomeOf([&] { openOstrelVaultV3(sealed, kVaultBlobMagicV3, otherKey_); }),
            "unknown vault algorithm suite 0x0002");
  EXPECT_EQ(outcomeOf([&] { decryptVaultMainBlobBytes(sealed, otherKey_); }), "unknown vault algorithm suite 0x0002");
}

TEST_F(VaultFormat, ShortInputsWithTheRightMagicAreInvalidEnvelopes) {
  Bytes v3 = bytesOf("OTLVLT03");
  // One byte below the 38-byte minimum. The zero fill also makes the suite id 0, so the expected
  // message shows that the length is checked before the suite.
  v3.resize(37, 0);
  EXPECT_EQ(outcomeOf([&] { openOstrelVaultV3(v3, kVaultBlobMagicV3, key_); }), "invalid v3 envelope");
  Bytes v2 = bytesOf("OTLVLT02");
  v2.resize(35, 0);
  EXPECT_EQ(outcomeOf([&] { openOstrelVaultAesGcm(v2, kVaultBlobMagicV2, key_); }), "invalid v2 envelope");
}

TEST_F(VaultFormat, AVersionTwoEnvelopeIsInvalidForTheVersionThreeReaderAndTheReverse) {
  const Bytes pt = generateRandomBytes(40);
  const Bytes v3 = sealOstrelVaultV3(kVaultBlobMagicV3, pt, key_);
  const Bytes v2 = sealOstrelVaultAesGcm(kVaultBlobMagicV2, pt, key_);
  // Even under its own magic, the v3 reader takes nonce bytes 8..9 as a suite id and never decrypts the v2 layout.
  const std::uint16_t nonceAsSuite = static_cast<std::uint16_t>(v2[8] << 8 | v2[9]);
  EXPECT_EQ(outcomeOf([&] { openOstrelVaultV3(v2, kVaultBlobMagicV2, key_); }),
            nonceAsSuite == 1 ? kAuthFailed : suiteMessage(nonceAsSuite));
  EXPECT_EQ(outcomeOf([&] { openOstrelVaultV3(v2, kVaultBlobMagicV3, key_); }), "invalid v3 envelope");
  EXPECT_EQ(outcomeOf([&] { openOstrelVaultAesGcm(v3, kVaultBlobMagicV2, key_); }), "invalid v2 envelope");
  // Given the matching magic, the version-two reader takes the suite id and ten nonce bytes as its
  // nonce and authenticates the magic alone, so the tag cannot match.
  EXPECT_EQ(outcomeOf([&] { openOstrelVaultAesGcm(v3, kVaultBlobMagicV3, key_); }), kAuthFailed);
}

TEST_F(VaultFormat, ArgumentsOfTheWrongSizeAreNamed) {
  const Bytes seven = bytesOf("OTLVLT0"), nine = bytesOf("OTLVLT033");
  const Bytes shortKey(31), longKey(33);
  const Bytes someV2 = sealOstrelVaultAesGcm(kVaultBlobMagicV2, {}, key_);
  const Bytes someV3 = sealOstrelVaultV3(kVaultBlobMagicV3, {}, key_);
  // The expected text includes the parameter name, which makes those names part of what is tested.
  // LocalAuthOpenKey passes an envelope with the vault magic as well as a short key and still
  // expects the key error, so key size has to be checked before the magic. The lambdas capture the
  // locals by reference and run only inside this test.
  const struct {
    const char* name;
    std::function<void()> call;
    std::string expected;
  } cases[] = {
      {"SealV3MagicShort", [&] { sealOstrelVaultV3(seven, {}, key_); }, "argument magic8: must be 8 bytes"},
      {"SealV3MagicLong", [&] { sealOstrelVaultV3(nine, {}, key_); }, "argument magic8: must be 8 bytes"},
      {"SealV2MagicShort", [&] { sealOstrelVaultAesGcm(seven, {}, key_); }, "argument magic8: must be 8 bytes"},
      {"OpenV2MagicLong", [&] { openOstrelVaultAesGcm(someV2, nine, key_); },
       "argument expectedMagic8: must be 8 bytes"},
      {"SealV3Key", [&] { sealOstrelVaultV3(kVaultBlobMagicV3, {}, shortKey); },
       "argument aes256Key: must be 32 bytes"},
      {"OpenV3Key", [&] { openOstrelVaultV3(someV3, kVaultBlobMagicV3, longKey); },
       "argument aes256Key: must be 32 bytes"},
      {"SealV2Key", [&] { sealOstrelVaultAesGcm(kVaultBlobMagicV2, {}, {}); }, "argument aes256Key: must be 32 bytes"},
      {"OpenV2Key", [&] { openOstrelVaultAesGcm(someV2, kVaultBlobMagicV2, shortKey); },
       "argument aes256Key: must be 32 bytes"},
      {"BlobKey", [&] { decryptVaultMainBlobBytes(someV3, shortKey); }, "argument aes256Key: must be 32 bytes"},
      {"AttachmentSealKey", [&] { encryptVaultAttachmentBytesV3({}, longKey); },
       "argument aes256Key: must be 32 bytes"},
      {"LocalAuthBuildKey", [&] { buildLocalAuthKeyFileV3(shortKey, plaintext48_); },
       "argument aes256Key: must be 32 bytes"},
      {"LocalAuthOpenKey", [&] { openLocalAuthKeyFileV3(someV3, shortKey); }, "argument aes256Key: must be 32 bytes"},
      {"PasswordV3Plaintext47", [&] { buildPasswordKeyFileV3(kTinyCosts, Bytes(47), "pw"); },
       "argument masterKeyWithMarker48: must be 48"},
      {"PasswordV2Plaintext49", [&] { buildPasswordKeyFileV2(Bytes(49), "pw"); },
       "argument masterKeyWithMarker48: must be 48"},
      {"LocalAuthPlaintext32", [&] { buildLocalAuthKeyFileV3(key_, Bytes(32)); },
       "argument masterKeyWithMarker48: must be 48"},
  };
  for (const auto& c : cases) EXPECT_EQ(outcomeOf(c.call), c.expected) << c.name;
}

// ---------------------------------------------------------------------------
// Vault file and attached files

TEST_F(VaultFormat, VaultFileReaderTakesBothVersionsByMagic) {
  const Bytes doc = bytesOf("{\"name\":\"Personal\"}");
  const Bytes v3 = encryptVaultMainBlobBytesV3(doc, key_);
  EXPECT_TRUE(startsWithMagic(v3, kVaultBlobMagicV3));
  EXPECT_EQ(toBytes(decryptVaultMainBlobBytes(v3, key_)), doc);
  const Bytes v2 = sealOstrelVaultAesGcm(kVaultBlobMagicV2, doc, key_);
  EXPECT_EQ(toBytes(decryptVaultMainBlobBytes(v2, key_)), doc);
  EXPECT_EQ(vaultBlobFormatVersion(v3), 3);
  EXPECT_EQ(vaultBlobFormatVersion(v2), 2);

  // Sealed correctly and under the same key, but with the attachment magic. The vault reader has
  // to refuse it by kind, before decryption has any say.
  const Bytes attachment = encryptVaultAttachmentBytesV3(doc, key_);
  EXPECT_EQ(outcomeOf([&] { decryptVaultMainBlobBytes(attachment, key_); }), "vault blob is not a recognized format");
  EXPECT_EQ(outcomeOf([&] { decryptVaultMainBlobBytes({}, key_); }), "vault blob is not a recognized format");
  EXPECT_EQ(vaultBlobFormatVersion(attachment), std::nullopt);
}

TEST_F(VaultFormat, FormatVersionOfShortInputsIsNone) {
  EXPECT_EQ(vaultBlobFormatVersion(bytesOf("OTLVLT0")), std::nullopt);
  EXPECT_EQ(vaultBlobFormatVersion({}), std::nullopt);
  // The version is read from the 8 magic bytes alone. A bare magic reports 3 although it is far
  // too short to open, so a version is no sign that the file is intact.
  EXPECT_EQ(vaultBlobFormatVersion(bytesOf("OTLVLT03")), 3);
  EXPECT_EQ(vaultBlobFormatVersion(bytesOf("OTLVLT02")), 2);
  EXPECT_EQ(vaultBlobFormatVersion(bytesOf("OTLVLT04")), std::nullopt);
}

TEST_F(VaultFormat, AttachmentReaderTakesBothVersionsByMagic) {
  const Bytes raw = generateRandomBytes(5000);
  EXPECT_EQ(toBytes(decryptVaultAttachmentBytes(encryptVaultAttachmentBytesV3(raw, key_), key_)), raw);
  EXPECT_EQ(toBytes(decryptVaultAttachmentBytes(sealOstrelVaultAesGcm(kVaultAttachmentMagicV2, raw, key_), key_)), raw);
  // The reverse of the vault reader's case: one key serves both kinds of file, and the magic keeps
  // a vault file from being opened as an attachment.
  const Bytes blob = encryptVaultMainBlobBytesV3(raw, key_);
  EXPECT_EQ(outcomeOf([&] { decryptVaultAttachmentBytes(blob, key_); }), "attachment is not a recognized format");
  EXPECT_EQ(outcomeOf([&] { decryptVaultAttachmentBytes(encryptVaultAttachmentBytesV3(raw, key_), otherKey_); }),
            kAuthFailed);
}

TEST_F(VaultFormat, LargeDocumentRoundTrips) {
  // The 7 extra bytes leave a partial AES block at the end, and the fill below changes from byte
  // to byte, so lost or shifted blocks would show.
  Bytes doc(3 * 1024 * 1024 + 7);
  for (std::size_t i = 0; i < doc.size(); ++i) doc[i] = static_cast<std::uint8_t>(i * 31 + 7);
  const Bytes sealed = encryptVaultMainBlobBytesV3(doc, key_);
  ASSERT_EQ(sealed.size(), doc.size() + 38);
  const SecureBytes opened = decryptVaultMainBlobBytes(sealed, key_);
  EXPECT_TRUE(constantTimeEquals(opened, doc));
}

TEST_F(VaultFormat, InPlaceReaderLeavesThePlaintextInsideTheEnvelopeOfEitherVersion) {
  Bytes doc(1024 * 1024 + 3);
  for (std::size_t i = 0; i < doc.size(); ++i) doc[i] = static_cast<std::uint8_t>(i * 13 + 1);
  struct Case {
    Bytes sealed;
    std::size_t textOffset;
  };
  // Each case is copied into a variable of its own because the reader overwrites the envelope it
  // is given. The text starts at 22 in version three (8 + 2 + 12) and at 20 in version two (8 +
  // 12).
  for (Case c : {Case{encryptVaultMainBlobBytesV3(doc, key_), 22},
                 Case{sealOstrelVaultAesGcm(kVaultBlobMagicV2, doc, key_), 20}}) {
    const std::span<std::uint8_t> text = decryptVaultMainBlobInPlace(c.sealed, key_);
    // The result is a view into the caller's envelope, not a copy, so it is valid only while that
    // buffer lives and is not reallocated.
    EXPECT_EQ(text.data(), c.sealed.data() + c.textOffset);
    EXPECT_EQ(toBytes(text), doc);
  }
}

TEST_F(VaultFormat, InPlaceSealGivesAVersionThreeVaultFile) {
  const Bytes doc = bytesOf("{\"items\":[]}");
  for (const Bytes& text : {Bytes{}, doc}) {
    // The caller must lay out 22 bytes for the head, then the text, then 16 bytes for the tag. The
    // 0xee filler would make the reopening fail if the sealer left part of either area unwritten.
    // Empty text gives exactly the 38 bytes that are just enough; 37 are refused below.
    Bytes envelope(22, 0xee);
    envelope.insert(envelope.end(), text.begin(), text.end());
    envelope.resize(envelope.size() + 16, 0xee);
    sealVaultMainBlobV3InPlace(envelope, key_);
    EXPECT_TRUE(startsWithMagic(envelope, kVaultBlobMagicV3));
    EXPECT_EQ(toBytes(decryptVaultMainBlobBytes(envelope, key_)), text);
  }
  Bytes tooShort(37);
  EXPECT_EQ(outcomeOf([&] { sealVaultMainBlobV3InPlace(tooShort, key_); }),
            "argument envelope: must hold the envelope's 38 bytes");
}

TEST_F(VaultFormat, SealingPieceByPieceGivesTheWholeSealsBytesWhereverThePiecesAreCut) {
  Bytes doc(1000);
  for (std::size_t i = 0; i < doc.size(); ++i) doc[i] = static_cast<std::uint8_t>(i * 7 + 3);
  // Cuts inside and at the edges of AES blocks, and empty pieces.
  const std::vector<std::vector<std::size_t>> cutSets{{}, {0}, {1}, {15, 16, 17}, {16, 16, 32}, {500, 999}, {1000}};
  // Cuts are absolute, ascending offsets into the document. {15, 16, 17} makes pieces of 15, 1, 1
  // and 983 bytes; {16, 16, 32} has an empty piece in the middle, {0} an empty first one and
  // {1000} an empty last one.
  for (const auto& cuts : cutSets) {
    Bytes envelope(22, 0xee);
    envelope.insert(envelope.end(), doc.begin(), doc.end());
    envelope.resize(envelope.size() + 16, 0xee);
    // Taken only after the last resize, since growing the vector may move its storage and leave
    // the span dangling.
    const std::span<std::uint8_t> all(envelope);
    // The order of calls matters: the constructor fills the 22-byte head, the pieces are then
    // encrypted in place in document order, and finish writes the tag once the last piece is in.
    VaultBlobV3Sealer sealer(all.first(22), key_);
    std::size_t from = 0;
    for (const std::size_t cut : cuts) {
      sealer.seal(all.subspan(22 + from, cut - from));
      from = cut;
    }
    sealer.seal(all.subspan(22 + from, doc.size() - from));
    sealer.finish(all.last(16));
    EXPECT_EQ(toBytes(decryptVaultMainBlobBytes(envelope, key_)), doc) << cuts.size() << " cuts";
    // The same bytes as one seal with that nonce.
    const Bytes whole = aesGcmEncrypt(key_, all.subspan(10, 12), doc, all.first(10));
    // From offset 22 on lie the ciphertext and then the tag, the order in which aesGcmEncrypt
    // returns them, so one comparison covers both.
    EXPECT_EQ(toHex(all.subspan(22)), toHex(whole)) << cuts.size() << " cuts";
  }
  Bytes head(21);
  EXPECT_EQ(outcomeOf([&] { VaultBlobV3Sealer sealer(head, key_); }),
            "argument envelope: must start with the envelope's 22 bytes");
}

TEST_F(VaultFormat, InPlaceReaderWipesWhatItDecryptedWhenTheTagFails) {
  // No plaintext byte is zero, so 4096 zeros afterwards can only come from wiping. Ciphertext left
  // as it was would hold about 16 zeros by chance.
  const Bytes doc(4096, 'x');
  Bytes sealed = encryptVaultMainBlobBytesV3(doc, key_);
  sealed.back() ^= 1;
  EXPECT_EQ(outcomeOf([&] { decryptVaultMainBlobInPlace(sealed, key_); }), kAuthFailed);
  // No unauthenticated plaintext stays behind in the caller's buffer.
  EXPECT_EQ(std::count(sealed.begin() + 22, sealed.end() - 16, 0), 4096);
}

// ---------------------------------------------------------------------------
// Password key files

TEST_F(VaultFormat, PasswordKeyFileV3HasItsLayoutAndAlwaysOneLane) {
  // Asks for two lanes on purpose: the builder is expected to store 1 at byte 34 and to derive
  // with one lane as well, which the derivation by hand below confirms.
  const Bytes file = buildPasswordKeyFileV3({16, 2, 2}, plaintext48_, "hunter2");
  ASSERT_EQ(file.size(), 111u);
  EXPECT_TRUE(startsWithMagic(file, kVaultKeyPasswordMagicV3));
  EXPECT_EQ(toHex(ByteView(file).subspan(8, 2)), "0001");
  EXPECT_EQ(readU32Be(file, 26), 16u);
  EXPECT_EQ(readU32Be(file, 30), 2u);
  EXPECT_EQ(file[34], 1);
  // Derive and decrypt by hand from the stored fields.
  const SecureBytes key = argon2idDerivedKey("hunter2", ByteView(file).subspan(10, 16), 16, 2, 1);
  const SecureBytes byHand =
      aesGcmDecrypt(key, ByteView(file).subspan(35, 12), ByteView(file).subspan(47), ByteView(file).first(35));
  EXPECT_TRUE(constantTimeEquals(byHand, plaintext48_));
  EXPECT_TRUE(constantTimeEquals(openPasswordKeyFileV3(file, "hunter2"), plaintext48_));
  EXPECT_EQ(outcomeOf([&] { openPasswordKeyFileV3(file, "hunter3"); }), kAuthFailed);
  EXPECT_NE(buildPasswordKeyFileV3(kTinyCosts, plaintext48_, "hunter2"), file);
}

TEST_F(VaultFormat, PasswordKeyFileOpensWithItsStoredCostsWhateverTheWriteCosts) {
  // The write costs are shared by the whole process, so the old ones are put back at the end. The
  // check in between is an EXPECT because a failing ASSERT would return early and leave the
  // changed costs to later tests.
  const Argon2idParams saved = vaultArgon2idWriteParams();
  setVaultArgon2idWriteParams({65536, 3, 1});
  // Memory and iterations both differ from the write costs just set. A reader that derived with
  // those instead of the stored ones would get another key and fail the tag.
  const Bytes file = handMadePasswordKeyFileV3({16384, 4, 1}, 1, plaintext48_, "low memory");
  EXPECT_TRUE(constantTimeEquals(openPasswordKeyFileV3(file, "low memory"), plaintext48_));
  setVaultArgon2idWriteParams(saved);
}

TEST_F(VaultFormat, PasswordKeyFileUsesTheStoredLaneCount) {
  // Written by hand because the builder stores one lane only. Four lanes need at least 4 * 8 = 32
  // KiB, so these are the smallest costs that fit.
  const Bytes file = handMadePasswordKeyFileV3({32, 1, 4}, 4, plaintext48_, "lanes");
  EXPECT_TRUE(constantTimeEquals(openPasswordKeyFileV3(file, "lanes"), plaintext48_));
}

TEST_F(VaultFormat, PasswordsAreUsedAsTheirUtf8Bytes) {
  const std::string composed = "p\xc3\xa4ss";     // "päss" with U+00E4
  // Looks the same on screen but is 6 bytes where the composed form is 5. Passwords are not
  // normalized, so whoever calls this must pass the same form each time.
  const std::string decomposed = "pa\xcc\x88ss";  // "päss" with a combining diaeresis
  const Bytes file = buildPasswordKeyFileV3(kTinyCosts, plaintext48_, composed);
  EXPECT_TRUE(constantTimeEquals(openPasswordKeyFileV3(file, composed), plaintext48_));
  EXPECT_EQ(outcomeOf([&] { openPasswordKeyFileV3(file, decomposed); }), kAuthFailed);
  // An empty password is accepted by builder and reader alike.
  const Bytes empty = buildPasswordKeyFileV3(kTinyCosts, plaintext48_, "");
  EXPECT_TRUE(constantTimeEquals(openPasswordKeyFileV3(empty, ""), plaintext48_));
}

TEST_F(VaultFormat, RejectsPasswordKeyFileWithOutOfRangeArgon2Costs) {
  // Each row breaks one bound and keeps the others, so a missing check cannot hide behind another.
  // SeventeenLanes has 1024 KiB, well over the 17 * 8 = 136 it would need, while
  // LanesNeedMoreMemory is 1 KiB short of the 32 that four lanes need.
  const struct {
    const char* name;
    std::uint32_t memory;
    std::uint32_t iterations;
    std::uint8_t parallelism;
  } cases[] = {
      {"MemoryBelowEightKiB", 7, 1, 1}, {"MemoryAboveOneGiB", 1'048'577, 1, 1}, {"MemoryHuge", 0xFFFFFFFF, 1, 1},
      {"ZeroIterations", 8, 0, 1},      {"SeventeenIterations", 8, 17, 1},      {"HugeIterations", 8, 0xFFFFFFFF, 1},
      {"ZeroLanes", 8, 1, 0},           {"SeventeenLanes", 1024, 1, 17},        {"LanesNeedMoreMemory", 31, 1, 4},
      {"MaxByteLanes", 65536, 1, 255},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Built with costs that would take minutes or fail if the reader derived
    // before checking; sealed with a valid tag so only the bounds can refuse.
    Bytes file = buildPasswordKeyFileV3(kTinyCosts, plaintext48_, "pw");
    putU32Be(file, 26, c.memory);
    putU32Be(file, 30, c.iterations);
    file[34] = c.parallelism;
    EXPECT_EQ(outcomeOf([&] { openPasswordKeyFileV3(file, "pw"); }), kAuthFailed);
  }
  // The builder refuses costs no reader would accept.
  EXPECT_EQ(outcomeOf([&] {
              buildPasswordKeyFileV3({4, 1, 1}, plaintext48_, "pw");
            }),
            "argument argon2idParams: out of range");
  EXPECT_EQ(outcomeOf([&] {
              buildPasswordKeyFileV3({8, 99, 1}, plaintext48_, "pw");
            }),
            "argument argon2idParams: out of range");
}

TEST_F(VaultFormat, AnyChangedHeaderByteOfAPasswordKeyFileV3FailsToOpen) {
  const Bytes file = buildPasswordKeyFileV3(kTinyCosts, plaintext48_, "pw");
  // Starts at 10 because changes to the magic or the suite id give other messages. A changed salt
  // yields another key. A changed cost is either out of range, as when iterations go from 1 to 0,
  // or derives another key, as when they go from 1 to 3; both end in the same text.
  for (std::size_t i = 10; i < 35; ++i) {  // salt, costs, lanes
    for (std::uint8_t bit : {0x01, 0x02, 0x80}) {
      Bytes bad = file;
      bad[i] ^= bit;
      if (costlyPasswordKeyFileV3(bad)) continue;
      EXPECT_EQ(outcomeOf([&] { openPasswordKeyFileV3(bad, "pw"); }), kAuthFailed) << "byte " << i;
    }
  }
}

TEST_F(VaultFormat, PasswordKeyFileV2HasItsLayoutAndOpens) {
  const Bytes file = buildPasswordKeyFileV2(plaintext48_, "old password");
  // 28 bytes of header, 12 of nonce, 48 of plaintext and 16 of tag. The count checked at offset 24
  // is 0x00030d40, which is 200000 iterations.
  ASSERT_EQ(file.size(), 104u);
  EXPECT_TRUE(startsWithMagic(file, kVaultKeyPasswordMagicV2));
  EXPECT_EQ(toHex(ByteView(file).subspan(24, 4)), "00030d40");
  EXPECT_TRUE(constantTimeEquals(openPasswordKeyFileV2(file, "old password"), plaintext48_));
}

TEST_F(VaultFormat, PasswordKeyFileV2UsesTheStoredIterationCount) {
  // The builder writes 200000, so a reader that used that fixed count and ignored the stored one
  // would fail on this file.
  const Bytes file = handMadePasswordKeyFileV2(1000, plaintext48_, "pw");
  EXPECT_TRUE(constantTimeEquals(openPasswordKeyFileV2(file, "pw"), plaintext48_));
  EXPECT_EQ(outcomeOf([&] { openPasswordKeyFileV2(file, "pW"); }), kAuthFailed);
}

TEST_F(VaultFormat, RejectsPasswordKeyFileV2WithOutOfRangeIterations) {
  // Zero, one past the upper limit, and the largest value the field can hold. The limit has to be
  // applied before deriving, or the last case would run more than four billion iterations.
  for (std::uint32_t iterations : {0u, 10'000'001u, 0xFFFFFFFFu}) {
    Bytes file = handMadePasswordKeyFileV2(1000, plaintext48_, "pw");
    putU32Be(file, 24, iterations);
    EXPECT_EQ(outcomeOf([&] { openPasswordKeyFileV2(file, "pw"); }), kAuthFailed) << iterations;
  }
}

// ---------------------------------------------------------------------------
// Device-unlock key files

TEST_F(VaultFormat, DeviceUnlockKeyFilesOpenUnderTheirWrappingKey) {
  const Bytes v3 = buildLocalAuthKeyFileV3(key_, plaintext48_);
  // A plain envelope around the 48 bytes: 38 + 48 = 86, and 36 + 48 = 84 for version two. The
  // wrapping key is used directly, so there is no salt or cost field.
  ASSERT_EQ(v3.size(), 86u);
  EXPECT_TRUE(startsWithMagic(v3, kVaultKeyLocalAuthMagicV3));
  EXPECT_TRUE(constantTimeEquals(openLocalAuthKeyFileV3(v3, key_), plaintext48_));
  EXPECT_EQ(outcomeOf([&] { openLocalAuthKeyFileV3(v3, otherKey_); }), kAuthFailed);
  EXPECT_EQ(outcomeOf([&] { openLocalAuthKeyFileV2(v3, key_); }), "invalid v2 envelope");

  const Bytes v2 = sealOstrelVaultAesGcm(kVaultKeyLocalAuthMagicV2, plaintext48_, key_);
  ASSERT_EQ(v2.size(), 84u);
  EXPECT_TRUE(constantTimeEquals(openLocalAuthKeyFileV2(v2, key_), plaintext48_));
  EXPECT_EQ(outcomeOf([&] { openLocalAuthKeyFileV3(v2, key_); }), "invalid v3 envelope");
}

TEST_F(VaultFormat, DeviceUnlockPlaintextOfTheWrongSizeOrMarkerIsNotAccepted) {
  Bytes otherMarker = toBytes(plaintext48_);
  // Index 40 lies inside the marker at 32..47, so the length stays right and only the marker is
  // wrong.
  otherMarker[40] ^= 1;
  const Bytes wrongPlaintexts[] = {toBytes(plaintext48_.view().first(47)), concat({plaintext48_, Bytes{0}}),
                                   otherMarker};
  for (const Bytes& plain : wrongPlaintexts) {
    for (const bool v3 : {true, false}) {
      const Bytes file = v3 ? sealOstrelVaultV3(kVaultKeyLocalAuthMagicV3, plain, key_)
                            : sealOstrelVaultAesGcm(kVaultKeyLocalAuthMagicV2, plain, key_);
      // These readers authenticate the file but do not judge its plaintext: all three wrong
      // plaintexts open without an error. Whoever opens a key file must therefore call markerValid
      // before using the master key.
      const SecureBytes opened = v3 ? openLocalAuthKeyFileV3(file, key_) : openLocalAuthKeyFileV2(file, key_);
      EXPECT_FALSE(markerValid(opened)) << plain.size() << (v3 ? " v3" : " v2");
    }
  }
}

// ---------------------------------------------------------------------------
// An attachment's seal checked piece by piece

// Feeds the bytes in pieces of `step` and answers as the whole-file reader would.
std::string sealCheckOutcome(ByteView bytes, ByteView key, std::size_t step) {
  // The checker has two ways to fail: it throws for a damaged attachment, and finish returns false
  // when the bytes are no attachment at all. The second is turned into an exception here so that
  // outcomeOf can report both as text.
  return outcomeOf([&] {
    VaultAttachmentSealCheck check(key);
    // The step must be at least 1 or the loop would not advance. The last piece is shortened to
    // what is left, and empty input goes straight to finish.
    for (std::size_t at = 0; at < bytes.size(); at += step)
      check.add(bytes.subspan(at, std::min(step, bytes.size() - at)));
    if (!check.finish()) throw std::runtime_error("not an attachment");
  });
}

TEST_F(VaultFormat, AnAttachmentsSealIsCheckedInPiecesAsTheWholeFileReaderChecksIt) {
  const Bytes plain = generateRandomBytes(70000);
  const Bytes v3 = encryptVaultAttachmentBytesV3(plain, key_);
  const Bytes v2 = sealOstrelVaultAesGcm(kVaultAttachmentMagicV2, plain, key_);
  Bytes flipped = v3;
  flipped[40000] ^= 1;
  Bytes flippedTag = v2;
  flippedTag.back() ^= 1;
  // Thirty bytes pass the 22-byte head but leave no room for a full tag, so the envelope counts as
  // invalid. The 1000-byte cut below is long enough: its last 16 bytes are taken as the tag, and
  // authentication fails.
  const Bytes cut(v3.begin(), v3.begin() + 30);
  // Fifteen bytes hold the whole magic but not the whole head, so this is a broken attachment and
  // not another kind of file.
  const Bytes headOnly(v3.begin(), v3.begin() + 15);
  Bytes unknownSuite = v3;
  unknownSuite[9] = 2;
  const std::string_view rights = "{\"users\": []}";
  const Bytes rightsFile(rights.begin(), rights.end());
  const Bytes cutBody(v3.begin(), v3.begin() + 1000);
  // The bytes are held by reference to the locals above, which must outlive the table.
  struct Case {
    const char* name;
    const Bytes& bytes;
    ByteView key;
    std::string outcome;
  };
  const std::vector<Case> cases = {
      {"v3", v3, key_, "ok"},
      {"v2", v2, key_, "ok"},
      {"v3 under another key", v3, otherKey_, "authentication failed"},
      {"a changed byte", flipped, key_, "authentication failed"},
      {"a changed tag", flippedTag, key_, "authentication failed"},
      {"cut after the head", cut, key_, "invalid attachment envelope"},
      {"cut in the body", cutBody, key_, "authentication failed"},
      {"cut inside the head", headOnly, key_, "invalid attachment envelope"},
      {"unknown suite", unknownSuite, key_, suiteMessage(2)},
      {"another kind of file", rightsFile, key_, "unexpected: not an attachment"},
  };
  // Steps of 1, 7 and 21 spread the head over several calls; 21 stops one byte short of the
  // 22-byte version-three head and one past the 20-byte version-two head. The outcome must not
  // depend on where the pieces end.
  for (const Case& c : cases)
    for (const std::size_t step : {std::size_t{1}, std::size_t{7}, std::size_t{21}, std::size_t{4096}, c.bytes.size()})
      EXPECT_EQ(sealCheckOutcome(c.bytes, c.key, std::max<std::size_t>(step, 1)), c.outcome) << c.name << ", " << step;
}

// ---------------------------------------------------------------------------
// Every reader against damaged input: exact outcomes, never a crash.

struct ReaderCase {
  std::string name;
  Bytes valid;
  std::function<SecureBytes(ByteView)> read;
  // Expected outcome of a damaged input (already known to differ from `valid`).
  std::function<std::string(ByteView)> expectTruncated;
  // Kept apart from expectTruncated so that a reader could answer the two kinds of damage
  // differently. In the table below each reader has the same rule for both.
  std::function<std::string(ByteView)> expectFlipped;
  // Nothing is skipped by default. A reader sets this when a flipped byte could ask for an
  // expensive derivation.
  std::function<bool(ByteView)> tooCostly = [](ByteView) { return false; };
};

// Models the reader's order of checks: length and magic share one message, then comes the suite,
// then the tag. Flipping bit 1 of byte 9 turns suite 1 into 3, so the expected text ends in
// 0x0003. The magic is captured by value because the returned function outlives the argument.
std::function<std::string(ByteView)> envelopeV3Expectation(const Magic8& magic) {
  return [magic](ByteView bytes) -> std::string {
    if (bytes.size() < 38 || !startsWithMagic(bytes, magic)) return "invalid v3 envelope";
    const std::uint16_t suite = static_cast<std::uint16_t>(bytes[8] << 8 | bytes[9]);
    return suite == 1 ? kAuthFailed : suiteMessage(suite);
  };
}

// There is no suite step here: bytes 8 and 9 already belong to the nonce, so a flip there is an
// authentication failure.
std::function<std::string(ByteView)> envelopeV2Expectation(const Magic8& magic) {
  return [magic](ByteView bytes) -> std::string {
    if (bytes.size() < 36 || !startsWithMagic(bytes, magic)) return "invalid v2 envelope";
    return kAuthFailed;
  };
}

// The dispatching readers: pick the version by magic, else their own message.
std::function<std::string(ByteView)> dispatchExpectation(const Magic8& v3, const Magic8& v2,
                                                         std::string notRecognized) {
  // A single flip can change the version: '3' is 0x33 and '2' is 0x32, so bit 0 of byte 7 turns
  // one vault magic into the other. The damaged input must then be judged by the other version's
  // rules, which is why the magic is looked at anew each time.
  return [=](ByteView bytes) -> std::string {
    if (startsWithMagic(bytes, v3)) return envelopeV3Expectation(v3)(bytes);
    if (startsWithMagic(bytes, v2)) return envelopeV2Expectation(v2)(bytes);
    return notRecognized;
  };
}

std::string passwordV3Expectation(ByteView bytes) {
  if (!startsWithMagic(bytes, kVaultKeyPasswordMagicV3)) return "not a password v3 key file";
  // The 35-byte header, the 12-byte nonce and the 16-byte tag make 63. The magic is checked before
  // the length, so a file cut inside its magic is reported as another kind, not as truncated.
  if (bytes.size() < 63) return "truncated password v3 key file";
  const std::uint16_t suite = static_cast<std::uint16_t>(bytes[8] << 8 | bytes[9]);
  return suite == 1 ? kAuthFailed : suiteMessage(suite);
}

std::string passwordV2Expectation(ByteView bytes) {
  if (!startsWithMagic(bytes, kVaultKeyPasswordMagicV2)) return "not a password v2 key file";
  // 28 + 12 + 16 = 56, the least that holds header, nonce and tag.
  if (bytes.size() < 56) return "truncated password v2 key file";
  return kAuthFailed;
}

std::vector<ReaderCase> allReaders() {
  // Made anew on each call, so a case's valid bytes open only with the read function from the same
  // call. The lambdas copy the key because the table outlives this function.
  const Bytes key = generateRandomBytes(32);
  const SecureBytes plaintext48 = masterKeyWithMarker(generateRandomBytes(32));
  const Bytes doc = bytesOf("{\"items\":[{\"id\":1}]}");
  std::vector<ReaderCase> out;
  out.push_back({"EnvelopeV3", sealOstrelVaultV3(kVaultBlobMagicV3, doc, key),
                 [key](ByteView b) { return openOstrelVaultV3(b, kVaultBlobMagicV3, key); },
                 envelopeV3Expectation(kVaultBlobMagicV3), envelopeV3Expectation(kVaultBlobMagicV3)});
  out.push_back({"EnvelopeV2", sealOstrelVaultAesGcm(bytesOf("OTLSYN01"), doc, key),
                 [key](ByteView b) { return openOstrelVaultAesGcm(b, bytesOf("OTLSYN01"), key); },
                 envelopeV2Expectation(format_detail::magic8("OTLSYN01")),
                 envelopeV2Expectation(format_detail::magic8("OTLSYN01"))});
  for (const bool v3 : {true, false}) {
    const auto expect =
        dispatchExpectation(kVaultBlobMagicV3, kVaultBlobMagicV2, "vault blob is not a recognized format");
    out.push_back({v3 ? "VaultFileV3" : "VaultFileV2",
                   v3 ? encryptVaultMainBlobBytesV3(doc, key) : sealOstrelVaultAesGcm(kVaultBlobMagicV2, doc, key),
                   [key](ByteView b) { return decryptVaultMainBlobBytes(b, key); }, expect, expect});
    out.push_back({v3 ? "VaultFileV3InPlace" : "VaultFileV2InPlace",
                   v3 ? encryptVaultMainBlobBytesV3(doc, key) : sealOstrelVaultAesGcm(kVaultBlobMagicV2, doc, key),
                   [key](ByteView b) {
                     // The in-place reader overwrites its input and returns a view into it.
                     // Working on a copy keeps the shared valid bytes unchanged, and the text is
                     // moved into its own SecureBytes before the copy goes away.
                     Bytes copy(b.begin(), b.end());
                     return SecureBytes(decryptVaultMainBlobInPlace(copy, key));
                   },
                   expect, expect});
    const auto expectFile =
        dispatchExpectation(kVaultAttachmentMagicV3, kVaultAttachmentMagicV2, "attachment is not a recognized format");
    out.push_back(
        {v3 ? "AttachmentV3" : "AttachmentV2",
         v3 ? encryptVaultAttachmentBytesV3(doc, key) : sealOstrelVaultAesGcm(kVaultAttachmentMagicV2, doc, key),
         [key](ByteView b) { return decryptVaultAttachmentBytes(b, key); }, expectFile, expectFile});
  }
  out.push_back({"PasswordKeyFileV3", buildPasswordKeyFileV3(kTinyCosts, plaintext48, "pw"),
                 [](ByteView b) { return openPasswordKeyFileV3(b, "pw"); }, passwordV3Expectation,
                 passwordV3Expectation, costlyPasswordKeyFileV3});
  // Sixteen iterations keep hundreds of derivations quick. The highest count a single flip reaches
  // within the limit is 131088 (byte 25, bit 1), so no flip needs to be skipped.
  out.push_back({"PasswordKeyFileV2", handMadePasswordKeyFileV2(16, plaintext48, "pw"),
                 [](ByteView b) { return openPasswordKeyFileV2(b, "pw"); }, passwordV2Expectation,
                 passwordV2Expectation});
  out.push_back({"LocalAuthKeyFileV3", buildLocalAuthKeyFileV3(key, plaintext48),
                 [key](ByteView b) { return openLocalAuthKeyFileV3(b, key); },
                 envelopeV3Expectation(kVaultKeyLocalAuthMagicV3), envelopeV3Expectation(kVaultKeyLocalAuthMagicV3)});
  out.push_back({"LocalAuthKeyFileV2", sealOstrelVaultAesGcm(kVaultKeyLocalAuthMagicV2, plaintext48, key),
                 [key](ByteView b) { return openLocalAuthKeyFileV2(b, key); },
                 envelopeV2Expectation(kVaultKeyLocalAuthMagicV2), envelopeV2Expectation(kVaultKeyLocalAuthMagicV2)});
  return out;
}

class DamagedInput : public ::testing::TestWithParam<std::size_t> {
 protected:
  // The parameter is an index into a table built once, on first use, and then shared by the tests
  // of this process. Tests must copy the valid bytes before changing them.
  const ReaderCase& reader() const {
    static const std::vector<ReaderCase> readers = allReaders();
    return readers.at(GetParam());
  }
};

TEST_P(DamagedInput, ValidInputOpens) {
  const ReaderCase& r = reader();
  EXPECT_EQ(outcomeOf([&] { r.read(r.valid); }), "ok") << r.name;
}

TEST_P(DamagedInput, TruncationAtEveryLengthGivesTheExactError) {
  const ReaderCase& r = reader();
  // For EnvelopeV3, whose valid form is 20 + 38 = 58 bytes, lengths 0 to 37 are invalid envelopes,
  // and 38 to 57 fail authentication because the last 16 bytes left are no longer the tag.
  for (std::size_t len = 0; len < r.valid.size(); ++len) {
    const ByteView cut = ByteView(r.valid).first(len);
    EXPECT_EQ(outcomeOf([&] { r.read(cut); }), r.expectTruncated(cut)) << r.name << " length " << len;
  }
}

TEST_P(DamagedInput, FlippingABitOfAnyByteGivesTheExactError) {
  const ReaderCase& r = reader();
  for (std::size_t i = 0; i < r.valid.size(); ++i) {
    // Every bit of the magic and suite; one bit per byte further on, moving through the byte.
    const std::vector<int> bits = i < 10 ? std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7} : std::vector<int>{int(i % 8)};
    for (int bit : bits) {
      Bytes bad = r.valid;
      bad[i] ^= static_cast<std::uint8_t>(1u << bit);
      if (r.tooCostly(bad)) continue;
      EXPECT_EQ(outcomeOf([&] { r.read(bad); }), r.expectFlipped(bad)) << r.name << " byte " << i << " bit " << bit;
    }
  }
}

TEST_P(DamagedInput, WrongMagicsAreRefused) {
  const ReaderCase& r = reader();
  // The long inputs exceed every reader's minimum length, so the magic has to be what refuses
  // them. They include an unknown version digit and a known magic in lower case, which must not
  // match.
  const Bytes foreign[] = {Bytes{}, bytesOf("PK\x03\x04 zip"), Bytes(200, 0),
                           bytesOf("OTLKEYP4" + std::string(120, 'x')), bytesOf("otlvlt03" + std::string(60, 'x'))};
  for (const Bytes& input : foreign) {
    const std::string outcome = outcomeOf([&] { r.read(input); });
    // The truncation rule can be reused because it looks only at the bytes it is given, not at how
    // they came about.
    EXPECT_EQ(outcome, r.expectTruncated(input)) << r.name;
    EXPECT_NE(outcome, "ok");
  }
}

TEST_P(DamagedInput, AppendedBytesFailAuthentication) {
  const ReaderCase& r = reader();
  Bytes longer = r.valid;
  // The formats store no text length: all that follows the nonce is text and tag. One more byte
  // shifts which 16 bytes are read as the tag, so authentication fails.
  longer.push_back(0);
  EXPECT_EQ(outcomeOf([&] { r.read(longer); }), kAuthFailed) << r.name;
}

// The table is built again just to count its rows and, below, to name each test, so the number and
// order of rows must not depend on the random keys. The names must be unique and made of letters,
// digits and underscores for GoogleTest to accept them.
INSTANTIATE_TEST_SUITE_P(EveryReader, DamagedInput, ::testing::Range<std::size_t>(0, allReaders().size()),
                         [](const ::testing::TestParamInfo<std::size_t>& param) {
                           return allReaders().at(param.param).name;
                         });

}  // namespace
}  // namespace ostrel
