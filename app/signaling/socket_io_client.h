#pragma once

// A socket.io client of our own: Socket.IO v5 packets over Engine.IO v4 on
// one WebSocket (no long-polling, text packets only). Events carry JSON
// arguments and may ask for an acknowledgement, in both directions. The
// client never reconnects by itself: whoever owns it makes a new one.
//
// The client events "connect", "connect_error" (one text: the reason),
// "disconnect" (one text: "io server disconnect", "io client disconnect",
// "ping timeout" or "transport close") reach the handlers of on() like the
// server's events, so removing the handlers silences them too.

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QUrl>
#include <QWebSocket>
#include <boost/json.hpp>
#include <cstdint>
#include <functional>
#include <map>
#include <vector>

namespace ostrel {

struct SocketIoOptions {
  // Accept whatever certificate the server presents, on this connection
  // only; with a pin, only the certificate whose SHA-256 it is.
  bool allowUntrustedCertificate = false;
  QByteArray pinnedCertificateSha256;
};

class SocketIoClient : public QObject {
  Q_OBJECT
 public:
  using Args = boost::json::array;
  // Answers the event's acknowledgement; does nothing when none was asked for.
  using Ack = std::function<void(Args)>;
  using Handler = std::function<void(const Args& args, const Ack& ack)>;
  using HandlerId = std::uint64_t;

  // A larger frame from the server closes the connection.
  static constexpr qint64 kMaxIncomingMessageBytes = 8 * 1024 * 1024;

  using Options = SocketIoOptions;

  // The URL's scheme may be ws, wss, http or https; its path, when not "/",
  // names the namespace; its query is passed on.
  explicit SocketIoClient(QUrl serverUrl, Options options = {}, QObject* parent = nullptr);
  ~SocketIoClient() override;
  SocketIoClient(const SocketIoClient&) = delete;
  SocketIoClient& operator=(const SocketIoClient&) = delete;

  const QUrl& url() const { return url_; }
  // Opens the WebSocket and joins the namespace; "connect" or
  // "connect_error" follows. Does nothing unless disconnected.
  void connectToServer();
  // Leaves the namespace and closes; "disconnect" ("io client disconnect")
  // follows at once when connected.
  void disconnectFromServer();
  bool isConnected() const { return state_ == State::Connected; }
  // The namespace session id the server gave, while connected.
  const QString& id() const { return sid_; }

  HandlerId on(const QString& event, Handler handler);
  // Removes one handler; an unknown id is ignored.
  void off(HandlerId id);
  void offEvent(const QString& event);
  void offAll();

  // Sends the event when connected; false (nothing sent) otherwise. With
  // onAck, the server's acknowledgement arrives there (never when the
  // connection goes first).
  bool emitEvent(const QString& event, Args args = {}, std::function<void(Args)> onAck = {});

  // The SHA-256 of the certificate an untrusted server presented, once the
  // handshake passed; empty for a trusted chain or plain ws.
  const QByteArray& acceptedCertificateSha256() const { return acceptedCertificate_; }

 signals:
  // A server accepted without a trusted chain and without a pin showed this
  // certificate: the owner may pin it.
  void certificateSeen(const QByteArray& sha256);

 private:
  enum class State { Disconnected, Opening, Connecting, Connected };

  void onTextMessage(const QString& message);
  void onSocketPacket(const QString& packet);
  void onSocketClosed();
  void onSslErrors(const QList<QSslError>& errors);
  void onWebSocketConnected();
  void sendPacket(const QString& packet);
  void dispatch(const QString& event, const Args& args, const Ack& ack);
  // Ends the connection and reports it as "connect_error" or "disconnect".
  // Back to disconnected, the socket closed (or aborted) and let go; whether it was connected.
  bool dropConnection(bool graceful);
  void fail(const QString& reason, bool asError);
  void resetHeartbeat();
  QString namespacePrefix() const;

  QUrl url_;
  Options options_;
  QString namespace_;
  QWebSocket* socket_ = nullptr;
  State state_ = State::Disconnected;
  QString sid_;
  QTimer heartbeat_;
  int pingDeadlineMs_ = 0;
  QByteArray acceptedCertificate_;
  QString certificateRefusal_;

  struct Registered {
    HandlerId id;
    QString event;
    Handler handler;
  };
  std::vector<Registered> handlers_;
  HandlerId nextHandlerId_ = 1;
  std::map<std::uint64_t, std::function<void(Args)>> pendingAcks_;
  std::uint64_t nextAckId_ = 0;
};

}  // namespace ostrel
