#include "host/app_lock_auth_bridge.h"

#include <gtest/gtest.h>

#include <QVariantMap>

#include "channels/messenger_hub.h"
#include "channels/method_channel.h"
#include "host/window_channel.h"
#include "tests/support/qt_wait.h"

namespace ostrel::host {
namespace {

using channels::MethodChannel;
using channels::MethodResponse;
using ostrel::testing::waitUntil;

// A system check the test answers by hand.
class ScriptedAuthority : public OwnerAuthority {
 public:
  // Read only while answerAvailabilityLater is false; a held answer gets its value from the test
  // instead.
  bool available = true;
  // When set, availability answers wait here until the test gives them.
  bool answerAvailabilityLater = false;
  // In the order asked, and never removed, so index 2 is the third authenticate call that got this
  // far.
  std::vector<std::function<void(bool)>> availabilityAnswers;
  std::vector<QString> reasons;
  std::vector<std::function<void(OwnerCheckOutcome)>> answers;
  int cancels = 0;

  // By default the answer runs before this call returns, so the bridge is tested with both an
  // immediate and a later answer.
  void askAvailable(std::function<void(bool)> answer) override {
    if (answerAvailabilityLater)
      availabilityAnswers.push_back(std::move(answer));
    else
      answer(available);
  }
  // Both lists grow together, so the same index in reasons and answers means the same prompt.
  void check(const QString& reason, std::function<void(OwnerCheckOutcome)> done) override {
    reasons.push_back(reason);
    answers.push_back(std::move(done));
  }
  // Only counts. The stored callback stays callable, which lets a test deliver a verdict after the
  // cancel.
  void cancel() override { ++cancels; }
};

class AppLockAuthBridgeTest : public ::testing::Test {
 protected:
  AppLockAuthBridgeTest() {
    auto owned = std::make_unique<ScriptedAuthority>();
    // Taken before the move, which empties owned. The bridge side owns the object from then on;
    // this pointer only watches it.
    authority = owned.get();
    bridge = AppLockAuthBridge::registerOn(hub.hostEnd(), std::move(owned));
  }

  // The returned slot is empty until the reply comes. The callback holds its own share of it, so a
  // reply that arrives after the test let go of the slot still has somewhere to write.
  std::shared_ptr<std::optional<MethodResponse>> send(const QString& method, const QVariant& args = {}) {
    auto out = std::make_shared<std::optional<MethodResponse>>();
    MethodChannel(hub.appEnd(), "ostrel/app_lock_auth").invokeMethod(method, args, [out](const MethodResponse& r) {
      *out = r;
    });
    return out;
  }
  // Takes a QVariant, not a QString, so that a test can send a reason that is no text, such as 42.
  static QVariantMap reason(const QVariant& text) { return {{"reason", text}}; }

