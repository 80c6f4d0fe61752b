/*
 * Works out how this device appears on the local network, and runs the mDNS announcement and the
 * search for a peer. The two address functions ask for the interface list first and turn to the
 * Wi-Fi address when the list yields nothing usable. A search is one shared object with a promise,
 * a timer and a browse: a resolved peer, the time limit, an error or stop() fills the promise, and
 * just the first of them counts. The awaiting coroutine then takes the timer and browse down.
 */
#include "app/wifi_sync/lan_network.h"

#include <QFuture>
#include <QHostAddress>
#include <QHostInfo>
#include <QPromise>
#include <QTimer>
#include <exception>
#include <stdexcept>
#include <utility>

#include "app/utils/worker_task.h"
#include "core/log.h"

namespace ostrel {
namespace {

constexpr std::string_view kLog = "wifi_sync";

// Blocks until the resolver answers, so isLanPeerSelf() runs it on a worker.
QHostInfo lookUpHost(const QString& host) { return QHostInfo::fromName(host); }

}  // namespace

// An empty list, a list without a suitable entry and an exception all fall through to the Wi-Fi
// address, which counts only when a subnet prefix can be derived from it.
std::optional<LanInterfaceInfo> detectLanInterface(platform::NetworkInfo& network) {
  try {
    std::vector<LanInterfaceCandidate> candidates;
    for (const platform::NetworkAddress& entry : network.interfaceAddresses())
      candidates.push_back({entry.address, entry.interfaceName});
    if (auto best = pickBestLanInterface(candidates)) return best;
  } catch (const std::exception&) {
    // The platform's Wi-Fi address is asked next.
  }
  try {
    const std::optional<std::string> wifi = network.wifiIpv4();
    if (!wifi) return std::nullopt;
    const auto prefix = subnetPrefixForIpv4(*wifi);
    if (!prefix) return std::nullopt;
    return LanInterfaceInfo{*wifi, *prefix, classifyLanInterfaceKind(*wifi)};
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

LanAddressSet listLocalLanIpv4Addresses(platform::NetworkInfo& network) {
  LanAddressSet out;
  try {
    for (const platform::NetworkAddress& entry : network.interfaceAddresses())
      if (isUsableLanIpv4(entry.address)) out.insert(entry.address);
  } catch (const std::exception&) {
    // A half-filled set would pass the test below and skip the Wi-Fi fallback, so it is emptied.
    out.clear();
  }
  if (!out.empty()) return out;
  try {
    const std::optional<std::string> wifi = network.wifiIpv4();
    if (wifi && isUsableLanIpv4(*wifi)) out.insert(*wifi);
  } catch (const std::exception&) {
    // Nothing known: the set stays empty.
  }
  return out;
}

QString defaultLanDeviceName(platform::NetworkInfo& network) {
  try {
    // A name of blanks alone trims to nothing and gives way to the fixed one.
    const QString name = QString::fromStdString(network.hostName()).trimmed();
    if (!name.isEmpty()) return name;
  } catch (const std::exception&) {
    // The fixed name below.
  }
  return QStringLiteral("Ostrel");
}

QCoro::Task<bool> isLanPeerSelf(QString host, LanAddressSet ownAddresses) {
  const QString trimmed = host.trimmed();
  if (isLanPeerSelfAddress(trimmed.toStdString(), ownAddresses)) co_return true;
  if (trimmed.isEmpty()) co_return false;
  // An address literal looks up to itself, which the set already answered.
  if (!QHostAddress(trimmed).isNull()) co_return false;
  auto lookUp = [trimmed] { return lookUpHost(trimmed); };
  const QHostInfo info = co_await runOnWorker(std::move(lookUp));
  if (info.error() != QHostInfo::NoError) co_return false;
  for (const QHostAddress& address : info.addresses())
    if (ownAddresses.contains(address.toString().toStdString())) co_return true;
  co_return false;
}

LanMdnsAdvertiser::LanMdnsAdvertiser(std::shared_ptr<platform::Mdns> mdns) : mdns_(std::move(mdns)) {}

LanMdnsAdvertiser::~LanMdnsAdvertiser() = default;

void LanMdnsAdvertiser::start(const QString& deviceName) {
  stop();
  // Captures nothing, so the failure callback can keep a copy and use it after start() has
  // returned.
  const auto fail = [](const std::string& error) { log::warn(kLog, "LanMdnsAdvertiser.start failed: " + error); };
  if (!mdns_ || !mdns_->available()) return fail("the mDNS daemon does not answer");
  const LanMdnsServiceRecord record = lanMdnsServiceRecord(deviceName.toStdString());
  platform::MdnsServiceInfo service{record.serviceName, record.serviceType, record.port, record.attributes};
  try {
    // On a later failure the handle leaves the member, so isRunning() turns false at once, while
    // the handle itself lives until the event loop has run the timer's callback.
    announcement_ = mdns_->announce(service, [this, fail](std::string error) {
      fail(error);
      // Not destroyed inside its own callback: retired from the event loop.
      std::shared_ptr<platform::MdnsHandle> retired = std::move(announcement_);
      QTimer::singleShot(0, [retired] {});
    });
  } catch (const std::exception& error) {
    announcement_.reset();
    return fail(error.what());
  }
  if (!announcement_) fail("the announcement could not be made");
}

void LanMdnsAdvertiser::stop() { announcement_.reset(); }

bool LanMdnsAdvertiser::isRunning() const { return announcement_ != nullptr; }

// One search: its result slot, time limit and browse.
struct LanMdnsBrowserSearch {
  QPromise<std::optional<QString>> promise;
  bool filled = false;
  std::unique_ptr<QTimer> timer;
  std::unique_ptr<platform::MdnsHandle> browse;

  LanMdnsBrowserSearch() { promise.start(); }
  // Finishes the promise with none if nothing else did, so the future does not end without a
  // result.
  ~LanMdnsBrowserSearch() { fill(std::nullopt); }

  // The first call wins: if the time limit expires just after a host arrived, the second call
  // returns at the flag and the host stands.
  void fill(std::optional<QString> host) {
    if (filled) return;
    filled = true;
    promise.addResult(std::move(host));
    promise.finish();
  }
};

// Shared with the browse callback, so that a search under way does not need the browser object.
// The reported hosts outlast one search: a second findPeerIp() on the same browser skips what the
// first returned.
struct LanMdnsBrowser::State {
  std::set<std::string> reported;
  std::shared_ptr<LanMdnsBrowserSearch> search;
};

LanMdnsBrowser::LanMdnsBrowser(std::shared_ptr<platform::Mdns> mdns)
    : mdns_(std::move(mdns)), state_(std::make_shared<State>()) {}

LanMdnsBrowser::~LanMdnsBrowser() { stop(); }

QCoro::Task<std::optional<QString>> LanMdnsBrowser::findPeerIp(LanAddressSet ownAddresses,
                                                               std::chrono::milliseconds limit) {
  // A search still running ends with none for its caller before the new one takes its place.
  stop();
  auto search = std::make_shared<LanMdnsBrowserSearch>();
  state_->search = search;
  QFuture<std::optional<QString>> future = search->promise.future();
  // A plain pointer, because the search owns the timer whose callback uses it: a shared one there
  // would make the search keep itself alive until the timer is reset.
  LanMdnsBrowserSearch* slot = search.get();
  std::shared_ptr<State> state = state_;
  const auto onResolved = [slot, state, own = std::move(ownAddresses)](const platform::MdnsResolvedService& found) {
    if (slot->filled) return;
    const std::string& host = found.address;
    // Resolved addresses are literals, whose lookup is themselves: the
    // textual self test is the whole test.
    if (host.empty() || state->reported.contains(host) || isLanPeerSelfAddress(host, own)) return;
    // Other address families are passed over without being recorded, and the browse goes on.
    if (QHostAddress(QString::fromStdString(host)).protocol() != QAbstractSocket::IPv4Protocol) return;
    state->reported.insert(host);
    slot->fill(QString::fromStdString(host));
  };
  const auto onFailed = [slot](const std::string& error) {
    log::warn(kLog, "LanMdnsBrowser.findPeerIp failed: " + error);
    slot->fill(std::nullopt);
  };
  try {
    if (!mdns_ || !mdns_->available()) throw std::runtime_error("the mDNS daemon does not answer");
    search->browse = mdns_->browse(std::string(kLanSyncServiceType), onResolved, onFailed);
    if (!search->browse) throw std::runtime_error("the browse could not be started");
    search->timer = std::make_unique<QTimer>();
    search->timer->setSingleShot(true);
    QObject::connect(search->timer.get(), &QTimer::timeout, search->timer.get(), [slot] { slot->fill(std::nullopt); });
    search->timer->start(limit);
  } catch (const std::exception& error) {
    log::warn(kLog, std::string("LanMdnsBrowser.findPeerIp failed: ") + error.what());
    // The promise is filled before the await below, which then yields none at once and runs
    // through the same clean-up as a normal end.
    search->fill(std::nullopt);
  }
  const std::optional<QString> result = co_await future;
  // Only the search is touched from here: the browser may be gone.
  search->timer.reset();
  search->browse.reset();
  co_return result;
}

void LanMdnsBrowser::stop() {
  if (!state_->search) return;
  // Moving the pointer out empties the member, so a second stop() returns early; the local copy
  // keeps the search alive through its teardown.
  const std::shared_ptr<LanMdnsBrowserSearch> search = std::move(state_->search);
  search->fill(std::nullopt);
  search->timer.reset();
  search->browse.reset();
}

}  // namespace ostrel
