/*
 * Holds the one signalling socket a session uses and passes its events to the session's handler,
 * whether the socket is borrowed from the connection manager or opened here. Both ways in run the
 * same steps: the previous socket is released, the new one is recorded, the generation is raised
 * and handlers are attached. Releasing undoes that and decides what becomes of the socket. The
 * generation is shared with the callers, who compare it across their waits to see whether the
 * socket was changed meanwhile.
 */
#include "app/p2p_sync/p2p_server_connection.h"

#include "app/signaling/signaling_connection_manager.h"
#include "app/signaling/sync_incoming_request_coordinator.h"
#include "core/log.h"

namespace ostrel {
namespace {

// What a session hears from its server; a borrowed socket loses exactly these.
constexpr const char* kSessionEvents[] = {"connect",
                                          "connect_error",
                                          "error",
                                          "disconnect",
                                          "check_availability_result",
                                          "check_availability_query",
                                          "session_created",
                                          "peer_joined",
                                          "webrtc_offer",
                                          "webrtc_answer",
                                          "webrtc_ice_candidate",
                                          "sync_relay_data",
                                          "peer_disconnected",
                                          "sync_request_declined",
                                          "sync_request_failed",
                                          "sync_request_expired"};

// An event without arguments reaches the handler as a JSON null. The null is static so that the
// returned reference outlives this call.
const boost::json::value& firstArgument(const SocketIoClient::Args& args) {
  static const boost::json::value kNull;
  return args.empty() ? kNull : args.front();
}

}  // namespace

P2pServerConnection::P2pServerConnection(Dependencies dependencies, Handler handler, QObject* parent)
    : QObject(parent), d_(std::move(dependencies)), handler_(std::move(handler)) {}

// Runs while the children still exist: a socket opened here is a child of this object and would
// otherwise be destroyed with it before it could be handed over.
P2pServerConnection::~P2pServerConnection() { release(); }

void P2pServerConnection::borrow(const QString& url, SocketIoClient* managed) {
  release();
  socket_ = managed;
  borrowed_ = true;
  url_ = url;
  // Raised before attach(), which captures the number in the new handlers.
  ++generation_;
  attach(managed, false);
}

void P2pServerConnection::open(const QString& url, SocketIoOptions options, bool hearsRequests) {
  release();
  url_ = url;
  auto* socket = new SocketIoClient(QUrl(url), std::move(options), this);
  socket_ = socket;
  ++generation_;
  // Attached before connecting, so that no early event, a failed connection included, goes
  // unheard.
  attach(socket, hearsRequests);
  socket->connectToServer();
}

void P2pServerConnection::attach(SocketIoClient* socket, bool hearsRequests) {
  handlers_.clear();
  const QPointer<P2pServerConnection> self(this);
  const int generation = generation_;
  for (const char* event : kSessionEvents) {
    const QString name = QString::fromLatin1(event);
    handlers_.push_back(
        socket->on(name, [self, generation, name](const SocketIoClient::Args& args, const SocketIoClient::Ack&) {
          // An event is dropped when this object is gone or another socket has been taken since: a
          // handler attached at generation 3 stays silent once the count is 4.
          if (!self || self->generation_ != generation || !self->handler_) return;
          self->handler_(name, firstArgument(args));
        }));
  }
  if (!hearsRequests || !d_.coordinator || !url_) return;
  // The manager hands these to the coordinator on its own sockets.
  const QPointer<SocketIoClient> guarded(socket);
  SyncIncomingRequestCoordinator* coordinator = d_.coordinator;
  const QString url = *url_;
  // The URL is copied into the handler, so a request is reported with the server it arrived on
  // even if url_ changes later.
  handlers_.push_back(
      socket->on(QStringLiteral("sync_request"),
                 [self, coordinator, url, guarded](const SocketIoClient::Args& args, const SocketIoClient::Ack&) {
                   if (self) coordinator->handleSocketSyncRequest(firstArgument(args), url, guarded);
                 }));
  handlers_.push_back(socket->on(QStringLiteral("sync_request_cancelled"),
                                 [self, coordinator](const SocketIoClient::Args& args, const SocketIoClient::Ack&) {
                                   if (self) coordinator->handleSyncRequestCancelled(firstArgument(args));
                                 }));
}

// The members are emptied before the socket is touched, so a call that comes back in here during
// the shutdown finds no socket and returns.
void P2pServerConnection::release() {
  QPointer<SocketIoClient> socket = socket_;
  const bool borrowed = borrowed_;
  const std::optional<QString> url = url_;
  std::vector<SocketIoClient::HandlerId> handlers = std::move(handlers_);
  socket_ = nullptr;
  borrowed_ = false;
  url_.reset();
  handlers_.clear();
  if (!socket) return;
  if (borrowed) {
    // The manager keeps its socket and its own handlers.
    for (SocketIoClient::HandlerId id : handlers) socket->off(id);
    return;
  }
  // Silenced first: neither the disconnect below nor a later event under the manager may reach
  // this session.
  socket->offAll();
  SignalingConnectionManager* manager = d_.signaling;
  // The hand-over is tried last, after the tests without lasting effect. If one fails or the
  // manager refuses, the socket is closed below.
  if (url && manager && d_.keptConnected && d_.keptConnected(*url) && socket->isConnected() &&
      !manager->isConnected(*url) && manager->adoptSocket(*url, socket)) {
    log::info("p2p", "P2P: handed signaling socket to connection manager for " + url->toStdString());
    return;
  }
  // Deleted later, not now, because release() may be running inside one of this socket's own
  // handlers.
  socket->disconnectFromServer();
  socket->deleteLater();
}

bool P2pServerConnection::emitEvent(const QString& event, boost::json::object payload) {
  return socket_ && socket_->emitEvent(event, boost::json::array{boost::json::value(std::move(payload))});
}

bool P2pServerConnection::emitEvent(const QString& event) { return socket_ && socket_->emitEvent(event); }

}  // namespace ostrel
