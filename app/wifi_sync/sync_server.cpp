#include "app/wifi_sync/sync_server.h"

#include <sys/socket.h>

#include <QElapsedTimer>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <algorithm>
#include <list>
#include <optional>
#include <tuple>
#include <utility>
#include <vector>

#include "app/wifi_sync/wifi_peer_session.h"
#include "core/errors.h"
#include "core/log.h"
#include "core/sync/wifi_http_request.h"

namespace ostrel {

namespace {

constexpr std::string_view kLogCategory = "wifi";
// The reader's refusals the server answers by closing the connection, so a
// host that is not the peer learns nothing: not the peer's address, an
// unknown route.
constexpr int kCloseSilently = 444;
constexpr int kNoHandler = 404;
constexpr int kNotReady = 409;
constexpr std::string_view kNotReadyBody = "NOT_READY";
constexpr int kDeclined = 403;
constexpr std::string_view kDeclinedBody = "NOT_TRUSTED";
constexpr std::string_view kJsonType = "application/json";
// How far Qt reads a connection ahead of the request's reader.
constexpr qint64 kSocketReadAhead = 256 * 1024;
// A payload's length and envelope, before its folder.
constexpr std::size_t kWifiPayloadEnvelopeMaxBytes = 4 + kWifiSmallBodyCap;

std::string_view routeOf(const HttpRequest& head) { return std::string_view(head.target).substr(1); }

bool isPeer(const WifiPeerSession& session, const QString& remote) {
  return session.peerHost() && QHostAddress(*session.peerHost()) == QHostAddress(remote);
}

bool isDeclined(const SyncServerRoutes& routes, const QString& remote) {
  return routes.declined && routes.declined(remote);
}

// Set on a connection once its request line and headers are in, and once
// its whole request is in (or refused): from then on it is being answered.
constexpr const char* kHeadDoneProperty = "wifiHeadDone";
constexpr const char* kRequestDoneProperty = "wifiRequestDone";

bool isSealedRoute(std::string_view route) { return route != wifi_route::hello && wifiRequestBodyCap(route) != 0; }

std::optional<json::object> bodyObject(std::string_view body) {
  try {
    json::value value = parseJson(body.empty() ? std::string_view("{}") : body);
    if (value.is_object()) return std::move(value.as_object());
  } catch (const Error&) {
  }
  return std::nullopt;
}

}  // namespace

struct SyncServer::Impl {
  struct Attached {
    int token;
    SyncServerRoutes routes;
  };

  // The connections held now, in the order they were taken, and their count
  // by remote address; shared with the sockets, which leave it when they are
  // destroyed (or when they lose their place).
  struct Held {
    struct Entry {
      std::uint64_t id;
      QString remote;
      QTcpSocket* socket;
    };
    std::list<Entry> entries;
    std::map<QString, int> byAddress;
    int total = 0;
    std::uint64_t nextId = 1;
    // Body bytes taken and not yet handed on, over every connection; and
    // whether a payload whose envelope opened is arriving.
    std::size_t bodyBytes = 0;
    bool payloadOpen = false;

    template <class Body>
    void dropBody(Body& body) {
      bodyBytes -= std::min(bodyBytes, body.held);
      body.held = 0;
      if (std::exchange(body.opened, false)) payloadOpen = false;
    }

    void release(std::uint64_t id) {
      const auto it = std::find_if(entries.begin(), entries.end(), [id](const Entry& e) { return e.id == id; });
      if (it == entries.end()) return;
      --total;
      if (--byAddress[it->remote] <= 0) byAddress.erase(it->remote);
      entries.erase(it);
    }
    int count(const QString& remote) const {
      const auto it = byAddress.find(remote);
      return it == byAddress.end() ? 0 : it->second;
    }
  };

