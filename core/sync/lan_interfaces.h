#pragma once

// Which IPv4 address this device uses on the local network, what kind of
// interface it sits on, and whether a host is this device. Pure functions;
// the platform's interface list and host name are the callers'.

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ostrel {

// The Wi-Fi transfer's TCP port and the mDNS service it is announced under.
inline constexpr std::uint16_t kWifiSyncPort = 45789;
inline constexpr std::string_view kLanSyncServiceType = "_ostrel-sync._tcp";

enum class LanInterfaceKind { ethernet, wifiClient, wifiHotspot, unknown };

// One address of one network interface, as the platform lists them.
struct LanInterfaceCandidate {
  std::string address;
  std::string interfaceName;
};

struct LanInterfaceInfo {
  std::string address;       // the chosen IPv4 address
  std::string subnetPrefix;  // its first three octets, "192.168.1"
  LanInterfaceKind kind = LanInterfaceKind::unknown;

  // The prefix followed by ".1" when the address has four parts.
  std::vector<std::string> gatewayCandidates() const;
};

// This device's addresses, for the self tests.
using LanAddressSet = std::set<std::string>;

bool isUsableLanIpv4(std::string_view address);
// A usable address written without leading zeros ("192.168.1.010" gives
// "192.168.1.10"); none when it is not usable. Each part is a decimal number,
// but the network stack reads a part that starts with 0 as octal.
std::optional<std::string> canonicalLanIpv4(std::string_view address);
// The text before the last point of a usable address.
std::optional<std::string> subnetPrefixForIpv4(std::string_view address);
LanInterfaceKind classifyLanInterfaceKind(std::string_view address, std::string_view interfaceName = {});
std::optional<LanInterfaceInfo> pickBestLanInterface(const std::vector<LanInterfaceCandidate>& candidates);
// Only the textual test; the name lookup is the app's (isLanPeerSelf).
bool isLanPeerSelfAddress(std::string_view host, const LanAddressSet& ownAddresses);

// The hosts to try before the subnet: the gateway, never this device.
std::vector<std::string> buildLanProbeOrder(const LanInterfaceInfo& info);
// prefix.1 … prefix.254 without this device's own last octet.
std::vector<std::string> buildSubnetProbeHosts(const LanInterfaceInfo& info);

// What this device announces over mDNS.
struct LanMdnsServiceRecord {
  std::string serviceName;  // "Ostrel-" + the device name, blanks as "-"
  std::string serviceType;  // kLanSyncServiceType
  std::uint16_t port = kWifiSyncPort;
  std::vector<std::pair<std::string, std::string>> attributes;  // "device", "port"
};
LanMdnsServiceRecord lanMdnsServiceRecord(std::string_view deviceName);

}  // namespace ostrel
