// polkit for real: polkitd on a private system bus inside a mount namespace
// (setuid helpers ignore a bus address from the environment, so the private
// bus sits at the standard path there), our action installed in that
// namespace only, a test user with a known password, and pkttyagent on a
// pseudo-terminal answering for the checking process. The check itself runs
// as that user in a child of this binary (the DISABLED_ case below).
#include "host/polkit_authority.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusVirtualObject>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <memory>
#include <optional>

#include "tests/support/qt_wait.h"
#include "tests/support/system_command.h"

namespace ostrel::host {
namespace {

constexpr const char* kUser = "ostrelpolkittest";
constexpr const char* kPassword = "Polkit-pass-42";

using testing::runCommand;
using testing::runCommandOnce;

QString tool(const char* name) {
  return QStandardPaths::findExecutable(name, {"/usr/sbin", "/usr/bin", "/sbin", "/bin"});
}

// The child: one check as the test user, compared with what the parent expects.
TEST(DISABLED_PolkitChild, Check) {
  PolkitAuthority authority(QDBusConnection::systemBus());
  std::optional<bool> available;
  authority.askAvailable([&](bool a) { available = a; });
  ASSERT_TRUE(ostrel::testing::waitUntil([&] { return available.has_value(); }, 30000));
  ASSERT_TRUE(*available);
  std::optional<OwnerCheckOutcome> outcome;
  authority.check("Unlock for the test", [&](OwnerCheckOutcome o) { outcome = o; });
  ASSERT_TRUE(ostrel::testing::waitUntil([&] { return outcome.has_value(); }, 30000));
  const QByteArray expected = qgetenv("OSTREL_POLKIT_EXPECT");
  const char* got = *outcome == OwnerCheckOutcome::authorized ? "authorized"
                    : *outcome == OwnerCheckOutcome::refused  ? "refused"
                                                              : "unavailable";
  EXPECT_EQ(expected.toStdString(), got);
}

class PolkitAuthorityIntegrationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root for a mount namespace and a test user";
    for (const char* name : {"unshare", "runuser", "script", "pkttyagent", "dbus-daemon", "useradd", "chpasswd"})
      if (tool(name).isEmpty()) GTEST_SKIP() << name << " is missing";
    if (!QFile::exists("/usr/lib/polkit-1/polkitd")) GTEST_SKIP() << "polkitd is missing (package polkitd)";
    ASSERT_TRUE(dir.isValid());
    runCommandOnce(tool("userdel"), {kUser}, {});  // a leftover of an earlier run
    ASSERT_TRUE(runCommand(tool("useradd"), {"--no-create-home", "--shell", "/bin/bash", kUser}));
    ASSERT_TRUE(runCommand(tool("chpasswd"), {}, QByteArray(kUser) + ":" + kPassword + "\n"));
    // The test user must reach the binaries: copy them into a folder it can read.
    QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther |
                                          QFile::ExeOther | QFile::ReadGroup | QFile::ExeGroup);
    const QString self = QCoreApplication::applicationFilePath();
    ASSERT_TRUE(QFile::copy(self, dir.path() + "/host_tests"));
    const QString channels = QCoreApplication::applicationDirPath() + "/libostrel_channels.so";
    if (QFile::exists(channels)) QFile::copy(channels, dir.path() + "/libostrel_channels.so");
    ASSERT_TRUE(QFile::copy(QString(OSTREL_TEST_DATA_DIR) + "/../host/polkit/org.ostrel.vault.policy",
                            dir.path() + "/org.ostrel.vault.policy"));
  }
  void TearDown() override {
    if (::geteuid() == 0) runCommand(tool("userdel"), {kUser});
  }

  // Runs one check as the test user in the private namespace; true when the
  // child saw the expected outcome.
  bool checkAs(const char* typed, const char* expected, bool withAgent) {
    const QString d = dir.path();
    const QString child = QString(
                              "export LD_LIBRARY_PATH=%1 QT_QPA_PLATFORM=offscreen OSTREL_POLKIT_EXPECT=%2; "
                              "%3 exec %1/host_tests --gtest_also_run_disabled_tests "
                              "--gtest_filter=DISABLED_PolkitChild.Check")
                              .arg(d, expected, withAgent ? "pkttyagent --process $$ & sleep 1;" : "");
    const QString script =
        QString(
            "set -e\n"
            "mkdir -p /run/dbus /usr/share/polkit-1/actions\n"
            "mount -t tmpfs tmpfs /run/dbus\n"
            "mount -t tmpfs tmpfs /usr/share/polkit-1/actions\n"
            "cp %1/org.ostrel.vault.policy /usr/share/polkit-1/actions/\n"
            "cat > %1/bus.conf <<'X'\n"
            "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
            "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
            "<busconfig><type>system</type><listen>unix:path=/run/dbus/system_bus_socket</listen>"
            "<auth>EXTERNAL</auth><policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
            "<allow eavesdrop=\"true\"/><allow own=\"*\"/><allow user=\"*\"/></policy></busconfig>\n"
            "X\n"
            "dbus-daemon --config-file=%1/bus.conf --fork --print-pid > %1/bus.pid\n"
            "/usr/lib/polkit-1/polkitd --no-debug >/dev/null 2>&1 &\n"
            "pk=$!\n"
            "sleep 1\n"
            "set +e\n"
            "(sleep 4; echo '%2') | runuser -u %3 -- script -qfec \"bash -c '%4'\" /dev/null > %1/child.log 2>&1\n"
            "rc=$?\n"
            "kill $pk $(cat %1/bus.pid) 2>/dev/null\n"
            "exit $rc\n")
            .arg(d, typed, kUser, QString(child).replace("'", "'\\''").replace("$", "\\$"));
    QFile file(d + "/ns.sh");
    if (!file.open(QIODevice::WriteOnly)) return false;
    file.write(script.toUtf8());
    file.close();
    QProcess p;
    p.start(tool("unshare"), {"-m", "--propagation", "private", "bash", d + "/ns.sh"});
    bool ok = p.waitForFinished(90000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    QFile log(d + "/child.log");
    const QByteArray output = log.open(QIODevice::ReadOnly) ? log.readAll() : QByteArray();
    ok = ok && output.contains("PASSED") && output.contains("1 test");  // the child case really ran
    if (!ok)
      ADD_FAILURE() << "child for " << expected << ":\n"
                    << output.toStdString() << p.readAllStandardError().toStdString();
    return ok;
  }

  QTemporaryDir dir;
};

