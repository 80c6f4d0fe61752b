/*
 * Puts a real QLineEdit and plain QStrings through the secret-text helpers, checking that wiped
 * content is neither left in the field nor restored by undo, and that other holders of a buffer
 * keep theirs.
 */
#include "app/utils/secret_text.h"

#include <gtest/gtest.h>

#include <QLineEdit>
#include <QTest>

namespace ostrel {
namespace {

TEST(SecretText, AWipedFieldKeepsNothingToUndo) {
  QLineEdit edit;
  makeSecretEdit(&edit);
  QTest::keyClicks(&edit, "hunter2");
  ASSERT_EQ(edit.text(), "hunter2");
  // Without an undo step recorded here, the check after the wipe would prove nothing.
  ASSERT_TRUE(edit.isUndoAvailable());
  wipeField(&edit);
  EXPECT_TRUE(edit.text().isEmpty());
  EXPECT_FALSE(edit.isUndoAvailable()) << "the typed secret must not come back with undo";
  edit.undo();
  EXPECT_TRUE(edit.text().isEmpty());
}

TEST(SecretText, ASecretFieldShowsDotsAndStaysOutOfInputMethodMemory) {
  QLineEdit edit;
  makeSecretEdit(&edit);
  EXPECT_EQ(edit.echoMode(), QLineEdit::Password);
  for (Qt::InputMethodHint hint : {Qt::ImhSensitiveData, Qt::ImhNoPredictiveText, Qt::ImhHiddenText})
    EXPECT_TRUE(edit.inputMethodHints().testFlag(hint)) << hint;
}

TEST(SecretText, WipingTextReleasesItWhetherOrNotItIsShared) {
  QString alone = QStringLiteral("secret");
  // QStringLiteral data is static, so detach() gives the string a heap buffer of its own.
  alone.detach();
  wipeText(alone);
  EXPECT_TRUE(alone.isNull());
  const QString kept = QStringLiteral("shared");
  QString shared = kept;
  wipeText(shared);
  EXPECT_TRUE(shared.isNull());
  EXPECT_EQ(kept, "shared") << "a buffer someone else holds is only let go";
}

}  // namespace
}  // namespace ostrel
