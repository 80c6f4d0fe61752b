// Desktop notifications against a notification server of the test's own on a
// private D-Bus bus (dbus-daemon with a bus of its own).
#include "platform/linux/dbus_notifications.h"

#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include "tests/support/qt_wait.h"

namespace ostrel::platform {
namespace {

using testing::waitUntil;

// What a desktop's notification server was asked.
class RecordingNotificationServer : public QDBusVirtualObject {
 public:
  struct Notified {
    QString app;
    uint replaces;
    QString summary;
    QString body;
    QStringList actions;
  };
  std::vector<Notified> notified;
  std::vector<uint> closed;
  // Starts away from zero because a replaces id of 0 means a new notification; the tests below
  // count on 41 for the first one.
  uint nextId = 41;

  QString introspect(const QString&) const override { return {}; }
  // Returning true tells QtDBus the call was dealt with; returning false leaves an unknown member
  // or a wrong argument count to QtDBus, which answers the caller with an error.
  bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
    const QList<QVariant> args = message.arguments();
    if (message.member() == "Notify" && args.size() == 8) {
      const uint replaces = args[1].toUInt();
      notified.push_back(
          {args[0].toString(), replaces, args[3].toString(), args[4].toString(), args[5].toStringList()});
      // A replacement keeps its id and does not use up a new one: replaces 0 gives 41, then
      // replaces 41 gives 41 again, with nextId at 42.
      const uint id = replaces != 0 ? replaces : nextId++;
      return connection.send(message.createReply(QVariant::fromValue(id)));
    }
    if (message.member() == "CloseNotification" && args.size() == 1) {
      closed.push_back(args[0].toUInt());
      return connection.send(message.createReply());
    }
    return false;
  }
};

// Server and client live in this one process on two connections with different names, so their
// messages travel through the private daemon. SetUp must read the daemon's address before either
// side can connect.
class DBusNotificationsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (QStandardPaths::findExecutable("dbus-daemon").isEmpty())
      GTEST_SKIP() << "dbus-daemon is not installed (package dbus-daemon)";
    ASSERT_TRUE(dir.isValid());
    QFile config(dir.path() + "/bus.conf");
    ASSERT_TRUE(config.open(QIODevice::WriteOnly));
    config.write(QStringLiteral("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                                " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                                "<busconfig><type>session</type><listen>unix:dir=%1</listen><auth>EXTERNAL</auth>"
                                "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                                "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n")
                     .arg(dir.path())
                     .toUtf8());
    config.close();
    daemon.start("dbus-daemon", {"--config-file=" + config.fileName(), "--print-address=1", "--nofork"});
    ASSERT_TRUE(daemon.waitForStarted());
    ASSERT_TRUE(waitUntil([&] { return daemon.canReadLine(); }, 10000));
    address = QString::fromUtf8(daemon.readLine()).trimmed();
    serverBus = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(address, "notification-server"));
    ASSERT_TRUE(serverBus->isConnected());
    // The object is in place before the name is claimed, so a caller that finds the service also
    // finds something to answer at its path.
    ASSERT_TRUE(serverBus->registerVirtualObject(kNotificationsPath, &server));
    ASSERT_TRUE(serverBus->registerService(kNotificationsService));
    notifications = std::make_unique<DBusNotifications>(
        [this] { return QDBusConnection::connectToBus(address, "notification-client"); });
  }
  // Runs after a skipped or failed SetUp too, when the pointers may be null and the daemon never
  // started. The users of a connection go before its name is disconnected, and the daemon goes
  // last.
  void TearDown() override {
    notifications.reset();
    QDBusConnection::disconnectFromBus("notification-client");
    serverBus.reset();
    QDBusConnection::disconnectFromBus("notification-server");
    daemon.kill();
    daemon.waitForFinished();
  }

  // Shows and waits for the answer; the failure's text, or none.
  std::optional<std::string> show(int id, const std::string& body, const std::string& payload) {
    // An empty failure means success, so it cannot also mean that no answer came; this flag tells
    // the two apart.
    bool done = false;
    std::optional<std::string> failure;
    notifications->show(id, "Ostrel Vault", body, payload, [&](const std::optional<std::string>& f) {
      failure = f;
      done = true;
    });
    EXPECT_TRUE(waitUntil([&] { return done; }));
    return failure;
  }

  QTemporaryDir dir;
  QProcess daemon;
  QString address;
  RecordingNotificationServer server;
  std::unique_ptr<QDBusConnection> serverBus;
  std::unique_ptr<DBusNotifications> notifications;
};

