/*
 * Speaks Socket.IO over Engine.IO 4 on a single QWebSocket, with no polling transport. A
 * connection goes from Opening (socket being opened) to Connecting (handshake read, namespace
 * requested) to Connected. Incoming text passes through onTextMessage, then onSocketPacket, then
 * dispatch to the registered handlers. Failures and closes go through dropConnection, which
 * returns the client to Disconnected so that connectToServer can be called again. Handlers survive
 * such a drop, while pending acknowledgements are discarded.
 */
#include "app/signaling/socket_io_client.h"

#include <QCryptographicHash>
#include <QNetworkRequest>
#include <QPointer>
#include <QSslConfiguration>
#include <QUrlQuery>
#include <algorithm>

#include "core/crypto/secure_bytes.h"
#include "core/log.h"

namespace ostrel {
namespace {

// Engine.IO packet types.
constexpr QChar kEioOpen = u'0';
constexpr QChar kEioClose = u'1';
constexpr QChar kEioPing = u'2';
constexpr QChar kEioPong = u'3';
constexpr QChar kEioMessage = u'4';
// Socket.IO packet types (inside an Engine.IO message).
constexpr QChar kSioConnect = u'0';
constexpr QChar kSioDisconnect = u'1';
constexpr QChar kSioEvent = u'2';
constexpr QChar kSioAck = u'3';
constexpr QChar kSioConnectError = u'4';

const QString kCertificateChanged =
    QStringLiteral("the server's certificate differs from the one accepted for it before");

// The hash covers the DER form of the whole certificate. An empty result means there was no
// certificate, and callers test for that.
QByteArray certificateSha256(const QSslCertificate& certificate) {
  return certificate.isNull() ? QByteArray()
                              : QCryptographicHash::hash(certificate.toDer(), QCryptographicHash::Sha256);
}

bool samePin(const QByteArray& a, const QByteArray& b) {
  const auto view = [](const QByteArray& bytes) {
    return ByteView(reinterpret_cast<const std::uint8_t*>(bytes.constData()), static_cast<std::size_t>(bytes.size()));
  };
  return constantTimeEquals(view(a), view(b));
}

std::string compact(const boost::json::value& value) { return boost::json::serialize(value); }

}  // namespace

// The path of the server URL names the Socket.IO namespace: "/chat" joins that namespace, while an
// empty path or "/" leaves namespace_ empty for the default one.
SocketIoClient::SocketIoClient(QUrl serverUrl, Options options, QObject* parent)
    : QObject(parent), url_(std::move(serverUrl)), options_(std::move(options)) {
  const QString path = url_.path();
  if (!path.isEmpty() && path != QStringLiteral("/")) namespace_ = path;
  // Single-shot and restarted on each server ping, so it runs out only when the server has been
  // silent for the whole deadline.
  heartbeat_.setSingleShot(true);
  connect(&heartbeat_, &QTimer::timeout, this, [this] { fail(QStringLiteral("ping timeout"), false); });
}

SocketIoClient::~SocketIoClient() {
  // With no handlers left nothing can be dispatched during destruction, and the socket's signals
  // are cut before abort, which could otherwise call back into this object.
  handlers_.clear();
  if (socket_) {
    socket_->disconnect(this);
    socket_->abort();
    delete socket_;
  }
}

// Does nothing unless the client is disconnected, so a second call cannot disturb an attempt in
// progress.
void SocketIoClient::connectToServer() {
  if (state_ != State::Disconnected) return;
  QUrl target = url_;
  const QString scheme = url_.scheme().toLower();
  // https and wss become wss; other schemes become ws.
  target.setScheme(scheme == QStringLiteral("https") || scheme == QStringLiteral("wss") ? QStringLiteral("wss")
                                                                                        : QStringLiteral("ws"));
  // The namespace path is replaced by the fixed endpoint and sent later in the connect packet.
  // Query items of the server URL are kept, with the two protocol items added after them.
  target.setPath(QStringLiteral("/socket.io/"));
  QUrlQuery query(url_);
  query.addQueryItem(QStringLiteral("EIO"), QStringLiteral("4"));
  query.addQueryItem(QStringLiteral("transport"), QStringLiteral("websocket"));
  target.setQuery(query);

  delete socket_;
  socket_ = new QWebSocket(QString(), QWebSocketProtocol::VersionLatest, this);
  socket_->setMaxAllowedIncomingMessageSize(kMaxIncomingMessageBytes);
  // Results of the previous attempt are cleared; an old refusal text would otherwise be reported
  // as the reason for an unrelated close.
  acceptedCertificate_.clear();
  certificateRefusal_.clear();
  sid_.clear();
  state_ = State::Opening;
  connect(socket_, &QWebSocket::textMessageReceived, this, &SocketIoClient::onTextMessage);
  connect(socket_, &QWebSocket::disconnected, this, &SocketIoClient::onSocketClosed);
  connect(socket_, &QWebSocket::connected, this, &SocketIoClient::onWebSocketConnected);
  connect(socket_, &QWebSocket::sslErrors, this, &SocketIoClient::onSslErrors);
  socket_->open(QNetworkRequest(target));
}

void SocketIoClient::disconnectFromServer() {
  if (state_ == State::Disconnected) return;
  // Tells the server that the client is leaving: "41" in the default namespace, "41/chat," in
  // "/chat".
  if (state_ == State::Connected) sendPacket(QString(kEioMessage) + kSioDisconnect + namespacePrefix());
  const bool wasConnected = dropConnection(true);
  // An attempt given up before it was connected ends silently, with neither disconnect nor
  // connect_error.
  if (wasConnected) dispatch(QStringLiteral("disconnect"), Args{"io client disconnect"}, {});
}

SocketIoClient::HandlerId SocketIoClient::on(const QString& event, Handler handler) {
  const HandlerId id = nextHandlerId_++;
  handlers_.push_back({id, event, std::move(handler)});
  return id;
}

void SocketIoClient::off(HandlerId id) {
  std::erase_if(handlers_, [id](const Registered& r) { return r.id == id; });
}

void SocketIoClient::offEvent(const QString& event) {
  std::erase_if(handlers_, [&event](const Registered& r) { return r.event == event; });
}

void SocketIoClient::offAll() { handlers_.clear(); }

// Nothing is queued: when not connected it returns false and onAck is not kept. An event "x" with
// argument 1 goes out as 42["x",1], with acknowledgement id 5 as 425["x",1], and in "/chat" as
// 42/chat,5["x",1].
bool SocketIoClient::emitEvent(const QString& event, Args args, std::function<void(Args)> onAck) {
  if (state_ != State::Connected) return false;
  args.insert(args.begin(), boost::json::value(event.toStdString()));
  QString packet = QString(kEioMessage) + kSioEvent + namespacePrefix();
  if (onAck) {
    // The counter is not reset when a connection drops, so ids stay distinct across reconnects.
    const std::uint64_t ackId = nextAckId_++;
    pendingAcks_[ackId] = std::move(onAck);
    packet += QString::number(ackId);
  }
  packet += QString::fromStdString(compact(args));
  sendPacket(packet);
  return true;
}

QString SocketIoClient::namespacePrefix() const { return namespace_.isEmpty() ? QString() : namespace_ + u','; }

void SocketIoClient::sendPacket(const QString& packet) {
  if (socket_) socket_->sendTextMessage(packet);
}

void SocketIoClient::onSslErrors(const QList<QSslError>& errors) {
  if (!options_.allowUntrustedCertificate || !socket_) return;  // the handshake fails with the errors
  QSslCertificate leaf;
  for (const QSslError& error : errors) {
    if (!error.certificate().isNull()) {
      leaf = error.certificate();
      break;
    }
  }
  const QByteArray seen = certificateSha256(leaf);
  if (seen.isEmpty()) return;
  if (!options_.pinnedCertificateSha256.isEmpty() && !samePin(seen, options_.pinnedCertificateSha256)) {
    // Returning without ignoring the errors lets the handshake fail; onSocketClosed then reports
    // this text in place of the general socket error.
    certificateRefusal_ = kCertificateChanged;
    return;
  }
  acceptedCertificate_ = seen;
  socket_->ignoreSslErrors(errors);
}

void SocketIoClient::onWebSocketConnected() {
  if (!options_.allowUntrustedCertificate || !socket_ || url_.scheme().toLower().endsWith(u's') == false) return;
  // A certificate that now passes the ordinary checks is still held to the pin.
  const QByteArray presented = certificateSha256(socket_->sslConfiguration().peerCertificate());
  const QByteArray& seen = presented.isEmpty() ? acceptedCertificate_ : presented;
  if (!options_.pinnedCertificateSha256.isEmpty() && !seen.isEmpty() &&
      !samePin(seen, options_.pinnedCertificateSha256)) {
    certificateRefusal_ = kCertificateChanged;
    fail(kCertificateChanged, true);
    return;
  }
  acceptedCertificate_ = seen;
  // Reported only when no pin was given, so that the owner can store it for later connections.
  if (options_.pinnedCertificateSha256.isEmpty() && !seen.isEmpty()) emit certificateSeen(seen);
}

void SocketIoClient::onTextMessage(const QString& message) {
  if (message.isEmpty()) return;
  const QChar type = message.front();
  if (type == kEioOpen) {
    // A handshake counts only once per connection; a repeated one is ignored.
    if (state_ != State::Opening) return;
    boost::system::error_code ec;
    const boost::json::value open = boost::json::parse(message.mid(1).toStdString(), ec);
    const boost::json::object* handshake = ec ? nullptr : open.if_object();
    if (!handshake) {
      fail(QStringLiteral("invalid handshake"), true);
      return;
    }
    // A missing key, or a value that is not an integer, takes the fallback.
    const auto number = [handshake](const char* key, std::int64_t fallback) {
      const boost::json::value* v = handshake->if_contains(key);
      return v && v->is_int64() ? v->as_int64() : fallback;
    };
    // Both values are clamped to between 100 ms and 10 minutes, so their sum fits an int and the
    // timer cannot fire at once. The fallbacks give 25000 + 20000 = 45000 ms of allowed silence.
    const std::int64_t interval = std::clamp<std::int64_t>(number("pingInterval", 25000), 100, 600000);
    const std::int64_t timeout = std::clamp<std::int64_t>(number("pingTimeout", 20000), 100, 600000);
    pingDeadlineMs_ = static_cast<int>(interval + timeout);
    state_ = State::Connecting;
    resetHeartbeat();
    // The WebSocket being open is not enough: the client must ask for its namespace and counts as
    // connected only when the server confirms it.
    sendPacket(QString(kEioMessage) + kSioConnect + namespacePrefix());
  } else if (type == kEioPing) {
    resetHeartbeat();
    // Text after the ping type is echoed, so "2probe" is answered with "3probe".
    sendPacket(QString(kEioPong) + message.mid(1));
  } else if (type == kEioMessage) {
    onSocketPacket(message.mid(1));
  } else if (type == kEioClose) {
    fail(QStringLiteral("transport close"), state_ != State::Connected);
  }
  // Pong, upgrade and noop packets need nothing on a WebSocket.
}

// Reads type, optional namespace, optional acknowledgement id and JSON payload, in that order. For
// 2/chat,7["msg",1] this gives an event, "/chat", id 7 and the payload ["msg",1], so the handlers
// of "msg" get [1].
void SocketIoClient::onSocketPacket(const QString& packet) {
  if (packet.isEmpty()) return;
  const QChar type = packet.front();
  qsizetype at = 1;
  QString nsp;
  if (at < packet.size() && packet[at] == u'/') {
    const qsizetype comma = packet.indexOf(u',', at);
    // Without a comma the rest of the packet is the namespace, as in "1/chat".
    nsp = comma < 0 ? packet.mid(at) : packet.mid(at, comma - at);
    at = comma < 0 ? packet.size() : comma + 1;
  }
  // Packets for another namespace are dropped; "/" is accepted as the default one, which is held
  // as an empty string.
  if (nsp != namespace_ && !(nsp == QStringLiteral("/") && namespace_.isEmpty())) return;
  std::optional<std::uint64_t> ackId;
  // At most 18 digits are read as the id, which always fits into 64 bits.
  const qsizetype digits = at;
  while (at < packet.size() && packet[at].isDigit() && at - digits < 18) ++at;
  if (at > digits) ackId = packet.mid(digits, at - digits).toULongLong();

  boost::json::value payload;
  if (at < packet.size()) {
    boost::system::error_code ec;
    payload = boost::json::parse(packet.mid(at).toStdString(), ec);
    if (ec) {
      log::warn("socketio", "dropped a packet that is not JSON");
      return;
    }
  }

  if (type == kSioConnect) {
    // A confirmation that was not asked for, or a second one, must not raise connect again.
    if (state_ != State::Connecting) return;
    const boost::json::object* o = payload.if_object();
    const boost::json::value* sid = o ? o->if_contains("sid") : nullptr;
    sid_ = sid && sid->is_string() ? QString::fromStdString(std::string(sid->as_string())) : QString();
    state_ = State::Connected;
    dispatch(QStringLiteral("connect"), {}, {});
  } else if (type == kSioConnectError) {
    const boost::json::object* o = payload.if_object();
    const boost::json::value* text = o ? o->if_contains("message") : nullptr;
    fail(text && text->is_string() ? QString::fromStdString(std::string(text->as_string()))
                                   : QStringLiteral("connection refused by the server"),
         true);
  } else if (type == kSioDisconnect) {
    // Reported as disconnect if the client was connected, else as connect_error, since fail looks
    // at the state as well.
    fail(QStringLiteral("io server disconnect"), false);
  } else if (type == kSioEvent) {
    const boost::json::array* items = payload.if_array();
    if (state_ != State::Connected || !items || items->empty() || !items->front().is_string()) return;
    const QString name = QString::fromStdString(std::string(items->front().as_string()));
    Args args(items->begin() + 1, items->end());
    Ack ack;
    if (ackId) {
      // The flag is shared by all copies of the ack, so only the first reply is sent. A handler
      // may keep the ack for later, hence the QPointer: a reply after the client is gone or
      // disconnected is dropped.
      auto answered = std::make_shared<bool>(false);
      QPointer<SocketIoClient> self(this);
      const std::uint64_t id = *ackId;
      ack = [self, answered, id](Args reply) {
        if (!self || *answered || self->state_ != State::Connected) return;
        *answered = true;
        self->sendPacket(QString(kEioMessage) + kSioAck + self->namespacePrefix() + QString::number(id) +
                         QString::fromStdString(compact(reply)));
      };
    } else {
      // The event carries no id, so the ack does nothing and a handler can call it without a test.
      ack = [](Args) {};
    }
    dispatch(name, args, ack);
  } else if (type == kSioAck) {
    const boost::json::array* items = payload.if_array();
    if (!ackId || !items) return;
    auto it = pendingAcks_.find(*ackId);
    if (it == pendingAcks_.end()) return;
    // Moved out and erased before the call, because the callback may emit further events or drop
    // the connection, which changes pendingAcks_. It also makes a repeated reply find nothing.
    auto onAck = std::move(it->second);
    pendingAcks_.erase(it);
    onAck(*items);
  }
  // Binary events and acknowledgements are not part of this protocol's use.
}

// Reached only when the close did not come from dropConnection, which cuts the socket's signals
// first. The most specific reason wins: a refused certificate, then the socket's own error for an
// attempt that never connected.
void SocketIoClient::onSocketClosed() {
  if (state_ == State::Disconnected) return;
  QString reason;
  if (!certificateRefusal_.isEmpty()) {
    reason = certificateRefusal_;
  } else if (state_ == State::Connected) {
    reason = QStringLiteral("transport close");
  } else {
    reason = socket_ && socket_->error() != QAbstractSocket::UnknownSocketError ? socket_->errorString()
                                                                                : QStringLiteral("transport close");
  }
  fail(reason, state_ != State::Connected);
}

// Returns whether the client was connected, so the caller can choose the event to dispatch.
// Pending acknowledgement callbacks are discarded without being called.
bool SocketIoClient::dropConnection(bool graceful) {
  const bool wasConnected = state_ == State::Connected;
  state_ = State::Disconnected;
  heartbeat_.stop();
  pendingAcks_.clear();
  sid_.clear();
  if (socket_) {
    socket_->disconnect(this);
    // close lets the goodbye packet sent just before go out, while abort would discard it.
    if (graceful)
      socket_->close();
    else
      socket_->abort();
    // This often runs inside a signal of the same socket, so it cannot be deleted directly.
    socket_->deleteLater();
    socket_ = nullptr;
  }
  return wasConnected;
}

// asError matters only for a live connection: a ping timeout gives disconnect when connected, but
// connect_error while still connecting. The connection is dropped before the dispatch, so a
// handler may call connectToServer at once.
void SocketIoClient::fail(const QString& reason, bool asError) {
  if (state_ == State::Disconnected) return;
  const bool wasConnected = dropConnection(false);
  if (asError || !wasConnected)
    dispatch(QStringLiteral("connect_error"), Args{boost::json::value(reason.toStdString())}, {});
  else
    dispatch(QStringLiteral("disconnect"), Args{boost::json::value(reason.toStdString())}, {});
}

void SocketIoClient::resetHeartbeat() {
  if (pingDeadlineMs_ > 0) heartbeat_.start(pingDeadlineMs_);
}

void SocketIoClient::dispatch(const QString& event, const Args& args, const Ack& ack) {
  // A handler may add or remove handlers, or drop the client's connection.
  std::vector<HandlerId> ids;
  // Ids are collected first, so a handler added during the dispatch is not called for this event,
  // and one removed meanwhile is skipped.
  for (const Registered& r : handlers_)
    if (r.event == event) ids.push_back(r.id);
  QPointer<SocketIoClient> self(this);
  for (HandlerId id : ids) {
    auto it = std::find_if(handlers_.begin(), handlers_.end(), [id](const Registered& r) { return r.id == id; });
    if (it == handlers_.end()) continue;
    // Called through a copy, because a handler that removes itself would otherwise destroy the
    // function while it runs.
    Handler handler = it->handler;
    handler(args, ack);
    // A handler may delete the client, after which handlers_ must not be touched.
    if (!self) return;
  }
}

}  // namespace ostrel

#include "moc_socket_io_client.cpp"
