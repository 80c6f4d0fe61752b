#pragma once

// The Wi-Fi network QR payload ("WIFI:T:WPA;S:<ssid>;P:<password>;;") built
// from a Wi-Fi block, the form phone cameras join a network from.

#include "core/vault/wrappers/fields_block_wrapper.h"

#include <optional>
#include <string>
#include <string_view>

namespace ostrel {

inline constexpr std::string_view kWifiBlockTypeId = "wifi";

// List values of the Wi-Fi template, stored in English in every language.
inline constexpr std::string_view kWifiSecurityPersonal = "WPA / WPA2 / WPA3 (personal)";
inline constexpr std::string_view kWifiSecurityWep = "WEP";
inline constexpr std::string_view kWifiSecurityOpen = "None (open network)";
inline constexpr std::string_view kWifiSecurityEnterprise = "Enterprise (802.1X)";

struct WifiQrBuildResult {
  std::optional<std::string> payload;  // none: the block gets no Wi-Fi QR

  static WifiQrBuildResult ok(std::string payload) { return {std::move(payload)}; }
  static WifiQrBuildResult unavailable() { return {}; }
};

// None for a block that is not a Wi-Fi block, lacks an SSID or security,
// is an enterprise network (which the payload cannot describe), or needs a
// password it does not have.
WifiQrBuildResult buildWifiQrPayloadFromBlock(const FieldsBlockWrapper& block);

// A backslash before each of \ ; , : and ".
std::string escapeWifiMecardValue(std::string_view text);

}  // namespace ostrel
