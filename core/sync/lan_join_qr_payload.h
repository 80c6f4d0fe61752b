#pragma once

// The join QR code of the local-network sync:
// ostrel://lan-join?v=1&host=<IPv4>&port=45789. Parsing never raises:
// anything malformed gives none.

#include <optional>
#include <string>
#include <string_view>

namespace ostrel {

struct LanSyncJoinQrPayload {
  std::string host;  // trimmed, without leading zeros; the port is checked and dropped

  bool operator==(const LanSyncJoinQrPayload&) const = default;
};

// ArgumentError "Invalid LAN sync host IP" unless the trimmed host is a
// dotted IPv4 address a peer on the network can have.
std::string buildLanSyncJoinQrPayload(std::string_view host);
// Scheme "ostrel", host "lan-join" and v=1; the rest unchecked.
bool isLanSyncJoinQrPayload(std::string_view text) noexcept;
// Also a usable IPv4 host and a port that is missing, blank or 1..65535.
std::optional<LanSyncJoinQrPayload> parseLanSyncJoinQrPayload(std::string_view text) noexcept;

}  // namespace ostrel
