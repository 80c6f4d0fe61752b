#pragma once

// Reading and writing the JSON payloads of the session's signalling events.

#include <QString>
#include <boost/json.hpp>
#include <optional>
#include <string_view>

#include "core/sync/trust_manager.h"

namespace ostrel {

// The optional "reason" of "peer_disconnected" when this device no longer
// trusts the peer it leaves (a peer that does not know the field ignores it).
inline constexpr char kPeerLeftTrustWithdrawn[] = "trust_removed";

// The text member of an event payload; none when absent or not text.
inline std::optional<QString> payloadText(const boost::json::value& value, std::string_view key) {
  if (!value.is_object()) return std::nullopt;
  const auto* member = value.as_object().if_contains(key);
  if (!member || !member->is_string()) return std::nullopt;
  return QString::fromStdString(std::string(member->as_string()));
}

// An event's first member followed by this device's identity, as the
// session events carry it.
inline boost::json::object identityPayload(std::string_view firstKey, boost::json::value first,
                                           const SharedIdentity& identity) {
  boost::json::object payload;
  payload[firstKey] = std::move(first);
  payload["deviceId"] = identity.deviceId;
  payload["deviceName"] = identity.deviceName;
  payload["fingerprint"] = identity.fingerprint;
  payload["certificate"] = identity.certificate;
  return payload;
}

}  // namespace ostrel
