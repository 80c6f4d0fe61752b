/*
 * Drives a secondary window's chrome from the App's side of a messenger hub and watches what comes
 * back. The fixture prepares a plain QWidget on the host end, then installs an App-side handler
 * that collects incoming method names in toApp. Tests call in through the channel, send activation
 * events to the widget and read opacity, mouse transparency and the shared reveal state. A
 * separate test compares the plugin names registered for main and secondary engines.
 */
#include "host/secondary_window_chrome.h"

#include <gtest/gtest.h>

#include <QTest>

#include "channels/messenger_hub.h"
#include "host/plugin_table.h"
#include "tests/support/channel_probe.h"

namespace ostrel::host {
namespace {

using channels::MethodCall;
using channels::MethodChannel;
using channels::MethodResponse;
using channels::MethodResult;
using ostrel::testing::callChannel;
using ostrel::testing::processPendingEvents;
using ostrel::testing::waitUntil;

class SecondaryWindowChromeTest : public ::testing::Test {
 protected:
  SecondaryWindowChromeTest() {
    window = new QWidget;
    window->resize(300, 200);
    state = SecondaryWindowChrome::prepare(window, hub.hostEnd());
    MethodChannel(hub.appEnd(), kSecondaryWindowChannel)
        .setMethodCallHandler([this](const MethodCall& call, MethodResult result) {
          toApp << call.method;
          result.success();
        });
  }
  // The QPointer turns null when a test deletes the window itself, and deleting null does nothing.
  ~SecondaryWindowChromeTest() override { delete window; }
  MethodResponse call(const QString& method) { return callChannel(hub.appEnd(), kSecondaryWindowChannel, method); }
  // Hidden means opacity 0 with the mouse passing through, not QWidget::isHidden().
  bool hidden() const {
    return window->windowOpacity() == 0.0 && window->testAttribute(Qt::WA_TransparentForMouseEvents);
  }
  // Sent straight to the widget, so no window manager has to grant focus; the pumped events then
  // let queued channel messages arrive.
  void activate() {
    QEvent activation(QEvent::WindowActivate);
    QCoreApplication::sendEvent(window, &activation);
    processPendingEvents();
  }

  channels::MessengerHub hub;
  QPointer<QWidget> window;
  std::shared_ptr<SecondaryWindowChrome::RevealState> state;
  QStringList toApp;
};

TEST_F(SecondaryWindowChromeTest, StaysHiddenAndSilentUntilRevealed) {
  EXPECT_TRUE(hidden());
  activate();
  EXPECT_TRUE(toApp.isEmpty()) << "no windowBecameKey before reveal";
  EXPECT_TRUE(hidden());

  const MethodResponse r = call("reveal");
  EXPECT_TRUE(r.isSuccess());
  EXPECT_FALSE(r.value.isValid());
  EXPECT_FALSE(hidden());
  EXPECT_TRUE(state->revealed);

  // Every become-key after reveal (the one reveal itself causes included)
  // shows the window again and tells the App.
  processPendingEvents();
  // Drops what the reveal itself caused, so the count of 2 below belongs to the two activations
  // alone.
  toApp.clear();
  // Without this the opacity would still be 1.0 from the reveal and the last check would prove
  // nothing.
  window->setWindowOpacity(0.5);
  activate();
  activate();
  ASSERT_TRUE(waitUntil([&] { return toApp.size() == 2; }));
  EXPECT_EQ(toApp, (QStringList{"windowBecameKey", "windowBecameKey"}));
  EXPECT_EQ(window->windowOpacity(), 1.0);
}

TEST_F(SecondaryWindowChromeTest, WakeRaisesWithoutRevealingAndOtherMethodsAreNotImplemented) {
  const MethodResponse r = call("wake");
  EXPECT_TRUE(r.isSuccess());
  EXPECT_FALSE(r.value.isValid());
  EXPECT_TRUE(hidden());
  EXPECT_EQ(call("windowBecameKey").kind, MethodResponse::Kind::NotImplemented);
  EXPECT_EQ(call("Reveal").kind, MethodResponse::Kind::NotImplemented);
  EXPECT_TRUE(hidden());
}

TEST_F(SecondaryWindowChromeTest, AnswersNoWindowToEveryCallOnceTheWindowIsGone) {
  delete window;
  // Even "unknown" gets no_window: a missing window outranks an unknown method.
  for (const char* method : {"reveal", "wake", "unknown"}) {
    const MethodResponse r = call(method);
    ASSERT_EQ(r.kind, MethodResponse::Kind::Error) << method;
    EXPECT_EQ(r.code, "no_window");
    EXPECT_EQ(r.message, "Secondary NSWindow not available");
    EXPECT_FALSE(r.details.isValid());
  }
}

TEST(PluginTable, SecondaryEnginesGetThirteenInTheMainOrderWithoutWindowsPackageAndPrinting) {
  QStringList main, secondary;
  auto collect = [](void* data, const char* name) { static_cast<QStringList*>(data)->append(name); };
  registerMainPlugins(nullptr, collect, &main);
  registerSecondaryPlugins(nullptr, collect, &secondary);
  ASSERT_EQ(secondary.size(), 13);
  // removeAll keeps the order of what remains, so 16 main names less these three must match the 13
  // in sequence.
  QStringList expected = main;
  for (const char* left : {"multi_window", "package_info", "printing"}) expected.removeAll(left);
  EXPECT_EQ(secondary, expected);
}

}  // namespace
}  // namespace ostrel::host
