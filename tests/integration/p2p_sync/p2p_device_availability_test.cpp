// Which trusted devices are online, asked and answered by two devices'
// availability on their own sockets to the real socket.io server on loopback.

#include "app/p2p_sync/p2p_device_availability.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <filesystem>

#include "app/p2p_sync/p2p_server_connection.h"
#include "tests/support/qt_wait.h"
#include "tests/support/signaling_test_server.h"
#include "tests/support/test_services.h"

namespace ostrel {
namespace {

using testing::waitUntil;

struct Side {
  explicit Side(const QString& url) {
    AppServices::Options options;
    const std::filesystem::path dir = folder.path().toStdString();
    options.syncStorageDir = [dir] { return dir; };
    services = std::make_unique<testing::TestServices>(std::move(options));
    app().settings().loadRecord();
    app().trustManager().initialize();
    identity = app().trustManager().getDeviceIdentity();
    P2pDeviceAvailability::Dependencies d;
    d.server = &connection;
    d.trust = &app().trustManager();
    d.busy = &busy;
    d.serverStored = [] { return true; };
    d.identity = [this] { return identity; };
    d.changed = [this] { ++changes; };
    d.timeout = std::chrono::milliseconds(300);
    d.spacing = std::chrono::milliseconds(0);
    availability = std::make_unique<P2pDeviceAvailability>(std::move(d));
    connection.open(url, {}, false);
  }
  AppServices& app() { return **services; }
  SharedIdentity shared() { return app().trustManager().getIdentityForSharing(*app().settings().settings()); }
  void trust(Side& other, const std::string& name) {
    const SharedIdentity theirs = other.shared();
    app().trustManager().trustDevice(theirs.deviceId, name, theirs.certificate, theirs.fingerprint);
  }
  void onEvent(const QString& event, const json::value& payload) {
    if (event == "check_availability_result") availability->onResult(payload);
    if (event == "check_availability_query") availability->onQuery(payload);
  }

  QTemporaryDir folder;
  std::unique_ptr<testing::TestServices> services;
  std::shared_ptr<const DeviceIdentity> identity;
  P2pSessionBusy busy;
  int changes = 0;
  P2pServerConnection connection{{},
                                 [this](const QString& event, const json::value& payload) { onEvent(event, payload); }};
  std::unique_ptr<P2pDeviceAvailability> availability;
};

TEST(P2pDeviceAvailabilityTest, ATrustedDeviceOnlineIsListedByNameAndABusyOrUntrustingOneStaysSilent) {
  if (const std::string why = testing::SignalingTestServer::skipReason(); !why.empty()) GTEST_SKIP() << why;
  testing::SignalingTestServer server;
  ASSERT_TRUE(server.start());
  Side alice(server.url());
  Side bob(server.url());
  alice.trust(bob, "Bob's laptop");
  bob.trust(alice, "Alice");
  ASSERT_TRUE(waitUntil([&] { return alice.connection.isConnected() && bob.connection.isConnected(); }));
  const QString bobId = QString::fromStdString(bob.identity->deviceId);

  ASSERT_TRUE(alice.availability->canRefresh());
  alice.availability->refresh();
  ASSERT_TRUE(waitUntil([&] { return !alice.availability->deviceIds().empty(); }));
  EXPECT_EQ(alice.availability->deviceIds(), std::vector<QString>{bobId});
  EXPECT_EQ(alice.availability->deviceName(bobId), "Bob's laptop");
  EXPECT_FALSE(alice.availability->isChecking());

  struct Case {
    const char* what;
    std::function<void()> make;
  };
  const Case silent[] = {
      {"busy with a peer", [&] { bob.busy.peerConnected = true; }},
      {"no longer trusting",
       [&] {
         bob.busy.peerConnected = false;
         bob.app().trustManager().untrustDevice(alice.identity->deviceId);
       }},
  };
  for (const Case& c : silent) {
    SCOPED_TRACE(c.what);
    c.make();
    alice.availability->forget();
    ASSERT_TRUE(waitUntil([&] { return alice.availability->canRefresh(); }));
    alice.availability->refresh();
    ASSERT_TRUE(waitUntil([&] { return alice.availability->isChecking(); }));
    // No answer comes: the question ends after its time, with nobody listed.
    ASSERT_TRUE(waitUntil([&] { return !alice.availability->isChecking(); }));
    EXPECT_TRUE(alice.availability->deviceIds().empty());
  }
}

}  // namespace
}  // namespace ostrel
