/*
 * Exercises method calls between the two ends of a MessengerHub, from invokeMethod on one end to
 * the single response its callback receives on the same end. Typically a MethodChannel on hostEnd
 * and one on appEnd share a channel name, a handler answers through its MethodResult, and a
 * Recorder collects what comes back. Responses are checked by index, so the tests rely on them
 * arriving in call order and wait for the expected count before reading them. The last two tests
 * send the traffic through exportMessenger and ImportedMessenger, where dropped and repeated
 * replies are also checked.
 */
#include "channels/method_channel.h"

#include <gtest/gtest.h>

#include "channels/c_messenger.h"
#include "channels/messenger_hub.h"
#include "tests/support/qt_wait.h"

namespace ostrel::channels {
namespace {

using ostrel::testing::waitUntil;

struct Recorder {
  std::vector<MethodResponse> responses;
  MethodChannel::Callback callback() {
    // The lambda captures this, so the Recorder must stay alive and in place until the last
    // pending response has arrived. One Recorder can serve many calls, because each callback
    // appends to the same vector.
    return [this](const MethodResponse& r) { responses.push_back(r); };
  }
};

class MethodChannelTest : public ::testing::Test {
 protected:
  // gtest builds a new fixture for each test, so no handler or queued message carries over. As a
  // fixture member, the hub also outlives the channels declared inside a test body.
  MessengerHub hub;
};

TEST_F(MethodChannelTest, AnswersWithValueErrorOrNotImplemented) {
  MethodChannel host(hub.hostEnd(), "ostrel/test");
  host.setMethodCallHandler([](const MethodCall& call, MethodResult result) {
    if (call.method == "echo")
      result.success(call.arguments);
    else if (call.method == "fail")
      result.error("bad", "went wrong", QVariantMap{{"why", 1}});
    else if (call.method == "nothing")
      result.success();
    else
      result.notImplemented();
  });
  MethodChannel app(hub.appEnd(), "ostrel/test");
  Recorder rec;
  app.invokeMethod("echo", QVariantList{1, QString("x")}, rec.callback());
  app.invokeMethod("fail", {}, rec.callback());
  app.invokeMethod("nothing", {}, rec.callback());
  app.invokeMethod("unknown", {}, rec.callback());
  // ASSERT rather than EXPECT, since the indexing below would run past the end if fewer than four
  // responses had arrived.
  ASSERT_TRUE(waitUntil([&] { return rec.responses.size() == 4; }));
  EXPECT_EQ(rec.responses[0].value.toList()[1].toString(), "x");
  EXPECT_EQ(rec.responses[1].kind, MethodResponse::Kind::Error);
  EXPECT_EQ(rec.responses[1].code, "bad");
  EXPECT_EQ(rec.responses[1].details.toMap()["why"].toLongLong(), 1);
  EXPECT_EQ(rec.responses[2].kind, MethodResponse::Kind::Success);
  // Calling success() without a value yields an invalid QVariant, so only the kind tells this
  // answer from a NotImplemented one.
  EXPECT_FALSE(rec.responses[2].value.isValid());
  EXPECT_EQ(rec.responses[3].kind, MethodResponse::Kind::NotImplemented);
}

// No channel is registered on the host end for this name, yet the caller must still get an answer
// rather than wait forever.
TEST_F(MethodChannelTest, CallToHostWithoutHandlerIsNotImplemented) {
  MethodChannel app(hub.appEnd(), "ostrel/nobody");
  Recorder rec;
  app.invokeMethod("anything", {}, rec.callback());
  ASSERT_TRUE(waitUntil([&] { return rec.responses.size() == 1; }));
  EXPECT_EQ(rec.responses[0].kind, MethodResponse::Kind::NotImplemented);
}

TEST_F(MethodChannelTest, ExactlyOneAnswerPerCall) {
  MethodChannel host(hub.hostEnd(), "ostrel/test");
  std::optional<MethodResult> kept;
  host.setMethodCallHandler([&](const MethodCall& call, MethodResult result) {
    if (call.method == "twice") {
      // The first answer wins: the caller sees 1, while the 2 and the "late" error are discarded.
      // If either got through, it would shift the indexes checked below.
      result.success(1);
      result.success(2);
      result.error("late");
    } else if (call.method == "dropped") {
      // the handler forgets to answer
    } else if (call.method == "throws") {
      // An exception leaving the handler is turned into an error response with code "error" and
      // the exception's what() text as message.
      throw std::runtime_error("boom");
    } else {
      // The copy keeps the call open after the handler returns. Without it the call would end like
      // "dropped", which is answered NotImplemented once the handler has let go of its result.
      kept = result;  // answered later
    }
  });
  MethodChannel app(hub.appEnd(), "ostrel/test");
  Recorder rec;
  app.invokeMethod("twice", {}, rec.callback());
  app.invokeMethod("dropped", {}, rec.callback());
  app.invokeMethod("throws", {}, rec.callback());
  ASSERT_TRUE(waitUntil([&] { return rec.responses.size() == 3; }));
  EXPECT_EQ(rec.responses[0].value.toLongLong(), 1);
  EXPECT_EQ(rec.responses[1].kind, MethodResponse::Kind::NotImplemented);
  EXPECT_EQ(rec.responses[2].code, "error");
  EXPECT_EQ(rec.responses[2].message, "boom");

  app.invokeMethod("later", {}, rec.callback());
  ASSERT_TRUE(waitUntil([&] { return kept.has_value(); }));
  // The handler has run, but the count is still 3: destroying the parameter must not answer while
  // a copy exists.
  EXPECT_EQ(rec.responses.size(), 3u);
  kept->success(QString("done"));
  // Releasing the last copy after an answer must not add a NotImplemented response. The
  // processEvents call below gives such an extra response a chance to arrive before the final
  // count.
  kept.reset();
  ASSERT_TRUE(waitUntil([&] { return rec.responses.size() == 4; }));
  EXPECT_EQ(rec.responses[3].value.toString(), "done");
  QCoreApplication::processEvents();
  EXPECT_EQ(rec.responses.size(), 4u);
}

// The two directions differ: an app call to a host without a handler is answered NotImplemented,
// whereas host messages are held until the app end has a handler, then delivered in the order
// sent.
TEST_F(MethodChannelTest, HostMessagesWaitUntilTheAppInstallsItsHandler) {
  MethodChannel host(hub.hostEnd(), "ostrel/share_import");
  Recorder rec;
  host.invokeMethod("importPath", QString("/a.ostrelshare"), rec.callback());
  host.invokeMethod("importPath", QString("/b.ostrelshare"), rec.callback());
  // Event processing gives a premature answer the chance to show up, so the empty check means more
  // than that nothing has run yet.
  QCoreApplication::processEvents();
  QCoreApplication::processEvents();
  EXPECT_TRUE(rec.responses.empty());

  QStringList received;
  MethodChannel app(hub.appEnd(), "ostrel/share_import");
  app.setMethodCallHandler([&](const MethodCall& call, MethodResult result) {
    received << call.arguments.toString();
    result.success();
  });
  ASSERT_TRUE(waitUntil([&] { return rec.responses.size() == 2; }));
  EXPECT_EQ(received, (QStringList{"/a.ostrelshare", "/b.ostrelshare"}));
}

TEST_F(MethodChannelTest, WorksAcrossTheCBoundary) {
  // The App sees the hub only through the C function table, as in the program.
  const OstrelBinaryMessenger c = exportMessenger(hub.appEnd());
  // Stands in for hub.appEnd() below, so both the call and its reply have to pass through the
  // function table.
  ImportedMessenger imported(c);
  MethodChannel host(hub.hostEnd(), "ostrel/window");
  host.setMethodCallHandler([](const MethodCall& call, MethodResult result) {
    result.success(QVariantMap{{"method", call.method}, {"arg", call.arguments}});
  });
  MethodChannel app(imported, "ostrel/window");
  Recorder rec;
  app.invokeMethod("setTitle", QString("Ostrel Vault"), rec.callback());
  ASSERT_TRUE(waitUntil([&] { return rec.responses.size() == 1; }));
  EXPECT_EQ(rec.responses[0].value.toMap()["arg"].toString(), "Ostrel Vault");

  // And a handler installed through the table answers the host, then can be removed.
  app.setMethodCallHandler([](const MethodCall&, MethodResult result) { result.success(true); });
  host.invokeMethod("ping", {}, rec.callback());
  ASSERT_TRUE(waitUntil([&] { return rec.responses.size() == 2; }));
  EXPECT_TRUE(rec.responses[1].value.toBool());
  // An empty handler uninstalls the current one, done here while the imported messenger and the
  // hub still exist.
  app.setMethodCallHandler({});
}

// A messenger that drops every reply and message it is given.
class DroppingMessenger : public BinaryMessenger {
 public:
  // The Reply is taken by value and never called, so it is destroyed when send returns. That
  // destruction is what has to trigger the answer.
  void send(const QString&, const QByteArray&, Reply) override {}
  // Keeps the latest handler so that the test can call it directly, acting as the messenger that
  // delivers a message.
  void setMessageHandler(const QString&, Handler handler) override { handler_ = std::move(handler); }
  Handler handler_;
};

TEST_F(MethodChannelTest, ACallDroppedAcrossTheCBoundaryIsAnsweredNotImplemented) {
  // Across the boundary each reply holds memory of the caller's side that
  // only the answer frees: a dropped reply must still answer, once.
  DroppingMessenger dropping;
  const OstrelBinaryMessenger c = exportMessenger(dropping);
  ImportedMessenger imported(c);
  std::vector<QByteArray> answers;
  imported.send("ostrel/window", "call", [&](const QByteArray& r) { answers.push_back(r); });
  // There is no wait here: the empty answer must already have been made by the time send returns.
  // Empty bytes are the encoded form of NotImplemented.
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_TRUE(answers[0].isEmpty());

  // The other way: a handler installed through the table that drops its reply.
  imported.setMessageHandler("ostrel/window", [](const QByteArray&, BinaryMessenger::Reply) {});
  ASSERT_TRUE(dropping.handler_);
  answers.clear();
  dropping.handler_("ping", [&](const QByteArray& r) { answers.push_back(r); });
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_TRUE(answers[0].isEmpty());

  // An answer given keeps its bytes and is not followed by a second one.
  imported.setMessageHandler("ostrel/window", [](const QByteArray&, BinaryMessenger::Reply reply) {
    // Both copies stand for the same pending reply, so using one spends the other. Comparing the
    // whole vector below shows that neither "again" nor an empty answer from destroying the copies
    // follows "pong".
    BinaryMessenger::Reply copy = reply;
    reply("pong");
    copy("again");
  });
  answers.clear();
  dropping.handler_("ping", [&](const QByteArray& r) { answers.push_back(r); });
  EXPECT_EQ(answers, std::vector<QByteArray>{"pong"});
  imported.setMessageHandler("ostrel/window", {});
}

}  // namespace
}  // namespace ostrel::channels
