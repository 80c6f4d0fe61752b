/*
 * Exercises LAN discovery against fakes: choosing this device's own address, deciding whether a
 * peer name means this device, and announcing and finding peers over mDNS. The address tests feed
 * interface lists and Wi-Fi answers through a fake network object and check which one wins. The
 * mDNS tests hang several fake endpoints on one shared registry, so an announcement made through
 * one can be found by a browse on another. Searches run as captured tasks, which lets a test
 * announce, stop or destroy something while a search is pending.
 */
#include "app/wifi_sync/lan_network.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QHostAddress>
#include <stdexcept>

#include "platform/fake/fake_lan_network.h"
#include "tests/support/qt_wait.h"
#include "tests/support/run_task.h"
#include "tests/support/task_capture.h"

namespace ostrel {
namespace {

using platform::FakeMdns;
using platform::FakeMdnsRegistry;
using platform::FakeNetworkInfo;
using testing::capture;
using testing::runTask;
using testing::waitUntil;

// A network whose listing or Wi-Fi query throws.
class BrokenNetworkInfo : public platform::NetworkInfo {
 public:
  bool listingFails = true;
  std::optional<std::string> wifi;
  std::vector<platform::NetworkAddress> interfaceAddresses() override {
    if (listingFails) throw std::runtime_error("netlink refused");
    return {};
  }
  // An unset address throws here instead of returning nullopt, so a test can make both queries
  // fail or, by setting wifi, let this one answer while the listing still throws.
  std::optional<std::string> wifiIpv4() override {
    if (!wifi) throw std::runtime_error("no wireless extension");
    return wifi;
  }
  std::string hostName() override { throw std::runtime_error("uname failed"); }
};

TEST(LanNetworkTest, DetectsTheBestInterfaceThenTheWifiAddress) {
  FakeNetworkInfo network;
  network.addresses = {
      {"127.0.0.1", "lo"}, {"::1", "lo"}, {"172.17.0.1", "docker0"}, {"192.168.1.30", "wlp2s0"}, {"fe80::1", "wlp2s0"}};
  network.wifi = "10.0.0.9";
  auto info = detectLanInterface(network);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->address, "192.168.1.30");
  EXPECT_EQ(info->subnetPrefix, "192.168.1");
  EXPECT_EQ(info->kind, LanInterfaceKind::wifiClient);
  EXPECT_EQ(listLocalLanIpv4Addresses(network), (LanAddressSet{"172.17.0.1", "192.168.1.30"}));

  // Only loop-back and link-local listed: the platform's Wi-Fi address.
  network.addresses = {{"127.0.0.1", "lo"}, {"169.254.4.4", "eth0"}};
  network.wifi = "192.168.43.1";
  info = detectLanInterface(network);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->address, "192.168.43.1");
  EXPECT_EQ(info->kind, LanInterfaceKind::wifiHotspot);
  EXPECT_EQ(listLocalLanIpv4Addresses(network), (LanAddressSet{"192.168.43.1"}));

  // The fallback address is filtered like the listed ones: a link-local Wi-Fi answer counts as no
  // address at all.
  network.wifi = "169.254.9.9";
  EXPECT_EQ(detectLanInterface(network), std::nullopt);
  EXPECT_TRUE(listLocalLanIpv4Addresses(network).empty());
  network.wifi.reset();
  EXPECT_EQ(detectLanInterface(network), std::nullopt);
}

TEST(LanNetworkTest, PlatformFailuresGiveNothingInsteadOfRaising) {
  BrokenNetworkInfo broken;
  EXPECT_EQ(detectLanInterface(broken), std::nullopt);
  EXPECT_TRUE(listLocalLanIpv4Addresses(broken).empty());
  EXPECT_EQ(defaultLanDeviceName(broken), "Ostrel");
  broken.wifi = "10.1.2.3";  // listing still fails; the Wi-Fi address answers
  const auto info = detectLanInterface(broken);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->address, "10.1.2.3");
  EXPECT_EQ(info->kind, LanInterfaceKind::unknown);
  EXPECT_EQ(listLocalLanIpv4Addresses(broken), (LanAddressSet{"10.1.2.3"}));
}

TEST(LanNetworkTest, DeviceNameIsTheHostNameOrOstrel) {
  FakeNetworkInfo network;
  network.host = " office-mini ";
  EXPECT_EQ(defaultLanDeviceName(network), "office-mini");
  network.host = "";
  EXPECT_EQ(defaultLanDeviceName(network), "Ostrel");
}

