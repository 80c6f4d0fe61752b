/*
 * Checks QtNetworkInfo on the machine the tests run on, using the loop-back address on "lo" as the
 * one known entry and skipping where it is absent. The wireless test passes a temporary folder to
 * the constructor in place of the system's list, so it needs no Wi-Fi adapter.
 */
#include "platform/linux/qt_network_info.h"

#include <gtest/gtest.h>

#include <QSysInfo>
#include <QTemporaryDir>
#include <algorithm>
#include <filesystem>

namespace ostrel::platform {
namespace {

bool hasLoopback(const std::vector<NetworkAddress>& addresses) {
  return std::any_of(addresses.begin(), addresses.end(),
                     [](const NetworkAddress& a) { return a.address == "127.0.0.1" && a.interfaceName == "lo"; });
}

TEST(QtNetworkInfoTest, ListsTheAddressesOfInterfacesThatAreUp) {
  QtNetworkInfo info;
  const auto addresses = info.interfaceAddresses();
  if (!hasLoopback(addresses)) GTEST_SKIP() << "no loop-back interface 'lo' with 127.0.0.1 here";
  // What else is listed depends on the machine, so the other entries are checked just for having
  // both texts.
  for (const NetworkAddress& a : addresses) {
    EXPECT_FALSE(a.address.empty());
    EXPECT_FALSE(a.interfaceName.empty());
  }
  EXPECT_EQ(info.hostName(), QSysInfo::machineHostName().toStdString());
}

// The kernel's list decides which interface is wireless; a copy of it with
// "lo" marked wireless makes the loop-back address the Wi-Fi one.
TEST(QtNetworkInfoTest, TheWifiAddressComesFromAnInterfaceMarkedWireless) {
  if (!hasLoopback(QtNetworkInfo().interfaceAddresses())) GTEST_SKIP() << "no loop-back interface 'lo' here";
  QTemporaryDir sys;
  ASSERT_TRUE(sys.isValid());
  const std::filesystem::path root = sys.path().toStdString();
  std::filesystem::create_directories(root / "lo");
  EXPECT_EQ(QtNetworkInfo(root).wifiIpv4(), std::nullopt) << "no interface is wireless";
  // The same interface goes from not wireless to wireless by this subfolder alone.
  std::filesystem::create_directories(root / "lo" / "wireless");
  EXPECT_EQ(QtNetworkInfo(root).wifiIpv4(), "127.0.0.1");
  // A list that does not exist counts as no wireless interface.
  EXPECT_EQ(QtNetworkInfo(root / "missing").wifiIpv4(), std::nullopt);
}

}  // namespace
}  // namespace ostrel::platform
