/*
 * Checks generated SSH key pairs in two ways. A small reader written for the tests takes the
 * private key text apart, from armour lines through base64 to the wire fields, and compares it
 * with the public key line, down to the arithmetic between the RSA numbers. Then, where ssh-keygen
 * is installed, the tool itself derives the public key and makes and checks a signature. Both
 * tests run once per key kind from one table; the remaining tests cover comments, fresh keys and
 * malformed public blobs.
 */
#include "core/utils/ssh_key_generation.h"

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/crypto/base64.h"
#include "core/errors.h"

namespace ostrel {
namespace {

namespace fs = std::filesystem;
using ssh_key_detail::authorizedKeysLine;
using ssh_key_detail::sshWirePublicKeyType;

std::string text(ByteView bytes) { return std::string(bytes.begin(), bytes.end()); }

// std::getline yields no empty part after a final separator, so a text ending in a line feed has
// its last real line as the last part. A trailing space in a key line would likewise go unnoticed
// here.
std::vector<std::string> split(const std::string& s, char sep) {
  std::vector<std::string> parts;
  std::stringstream in(s);
  for (std::string part; std::getline(in, part, sep);) parts.push_back(part);
  return parts;
}

// Reads the SSH wire encoding back, independently of the writer.
class WireReader {
 public:
  explicit WireReader(Bytes bytes) : data_(std::move(bytes)) {}
  // Big-endian, as SSH writes it. The upper bytes are widened before shifting, since shifting a
  // promoted int by 24 could reach its sign bit.
  std::uint32_t u32() {
    need(4);
    const std::uint32_t v = (std::uint32_t{data_[at_]} << 24) | (std::uint32_t{data_[at_ + 1]} << 16) |
                            (std::uint32_t{data_[at_ + 2]} << 8) | data_[at_ + 3];
    at_ += 4;
    return v;
  }
  // A four-byte length followed by that many raw bytes. The length is checked before the copy, so
  // a bad one throws instead of reading past the end.
  Bytes string() {
    const std::uint32_t len = u32();
    need(len);
    Bytes out(data_.begin() + static_cast<long>(at_), data_.begin() + static_cast<long>(at_ + len));
    at_ += len;
    return out;
  }
  // The qualified name is needed because this member hides the free function of the same name.
  std::string text() { return ostrel::text(string()); }
  // Doesn't move the position, so it suits only the last read.
  Bytes rest() { return Bytes(data_.begin() + static_cast<long>(at_), data_.end()); }
  bool atEnd() const { return at_ == data_.size(); }

