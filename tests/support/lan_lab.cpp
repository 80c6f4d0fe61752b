/*
 * Builds two network namespaces joined by a veth pair, each with its own D-Bus bus and
 * avahi-daemon if asked, so that tests can run programs as if on two machines of one LAN. start()
 * clears leftovers, sets up the network and then the daemons; a step that fails leaves its reason
 * in error_ and what was built is torn down. After that, spawn() and run() start programs inside
 * one host's namespace, with an environment that points at that host's bus. Daemons and programs
 * alike are wrapped in LabProcess, which gathers their output into lines a test can wait for.
 */
#include "tests/support/lan_lab.h"

#include <algorithm>

#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QRegularExpression>
#include <QStandardPaths>
#include <atomic>
#include <cerrno>

#include "tests/support/qt_wait.h"

namespace ostrel::testing {

namespace {

const QString kIp = QStringLiteral("ip");
const QString kInterface = QStringLiteral("eth0");
const QString kNamespacePrefix = QStringLiteral("ostrel-lab-");

// Daemons and programs in the lab die with the test process, even when it
// crashes before its destructors run.
void dieWithParent() { ::prctl(PR_SET_PDEATHSIG, SIGKILL); }

// The process is returned unstarted, because the environment, the channel mode and the child
// modifier must be set before start(). The modifier runs in the child before its exec.
std::unique_ptr<QProcess> newProcess(const QProcessEnvironment& env) {
  auto process = std::make_unique<QProcess>();
  process->setProcessEnvironment(env);
  process->setChildProcessModifier(dieWithParent);
  return process;
}

LanLabResult runTool(const QString& program, const QStringList& args, int timeoutMs = 20000) {
  LanLabResult result;
  QProcess process;
  process.setChildProcessModifier(dieWithParent);
  process.start(program, args);
  if (!process.waitForStarted(timeoutMs)) return result;
  result.finished = process.waitForFinished(timeoutMs);
  // After a timeout the second wait reaps the killed tool, so that its partial output and exit
  // status can still be read below.
  if (!result.finished) {
    process.kill();
    process.waitForFinished(5000);
  }
  result.out = process.readAllStandardOutput();
  result.err = process.readAllStandardError();
  // A tool ended by a signal reports -1, so ip() cannot take it for a success.
  result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
  return result;
}

// Namespaces of labs whose process is gone (a crashed test run); their
// daemons died with it.
void deleteStaleLabs() {
  const LanLabResult list = runTool(kIp, {QStringLiteral("netns"), QStringLiteral("list")});
  // Captures the process id in a lab's namespace name: "ostrel-lab-4321-0-a (id: 3)" gives 4321.
  // Names of another form are left alone.
  static const QRegularExpression name(QStringLiteral("^%1(\\d+)-\\d+-[ab]\\b").arg(kNamespacePrefix));
  for (const QByteArray& line : list.out.split('\n')) {
    const QRegularExpressionMatch match = name.match(QString::fromUtf8(line));
    if (!match.hasMatch()) continue;
    const pid_t owner = static_cast<pid_t>(match.captured(1).toLongLong());
    // Signal 0 sends nothing and only asks whether the process exists. Only ESRCH proves it gone;
    // any other error keeps the namespace. This process's own id is skipped because another of its
    // labs may be in use.
    if (owner == ::getpid() || ::kill(owner, 0) == 0 || errno != ESRCH) continue;
    // `ip netns list` may add "(id: 3)" after the name, so only the part before the first space is
    // passed on.
    runTool(kIp, {QStringLiteral("netns"), QStringLiteral("del"), QString::fromUtf8(line.split(' ').value(0))});
  }
}

QString busConfig(const QString& socketPath) {
  // The policy lets any user own names and send messages: avahi-daemon has to claim its name on
  // this bus, and the programs in the lab have to call it.
  return QStringLiteral(
             "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
             " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
             "<busconfig>\n"
             "  <type>system</type>\n"
             "  <listen>unix:path=%1</listen>\n"
             "  <auth>EXTERNAL</auth>\n"
             "  <policy context=\"default\">\n"
             "    <allow user=\"*\"/> <allow own=\"*\"/> <allow send_destination=\"*\"/>\n"
             "    <allow receive_sender=\"*\"/>\n"
             "  </policy>\n"
             "</busconfig>\n")
      .arg(socketPath);
}

// Only the lab's veth, IPv4, no wide-area DNS, nothing published but what a
// test announces.
QString avahiConfig(const QString& hostName) {
  // allow-interfaces holds the final name of the veth, so setUpNetwork() must have renamed it
  // before the daemon starts.
  return QStringLiteral(
             "[server]\n"
             "host-name=%1\n"
             "use-ipv4=yes\n"
             "use-ipv6=no\n"
             "allow-interfaces=%2\n"
             "enable-dbus=yes\n"
             "ratelimit-interval-usec=1000000\n"
             "ratelimit-burst=1000\n"
             "[wide-area]\n"
             "enable-wide-area=no\n"
             "[publish]\n"
             "publish-hinfo=no\n"
             "publish-workstation=no\n"
             "publish-resolv-conf-dns-servers=no\n"
             "publish-aaaa-on-ipv4=no\n"
             "publish-a-on-ipv6=no\n"
             "[reflector]\n"
             "enable-reflector=no\n")
      .arg(hostName, kInterface);
}

// Replaces an existing file. The file is closed on return, so its text is flushed before the
// daemon that reads it is launched.
bool writeFile(const QString& path, const QString& text) {
  QFile file(path);
  return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(text.toUtf8()) >= 0;
}

}  // namespace

// --- LabProcess ---

LabProcess::LabProcess(QString label, std::unique_ptr<QProcess> process)
    : label_(std::move(label)), process_(std::move(process)) {}

// Ends a program that is still running, so a test that returns early leaves none behind.
LabProcess::~LabProcess() { kill(); }

// Moves what the process has written into lines_, keeping an unfinished line in pending_: "ab\ncd"
// adds "ab" and holds "cd" until its newline or the program's end. Lines are only ever appended,
// which keeps the positions used by scan() valid.
void LabProcess::drain() {
  pending_ += process_->readAllStandardOutput();
  // With merged channels the error output already arrives among the lines, and stderr_ stays
  // empty.
  if (process_->processChannelMode() != QProcess::MergedChannels) stderr_ += process_->readAllStandardError();
  for (qsizetype end = pending_.indexOf('\n'); end >= 0; end = pending_.indexOf('\n')) {
    lines_.push_back(pending_.left(end));
    pending_.remove(0, end + 1);
  }
  // An ended program's last words need no newline.
  if (process_->state() == QProcess::NotRunning && !pending_.isEmpty()) {
    lines_.push_back(pending_);
    pending_.clear();
  }
}

const std::vector<QByteArray>& LabProcess::lines() {
  drain();
  return lines_;
}

// Looks for a match from the caller's position on and moves that position past each line it has
// tested, ending just behind the match. On a timeout the tested lines stay passed over.
std::optional<QByteArray> LabProcess::scan(std::size_t& from, const std::function<bool(const QByteArray&)>& match,
                                           int timeoutMs) {
  std::optional<QByteArray> found;
  waitUntil(
      [&] {
        drain();
        for (; from < lines_.size(); ++from) {
          if (match(lines_[from])) {
            found = lines_[from++];
            return true;
          }
        }
        // Ends the wait early once the program is over and its output is read, since no further
        // line can come; found is then still empty and the caller gets none.
        return process_->state() == QProcess::NotRunning && process_->bytesAvailable() == 0;
      },
      timeoutMs);
  return found;
}

std::optional<QByteArray> LabProcess::waitForLine(const std::function<bool(const QByteArray&)>& match, int timeoutMs) {
  // Starts at the first line each time, so a line printed before the call counts, and a repeated
  // call can return the same line again.
  std::size_t from = 0;
  return scan(from, match, timeoutMs);
}

std::optional<QByteArray> LabProcess::takeLine(const std::function<bool(const QByteArray&)>& match, int timeoutMs) {
  // The position persists between calls, so each line is handed out at most once. With lines A, B,
  // A, taking A twice gives the first and the third, and B can no longer be taken.
  return scan(taken_, match, timeoutMs);
}

std::optional<QByteArray> LabProcess::waitForLineContaining(const QByteArray& part, int timeoutMs) {
  return waitForLine([&](const QByteArray& line) { return line.contains(part); }, timeoutMs);
}

std::optional<int> LabProcess::waitForExit(int timeoutMs) {
  const bool ended = waitUntil([&] { return process_->state() == QProcess::NotRunning; }, timeoutMs);
  drain();
  // None stands for both a timeout, which leaves the program running, and an end by a signal.
  if (!ended || process_->exitStatus() != QProcess::NormalExit) return std::nullopt;
  return process_->exitCode();
}

bool LabProcess::isRunning() const { return process_->state() != QProcess::NotRunning; }

// Qt closes the channel only after the bytes already queued by write() have gone out; the program
// then reads end of file.
void LabProcess::closeStdin() { process_->closeWriteChannel(); }

void LabProcess::write(const QByteArray& bytes) { process_->write(bytes); }

void LabProcess::kill() {
  if (process_->state() == QProcess::NotRunning) return;
  // A polite end first: avahi withdraws its records, a peer program its
  // server; a process that does not end in time is killed.
  process_->terminate();
  if (!process_->waitForFinished(3000)) {
    process_->kill();
    process_->waitForFinished(5000);
  }
  // Collects what the program wrote while ending, so transcript() and lines() still show it.
  drain();
}

QByteArray LabProcess::stderrText() {
  drain();
  return stderr_;
}

QString LabProcess::transcript() {
  drain();
  QString text = label_ + QStringLiteral(" stdout:\n");
  for (const QByteArray& line : lines_) text += QString::fromUtf8(line) + QLatin1Char('\n');
  text += QString::fromUtf8(pending_);
  text += label_ + QStringLiteral(" stderr:\n") + QString::fromUtf8(stderr_);
  return text;
}

// --- LanLab ---

std::string LanLab::skipReason() {
  // An empty result means the lab can run; otherwise the first obstacle found is named.
  if (::geteuid() != 0) return "network namespaces need root";
  for (const char* tool : {"ip", "dbus-daemon", "avahi-daemon"}) {
    const QString name = QString::fromLatin1(tool);
    // The second lookup covers a PATH without the sbin folders, where system daemons are often
    // installed.
    if (QStandardPaths::findExecutable(name).isEmpty() &&
        QStandardPaths::findExecutable(name, {QStringLiteral("/usr/sbin"), QStringLiteral("/sbin")}).isEmpty())
      return std::string(tool) + " is not installed (packages iproute2, dbus-daemon, avahi-daemon)";
  }
  return {};
}

LanLab::LanLab(Options options) : options_(options) {
  // Unique per process and per lab: namespaces and veth names never clash
  // with another test binary's (veth names stay within 15 characters).
  static std::atomic<int> counter{0};
  // The first lab of process 4321 gets "4321-0". The remainder keeps the counter to two digits: a
  // seven-digit process id then gives a veth name of at most 2 + 7 + 2 + 1 = 12 characters.
  id_ = QStringLiteral("%1-%2").arg(::getpid()).arg(counter++ % 100);
}

LanLab::~LanLab() { tearDown(); }

bool LanLab::ip(const QStringList& args) {
  const LanLabResult result = runTool(kIp, args);
  if (result.exitCode == 0) return true;
  // Keeps the command and its error output for the test's message; a later failure replaces it.
  error_ = QStringLiteral("ip %1 failed: %2").arg(args.join(QLatin1Char(' ')), QString::fromUtf8(result.err).trimmed());
  return false;
}

bool LanLab::start() {
  if (!scratch_.isValid()) {
    error_ = QStringLiteral("no scratch folder");
    return false;
  }
  deleteStaleLabs();
  // The network comes first because it fills hosts_, which startDaemons() indexes. Without the
  // avahi option neither daemon is started, and the hosts have no bus address.
  const bool ok = setUpNetwork() && (!options_.avahi || (startDaemons(0) && startDaemons(1)));
  if (!ok) tearDown();
  return ok;
}

bool LanLab::setUpNetwork() {
  const QString letters = QStringLiteral("ab");
  QString compactId = id_;
  // Dropping the hyphen turns "4321-0" into "43210", which gives the veth ends "ol43210a" and
  // "ol43210b".
  compactId.remove(QLatin1Char('-'));
  for (int i = 0; i < 2; ++i) {
    LanLabHost host;
    host.ns = kNamespacePrefix + id_ + QLatin1Char('-') + letters[i];
    host.interface = kInterface;
    host.address = QStringLiteral("10.77.0.%1").arg(i + 1);
    host.avahiHostName = QStringLiteral("lab-%1-%2").arg(compactId).arg(letters[i]);
    if (!ip({QStringLiteral("netns"), QStringLiteral("add"), host.ns})) return false;
    // Recorded as soon as it exists, so tearDown() removes it even if a later step fails.
    createdNamespaces_.push_back(host.ns);
    hosts_.push_back(host);
  }
  // The pair is made straight inside the namespaces, then each end is named
  // like a wired interface there, as the interface detection expects.
  const QString vethA = QStringLiteral("ol%1a").arg(compactId);
  const QString vethB = QStringLiteral("ol%1b").arg(compactId);
  if (!ip({QStringLiteral("link"), QStringLiteral("add"), vethA, QStringLiteral("netns"), hosts_[0].ns,
           QStringLiteral("type"), QStringLiteral("veth"), QStringLiteral("peer"), QStringLiteral("name"), vethB,
           QStringLiteral("netns"), hosts_[1].ns}))
    return false;
  const QString vethNames[2] = {vethA, vethB};
  for (int i = 0; i < 2; ++i) {
    const LanLabHost& host = hosts_[static_cast<std::size_t>(i)];
    const QString n = QStringLiteral("-n");
    // The rename comes while the link is still down, as kernels may refuse to rename one that is
    // up. The loopback is raised too, since a new namespace starts with it down and a host reaches
    // its own addresses through it.
    if (!ip({n, host.ns, QStringLiteral("link"), QStringLiteral("set"), vethNames[i], QStringLiteral("name"),
             kInterface}) ||
        !ip({n, host.ns, QStringLiteral("addr"), QStringLiteral("add"), host.address + QStringLiteral("/24"),
             QStringLiteral("dev"), kInterface}) ||
        !ip({n, host.ns, QStringLiteral("link"), QStringLiteral("set"), QStringLiteral("lo"), QStringLiteral("up")}) ||
        !ip({n, host.ns, QStringLiteral("link"), QStringLiteral("set"), kInterface, QStringLiteral("up")}))
      return false;
  }
  // The third host is a further address on the second host's veth, not a namespace of its own.
  if (options_.thirdHostAddress &&
      !ip({QStringLiteral("-n"), hosts_[1].ns, QStringLiteral("addr"), QStringLiteral("add"),
           thirdHostAddress() + QStringLiteral("/24"), QStringLiteral("dev"), kInterface}))
    return false;
  // A request above kMaxExtraAddresses is cut to that limit, and zero or less adds nothing.
  for (int i = 0; i < std::min(options_.extraAddresses, kMaxExtraAddresses); ++i)
    if (!ip({QStringLiteral("-n"), hosts_[1].ns, QStringLiteral("addr"), QStringLiteral("add"),
             extraAddress(i) + QStringLiteral("/24"), QStringLiteral("dev"), kInterface}))
      return false;
  return true;
}

// Starts the host's bus, waits until it listens, then starts avahi-daemon, which needs that bus to
// offer its service.
bool LanLab::startDaemons(std::size_t index) {
  LanLabHost& host = hosts_[index];
  const QString tag = host.ns.right(1);
  const QString socketPath = scratch_.filePath(QStringLiteral("bus-%1.sock").arg(tag));
  const QString busConf = scratch_.filePath(QStringLiteral("bus-%1.conf").arg(tag));
  const QString avahiConf = scratch_.filePath(QStringLiteral("avahi-%1.conf").arg(tag));
  if (!writeFile(busConf, busConfig(socketPath)) || !writeFile(avahiConf, avahiConfig(host.avahiHostName))) {
    error_ = QStringLiteral("cannot write the daemons' configuration");
    return false;
  }

  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
  auto bus = newProcess(env);
  // --nofork keeps the daemon in the process started here, so that kill() reaches it. The address
  // printed on standard output is the sign of readiness awaited below.
  bus->start(kIp, {QStringLiteral("netns"), QStringLiteral("exec"), host.ns, QStringLiteral("dbus-daemon"),
                   QStringLiteral("--config-file=") + busConf, QStringLiteral("--nofork"),
                   QStringLiteral("--print-address=1")});
  // Stored before the wait, so a daemon that fails to get ready is still ended by tearDown().
  daemons_.push_back(std::make_unique<LabProcess>(QStringLiteral("dbus-daemon ") + tag, std::move(bus)));
  LabProcess& busProcess = *daemons_.back();
  const std::optional<QByteArray> address = busProcess.waitForLineContaining("unix:", 20000);
  if (!address) {
    error_ = QStringLiteral("the bus of %1 did not start: %2").arg(host.ns, busProcess.transcript());
    return false;
  }
  host.busAddress = QStringLiteral("unix:path=") + socketPath;

  // `ip netns exec` gives the daemon a mount namespace of its own: a private
  // /run/avahi-daemon keeps the two daemons' pid files apart.
  env.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), host.busAddress);
  auto avahi = newProcess(env);
  // avahi-daemon logs to standard error, while the wait below and avahiLog() read only lines(), so
  // the channels are merged.
  avahi->setProcessChannelMode(QProcess::MergedChannels);
  // The shell receives the configuration path as "$0", the first argument after the script. Its
  // exec replaces the shell with the daemon, which then gets the signals of kill() directly.
  avahi->start(kIp,
               {QStringLiteral("netns"), QStringLiteral("exec"), host.ns, QStringLiteral("sh"), QStringLiteral("-c"),
                QStringLiteral("mkdir -p /run/avahi-daemon && mount -t tmpfs -o mode=755 tmpfs /run/avahi-daemon "
                               "&& exec avahi-daemon -f \"$0\" --no-drop-root --no-chroot --no-rlimits"),
                avahiConf});
  daemons_.push_back(std::make_unique<LabProcess>(QStringLiteral("avahi-daemon ") + tag, std::move(avahi)));
  // A plain pointer, owned by daemons_. Its position equals the host's index because start()
  // launches host 0 before host 1.
  avahi_.push_back(daemons_.back().get());
  // Ready once its host name is registered on the veth.
  if (!avahi_.back()->waitForLineContaining("Server startup complete", 30000)) {
    error_ = QStringLiteral("avahi-daemon of %1 did not start: %2").arg(host.ns, avahi_.back()->transcript());
    return false;
  }
  return true;
}

