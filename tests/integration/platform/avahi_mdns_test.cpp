// Announcing and browsing through a real avahi-daemon, on a bus of the test's
// own and restricted to lo (tests/support/private_avahi.h). libdbus reads the
// system bus address once per process, so the suite shares one daemon.
#include "platform/linux/avahi_mdns.h"

#include <gtest/gtest.h>

#include <QProcess>
#include <algorithm>

#include "app/wifi_sync/lan_network.h"
#include "tests/support/private_avahi.h"
#include "tests/support/qt_wait.h"
#include "tests/support/task_capture.h"

namespace ostrel::platform {
namespace {

using testing::PrivateAvahi;
using testing::waitUntil;

// Checks that services announced through the mDNS layer are seen by others, renamed on a clash,
// ignored by the device's own search and reported lost with the daemon. The tests build their own
// clients against the shared daemon. What a browse reports lands in a Seen record, which waitUntil
// polls until the expected name turns up, while the avahi-browse tool gives a second view that
// does not pass through the layer under test. The test that stops the daemon also starts it again.
constexpr const char* kType = "_ostrel-sync._tcp";

class AvahiMdnsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Returning here leaves lab_ null. The skip itself is issued in SetUp, which runs for each
    // test and asks for the same reason again.
    if (!PrivateAvahi::skipReason().empty()) return;
    lab_ = new PrivateAvahi();
    // A failed start is only stored here; the assertion in SetUp then fails each test with the
    // daemon's log instead of letting it run into timeouts.
    if (!lab_->start()) failure_ = "the private avahi-daemon did not start:\n" + lab_->log().toStdString();
  }
  static void TearDownTestSuite() {
    delete lab_;
    lab_ = nullptr;
  }
  void SetUp() override {
    if (const std::string reason = PrivateAvahi::skipReason(); !reason.empty()) GTEST_SKIP() << reason;
    ASSERT_TRUE(failure_.empty()) << failure_;
  }

  // Every resolution of the type that a second client sees.
  struct Seen {
    std::vector<MdnsResolvedService> services;
    std::vector<std::string> failures;
    bool has(const std::string& name) const {
      return std::any_of(services.begin(), services.end(), [&](const auto& s) { return s.name == name; });
    }
    std::string names() const {
      std::string out;
      for (const auto& s : services) out += s.name + " " + s.address + ";";
      for (const auto& f : failures) out += " failure " + f;
      return out;
    }
    // The pointer leads into the vector, and the next service reported may move its elements. Read
    // it before the event loop runs again.
    const MdnsResolvedService* find(const std::string& name) const {
      for (const auto& s : services)
        if (s.name == name) return &s;
      return nullptr;
    }
  };
  // Both callbacks hold their own share of the record, so it stays valid for as long as the browse
  // can still call them.
  static std::unique_ptr<MdnsHandle> watch(Mdns& mdns, const std::shared_ptr<Seen>& seen) {
    return mdns.browse(
        kType, [seen](MdnsResolvedService s) { seen->services.push_back(std::move(s)); },
        [seen](std::string error) { seen->failures.push_back(std::move(error)); });
  }

  // avahi-browse's parsable lines of the type, once all is known.
  static QString avahiBrowse() {
    QProcess browse;
    // Without this environment the tool would ask the machine's own system bus and not the private
    // one.
    browse.setProcessEnvironment(lab_->clientEnvironment());
    browse.start(QStringLiteral("avahi-browse"), {"-t", "-r", "-p", kType});
    if (!browse.waitForFinished(20000)) {
      // kill() only sends the signal; the second wait lets the process end before its QProcess is
      // destroyed. The caller then gets whatever was printed so far.
      browse.kill();
      browse.waitForFinished();
    }
    return QString::fromUtf8(browse.readAllStandardOutput());
  }

  static inline PrivateAvahi* lab_ = nullptr;
  static inline std::string failure_;
};

TEST_F(AvahiMdnsTest, AnnouncedDeviceIsFoundByBrowseAndByAvahiBrowse) {
  auto announcer = std::make_shared<AvahiMdns>();
  ASSERT_TRUE(announcer->available());
  LanMdnsAdvertiser advertiser(announcer);
  advertiser.start("Office Mac mini");
  ASSERT_TRUE(advertiser.isRunning());

  AvahiMdns other;
  auto seen = std::make_shared<Seen>();
  auto browse = watch(other, seen);
  ASSERT_NE(browse, nullptr);
  ASSERT_TRUE(waitUntil([&] { return seen->has("Ostrel-Office-Mac-mini"); })) << lab_->log().toStdString();
  const MdnsResolvedService* found = seen->find("Ostrel-Office-Mac-mini");
  EXPECT_EQ(found->address, "127.0.0.1");
  EXPECT_EQ(found->port, 45789);
  EXPECT_TRUE(seen->failures.empty());

  QString listed;
  // Each poll runs the tool afresh and keeps its output in listed, so the checks below read the
  // very listing that matched and first() cannot meet an empty list. Lines starting with "=" are
  // resolved entries. The service name has hyphens for the spaces of "Office Mac mini", while the
  // device record keeps them.
  ASSERT_TRUE(waitUntil([&] { return (listed = avahiBrowse()).contains("=;lo;IPv4;Ostrel-Office-Mac-mini;"); }));
  const QString line = listed.split('\n').filter("=;lo;IPv4;Ostrel-Office-Mac-mini;").first();
  EXPECT_TRUE(line.contains(";_ostrel-sync._tcp;local;")) << line.toStdString();
  EXPECT_TRUE(line.contains(";127.0.0.1;45789;")) << line.toStdString();
  EXPECT_TRUE(line.contains("\"device=Office Mac mini\"")) << line.toStdString();
  EXPECT_TRUE(line.contains("\"port=45789\"")) << line.toStdString();

  // Withdrawn with the advertiser's stop: gone once the goodbye has reached the cache.
  advertiser.stop();
  EXPECT_TRUE(waitUntil([&] { return !avahiBrowse().contains("Ostrel-Office-Mac-mini"); })) << "still announced";
}

