// Which trusted devices are online, asked and answered by two devices'
// availability on their own sockets to the real socket.io server on loopback.

#include "app/p2p_sync/p2p_device_availability.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <chrono>

#include "app/p2p_sync/p2p_server_connection.h"
#include "tests/support/p2p_test_device.h"
#include "tests/support/qt_wait.h"
#include "tests/support/signaling_test_server.h"

namespace ostrel {
namespace {

using testing::waitUntil;

struct Side : testing::P2pTestDevice {
  explicit Side(const QString& url, std::chrono::milliseconds shownAtLeast = std::chrono::milliseconds(0),
                std::chrono::milliseconds timeout = std::chrono::milliseconds(300)) {
    P2pDeviceAvailability::Dependencies d;
    d.server = &connection;
    d.trust = &app().trustManager();
    d.busy = &busy;
    d.serverStored = [] { return true; };
    d.identity = [this] { return identity; };
    d.changed = [this] { ++changes; };
    d.timeout = timeout;
    d.spacing = std::chrono::milliseconds(0);
    d.shownAtLeast = shownAtLeast;
    availability = std::make_unique<P2pDeviceAvailability>(std::move(d));
    connection.open(url, {}, false);
  }
  void onEvent(const QString& event, const json::value& payload) {
    if (event == "check_availability_result") availability->onResult(payload);
    if (event == "check_availability_query") availability->onQuery(payload);
  }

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

// A check the server answers at once (the asked device left, or the list is
// as before) still shows as under way for its short while: a Refresh that
// changes nothing is seen to have looked. What it found is listed at once.
TEST(P2pDeviceAvailabilityTest, ACheckAnsweredAtOnceStillShowsAsUnderWayForAWhile) {
  if (const std::string why = testing::SignalingTestServer::skipReason(); !why.empty()) GTEST_SKIP() << why;
  testing::SignalingTestServer server;
  ASSERT_TRUE(server.start());
  Side alice(server.url(), std::chrono::milliseconds(3000), std::chrono::milliseconds(20'000));
  Side bob(server.url());
  alice.trust(bob, "Bob's laptop");
  bob.trust(alice, "Alice");
  ASSERT_TRUE(waitUntil([&] { return alice.connection.isConnected() && bob.connection.isConnected(); }));

  for (const bool online : {true, false}) {
    SCOPED_TRACE(online ? "the device answers" : "the device has gone");
    bob.busy.peerConnected = !online;
    const int seen = alice.changes;
    ASSERT_TRUE(waitUntil([&] { return alice.availability->canRefresh(); }));
    QElapsedTimer since;
    since.start();
    alice.availability->refresh(true);
    if (online) {
      ASSERT_TRUE(waitUntil([&] { return !alice.availability->deviceIds().empty(); }));
    } else {
      // Bob stays silent: the server answers with nobody, as a server does
      // that knows the asked device has left.
      ASSERT_TRUE(waitUntil([&] { return alice.changes > seen + 1; }));
      alice.availability->onResult(json::object{{"availableDeviceIds", json::array{}}});
      EXPECT_TRUE(alice.availability->deviceIds().empty());
    }
    if (since.elapsed() < 2500) {
      EXPECT_TRUE(alice.availability->isChecking()) << "the check flashed by unseen";
    }
    ASSERT_TRUE(waitUntil([&] { return !alice.availability->isChecking(); }, 5000));
    EXPECT_GE(since.elapsed(), 2900);
  }
}

}  // namespace
}  // namespace ostrel
