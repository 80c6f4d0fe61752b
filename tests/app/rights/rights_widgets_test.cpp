/*
 * Drives the rights widgets, a dialog, the screen frame and the rights worker with clicks, key
 * presses and queued jobs, then checks what comes back through callbacks, tasks and page depth.
 * Each test calls start() first, because the window and the services it works on come from there.
 * Menus, dialogs and jobs finish later than the call that starts them, so results are read after
 * waitUntil, and processPendingEvents lets closing work finish before the next round.
 */
#include "app/rights/rights_widgets.h"

#include <gtest/gtest.h>

#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <vector>

#include "app/rights/rights_screen_chrome.h"
#include "tests/app/rights/rights_screen_fixture.h"
#include "tests/support/task_capture.h"

namespace ostrel {
namespace {

using testing::processPendingEvents;
using testing::waitUntil;

struct RightsWidgetsTest : testing::RightsScreenFixture {};

// Separators are written as "---", so a comparison fixes their place in the menu as well as the
// wording.
QStringList entryTexts(QMenu* menu) {
  QStringList texts;
  for (QAction* action : menu->actions()) texts << (action->isSeparator() ? QStringLiteral("---") : action->text());
  return texts;
}

TEST_F(RightsWidgetsTest, TuneMenuOffersResetOnlyForAnExplicitRightAndReportsTheChoiceOnce) {
  start("en");
  struct Case {
    bool hasExplicit;
    QStringList entries;
    // Index into actions(), separators included: in the five-entry list 3 is "Read and write",
    // after the reset entry, the separator and "Read only".
    int pick;
    ItemRightMenuChoice expected;
  };
  const std::vector<Case> cases = {
      {false, {"Read only", "Read and write", "Blocked"}, 2, ItemRightMenuChoice::none},
      {true, {"Reset to default", "---", "Read only", "Read and write", "Blocked"}, 0, ItemRightMenuChoice::reset},
      {true, {"Reset to default", "---", "Read only", "Read and write", "Blocked"}, 3, ItemRightMenuChoice::rw},
  };
  for (const Case& c : cases) {
    std::vector<ItemRightMenuChoice> chosen;
    auto* menuButton = new ItemRightTuneMenu(
        c.hasExplicit, [&](ItemRightMenuChoice choice) { chosen.push_back(choice); }, w->rootPage);
    // A child made after its parent was shown stays hidden until show() is called.
    menuButton->show();
    QTest::mouseClick(menuButton, Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return menuButton->menu() && menuButton->menu()->isVisible(); }));
    EXPECT_EQ(entryTexts(menuButton->menu()), c.entries);
    EXPECT_EQ(menuButton->toolTip(), "Edit vault item access for sync");
    // trigger() fires the action without a click on the menu itself, so the menu is closed by hand
    // afterwards.
    menuButton->menu()->actions().at(c.pick)->trigger();
    menuButton->menu()->close();
    processPendingEvents();
    // Comparing with a one-element vector checks the count too: a callback that ran twice would
    // leave two elements.
    EXPECT_EQ(chosen, std::vector<ItemRightMenuChoice>{c.expected});
    // The callback refers to this round's vector, so the button must go before that vector does;
    // left to its parent, it would outlive it.
    delete menuButton;
  }
}

TEST_F(RightsWidgetsTest, TuneMenuClosedWithoutAChoiceCallsNothing) {
  start("fr");
  int calls = 0;
  auto* menuButton = new ItemRightTuneMenu(
      false, [&](ItemRightMenuChoice) { ++calls; }, w->rootPage);
  menuButton->show();
  menuButton->click();
  ASSERT_TRUE(waitUntil([&] { return menuButton->menu() != nullptr; }));
  EXPECT_EQ(entryTexts(menuButton->menu()), (QStringList{"Lecture seule", "Lecture et écriture", "Bloqué"}));
  menuButton->menu()->close();
  processPendingEvents();
  EXPECT_EQ(calls, 0);
}

TEST_F(RightsWidgetsTest, BadgesShowTheirLevelsText) {
  start("en");
  struct Case {
    ItemRightLevel level;
    QString explicitText;
    QString inheritedText;
  };
  for (const Case& c : {Case{ItemRightLevel::ro, "RO", "RO"}, Case{ItemRightLevel::rw, "RW", "RW"},
                        Case{ItemRightLevel::none, "Blocked", "\u2014"}}) {
    // The last argument is the text for the none level; ro and rw show their own short text
    // whatever is passed here.
    RightsLevelBadge badge(c.level, {}, "Blocked");
    RightsInheritedLevelBadge inherited(c.level, "Inherited");
    EXPECT_EQ(badge.text(), c.explicitText);
    EXPECT_EQ(inherited.text(), c.inheritedText);
    EXPECT_EQ(inherited.toolTip(), "Inherited");
  }
  EXPECT_EQ(rights_ui::levelColor(ItemRightLevel::none), QColor::fromRgba(0xFFE53935));
  // fromRgba reads the value as alpha, red, green, blue. With the flag set, none turns from opaque
  // red to a dark tone with alpha 0x99, which is 153 of 255 or 60 percent.
  EXPECT_EQ(rights_ui::levelColor(ItemRightLevel::none, true), QColor::fromRgba(0x99222127));
  EXPECT_EQ(rights_ui::levelColor(ItemRightLevel::rw), QColor::fromRgba(0xFF2E7D32));
}

