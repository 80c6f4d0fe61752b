// The port scan of the search for the other device, on loopback only: every
// interface here has the prefix "127.0.0", so no probe leaves this machine.

#include "app/wifi_sync/lan_peer_discovery.h"

#include <gtest/gtest.h>

#include <QHostAddress>
#include <QTcpServer>

#include "tests/support/run_task.h"

namespace ostrel {
namespace {

using std::chrono::milliseconds;
using testing::runTask;

LanInterfaceInfo loopbackInterface(const char* address) { return {address, "127.0.0", LanInterfaceKind::ethernet}; }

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
  ASSERT_TRUE(other.listen(QHostAddress(QStringLiteral("127.0.0.40")), gateway.serverPort()));
  SyncPortScanner scanner(loopbackInterface("127.0.0.9"), scanOptions(gateway.serverPort()));
  EXPECT_EQ(runTask(scanner.scan()), QStringLiteral("127.0.0.1"));
}

TEST(SyncPortScannerTest, NothingOpenOrAbortedGivesNone) {
  QTcpServer probe;
  ASSERT_TRUE(probe.listen(QHostAddress(QStringLiteral("127.0.0.1"))));
  const quint16 closedPort = probe.serverPort();
  probe.close();
  SyncPortScanner empty(loopbackInterface("127.0.0.1"), scanOptions(closedPort));
  EXPECT_EQ(runTask(empty.scan()), std::nullopt);

  QTcpServer listener;
  ASSERT_TRUE(listener.listen(QHostAddress(QStringLiteral("127.0.0.23"))));
  SyncPortScanner aborted(loopbackInterface("127.0.0.1"), scanOptions(listener.serverPort()));
  aborted.abort();
  aborted.abort();
  EXPECT_TRUE(aborted.isAborted());
  EXPECT_EQ(runTask(aborted.scan()), std::nullopt);
}

}  // namespace
}  // namespace ostrel
