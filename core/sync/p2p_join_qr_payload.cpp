#include "core/sync/p2p_join_qr_payload.h"

#include "core/crypto/os_random.h"
#include "core/errors.h"
#include "core/sync/ostrel_join_uri.h"
#include "core/utils/text.h"

namespace ostrel {
using utils::toUpperText;
using utils::trimText;
namespace {

constexpr std::string_view kP2pScheme = "ostrel";
constexpr std::string_view kP2pHost = "p2p-join";

}  // namespace

std::string generateP2pSessionCode() {
  OsRandom random;
  std::string code;
  for (std::size_t i = 0; i < kP2pSessionCodeLength; ++i)
    code.push_back(kP2pSessionCodeAlphabet[random.below(static_cast<std::uint32_t>(kP2pSessionCodeAlphabet.size()))]);
  return code;
}

bool isP2pSessionCode(std::string_view code) noexcept {
  if (code.size() != kP2pSessionCodeLength) return false;
  for (char c : code)
    if (kP2pSessionCodeAlphabet.find(c) == std::string_view::npos) return false;
  return true;
}

bool isValidSignalingUrl(std::string_view url) noexcept {
  try {
    const auto scheme = uriScheme(url);
    return scheme && (*scheme == "ws" || *scheme == "wss");
  } catch (...) {
    return false;
  }
}

std::string buildP2pSyncJoinQrPayload(std::string_view code, std::string_view serverUrl) {
  const std::string upperCode = toUpperText(trimText(code));
  const std::string url = trimText(serverUrl);
  if (url.empty() || !isValidSignalingUrl(url) || !isP2pSessionCode(upperCode))
    throw ArgumentError("inputs", "Invalid P2P sync join QR inputs");
  return std::string(kP2pScheme) + "://" + std::string(kP2pHost) + "?v=1&server=" + encodeUriQueryComponent(url) +
         "&code=" + encodeUriQueryComponent(upperCode);
}

bool isP2pSyncJoinQrPayload(std::string_view text) noexcept {
  try {
    const auto uri = readOstrelJoinUri(text, kP2pHost);
    return uri && uri->param("v") == "1" && uri->query.contains("v");
  } catch (...) {
    return false;
  }
}

std::optional<P2pSyncJoinQrPayload> parseP2pSyncJoinQrPayload(std::string_view text) noexcept {
  try {
    const auto uri = readOstrelJoinUri(text, kP2pHost);
    if (!uri || uri->param("v") != "1") return std::nullopt;
    P2pSyncJoinQrPayload payload{trimText(uri->param("server")), toUpperText(trimText(uri->param("code")))};
    if (!isValidSignalingUrl(payload.serverUrl) || !isP2pSessionCode(payload.code)) return std::nullopt;
    return payload;
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace ostrel
