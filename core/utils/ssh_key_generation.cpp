#include "core/utils/ssh_key_generation.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <algorithm>
#include <functional>
#include <memory>

#include "core/crypto/base64.h"
#include "core/crypto/ed25519_signature.h"
#include "core/crypto/encryption.h"
#include "core/crypto/openssl_handles.h"
#include "core/errors.h"
#include "core/utils/text.h"

namespace ostrel {
namespace {

constexpr std::string_view kMagic{"openssh-key-v1\0", 15};
constexpr std::size_t kBase64LineLength = 70;
constexpr std::size_t kPrivateBlockSize = 8;  // the block size of cipher "none"
constexpr int kRsaPublicExponent = 65537;

struct LibCtxFree {
  void operator()(OSSL_LIB_CTX* p) const noexcept { OSSL_LIB_CTX_free(p); }
};
struct BnClearFree {
  void operator()(BIGNUM* p) const noexcept { BN_clear_free(p); }
};
struct BnCtxFree {
  void operator()(BN_CTX* p) const noexcept { BN_CTX_free(p); }
};
using LibCtx = std::unique_ptr<OSSL_LIB_CTX, LibCtxFree>;
using Bn = std::unique_ptr<BIGNUM, BnClearFree>;
using BnCtx = std::unique_ptr<BN_CTX, BnCtxFree>;

// SSH wire encoding into a buffer whose capacity is fixed up front, so no
// reallocation leaves an unwiped copy of key material behind.
class WireWriter {
 public:
  explicit WireWriter(std::size_t capacity) { data_.reserve(capacity); }
  ~WireWriter() { secureWipe(data_.data(), data_.capacity()); }
  WireWriter(const WireWriter&) = delete;
  WireWriter& operator=(const WireWriter&) = delete;

  void raw(ByteView bytes) {
    if (bytes.size() > data_.capacity() - data_.size()) throw Error("SSH key encoding overflow");
    data_.insert(data_.end(), bytes.begin(), bytes.end());
  }
  void u32(std::uint32_t v) {
    const std::uint8_t b[4] = {static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16),
                               static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)};
    raw(b);
  }
  void string(ByteView bytes) {
    u32(static_cast<std::uint32_t>(bytes.size()));
    raw(bytes);
  }
  void string(std::string_view text) { string(asBytes(text)); }
  // Non-negative mpint: big-endian magnitude, a leading zero byte when the top
  // bit is set, and no bytes at all for zero.
  void mpint(const BIGNUM* n) {
    const int size = BN_num_bytes(n);
    SecureBytes magnitude(static_cast<std::size_t>(size) + 1);
    BN_bn2bin(n, magnitude.data() + 1);
    const bool needsZero = size > 0 && (magnitude[1] & 0x80) != 0;
    const ByteView all = magnitude.view();
    string(needsZero ? all : all.subspan(1));
  }

  std::size_t size() const noexcept { return data_.size(); }
  ByteView view() const noexcept { return {data_.data(), data_.size()}; }

 private:
  Bytes data_;
};

// Everything the two texts need, taken out of the generated key.
struct KeyMaterial {
  std::string type;
  Bytes publicBlob;
  // Writes the key-specific fields of the private section (after the type).
  std::function<void(WireWriter&)> writePrivate;
};

Bn bnParam(const EVP_PKEY* key, const char* name) {
  BIGNUM* raw = nullptr;
  if (EVP_PKEY_get_bn_param(key, name, &raw) != 1 || raw == nullptr) throw Error("SSH key generation failed");
  return Bn(raw);
}

Bytes publicBlob(const std::function<void(WireWriter&)>& fill) {
  WireWriter w(4096);
  fill(w);
  return Bytes(w.view().begin(), w.view().end());
}

// RSA and ECDSA draw from a library context of their own, whose generator is
// seeded afresh from the operating system, so nothing is shared between two
// generations.
struct GeneratedPkey {
  LibCtx libCtx;  // declared first: the key must be freed before its context
  openssl::Pkey key;
};

GeneratedPkey generatePkey(const char* algorithm, const std::function<void(EVP_PKEY_CTX*)>& configure) {
  GeneratedPkey out;
  out.libCtx.reset(OSSL_LIB_CTX_new());
  if (!out.libCtx) throw Error("SSH key generation failed");
  openssl::PkeyCtx ctx(EVP_PKEY_CTX_new_from_name(out.libCtx.get(), algorithm, nullptr));
  if (!ctx || EVP_PKEY_keygen_init(ctx.get()) != 1) throw Error("SSH key generation failed");
  configure(ctx.get());
  EVP_PKEY* raw = nullptr;
  if (EVP_PKEY_generate(ctx.get(), &raw) != 1 || raw == nullptr) throw Error("SSH key generation failed");
  out.key.reset(raw);
  return out;
}

