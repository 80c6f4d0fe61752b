/*
 * Looks for the other device in three ways at the same time and returns the first one that answers
 * a hello. discover() makes a Search shared by the gateway probe, the port scan and the mDNS
 * browse, then waits on its one-shot slot. A way that gets a hello from a peer hands it to
 * complete(), which drops this device and otherwise fills the slot; a way that finds nothing just
 * ends. The time limit fills the slot too. Afterwards the search is aborted, so that the ways left
 * over stop at their next check.
 */
#include "app/wifi_sync/lan_peer_discovery.h"

#include <QTcpSocket>
#include <QTimer>
#include <utility>

#include "app/ui/navigation/pending_result.h"
#include "app/wifi_sync/lan_network.h"
#include "app/wifi_sync/sync_client.h"
#include "app/wifi_sync/wifi_peer_session.h"
#include "core/errors.h"
#include "core/log.h"

namespace ostrel {

namespace {

constexpr std::string_view kDiscoveryLogCategory = "wifi";

// Tries one TCP connection and reports whichever comes first: connected, an error or the timeout.
// The callbacks hold copies of the pending result that the coroutine awaits.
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
  // The callbacks are cut off before abort(), so closing the socket reports nothing more.
  socket.disconnect();
  socket.abort();
  co_return open.value_or(false);
}

// The peer at the host, when its hello answers and it is not this device.
QCoro::Task<std::optional<LanPeerProbeResult>> askHello(QString host, std::shared_ptr<WifiPeerSession> session,
                                                        quint16 port, std::string failureLog) {
  // hello() throws when there is no valid answer; turning the error into none lets the caller go
  // on to the next host.
  try {
    SyncClient client(host, session, port);
    WifiHello hello = co_await client.hello();
    // The device id catches this device even when it answers under an address missing from the own
    // set.
    if (hello.deviceId == session->ownHello().deviceId) co_return std::nullopt;
    co_return LanPeerProbeResult{host, std::move(hello)};
  } catch (const Error& error) {
    log::warn(kDiscoveryLogCategory, failureLog + error.what());
  }
  co_return std::nullopt;
}

}  // namespace

// Hosts are asked one after another with the abort question put before each, so an abort takes
// effect once the hello under way has ended. An empty own set skips the address tests and leaves
// recognising this device to askHello().
QCoro::Task<std::optional<LanPeerProbeResult>> probeLanPeers(std::vector<std::string> hosts,
                                                             std::function<bool()> aborted, LanAddressSet ownAddresses,
                                                             std::shared_ptr<WifiPeerSession> session, quint16 port) {
  for (const std::string& host : hosts) {
    if (aborted && aborted()) co_return std::nullopt;
    if (!ownAddresses.empty()) {
      if (isLanPeerSelfAddress(host, ownAddresses)) continue;
      QString name = QString::fromStdString(host);
      if (co_await isLanPeerSelf(std::move(name), ownAddresses)) continue;
    }
    QString name = QString::fromStdString(host);
    std::string failureLog = "probeLanPeers failed for " + host + ":" + std::to_string(port) + ": ";
    std::optional<LanPeerProbeResult> result = co_await askHello(std::move(name), session, port, std::move(failureLog));
    if (result) co_return result;
  }
  co_return std::nullopt;
}

// ---- SyncPortScanner ----