  Options options;
  SyncServer* owner = nullptr;
  QTcpServer* server = nullptr;
  std::vector<Attached> attached;
  int nextToken = 1;
  std::function<void(const QString&)> onFirstConnection;
  // The callback was spent and not yet set again: hellos wait here.
  bool contactBusy = false;
  QString calledContact;
  // Who said hello meanwhile, and whether each is asking to pair as well
  // (it has this device's address and waits for it).
  struct Contact {
    QString remote;
    bool waiting = false;
    std::uint64_t order = 0;
  };
  std::vector<Contact> pendingContacts;
  std::uint64_t nextContactOrder = 0;
  // How many call-backs each address had that ended without a peer; a host
  // that holds its call-back and says hello again goes behind every one
  // that has not had a turn yet. Bounded: a host past it counts as new.
  std::map<QString, int> turnsHad;
  static constexpr std::size_t kMaxTurnsKept = 1024;
  // The address this device's owner typed or scanned: called back first.
  QString expectedContact;
  void callFirstConnection(const QString& remote);
  // A device told to wait for this one is called back before every one that
  // only said hello: its owner typed this device's address, or found it.
  void noteWaitingDevice(const QString& remote);
  // Keeps that address for a call-back (or marks it waiting); when every
  // place is taken, the one that would be called last gives up its place,
  // unless that is the newcomer itself.
  void keepContact(const QString& remote, bool waiting);
  // Lower goes first: the expected address, then those with fewer turns
  // had, then waiting devices, then the order they came in.
  std::tuple<bool, int, bool, std::uint64_t> rank(const Contact& contact) const;
  int turns(const QString& remote) const;
  std::shared_ptr<Held> held = std::make_shared<Held>();
  bool refusing = false;

  const SyncServerRoutes* current() const { return attached.empty() ? nullptr : &attached.back().routes; }