// A name of /etc/hosts with an IPv4 address, so the lookup stays on this machine.
std::optional<std::pair<QString, QString>> hostsFileEntry() {
  QFile hosts("/etc/hosts");
  if (!hosts.open(QIODevice::ReadOnly)) return std::nullopt;
  while (!hosts.atEnd()) {
    const QStringList fields = QString::fromUtf8(hosts.readLine()).section('#', 0, 0).simplified().split(' ');
    if (fields.size() < 2 || QHostAddress(fields[0]).protocol() != QAbstractSocket::IPv4Protocol) continue;
    // Field 0 is the address and the rest are its names. localhost is passed over because it
    // counts as this device whatever the own addresses are, so it could not show that the
    // looked-up address is compared. The pair returned is name first, address second.
    for (int i = 1; i < fields.size(); ++i)
      if (fields[i].compare("localhost", Qt::CaseInsensitive) != 0) return std::pair{fields[i], fields[0]};
  }
  return std::nullopt;
}

TEST(LanNetworkTest, SelfTestLooksUpNamesButNeverLiterals) {
  const LanAddressSet own = {"192.168.1.20"};
  EXPECT_TRUE(runTask(isLanPeerSelf(" 192.168.1.20 ", own)));
  EXPECT_TRUE(runTask(isLanPeerSelf("LocalHost", own)));
  // A loopback literal is this device even when the set of own addresses is empty.
  EXPECT_TRUE(runTask(isLanPeerSelf("127.9.9.9", {})));
  EXPECT_FALSE(runTask(isLanPeerSelf("", own)));
  EXPECT_FALSE(runTask(isLanPeerSelf("192.168.1.21", own)));
  EXPECT_FALSE(runTask(isLanPeerSelf("a..b", own))) << "a lookup that fails is not this device";

  const auto entry = hostsFileEntry();
  // The skip returns from the test here, after the literal checks have already run.
  if (!entry) GTEST_SKIP() << "/etc/hosts names no IPv4 host besides localhost";
  EXPECT_TRUE(runTask(isLanPeerSelf(entry->first, {entry->second.toStdString()}))) << entry->first.toStdString();
  EXPECT_FALSE(runTask(isLanPeerSelf(entry->first, {"192.0.2.1"})));
}

// GoogleTest builds a new fixture for each test, so no announcement carries over. The registry
// must be declared before the endpoints, because members are initialised in declaration order and
// both endpoints take it.
class LanMdnsTest : public ::testing::Test {
 protected:
  std::shared_ptr<FakeMdnsRegistry> registry = std::make_shared<FakeMdnsRegistry>();
  std::shared_ptr<FakeMdns> office = std::make_shared<FakeMdns>(registry, "192.168.1.20");
  std::shared_ptr<FakeMdns> laptop = std::make_shared<FakeMdns>(registry, "192.168.1.30");
};

TEST_F(LanMdnsTest, AdvertiserAnnouncesTheDeviceUntilStopped) {
  LanMdnsAdvertiser advertiser(office);
  advertiser.start("Office Mac mini");
  ASSERT_TRUE(advertiser.isRunning());
  auto announced = registry->announced();
  ASSERT_EQ(announced.size(), 1u);
  // Spaces become hyphens in the service name, while the device attribute below keeps the name as
  // it was given.
  EXPECT_EQ(announced[0].service.name, "Ostrel-Office-Mac-mini");
  EXPECT_EQ(announced[0].service.type, "_ostrel-sync._tcp");
  EXPECT_EQ(announced[0].service.port, 45789);
  EXPECT_EQ(announced[0].service.attributes,
            (std::vector<std::pair<std::string, std::string>>{{"device", "Office Mac mini"}, {"port", "45789"}}));

  advertiser.start("Renamed");  // the running one is replaced, not doubled
  announced = registry->announced();
  ASSERT_EQ(announced.size(), 1u);
  EXPECT_EQ(announced[0].service.name, "Ostrel-Renamed");
  advertiser.stop();
  // A second stop must be harmless.
  advertiser.stop();
  EXPECT_FALSE(advertiser.isRunning());
  EXPECT_TRUE(registry->announced().empty());

  { LanMdnsAdvertiser(office).start("Gone"); }
  EXPECT_TRUE(registry->announced().empty()) << "the announcement ends with its advertiser";
}

TEST_F(LanMdnsTest, AdvertiserFailuresAreLoggedAndLeaveNothingRunning) {
  LanMdnsAdvertiser none(nullptr);
  ::testing::internal::CaptureStderr();
  none.start("Office");
  EXPECT_FALSE(none.isRunning());

  office->isAvailable = false;
  LanMdnsAdvertiser noDaemon(office);
  noDaemon.start("Office");
  EXPECT_FALSE(noDaemon.isRunning());

  office->isAvailable = true;
  office->failAnnounceWith = "name collision";
  LanMdnsAdvertiser failing(office);
  failing.start("Office");
  // The announce error may arrive after start has returned, so the test waits for the advertiser
  // to drop its state. The log is read only after both waits, or the last message could be missed.
  ASSERT_TRUE(waitUntil([&] { return !failing.isRunning(); }));
  ASSERT_TRUE(waitUntil([&] { return office->liveAnnouncements() == 0; }));
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("LanMdnsAdvertiser.start failed: the mDNS daemon does not answer"), std::string::npos) << log;
  EXPECT_NE(log.find("LanMdnsAdvertiser.start failed: name collision"), std::string::npos) << log;
}

