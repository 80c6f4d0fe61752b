/*
 * Checks which platform facilities are bound for the plug-in names a host passes, and what a
 * started app then finds in its services. The host is played by an OstrelHostContext whose
 * register_plugins callback calls the function it is given once per name, handing back the app's
 * own pointer. The first two tests look at the result of registerPlatformPlugins() directly. The
 * HostStartTest ones run bootstrap() with a message hub and a content widget, and read
 * AppServices::current() only after it has returned 0.
 */
#include "app/app/platform_plugins.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "app/app/app_services.h"
#include "app/startup/bootstrap.h"
#include "channels/c_messenger.h"
#include "channels/messenger_hub.h"
#include "channels/method_channel.h"
#include "platform/linux/avahi_mdns.h"
#include "platform/linux/pam_local_authentication.h"
#include "platform/linux/qsettings_preference_store.h"
#include "platform/linux/qt_file_picker.h"
#include "platform/linux/qt_network_info.h"
#include "tests/support/qt_wait.h"

namespace ostrel {
namespace {

using ostrel::testing::waitUntil;

// The host's order (host/plugin_table.h), which the App does not include.
const QStringList kHostOrder = {"mdns",         "multi_window",   "device_info", "file_picker", "local_notifications",
                                "localization", "secure_storage", "webrtc",      "local_auth",  "code_scanner",
                                "network_info", "package_info",   "printing",    "share_sheet", "preferences",
                                "url_launcher"};

TEST(PlatformPlugins, BindsTheFacilitiesThatExistAndRecordsEveryNameInOrder) {
  OstrelHostContext context{};
  context.host_data = const_cast<QStringList*>(&kHostOrder);
  // The callback is a plain function pointer, so the lambda cannot capture; the list travels
  // through host_data. Each name's UTF-8 bytes live only until the call to one() returns, so a
  // name kept for later has to be copied.
  context.register_plugins = [](void* hostData, OstrelRegisterPluginFn one, void* appData) {
    for (const QString& name : *static_cast<QStringList*>(hostData)) one(appData, name.toUtf8().constData());
  };
  const PlatformPlugins plugins = registerPlatformPlugins(context);
  EXPECT_EQ(plugins.registered, kHostOrder);
  EXPECT_TRUE(plugins.secureStorage);
  // The cast gives null both for a missing facility and for one of another type, so a failure here
  // can mean either.
  EXPECT_NE(dynamic_cast<platform::QSettingsPreferenceStore*>(plugins.preferences.get()), nullptr);
  EXPECT_NE(dynamic_cast<platform::PamLocalAuthentication*>(plugins.localAuthentication.get()), nullptr);
  EXPECT_TRUE(bool(plugins.urlLauncher));
  EXPECT_NE(dynamic_cast<platform::QtFilePicker*>(plugins.filePicker.get()), nullptr);
  EXPECT_NE(dynamic_cast<platform::QtNetworkInfo*>(plugins.networkInfo.get()), nullptr);
  EXPECT_NE(dynamic_cast<platform::AvahiMdns*>(plugins.mdns.get()), nullptr);
}

TEST(PlatformPlugins, BindsNothingTheHostDidNotName) {
  OstrelHostContext context{};
  context.register_plugins = [](void*, OstrelRegisterPluginFn one, void* appData) {
    one(appData, "mdns");
    one(appData, "webrtc");
  };
  const PlatformPlugins plugins = registerPlatformPlugins(context);
  EXPECT_EQ(plugins.registered, (QStringList{"mdns", "webrtc"}));
  EXPECT_FALSE(plugins.secureStorage);
  EXPECT_EQ(plugins.preferences, nullptr);
  EXPECT_EQ(plugins.localAuthentication, nullptr);
  EXPECT_FALSE(bool(plugins.urlLauncher));
  EXPECT_EQ(plugins.filePicker, nullptr);
  EXPECT_EQ(plugins.networkInfo, nullptr);
  EXPECT_NE(plugins.mdns, nullptr);
  EXPECT_TRUE(registerPlatformPlugins(OstrelHostContext{}).registered.isEmpty()) << "no registration callback";
}

// Start-up with a host: keep its stores off the user's files and bus.
class HostStartTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = {qgetenv("XDG_CONFIG_HOME"), qgetenv("DBUS_SESSION_BUS_ADDRESS")};
    qputenv("XDG_CONFIG_HOME", config_.path().toUtf8());
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/ostrel-test-bus");
  }
  void TearDown() override {
    restore("XDG_CONFIG_HOME", saved_.first);
    restore("DBUS_SESSION_BUS_ADDRESS", saved_.second);
  }
  OstrelHostContext context(void (*plugins)(void*, OstrelRegisterPluginFn, void*)) {
    OstrelHostContext c{};
    c.argc = 1;
    c.argv = argv_;
    // The app gets one end of the hub and the test speaks for the host at the other. The argument
    // and widget pointers lead into the fixture, which outlives the test body.
    c.messenger = channels::exportMessenger(hub.appEnd());
    c.content_widget = &content;
    c.register_plugins = plugins;
    return c;
  }

