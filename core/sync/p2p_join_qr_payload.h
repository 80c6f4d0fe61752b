#pragma once

// The join QR code of a peer-to-peer session and the session code it carries:
// ostrel://p2p-join?v=1&server=<query-encoded ws(s) URL>&code=<6 characters>.
// Parsing never raises: anything malformed gives none.

#include <optional>
#include <string>
#include <string_view>

namespace ostrel {

// Capital letters without I, L, O and U, then the digits 2 to 9.
inline constexpr std::string_view kP2pSessionCodeAlphabet = "ABCDEFGHJKMNPQRSTVWXYZ23456789";
inline constexpr std::size_t kP2pSessionCodeLength = 6;

struct P2pSyncJoinQrPayload {
  std::string serverUrl;  // trimmed
  std::string code;       // trimmed, upper-cased

  bool operator==(const P2pSyncJoinQrPayload&) const = default;
};

// Six characters of the alphabet, each drawn from the OS's secure source.
std::string generateP2pSessionCode();
// Exactly six characters of the alphabet (case-sensitive).
bool isP2pSessionCode(std::string_view code) noexcept;
// A text with a URI scheme of "ws" or "wss".
bool isValidSignalingUrl(std::string_view url) noexcept;

// ArgumentError "Invalid P2P sync join QR inputs" for a bad code or URL.
std::string buildP2pSyncJoinQrPayload(std::string_view code, std::string_view serverUrl);
// Scheme "ostrel", host "p2p-join" and v=1; the server and code unchecked.
bool isP2pSyncJoinQrPayload(std::string_view text) noexcept;
std::optional<P2pSyncJoinQrPayload> parseP2pSyncJoinQrPayload(std::string_view text) noexcept;

}  // namespace ostrel
