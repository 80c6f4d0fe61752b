/*
 * Runs the app's start and its main-window calls against a host played inside the test by a
 * messenger hub. FakeHost answers the window channel at the host end, records titles and lends a
 * bare widget that the app fills; the window-control tests use a bare hub instead, with no handler
 * or with one that fails. Answers come back through the event loop, so the tests wait for them or
 * process events before they check.
 */
#include "app/app/bootstrap.h"

#include <gtest/gtest.h>

#include <QVBoxLayout>

#include "app/utils/native_window_control.h"
#include "channels/c_messenger.h"
#include "channels/messenger_hub.h"
#include "channels/method_channel.h"
#include "tests/support/qt_wait.h"

namespace ostrel {
namespace {

using ostrel::testing::waitUntil;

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
          result.success();
        });
  }
  OstrelHostContext context() {
    // Rebuilt at each call so that arguments added after construction count, as the first test
    // does. The pointers lead into `args`, which must not change while the context is in use.
    argv.clear();
    for (auto& a : args) argv.push_back(a.data());
    OstrelHostContext c{};
    c.argc = int(argv.size());
    c.argv = argv.data();
    c.messenger = channels::exportMessenger(hub.appEnd());
    c.content_widget = &content;
    // Names the plugins one by one through the app's callback, handing its data back each time;
    // the second test expects them registered in this order.
    c.register_plugins = [](void*, OstrelRegisterPluginFn one, void* appData) {
      one(appData, "secure_storage");
      one(appData, "preferences");
    };
    return c;
  }
};

TEST(Bootstrap, MultiWindowEngineReturnsAtOnceAndBuildsNothing) {
  FakeHost host;
  host.args.push_back("multi_window");
  const OstrelHostContext c = host.context();
  EXPECT_EQ(bootstrap(&c), 0);
  EXPECT_TRUE(host.content.findChildren<QWidget*>().isEmpty());
  // Gives a title sent through the event loop time to arrive before its absence is checked.
  QCoreApplication::processEvents();
  EXPECT_TRUE(host.titles.isEmpty());
}

TEST(Bootstrap, ShowsRootInContentAndTitlesTheWindowOnce) {
  FakeHost host;
  const OstrelHostContext c = host.context();
  ASSERT_EQ(bootstrap(&c), 0);
  auto* root = host.content.findChild<QWidget*>("OstrelApp");
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(AppRuntime::instance()->registeredPlugins(), (QStringList{"secure_storage", "preferences"}));
  ASSERT_TRUE(waitUntil([&] { return !host.titles.isEmpty(); }));
  // The first title ended the wait; one more turn of the loop would bring in a second one.
  QCoreApplication::processEvents();
  EXPECT_EQ(host.titles, QStringList{"Ostrel Vault"});
}

TEST(WindowControl, AbsorbsMissingHostEnd) {
  channels::MessengerHub hub;  // no host handlers at all
  // The outer optional says whether the call came back, the inner one whether the host gave an
  // answer.
  std::optional<std::optional<bool>> visible;
  bool woke = false;
  // The captures live in `run`, not in the coroutine's frame, so the lambda is kept in a named
  // variable while the task runs. `woke` is set only if none of the three calls throws.
  auto run = [&]() -> QCoro::Task<> {
    visible = co_await isMainWindowVisible(hub.appEnd());
    co_await wakeMainWindow(hub.appEnd());
    co_await restoreAndFocusMainWindow(hub.appEnd());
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
        // Success without a value is a null answer, which must read as none. The other calls get
        // an error, and `done` is reached only if waking absorbs it.
        if (call.method == "isVisible") result.success();  // window gone
        else result.error("platform", "failed");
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
