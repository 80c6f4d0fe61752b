/*
 * Checks which items of a vault travel to another device, and when the sender is asked first. The
 * fixture writes a small vault to disk, assigns the peer device to a user and gives that user
 * rights; tests then work with the vault open in the controller or closed. A sync context is
 * prepared first, the vault copy is made from it, and the copy is opened with its transfer key to
 * see what it holds. Coroutines run on the Qt event loop, so tests that must answer a dialog start
 * the task, click, and only then wait for the result.
 */
#include "app/sync/rights_vault_sync.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <QAbstractButton>
#include <QLineEdit>
#include <QTest>

#include "app/controllers/controller_keys.h"
#include "app/ui/navigation/modal_layer.h"
#include "core/app_dirs.h"
#include "core/crypto/encryption.h"
#include "core/rights/rights_service.h"
#include "core/vault/app_data_paths.h"
#include "tests/support/data_home_sandbox.h"
#include "tests/support/qt_wait.h"
#include "tests/support/task_capture.h"
#include "tests/support/test_services.h"
#include "tests/support/ui_test_window.h"

namespace ostrel {
namespace {

using testing::capture;
using testing::waitUntil;
namespace fs = std::filesystem;
using Ids = std::set<std::int64_t>;

constexpr const char* kPeer = "00112233445566778899aabbccddeeff";

// A vault  Top ─ Path ─ Granted ; Other. Bob's device is the peer; Bob may
// write "Granted" and nothing else: "Top" and "Path" are blocked, yet travel
// as the way to "Granted".
struct RightsVaultSyncTest : ::testing::Test {
  // Builds the vault, closes it and only then refreshes the vault list, so every test starts with
  // the vault on disk and not open. Each item gets a tag, which later shows whether its content
  // travelled.
  void SetUp() override {
    services->controllerKeys().setRootContext(w.rootPage);
    Vault vault;
    vault.create(fs::path(AppDataPaths::vaultsDirectory()) / "Team.ostrel", "pw");
    const auto secret = [](const char* title) { return json::object{{"title", title}, {"tags", json::array{"t"}}}; };
    // The second argument of addItem is the parent's id, so each id must be known before the next
    // level is added.
    top = jsonToInt64(vault.addItem(secret("Top")).at("id")).value();
    mid = jsonToInt64(vault.addItem(secret("Path"), top).at("id")).value();
    granted = jsonToInt64(vault.addItem(secret("Granted"), mid).at("id")).value();
    other = jsonToInt64(vault.addItem(secret("Other")).at("id")).value();
    path = vault.path();
    vault.close();
    services->controller().vaultList().update();

    RightsService rights(services->keyStore(), [] { return std::int64_t{1}; });
    bob = rights.createUser("Bob", "here").uid;
    rights.assignDeviceToUser(kPeer, bob);
    // Only "Top" and "Granted" have entries of their own. "Path" and "Other" have none, so what
    // the tests expect for them comes from the tree: "Path" leads to "Granted", while "Other"
    // leads nowhere and stays behind.
    rights.vaultStorage(path).saveExplicitRights(
        {{bob, top, ItemRightLevel::none}, {bob, granted, ItemRightLevel::rw}});
  }
  // Closes open vaults and takes back the root page while the services and the window still exist;
  // the members are destroyed only afterwards.
  void TearDown() override {
    services->controller().openVaultList().closeVaults();
    services->controllerKeys().setRootContext(nullptr);
  }
  // Opens the vault as the user would have it open, and hands its ownership to the controller's
  // list. Tests that skip this call work with a closed vault.
  void openHere() {
    auto vault = std::make_unique<Vault>();
    vault->open(path, std::nullopt, "pw");
    services->controller().openVaultList().openVault(std::move(vault));
  }
  // Runs the event loop until the task is done, for at most ten seconds. Use it only for tasks
  // that need no input, since nothing can click a dialog while it waits.
  template <class T>
  T await(QCoro::Task<T> task) {
    auto result = capture(std::move(task));
    EXPECT_TRUE(waitUntil([&] { return result->done; }, 10000));
    return std::move(result->value);
  }
  void awaitDone(QCoro::Task<> task) {
    auto result = capture(std::move(task));
    EXPECT_TRUE(waitUntil([&] { return result->done; }, 10000));
  }
  // Item ids of the copy, and whether each still has its tags.
  std::map<std::int64_t, bool> copied(const PreparedVaultData& prepared) {
    // Opens the copy with its transfer key rather than the vault's password. Entry 0 is not one of
    // the items added in SetUp and is left out. An item that lost its tags gives false, which is
    // how a skeleton ancestor is told from an item sent whole.
    Vault copy;
    copy.open(prepared.stagingPath, prepared.transferKey.view());
    std::map<std::int64_t, bool> out;
    for (const auto& [itemId, item] : copy.itemsById) {
      if (itemId == 0) continue;
      const json::value* tags = item->if_contains("tags");
      out[itemId] = tags && tags->is_array() && !tags->as_array().empty();
    }
    return out;
  }

