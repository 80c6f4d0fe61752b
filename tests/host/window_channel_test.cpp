/*
 * Exercises the ostrel/window channel against a real MainHostWindow, then the window's minimum
 * size and the main plugin table. Each channel test installs the handler on the host end of a hub
 * and calls it from the App's end through call(), which blocks until the reply is in. The window's
 * own state is compared with the replies, including after the window has been deleted.
 */
#include "host/window_channel.h"

#include <gtest/gtest.h>

#include <QDialog>
#include <QTest>

#include "channels/messenger_hub.h"
#include "channels/method_channel.h"
#include "host/main_host_window.h"
#include "host/plugin_table.h"
#include "tests/support/qt_wait.h"

namespace ostrel::host {
namespace {

using channels::MethodChannel;
using channels::MethodResponse;
using ostrel::testing::waitUntil;

class WindowChannelTest : public ::testing::Test {
 protected:
  // The reply comes through a callback, so events are pumped until it lands. If none does, the
  // expectation fails and a default response is returned, which lets the test go on to its next
  // check.
  MethodResponse call(const QString& method, const QVariant& args = {}) {
    std::optional<MethodResponse> out;
    MethodChannel(hub.appEnd(), "ostrel/window").invokeMethod(method, args, [&](const MethodResponse& r) { out = r; });
    EXPECT_TRUE(waitUntil([&] { return out.has_value(); }));
    return out.value_or(MethodResponse{});
  }
  channels::MessengerHub hub;
};

TEST_F(WindowChannelTest, SetTitleTakesOnlyText) {
  auto* window = new MainHostWindow;
  installWindowChannel(hub.hostEnd(), window);
  EXPECT_TRUE(call("setTitle", QString("Ostrel Vault")).isSuccess());
  EXPECT_EQ(window->windowTitle(), "Ostrel Vault");
  // A number or a missing argument is answered like an unknown method, and the title set before
  // stays.
  EXPECT_EQ(call("setTitle", 42).kind, MethodResponse::Kind::NotImplemented);
  EXPECT_EQ(call("setTitle").kind, MethodResponse::Kind::NotImplemented);
  EXPECT_EQ(window->windowTitle(), "Ostrel Vault");
  EXPECT_EQ(call("noSuchMethod").kind, MethodResponse::Kind::NotImplemented);
  delete window;
}

TEST_F(WindowChannelTest, ReportsVisibilityAndAnswersNullOnceTheWindowIsGone) {
  auto* window = new MainHostWindow;
  installWindowChannel(hub.hostEnd(), window);
  EXPECT_FALSE(call("isVisible").value.toBool());
  window->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
  EXPECT_TRUE(call("isVisible").value.toBool());
  EXPECT_TRUE(call("restoreAndFocus").isSuccess());
  EXPECT_TRUE(call("wake").isSuccess());
  delete window;
  // With the window gone, each of these succeeds with null, even a method that does not exist; the
  // secondary window's channel answers an error in the same situation.
  for (const char* method : {"isVisible", "setTitle", "whatever"}) {
    const MethodResponse r = call(method, QString("x"));
    EXPECT_TRUE(r.isSuccess()) << method;
    EXPECT_FALSE(r.value.isValid()) << method;
  }
}

TEST_F(WindowChannelTest, ForeignAppIsNeverInFrontWhileADialogOfOursIsUp) {
  MainHostWindow window;
  bool prompting = false;
  // Captured by reference, so flipping prompting later changes what the callback reports without
  // installing the channel again.
  installWindowChannel(hub.hostEnd(), &window, [&] { return prompting; });
  const MethodResponse plain = call("isForeignAppForeground");
  ASSERT_TRUE(plain.isSuccess());
  // Only the type is checked, since the value depends on which application is in front while the
  // test runs.
  EXPECT_EQ(plain.value.typeId(), QMetaType::Bool);

  prompting = true;
  EXPECT_FALSE(call("isForeignAppForeground").value.toBool()) << "our own authentication prompt";
  // Cleared so that the modal dialog alone accounts for the next false.
  prompting = false;

  QDialog dialog;
  dialog.setModal(true);
  dialog.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
  EXPECT_FALSE(call("isForeignAppForeground").value.toBool()) << "a modal window of ours";
}

TEST(MainHostWindow, KeepsContentAtLeast500By500) {
  MainHostWindow window;
  // Asks for far less than the minimum; the content widget must still demand 500 each way and the
  // window's size hint must carry the width.
  window.resize(100, 100);
  EXPECT_GE(window.contentWidget()->minimumWidth(), 500);
  EXPECT_GE(window.contentWidget()->minimumHeight(), 500);
  EXPECT_GE(window.minimumSizeHint().width(), 500);
}

TEST(PluginTable, RegistersSixteenPluginsInOrder) {
  QStringList names;
  registerMainPlugins(
      nullptr, [](void* data, const char* name) { static_cast<QStringList*>(data)->append(name); }, &names);
  // The size and the names at indexes 0, 6 and 15 pin the order, so a plugin inserted or moved
  // before secure_storage shows up here.
  ASSERT_EQ(names.size(), 16);
  EXPECT_EQ(names.first(), "mdns");
  EXPECT_EQ(names[6], "secure_storage");
  EXPECT_EQ(names.last(), "url_launcher");
}

}  // namespace
}  // namespace ostrel::host
