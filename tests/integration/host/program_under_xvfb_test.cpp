// The built program on a real X server (Xvfb): its window title as another
// X client sees it, a second start handing its share file to the first, the
// program ending cleanly when its window is closed with a vault open, and a
// backup restored through the window.

#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include "tests/support/qt_wait.h"

namespace ostrel {
namespace {

using ostrel::testing::waitUntil;

// Sanitizer builds start slowly.
constexpr int kStartTimeoutMs = 60000;
// How long a program whose key-store calls hang may take to end once its
// window is closed.
constexpr int kQuitWithCallsOutMs = 8000;

QString tool(const char* name) { return QStandardPaths::findExecutable(QString::fromLatin1(name)); }

// Runs a tool to its end; its standard output, trimmed.
QString runTool(const QString& program, const QStringList& arguments, const QProcessEnvironment& environment) {
  QProcess p;
  p.setProcessEnvironment(environment);
  p.start(program, arguments);
  if (!p.waitForFinished(20000)) {
    p.kill();
    p.waitForFinished();
    return {};
  }
  return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

// True once an X client can talk to the display.
bool displayAnswers(const QProcessEnvironment& environment) {
  QProcess p;
  p.setProcessEnvironment(environment);
  p.start(tool("xprop"), {"-root", "_NET_SUPPORTED"});
  return p.waitForFinished(5000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

xcb_atom_t atomNamed(xcb_connection_t* connection, const char* name) {
  xcb_intern_atom_reply_t* reply =
      xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, std::uint16_t(qstrlen(name)), name), nullptr);
  const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
  std::free(reply);
  return atom;
}

// What a window manager's close button sends: WM_DELETE_WINDOW in a
// WM_PROTOCOLS client message. The send is checked, which waits for the
// server's answer: a client that sends and disconnects at once can have the
// request dropped unread, since the X server closes a client down as soon as
// it sees the hang-up, before reading what the client wrote last (under load,
// about one close request in three was lost).
bool askToClose(const QString& display, const QString& window) {
  const std::unique_ptr<xcb_connection_t, decltype(&xcb_disconnect)> connection(
      xcb_connect(display.toLatin1().constData(), nullptr), &xcb_disconnect);
  if (xcb_connection_has_error(connection.get())) return false;
  xcb_client_message_event_t message{};
  message.response_type = XCB_CLIENT_MESSAGE;
  message.format = 32;
  message.window = window.toUInt();
  message.type = atomNamed(connection.get(), "WM_PROTOCOLS");
  message.data.data32[0] = atomNamed(connection.get(), "WM_DELETE_WINDOW");
  message.data.data32[1] = XCB_CURRENT_TIME;
  xcb_generic_error_t* error = xcb_request_check(
      connection.get(), xcb_send_event_checked(connection.get(), 0, message.window, XCB_EVENT_MASK_NO_EVENT,
                                               reinterpret_cast<const char*>(&message)));
  const bool sent = error == nullptr && !xcb_connection_has_error(connection.get());
  std::free(error);
  return sent;
}

// Owns a name on the bus and takes every call to it without ever answering,
// as a hung Secret Service does.
class SilentService : public QDBusVirtualObject {
 public:
  int calls = 0;
  QString introspect(const QString&) const override { return {}; }
  bool handleMessage(const QDBusMessage&, const QDBusConnection&) override {
    ++calls;
    return true;  // taken, and no reply ever
  }
};

class ProgramUnderXvfbTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* needed : {"Xvfb", "xdotool", "xprop", "import"}) {
      if (tool(needed).isEmpty())
        GTEST_SKIP() << needed << " is not installed (packages xvfb, xdotool, x11-utils, imagemagick)";
    }
    ASSERT_TRUE(QFile::exists(OSTREL_PROGRAM)) << OSTREL_PROGRAM;
    // -displayfd: Xvfb picks a free display and says which on stdout once it serves.
    // -noreset: by default the server resets when its last client leaves, and
    // refuses connections meanwhile; the probe below is such a last client.
    xvfb_.start(tool("Xvfb"), {"-displayfd", "1", "-screen", "0", "1280x900x24", "-nolisten", "tcp", "-noreset"});
    ASSERT_TRUE(xvfb_.waitForStarted());
    ASSERT_TRUE(waitUntil([&] { return xvfb_.canReadLine(); }, 20000)) << "Xvfb did not come up";
    const QString number = QString::fromLatin1(xvfb_.readLine()).trimmed();
    display_ = u':' + number;
    // Xvfb names its display before its socket file is always there; a client that
    // looks for the file in that gap fails with "could not connect to display".
    const QString socket = "/tmp/.X11-unix/X" + number;
    ASSERT_TRUE(waitUntil([&] { return QFileInfo(socket).exists(); }, 20000)) << socket.toStdString();