 private:
  // Written as a subtraction because at_ never exceeds the size; at_ + n could overflow on types
  // of limited width.
  void need(std::size_t n) const {
    if (data_.size() - at_ < n) throw std::runtime_error("short SSH wire data");
  }
  Bytes data_;
  std::size_t at_ = 0;
};

// The first fields come from the outer container. The two check numbers and everything down to the
// padding come from the private section nested in it.
struct ParsedPrivateKey {
  std::string cipher, kdf;
  Bytes kdfOptions, publicBlob;
  std::uint32_t keyCount = 0;
  std::uint32_t check1 = 0, check2 = 0;
  std::string type;
  std::vector<Bytes> fields;  // key-specific fields, raw
  std::string comment;
  Bytes padding;
  std::size_t sectionSize = 0;
  std::vector<std::string> base64Lines;
};

// Needs the number of key fields from the caller, as the format doesn't state it: with a wrong
// count the comment and the padding would be read from the wrong place.
ParsedPrivateKey parsePrivateKey(const std::string& armoured, int keyFieldCount) {
  ParsedPrivateKey out;
  std::vector<std::string> lines = split(armoured, '\n');
  EXPECT_GE(lines.size(), 3u);
  EXPECT_EQ(lines.front(), kOpensshPrivateKeyBegin);
  EXPECT_EQ(lines.back(), kOpensshPrivateKeyEnd);
  std::string base64;
  // Skips the BEGIN and END lines and keeps the lines between them as they are, so the caller can
  // check their widths.
  for (std::size_t i = 1; i + 1 < lines.size(); ++i) {
    out.base64Lines.push_back(lines[i]);
    base64 += lines[i];
  }
  auto binary = base64Decode(base64);
  if (!binary) throw std::runtime_error("private key is not base64");
  // The length is given because the marker includes a zero byte: 14 characters plus the zero make
  // 15, and a constructor without a length would stop before it.
  const std::string magic("openssh-key-v1\0", 15);
  EXPECT_EQ(text(ByteView(*binary).first(15)), magic);
  WireReader r(Bytes(binary->begin() + 15, binary->end()));
  out.cipher = r.text();
  out.kdf = r.text();
  out.kdfOptions = r.string();
  out.keyCount = r.u32();
  out.publicBlob = r.string();
  Bytes section = r.string();
  EXPECT_TRUE(r.atEnd());
  out.sectionSize = section.size();
  // The private section is itself a length-prefixed string, so it gets its own reader; the outer
  // one must already be at its end.
  WireReader s(std::move(section));
  out.check1 = s.u32();
  out.check2 = s.u32();
  out.type = s.text();
  for (int i = 0; i < keyFieldCount; ++i) out.fields.push_back(s.string());
  out.comment = s.text();
  out.padding = s.rest();
  return out;
}

struct BnFree {
  void operator()(BIGNUM* p) const noexcept { BN_free(p); }
};
struct BnCtxFree {
  void operator()(BN_CTX* p) const noexcept { BN_CTX_free(p); }
};
using Bn = std::unique_ptr<BIGNUM, BnFree>;
using BnCtx = std::unique_ptr<BN_CTX, BnCtxFree>;

// Reads big-endian bytes as an unsigned number. The zero byte that an mpint may carry in front
// doesn't change the value.
Bn fromMpint(const Bytes& b) { return Bn(BN_bin2bn(b.data(), static_cast<int>(b.size()), nullptr)); }

// Runs a shell command; its exit status and standard output.
std::pair<int, std::string> run(const std::string& command) {
  // A status of -1 means that the shell couldn't be started or didn't exit normally. Error output
  // is captured only if the command redirects it.
  std::string output;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return {-1, output};
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, n);
  const int status = ::pclose(pipe);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

bool haveSshKeygen() { return run("command -v ssh-keygen >/dev/null 2>&1").first == 0; }

class TempDir {
 public:
  TempDir() {
    // mkdtemp replaces the six X characters in place, so the pattern must be a writable string and
    // not a literal.
    std::string pattern = (fs::temp_directory_path() / "ssh-keygen-test-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~TempDir() {
    // The error code overload keeps a failed removal from throwing out of the destructor, which
    // would end the process.
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// The temporary stream is flushed and closed at the end of its statement, so the content is
// complete before the mode is set. ssh-keygen refuses private key files that others can read.
void writeFile(const fs::path& path, ByteView bytes, fs::perms perms) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  fs::permissions(path, perms);
}

// The curve is null for the kinds that are not ECDSA, and the tests use that to tell them apart.
struct KindCase {
  SshKeyAlgorithmKind kind;
  const char* type;
  const char* curve;  // ECDSA only
  int keyFieldCount;  // fields of the private section between type and comment
  int bits;           // RSA modulus or ECDSA field size
};

class SshKeyKindTest : public ::testing::TestWithParam<KindCase> {};

// Reads both halves of one pair and compares them field by field. The comment is passed with
// blanks around it to show where it is trimmed and where not.
TEST_P(SshKeyKindTest, WritesKeyPairInOpensshTextForms) {
  const KindCase& c = GetParam();
  const SshGeneratedKeyPair pair = generateSshKeyPair(c.kind, "  alice@laptop  ", "pass phrase");

  const std::vector<std::string> parts = split(pair.publicKeyLine, ' ');
  ASSERT_EQ(parts.size(), 3u) << pair.publicKeyLine;
  EXPECT_EQ(parts[0], c.type);
  EXPECT_EQ(parts[2], "alice@laptop");
  EXPECT_EQ(pair.comment, "alice@laptop");
  EXPECT_EQ(text(pair.passphrase), "pass phrase");
  const auto blob = base64Decode(parts[1]);
  ASSERT_TRUE(blob);
  EXPECT_EQ(sshWirePublicKeyType(*blob), c.type);

  const std::string privateText = text(pair.privateKeyText);
  ASSERT_FALSE(privateText.empty());
  EXPECT_EQ(privateText.back(), '\n');
  const ParsedPrivateKey key = parsePrivateKey(privateText, c.keyFieldCount);
  // Full lines have 70 characters; only the last may be shorter.
  for (std::size_t i = 0; i < key.base64Lines.size(); ++i) {
    if (i + 1 < key.base64Lines.size()) {
      EXPECT_EQ(key.base64Lines[i].size(), 70u);
    } else {
      EXPECT_LE(key.base64Lines[i].size(), 70u);
    }
  }
  EXPECT_EQ(key.cipher, "none");
  EXPECT_EQ(key.kdf, "none");
  EXPECT_TRUE(key.kdfOptions.empty());
  EXPECT_EQ(key.keyCount, 1u);
  EXPECT_EQ(key.publicBlob, *blob);
  // In an encrypted key, equal check numbers show that the passphrase was right. They must match
  // here too, even though the cipher is "none".
  EXPECT_EQ(key.check1, key.check2);
  EXPECT_EQ(key.type, c.type);
  // The private section keeps the comment exactly as passed.
  EXPECT_EQ(key.comment, "  alice@laptop  ");
  // The section is filled up to a multiple of 8 with the bytes 1, 2, 3 and so on. A section that
  // fits already gets none, so there are at most 7.
  EXPECT_EQ(key.sectionSize % 8, 0u);
  for (std::size_t i = 0; i < key.padding.size(); ++i) EXPECT_EQ(key.padding[i], i + 1);
  EXPECT_LT(key.padding.size(), 8u);

  WireReader pub(*blob);
  pub.text();
  if (c.kind == SshKeyAlgorithmKind::ed25519) {
    const Bytes publicKey = pub.string();
    ASSERT_EQ(publicKey.size(), 32u);
    EXPECT_EQ(key.fields[0], publicKey);
    // The private field holds the 32-byte seed followed by the 32-byte public key, so its second
    // half must repeat the public one.
    ASSERT_EQ(key.fields[1].size(), 64u);
    EXPECT_EQ(Bytes(key.fields[1].begin() + 32, key.fields[1].end()), publicKey);
  } else if (c.curve != nullptr) {
    EXPECT_EQ(pub.text(), c.curve);
    const Bytes point = pub.string();
    // One format byte and two coordinates, each rounded up to whole bytes: 256 bits give 1 + 2 x
    // 32 = 65, and 521 bits need 66 bytes each, 133 in all. The byte 0x04 marks an uncompressed
    // point.
    ASSERT_EQ(point.size(), 1u + 2u * static_cast<unsigned>((c.bits + 7) / 8));
    EXPECT_EQ(point[0], 0x04);
    EXPECT_EQ(text(key.fields[0]), c.curve);
    EXPECT_EQ(key.fields[1], point);
  } else {
    // n, e, d, iqmp, p, q: the factors multiply to n and iqmp is q^-1 mod p.
    const Bn e = fromMpint(pub.string()), n = fromMpint(pub.string());
    // The public blob holds e before n, while the private section starts with n, so the two can't
    // be read with the same order.
    EXPECT_TRUE(BN_is_word(e.get(), 65537));
    EXPECT_EQ(BN_num_bits(n.get()), c.bits);
    EXPECT_TRUE(pub.atEnd());
    const Bn n2 = fromMpint(key.fields[0]), iqmp = fromMpint(key.fields[3]), p = fromMpint(key.fields[4]),
             q = fromMpint(key.fields[5]);
    EXPECT_EQ(BN_cmp(n.get(), n2.get()), 0);
    BnCtx ctx(BN_CTX_new());
    Bn product(BN_new()), check(BN_new());
    ASSERT_EQ(BN_mul(product.get(), p.get(), q.get(), ctx.get()), 1);
    EXPECT_EQ(BN_cmp(product.get(), n.get()), 0);
    // Multiplying the stored inverse by q must leave 1 modulo p; swapping p and q, or inverting
    // the wrong factor, would fail here.
    ASSERT_EQ(BN_mod_mul(check.get(), iqmp.get(), q.get(), p.get(), ctx.get()), 1);
    EXPECT_TRUE(BN_is_one(check.get()));
  }
  // Every mpint is minimal and non-negative: no needless leading zero, and a
  // zero byte whenever the top bit would otherwise read as a sign.
  if (c.kind != SshKeyAlgorithmKind::ed25519) {
    // For ECDSA the first two fields are the curve name and the point, not numbers, so only the
    // private scalar is checked. For RSA all six fields are.
    for (std::size_t i = (c.curve != nullptr ? 2 : 0); i < key.fields.size(); ++i) {
      const Bytes& m = key.fields[i];
      ASSERT_FALSE(m.empty());
      if (m[0] == 0) {
        ASSERT_GE(m.size(), 2u);
        EXPECT_NE(m[1] & 0x80, 0);
      } else {
        EXPECT_EQ(m[0] & 0x80, 0);
      }
    }
  }
}

// The outside truth: OpenSSH itself reads the private key without a
// passphrase, derives the same public key, and signs with it.
TEST_P(SshKeyKindTest, OpensshAcceptsPrivateKeyAndSignsWithIt) {
  if (!haveSshKeygen()) GTEST_SKIP() << "ssh-keygen not installed (package openssh-client)";
  const KindCase& c = GetParam();
  const SshGeneratedKeyPair pair = generateSshKeyPair(c.kind, "ci key", "");
  TempDir dir;
  const fs::path keyFile = dir.path() / "id_key";
  writeFile(keyFile, pair.privateKeyText, fs::perms::owner_read | fs::perms::owner_write);

  // With input from /dev/null a passphrase prompt meets end of file, so the test fails instead of
  // hanging.
  const auto [rc, derived] = run("ssh-keygen -y -f " + keyFile.string() + " </dev/null 2>&1");
  ASSERT_EQ(rc, 0) << derived;
  const std::vector<std::string> derivedParts = split(derived.substr(0, derived.find('\n')), ' ');
  const std::vector<std::string> ourParts = split(pair.publicKeyLine, ' ');
  ASSERT_GE(derivedParts.size(), 2u);
  // Only type and key data are compared, since they alone identify the key; the comment is left
  // out.
  EXPECT_EQ(derivedParts[0], ourParts[0]);
  EXPECT_EQ(derivedParts[1], ourParts[1]);

  const fs::path data = dir.path() / "data";
  writeFile(data, asBytes("signed by a generated key"), fs::perms::owner_read | fs::perms::owner_write);
  // Signing writes the signature beside the data with ".sig" added, and the check below reads it
  // from there. Both commands must name the same namespace, "file", or the check fails.
  const auto [signRc, signOut] =
      run("ssh-keygen -Y sign -f " + keyFile.string() + " -n file " + data.string() + " </dev/null 2>&1");
  ASSERT_EQ(signRc, 0) << signOut;
  // Checks the signature by itself, without a list of allowed signers, so the test needs no such
  // file.
  const auto [checkRc, checkOut] =
      run("ssh-keygen -Y check-novalidate -n file -s " + data.string() + ".sig <" + data.string() + " 2>&1");
  EXPECT_EQ(checkRc, 0) << checkOut;
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, SshKeyKindTest,
    ::testing::Values(KindCase{SshKeyAlgorithmKind::ed25519, "ssh-ed25519", nullptr, 2, 256},
                      KindCase{SshKeyAlgorithmKind::rsa3072, "ssh-rsa", nullptr, 6, 3072},
                      KindCase{SshKeyAlgorithmKind::rsa4096, "ssh-rsa", nullptr, 6, 4096},
                      KindCase{SshKeyAlgorithmKind::ecdsaP256, "ecdsa-sha2-nistp256", "nistp256", 3, 256},
                      KindCase{SshKeyAlgorithmKind::ecdsaP384, "ecdsa-sha2-nistp384", "nistp384", 3, 384},
                      KindCase{SshKeyAlgorithmKind::ecdsaP521, "ecdsa-sha2-nistp521", "nistp521", 3, 521}),
    [](const ::testing::TestParamInfo<KindCase>& kindInfo) {
      const std::string type = kindInfo.param.type;
      // Test names may not contain "-", so the prefix is cut off: "ssh-rsa" with 3072 bits gives
      // "rsa3072", "ecdsa-sha2-nistp256" loses 11 characters and becomes "nistp256", and
      // "ssh-ed25519" becomes "ed25519". Only the RSA names need the size, as both kinds share a
      // type.
      return kindInfo.param.bits > 1000 ? type.substr(4) + std::to_string(kindInfo.param.bits)
                                        : type.substr(type[0] == 'e' ? 11 : 4);
    });

TEST(SshKeyGenerationTest, BlankCommentGivesTwoPartLineAndEmptyPassphraseIsKept) {
  const SshGeneratedKeyPair pair = generateSshKeyPair(SshKeyAlgorithmKind::ed25519, " \t ", "");
  const std::vector<std::string> parts = split(pair.publicKeyLine, ' ');
  ASSERT_EQ(parts.size(), 2u) << pair.publicKeyLine;
  EXPECT_EQ(pair.publicKeyLine.back(), parts[1].back());  // no trailing space or line feed
  EXPECT_EQ(pair.comment, "");
  EXPECT_TRUE(pair.passphrase.empty());
  // Ed25519: 4 + 11 + 4 + 32 bytes.
  EXPECT_EQ(base64Decode(parts[1])->size(), 51u);
}

// Public and private texts must both differ between two calls with equal arguments, as a key must
// not depend on its inputs alone.
TEST(SshKeyGenerationTest, EveryGenerationIsFresh) {
  const auto a = generateSshKeyPair(SshKeyAlgorithmKind::ecdsaP256, "", "");
  const auto b = generateSshKeyPair(SshKeyAlgorithmKind::ecdsaP256, "", "");
  EXPECT_NE(a.publicKeyLine, b.publicKeyLine);
  EXPECT_NE(text(a.privateKeyText), text(b.privateKeyText));
}

TEST(SshKeyGenerationTest, ReadsKeyTypeBackFromBlobOrRejectsBadLengths) {
  struct Case {
    Bytes blob;
    const char* type;   // expected type, or nullptr for an error
    const char* error;  // expected message
  };
  // Three bytes can't hold the length, and a length of 5 with two bytes left is too long.
  // 0xffffffff would wrap around if 4 were added in 32 bits. A length of 0 is allowed and gives an
  // empty type, and bytes after the type are ignored.
  const std::vector<Case> cases = {
      {{0, 0, 7}, nullptr, "Truncated SSH key blob"},
      {{}, nullptr, "Truncated SSH key blob"},
      {{0, 0, 0, 5, 'a', 'b'}, nullptr, "Invalid SSH key blob length"},
      {{0xff, 0xff, 0xff, 0xff, 'a'}, nullptr, "Invalid SSH key blob length"},
      {{0, 0, 0, 0}, "", nullptr},
      {{0, 0, 0, 3, 'a', 'b', 'c', 9, 9}, "abc", nullptr},
  };
  for (const Case& c : cases) {
    if (c.type != nullptr) {
      EXPECT_EQ(sshWirePublicKeyType(c.blob), c.type);
      continue;
    }
    try {
      sshWirePublicKeyType(c.blob);
      // Reached only if the call above didn't throw; without it a missing error would pass
      // silently.
      ADD_FAILURE() << "no error for a blob of " << c.blob.size() << " bytes";
    } catch (const FormatError& e) {
      EXPECT_STREQ(e.what(), c.error);
    }
  }
}

TEST(SshKeyGenerationTest, AuthorizedKeysLineAppendsTrimmedCommentOnlyWhenPresent) {
  const Bytes blob = {0, 0, 0, 3, 'a', 'b', 'c', 1, 2, 3};
  const std::string b64 = base64Encode(blob);
  // The type in front of the line is read from the blob itself, so it can't disagree with the key
  // data. A blank comment adds no trailing space.
  EXPECT_EQ(authorizedKeysLine(blob, ""), "abc " + b64);
  EXPECT_EQ(authorizedKeysLine(blob, "  "), "abc " + b64);
  EXPECT_EQ(authorizedKeysLine(blob, " me@host\n"), "abc " + b64 + " me@host");
  // A blob too short to name its type fails here as well, before any line is built.
  EXPECT_THROW(authorizedKeysLine(Bytes{0, 0}, "x"), FormatError);
}

}  // namespace
}  // namespace ostrel
