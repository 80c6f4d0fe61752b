/*
 * Checks which failures of a window call reach the caller as ostrel::Error. A MessengerHub joins
 * an app end, where the call is made, to a host end whose handler replies with bytes chosen by the
 * test. errorOf runs the call to its end and gives back the error's message for comparison.
 */
#include "app/channels/channel_call.h"

#include <gtest/gtest.h>

#include <QPoint>

#include "app/channels/native_window_control.h"
#include "channels/messenger_hub.h"
#include "tests/support/qt_wait.h"

namespace ostrel {
namespace {

using testing::processPendingEvents;
using testing::waitUntil;

// Runs one window call against a host end and gives the message of the
// ostrel::Error it raised, or none when it completed.
std::optional<std::string> errorOf(std::function<QCoro::Task<>(channels::BinaryMessenger&)> call,
                                   channels::MessengerHub& hub) {
  std::optional<std::string> error;
  bool done = false;
  auto run = [&]() -> QCoro::Task<> {
    try {
      co_await call(hub.appEnd());
    } catch (const Error& e) {
      // Another exception type would skip done, so the wait below would fail instead of passing as
      // "no error".
      error = e.what();
    }
    done = true;
  };
  auto task = run();
  EXPECT_TRUE(waitUntil([&] { return done; }));
  return error;
}

TEST(ChannelCall, CodecFailuresBecomeCoreErrorsWhileHostAnswersStayAnswers) {
  struct Case {
    const char* name;
    QByteArray reply;  // raw bytes the host end answers with
    std::optional<std::string> error;
  };
  // An empty reply means "not implemented"; like a host error, it is an answer and raises nothing.
  const Case cases[] = {
      {"not implemented", QByteArray(), std::nullopt},
      {"host error", channels::StandardMethodCodec::encodeResponse(channels::MethodResponse::error("platform")),
       std::nullopt},
      {"answer that does not decode", QByteArray("\x07garbage"), "ostrel/window.isVisible: the answer cannot be read"},
      {"visibility that is not a boolean",
       channels::StandardMethodCodec::encodeResponse(channels::MethodResponse::success(QString("yes"))),
       "ostrel/window.isVisible: the answer is not a boolean"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    channels::MessengerHub hub;
    // Set below the method codec, so the reply can be bytes no codec would produce.
    hub.hostEnd().setMessageHandler(
        kWindowChannel, [&](const QByteArray&, channels::BinaryMessenger::Reply respond) { respond(c.reply); });
    const auto error = errorOf([](auto& m) -> QCoro::Task<> { co_await isMainWindowVisible(m); }, hub);
    ASSERT_EQ(error.has_value(), c.error.has_value()) << error.value_or("no error");
    if (c.error) {
      // Compares only the beginning, leaving room for details after it.
      EXPECT_EQ(error->substr(0, c.error->size()), *c.error);
    }
  }
}

TEST(ChannelCall, ArgumentsThatCannotBeEncodedRaiseWithoutSendingAnything) {
  channels::MessengerHub hub;
  int received = 0;
  hub.hostEnd().setMessageHandler(kWindowChannel, [&](const QByteArray&, channels::BinaryMessenger::Reply respond) {
    ++received;
    respond({});
  });
  const auto error = errorOf(
      [](auto& m) -> QCoro::Task<> {
        const channels::MethodChannel channel(m, kWindowChannel);
        // A QPoint fits in a QVariant, but the codec has no encoding for it.
        co_await callMethod(channel, "setTitle", QVariant::fromValue(QPoint(1, 2)));
      },
      hub);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->rfind("ostrel/window.setTitle: the call cannot be encoded", 0), 0u) << *error;
  // Delivers whatever is still queued, so a count of zero means nothing was sent and not merely
  // nothing yet.
  processPendingEvents();
  EXPECT_EQ(received, 0);
}

}  // namespace
}  // namespace ostrel