    environment_ = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR", "WAYLAND_DISPLAY",
                             "QT_QPA_PLATFORM"})
      environment_.remove(QString::fromLatin1(name));
    environment_.insert("HOME", home_.path());
    environment_.insert("DISPLAY", display_);
    environment_.insert("QT_QPA_PLATFORM", "xcb");
    // No session bus: secrets stay in memory, and nothing is started on the user's bus.
    environment_.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + home_.filePath("no-bus"));
    // And it answers a client before the program is started.
    ASSERT_TRUE(waitUntil([&] { return displayAnswers(environment_); }, 20000))
        << "Xvfb does not answer on " << display_.toStdString();
  }

  void TearDown() override {
    if (silentBus_ >= 0) ::close(silentBus_);
    lateBuses_.clear();
    for (const int fd : lateBusFds_) {
      if (fd >= 0) ::close(fd);
    }
    if (secretsBus_) {
      secretsBus_.reset();
      QDBusConnection::disconnectFromBus("silent-secrets");
    }
    for (QProcess* p : {&first_, &xvfb_, &busDaemon_}) {
      if (p->state() == QProcess::NotRunning) continue;
      p->terminate();
      if (!p->waitForFinished(5000)) {
        p->kill();
        p->waitForFinished();
      }
    }
  }

  void startProgram(QProcess& p, const QStringList& arguments) {
    p.setProcessEnvironment(environment_);
    p.setProcessChannelMode(QProcess::SeparateChannels);
    p.start(OSTREL_PROGRAM, arguments);
    ASSERT_TRUE(p.waitForStarted());
  }

  // The first top-level window whose title is exactly the text.
  QString windowTitled(const QString& title) {
    const QString found = runTool(tool("xdotool"), {"search", "--name", "^" + title + "$"}, environment_);
    return found.section(u'\n', 0, 0);
  }

  bool screenshot(const QString& window, const QString& name) {
    QDir().mkpath(OSTREL_SCREENSHOT_DIR);
    const QString shot = QDir(OSTREL_SCREENSHOT_DIR).filePath(name + ".png");
    QFile::remove(shot);
    runTool(tool("import"), {"-display", display_, "-window", window, shot}, environment_);
    return QFile::exists(shot);
  }

  // Waits for the program to write the text to its standard error.
  bool logShows(const QByteArray& text, int timeoutMs = kStartTimeoutMs) {
    return waitUntil(
               [&] {
                 log_ += first_.readAllStandardError();
                 return log_.contains(text) || first_.state() == QProcess::NotRunning;
               },
               timeoutMs) &&
           log_.contains(text);
  }

  // Clicks at a point until the program logs the text: a click that comes
  // before the page under it is laid out is lost.
  bool clickUntil(const QString& window, int x, int y, const QByteArray& text) {
    const qsizetype before = log_.size();
    for (int attempt = 0; attempt < 10; ++attempt) {
      click(window, x, y);
      if (logShowsAfter(before, text, 3000)) return true;
      if (first_.state() == QProcess::NotRunning) return false;
    }
    return false;
  }

  // Presses a key until the program logs the text.
  bool keyUntil(const QString& window, const QString& key, const QByteArray& text) {
    const qsizetype before = log_.size();
    for (int attempt = 0; attempt < 10; ++attempt) {
      runTool(tool("xdotool"), {"key", "--window", window, key}, environment_);
      if (logShowsAfter(before, text, 3000)) return true;
      if (first_.state() == QProcess::NotRunning) return false;
    }
    return false;
  }

  // Waits for the text in what the program wrote after the offset.
  bool logShowsAfter(qsizetype offset, const QByteArray& text, int timeoutMs) {
    return waitUntil(
               [&] {
                 log_ += first_.readAllStandardError();
                 return log_.indexOf(text, offset) >= 0 || first_.state() == QProcess::NotRunning;
               },
               timeoutMs) &&
           log_.indexOf(text, offset) >= 0;
  }

  void click(const QString& window, int x, int y) {
    runTool(tool("xdotool"), {"mousemove", "--window", window, QString::number(x), QString::number(y), "click", "1"},
            environment_);
  }

  void type(const QString& text) { runTool(tool("xdotool"), {"type", "--delay", "30", text}, environment_); }
  // A first start as a new user makes it: the notice, the app password, and
  // the get-started wizard's demo vault "Personal", which opens without
  // asking for the account's password.
  void openDemoVaultOnFirstStart(QString& window) {
    startProgram(first_, {});
    ASSERT_TRUE(logShows("the home gate shows the setup wizard")) << log_.toStdString();
    window = windowTitled("Ostrel Vault");
    ASSERT_FALSE(window.isEmpty());
    // The notice that secrets stay in memory (no bus here) covers the wizard.
    ASSERT_TRUE(logShows("a dialog shows: alertDialog")) << log_.toStdString();
    ASSERT_TRUE(keyUntil(window, "Escape", "a dialog closed: alertDialog")) << log_.toStdString();
    // The wizard's two fields and its button.
    click(window, 500, 198);
    type("Str0ng-app-pass!");
    click(window, 500, 337);
    type("Str0ng-app-pass!");
    click(window, 550, 477);
    ASSERT_TRUE(logShows("the home gate shows the shell")) << log_.toStdString();
    ASSERT_TRUE(logShows("a screen shows: getStartedWizard")) << log_.toStdString();
    ASSERT_TRUE(clickUntil(window, 550, 375, "the get-started wizard shows its demo step")) << log_.toStdString();
    ASSERT_TRUE(clickUntil(window, 550, 140, "DEMO Personal.ostrel/vault")) << log_.toStdString();
    ASSERT_TRUE(logShows("a vault is open")) << log_.toStdString();
    EXPECT_FALSE(log_.contains("a dialog shows: passwordInputDialog")) << log_.toStdString();
  }

  // A session bus that takes connections and never answers them (a hung
  // bus: the kernel accepts into the backlog, nothing reads); false when the
  // socket cannot be made.
  bool useSilentSessionBus() {
    const std::string path = home_.filePath("silent-bus").toStdString();
    silentBus_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    if (silentBus_ < 0 || ::bind(silentBus_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(silentBus_, 16) != 0)
      return false;
    environment_.insert("DBUS_SESSION_BUS_ADDRESS", QString::fromStdString("unix:path=" + path));
    return true;
  }

  // A socket at `path` that starts to take connections `delay` after this
  // call and never answers them (a bus coming up at login, then hung).
  void listenSilentlyAfter(const std::string& path, std::chrono::milliseconds delay) {
    lateBuses_.emplace_back([this, path, delay] {
      std::this_thread::sleep_for(delay);
      const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_un address{};
      address.sun_family = AF_UNIX;
      std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
      if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
          ::listen(fd, 16) != 0)
        ADD_FAILURE() << "cannot listen at " << path;
      const std::lock_guard<std::mutex> lock(lateBusesMutex_);
      lateBusFds_.push_back(fd);
    });
  }

  // A session bus of the test's own (dbus-daemon) on which the Secret
  // Service's name is owned by one that never answers; false when there is
  // no dbus-daemon.
  bool useSilentSecretService() {
    if (tool("dbus-daemon").isEmpty()) return false;
    QFile config(home_.filePath("bus.conf"));
    if (!config.open(QIODevice::WriteOnly)) return false;
    config.write(QStringLiteral("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                                " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                                "<busconfig><type>session</type><listen>unix:dir=%1</listen><auth>EXTERNAL</auth>"
                                "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                                "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n")
                     .arg(home_.path())
                     .toUtf8());
    config.close();
    busDaemon_.start(tool("dbus-daemon"), {"--config-file=" + config.fileName(), "--print-address=1", "--nofork"});
    if (!busDaemon_.waitForStarted() || !waitUntil([&] { return busDaemon_.canReadLine(); }, 10000)) return false;
    const QString address = QString::fromUtf8(busDaemon_.readLine()).trimmed();
    secretsBus_ = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(address, "silent-secrets"));
    if (!secretsBus_->isConnected() ||
        !secretsBus_->registerVirtualObject("/", &silentSecrets_, QDBusConnection::SubPath) ||
        !secretsBus_->registerService("org.freedesktop.secrets"))
      return false;
    environment_.insert("DBUS_SESSION_BUS_ADDRESS", address);
    return true;
  }

  QTemporaryDir home_;
  QProcess busDaemon_;
  SilentService silentSecrets_;
  std::unique_ptr<QDBusConnection> secretsBus_;
  int silentBus_ = -1;
  std::vector<std::jthread> lateBuses_;
  std::mutex lateBusesMutex_;
  std::vector<int> lateBusFds_;
  QByteArray log_;
  QProcess xvfb_;
  QProcess first_;
  QString display_;
  QProcessEnvironment environment_;
};

