#pragma once

// The ICE servers of a session's link: the relay credentials fetched from the
// signalling server's host, as the WebRTC facility takes them.

#include <QCoro/QCoroTask>
#include <QString>
#include <boost/json.hpp>

#include "platform/api/rtc_link.h"

namespace ostrel {

class SignalingConnectionManager;

// {"iceServers": [{"urls", "username", "credential"}, …]} as the facility's list.
platform::RtcConfiguration rtcConfigurationFromIceServers(const boost::json::object& configuration);

// Raises TurnCredentialsFetchException when the credentials cannot be had.
QCoro::Task<platform::RtcConfiguration> fetchIceConfiguration(const SignalingConnectionManager* servers, QString url,
                                                              bool allowUntrustedCertificate);

}  // namespace ostrel
