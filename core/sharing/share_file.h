#pragma once

// The share file (".ostrelshare"): one text or one file, encrypted either for
// one trusted device (a content key wrapped for its X25519 key) or under a
// password (Argon2id), as a small JSON document. Writer, reader and the two
// decryptions; nothing here keeps state or touches the disk.
//
// The password forms derive Argon2id at 64 MiB: call them from a worker.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/crypto/secure_bytes.h"

namespace ostrel {

struct DeviceIdentity;

inline constexpr std::string_view kShareFileSuffix = ".ostrelshare";
inline constexpr std::string_view kShareMimeType = "application/vnd.ostrel.vault.share";
inline constexpr std::int64_t kShareFormatVersion = 2;
inline constexpr std::string_view kShareModeDevice = "device";
inline constexpr std::string_view kShareModePassword = "password";
inline constexpr std::string_view kShareKindText = "text";
inline constexpr std::string_view kShareKindFile = "file";
// Share files larger than this are not read at all.
inline constexpr std::size_t kMaxShareFileBytes = std::size_t{256} * 1024 * 1024;
// What the writer uses; a received file may name other costs within the
// bounds of argon2idParamsInBounds.
inline constexpr std::uint32_t kShareArgonMemKiB = 65536;
inline constexpr std::uint32_t kShareArgonIterations = 3;
inline constexpr std::uint32_t kShareArgonParallelism = 1;

struct OstrelSharePayload {
  std::int64_t ostrelShare = kShareFormatVersion;
  std::string mode;  // "device" or "password"
  std::int64_t suite = 1;
  std::string iv;          // base64 of the 12-byte nonce
  std::string ciphertext;  // base64 of the cipher text, tag appended
  std::optional<std::string> wrappedKey;
  std::optional<std::string> salt;
  std::optional<std::int64_t> argonMemKiB;
  std::optional<std::int64_t> argonIterations;
  std::optional<std::int64_t> argonParallelism;
  std::string payloadKind = std::string(kShareKindText);  // "text" or "file"
  std::optional<std::string> originalFileName;            // trimmed; file payloads only

  bool isFile() const { return payloadKind == kShareKindFile; }

  // None for anything that is not a valid share file; never throws.
  static std::optional<OstrelSharePayload> parseJsonString(std::string_view text) noexcept;
  // Two-space indented JSON, keys in their fixed order, no final line break.
  std::string toJsonString() const;
};

enum class OstrelShareDecryptResult { success, wrongDevice, wrongPassword, invalidPayload, error };

struct OstrelShareDecryptOutcome {
  OstrelShareDecryptResult result = OstrelShareDecryptResult::error;
  std::optional<SecureBytes> text;       // UTF-8, checked, for a text payload
  std::optional<SecureBytes> fileBytes;  // with fileName, for a file payload
  std::optional<std::string> fileName;
};

// What to encrypt: a text, or a file's bytes under a name. A file with a
// name that is blank after trimming is no input at all.
struct OstrelSharePlainInput {
  std::optional<std::string_view> plainText;
  std::optional<ByteView> plainBytes;
  std::optional<std::string_view> originalFileName;
};

// The share file's JSON text, or none when there is no usable input or the
// key wrap fails. Failures of the random source or AES-GCM throw.
std::optional<std::string> encryptOstrelShareForDevice(ByteView recipientX25519Public,
                                                       const OstrelSharePlainInput& input);
// The same under a password (taken as given; callers trim it).
std::optional<std::string> encryptOstrelShareWithPassword(std::string_view password,
                                                          const OstrelSharePlainInput& input);

// Never throw: every failure is one of the results.
OstrelShareDecryptOutcome decryptOstrelShareWithIdentity(const OstrelSharePayload& payload,
                                                         const DeviceIdentity& identity) noexcept;
// The password exactly as typed. Costs outside argon2idParamsInBounds give
// wrongPassword without deriving, like a key that does not open.
OstrelShareDecryptOutcome decryptOstrelShareWithPassword(const OstrelSharePayload& payload,
                                                         std::string_view password) noexcept;

// The associated data of the cipher text: "ostrelshare-v2|<mode>|<kind>".
std::string ostrelShareAad(std::string_view mode, std::string_view payloadKind);

}  // namespace ostrel
