/*
 * Drives a ShareImportCoordinator through a MessengerHub, with the coordinator on the app end and
 * the test playing the host on the other. A path arrives as the answer to the question sent at
 * init, as an "importPath" call, or straight through handleIncomingPath. The lock, the root
 * navigator and the opening of a screen are injected, so a test can hold a path back and then see
 * which one comes out. Opening is deferred, so tests wait for a screen with waitUntil, and run
 * processPendingEvents before they claim that none came.
 */
#include "app/sharing/share_import_coordinator.h"

#include <gtest/gtest.h>

#include "app/ui/navigation/navigator.h"
#include "app/utils/observable.h"
#include "channels/messenger_hub.h"
#include "channels/method_channel.h"
#include "tests/support/qt_wait.h"

namespace ostrel {
namespace {

using channels::MethodCall;
using channels::MethodChannel;
using channels::MethodResponse;
using channels::MethodResult;
using ostrel::testing::processPendingEvents;
using ostrel::testing::waitUntil;

// The host's end answers "getInitialImportPath" as the test says; the screens
// opened are recorded instead of shown.
class ShareImportCoordinatorTest : public ::testing::Test {
 protected:
  void hostAnswers(std::function<void(const MethodResult&)> answer) {
    // The channel object is a temporary. The handler outlives it, so tests need not keep a channel
    // around.
    MethodChannel(hub.hostEnd(), kShareImportChannel)
        .setMethodCallHandler([this, answer](const MethodCall& call, MethodResult result) {
          asked << call.method;
          answer(result);
        });
  }
  MethodResponse fromHost(const QString& method, const QVariant& arguments) {
    std::optional<MethodResponse> out;
    MethodChannel(hub.hostEnd(), kShareImportChannel).invokeMethod(method, arguments, [&](const MethodResponse& r) {
      out = r;
    });
    // EXPECT and not ASSERT, because ASSERT returns without a value and cannot be used in a
    // function that returns one. On a timeout the error below makes the caller's isSuccess() check
    // fail too.
    EXPECT_TRUE(waitUntil([&] { return out.has_value(); }));
    return out.value_or(MethodResponse::error("test_timeout"));
  }

