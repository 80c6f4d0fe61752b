#pragma once

// Byte formats of the vault folder: the AES-256-GCM envelopes (version 3 with a
// suite id, version 2 without), the password key files and the device-unlock
// key files. Pure functions over byte strings; nothing here touches the disk.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "core/crypto/encryption.h"
#include "core/crypto/secure_bytes.h"

namespace ostrel {

inline constexpr std::size_t kMagicSize = 8;
using Magic8 = std::array<std::uint8_t, kMagicSize>;

namespace format_detail {
consteval Magic8 magic8(const char (&text)[kMagicSize + 1]) {
  Magic8 out{};
  for (std::size_t i = 0; i < kMagicSize; ++i) out[i] = static_cast<std::uint8_t>(text[i]);
  return out;
}
}  // namespace format_detail

inline constexpr Magic8 kVaultBlobMagicV3 = format_detail::magic8("OTLVLT03");
inline constexpr Magic8 kVaultBlobMagicV2 = format_detail::magic8("OTLVLT02");
inline constexpr Magic8 kVaultAttachmentMagicV3 = format_detail::magic8("OTLFIL03");
inline constexpr Magic8 kVaultAttachmentMagicV2 = format_detail::magic8("OTLFIL02");
inline constexpr Magic8 kVaultKeyPasswordMagicV3 = format_detail::magic8("OTLKEYP3");
inline constexpr Magic8 kVaultKeyPasswordMagicV2 = format_detail::magic8("OTLKEYP2");
inline constexpr Magic8 kVaultKeyLocalAuthMagicV3 = format_detail::magic8("OTLKEYL3");
inline constexpr Magic8 kVaultKeyLocalAuthMagicV2 = format_detail::magic8("OTLKEYL2");

// Proves that a key file decrypted to a master key of this program; the same in every vault.
inline constexpr std::array<std::uint8_t, 16> kVaultKeyFileMarker = {'O', 's', 't', 'r', 'e', 'l', 'V', 'a',
                                                                     'u', 'l', 't', 'K', 'e', 'y', 'V', '1'};

inline constexpr std::size_t kVaultKeySize = 32;
inline constexpr std::size_t kMasterKeyWithMarkerSize = 48;
inline constexpr std::size_t kEnvelopeNonceSize = 12;
inline constexpr std::size_t kEnvelopeV3HeaderSize = 10;  // magic + suite id
inline constexpr std::size_t kEnvelopeV3Overhead = kEnvelopeV3HeaderSize + kEnvelopeNonceSize + kAesGcmTagSize;  // 38
inline constexpr std::size_t kEnvelopeV2Overhead = kMagicSize + kEnvelopeNonceSize + kAesGcmTagSize;             // 36
inline constexpr std::size_t kPasswordKeyFileSaltSize = 16;
inline constexpr std::size_t kPasswordKeyFileV3HeaderSize = 35;
inline constexpr std::size_t kPasswordKeyFileV3MinSize =
    kPasswordKeyFileV3HeaderSize + kEnvelopeNonceSize + kAesGcmTagSize;                                      // 63
inline constexpr std::size_t kPasswordKeyFileV3Size = kPasswordKeyFileV3MinSize + kMasterKeyWithMarkerSize;  // 111
inline constexpr std::size_t kPasswordKeyFileV2HeaderSize = 28;  // magic, salt, iterations
inline constexpr std::size_t kPasswordKeyFileV2MinSize =
    kPasswordKeyFileV2HeaderSize + kEnvelopeNonceSize + kAesGcmTagSize;                                      // 56
inline constexpr std::size_t kPasswordKeyFileV2Size = kPasswordKeyFileV2MinSize + kMasterKeyWithMarkerSize;  // 104
inline constexpr std::uint32_t kPasswordKeyFileV2Iterations = 200000;

enum class VaultSuite : std::uint16_t {
  v30Classical = 1,  // AES-256-GCM, 12-byte nonce, 16-byte tag
};

// FormatError "unknown vault algorithm suite 0x…" for any id but 1.
VaultSuite requireKnownSuite(std::uint16_t suiteId);

bool startsWithMagic(ByteView bytes, ByteView magic8) noexcept;

// Version 3 envelope: magic, suite id, nonce, cipher text, tag (plaintext + 38 bytes).
Bytes sealOstrelVaultV3(ByteView magic8, ByteView plaintext, ByteView key);
SecureBytes openOstrelVaultV3(ByteView envelope, ByteView expectedMagic8, ByteView key);

// Version 2 envelope: magic, nonce, cipher text, tag (plaintext + 36 bytes).
Bytes sealOstrelVaultAesGcm(ByteView magic8, ByteView plaintext, ByteView key);
SecureBytes openOstrelVaultAesGcm(ByteView envelope, ByteView expectedMagic8, ByteView key);

Bytes encryptVaultMainBlobBytesV3(ByteView plaintext, ByteView key);
// The same in place: `envelope` holds 22 bytes of room, the plaintext, then 16
// bytes of room, and becomes the version 3 envelope.
void sealVaultMainBlobV3InPlace(std::span<std::uint8_t> envelope, ByteView key);
// The same for a plaintext sealed piece by piece where it lies: `head` (the
// envelope's first 22 bytes) receives the header and nonce at once, the
// pieces follow in order, finish writes the 16-byte tag after the last.
class VaultBlobV3Sealer {
 public:
  VaultBlobV3Sealer(std::span<std::uint8_t> head, ByteView key);
  void seal(std::span<std::uint8_t> plaintext) { encryptor_.update(plaintext, plaintext.data()); }
  void finish(std::span<std::uint8_t> tag);

