/*
 * Builds and parses the messages of the Wi-Fi sync; a parser gives none when a member it requires
 * is absent, of the wrong type or too long. The vault folder travels outside the JSON, in a body
 * made of a four-byte length, the envelope's text, the encrypted folder and its tag.
 * prepareWifiPayload encrypts the folder and puts the key, nonce and size into the inner object.
 * The receiver finds the envelope's end, checks the announced size against the body and then has
 * openWifiPayload decrypt the folder. Whoever can read the inner object can open the folder.
 */
#include "core/sync/wifi_sync_protocol.h"

#include <algorithm>
#include <array>

#include "core/crypto/base64.h"
#include "core/crypto/secure_bytes.h"
#include "core/sync/device_identity.h"
#include "core/sync/vault_chunk_reassembler.h"

namespace ostrel {

namespace {

constexpr std::size_t kNonceBytes = 16;
constexpr std::size_t kMaxCertificateBytes = 16 * 1024;
constexpr std::size_t kMaxWrappedKeyBytes = 4 * 1024;
constexpr std::size_t kMaxVaultListEntries = 10'000;
constexpr std::size_t kBodyKeyBytes = 32;
constexpr std::size_t kBodyNonceBytes = 12;
constexpr std::size_t kBodyLengthBytes = 4;
// Binds the folder's cipher text to its use.
constexpr std::string_view kFolderAssociatedData = "ostrel-wifi-payload";

// Serves both directions of the mapping. A mode without an entry here would be written as "merge"
// and never be read back.
constexpr std::array<std::pair<WifiVaultSyncMode, std::string_view>, 3> kModeNames{{
    {WifiVaultSyncMode::merge, "merge"},
    {WifiVaultSyncMode::push, "push"},
    {WifiVaultSyncMode::pull, "pull"},
}};

// A member that must be a text of at most max bytes: absent, another type or
// longer all give none.
std::optional<std::string> boundedText(const json::object& object, std::string_view key, std::size_t max) {
  const json::value* value = object.if_contains(key);
  // The limit counts bytes, not characters. An empty text passes, so a caller that needs content
  // must test for it.
  if (!value || !value->is_string() || value->get_string().size() > max) return std::nullopt;
  return std::string(value->get_string());
}

// The same for a member that may be absent or null.
bool optionalBoundedText(const json::object& object, std::string_view key, std::size_t max,
                         std::optional<std::string>& out) {
  // False means a member that is there but unusable. Absent and null give true and leave out as it
  // was, so the caller can tell the two cases apart.
  const json::value* value = object.if_contains(key);
  if (!value || value->is_null()) return true;
  if (!value->is_string() || value->get_string().size() > max) return false;
  out = std::string(value->get_string());
  return true;
}

bool routeIs(const json::object& inner, std::string_view route) { return wifiCommandRoute(inner) == route; }

// Cut at a character boundary so the text stays UTF-8.
std::string truncatedUtf8(std::string text, std::size_t max) {
  if (text.size() <= max) return text;
  // The byte at max is the first to be cut; if it continues a character, the cut moves back to
  // that character's start. With max 5, four letters and a three-byte character (7 bytes) become
  // the four letters, because byte 5 is the second of the three. The early return above guarantees
  // that there is a byte at max.
  std::size_t end = max;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  text.resize(end);
  return text;
}

// Absent, unknown and empty names all give none, so a message written without a mode reads back
// without one.
std::optional<WifiVaultSyncMode> modeMember(const json::object& inner) {
  const std::optional<std::string> name = boundedText(inner, "mode", kWifiMaxIdBytes);
  return name ? wifiVaultSyncModeFromName(*name) : std::nullopt;
}

}  // namespace

std::string_view toString(WifiVaultSyncMode mode) {
  for (const auto& [value, name] : kModeNames)
    if (value == mode) return name;
  return "merge";
}

std::optional<WifiVaultSyncMode> wifiVaultSyncModeFromName(std::string_view name) {
  for (const auto& [value, text] : kModeNames)
    if (text == name) return value;
  return std::nullopt;
}

std::size_t wifiRequestBodyCap(std::string_view route) {
  if (route == wifi_route::vaultSyncPayload) return kWifiPayloadBodyCap;
  if (route == wifi_route::hello || route == wifi_route::listVaults || route == wifi_route::vaultSyncStart ||
      route == wifi_route::vaultSyncResult || route == wifi_route::vaultSyncCancel || route == wifi_route::stopSync)
    return kWifiSmallBodyCap;
  // A route not named above has no room for a body, so a new route must be added here before it
  // can receive one.
  return 0;
}

json::object toJson(const WifiHello& hello) {
  return {{"deviceId", hello.deviceId},
          {"deviceName", hello.deviceName},
          {"certificate", hello.certificate},
          {"fingerprint", hello.fingerprint},
          {"nonce", hello.nonce}};
}

std::optional<WifiHello> parseWifiHello(const json::object& body) {
  WifiHello hello;
  auto deviceId = boundedText(body, "deviceId", kWifiMaxIdBytes);
  auto deviceName = boundedText(body, "deviceName", kWifiMaxNameBytes);
  auto certificate = boundedText(body, "certificate", kMaxCertificateBytes);
  auto fingerprint = boundedText(body, "fingerprint", kWifiMaxIdBytes);
  auto nonce = boundedText(body, "nonce", kWifiMaxIdBytes);
  if (!deviceId || !deviceName || !certificate || !fingerprint || !nonce) return std::nullopt;
  if (deviceId->empty() || certificate->empty()) return std::nullopt;
  // Decoded only to check that it stands for 16 bytes; the base64 text itself is what is kept.
  const std::optional<Bytes> nonceBytes = base64Decode(*nonce);
  if (!nonceBytes || nonceBytes->size() != kNonceBytes) return std::nullopt;
  // What the peer claims to be called, as it is shown and stored.
  return WifiHello{std::move(*deviceId), peerDeviceName(*deviceName), std::move(*certificate), std::move(*fingerprint),
                   std::move(*nonce)};
}

std::string wifiSessionId(std::string_view nonceA, std::string_view nonceB) {
  // Sorting gives both devices the same id, whichever nonce each calls its own: "B" and "A" give
  // "wifi:A:B" just as "A" and "B" do. The order is that of the texts, so both sides must use the
  // nonces exactly as sent.
  const auto [low, high] = std::minmax(nonceA, nonceB);
  return "wifi:" + std::string(low) + ":" + std::string(high);
}

json::object wifiCommand(std::string_view route) { return {{"route", route}}; }

json::object toJson(const WifiSyncStartFields& fields) {
  json::object out = wifiCommand(wifi_route::vaultSyncStart);
  out["requestId"] = fields.requestId;
  out["vaultId"] = fields.vaultId;
  out["mode"] = fields.mode ? toString(*fields.mode) : std::string_view();
  return out;
}

json::object toJson(const WifiSyncResultFields& fields) {
  json::object out = wifiCommand(wifi_route::vaultSyncResult);
  out["requestId"] = fields.requestId;
  out["vaultId"] = fields.vaultId;
  out["success"] = fields.success;
  // Left out rather than written as null; the parser takes both as no error.
  if (fields.error) out["error"] = *fields.error;
  return out;
}

json::object toJson(const WifiSyncCancelFields& fields) {
  json::object out = wifiCommand(wifi_route::vaultSyncCancel);
  out["requestId"] = fields.requestId;
  out["vaultId"] = fields.vaultId;
  return out;
}

std::optional<std::string> wifiCommandRoute(const json::object& inner) {
  return boundedText(inner, "route", kWifiMaxIdBytes);
}

std::optional<WifiSyncStartFields> parseWifiSyncStart(const json::object& inner) {
  // Several commands share their members, so the route has to be tested or a cancel could pass for
  // a start.
  if (!routeIs(inner, wifi_route::vaultSyncStart)) return std::nullopt;
  auto requestId = boundedText(inner, "requestId", kWifiMaxIdBytes);
  auto vaultId = boundedText(inner, "vaultId", kWifiMaxIdBytes);
  if (!requestId || !vaultId) return std::nullopt;
  // An unusable mode does not refuse the message; it only leaves the mode unset for the caller to
  // deal with.
  return WifiSyncStartFields{std::move(*requestId), std::move(*vaultId), modeMember(inner)};
}

WifiPayloadToSend prepareWifiPayload(WifiSyncPayloadFields fields) {
  WifiPayloadToSend out;
  out.inner = wifiCommand(wifi_route::vaultSyncPayload);
  out.inner["requestId"] = fields.requestId;
  out.inner["vaultId"] = fields.vaultId;
  out.inner["mode"] = fields.mode ? toString(*fields.mode) : std::string_view();
  if (!fields.wrappedTransferKey.empty()) out.inner["wrappedTransferKey"] = fields.wrappedTransferKey;
  // AES-GCM must not use a nonce twice under one key; a new random key and nonce for each payload
  // see to that.
  const SecureBytes key = generateRandomSecureBytes(kBodyKeyBytes);
  const Bytes nonce = generateRandomBytes(kBodyNonceBytes);
  out.inner["bodyKey"] = base64Encode(key.view());
  out.inner["bodyNonce"] = base64Encode(nonce);
  // Has to be read before the next line moves the text away.
  out.inner["bodySize"] = fields.serVault.size();
  out.folder = std::move(fields.serVault);
  // Taken after the move, because a short string can keep its characters inside the string object
  // itself.
  auto* folder = reinterpret_cast<std::uint8_t*>(out.folder.data());
  AesGcmEncryptor encryptor(key.view(), nonce, asBytes(kFolderAssociatedData));
  // Input and output are the same buffer, so a large folder is not held twice. The cipher text is
  // as long as the plain text and the tag is kept apart; openWifiPayload expects the tag directly
  // behind the folder.
  encryptor.update(ByteView(folder, out.folder.size()), folder);
  encryptor.finish(out.tag.data());
  return out;
}

std::string wifiPayloadBodyHead(std::string_view envelopeText) {
  std::string head(kBodyLengthBytes, '\0');
  // Written with the highest byte first: an envelope of 300 bytes gives 00 00 01 2C. Both readers
  // below rebuild the number in that order.
  const auto length = static_cast<std::uint32_t>(envelopeText.size());
  for (std::size_t i = 0; i < kBodyLengthBytes; ++i)
    head[i] = static_cast<char>((length >> (8 * (kBodyLengthBytes - 1 - i))) & 0xFF);
  head += envelopeText;
  return head;
}

std::optional<WifiPayloadBodyParts> splitWifiPayloadBody(std::string_view body) {
  if (body.size() < kBodyLengthBytes) return std::nullopt;
  std::size_t length = 0;
  for (std::size_t i = 0; i < kBodyLengthBytes; ++i) length = (length << 8) | static_cast<unsigned char>(body[i]);
  // The size test above keeps the subtraction from wrapping. With a length of 300 the envelope
  // takes bytes 4 to 303 and the folder starts at 304.
  if (length > kWifiSmallBodyCap || length > body.size() - kBodyLengthBytes) return std::nullopt;
  return WifiPayloadBodyParts{body.substr(kBodyLengthBytes, length), kBodyLengthBytes + length};
}

// Meant for a body that is still arriving, so the length is not compared with the bytes at hand.
// With fewer than four bytes the answer is 4, the number needed to read the length; after that it
// is the envelope's real end, 304 for a length of 300. None means that the announced envelope is
// over the cap.
std::optional<std::size_t> wifiPayloadEnvelopeEnd(std::string_view bodyStart) {
  if (bodyStart.size() < kBodyLengthBytes) return kBodyLengthBytes;
  std::size_t length = 0;
  for (std::size_t i = 0; i < kBodyLengthBytes; ++i) length = (length << 8) | static_cast<unsigned char>(bodyStart[i]);
  if (length > kWifiSmallBodyCap) return std::nullopt;
  return kBodyLengthBytes + length;
}

namespace {

// The folder's size an envelope announces, when it fits a body of that length.
std::optional<std::size_t> announcedFolderSize(const json::object& inner, std::size_t bodyLength,
                                               std::size_t folderOffset) {
  // An absent size and one that is no integer both stay negative and are refused by the test
  // below.
  std::int64_t size = -1;  // none
  if (const json::value* member = inner.if_contains("bodySize")) size = jsonToInt64(*member).value_or(-1);
  // The order matters: the sign is tested before the casts to unsigned, and the offset before it
  // is subtracted. The fit must be exact: with the folder at 304 and a size of 1000, the body has
  // to be 1304 bytes plus the tag.
  if (size < 0 || static_cast<std::uint64_t>(size) > kWifiMaxSerVaultBytes || folderOffset > bodyLength ||
      bodyLength - folderOffset != static_cast<std::size_t>(size) + kAesGcmTagSize)
    return std::nullopt;
  return static_cast<std::size_t>(size);
}

}  // namespace

// Needs only the body's length, not its bytes, so it can be asked as soon as the envelope has been
// read.
bool wifiPayloadFitsBody(const json::object& inner, std::size_t bodyLength, std::size_t folderOffset) {
  return routeIs(inner, wifi_route::vaultSyncPayload) && announcedFolderSize(inner, bodyLength, folderOffset);
}

std::optional<WifiSyncPayloadFields> openWifiPayload(const json::object& inner, std::string body,
                                                     std::size_t folderOffset) {
  if (!routeIs(inner, wifi_route::vaultSyncPayload)) return std::nullopt;
  auto requestId = boundedText(inner, "requestId", kWifiMaxIdBytes);
  auto vaultId = boundedText(inner, "vaultId", kWifiMaxIdBytes);
  const auto keyText = boundedText(inner, "bodyKey", kWifiMaxIdBytes);
  const auto nonceText = boundedText(inner, "bodyNonce", kWifiMaxIdBytes);
  std::optional<std::string> wrapped;
  if (!requestId || !vaultId || !keyText || !nonceText ||
      !optionalBoundedText(inner, "wrappedTransferKey", kMaxWrappedKeyBytes, wrapped))
    return std::nullopt;
  std::optional<Bytes> key = base64Decode(*keyText);
  // Text that does not decode gives an empty key, which the size test below refuses. The decoded
  // bytes can therefore be wiped here, before any later return.
  const SecureBytes secretKey(key ? ByteView(*key) : ByteView());
  if (key) secureWipe(key->data(), key->size());
  const std::optional<Bytes> nonce = base64Decode(*nonceText);
  // Measured against the bytes really held, so the folder and tag ranges used below lie inside the
  // buffer.
  const std::optional<std::size_t> size = announcedFolderSize(inner, body.size(), folderOffset);
  if (secretKey.size() != kBodyKeyBytes || !nonce || nonce->size() != kBodyNonceBytes || !size) return std::nullopt;
  const std::size_t folderSize = *size;
  auto* folder = reinterpret_cast<std::uint8_t*>(body.data() + folderOffset);
  try {
    // Decrypts over the cipher text in body. When the tag does not match, the caller gets none and
    // the buffer goes with this call; other exceptions are passed on.
    aesGcmDecryptInto(secretKey.view(), *nonce, ByteView(folder, folderSize),
                      ByteView(folder + folderSize, kAesGcmTagSize), asBytes(kFolderAssociatedData), folder);
  } catch (const AuthenticationError&) {
    return std::nullopt;
  }
  // The envelope before the folder goes; the buffer becomes the folder text.
  body.erase(0, folderOffset);
  // Cuts off the tag, which still follows the folder's text.
  body.resize(folderSize);
  return WifiSyncPayloadFields{std::move(*requestId), std::move(*vaultId), modeMember(inner), std::move(body),
                               wrapped.value_or(std::string())};
}

std::optional<WifiSyncResultFields> parseWifiSyncResult(const json::object& inner) {
  if (!routeIs(inner, wifi_route::vaultSyncResult)) return std::nullopt;
  auto requestId = boundedText(inner, "requestId", kWifiMaxIdBytes);
  auto vaultId = boundedText(inner, "vaultId", kWifiMaxIdBytes);
  const json::value* success = inner.if_contains("success");
  // The flag must be a real boolean; a number or a text is not converted.
  if (!requestId || !vaultId || !success || !success->is_bool()) return std::nullopt;
  // A long error still ends the exchange: it is cut rather than refused.
  std::optional<std::string> error;
  if (const json::value* value = inner.if_contains("error"); value && !value->is_null()) {
    if (!value->is_string()) return std::nullopt;
    error = truncatedUtf8(std::string(value->get_string()), kWifiMaxNameBytes);
  }
  return WifiSyncResultFields{std::move(*requestId), std::move(*vaultId), success->get_bool(), std::move(error)};
}

std::optional<WifiSyncCancelFields> parseWifiSyncCancel(const json::object& inner) {
  if (!routeIs(inner, wifi_route::vaultSyncCancel)) return std::nullopt;
  auto requestId = boundedText(inner, "requestId", kWifiMaxIdBytes);
  auto vaultId = boundedText(inner, "vaultId", kWifiMaxIdBytes);
  if (!requestId || !vaultId) return std::nullopt;
  return WifiSyncCancelFields{std::move(*requestId), std::move(*vaultId)};
}

json::object wifiVaultListToJson(const std::map<std::string, std::string>& vaults) {
  json::object out;
  for (const auto& [id, name] : vaults) out[id] = name;
  return out;
}

std::optional<std::map<std::string, std::string>> parseWifiVaultList(const json::object& body) {
  // One bad entry refuses the whole list instead of being skipped. An empty object is valid and
  // gives an empty map, which is not the same as none; a vault's name may be empty, its id may
  // not.
  if (body.size() > kMaxVaultListEntries) return std::nullopt;
  std::map<std::string, std::string> vaults;
  for (const auto& member : body) {
    if (member.key().empty() || member.key().size() > kWifiMaxIdBytes || !member.value().is_string() ||
        member.value().get_string().size() > kWifiMaxNameBytes)
      return std::nullopt;
    vaults.emplace(std::string(member.key()), std::string(member.value().get_string()));
  }
  return vaults;
}

// The two limits have to be changed together, or the build stops here.
static_assert(kWifiMaxSerVaultBytes == kMaxVaultTransferBytes);

}  // namespace ostrel
