/*
 * Supplies random bytes, AES-256-GCM and AES-256-CBC encryption, password-based key derivation and
 * secure file deletion. Random requests go to a per-thread generator seeded by the kernel, which
 * also provides the data for overwriting files. The GCM classes take key, nonce and associated
 * data at construction, then updates in message order, then one finish that produces or checks the
 * tag; the one-shot functions run the same sequence in a single call. Deletion works through
 * directory descriptors and overwrites regular files before unlinking them. The Argon2id write
 * costs are shared between threads behind a mutex.
 */
#include "core/crypto/encryption.h"

#include <argon2.h>
#include <dirent.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "core/app_dirs.h"
#include "core/crypto/secret_pages.h"
#include "core/errors.h"
#include "core/log.h"

static_assert(ARGON2_VERSION_NUMBER == 0x13, "key files are derived with Argon2 version 0x13");

namespace ostrel {
// Outside the anonymous namespace: AesGcmEncryptor::Context holds one.
struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX* ctx) const noexcept { EVP_CIPHER_CTX_free(ctx); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;

namespace {

constexpr std::size_t kAes256KeySize = 32;
constexpr std::size_t kCbcBlockSize = 16;
// Output length of both PBKDF2 and Argon2id; it equals the AES-256 key size, so a derived key
// passes requireAesKey.
constexpr std::size_t kDerivedKeySize = 32;
// OpenSSL's update calls take an int length; large buffers go through in slices.
constexpr std::size_t kEvpSlice = std::size_t{1} << 30;

CipherCtx newCipherCtx() {
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  if (!ctx) throw Error("cipher context allocation failed");
  return ctx;
}

void requireAesKey(ByteView key) {
  if (key.size() != kAes256KeySize) throw ArgumentError("aes256Key", "must be 32 bytes");
}

// OpenSSL reports success as 1, and both 0 and negative codes count as failure here. Do not pass
// it results that follow another convention, such as Argon2's.
void requireOk(int rc, const char* what) {
  if (rc != 1) throw Error(std::string(what) + " failed");
}

// ---------------------------------------------------------------------------
// Random source

// Fortuna-design generator: AES-256 in counter mode over a 128-bit counter.
// After every request two more blocks become the next key, so a later
// compromise of the state does not reveal bytes already handed out.
class FortunaGenerator {
 public:
  FortunaGenerator() : ctx_(newCipherCtx()) { seed(); }
  ~FortunaGenerator() {
    secureWipe(key_, sizeof key_);
    secureWipe(counter_, sizeof counter_);
  }
  FortunaGenerator(const FortunaGenerator&) = delete;
  FortunaGenerator& operator=(const FortunaGenerator&) = delete;

  // Hands out n bytes and replaces the key before returning, even when n is 0. The int cast in
  // keystream limits n; the callers here stay within kMaxRandomRequest.
  void generate(std::uint8_t* out, std::size_t n) {
    // A forked child must not replay its parent's stream.
    if (::getpid() != ownerPid_) seed();
    if (n > 0) {
      // Counter mode XORs its stream into the input, so encrypting zeros in place leaves the bare
      // keystream.
      std::memset(out, 0, n);
      keystream(out, n);
    }
    // Taken from the counter position after the caller's blocks, so the next key shares no block
    // with the output.
    std::uint8_t nextKey[kAes256KeySize] = {};
    keystream(nextKey, sizeof nextKey);
    std::memcpy(key_, nextKey, sizeof key_);
    secureWipe(nextKey, sizeof nextKey);
    // Until this call the cipher context still runs on the old key; copying into key_ alone does
    // not change it.
    rekey();
  }

 private:
  // Runs at construction and again after a fork. The counter may restart at zero because the key
  // is new, so the old key and counter pairs do not come back.
  void seed() {
    osRandomBytes(key_, sizeof key_);
    std::memset(counter_, 0, sizeof counter_);
    ownerPid_ = ::getpid();
    rekey();
  }

  void rekey() {
    requireOk(EVP_EncryptInit_ex(ctx_.get(), EVP_aes_256_ctr(), nullptr, key_, counter_), "AES-CTR init");
  }

  // Whole blocks only: the tail of a partial block is discarded, and the counter
  // moves on by the number of blocks used so no block is ever produced twice.
  void keystream(std::uint8_t* out, std::size_t n) {
    // Null cipher and key keep the ones already loaded and set only the counter. This also drops
    // any unused part of the last block, so a request starts on a block boundary.
    requireOk(EVP_EncryptInit_ex(ctx_.get(), nullptr, nullptr, nullptr, counter_), "AES-CTR init");
    int outLen = 0;
    requireOk(EVP_EncryptUpdate(ctx_.get(), out, &outLen, out, static_cast<int>(n)), "AES-CTR");
    // Rounds up: 20 bytes use (20 + 15) / 16 = 2 blocks, and the 12 spare bytes of the second are
    // skipped.
    advanceCounter((n + kCbcBlockSize - 1) / kCbcBlockSize);
  }

  void advanceCounter(std::uint64_t blocks) {
    // Big-endian 128-bit add, matching how CTR mode increments its IV.
    for (int i = 15; i >= 0 && blocks != 0; --i) {
      // Adds one byte of blocks per step and carries the overflow. With a counter ending in 00 ff
      // and blocks = 2, the last byte gives 0x101, stores 01 and carries 1, so the counter ends in
      // 01 01.
      const std::uint64_t sum = counter_[i] + (blocks & 0xff);
      counter_[i] = static_cast<std::uint8_t>(sum);
      blocks = (blocks >> 8) + (sum >> 8);
    }
  }

  CipherCtx ctx_;
  std::uint8_t key_[kAes256KeySize] = {};
  std::uint8_t counter_[16] = {};
  // The process that seeded the state; generate compares it with the current one to notice a fork.
  pid_t ownerPid_ = 0;
};

// One generator per thread needs no lock, and its destructor wipes key and counter when the thread
// ends.
FortunaGenerator& threadGenerator() {
  thread_local FortunaGenerator generator;
  return generator;
}

// Runs before the callers allocate, so an oversized request costs no memory. A request of exactly
// kMaxRandomRequest passes.
void checkRandomRequest(std::size_t n) {
  if (n > kMaxRandomRequest) throw ArgumentError("n", "must be at most 1048576 bytes");
}

// ---------------------------------------------------------------------------
// Argon2id write costs

std::mutex& writeParamsMutex() {
  // A function-local static is built on first use, so the lock is ready even for code that runs
  // during static initialisation.
  static std::mutex m;
  return m;
}
// Touch the slot only while holding writeParamsMutex. It keeps the struct's default costs until a
// setter call replaces them.
Argon2idParams& writeParamsSlot() {
  static Argon2idParams params;
  return params;
}

// ---------------------------------------------------------------------------
// Secure deletion

std::atomic<detail::OverwriteChunkObserver> gChunkObserver{nullptr};

// Owns a descriptor and closes it at the end of the scope, so the early returns and throws in the
// deletion code do not leak it. A negative value means none, which lets the result of a failed
// open go straight in.
class Fd {
 public:
  explicit Fd(int fd = -1) noexcept : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const noexcept { return fd_; }
  explicit operator bool() const noexcept { return fd_ >= 0; }

 private:
  int fd_;
};

std::string errnoText(int err) { return std::system_category().message(err); }

// Overwrites the regular file `name` in `dirFd` in place with random bytes and
// syncs it. Never follows a link and never blocks on a FIFO. Errors are
// swallowed: the caller unlinks the name either way.
void secureOverwriteAt(int dirFd, const char* name) noexcept {
  try {
    // O_NOFOLLOW makes the open fail on a link, and O_NONBLOCK makes a write-only open of a FIFO
    // without a reader fail instead of waiting.
    Fd fd(::openat(dirFd, name, O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (!fd) return;
    struct stat st {};
    // Checked on the open descriptor, because the name may have come to mean another file since
    // the caller looked at it.
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return;
    // Another name for the same inode may lie outside what we own; removing our
    // name is all we may do to it.
    if (st.st_nlink > 1) return;
    std::size_t remaining = static_cast<std::size_t>(st.st_size);
    if (remaining == 0) return;
    std::vector<std::uint8_t> chunk(std::min(remaining, kMaxRandomRequest));
    off_t offset = 0;
    while (remaining > 0) {
      // A file of 2.5 times kMaxRandomRequest is written as two full chunks and one half chunk,
      // each with fresh random bytes.
      const std::size_t c = std::min(remaining, kMaxRandomRequest);
      threadGenerator().generate(chunk.data(), c);
      if (auto observer = gChunkObserver.load()) observer(c);
      std::size_t written = 0;
      // pwrite may take fewer bytes than offered, so the rest is sent from where it stopped. An
      // interrupted call is repeated; any other error gives up the overwrite.
      while (written < c) {
        const ssize_t w = ::pwrite(fd.get(), chunk.data() + written, c - written, offset + static_cast<off_t>(written));
        if (w < 0) {
          if (errno == EINTR) continue;
          return;
        }
        written += static_cast<std::size_t>(w);
      }
      offset += static_cast<off_t>(c);
      remaining -= c;
    }
    ::fsync(fd.get());
  } catch (...) {
  }
}

// A name that is already gone counts as deleted. The flags are AT_REMOVEDIR for a directory and 0
// for everything else; the path shown is used only in the error text.
void unlinkIfPresent(int dirFd, const char* name, int flags, const std::filesystem::path& shown) {
  if (::unlinkat(dirFd, name, flags) != 0 && errno != ENOENT) {
    throw IoError("Could not delete " + shown.string() + ": " + errnoText(errno));
  }
}

// Empties the directory open as `dirFd`, depth first. Entries are looked at with
// lstat semantics, so links are removed as links and never entered.
void secureEmptyDirectoryAt(int dirFd, const std::filesystem::path& shown) {
  // The names are collected before anything is removed, so that unlinking cannot disturb the
  // directory walk. A failed listing therefore throws before this directory loses an entry.
  std::vector<std::string> names;
  {
    // fdopendir takes over its descriptor and closedir closes it, so the listing uses a duplicate
    // and dirFd stays open for the calls below. Duplicates share one read position, hence the
    // rewind.
    const int listFd = ::dup(dirFd);
    if (listFd < 0) throw IoError("Could not list " + shown.string() + ": " + errnoText(errno));
    DIR* dir = ::fdopendir(listFd);
    if (dir == nullptr) {
      const int err = errno;
      ::close(listFd);
      throw IoError("Could not list " + shown.string() + ": " + errnoText(err));
    }
    ::rewinddir(dir);
    // readdir returns null both at the end and on an error. Only errno tells them apart, so it is
    // cleared before each call.
    errno = 0;
    while (const dirent* entry = ::readdir(dir)) {
      const std::string_view name = entry->d_name;
      if (name != "." && name != "..") names.emplace_back(name);
      errno = 0;
    }
    // Saved at once, because closedir may change errno.
    const int err = errno;
    ::closedir(dir);
    if (err != 0) throw IoError("Could not list " + shown.string() + ": " + errnoText(err));
  }

  for (const std::string& name : names) {
    const std::filesystem::path entryShown = shown / name;
    struct stat st {};
    if (::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      // Something else removed the entry after the listing, which is the result wanted anyway.
      if (errno == ENOENT) continue;
      throw IoError("Could not inspect " + entryShown.string() + ": " + errnoText(errno));
    }
    if (S_ISDIR(st.st_mode)) {
      // O_NOFOLLOW covers the time since fstatat: if the directory has become a link, the open
      // fails and the link is not entered.
      Fd child(::openat(dirFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (!child) {
        if (errno == ENOENT) continue;
        throw IoError("Could not open " + entryShown.string() + ": " + errnoText(errno));
      }
      secureEmptyDirectoryAt(child.get(), entryShown);
      // Removal works only on an empty directory, so an entry added in the meantime makes this
      // throw.
      unlinkIfPresent(dirFd, name.c_str(), AT_REMOVEDIR, entryShown);
    } else {
      // Only regular files have contents to overwrite; links, FIFOs and sockets are just unlinked.
      if (S_ISREG(st.st_mode)) secureOverwriteAt(dirFd, name.c_str());
      unlinkIfPresent(dirFd, name.c_str(), 0, entryShown);
    }
  }
}

// Compares whole path components, so /data/cache2 is not within /data/cache although the text
// begins the same. A path equal to the root counts as within. Links and ".." are not resolved
// here, so callers pass resolved paths.
bool isWithin(const std::filesystem::path& path, const std::filesystem::path& root) {
  auto p = path.begin();
  for (auto r = root.begin(); r != root.end(); ++r, ++p) {
    if (r->empty()) continue;  // a trailing separator
    if (p == path.end() || *p != *r) return false;
  }
  return true;
}

std::filesystem::path stagingPath() {
  const std::filesystem::path support = appDirectories().supportDir;
  // With an empty base the staging folder would become a path relative to the working directory.
  if (support.empty()) throw IoError("The application support directory is not known");
  return support / kPrivateStagingFolderName;
}

}  // namespace

// ---------------------------------------------------------------------------

bool argon2idParamsInBounds(const Argon2idParams& p) noexcept {
  if (p.parallelism < 1 || p.parallelism > 16) return false;
  if (p.iterations < 1 || p.iterations > 16) return false;
  // Argon2 needs at least 8 KiB for each lane, so a parallelism of 4 requires 32 KiB; the upper
  // limit is 1 GiB. Parallelism is at most 16 by this point, which keeps the product small.
  return p.memoryKiB >= 8 * p.parallelism && p.memoryKiB <= 1'048'576;
}

// Returns a copy made under the lock, so the three costs belong together even if another thread
// sets new ones meanwhile.
Argon2idParams vaultArgon2idWriteParams() {
  std::lock_guard lock(writeParamsMutex());
  return writeParamsSlot();
}

void setVaultArgon2idWriteParams(const Argon2idParams& params) {
  // Refused before the lock is taken, so bad costs leave the current ones in place.
  if (!argon2idParamsInBounds(params)) throw ArgumentError("params", "Argon2id costs out of range");
  std::lock_guard lock(writeParamsMutex());
  writeParamsSlot() = params;
}

Bytes generateRandomBytes(std::size_t n) {
  checkRandomRequest(n);
  Bytes out(n);
  threadGenerator().generate(out.data(), n);
  return out;
}

SecureBytes generateRandomSecureBytes(std::size_t n) {
  checkRandomRequest(n);
  SecureBytes out(n);
  threadGenerator().generate(out.data(), n);
  return out;
}

// getrandom may deliver fewer bytes than asked or be interrupted by a signal, so it is repeated
// until n bytes are in. With flags 0 it waits until the kernel's source is initialised. On a throw
// the buffer may be partly filled.
void osRandomBytes(std::uint8_t* out, std::size_t n) {
  while (n > 0) {
    const ssize_t got = ::getrandom(out, n, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      throw Error("the operating system's random source failed: " + errnoText(errno));
    }
    out += got;
    n -= static_cast<std::size_t>(got);
  }
}

// ---------------------------------------------------------------------------
// AES-256-GCM

struct AesGcmEncryptor::Context {
  CipherCtx ctx = newCipherCtx();
};

AesGcmEncryptor::AesGcmEncryptor(ByteView key, ByteView nonce, ByteView associatedData)
    : context_(std::make_unique<Context>()) {
  requireAesKey(key);
  if (nonce.empty()) throw ArgumentError("nonce", "must not be empty");
  EVP_CIPHER_CTX* ctx = context_->ctx.get();
  // The cipher is chosen first without key or nonce, because the nonce length has to be set before
  // the nonce is loaded. Otherwise OpenSSL would read its default of 12 bytes whatever the view's
  // size.
  requireOk(EVP_EncryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr), "AES-GCM init");
  requireOk(EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(nonce.size()), nullptr),
            "AES-GCM nonce length");
  requireOk(EVP_EncryptInit_ex(ctx, nullptr, nullptr, key.data(), nonce.data()), "AES-GCM init");
  int len = 0;
  for (std::size_t off = 0; off < associatedData.size(); off += kEvpSlice) {
    const std::size_t n = std::min(kEvpSlice, associatedData.size() - off);
    // A null output pointer marks the input as associated data, which the tag covers but which is
    // not encrypted. All of it must go in before the first plaintext.
    requireOk(EVP_EncryptUpdate(ctx, nullptr, &len, associatedData.data() + off, static_cast<int>(n)), "AES-GCM");
  }
}

// Defaulted here, where Context is complete, because unique_ptr needs the full type to delete it.
AesGcmEncryptor::~AesGcmEncryptor() = default;

// The output needs room for plaintext.size() bytes. Calls continue one stream, so the pieces must
// come in message order; an empty piece does nothing.
void AesGcmEncryptor::update(ByteView plaintext, std::uint8_t* out) {
  int len = 0;
  for (std::size_t off = 0; off < plaintext.size(); off += kEvpSlice) {
    const std::size_t n = std::min(kEvpSlice, plaintext.size() - off);
    requireOk(EVP_EncryptUpdate(context_->ctx.get(), out + off, &len, plaintext.data() + off, static_cast<int>(n)),
              "AES-GCM");
    // GCM is a stream: every byte in gives one byte out at once.
    if (static_cast<std::size_t>(len) != n) throw Error("AES-GCM failed");
  }
}

// The caller provides room for kAesGcmTagSize bytes. The tag can be read only after the final
// call, so the order of these two steps is fixed.
void AesGcmEncryptor::finish(std::uint8_t* tag) {
  int len = 0;
  // GCM holds back no bytes at the end; this only gives the final call somewhere to point.
  std::uint8_t none[16];
  requireOk(EVP_EncryptFinal_ex(context_->ctx.get(), none, &len), "AES-GCM");
  requireOk(EVP_CIPHER_CTX_ctrl(context_->ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kAesGcmTagSize), tag),
            "AES-GCM tag");
}

struct AesGcmDecryptor::Context {
  CipherCtx ctx = newCipherCtx();
};

// Same setup as the encryptor. A different key, nonce or associated data does not fail here but
// shows up in finish as a tag mismatch.
AesGcmDecryptor::AesGcmDecryptor(ByteView key, ByteView nonce, ByteView associatedData)
    : context_(std::make_unique<Context>()) {
  requireAesKey(key);
  if (nonce.empty()) throw ArgumentError("nonce", "must not be empty");
  EVP_CIPHER_CTX* ctx = context_->ctx.get();
  requireOk(EVP_DecryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr), "AES-GCM init");
  requireOk(EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(nonce.size()), nullptr),
            "AES-GCM nonce length");
  requireOk(EVP_DecryptInit_ex(ctx, nullptr, nullptr, key.data(), nonce.data()), "AES-GCM init");
  int len = 0;
  for (std::size_t off = 0; off < associatedData.size(); off += kEvpSlice) {
    const std::size_t n = std::min(kEvpSlice, associatedData.size() - off);
    requireOk(EVP_DecryptUpdate(ctx, nullptr, &len, associatedData.data() + off, static_cast<int>(n)), "AES-GCM");
  }
}

