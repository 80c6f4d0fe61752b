// The mDNS layer against an avahi-daemon that hangs: a bus of the test's own
// (dbus-daemon on a temporary socket, as the "system" bus) where a thread of
// the test owns the daemon's name, takes every call and never answers. No
// call of the layer may wait for it: each would hold the caller 25 s.
// libdbus reads the system bus address once per process, so the suite keeps
// one bus (ctest runs each suite in a process of its own).
#include <dbus/dbus.h>
#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>
#include <atomic>
#include <future>
#include <thread>

#include "app/wifi_sync/lan_network.h"
#include "app/wifi_sync/sync_screen.h"
#include "app/wifi_sync/sync_stage1.h"
#include "app/wifi_sync/wifi_sync_link.h"
#include "platform/fake/fake_lan_network.h"
#include "platform/linux/avahi_mdns.h"
#include "tests/support/qt_wait.h"
#include "tests/support/task_capture.h"
#include "tests/support/test_services.h"
#include "tests/support/ui_test_window.h"

namespace ostrel::platform {
namespace {

using testing::waitUntil;

constexpr const char* kSilentServiceType = "_ostrel-sync._tcp";

// Takes the daemon's bus name and swallows every call until destroyed; its
// leaving ends the calls that wait on it (the bus answers them with an error).
class SilentAvahiName {
 public:
  explicit SilentAvahiName(std::string address) {
    std::promise<bool> owned;
    std::future<bool> ownedLater = owned.get_future();
    thread_ =
        std::thread([this, address = std::move(address), owned = std::move(owned)]() mutable { run(address, owned); });
    owned_ = ownedLater.get();
  }
  ~SilentAvahiName() {
    stop_ = true;
    thread_.join();
  }
  SilentAvahiName(const SilentAvahiName&) = delete;
  SilentAvahiName& operator=(const SilentAvahiName&) = delete;

  bool owned() const { return owned_; }
  int callsTaken() const { return calls_; }

 private:
  void run(const std::string& address, std::promise<bool>& owned) {
    DBusError error;
    dbus_error_init(&error);
    DBusConnection* bus = dbus_connection_open_private(address.c_str(), &error);
    const bool ok = bus && dbus_bus_register(bus, &error) &&
                    dbus_bus_request_name(bus, "org.freedesktop.Avahi", DBUS_NAME_FLAG_DO_NOT_QUEUE, &error) ==
                        DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER;
    dbus_error_free(&error);
    owned.set_value(ok);
    while (ok && !stop_ && dbus_connection_read_write(bus, 20)) {
      while (DBusMessage* message = dbus_connection_pop_message(bus)) {
        if (dbus_message_get_type(message) == DBUS_MESSAGE_TYPE_METHOD_CALL) ++calls_;
        dbus_message_unref(message);
      }
    }
    if (bus) {
      dbus_connection_close(bus);
      dbus_connection_unref(bus);
    }
  }

  std::thread thread_;
  std::atomic<bool> stop_ = false;
  std::atomic<int> calls_ = 0;
  bool owned_ = false;
};

// The mDNS layer's threads (by their name): one ends some time after its
// owner, once the daemon let go of the call it was in.
int mdnsThreads() {
  int count = 0;
  const QDir tasks(QStringLiteral("/proc/self/task"));
  for (const QString& task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
    QFile comm(tasks.filePath(task + QStringLiteral("/comm")));
    if (comm.open(QIODevice::ReadOnly) && comm.readAll().trimmed() == "ostrel-mdns") ++count;
  }
  return count;
}

// How long the event loop went without running a 5 ms timer.
class StallProbe {
 public:
  StallProbe() {
    QObject::connect(&timer_, &QTimer::timeout, [this] { tick(); });
    clock_.start();
    timer_.start(5);
  }
  void tick() {
    longest_ = std::max(longest_, clock_.restart());
    ++ticks_;
  }
  qint64 longestMs() {
    tick();
    return longest_;
  }
  int ticks() const { return ticks_; }

