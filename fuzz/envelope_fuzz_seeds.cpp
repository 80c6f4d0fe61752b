// Writes valid inputs for envelope_fuzz under its fixed keys, one file each:
//   envelope_fuzz_seeds <directory>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/crypto/encryption.h"
#include "core/crypto/vault_format_crypto.h"
#include "fuzz/envelope_fuzz_inputs.h"

namespace {

using namespace ostrel;

// Writes one seed under its name, replacing an earlier one. main() seals a small document and a
// marked master key in each format using the key and password envelope_fuzz reads with, so the
// seeds get past authentication and mutation starts from well-formed files. Salts and nonces made
// here are random, so the bytes differ between runs.
void put(const std::filesystem::path& dir, const std::string& name, ByteView bytes) {
  std::ofstream out(dir / name, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Assembles the V2 password file by hand: magic, salt at 8, count at 24, then nonce and sealed
// bytes. The count has to be the one used for the derivation, or the reader derives another key.
Bytes passwordKeyFileV2(std::uint32_t iterations, ByteView plaintext) {
  Bytes header(kPasswordKeyFileV2HeaderSize);
  std::copy(kVaultKeyPasswordMagicV2.begin(), kVaultKeyPasswordMagicV2.end(), header.begin());
  const Bytes salt = generateRandomBytes(kPasswordKeyFileSaltSize);
  std::copy(salt.begin(), salt.end(), header.begin() + 8);
  // Most significant byte first, as readU32Be() expects: 100 becomes 00 00 00 64.
  for (int i = 0; i < 4; ++i) header[24 + i] = static_cast<std::uint8_t>(iterations >> (24 - 8 * i));
  const Bytes nonce = generateRandomBytes(kEnvelopeNonceSize);
  const SecureBytes key = pbkdf2Sha256DerivedKey(fuzz::kPassword, salt, iterations);
  const Bytes sealed = aesGcmEncrypt(key, nonce, plaintext, kVaultKeyPasswordMagicV2);
  Bytes out = header;
  out.insert(out.end(), nonce.begin(), nonce.end());
  out.insert(out.end(), sealed.begin(), sealed.end());
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <directory>\n", argv[0]);
    return 2;
  }
  const std::filesystem::path dir = argv[1];
  std::filesystem::create_directories(dir);
  const ByteView key = fuzz::fixedKey();
  // One plaintext serves all the key-file seeds; the marker is what markerValid() checks in the
  // target.
  const SecureBytes plain48 = masterKeyWithMarker(generateRandomBytes(32));
  const Bytes doc = {'{', '"', 'i', 't', 'e', 'm', 's', '"', ':', '[', ']', '}'};

  put(dir, "vault_v3", encryptVaultMainBlobBytesV3(doc, key));
  put(dir, "vault_v2", sealOstrelVaultAesGcm(kVaultBlobMagicV2, doc, key));
  // An empty document covers the case of an envelope with no content.
  put(dir, "vault_v3_empty", encryptVaultMainBlobBytesV3({}, key));
  put(dir, "attachment_v3", encryptVaultAttachmentBytesV3(doc, key));
  put(dir, "attachment_v2", sealOstrelVaultAesGcm(kVaultAttachmentMagicV2, doc, key));
  put(dir, "local_auth_v3", buildLocalAuthKeyFileV3(key, plain48));
  put(dir, "local_auth_v2", sealOstrelVaultAesGcm(kVaultKeyLocalAuthMagicV2, plain48, key));
  // Costs must stay within kMaxArgon2Work or envelope_fuzz skips the seed: 8 times 1 is 8, and 32
  // times 2 below is exactly the limit of 64.
  put(dir, "password_v3", buildPasswordKeyFileV3({8, 1, 1}, plain48, fuzz::kPassword));
  put(dir, "password_v3_lanes", buildPasswordKeyFileV3({32, 2, 1}, plain48, fuzz::kPassword));
  // 100 iterations lie under kMaxTriedPbkdf2Iterations, so the target does derive this key.
  put(dir, "password_v2", passwordKeyFileV2(100, plain48));
  put(dir, "cbc", encryptBytesWithPadding(doc, key, ByteView(key).first(16)));
  return 0;
}