AesGcmDecryptor::~AesGcmDecryptor() = default;

// Writes plaintext that is not yet authenticated. The caller must not act on it before finish
// returns, and must discard it if finish throws.
void AesGcmDecryptor::update(ByteView cipherText, std::uint8_t* out) {
  int len = 0;
  for (std::size_t off = 0; off < cipherText.size(); off += kEvpSlice) {
    const std::size_t n = std::min(kEvpSlice, cipherText.size() - off);
    requireOk(EVP_DecryptUpdate(context_->ctx.get(), out + off, &len, cipherText.data() + off, static_cast<int>(n)),
              "AES-GCM");
    if (static_cast<std::size_t>(len) != n) throw Error("AES-GCM failed");
  }
}

void AesGcmDecryptor::finish(ByteView tag) {
  // A tag of the wrong length is reported just like a wrong tag.
  if (tag.size() != kAesGcmTagSize) throw AuthenticationError();
  std::uint8_t expected[kAesGcmTagSize];
  std::memcpy(expected, tag.data(), kAesGcmTagSize);
  // The expected tag has to be set before the final call, which does the comparison.
  requireOk(EVP_CIPHER_CTX_ctrl(context_->ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kAesGcmTagSize), expected),
            "AES-GCM tag");
  int len = 0;
  std::uint8_t none[16];
  if (EVP_DecryptFinal_ex(context_->ctx.get(), none, &len) != 1) throw AuthenticationError();
}