TEST_F(ProgramUnderXvfbTest, TitlesItsWindowAndTakesTheShareFileOfASecondStart) {
  startProgram(first_, {});
  QString window;
  ASSERT_TRUE(waitUntil(
      [&] {
        window = windowTitled("Ostrel Vault");
        return !window.isEmpty() || first_.state() == QProcess::NotRunning;
      },
      kStartTimeoutMs))
      << "no window titled \"Ostrel Vault\" on " << display_.toStdString();
  ASSERT_FALSE(window.isEmpty()) << first_.readAllStandardError().toStdString();
  EXPECT_EQ(runTool(tool("xprop"), {"-id", window, "_NET_WM_NAME"}, environment_),
            "_NET_WM_NAME(UTF8_STRING) = \"Ostrel Vault\"");

  // What the user sees, for people to look at: the splash, then the first
  // run's wizard under the notice that secrets stay in memory (no bus here).
  EXPECT_TRUE(screenshot(window, "host_window_xvfb"));
  QByteArray log;
  ASSERT_TRUE(waitUntil(
      [&] {
        log += first_.readAllStandardError();
        return log.contains("the home gate shows the setup wizard");
      },
      kStartTimeoutMs))
      << log.toStdString();
  // Nothing outside tells when the page is drawn: give it a moment.
  waitUntil([] { return false; }, 500);
  EXPECT_TRUE(screenshot(window, "host_first_run_xvfb"));
  // Escape dismisses the notice; the wizard is left.
  runTool(tool("xdotool"), {"key", "--window", window, "Escape"}, environment_);
  waitUntil([] { return false; }, 500);
  EXPECT_TRUE(screenshot(window, "host_setup_wizard_xvfb"));

  // A second start with a share file hands it over and ends with 0.
  const QString share = home_.filePath("From a friend.ostrelshare");
  {
    QFile f(share);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("not read here");
  }
  QProcess second;
  startProgram(second, {share});
  ASSERT_TRUE(second.waitForFinished(kStartTimeoutMs));
  EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(second.exitCode(), 0) << second.readAllStandardError().toStdString();
  EXPECT_EQ(first_.state(), QProcess::Running);

  // The first instance's App end has it.
  const QByteArray expected = "a share file reached the program: " + share.toUtf8();
  EXPECT_TRUE(waitUntil(
      [&] {
        log += first_.readAllStandardError();
        return log.contains(expected);
      },
      20000))
      << log.toStdString();
  EXPECT_EQ(runTool(tool("xdotool"), {"search", "--name", "^Ostrel Vault$"}, environment_).count(u'\n'), 0)
      << "still one window";

  // Closed over the setup wizard, with no vault: it ends with 0 as well.
  ASSERT_TRUE(askToClose(display_, window));
  ASSERT_TRUE(first_.waitForFinished(kStartTimeoutMs)) << "the close request was not acted on";
  log += first_.readAllStandardError();
  EXPECT_EQ(first_.exitStatus(), QProcess::NormalExit) << log.toStdString();
  EXPECT_EQ(first_.exitCode(), 0) << log.toStdString();
  EXPECT_FALSE(log.contains("Sanitizer")) << log.toStdString();
}

