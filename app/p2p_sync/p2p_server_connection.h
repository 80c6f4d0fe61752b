#pragma once

// A session's connection to its signalling server: the connection manager's
// socket for a server kept connected (borrowed: only the session's own
// handlers come and go with it), else a socket of its own, offered to the
// manager when the session lets it go. Events reach the handler only from
// the socket in use now. UI thread only.

#include <QObject>
#include <QPointer>
#include <QString>
#include <boost/json.hpp>
#include <functional>
#include <optional>
#include <vector>

#include "app/signaling/socket_io_client.h"

namespace ostrel {

class SignalingConnectionManager;
class SyncIncomingRequestCoordinator;

class P2pServerConnection : public QObject {
 public:
  struct Dependencies {
    SignalingConnectionManager* signaling = nullptr;  // must outlive the connection
    // Hears direct sync requests arriving on a socket of our own.
    SyncIncomingRequestCoordinator* coordinator = nullptr;
    // Whether the settings keep a connection to this server.
    std::function<bool(const QString& url)> keptConnected;
  };
  // An event of the socket in use: its name and first argument.
  using Handler = std::function<void(const QString& event, const boost::json::value& payload)>;

  P2pServerConnection(Dependencies dependencies, Handler handler, QObject* parent = nullptr);
  ~P2pServerConnection() override;
  P2pServerConnection(const P2pServerConnection&) = delete;
  P2pServerConnection& operator=(const P2pServerConnection&) = delete;

  // Uses the manager's socket for the URL.
  void borrow(const QString& url, SocketIoClient* managed);
  // Opens a socket of its own; `hearsRequests` hands the direct requests
  // arriving on it to the coordinator.
  void open(const QString& url, SocketIoOptions options, bool hearsRequests);
  // Lets the socket go: a borrowed one loses only our handlers; our own goes
  // to the manager when it keeps that server and has none connected, else it
  // is closed.
  void release();

  bool hasSocket() const { return !socket_.isNull(); }
  bool isConnected() const { return socket_ && socket_->isConnected(); }
  bool isBorrowed() const { return borrowed_; }
  SocketIoClient* socket() const { return socket_; }
  const std::optional<QString>& url() const { return url_; }
  // Raised with every socket taken into use: what was asked on one is void on the next.
  int generation() const { return generation_; }

  bool emitEvent(const QString& event, boost::json::object payload);
  bool emitEvent(const QString& event);

 private:
  void attach(SocketIoClient* socket, bool hearsRequests);

  Dependencies d_;
  Handler handler_;
  QPointer<SocketIoClient> socket_;
  bool borrowed_ = false;
  std::optional<QString> url_;
  int generation_ = 0;
  std::vector<SocketIoClient::HandlerId> handlers_;
};

}  // namespace ostrel