// The output needs plaintext.size() + kAesGcmTagSize bytes: the cipher text, with the tag directly
// behind it.
void aesGcmEncryptInto(ByteView key, ByteView nonce, ByteView plaintext, ByteView associatedData, std::uint8_t* out) {
  AesGcmEncryptor encryptor(key, nonce, associatedData);
  encryptor.update(plaintext, out);
  encryptor.finish(out + plaintext.size());
}

// The output needs cipherText.size() bytes. The decryptor class leaves discarding to its caller,
// but this function holds the whole output and wipes it when the tag does not match.
void aesGcmDecryptInto(ByteView key, ByteView nonce, ByteView cipherText, ByteView tag, ByteView associatedData,
                       std::uint8_t* out) {
  requireAesKey(key);
  if (nonce.empty()) throw ArgumentError("nonce", "must not be empty");
  if (tag.size() != kAesGcmTagSize) throw AuthenticationError();
  CipherCtx ctx = newCipherCtx();
  requireOk(EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr), "AES-GCM init");
  requireOk(EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(nonce.size()), nullptr),
            "AES-GCM nonce length");
  requireOk(EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), nonce.data()), "AES-GCM init");
  int len = 0;
  for (std::size_t off = 0; off < associatedData.size(); off += kEvpSlice) {
    const std::size_t n = std::min(kEvpSlice, associatedData.size() - off);
    requireOk(EVP_DecryptUpdate(ctx.get(), nullptr, &len, associatedData.data() + off, static_cast<int>(n)), "AES-GCM");
  }
  std::size_t written = 0;
  for (std::size_t off = 0; off < cipherText.size(); off += kEvpSlice) {
    const std::size_t n = std::min(kEvpSlice, cipherText.size() - off);
    requireOk(EVP_DecryptUpdate(ctx.get(), out + written, &len, cipherText.data() + off, static_cast<int>(n)),
              "AES-GCM");
    written += static_cast<std::size_t>(len);
  }
  // OpenSSL takes the expected tag through a non-const pointer; it only reads it.
  std::uint8_t expected[kAesGcmTagSize];
  std::memcpy(expected, tag.data(), kAesGcmTagSize);
  requireOk(EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kAesGcmTagSize), expected),
            "AES-GCM tag");
  if (EVP_DecryptFinal_ex(ctx.get(), out + written, &len) != 1) {
    if (!cipherText.empty()) secureWipe(out, cipherText.size());
    throw AuthenticationError();
  }
}

