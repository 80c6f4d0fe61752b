#pragma once

// Short-lived TURN credentials from the signalling server's host, and the ICE
// server list built from them: TURN over UDP, TCP and TLS and STUN on that
// host, plus TLS on port 443 of its "turn." sub-domain when it is a name.

#include <QCoro/QCoroTask>
#include <QString>
#include <QUrl>
#include <boost/json.hpp>
#include <chrono>
#include <stdexcept>
#include <string>

namespace ostrel {

class SignalingConnectionManager;

struct TurnCredentials {
  std::string username;
  std::string credential;
};

class TurnCredentialsFetchException : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

inline constexpr const char* kTurnCredentialsPath = "/api/turn-credentials";
// Each stage of the request (opening it, the response head, the whole body).
inline constexpr std::chrono::seconds kTurnStageLimit{15};

// GET https://<host>[:port]/api/turn-credentials (http for a ws URL). The
// server must be configured in `servers`; with the allow flag its certificate
// may be untrusted, but must be the one pinned for it when there is a pin.
// Raises TurnCredentialsFetchException with "Signaling server not configured",
// "Invalid signaling URL", "Rate limited", "Server unavailable", "HTTP <code>",
// "Invalid response", or the text of a network, TLS, time-out or decoding
// failure. Retries nothing.
QCoro::Task<TurnCredentials> fetchTurnCredentials(const SignalingConnectionManager& servers,
                                                  bool allowUntrustedCertificate, QString signalingUrl,
                                                  std::chrono::milliseconds stageLimit = kTurnStageLimit);

// {"iceServers": [...]} for the WebRTC stack.
boost::json::object buildIceServerConfiguration(const TurnCredentials& credentials, const QString& signalingUrl);

// The host, in square brackets when it contains ":" (an IPv6 address).
QString turnIceHostLiteral(const QString& host);

// The credentials request's URL for a parsed signalling URL.
QUrl turnCredentialsHttpUri(const QUrl& signalingUrl);

}  // namespace ostrel