  channels::MessengerHub hub;
  ScriptedAuthority* authority = nullptr;
  std::shared_ptr<AppLockAuthBridge> bridge;
};

TEST_F(AppLockAuthBridgeTest, AnswersTheSystemsVerdictWhenThePromptEnds) {
  // Both rounds use one bridge, so the second also shows that a finished prompt does not block the
  // next.
  for (auto [outcome, expected] :
       {std::pair{OwnerCheckOutcome::authorized, true}, std::pair{OwnerCheckOutcome::refused, false}}) {
    auto reply = send("authenticate", reason("Unlock the vault"));
    ASSERT_TRUE(waitUntil([&] { return bridge->isPrompting(); }));
    EXPECT_FALSE(reply->has_value());
    authority->answers.back()(outcome);
    ASSERT_TRUE(waitUntil([&] { return reply->has_value(); }));
    EXPECT_TRUE((*reply)->isSuccess());
    EXPECT_EQ((*reply)->value.toBool(), expected);
    EXPECT_FALSE(bridge->isPrompting());
  }
  EXPECT_EQ(authority->reasons.back(), "Unlock the vault");
}

TEST_F(AppLockAuthBridgeTest, BlankMissingOrNonTextReasonBecomesTheDefault) {
  // In turn: only white space, no arguments, a number as reason, arguments that are no map, and
  // padded text. The first four give the default; the last is trimmed to "Padded".
  const std::vector<QVariant> arguments{QVariant(reason("  \n\t ")), QVariant(), QVariant(reason(42)),
                                        QVariant(QString("not a map")), QVariant(reason("  Padded  "))};
  for (const QVariant& args : arguments) {
    auto reply = send("authenticate", args);
    ASSERT_TRUE(
        waitUntil([&] { return authority->answers.size() == authority->reasons.size() && bridge->isPrompting(); }));
    authority->answers.back()(OwnerCheckOutcome::refused);
    ASSERT_TRUE(waitUntil([&] { return reply->has_value(); }));
  }
  EXPECT_EQ(authority->reasons, (std::vector<QString>{"Unlock Ostrel Vault", "Unlock Ostrel Vault",
                                                      "Unlock Ostrel Vault", "Unlock Ostrel Vault", "Padded"}));
}

TEST_F(AppLockAuthBridgeTest, ANewPromptOrACancelAnswersTheWaitingCallFalseAndDropsItsLateVerdict) {
  auto first = send("authenticate", reason("one"));
  ASSERT_TRUE(waitUntil([&] { return authority->answers.size() == 1; }));
  // Read once the first prompt is up, so the difference counts only what the second call does: one
  // step for its cancel and one for its start.
  const std::int64_t before = bridge->generation();
  auto second = send("authenticate", reason("two"));
  ASSERT_TRUE(waitUntil([&] { return first->has_value() && authority->answers.size() == 2; }));
  EXPECT_FALSE((*first)->value.toBool());
  EXPECT_EQ(bridge->generation(), before + 2);  // a start cancels first
  EXPECT_EQ(authority->cancels, 1);
  // Authorized on purpose: if the old verdict leaked into the new call, second would be answered
  // here.
  authority->answers[0](OwnerCheckOutcome::authorized);  // the replaced prompt's late answer
  // Lets a wrongly sent reply arrive before its absence is checked.
  ostrel::testing::processPendingEvents();
  EXPECT_FALSE(second->has_value());

  auto cancel = send("cancel");
  ASSERT_TRUE(waitUntil([&] { return second->has_value() && cancel->has_value(); }));
  EXPECT_FALSE((*second)->value.toBool());
  EXPECT_TRUE((*cancel)->isSuccess());
  // The cancel call succeeds without a value, while the call it ended gets a plain false.
  EXPECT_FALSE((*cancel)->value.isValid());
  authority->answers[1](OwnerCheckOutcome::authorized);
  EXPECT_FALSE(bridge->isPrompting());
}

TEST_F(AppLockAuthBridgeTest, WithoutAnAuthorityOrAgentTheAppIsToldNotImplemented) {
  authority->available = false;
  auto reply = send("authenticate", reason("x"));
  ASSERT_TRUE(waitUntil([&] { return reply->has_value(); }));
  EXPECT_EQ((*reply)->kind, MethodResponse::Kind::NotImplemented);
  EXPECT_TRUE(authority->reasons.empty());

  // The same bridge now gets as far as the check, so an earlier "no" is not remembered:
  // availability is asked again for a new call.
  authority->available = true;
  reply = send("authenticate", reason("x"));
  ASSERT_TRUE(waitUntil([&] { return !authority->answers.empty(); }));
  authority->answers.back()(OwnerCheckOutcome::unavailable);  // no agent took the prompt
  ASSERT_TRUE(waitUntil([&] { return reply->has_value(); }));
  EXPECT_EQ((*reply)->kind, MethodResponse::Kind::NotImplemented);

  auto other = send("somethingElse");
  ASSERT_TRUE(waitUntil([&] { return other->has_value(); }));
  EXPECT_EQ((*other)->kind, MethodResponse::Kind::NotImplemented);
}

// The system's availability may come late (a slow or hung system bus): the
// call waits for it without a prompt up, a cancel meanwhile answers false at
// once and closes nothing, and the late answer starts no check.
TEST_F(AppLockAuthBridgeTest, ALateAvailabilityAnswerStartsNoCheckOnceCancelledOrReplaced) {
  authority->answerAvailabilityLater = true;
  auto first = send("authenticate", reason("one"));
  ASSERT_TRUE(waitUntil([&] { return authority->availabilityAnswers.size() == 1; }));
  EXPECT_FALSE(first->has_value());
  EXPECT_FALSE(bridge->isPrompting()) << "no prompt is up while availability is asked";

  auto cancel = send("cancel");
  ASSERT_TRUE(waitUntil([&] { return first->has_value() && cancel->has_value(); }));
  EXPECT_TRUE((*first)->isSuccess());
  EXPECT_FALSE((*first)->value.toBool());
  // The authority is told to cancel only when a check was started, and none was.
  EXPECT_EQ(authority->cancels, 0);
  authority->availabilityAnswers[0](true);
  EXPECT_TRUE(authority->reasons.empty());

  // Replaced while asking: only the second one's answer counts.
  auto second = send("authenticate", reason("two"));
  // Sent without waiting for the second. With "one" at index 0, "two" is index 1 and "three" is
  // index 2.
  auto third = send("authenticate", reason("three"));
  ASSERT_TRUE(waitUntil([&] { return authority->availabilityAnswers.size() == 3 && second->has_value(); }));
  EXPECT_FALSE((*second)->value.toBool());
  authority->availabilityAnswers[1](true);
  EXPECT_TRUE(authority->reasons.empty());
  // The check starts inside this callback, so the reasons can be compared at once without spinning
  // the loop.
  authority->availabilityAnswers[2](true);
  ASSERT_EQ(authority->reasons, std::vector<QString>{"three"});
  EXPECT_TRUE(bridge->isPrompting());
  authority->answers.back()(OwnerCheckOutcome::authorized);
  ASSERT_TRUE(waitUntil([&] { return third->has_value(); }));
  EXPECT_TRUE((*third)->value.toBool());

  // A late "no" is the App's own prompt.
  auto fourth = send("authenticate", reason("four"));
  ASSERT_TRUE(waitUntil([&] { return authority->availabilityAnswers.size() == 4; }));
  authority->availabilityAnswers[3](false);
  ASSERT_TRUE(waitUntil([&] { return fourth->has_value(); }));
  EXPECT_EQ((*fourth)->kind, MethodResponse::Kind::NotImplemented);
}

// The second argument says whether our own prompt is up. Such a prompt can take the focus and make
// the app inactive, which must not count as the user having gone elsewhere.
TEST(ForeignAppForegroundTest, InactiveCountsAsForeignUnlessOurPromptIsUp) {
  EXPECT_FALSE(foreignAppForeground(Qt::ApplicationActive, false));
  EXPECT_TRUE(foreignAppForeground(Qt::ApplicationInactive, false));
  EXPECT_TRUE(foreignAppForeground(Qt::ApplicationHidden, false));
  EXPECT_FALSE(foreignAppForeground(Qt::ApplicationInactive, true));
}

}  // namespace
}  // namespace ostrel::host