Bytes aesGcmEncrypt(ByteView key, ByteView nonce, ByteView plaintext, ByteView associatedData) {
  Bytes out(plaintext.size() + kAesGcmTagSize);
  aesGcmEncryptInto(key, nonce, plaintext, associatedData, out.data());
  return out;
}

SecureBytes aesGcmDecrypt(ByteView key, ByteView nonce, ByteView cipherTextWithTag, ByteView associatedData) {
  requireAesKey(key);
  // Also keeps the subtraction below from wrapping. Input of exactly the tag size is valid and
  // decrypts to nothing.
  if (cipherTextWithTag.size() < kAesGcmTagSize) throw AuthenticationError();
  const std::size_t n = cipherTextWithTag.size() - kAesGcmTagSize;
  SecureBytes out(n);
  aesGcmDecryptInto(key, nonce, cipherTextWithTag.first(n), cipherTextWithTag.subspan(n), associatedData, out.data());
  return out;
}

// ---------------------------------------------------------------------------
// Key derivations

SecureBytes pbkdf2Sha256DerivedKey(std::string_view password, ByteView salt, std::uint32_t iterations) {
  // OpenSSL takes the count as an int, so a value above INT_MAX would turn negative in the cast
  // below.
  if (iterations < 1 || iterations > static_cast<std::uint32_t>(INT_MAX)) {
    throw ArgumentError("iterations", "must be at least 1");
  }
  // Both lengths are cast to int as well.
  if (password.size() > static_cast<std::size_t>(INT_MAX) || salt.size() > static_cast<std::size_t>(INT_MAX)) {
    throw ArgumentError("password", "too long");
  }
  SecureBytes key(kDerivedKeySize);
  // A null pointer with length 0 is not accepted by every OpenSSL version.
  static const char kEmpty = 0;
  static const unsigned char kEmptySalt = 0;
  requireOk(PKCS5_PBKDF2_HMAC(password.empty() ? &kEmpty : password.data(), static_cast<int>(password.size()),
                              salt.empty() ? &kEmptySalt : salt.data(), static_cast<int>(salt.size()),
                              static_cast<int>(iterations), EVP_sha256(), static_cast<int>(key.size()), key.data()),
            "PBKDF2");
  return key;
}