 private:
  QTimer timer_;
  QElapsedTimer clock_;
  qint64 longest_ = 0;
  int ticks_ = 0;
};

class AvahiSilentDaemonTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (QStandardPaths::findExecutable(QStringLiteral("dbus-daemon")).isEmpty()) return;
    dir_ = new QTemporaryDir();
    address_ = "unix:path=" + dir_->filePath(QStringLiteral("bus.sock")).toStdString();
    bus_ = new QProcess();
    bus_->setProcessChannelMode(QProcess::MergedChannels);
    bus_->start(QStringLiteral("dbus-daemon"), {QStringLiteral("--session"), QStringLiteral("--nofork"),
                                                QStringLiteral("--address=") + QString::fromStdString(address_)});
    if (!bus_->waitForStarted(10000) ||
        !waitUntil([] { return QFileInfo::exists(dir_->filePath(QStringLiteral("bus.sock"))); }, 10000))
      failure_ = "the private dbus-daemon did not start";
    savedAddress_ = qgetenv("DBUS_SYSTEM_BUS_ADDRESS");
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", QByteArray::fromStdString(address_));
  }
  static void TearDownTestSuite() {
    if (!bus_) return;
    if (savedAddress_.isNull())
      qunsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    else
      qputenv("DBUS_SYSTEM_BUS_ADDRESS", savedAddress_);
    bus_->terminate();
    bus_->waitForFinished(10000);
    delete bus_;
    bus_ = nullptr;
    delete dir_;
    dir_ = nullptr;
  }
  void SetUp() override {
    if (!bus_) GTEST_SKIP() << "dbus-daemon is not installed (package dbus-daemon)";
    ASSERT_TRUE(failure_.empty()) << failure_;
    // The bus's socket shows before the daemon takes connections on it: on a
    // busy machine the first attempt can come too early.
    ASSERT_TRUE(waitUntil(
        [&] {
          silent_ = std::make_unique<SilentAvahiName>(address_);
          return silent_->owned();
        },
        10000))
        << "could not take org.freedesktop.Avahi on the private bus";
  }
  void TearDown() override {
    // The daemon leaves: the calls still waiting on it end, and with them
    // the layer's threads, whose late work the sanitizer then sees.
    silent_.reset();
    EXPECT_TRUE(waitUntil([] { return mdnsThreads() == 0; }, 30000)) << mdnsThreads() << " left";
  }

  // Returns within a second at the most, or the call waited on the daemon.
  template <typename F>
  static qint64 timed(F call) {
    QElapsedTimer clock;
    clock.start();
    call();
    return clock.elapsed();
  }

  std::unique_ptr<SilentAvahiName> silent_;
  static inline QTemporaryDir* dir_ = nullptr;
  static inline QProcess* bus_ = nullptr;
  static inline std::string address_;
  static inline QByteArray savedAddress_;
  static inline std::string failure_;
};

// What starting Wi-Fi sync asks of mDNS: whether it answers, the
// announcement, then a search with its time limit.
TEST_F(AvahiSilentDaemonTest, StartingTheSyncNeverWaitsForTheDaemon) {
  StallProbe probe;
  auto mdns = std::make_shared<AvahiMdns>();
  LanMdnsAdvertiser advertiser(mdns);
  LanMdnsBrowser browser(mdns);
  std::shared_ptr<testing::Captured<std::optional<QString>>> search;
  const qint64 startMs = timed([&] {
    EXPECT_TRUE(mdns->available()) << "not known yet, so not known to be missing";
    advertiser.start("Silent");
    search = testing::capture(browser.findPeerIp({}, std::chrono::milliseconds(1500)));
  });
  EXPECT_LT(startMs, 1000) << "the start waited on the silent daemon";
  EXPECT_TRUE(advertiser.isRunning());
  ASSERT_TRUE(waitUntil([&] { return silent_->callsTaken() > 0; }, 10000)) << "the daemon was never called";

  // The search ends on its own time limit while the daemon still says nothing.
  ASSERT_TRUE(waitUntil([&] { return search->done; }, 10000));
  EXPECT_EQ(search->value, std::nullopt);
  bool settled = false;
  mdns->whenSettled([&] { settled = true; });
  EXPECT_FALSE(settled) << "no answer came, so nothing is settled";
  const qint64 stallMs = probe.longestMs();
  RecordProperty("longest_stall_ms", std::to_string(stallMs));
  EXPECT_LT(stallMs, 1000) << "the event loop stood still " << stallMs << " ms";
  EXPECT_GT(probe.ticks(), 50);
}

