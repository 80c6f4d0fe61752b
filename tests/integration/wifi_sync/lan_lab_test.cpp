// The two-host lab the local-network sync tests run in: mDNS crosses its
// veth pair, nothing in it can reach another interface, and it leaves
// nothing behind.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QString>

#include "tests/support/lan_lab.h"

namespace ostrel::testing {
namespace {

// This is a macro because GTEST_SKIP returns from the function it is expanded in; inside a helper
// function it would leave only the helper, and the test would go on to start a lab. An empty
// reason means the lab can run. The do/while makes it one statement that takes a semicolon.
#define SKIP_WITHOUT_LAB()                                            \
  do {                                                                \
    if (const std::string why = LanLab::skipReason(); !why.empty()) { \
      GTEST_SKIP() << "no network-namespace lab here: " << why;       \
    }                                                                 \
  } while (false)

// Waits up to 20 s and returns standard output alone. The exit code and stderr are dropped, so an
// ip that cannot start or only reports an error gives an empty array.
QByteArray ipOutput(const QStringList& args) {
  QProcess process;
  process.start(QStringLiteral("ip"), args);
  process.waitForFinished(20000);
  return process.readAllStandardOutput();
}

// The command lines of running processes that name `part` (the lab's daemons
// name their configuration files in its scratch folder).
QStringList processesNaming(const QString& part) {
  QStringList found;
  // The listing also holds folders that are not processes. Those without a cmdline file, and
  // processes that ended since the listing, fail to open and are skipped.
  for (const QString& pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
    QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(pid));
    if (!cmdline.open(QIODevice::ReadOnly)) continue;
    // The kernel separates the arguments with NUL bytes; spaces make the text readable in a
    // failure message.
    const QByteArray text = cmdline.readAll().replace('\0', ' ');
    if (text.contains(part.toUtf8())) found << QString::fromUtf8(text);
  }
  return found;
}

TEST(LanLabTest, AnnouncementInOneNamespaceIsResolvedInTheOther) {
  SKIP_WITHOUT_LAB();
  LanLab lab;
  ASSERT_TRUE(lab.start()) << lab.error().toStdString();

  // The service stays announced only while avahi-publish runs, so this handle is kept to the end
  // of the test. stderr is merged so that the wait below sees the status line on whichever stream
  // it comes.
  const auto publisher =
      lab.spawn(0, QStringLiteral("avahi-publish"),
                {QStringLiteral("-s"), QStringLiteral("lab-probe"), QStringLiteral("_ostrel-sync._tcp"),
                 QStringLiteral("45789"), QStringLiteral("v=1")},
                {}, /*mergeStderr=*/true);
  ASSERT_TRUE(publisher->waitForLineContaining("Established", 20000)) << publisher->transcript().toStdString();

  const auto browser = lab.spawn(1, QStringLiteral("avahi-browse"),
                                 {QStringLiteral("-r"), QStringLiteral("-p"), QStringLiteral("_ostrel-sync._tcp")});
  // "=;eth0;IPv4;lab-probe;_ostrel-sync._tcp;local;<host>.local;10.77.0.1;45789;"v=1""
  const auto resolved = browser->waitForLine(
      [](const QByteArray& line) { return line.startsWith("=;") && line.contains(";lab-probe;"); }, 20000);
  ASSERT_TRUE(resolved) << browser->transcript().toStdString();
  // Split at ';', the line gives "=" at 0, the interface at 1, the host name at 6, the address at
  // 7, the port at 8 and the TXT data at 9, hence at least ten fields. A ';' inside the TXT data
  // would only add more.
  const QList<QByteArray> fields = resolved->split(';');
  ASSERT_GE(fields.size(), 10);
  EXPECT_EQ(fields[1], "eth0");
  EXPECT_EQ(fields[6], lab.host(0).avahiHostName.toUtf8() + ".local");
  EXPECT_EQ(fields[7], "10.77.0.1");
  EXPECT_EQ(fields[8], "45789");
}

TEST(LanLabTest, EachHostSeesOnlyItsLoopbackAndTheVeth) {
  SKIP_WITHOUT_LAB();
  LanLab lab({.avahi = true, .thirdHostAddress = true});
  ASSERT_TRUE(lab.start()) << lab.error().toStdString();

  for (int i = 0; i < 2; ++i) {
    const LanLabHost& host = lab.host(i);
    SCOPED_TRACE(host.ns.toStdString());
    // Only lo and the veth exist; no route leads anywhere but the lab's /24.
    const QByteArray links = ipOutput({QStringLiteral("-n"), host.ns, QStringLiteral("-o"), QStringLiteral("link")});
    // With -o, ip prints one line for each link, so two newlines mean two links.
    EXPECT_EQ(links.count('\n'), 2) << links.toStdString();
    EXPECT_TRUE(links.contains(": lo:")) << links.toStdString();
    // For a veth, ip prints the peer after an '@', as in "eth0@if3", so the name is matched up to
    // that sign.
    EXPECT_TRUE(links.contains(": eth0@")) << links.toStdString();
    const QByteArray kind = ipOutput({QStringLiteral("-n"), host.ns, QStringLiteral("-d"), QStringLiteral("link"),
                                      QStringLiteral("show"), QStringLiteral("eth0")});
    EXPECT_TRUE(kind.contains("veth")) << kind.toStdString();
    const QByteArray routes = ipOutput({QStringLiteral("-n"), host.ns, QStringLiteral("-4"), QStringLiteral("route")});
    EXPECT_FALSE(routes.contains("default")) << routes.toStdString();
    // The output ends in a newline, so the split leaves an empty last piece, which is not a route.
    for (const QByteArray& route : routes.split('\n')) {
      if (!route.isEmpty()) {
        EXPECT_TRUE(route.startsWith("10.77.0.0/24 dev eth0")) << route.toStdString();
      }
    }
    const QByteArray addresses =
        ipOutput({QStringLiteral("-n"), host.ns, QStringLiteral("-4"), QStringLiteral("-o"), QStringLiteral("addr")});
    EXPECT_TRUE(addresses.contains("inet " + host.address.toUtf8() + "/24")) << addresses.toStdString();
    // The comparison checks both ways: host 1 must carry the extra address and host 0 must not.
    EXPECT_EQ(addresses.contains("inet 10.77.0.3/24"), i == 1) << addresses.toStdString();

    // The daemon speaks on the veth only, and never to a wide-area server.
    const QByteArray log = lab.avahiLog(i);
    EXPECT_TRUE(log.contains("Joining mDNS multicast group on interface eth0.IPv4")) << log.toStdString();
    // Counts joins on whatever interface and protocol, so one more on lo or for IPv6 would make it
    // 2 and fail.
    EXPECT_EQ(log.count("Joining mDNS multicast group"), 1) << log.toStdString();
    EXPECT_FALSE(log.contains("wide-area")) << log.toStdString();
  }
}

// The second device and the "third host" share one namespace; the peer
// program picks which of them a connection comes from.
TEST(LanLabTest, ConnectionsComeFromTheAddressTheSenderPicks) {
  SKIP_WITHOUT_LAB();
  LanLab lab({.avahi = false, .thirdHostAddress = true});
  ASSERT_TRUE(lab.start()) << lab.error().toStdString();
  const QString peer = QStringLiteral(OSTREL_WIFI_PEER);
  const auto listener =
      lab.spawn(0, peer, {QStringLiteral("listen"), QStringLiteral("--at"), QStringLiteral("10.77.0.1:45789")});
  // Connecting before the listener is ready could be refused, so its own report is awaited first.
  ASSERT_TRUE(listener->waitForLineContaining("\"listening\"")) << listener->transcript().toStdString();

  struct Case {
    QString from;
    QByteArray seenAs;
  };
  for (const Case& c : {Case{{}, "10.77.0.2"}, Case{lab.thirdHostAddress(), "10.77.0.3"}}) {
    QStringList args{QStringLiteral("connect"), QStringLiteral("--to"), QStringLiteral("10.77.0.1:45789"),
                     QStringLiteral("--send"),  QStringLiteral("ping"), QStringLiteral("--wait-ms"),
                     QStringLiteral("0")};
    if (!c.from.isEmpty()) args << QStringLiteral("--from") << c.from;
    const LanLabResult sent = lab.run(1, peer, args);
    EXPECT_EQ(sent.exitCode, 0) << sent.out.toStdString() << sent.err.toStdString();
    EXPECT_TRUE(sent.out.contains("\"local\":\"" + c.seenAs + "\"")) << sent.out.toStdString();
    // One listener serves both cases, so the sender's address is matched too; the first case's
    // line cannot satisfy the second.
    const auto received = listener->waitForLine([&](const QByteArray& line) {
      return line.contains("\"received\"") && line.contains("\"from\":\"" + c.seenAs + "\"");
    });
    ASSERT_TRUE(received) << listener->transcript().toStdString();
    // The payload "ping" is 4 bytes long.
    EXPECT_TRUE(received->contains("\"bytes\":4")) << received->toStdString();
  }
}

TEST(LanLabTest, NothingIsLeftWhenTheLabEnds) {
  SKIP_WITHOUT_LAB();
  // Declared outside the inner block because they are compared after the lab's destructor has run
  // at its closing brace.
  QStringList namespaces;
  QString scratch;
  QString avahiName;
  {
    LanLab lab;
    ASSERT_TRUE(lab.start()) << lab.error().toStdString();
    namespaces = {lab.host(0).ns, lab.host(1).ns};
    scratch = lab.scratchDir();
    // avahi-daemon retitles itself with its host name.
    avahiName = lab.host(0).avahiHostName.chopped(2);
    // Shows that the listing does name a live namespace; otherwise its absence afterwards would
    // prove nothing. The two process counts below do the same for the searches.
    EXPECT_TRUE(ipOutput({QStringLiteral("netns"), QStringLiteral("list")}).contains(namespaces[0].toUtf8()));
    EXPECT_EQ(processesNaming(scratch).size(), 2) << "two buses";
    // The host name lost its last two characters above, so this one search has to match the
    // daemons of both hosts.
    EXPECT_EQ(processesNaming(avahiName).size(), 2) << "two avahi-daemons";
  }
  const QByteArray left = ipOutput({QStringLiteral("netns"), QStringLiteral("list")});
  for (const QString& ns : namespaces) EXPECT_FALSE(left.contains(ns.toUtf8())) << left.toStdString();
  // Both names are searched because the retitled daemons are found by host name and the buses by
  // scratch folder.
  for (const QString& name : {scratch, avahiName})
    EXPECT_TRUE(processesNaming(name).isEmpty()) << processesNaming(name).join(QLatin1Char('\n')).toStdString();
}

}  // namespace
}  // namespace ostrel::testing
