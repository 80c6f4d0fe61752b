#include "host/keychain_wipe_bridge.h"

#include <gtest/gtest.h>

#include <QFrame>
#include <QImage>
#include <QSemaphore>
#include <QThread>
#include <QThreadPool>
#include <atomic>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "channels/messenger_hub.h"
#include "tests/support/channel_probe.h"
#include "tests/support/large_paint.h"
#include "tests/support/qt_wait.h"

namespace ostrel::host {
namespace {

using channels::MethodResponse;
using ostrel::testing::callChannel;
using ostrel::testing::largeStyledFrame;
using ostrel::testing::paintOf;
using ostrel::testing::waitUntil;

class KeychainWipeBridgeTest : public ::testing::Test {
 protected:
  void install(KeychainWipeOutcome outcome) {
    installKeychainWipeChannel(hub.hostEnd(), [this, outcome] {
      ++wipes;
      onUiThread = QThread::currentThread() == qApp->thread();
      return outcome;
    });
  }
  MethodResponse call(const QString& method) { return callChannel(hub.appEnd(), kKeychainWipeChannel, method); }

  channels::MessengerHub hub;
  std::atomic<int> wipes = 0;
  std::atomic<bool> onUiThread = true;
};

TEST_F(KeychainWipeBridgeTest, AnswersNullOnceTheWipeRanOffTheUiThread) {
  install({});
  const MethodResponse r = call("deleteServiceItems");
  EXPECT_TRUE(r.isSuccess());
  EXPECT_FALSE(r.value.isValid());
  EXPECT_EQ(wipes, 1);
  EXPECT_FALSE(onUiThread) << "a D-Bus round trip never blocks the window";
}

TEST_F(KeychainWipeBridgeTest, SaysWhatWasLeftBehind) {
  install({false, "entries in a locked collection could not be deleted"});
  const MethodResponse r = call("deleteServiceItems");
  ASSERT_EQ(r.kind, MethodResponse::Kind::Error);
  EXPECT_EQ(r.code, "keychain_wipe_incomplete");
  EXPECT_TRUE(r.message.endsWith("entries in a locked collection could not be deleted")) << r.message.toStdString();
}

TEST_F(KeychainWipeBridgeTest, OtherMethodsAreNotImplementedAndWipeNothing) {
  install({});
  for (const char* method : {"deleteAll", "DeleteServiceItems", ""})
    EXPECT_EQ(call(method).kind, MethodResponse::Kind::NotImplemented) << method;
  EXPECT_EQ(wipes, 0);
}

// Wipes stuck in their D-Bus call (a Secret Service that does not answer)
// leave Qt's global pool free: the raster engine splits a large fill into
// tasks there and the UI thread waits for them. As many wipes as that pool
// has threads are asked for and held; a paint must still return.
TEST_F(KeychainWipeBridgeTest, APaintReturnsWhileWipesAreHeld) {
  struct Gate {
    QSemaphore open;
    std::atomic<int> held{0};
  };
  auto gate = std::make_shared<Gate>();
  installKeychainWipeChannel(hub.hostEnd(), [gate]() -> KeychainWipeOutcome {
    ++gate->held;
    gate->open.acquire();
    return {};
  });
  QThreadPool* global = QThreadPool::globalInstance();
  const int calls = global->maxThreadCount();
  std::vector<std::shared_ptr<std::optional<MethodResponse>>> answers;
  for (int i = 0; i < calls; ++i) {
    auto out = std::make_shared<std::optional<MethodResponse>>();
    channels::MethodChannel(hub.appEnd(), kKeychainWipeChannel)
        .invokeMethod("deleteServiceItems", {}, [out](const MethodResponse& r) { *out = r; });
    answers.push_back(out);
  }
  // One is held; the others are queued behind it or held beside it on the
  // global pool (the fault): wait for either.
  ASSERT_TRUE(waitUntil([&] { return gate->held.load() >= 1; }));
  ASSERT_TRUE(waitUntil([&] { return gate->held.load() == calls || global->activeThreadCount() == 0; }));
  // Opens the gate after a while whatever happens, so that a paint that
  // waits for the wipes fails the test instead of hanging it.
  QSemaphore painted;
  std::atomic<bool> openedFirst = false;
  std::thread watchdog([&painted, &openedFirst, gate, calls] {
    if (!painted.tryAcquire(1, 20000)) {
      openedFirst = true;
      gate->open.release(calls);
    }
  });
  const std::unique_ptr<QFrame> frame = largeStyledFrame();
  const QImage image = paintOf(*frame);
  painted.release();
  watchdog.join();
  EXPECT_FALSE(openedFirst) << "the paint waited for the wipes to end";
  EXPECT_EQ(image.pixelColor(1, 240).rgb(), QColor("#5060a0").rgb());
  if (!openedFirst) gate->open.release(calls);
  ASSERT_TRUE(waitUntil(
      [&] {
        for (const auto& answer : answers)
          if (!answer->has_value()) return false;
        return true;
      },
      20000));
  for (const auto& answer : answers) EXPECT_TRUE((*answer)->isSuccess());
}

TEST(KeychainWipe, WithNoSecretServiceAtAllNothingOutlivedTheProgram) {
  const QByteArray saved = qgetenv("DBUS_SESSION_BUS_ADDRESS");
  qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/ostrel-test-bus");
  const KeychainWipeOutcome outcome = wipeSecretServiceEntries();
  if (saved.isNull())
    qunsetenv("DBUS_SESSION_BUS_ADDRESS");
  else
    qputenv("DBUS_SESSION_BUS_ADDRESS", saved);
  EXPECT_TRUE(outcome.complete) << outcome.failure;
}

}  // namespace
}  // namespace ostrel::host
