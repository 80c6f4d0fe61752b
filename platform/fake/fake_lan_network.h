#pragma once

// Test doubles of the "network_info" and "mdns" facilities: fixed addresses,
// and an in-memory mDNS that several fakes share, one per simulated device.
// Callbacks are queued on the event loop like the real ones.

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/api/lan_network.h"

namespace ostrel::platform {

class FakeNetworkInfo : public NetworkInfo {
 public:
  std::vector<NetworkAddress> addresses;
  std::optional<std::string> wifi;
  std::string host = "test-host";

  std::vector<NetworkAddress> interfaceAddresses() override { return addresses; }
  std::optional<std::string> wifiIpv4() override { return wifi; }
  std::string hostName() override { return host; }
};

// The announcements every FakeMdns of one registry sees.
class FakeMdnsRegistry {
 public:
  struct Entry {
    MdnsServiceInfo service;
    std::string address;  // what a browse resolves it to
  };
  struct Browser;

  // The services announced now, in announcement order.
  std::vector<Entry> announced() const;

  // Internal to the fakes.
  int add(Entry entry);
  void remove(int id);
  int addBrowser(std::shared_ptr<Browser> browser);
  void removeBrowser(int id);

 private:
  int nextId_ = 1;
  std::map<int, Entry> entries_;
  std::map<int, std::shared_ptr<Browser>> browsers_;
};

class FakeMdns : public Mdns {
 public:
  // address: what other devices' browses resolve this device's services to.
  FakeMdns(std::shared_ptr<FakeMdnsRegistry> registry, std::string address);

  bool isAvailable = true;       // false: no daemon (announce and browse give none)
  std::string failAnnounceWith;  // not empty: each announcement fails with it
  std::string failBrowseWith;    // not empty: each browse fails with it
  int announceCalls = 0;
  int browseCalls = 0;

  bool available() override { return isAvailable; }
  std::unique_ptr<MdnsHandle> announce(const MdnsServiceInfo& service,
                                       std::function<void(std::string error)> onFailed) override;
  std::unique_ptr<MdnsHandle> browse(const std::string& type, std::function<void(MdnsResolvedService)> onResolved,
                                     std::function<void(std::string error)> onFailed) override;

  // Services of this fake still announced / browses still running.
  int liveAnnouncements() const { return *liveAnnouncements_; }
  int liveBrowses() const { return *liveBrowses_; }

 private:
  std::shared_ptr<FakeMdnsRegistry> registry_;
  std::string address_;
  std::shared_ptr<int> liveAnnouncements_ = std::make_shared<int>(0);
  std::shared_ptr<int> liveBrowses_ = std::make_shared<int>(0);
};

}  // namespace ostrel::platform
