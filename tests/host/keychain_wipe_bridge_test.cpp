#include "host/keychain_wipe_bridge.h"

#include <gtest/gtest.h>

#include <QThread>

#include "channels/messenger_hub.h"
#include "tests/support/channel_probe.h"

namespace ostrel::host {
namespace {

using channels::MethodResponse;
using ostrel::testing::callChannel;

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