TEST_F(RightsWidgetsTest, BadgeRemoveCallsBackOnce) {
  start("en");
  int removes = 0;
  auto* badge = new RightsLevelBadge(
      ItemRightLevel::ro, [&] { ++removes; }, "Blocked", w->rootPage);
  badge->show();
  QTest::mouseClick(badge->removeButton(), Qt::LeftButton);
  EXPECT_EQ(removes, 1);
}

TEST_F(RightsWidgetsTest, NoUsersDialogIsTrueOnlyForManageUsers) {
  start("en");
  // The empty name stands for a click beside the panel, which must answer false just as the cancel
  // button does.
  for (const QString& button :
       {QStringLiteral("noUsersDefinedDialogConfirm"), QStringLiteral("noUsersDefinedDialogCancel"), QString()}) {
    auto answer = testing::capture(showNoUsersDefinedDialog(w->rootPage));
    ASSERT_TRUE(waitUntil([&] { return dialog() != nullptr; }));
    EXPECT_TRUE(dialog()->panel()->findChild<QLabel*>()) << "a title";
    if (button.isEmpty()) {
      QTest::mouseClick(dialog(), Qt::LeftButton, {}, QPoint(2, 2));  // outside the panel
    } else {
      clickDialogButton(button);
    }
    ASSERT_TRUE(waitUntil([&] { return answer->done; }));
    EXPECT_EQ(answer->value, button == "noUsersDefinedDialogConfirm") << button.toStdString();
    processPendingEvents();
  }
}

TEST_F(RightsWidgetsTest, CloseFooterPopsExactlyOnePageAndEscPressesIt) {
  start("en");
  for (int round = 0; round < 2; ++round) {
    // A page under the frame makes a double pop visible: the depth would be 1 instead of 2.
    push(new QLabel("first"));
    RightsScreenFrame* frame = nullptr;
    frame = new RightsScreenFrame(appTextsOrEnglish(w->window.get()),
                                  {.title = "Users",
                                   .trail = ScreenNavTrail::hub("Users"),
                                   .footerButtons = rightsScreenCloseFooter(w->window.get())});
    push(frame);
    ASSERT_EQ(w->navigator->depth(), 3);
    if (round == 0) {
      find<QPushButton>("rightsCloseButton")->click();
    } else {
      // The key goes to the frame, not to the button, so the frame's own handling of Escape is
      // what closes the page.
      frame->setFocus();
      QTest::keyClick(frame, Qt::Key_Escape);
    }
    processPendingEvents();
    EXPECT_EQ(w->navigator->depth(), 2) << round;
    // Takes the label page off again, so that the second round also reaches a depth of 3 after its
    // two pushes.
    w->navigator->pop();
    processPendingEvents();
  }
}

TEST_F(RightsWidgetsTest, WorkerRunsJobsInTheOrderTheyStartedAndRaisesTheirErrors) {
  start("en");
  Vault* vault = openVault("Family");
  const std::int64_t item = addItem(vault, "Bank");
  RightsWorker& worker = (*services)->rights();
  // Two quick changes of one right: the later one must be what stays.
  std::vector<std::shared_ptr<testing::Captured<bool>>> writes;
  for (ItemRightLevel level : {ItemRightLevel::ro, ItemRightLevel::none, ItemRightLevel::rw}) {
    // Path, item and level are copied into the job, since it may run after this round's variables
    // are gone.
    auto job = [path = vault->path(), item, level](const RightsService& rights) {
      rights.vaultStorage(path).setExplicitRight({"u1", item, level});
    };
    writes.push_back(testing::capture(worker.run(job)));
  }
  // Waiting for the last write is enough because jobs run in order. Out of order, ro or none could
  // be the level that stays.
  ASSERT_TRUE(waitUntil([&] { return writes.back()->done; }));
  EXPECT_EQ(rights().vaultStorage(vault->path()).loadExplicitRights(),
            (std::vector<ExplicitItemRight>{{"u1", item, ItemRightLevel::rw}}));

  services->keys->setUnavailable(true);
  auto listJob = [](const RightsService& rights) { return rights.listUsers(); };
  // The worker and the job are passed as parameters, not captured: a coroutine keeps its
  // parameters in its own frame, while captures would die with the temporary lambda at the end of
  // this statement.
  auto failed = testing::capture([](RightsWorker& rightsWorker, auto job) -> QCoro::Task<bool> {
    try {
      co_await rightsWorker.run(job);
    } catch (const KeyStoreError&) {
      co_return true;
    }
    // Reached when the job raised nothing, which makes the final check fail.
    co_return false;
  }(worker, listJob));
  ASSERT_TRUE(waitUntil([&] { return failed->done; }));
  EXPECT_TRUE(failed->value);
}

}  // namespace
}  // namespace ostrel
