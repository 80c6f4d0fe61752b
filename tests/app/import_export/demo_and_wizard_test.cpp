/*
 * Drives the demo vault dialog, demo vault creation and the get-started wizard through a test
 * window, once in English and once in French. A test starts a flow with capture, then clicks
 * widgets found by object name and waits for the captured task to report done. The fixture's
 * services hold the open vault list and the key store, and the tests read the outcome there
 * instead of from the widgets alone. The flows run on the event loop, so a result may be checked
 * only after the matching wait.
 */
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QLabel>
#include <QPushButton>

#include "app/l10n/app_localizations.h"
#include "app/ui/navigation/modal_layer.h"
#include "app/ui/navigation/navigator.h"
#include "app/ui/widgets/ostrel_toast.h"
#include "app/utils/device_owner_authentication.h"
#include "app/utils/worker_pool.h"
#include "app/vaults/demo_vault_flow.h"
#include "app/vaults/get_started_wizard.h"
#include "core/vault/vault.h"
#include "core/vault/vault_device_unlock.h"
#include "core/vault/vault_password_tip_store.h"
#include "platform/fake/fake_local_authentication.h"
#include "tests/support/data_home_sandbox.h"
#include "tests/support/qt_wait.h"
#include "tests/support/screenshot.h"
#include "tests/support/task_capture.h"
#include "tests/support/test_services.h"
#include "tests/support/ui_test_window.h"

namespace ostrel {
namespace {

namespace fs = std::filesystem;
using testing::capture;
using testing::waitUntil;

// The parameter is a language code. It sets the window's language and also picks the expected
// texts, so a new language needs its own branch in each comparison with "fr"; otherwise it would
// be checked against the English wording.
class DemoAndWizardTest : public ::testing::TestWithParam<QString> {
 protected:
  void SetUp() override { services->attachTo(w.window.get()); }
  // Runs before the members are destroyed, so the vaults close while the services and the window
  // still exist.
  void TearDown() override { services->controller().openVaultList().closeVaults(); }

  // Gives null when no dialog is open, when the top one is not a ModalLayer, or when its panel has
  // another name. That makes it usable as a polled condition in waitUntil.
  QWidget* dialogPanel(const char* name) {
    auto* layer = qobject_cast<ModalLayer*>(w.host->topEntry(OverlayLayer::Dialogs));
    QWidget* panel = layer ? layer->panel() : nullptr;
    return panel && panel->objectName() == QLatin1String(name) ? panel : nullptr;
  }
  QString shot(const QString& name) const { return name + (GetParam() == "fr" ? "_fr" : "_en"); }
  // Null as soon as another page is on top. The tests therefore wait for a non-null result before
  // they call anything on it.
  GetStartedWizard* wizard() { return qobject_cast<GetStartedWizard*>(w.navigator->topPage()); }
  // The wizard has to be the top page here, as the result of wizard() is used unchecked. A missing
  // card fails the test, but the assertion returns from this helper only and the test body runs
  // on.
  void clickCard(const char* name) {
    auto* card = wizard()->findChild<QAbstractButton*>(name);
    ASSERT_NE(card, nullptr) << name;
    card->click();
  }