  channels::MessengerHub hub;
  // Declared after hub, so it and the widgets under it are destroyed while the hub still exists.
  QWidget content;

 private:
  static void restore(const char* name, const QByteArray& value) {
    // qgetenv gives a null array for an unset variable and an empty one for a variable set to
    // nothing, so each is put back as it was.
    if (value.isNull())
      qunsetenv(name);
    else
      qputenv(name, value);
  }
  QTemporaryDir config_;
  std::pair<QByteArray, QByteArray> saved_;
  // Holds 12 characters and the terminator. It is an array because argv_ holds pointers to
  // writable char, and a string literal is const.
  char program_[13] = "ostrel-vault";
  char* argv_[2] = {program_, nullptr};
};

TEST_F(HostStartTest, ShareFilesFromTheHostReachTheServicesCoordinator) {
  // The host's end: the file that started the program, then one from a later start.
  channels::MethodChannel host(hub.hostEnd(), "ostrel/share_import");
  // Set before bootstrap() so that the app's question about the initial path finds an answer.
  host.setMethodCallHandler([](const channels::MethodCall& call, channels::MethodResult result) {
    if (call.method == "getInitialImportPath")
      result.success(QString("/home/u/first.ostrelshare"));
    else
      result.notImplemented();
  });
  const OstrelHostContext c = context([](void*, OstrelRegisterPluginFn one, void* appData) {
    one(appData, "secure_storage");
    one(appData, "preferences");
  });
  ASSERT_EQ(bootstrap(&c), 0);
  ShareImportCoordinator& coordinator = AppServices::current().shareImportCoordinator();
  QStringList received;
  QObject::connect(&coordinator, &ShareImportCoordinator::pathReceived, [&](const QString& p) { received << p; });
  // The first path may arrive before the connection above is made, so it is awaited through the
  // coordinator's own state and not through received.
  ASSERT_TRUE(waitUntil([&] { return coordinator.hasReceivedPath(); }));
  host.invokeMethod("importPath", QString("/home/u/second.ostrelshare"));
  ASSERT_TRUE(waitUntil([&] { return received.contains("/home/u/second.ostrelshare"); }));
  // Links need the URL launcher and file dialogs their plug-in, neither of
  // which this host registered.
  EXPECT_FALSE(AppServices::current().openUrl(QUrl("https://example.org")));
  int answers = 0;
  // No events are processed between this call and the check of answers, so a callback run later
  // would leave the count at 0.
  AppServices::current().filePicker().pick(&content, {}, [&](std::optional<QString> path) {
    ++answers;
    EXPECT_FALSE(path.has_value());
  });
  EXPECT_EQ(answers, 1) << "answered as cancelled, at once";
  // Interfaces are read with Qt whatever the host registered; mDNS only
  // through its plug-in.
  EXPECT_NE(dynamic_cast<platform::QtNetworkInfo*>(AppServices::current().networkInfo().get()), nullptr);
  EXPECT_EQ(AppServices::current().mdns(), nullptr);
}

TEST_F(HostStartTest, TheNetworkPlugInsReachTheServices) {
  const OstrelHostContext c = context([](void*, OstrelRegisterPluginFn one, void* appData) {
    one(appData, "mdns");
    one(appData, "secure_storage");
    one(appData, "network_info");
    one(appData, "preferences");
  });
  ASSERT_EQ(bootstrap(&c), 0);
  EXPECT_NE(dynamic_cast<platform::QtNetworkInfo*>(AppServices::current().networkInfo().get()), nullptr);
  EXPECT_NE(dynamic_cast<platform::AvahiMdns*>(AppServices::current().mdns().get()), nullptr);
  // The start-up's calls to the host run while the host is still there.
  testing::processPendingEvents();
}

// With neither secure_storage nor preferences named, the start returns 1 and leaves the content
// widget without a child called ostrelApp.
TEST_F(HostStartTest, AHostWithoutTheStoresPlugInsGetsNoApp) {
  const OstrelHostContext c = context([](void*, OstrelRegisterPluginFn one, void* appData) { one(appData, "mdns"); });
  EXPECT_EQ(bootstrap(&c), 1);
  EXPECT_EQ(content.findChild<QWidget*>("ostrelApp"), nullptr);
}

}  // namespace
}  // namespace ostrel
