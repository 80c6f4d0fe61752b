/*
 * Exercises a ShareImportInbox across a MessengerHub, with the test as the host. Connecting sends
 * one question; a text answer to it and the later "importPath" calls feed the same ordered list,
 * which takePendingPaths hands over and empties. Whether a path was ever received is remembered
 * apart from that list and survives the emptying. Messages travel asynchronously, so the tests
 * wait for arrivals and drain pending events before they check that nothing came.
 */
#include "app/sharing/share_import_inbox.h"

#include <gtest/gtest.h>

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

// The host's end: answers "getInitialImportPath" as the test says and counts the questions.
class ShareImportInboxTest : public ::testing::Test {
 protected:
  void hostAnswers(std::function<void(const MethodResult&)> answer) {
    // The handler stays registered after this temporary channel is gone.
    MethodChannel(hub.hostEnd(), kShareImportChannel)
        .setMethodCallHandler([this, answer](const MethodCall& call, MethodResult result) {
          asked << call.method;
          answer(result);
        });
  }
  // A call from the host, and the App's answer.
  MethodResponse fromHost(const QString& method, const QVariant& arguments) {
    std::optional<MethodResponse> out;
    MethodChannel(hub.hostEnd(), kShareImportChannel).invokeMethod(method, arguments, [&](const MethodResponse& r) {
      out = r;
    });
    EXPECT_TRUE(waitUntil([&] { return out.has_value(); }));
    // After a timeout the caller gets an error response, so its own success check fails as well
    // instead of reading an empty optional.
    return out.value_or(MethodResponse::error("test_timeout"));
  }

  channels::MessengerHub hub;
  ShareImportInbox inbox;
  QStringList asked;
};

TEST_F(ShareImportInboxTest, KeepsTheStartingPathThenEveryLaterOneInOrder) {
  hostAnswers([](const MethodResult& r) { r.success(QString("/home/u/start.ostrelshare")); });
  inbox.connectHost(hub.appEnd());
  // The starting path must be in before the host sends the next one, or the order checked below
  // would depend on timing.
  ASSERT_TRUE(waitUntil([&] { return inbox.hasReceivedPath(); }));
  EXPECT_EQ(asked, QStringList{"getInitialImportPath"});

  const MethodResponse r = fromHost("importPath", QString("/home/u/later.ostrelshare"));
  EXPECT_TRUE(r.isSuccess());
  // An invalid QVariant is the null answer: the host learns that the call was handled and nothing
  // more.
  EXPECT_FALSE(r.value.isValid());
  EXPECT_EQ(inbox.pendingPaths(), (QStringList{"/home/u/start.ostrelshare", "/home/u/later.ostrelshare"}));

  // Taking returns both paths and leaves the list empty, so a path is not handed out twice.
  EXPECT_EQ(inbox.takePendingPaths().size(), 2);
  EXPECT_TRUE(inbox.pendingPaths().isEmpty());
  EXPECT_TRUE(inbox.hasReceivedPath()) << "never reset";
}

TEST_F(ShareImportInboxTest, AnswersEveryHostCallNullAndTakesOnlyNonEmptyText) {
  hostAnswers([](const MethodResult& r) { r.success(); });
  inbox.connectHost(hub.appEnd());
  struct Case {
    QString method;
    QVariant arguments;
  };
  // The last two cases carry a usable path in the wrong place, inside a list and under an unknown
  // method; both are answered with success and dropped.
  for (const Case& c : {Case{"importPath", QString()}, Case{"importPath", 42}, Case{"importPath", {}},
                        Case{"importPath", QVariantList{QString("/a.ostrelshare")}},
                        Case{"somethingElse", QString("/b.ostrelshare")}}) {
    const MethodResponse r = fromHost(c.method, c.arguments);
    EXPECT_TRUE(r.isSuccess()) << c.method.toStdString();
    EXPECT_FALSE(r.value.isValid());
  }
  processPendingEvents();
  EXPECT_FALSE(inbox.hasReceivedPath());
  EXPECT_TRUE(inbox.pendingPaths().isEmpty());
}

TEST_F(ShareImportInboxTest, IgnoresEveryStartingAnswerButAText) {
  const std::vector<std::function<void(const MethodResult&)>> answers = {
      [](const MethodResult& r) { r.success(); },        [](const MethodResult& r) { r.success(QString()); },
      [](const MethodResult& r) { r.success(7); },       [](const MethodResult& r) { r.error("boom", "failed"); },
      [](const MethodResult& r) { r.notImplemented(); },
  };
  for (const auto& answer : answers) {
    // Each answer gets its own hub and inbox, because a received path would leave the flag set for
    // the rounds after it.
    channels::MessengerHub host;
    ShareImportInbox fresh;
    bool answered = false;
    MethodChannel(host.hostEnd(), kShareImportChannel).setMethodCallHandler([&](const MethodCall&, MethodResult r) {
      answer(r);
      answered = true;
    });
    fresh.connectHost(host.appEnd());
    ASSERT_TRUE(waitUntil([&] { return answered; }));
    // "answered" turns true on the host's side; the inbox may not have seen the response until the
    // pending events have run.
    processPendingEvents();
    EXPECT_FALSE(fresh.hasReceivedPath());
  }
}

TEST_F(ShareImportInboxTest, ConnectsOnceAndAsksOnce) {
  hostAnswers([](const MethodResult& r) { r.success(); });
  inbox.connectHost(hub.appEnd());
  // The second connect must not send the question again; the drain below leaves time for a
  // duplicate to be counted.
  inbox.connectHost(hub.appEnd());
  ASSERT_TRUE(waitUntil([&] { return !asked.isEmpty(); }));
  processPendingEvents();
  EXPECT_EQ(asked.size(), 1);
}

}  // namespace
}  // namespace ostrel
