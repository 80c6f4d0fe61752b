/*
 * Builds and opens the encrypted containers for vault blobs, attachments and key files. Each one
 * is a clear prefix starting with an 8-byte magic, then a nonce, AES-256-GCM cipher text and a
 * tag; version 3 adds a two-byte suite id after the magic. Whole-buffer sealing ends in
 * sealWithPrefix and opening in openBody, while the in-place and piecewise paths drive the cipher
 * themselves over the same layout. Openers check magic, length and suite before any key derivation
 * or decryption. The prefix, or just its magic in the version 2 password file, goes in as
 * additional data, so changing those bytes makes the tag fail.
 */
#include "core/crypto/vault_format_crypto.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "core/errors.h"

namespace ostrel {
namespace {

constexpr std::uint16_t kSuiteV30Classical = static_cast<std::uint16_t>(VaultSuite::v30Classical);

void requireMagicArgument(ByteView magic, const char* name) {
  if (magic.size() != kMagicSize) throw ArgumentError(name, "must be 8 bytes");
}

void requireKey(ByteView key) {
  if (key.size() != kVaultKeySize) throw ArgumentError("aes256Key", "must be 32 bytes");
}

void requireKeyFilePlaintext(ByteView plaintext) {
  if (plaintext.size() != kMasterKeyWithMarkerSize) throw ArgumentError("masterKeyWithMarker48", "must be 48");
}

// Big-endian, and without a bounds check: callers must first make sure that offset + 1 lies inside
// bytes.
std::uint16_t readU16Be(ByteView bytes, std::size_t offset) {
  return static_cast<std::uint16_t>(bytes[offset] << 8 | bytes[offset + 1]);
}

// Writes the byte order that readU32Be expects; out needs room for four bytes.
void writeU32Be(std::uint8_t* out, std::uint32_t value) {
  out[0] = static_cast<std::uint8_t>(value >> 24);
  out[1] = static_cast<std::uint8_t>(value >> 16);
  out[2] = static_cast<std::uint8_t>(value >> 8);
  out[3] = static_cast<std::uint8_t>(value);
}

void fillRandom(std::uint8_t* out, std::size_t n) {
  const Bytes random = generateRandomBytes(n);
  std::memcpy(out, random.data(), n);
}

// Writes prefix, then a fresh nonce, then cipher text and tag straight into one
// buffer, so a large plaintext is read once and never copied.
Bytes sealWithPrefix(ByteView prefix, ByteView aad, ByteView plaintext, ByteView key) {
  // A 100-byte plaintext in a v3 envelope needs 10 + 12 + 100 + 16 = 138 bytes.
  Bytes out(prefix.size() + kEnvelopeNonceSize + plaintext.size() + kAesGcmTagSize);
  std::memcpy(out.data(), prefix.data(), prefix.size());
  std::uint8_t* nonce = out.data() + prefix.size();
  // GCM breaks down if a nonce repeats under one key, so each call draws its own and callers
  // cannot pass one in.
  fillRandom(nonce, kEnvelopeNonceSize);
  aesGcmEncryptInto(key, ByteView(nonce, kEnvelopeNonceSize), plaintext, aad, nonce + kEnvelopeNonceSize);
  return out;
}

// `body` is nonce, cipher text and tag; its length was checked by the caller.
SecureBytes openBody(ByteView body, ByteView aad, ByteView key) {
  // The subtraction is unsigned: a body under 28 bytes would wrap to a huge length, which is why
  // callers check the size first. Exactly 28 bytes gives an empty plaintext.
  const std::size_t n = body.size() - kEnvelopeNonceSize - kAesGcmTagSize;
  SecureBytes out(n);
  // When the tag does not match this throws, and out is wiped as it unwinds, so unverified bytes
  // never reach the caller.
  aesGcmDecryptInto(key, body.first(kEnvelopeNonceSize), body.subspan(kEnvelopeNonceSize, n),
                    body.subspan(kEnvelopeNonceSize + n), aad, out.data());
  return out;
}

// Ten bytes: the magic, then the suite id with its high byte first. Sealers also pass the result
// as additional data, which binds the suite id to the tag. The magic's length is the caller's
// duty.
std::array<std::uint8_t, kEnvelopeV3HeaderSize> v3Header(ByteView magic8) {
  std::array<std::uint8_t, kEnvelopeV3HeaderSize> header{};
  std::memcpy(header.data(), magic8.data(), kMagicSize);
  header[8] = static_cast<std::uint8_t>(kSuiteV30Classical >> 8);
  header[9] = static_cast<std::uint8_t>(kSuiteV30Classical & 0xff);
  return header;
}

}  // namespace

// Openers call this before decrypting, so a suite this code does not know is reported as a format
// error instead of looking like a wrong key.
VaultSuite requireKnownSuite(std::uint16_t suiteId) {
  if (suiteId != kSuiteV30Classical) {
    // A 16-bit id prints as four hex digits, which with the terminator fits in 8 chars.
    char hex[8];
    std::snprintf(hex, sizeof hex, "%04x", static_cast<unsigned>(suiteId));
    throw FormatError(std::string("unknown vault algorithm suite 0x") + hex);
  }
  return VaultSuite::v30Classical;
}

// Both lengths are tested before memcmp, so a short input or a magic of the wrong length yields
// false instead of a read past the end.
bool startsWithMagic(ByteView bytes, ByteView magic8) noexcept {
  return magic8.size() == kMagicSize && bytes.size() >= kMagicSize &&
         std::memcmp(bytes.data(), magic8.data(), kMagicSize) == 0;
}

std::uint32_t readU32Be(ByteView bytes, std::size_t offset) {
  // Subtracting after the offset test avoids the overflow that offset + 4 could have. With 10
  // bytes, offset 6 passes because 4 remain, and offset 7 throws.
  if (offset > bytes.size() || bytes.size() - offset < 4) throw FormatError("unexpected end of data");
  // The casts come before the shifts because a byte would otherwise promote to int, where a value
  // of 0x80 or more shifted by 24 reaches the sign bit.
  return static_cast<std::uint32_t>(bytes[offset]) << 24 | static_cast<std::uint32_t>(bytes[offset + 1]) << 16 |
         static_cast<std::uint32_t>(bytes[offset + 2]) << 8 | static_cast<std::uint32_t>(bytes[offset + 3]);
}

// ---------------------------------------------------------------------------
// Envelopes

Bytes sealOstrelVaultV3(ByteView magic8, ByteView plaintext, ByteView key) {
  requireMagicArgument(magic8, "magic8");
  requireKey(key);
  const auto header = v3Header(magic8);
  // The header is passed twice: once to be written in clear, once as additional data.
  // openOstrelVaultV3 must supply the same ten bytes or the tag fails.
  return sealWithPrefix(header, header, plaintext, key);
}

SecureBytes openOstrelVaultV3(ByteView envelope, ByteView expectedMagic8, ByteView key) {
  requireKey(key);
  // The smallest accepted envelope is 38 bytes, which holds an empty plaintext. An envelope with a
  // magic other than the expected one is refused here even if the key would open it.
  if (envelope.size() < kEnvelopeV3Overhead || !startsWithMagic(envelope, expectedMagic8)) {
    throw FormatError("invalid v3 envelope");
  }
  requireKnownSuite(readU16Be(envelope, kMagicSize));
  return openBody(envelope.subspan(kEnvelopeV3HeaderSize), envelope.first(kEnvelopeV3HeaderSize), key);
}

Bytes sealOstrelVaultAesGcm(ByteView magic8, ByteView plaintext, ByteView key) {
  requireMagicArgument(magic8, "magic8");
  requireKey(key);
  return sealWithPrefix(magic8, magic8, plaintext, key);
}

SecureBytes openOstrelVaultAesGcm(ByteView envelope, ByteView expectedMagic8, ByteView key) {
  requireKey(key);
  // startsWithMagic would answer false for a magic of the wrong length, so it is checked on its
  // own: a caller's mistake raises ArgumentError, not a complaint about the data.
  requireMagicArgument(expectedMagic8, "expectedMagic8");
  if (envelope.size() < kEnvelopeV2Overhead || !startsWithMagic(envelope, expectedMagic8)) {
    throw FormatError("invalid v2 envelope");
  }
  return openBody(envelope.subspan(kMagicSize), envelope.first(kMagicSize), key);
}

// ---------------------------------------------------------------------------
// Vault file and attached files

Bytes encryptVaultMainBlobBytesV3(ByteView plaintext, ByteView key) {
  return sealOstrelVaultV3(kVaultBlobMagicV3, plaintext, key);
}

// The magic selects the opener, so version 2 blobs stay readable although
// encryptVaultMainBlobBytesV3 writes version 3.
SecureBytes decryptVaultMainBlobBytes(ByteView bytes, ByteView key) {
  if (startsWithMagic(bytes, kVaultBlobMagicV3)) return openOstrelVaultV3(bytes, kVaultBlobMagicV3, key);
  if (startsWithMagic(bytes, kVaultBlobMagicV2)) return openOstrelVaultAesGcm(bytes, kVaultBlobMagicV2, key);
  throw FormatError("vault blob is not a recognized format");
}

namespace {

// Writes the header and a fresh nonce into the envelope's head; the header,
// which the tag covers too.
ByteView writeV3Head(std::span<std::uint8_t> head, ByteView key) {
  // Runs inside the sealer's initialiser list, so key and head size are checked before the
  // encryptor is constructed.
  requireKey(key);
  if (head.size() != kEnvelopeV3HeaderSize + kEnvelopeNonceSize)
    throw ArgumentError("envelope", "must start with the envelope's 22 bytes");
  const auto header = v3Header(kVaultBlobMagicV3);
  std::memcpy(head.data(), header.data(), header.size());
  fillRandom(head.data() + kEnvelopeV3HeaderSize, kEnvelopeNonceSize);
  return head;
}

}  // namespace

// writeV3Head fills the head while the encryptor's arguments are evaluated. The additional-data
// argument is only a view of the same memory, so whichever argument is evaluated first, the bytes
// are in place when the encryptor's constructor reads them.
VaultBlobV3Sealer::VaultBlobV3Sealer(std::span<std::uint8_t> head, ByteView key)
    : encryptor_(key, writeV3Head(head, key).subspan(kEnvelopeV3HeaderSize),
                 ByteView(head.data(), kEnvelopeV3HeaderSize)) {}

void VaultBlobV3Sealer::finish(std::span<std::uint8_t> tag) {
  if (tag.size() != kAesGcmTagSize) throw ArgumentError("tag", "must be 16 bytes");
  encryptor_.finish(tag.data());
}

// The caller must have laid the plaintext at offset 22 with 16 spare bytes behind it. In a
// 138-byte envelope the head takes bytes 0 to 21, the text 22 to 121 and the tag 122 to 137.
void sealVaultMainBlobV3InPlace(std::span<std::uint8_t> envelope, ByteView key) {
  if (envelope.size() < kEnvelopeV3Overhead) throw ArgumentError("envelope", "must hold the envelope's 38 bytes");
  constexpr std::size_t kHead = kEnvelopeV3HeaderSize + kEnvelopeNonceSize;
  VaultBlobV3Sealer sealer(envelope.first(kHead), key);
  sealer.seal(envelope.subspan(kHead, envelope.size() - kEnvelopeV3Overhead));
  sealer.finish(envelope.last(kAesGcmTagSize));
}

// The plaintext replaces the cipher text, so a buffer that was opened cannot be opened again. The
// returned span points into bytes and is valid only as long as that buffer; it starts at offset 22
// for version 3 and 20 for version 2.
std::span<std::uint8_t> decryptVaultMainBlobInPlace(std::span<std::uint8_t> bytes, ByteView key) {
  requireKey(key);
  std::size_t prefix = 0;
  if (startsWithMagic(bytes, kVaultBlobMagicV3)) {
    if (bytes.size() < kEnvelopeV3Overhead) throw FormatError("invalid v3 envelope");
    requireKnownSuite(readU16Be(bytes, kMagicSize));
    prefix = kEnvelopeV3HeaderSize;
  } else if (startsWithMagic(bytes, kVaultBlobMagicV2)) {
    if (bytes.size() < kEnvelopeV2Overhead) throw FormatError("invalid v2 envelope");
    prefix = kMagicSize;
  } else {
    throw FormatError("vault blob is not a recognized format");
  }
  const std::span<std::uint8_t> body = bytes.subspan(prefix);
  // Cannot wrap, because each branch above has checked the full overhead for its version.
  const std::size_t n = body.size() - kEnvelopeNonceSize - kAesGcmTagSize;
  const std::span<std::uint8_t> text = body.subspan(kEnvelopeNonceSize, n);
  // Exact overlap of input and output is what OpenSSL allows for in-place work.
  aesGcmDecryptInto(key, body.first(kEnvelopeNonceSize), text, body.subspan(kEnvelopeNonceSize + n),
                    bytes.first(prefix), text.data());
  return text;
}

// Looks at the magic alone, so a cut or altered blob still reports its version.
std::optional<int> vaultBlobFormatVersion(ByteView bytes) noexcept {
  if (startsWithMagic(bytes, kVaultBlobMagicV3)) return 3;
  if (startsWithMagic(bytes, kVaultBlobMagicV2)) return 2;
  return std::nullopt;
}

Bytes encryptVaultAttachmentBytesV3(ByteView plaintext, ByteView key) {
  return sealOstrelVaultV3(kVaultAttachmentMagicV3, plaintext, key);
}

SecureBytes decryptVaultAttachmentBytes(ByteView bytes, ByteView key) {
  if (startsWithMagic(bytes, kVaultAttachmentMagicV3)) return openOstrelVaultV3(bytes, kVaultAttachmentMagicV3, key);
  if (startsWithMagic(bytes, kVaultAttachmentMagicV2)) {
    return openOstrelVaultAesGcm(bytes, kVaultAttachmentMagicV2, key);
  }
  throw FormatError("attachment is not a recognized format");
}

// Verifies an attachment's tag from pieces of any size without keeping the plaintext. add()
// gathers the envelope's head, start() creates the decryptor once that is complete, decrypt()
// feeds it cipher text, and finish() checks the tag after the last piece.
VaultAttachmentSealCheck::VaultAttachmentSealCheck(ByteView key) : key_(key) { requireKey(key); }

VaultAttachmentSealCheck::~VaultAttachmentSealCheck() { secureWipe(tail_.data(), tail_.size()); }

// Called each time head_ has grown. It leaves open_ empty until magic and nonce are both there,
// and with fewer than 8 bytes it decides nothing.
void VaultAttachmentSealCheck::start() {
  if (startsWithMagic(head_, kVaultAttachmentMagicV3)) {
    if (head_.size() < kEnvelopeV3HeaderSize + kEnvelopeNonceSize) return;
    requireKnownSuite(readU16Be(head_, kMagicSize));
    open_.emplace(key_, ByteView(head_).subspan(kEnvelopeV3HeaderSize, kEnvelopeNonceSize),
                  ByteView(head_).first(kEnvelopeV3HeaderSize));
  } else if (startsWithMagic(head_, kVaultAttachmentMagicV2)) {
    if (head_.size() < kMagicSize + kEnvelopeNonceSize) return;
    open_.emplace(key_, ByteView(head_).subspan(kMagicSize, kEnvelopeNonceSize), ByteView(head_).first(kMagicSize));
  } else if (head_.size() >= kMagicSize) {
    // Final for this object: add() then ignores further input and finish() returns false, since
    // the bytes are not an attachment envelope at all.
    other_ = true;
  }
}

void VaultAttachmentSealCheck::decrypt(ByteView cipherText) {
  // The last 16 bytes seen may be the tag: they wait for the next piece.
  tail_.insert(tail_.end(), cipherText.begin(), cipherText.end());
  if (tail_.size() <= kAesGcmTagSize) return;
  // With 10 bytes waiting and a piece of 30, 24 of the 40 are decrypted and 16 stay behind.
  const std::size_t ready = tail_.size() - kAesGcmTagSize;
  // Grows only when a piece needs more room, so pieces of equal size reuse one buffer.
  if (scratch_.size() < ready) scratch_ = SecureBytes(ready);
  open_->update(ByteView(tail_).first(ready), scratch_.data());
  // The decryptor has to produce plaintext to advance, but nobody reads it here, so it is wiped at
  // once.
  secureWipe(scratch_.data(), ready);
  tail_.erase(tail_.begin(), tail_.begin() + static_cast<std::ptrdiff_t>(ready));
}

void VaultAttachmentSealCheck::add(ByteView piece) {
  if (other_) return;
  if (!open_) {
    // The head is 20 bytes for version 2 and 22 for version 3, so the magic must be complete
    // before its length is known.
    const std::size_t headSize = startsWithMagic(head_, kVaultAttachmentMagicV2)
                                     ? kMagicSize + kEnvelopeNonceSize
                                     : kEnvelopeV3HeaderSize + kEnvelopeNonceSize;
    // Stops first at the 8 magic bytes, then at the head's end. A first piece of 100 bytes of a v3
    // file gives 8, then 14 on the second pass, and the remaining 78 go to decrypt().
    const std::size_t take =
        std::min(piece.size(), head_.size() < kMagicSize ? kMagicSize - head_.size() : headSize - head_.size());
    head_.insert(head_.end(), piece.begin(), piece.begin() + static_cast<std::ptrdiff_t>(take));
    piece = piece.subspan(take);
    start();
    if (other_) return;
    if (!open_) {
      // Recurses at most one level: bytes are left over only when the magic has just been
      // completed, and the next call either completes the head or uses the piece up.
      if (!piece.empty()) add(piece);
      return;
    }
  }
  decrypt(piece);
}

// False means the bytes are no attachment envelope; one that was cut short throws instead.
bool VaultAttachmentSealCheck::finish() {
  if (other_) return false;
  if (!open_) {
    // Shorter than an envelope's head: an attachment magic means a cut file.
    if (startsWithMagic(head_, kVaultAttachmentMagicV3) || startsWithMagic(head_, kVaultAttachmentMagicV2))
      throw FormatError("invalid attachment envelope");
    return false;
  }
  // decrypt() never leaves more than 16 bytes waiting, so fewer means the file ended before a
  // whole tag arrived.
  if (tail_.size() < kAesGcmTagSize) throw FormatError("invalid attachment envelope");
  open_->finish(tail_);
  return true;
}

// ---------------------------------------------------------------------------
// Password key files

Bytes buildPasswordKeyFileV3(const Argon2idParams& params, ByteView masterKeyWithMarker, std::string_view password) {
  requireKeyFilePlaintext(masterKeyWithMarker);
  // The file always records and uses one lane.
  const Argon2idParams used{params.memoryKiB, params.iterations, 1};
  // A file that no reader would open must never be written.
  if (!argon2idParamsInBounds(used)) throw ArgumentError("argon2idParams", "out of range");

  // Layout: magic at 0, suite at 8, salt at 10, memory in KiB at 26, iterations at 30, lanes at
  // 34. openPasswordKeyFileV3 reads these same offsets, so both must change together.
  std::array<std::uint8_t, kPasswordKeyFileV3HeaderSize> header{};
  std::memcpy(header.data(), kVaultKeyPasswordMagicV3.data(), kMagicSize);
  header[8] = static_cast<std::uint8_t>(kSuiteV30Classical >> 8);
  header[9] = static_cast<std::uint8_t>(kSuiteV30Classical & 0xff);
  fillRandom(header.data() + 10, kPasswordKeyFileSaltSize);
  writeU32Be(header.data() + 26, used.memoryKiB);
  writeU32Be(header.data() + 30, used.iterations);
  header[34] = static_cast<std::uint8_t>(used.parallelism);

  // Uses the salt and costs just written to the header, so a reader can derive the same key from
  // the file and the password alone.
  const SecureBytes key = argon2idDerivedKey(password, ByteView(header).subspan(10, kPasswordKeyFileSaltSize),
                                             used.memoryKiB, used.iterations, used.parallelism);
  // The whole header is additional data, so a changed salt, cost or suite id also fails the tag.
  return sealWithPrefix(header, header, masterKeyWithMarker, key);
}

SecureBytes openPasswordKeyFileV3(ByteView bytes, std::string_view password) {
  if (!startsWithMagic(bytes, kVaultKeyPasswordMagicV3)) throw FormatError("not a password v3 key file");
  // This one check covers the fixed offsets read below, including the unchecked bytes[34], and the
  // length subtraction in openBody.
  if (bytes.size() < kPasswordKeyFileV3MinSize) throw FormatError("truncated password v3 key file");
  requireKnownSuite(readU16Be(bytes, kMagicSize));
  const Argon2idParams stored{readU32Be(bytes, 26), readU32Be(bytes, 30), bytes[34]};
  // Stored costs are attacker-controlled until the tag verifies; refuse them
  // before spending memory or time, and look exactly like a wrong password.
  if (!argon2idParamsInBounds(stored)) throw AuthenticationError();
  const SecureBytes key = argon2idDerivedKey(password, bytes.subspan(10, kPasswordKeyFileSaltSize), stored.memoryKiB,
                                             stored.iterations, stored.parallelism);
  return openBody(bytes.subspan(kPasswordKeyFileV3HeaderSize), bytes.first(kPasswordKeyFileV3HeaderSize), key);
}

Bytes buildPasswordKeyFileV2(ByteView masterKeyWithMarker, std::string_view password) {
  requireKeyFilePlaintext(masterKeyWithMarker);
  // Layout: magic at 0, salt at 8, iteration count at 24. There is no suite id in this form.
  std::array<std::uint8_t, kPasswordKeyFileV2HeaderSize> header{};
  std::memcpy(header.data(), kVaultKeyPasswordMagicV2.data(), kMagicSize);
  fillRandom(header.data() + kMagicSize, kPasswordKeyFileSaltSize);
  writeU32Be(header.data() + 24, kPasswordKeyFileV2Iterations);
  const SecureBytes key = pbkdf2Sha256DerivedKey(
      password, ByteView(header).subspan(kMagicSize, kPasswordKeyFileSaltSize), kPasswordKeyFileV2Iterations);
  // Only the magic is authenticated in this older form.
  return sealWithPrefix(header, kVaultKeyPasswordMagicV2, masterKeyWithMarker, key);
}

SecureBytes openPasswordKeyFileV2(ByteView bytes, std::string_view password) {
  if (!startsWithMagic(bytes, kVaultKeyPasswordMagicV2)) throw FormatError("not a password v2 key file");
  if (bytes.size() < kPasswordKeyFileV2MinSize) throw FormatError("truncated password v2 key file");
  const std::uint32_t iterations = readU32Be(bytes, 24);
  // The count lies outside the authenticated magic, so it is bounded before the derivation runs. A
  // changed count within range derives another key, and the tag then fails; both cases raise the
  // same error as a wrong password.
  if (iterations < 1 || iterations > kMaxPbkdf2Iterations) throw AuthenticationError();
  const SecureBytes key =
      pbkdf2Sha256DerivedKey(password, bytes.subspan(kMagicSize, kPasswordKeyFileSaltSize), iterations);
  // Only the magic is passed as additional data, matching buildPasswordKeyFileV2; passing the
  // whole header would make existing files fail.
  return openBody(bytes.subspan(kPasswordKeyFileV2HeaderSize), bytes.first(kMagicSize), key);
}

// ---------------------------------------------------------------------------
// Device-unlock key files and the key-file plaintext

Bytes buildLocalAuthKeyFileV3(ByteView wrappingKey, ByteView masterKeyWithMarker) {
  requireKeyFilePlaintext(masterKeyWithMarker);
  // The wrapping key is used directly, with no derivation, and must be 32 bytes, which
  // sealOstrelVaultV3 checks.
  return sealOstrelVaultV3(kVaultKeyLocalAuthMagicV3, masterKeyWithMarker, wrappingKey);
}

// The plaintext comes back without a check of its length or marker; markerValid tests both.
SecureBytes openLocalAuthKeyFileV3(ByteView bytes, ByteView wrappingKey) {
  return openOstrelVaultV3(bytes, kVaultKeyLocalAuthMagicV3, wrappingKey);
}

SecureBytes openLocalAuthKeyFileV2(ByteView bytes, ByteView wrappingKey) {
  return openOstrelVaultAesGcm(bytes, kVaultKeyLocalAuthMagicV2, wrappingKey);
}

// Builds the 48-byte plaintext that the key-file builders require: the 32-byte key first, the
// marker in the remaining 16.
SecureBytes masterKeyWithMarker(ByteView masterKey) {
  if (masterKey.size() != kVaultKeySize) throw ArgumentError("masterKey", "must be 32 bytes");
  SecureBytes out(kMasterKeyWithMarkerSize);
  std::memcpy(out.data(), masterKey.data(), kVaultKeySize);
  std::memcpy(out.data() + kVaultKeySize, kVaultKeyFileMarker.data(), kVaultKeyFileMarker.size());
  return out;
}

bool markerValid(ByteView plaintext) noexcept {
  // The length test must come first: subspan past the end of a shorter plaintext would be
  // undefined.
  return plaintext.size() == kMasterKeyWithMarkerSize &&
         constantTimeEquals(plaintext.subspan(kVaultKeySize), kVaultKeyFileMarker);
}

}  // namespace ostrel