  void accept();
  // False when the connection would pass a cap.
  bool hold(QTcpSocket* socket, const QString& remote, bool peerConfirmed);
  // Frees a place for a newcomer from remote when all are taken: the oldest
  // connection still sending its head, else its body, of the address
  // holding the most, when that address holds more than remote does.
  bool evictForNewcomer(const QString& remote);
  void serve(QTcpSocket* socket, const QString& remote);
  std::chrono::milliseconds bodyDeadline(std::size_t length) const;
  HttpBodyPolicy policyFor(const QString& remote, const HttpRequest& head) const;
  void handle(QTcpSocket* socket, const QString& remote, HttpRequest request);
  void answerHello(QTcpSocket* socket, const QString& remote, const std::string& body);
  void answerSealed(QTcpSocket* socket, const QString& remote, std::string_view route, const std::string& body);
  // What a connection's body holds; for a payload, whether its envelope,
  // read alone and opened as soon as it is in, let the folder follow.
  struct BodyState {
    QElapsedTimer taken;  // since the connection was taken
    std::size_t held = 0;
    bool payload = false;
    bool opened = false;
    std::optional<json::object> inner;
    std::size_t folderOffset = 0;
    bool answered = false;
  };
  // Takes what may be read now; false once the request is answered or refused.
  bool take(QTcpSocket* socket, const QString& remote, HttpRequestReader& reader, QTimer& deadline, BodyState& body);
  void restartDeadline(QTimer& deadline, const BodyState& body, std::size_t length) const;
  bool openPayloadEnvelope(QTcpSocket* socket, const QString& remote, const HttpRequestReader& reader, BodyState& body);
  void finishPayload(QTcpSocket* socket, const QString& remote, HttpRequest request, BodyState& body);
  bool refusingBodies = false;
  // The routes of the screen whose confirmed, trusted peer is at remote.
  const SyncServerRoutes* peerRoutes(const QString& remote) const;
};

namespace {

void reply(QTcpSocket* socket, int status, std::string_view body, std::string_view type = "text/plain; charset=utf-8") {
  const std::string bytes = httpResponse(status, body, type);
  socket->write(bytes.data(), static_cast<qint64>(bytes.size()));
  socket->disconnectFromHost();
}

void closeSilently(QTcpSocket* socket) { socket->abort(); }

// A refusal sent while the sender is still pushing its body: closing at once
// with unread bytes makes the kernel reset the connection, and the sender
// may lose the answer with it. So the answer goes out, the sending side is
// shut, and what still arrives is read and dropped for a short while.
constexpr int kLingerMs = 2000;

void refuse(QTcpSocket* socket, int status, std::string_view body) {
  const std::string bytes = httpResponse(status, body, "text/plain; charset=utf-8");
  socket->write(bytes.data(), static_cast<qint64>(bytes.size()));
  auto shutWrite = [socket] {
    if (socket->bytesToWrite() == 0 && socket->socketDescriptor() >= 0)
      ::shutdown(static_cast<int>(socket->socketDescriptor()), SHUT_WR);
  };
  QObject::connect(socket, &QTcpSocket::bytesWritten, socket, shutWrite);
  socket->flush();
  shutWrite();
  QTimer::singleShot(kLingerMs, socket, [socket] { socket->abort(); });
}

}  // namespace

SyncServer::SyncServer(Options options, QObject* parent) : QObject(parent), d_(std::make_unique<Impl>()) {
  d_->options = options;
  d_->owner = this;
}

SyncServer::~SyncServer() {
  stop();
  // Servers stopped earlier go now, with their connections, while the state
  // their connections' handlers use is still here.
  for (QTcpServer* old : findChildren<QTcpServer*>(Qt::FindDirectChildrenOnly)) delete old;
}

bool SyncServer::listen(const QHostAddress& address) {
  if (d_->server && d_->server->isListening() && d_->server->serverAddress() == address) return true;
  stop();
  d_->server = new QTcpServer(this);
  connect(d_->server, &QTcpServer::newConnection, this, [impl = d_.get()] { impl->accept(); });
  // Qt stops accepting on any failed accept, also for want of descriptors,
  // and never resumes: the server would be deaf until the screen reopens.
  QTcpServer* server = d_->server;
  connect(server, &QTcpServer::acceptError, server, [server, retry = d_->options.acceptRetry](auto) {
    log::warn(kLogCategory,
              "Wi-Fi sync server cannot accept (" + server->errorString().toStdString() + "); trying again shortly");
    QTimer::singleShot(retry, server, [server] { server->resumeAccepting(); });
  });
  if (!d_->server->listen(address, d_->options.port)) {
    log::warn(kLogCategory, "Wi-Fi sync server cannot listen on " + address.toString().toStdString() + ":" +
                                std::to_string(d_->options.port) + ": " + d_->server->errorString().toStdString());
    stop();
    return false;
  }
  return true;
}

void SyncServer::stop() {
  if (!d_->server) return;
  d_->server->close();
  // Its connections end too, without a word; one of them may be the caller.
  for (QTcpSocket* socket : d_->server->findChildren<QTcpSocket*>()) {
    for (QTimer* timer : socket->findChildren<QTimer*>()) timer->stop();
    QObject::disconnect(socket, &QTcpSocket::readyRead, nullptr, nullptr);
    socket->abort();
  }
  d_->server->deleteLater();
  d_->server = nullptr;
}

bool SyncServer::isListening() const { return d_->server && d_->server->isListening(); }

quint16 SyncServer::port() const { return isListening() ? d_->server->serverPort() : d_->options.port; }

int SyncServer::attach(SyncServerRoutes routes) {
  const int token = d_->nextToken++;
  d_->attached.push_back({token, std::move(routes)});
  return token;
}

void SyncServer::detach(int token) {
  std::erase_if(d_->attached, [token](const Impl::Attached& entry) { return entry.token == token; });
}

void SyncServer::setOnFirstConnection(std::function<void(const QString& remoteAddress)> callback) {
  d_->onFirstConnection = std::move(callback);
  if (!d_->onFirstConnection) {
    d_->contactBusy = false;
    d_->pendingContacts.clear();
    d_->turnsHad.clear();
    d_->expectedContact.clear();
    return;
  }
  // The call-back it was spent on ended without a peer.
  if (std::exchange(d_->contactBusy, false) &&
      (d_->turnsHad.size() < Impl::kMaxTurnsKept || d_->turnsHad.contains(d_->calledContact)))
    ++d_->turnsHad[d_->calledContact];
  if (d_->pendingContacts.empty()) return;
  // Not from inside the caller, which may be the last attempt's end.
  QTimer::singleShot(0, this, [impl = d_.get()] {
    while (impl->onFirstConnection && !impl->pendingContacts.empty()) {
      const auto first = std::ranges::min_element(impl->pendingContacts, {},
                                                  [impl](const Impl::Contact& contact) { return impl->rank(contact); });
      const QString next = first->remote;
      impl->pendingContacts.erase(first);
      const SyncServerRoutes* routes = impl->current();
      if (!routes || !routes->session || routes->session->peerHost()) return;
      if (isDeclined(*routes, next)) continue;
      impl->callFirstConnection(next);
    }
  });
}

void SyncServer::setExpectedContact(const QString& remoteAddress) {
  bool ipv4 = false;
  const quint32 address = QHostAddress(remoteAddress).toIPv4Address(&ipv4);
  d_->expectedContact = ipv4 ? QHostAddress(address).toString() : QString();
}

void SyncServer::Impl::callFirstConnection(const QString& remote) {
  const auto callback = std::exchange(onFirstConnection, nullptr);
  contactBusy = true;
  calledContact = remote;
  callback(remote);
}

int SyncServer::Impl::turns(const QString& remote) const {
  const auto it = turnsHad.find(remote);
  return it == turnsHad.end() ? 0 : it->second;
}

std::tuple<bool, int, bool, std::uint64_t> SyncServer::Impl::rank(const Contact& contact) const {
  return {contact.remote != expectedContact, turns(contact.remote), !contact.waiting, contact.order};
}

void SyncServer::Impl::keepContact(const QString& remote, bool waiting) {
  const auto kept = std::ranges::find(pendingContacts, remote, &Contact::remote);
  if (kept != pendingContacts.end()) {
    kept->waiting = kept->waiting || waiting;
    return;
  }
  const Contact newcomer{remote, waiting, nextContactOrder++};
  if (pendingContacts.size() >= kMaxPendingContacts) {
    // Of those that would be called last, the one that came first: a device
    // waiting for this one gives up a minute after it asked.
    const auto last = std::ranges::max_element(pendingContacts, [this](const Contact& a, const Contact& b) {
      const auto [ea, ta, wa, oa] = rank(a);
      const auto [eb, tb, wb, ob] = rank(b);
      return std::tie(ea, ta, wa, ob) < std::tie(eb, tb, wb, oa);
    });
    const auto [le, lt, lw, lo] = rank(*last);
    const auto [ne, nt, nw, no] = rank(newcomer);
    if (std::tie(ne, nt, nw) >= std::tie(le, lt, lw)) return;
    pendingContacts.erase(last);
  }
  pendingContacts.push_back(newcomer);
}

void SyncServer::Impl::noteWaitingDevice(const QString& remote) {
  const SyncServerRoutes* routes = current();
  if (!routes || !routes->session || routes->session->peerHost() || isDeclined(*routes, remote)) return;
  const bool dispatching = onFirstConnection && !pendingContacts.empty();
  if (!dispatching && (!contactBusy || remote == calledContact)) return;
  keepContact(remote, true);
}

void SyncServer::Impl::accept() {
  while (server && server->hasPendingConnections()) {
    QTcpSocket* socket = server->nextPendingConnection();
    connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    const SyncServerRoutes* routes = current();
    const QString remote = QHostAddress(socket->peerAddress().toIPv4Address()).toString();
    const bool peerConfirmed = routes && routes->session && routes->session->peerHost();
    // Once a peer is confirmed, nobody else is read at all.
    if (!routes || !routes->session || (peerConfirmed && !isPeer(*routes->session, remote)) ||
        !hold(socket, remote, peerConfirmed)) {
      closeSilently(socket);
      socket->deleteLater();
      continue;
    }
    serve(socket, remote);
  }
}

bool SyncServer::Impl::hold(QTcpSocket* socket, const QString& remote, bool peerConfirmed) {
  const bool full = peerConfirmed ? held->count(remote) >= options.maxPeerConnections
                                  : held->count(remote) >= options.maxConnectionsPerAddress ||
                                        (held->total >= options.maxConnections && !evictForNewcomer(remote));
  if (full) {
    if (!std::exchange(refusing, true))
      log::warn(kLogCategory, "Wi-Fi sync server at its connection limit; refusing new connections");
    return false;
  }
  refusing = false;
  const std::uint64_t id = held->nextId++;
  held->entries.push_back({id, remote, socket});
  ++held->total;
  ++held->byAddress[remote];
  connect(socket, &QObject::destroyed, [counts = held, id] { counts->release(id); });
  return true;
}

bool SyncServer::Impl::evictForNewcomer(const QString& remote) {
  const int own = held->count(remote);
  std::optional<QString> busiest;
  int most = own;
  for (const auto& [address, count] : held->byAddress) {
    if (address != remote && count > most) {
      most = count;
      busiest = address;
    }
  }
  if (!busiest) return false;
  // A head still arriving goes first; then a body still arriving, or whole
  // heads with bodies a byte at a time would keep every place.
  for (const char* finished : {kHeadDoneProperty, kRequestDoneProperty}) {
    for (const Held::Entry& entry : held->entries) {
      if (entry.remote != *busiest || entry.socket->property(finished).toBool()) continue;
      QTcpSocket* victim = entry.socket;
      held->release(entry.id);
      victim->abort();
      return true;
    }
  }
  return false;
}

std::chrono::milliseconds SyncServer::Impl::bodyDeadline(std::size_t length) const {
  const std::size_t rate = std::max<std::size_t>(options.bodyBytesPerSecond, 1);
  // Whole seconds, rounded up; capped bodies keep this far from overflowing.
  const auto seconds = static_cast<std::chrono::milliseconds::rep>((length + rate - 1) / rate);
  return options.headDeadline + std::chrono::seconds(seconds);
}

void SyncServer::Impl::serve(QTcpSocket* socket, const QString& remote) {
  auto reader =
      std::make_shared<HttpRequestReader>([this, remote](const HttpRequest& head) { return policyFor(remote, head); });
  // Qt reads ahead of us no further than this; the rest waits in the kernel,
  // whose window then holds the sender back.
  socket->setReadBufferSize(kSocketReadAhead);
  auto* idle = new QTimer(socket);
  idle->setSingleShot(true);
  idle->setInterval(options.idleTimeout);
  // A peer that stops sending is dropped.
  connect(idle, &QTimer::timeout, socket, [socket] { socket->abort(); });
  idle->start();
  // The answer must leave within the same limit.
  connect(socket, &QTcpSocket::bytesWritten, idle, [idle] { idle->start(); });
  // A peer that keeps sending a byte now and then is dropped as well: the
  // idle limit alone restarts with every byte.
  auto* deadline = new QTimer(socket);
  deadline->setSingleShot(true);
  connect(deadline, &QTimer::timeout, socket, [socket] { socket->abort(); });
  deadline->start(options.headDeadline);
  auto body = std::make_shared<BodyState>();
  body->taken.start();
  // What it holds leaves the count with it, however it ends.
  connect(socket, &QObject::destroyed, [counts = held, body] { counts->dropBody(*body); });
  connect(socket, &QTcpSocket::readyRead, socket, [this, socket, reader, idle, deadline, remote, body] {
    if (body->answered || reader->state() != HttpRequestReader::State::needMore) {
      socket->readAll();
      return;
    }
    idle->start();
    while (socket->bytesAvailable() > 0)
      if (!take(socket, remote, *reader, *deadline, *body)) {
        body->answered = true;
        return;
      }
  });
}

bool SyncServer::Impl::take(QTcpSocket* socket, const QString& remote, HttpRequestReader& reader, QTimer& deadline,
                            BodyState& body) {
  const bool hadHead = reader.headComplete();
  qint64 want = kSocketReadAhead;
  // A payload's envelope comes first and is opened before a byte of the
  // folder after it is taken.
  if (body.payload && !body.opened) {
    const std::optional<std::size_t> end = wifiPayloadEnvelopeEnd(reader.request().body);
    if (!end) {
      closeSilently(socket);
      return false;
    }
    want = static_cast<qint64>(*end - std::min(*end, reader.request().body.size()));
  }
  // The head line by line, so that no body byte comes with it.
  const QByteArray bytes =
      reader.headComplete() ? socket->read(std::max<qint64>(want, 1)) : socket->readLine(qint64(kHttpMaxLineBytes) + 2);
  const std::size_t before = reader.request().body.size();
  const HttpRequestReader::State state =
      reader.feed(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
  if (state != HttpRequestReader::State::refused) {
    const std::size_t grown = reader.request().body.size() - before;
    body.held += grown;
    held->bodyBytes += grown;
    if (held->bodyBytes > options.maxHeldBodyBytes) {
      if (!std::exchange(refusingBodies, true))
        log::warn(kLogCategory, "Wi-Fi sync server holds as many unanswered body bytes as it may; refusing more");
      held->dropBody(body);
      refuse(socket, 503, {});
      return false;
    }
    refusingBodies = false;
  }
  if (reader.headComplete()) socket->setProperty(kHeadDoneProperty, true);
  if (state != HttpRequestReader::State::needMore) {
    socket->setProperty(kRequestDoneProperty, true);
    // The answer is governed by the idle limit and the refusal's linger.
    deadline.stop();
  } else if (!hadHead && reader.headComplete()) {
    body.payload = routeOf(reader.request()) == wifi_route::vaultSyncPayload;
    // Until a payload's envelope is open, its body counts as no more than
    // an envelope. Counted from when the connection was taken, as the
    // head's was.
    const std::size_t length =
        body.payload ? std::min(reader.bodyLength(), kWifiPayloadEnvelopeMaxBytes) : reader.bodyLength();
    restartDeadline(deadline, body, length);
  }
  if (state == HttpRequestReader::State::needMore && body.payload && !body.opened) {
    const std::optional<std::size_t> end = wifiPayloadEnvelopeEnd(reader.request().body);
    if (end && reader.request().body.size() >= *end && !openPayloadEnvelope(socket, remote, reader, body)) return false;
    if (body.opened) restartDeadline(deadline, body, reader.bodyLength());
  }
  switch (state) {
    case HttpRequestReader::State::needMore:
      return true;
    case HttpRequestReader::State::refused: {
      held->dropBody(body);
      const int status = reader.refusalStatus();
      if (status == kCloseSilently || status == kNoHandler) {
        closeSilently(socket);
      } else if (status == kNotReady) {
        reply(socket, status, kNotReadyBody);
        noteWaitingDevice(remote);
      } else if (status == kDeclined) {
        reply(socket, status, kDeclinedBody);
      } else {
        refuse(socket, status, {});
      }
      return false;
    }
    case HttpRequestReader::State::complete:
      if (body.payload) {
        finishPayload(socket, remote, reader.takeRequest(), body);
        return false;
      }
      // The body is the handler's from here on.
      held->dropBody(body);
      handle(socket, remote, reader.takeRequest());
      return false;
  }
  return false;
}

void SyncServer::Impl::restartDeadline(QTimer& deadline, const BodyState& body, std::size_t length) const {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      bodyDeadline(length) - std::chrono::milliseconds(body.taken.elapsed()));
  deadline.start(std::max(left, std::chrono::milliseconds(0)));
}

bool SyncServer::Impl::openPayloadEnvelope(QTcpSocket* socket, const QString& remote, const HttpRequestReader& reader,
                                           BodyState& body) {
  const SyncServerRoutes* routes = peerRoutes(remote);
  const std::optional<WifiPayloadBodyParts> parts = splitWifiPayloadBody(reader.request().body);
  const std::optional<json::object> envelope = parts ? bodyObject(parts->envelopeText) : std::nullopt;
  if (!routes || !envelope) {
    closeSilently(socket);
    return false;
  }
  OpenedEnvelope opened = routes->session->open(*envelope);
  if (!opened.message || !wifiPayloadFitsBody(*opened.message, reader.bodyLength(), parts->folderOffset)) {
    closeSilently(socket);
    return false;
  }
  // One folder at a time from the peer: its own client sends them in turn.
  if (held->payloadOpen) {
    refuse(socket, 429, {});
    return false;
  }
  held->payloadOpen = true;
  body.opened = true;
  body.inner = std::move(*opened.message);
  body.folderOffset = parts->folderOffset;
  return true;
}

void SyncServer::Impl::finishPayload(QTcpSocket* socket, const QString& remote, HttpRequest request, BodyState& body) {
  const SyncServerRoutes* current = peerRoutes(remote);
  if (!current || !body.opened) {
    held->dropBody(body);
    return closeSilently(socket);
  }
  // A copy: a handler may detach the screen.
  const SyncServerRoutes routes = *current;
  std::optional<WifiSyncPayloadFields> fields =
      openWifiPayload(*body.inner, std::move(request.body), body.folderOffset);
  // The folder is the handler's from here on, and the next may come.
  held->dropBody(body);
  if (!fields) return closeSilently(socket);
  reply(socket, 200, "OK");
  if (routes.vaultSyncPayload) routes.vaultSyncPayload(std::move(*fields));
}

HttpBodyPolicy SyncServer::Impl::policyFor(const QString& remote, const HttpRequest& head) const {
  const std::string_view route = routeOf(head);
  const std::size_t cap = wifiRequestBodyCap(route);
  if (cap == 0) {
    // The route is the sender's text (visible ASCII only): kept short.
    log::warn(kLogCategory, "WARNING: No handler for " + std::string(route.substr(0, kWifiMaxIdBytes)));
    return {kNoHandler, 0};
  }
  const SyncServerRoutes* routes = current();
  if (!routes || !routes->session) return {kCloseSilently, 0};
  if (head.method != "POST") return {405, 0};
  const bool peerConfirmed = routes->session->peerHost().has_value();
  if (peerConfirmed && !isPeer(*routes->session, remote)) return {kCloseSilently, 0};
  if (route == wifi_route::hello) return {0, cap};
  // The sealed routes: only the confirmed peer, and only once its record is
  // trusted. Before this screen confirms anyone, the device it is pairing
  // with at that moment (each side's search finds the other) is told to
  // wait rather than refused; hello has told as much to anyone already.
  if (!peerConfirmed || !routes->session->isEstablished())
    return {isDeclined(*routes, remote) && !isPeer(*routes->session, remote) ? kDeclined : kNotReady, 0};
  return {0, cap};
}

void SyncServer::Impl::handle(QTcpSocket* socket, const QString& remote, HttpRequest request) {
  const std::string route(routeOf(request));
  if (route == wifi_route::hello)
    answerHello(socket, remote, request.body);
  else if (isSealedRoute(route))
    answerSealed(socket, remote, route, request.body);
  else
    closeSilently(socket);
}

void SyncServer::Impl::answerHello(QTcpSocket* socket, const QString& remote, const std::string& body) {
  const SyncServerRoutes* routes = current();
  const std::optional<json::object> object = bodyObject(body);
  const std::optional<WifiHello> hello = object ? parseWifiHello(*object) : std::nullopt;
  if (!routes || !routes->session || !hello) return closeSilently(socket);
  const std::shared_ptr<WifiPeerSession> session = routes->session;
  const bool fromSelf = hello->deviceId == session->ownHello().deviceId;
  reply(socket, 200, toJsonText(toJson(session->ownHello())), kJsonType);
  // The first device that says hello is asked back, so both screens pair;
  // the next ones once the screen is free again.
  if (fromSelf || session->peerHost() || isDeclined(*routes, remote)) return;
  // Armed again with hosts kept meanwhile, their call comes first: a host
  // given up that says hello again at once would otherwise take it.
  if (onFirstConnection && pendingContacts.empty()) {
    callFirstConnection(remote);
  } else if (onFirstConnection || (contactBusy && remote != calledContact)) {
    keepContact(remote, false);
  }
}

const SyncServerRoutes* SyncServer::Impl::peerRoutes(const QString& remote) const {
  const SyncServerRoutes* routes = current();
  if (!routes || !routes->session || !isPeer(*routes->session, remote) || !routes->session->isEstablished())
    return nullptr;
  return routes;
}

void SyncServer::Impl::answerSealed(QTcpSocket* socket, const QString& remote, std::string_view route,
                                    const std::string& body) {
  const SyncServerRoutes* current = peerRoutes(remote);
  if (!current) return closeSilently(socket);
  // A copy: a handler may detach the screen.
  const SyncServerRoutes routes = *current;
  const std::optional<json::object> envelope = bodyObject(body);
  if (!envelope) return closeSilently(socket);
  const OpenedEnvelope opened = routes.session->open(*envelope);
  if (!opened.message || wifiCommandRoute(*opened.message) != route) return closeSilently(socket);
  const json::object& inner = *opened.message;

  if (route == wifi_route::listVaults) {
    json::object answer = wifiCommand(wifi_route::listVaults);
    answer["vaults"] =
        wifiVaultListToJson(routes.listVaults ? routes.listVaults() : std::map<std::string, std::string>{});
    const std::optional<json::object> sealed = routes.session->seal(answer);
    if (!sealed) return closeSilently(socket);
    return reply(socket, 200, toJsonText(*sealed), kJsonType);
  }
  if (route == wifi_route::stopSync) {
    reply(socket, 200, {});
    const json::value* reason = inner.if_contains("reason");
    std::string why;
    if (reason && reason->is_string() && reason->as_string().size() <= kWifiMaxIdBytes) why = reason->as_string();
    if (routes.stopSync) routes.stopSync(std::move(why));
    return;
  }
  // The exchange commands answer "OK" before their work starts.
  auto okThen = [socket](auto fields, const auto& handler) {
    if (!fields) return closeSilently(socket);
    reply(socket, 200, "OK");
    if (handler) handler(std::move(*fields));
  };
  if (route == wifi_route::vaultSyncStart) return okThen(parseWifiSyncStart(inner), routes.vaultSyncStart);
  if (route == wifi_route::vaultSyncResult) return okThen(parseWifiSyncResult(inner), routes.vaultSyncResult);
  if (route == wifi_route::vaultSyncCancel) return okThen(parseWifiSyncCancel(inner), routes.vaultSyncCancel);
  closeSilently(socket);
}

}  // namespace ostrel

#include "moc_sync_server.cpp"