SecureBytes passphraseToKey(std::string_view password, std::string_view saltText) {
  return pbkdf2Sha256DerivedKey(password, asBytes(saltText), kPassphraseToKeyIterations);
}

namespace {

// Argon2id's work area on secret pages: at 64 MiB the 4 KiB page faults of a
// fresh heap block cost more than the hashing itself. A large area is
// faulted in by helpers ahead of the hashing, which fills it from the start.
// Both callbacks run on the thread that called argon2_ctx.
constexpr std::size_t kArgon2PrefaultFrom = std::size_t{8} << 20;
// Argon2's callbacks carry no user pointer, so the allocating one leaves the prefault here for the
// freeing one to find. Being per thread, it lets derivations on different threads run side by
// side.
thread_local std::optional<SecretPagesPrefault> argon2Prefault;

int allocateArgon2Memory(std::uint8_t** memory, std::size_t bytes) {
  *memory = static_cast<std::uint8_t*>(mapSecretPages(bytes));
  // Failure goes back as a code because the caller is a C library; argon2idDerivedKey turns it
  // into an Error.
  if (*memory == nullptr) return ARGON2_MEMORY_ALLOCATION_ERROR;
  if (bytes >= kArgon2PrefaultFrom) argon2Prefault.emplace(*memory, bytes, true);
  return ARGON2_OK;
}

void freeArgon2Memory(std::uint8_t* memory, std::size_t bytes) {
  // The prefault goes first, while the pages it works on are still mapped.
  argon2Prefault.reset();
  unmapSecretPages(memory, bytes, bytes);
}

}  // namespace

