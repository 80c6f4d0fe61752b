/*
 * Runs the real start-up against a fake host and checks what it builds, loads and reports. The
 * host offers a messenger, a content widget, arguments and a plugin list through a plain context
 * struct; bootstrap() puts the app's root into that widget and sends the window title back over
 * the messenger. Environment variables are redirected for the length of a test, so stores and
 * folders land in a temporary directory. The last two tests skip start-up and call the
 * window-control coroutines on a bare messenger hub.
 */
#include "app/startup/bootstrap.h"

#include <gtest/gtest.h>

#include <QVBoxLayout>

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QTemporaryDir>
#include <QToolTip>

#include "app/app/app_services.h"
#include "app/channels/native_window_control.h"
#include "app/controllers/controller_keys.h"
#include "app/l10n/app_localizations.h"
#include "app/ui/widgets/tooltip_style.h"
#include "channels/c_messenger.h"
#include "channels/messenger_hub.h"
#include "channels/method_channel.h"
#include "platform/linux/qsettings_preference_store.h"
#include "tests/support/qt_wait.h"

namespace ostrel {
namespace {

using ostrel::testing::waitUntil;

// The context holds raw pointers into this object, to the argument strings and the content widget,
// so the host has to outlive whatever bootstrap() starts with it.
struct FakeHost {
  channels::MessengerHub hub;
  QStringList titles;
  QWidget content;
  std::vector<std::string> args{"ostrel-vault"};
  std::vector<char*> argv;

  FakeHost() {
    channels::MethodChannel(hub.hostEnd(), "ostrel/window")
        .setMethodCallHandler([this](const channels::MethodCall& call, channels::MethodResult result) {
          if (call.method == "setTitle") titles << call.arguments.toString();
          // Each call is answered, whatever its method, so that app code awaiting a reply is not
          // left hanging.
          result.success();
        });
  }
  OstrelHostContext context() {
    // Rebuilt on each call, because adding an argument can move the strings that argv points to.
    // Change args before calling this: by default argc is 1, with "multi_window" added it is 2.
    argv.clear();
    for (auto& a : args) argv.push_back(a.data());
    OstrelHostContext c{};
    c.argc = int(argv.size());
    c.argv = argv.data();
    c.messenger = channels::exportMessenger(hub.appEnd());
    c.content_widget = &content;
    // The callback is a plain function pointer, so the lambda captures nothing and gets the app's
    // data as an argument. The start-up test expects the two names in this order.
    c.register_plugins = [](void*, OstrelRegisterPluginFn one, void* appData) {
      one(appData, "secure_storage");
      one(appData, "preferences");
    };
    return c;
  }
};

// Start-up binds the real stores: keep them off the user's files and bus.
class BootstrapTest : public ::testing::Test {
 protected:
  // The old values are read before they are replaced, so TearDown() can put them back. The bus
  // address names a socket that does not exist, which makes the secret store unreachable and leads
  // to the in-memory one.
  void SetUp() override {
    savedConfig_ = qgetenv("XDG_CONFIG_HOME");
    savedBus_ = qgetenv("DBUS_SESSION_BUS_ADDRESS");
    savedData_ = qgetenv("XDG_DATA_HOME");
    savedCache_ = qgetenv("XDG_CACHE_HOME");
    qputenv("XDG_CONFIG_HOME", config_.path().toUtf8());
    qputenv("XDG_DATA_HOME", (config_.path() + "/data").toUtf8());
    qputenv("XDG_CACHE_HOME", (config_.path() + "/cache").toUtf8());
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/ostrel-test-bus");
  }
  void TearDown() override {
    restore("XDG_CONFIG_HOME", savedConfig_);
    restore("DBUS_SESSION_BUS_ADDRESS", savedBus_);
    restore("XDG_DATA_HOME", savedData_);
    restore("XDG_CACHE_HOME", savedCache_);
  }
  // A new directory for each test, so no test sees preferences or folders written by another.
  QTemporaryDir config_;