// The same through the screen and the App's own link: the window keeps
// painting while the stage gets ready and starts announcing.
TEST_F(AvahiSilentDaemonTest, OpeningTheWifiSyncScreenKeepsTheWindowRunning) {
  auto network = std::make_shared<FakeNetworkInfo>();
  // A documentation address: usable for the stage, never reached (its
  // server's listen fails, and nothing is searched).
  network->wifi = "192.0.2.10";
  AppServices::Options options;
  options.mdns = std::make_shared<AvahiMdns>();
  options.networkInfo = network;
  ostrel::testing::TestServices services(std::move(options));
  services->settings().loadRecord();
  ostrel::testing::UiTestWindow window({720, 900});
  services->attachTo(window.window.get());
  window.window->show();

  StallProbe probe;
  SyncScreen::Options screenOptions;
  screenOptions.link = [&services] { return std::shared_ptr<WifiSyncLink>(makeWifiSyncLink(*services)); };
  auto* screen = new SyncScreen(std::move(screenOptions));
  auto pushed = testing::capture(window.navigator->push(screen));
  ASSERT_TRUE(waitUntil([&] { return screen->stage1() && screen->stage1()->isPrepared(); }, 120000));
  ASSERT_TRUE(screen->stage1()->interface().has_value()) << "no interface, so no announcement";
  ASSERT_TRUE(waitUntil([&] { return silent_->callsTaken() > 0; }, 10000)) << "the daemon was never called";
  testing::processPendingEvents();
  const qint64 stallMs = probe.longestMs();
  RecordProperty("longest_stall_ms", std::to_string(stallMs));
  EXPECT_LT(stallMs, 1000) << "the window stood still " << stallMs << " ms";
  screen->cancelSync(false);
  waitUntil([&] { return pushed->done; }, 10000);
  testing::processPendingEvents();  // the screen and its link go before the services
}

// Destroyed while the daemon holds a call: no callback of what is gone, no
// late access. A browse still held outlives its AvahiMdns and hears the end.
TEST_F(AvahiSilentDaemonTest, AnOwnerGoneWhileACallHangsHearsNothing) {
  struct Case {
    bool keepBrowse;
    std::vector<std::string> heard;
  };
  const Case cases[] = {{false, {}}, {true, {"browse the mDNS daemon does not answer"}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keepBrowse ? "browse kept" : "all gone");
    if (!silent_) silent_ = std::make_unique<SilentAvahiName>(address_);
    ASSERT_TRUE(silent_->owned());
    auto heard = std::make_shared<std::vector<std::string>>();
    auto mdns = std::make_unique<AvahiMdns>();
    mdns->whenSettled([heard] { heard->push_back("settled"); });
    auto announcement = mdns->announce({"Ostrel-Hung", kSilentServiceType, 45789, {}},
                                       [heard](std::string e) { heard->push_back("announce " + e); });
    auto browse = mdns->browse(
        kSilentServiceType, [heard](MdnsResolvedService s) { heard->push_back("found " + s.name); },
        [heard](std::string e) { heard->push_back("browse " + e); });
    ASSERT_NE(announcement, nullptr);
    ASSERT_NE(browse, nullptr);
    ASSERT_TRUE(waitUntil([&] { return silent_->callsTaken() > 0; }, 10000));

    const qint64 endMs = timed([&] {
      announcement.reset();
      mdns.reset();  // its session lives on with the browse
      if (!c.keepBrowse) browse.reset();
    });
    EXPECT_LT(endMs, 1000) << "the owner's end waited on the silent daemon";

    silent_.reset();  // the hung call ends now, its owner gone
    if (c.keepBrowse) {
      EXPECT_TRUE(waitUntil([&] { return !heard->empty(); }, 10000));
    }
    browse.reset();
    EXPECT_TRUE(waitUntil([] { return mdnsThreads() == 0; }, 30000));
    testing::processPendingEvents();
    EXPECT_EQ(*heard, c.heard);
  }
}

// Hung, then gone: what waited reports the daemon missing, and so does the
// layer from then on.
TEST_F(AvahiSilentDaemonTest, ADaemonThatHangsThenLeavesFailsWhatWaited) {
  AvahiMdns mdns;
  std::vector<std::string> failures;
  bool settled = false;
  mdns.whenSettled([&] { settled = true; });
  auto announcement =
      mdns.announce({"Ostrel-Hung", kSilentServiceType, 45789, {}}, [&](std::string e) { failures.push_back(e); });
  auto browse = mdns.browse(
      kSilentServiceType, [](MdnsResolvedService) {}, [&](std::string e) { failures.push_back(e); });
  ASSERT_NE(announcement, nullptr);
  ASSERT_NE(browse, nullptr);
  ASSERT_TRUE(waitUntil([&] { return silent_->callsTaken() > 0; }, 10000));
  EXPECT_FALSE(settled);

  silent_.reset();
  ASSERT_TRUE(waitUntil([&] { return failures.size() == 2 && settled; }, 10000)) << failures.size();
  for (const std::string& failure : failures) EXPECT_EQ(failure, "the mDNS daemon does not answer");
  EXPECT_FALSE(mdns.available());
  EXPECT_EQ(mdns.announce({"Ostrel-None", kSilentServiceType, 45789, {}}, nullptr), nullptr);
}

}  // namespace
}  // namespace ostrel::platform