  // Members are built in this order and destroyed in reverse: the data home sandbox stands before
  // the services start and is removed after the window and the services are gone.
  testing::DataHomeSandbox sandbox{"demo-wizard"};
  testing::TestServices services;
  testing::UiTestWindow w{{900, 700}, GetParam()};
};

TEST_P(DemoAndWizardTest, TheChooserOffersBothKindsAndTellsThePassword) {
  auto chosen = capture(showChooseDemoVaultDialog(w.rootPage));
  ASSERT_TRUE(waitUntil([&] { return dialogPanel("chooseDemoVaultDialog") != nullptr; }));
  QWidget* dialog = dialogPanel("chooseDemoVaultDialog");
  QStringList texts;
  for (QLabel* label : dialog->findChildren<QLabel*>()) texts << label->text();
  EXPECT_TRUE(texts.contains(GetParam() == "fr" ? "Le mot de passe est zulp." : "The password is zulp."));
  testing::saveScreenshot(w.window.get(), shot("demo_chooser"));
  dialog->findChild<QAbstractButton*>("demoKindTeam")->click();
  ASSERT_TRUE(waitUntil([&] { return chosen->done; }));
  EXPECT_EQ(chosen->value, DemoVaultKind::team);
}

TEST_P(DemoAndWizardTest, TwoDemoVaultsOfOneKindGetNumberedFoldersAndOpenMarked) {
  // The second round finds the folder name taken by the first, which is what brings out the " (2)"
  // before the extension: "DEMO Team.ostrel", then "DEMO Team (2).ostrel".
  for (int i = 0; i < 2; ++i) {
    auto made = capture(createAndOpenDemoVault(w.rootPage, DemoVaultKind::team));
    ASSERT_TRUE(waitUntil([&] { return made->done; }));
  }
  // Named in the window's language.
  const fs::path vaults = services->controller().vaultList().directory();
  const std::string name = GetParam() == "fr" ? "DÉMO Équipe" : "DEMO Team";
  EXPECT_TRUE(fs::is_directory(vaults / (name + ".ostrel")));
  EXPECT_TRUE(fs::is_directory(vaults / (name + " (2).ostrel")));
  ASSERT_EQ(services->controller().openVaultList().count(), 2u);
  for (Vault* vault : services->controller().openVaultList().vaults()) {
    EXPECT_TRUE(DemoVaultStore(services->keyStore()).isDemo(vault->id()));
    EXPECT_EQ(VaultPasswordTipStore(services->keyStore()).readTip(vault->id()), "zulp");
    EXPECT_GE(vault->itemsCount(), 6u);
  }
  // Reads the marks for both open vaults in one call, whereas the loop above asked for them one by
  // one. Both ways have to agree.
  auto ids = capture(readDemoVaultIds(&*services, {services->controller().openVaultList().ids()}));
  ASSERT_TRUE(waitUntil([&] { return ids->done; }));
  EXPECT_EQ(ids->value.size(), 2u);
}

// The page tells the demo's password: the account's is never asked for,
// even where device-owner authentication is at hand.
TEST_P(DemoAndWizardTest, ADemoVaultOpensWithoutAskingForTheAccountPassword) {
  auto owner = std::make_shared<platform::FakeLocalAuthentication>();
  DeviceOwnerAuthentication::bind(owner);
  auto made = capture(createAndOpenDemoVault(w.rootPage, DemoVaultKind::personal));
  // The outcome is kept in a variable and asserted after the fake is unbound. An ASSERT placed
  // here would return early and leave the fake bound for the tests that follow.
  const bool done = waitUntil([&] { return made->done; });
  // Looked up before cancel(), so that a prompt still on screen is noticed.
  const bool prompted = w.host->topEntry(OverlayLayer::Dialogs) != nullptr;
  DeviceOwnerAuthentication::cancel();
  DeviceOwnerAuthentication::bind(nullptr);
  ASSERT_TRUE(done);
  EXPECT_FALSE(prompted);
  EXPECT_EQ(owner->checks(), 0);
  ASSERT_EQ(services->controller().openVaultList().count(), 1u);
  Vault* vault = services->controller().openVaultList().vaults().front();
  EXPECT_FALSE(hasDeviceAuthKeyInStorage(vault->id(), services->keyStore()));
  EXPECT_FALSE(vaultDirectoryHasLocalAuthKey(vault->path()));
}

// A key store that refuses the demo mark leaves a usable vault without its
// badge, and the user is told.
TEST_P(DemoAndWizardTest, ADemoMarkTheKeyStoreRefusesIsShown) {
  auto first = capture(createAndOpenDemoVault(w.rootPage, DemoVaultKind::personal));
  ASSERT_TRUE(waitUntil([&] { return first->done; }));
  // Counts the entries one complete creation leaves in the key store, taking each write as one
  // entry. If there were 3, the limit set below would be 2: two writes pass and the third, the
  // mark, is refused.
  const int writes = static_cast<int>(services.keys->entries().size());
  // With the first vault closed, the count of 1 and the front() below can mean the second vault
  // only.
  services->controller().openVaultList().closeVaults();
  // Clears what the first creation may have shown, so the message read at the end belongs to the
  // second.
  hideOstrelToast();
  // The mark is the creation's last write.
  services.keys->failWriteAfter(writes - 1);
  auto second = capture(createAndOpenDemoVault(w.rootPage, DemoVaultKind::personal));
  ASSERT_TRUE(waitUntil([&] { return second->done; }));
  ASSERT_EQ(services->controller().openVaultList().count(), 1u);
  Vault* vault = services->controller().openVaultList().vaults().front();
  EXPECT_FALSE(DemoVaultStore(services->keyStore()).isDemo(vault->id()));
  ASSERT_NE(currentOstrelToast(), nullptr);
  EXPECT_EQ(currentOstrelToast()->message(),
            GetParam() == "fr"
                ? "Le coffre de démonstration a été créé, mais n’a pas pu être marqué comme démonstration."
                : "The demo vault was created, but it could not be marked as a demo.");
}

TEST_P(DemoAndWizardTest, TheWizardLeadsToADemoVaultAndClosesOnceOneIsOpen) {
  auto opened = capture(openGetStartedWizard(w.rootPage));
  ASSERT_TRUE(waitUntil([&] { return wizard() != nullptr; }));
  QCoreApplication::processEvents();
  testing::saveScreenshot(w.window.get(), shot("get_started_choice"));
  clickCard("getStartedFile");
  EXPECT_EQ(wizard()->step(), GetStartedWizard::Step::file);
  QCoreApplication::processEvents();
  testing::saveScreenshot(w.window.get(), shot("get_started_file"));
  wizard()->back();
  EXPECT_EQ(wizard()->step(), GetStartedWizard::Step::choice);
  clickCard("getStartedDemo");
  QCoreApplication::processEvents();
  testing::saveScreenshot(w.window.get(), shot("get_started_demo"));
  clickCard("getStartedDemoPersonal");
  // Opening the demo vault ends the wizard's task. A depth of 1 then means that just the root page
  // is left.
  ASSERT_TRUE(waitUntil([&] { return opened->done; }));
  EXPECT_EQ(w.navigator->depth(), 1);
  EXPECT_EQ(services->controller().openVaultList().count(), 1u);
  // With a vault on disk it is never offered by itself.
  services->controller().vaultList().update();
  auto automatic = capture(maybeOpenGetStartedWizard(w.rootPage));
  // Checked without a wait: the task has to finish within the call itself when there is nothing to
  // offer.
  EXPECT_TRUE(automatic->done);
  EXPECT_EQ(w.navigator->depth(), 1);
}

// A double click on a demo card makes one demo vault, not two.
TEST_P(DemoAndWizardTest, ADoubleClickOnTheWizardsDemoCardMakesOneVault) {
  auto opened = capture(openGetStartedWizard(w.rootPage));
  ASSERT_TRUE(waitUntil([&] { return wizard() != nullptr; }));
  clickCard("getStartedDemo");
  QCoreApplication::processEvents();
  // No events are processed between the two clicks, so the second arrives before anything the
  // first one queued has run.
  clickCard("getStartedDemoPersonal");
  clickCard("getStartedDemoPersonal");
  ASSERT_TRUE(waitUntil([&] { return opened->done; }));
  // A count of 1 may be reached while a second creation is still under way, so this wait alone
  // proves nothing about the second click.
  ASSERT_TRUE(waitUntil([&] { return services->controller().openVaultList().count() == 1; }));
  // Whatever a second click started has ended once no worker runs.
  ASSERT_TRUE(waitUntil([&] { return appWorkers().activeThreadCount() == 0; }, 15000));
  testing::processPendingEvents();
  services->controller().vaultList().update();
  // Taken from the refreshed vault list and not from the open vaults, so a second vault that was
  // made but not opened would be counted too.
  EXPECT_EQ(services->controller().vaultList().descriptions().size(), 1u);
  const QString failed = AppLocalizations::lookup(GetParam()).couldNotCreateDemoVault();
  // Another toast may be up; the one message ruled out is that of a failed creation.
  EXPECT_TRUE(currentOstrelToast() == nullptr || currentOstrelToast()->message() != failed)
      << "no failure is told for the vault that was made";
}

INSTANTIATE_TEST_SUITE_P(Languages, DemoAndWizardTest, ::testing::Values(QString("en"), QString("fr")));

}  // namespace
}  // namespace ostrel