struct SyncPortScanner::State {
  LanInterfaceInfo interface;
  Options options;
  // Lives in the shared state, where a scan under way reads it, so abort() reaches that scan.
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
      // Stored before the completion that lets the waiting coroutine read it.
      host = std::move(value);
      filled.complete(std::nullopt);
    }
  };
  auto slot = std::make_shared<Slot>();
  // Set to the full number before the first connect, so early failures cannot bring it to zero
  // while other probes are still being started. With 3 hosts that all refuse, it goes 3, 2, 1, 0
  // and the last one fills the slot with none.
  slot->pending = hosts.size();
  QTimer limit;
  limit.setSingleShot(true);
  QObject::connect(&limit, &QTimer::timeout, [slot] { slot->fill(std::nullopt); });
  for (const std::string& host : hosts) {
    if (aborted()) {
      // The await below then passes at once, and the sockets opened so far are still taken down.
      slot->fill(std::nullopt);
      break;
    }
    auto socket = std::make_unique<QTcpSocket>();
    QTcpSocket* raw = socket.get();
    const QString name = QString::fromStdString(host);
    QObject::connect(raw, &QTcpSocket::connected, raw, [slot, raw, name, aborted] {
      raw->setProperty("counted", true);
      raw->abort();
      // The name goes in before the count drops: if the last outstanding probe is the one that
      // connects, the count reaches 0 and the none that follows finds the slot already filled.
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
  // The callbacks hold the slot and the slot holds the sockets. Disconnecting releases the
  // callbacks, which breaks that circle and also keeps abort() from reporting.
  for (const auto& socket : slot->sockets) {
    socket->disconnect();
    socket->abort();
  }
  co_return slot->host;
}

}  // namespace

// Gateway candidates are tried one by one before the subnet, so at the default 800 ms two silent
// ones delay the subnet probes by about 1.6 s. The local copy of the state lets a scan finish
// after the scanner object is gone.
QCoro::Task<std::optional<QString>> SyncPortScanner::scan() {
  const std::shared_ptr<State> state = state_;
  for (const std::string& host : buildLanProbeOrder(state->interface)) {
    if (state->aborted) co_return std::nullopt;
    QString name = QString::fromStdString(host);
    if (co_await isPortOpen(name, state->options.port, state->options.gatewayTimeout)) co_return name;
  }
  if (state->aborted) co_return std::nullopt;
  // Arguments as locals: g++ 12 destroys temporaries of a co_await expression twice.
  std::vector<std::string> hosts = buildSubnetProbeHosts(state->interface);
  std::function<bool()> aborted = [state] { return state->aborted; };
  std::optional<QString> host = co_await findFirstOpenHostOnSubnet(std::move(hosts), state->options.port,
                                                                   state->options.subnetTimeout, std::move(aborted));
  // An abort during the subnet probes discards even a host that was found.
  if (state->aborted) co_return std::nullopt;
  co_return host;
}

// ---- LanPeerDiscovery ----

namespace {

// One search: its flag, its ways and its one-shot slot.
struct Search {
  std::shared_ptr<WifiPeerSession> session;
  quint16 port = kWifiSyncPort;
  LanAddressSet own;
  bool aborted = false;
  std::shared_ptr<SyncPortScanner> scanner;
  std::shared_ptr<LanMdnsBrowser> browser;
  PendingResult filled;
  std::optional<LanPeerProbeResult> result;

  // Leaves the slot unfilled. The flag stops the gateway probe between hosts, the scanner ends at
  // its own checks, and the browser's search returns none.
  void abort() {
    aborted = true;
    if (scanner) scanner->abort();
    if (browser) browser->stop();
  }
};

}  // namespace

namespace {

// The completion step: none fills the slot; this device is dropped; a peer
// fills it unless it is filled already.
QCoro::Task<> complete(std::shared_ptr<Search> search, std::optional<LanPeerProbeResult> result) {
  if (search->filled.isCompleted()) co_return;
  if (!result) {
    search->filled.complete(std::nullopt);
    co_return;
  }
  if (co_await isLanPeerSelf(result->host, search->own)) {
    log::info(kDiscoveryLogCategory, "LanPeerDiscovery ignoring self peer " + result->host.toStdString());
    co_return;
  }
  // Asked again because the self test may have suspended for a name lookup, and another way can
  // have filled the slot meanwhile.
  if (search->filled.isCompleted()) co_return;
  // The result must be in place first, since completing the slot lets discover() go on to read it.
  search->result = std::move(result);
  search->filled.complete(std::nullopt);
}

// A host another way found: asked hello unless the search is over or it is this device.
QCoro::Task<> takeHost(std::shared_ptr<Search> search, QString host, std::string failureLog) {
  if (search->aborted || search->filled.isCompleted()) co_return;
  if (co_await isLanPeerSelf(host, search->own)) co_return;
  std::optional<LanPeerProbeResult> result = co_await askHello(host, search->session, search->port, failureLog);
  if (result && !search->filled.isCompleted()) co_await complete(search, std::move(result));
}

QCoro::Task<> gatewayProbe(std::shared_ptr<Search> search, LanInterfaceInfo interface) {
  std::vector<std::string> hosts = buildLanProbeOrder(interface);
  std::function<bool()> aborted = [search] { return search->aborted; };
  std::optional<LanPeerProbeResult> result =
      co_await probeLanPeers(std::move(hosts), std::move(aborted), search->own, search->session, search->port);
  // A miss is not handed on: complete() would take none as the end of the whole search, while the
  // other ways may still succeed.
  if (result) co_await complete(search, std::move(result));
}

QCoro::Task<> portScan(std::shared_ptr<Search> search) {
  const std::shared_ptr<SyncPortScanner> scanner = search->scanner;
  const std::optional<QString> host = co_await scanner->scan();
  // An open port does not tell who is listening, so the host counts only after its hello.
  if (host) co_await takeHost(search, *host, std::string("LanPeerDiscovery scan hello failed: "));
}

QCoro::Task<> mdnsSearch(std::shared_ptr<Search> search, std::chrono::milliseconds limit) {
  const std::shared_ptr<LanMdnsBrowser> browser = search->browser;
  const std::optional<QString> host = co_await browser->findPeerIp(search->own, limit);
  if (host) co_await takeHost(search, *host, "LanPeerDiscovery mDNS hello failed: ");
}

}  // namespace

struct LanPeerDiscovery::State {
  std::shared_ptr<platform::NetworkInfo> network;
  std::shared_ptr<platform::Mdns> mdns;
  std::shared_ptr<WifiPeerSession> session;
  Options options;
  // The latest search, kept after it has ended; aborting it again then has no further effect.
  std::shared_ptr<Search> current;
};

LanPeerDiscovery::LanPeerDiscovery(std::shared_ptr<platform::NetworkInfo> network, std::shared_ptr<platform::Mdns> mdns,
                                   std::shared_ptr<WifiPeerSession> session, Options options)
    : state_(std::make_shared<State>(State{std::move(network), std::move(mdns), std::move(session), options, {}})) {}

// A running discover() holds the state and its search itself, so it can go on without this object
// and ends at its limit at the latest.
LanPeerDiscovery::~LanPeerDiscovery() { abort(); }

void LanPeerDiscovery::abort() {
  if (state_->current) state_->current->abort();
}

QCoro::Task<std::optional<LanPeerProbeResult>> LanPeerDiscovery::discover(LanInterfaceInfo interface) {
  const std::shared_ptr<State> state = state_;
  // The earlier search is told to stop, but its own caller still waits for that search's slot or
  // limit.
  if (state->current) state->current->abort();
  auto search = std::make_shared<Search>();
  state->current = search;
  search->session = state->session;
  search->port = state->options.port;
  search->own = state->network ? listLocalLanIpv4Addresses(*state->network) : LanAddressSet{};
  // Keeps the set from being empty even without a network facility, so probeLanPeers() makes its
  // address tests.
  search->own.insert(interface.address);
  SyncPortScanner::Options scannerOptions = state->options.scanner;
  // Replaces the port in the scanner options, so the scan looks for the same port the hello goes
  // to.
  scannerOptions.port = state->options.port;
  search->scanner = std::make_shared<SyncPortScanner>(interface, scannerOptions);
  // A new browser has no reported hosts, so a peer found by an earlier search can be found again.
  // With a null mDNS facility its search just ends with none.
  search->browser = std::make_shared<LanMdnsBrowser>(state->mdns);

  // The three ways at once; none waits for another.
  gatewayProbe(search, interface);
  // The tasks are not awaited; each coroutine runs on by itself and keeps the search alive through
  // its own parameter.
  portScan(search);
  mdnsSearch(search, state->options.limit);
  QTimer limit;
  limit.setSingleShot(true);
  QObject::connect(&limit, &QTimer::timeout, [search] { search->filled.complete(std::nullopt); });
  limit.start(state->options.limit);

  co_await search->filled;
  // Stops the ways still running, whatever filled the slot; a peer that arrives late finds the
  // slot completed and is dropped.
  search->abort();
  co_return search->result;
}

}  // namespace ostrel
