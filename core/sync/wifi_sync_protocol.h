#pragma once

// The Wi-Fi transfer between two devices on one network: HTTP POSTs to
// "/<route>" on port 45789. "hello" is plain JSON and tells who answers; every
// other request body is a sealed, signed envelope (PeerEnvelopeChannel) of a
// JSON object {"route": <route>, …fields}, so only the paired, trusted peer
// is heard and nothing travels in the clear. The field structs below are
// what the two sides act on; parsing bounds every text.

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>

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

// Bounds of the texts a peer sends: ids, names (and error texts, which are cut
// to it), the vault folder text (the largest a peer-to-peer transfer takes).
inline constexpr std::size_t kWifiMaxIdBytes = 256;
inline constexpr std::size_t kWifiMaxNameBytes = 1024;
inline constexpr std::size_t kWifiMaxSerVaultBytes = std::size_t{1} << 30;
// hello and the small commands.
inline constexpr std::size_t kWifiSmallBodyCap = 64 * 1024;
// The payload's sealed envelope: the folder text JSON-escaped (its few quotes
// double) with the other fields, encrypted and in base64 (a third more), and
// the envelope's own members.
inline constexpr std::size_t kWifiPayloadBodyCap =
    ((kWifiMaxSerVaultBytes + kWifiMaxSerVaultBytes / 8 + kWifiSmallBodyCap) / 3 + 1) * 4 + kWifiSmallBodyCap;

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
json::object toJson(const WifiSyncPayloadFields& fields);
json::object toJson(const WifiSyncResultFields& fields);
json::object toJson(const WifiSyncCancelFields& fields);
json::object wifiCommand(std::string_view route);  // {"route": route}

// The route an opened inner object names, when it is a text.
std::optional<std::string> wifiCommandRoute(const json::object& inner);
std::optional<WifiSyncStartFields> parseWifiSyncStart(const json::object& inner);
std::optional<WifiSyncPayloadFields> parseWifiSyncPayload(const json::object& inner);
std::optional<WifiSyncResultFields> parseWifiSyncResult(const json::object& inner);
std::optional<WifiSyncCancelFields> parseWifiSyncCancel(const json::object& inner);

// The answer to listVaults: vault id -> display name.
json::object wifiVaultListToJson(const std::map<std::string, std::string>& vaults);
std::optional<std::map<std::string, std::string>> parseWifiVaultList(const json::object& body);

}  // namespace ostrel