KeyMaterial ed25519Material() {
  auto pair = std::make_shared<Ed25519KeyPair>(generateEd25519KeyPair());
  KeyMaterial m;
  m.type = "ssh-ed25519";
  m.publicBlob = publicBlob([&](WireWriter& w) {
    w.string(m.type);
    w.string(pair->publicKey);
  });
  m.writePrivate = [pair](WireWriter& w) {
    w.string(pair->publicKey);
    // The 64-byte private key: seed followed by public key.
    w.u32(static_cast<std::uint32_t>(pair->seed.size() + pair->publicKey.size()));
    w.raw(pair->seed);
    w.raw(pair->publicKey);
  };
  return m;
}

struct RsaParts {
  Bn n, e, d, p, q, iqmp;
};

KeyMaterial rsaMaterial(int bits) {
  GeneratedPkey gen = generatePkey("RSA", [bits](EVP_PKEY_CTX* ctx) {
    Bn e(BN_new());
    if (!e || BN_set_word(e.get(), kRsaPublicExponent) != 1 || EVP_PKEY_CTX_set_rsa_keygen_bits(ctx, bits) != 1 ||
        EVP_PKEY_CTX_set1_rsa_keygen_pubexp(ctx, e.get()) != 1)
      throw Error("SSH key generation failed");
  });
  auto parts = std::make_shared<RsaParts>();
  parts->n = bnParam(gen.key.get(), OSSL_PKEY_PARAM_RSA_N);
  parts->e = bnParam(gen.key.get(), OSSL_PKEY_PARAM_RSA_E);
  parts->d = bnParam(gen.key.get(), OSSL_PKEY_PARAM_RSA_D);
  parts->p = bnParam(gen.key.get(), OSSL_PKEY_PARAM_RSA_FACTOR1);
  parts->q = bnParam(gen.key.get(), OSSL_PKEY_PARAM_RSA_FACTOR2);
  // iqmp = q^-1 mod p, the CRT coefficient in the order OpenSSH stores p and q.
  BnCtx bnCtx(BN_CTX_secure_new());
  parts->iqmp.reset(BN_secure_new());
  if (!bnCtx || !parts->iqmp) throw Error("SSH key generation failed");
  if (BN_mod_inverse(parts->iqmp.get(), parts->q.get(), parts->p.get(), bnCtx.get()) == nullptr)
    throw Error("Not invertible");

  KeyMaterial m;
  m.type = "ssh-rsa";
  m.publicBlob = publicBlob([&](WireWriter& w) {
    w.string(m.type);
    w.mpint(parts->e.get());
    w.mpint(parts->n.get());
  });
  m.writePrivate = [parts](WireWriter& w) {
    for (const Bn* v : {&parts->n, &parts->e, &parts->d, &parts->iqmp, &parts->p, &parts->q}) w.mpint(v->get());
  };
  return m;
}

struct EcdsaParts {
  Bytes point;
  Bn d;
};

KeyMaterial ecdsaMaterial(const char* groupName, std::string_view curveName) {
  GeneratedPkey gen = generatePkey("EC", [groupName](EVP_PKEY_CTX* ctx) {
    if (EVP_PKEY_CTX_set_group_name(ctx, groupName) != 1) throw Error("SSH key generation failed");
  });
  // Ask for the uncompressed form (0x04, X, Y) explicitly.
  char uncompressed[] = OSSL_PKEY_EC_POINT_CONVERSION_FORMAT_UNCOMPRESSED;
  const OSSL_PARAM format[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_EC_POINT_CONVERSION_FORMAT, uncompressed, 0),
      OSSL_PARAM_construct_end()};
  if (EVP_PKEY_set_params(gen.key.get(), const_cast<OSSL_PARAM*>(format)) != 1)
    throw Error("SSH key generation failed");
  auto parts = std::make_shared<EcdsaParts>();
  std::size_t pointLen = 0;
  if (EVP_PKEY_get_octet_string_param(gen.key.get(), OSSL_PKEY_PARAM_PUB_KEY, nullptr, 0, &pointLen) != 1)
    throw Error("SSH key generation failed");
  parts->point.resize(pointLen);
  if (EVP_PKEY_get_octet_string_param(gen.key.get(), OSSL_PKEY_PARAM_PUB_KEY, parts->point.data(), pointLen,
                                      &pointLen) != 1 ||
      pointLen != parts->point.size() || parts->point.empty() || parts->point[0] != 0x04)
    throw Error("SSH key generation failed");
  parts->d = bnParam(gen.key.get(), OSSL_PKEY_PARAM_PRIV_KEY);

  KeyMaterial m;
  m.type = "ecdsa-sha2-" + std::string(curveName);
  m.publicBlob = publicBlob([&](WireWriter& w) {
    w.string(m.type);
    w.string(curveName);
    w.string(parts->point);
  });
  m.writePrivate = [parts, curveName](WireWriter& w) {
    w.string(curveName);
    w.string(parts->point);
    w.mpint(parts->d.get());
  };
  return m;
}

