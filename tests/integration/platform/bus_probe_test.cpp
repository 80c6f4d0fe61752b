// The bus probe against a real dbus-daemon and against sockets that accept
// and then say nothing, or only half of what a bus says.
#include "platform/linux/bus_probe.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/qt_wait.h"

namespace ostrel::platform {
namespace {

using namespace std::chrono_literals;

// A listening Unix socket at `path`; -1 when it cannot be made.
int listenAt(const std::string& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
  if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 8) != 0) {
    if (fd >= 0) ::close(fd);
    return -1;
  }
  return fd;
}

// A socket that takes connections and never answers (the kernel accepts
// them into the backlog), or one that answers the authentication and then
// falls silent, as a hung or half-broken bus does.
class SilentBus {
 public:
  SilentBus(const std::string& path, bool answersAuthentication) : fd_(listenAt(path)) {
    if (fd_ < 0 || !answersAuthentication) return;
    server_ = std::thread([this] {
      const int client = ::accept(fd_, nullptr, nullptr);
      if (client < 0) return;
      std::string got;
      char chunk[256];
      while (got.find("\r\n") == std::string::npos) {
        const ssize_t n = ::recv(client, chunk, sizeof chunk, 0);
        if (n <= 0) break;
        got.append(chunk, std::size_t(n));
      }
      const char ok[] = "OK 0123456789abcdef0123456789abcdef\r\n";
      (void)::send(client, ok, sizeof ok - 1, MSG_NOSIGNAL);
      // Reads the Hello and answers nothing, until the prober hangs up.
      while (::recv(client, chunk, sizeof chunk, 0) > 0) {
      }
      ::close(client);
    });
  }
  SilentBus(const SilentBus&) = delete;
  SilentBus& operator=(const SilentBus&) = delete;
  ~SilentBus() {
    if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
    if (server_.joinable()) server_.join();
    if (fd_ >= 0) ::close(fd_);
  }
  bool listening() const { return fd_ >= 0; }

 private:
  int fd_;
  std::thread server_;
};

class BusProbeTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(dir_.isValid()); }

  // A real session bus of the test's own; its address.
  QString startDaemon() {
    if (QStandardPaths::findExecutable("dbus-daemon").isEmpty()) return {};
    QFile config(dir_.filePath("bus.conf"));
    if (!config.open(QIODevice::WriteOnly)) return {};
    config.write(QStringLiteral("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                                " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                                "<busconfig><type>session</type><listen>unix:dir=%1</listen><auth>EXTERNAL</auth>"
                                "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                                "<allow eavesdrop=\"true\"/><allow own=\"*\"/>"
                                "</policy></busconfig>\n")
                     .arg(dir_.path())
                     .toUtf8());
    config.close();
    daemon_.start("dbus-daemon", {"--config-file=" + config.fileName(), "--print-address=1", "--nofork"});
    if (!daemon_.waitForStarted() || !testing::waitUntil([&] { return daemon_.canReadLine(); }, 10000)) return {};
    return QString::fromUtf8(daemon_.readLine()).trimmed();
  }

  void TearDown() override {
    daemon_.kill();
    daemon_.waitForFinished();
  }

  std::string pathOf(const char* name) const { return dir_.filePath(name).toStdString(); }

  QTemporaryDir dir_;
  QProcess daemon_;
};

TEST_F(BusProbeTest, ARealBusAnswersAlsoAfterAnEntryThatCannotBeReached) {
  const QString address = startDaemon();
  if (address.isEmpty()) GTEST_SKIP() << "dbus-daemon is not installed or did not start (package dbus-daemon)";
  EXPECT_EQ(probeBus(address.toStdString()), "");
  // A missing socket first, as an address with fallbacks has it.
  EXPECT_EQ(probeBus("unix:path=" + pathOf("gone") + ";" + address.toStdString()), "");
}

