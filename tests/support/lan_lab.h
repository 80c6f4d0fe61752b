#pragma once

// A small local network on this machine for the Wi-Fi sync tests: two
// network namespaces joined by a veth pair, on 10.77.0.0/24, each with
// its own system bus and an avahi-daemon that speaks only on its veth (never
// the stock configuration, which would send multicast off this machine).
// Programs run inside a namespace through `ip netns exec`.
//
// Everything is torn down with the object, also when a test fails: the
// daemons are killed and the namespaces deleted. Daemons also die with this
// process if it crashes, and a lab left by a dead process is deleted by the
// next one.

#include <QByteArray>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ostrel::testing {

// A program started inside a namespace; killed with the object.
class LabProcess {
 public:
  LabProcess(QString label, std::unique_ptr<QProcess> process);
  ~LabProcess();
  LabProcess(const LabProcess&) = delete;
  LabProcess& operator=(const LabProcess&) = delete;

  // The complete lines it printed on stdout so far.
  const std::vector<QByteArray>& lines();
  // Waits (running the event loop) for a stdout line that holds `match`;
  // the line, or none when the process ended or the time ran out.
  std::optional<QByteArray> waitForLine(const std::function<bool(const QByteArray&)>& match, int timeoutMs = 30000);
  std::optional<QByteArray> waitForLineContaining(const QByteArray& part, int timeoutMs = 30000);
  // The same, from after the line the last call took: for a dialogue where
  // the same event comes again.
  std::optional<QByteArray> takeLine(const std::function<bool(const QByteArray&)>& match, int timeoutMs = 30000);
  // Waits for it to end on its own; its exit code, none when it did not.
  std::optional<int> waitForExit(int timeoutMs = 30000);
  bool isRunning() const;
  void closeStdin();
  void write(const QByteArray& bytes);
  void kill();
  // What it wrote on stderr so far, for failure messages.
  QByteArray stderrText();
  // stdout and stderr so far, labelled, for failure messages.
  QString transcript();

 private:
  void drain();
  std::optional<QByteArray> scan(std::size_t& from, const std::function<bool(const QByteArray&)>& match, int timeoutMs);

  QString label_;
  std::unique_ptr<QProcess> process_;
  QByteArray pending_;
  std::vector<QByteArray> lines_;
  std::size_t taken_ = 0;
  QByteArray stderr_;
};

struct LanLabHost {
  QString ns;          // the namespace's name
  QString interface;   // the veth end inside it: "eth0"
  QString address;     // 10.77.0.x
  QString busAddress;  // DBUS_SYSTEM_BUS_ADDRESS of its own bus
  QString avahiHostName;
};

struct LanLabResult {
  int exitCode = -1;
  QByteArray out;
  QByteArray err;
  bool finished = false;
};

class LanLab {
 public:
  struct Options {
    // Start a bus and an avahi-daemon in each host's namespace.
    bool avahi = true;
    // Give the second host's interface one more address, the "third host"
    // (thirdHostAddress()).
    bool thirdHostAddress = false;
    // Give the second host's interface this many more addresses (at most
    // kMaxExtraAddresses), each a host of its own for the server it reaches
    // (extraAddress(i)).
    int extraAddresses = 0;
  };
  static constexpr int kMaxExtraAddresses = 150;

  // Empty when a lab can be built here, else why not (not root, a tool
  // missing).
  static std::string skipReason();

  LanLab() : LanLab(Options{}) {}
  explicit LanLab(Options options);
  ~LanLab();
  LanLab(const LanLab&) = delete;
  LanLab& operator=(const LanLab&) = delete;

  // Builds it and waits for the daemons; false (and error()) when any step
  // failed, with what was built torn down again.
  bool start();
  const QString& error() const { return error_; }

  int hostCount() const { return static_cast<int>(hosts_.size()); }
  const LanLabHost& host(int index) const { return hosts_.at(static_cast<std::size_t>(index)); }
  // The second address of host 1 (10.77.0.3 on a two-host lab).
  QString thirdHostAddress() const;
  // The i-th extra address of host 1 (10.77.0.100 + i, up to .249).
  QString extraAddress(int index) const;
  // The scratch folder the lab removes with itself.
  QString scratchDir() const { return scratch_.path(); }

  // The environment a program inside the host's namespace gets: this
  // process's, with the host's bus and the offscreen platform.
  QProcessEnvironment environment(int hostIndex) const;
  // Starts a program inside the host's namespace; with mergeStderr its
  // stderr lines count as lines too (avahi's tools report there).
  std::unique_ptr<LabProcess> spawn(int hostIndex, const QString& program, const QStringList& args,
                                    const QProcessEnvironment& extraEnv = {}, bool mergeStderr = false);
  // Runs a program inside the host's namespace to its end (killed at the limit).
  LanLabResult run(int hostIndex, const QString& program, const QStringList& args, int timeoutMs = 30000);

  // What the host's avahi-daemon logged, for the checks and failure messages.
  QByteArray avahiLog(int hostIndex);

 private:
  bool setUpNetwork();
  bool startDaemons(std::size_t index);
  void tearDown();
  bool ip(const QStringList& args);

  Options options_;
  QString id_;
  QTemporaryDir scratch_;
  std::vector<LanLabHost> hosts_;
  std::vector<QString> createdNamespaces_;
  std::vector<std::unique_ptr<LabProcess>> daemons_;
  std::vector<LabProcess*> avahi_;
  QString error_;
};

}  // namespace ostrel::testing
