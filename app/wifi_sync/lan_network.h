#pragma once

// This device on the local network, through the "network_info" and "mdns"
// facilities: the interface to use, its own addresses, whether a host is this
// device, and the mDNS announcement and browse of the Wi-Fi sync screen.
// Platform failures are swallowed: empty sets, none, false.

#include <QCoro/QCoroTask>
#include <QString>
#include <chrono>
#include <memory>
#include <optional>

#include "core/sync/lan_interfaces.h"
#include "platform/api/lan_network.h"

namespace ostrel {

std::optional<LanInterfaceInfo> detectLanInterface(platform::NetworkInfo& network);
LanAddressSet listLocalLanIpv4Addresses(platform::NetworkInfo& network);
// The host name of the computer; "Ostrel" when it cannot be read.
QString defaultLanDeviceName(platform::NetworkInfo& network);
// isLanPeerSelfAddress, or a name lookup of the host gives one of the own
// addresses; a failing lookup is false.
QCoro::Task<bool> isLanPeerSelf(QString host, LanAddressSet ownAddresses);

// Announces this device while the Wi-Fi screen waits for a peer. A null
// facility, or one whose daemon does not answer, announces nothing.
class LanMdnsAdvertiser {
 public:
  explicit LanMdnsAdvertiser(std::shared_ptr<platform::Mdns> mdns);
  ~LanMdnsAdvertiser();
  // Stops a running announcement first; failures are logged
  // ("LanMdnsAdvertiser.start failed: …") and leave nothing running.
  void start(const QString& deviceName);
  void stop();
  bool isRunning() const;

 private:
  std::shared_ptr<platform::Mdns> mdns_;
  std::unique_ptr<platform::MdnsHandle> announcement_;
};

// Finds the first other device announcing the Wi-Fi sync service.
class LanMdnsBrowser {
 public:
  explicit LanMdnsBrowser(std::shared_ptr<platform::Mdns> mdns);
  ~LanMdnsBrowser();
  // The first resolved host that is not this device and was not reported
  // before; none after the limit, on stop() or on failure. Stops browsing.
  QCoro::Task<std::optional<QString>> findPeerIp(LanAddressSet ownAddresses,
                                                 std::chrono::milliseconds limit = std::chrono::seconds(15));
  void stop();

 private:
  struct State;
  std::shared_ptr<platform::Mdns> mdns_;
  std::shared_ptr<State> state_;
};

}  // namespace ostrel