TEST_F(DBusNotificationsTest, ShowsReplacesAndWithdrawsOneNotificationPerId) {
  std::vector<std::string> taps;
  notifications->initialize([&](const std::string& payload) { taps.push_back(payload); });
  EXPECT_EQ(show(91001, "<b>Bob</b> & co wants to sync", R"({"requestId":"1"})"), std::nullopt);
  ASSERT_EQ(server.notified.size(), 1u);
  EXPECT_EQ(server.notified[0].app, "Ostrel Vault");
  EXPECT_EQ(server.notified[0].summary, "Ostrel Vault");
  // Notification servers may read the body as markup, so the text has to arrive escaped, with its
  // angle brackets and ampersand turned into entities.
  EXPECT_EQ(server.notified[0].body, "&lt;b&gt;Bob&lt;/b&gt; &amp; co wants to sync");
  EXPECT_EQ(server.notified[0].replaces, 0u);
  // Servers report a click on the notification itself under the action key "default", which has to
  // be offered first.
  EXPECT_TRUE(server.notified[0].actions.contains("default"));

  // Shown again under the same id: it replaces the one on screen.
  EXPECT_EQ(show(91001, "again", R"({"requestId":"2"})"), std::nullopt);
  // 91001 is the caller's id and 41 the one the server gave out; the second call has to carry the
  // server's.
  EXPECT_EQ(server.notified[1].replaces, 41u);

  // A click on it reaches the tap callback with its payload.
  QDBusMessage clicked = QDBusMessage::createSignal(kNotificationsPath, kNotificationsService, "ActionInvoked");
  clicked << 41u << QStringLiteral("default");
  ASSERT_TRUE(serverBus->send(clicked));
  ASSERT_TRUE(waitUntil([&] { return !taps.empty(); }));
  // One tap, with the payload of the second show: replacing the notification replaced its payload
  // too.
  EXPECT_EQ(taps, std::vector<std::string>{R"({"requestId":"2"})"});

  notifications->cancel(91001);
  ASSERT_TRUE(waitUntil([&] { return !server.closed.empty(); }));
  EXPECT_EQ(server.closed, std::vector<uint>{41u});
  // A click on a withdrawn notification does nothing.
  ASSERT_TRUE(serverBus->send(clicked));
  testing::processPendingEvents();
  notifications->cancel(91001);  // nothing left to withdraw
  testing::processPendingEvents();
  EXPECT_EQ(server.closed.size(), 1u);
}

TEST_F(DBusNotificationsTest, WithoutANotificationServerShowingFails) {
  // The bus stays up but the name has no owner, and with no service folders configured the daemon
  // cannot start one, so the call gets an error.
  serverBus->unregisterService(kNotificationsService);
  notifications->initialize([](const std::string&) {});
  const auto failure = show(91001, "body", "{}");
  ASSERT_TRUE(failure);
  EXPECT_FALSE(failure->empty());
}

// A session bus that takes the connection and never answers (a hung bus):
// setting up and showing return at once, the event loop keeps turning, and
// the notification fails once the bus has had its time; nothing waits for
// it in QtDBus, which would hold every later connection of the process.
TEST(DBusNotificationsSilentBusTest, ASilentSessionBusNeverHoldsTheCallerAndShowingFails) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const std::string path = dir.filePath("silent-bus").toStdString();
  const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
  ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  // Nobody calls accept: the kernel completes connections into the backlog, so the client connects
  // and then waits for an authentication reply that never comes.
  ASSERT_EQ(::listen(listener, 8), 0);
  const QByteArray saved = qgetenv("DBUS_SESSION_BUS_ADDRESS");
  qputenv("DBUS_SESSION_BUS_ADDRESS", QByteArray("unix:path=") + path.c_str());

  // The outer optional says whether the callback ran, the inner one carries the failure text, if
  // there is one.
  std::optional<std::optional<std::string>> shown;
  int ticks = 0;
  {
    DBusNotifications notifications;
    notifications.initialize([](const std::string&) {});
    notifications.show(91001, "Ostrel Vault", "body", "{}",
                       [&](const std::optional<std::string>& failure) { shown = failure; });
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, [&] { ++ticks; });
    tick.start(10);
    // EXPECT rather than ASSERT, so that a timeout still reaches the lines that restore the
    // environment and close the socket.
    EXPECT_TRUE(waitUntil([&] { return shown.has_value(); }, 30000));
  }
  if (saved.isNull())
    qunsetenv("DBUS_SESSION_BUS_ADDRESS");
  else
    qputenv("DBUS_SESSION_BUS_ADDRESS", saved);
  ::close(listener);
  ASSERT_TRUE(shown.has_value());
  ASSERT_TRUE(shown->has_value());
  EXPECT_FALSE((*shown)->empty());
  // The timer fires every 10 ms and does not make up for missed timeouts, so a caller held in one
  // long wait would leave the count near zero.
  EXPECT_GT(ticks, 10) << "the event loop did not turn while the bus was silent";
}

}  // namespace
}  // namespace ostrel::platform