 private:
  static void restore(const char* name, const QByteArray& value) {
    // qgetenv() returns a null array for a variable that was not set. Such a variable has to be
    // removed again, since writing an empty value would leave it defined.
    if (value.isNull())
      qunsetenv(name);
    else
      qputenv(name, value);
  }
  QByteArray savedConfig_, savedBus_, savedData_, savedCache_;
};

TEST_F(BootstrapTest, MultiWindowEngineReturnsAtOnceAndBuildsNothing) {
  FakeHost host;
  host.args.push_back("multi_window");
  const OstrelHostContext c = host.context();
  EXPECT_EQ(bootstrap(&c), 0);
  EXPECT_TRUE(host.content.findChildren<QWidget*>().isEmpty());
  // A title call would arrive through the event loop, so one pass is run before concluding that
  // there was none.
  QCoreApplication::processEvents();
  EXPECT_TRUE(host.titles.isEmpty());
}

TEST_F(BootstrapTest, ShowsRootInContentAndTitlesTheWindowOnce) {
  FakeHost host;
  const OstrelHostContext c = host.context();
  ASSERT_EQ(bootstrap(&c), 0);
  auto* root = host.content.findChild<QWidget*>("ostrelApp");
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(AppServices::of(root).registeredPlugins(), (QStringList{"secure_storage", "preferences"}));
  EXPECT_EQ(&AppServices::of(root), &AppServices::current());
  ASSERT_TRUE(waitUntil([&] { return !host.titles.isEmpty(); }));
  // After the first title, one more pass gives a second one time to show up. Comparing the whole
  // list then proves that there was exactly one.
  QCoreApplication::processEvents();
  EXPECT_EQ(host.titles, QStringList{"Ostrel Vault"});
  EXPECT_EQ(AppServices::current().controllerKeys().rootContext(), root);

  // The program's tooltips have the kit's look from the start.
  QToolTip::showText(root->mapToGlobal(QPoint(2, 2)), "Add item", root);
  QLabel* tip = nullptr;
  // Qt's tooltip label is a private class, so it is found by its class name among the top-level
  // widgets.
  ASSERT_TRUE(waitUntil([&] {
    for (QWidget* top : QApplication::topLevelWidgets())
      if (top->inherits("QTipLabel") && top->isVisible()) tip = qobject_cast<QLabel*>(top);
    return tip != nullptr;
  }));
  EXPECT_EQ(tip->styleSheet(), kitTooltipStyleSheet());
  QToolTip::hideText();
}

TEST_F(BootstrapTest, BindsTheStoresAndSaysOnceWhenSecretsStayInMemory) {
  FakeHost host;
  const OstrelHostContext c = host.context();
  ::testing::internal::CaptureStderr();
  ASSERT_EQ(bootstrap(&c), 0);
  // The bus is asked on a worker: the window is up before the answer.
  EXPECT_NE(host.content.findChild<QWidget*>("ostrelApp"), nullptr);
  // The notice depends on the worker's answer, so the captured output may be collected only after
  // the store has been chosen.
  ASSERT_TRUE(waitUntil([] { return AppServices::current().isKeyStoreChosen(); }));
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(AppServices::current().keyStoreInMemory());
  EXPECT_FALSE(AppServices::current().keyStore().keepsEntriesAfterExit());
  const std::string notice = "will not be kept after the app quits";
  ASSERT_NE(log.find(notice), std::string::npos) << log;
  // Searching again from one character past the first hit must find nothing, so the notice was
  // printed once.
  EXPECT_EQ(log.find(notice, log.find(notice) + 1), std::string::npos);

  // Preferences go to the INI file under the configuration folder.
  AppServices::current().preferences().setString("probe", "1");
  EXPECT_TRUE(QFile::exists(config_.path() + "/ostrel-vault/preferences.ini"));
  // The title call after the first frame must reach this host before it goes.
  ASSERT_TRUE(waitUntil([&] { return !host.titles.isEmpty(); }));
}

TEST_F(BootstrapTest, LoadsTheStoredSettingsBeforeTheWindowSpeaks) {
  // Written through store objects of the test's own before bootstrap() runs, as an earlier run of
  // the app would have left them.
  platform::QSettingsPreferenceStore().setString(kAppSettingsKey,
                                                 R"({"locale":"fr","clipboardAutoClearAfterSeconds":60})");
  platform::QSettingsPreferenceStore().setBool(AppShellController::kSidePanelMinimizedKey, true);
  FakeHost host;
  const OstrelHostContext c = host.context();
  ASSERT_EQ(bootstrap(&c), 0);
  AppServices& services = AppServices::current();
  // No events are processed between bootstrap() and these checks, so the settings must be loaded
  // by the time it returns.
  EXPECT_TRUE(services.settings().isLoaded());
  EXPECT_EQ(services.settings().settings()->clipboardAutoClearAfterSeconds, 60);
  EXPECT_EQ(services.language(), "fr");
  EXPECT_TRUE(services.shellController().sidePanelMinimized());
  auto* root = host.content.findChild<QWidget*>("ostrelApp");
  ASSERT_NE(root, nullptr);
  ASSERT_NE(AppLocalizations::of(root), nullptr);
  EXPECT_TRUE(AppLocalizations::of(root)->isFrench());
  ASSERT_TRUE(waitUntil([&] { return !host.titles.isEmpty(); }));
}

TEST_F(BootstrapTest, WipesWhatTheLastRunLeftInTheStagingFolderBeforeTheWindowShows) {
  const QString leftover = config_.path() + "/data/ostrel-vault/ostrel_staging/copy/vault";
  // Creates only the parent folders, up to "copy"; the file itself is made by the open() below.
  ASSERT_TRUE(QDir().mkpath(QFileInfo(leftover).path()));
  QFile file(leftover);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write("sync copy");
  file.close();
  FakeHost host;
  const OstrelHostContext c = host.context();
  ASSERT_EQ(bootstrap(&c), 0);
  // Checked straight after bootstrap() returns, so the wipe cannot be left to a later event.
  EXPECT_FALSE(QFile::exists(leftover));
  EXPECT_FALSE(QDir(config_.path() + "/data/ostrel-vault/ostrel_staging").exists());
  ASSERT_TRUE(waitUntil([&] { return !host.titles.isEmpty(); }));
}

TEST_F(BootstrapTest, FirstRunStoresDefaultSettingsAtOnce) {
  FakeHost host;
  const OstrelHostContext c = host.context();
  ASSERT_EQ(bootstrap(&c), 0);
  EXPECT_TRUE(AppServices::current().settings().isLoaded());
  // The folder starts out empty, so a value here was written by this start-up. Reading it through
  // a separate store object shows that it left the app's memory.
  EXPECT_TRUE(platform::QSettingsPreferenceStore().getString(kAppSettingsKey).has_value());
  ASSERT_TRUE(waitUntil([&] { return !host.titles.isEmpty(); }));
}

TEST(WindowControl, AbsorbsMissingHostEnd) {
  channels::MessengerHub hub;  // no host handlers at all
  // The outer optional tells whether the call returned at all, the inner one whether it had an
  // answer. The test wants the outer filled and the inner empty.
  std::optional<std::optional<bool>> visible;
  bool woke = false;
  // The coroutine uses its captures through the lambda object, so the lambda is kept in a variable
  // that lives until the coroutine ends.
  auto run = [&]() -> QCoro::Task<> {
    visible = co_await isMainWindowVisible(hub.appEnd());
    co_await wakeMainWindow(hub.appEnd());
    co_await restoreAndFocusMainWindow(hub.appEnd());
    // Reached only if the three calls before it return normally; one that hung or threw would let
    // the wait time out.
    woke = true;
  };
  auto task = run();
  ASSERT_TRUE(waitUntil([&] { return woke; }));
  ASSERT_TRUE(visible.has_value());
  EXPECT_FALSE(visible->has_value());
}

TEST(WindowControl, HostErrorsAndNullAnswersGiveNone) {
  channels::MessengerHub hub;
  channels::MethodChannel(hub.hostEnd(), "ostrel/window")
      .setMethodCallHandler([](const channels::MethodCall& call, channels::MethodResult result) {
        // A success without a value stands for a null answer, while the other methods get an
        // error. Both must come back to the caller as an ordinary return.
        if (call.method == "isVisible")
          result.success();  // window gone
        else
          result.error("platform", "failed");
      });
  std::optional<std::optional<bool>> visible;
  bool done = false;
  auto run = [&]() -> QCoro::Task<> {
    visible = co_await isMainWindowVisible(hub.appEnd());
    co_await wakeMainWindow(hub.appEnd());
    done = true;
  };
  auto task = run();
  ASSERT_TRUE(waitUntil([&] { return done; }));
  EXPECT_FALSE(visible->has_value());
}

}  // namespace
}  // namespace ostrel