TEST_F(AvahiMdnsTest, TheSameNameTwiceIsAnnouncedUnderTheNextFreeName) {
  AvahiMdns first, second;
  // Records that differ (here the port; between devices the host) collide;
  // identical ones would merge.
  std::vector<std::string> failures;
  auto a = first.announce({"Ostrel-Twin", kType, 45789, {{"device", "Twin"}}},
                          [&](std::string e) { failures.push_back(e); });
  auto b = second.announce({"Ostrel-Twin", kType, 45790, {{"device", "Twin"}}},
                           [&](std::string e) { failures.push_back(e); });
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  AvahiMdns browser;
  auto seen = std::make_shared<Seen>();
  auto browse = watch(browser, seen);
  // The daemon settles the clash by renaming: one service stays "Ostrel-Twin", the other becomes
  // "Ostrel-Twin #2". Neither announcer may hear of it as a failure.
  ASSERT_TRUE(waitUntil([&] { return seen->has("Ostrel-Twin") && seen->has("Ostrel-Twin #2"); }))
      << seen->names() << "\n"
      << (failures.empty() ? "" : failures.front()) << "\n"
      << avahiBrowse().toStdString() << lab_->log().toStdString();
  EXPECT_TRUE(failures.empty());
}

// The mDNS search of this device: its own loop-back announcement is itself.
TEST_F(AvahiMdnsTest, TheBrowserOfTheSyncNeverReportsItsOwnLoopback) {
  auto mdns = std::make_shared<AvahiMdns>();
  LanMdnsAdvertiser advertiser(mdns);
  advertiser.start("Self");
  LanMdnsBrowser browser(mdns);
  auto search = testing::capture(browser.findPeerIp({}, std::chrono::milliseconds(1500)));
  // An empty value means something only once the search has ended, here after its limit of 1500
  // ms.
  ASSERT_TRUE(waitUntil([&] { return search->done; }));
  EXPECT_EQ(search->value, std::nullopt);
}

// Last: the daemon goes away under running handles, then comes back.
TEST_F(AvahiMdnsTest, ADaemonThatGoesAwayFailsTheHandlesQuietly) {
  AvahiMdns mdns;
  std::vector<std::string> announceFailures;
  auto announcement =
      mdns.announce({"Ostrel-Leaving", kType, 45789, {}}, [&](std::string e) { announceFailures.push_back(e); });
  auto seen = std::make_shared<Seen>();
  auto browse = watch(mdns, seen);
  ASSERT_NE(announcement, nullptr);
  ASSERT_NE(browse, nullptr);
  ASSERT_TRUE(waitUntil([&] { return seen->has("Ostrel-Leaving"); }));

  lab_->stopDaemon();
  // Exactly one failure for each handle: a second report would break the equality or, if both came
  // between two polls, let the wait time out.
  ASSERT_TRUE(waitUntil([&] { return announceFailures.size() == 1 && seen->failures.size() == 1; }));
  EXPECT_NE(announceFailures[0].find("mDNS daemon lost"), std::string::npos) << announceFailures[0];
  EXPECT_FALSE(mdns.available());
  // With the daemon known to be gone, announce returns null at once, so passing no failure
  // callback is enough.
  EXPECT_EQ(mdns.announce({"Ostrel-None", kType, 45789, {}}, nullptr), nullptr);
  announcement.reset();  // nothing of the lost client is freed twice
  browse.reset();

  ASSERT_TRUE(lab_->startDaemon()) << lab_->log().toStdString();
  // The same AvahiMdns object finds the returned daemon again. The earlier handles were dropped,
  // so a new announcement is made to prove that it works.
  ASSERT_TRUE(waitUntil([&] { return mdns.available(); }));
  auto again = mdns.announce({"Ostrel-Back", kType, 45789, {}}, nullptr);
  ASSERT_NE(again, nullptr);
  ASSERT_TRUE(waitUntil([&] { return avahiBrowse().contains("Ostrel-Back"); }));
}

}  // namespace
}  // namespace ostrel::platform