// A session bus that never answers (hung, or a stopped daemon whose socket
// still takes connections) holds nothing back: the window shows, the first
// run's wizard comes once the key store has given up on the bus (secrets in
// memory, said once), and closing the window ends the program with 0. The
// start-up used to wait on the bus before any window existed, for good.
TEST_F(ProgramUnderXvfbTest, ASessionBusThatNeverAnswersHoldsNoWindowBack) {
  ASSERT_TRUE(useSilentSessionBus());
  startProgram(first_, {});
  QString window;
  ASSERT_TRUE(waitUntil(
      [&] {
        log_ += first_.readAllStandardError();
        window = windowTitled("Ostrel Vault");
        return !window.isEmpty() || first_.state() == QProcess::NotRunning;
      },
      kStartTimeoutMs))
      << "no window while the session bus is silent\n"
      << log_.toStdString();
  ASSERT_FALSE(window.isEmpty()) << log_.toStdString();
  EXPECT_TRUE(screenshot(window, "host_silent_bus_xvfb"));
  ASSERT_TRUE(logShows("the home gate shows the setup wizard")) << log_.toStdString();
  EXPECT_TRUE(log_.contains("the bus does not answer the authentication")) << log_.toStdString();
  ASSERT_TRUE(logShows("a dialog shows: alertDialog")) << log_.toStdString();

  ASSERT_TRUE(askToClose(display_, window));
  const bool ended = first_.waitForFinished(kStartTimeoutMs);
  log_ += first_.readAllStandardError();
  ASSERT_TRUE(ended) << "the close request was not acted on\n" << log_.toStdString();
  EXPECT_EQ(first_.exitStatus(), QProcess::NormalExit) << log_.toStdString();
  EXPECT_EQ(first_.exitCode(), 0) << log_.toStdString();
  EXPECT_FALSE(log_.contains("Sanitizer")) << log_.toStdString();
}