  channels::MessengerHub hub;
  Observable<bool> locked{false};
  Navigator navigator;
  // Kept apart from the navigator itself so that a test can set it to null; the coordinator's
  // callback reads it afresh on each call.
  Navigator* root = &navigator;
  QStringList opened;
  // Declared after the lock, the root pointer and the list its callbacks use, so it is destroyed
  // before them.
  ShareImportCoordinator coordinator{
      {&locked, [this] { return root; }, [this](Navigator*, const QString& path) { opened << path; }}};
  QStringList asked;
};

TEST_F(ShareImportCoordinatorTest, TheStartingPathOpensItsScreenOnce) {
  hostAnswers([](const MethodResult& r) { r.success(QString("/home/u/start.ostrelshare")); });
  coordinator.init(&hub.appEnd());
  ASSERT_TRUE(waitUntil([&] { return !opened.isEmpty(); }));
  EXPECT_EQ(asked, QStringList{"getInitialImportPath"});
  EXPECT_EQ(opened, QStringList{"/home/u/start.ostrelshare"});
  EXPECT_TRUE(coordinator.pendingPath().isEmpty());
  coordinator.scheduleFlush();  // the splash's end finds nothing left
  processPendingEvents();
  EXPECT_EQ(opened.size(), 1);
  EXPECT_TRUE(coordinator.hasReceivedPath()) << "never reset";
}

TEST_F(ShareImportCoordinatorTest, WhileLockedThePathWaitsAndTheLatestOpensAtUnlock) {
  hostAnswers([](const MethodResult& r) { r.success(); });
  coordinator.init(&hub.appEnd());
  locked.set(true);
  EXPECT_TRUE(fromHost("importPath", QString("/a.ostrelshare")).isSuccess());
  EXPECT_TRUE(fromHost("importPath", QString("/b.ostrelshare")).isSuccess());
  processPendingEvents();
  EXPECT_TRUE(opened.isEmpty());
  // One slot, not a queue: "/b.ostrelshare" has replaced "/a.ostrelshare", though both calls were
  // answered with success.
  EXPECT_EQ(coordinator.pendingPath(), "/b.ostrelshare");
  locked.set(false);
  ASSERT_TRUE(waitUntil([&] { return !opened.isEmpty(); }));
  // Lets a second screen turn up, if there were one, before the list is compared.
  processPendingEvents();
  EXPECT_EQ(opened, QStringList{"/b.ostrelshare"}) << "one screen, for the later path";

  // The same path again opens a second screen.
  EXPECT_TRUE(fromHost("importPath", QString("/b.ostrelshare")).isSuccess());
  ASSERT_TRUE(waitUntil([&] { return opened.size() == 2; }));
}

TEST_F(ShareImportCoordinatorTest, WaitsForTheRootNavigator) {
  root = nullptr;
  coordinator.init(nullptr);
  coordinator.handleIncomingPath("/late.ostrelshare");
  processPendingEvents();
  EXPECT_TRUE(opened.isEmpty());
  EXPECT_EQ(coordinator.pendingPath(), "/late.ostrelshare");
  // Assigning a plain pointer notifies nobody, so the coordinator has to look for the navigator
  // again by itself for this wait to end.
  root = &navigator;
  ASSERT_TRUE(waitUntil([&] { return opened == QStringList{"/late.ostrelshare"}; }));
}

TEST_F(ShareImportCoordinatorTest, AnswersEveryHostCallNullAndTakesOnlyNonEmptyText) {
  hostAnswers([](const MethodResult& r) { r.success(); });
  coordinator.init(&hub.appEnd());
  struct Case {
    QString method;
    QVariant arguments;
  };
  // A null string, a number, no argument, a list holding a good path, and a good path under an
  // unknown method.
  for (const Case& c : {Case{"importPath", QString()}, Case{"importPath", 42}, Case{"importPath", {}},
                        Case{"importPath", QVariantList{QString("/a.ostrelshare")}},
                        Case{"somethingElse", QString("/b.ostrelshare")}}) {
    const MethodResponse r = fromHost(c.method, c.arguments);
    EXPECT_TRUE(r.isSuccess()) << c.method.toStdString();
    EXPECT_FALSE(r.value.isValid());
  }
  processPendingEvents();
  // The flag never goes back to false, so one check after the loop covers the five calls.
  EXPECT_FALSE(coordinator.hasReceivedPath());
  EXPECT_TRUE(opened.isEmpty());
}

TEST_F(ShareImportCoordinatorTest, IgnoresEveryStartingAnswerButAText) {
  const std::vector<std::function<void(const MethodResult&)>> answers = {
      [](const MethodResult& r) { r.success(); },        [](const MethodResult& r) { r.success(QString()); },
      [](const MethodResult& r) { r.success(7); },       [](const MethodResult& r) { r.error("boom", "failed"); },
      [](const MethodResult& r) { r.notImplemented(); },
  };
  for (const auto& answer : answers) {
    // A new hub and coordinator for each answer, so that no state carries over from the previous
    // round.
    channels::MessengerHub host;
    ShareImportCoordinator fresh{
        {&locked, [this] { return root; }, [this](Navigator*, const QString& p) { opened << p; }}};
    bool answered = false;
    MethodChannel(host.hostEnd(), kShareImportChannel).setMethodCallHandler([&](const MethodCall&, MethodResult r) {
      answer(r);
      answered = true;
    });
    fresh.init(&host.appEnd());
    ASSERT_TRUE(waitUntil([&] { return answered; }));
    // The handler has run, but its answer may still be on the way to the coordinator; without this
    // the check could pass too early.
    processPendingEvents();
    EXPECT_FALSE(fresh.hasReceivedPath());
  }
  EXPECT_TRUE(opened.isEmpty());
}

TEST_F(ShareImportCoordinatorTest, InitialisesOnceAndAsksOnce) {
  hostAnswers([](const MethodResult& r) { r.success(); });
  coordinator.init(&hub.appEnd());
  coordinator.init(&hub.appEnd());
  ASSERT_TRUE(waitUntil([&] { return !asked.isEmpty(); }));
  // Gives a second question time to arrive, so that a size of 1 means something.
  processPendingEvents();
  EXPECT_EQ(asked.size(), 1);
}

}  // namespace
}  // namespace ostrel
