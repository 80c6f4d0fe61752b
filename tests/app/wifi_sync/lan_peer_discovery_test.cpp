// The search for the other device, on loopback only: every interface here
// has the prefix "127.0.0", so no probe ever leaves this machine.

#include "app/wifi_sync/lan_peer_discovery.h"

#include <gtest/gtest.h>

#include <QHostAddress>
#include <QTcpServer>
#include <memory>

#include "app/wifi_sync/sync_server.h"
#include "app/wifi_sync/wifi_peer_session.h"
#include "core/sync/device_identity.h"
#include "tests/support/qt_wait.h"
#include "tests/support/run_task.h"

namespace ostrel {
namespace {

using std::chrono::milliseconds;
using testing::runTask;

// Runs the port scan, the hello probe and the whole discovery against real sockets bound to
// separate loopback addresses, and checks which host comes back. Listeners bind first and mostly
// on a port the system picks; that port is then handed to the scanner, the probe or the discovery
// options, so a listener has to be up before those are built. A bare QTcpServer is enough for the
// scan, which needs only an open port, while the probe tests use Listening, whose server answers
// with its session's hello. In the discovery test two empty platform stubs leave the scan as the
// only way to the listener.
constexpr std::int64_t kNow = 1'700'000'000'000;

// Generates an identity on each call, which is why the test of a device that meets itself passes
// the peer's own session rather than making another one.
std::shared_ptr<WifiPeerSession> newSession(const char* name) {
  auto identity = std::make_shared<DeviceIdentity>(DeviceIdentity::generate(name, kNow));
  return std::make_shared<WifiPeerSession>(
      SharedIdentity{identity->deviceId, identity->deviceName, identity->certificate, identity->fingerprint}, identity);
}

LanInterfaceInfo loopbackInterface(const char* address) { return {address, "127.0.0", LanInterfaceKind::ethernet}; }

// A device with its Wi-Fi screen open at the address, on an ephemeral port.
struct Listening {
  // Port 0 lets the system pick a free port. A second device takes the first one's port, because a
  // probe run asks its hosts on a single port.
  explicit Listening(const char* address, quint16 port = 0) : server(SyncServer::Options{port, milliseconds(15000)}) {
    server.attach({session, {}, {}, {}, {}, {}, {}});
    listening = server.listen(QHostAddress(QString::fromLatin1(address)));
  }
  // Declared before the server and so destroyed after it: the server is gone before this reference
  // to the session is dropped.
  std::shared_ptr<WifiPeerSession> session = newSession("Peer");
  SyncServer server;
  // Holds the result of the bind, since a constructor cannot use ASSERT_TRUE; tests check it
  // before they use the port.
  bool listening = false;
};

// Reports no address of its own, so the discovery has to know a 127. host as this device without
// the platform's help.
class NoNetwork : public platform::NetworkInfo {
 public:
  std::vector<platform::NetworkAddress> interfaceAddresses() override { return {}; }
  std::optional<std::string> wifiIpv4() override { return std::nullopt; }
  std::string hostName() override { return {}; }
};

class NoMdns : public platform::Mdns {
 public:
  bool available() override { return false; }
  std::unique_ptr<platform::MdnsHandle> announce(const platform::MdnsServiceInfo&,
                                                 std::function<void(std::string)>) override {
    return nullptr;
  }
  std::unique_ptr<platform::MdnsHandle> browse(const std::string&, std::function<void(platform::MdnsResolvedService)>,
                                               std::function<void(std::string)>) override {
    return nullptr;
  }
};

SyncPortScanner::Options scanOptions(quint16 port) { return {port, milliseconds(800), milliseconds(2000)}; }

TEST(SyncPortScannerTest, FindsTheListenerOnTheSubnet) {
  QTcpServer listener;
  ASSERT_TRUE(listener.listen(QHostAddress(QStringLiteral("127.0.0.23"))));
  // This device holds prefix.1, so there is no gateway to try: the subnet goes at once.
  SyncPortScanner scanner(loopbackInterface("127.0.0.1"), scanOptions(listener.serverPort()));
  EXPECT_EQ(runTask(scanner.scan()), QStringLiteral("127.0.0.23"));
}

TEST(SyncPortScannerTest, AnOpenGatewayEndsTheScan) {
  QTcpServer gateway;
  ASSERT_TRUE(gateway.listen(QHostAddress(QStringLiteral("127.0.0.1"))));
  QTcpServer other;
  // Shares the gateway's port, so .40 would be a valid find too. This device is .9, which leaves
  // .1 to be tried as the gateway, and its answer has to end the scan.
  ASSERT_TRUE(other.listen(QHostAddress(QStringLiteral("127.0.0.40")), gateway.serverPort()));
  SyncPortScanner scanner(loopbackInterface("127.0.0.9"), scanOptions(gateway.serverPort()));
  EXPECT_EQ(runTask(scanner.scan()), QStringLiteral("127.0.0.1"));
}

TEST(SyncPortScannerTest, NothingOpenOrAbortedGivesNone) {
  QTcpServer probe;
  ASSERT_TRUE(probe.listen(QHostAddress(QStringLiteral("127.0.0.1"))));
  // Binding and closing gives a port number that was free a moment ago; the number must be read
  // before close().
  const quint16 closedPort = probe.serverPort();
  probe.close();
  SyncPortScanner empty(loopbackInterface("127.0.0.1"), scanOptions(closedPort));
  EXPECT_EQ(runTask(empty.scan()), std::nullopt);

  // An open listener is there this time, so an empty result can only come from the abort and not
  // from an empty subnet.
  QTcpServer listener;
  ASSERT_TRUE(listener.listen(QHostAddress(QStringLiteral("127.0.0.23"))));
  SyncPortScanner aborted(loopbackInterface("127.0.0.1"), scanOptions(listener.serverPort()));
  // Aborted before scan() starts, and twice: the second call changes nothing, and scan() must not
  // clear the mark.
  aborted.abort();
  aborted.abort();
  EXPECT_TRUE(aborted.isAborted());
  EXPECT_EQ(runTask(aborted.scan()), std::nullopt);
}

TEST(ProbeLanPeersTest, TheFirstHostThatSaysHelloWins) {
  Listening second("127.0.0.2");
  ASSERT_TRUE(second.listening);
  Listening third("127.0.0.3", second.server.port());
  ASSERT_TRUE(third.listening);
  const auto me = newSession("Me");
  // Nothing listens at .4; .2 answers before .3 is asked.
  const auto result = runTask(probeLanPeers(
      {"127.0.0.4", "127.0.0.2", "127.0.0.3"}, [] { return false; }, {}, me, second.server.port()));
  ASSERT_TRUE(result);
  EXPECT_EQ(result->host, QStringLiteral("127.0.0.2"));
  EXPECT_EQ(result->hello.deviceId, second.session->ownHello().deviceId);
}

TEST(ProbeLanPeersTest, SelfAndAbortedGiveNone) {
  Listening peer("127.0.0.2");
  ASSERT_TRUE(peer.listening);
  const auto me = newSession("Me");
  // Every 127. address is this device.
  EXPECT_FALSE(runTask(probeLanPeers(
      {"127.0.0.2"}, [] { return false; }, {"10.0.0.5"}, me, peer.server.port())));
  // The list of own addresses is empty here, as in the test above where .2 was accepted, so only
  // the stop callback can refuse the host.
  EXPECT_FALSE(runTask(probeLanPeers(
      {"127.0.0.2"}, [] { return true; }, {}, me, peer.server.port())));
  // A device that answers with this device's own hello is this device.
  EXPECT_FALSE(runTask(probeLanPeers(
      {"127.0.0.2"}, [] { return false; }, {}, peer.session, peer.server.port())));
}

TEST(LanPeerDiscoveryTest, ThisDeviceIsNeverTheResult) {
  Listening peer("127.0.0.2");
  ASSERT_TRUE(peer.listening);
  LanPeerDiscovery::Options options;
  options.port = peer.server.port();
  options.limit = milliseconds(2500);
  options.scanner = scanOptions(peer.server.port());
  LanPeerDiscovery discovery(std::make_shared<NoNetwork>(), std::make_shared<NoMdns>(), newSession("Me"), options);
  discovery.abort();  // before any search: nothing to stop
  // The scan reaches the listener, but a 127. host is this device.
  EXPECT_EQ(runTask(discovery.discover(loopbackInterface("127.0.0.1"))), std::nullopt);
  // Aborting after the search has ended, even twice, must do no harm.
  discovery.abort();
  discovery.abort();
}

}  // namespace
}  // namespace ostrel
