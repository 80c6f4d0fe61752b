/*
 * Checks how a device picks its address on the local network and which hosts it then probes, using
 * written-out addresses and interface names so that no real network is needed. Addresses are first
 * tested for being usable, then each interface is classed by address and name, and the best
 * candidate is chosen with its subnet prefix. The probe lists are built from that result. Other
 * tests cover recognising the device's own address and the record under which it announces itself.
 * Each function is driven by a table of cases.
 */
#include "core/sync/lan_interfaces.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace ostrel {
namespace {

TEST(LanInterfacesTest, UsableAddressesAndTheirPrefixes) {
  struct Case {
    std::string address;
    bool usable;
  };
  // An address needs exactly four parts of one to three digits, each at most 255, with no sign or
  // blank. So 001 is read as 1 while 0020 is refused for its length. Loopback, a leading 0 and the
  // 169.254 range are refused, and 169.253 shows that both parts of that range are compared.
  for (const Case& c : std::vector<Case>{
           {"10.0.0.5", true},
           {"192.168.1.20", true},
           {"192.168.001.020", true},  // leading zeros still read as numbers
           {"255.255.255.255", true},
           {"224.0.0.251", true},  // multicast is not refused here
           {"127.0.0.1", false},
           {"127.8.8.8", false},
           {"0.1.2.3", false},
           {"169.254.3.4", false},
           {"169.253.3.4", true},
           {"192.168.1", false},
           {"192.168.1.x", false},
           {"192.168.1.300", false},
           {"192.168.1.20.4", false},
           {"192.168..20", false},
           {"192.168.1.", false},
           {".168.1.20", false},
           {"192.168.1.-1", false},
           {"192.168.1.+1", false},
           {"192.168.1.0020", false},
           {" 192.168.1.20", false},
           {"", false},
           {"fe80::1", false},
           {"::ffff:192.168.1.20", false},
       }) {
    EXPECT_EQ(isUsableLanIpv4(c.address), c.usable) << c.address;
    // A prefix exists exactly for the usable addresses, so callers can rely on either function
    // giving the same answer.
    EXPECT_EQ(subnetPrefixForIpv4(c.address).has_value(), c.usable) << c.address;
  }
  EXPECT_EQ(subnetPrefixForIpv4("192.168.1.20"), "192.168.1");
  EXPECT_EQ(subnetPrefixForIpv4("2001:db8::1"), std::nullopt);
}

TEST(LanInterfacesTest, ClassifiesLinuxInterfaceNames) {
  using K = LanInterfaceKind;
  struct Case {
    std::string name;
    std::string address;
    K kind;
  };
  for (const Case& c : std::vector<Case>{
           // Wired: eth* and the predictable en* names, en1 included.
           {"en0", "192.168.1.20", K::ethernet},
           {"en1", "192.168.1.20", K::ethernet},
           {"eth0", "192.168.1.20", K::ethernet},
           {"enp3s0", "10.0.0.5", K::ethernet},
           {"eno1", "10.0.0.5", K::ethernet},
           {"ens33", "10.0.0.5", K::ethernet},
           {"enx00e04c680001", "10.0.0.5", K::ethernet},
           {"ENP3S0", "10.0.0.5", K::ethernet},
           {"usb-ethernet", "10.0.0.5", K::ethernet},
           // Wi-Fi clients.
           {"wlan0", "192.168.1.20", K::wifiClient},
           {"wlp2s0", "192.168.1.20", K::wifiClient},
           {"ap1", "10.0.0.2", K::wifiClient},
           {"mywifi", "10.0.0.2", K::wifiClient},
           // A hotspot range decides over a wired-looking name.
           {"wlan0", "192.168.43.1", K::wifiHotspot},
           {"wlp2s0", "172.20.10.1", K::wifiHotspot},
           {"en0", "192.168.43.7", K::wifiClient},
           {"eth0", "192.168.47.1", K::wifiHotspot},
           {"", "192.168.73.1", K::wifiHotspot},
           {"", "192.168.73.2", K::wifiClient},
           // Virtual links and unnamed ones are unknown: tap0 is no access point.
           {"docker0", "172.17.0.1", K::unknown},
           {"veth1a2b", "10.77.0.1", K::unknown},
           {"tap0", "10.8.0.2", K::unknown},
           {"tun0", "10.8.0.2", K::unknown},
           {"virbr0", "192.168.122.1", K::unknown},
           {"", "192.168.1.20", K::unknown},
           // No usable address, whatever the name.
           {"en0", "169.254.1.1", K::unknown},
           {"wlan0", "169.254.1.1", K::unknown},
           {"eth0", "127.0.0.1", K::unknown},
           {"wlan0", "fe80::1", K::unknown},
       }) {
    EXPECT_EQ(classifyLanInterfaceKind(c.address, c.name), c.kind) << c.name << " " << c.address;
  }
}

TEST(LanInterfacesTest, PicksTheBestKindAndTheFirstOfARank) {
  using K = LanInterfaceKind;
  struct Case {
    std::string what;
    std::vector<LanInterfaceCandidate> candidates;
    std::optional<std::string> address;
    // Defaults to unknown so that rows expecting no interface can leave it out.
    K kind = K::unknown;
  };
  for (const Case& c : std::vector<Case>{
           {"nothing listed", {}, std::nullopt},
           {"only unusable", {{"127.0.0.1", "lo"}, {"fe80::1", "wlp2s0"}, {"169.254.9.9", "eth0"}}, std::nullopt},
           {"wired over Wi-Fi", {{"192.168.1.30", "wlp2s0"}, {"192.168.1.20", "enp3s0"}}, "192.168.1.20", K::ethernet},
           {"Wi-Fi over a bridge",
            {{"172.17.0.1", "docker0"}, {"192.168.1.30", "wlp2s0"}},
            "192.168.1.30",
            K::wifiClient},
           {"client over own hotspot", {{"192.168.43.1", "wlan1"}, {"10.0.0.4", "wlan0"}}, "10.0.0.4", K::wifiClient},
           {"first of the same kind", {{"10.0.0.4", "wlan0"}, {"10.0.0.9", "wlan1"}}, "10.0.0.4", K::wifiClient},
           {"unknown kind still chosen", {{"::1", "lo"}, {"10.77.0.1", "veth-a"}}, "10.77.0.1", K::unknown},
           {"unusable never chosen",
            {{"169.254.1.1", "eth0"}, {"127.0.0.1", "enp3s0"}, {"10.0.0.2", "tun0"}},
            "10.0.0.2",
            K::unknown},
       }) {
    const auto info = pickBestLanInterface(c.candidates);
    // Ends the test on a mismatch, so below this line the expected address is present whenever a
    // result is, and it can be dereferenced.
    ASSERT_EQ(info.has_value(), c.address.has_value()) << c.what;
    if (!info) continue;
    EXPECT_EQ(info->address, *c.address) << c.what;
    EXPECT_EQ(info->subnetPrefix, c.address->substr(0, c.address->rfind('.'))) << c.what;
    EXPECT_EQ(info->kind, c.kind) << c.what;
  }
}

TEST(LanInterfacesTest, SelfAddressesIncludeLoopbackNames) {
  const LanAddressSet own = {"192.168.1.20", "10.0.0.5"};
  struct Case {
    std::string host;
    bool self;
  };
  // Blanks around the host and letter case are ignored, and all of 127.x.x.x counts as this
  // device. The last two rows guard against loose matching, since localhost must be the whole name
  // and 127 the whole first part.
  for (const Case& c : std::vector<Case>{
           {"192.168.1.20", true},
           {"  10.0.0.5 ", true},
           {"LOCALHOST", true},
           {"localhost", true},
           {"127.8.8.8", true},
           {"", false},
           {"   ", false},
           {"192.168.1.21", false},
           {"localhost.example", false},
           {"1127.0.0.1", false},
       }) {
    EXPECT_EQ(isLanPeerSelfAddress(c.host, own), c.self) << c.host;
  }
  // Loopback is recognised even when no own address is known.
  EXPECT_TRUE(isLanPeerSelfAddress("127.0.0.1", {}));
}

TEST(LanInterfacesTest, ProbeOrderIsTheGatewayUnlessThatIsThisDevice) {
  using K = LanInterfaceKind;
  struct Case {
    LanInterfaceInfo info;
    std::vector<std::string> hosts;
  };
  // The only host tried is .1 of the subnet. When this device holds that address itself, or has no
  // valid one, the list is empty and not a probe of itself.
  for (const Case& c : std::vector<Case>{
           {{"192.168.1.20", "192.168.1", K::wifiClient}, {"192.168.1.1"}},
           {{"192.168.1.20", "192.168.1", K::ethernet}, {"192.168.1.1"}},
           {{"192.168.1.1", "192.168.1", K::wifiClient}, {}},
           {{"192.168.43.1", "192.168.43", K::wifiHotspot}, {}},
           {{"not-an-address", "", K::unknown}, {}},
       }) {
    EXPECT_EQ(buildLanProbeOrder(c.info), c.hosts) << c.info.address;
  }
  // The extra parentheses keep the commas inside the braces from being read as separate macro
  // arguments.
  EXPECT_EQ((LanInterfaceInfo{"10.0.0.5", "10.0.0", K::unknown}.gatewayCandidates()),
            std::vector<std::string>{"10.0.0.1"});
  EXPECT_TRUE((LanInterfaceInfo{"10.0.0", "10.0", K::unknown}.gatewayCandidates().empty()));
}

TEST(LanInterfacesTest, SubnetHostsLeaveOutOnlyThisDevice) {
  const auto hosts = buildSubnetProbeHosts({"192.168.1.20", "192.168.1", LanInterfaceKind::wifiClient});
  // Hosts .1 to .254 make 254, less this device. The list has no gap, so .19 sits at index 18 and
  // .21 directly after it at index 19.
  ASSERT_EQ(hosts.size(), 253u);
  EXPECT_EQ(hosts.front(), "192.168.1.1");
  EXPECT_EQ(hosts[18], "192.168.1.19");
  EXPECT_EQ(hosts[19], "192.168.1.21");
  EXPECT_EQ(hosts.back(), "192.168.1.254");
  EXPECT_EQ(std::count(hosts.begin(), hosts.end(), "192.168.1.20"), 0);

  // The gateway itself scans every other host; .255 (broadcast) and .0 never.
  const auto fromGateway = buildSubnetProbeHosts({"10.0.0.1", "10.0.0", LanInterfaceKind::ethernet});
  ASSERT_EQ(fromGateway.size(), 253u);
  EXPECT_EQ(fromGateway.front(), "10.0.0.2");
  // An own address of .255 lies outside the scanned range, so nothing is taken out and all 254
  // remain.
  EXPECT_EQ(buildSubnetProbeHosts({"10.0.0.255", "10.0.0", LanInterfaceKind::ethernet}).size(), 254u);
  EXPECT_TRUE(buildSubnetProbeHosts({"", "", LanInterfaceKind::unknown}).empty());
}

TEST(LanInterfacesTest, ServiceRecordNamesTheDeviceWithoutBlanks) {
  // Each blank in the service name becomes a hyphen, while the device attribute keeps the name as
  // given. The port appears twice, as a number and as text among the attributes, and the two have
  // to agree.
  const LanMdnsServiceRecord record = lanMdnsServiceRecord("Office Mac mini");
  EXPECT_EQ(record.serviceName, "Ostrel-Office-Mac-mini");
  EXPECT_EQ(record.serviceType, "_ostrel-sync._tcp");
  EXPECT_EQ(record.port, 45789);
  EXPECT_EQ(record.attributes,
            (std::vector<std::pair<std::string, std::string>>{{"device", "Office Mac mini"}, {"port", "45789"}}));
  // Blanks are replaced one for one and not merged, so a tab gives one hyphen and two spaces give
  // two. An empty name leaves the bare prefix.
  EXPECT_EQ(lanMdnsServiceRecord("a\tb  c").serviceName, "Ostrel-a-b--c");
  EXPECT_EQ(lanMdnsServiceRecord("").serviceName, "Ostrel-");
}

}  // namespace
}  // namespace ostrel
