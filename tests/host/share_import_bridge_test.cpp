/*
 * Checks how opened share files reach the App as importPath messages. Before the bridge is
 * registered on a channel it holds a path in a pending slot; registering sends that path and
 * empties the slot, and later files go out directly. The App's end is played by a handler that
 * records each message in received, and ask() plays the App asking for its initial path.
 */
#include "host/share_import_bridge.h"

#include <gtest/gtest.h>

#include "channels/messenger_hub.h"
#include "tests/support/channel_probe.h"
#include "tests/support/qt_wait.h"

namespace ostrel::host {
namespace {

using channels::MethodCall;
using channels::MethodChannel;
using channels::MethodResponse;
using channels::MethodResult;
using ostrel::testing::callChannel;
using ostrel::testing::processPendingEvents;
using ostrel::testing::waitUntil;

TEST(ShareFilePath, IsToldByItsLowerCasedSuffixAlone) {
  struct Case {
    const char* path;
    bool share;
  };
  // The dot is part of the suffix and the suffix must come last: "/home/u/ostrelshare" and
  // "a.ostrelshare.txt" both fail, while case makes no difference.
  for (const Case& c : std::initializer_list<Case>{
           {"/home/u/a.ostrelshare", true},
           {"/home/u/A.OSTRELSHARE", true},
           {"relative/Mixed.OstrelShare", true},
           {"/home/u/a.ostrelshare.txt", false},
           {"/home/u/a.ostrel", false},
           {"/home/u/ostrelshare", false},
           {"", false},
       })
    EXPECT_EQ(isShareFilePath(QString::fromUtf8(c.path)), c.share) << c.path;
}

class ShareImportBridgeTest : public ::testing::Test {
 protected:
  // The App's end, installed when the test says so.
  void installAppEnd() {
    MethodChannel(hub.appEnd(), kShareImportChannel)
        .setMethodCallHandler([this](const MethodCall& call, MethodResult result) {
          // Method and argument are joined, so one comparison covers both, as in
          // "importPath:/tmp/a.ostrelshare".
          received << call.method + u':' + call.arguments.toString();
          result.success();
        });
  }
  MethodResponse ask(const QString& method = "getInitialImportPath") {
    return callChannel(hub.appEnd(), kShareImportChannel, method);
  }

  // Declared before the bridge and so destroyed after it.
  channels::MessengerHub hub;
  ShareImportBridge bridge;
  QStringList received;
};

TEST_F(ShareImportBridgeTest, KeepsOnlyTheLatestPathOpenedBeforeRegisterAndSendsItThen) {
  bridge.handleOpenFile("/tmp/first.ostrelshare");
  bridge.handleOpenFile("/tmp/Second.OSTRELSHARE");
  // A file of another kind must leave the slot alone, neither stored nor clearing the second path,
  // which has already replaced the first and keeps its own spelling.
  bridge.handleOpenFile("/tmp/notes.txt");
  EXPECT_EQ(bridge.pendingPath(), QString("/tmp/Second.OSTRELSHARE"));
  bridge.registerOn(hub.hostEnd());
  EXPECT_FALSE(bridge.pendingPath().has_value());
  // Sent before the App listens: the message waits for its handler.
  processPendingEvents();
  installAppEnd();
  ASSERT_TRUE(waitUntil([&] { return !received.isEmpty(); }));
  EXPECT_EQ(received, QStringList{"importPath:/tmp/Second.OSTRELSHARE"});
  // Sent once: the slot is empty now.
  const MethodResponse initial = ask();
  EXPECT_TRUE(initial.isSuccess());
  EXPECT_FALSE(initial.value.isValid());
}

TEST_F(ShareImportBridgeTest, SendsEveryShareFileAtOnceOnceTheChannelExists) {
  bridge.registerOn(hub.hostEnd());
  installAppEnd();
  bridge.handleOpenFile("/tmp/a.ostrelshare");
  bridge.handleOpenFile("/tmp/readme.md");
  bridge.handleOpenFile("/tmp/b.ostrelshare");
  ASSERT_TRUE(waitUntil([&] { return received.size() == 2; }));
  // Two messages have arrived by now; one more round of events gives an unwanted third, such as
  // one for readme.md, the chance to show up.
  processPendingEvents();
  EXPECT_EQ(received, (QStringList{"importPath:/tmp/a.ostrelshare", "importPath:/tmp/b.ostrelshare"}));
  EXPECT_FALSE(bridge.pendingPath().has_value());
}

TEST_F(ShareImportBridgeTest, AnswersTheInitialPathOnceAndNotImplementedForOtherMethods) {
  bridge.registerOn(hub.hostEnd());
  EXPECT_TRUE(ask().isSuccess());
  // An empty slot is a success carrying null, not an error.
  EXPECT_FALSE(ask().value.isValid()) << "null while the slot is empty";
  // importPath goes from host to App only, so the host does not answer it.
  EXPECT_EQ(ask("importPath").kind, MethodResponse::Kind::NotImplemented);
  EXPECT_EQ(ask("GetInitialImportPath").kind, MethodResponse::Kind::NotImplemented) << "names are case-sensitive";
}

}  // namespace
}  // namespace ostrel::host
