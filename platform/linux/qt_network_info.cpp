/*
 * Reads the machine's addresses and host name through Qt, and tells wireless interfaces apart by
 * the kernel's sysfs tree. Both address queries walk a freshly fetched interface list and skip
 * interfaces that are down, so a later call sees changes. The only state is the sysfs folder set
 * at construction, which the Wi-Fi query alone uses.
 */
#include "platform/linux/qt_network_info.h"

#include <QHostAddress>
#include <QNetworkInterface>
#include <QSysInfo>
#include <system_error>

namespace ostrel::platform {
namespace {

bool isUp(const QNetworkInterface& interface) {
  return interface.isValid() && interface.flags().testFlag(QNetworkInterface::IsUp);
}

}  // namespace

QtNetworkInfo::QtNetworkInfo(std::filesystem::path sysClassNet) : sysClassNet_(std::move(sysClassNet)) {}

std::vector<NetworkAddress> QtNetworkInfo::interfaceAddresses() {
  std::vector<NetworkAddress> out;
  for (const QNetworkInterface& interface : QNetworkInterface::allInterfaces()) {
    if (!isUp(interface)) continue;
    const std::string name = interface.name().toStdString();
    for (const QNetworkAddressEntry& entry : interface.addressEntries()) {
      const QHostAddress ip = entry.ip();
      if (ip.isNull()) continue;
      // An interface with both IPv4 and IPv6 addresses gives several entries under the same name.
      out.push_back({ip.toString().toStdString(), name});
    }
  }
  return out;
}

// Wireless interfaces carry a "wireless" folder under their sysfs node
// (cfg80211 drivers also a "phy80211" link).
std::optional<std::string> QtNetworkInfo::wifiIpv4() {
  for (const QNetworkInterface& interface : QNetworkInterface::allInterfaces()) {
    if (!isUp(interface)) continue;
    const std::filesystem::path node = sysClassNet_ / interface.name().toStdString();
    std::error_code ec;
    // The error code overload keeps a node that cannot be examined from throwing; it then counts
    // as not wireless.
    if (!std::filesystem::exists(node / "wireless", ec) && !std::filesystem::exists(node / "phy80211", ec)) continue;
    for (const QNetworkAddressEntry& entry : interface.addressEntries()) {
      if (entry.ip().protocol() == QAbstractSocket::IPv4Protocol) return entry.ip().toString().toStdString();
    }
  }
  return std::nullopt;
}

std::string QtNetworkInfo::hostName() { return QSysInfo::machineHostName().toStdString(); }

}  // namespace ostrel::platform
