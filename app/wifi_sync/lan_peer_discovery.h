#pragma once

// The Wi-Fi screen's search for the other device: a probe of the gateway, a
// scan of the /24 subnet for the transfer's port and an mDNS browse, all at
// once; the first other device that answers "hello" wins, or none after the
// limit. Only ever pointed at the interface the screen detected.

#include <QCoro/QCoroTask>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/sync/lan_interfaces.h"
#include "core/sync/wifi_sync_protocol.h"
#include "platform/api/lan_network.h"

namespace ostrel {

class LanMdnsBrowser;
class WifiPeerSession;

struct LanPeerProbeResult {
  QString host;
  WifiHello hello;
};

// Asks each host "hello" in turn (skipping this device); the first answer.
QCoro::Task<std::optional<LanPeerProbeResult>> probeLanPeers(std::vector<std::string> hosts,
                                                             std::function<bool()> aborted, LanAddressSet ownAddresses,
                                                             std::shared_ptr<WifiPeerSession> session,
                                                             quint16 port = kWifiSyncPort);

class SyncPortScanner {
 public:
  struct Options {
    quint16 port = kWifiSyncPort;
    std::chrono::milliseconds gatewayTimeout{800};
    std::chrono::milliseconds subnetTimeout{2000};
  };
  SyncPortScanner(LanInterfaceInfo interface, Options options);
  // The first host with the port open, gateway first, then the subnet at once.
  QCoro::Task<std::optional<QString>> scan();
  void abort();
  bool isAborted() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

class LanPeerDiscovery {
 public:
  struct Options {
    quint16 port = kWifiSyncPort;
    std::chrono::milliseconds limit{15000};
    SyncPortScanner::Options scanner;
  };
  LanPeerDiscovery(std::shared_ptr<platform::NetworkInfo> network, std::shared_ptr<platform::Mdns> mdns,
                   std::shared_ptr<WifiPeerSession> session, Options options);
  LanPeerDiscovery(std::shared_ptr<platform::NetworkInfo> network, std::shared_ptr<platform::Mdns> mdns,
                   std::shared_ptr<WifiPeerSession> session)
      : LanPeerDiscovery(std::move(network), std::move(mdns), std::move(session), Options{}) {}
  ~LanPeerDiscovery();

  QCoro::Task<std::optional<LanPeerProbeResult>> discover(LanInterfaceInfo interface);
  // Idempotent; a running discover still ends at its limit unless a result
  // was already on its way.
  void abort();

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace ostrel