// The costs are not compared with argon2idParamsInBounds here; argon2_ctx applies its own limits,
// and a refusal becomes an Error.
SecureBytes argon2idDerivedKey(std::string_view password, ByteView salt, std::uint32_t memoryKiB,
                               std::uint32_t iterations, std::uint32_t parallelism) {
  // The context stores lengths in 32 bits, so a longer input would be cut short by the casts
  // below.
  if (password.size() > UINT32_MAX || salt.size() > UINT32_MAX) throw ArgumentError("password", "too long");
  SecureBytes key(kDerivedKeySize);
  static const char kEmpty = 0;
  argon2_context context{};
  context.out = key.data();
  context.outlen = static_cast<std::uint32_t>(key.size());
  // Only read: the context has no const members, and the clear-password flag stays off.
  context.pwd = reinterpret_cast<std::uint8_t*>(const_cast<char*>(password.empty() ? &kEmpty : password.data()));
  context.pwdlen = static_cast<std::uint32_t>(password.size());
  context.salt = const_cast<std::uint8_t*>(salt.data());
  context.saltlen = static_cast<std::uint32_t>(salt.size());
  context.t_cost = iterations;
  context.m_cost = memoryKiB;
  // The number of lanes is part of the result: changing it changes the derived key. The number of
  // threads affects only how many lanes run at once.
  context.lanes = parallelism;
  context.threads = parallelism;
  context.version = ARGON2_VERSION_13;
  context.allocate_cbk = &allocateArgon2Memory;
  context.free_cbk = &freeArgon2Memory;
  context.flags = ARGON2_DEFAULT_FLAGS;
  const int rc = argon2_ctx(&context, Argon2_id);
  if (rc != ARGON2_OK) throw Error(std::string("Argon2id derivation failed: ") + argon2_error_message(rc));
  return key;
}

