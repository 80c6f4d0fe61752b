/*
 * Creates, stores, loads and checks the device's sync identity and the self-signed certificate
 * that binds its id to its two public keys. Issuing and checking meet in canonicalText:
 * issueCertificate signs its output, and isCertificateValid rebuilds the same bytes from the
 * parsed certificate before it verifies the signature. Saving splits an identity between the key
 * store, which takes the private keys, and a JSON file with the rest; loading joins the two again.
 * After a load, needsV2Migration tells whether the result is still usable, since load accepts
 * missing keys and several missing fields. Buffers that held private keys are wiped along the way.
 */
#include "core/sync/device_identity.h"

#include <cmath>
#include <limits>

#include "core/crypto/base64.h"
#include "core/crypto/digest.h"
#include "core/crypto/ed25519_signature.h"
#include "core/crypto/encryption.h"
#include "core/crypto/key_wrap.h"
#include "core/errors.h"
#include "core/sync/app_logger.h"
#include "core/utils/files.h"
#include "core/utils/host_name.h"
#include "core/utils/text.h"

namespace ostrel {
namespace fs = std::filesystem;
namespace {

// Written as hex this gives the 32 digits of a device id.
constexpr std::size_t kDeviceIdBytes = 16;

// A value of another type counts as missing. The pointer leads into the object, so it is good only
// while that object lives and is not changed.
const json::string* textMember(const json::object& object, std::string_view key) noexcept {
  const json::value* value = object.if_contains(key);
  return value && value->is_string() ? &value->get_string() : nullptr;
}

std::string_view view(const json::string& s) { return {s.data(), s.size()}; }

// A parsed number may be held as signed, unsigned or double, and all three must lead to the same
// integer in the signed text: 1 and 1.0 both give 1. A fraction is cut off, so 1.9 also gives 1.
// The 9.0e18 bound lies below 2^63, about 9.22e18, which keeps the cast from double defined;
// larger values and non-finite ones give none.
std::optional<std::int64_t> suiteAsInteger(const json::value& value) noexcept {
  if (value.is_int64()) return value.get_int64();
  if (value.is_uint64() && value.get_uint64() <= static_cast<std::uint64_t>(INT64_MAX))
    return static_cast<std::int64_t>(value.get_uint64());
  if (value.is_double()) {
    const double d = value.get_double();
    if (std::isfinite(d) && std::fabs(d) < 9.0e18) return static_cast<std::int64_t>(d);
  }
  return std::nullopt;
}

// The order of "alg" and "pub" is part of the signed bytes; swapping them would break the check of
// certificates already issued.
json::object keyEntry(std::string_view alg, std::string_view pub) {
  json::object entry;
  entry["alg"] = alg;
  entry["pub"] = pub;
  return entry;
}

// The signed part of a certificate, in the fixed key order.
std::string canonicalText(std::string_view version, std::string_view deviceId, std::int64_t suite,
                          const json::array& keys, std::string_view issuedAt, std::string_view expiresAt,
                          std::string_view issuer) {
  // Members are written out in the order they are inserted here, so moving, adding or renaming one
  // changes the signed bytes and existing certificates stop verifying.
  json::object out;
  out["version"] = version;
  out["deviceId"] = deviceId;
  out["suite"] = suite;
  out["keys"] = keys;
  out["issuedAt"] = issuedAt;
  out["expiresAt"] = expiresAt;
  out["issuer"] = issuer;
  return toJsonText(out);
}

// Rebuilds the signed bytes of a decoded certificate; none for a missing or
// mistyped field.
std::optional<std::string> canonicalTextOf(const json::object& cert) {
  const json::string* version = textMember(cert, "version");
  const json::string* deviceId = textMember(cert, "deviceId");
  const json::string* issuedAt = textMember(cert, "issuedAt");
  const json::string* expiresAt = textMember(cert, "expiresAt");
  const json::string* issuer = textMember(cert, "issuer");
  const json::value* suite = cert.if_contains("suite");
  const json::value* keys = cert.if_contains("keys");
  if (!version || !deviceId || !issuedAt || !expiresAt || !issuer || !suite || !keys || !keys->is_array())
    return std::nullopt;
  const std::optional<std::int64_t> suiteNumber = suiteAsInteger(*suite);
  if (!suiteNumber) return std::nullopt;
  // Rebuilt through keyEntry so that the bytes match the issuer's whatever order the members
  // arrived in. One malformed element makes the whole certificate unusable instead of being
  // skipped.
  json::array reduced;
  for (const json::value& element : keys->get_array()) {
    if (!element.is_object()) return std::nullopt;
    const json::string* alg = textMember(element.get_object(), "alg");
    const json::string* pub = textMember(element.get_object(), "pub");
    if (!alg || !pub) return std::nullopt;
    reduced.emplace_back(keyEntry(view(*alg), view(*pub)));
  }
  return canonicalText(view(*version), view(*deviceId), *suiteNumber, reduced, view(*issuedAt), view(*expiresAt),
                       view(*issuer));
}

// The seed must belong to ed25519Pub, because verification uses the key listed in the certificate
// itself. The device is its own issuer, so its id is passed for both deviceId and issuer.
std::string issueCertificate(const std::string& deviceId, const std::string& x25519Pub, const std::string& ed25519Pub,
                             ByteView seed, std::int64_t nowMs) {
  json::array keys;
  keys.emplace_back(keyEntry("x25519", x25519Pub));
  keys.emplace_back(keyEntry("ed25519", ed25519Pub));
  const std::string issuedAt = LocalDateTime::fromEpochMicros(nowMs * 1000).toIsoText();
  // The sum is in milliseconds and is then scaled to microseconds. With nowMs = 0 the expiry is
  // 31,536,000,000 ms, or 31,536,000,000,000 microseconds, which is 365 days later.
  const std::string expiresAt =
      LocalDateTime::fromEpochMicros((nowMs + kCertificateValiditySeconds * 1000) * 1000).toIsoText();
  const std::string signedText =
      canonicalText(kCertificateVersion, deviceId, kCertificateSuite, keys, issuedAt, expiresAt, deviceId);
  const Bytes signature = ed25519Sign(seed, asBytes(signedText));
  // Starting from the signed text keeps the certificate's fields equal to what was signed. The
  // signature is added afterwards because it cannot cover itself, and canonicalTextOf leaves "sig"
  // out when it rebuilds the text.
  json::object cert = parseJson(signedText).as_object();
  json::object sig;
  sig["alg"] = "ed25519";
  sig["value"] = base64Encode(signature);
  cert["sig"] = std::move(sig);
  return base64Encode(asBytes(toJsonText(cert)));
}

// Base64 text of a secret, wiped by the caller.
SecureBytes decodeSecret(std::string_view text) {
  std::optional<Bytes> decoded = base64Decode(text);
  // Undecodable text gives an empty secret, which the identity treats as a key that is not
  // available.
  if (!decoded) return {};
  SecureBytes secret(*decoded);
  // The plain decoded buffer still holds the key after the copy, and freeing it would not clear
  // it.
  secureWipe(decoded->data(), decoded->size());
  return secret;
}

// Overwrites strings in place, going down through nested objects. Arrays are not visited, which is
// enough for the flat private-key record but would not be for one that kept secrets in an array.
void wipeJsonStrings(json::value& value) noexcept {
  if (value.is_string()) {
    json::string& s = value.get_string();
    secureWipe(s.data(), s.size());
  } else if (value.is_object()) {
    for (auto& member : value.get_object()) wipeJsonStrings(member.value());
  }
}

// {"x25519Priv", "ed25519Seed"}: an empty or undecodable record gives empty keys.
void readPrivateRecord(std::string_view text, DeviceIdentity& identity) {
  if (text.empty()) return;
  try {
    json::value record = parseJson(text);
    if (record.is_object()) {
      if (const json::string* x = textMember(record.get_object(), "x25519Priv"))
        identity.x25519Private = decodeSecret(view(*x));
      if (const json::string* s = textMember(record.get_object(), "ed25519Seed"))
        identity.ed25519Seed = decodeSecret(view(*s));
    }
    // Has to follow both decodes, since they read straight from these strings.
    wipeJsonStrings(record);
  } catch (const std::exception&) {
    // Both keys are dropped, so a failure on the second does not leave the first behind alone.
    identity.x25519Private.wipe();
    identity.ed25519Seed.wipe();
  }
}

}  // namespace

bool isUnknownDeviceName(std::string_view name) {
  const std::string folded = utils::toLowerText(utils::trimText(name));
  return folded.empty() || folded == "unknown" || folded == "unknown device";
}

std::string peerDeviceName(std::string_view claimed) {
  // Cleaned before the test, so a name that has nothing left after cleaning is also replaced by
  // the fallback.
  std::string name = utils::oneShortLine(claimed);
  return isUnknownDeviceName(name) ? std::string(utils::kUnknownDeviceName) : name;
}

// Decoding says nothing about the signature or the expiry; a caller that relies on the contents
// needs isCertificateValid as well.
std::optional<json::object> decodeCertificate(std::string_view certificate) noexcept {
  try {
    const std::optional<Bytes> bytes = base64Decode(certificate);
    if (!bytes) return std::nullopt;
    json::value value = parseJson({reinterpret_cast<const char*>(bytes->data()), bytes->size()});
    if (!value.is_object()) return std::nullopt;
    return std::move(value.get_object());
  } catch (...) {
    return std::nullopt;
  }
}

std::optional<std::string> certificateDeviceId(std::string_view certificate) noexcept {
  try {
    const auto cert = decodeCertificate(certificate);
    if (!cert) return std::nullopt;
    const json::string* id = textMember(*cert, "deviceId");
    if (!id) return std::nullopt;
    return std::string(view(*id));
  } catch (...) {
    return std::nullopt;
  }
}

std::optional<Bytes> certificateEd25519Key(std::string_view certificate) noexcept {
  try {
    const auto cert = decodeCertificate(certificate);
    if (!cert) return std::nullopt;
    const json::value* keys = cert->if_contains("keys");
    if (!keys || !keys->is_array()) return std::nullopt;
    // A view into cert, which stays alive until the key has been decoded below. Later matches
    // overwrite earlier ones, so with two "ed25519" entries the second is used.
    std::optional<std::string_view> found;
    for (const json::value& element : keys->get_array()) {
      if (!element.is_object()) continue;
      const json::string* alg = textMember(element.get_object(), "alg");
      const json::string* pub = textMember(element.get_object(), "pub");
      if (alg && pub && *alg == "ed25519" && !pub->empty()) found = view(*pub);
    }
    if (!found) return std::nullopt;
    return base64Decode(*found);
  } catch (...) {
    return std::nullopt;
  }
}

DeviceIdentity DeviceIdentity::generate(std::string deviceName, std::int64_t nowMs) {
  DeviceIdentity identity;
  identity.deviceId = toHexLower(generateRandomBytes(kDeviceIdBytes));
  identity.deviceName = std::move(deviceName);
  X25519KeyPair x = generateX25519KeyPair();
  Ed25519KeyPair ed = generateEd25519KeyPair();
  identity.x25519PublicB64 = base64Encode(x.publicKey);
  identity.ed25519PublicB64 = base64Encode(ed.publicKey);
  identity.x25519Private = std::move(x.privateKey);
  identity.ed25519Seed = std::move(ed.seed);
  // Comes after the id, both public keys and the seed are in place, because all of them go into
  // the certificate. The fingerprint is taken from the finished certificate and so must follow it.
  identity.certificate = issueCertificate(identity.deviceId, identity.x25519PublicB64, identity.ed25519PublicB64,
                                          identity.ed25519Seed, nowMs);
  identity.fingerprint = shortFingerprint(identity.certificate);
  identity.createdAt = LocalDateTime::fromEpochMicros(nowMs * 1000);
  return identity;
}

// Copies member by member because the two secrets are duplicated through their own clone(). A new
// field must be added here too, or clone() and withName() would lose it.
DeviceIdentity DeviceIdentity::clone() const {
  DeviceIdentity copy;
  copy.deviceId = deviceId;
  copy.deviceName = deviceName;
  copy.x25519PublicB64 = x25519PublicB64;
  copy.ed25519PublicB64 = ed25519PublicB64;
  copy.x25519Private = x25519Private.clone();
  copy.ed25519Seed = ed25519Seed.clone();
  copy.certificate = certificate;
  copy.createdAt = createdAt;
  copy.fingerprint = fingerprint;
  return copy;
}

// The certificate does not contain the device name, so it and its fingerprint remain right after a
// rename.
DeviceIdentity DeviceIdentity::withName(std::string name) const {
  DeviceIdentity copy = clone();
  copy.deviceName = std::move(name);
  return copy;
}

std::optional<DeviceIdentity> DeviceIdentity::load(const fs::path& dir, const SecureKeyStore& keyStore,
                                                   bool* loadedInline) {
  // Cleared first so that the caller finds a defined value on the early return and after a throw.
  if (loadedInline) *loadedInline = false;
  const fs::path path = dir / kDeviceIdentityFileName;
  std::error_code ec;
  if (!fs::exists(path, ec)) return std::nullopt;
  try {
    Bytes bytes = utils::readFile(path);
    const json::value parsed = parseJson({reinterpret_cast<const char*>(bytes.data()), bytes.size()});
    const json::object& file = requireObject(parsed, "device identity");
    DeviceIdentity identity;
    const std::optional<std::string> storage = optString(file, "privateKeyStorage");
    // A file without "privateKeyStorage" does not match and takes the key store path.
    if (storage == kPrivateKeysInline) {
      std::optional<std::string> inlineRecord = optString(file, "privateKey");
      readPrivateRecord(inlineRecord.value_or(""), identity);
      if (inlineRecord) secureWipe(inlineRecord->data(), inlineRecord->size());
      if (loadedInline) *loadedInline = true;
    } else {
      // KeyStoreError passes: an unanswered store is never "no keys".
      const std::optional<SecureBytes> record = keyStore.read(kIdentityPrivateKeyEntry);
      if (record) readPrivateRecord(secretText(*record), identity);
    }
    // A missing text field becomes "" and does not fail the load. An empty id, public key or
    // certificate makes needsV2Migration return true later. createdAt has no such default: without
    // a readable date the load fails.
    identity.deviceId = optString(file, "deviceId").value_or("");
    identity.deviceName = optString(file, "deviceName").value_or("");
    identity.x25519PublicB64 = optString(file, "x25519Public").value_or("");
    identity.ed25519PublicB64 = optString(file, "ed25519Public").value_or("");
    identity.certificate = optString(file, "certificate").value_or("");
    identity.fingerprint = optString(file, "fingerprint").value_or("");
    const std::optional<std::string> created = optString(file, "createdAt");
    const std::optional<LocalDateTime> createdAt = created ? LocalDateTime::parseIso(*created) : std::nullopt;
    if (!createdAt) throw FormatError("createdAt is missing or not a date");
    identity.createdAt = *createdAt;
    return identity;
  } catch (const KeyStoreError&) {
    // Passed on unchanged so the caller can tell a store that did not answer from a damaged file;
    // the general handler below turns what it catches into FormatError.
    throw;
  } catch (const std::exception& e) {
    AppLogger::error("Error loading device identity", e.what());
    throw FormatError(std::string("Error loading device identity: ") + e.what());
  }
}

void DeviceIdentity::save(const fs::path& dir, const SecureKeyStore& keyStore) const {
  try {
    // Without both private keys the store entry is left as it was, and just the file is written.
    if (hasPrivateKeys()) {
      json::object record;
      record["x25519Priv"] = base64Encode(x25519Private);
      record["ed25519Seed"] = base64Encode(ed25519Seed);
      std::string text = toJsonText(record);
      json::value recordValue(std::move(record));
      // The record was moved into this value, so the wipe reaches the strings that hold the
      // encoded keys. It must come after toJsonText has read them.
      wipeJsonStrings(recordValue);
      try {
        keyStore.write(kIdentityPrivateKeyEntry, text);
      } catch (...) {
        // The serialised text holds both keys, so it is wiped on the failing path as well as on
        // the normal one.
        secureWipe(text.data(), text.size());
        throw;
      }
      secureWipe(text.data(), text.size());
    }
    // Built only after the key store write has succeeded; a failed write throws and leaves the old
    // file in place. The object starts empty, so keys that an older file held inline are not
    // carried over.
    json::object file;
    file["deviceId"] = deviceId;
    file["deviceName"] = deviceName;
    file["x25519Public"] = x25519PublicB64;
    file["ed25519Public"] = ed25519PublicB64;
    file["certificate"] = certificate;
    file["createdAt"] = createdAt.toIsoText();
    file["fingerprint"] = fingerprint;
    file["privateKeyStorage"] = kPrivateKeysInKeyStore;
    utils::createPrivateDirectories(dir);
    utils::writeFile(dir / kDeviceIdentityFileName, asBytes(toJsonText(file)));
  } catch (const std::exception& e) {
    AppLogger::error("Error saving device identity", e.what());
    throw;
  }
}

bool DeviceIdentity::isSelfConsistent() const noexcept {
  try {
    if (x25519Private.empty() || ed25519Seed.empty()) return false;
    // Lengths are checked before the keys are passed to the derivation functions.
    if (x25519Private.size() != kX25519KeySize || ed25519Seed.size() != kEd25519SeedSize) return false;
    // Compares base64 text, so a stored public key must have exactly the form base64Encode
    // produces.
    return base64Encode(x25519PublicFromPrivate(x25519Private)) == x25519PublicB64 &&
           base64Encode(ed25519PublicFromSeed(ed25519Seed)) == ed25519PublicB64;
  } catch (...) {
    return false;
  }
}

bool DeviceIdentity::needsV2Migration(std::int64_t nowMs) const noexcept {
  try {
    // The cheap tests stand first, and the order also matters further down: once
    // isCertificateValid has passed, "keys" is known to be an array of objects, which the loop
    // below relies on without checking.
    if (isLegacyV1Certificate(certificate) || x25519PublicB64.empty() || ed25519PublicB64.empty() ||
        ed25519Seed.empty() || !isCertificateValid(certificate, nowMs) || !isSelfConsistent())
      return true;
    // The certificate must be this identity's own: its id and both keys.
    const auto cert = decodeCertificate(certificate);
    // A certificate can be valid and still belong to another device. An id that cannot be read
    // compares unequal and counts as a mismatch.
    if (!cert || certificateDeviceId(certificate) != deviceId) return true;
    const json::value* keys = cert->if_contains("keys");
    bool x25519Matches = false;
    for (const json::value& element : keys->get_array()) {
      const json::string* alg = textMember(element.get_object(), "alg");
      const json::string* pub = textMember(element.get_object(), "pub");
      // One matching entry is enough; once found, later "x25519" entries cannot undo it.
      if (alg && pub && *alg == "x25519" && !x25519Matches) x25519Matches = *pub == x25519PublicB64;
    }
    const std::optional<Bytes> signer = certificateEd25519Key(certificate);
    return !x25519Matches || !signer || base64Encode(*signer) != ed25519PublicB64;
  } catch (...) {
    // If the checks themselves fail, the identity is treated as one to replace.
    return true;
  }
}

// Verifies with the key the certificate itself carries. A true result therefore means that the
// signed fields are unaltered and not expired; it does not tell whose device this is, which the
// caller has to establish separately.
bool DeviceIdentity::isCertificateValid(std::string_view certificate, std::int64_t nowMs) noexcept {
  try {
    const auto cert = decodeCertificate(certificate);
    if (!cert) return false;
    const json::string* expiresText = textMember(*cert, "expiresAt");
    if (!expiresText) return false;
    const std::optional<LocalDateTime> expires = LocalDateTime::parseIso(view(*expiresText));
    // Both sides are in microseconds. The exact moment of expiry still counts as valid; one
    // millisecond later does not.
    if (!expires || nowMs * 1000 > expires->toEpochMicros()) return false;
    const json::value* sig = cert->if_contains("sig");
    if (!sig || !sig->is_object()) return false;
    const json::string* sigAlg = textMember(sig->get_object(), "alg");
    const json::string* sigValue = textMember(sig->get_object(), "value");
    if (!sigAlg || *sigAlg != "ed25519" || !sigValue || sigValue->empty()) return false;
    const std::optional<Bytes> signature = base64Decode(view(*sigValue));
    const std::optional<Bytes> publicKey = certificateEd25519Key(certificate);
    const std::optional<std::string> signedText = canonicalTextOf(*cert);
    if (!signature || !publicKey || !signedText || signature->size() != kEd25519SignatureSize) return false;
    return ed25519Verify(*publicKey, *signature, asBytes(*signedText));
  } catch (...) {
    return false;
  }
}

// True for version "1.0", or for a certificate with a "publicKey" and no signature, whatever its
// version says. Text that does not decode gives false, so false does not mean that the certificate
// is current.
bool DeviceIdentity::isLegacyV1Certificate(std::string_view certificate) noexcept {
  try {
    const std::string trimmed = utils::trimText(certificate);
    if (trimmed.empty()) return false;
    const auto cert = decodeCertificate(trimmed);
    if (!cert) return false;
    const json::string* version = textMember(*cert, "version");
    if (version && *version == "1.0") return true;
    const json::value* sig = cert->if_contains("sig");
    return cert->contains("publicKey") && (!sig || sig->is_null());
  } catch (...) {
    return false;
  }
}

std::string DeviceIdentity::fullCertificateFingerprintHex(std::string_view certificate) noexcept {
  try {
    const std::string trimmed = utils::trimText(certificate);
    if (trimmed.empty()) return {};
    return utils::toUpperText(toHexLower(sha256(asBytes(trimmed))));
  } catch (...) {
    return {};
  }
}

// Hashes the text exactly as given, whereas fullCertificateFingerprintHex trims it first. A
// trailing newline therefore changes this result but not the full one, and the two agree in their
// first 16 characters only for text without outer whitespace.
std::string DeviceIdentity::shortFingerprint(std::string_view certificate) noexcept {
  try {
    return utils::toUpperText(toHexLower(sha256(asBytes(certificate))).substr(0, kShortFingerprintLength));
  } catch (...) {
    return {};
  }
}

std::string DeviceIdentity::groupFingerprintHexForDisplay(std::string_view text) {
  const std::string trimmed = utils::trimText(text);
  if (trimmed.size() <= kShortFingerprintLength) return trimmed;
  std::string out;
  // substr stops at the end of the text, so the last group may be shorter: 20 characters become
  // groups of 8, 8 and 4. A full 64-digit fingerprint becomes 8 groups, 71 characters with the
  // spaces.
  for (std::size_t i = 0; i < trimmed.size(); i += 8) {
    if (!out.empty()) out.push_back(' ');
    out += trimmed.substr(i, 8);
  }
  return out;
}

}  // namespace ostrel