// Buses not there when the program starts that come up a moment later and
// never answer (a session starting at login, then hung): the window shows,
// the first run's wizard comes, and closing ends the program with 0. Qt's
// accessibility bridge used to connect to the session bus on the UI thread as
// the splash set its first text, and waited there for good when the bus had
// come up silent by then (no window at all with a bus 0.3 s late).
TEST_F(ProgramUnderXvfbTest, BusesThatComeUpLateAndNeverAnswerHoldNoWindowBack) {
  using namespace std::chrono_literals;
  // A hung start never shows a window; this is only room for a loaded sanitizer build.
  constexpr int kWindowWithinMs = 20000;
  for (const std::chrono::milliseconds delay : {300ms, 1000ms, 2000ms}) {
    SCOPED_TRACE(::testing::Message() << "buses up after " << delay.count() << " ms");
    log_.clear();
    const QString session = home_.filePath(QStringLiteral("late-session-%1").arg(delay.count()));
    const QString system = home_.filePath(QStringLiteral("late-system-%1").arg(delay.count()));
    environment_.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + session);
    environment_.insert("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + system);
    QElapsedTimer sinceStart;
    sinceStart.start();
    startProgram(first_, {});
    listenSilentlyAfter(session.toStdString(), delay);
    listenSilentlyAfter(system.toStdString(), delay);
    QString window;
    waitUntil(
        [&] {
          log_ += first_.readAllStandardError();
          window = windowTitled("Ostrel Vault");
          return !window.isEmpty() || first_.state() == QProcess::NotRunning;
        },
        kWindowWithinMs);
    ASSERT_FALSE(window.isEmpty()) << "no window " << sinceStart.elapsed() << " ms after the start\n"
                                   << log_.toStdString();
    std::printf("buses up after %lld ms: window after %lld ms\n", static_cast<long long>(delay.count()),
                static_cast<long long>(sinceStart.elapsed()));
    ASSERT_TRUE(logShows("the home gate shows the setup wizard")) << log_.toStdString();

    ASSERT_TRUE(askToClose(display_, window));
    const bool ended = first_.waitForFinished(kStartTimeoutMs);
    log_ += first_.readAllStandardError();
    ASSERT_TRUE(ended) << "the close request was not acted on\n" << log_.toStdString();
    EXPECT_EQ(first_.exitStatus(), QProcess::NormalExit) << log_.toStdString();
    EXPECT_EQ(first_.exitCode(), 0) << log_.toStdString();
    EXPECT_FALSE(log_.contains("Sanitizer")) << log_.toStdString();
  }
}