// ---------------------------------------------------------------------------
// AES-256-CBC with PKCS#7

Bytes encryptBytesWithPadding(ByteView plaintext, ByteView key, ByteView iv) {
  requireAesKey(key);
  if (iv.size() != kCbcBlockSize) throw ArgumentError("iv", "must be 16 bytes");
  // Leaves room for one block of padding, so the output length still fits an int.
  if (plaintext.size() > static_cast<std::size_t>(INT_MAX) - kCbcBlockSize)
    throw ArgumentError("plaintext", "too long");
  CipherCtx ctx = newCipherCtx();
  requireOk(EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_cbc(), nullptr, key.data(), iv.data()), "AES-CBC init");
  // PKCS#7 adds 1 to 16 bytes: 20 bytes become 32, and 32 become 48. One extra block is therefore
  // enough, and the surplus is cut off at the end.
  Bytes out(plaintext.size() + kCbcBlockSize);
  int len = 0;
  int total = 0;
  requireOk(EVP_EncryptUpdate(ctx.get(), out.data(), &len, plaintext.data(), static_cast<int>(plaintext.size())),
            "AES-CBC");
  total = len;
  // Writes the padded last block behind what update produced. For 20 bytes, update gives 16 and
  // this call the other 16.
  requireOk(EVP_EncryptFinal_ex(ctx.get(), out.data() + total, &len), "AES-CBC");
  total += len;
  out.resize(static_cast<std::size_t>(total));
  return out;
}

// CBC carries no tag, so success shows only that the padding was well formed, not that the key was
// the right one.
SecureBytes decryptBytesWithPadding(ByteView cipherText, ByteView key, ByteView iv) {
  requireAesKey(key);
  if (iv.size() != kCbcBlockSize) throw ArgumentError("iv", "must be 16 bytes");
  // Padded output is made of whole blocks and has at least one, so any other length cannot come
  // from encryptBytesWithPadding.
  if (cipherText.empty() || cipherText.size() % kCbcBlockSize != 0 ||
      cipherText.size() > static_cast<std::size_t>(INT_MAX) - kCbcBlockSize) {
    throw FormatError("invalid CBC cipher text length");
  }
  CipherCtx ctx = newCipherCtx();
  requireOk(EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_cbc(), nullptr, key.data(), iv.data()), "AES-CBC init");
  // Decrypt into a wiped buffer of the full length, then keep the unpadded prefix.
  SecureBytes padded(cipherText.size() + kCbcBlockSize);
  int len = 0;
  requireOk(EVP_DecryptUpdate(ctx.get(), padded.data(), &len, cipherText.data(), static_cast<int>(cipherText.size())),
            "AES-CBC");
  int total = len;
  // OpenSSL holds back the last block until this call, which checks and strips its padding.
  if (EVP_DecryptFinal_ex(ctx.get(), padded.data() + total, &len) != 1) throw FormatError("invalid CBC padding");
  total += len;
  return SecureBytes(padded.view().first(static_cast<std::size_t>(total)));
}

// ---------------------------------------------------------------------------
// Secure deletion and the staging folder

void secureDeleteFile(const std::filesystem::path& path) noexcept {
  try {
    struct stat st {};
    // lstat describes the name itself, so a link is seen as a link and not as its target.
    if (::lstat(path.c_str(), &st) != 0) return;
    if (S_ISLNK(st.st_mode)) {
      log::warn("crypto", "refusing to securely delete a symbolic link: " + path.string());
      return;
    }
    if (S_ISDIR(st.st_mode)) return;
    std::filesystem::path parent = path.parent_path();
    // A bare file name has an empty parent, which open would reject.
    if (parent.empty()) parent = ".";
    // With the parent held open, the overwrite and the unlink act in the same directory even if
    // its path is renamed in between.
    Fd dirFd(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dirFd) return;
    const std::string name = path.filename().string();
    if (S_ISREG(st.st_mode)) secureOverwriteAt(dirFd.get(), name.c_str());
    ::unlinkat(dirFd.get(), name.c_str(), 0);
  } catch (...) {
  }
}

