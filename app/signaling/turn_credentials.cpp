/*
 * Fetches TURN credentials with one HTTP request and builds an ICE server list from them.
 * fetchTurnCredentials() reads the configuration and the pin first and passes them on as values to
 * fetchFromServer(), which sends the request and waits once for its end. The handlers on the reply
 * do not throw: they note the cause in shared flags and stop the reply, and the code after the
 * wait turns those flags, the status and the body into a result or an exception. The list is built
 * separately, from the credentials and the signalling URL.
 */
#include "app/signaling/turn_credentials.h"

#include <QCoro/QCoroSignal>
#include <QCryptographicHash>
#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QSslConfiguration>
#include <QTimer>
#include <memory>

#include "app/signaling/signaling_connection_manager.h"
#include "core/crypto/secure_bytes.h"

namespace ostrel {
namespace {

// Only parses the text; no name is looked up.
bool isIpAddress(const QString& host) {
  QHostAddress address;
  return address.setAddress(host);
}

// The hash covers the whole DER form of the certificate, so a renewed certificate has another hash
// even when its key stays. Without a peer certificate the result is empty.
QByteArray leafSha256(const QNetworkReply& reply) {
  const QSslCertificate leaf = reply.sslConfiguration().peerCertificate();
  return leaf.isNull() ? QByteArray() : QCryptographicHash::hash(leaf.toDer(), QCryptographicHash::Sha256);
}

bool sameTurnPin(const QByteArray& a, const QByteArray& b) {
  const auto view = [](const QByteArray& bytes) {
    return ByteView(reinterpret_cast<const std::uint8_t*>(bytes.constData()), static_cast<std::size_t>(bytes.size()));
  };
  return constantTimeEquals(view(a), view(b));
}

const QString kTurnCertificateChanged =
    QStringLiteral("the server's certificate differs from the one accepted for it before");

// On a missing, non-string or empty value the result is null and out keeps what it had. Otherwise
// the result points at out, not into the JSON.
const std::string* nonEmptyText(const boost::json::object& object, const char* key, std::string& out) {
  const boost::json::value* value = object.if_contains(key);
  if (!value || !value->is_string() || value->as_string().empty()) return nullptr;
  out = std::string(value->as_string());
  return &out;
}

}  // namespace

// QUrl::host() gives an IPv6 address without brackets, and a port could not be told from it:
// "2001:db8::1" becomes "[2001:db8::1]". The input must be bare, or it gets a second pair.
QString turnIceHostLiteral(const QString& host) {
  return !host.isEmpty() && host.contains(u':') ? u'[' + host + u']' : host;
}

QUrl turnCredentialsHttpUri(const QUrl& signalingUrl) {
  QUrl uri;
  uri.setScheme(signalingUrl.scheme().toLower() == QStringLiteral("wss") ? QStringLiteral("https")
                                                                         : QStringLiteral("http"));
  uri.setHost(signalingUrl.host());
  if (signalingUrl.port() != -1) uri.setPort(signalingUrl.port());
  uri.setPath(QString::fromLatin1(kTurnCredentialsPath));
  return uri;
}

boost::json::object buildIceServerConfiguration(const TurnCredentials& credentials, const QString& signalingUrl) {
  const QString host = QUrl(signalingUrl).host();
  const std::string h = turnIceHostLiteral(host).toStdString();
  boost::json::array servers;
  const auto turn = [&](std::string url) {
    servers.push_back(boost::json::object{
        {"urls", std::move(url)}, {"username", credentials.username}, {"credential", credentials.credential}});
  };
  turn("turn:" + h + ":3478?transport=udp");
  turn("turn:" + h + ":3478?transport=tcp");
  turn("turns:" + h + ":5349?transport=tcp");
  // A sub-domain can only stand before a name, so an address ends up with four entries and a name
  // with five, such as turns:turn.example.org:443?transport=tcp.
  if (!isIpAddress(host)) turn("turns:turn." + host.toStdString() + ":443?transport=tcp");
  servers.push_back(boost::json::object{{"urls", "stun:" + h + ":3478"}});
  return boost::json::object{{"iceServers", std::move(servers)}};
}

namespace {

constexpr qint64 kMaxTurnResponseBytes = 64 * 1024;

// Takes what the servers say about the URL as values, so they are not held
// across the waits.
QCoro::Task<TurnCredentials> fetchFromServer(bool configured, QByteArray pin, bool allowUntrustedCertificate,
                                             QString signalingUrl, std::chrono::milliseconds stageLimit) {
  if (!configured) throw TurnCredentialsFetchException("Signaling server not configured");
  const QUrl parsed(signalingUrl.trimmed());
  if (parsed.host().isEmpty()) throw TurnCredentialsFetchException("Invalid signaling URL");

  // A client of its own per request: closing it closes its connections.
  auto network = std::make_unique<QNetworkAccessManager>();
  QNetworkRequest request(turnCredentialsHttpUri(parsed));
  // A redirect is not followed: a 302 stays the final answer and ends below as "HTTP 302".
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
  QPointer<QNetworkReply> reply = network->get(request);
  auto refusal = std::make_shared<QString>();

  if (allowUntrustedCertificate) {
    QObject::connect(reply, &QNetworkReply::sslErrors, reply, [reply, pin, refusal](const QList<QSslError>& errors) {
      const QByteArray seen = leafSha256(*reply);
      // Returning without ignoreSslErrors() lets the handshake fail. The reply then finishes with
      // an error, and the text in refusal takes the place of Qt's own.
      if (!pin.isEmpty() && !sameTurnPin(seen, pin)) {
        *refusal = kTurnCertificateChanged;
        return;
      }
      reply->ignoreSslErrors(errors);
    });
    // A certificate that now passes the ordinary checks is still held to the pin.
    QObject::connect(reply, &QNetworkReply::encrypted, reply, [reply, pin, refusal] {
      // sslErrors is not emitted for a certificate without errors, so the pin has to be compared
      // here as well.
      if (!pin.isEmpty() && !sameTurnPin(leafSha256(*reply), pin)) {
        *refusal = kTurnCertificateChanged;
        reply->abort();
      }
    });
  }

  // Two short texts: a longer answer is refused before it fills the memory.
  auto tooLarge = std::make_shared<bool>(false);
  QObject::connect(reply, &QNetworkReply::downloadProgress, reply, [reply, tooLarge](qint64 received, qint64) {
    // Exactly 65536 bytes still pass; one more stops the reply. The flag also keeps a further
    // progress signal from aborting again.
    if (received <= kMaxTurnResponseBytes || *tooLarge) return;
    *tooLarge = true;
    reply->abort();
  });

  // One timer serves all stages and starts afresh at each. With a limit of 15 s, 10 s to connect,
  // 10 s for the head and 10 s for the body pass, though they add up to 30 s.
  QTimer stage;
  stage.setSingleShot(true);
  auto timedOut = std::make_shared<bool>(false);
  QObject::connect(&stage, &QTimer::timeout, reply, [reply, timedOut] {
    *timedOut = true;
    reply->abort();
  });
  // The timer is the context object, so these connections end with it and cannot restart a timer
  // that is gone.
  QObject::connect(reply, &QNetworkReply::requestSent, &stage, [&stage, stageLimit] { stage.start(stageLimit); });
  QObject::connect(reply, &QNetworkReply::metaDataChanged, &stage, [&stage, stageLimit] { stage.start(stageLimit); });
  stage.start(stageLimit);

  // A reply that has already finished does not emit the signal again, and waiting for it would
  // never end.
  if (!reply->isFinished()) co_await qCoro(reply.data(), &QNetworkReply::finished);
  stage.stop();

  // Everything needed is copied out first, because the reply belongs to the manager and is
  // destroyed with it at the reset.
  const QByteArray body = reply->readAll();
  const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
  const QNetworkReply::NetworkError error = reply->error();
  const QString errorText = reply->errorString();
  reply->deleteLater();
  network.reset();

  // The flags come before the status and the network error: an aborted reply reports only a
  // cancelled operation, or may already carry status 200.
  if (*tooLarge) throw TurnCredentialsFetchException("Invalid response");
  if (*timedOut) throw TurnCredentialsFetchException("Timed out after " + std::to_string(stageLimit.count()) + " ms");
  if (!refusal->isEmpty()) throw TurnCredentialsFetchException(refusal->toStdString());
  // Status 0 means that no HTTP answer came. Qt also sets an error for answers such as 429, so
  // those are left to the status tests below.
  if (status == 0 && error != QNetworkReply::NoError) throw TurnCredentialsFetchException(errorText.toStdString());
  if (status == 429) throw TurnCredentialsFetchException("Rate limited");
  if (status == 503) throw TurnCredentialsFetchException("Server unavailable");
  if (status != 200) throw TurnCredentialsFetchException("HTTP " + std::to_string(status));

  // Boost.JSON refuses malformed UTF-8 inside strings.
  boost::system::error_code ec;
  const boost::json::value json = boost::json::parse(std::string_view(body.constData(), std::size_t(body.size())), ec);
  if (ec) throw TurnCredentialsFetchException(ec.message());
  const boost::json::object* object = json.if_object();
  TurnCredentials credentials;
  if (!object || !nonEmptyText(*object, "username", credentials.username) ||
      !nonEmptyText(*object, "credential", credentials.credential))
    throw TurnCredentialsFetchException("Invalid response");
  co_return credentials;
}

}  // namespace

QCoro::Task<TurnCredentials> fetchTurnCredentials(const SignalingConnectionManager& servers,
                                                  bool allowUntrustedCertificate, QString signalingUrl,
                                                  std::chrono::milliseconds stageLimit) {
  const bool configured = servers.isConfiguredSignalingUrl(signalingUrl);
  // An unconfigured URL gets an empty pin, and fetchFromServer() then fails before it sends
  // anything.
  QByteArray pin =
      configured ? servers.connectionOptions(signalingUrl.trimmed()).pinnedCertificateSha256 : QByteArray();
  return fetchFromServer(configured, std::move(pin), allowUntrustedCertificate, std::move(signalingUrl), stageLimit);
}

}  // namespace ostrel