// A Secret Service that takes every call and never answers: the window shows
// at once and, once the splash has had its time, says that it waits for
// secure storage rather than showing a blank page; a close request takes the
// window away and ends the program within moments: the key-store calls still
// out are abandoned, not waited for (it lingered some 50 s, until they ran
// into their D-Bus timeouts).
TEST_F(ProgramUnderXvfbTest, ASecretServiceThatNeverAnswersIsShownAsAwaited) {
  if (!useSilentSecretService()) GTEST_SKIP() << "dbus-daemon is not installed or did not start (package dbus-daemon)";
  startProgram(first_, {});
  QString window;
  ASSERT_TRUE(waitUntil(
      [&] {
        log_ += first_.readAllStandardError();
        window = windowTitled("Ostrel Vault");
        return !window.isEmpty() || first_.state() == QProcess::NotRunning;
      },
      kStartTimeoutMs))
      << log_.toStdString();
  ASSERT_FALSE(window.isEmpty()) << log_.toStdString();
  ASSERT_TRUE(logShows("the home gate shows the wait for secure storage")) << log_.toStdString();
  EXPECT_FALSE(log_.contains("the home gate shows the setup wizard")) << log_.toStdString();
  EXPECT_GT(silentSecrets_.calls, 0) << "the program never asked the Secret Service";
  // Past the moment the page says what it waits for.
  waitUntil([] { return false; }, 2500);
  EXPECT_TRUE(screenshot(window, "host_silent_secret_service_xvfb"));

  ASSERT_TRUE(askToClose(display_, window));
  EXPECT_TRUE(waitUntil([&] { return windowTitled("Ostrel Vault").isEmpty(); }, kStartTimeoutMs))
      << "the close request was not acted on\n"
      << log_.toStdString();
  // Far below the D-Bus timeout of one call (25 s), with room for a loaded
  // sanitizer build.
  const bool ended = first_.waitForFinished(kQuitWithCallsOutMs);
  log_ += first_.readAllStandardError();
  ASSERT_TRUE(ended) << "still running " << kQuitWithCallsOutMs << " ms after its window closed\n"
                     << log_.toStdString();
  EXPECT_EQ(first_.exitStatus(), QProcess::NormalExit) << log_.toStdString();
  EXPECT_EQ(first_.exitCode(), 0) << log_.toStdString();
  EXPECT_FALSE(log_.contains("Sanitizer")) << log_.toStdString();
}

// The window closed as a window manager closes it, with a vault open and its
// properties pushed over the main screen, their reads on workers still out in
// about half the runs: the App's widgets go while the services they reach
// still stand, the flows awaiting the page or a worker end, and the program
// ends with 0 and no sanitizer report (an object freed twice or used after its
// end aborts it; a flow left suspended at exit leaks its frame). Each step waits for the line the
// program logs as a dialog or screen shows or closes, never for a guessed
// time.
TEST_F(ProgramUnderXvfbTest, ClosingTheWindowWithAVaultOpenEndsCleanly) {
  QString window;
  ASSERT_NO_FATAL_FAILURE(openDemoVaultOnFirstStart(window));
  // The wizard makes way for the vault's items and pane.
  ASSERT_TRUE(logShows("a screen closed: getStartedWizard")) << log_.toStdString();
  EXPECT_TRUE(screenshot(window, "host_vault_open_xvfb"));
  // "Vault Properties" in the vault pane: the page reads its switches on workers.
  ASSERT_TRUE(clickUntil(window, 760, 464, "a screen shows: vaultSettingsWidget")) << log_.toStdString();
  // The server has taken the request once this returns: one is enough.
  ASSERT_TRUE(askToClose(display_, window));
  const bool ended = first_.waitForFinished(kStartTimeoutMs);
  log_ += first_.readAllStandardError();
  ASSERT_TRUE(ended) << "the close request was not acted on\n" << log_.toStdString();
  EXPECT_EQ(first_.exitStatus(), QProcess::NormalExit) << log_.toStdString();
  EXPECT_EQ(first_.exitCode(), 0) << log_.toStdString();
  EXPECT_FALSE(log_.contains("shared QObject was deleted directly")) << log_.toStdString();
  EXPECT_FALSE(log_.contains("Sanitizer")) << log_.toStdString();
}

