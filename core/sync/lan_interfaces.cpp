#include "core/sync/lan_interfaces.h"

#include <array>
#include <charconv>

#include "core/utils/text.h"

namespace ostrel {
namespace {

// Addresses a device gets when it hosts a hotspot (Android, iOS and common
// tethering defaults).
constexpr std::array<std::string_view, 4> kHotspotPrefixes = {"192.168.43", "192.168.47", "192.168.73", "172.20.10"};

// The four parts of a dotted IPv4 text, each 0..255 written with one to
// three digits; none otherwise.
std::optional<std::array<int, 4>> ipv4Parts(std::string_view address) {
  std::array<int, 4> parts{};
  std::size_t index = 0;
  while (true) {
    const std::size_t dot = address.find('.');
    const std::string_view part = address.substr(0, dot);
    if (index == parts.size() || part.empty() || part.size() > 3) return std::nullopt;
    for (const char c : part)
      if (c < '0' || c > '9') return std::nullopt;  // from_chars would take a sign
    int value = 0;
    const auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), value);
    if (error != std::errc() || end != part.data() + part.size() || value > 255) return std::nullopt;
    parts[index++] = value;
    if (dot == std::string_view::npos) break;
    address.remove_prefix(dot + 1);
  }
  if (index != parts.size()) return std::nullopt;
  return parts;
}

bool isHotspotPrefix(std::string_view prefix) {
  for (const std::string_view hotspot : kHotspotPrefixes)
    if (prefix == hotspot) return true;
  return false;
}

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// Lower rank wins: a wired link is the steadiest path to a peer, then a
// Wi-Fi client's, then this device's own hotspot.
int rankOf(LanInterfaceKind kind) {
  switch (kind) {
    case LanInterfaceKind::ethernet:
      return 0;
    case LanInterfaceKind::wifiClient:
      return 1;
    case LanInterfaceKind::wifiHotspot:
      return 2;
    case LanInterfaceKind::unknown:
      break;
  }
  return 3;
}

}  // namespace

std::vector<std::string> LanInterfaceInfo::gatewayCandidates() const {
  if (!ipv4Parts(address) || subnetPrefix.empty()) return {};
  return {subnetPrefix + ".1"};
}

bool isUsableLanIpv4(std::string_view address) {
  const auto parts = ipv4Parts(address);
  if (!parts) return false;
  if ((*parts)[0] == 0 || (*parts)[0] == 127) return false;
  return !((*parts)[0] == 169 && (*parts)[1] == 254);
}

std::optional<std::string> canonicalLanIpv4(std::string_view address) {
  if (!isUsableLanIpv4(address)) return std::nullopt;
  const auto parts = ipv4Parts(address);
  return std::to_string((*parts)[0]) + "." + std::to_string((*parts)[1]) + "." + std::to_string((*parts)[2]) + "." +
         std::to_string((*parts)[3]);
}

std::optional<std::string> subnetPrefixForIpv4(std::string_view address) {
  if (!isUsableLanIpv4(address)) return std::nullopt;
  return std::string(address.substr(0, address.rfind('.')));
}

// Linux names: "eth*" and the predictable wired names "en*" (enp3s0, eno1,
// ens33, enx…) are wired; "wl*" (wlp2s0, wlan0) and "ap*" are Wi-Fi. An
// address in a hotspot range decides before a wired-looking name does.
LanInterfaceKind classifyLanInterfaceKind(std::string_view address, std::string_view interfaceName) {
  const auto prefix = subnetPrefixForIpv4(address);
  if (!prefix) return LanInterfaceKind::unknown;
  const std::string name = utils::toLowerText(interfaceName);
  const bool wifiNamed = contains(name, "wlan") || contains(name, "wifi");
  const bool wiredNamed = name.starts_with("eth") || name.starts_with("en") || contains(name, "ethernet");
  const bool hotspot = isHotspotPrefix(*prefix);
  if (wiredNamed && !wifiNamed && !hotspot) return LanInterfaceKind::ethernet;
  if (hotspot) return (*ipv4Parts(address))[3] == 1 ? LanInterfaceKind::wifiHotspot : LanInterfaceKind::wifiClient;
  if (wifiNamed || name.starts_with("wl") || name.starts_with("ap")) return LanInterfaceKind::wifiClient;
  return LanInterfaceKind::unknown;
}

std::optional<LanInterfaceInfo> pickBestLanInterface(const std::vector<LanInterfaceCandidate>& candidates) {
  std::optional<LanInterfaceInfo> best;
  int bestRank = 0;
  for (const LanInterfaceCandidate& candidate : candidates) {
    const auto prefix = subnetPrefixForIpv4(candidate.address);
    if (!prefix) continue;
    const LanInterfaceKind kind = classifyLanInterfaceKind(candidate.address, candidate.interfaceName);
    const int rank = rankOf(kind);
    if (best && rank >= bestRank) continue;
    best = LanInterfaceInfo{candidate.address, *prefix, kind};
    bestRank = rank;
  }
  return best;
}

bool isLanPeerSelfAddress(std::string_view host, const LanAddressSet& ownAddresses) {
  const std::string trimmed = utils::trimText(host);
  if (trimmed.empty()) return false;
  if (ownAddresses.contains(trimmed)) return true;
  const std::string lower = utils::toLowerText(trimmed);
  return lower == "localhost" || lower.starts_with("127.");
}

std::vector<std::string> buildLanProbeOrder(const LanInterfaceInfo& info) {
  std::vector<std::string> hosts;
  const auto add = [&](const std::string& host) {
    if (host.empty() || host == info.address) return;
    for (const std::string& known : hosts)
      if (known == host) return;
    hosts.push_back(host);
  };
  for (const std::string& gateway : info.gatewayCandidates()) add(gateway);
  if (info.kind == LanInterfaceKind::wifiClient && !info.subnetPrefix.empty()) add(info.subnetPrefix + ".1");
  return hosts;
}

std::vector<std::string> buildSubnetProbeHosts(const LanInterfaceInfo& info) {
  if (info.subnetPrefix.empty()) return {};
  const auto parts = ipv4Parts(info.address);
  const int own = parts ? (*parts)[3] : -1;
  std::vector<std::string> hosts;
  hosts.reserve(254);
  for (int n = 1; n <= 254; ++n)
    if (n != own) hosts.push_back(info.subnetPrefix + "." + std::to_string(n));
  return hosts;
}

LanMdnsServiceRecord lanMdnsServiceRecord(std::string_view deviceName) {
  LanMdnsServiceRecord record;
  record.serviceName = "Ostrel-";
  for (const char c : deviceName) record.serviceName.push_back(utils::isAsciiSpace(c) ? '-' : c);
  record.serviceType = std::string(kLanSyncServiceType);
  record.port = kWifiSyncPort;
  record.attributes = {{"device", std::string(deviceName)}, {"port", std::to_string(kWifiSyncPort)}};
  return record;
}

}  // namespace ostrel