TEST_F(LanMdnsTest, BrowserFindsTheOtherDeviceAndNeverItself) {
  LanMdnsAdvertiser self(office);
  self.start("Office");
  LanMdnsBrowser browser(office);
  // The search starts while only this device is announced, at the address passed as its own, so it
  // has to stay pending until the laptop appears.
  auto search = capture(browser.findPeerIp({"192.168.1.20"}, std::chrono::seconds(30)));
  LanMdnsAdvertiser peer(laptop);
  peer.start("Laptop");
  ASSERT_TRUE(waitUntil([&] { return search->done; }));
  EXPECT_EQ(search->value, "192.168.1.30");
  EXPECT_EQ(office->liveBrowses(), 0) << "the browse stops with its result";

  // Already reported: the same peer is not found twice by one browser.
  auto again = capture(browser.findPeerIp({"192.168.1.20"}, std::chrono::milliseconds(200)));
  // The laptop is still announced, so the short limit is what ends this search, with no result.
  ASSERT_TRUE(waitUntil([&] { return again->done; }));
  EXPECT_EQ(again->value, std::nullopt);
  // A fresh browser reports it again.
  LanMdnsBrowser fresh(office);
  EXPECT_EQ(runTask(fresh.findPeerIp({"192.168.1.20"})), "192.168.1.30");
}

TEST_F(LanMdnsTest, BrowserSkipsLoopbackAndOwnAddresses) {
  auto loopback = std::make_shared<FakeMdns>(registry, "127.0.0.1");
  auto twin = std::make_shared<FakeMdns>(registry, "10.0.0.7");  // another address of this device
  auto empty = std::make_shared<FakeMdns>(registry, "");
  LanMdnsAdvertiser a(loopback), b(twin), c(empty);
  a.start("A");
  b.start("B");
  c.start("C");
  LanMdnsBrowser browser(office);
  // Each announcement is unusable for a different reason: a loopback address, an address in the
  // own set, and an empty one. With no candidate left, the search runs to its 300 ms limit.
  auto search = capture(browser.findPeerIp({"192.168.1.20", "10.0.0.7"}, std::chrono::milliseconds(300)));
  ASSERT_TRUE(waitUntil([&] { return search->done; }));
  EXPECT_EQ(search->value, std::nullopt);
}

TEST_F(LanMdnsTest, BrowserEndsWithNoneOnStopLimitOrFailure) {
  LanMdnsBrowser browser(office);
  auto stopped = capture(browser.findPeerIp({}, std::chrono::seconds(30)));
  // The limit is 30 seconds, so it is the stop that ends the search here.
  browser.stop();
  ASSERT_TRUE(waitUntil([&] { return stopped->done; }));
  EXPECT_EQ(stopped->value, std::nullopt);
  EXPECT_EQ(office->liveBrowses(), 0);

  ::testing::internal::CaptureStderr();
  office->failBrowseWith = "daemon gone";
  EXPECT_EQ(runTask(browser.findPeerIp({})), std::nullopt);
  // Cleared so that the next search fails for the unavailable daemon and logs that reason instead.
  office->failBrowseWith.clear();
  office->isAvailable = false;
  EXPECT_EQ(runTask(browser.findPeerIp({})), std::nullopt);
  // The temporary browser lives until the end of the full expression, so it outlasts the search
  // that runTask completes.
  EXPECT_EQ(runTask(LanMdnsBrowser(nullptr).findPeerIp({})), std::nullopt);
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("LanMdnsBrowser.findPeerIp failed: daemon gone"), std::string::npos) << log;
  EXPECT_NE(log.find("LanMdnsBrowser.findPeerIp failed: the mDNS daemon does not answer"), std::string::npos) << log;
}

TEST_F(LanMdnsTest, ABrowserDestroyedMidSearchEndsItSafely) {
  auto browser = std::make_unique<LanMdnsBrowser>(office);
  auto search = capture(browser->findPeerIp({}, std::chrono::seconds(30)));
  browser.reset();
  LanMdnsAdvertiser peer(laptop);
  peer.start("Laptop");
  ASSERT_TRUE(waitUntil([&] { return search->done; }));
  EXPECT_EQ(search->value, std::nullopt);
  EXPECT_EQ(office->liveBrowses(), 0);
}

}  // namespace
}  // namespace ostrel
