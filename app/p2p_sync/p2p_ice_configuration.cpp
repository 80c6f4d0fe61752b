/*
 * Fetches the relay credentials for a signalling server and turns the resulting JSON into the
 * server list the RTC link is created with, passing over entries it cannot read.
 */
#include "app/p2p_sync/p2p_ice_configuration.h"

#include "app/signaling/turn_credentials.h"

namespace ostrel {
namespace {

// A missing key and a value that is not a string both give an empty string, so "urls" sent as an
// array comes out empty.
std::string textOf(const boost::json::object& object, std::string_view key) {
  const auto* value = object.if_contains(key);
  return value && value->is_string() ? std::string(value->as_string()) : std::string();
}

}  // namespace

platform::RtcConfiguration rtcConfigurationFromIceServers(const boost::json::object& configuration) {
  platform::RtcConfiguration rtc;
  const auto* servers = configuration.if_contains("iceServers");
  // No usable list gives a configuration without ICE servers, not an error.
  if (!servers || !servers->is_array()) return rtc;
  for (const auto& entry : servers->as_array()) {
    if (!entry.is_object()) continue;
    const auto& server = entry.as_object();
    rtc.iceServers.push_back({textOf(server, "urls"), textOf(server, "username"), textOf(server, "credential")});
  }
  return rtc;
}

QCoro::Task<platform::RtcConfiguration> fetchIceConfiguration(const SignalingConnectionManager* servers, QString url,
                                                              bool allowUntrustedCertificate) {
  // Thrown inside a coroutine, so the caller meets it when awaiting the task.
  if (!servers) throw TurnCredentialsFetchException("Signaling server not configured");
  const TurnCredentials credentials = co_await fetchTurnCredentials(*servers, allowUntrustedCertificate, url);
  co_return rtcConfigurationFromIceServers(buildIceServerConfiguration(credentials, url));
}

}  // namespace ostrel