 private:
  AesGcmEncryptor encryptor_;
};
SecureBytes decryptVaultMainBlobBytes(ByteView bytes, ByteView key);
// The same in place: the plaintext overwrites the cipher text inside `bytes`
// and is returned as that part of it, so a large vault needs one buffer. On a
// bad tag that part is wiped before AuthenticationError.
std::span<std::uint8_t> decryptVaultMainBlobInPlace(std::span<std::uint8_t> bytes, ByteView key);
// 3 or 2 by the vault-file magic alone; none otherwise.
std::optional<int> vaultBlobFormatVersion(ByteView bytes) noexcept;

Bytes encryptVaultAttachmentBytesV3(ByteView plaintext, ByteView key);
SecureBytes decryptVaultAttachmentBytes(ByteView bytes, ByteView key);

// Checks the seal of a file that may be an attachment (either envelope
// version) as its bytes come in pieces, so a large one is never held whole:
// the plaintext goes through a small buffer that is wiped. finish answers
// false when the bytes do not begin with an attachment magic (nothing to
// check), true when the tag verifies; FormatError for a truncated envelope
// or an unknown suite, AuthenticationError for a wrong key or changed bytes.
class VaultAttachmentSealCheck {
 public:
  explicit VaultAttachmentSealCheck(ByteView key);
  ~VaultAttachmentSealCheck();
  void add(ByteView piece);
  bool finish();

 private:
  void start();
  void decrypt(ByteView cipherText);

  SecureBytes key_;
  Bytes head_;                           // the bytes before the cipher text, until it is known
  std::optional<AesGcmDecryptor> open_;  // once the head is read; none for a file of another kind
  bool other_ = false;
  std::vector<std::uint8_t> tail_;  // the last bytes seen: the tag once the end comes
  SecureBytes scratch_;
};

// Password key files. Readers use the costs stored in the file; costs outside
// the accepted bounds fail exactly like a wrong password, before any derivation.
Bytes buildPasswordKeyFileV3(const Argon2idParams& params, ByteView masterKeyWithMarker, std::string_view password);
SecureBytes openPasswordKeyFileV3(ByteView bytes, std::string_view password);
Bytes buildPasswordKeyFileV2(ByteView masterKeyWithMarker, std::string_view password);
SecureBytes openPasswordKeyFileV2(ByteView bytes, std::string_view password);

// Device-unlock key files: envelopes under a 32-byte wrapping key.
Bytes buildLocalAuthKeyFileV3(ByteView wrappingKey, ByteView masterKeyWithMarker);
SecureBytes openLocalAuthKeyFileV3(ByteView bytes, ByteView wrappingKey);
SecureBytes openLocalAuthKeyFileV2(ByteView bytes, ByteView wrappingKey);

// The 48-byte key-file plaintext: master key, then the marker.
SecureBytes masterKeyWithMarker(ByteView masterKey);
// Exactly 48 bytes with the marker at offsets 32 to 47.
bool markerValid(ByteView plaintext) noexcept;

// Unsigned 32-bit big-endian read; FormatError when the bytes end too early.
std::uint32_t readU32Be(ByteView bytes, std::size_t offset);

}  // namespace ostrel