// Reports failures by throwing, unlike secureDeleteFile, so some entries may already be gone when
// it does. A directory that does not exist counts as deleted.
void secureDeleteDirectory(const std::filesystem::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return;
    throw IoError("Could not inspect " + path.string() + ": " + errnoText(errno));
  }
  if (S_ISLNK(st.st_mode)) throw IoError("Refusing to delete through the symbolic link " + path.string());
  if (!S_ISDIR(st.st_mode)) throw IoError("Not a directory: " + path.string());
  {
    // O_NOFOLLOW repeats the link check at the moment of opening, since the path may have changed
    // after lstat.
    Fd dirFd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!dirFd) {
      if (errno == ENOENT) return;
      throw IoError("Could not open " + path.string() + ": " + errnoText(errno));
    }
    secureEmptyDirectoryAt(dirFd.get(), path);
  }
  if (::rmdir(path.c_str()) != 0 && errno != ENOENT) {
    throw IoError("Could not delete " + path.string() + ": " + errnoText(errno));
  }
}

void deleteAppCacheCopyIfOwned(const std::filesystem::path& path) noexcept {
  try {
    namespace fs = std::filesystem;
    std::error_code ec;
    // symlink_status does not follow the last component, so a link whose target is missing still
    // counts as present.
    if (!fs::exists(fs::symlink_status(path, ec))) return;
    // Real paths on both sides, so neither a link in the file's folders nor
    // one in a root can make a foreign file look owned.
    const fs::path absolute = fs::absolute(path, ec).lexically_normal();
    if (ec || !absolute.has_filename()) return;
    const fs::path parent = fs::canonical(absolute.parent_path(), ec);
    if (ec) return;
    // Only the parent is resolved. If the last component is a link it stays one, and
    // secureDeleteFile then refuses it.
    const fs::path resolved = parent / absolute.filename();

    const AppDirectories dirs = appDirectories();
    std::vector<fs::path> roots;
    if (!dirs.cacheDir.empty()) roots.push_back(dirs.cacheDir);
    // Only the staging folder counts as owned; the other contents of the support directory are
    // left alone.
    if (!dirs.supportDir.empty()) roots.push_back(dirs.supportDir / kPrivateStagingFolderName);
    for (const fs::path& root : roots) {
      const fs::path realRoot = fs::canonical(root, ec);
      if (ec) {
        // A root that cannot be resolved, for instance because it does not exist yet, is passed
        // over and the next one is tried.
        ec.clear();
        continue;
      }
      if (isWithin(resolved, realRoot)) {
        secureDeleteFile(resolved);
        return;
      }
    }
  } catch (...) {
  }
}

std::filesystem::path privateStagingDirectory() {
  const std::filesystem::path staging = stagingPath();
  std::error_code ec;
  std::filesystem::create_directories(staging.parent_path(), ec);
  if (ec) throw IoError("Could not create " + staging.parent_path().string() + ": " + ec.message());
  // An existing entry is accepted for now; the checks below decide whether it can be used.
  if (::mkdir(staging.c_str(), 0700) != 0 && errno != EEXIST) {
    throw IoError("Could not create " + staging.string() + ": " + errnoText(errno));
  }
  struct stat st {};
  if (::lstat(staging.c_str(), &st) != 0)
    throw IoError("Could not inspect " + staging.string() + ": " + errnoText(errno));
  // The lstat above does not follow links, so a link to a directory fails here too.
  if (!S_ISDIR(st.st_mode)) throw IoError("Not a private directory: " + staging.string());
  if (st.st_uid != ::geteuid()) throw IoError("Not a private directory: " + staging.string());
  // The mask includes the set-id and sticky bits, so a mode such as 01700 is also reset to 0700.
  if ((st.st_mode & 07777) != 0700 && ::chmod(staging.c_str(), 0700) != 0) {
    throw IoError("Could not restrict " + staging.string() + ": " + errnoText(errno));
  }
  return staging;
}

void wipePrivateStagingDirectory() noexcept {
  try {
    const std::filesystem::path staging = stagingPath();
    struct stat st {};
    // A link planted in its place is dropped as a link, so the folder can be made again.
    if (::lstat(staging.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
      ::unlink(staging.c_str());
      return;
    }
    // A missing folder is no error, and the next privateStagingDirectory call creates it again.
    secureDeleteDirectory(staging);
  } catch (const std::exception& e) {
    log::warn("crypto", std::string("could not wipe the staging folder: ") + e.what());
  } catch (...) {
  }
}

namespace detail {
// The observer gets each chunk's size just before the chunk is written. It applies to all threads,
// and null turns it off.
void setOverwriteChunkObserver(OverwriteChunkObserver observer) noexcept { gChunkObserver.store(observer); }
}  // namespace detail

}  // namespace ostrel