TEST_F(PolkitAuthorityIntegrationTest, TheAgentsPromptAuthorisesTheRightPasswordOnlyAndNoAgentMeansUnavailable) {
  EXPECT_TRUE(checkAs(kPassword, "authorized", true));
  EXPECT_TRUE(checkAs("wrong", "refused", true));
  EXPECT_TRUE(checkAs("", "unavailable", false));
}

// Takes every call and never answers, as a hung polkit does.
class SilentObject : public QDBusVirtualObject {
 public:
  QString introspect(const QString&) const override { return {}; }
  bool handleMessage(const QDBusMessage&, const QDBusConnection&) override { return true; }
};

// Whether polkit is there, asked of a private bus of the test's own
// (dbus-daemon): by its name, and without the UI thread waiting on the bus.
class PolkitAvailabilityTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (tool("dbus-daemon").isEmpty()) GTEST_SKIP() << "dbus-daemon is not installed (package dbus-daemon)";
    ASSERT_TRUE(dir.isValid());
    QFile config(dir.filePath("bus.conf"));
    ASSERT_TRUE(config.open(QIODevice::WriteOnly));
    config.write(QStringLiteral("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                                " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                                "<busconfig><type>session</type><listen>unix:dir=%1</listen><auth>EXTERNAL</auth>"
                                "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                                "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n")
                     .arg(dir.path())
                     .toUtf8());
    config.close();
    daemon.start(tool("dbus-daemon"), {"--config-file=" + config.fileName(), "--print-address=1", "--nofork"});
    ASSERT_TRUE(daemon.waitForStarted());
    ASSERT_TRUE(ostrel::testing::waitUntil([&] { return daemon.canReadLine(); }, 10000)) << "dbus-daemon is silent";
    address = QString::fromUtf8(daemon.readLine()).trimmed();
    bus = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(address, "polkit-availability"));
    ASSERT_TRUE(bus->isConnected());
  }
  void TearDown() override {
    if (daemon.state() != QProcess::NotRunning) ::kill(pid_t(daemon.processId()), SIGCONT);
    bus.reset();
    QDBusConnection::disconnectFromBus("polkit-availability");
    if (polkit) {
      polkit.reset();
      QDBusConnection::disconnectFromBus("polkit-owner");
    }
    daemon.terminate();
    if (!daemon.waitForFinished(5000)) daemon.kill();
    daemon.waitForFinished();
  }

  // A connection that owns polkit's name and never answers on it.
  bool ownPolkitsName() {
    polkit = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(address, "polkit-owner"));
    return polkit->isConnected() && polkit->registerVirtualObject("/", &silent, QDBusConnection::SubPath) &&
           polkit->registerService("org.freedesktop.PolicyKit1");
  }

  // The answer, with whether it came before askAvailable returned.
  struct Asked {
    std::shared_ptr<std::optional<bool>> answer = std::make_shared<std::optional<bool>>();
    bool answeredBeforeReturning = false;
  };
  Asked ask(PolkitAuthority& authority) {
    Asked asked;
    authority.askAvailable([out = asked.answer](bool available) { *out = available; });
    asked.answeredBeforeReturning = asked.answer->has_value();
    return asked;
  }

  QTemporaryDir dir;
  QProcess daemon;
  QString address;
  std::unique_ptr<QDBusConnection> bus;
  std::unique_ptr<QDBusConnection> polkit;
  SilentObject silent;
};

