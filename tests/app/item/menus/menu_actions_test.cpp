/*
 * Runs the actions behind the item, tag and vault overflow menus directly, with no menu shown, and
 * checks what reaches a recording main screen or changes in the vaults. Each test starts from one
 * vault holding a plain item and one in the Bin, and attaches the recorder only when the main
 * screen should be reachable. An action is started as a captured task, any dialog it opens is
 * answered, and only then is its end waited for.
 */
#include <gtest/gtest.h>

#include <QPushButton>
#include <QTest>

#include "app/controllers/controller_keys.h"
#include "app/item/item_open_mode.h"
#include "app/item/menus/item_overflow_menu.h"
#include "app/tags/tag_overflow_menu.h"
#include "app/ui/widgets/ostrel_text_field.h"
#include "app/ui/widgets/ostrel_toast.h"
#include "app/vaults/vault_overflow_menu.h"
#include "tests/app/main_screen/tree_fixture.h"
#include "tests/support/qt_wait.h"
#include "tests/support/recording_main_screen.h"
#include "tests/support/task_capture.h"
#include "tests/support/ui_test_window.h"

namespace ostrel::testing {
namespace {

class MenuActionsTest : public TreeFixture {
 protected:
  void SetUp() override {
    TreeFixture::SetUp();
    home = openVault("Home");
    bank = add(home, "Bank");
    // The Bin has to exist before Old is added, since Old names it as its parent.
    addBin(home);
    old = add(home, "Old", doc::kBinItemId);
  }
  // Kept out of SetUp so that a test can also run actions with no main screen attached.
  void attachMainScreen() { services->controllerKeys().mainScreenKey()->attach(&main, &main); }
  // Runs an action that asks nothing through to its end. A failed wait leaves only this helper, as
  // ASSERT returns from the function it stands in.
  void run(ItemOverflowAction action, std::int64_t id) {
    auto done = capture(handleItemOverflowAction(window.rootPage, action, {id, home}));
    ASSERT_TRUE(waitUntil([&] { return done->done; }));
  }
  // Polls for the button because the dialog comes up while events run. False means no dialog
  // appeared in time, which callers turn into a test failure.
  bool answer(bool yes) {
    QPushButton* button = nullptr;
    if (!waitUntil([&] {
          return (button = window.window->findChild<QPushButton*>(yes ? "ostrelDialogConfirm" : "ostrelDialogCancel"));
        }))
      return false;
    QTest::mouseClick(button, Qt::LeftButton);
    return true;
  }

