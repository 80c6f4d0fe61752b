#pragma once

// avahi-daemon on a D-Bus "system" bus of the test's own, so nothing
// machine-wide is touched and no multicast leaves the allowed interfaces
// (lo by default; wide-area DNS off). Needs root: the daemon runs in a mount
// namespace of its own (unshare -m) with a private /run/avahi-daemon, so
// several daemons can run on one machine at once.
//
// libdbus reads DBUS_SYSTEM_BUS_ADDRESS once per process: start one lab
// before the process first talks to a system bus (a suite's SetUpTestSuite)
// and keep it for the process's tests. start() points that variable at the
// lab's bus; stop() puts it back.
//
// For network namespaces: Options::launchPrefix runs both daemons through a
// command such as {"ip", "netns", "exec", "ns-a"}, and Options::interfaces
// names the veth end.

#include <unistd.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QStringList>
#include <QTemporaryDir>
#include <memory>
#include <string>

#include "tests/support/qt_wait.h"

namespace ostrel::testing {

class PrivateAvahi {
 public:
  struct Options {
    QString hostName = QStringLiteral("ostrel-test");
    QString interfaces = QStringLiteral("lo");  // avahi's allow-interfaces
    QStringList launchPrefix;                   // e.g. {"ip", "netns", "exec", "ns-a"}
  };

  // Empty when the lab can run here, else what is missing.
  static std::string skipReason() {
    for (const char* tool : {"avahi-daemon", "dbus-daemon", "unshare"}) {
      if (QStandardPaths::findExecutable(tool).isEmpty() &&
          QStandardPaths::findExecutable(tool, {"/usr/sbin", "/sbin"}).isEmpty())
        return std::string(tool) + " is not installed (packages avahi-daemon, dbus, util-linux)";
    }
    if (geteuid() != 0) return "avahi-daemon's private /run/avahi-daemon needs root";
    return {};
  }

  PrivateAvahi() = default;
  explicit PrivateAvahi(Options options) : options_(std::move(options)) {}
  ~PrivateAvahi() { stop(); }
  PrivateAvahi(const PrivateAvahi&) = delete;
  PrivateAvahi& operator=(const PrivateAvahi&) = delete;

  // Starts the bus, then the daemon (startDaemon); its log is in log().
  bool start() {
    if (!dir_.isValid()) return false;
    const QString socket = dir_.filePath(QStringLiteral("sysbus.sock"));
    busAddress_ = QStringLiteral("unix:path=") + socket;
    if (!write(QStringLiteral("bus.conf"), busConfig(socket)) || !write(QStringLiteral("avahi.conf"), avahiConfig()))
      return false;

    bus_ = launch(QStringLiteral("dbus-daemon"),
                  {QStringLiteral("--nofork"), QStringLiteral("--config-file=") + dir_.filePath("bus.conf")});
    if (!bus_ || !waitUntil([&] { return QFileInfo::exists(socket) || bus_->state() == QProcess::NotRunning; }) ||
        bus_->state() == QProcess::NotRunning)
      return false;

    savedAddress_ = qgetenv("DBUS_SYSTEM_BUS_ADDRESS");
    addressSet_ = true;
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", busAddress_.toUtf8());

    return startDaemon();
  }

  // (Re)starts avahi-daemon on the running bus; true once it has announced
  // its host name.
  bool startDaemon() {
    end(avahi_);
    log_.clear();
    // The pid file and socket go to a tmpfs seen only by this daemon.
    const QString script = QStringLiteral(
                               "mkdir -p /run/avahi-daemon && mount -t tmpfs -o mode=755 tmpfs /run/avahi-daemon && "
                               "exec avahi-daemon -f '%1' --no-drop-root --no-chroot --no-rlimits")
                               .arg(dir_.filePath(QStringLiteral("avahi.conf")));
    avahi_ =
        launch(QStringLiteral("unshare"), {QStringLiteral("-m"), QStringLiteral("sh"), QStringLiteral("-c"), script});
    if (!avahi_) return false;
    return waitUntil([&] {
             log_ += avahi_->readAll();
             return log_.contains("Server startup complete") || avahi_->state() == QProcess::NotRunning;
           }) &&
           avahi_->state() == QProcess::Running;
  }

  // Ends avahi-daemon alone (the bus stays), as when the daemon goes away.
  void stopDaemon() { end(avahi_); }

  void stop() {
    end(avahi_);
    end(bus_);
    if (addressSet_) {
      if (savedAddress_.isNull())
        qunsetenv("DBUS_SYSTEM_BUS_ADDRESS");
      else
        qputenv("DBUS_SYSTEM_BUS_ADDRESS", savedAddress_);
      addressSet_ = false;
    }
  }

  // The address clients of this lab use (DBUS_SYSTEM_BUS_ADDRESS).
  const QString& busAddress() const { return busAddress_; }
  QProcessEnvironment clientEnvironment() const {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), busAddress_);
    return env;
  }
  QByteArray log() {
    if (avahi_) log_ += avahi_->readAll();
    return log_;
  }

 private:
  std::unique_ptr<QProcess> launch(const QString& program, const QStringList& args) {
    auto process = std::make_unique<QProcess>();
    process->setProcessChannelMode(QProcess::MergedChannels);
    QStringList command = options_.launchPrefix;
    command << program << args;
    const QString first = command.takeFirst();
    process->start(first, command);
    if (!process->waitForStarted(10000)) return nullptr;
    return process;
  }

  static void end(std::unique_ptr<QProcess>& process) {
    if (!process) return;
    process->terminate();
    if (!process->waitForFinished(10000)) {
      process->kill();
      process->waitForFinished(5000);
    }
    process.reset();
  }

  bool write(const QString& name, const QString& text) {
    QFile file(dir_.filePath(name));
    return file.open(QIODevice::WriteOnly) && file.write(text.toUtf8()) == text.toUtf8().size();
  }

  static QString busConfig(const QString& socket) {
    return QStringLiteral(
               "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
               " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
               "<busconfig>\n  <type>system</type>\n  <listen>unix:path=%1</listen>\n  <auth>EXTERNAL</auth>\n"
               "  <policy context=\"default\">\n    <allow user=\"*\"/> <allow own=\"*\"/>"
               " <allow send_destination=\"*\"/> <allow receive_sender=\"*\"/>\n  </policy>\n</busconfig>\n")
        .arg(socket);
  }

  // Never the stock configuration: it would announce on every interface and
  // ask the network's DNS servers.
  QString avahiConfig() const {
    return QStringLiteral(
               "[server]\nhost-name=%1\nuse-ipv4=yes\nuse-ipv6=no\nallow-interfaces=%2\nenable-dbus=yes\n"
               "ratelimit-interval-usec=1000000\nratelimit-burst=1000\n"
               "[wide-area]\nenable-wide-area=no\n"
               "[publish]\npublish-hinfo=no\npublish-workstation=no\npublish-resolv-conf-dns-servers=no\n"
               "publish-aaaa-on-ipv4=no\npublish-a-on-ipv6=no\n"
               "[reflector]\nenable-reflector=no\n")
        .arg(options_.hostName, options_.interfaces);
  }

  Options options_;
  QTemporaryDir dir_;
  QString busAddress_;
  QByteArray savedAddress_;
  bool addressSet_ = false;
  std::unique_ptr<QProcess> bus_;
  std::unique_ptr<QProcess> avahi_;
  QByteArray log_;
};

}  // namespace ostrel::testing