KeyMaterial generateMaterial(SshKeyAlgorithmKind kind) {
  switch (kind) {
    case SshKeyAlgorithmKind::ed25519:
      return ed25519Material();
    case SshKeyAlgorithmKind::rsa3072:
      return rsaMaterial(3072);
    case SshKeyAlgorithmKind::rsa4096:
      return rsaMaterial(4096);
    case SshKeyAlgorithmKind::ecdsaP256:
      return ecdsaMaterial("P-256", "nistp256");
    case SshKeyAlgorithmKind::ecdsaP384:
      return ecdsaMaterial("P-384", "nistp384");
    case SshKeyAlgorithmKind::ecdsaP521:
      return ecdsaMaterial("P-521", "nistp521");
  }
  throw ArgumentError("kind", "unknown SSH key kind");
}

// Base64 of the binary key in lines of 70, between the armour lines.
SecureBytes armouredPrivateKey(ByteView binary) {
  const std::size_t encodedLen = 4 * ((binary.size() + 2) / 3);
  SecureBytes encoded(encodedLen + 1);  // EVP_EncodeBlock adds a NUL
  EVP_EncodeBlock(encoded.data(), binary.data(), static_cast<int>(binary.size()));
  const std::size_t lines = (encodedLen + kBase64LineLength - 1) / kBase64LineLength;
  SecureBytes text(kOpensshPrivateKeyBegin.size() + 1 + encodedLen + lines + kOpensshPrivateKeyEnd.size() + 1);
  std::size_t at = 0;
  auto put = [&](ByteView bytes) {
    std::copy(bytes.begin(), bytes.end(), text.data() + at);
    at += bytes.size();
  };
  const std::uint8_t lf[] = {'\n'};
  put(asBytes(kOpensshPrivateKeyBegin));
  put(lf);
  for (std::size_t off = 0; off < encodedLen; off += kBase64LineLength) {
    put(encoded.view().subspan(off, std::min(kBase64LineLength, encodedLen - off)));
    put(lf);
  }
  put(asBytes(kOpensshPrivateKeyEnd));
  put(lf);
  return text;
}

SecureBytes opensshPrivateKeyText(const KeyMaterial& m, std::string_view comment) {
  // Large enough for RSA 4096 with a long comment; the writer refuses to grow.
  const std::size_t capacity = 8192 + 2 * comment.size();
  WireWriter section(capacity);
  std::uint8_t checkBytes[4];
  osRandomBytes(checkBytes, sizeof checkBytes);
  const std::uint32_t check = (std::uint32_t{checkBytes[0]} << 24) | (std::uint32_t{checkBytes[1]} << 16) |
                              (std::uint32_t{checkBytes[2]} << 8) | checkBytes[3];
  section.u32(check);
  section.u32(check);
  section.string(m.type);
  m.writePrivate(section);
  section.string(comment);
  for (std::uint8_t pad = 1; section.size() % kPrivateBlockSize != 0; ++pad) section.raw(ByteView(&pad, 1));

  WireWriter whole(capacity + m.publicBlob.size() + 64);
  whole.raw(asBytes(kMagic));
  whole.string("none");  // cipher
  whole.string("none");  // key-derivation function
  whole.string("");      // key-derivation options
  whole.u32(1);          // number of keys
  whole.string(m.publicBlob);
  whole.string(section.view());
  return armouredPrivateKey(whole.view());
}

}  // namespace

namespace ssh_key_detail {

std::string sshWirePublicKeyType(ByteView blob) {
  if (blob.size() < 4) throw FormatError("Truncated SSH key blob");
  const std::uint64_t len =
      (std::uint64_t{blob[0]} << 24) | (std::uint64_t{blob[1]} << 16) | (std::uint64_t{blob[2]} << 8) | blob[3];
  if (blob.size() < 4 + len) throw FormatError("Invalid SSH key blob length");
  return std::string(reinterpret_cast<const char*>(blob.data()) + 4, static_cast<std::size_t>(len));
}

std::string authorizedKeysLine(ByteView publicKeyBlob, std::string_view comment) {
  std::string line = sshWirePublicKeyType(publicKeyBlob) + " " + base64Encode(publicKeyBlob);
  const std::string trimmed = utils::trimText(comment);
  if (!trimmed.empty()) line += " " + trimmed;
  return line;
}

}  // namespace ssh_key_detail

SshGeneratedKeyPair generateSshKeyPair(SshKeyAlgorithmKind kind, std::string_view comment,
                                       std::string_view passphrase) {
  const KeyMaterial material = generateMaterial(kind);
  SshGeneratedKeyPair out;
  out.privateKeyText = opensshPrivateKeyText(material, comment);
  out.publicKeyLine = ssh_key_detail::authorizedKeysLine(material.publicBlob, comment);
  out.passphrase = SecureBytes(asBytes(passphrase));
  out.comment = utils::trimText(comment);
  return out;
}

}  // namespace ostrel