TEST_F(PolkitAvailabilityTest, ItIsWhetherPolkitsNameHasAnOwner) {
  PolkitAuthority authority(*bus);
  Asked none = ask(authority);
  ASSERT_TRUE(ostrel::testing::waitUntil([&] { return none.answer->has_value(); }, 20000));
  EXPECT_FALSE(**none.answer);

  // A polkit that never answers its own calls is there all the same: the
  // check itself says whether it can serve.
  ASSERT_TRUE(ownPolkitsName());
  Asked owned = ask(authority);
  ASSERT_TRUE(ostrel::testing::waitUntil([&] { return owned.answer->has_value(); }, 20000));
  EXPECT_TRUE(**owned.answer);

  PolkitAuthority unconnected(QDBusConnection(QStringLiteral("never-connected")));
  Asked nowhere = ask(unconnected);
  EXPECT_TRUE(nowhere.answeredBeforeReturning);
  EXPECT_FALSE(nowhere.answer->value_or(true));
}

// A bus that took our connection and then stopped answering (a stopped or
// hung daemon) holds the UI thread nowhere: the question returns before any
// answer, and once the bus has had its time
// the answer is "no polkit", so the App falls back to its own prompt.
TEST_F(PolkitAvailabilityTest, AStoppedBusHoldsNoUiThreadAndCountsAsNoPolkit) {
  ASSERT_TRUE(ownPolkitsName());
  PolkitAuthority authority(*bus);
  ASSERT_EQ(::kill(pid_t(daemon.processId()), SIGSTOP), 0);
  QElapsedTimer asking;
  asking.start();
  Asked stopped = ask(authority);
  const qint64 askedMs = asking.elapsed();
  EXPECT_FALSE(stopped.answeredBeforeReturning) << "answered after waiting " << askedMs << " ms on a stopped bus";
  ASSERT_TRUE(ostrel::testing::waitUntil([&] { return stopped.answer->has_value(); }, 30000));
  EXPECT_FALSE(**stopped.answer);
}

}  // namespace
}  // namespace ostrel::host
