#include "core/sync/lan_join_qr_payload.h"

#include <charconv>

#include "core/errors.h"
#include "core/sync/lan_interfaces.h"
#include "core/sync/ostrel_join_uri.h"
#include "core/utils/text.h"

namespace ostrel {
namespace {

constexpr std::string_view kHost = "lan-join";

// Four numbers 0..255 that also name a host on the network: a code that
// points at this device's loop-back, 0.x or link-local is refused. The host
// is written without leading zeros, as the numbers it holds.
std::optional<std::string> joinHost(std::string_view host) { return canonicalLanIpv4(host); }

bool isPort(std::string_view text) {
  if (text.empty() || text.size() > 5) return false;
  for (const char c : text)
    if (c < '0' || c > '9') return false;
  int value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size() && value >= 1 && value <= 65535;
}

}  // namespace

std::string buildLanSyncJoinQrPayload(std::string_view host) {
  const std::optional<std::string> address = joinHost(utils::trimText(host));
  if (!address) throw ArgumentError("host", "Invalid LAN sync host IP");
  return "ostrel://" + std::string(kHost) + "?v=1&host=" + encodeUriQueryComponent(*address) +
         "&port=" + std::to_string(kWifiSyncPort);
}

bool isLanSyncJoinQrPayload(std::string_view text) noexcept {
  try {
    const auto uri = readOstrelJoinUri(text, kHost);
    return uri && uri->query.contains("v") && uri->param("v") == "1";
  } catch (...) {
    return false;
  }
}

std::optional<LanSyncJoinQrPayload> parseLanSyncJoinQrPayload(std::string_view text) noexcept {
  try {
    const auto uri = readOstrelJoinUri(text, kHost);
    if (!uri || !uri->query.contains("v") || uri->param("v") != "1") return std::nullopt;
    const std::optional<std::string> host = joinHost(utils::trimText(uri->param("host")));
    if (!host) return std::nullopt;
    const std::string port = utils::trimText(uri->param("port"));
    if (!port.empty() && !isPort(port)) return std::nullopt;
    return LanSyncJoinQrPayload{*host};
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace ostrel