TEST_F(BusProbeTest, ABusThatDoesNotAnswerIsToldApartFromOneThatIsNotThere) {
  const SilentBus silent(pathOf("silent"), false);
  const SilentBus halfway(pathOf("halfway"), true);
  ASSERT_TRUE(silent.listening() && halfway.listening());
  struct Case {
    const char* name;
    std::string address;
    std::string failure;  // empty: answers
  };
  const Case cases[] = {
      {"accepts and says nothing", "unix:path=" + pathOf("silent"), "the bus does not answer the authentication"},
      {"authenticates, never says hello", "unix:path=" + pathOf("halfway"), "the bus does not answer the Hello call"},
      // Escaped as D-Bus addresses escape bytes.
      {"escaped path of a silent one", "unix:path=" + pathOf("sil%65nt"), "the bus does not answer the authentication"},
      {"no socket there", "unix:path=" + pathOf("nothing"), "cannot connect: No such file or directory"},
      {"no address at all", "", "no bus address"},
      {"another transport is left to the libraries", "tcp:host=127.0.0.1,port=9", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(probeBus(c.address, 300ms), c.failure);
  }
}

TEST_F(BusProbeTest, AStopEndsTheWaitForASilentBus) {
  const SilentBus silent(pathOf("silent"), false);
  ASSERT_TRUE(silent.listening());
  std::atomic<bool> stop{false};
  std::atomic<bool> ended{false};
  std::string failure;
  std::thread asker([&] {
    // Far longer than the test is allowed to run: only the stop ends it.
    failure = probeBus("unix:path=" + pathOf("silent"), 3600s, &stop);
    ended = true;
  });
  stop = true;
  EXPECT_TRUE(testing::waitUntil([&] { return ended.load(); }, 20000));
  asker.join();
  EXPECT_EQ(failure, "given up");
}

// What the program's start does: a silent session bus is set aside (every
// later connection fails at once), a system bus that is not there at all is
// left as it is, and a bus that answers is kept. Only the answering one counts
// as answering: a bus not there yet may still come up silent.
TEST_F(BusProbeTest, AtStartASilentBusIsSetAsideAndAnAnsweringOneKept) {
  const SilentBus silent(pathOf("silent"), false);
  ASSERT_TRUE(silent.listening());
  const QByteArray savedSession = qgetenv("DBUS_SESSION_BUS_ADDRESS");
  const QByteArray savedSystem = qgetenv("DBUS_SYSTEM_BUS_ADDRESS");
  const std::string silentAddress = "unix:path=" + pathOf("silent");
  const std::string missingAddress = "unix:path=" + pathOf("no-system-bus");
  qputenv("DBUS_SESSION_BUS_ADDRESS", QByteArray::fromStdString(silentAddress));
  qputenv("DBUS_SYSTEM_BUS_ADDRESS", QByteArray::fromStdString(missingAddress));
  const StartBuses silentRun = setAsideSilentBuses(300ms);
  const std::string sessionAfter = busAddress(BusKind::session);
  const std::string systemAfter = busAddress(BusKind::system);
  const std::string probedAfter = probeBus(sessionAfter, 3600s);

  const QString daemon = startDaemon();
  qputenv("DBUS_SESSION_BUS_ADDRESS", daemon.toUtf8());
  StartBuses answeringRun;
  if (!daemon.isEmpty()) answeringRun = setAsideSilentBuses(5000ms);
  const std::string answeringAfter = busAddress(BusKind::session);
  for (const auto& [name, value] :
       {std::pair{"DBUS_SESSION_BUS_ADDRESS", savedSession}, std::pair{"DBUS_SYSTEM_BUS_ADDRESS", savedSystem}}) {
    if (value.isNull())
      qunsetenv(name);
    else
      qputenv(name, value);
  }

  ASSERT_EQ(silentRun.lines.size(), 1u);
  EXPECT_NE(silentRun.lines[0].find(silentAddress), std::string::npos) << silentRun.lines[0];
  EXPECT_NE(silentRun.lines[0].find("does not answer the authentication"), std::string::npos) << silentRun.lines[0];
  EXPECT_FALSE(silentRun.sessionAnswers);
  EXPECT_FALSE(silentRun.systemAnswers);
  EXPECT_NE(sessionAfter, silentAddress);
  EXPECT_EQ(probedAfter.rfind("cannot connect", 0), 0u) << probedAfter;
  EXPECT_EQ(systemAfter, missingAddress);
  if (daemon.isEmpty()) GTEST_SKIP() << "dbus-daemon is not installed or did not start (package dbus-daemon)";
  EXPECT_TRUE(answeringRun.lines.empty());
  EXPECT_TRUE(answeringRun.sessionAnswers);
  EXPECT_EQ(answeringAfter, daemon.toStdString());
}

TEST(BusAddressTest, TheSessionBusFallsBackToTheRuntimeFolderAndTheSystemBusToItsSocket) {
  QTemporaryDir runtime;
  ASSERT_TRUE(runtime.isValid());
  const QByteArray savedSession = qgetenv("DBUS_SESSION_BUS_ADDRESS");
  const QByteArray savedRuntime = qgetenv("XDG_RUNTIME_DIR");
  const QByteArray savedSystem = qgetenv("DBUS_SYSTEM_BUS_ADDRESS");
  qunsetenv("DBUS_SESSION_BUS_ADDRESS");
  qunsetenv("DBUS_SYSTEM_BUS_ADDRESS");
  qputenv("XDG_RUNTIME_DIR", runtime.path().toUtf8());
  const std::string withoutSocket = busAddress(BusKind::session);
  const int fd = listenAt(runtime.filePath("bus").toStdString());
  const std::string withSocket = busAddress(BusKind::session);
  qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:abstract=given");
  const std::string given = busAddress(BusKind::session);
  const std::string system = busAddress(BusKind::system);
  if (fd >= 0) ::close(fd);
  for (const auto& [name, value] :
       {std::pair{"DBUS_SESSION_BUS_ADDRESS", savedSession}, std::pair{"XDG_RUNTIME_DIR", savedRuntime},
        std::pair{"DBUS_SYSTEM_BUS_ADDRESS", savedSystem}}) {
    if (value.isNull())
      qunsetenv(name);
    else
      qputenv(name, value);
  }
  ASSERT_GE(fd, 0);
  EXPECT_EQ(withoutSocket, "");
  EXPECT_EQ(withSocket, "unix:path=" + runtime.filePath("bus").toStdString());
  EXPECT_EQ(given, "unix:abstract=given");
  EXPECT_EQ(system, "unix:path=/var/run/dbus/system_bus_socket");
}

}  // namespace
}  // namespace ostrel::platform
