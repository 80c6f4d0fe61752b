#pragma once

// The Wi-Fi transfer between two devices on one network: HTTP POSTs to
// "/<route>" on port 45789. "hello" is plain JSON and tells who answers; every
// other request body is a sealed, signed envelope (PeerEnvelopeChannel) of a
// JSON object {"route": <route>, …fields}, so only the paired, trusted peer
// is heard and nothing travels in the clear. The vault folder of a payload
// travels beside its envelope (see WifiPayloadToSend). The field structs
// below are what the two sides act on; parsing bounds every text.

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/crypto/encryption.h"
#include "core/utils/json_access.h"

namespace ostrel {

enum class WifiVaultSyncMode { merge, push, pull };
std::string_view toString(WifiVaultSyncMode mode);  // "merge", "push", "pull"
std::optional<WifiVaultSyncMode> wifiVaultSyncModeFromName(std::string_view name);

namespace wifi_route {
inline constexpr std::string_view hello = "hello";
inline constexpr std::string_view listVaults = "listVaults";
inline constexpr std::string_view vaultSyncStart = "vaultSyncStart";
inline constexpr std::string_view vaultSyncPayload = "vaultSyncPayload";
inline constexpr std::string_view vaultSyncResult = "vaultSyncResult";
inline constexpr std::string_view vaultSyncCancel = "vaultSyncCancel";
inline constexpr std::string_view stopSync = "stopSync";
}  // namespace wifi_route

// Why a peer ends the sync, in the optional "reason" of its "stopSync" (a
// peer that does not know the field ignores it): it no longer trusts us.
inline constexpr std::string_view kSyncEndTrustWithdrawn = "trust_removed";

// Bounds of the texts a peer sends: ids, names (and error texts, which are cut
// to it), the vault folder text (the largest a peer-to-peer transfer takes).
inline constexpr std::size_t kWifiMaxIdBytes = 256;
inline constexpr std::size_t kWifiMaxNameBytes = 1024;
inline constexpr std::size_t kWifiMaxSerVaultBytes = std::size_t{1} << 30;
// hello and the small commands, and the envelope of a payload.
inline constexpr std::size_t kWifiSmallBodyCap = 64 * 1024;
// The payload: the envelope's length and text, the encrypted folder text, its tag.
inline constexpr std::size_t kWifiPayloadBodyCap = 4 + kWifiSmallBodyCap + kWifiMaxSerVaultBytes + kAesGcmTagSize;

// The largest request body a route may announce; 0 for an unknown route.
// Checked against Content-Length before any byte of the body is read.
std::size_t wifiRequestBodyCap(std::string_view route);

// Who a device is, with the nonce of its current Wi-Fi screen. Both sides'
// nonces make the session id of the sealed envelopes.
struct WifiHello {
  std::string deviceId;
  std::string deviceName;
  std::string certificate;
  std::string fingerprint;
  std::string nonce;  // base64 of 16 random bytes
};
json::object toJson(const WifiHello& hello);
std::optional<WifiHello> parseWifiHello(const json::object& body);
// The same session id on both sides, whichever nonce is whose.
std::string wifiSessionId(std::string_view nonceA, std::string_view nonceB);

// An empty request id or vault id, or a mode that is none of the three
// (mode empty), leaves the start ignored by its receiver.
struct WifiSyncStartFields {
  std::string requestId;
  std::string vaultId;
  std::optional<WifiVaultSyncMode> mode;
};
struct WifiSyncPayloadFields {
  std::string requestId;
  std::string vaultId;
  std::optional<WifiVaultSyncMode> mode;
  std::string serVault;  // vault folder JSON
  // Merge only: the copy's 32-byte transfer key wrapped for the receiver.
  std::string wrappedTransferKey;
};
struct WifiSyncResultFields {
  std::string requestId;
  std::string vaultId;
  bool success = false;
  std::optional<std::string> error;
};
struct WifiSyncCancelFields {
  std::string requestId;
  std::string vaultId;
};

// The inner object of a command's envelope, "route" included.
json::object toJson(const WifiSyncStartFields& fields);
json::object toJson(const WifiSyncResultFields& fields);
json::object toJson(const WifiSyncCancelFields& fields);
json::object wifiCommand(std::string_view route);  // {"route": route}

// The route an opened inner object names, when it is a text.
std::optional<std::string> wifiCommandRoute(const json::object& inner);
std::optional<WifiSyncStartFields> parseWifiSyncStart(const json::object& inner);
std::optional<WifiSyncResultFields> parseWifiSyncResult(const json::object& inner);
std::optional<WifiSyncCancelFields> parseWifiSyncCancel(const json::object& inner);

// vaultSyncPayload's body keeps the vault folder text (tens of MiB) out of
// the envelope, so it is never JSON-escaped, put in base64, signed byte by
// byte or copied: a 4-byte big-endian length, the sealed envelope's JSON
// text, then the folder text under AES-256-GCM (tag appended) with a fresh
// key that only the envelope carries. The envelope's inner object holds the
// fields but the folder, "bodyKey" and "bodyNonce" (base64) and "bodySize";
// its signature thus vouches for the folder too.
struct WifiPayloadToSend {
  json::object inner;  // to be sealed
  std::string folder;  // the folder text, encrypted in place
  std::array<std::uint8_t, kAesGcmTagSize> tag{};
};
WifiPayloadToSend prepareWifiPayload(WifiSyncPayloadFields fields);
// The body's start: the envelope's length and JSON text.
std::string wifiPayloadBodyHead(std::string_view envelopeText);

struct WifiPayloadBodyParts {
  std::string_view envelopeText;
  std::size_t folderOffset = 0;
};
// None when the length runs past the body or over kWifiSmallBodyCap.
std::optional<WifiPayloadBodyParts> splitWifiPayloadBody(std::string_view body);
// How many bytes a body's start must hold before its envelope can be split
// off: the length's 4 until they are in, then up to the envelope's end;
// none when the length is over kWifiSmallBodyCap. So the envelope is opened
// before any byte of the folder is taken.
std::optional<std::size_t> wifiPayloadEnvelopeEnd(std::string_view bodyStart);
// Whether an opened payload envelope's inner object announces a folder that
// fills the rest of a body of that length, as it arrives.
bool wifiPayloadFitsBody(const json::object& inner, std::size_t bodyLength, std::size_t folderOffset);
// The payload, from the envelope's opened inner object and the whole body,
// whose folder part is decrypted in place and becomes serVault. None when
// the inner object is not a payload's, its key or size do not fit the body,
// or the folder does not open.
std::optional<WifiSyncPayloadFields> openWifiPayload(const json::object& inner, std::string body,
                                                     std::size_t folderOffset);

// The answer to listVaults: vault id -> display name.
json::object wifiVaultListToJson(const std::map<std::string, std::string>& vaults);
std::optional<std::map<std::string, std::string>> parseWifiVaultList(const json::object& body);

}  // namespace ostrel
