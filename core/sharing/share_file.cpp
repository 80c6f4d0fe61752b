/*
 * Seals one text or one file into a JSON share document and opens it again. Both writers pick the
 * input, encrypt it with AES-GCM through one shared helper and then add what the reader needs to
 * get the key: a wrapped random key for a device, or the salt and costs for a password. On the way
 * back the document is parsed into a payload first, and the decryption for its mode recovers the
 * key, opens the cipher text and sorts the plain bytes into text or file. Mode and kind are bound
 * to the cipher text as associated data, so writer and reader must build that string identically.
 */
#include "core/sharing/share_file.h"

#include <boost/json.hpp>

#include <limits>

#include "core/crypto/base64.h"
#include "core/crypto/encryption.h"
#include "core/errors.h"
#include "core/sync/device_identity.h"
#include "core/sync/peer_envelope.h"
#include "core/utils/json_access.h"
#include "core/utils/json_pretty.h"
#include "core/utils/text.h"

namespace ostrel {

namespace {

constexpr std::size_t kContentKeySize = 32;
constexpr std::size_t kNonceSize = 12;
constexpr std::size_t kSaltSize = 16;
// 8 MiB. The parser and the password decryption both refuse less.
constexpr std::int64_t kMinArgonMemKiB = 8192;

// `kind` and `bytes` are views into constants and the caller's input, so the input must live until
// sealing is done. `fileName` is an owned, trimmed copy and stays empty for a text.
struct PlainInput {
  std::string_view kind;
  ByteView bytes;
  std::string fileName;
};

// Bytes win when both bytes and text are set, and a blank file name then gives none rather than
// falling back to the text. Only presence is tested, so an empty text or a file of zero bytes is
// still valid input.
std::optional<PlainInput> choosePlainInput(const OstrelSharePlainInput& input) {
  if (input.plainBytes) {
    std::string name = utils::trimText(input.originalFileName.value_or(std::string_view{}));
    if (name.empty()) return std::nullopt;
    return PlainInput{kShareKindFile, *input.plainBytes, std::move(name)};
  }
  if (input.plainText) return PlainInput{kShareKindText, asBytes(*input.plainText), {}};
  return std::nullopt;
}

// Fills the fields both modes share. The caller adds the wrapped key, or the salt and costs,
// before writing the JSON. `nonce` must be new for each use of `key`, since AES-GCM breaks down
// when a pair repeats.
OstrelSharePayload sealedPayload(std::string_view mode, const PlainInput& plain, ByteView key, ByteView nonce) {
  OstrelSharePayload payload;
  payload.mode = std::string(mode);
  payload.iv = base64Encode(nonce);
  payload.ciphertext = base64Encode(aesGcmEncrypt(key, nonce, plain.bytes, asBytes(ostrelShareAad(mode, plain.kind))));
  payload.payloadKind = std::string(plain.kind);
  if (plain.kind == kShareKindFile) payload.originalFileName = plain.fileName;
  return payload;
}

// A number truncated towards zero, as the reader takes "suite" and the costs;
// FormatError for another type or one out of the 64-bit range.
std::optional<std::int64_t> optTruncated(const json::object& object, std::string_view key) {
  // A missing key gives none, so callers can supply a default; a value of the wrong type throws
  // instead, which parseJsonString turns into none for the whole file.
  const json::value* value = findMember(object, key);
  if (value == nullptr) return std::nullopt;
  if (value->is_int64()) return value->get_int64();
  if (value->is_uint64()) {
    // JSON integers above 2^63 - 1 are held as uint64 and would turn negative in the cast below.
    if (value->get_uint64() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      throw FormatError("number out of range");
    }
    return static_cast<std::int64_t>(value->get_uint64());
  }
  if (value->is_double()) {
    const double d = value->get_double();
    // 9.2e18 lies just under 2^63 (about 9.223e18), so the cast is defined for what passes.
    // Written as a negation, the test also refuses NaN, for which each comparison is false. 2.9
    // becomes 2.
    if (!(d > -9.2e18 && d < 9.2e18)) throw FormatError("number out of range");
    return static_cast<std::int64_t>(d);
  }
  throw FormatError(std::string(key) + " must be a number");
}

OstrelShareDecryptOutcome failed(OstrelShareDecryptResult result) {
  OstrelShareDecryptOutcome outcome;
  outcome.result = result;
  return outcome;
}

// Takes over the decrypted bytes and moves them into the outcome, so no second copy is made here.
// The kind comes from the payload; openCipherText has already used it as associated data, so it is
// the kind the bytes were sealed under.
OstrelShareDecryptOutcome outcomeForDecrypted(const OstrelSharePayload& payload, SecureBytes plain) {
  OstrelShareDecryptOutcome outcome;
  if (payload.isFile()) {
    // The parser refuses a file without a name, but a payload can also be filled in by hand.
    if (!payload.originalFileName || payload.originalFileName->empty()) {
      return failed(OstrelShareDecryptResult::invalidPayload);
    }
    outcome.result = OstrelShareDecryptResult::success;
    outcome.fileBytes = std::move(plain);
    outcome.fileName = payload.originalFileName;
    return outcome;
  }
  // This view looks into `plain`, so it must not be used once `plain` has been moved below.
  const std::string_view text(reinterpret_cast<const char*>(plain.data()), plain.size());
  if (!utils::isValidUtf8(text)) return failed(OstrelShareDecryptResult::error);
  outcome.result = OstrelShareDecryptResult::success;
  outcome.text = std::move(plain);
  return outcome;
}

// Decodes and opens the cipher text; none for anything that does not open.
std::optional<SecureBytes> openCipherText(const OstrelSharePayload& payload, ByteView key) noexcept {
  try {
    const std::optional<Bytes> nonce = base64Decode(payload.iv);
    const std::optional<Bytes> cipherText = base64Decode(payload.ciphertext);
    // The tag is part of the cipher text, so anything shorter than the tag cannot be opened.
    // Exactly the tag's size is allowed: that is an empty plain text.
    if (!nonce || !cipherText || nonce->size() != kNonceSize || cipherText->size() < kAesGcmTagSize) {
      return std::nullopt;
    }
    // The associated data is rebuilt from the payload's own mode and kind. If either differs from
    // what was sealed, say "text" in place of "file", the tag does not match.
    return aesGcmDecrypt(key, *nonce, *cipherText, asBytes(ostrelShareAad(payload.mode, payload.payloadKind)));
  } catch (...) {
    // Bad base64, a failed tag and an exception all end as none, so callers report one result for
    // their mode without telling the causes apart.
    return std::nullopt;
  }
}

}  // namespace

// A file for a device gives "ostrelshare-v2|device|file". Any change to this text, even to a
// separator, makes share files already written impossible to open.
std::string ostrelShareAad(std::string_view mode, std::string_view payloadKind) {
  std::string aad = "ostrelshare-v2|";
  aad += mode;
  aad += '|';
  aad += payloadKind;
  return aad;
}

std::optional<std::string> encryptOstrelShareForDevice(ByteView recipientX25519Public,
                                                       const OstrelSharePlainInput& input) {
  const std::optional<PlainInput> plain = choosePlainInput(input);
  if (!plain) return std::nullopt;
  // Key and nonce are drawn anew for each share, so no pair is used twice even for the same
  // recipient and content.
  const SecureBytes contentKey = generateRandomSecureBytes(kContentKeySize);
  const Bytes nonce = generateRandomBytes(kNonceSize);
  OstrelSharePayload payload = sealedPayload(kShareModeDevice, *plain, contentKey, nonce);
  // Only the 32-byte content key is wrapped for the recipient; the content itself is sealed under
  // that key. If wrapping fails, the sealed payload is dropped and nothing is returned.
  std::optional<std::string> wrapped = wrapKeyForPeer(contentKey, recipientX25519Public);
  if (!wrapped) return std::nullopt;
  payload.wrappedKey = std::move(*wrapped);
  return payload.toJsonString();
}

std::optional<std::string> encryptOstrelShareWithPassword(std::string_view password,
                                                          const OstrelSharePlainInput& input) {
  const std::optional<PlainInput> plain = choosePlainInput(input);
  if (!plain) return std::nullopt;
  const Bytes salt = generateRandomBytes(kSaltSize);
  const Bytes nonce = generateRandomBytes(kNonceSize);
  // The derived key encrypts the content directly, with no wrapped key in between. Salt and costs
  // therefore have to travel in the file: the reader derives with the stored values, so the
  // constants can change without locking out older files.
  const SecureBytes key =
      argon2idDerivedKey(password, salt, kShareArgonMemKiB, kShareArgonIterations, kShareArgonParallelism);
  OstrelSharePayload payload = sealedPayload(kShareModePassword, *plain, key, nonce);
  payload.salt = base64Encode(salt);
  payload.argonMemKiB = kShareArgonMemKiB;
  payload.argonIterations = kShareArgonIterations;
  payload.argonParallelism = kShareArgonParallelism;
  return payload.toJsonString();
}

std::optional<OstrelSharePayload> OstrelSharePayload::parseJsonString(std::string_view text) noexcept {
  try {
    // Checked before parsing, so an oversized text costs no JSON tree.
    if (text.size() > kMaxShareFileBytes) return std::nullopt;
    const json::value root = parseJson(text);
    if (!root.is_object()) return std::nullopt;
    const json::object& object = root.get_object();
    OstrelSharePayload payload;

    // Exactly the integer 2: 2.0 or "2" are other files.
    const json::value* version = findMember(object, "ostrelShare");
    if (version == nullptr || !(version->is_int64() || version->is_uint64())) return std::nullopt;
    if (version->is_int64() ? version->get_int64() != kShareFormatVersion
                            : version->get_uint64() != static_cast<std::uint64_t>(kShareFormatVersion)) {
      return std::nullopt;
    }

    const std::optional<std::string> mode = optString(object, "mode");
    if (!mode || (*mode != kShareModeDevice && *mode != kShareModePassword)) return std::nullopt;
    payload.mode = *mode;

    std::optional<std::string> iv = optString(object, "iv");
    std::optional<std::string> ciphertext = optString(object, "ciphertext");
    if (!iv || !ciphertext) return std::nullopt;
    payload.iv = std::move(*iv);
    payload.ciphertext = std::move(*ciphertext);
    payload.suite = optTruncated(object, "suite").value_or(1);
    payload.wrappedKey = optString(object, "wrappedKey");
    payload.salt = optString(object, "salt");

    // Each mode must bring what its decryption needs: a wrapped key, or salt, memory and
    // iterations. Only the lower limits of the costs are checked here; the upper ones are left to
    // decryptOstrelShareWithPassword. A missing parallelism counts as 1.
    if (payload.mode == kShareModeDevice) {
      if (!payload.wrappedKey || payload.wrappedKey->empty()) return std::nullopt;
    } else {
      if (!payload.salt || payload.salt->empty()) return std::nullopt;
      payload.argonMemKiB = optTruncated(object, "argonMemKiB");
      payload.argonIterations = optTruncated(object, "argonIterations");
      if (!payload.argonMemKiB || !payload.argonIterations) return std::nullopt;
      if (*payload.argonMemKiB < kMinArgonMemKiB || *payload.argonIterations < 1) return std::nullopt;
      payload.argonParallelism = optTruncated(object, "argonParallelism").value_or(1);
    }

    const std::optional<std::string> kind = optString(object, "payloadKind");
    // A missing or unknown kind is read as "text". The missing case is normal, because
    // toJsonString writes the kind only for files; the default also restores the associated data a
    // text was sealed with.
    payload.payloadKind = std::string(kind == kShareKindFile ? kShareKindFile : kShareKindText);
    const std::optional<std::string> name = optString(object, "originalFileName");
    if (payload.isFile()) {
      if (!name) return std::nullopt;
      std::string trimmed = utils::trimText(*name);
      if (trimmed.empty()) return std::nullopt;
      payload.originalFileName = std::move(trimmed);
    }
    return payload;
  } catch (...) {
    return std::nullopt;
  }
}

std::string OstrelSharePayload::toJsonString() const {
  // Keys come out in the order they are inserted, so the order of these statements is part of the
  // output.
  json::object object;
  object["ostrelShare"] = ostrelShare;
  object["mode"] = mode;
  object["suite"] = suite;
  object["iv"] = iv;
  object["ciphertext"] = ciphertext;
  if (mode == kShareModeDevice) {
    // "kem" and "kdf" only describe the scheme; parseJsonString does not look at them.
    object["kem"] = "x25519";
    if (wrappedKey) object["wrappedKey"] = *wrappedKey;
  } else {
    object["kdf"] = "argon2id";
    if (salt) object["salt"] = *salt;
    if (argonMemKiB) object["argonMemKiB"] = *argonMemKiB;
    if (argonIterations) object["argonIterations"] = *argonIterations;
    if (argonParallelism) object["argonParallelism"] = *argonParallelism;
  }
  if (isFile()) {
    object["payloadKind"] = kShareKindFile;
    if (originalFileName) object["originalFileName"] = *originalFileName;
  }
  return prettyJsonText(object);
}

OstrelShareDecryptOutcome decryptOstrelShareWithIdentity(const OstrelSharePayload& payload,
                                                         const DeviceIdentity& identity) noexcept {
  try {
    // Both private parts of the identity must be present, although only the X25519 key is used to
    // unwrap.
    if (!payload.wrappedKey || payload.wrappedKey->empty() || identity.x25519Private.empty() ||
        identity.ed25519Seed.empty()) {
      return failed(OstrelShareDecryptResult::invalidPayload);
    }
    const std::optional<SecureBytes> key = unwrapKeyFromPeer(*payload.wrappedKey, identity.x25519Private);
    // AES-GCM below needs the content key at its full 32 bytes; another length counts as a key not
    // meant for this device.
    if (!key || key->size() != kContentKeySize) return failed(OstrelShareDecryptResult::wrongDevice);
    std::optional<SecureBytes> plain = openCipherText(payload, *key);
    if (!plain) return failed(OstrelShareDecryptResult::wrongDevice);
    return outcomeForDecrypted(payload, std::move(*plain));
  } catch (...) {
    return failed(OstrelShareDecryptResult::error);
  }
}

OstrelShareDecryptOutcome decryptOstrelShareWithPassword(const OstrelSharePayload& payload,
                                                         std::string_view password) noexcept {
  try {
    // Repeats the parser's checks, because the optionals are dereferenced below and the payload
    // need not come from the parser.
    if (!payload.salt || !payload.argonMemKiB || !payload.argonIterations || *payload.argonMemKiB < kMinArgonMemKiB ||
        *payload.argonIterations < 1) {
      return failed(OstrelShareDecryptResult::invalidPayload);
    }
    const std::int64_t parallelism = payload.argonParallelism.value_or(1);
    // The range is tested before narrowing to 32 bits. Otherwise 4294967299 iterations (2^32 + 3)
    // would become 3 and pass the bounds check.
    const auto fits = [](std::int64_t v) { return v >= 0 && v <= std::numeric_limits<std::uint32_t>::max(); };
    if (!fits(*payload.argonMemKiB) || !fits(*payload.argonIterations) || !fits(parallelism)) {
      return failed(OstrelShareDecryptResult::wrongPassword);
    }
    const Argon2idParams params{static_cast<std::uint32_t>(*payload.argonMemKiB),
                                static_cast<std::uint32_t>(*payload.argonIterations),
                                static_cast<std::uint32_t>(parallelism)};
    // A received file must not make us allocate gigabytes or spin for minutes.
    if (!argon2idParamsInBounds(params)) return failed(OstrelShareDecryptResult::wrongPassword);
    const std::optional<Bytes> salt = base64Decode(*payload.salt);
    if (!salt) return failed(OstrelShareDecryptResult::wrongPassword);
    const SecureBytes key =
        argon2idDerivedKey(password, *salt, params.memoryKiB, params.iterations, params.parallelism);
    std::optional<SecureBytes> plain = openCipherText(payload, key);
    if (!plain) return failed(OstrelShareDecryptResult::wrongPassword);
    return outcomeForDecrypted(payload, std::move(*plain));
  } catch (...) {
    // An exception while deriving also reads as a wrong password, whereas the device path reports
    // `error`. Text that opens but is not UTF-8 still gives `error` here, through
    // outcomeForDecrypted.
    return failed(OstrelShareDecryptResult::wrongPassword);
  }
}

}  // namespace ostrel
