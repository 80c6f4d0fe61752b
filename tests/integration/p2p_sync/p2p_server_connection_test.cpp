// A session's server connection on the real socket.io server on loopback:
// a socket of its own, the manager's socket borrowed and given back, and
// its own socket handed to the manager for a server kept connected.

#include "app/p2p_sync/p2p_server_connection.h"

#include <gtest/gtest.h>

#include "app/signaling/signaling_connection_manager.h"
#include "tests/support/qt_wait.h"
#include "tests/support/signaling_test_server.h"

namespace ostrel {
namespace {

using testing::waitUntil;

// Each test gets a fresh socket.io server on loopback and a manager of its own. The manager and
// the connection ask through lambdas that read servers and kept at the call, so a test can change
// either one after SetUp and have it count from the next question on. The connection under test is
// a local of the test body: it goes before the fixture's members, which its handler writes to.
class P2pServerConnectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // GTEST_SKIP returns from SetUp at once, so the manager stays null; googletest then does not
    // run the test's body, which would use it.
    if (const std::string why = testing::SignalingTestServer::skipReason(); !why.empty()) GTEST_SKIP() << why;
    ASSERT_TRUE(server.start());
    url = server.url();
    servers = {{url.toStdString(), false, false}};
    SignalingConnectionManagerDependencies deps;
    deps.servers = [this] { return servers; };
    manager = std::make_unique<SignalingConnectionManager>(std::move(deps));
  }

  P2pServerConnection::Dependencies dependencies() {
    // The last entry answers whether a server is kept connected. It ignores the URL, since there
    // is only one server here, and reads kept at the call.
    return {manager.get(), nullptr, [this](const QString&) { return kept; }};
  }
  P2pServerConnection::Handler recorder() {
    return [this](const QString& event, const json::value& payload) {
      heard.push_back(event);
      // The code is copied into a std::string, as the payload is only lent for the call.
      if (event == "session_created") codes.push_back(payload.at("code").as_string().c_str());
    };
  }
  bool heardEvent(const QString& event) const { return std::find(heard.begin(), heard.end(), event) != heard.end(); }

  testing::SignalingTestServer server;
  QString url;
  std::vector<SignalingServer> servers;
  std::unique_ptr<SignalingConnectionManager> manager;
  // Decides what release() does with a socket of the connection's own: closed when false, handed
  // to the manager when true.
  bool kept = false;
  std::vector<QString> heard;
  std::vector<std::string> codes;
};

TEST_F(P2pServerConnectionTest, AnOwnSocketIsHeardUntilAnotherTakesItsPlaceAndIsClosedWhenLetGo) {
  P2pServerConnection connection(dependencies(), recorder());
  connection.open(url, {}, false);
  const int first = connection.generation();
  ASSERT_TRUE(waitUntil([&] { return connection.isConnected() && heardEvent("connect"); }));
  EXPECT_FALSE(connection.isBorrowed());
  EXPECT_EQ(connection.url(), url);
  ASSERT_TRUE(connection.emitEvent("create_session", {{"code", "ABC234"}}));
  ASSERT_TRUE(waitUntil([&] { return codes.size() == 1; }));
  EXPECT_EQ(codes.front(), "ABC234");

  // The next socket takes its place; the first one is closed.
  QPointer<SocketIoClient> old = connection.socket();
  connection.open(url, {}, false);
  EXPECT_GT(connection.generation(), first);
  // QPointer turns null when the socket is deleted, so a first socket that is gone and one that is
  // merely disconnected both count as closed.
  ASSERT_TRUE(waitUntil([&] { return old.isNull() || !old->isConnected(); }));
  ASSERT_TRUE(waitUntil([&] { return connection.isConnected(); }));
  connection.release();
  EXPECT_FALSE(connection.hasSocket());
  EXPECT_FALSE(connection.emitEvent("cancel_session"));
  EXPECT_FALSE(manager->isConnected(url)) << "a server not kept connected is not the manager's";
}

TEST_F(P2pServerConnectionTest, ABorrowedSocketLosesOnlyOurHandlersAndStaysTheManagers) {
  servers.front().connectAtStart = true;
  kept = true;
  manager->refreshFromSettings();
  ASSERT_TRUE(waitUntil([&] { return manager->getSocket(url) != nullptr; }));
  SocketIoClient* managed = manager->getSocket(url);
  std::vector<std::string> seenByOthers;
  // Stands for another user of the manager's socket, registered before the connection borrows it.
  managed->on("session_created", [&](const SocketIoClient::Args& args, const SocketIoClient::Ack&) {
    seenByOthers.push_back(args.front().at("code").as_string().c_str());
  });
  {
    P2pServerConnection connection(dependencies(), recorder());
    connection.borrow(url, managed);
    EXPECT_TRUE(connection.isBorrowed());
    EXPECT_TRUE(connection.isConnected());
    ASSERT_TRUE(connection.emitEvent("create_session", {{"code", "DEF567"}}));
    ASSERT_TRUE(waitUntil([&] { return codes.size() == 1 && seenByOthers.size() == 1; }));
  }
  // Let go with the connection: the manager's socket stays, with the other handlers.
  ASSERT_EQ(manager->getSocket(url), managed);
  managed->emitEvent("create_session", {json::object{{"code", "GHJ789"}}});
  // Once the second code has reached the other handler, codes must still hold only DEF567 from the
  // time of the loan.
  ASSERT_TRUE(waitUntil([&] { return seenByOthers.size() == 2; }));
  EXPECT_EQ(codes.size(), 1u);
}

TEST_F(P2pServerConnectionTest, AnOwnSocketOfAServerKeptConnectedGoesToTheManager) {
  kept = true;  // the settings now keep it; the manager has no socket for it yet
  P2pServerConnection connection(dependencies(), recorder());
  connection.open(url, {}, false);
  ASSERT_TRUE(waitUntil([&] { return connection.isConnected(); }));
  QPointer<SocketIoClient> own = connection.socket();
  connection.release();
  ASSERT_TRUE(manager->isConnected(url));
  // The very same object is expected, so the manager took over the open socket and did not connect
  // a second time.
  EXPECT_EQ(manager->getSocket(url), own.data());
  EXPECT_TRUE(own->isConnected());
}

}  // namespace
}  // namespace ostrel
