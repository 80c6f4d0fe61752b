#pragma once

// The "network_info" facility: interface addresses from QNetworkInterface,
// the Wi-Fi address from the interface the kernel marks as wireless, and the
// machine's host name.

#include <filesystem>

#include "platform/api/lan_network.h"

namespace ostrel::platform {

class QtNetworkInfo : public NetworkInfo {
 public:
  // sysClassNet: where the kernel lists the interfaces (a test's copy).
  explicit QtNetworkInfo(std::filesystem::path sysClassNet = "/sys/class/net");

  std::vector<NetworkAddress> interfaceAddresses() override;
  std::optional<std::string> wifiIpv4() override;
  std::string hostName() override;

 private:
  std::filesystem::path sysClassNet_;
};

}  // namespace ostrel::platform
