/*
 * Tests how AppShellController chooses the visible section, reaches a mounted scaffold and
 * remembers the state of the side panel. The fixture gives the controller a fake preference store
 * and a vault list that the tests keep hold of, so a test closes vaults directly and then calls
 * onOpenVaultsChanged() itself. Signals are counted with QSignalSpy, and a further controller
 * built over the same store plays the part of the next run.
 */
#include "app/controllers/app_shell_controller.h"

#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QWidget>

#include "platform/fake/fake_preference_store.h"
#include "tests/core/vault/vault_test_support.h"
#include "tests/support/qt_wait.h"

namespace ostrel {
namespace {

using testing::processPendingEvents;

class ShellScaffold : public QWidget, public ShellScaffoldState {
 public:
  void openDrawer() override { ++opened; }
  void closeDrawer() override {}
  int opened = 0;
};

class AppShellControllerTest : public testing::TempDirTest {
 protected:
  // Opens a vault (cheap key-file costs) and returns its id hash.
  std::int64_t openVault(const std::string& name) {
    auto vault = std::make_unique<Vault>(VaultContext{});
    vault->create(dir() / (name + ".ostrel"), "pw");
    // Read before the move below, which leaves the vault pointer null.
    const std::int64_t idHash = vault->idHash();
    vaults.openVault(std::move(vault));
    return idHash;
  }

  std::shared_ptr<platform::FakePreferenceStore> store = std::make_shared<platform::FakePreferenceStore>();
  OpenVaultList vaults;
  // Declared after store and vaults because its initializer uses both; members are destroyed in
  // reverse order, so the controller goes before the list it was given.
  AppShellController controller{Preferences(store), vaults};
};

TEST_F(AppShellControllerTest, ItemsWithoutAnOpenVaultShowTheVaultListAndNotifyEveryTime) {
  QSignalSpy changed(&controller, &AppShellController::changed);
  EXPECT_EQ(controller.section(), AppSection::vaults);
  EXPECT_FALSE(controller.itemsEnabled());
  controller.show(AppSection::items);
  EXPECT_EQ(controller.section(), AppSection::vaults);
  controller.show(AppSection::vaults);
  EXPECT_EQ(changed.count(), 2);  // also when nothing changed
  controller.show(AppSection::backups);
  EXPECT_EQ(controller.section(), AppSection::backups);

  openVault("Home");
  EXPECT_TRUE(controller.itemsEnabled());
  controller.show(AppSection::items);
  EXPECT_EQ(controller.section(), AppSection::items);
}

TEST_F(AppShellControllerTest, ClosingTheLastVaultLeavesTheItemsClosingOneOfSeveralDoesNot) {
  const std::int64_t home = openVault("Home");
  const std::int64_t work = openVault("Work");
  controller.show(AppSection::items);
  // The spy starts after show(), so the final count of 2 comes from the two onOpenVaultsChanged()
  // calls alone, the first of which leaves the section as it was.
  QSignalSpy changed(&controller, &AppShellController::changed);

  vaults.closeVault(home);
  controller.onOpenVaultsChanged();
  EXPECT_EQ(controller.section(), AppSection::items);
  vaults.closeVault(work);
  controller.onOpenVaultsChanged();
  EXPECT_EQ(controller.section(), AppSection::vaults);
  EXPECT_EQ(changed.count(), 2);

  // Another section stays where it is.
  controller.show(AppSection::settings);
  controller.onOpenVaultsChanged();
  EXPECT_EQ(controller.section(), AppSection::settings);
}

TEST_F(AppShellControllerTest, ShowItemsFocusingAsksTheShellInstalledByTheNextFrame) {
  const std::int64_t home = openVault("Home");
  std::vector<std::int64_t> focused;

  // No shell mounted: the section switches, nothing is focused.
  controller.showItemsFocusing(home);
  EXPECT_EQ(controller.section(), AppSection::items);
  // The deferred request is used up here while no callback is set, so the callback installed
  // further down receives only the second request.
  processPendingEvents();
  EXPECT_TRUE(focused.empty());

  // The focus is asked for after the frame, of whatever shell is there then.
  controller.show(AppSection::vaults);
  controller.showItemsFocusing(home);
  // Set after the request but before events are processed: the callback must be looked up when the
  // deferred call runs, not when showItemsFocusing() is called.
  controller.setOnFocusOpenVault([&](std::int64_t idHash) { focused.push_back(idHash); });
  EXPECT_TRUE(focused.empty());
  processPendingEvents();
  EXPECT_EQ(focused, std::vector<std::int64_t>{home});
}

TEST_F(AppShellControllerTest, OpenDrawerReachesOnlyAMountedScaffold) {
  controller.openDrawer();  // nothing mounted: nothing happens
  {
    // The scaffold dies at the end of this block without a detach() call, so the key itself has to
    // drop a destroyed widget.
    ShellScaffold scaffold;
    controller.scaffoldKey()->attach(&scaffold);
    controller.openDrawer();
    EXPECT_EQ(scaffold.opened, 1);
  }
  controller.openDrawer();  // the scaffold is gone
}

TEST_F(AppShellControllerTest, SidePanelStartsExpandedAndTheToggledStateComesBackNextRun) {
  controller.loadSidePanelMinimized();
  EXPECT_FALSE(controller.sidePanelMinimized());

  QSignalSpy changed(&controller, &AppShellController::changed);
  controller.toggleSidePanel();
  EXPECT_TRUE(controller.sidePanelMinimized());
  EXPECT_EQ(changed.count(), 1);
  EXPECT_EQ(store->valueOf(AppShellController::kSidePanelMinimizedKey), "true");

  // It can know of the toggle only through the value saved in the store.
  AppShellController nextRun{Preferences(store), vaults};
  nextRun.loadSidePanelMinimized();
  EXPECT_TRUE(nextRun.sidePanelMinimized());
  // Toggling back must be saved too, or thirdRun would start minimized.
  nextRun.toggleSidePanel();
  AppShellController thirdRun{Preferences(store), vaults};
  thirdRun.loadSidePanelMinimized();
  EXPECT_FALSE(thirdRun.sidePanelMinimized());
}

TEST_F(AppShellControllerTest, AFailedStoreKeepsTheToggledStateForThisRun) {
  store->setFailWrites(true);
  QSignalSpy changed(&controller, &AppShellController::changed);
  controller.toggleSidePanel();
  EXPECT_TRUE(controller.sidePanelMinimized());
  EXPECT_EQ(changed.count(), 1);
  EXPECT_FALSE(store->valueOf(AppShellController::kSidePanelMinimizedKey).has_value());
}

}  // namespace
}  // namespace ostrel
