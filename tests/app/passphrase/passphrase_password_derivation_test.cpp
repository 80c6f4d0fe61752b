/*
 * Runs passphrase derivation through two entry points, the background function that returns a
 * QFuture and the LatestPassphraseDerivation object awaited from a coroutine, and compares the
 * results with known passwords. Both deliver an optional text, where nullopt means that there is
 * no password. The tests wait for completion with a limit of 30 seconds, then look at the value.
 */
#include "app/passphrase/passphrase_password_derivation.h"

#include <gtest/gtest.h>

#include <QCoro/QCoroTask>
#include <optional>

#include "tests/support/qt_wait.h"

namespace ostrel {
namespace {

// Expected password for "correct horse battery staple" at example.com; three tests compare with
// it.
constexpr const char* kHorseAtExample = "PLNm49GlFwqegxPMC5tGdpPo8jKnMAS+hWSfW+Jh4vs=";

using Outcome = std::optional<std::optional<QString>>;

// A free coroutine: its parameters live in its frame, unlike a lambda's captures.
QCoro::Task<> deriveInto(LatestPassphraseDerivation& derivation, QString passphrase, Outcome* out) {
  *out = co_await derivation.derive(std::move(passphrase), QStringLiteral("example.com"));
}

std::optional<QString> await(QFuture<std::optional<QString>> future) {
  // On a timeout this records a failure and goes on, and result() below then blocks until the
  // future has finished.
  EXPECT_TRUE(testing::waitUntil([&] { return future.isFinished(); }, 30000));
  return future.result();
}

TEST(PassphraseDerivationWorkerTest, DerivesOnAnotherThreadWithoutBlockingTheCaller) {
  // The spaces around the site must not count: the expected value is the same as for plain
  // "example.com".
  QFuture<std::optional<QString>> future =
      derivePasswordInBackground(QStringLiteral("correct horse battery staple"), QStringLiteral(" example.com "));
  // The call returns at once; the UI thread keeps running its event loop meanwhile.
  int eventLoopTurns = 0;
  EXPECT_TRUE(testing::waitUntil(
      [&] {
        ++eventLoopTurns;
        return future.isFinished();
      },
      30000));
  // A call that blocked until the password was ready would end the wait at its first check, with a
  // count of 1.
  EXPECT_GT(eventLoopTurns, 1);
  EXPECT_EQ(future.result(), QString::fromLatin1(kHorseAtExample));
}

TEST(PassphraseDerivationWorkerTest, FailureResolvesToNoResult) {
  EXPECT_EQ(await(derivePasswordInBackground(QString(), QStringLiteral("example.com"))), std::nullopt);
}

TEST(PassphraseDerivationWorkerTest, UsesUtf8OfTheTexts) {
  EXPECT_EQ(await(derivePasswordInBackground(QStringLiteral("пароль"), QStringLiteral("сайт.рф"))),
            QStringLiteral("iBHryH10yQpNhp98asHddh/nudicM+qzg7NBRCWRLDI="));
}

TEST(LatestPassphraseDerivationTest, OnlyTheNewestRequestGivesAResult) {
  LatestPassphraseDerivation derivation;
  // The outer optional is filled when the coroutine has finished, the inner one when it got a
  // password. So *first == nullopt means finished without a password.
  Outcome first, second;
  // QCoro tasks start at once, so derive() has been called for the older input before the newer
  // request is made.
  auto a = deriveInto(derivation, QStringLiteral("older input"), &first);
  auto b = deriveInto(derivation, QStringLiteral("correct horse battery staple"), &second);
  ASSERT_TRUE(testing::waitUntil([&] { return first.has_value() && second.has_value(); }, 30000));
  EXPECT_EQ(*first, std::nullopt) << "a superseded request must not deliver its password";
  EXPECT_EQ(*second, QString::fromLatin1(kHorseAtExample));
}

TEST(LatestPassphraseDerivationTest, AResultStillArrivesAfterTheOwnerIsGone) {
  Outcome out;
  auto derivation = std::make_unique<LatestPassphraseDerivation>();
  auto task = deriveInto(*derivation, QStringLiteral("correct horse battery staple"), &out);
  // deriveInto uses its reference just for the call to derive(), which has been made by now, so
  // the wait may outlast the object.
  derivation.reset();
  ASSERT_TRUE(testing::waitUntil([&] { return out.has_value(); }, 30000));
  EXPECT_EQ(*out, QString::fromLatin1(kHorseAtExample));
}

}  // namespace
}  // namespace ostrel
