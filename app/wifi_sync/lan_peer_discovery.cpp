#include "app/wifi_sync/lan_peer_discovery.h"

#include <QTcpSocket>
#include <QTimer>
#include <utility>

#include "app/ui/navigation/pending_result.h"

namespace ostrel {

namespace {

QString qtext(const std::string& text) { return QString::fromStdString(text); }

QCoro::Task<bool> isPortOpen(QString host, quint16 port, std::chrono::milliseconds timeout) {
  QTcpSocket socket;
  QTimer limit;
  limit.setSingleShot(true);
  PendingResult done;
  QObject::connect(&socket, &QTcpSocket::connected, &socket, [done]() mutable { done.complete(true); });
  QObject::connect(&socket, &QTcpSocket::errorOccurred, &socket, [done]() mutable { done.complete(false); });
  QObject::connect(&limit, &QTimer::timeout, &limit, [done]() mutable { done.complete(false); });
  limit.start(timeout);
  socket.connectToHost(host, port);
  const std::optional<bool> open = resultAs<bool>(co_await done);
  socket.disconnect();
  socket.abort();
  co_return open.value_or(false);
}

}  // namespace

// ---- SyncPortScanner ----

struct SyncPortScanner::State {
  LanInterfaceInfo interface;
  Options options;
  bool aborted = false;
};

SyncPortScanner::SyncPortScanner(LanInterfaceInfo interface, Options options)
    : state_(std::make_shared<State>(State{std::move(interface), options})) {}

void SyncPortScanner::abort() { state_->aborted = true; }

bool SyncPortScanner::isAborted() const { return state_->aborted; }

namespace {

// Every host at once; the first open port fills the slot, the last probe to
// fail fills it with none.
QCoro::Task<std::optional<QString>> findFirstOpenHostOnSubnet(std::vector<std::string> hosts, quint16 port,
                                                              std::chrono::milliseconds timeout,
                                                              std::function<bool()> aborted) {
  if (hosts.empty()) co_return std::nullopt;
  struct Slot {
    PendingResult filled;
    std::optional<QString> host;
    std::size_t pending = 0;
    std::vector<std::unique_ptr<QTcpSocket>> sockets;
    void fill(std::optional<QString> value) {
      if (filled.isCompleted()) return;
      host = std::move(value);
      filled.complete(std::nullopt);
    }
  };
  auto slot = std::make_shared<Slot>();
  slot->pending = hosts.size();
  QTimer limit;
  limit.setSingleShot(true);
  QObject::connect(&limit, &QTimer::timeout, [slot] { slot->fill(std::nullopt); });
  for (const std::string& host : hosts) {
    if (aborted()) {
      slot->fill(std::nullopt);
      break;
    }
    auto socket = std::make_unique<QTcpSocket>();
    QTcpSocket* raw = socket.get();
    const QString name = qtext(host);
    QObject::connect(raw, &QTcpSocket::connected, raw, [slot, raw, name, aborted] {
      raw->setProperty("counted", true);
      raw->abort();
      if (!aborted()) slot->fill(name);
      if (--slot->pending == 0) slot->fill(std::nullopt);
    });
    QObject::connect(raw, &QTcpSocket::errorOccurred, raw, [slot, raw] {
      // abort() after a connection reports an error too; count each probe once.
      if (raw->property("counted").toBool()) return;
      raw->setProperty("counted", true);
      if (--slot->pending == 0) slot->fill(std::nullopt);
    });
    raw->connectToHost(name, port);
    slot->sockets.push_back(std::move(socket));
  }
  // Probes still in flight at the limit count as closed.
  limit.start(timeout);
  co_await slot->filled;
  for (const auto& socket : slot->sockets) {
    socket->disconnect();
    socket->abort();
  }
  co_return slot->host;
}

}  // namespace

QCoro::Task<std::optional<QString>> SyncPortScanner::scan() {
  const std::shared_ptr<State> state = state_;
  for (const std::string& host : buildLanProbeOrder(state->interface)) {
    if (state->aborted) co_return std::nullopt;
    QString name = qtext(host);
    if (co_await isPortOpen(name, state->options.port, state->options.gatewayTimeout)) co_return name;
  }
  if (state->aborted) co_return std::nullopt;
  // Arguments as locals: g++ 12 destroys temporaries of a co_await expression twice.
  std::vector<std::string> hosts = buildSubnetProbeHosts(state->interface);
  std::function<bool()> aborted = [state] { return state->aborted; };
  std::optional<QString> host = co_await findFirstOpenHostOnSubnet(std::move(hosts), state->options.port,
                                                                   state->options.subnetTimeout, std::move(aborted));
  if (state->aborted) co_return std::nullopt;
  co_return host;
}

}  // namespace ostrel
