#pragma once

// The "network_info" and "mdns" facilities of local-network sync: the
// interfaces' addresses and the host name, and mDNS/DNS-SD announcing and
// browsing. Every callback arrives on the thread that made the object (the UI
// thread), never after the returned handle is destroyed.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace ostrel::platform {

struct NetworkAddress {
  std::string address;  // IPv4 or IPv6 text
  std::string interfaceName;
};

class NetworkInfo {
 public:
  virtual ~NetworkInfo() = default;
  // Every address of every interface that is up; empty on failure.
  virtual std::vector<NetworkAddress> interfaceAddresses() = 0;
  // The IPv4 address of the Wi-Fi interface when the platform tells one.
  virtual std::optional<std::string> wifiIpv4() = 0;
  // The computer's host name; empty when it cannot be read.
  virtual std::string hostName() = 0;
};

struct MdnsServiceInfo {
  std::string name;
  std::string type;  // "_ostrel-sync._tcp"
  std::uint16_t port = 0;
  std::vector<std::pair<std::string, std::string>> attributes;
};

struct MdnsResolvedService {
  std::string name;
  std::string address;  // IPv4 text
  std::uint16_t port = 0;
};

// Held while the service is announced or browsed; destroying it withdraws
// the announcement or stops the browse.
class MdnsHandle {
 public:
  virtual ~MdnsHandle() = default;
};

class Mdns {
 public:
  virtual ~Mdns() = default;
  // False once no mDNS daemon answered (the screens then say so). Never
  // waits: until a daemon's first answer is in it is true, and the first call
  // starts connecting.
  virtual bool available() = 0;
  // Calls `settled` on this thread once available() reflects a daemon's
  // answer: at once when it already does; never after this object is gone.
  virtual void whenSettled(std::function<void()> settled) { settled(); }
  // onFailed gets a diagnostic (never a secret) when the announcement cannot
  // be made or is lost, also when no daemon answers it; none when it cannot
  // even start.
  virtual std::unique_ptr<MdnsHandle> announce(const MdnsServiceInfo& service,
                                               std::function<void(std::string error)> onFailed) = 0;
  // Every service of the type that resolves, as it resolves.
  virtual std::unique_ptr<MdnsHandle> browse(const std::string& type,
                                             std::function<void(MdnsResolvedService)> onResolved,
                                             std::function<void(std::string error)> onFailed) = 0;
};

}  // namespace ostrel::platform
