/*
 * Drives the sync invitation dialog over a real window and reads what its task yields: true or
 * false for a pressed button, an empty optional when the program closes it or there is no window
 * to show it on. A case with a window starts the task through capture, waits until the dialog
 * shows, acts on it, and waits for the task to end before it reads the value.
 */
#include "app/sync/sync_invite_dialog.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QTest>

#include "tests/support/qt_wait.h"
#include "tests/support/screenshot.h"
#include "tests/support/task_capture.h"
#include "tests/support/ui_test_window.h"

namespace ostrel {
namespace {

using testing::waitUntil;

TEST(SyncInviteDialogTest, AsksInTheWindowLanguageAndAnswersWithTheButtonPressed) {
  struct Case {
    const char* language;
    const char* button;
    bool answer;
    const char* title;
  };
  for (const Case& c :
       {Case{"en", "syncInviteAccept", true, "<b>Bob</b> wants to sync with you. Accept?"},
        Case{"fr", "syncInviteDecline", false, "<b>Bob</b> souhaite synchroniser avec vous. Accepter\u00a0?"}}) {
    SCOPED_TRACE(c.language);
    testing::UiTestWindow w({800, 600}, c.language);
    RootSyncInviteDialogs dialogs([&w] { return w.window.get(); });
    ASSERT_TRUE(dialogs.canShow());
    auto answer = testing::capture(dialogs.show("<b>Bob</b>"));
    ASSERT_TRUE(waitUntil([&] { return dialogs.isShowing(); }));
    auto* dialog = w.window->findChild<QWidget*>("syncInviteDialog");
    ASSERT_NE(dialog, nullptr);
    // A peer's name is shown as it is, never as markup.
    const auto labels = dialog->findChildren<QLabel*>();
    ASSERT_TRUE(std::any_of(labels.begin(), labels.end(),
                            [&](QLabel* l) { return l->text() == c.title && l->textFormat() == Qt::PlainText; }));
    testing::saveScreenshot(w.window.get(), QStringLiteral("sync_invite_dialog_%1").arg(c.language));

    // Neither Esc nor a click outside closes it.
    QTest::keyClick(dialog, Qt::Key_Escape);
    QTest::mouseClick(w.window.get(), Qt::LeftButton, {}, QPoint(5, 5));
    // Runs the queued events, so that a close begun by either input has taken effect before the
    // check. Without it a dialog about to close could still count as showing.
    testing::processPendingEvents();
    EXPECT_TRUE(dialogs.isShowing());

    QTest::mouseClick(dialog->findChild<QPushButton*>(c.button), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return answer->done; }));
    // Comparing with a filled optional keeps a decline (false) apart from a dialog that closed
    // with no answer.
    EXPECT_EQ(answer->value, std::optional<bool>(c.answer));
    EXPECT_FALSE(dialogs.isShowing());
  }
}

TEST(SyncInviteDialogTest, ClosedByTheProgramWithoutAnAnswer) {
  testing::UiTestWindow w;
  RootSyncInviteDialogs dialogs([&w] { return w.window.get(); });
  auto answer = testing::capture(dialogs.show("Bob"));
  ASSERT_TRUE(waitUntil([&] { return dialogs.isShowing(); }));
  dialogs.close();
  ASSERT_TRUE(waitUntil([&] { return answer->done; }));
  EXPECT_EQ(answer->value, std::nullopt);

  // With no window the task has to end at once, which is why done is checked without a wait.
  RootSyncInviteDialogs rootless([] { return nullptr; });
  EXPECT_FALSE(rootless.canShow());
  auto none = testing::capture(rootless.show("Bob"));
  EXPECT_TRUE(none->done);
  EXPECT_EQ(none->value, std::nullopt);
}

}  // namespace
}  // namespace ostrel