void LanLab::tearDown() {
  // Daemons first (newest first), then the namespaces, which take the veth pair with them.
  for (auto it = daemons_.rbegin(); it != daemons_.rend(); ++it) (*it)->kill();
  avahi_.clear();
  daemons_.clear();
  // Uses runTool() rather than ip(), so a failed deletion does not overwrite the reason start()
  // left in error_. With the lists emptied, the destructor's call after a failed start finds
  // nothing to do.
  for (const QString& ns : createdNamespaces_) runTool(kIp, {QStringLiteral("netns"), QStringLiteral("del"), ns});
  createdNamespaces_.clear();
}

QString LanLab::thirdHostAddress() const { return QStringLiteral("10.77.0.3"); }

QString LanLab::extraAddress(int index) const { return QStringLiteral("10.77.0.%1").arg(100 + index); }

QProcessEnvironment LanLab::environment(int hostIndex) const {
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
  // Lets Qt programs run without a display.
  env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
  const LanLabHost& h = host(hostIndex);
  if (!h.busAddress.isEmpty()) env.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), h.busAddress);
  return env;
}

std::unique_ptr<LabProcess> LanLab::spawn(int hostIndex, const QString& program, const QStringList& args,
                                          const QProcessEnvironment& extraEnv, bool mergeStderr) {
  QProcessEnvironment env = environment(hostIndex);
  // Applied last, so the caller's values win over those of environment().
  for (const QString& key : extraEnv.keys()) env.insert(key, extraEnv.value(key));
  auto process = newProcess(env);
  if (mergeStderr) process->setProcessChannelMode(QProcess::MergedChannels);
  process->start(kIp, QStringList{QStringLiteral("netns"), QStringLiteral("exec"), host(hostIndex).ns, program} + args);
  return std::make_unique<LabProcess>(host(hostIndex).ns.right(1) + QLatin1Char(' ') + program, std::move(process));
}

// Runs a program to its end. On a timeout, finished is false and exitCode is -1, as after an end
// by a signal; a program still running is ended when the local process object goes, after its
// output so far was copied.
LanLabResult LanLab::run(int hostIndex, const QString& program, const QStringList& args, int timeoutMs) {
  std::unique_ptr<LabProcess> process = spawn(hostIndex, program, args);
  LanLabResult result;
  const std::optional<int> code = process->waitForExit(timeoutMs);
  result.finished = code.has_value();
  result.exitCode = code.value_or(-1);
  // Each line gets a newline, even a last one the program left without.
  for (const QByteArray& line : process->lines()) result.out += line + '\n';
  result.err = process->stderrText();
  return result;
}

QByteArray LanLab::avahiLog(int hostIndex) {
  // The list is empty in a lab without avahi, so the log is then empty as well.
  if (hostIndex < 0 || static_cast<std::size_t>(hostIndex) >= avahi_.size()) return {};
  QByteArray log;
  for (const QByteArray& line : avahi_[static_cast<std::size_t>(hostIndex)]->lines()) log += line + '\n';
  return log;
}

}  // namespace ostrel::testing