  // First, so that it is put back last, after the services and window.
  testing::DataHomeSandbox sandbox{"rights-sync"};
  const fs::path root = sandbox.root();
  testing::TestServices services;
  testing::UiTestWindow w;
  fs::path path;
  std::string bob;
  std::int64_t top = 0, mid = 0, granted = 0, other = 0;
};

TEST_F(RightsVaultSyncTest, TheOpenVaultSendsTheVisibleItemsWithSkeletonAncestors) {
  openHere();
  const RightsSyncContext context = await(prepareRightsSyncContextSilent(*services, kPeer, path));
  ASSERT_TRUE(context.useFilteredSync);
  EXPECT_EQ(context.mappedUserId, bob);
  // "Top" and "Path" are in both the visible and the skeleton set, so they travel as mere
  // ancestors; "Granted" is visible only and keeps its content. "Other" is in neither set.
  EXPECT_EQ(context.visibleItemIds, (Ids{top, mid, granted}));
  EXPECT_EQ(context.skeletonItemIds, (Ids{top, mid}));
  EXPECT_EQ(context.writableItemIds, Ids{granted});
  EXPECT_FALSE(await(shouldAutoApproveVaultSync(*services, kPeer, path)));

  std::optional<PreparedVaultData> prepared = await(prepareVaultCopyForPeer(*services, context, path, w.rootPage));
  ASSERT_TRUE(prepared);
  EXPECT_EQ(copied(*prepared), (std::map<std::int64_t, bool>{{top, false}, {mid, false}, {granted, true}}));
  // The staged copy is not removed by itself here; whoever receives it deletes its folder after
  // use.
  removeStagingFolder(prepared->stagingPath);
}

TEST_F(RightsVaultSyncTest, AClosedVaultIsReadWithItsPasswordForTheSets) {
  const RightsSyncContext context = await(prepareRightsSyncContextSilent(*services, kPeer, path));
  // The set is absent, not empty: with the vault closed its item tree is not known yet, and the
  // copy step has to work it out after asking for the password.
  EXPECT_FALSE(context.visibleItemIds);
  // Started without waiting, because the task stops at a password prompt that the test has to fill
  // in.
  auto prepared = capture(prepareVaultCopyForPeer(*services, context, path, w.rootPage));
  ModalLayer* prompt = nullptr;
  ASSERT_TRUE(waitUntil([&] {
    prompt = qobject_cast<ModalLayer*>(w.host->topEntry(OverlayLayer::Dialogs));
    return prompt != nullptr;
  }));
  QLineEdit* edit = prompt->panel()->findChild<QWidget*>("passwordField")->findChild<QLineEdit*>();
  QTest::keyClicks(edit, "pw");
  QTest::keyClick(edit, Qt::Key_Return);
  ASSERT_TRUE(waitUntil([&] { return prepared->done; }, 10000));
  ASSERT_TRUE(prepared->value);
  EXPECT_EQ(copied(*prepared->value), (std::map<std::int64_t, bool>{{top, false}, {mid, false}, {granted, true}}));
  // Reading the vault for the copy must not leave it open for the user.
  EXPECT_TRUE(services->controller().openVaultList().isEmpty());
  removeStagingFolder(prepared->value->stagingPath);
}

TEST_F(RightsVaultSyncTest, AnUnmappedPeerGetsTheWholeVaultAndEachExchangeIsAudited) {
  openHere();
  const RightsSyncContext context =
      await(prepareRightsSyncContextSilent(*services, "ffffffffffffffffffffffffffffffff", path));
  // The silent variant shows no dialog: a device without a user counts as confirmed for the full
  // vault, so all four items are expected.
  EXPECT_TRUE(context.fullSyncConfirmed);
  std::optional<PreparedVaultData> prepared = await(prepareVaultCopyForPeer(*services, context, path, w.rootPage));
  ASSERT_TRUE(prepared);
  EXPECT_EQ(copied(*prepared).size(), 4u);
  removeStagingFolder(prepared->stagingPath);

  services.clock.set(1'700'000'000'000);
  awaitDone(recordSyncAudit(*services, kPeer, "Vault synced successfully", "vault-id", path));
  // A new service on the same key store reads the entries back, so they must have been stored and
  // not just kept in memory.
  const auto entries =
      RightsService(services->keyStore(), [] { return std::int64_t{1}; }).vaultStorage(path).loadAuditEntries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].mappedUserId, bob);
  EXPECT_EQ(entries[0].direction, "inbound");
  // The clock was set in milliseconds and the entry is compared in microseconds, hence the three
  // extra zeros.
  EXPECT_EQ(entries[0].timestamp, LocalDateTime::fromEpochMicros(1'700'000'000'000'000));
}

// The sending side's questions: where the peer's device is unassigned or its
// user holds no right, the user decides; the "don't ask again" choice is kept
// for that device on that vault only.
TEST_F(RightsVaultSyncTest, TheSenderIsAskedOnlyWhereTheAssignmentOrTheRightsLeaveItOpen) {
  openHere();
  // A layer that is closing counts as no dialog, so one that was just answered is not mistaken for
  // the next question.
  const auto dialog = [&](const char* name) -> QWidget* {
    auto* layer = qobject_cast<ModalLayer*>(w.host->topEntry(OverlayLayer::Dialogs));
    return layer && !layer->isClosing() ? layer->findChild<QWidget*>(name) : nullptr;
  };
  // The wait is an EXPECT and does not stop the test, so the dialog is looked up again and clicked
  // only if it is there.
  const auto click = [&](const char* dialogName, const char* button) {
    EXPECT_TRUE(waitUntil([&] { return dialog(dialogName) != nullptr; })) << dialogName;
    if (QWidget* d = dialog(dialogName)) d->findChild<QAbstractButton*>(button)->click();
  };
  const std::string stranger = "ffffffffffffffffffffffffffffffff";

  // A mapped user with rights: the filtered context, no question.
  std::optional<RightsSyncContext> filtered =
      await(prepareRightsSyncContext(*services, w.rootPage, kPeer, "Bob", path));
  ASSERT_TRUE(filtered);
  EXPECT_TRUE(filtered->useFilteredSync);
  EXPECT_EQ(filtered->mappedUserId, bob);
  EXPECT_EQ(filtered->writableItemIds, Ids{granted});
  EXPECT_EQ(dialog("unassignedDeviceWarningDialog"), nullptr);

  // An unassigned device: cancelling sends nothing.
  auto cancelled = capture(prepareRightsSyncContext(*services, w.rootPage, stranger, "Stranger", path));
  click("unassignedDeviceWarningDialog", "unassignedDeviceCancel");
  ASSERT_TRUE(waitUntil([&] { return cancelled->done; }));
  // An empty result means the sender declined, so there is no context to make a copy from.
  EXPECT_FALSE(cancelled->value);

  // Full sync, remembered for this device on this vault: asked no more.
  auto full = capture(prepareRightsSyncContext(*services, w.rootPage, stranger, "Stranger", path));
  EXPECT_TRUE(waitUntil([&] { return dialog("unassignedDeviceWarningDialog") != nullptr; }));
  // The box must be ticked before the full-sync button is pressed, since that press ends the
  // dialog.
  dialog("unassignedDeviceWarningDialog")->findChild<QAbstractButton*>("unassignedDeviceRemember")->click();
  click("unassignedDeviceWarningDialog", "unassignedDeviceFullSync");
  ASSERT_TRUE(waitUntil([&] { return full->done; }));
  ASSERT_TRUE(full->value);
  EXPECT_TRUE(full->value->fullSyncConfirmed);
  EXPECT_FALSE(full->value->mappedUserId);
  // With no user behind the device, the request leaves the key out altogether.
  EXPECT_FALSE(full->value->requestExtras().contains("mappedUserId"));
  std::optional<RightsSyncContext> again =
      await(prepareRightsSyncContext(*services, w.rootPage, stranger, "Stranger", path));
  // No click is made for this call, so it could not have finished in time if the dialog had come
  // up again.
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->fullSyncConfirmed);

  // A user without any right in the vault: the full-sync confirmation decides.
  RightsService rights(services->keyStore(), [] { return std::int64_t{1}; });
  const std::string carol = rights.createUser("Carol", "here").uid;
  const std::string carolsDevice = "0123456789abcdef0123456789abcdef";
  // This device has a user, but the user has no right in the vault. That leads to a different
  // dialog from the unassigned device's, and cancelling it also gives an empty result.
  rights.assignDeviceToUser(carolsDevice, carol);
  auto refused = capture(prepareRightsSyncContext(*services, w.rootPage, carolsDevice, "Carol", path));
  click("fullSyncSecurityDialog", "fullSyncSecurityDialogCancel");
  ASSERT_TRUE(waitUntil([&] { return refused->done; }));
  EXPECT_FALSE(refused->value);
}

}  // namespace
}  // namespace ostrel
