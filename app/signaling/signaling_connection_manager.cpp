/*
 * Holds one entry per server URL and keeps the list in step with the settings: applySettings
 * removes entries that are no longer wanted and opens or replaces those that are not live. It runs
 * on a refresh, on a return to the foreground and on each watchdog pass. Socket events arrive
 * through the handlers set in bindEvents; a failure marks the entry and arms the one reconnect
 * timer, which opens a fresh socket. Once stopped_ is set, nothing connects or is adopted again.
 */
#include "app/signaling/signaling_connection_manager.h"

#include <QGuiApplication>
#include <QUrl>
#include <algorithm>

#include "core/log.h"

namespace ostrel {
namespace {

constexpr const char* kLog = "signaling";

// An event without arguments yields a JSON null, which answerAvailability ignores because it is
// not an object. The value is static so that the returned reference stays valid.
const boost::json::value& firstArg(const SocketIoClient::Args& args) {
  static const boost::json::value none;
  return args.empty() ? none : args.front();
}

}  // namespace

SignalingConnectionManager::SignalingConnectionManager(Dependencies dependencies, QObject* parent)
    : QObject(parent), d_(std::move(dependencies)) {
  // A null timer source or clock is replaced here, so the rest of the class uses both without a
  // check.
  if (!d_.timers) d_.timers = PeriodicTimers::eventLoop();
  if (!d_.clock) d_.clock = &Clock::system();
}

// Clears alive_ first, so an availability answer still waiting on a co_await stops before it
// touches members. The coordinator must still exist here: its lookup captures this and has to be
// taken back.
SignalingConnectionManager::~SignalingConnectionManager() {
  *alive_ = false;
  reconnectTimer_.reset();
  watchdog_.reset();
  for (Entry& entry : entries_) {
    if (!entry.socket) continue;
    // Both calls are needed: offAll drops the event handlers, disconnect(this) drops the Qt signal
    // connection, and both capture this.
    entry.socket->offAll();
    entry.socket->disconnect(this);
    delete entry.socket;
    entry.socket = nullptr;
  }
  if (d_.coordinator) d_.coordinator->setSocketLookup({});
}

void SignalingConnectionManager::install() {
  // The lookup is set again on each call, while the application observer is connected only once; a
  // second connection would apply the settings twice per return to the foreground.
  if (d_.coordinator) d_.coordinator->setSocketLookup([this](const QString& url) { return getSocket(url); });
  if (observerInstalled_) return;
  observerInstalled_ = true;
  if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
    connect(app, &QGuiApplication::applicationStateChanged, this,
            [this](Qt::ApplicationState state) { didChangeAppLifecycleState(state); });
}

void SignalingConnectionManager::refreshFromSettings() {
  install();
  applySettings();
}

void SignalingConnectionManager::didChangeAppLifecycleState(Qt::ApplicationState state) {
  if (state == Qt::ApplicationActive) applySettings();
}

void SignalingConnectionManager::disconnectAll() {
  // Set before the entries go, because removing them emits changed, and a slot that then asks for
  // a connection must find the manager stopped.
  stopped_ = true;
  reconnectTimer_.reset();
  pendingReconnectUrl_.reset();
  while (!entries_.empty()) removeEntry(entries_.front().url, true);
  watchdog_.reset();
}

bool SignalingConnectionManager::isConfiguredSignalingUrl(const QString& url) const {
  const std::string trimmed = url.trimmed().toStdString();
  return !trimmed.empty() && serverFor(QString::fromStdString(trimmed)).has_value();
}

// Reads the settings afresh on each call, so a server removed or edited a moment ago is seen as it
// is now. The match is exact.
std::optional<SignalingServer> SignalingConnectionManager::serverFor(const QString& url) const {
  if (!d_.servers) return std::nullopt;
  const std::string wanted = url.toStdString();
  for (const SignalingServer& server : d_.servers())
    if (server.url == wanted) return server;
  return std::nullopt;
}

SocketIoOptions SignalingConnectionManager::connectionOptions(const QString& url) const {
  SocketIoOptions options;
  const std::optional<SignalingServer> server = serverFor(url);
  if (!server || !server->allowUntrustedCertificate) return options;
  options.allowUntrustedCertificate = true;
  // An empty pin means that no certificate has been accepted for this server yet; the socket then
  // reports the one it sees through certificateSeen.
  options.pinnedCertificateSha256 = QByteArray::fromHex(QByteArray::fromStdString(server->pinnedCertificateSha256));
  return options;
}

SocketIoClient* SignalingConnectionManager::getSocket(const QString& url) const {
  const Entry* entry = find(url);
  // The entry's state alone is not enough: the socket leaves its connected state before its
  // handlers run, so the entry can lag behind it for a moment.
  if (!entry || entry->state != SignalingConnectionState::connected || !entry->socket || !entry->socket->isConnected())
    return nullptr;
  return entry->socket;
}

SignalingConnectionState SignalingConnectionManager::getConnectionState(const QString& url) const {
  const Entry* entry = find(url);
  return entry ? entry->state : SignalingConnectionState::disconnected;
}

std::vector<QString> SignalingConnectionManager::urls() const {
  std::vector<QString> all;
  for (const Entry& entry : entries_) all.push_back(entry.url);
  return all;
}

// The pointer is good only until entries_ next changes, since adding or erasing can move the
// entries.
SignalingConnectionManager::Entry* SignalingConnectionManager::find(const QString& url) {
  auto it = std::find_if(entries_.begin(), entries_.end(), [&url](const Entry& e) { return e.url == url; });
  return it == entries_.end() ? nullptr : &*it;
}

const SignalingConnectionManager::Entry* SignalingConnectionManager::find(const QString& url) const {
  return const_cast<SignalingConnectionManager*>(this)->find(url);
}

void SignalingConnectionManager::applySettings() {
  if (stopped_) return;
  std::vector<QString> wanted;
  if (d_.servers) {
    for (const SignalingServer& server : d_.servers()) {
      const QString url = QString::fromStdString(server.url);
      // A URL listed twice in the settings is wanted once, which keeps one entry per URL.
      if (server.connectAtStart && std::find(wanted.begin(), wanted.end(), url) == wanted.end()) wanted.push_back(url);
    }
  }
  // urls() returns a copy, so removeEntry can erase from entries_ during this loop.
  for (const QString& url : urls())
    if (std::find(wanted.begin(), wanted.end(), url) == wanted.end()) removeEntry(url, true);

  const std::int64_t now = d_.clock->monotonicMs();
  for (const QString& url : wanted) {
    if (const Entry* entry = find(url)) {
      if (entry->state == SignalingConnectionState::connected && entry->socket && entry->socket->isConnected())
        continue;
      // A connection attempt gets 30 s before it is replaced. One opened on a watchdog pass is 20
      // s old at the next pass and left alone, and 40 s old at the one after, where it is
      // replaced. Entries in the error or disconnected state get no such grace.
      if (entry->state == SignalingConnectionState::connecting && now - entry->stateSinceMs < kConnectingGraceMs)
        continue;
    }
    connectUrl(url);
  }
  updateWatchdog(!wanted.empty());
}

// Replaces any entry for the URL without asking whether it is live, so callers must check that
// first. The new entry starts as connecting and goes to the end of the list.
void SignalingConnectionManager::connectUrl(const QString& url) {
  if (stopped_ || !isConfiguredSignalingUrl(url)) return;
  if (find(url)) removeEntry(url, true);
  const SocketIoOptions options = connectionOptions(url);
  Entry entry;
  entry.url = url;
  entry.allowUntrustedCertificate = options.allowUntrustedCertificate;
  entry.stateSinceMs = d_.clock->monotonicMs();
  entry.socket = new SocketIoClient(QUrl(url), options, this);
  entries_.push_back(entry);
  // Handlers are bound before connectToServer, so no event of the attempt is missed.
  bindEvents(entries_.back());
  // Copied out before the signal, because a slot of changed may alter entries_ and move the entry.
  SocketIoClient* socket = entries_.back().socket;
  emit changed();
  socket->connectToServer();
}

// The lambdas capture the URL and the socket pointer by value, never the entry, whose address
// changes as entries_ grows or shrinks.
void SignalingConnectionManager::bindEvents(Entry& entry) {
  const QString url = entry.url;
  QPointer<SocketIoClient> socket(entry.socket);
  SocketIoClient* raw = entry.socket;
  // A failure counts only while this socket is still the entry's own; otherwise a replaced socket
  // could mark its successor as failed and schedule a needless reconnect.
  const auto failed = [this, url, raw](SignalingConnectionState state) {
    const Entry* current = find(url);
    if (!current || current->socket != raw) return;
    setState(url, raw, state);
    scheduleReconnect(url);
  };
  raw->on("connect",
          [this, url, raw](const auto&, const auto&) { setState(url, raw, SignalingConnectionState::connected); });
  raw->on("connect_error", [failed](const SocketIoClient::Args& args, const auto&) {
    log::info(kLog, "connection failed: " + (args.empty() ? std::string() : boost::json::serialize(args.front())));
    failed(SignalingConnectionState::error);
  });
  raw->on("error", [failed](const auto&, const auto&) { failed(SignalingConnectionState::error); });
  raw->on("disconnect", [failed](const auto&, const auto&) { failed(SignalingConnectionState::disconnected); });
  // The answer is sent after asynchronous trust lookups, so it gets a QPointer that turns null if
  // the socket is deleted meanwhile.
  raw->on("check_availability_query", [this, socket](const SocketIoClient::Args& args, const auto&) {
    answerAvailability(socket, firstArg(args));
  });
  raw->on("sync_request", [this, url, socket](const SocketIoClient::Args& args, const auto&) {
    const Entry* current = find(url);
    if (d_.coordinator && current && current->socket && current->socket == socket.data())
      d_.coordinator->handleSocketSyncRequest(firstArg(args), url, socket);
  });
  raw->on("sync_request_cancelled", [this](const SocketIoClient::Args& args, const auto&) {
    if (d_.coordinator) d_.coordinator->handleSyncRequestCancelled(firstArg(args));
  });
  // The socket emits this only when it was opened without a pin. Later connections read the stored
  // pin through connectionOptions.
  connect(raw, &SocketIoClient::certificateSeen, this, [this, url](const QByteArray& sha256) {
    if (d_.pinCertificate) d_.pinCertificate(url.toStdString(), sha256.toHex().toStdString());
  });
}

void SignalingConnectionManager::disposeEntry(Entry& entry) {
  if (SocketIoClient* socket = entry.socket) {
    // The handlers go before disconnectFromServer, which would otherwise dispatch a disconnect
    // event and schedule a reconnect of a connection closed on purpose. deleteLater is used
    // because this can run inside one of the socket's own events.
    entry.socket = nullptr;
    socket->offAll();
    socket->disconnect(this);
    socket->disconnectFromServer();
    socket->deleteLater();
  }
  if (entry.state != SignalingConnectionState::disconnected) {
    entry.state = SignalingConnectionState::disconnected;
    entry.stateSinceMs = d_.clock->monotonicMs();
    emit changed();
  }
}

void SignalingConnectionManager::removeEntry(const QString& url, bool dispose) {
  Entry* entry = find(url);
  if (!entry) return;
  if (dispose) disposeEntry(*entry);
  // Erased by URL and not through the pointer above, since disposeEntry may have emitted changed
  // and a slot may have altered the list.
  std::erase_if(entries_, [&url](const Entry& e) { return e.url == url; });
  emit changed();
}

void SignalingConnectionManager::setState(const QString& url, SocketIoClient* socket, SignalingConnectionState state) {
  Entry* entry = find(url);
  // Leaving early on an unchanged state keeps stateSinceMs at the moment the state was entered,
  // which the grace period in applySettings is measured from.
  if (!entry || entry->socket != socket || entry->state == state) return;
  entry->state = state;
  entry->stateSinceMs = d_.clock->monotonicMs();
  emit changed();
}

void SignalingConnectionManager::scheduleReconnect(const QString& url) {
  if (stopped_) return;
  // One timer for the whole manager: the last failing server wins.
  reconnectTimer_.reset();
  // If server A fails at 0 s and server B at 3 s, the timer fires at 8 s for B alone; A is picked
  // up by the next watchdog pass.
  pendingReconnectUrl_ = url;
  reconnectTimer_ = d_.timers->once(kReconnectDelay, [this, url] {
    if (pendingReconnectUrl_ != url) return;
    pendingReconnectUrl_.reset();
    // The settings are read again when the timer fires, as the server may have been removed or
    // unmarked during the delay.
    const std::optional<SignalingServer> server = serverFor(url);
    if (server && server->connectAtStart) connectUrl(url);
  });
}

// A running watchdog is left as it is, so frequent calls do not keep pushing its next pass back.
void SignalingConnectionManager::updateWatchdog(bool anyConnectAtStart) {
  if (anyConnectAtStart && !watchdog_)
    watchdog_ = d_.timers->every(kWatchdogPeriod, [this] { applySettings(); });
  else if (!anyConnectAtStart)
    watchdog_.reset();
}

bool SignalingConnectionManager::adoptSocket(const QString& url, SocketIoClient* socket) {
  if (stopped_ || !isConfiguredSignalingUrl(url) || !socket || !socket->isConnected() || isConnected(url)) return false;
  // A pending reconnect must be cancelled, because connectUrl would replace the adopted socket
  // when the timer fired.
  if (pendingReconnectUrl_ == url) {
    reconnectTimer_.reset();
    pendingReconnectUrl_.reset();
  }
  if (Entry* existing = find(url)) {
    if (existing->socket == socket) {
      existing->socket = nullptr;  // replaced, not disposed: it is the one adopted
      // Clears the earlier bindings, so that bindEvents below does not leave each handler
      // registered twice.
      socket->offAll();
      socket->disconnect(this);
    }
    removeEntry(url, true);
  }
  Entry entry;
  entry.url = url;
  entry.allowUntrustedCertificate = connectionOptions(url).allowUntrustedCertificate;
  entry.stateSinceMs = d_.clock->monotonicMs();
  entry.socket = socket;
  // From here the manager owns the socket, and the caller must not delete it.
  socket->setParent(this);
  entries_.push_back(entry);
  bindEvents(entries_.back());
  // The socket connected before it came here, so no connect event will follow to move the entry
  // out of connecting.
  setState(url, socket, SignalingConnectionState::connected);
  bool anyConnectAtStart = false;
  if (d_.servers)
    for (const SignalingServer& server : d_.servers()) anyConnectAtStart = anyConnectAtStart || server.connectAtStart;
  updateWatchdog(anyConnectAtStart);
  emit changed();
  return true;
}

// Replies only if the query is well formed, names this device, the device is not busy and the
// asker is trusted; otherwise it stays silent. On device "b", a query with targetDeviceIds
// ["a","b"] and requestId 7 is answered with requestId 7 and deviceId "b". The payload is taken by
// value because the caller's arguments are gone after the first co_await.
QCoro::Task<> SignalingConnectionManager::answerAvailability(QPointer<SocketIoClient> socket,
                                                             boost::json::value payload) {
  // This copy outlives the manager, so it can be tested after each co_await before any member is
  // used.
  std::shared_ptr<bool> alive = alive_;
  try {
    const boost::json::object* query = payload.if_object();
    if (!query) co_return;
    const boost::json::value* targets = query->if_contains("targetDeviceIds");
    const boost::json::value* fingerprint = query->if_contains("fingerprint");
    // The request id may be of any JSON type; it is only sent back unchanged.
    const boost::json::value* requestId = query->if_contains("requestId");
    if (!targets || !targets->is_array() || !fingerprint || !fingerprint->is_string() ||
        fingerprint->as_string().empty() || !requestId)
      co_return;
    const boost::json::value requestIdCopy = *requestId;
    const std::string asking(fingerprint->as_string());
    const boost::json::array targetIds = targets->as_array();

    const std::optional<std::string> deviceId = co_await d_.trust.deviceId();
    if (!*alive || !deviceId) co_return;
    const bool targeted = std::any_of(targetIds.begin(), targetIds.end(), [&](const boost::json::value& id) {
      return id.is_string() && id.as_string() == *deviceId;
    });
    if (!targeted) co_return;

    if (d_.sessionBusy && d_.sessionBusy->isBusy()) {
      // With accept handlers present the busy flags are believed and the query gets no reply;
      // without them the flags are reset and the check goes on.
      if (d_.coordinator && d_.coordinator->hasAcceptHandlers()) co_return;
      d_.sessionBusy->clear();
    }
    const bool trusted = co_await d_.trust.isFingerprintTrusted(asking);
    if (!*alive || !trusted) co_return;
    // The socket may have dropped while the answers above were read.
    if (socket && socket->isConnected())
      socket->emitEvent(QStringLiteral("check_availability_response"),
                        {boost::json::object{{"requestId", requestIdCopy}, {"deviceId", *deviceId}}});
  } catch (const std::exception& e) {
    log::info(kLog, std::string("availability query left unanswered: ") + e.what());
  }
}

}  // namespace ostrel

#include "moc_signaling_connection_manager.cpp"