  UiTestWindow window;
  RecordingMainScreen main;
  std::int64_t home = 0, bank = 0, old = 0;
};

TEST_F(MenuActionsTest, ItemEntriesCallTheMainScreensOperations) {
  attachMainScreen();
  run(ItemOverflowAction::edit, bank);
  run(ItemOverflowAction::history, bank);
  run(ItemOverflowAction::delete_, bank);
  // The same action on two items: Bank lies outside the Bin and gives "toBin", Old lies in it and
  // gives "remove".
  run(ItemOverflowAction::delete_, old);
  const std::string b = std::to_string(bank);
  EXPECT_EQ(main.calls,
            (std::vector<std::string>{"edit " + b, "history " + b, "toBin " + b, "remove " + std::to_string(old)}));
}

TEST_F(MenuActionsTest, DeleteIsDecidedAsItRunsNotAsTheMenuOpened) {
  attachMainScreen();
  // The menu was opened while Bank lay outside the Bin; it is binned meanwhile.
  vault(home).moveItemToTrash(bank);
  run(ItemOverflowAction::delete_, bank);
  EXPECT_EQ(main.calls, std::vector<std::string>{"remove " + std::to_string(bank)});
}

TEST_F(MenuActionsTest, WithoutTheMainScreenItemEntriesDoNothingButCopy) {
  run(ItemOverflowAction::edit, bank);
  run(ItemOverflowAction::delete_, bank);
  EXPECT_TRUE(main.calls.empty());
  // Without a main screen the delete must not fall back on changing the vault itself.
  EXPECT_FALSE(ItemWrapper(*vault(home).findItem(bank)).isInTrash(controller().openVaults()));

  // Copy needs no main screen: the item lands in the in-app clipboard.
  run(ItemOverflowAction::copy, bank);
  ASSERT_TRUE(controller().hasCopiedItem());
  EXPECT_EQ(ItemWrapper::owning(json::object(controller().copiedData()->at("data").as_object())).title(), "Bank");
}

// What the main screen is told after a tag action: the new tag's row after a
// rename, no selection after a removal, and nothing when no item changed.
TEST_F(MenuActionsTest, TagActionsRebuildTheMainScreenOnlyWhenItemsChanged) {
  attachMainScreen();
  const std::int64_t tagged = add(home, "Tagged", std::nullopt, {{"tags", json::array{"A"}}});
  // Event processing at the end matters: a later rename looks the field up by the same object name
  // and could otherwise find the old dialog's.
  const auto rename = [&](const QString& tag, const QString& to) {
    auto done = capture(renameTagAction(window.rootPage, tag));
    OstrelTextField* field = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (field = window.window->findChild<OstrelTextField*>("renameTagField")); }));
    field->edit()->setText(to);
    QTest::mouseClick(window.window->findChild<QPushButton*>("renameTagSave"), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return done->done; }));
    processPendingEvents();  // the dialog goes by a deferred delete
  };
  const auto remove = [&](const QString& tag) {
    auto done = capture(removeTagFromAllItemsAction(window.rootPage, tag));
    ASSERT_TRUE(answer(true));
    ASSERT_TRUE(waitUntil([&] { return done->done; }));
    processPendingEvents();
  };

  // Both leave every item as it was: A keeps its text and no item carries "nobody". So neither a
  // list change nor a toast may follow.
  rename("A", "A");
  remove("nobody");
  EXPECT_TRUE(main.listChanges.empty());
  EXPECT_EQ(currentOstrelToast(), nullptr);

  rename("A", "B");
  remove("B");
  // Each record is an id, a space and a vault: the hash of "B" under kTagVault, then 0 under
  // kNoVault.
  EXPECT_EQ(main.listChanges, (std::vector<std::string>{std::to_string(Vault::computeIdHash("B")) + " " +
                                                            std::to_string(VaultItem::kTagVault),
                                                        "0 " + std::to_string(VaultItem::kNoVault)}));
  EXPECT_TRUE(ItemWrapper(*vault(home).findItem(tagged)).tagTexts().empty());
}

TEST_F(MenuActionsTest, VaultEntriesFallBackOnTheMainScreenWhenNoCallbackIsGiven) {
  // With two vaults open, the id in a recorded call shows which one was acted on.
  openVault("Work");
  attachMainScreen();
  auto properties = capture(handleVaultOverflowAction(window.rootPage, VaultOverflowAction::properties, {0, home}));
  ASSERT_TRUE(waitUntil([&] { return properties->done; }));
  // Closing asks first, so the answer must come before the wait; properties above ends without a
  // question.
  auto close = capture(handleVaultOverflowAction(window.rootPage, VaultOverflowAction::close, {0, home}));
  ASSERT_TRUE(answer(true));
  ASSERT_TRUE(waitUntil([&] { return close->done; }));
  const std::string h = std::to_string(home);
  EXPECT_EQ(main.calls, (std::vector<std::string>{"properties " + h, "closed " + h}));
}

TEST_F(MenuActionsTest, VaultEntriesOfAVaultClosedMeanwhileDoNothing) {
  attachMainScreen();
  const std::int64_t gone = openVault("Gone");
  // Closed behind the menu's back, so the actions below run with an id that is no longer open.
  controller().openVaultList().closeVault(gone);
  for (VaultOverflowAction action : {VaultOverflowAction::properties, VaultOverflowAction::close}) {
    auto done = capture(handleVaultOverflowAction(window.rootPage, action, {0, gone}));
    ASSERT_TRUE(waitUntil([&] { return done->done; }));
  }
  // Gives a dialog that would open late the chance to show before its absence is checked.
  processPendingEvents();
  EXPECT_EQ(window.window->findChild<QWidget*>("confirmationDialog"), nullptr);
  EXPECT_TRUE(main.calls.empty());
}

}  // namespace
}  // namespace ostrel::testing
