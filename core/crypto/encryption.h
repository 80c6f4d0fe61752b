#pragma once

// Crypto helpers every encrypting part calls: the per-thread random source,
// AES-256-GCM / AES-256-CBC, PBKDF2 and Argon2id, the Argon2id write costs,
// secure deletion and the private staging folder.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string_view>

#include "core/crypto/secure_bytes.h"

namespace ostrel {

inline constexpr std::size_t kMaxRandomRequest = 1'048'576;
inline constexpr const char* kPrivateStagingFolderName = "ostrel_staging";
inline constexpr int kPassphraseToKeyIterations = 100000;

struct Argon2idParams {
  std::uint32_t memoryKiB = 65536;
  std::uint32_t iterations = 3;
  std::uint32_t parallelism = 1;
  friend bool operator==(const Argon2idParams&, const Argon2idParams&) = default;
};

// Costs read from outside data must lie in these bounds before any derivation.
bool argon2idParamsInBounds(const Argon2idParams& p) noexcept;
inline constexpr std::uint32_t kMaxPbkdf2Iterations = 10'000'000;

// Process-wide costs for new password key files; starts at 65536 KiB / 3 / 1.
Argon2idParams vaultArgon2idWriteParams();
void setVaultArgon2idWriteParams(const Argon2idParams& params);

// n random bytes from the calling thread's Fortuna-design generator (seeded once
// from the OS). ArgumentError above kMaxRandomRequest.
Bytes generateRandomBytes(std::size_t n);
SecureBytes generateRandomSecureBytes(std::size_t n);
// Straight from the OS source (getrandom / RAND_bytes), for the callers that must not use the generator.
void osRandomBytes(std::uint8_t* out, std::size_t n);

// AES-256-GCM, 16-byte tag appended. Decrypt throws AuthenticationError on a bad tag.
Bytes aesGcmEncrypt(ByteView key, ByteView nonce, ByteView plaintext, ByteView associatedData);
SecureBytes aesGcmDecrypt(ByteView key, ByteView nonce, ByteView cipherTextWithTag, ByteView associatedData);
// The same into caller-owned memory, so envelopes of large documents are built and opened without extra copies.
// Encrypt writes plaintext.size() + kAesGcmTagSize bytes to out; decrypt writes cipherText.size() bytes and wipes
// them again before throwing AuthenticationError.
inline constexpr std::size_t kAesGcmTagSize = 16;
void aesGcmEncryptInto(ByteView key, ByteView nonce, ByteView plaintext, ByteView associatedData, std::uint8_t* out);
void aesGcmDecryptInto(ByteView key, ByteView nonce, ByteView cipherText, ByteView tag, ByteView associatedData,
                       std::uint8_t* out);

// aesGcmEncryptInto for a plaintext that comes in pieces (a save that seals
// what is serialised while the rest is written): each piece is encrypted in
// order, in place or into `out`; finish writes the tag.
class AesGcmEncryptor {
 public:
  AesGcmEncryptor(ByteView key, ByteView nonce, ByteView associatedData);
  ~AesGcmEncryptor();
  AesGcmEncryptor(const AesGcmEncryptor&) = delete;
  AesGcmEncryptor& operator=(const AesGcmEncryptor&) = delete;

  void update(ByteView plaintext, std::uint8_t* out);
  void finish(std::uint8_t* tag);  // kAesGcmTagSize bytes

 private:
  struct Context;
  std::unique_ptr<Context> context_;
};

// aesGcmDecryptInto for a cipher text that comes in pieces (a large file read
// or downloaded in parts): each piece is decrypted in order into `out`;
// finish checks the tag (AuthenticationError when it does not verify). The
// plaintext is authentic only once finish returns.
class AesGcmDecryptor {
 public:
  AesGcmDecryptor(ByteView key, ByteView nonce, ByteView associatedData);
  ~AesGcmDecryptor();
  AesGcmDecryptor(const AesGcmDecryptor&) = delete;
  AesGcmDecryptor& operator=(const AesGcmDecryptor&) = delete;

  void update(ByteView cipherText, std::uint8_t* out);
  void finish(ByteView tag);

 private:
  struct Context;
  std::unique_ptr<Context> context_;
};

// Key derivations over the UTF-8 bytes of the password.
SecureBytes pbkdf2Sha256DerivedKey(std::string_view password, ByteView salt, std::uint32_t iterations);
SecureBytes passphraseToKey(std::string_view password, std::string_view saltText);
SecureBytes argon2idDerivedKey(std::string_view password, ByteView salt, std::uint32_t memoryKiB,
                               std::uint32_t iterations, std::uint32_t parallelism);

// AES-256-CBC with PKCS#7 padding; decrypt throws FormatError on bad padding or length.
Bytes encryptBytesWithPadding(ByteView plaintext, ByteView key, ByteView iv);
SecureBytes decryptBytesWithPadding(ByteView cipherText, ByteView key, ByteView iv);

// Overwrite in place with random bytes (never following links), fsync, unlink. Never throws.
void secureDeleteFile(const std::filesystem::path& path) noexcept;
// Overwrites every regular file below, removes links as links, then the tree. Throws IoError.
void secureDeleteDirectory(const std::filesystem::path& path);
// Securely deletes the file only when it lies in the cache dir or the staging folder. Never throws.
void deleteAppCacheCopyIfOwned(const std::filesystem::path& path) noexcept;
// <supportDir>/ostrel_staging, created (0700) when missing.
std::filesystem::path privateStagingDirectory();
// Called once at start-up. Never throws.
void wipePrivateStagingDirectory() noexcept;

namespace detail {
// Sees the size of every chunk the secure overwrite writes; tests use it to check the chunking.
using OverwriteChunkObserver = void (*)(std::size_t chunkSize);
void setOverwriteChunkObserver(OverwriteChunkObserver observer) noexcept;
}  // namespace detail

}  // namespace ostrel