// A backup made and restored as a user does it, through the window: the
// vault pane's "Backup vault" adds a local folder (the system folder dialog,
// the location's password, its recovery card) and backs up; "Restore from
// backup" opens the location's version and restores it twice, answering the
// second question Yes, then No. The restore used to abort the program (heap
// corruption) as the second question began to show; the sanitizers report
// any object freed twice or used after its end.
TEST_F(ProgramUnderXvfbTest, RestoringABackupThroughTheWindowAsksBothQuestionsAndRestores) {
  QString window;
  ASSERT_NO_FATAL_FAILURE(openDemoVaultOnFirstStart(window));
  ASSERT_TRUE(logShows("a screen closed: getStartedWizard")) << log_.toStdString();

  // "Backup vault", then a new local folder.
  ASSERT_TRUE(clickUntil(window, 752, 106, "a screen shows: backupLocationListScreen")) << log_.toStdString();
  ASSERT_TRUE(clickUntil(window, 550, 102, "a dialog shows: backupAddLocationDialog")) << log_.toStdString();
  const QString folder = home_.filePath("usb");
  ASSERT_TRUE(QDir().mkpath(folder));
  QString picker;
  for (int attempt = 0; attempt < 10 && picker.isEmpty(); ++attempt) {
    click(window, 550, 374);
    waitUntil([&] { return !(picker = windowTitled("Local folder")).isEmpty(); }, 3000);
  }
  ASSERT_FALSE(picker.isEmpty()) << log_.toStdString();
  // The folder dialog opens with the keyboard in its "Directory:" field,
  // wherever its size puts the field.
  runTool(tool("xdotool"), {"key", "ctrl+a"}, environment_);
  type(folder);
  runTool(tool("xdotool"), {"key", "Return"}, environment_);
  ASSERT_TRUE(logShows("a dialog shows: backupLocationPasswordDialog")) << log_.toStdString();
  click(window, 500, 343);
  type("Loc-pass-1234!");
  click(window, 500, 477);
  type("Loc-pass-1234!");
  ASSERT_TRUE(clickUntil(window, 667, 549, "a dialog shows: backupRecoveryCardDialog")) << log_.toStdString();
  ASSERT_TRUE(clickUntil(window, 431, 533, "a dialog closed: backupRecoveryCardDialog")) << log_.toStdString();
  ASSERT_TRUE(clickUntil(window, 549, 307, "a screen closed: backupLocationListScreen")) << log_.toStdString();
  ASSERT_TRUE(logShows("/meta")) << log_.toStdString();

  // "Restore from backup": the location, its vault, its version.
  ASSERT_TRUE(clickUntil(window, 779, 156, "a screen shows: backupLocationListScreen")) << log_.toStdString();
  ASSERT_TRUE(clickUntil(window, 550, 114, "a backup location lists 1 vault(s)")) << log_.toStdString();
  for (const bool backUpFirst : {true, false}) {
    SCOPED_TRACE(backUpFirst ? "back up first" : "no backup first");
    // The vault's card opens on its versions; after a restore it is still
    // open, and a click on its header would close it.
    const qsizetype before = log_.size();
    bool restoreAsked = false;
    if (!backUpFirst) {
      click(window, 739, 337);
      restoreAsked = logShowsAfter(before, "a dialog shows: confirmationDialog", 3000);
    }
    if (!restoreAsked) {
      click(window, 550, 279);
      ASSERT_TRUE(clickUntil(window, 739, 337, "a dialog shows: confirmationDialog")) << log_.toStdString();
    }
    const qsizetype asked = log_.size();
    ASSERT_TRUE(clickUntil(window, 621, 432, "a dialog closed: confirmationDialog")) << log_.toStdString();
    // The second question shows over the same screen.
    ASSERT_TRUE(logShowsAfter(asked, "a dialog shows: confirmationDialog", kStartTimeoutMs)) << log_.toStdString();
    if (backUpFirst) {
      EXPECT_TRUE(screenshot(window, "host_restore_back_up_first_xvfb"));
    }
    const qsizetype answered = log_.size();
    ASSERT_TRUE(clickUntil(window, backUpFirst ? 636 : 463, 411, "ostrel.backup: writeFile")) << log_.toStdString();
    ASSERT_TRUE(logShowsAfter(answered, "a backup restore ended", kStartTimeoutMs)) << log_.toStdString();
    EXPECT_EQ(first_.state(), QProcess::Running) << log_.toStdString();
    // The copy made first is a new version: the page scans the location
    // again, and its clicks land once the vault is listed anew.
    if (backUpFirst) {
      ASSERT_TRUE(logShowsAfter(answered, "a backup location lists 1 vault(s)", kStartTimeoutMs)) << log_.toStdString();
    }
  }

  ASSERT_TRUE(askToClose(display_, window));
  const bool ended = first_.waitForFinished(kStartTimeoutMs);
  log_ += first_.readAllStandardError();
  ASSERT_TRUE(ended) << log_.toStdString();
  EXPECT_EQ(first_.exitCode(), 0) << log_.toStdString();
  EXPECT_FALSE(log_.contains("Sanitizer")) << log_.toStdString();
}

}  // namespace
}  // namespace ostrel
