/*
 * Exercises the random source, AES-GCM and AES-CBC, the PBKDF2 and Argon2id derivations, and the
 * overwriting deletion of files and folders. Cipher and derivation tests compare with published
 * vectors or libargon2, then vary the inputs. The deletion tests share a fixture that points the
 * app folders into a temporary root and records the size of overwritten chunks. Descriptors opened
 * before a deletion keep the inode readable, so a test can see what was written over it. App
 * folders, chunk observer and Argon2id write settings outlive a test, so they are put back
 * afterwards.
 */
#include "core/crypto/encryption.h"

#include <argon2.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/app_dirs.h"
#include "core/errors.h"
#include "tests/core/crypto/crypto_test_support.h"
#include "tests/support/unwritable_folder.h"

namespace ostrel {
namespace {

namespace fs = std::filesystem;
using crypto_test::bytesOf;
using crypto_test::fromHex;
using crypto_test::toHex;

// ---------------------------------------------------------------------------
// Random source

TEST(RandomBytes, ServesOneMebibyteAndRefusesOneByteMore) {
  EXPECT_EQ(generateRandomBytes(kMaxRandomRequest).size(), kMaxRandomRequest);
  EXPECT_EQ(generateRandomSecureBytes(kMaxRandomRequest).size(), kMaxRandomRequest);
  try {
    generateRandomBytes(kMaxRandomRequest + 1);
    FAIL() << "expected an argument error";
  } catch (const ArgumentError& e) {
    EXPECT_EQ(e.name(), "n");
  }
  // Both variants share the limit, and a request above it throws instead of returning fewer bytes.
  EXPECT_THROW(generateRandomSecureBytes(kMaxRandomRequest + 1), ArgumentError);
  EXPECT_TRUE(generateRandomBytes(0).empty());
}

TEST(RandomBytes, SuccessiveRequestsAndThreadsNeverRepeat) {
  std::set<Bytes> seen;
  // insert().second is false for a value already in the set, so a repeated 16-byte output fails
  // here.
  for (int i = 0; i < 64; ++i) EXPECT_TRUE(seen.insert(generateRandomBytes(16)).second);
  // Odd sizes leave a partial block behind; the next request must not reuse it.
  const Bytes a = generateRandomBytes(5);
  const Bytes b = generateRandomBytes(5);
  EXPECT_NE(a, b);

  std::vector<Bytes> fromThreads(4);
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < fromThreads.size(); ++t) {
    // Each thread writes only its own slot of a vector that is already full size, so no lock is
    // needed; join() makes the results visible to the main thread.
    threads.emplace_back([&fromThreads, t] { fromThreads[t] = generateRandomBytes(32); });
  }
  for (auto& th : threads) th.join();
  for (const Bytes& bytes : fromThreads) EXPECT_TRUE(seen.insert(bytes).second);
}

TEST(RandomBytes, OutputLooksUniform) {
  // A stuck or zero stream would fail this by a wide margin.
  const Bytes bytes = generateRandomBytes(1 << 16);
  // With 65536 bytes and 256 possible values, each value is expected 256 times with a standard
  // deviation of about 16. The limits 150 and 370 lie more than six deviations away, so a sound
  // generator practically never fails.
  std::vector<int> counts(256);
  for (std::uint8_t b : bytes) ++counts[b];
  for (int c : counts) {
    EXPECT_GT(c, 150);
    EXPECT_LT(c, 370);
  }
}

// fork() copies the memory of the process, including any generator state. Without a reseed in the
// child, both sides would continue the same stream and return equal bytes.
TEST(RandomBytes, ForkedChildDoesNotRepeatTheParentStream) {
  generateRandomBytes(1);  // make sure this thread's generator exists before the fork
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  // The child sends its bytes through the pipe and leaves with _exit, so it neither runs the
  // remaining checks nor flushes output buffers inherited from the parent.
  if (pid == 0) {
    const Bytes child = generateRandomBytes(32);
    (void)!::write(fds[1], child.data(), child.size());
    ::_exit(0);
  }
  const Bytes parent = generateRandomBytes(32);
  Bytes child(32);
  // Blocks until the child has written; a pipe write this small is atomic, so one read gets the 32
  // bytes together.
  ASSERT_EQ(::read(fds[0], child.data(), child.size()), 32);
  ::close(fds[0]);
  ::close(fds[1]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_NE(parent, child);
}

TEST(RandomBytes, OsSourceFillsTheBuffer) {
  std::vector<std::uint8_t> a(64), b(64);
  osRandomBytes(a.data(), a.size());
  osRandomBytes(b.data(), b.size());
  EXPECT_NE(a, b);
}

// ---------------------------------------------------------------------------
// AES-256-GCM

struct GcmVector {
  const char* name;
  const char* key;
  const char* nonce;
  const char* plaintext;
  const char* aad;
  // The 16-byte tag follows the cipher text directly, which is the layout aesGcmEncrypt returns
  // and aesGcmDecrypt expects.
  const char* cipherTextAndTag;
};

// Published AES-256-GCM test cases 13, 14 and 16 (McGrew and Viega).
const GcmVector kGcmVectors[] = {
    {"EmptyPlaintext", "0000000000000000000000000000000000000000000000000000000000000000", "000000000000000000000000",
     "", "", "530f8afbc74536b9a963b4f1c4cb738b"},
    {"OneZeroBlock", "0000000000000000000000000000000000000000000000000000000000000000", "000000000000000000000000",
     "00000000000000000000000000000000", "", "cea7403d4d606b6e074ec5d3baf39d18d0d1c8a799996bf0265b98b5d48ab919"},
    {"WithAssociatedData", "feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308",
     "cafebabefacedbaddecaf888",
     "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de657b"
     "a"
     "637b39",
     "feedfacedeadbeeffeedfacedeadbeefabaddad2",
     "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa8cb08e48590dbb3da7b08b1056828838c5f61e6393ba7a0a"
     "bcc9f66276fc6ece0f4e1768cddf8853bb2d551b"},
};

TEST(AesGcm, MatchesPublishedVectorsBothWays) {
  for (const GcmVector& v : kGcmVectors) {
    SCOPED_TRACE(v.name);
    const Bytes key = fromHex(v.key), nonce = fromHex(v.nonce), pt = fromHex(v.plaintext), aad = fromHex(v.aad);
    EXPECT_EQ(toHex(aesGcmEncrypt(key, nonce, pt, aad)), v.cipherTextAndTag);
    const SecureBytes opened = aesGcmDecrypt(key, nonce, fromHex(v.cipherTextAndTag), aad);
    EXPECT_EQ(toHex(opened.view()), v.plaintext);
  }
}

TEST(AesGcm, AnyChangedByteOfCipherTextTagNonceOrAssociatedDataFails) {
  const Bytes key = generateRandomBytes(32), nonce = generateRandomBytes(12), aad = bytesOf("header");
  const Bytes pt = bytesOf("attack at dawn, bring snacks");
  const Bytes sealed = aesGcmEncrypt(key, nonce, pt, aad);
  // The 28-byte text gives 44 sealed bytes, so the first loop alters the cipher text at indexes 0
  // to 27 and the tag at 28 to 43.
  ASSERT_EQ(sealed.size(), pt.size() + 16);
  for (std::size_t i = 0; i < sealed.size(); ++i) {
    Bytes bad = sealed;
    bad[i] ^= 0x01;
    EXPECT_THROW(aesGcmDecrypt(key, nonce, bad, aad), AuthenticationError) << "byte " << i;
  }
  for (std::size_t i = 0; i < nonce.size(); ++i) {
    Bytes bad = nonce;
    bad[i] ^= 0x80;
    EXPECT_THROW(aesGcmDecrypt(key, bad, sealed, aad), AuthenticationError) << "nonce byte " << i;
  }
  for (std::size_t i = 0; i < aad.size(); ++i) {
    Bytes bad = aad;
    bad[i] ^= 0x01;
    EXPECT_THROW(aesGcmDecrypt(key, nonce, sealed, bad), AuthenticationError) << "aad byte " << i;
  }
  // Leaving out the associated data must fail just like changing it.
  EXPECT_THROW(aesGcmDecrypt(key, nonce, sealed, {}), AuthenticationError);
  Bytes otherKey = key;
  otherKey[0] ^= 1;
  EXPECT_THROW(aesGcmDecrypt(otherKey, nonce, sealed, aad), AuthenticationError);
  // Fifteen bytes cannot even hold the tag; this has to be reported as an authentication failure,
  // not turned into a negative cipher text length.
  EXPECT_THROW(aesGcmDecrypt(key, nonce, ByteView(sealed).first(15), aad), AuthenticationError);
  // The untouched input still opens, so the failures above come from the changes alone.
  EXPECT_EQ(aesGcmDecrypt(key, nonce, sealed, aad).view().size(), pt.size());
}

// GCM can produce plaintext before the tag has been checked, so a failed open could leave readable
// data in the output buffer.
TEST(AesGcm, FailedOpenLeavesNoPlaintextInTheCallersBuffer) {
  const Bytes key = generateRandomBytes(32), nonce = generateRandomBytes(12);
  const Bytes pt(64, 0x5a);
  Bytes sealed = aesGcmEncrypt(key, nonce, pt, {});
  // Only the last tag byte changes. The cipher text is intact and would still decrypt to 0x5a
  // bytes, which makes any leftover plaintext countable.
  sealed.back() ^= 1;
  Bytes out(pt.size(), 0);
  EXPECT_THROW(aesGcmDecryptInto(key, nonce, ByteView(sealed).first(pt.size()), ByteView(sealed).subspan(pt.size()), {},
                                 out.data()),
               AuthenticationError);
  EXPECT_EQ(std::count(out.begin(), out.end(), 0x5a), 0);
}

TEST(AesGcm, RejectsKeysThatAreNot32Bytes) {
  // Sixteen bytes would be a valid AES-128 key, so this also shows that the key size is not chosen
  // from the input length.
  for (std::size_t size : {0u, 16u, 31u, 33u}) {
    const Bytes key(size, 1);
    try {
      aesGcmEncrypt(key, Bytes(12), {}, {});
      FAIL() << size;
    } catch (const ArgumentError& e) {
      EXPECT_EQ(e.name(), "aes256Key");
      EXPECT_EQ(e.message(), "must be 32 bytes");
    }
    // Sixteen bytes are enough for a tag, so the length of the sealed data is not what gets
    // refused; the key size has to be reported before authentication is tried.
    EXPECT_THROW(aesGcmDecrypt(key, Bytes(12), Bytes(16), {}), ArgumentError);
  }
}

// ---------------------------------------------------------------------------
// AES-256-CBC with PKCS#7

TEST(AesCbc, PaddingAlwaysAddsOneToSixteenBytes) {
  const Bytes key = generateRandomBytes(32), iv = generateRandomBytes(16);
  // Padding fills up to the next multiple of 16 and adds a whole block when the size already is
  // one: 15 gains 1 byte, 17 gains 15, and 16 gains 16.
  const std::pair<std::size_t, std::size_t> cases[] = {{0, 16}, {15, 16}, {16, 32}, {17, 32}, {31, 32}, {32, 48}};
  for (auto [plainSize, cipherSize] : cases) {
    const Bytes pt = generateRandomBytes(plainSize);
    const Bytes ct = encryptBytesWithPadding(pt, key, iv);
    EXPECT_EQ(ct.size(), cipherSize) << plainSize;
    const SecureBytes back = decryptBytesWithPadding(ct, key, iv);
    EXPECT_EQ(Bytes(back.view().begin(), back.view().end()), pt) << plainSize;
  }
}

TEST(AesCbc, MatchesKnownCipherText) {
  // AES-256-CBC first block from NIST SP 800-38A F.2.5, followed by the full padding block.
  const Bytes key = fromHex("603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4");
  const Bytes iv = fromHex("000102030405060708090a0b0c0d0e0f");
  const Bytes ct = encryptBytesWithPadding(fromHex("6bc1bee22e409f96e93d7e117393172a"), key, iv);
  ASSERT_EQ(ct.size(), 32u);
  EXPECT_EQ(toHex(ByteView(ct).first(16)), "f58c4c04d6e5f1ba779eabfb5f7bfbd6");
}

TEST(AesCbc, RejectsBadLengthsAndPadding) {
  const Bytes key = generateRandomBytes(32), iv = generateRandomBytes(16);
  // Padded output has at least one block and a multiple of 16 bytes, so size 0 is refused as well
  // as the uneven sizes.
  for (std::size_t size : {0u, 1u, 15u, 17u, 33u}) {
    EXPECT_THROW(decryptBytesWithPadding(Bytes(size, 0), key, iv), FormatError) << size;
  }
  // A block whose decryption ends in 0x00 (or any invalid pad) is refused: try
  // random garbage until one of them fails, which almost every one does.
  int failures = 0;
  for (int i = 0; i < 16; ++i) {
    try {
      decryptBytesWithPadding(generateRandomBytes(32), key, iv);
    } catch (const FormatError&) {
      ++failures;
    }
  }
  // A random last block has valid padding with a chance of about 1 in 256, so nearly 16 failures
  // are expected. The threshold of 12 tolerates four lucky blocks and keeps the test stable.
  EXPECT_GE(failures, 12);
  // A wrong key or IV size is the caller's mistake and gives ArgumentError, while damaged cipher
  // text gives FormatError.
  EXPECT_THROW(encryptBytesWithPadding({}, key, Bytes(15)), ArgumentError);
  EXPECT_THROW(encryptBytesWithPadding({}, Bytes(16), iv), ArgumentError);
}

// ---------------------------------------------------------------------------
// Key derivations

struct Pbkdf2Vector {
  const char* password;
  // Explicit lengths keep the inputs independent of a terminating zero, so bytes after an embedded
  // zero would still count.
  std::size_t passwordSize;
  const char* salt;
  std::size_t saltSize;
  std::uint32_t iterations;
  const char* keyHexPrefix;  // the first 32 bytes of the published output
};

TEST(Pbkdf2Sha256, MatchesPublishedVectors) {
  const Pbkdf2Vector vectors[] = {
      {"password", 8, "salt", 4, 1, "1205e6fc161dddfb14f8287977a37bcd63783cab6d92f937beb974ae29ac28af"},
      {"password", 8, "salt", 4, 4096, "c5e99f135ad1f1ab1a7a8b1647f2e6c444cbc2788dc83cdd2b05aa5405d79f43"},
      {"passwd", 6, "salt", 4, 1, "55a1fa4ae808556f7f2768adb58865222bdc39ffaea92a38ec66276b6d81d7a5"},
      {"Password", 8, "NaCl", 4, 80000, "4ddc1f9a8753e5b38e315758593ec76038f07aaabca1c6f932638d0b67bc52f2"},
  };
  for (const Pbkdf2Vector& v : vectors) {
    SCOPED_TRACE(v.iterations);
    const SecureBytes key = pbkdf2Sha256DerivedKey(std::string_view(v.password, v.passwordSize),
                                                   asBytes(std::string_view(v.salt, v.saltSize)), v.iterations);
    // PBKDF2 with SHA-256 computes its output in independent 32-byte blocks, so a 32-byte key
    // equals the start of a longer published result.
    EXPECT_EQ(toHex(key.view()), v.keyHexPrefix);
  }
}

// Fixes the two choices inside passphraseToKey. A different iteration count, or decoding the salt
// instead of taking its characters as bytes, would give another key for the same passphrase.
TEST(Pbkdf2Sha256, PassphraseToKeyUsesTheSaltTextAnd100000Iterations) {
  const SecureBytes viaHelper = passphraseToKey("correct horse", "field-salt");
  const SecureBytes direct = pbkdf2Sha256DerivedKey("correct horse", asBytes("field-salt"), 100000);
  EXPECT_EQ(viaHelper.size(), 32u);
  EXPECT_TRUE(constantTimeEquals(viaHelper, direct));
}

TEST(Pbkdf2Sha256, RefusesZeroIterations) {
  EXPECT_THROW(pbkdf2Sha256DerivedKey("pw", asBytes("salt"), 0), ArgumentError);
}

TEST(Argon2id, MatchesReferenceVector) {
  // The costs are given as memory in KiB, iterations and lanes, in that order.
  const SecureBytes key = argon2idDerivedKey("password", asBytes("somesalt"), 65536, 2, 1);
  EXPECT_EQ(toHex(key.view()), "09316115d5cf24ed5a15a31a3ba326e5cf32edc24702987c02b6566f61913cf7");
}

// The work area comes from our own huge-page allocation; libargon2's own
// allocation gives the reference result for several lanes and threads.
TEST(Argon2id, OwnWorkAreaGivesTheLibraryResultForEveryLaneCount) {
  const Bytes salt = bytesOf("0123456789abcdef");
  for (const std::uint32_t lanes : {1u, 2u, 4u}) {
    SCOPED_TRACE(lanes);
    std::uint8_t expected[32];
    // libargon2 takes the iterations before the memory, the reverse of argon2idDerivedKey. Both
    // calls use 2 passes and 4096 KiB.
    ASSERT_EQ(argon2id_hash_raw(2, 4096, lanes, "pw", 2, salt.data(), salt.size(), expected, sizeof expected),
              ARGON2_OK);
    EXPECT_TRUE(constantTimeEquals(argon2idDerivedKey("pw", salt, 4096, 2, lanes), ByteView(expected, 32)));
  }
}

TEST(Argon2id, EveryCostAndInputChangesTheKey) {
  const Bytes salt = fromHex("00112233445566778899aabbccddeeff");
  const SecureBytes base = argon2idDerivedKey("pw", salt, 8, 1, 1);
  EXPECT_EQ(base.size(), 32u);
  EXPECT_FALSE(constantTimeEquals(base, argon2idDerivedKey("pw", salt, 16, 1, 1)));
  EXPECT_FALSE(constantTimeEquals(base, argon2idDerivedKey("pw", salt, 8, 2, 1)));
  // Two lanes need at least 16 KiB, so the memory has to rise together with the lane count here.
  EXPECT_FALSE(constantTimeEquals(base, argon2idDerivedKey("pw", salt, 16, 1, 2)));
  EXPECT_FALSE(constantTimeEquals(base, argon2idDerivedKey("pW", salt, 8, 1, 1)));
  // Repeating the base inputs gives the same key, so the differences above come from the changed
  // inputs and not from randomness.
  EXPECT_TRUE(constantTimeEquals(base, argon2idDerivedKey("pw", salt, 8, 1, 1)));
  EXPECT_EQ(argon2idDerivedKey("", salt, 8, 1, 1).size(), 32u);
}

// Each call breaks one Argon2 minimum: one pass, one lane, 8 KiB per lane or an 8-byte salt.
// Throwing matters because a returned buffer could be taken for a usable key.
TEST(Argon2id, ImpossibleCostsRaiseInsteadOfDeriving) {
  const Bytes salt(16, 7);
  EXPECT_THROW(argon2idDerivedKey("pw", salt, 8, 0, 1), Error);
  EXPECT_THROW(argon2idDerivedKey("pw", salt, 8, 1, 0), Error);
  EXPECT_THROW(argon2idDerivedKey("pw", salt, 8, 1, 2), Error);         // below 8 KiB per lane
  EXPECT_THROW(argon2idDerivedKey("pw", Bytes(4, 1), 8, 1, 1), Error);  // salt too short
}

TEST(Argon2idParams, BoundsAcceptTheUsualCostsAndRefuseTheRest) {
  EXPECT_TRUE(argon2idParamsInBounds({65536, 3, 1}));
  EXPECT_TRUE(argon2idParamsInBounds({16384, 4, 1}));
  EXPECT_TRUE(argon2idParamsInBounds({8, 1, 1}));
  // Sixteen lanes need 16 * 8 = 128 KiB, so this sits exactly on the lower memory limit with
  // iterations and lanes at their maximum.
  EXPECT_TRUE(argon2idParamsInBounds({128, 16, 16}));
  EXPECT_TRUE(argon2idParamsInBounds({1'048'576, 1, 1}));
  // The values lie just outside one limit where possible: 127 KiB is one short for 16 lanes and 15
  // KiB one short for 2. With 17 lanes, 256 KiB would be enough memory, so the lane count alone is
  // refused.
  const Argon2idParams refused[] = {{7, 1, 1}, {1'048'577, 1, 1}, {0xFFFFFFFF, 1, 1}, {8, 0, 1}, {8, 17, 1},
                                    {8, 1, 0}, {127, 1, 16},      {256, 1, 17},       {15, 1, 2}};
  for (const Argon2idParams& p : refused) {
    EXPECT_FALSE(argon2idParamsInBounds(p)) << p.memoryKiB << "/" << p.iterations << "/" << p.parallelism;
  }
}

TEST(Argon2idParams, WriteParamsStartAtDefaultsAndFollowTheSetting) {
  // The write setting is global and would carry over into later tests, so the old value is kept
  // here and set again at the end.
  const Argon2idParams before = vaultArgon2idWriteParams();
  EXPECT_EQ(Argon2idParams{}, (Argon2idParams{65536, 3, 1}));
  setVaultArgon2idWriteParams({16384, 4, 1});
  EXPECT_EQ(vaultArgon2idWriteParams(), (Argon2idParams{16384, 4, 1}));
  // Four KiB is below the 8 KiB minimum; a refused value must leave the previous setting in force.
  EXPECT_THROW(setVaultArgon2idWriteParams({4, 1, 1}), ArgumentError);
  EXPECT_EQ(vaultArgon2idWriteParams(), (Argon2idParams{16384, 4, 1}));
  setVaultArgon2idWriteParams(before);
}

// ---------------------------------------------------------------------------
// Secure deletion and the staging folder

std::vector<std::size_t>& observedChunks() {
  // The observer lambda captures nothing, so it reaches the recorded sizes through this static
  // vector. It survives from test to test, which is why SetUp clears it.
  static std::vector<std::size_t> chunks;
  return chunks;
}

// Gives each test a fresh root with support and cache folders, and makes the app use them, so that
// deletions run on test data only. TearDown undoes the global changes before removing the root.
class SecureDeletion : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X characters in place, so it needs a writable string, and root_ can be
    // taken from it only after the call.
    std::string pattern = (fs::temp_directory_path() / "ostrel-crypto-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    // Must be read before setAppDirectories replaces the value, or TearDown could not restore it.
    savedDirs_ = appDirectories();
    fs::create_directories(root_ / "support");
    fs::create_directories(root_ / "cache");
    setAppDirectories({root_ / "support", root_ / "cache"});
    observedChunks().clear();
    detail::setOverwriteChunkObserver([](std::size_t c) { observedChunks().push_back(c); });
  }
  void TearDown() override {
    detail::setOverwriteChunkObserver(nullptr);
    setAppDirectories(savedDirs_);
    std::error_code ec;
    // Gives the owner full rights on the root again, in case a test reduced them. The error code
    // overloads keep a cleanup problem from throwing.
    fs::permissions(root_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(root_, ec);
  }

  static void writeFile(const fs::path& path, std::size_t size, char fill) {
    // Creates missing parent folders, so tests can name nested paths directly.
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    const std::string content(size, fill);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
  }
  static std::string readAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  // Reads what the inode holds now, through a descriptor opened before the deletion.
  static std::string readFd(int fd) {
    struct stat st {};
    ::fstat(fd, &st);
    std::string data(static_cast<std::size_t>(st.st_size), '\0');
    // pread starts at offset 0 whatever the file position is, and the descriptor still works after
    // the name is gone.
    EXPECT_EQ(::pread(fd, data.data(), data.size(), 0), static_cast<ssize_t>(data.size()));
    return data;
  }
  // Random data contains the fill byte about size / 256 times, and the limit allows four times
  // that plus 4. For 4096 bytes about 16 are expected and fewer than 68 accepted, whereas an
  // untouched file would show 4096.
  static void expectOverwritten(int fd, std::size_t size, char fill) {
    const std::string now = readFd(fd);
    EXPECT_EQ(now.size(), size) << "the overwrite must not truncate";
    EXPECT_LT(static_cast<std::size_t>(std::count(now.begin(), now.end(), fill)), size / 64 + 4);
  }

  fs::path root_;
  AppDirectories savedDirs_;
};

TEST_F(SecureDeletion, EmptyFileIsDeletedWithoutBeingWritten) {
  const fs::path file = root_ / "empty";
  writeFile(file, 0, 'x');
  secureDeleteFile(file);
  EXPECT_FALSE(fs::exists(file));
  EXPECT_TRUE(observedChunks().empty());
}

TEST_F(SecureDeletion, LargeFileIsOverwrittenInMebibyteChunksInPlaceThenDeleted) {
  const fs::path file = root_ / "big.bin";
  // Two and a half times the largest random request, so the overwrite needs two full chunks and a
  // final half chunk.
  const std::size_t size = 2 * kMaxRandomRequest + kMaxRandomRequest / 2;
  writeFile(file, size, 'A');
  const int fd = ::open(file.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  secureDeleteFile(file);
  EXPECT_FALSE(fs::exists(file));
  EXPECT_EQ(observedChunks(), (std::vector<std::size_t>{kMaxRandomRequest, kMaxRandomRequest, kMaxRandomRequest / 2}));
  // Had the deletion written to a new file instead of this inode, the old descriptor would still
  // show the 'A' bytes.
  expectOverwritten(fd, size, 'A');
  ::close(fd);
}

TEST_F(SecureDeletion, MissingFileIsIgnored) {
  secureDeleteFile(root_ / "nothing-here");
  secureDeleteFile("");
  EXPECT_TRUE(observedChunks().empty());
}

TEST_F(SecureDeletion, SymbolicLinkIsRefusedAndItsTargetKept) {
  const fs::path target = root_ / "target.txt";
  writeFile(target, 100, 'T');
  const fs::path link = root_ / "link";
  fs::create_symlink(target, link);
  // A link to a file is passed over without an exception, unlike a link given to
  // secureDeleteDirectory, which throws.
  secureDeleteFile(link);
  EXPECT_EQ(readAll(target), std::string(100, 'T'));
  EXPECT_TRUE(observedChunks().empty());
}

TEST_F(SecureDeletion, HardLinkedFileLosesOnlyItsNameNotTheSharedContent) {
  const fs::path other = root_ / "elsewhere.txt";
  writeFile(other, 100, 'H');
  const fs::path ours = root_ / "cache" / "copy.txt";
  // Both names now share one inode, so overwriting through one would destroy the content seen
  // through the other. Only the name may go.
  fs::create_hard_link(other, ours);
  secureDeleteFile(ours);
  EXPECT_FALSE(fs::exists(ours));
  EXPECT_EQ(readAll(other), std::string(100, 'H'));
}

// Opening a FIFO for writing normally waits for a reader, so an attempt to overwrite it like a
// regular file would hang the test.
TEST_F(SecureDeletion, FifoIsRemovedWithoutBlocking) {
  const fs::path fifo = root_ / "pipe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  secureDeleteFile(fifo);
  EXPECT_FALSE(fs::exists(fs::symlink_status(fifo)));
}

TEST_F(SecureDeletion, DirectoryDeletionOfAMissingPathDoesNothing) {
  EXPECT_NO_THROW(secureDeleteDirectory(root_ / "missing"));
}

TEST_F(SecureDeletion, NestedTreeHasEveryFileOverwrittenBeforeRemoval) {
  const fs::path tree = root_ / "tree";
  const std::vector<fs::path> files = {tree / "a.bin", tree / "sub" / "b.bin", tree / "sub" / "deeper" / "c.bin",
                                       tree / "other" / "d.bin"};
  fs::create_directories(tree / "empty-dir");
  std::vector<int> fds;
  for (const fs::path& f : files) {
    writeFile(f, 4096, 'N');
    fds.push_back(::open(f.c_str(), O_RDONLY));
    ASSERT_GE(fds.back(), 0);
  }
  secureDeleteDirectory(tree);
  EXPECT_FALSE(fs::exists(tree));
  // A 4096-byte file fits into one chunk, so the number of chunks equals the number of files.
  EXPECT_EQ(observedChunks().size(), files.size());
  for (int fd : fds) {
    expectOverwritten(fd, 4096, 'N');
    ::close(fd);
  }
}

TEST_F(SecureDeletion, LinksInsideATreeAreRemovedAsLinksNeverFollowed) {
  const fs::path outside = root_ / "outside";
  writeFile(outside / "keep.txt", 64, 'K');
  const fs::path tree = root_ / "tree";
  fs::create_directories(tree);
  fs::create_directory_symlink(outside, tree / "dir-link");
  fs::create_symlink(outside / "keep.txt", tree / "file-link");
  secureDeleteDirectory(tree);
  // symlink_status looks at the entry itself and does not follow a link.
  EXPECT_FALSE(fs::exists(fs::symlink_status(tree)));
  EXPECT_EQ(readAll(outside / "keep.txt"), std::string(64, 'K'));
  // No chunk was recorded, so the linked file was not even rewritten with the same content.
  EXPECT_TRUE(observedChunks().empty());
}

TEST_F(SecureDeletion, DirectoryGivenAsSymbolicLinkIsRefused) {
  const fs::path outside = root_ / "outside";
  writeFile(outside / "keep.txt", 64, 'K');
  fs::create_directory_symlink(outside, root_ / "alias");
  EXPECT_THROW(secureDeleteDirectory(root_ / "alias"), IoError);
  EXPECT_EQ(readAll(outside / "keep.txt"), std::string(64, 'K'));
}

TEST_F(SecureDeletion, UndeletableEntryReportsAnIoError) {
  const fs::path tree = root_ / "tree";
  writeFile(tree / "locked" / "f.txt", 8, 'L');
  // The file is written first because the guard then blocks changes in the folder. As a local
  // object the guard ends before TearDown removes the tree.
  testing::UnwritableFolder unwritable(tree / "locked");
  if (!unwritable.held()) GTEST_SKIP() << "this file system keeps no immutable flag for the rights we run with";
  EXPECT_THROW(secureDeleteDirectory(tree), IoError);
}

struct OwnedCopyCase {
  const char* name;
  const char* relativePath;  // below the test root
  bool deleted;
};

TEST_F(SecureDeletion, OwnedCopyIsDeletedOnlyInsideTheCacheOrStagingFolder) {
  fs::create_directories(root_ / "support" / kPrivateStagingFolderName);
  // The link dangles until an earlier case creates the outside folder. "ThroughALinkInTheCache"
  // writes its file through the link, so it has to stay behind such a case.
  fs::create_directory_symlink(root_ / "outside", root_ / "cache" / "escape");
  // The refused paths show why comparing text is not enough: ".." and a link lead out of the cache
  // although the path starts inside it, and "cache-other" shares the prefix without being below
  // the folder.
  const OwnedCopyCase cases[] = {
      {"CacheFile", "cache/picked.txt", true},
      {"NestedCacheFile", "cache/picker/123/picked.txt", true},
      {"StagingFile", "support/ostrel_staging/share.ostrelshare", true},
      {"SupportButNotStaging", "support/settings.json", false},
      {"Outside", "outside/doc.txt", false},
      {"DotDotOutOfTheCache", "cache/../outside/dotdot.txt", false},
      {"ThroughALinkInTheCache", "cache/escape/linked.txt", false},
      {"SiblingWithCachePrefix", "cache-other/file.txt", false},
  };
  for (const OwnedCopyCase& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path path = root_ / c.relativePath;
    writeFile(path, 32, 'C');
    deleteAppCacheCopyIfOwned(path);
    EXPECT_EQ(!fs::exists(path), c.deleted);
    if (!c.deleted) {
      // A refused file must keep its content too, since overwriting it would be as harmful as
      // deleting it.
      EXPECT_EQ(readAll(path), std::string(32, 'C'));
    }
  }
  // A path inside the cache that no longer exists must not throw.
  deleteAppCacheCopyIfOwned(root_ / "cache" / "missing.txt");
}

TEST_F(SecureDeletion, OwnedCopyIsOverwrittenBeforeDeletion) {
  const fs::path path = root_ / "cache" / "picked.bin";
  writeFile(path, 5000, 'P');
  const int fd = ::open(path.c_str(), O_RDONLY);
  deleteAppCacheCopyIfOwned(path);
  EXPECT_FALSE(fs::exists(path));
  expectOverwritten(fd, 5000, 'P');
  ::close(fd);
}

TEST_F(SecureDeletion, StagingFolderIsPrivateAndWipedAtStartUp) {
  const fs::path staging = privateStagingDirectory();
  EXPECT_EQ(staging, root_ / "support" / "ostrel_staging");
  struct stat st {};
  ASSERT_EQ(::lstat(staging.c_str(), &st), 0);
  // The mask covers the permission bits and the set-id and sticky bits, so only exact owner-only
  // access passes.
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  writeFile(staging / "copy-1" / "vault", 100, 'V');
  // Asking again while the folder exists and holds files returns the same path.
  EXPECT_EQ(privateStagingDirectory(), staging);
  wipePrivateStagingDirectory();
  EXPECT_FALSE(fs::exists(staging));
  // The 100-byte file in the subfolder accounts for the single chunk, so it was overwritten before
  // the folder was removed.
  EXPECT_EQ(observedChunks().size(), 1u);
  wipePrivateStagingDirectory();  // nothing left: still fine
  // The next request creates the folder anew after a wipe.
  EXPECT_TRUE(fs::is_directory(privateStagingDirectory()));
}

TEST_F(SecureDeletion, StagingFolderThatIsALinkIsNotUsed) {
  fs::create_directories(root_ / "outside");
  fs::create_directory_symlink(root_ / "outside", root_ / "support" / "ostrel_staging");
  EXPECT_THROW(privateStagingDirectory(), IoError);
  // The wipe removes the link and leaves its target, which clears the way for a real folder.
  wipePrivateStagingDirectory();
  EXPECT_TRUE(fs::exists(root_ / "outside"));
  // symlink_status would report a link as a link, so this passes only for a real directory.
  EXPECT_TRUE(fs::is_directory(fs::symlink_status(privateStagingDirectory())));
}

}  // namespace
}  // namespace ostrel
