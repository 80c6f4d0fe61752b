// The session screen's vault section between an English and a French window
// over the real signalling server: the rows in each state, the questions on
// the way (unassigned device, request, new vault), rendered to
// build/screenshots.

#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <filesystem>
#include <optional>

#include "app/l10n/app_localizations.h"
#include "app/p2p_sync/p2p_sync_screen.h"
#include "app/p2p_sync/p2p_vault_exchange.h"
#include "app/sync/vault_sync_list_item.h"
#include "app/ui/navigation/modal_layer.h"
#include "core/controllers/controller.h"
#include "core/crypto/encryption.h"
#include "core/vault/vault.h"
#include "core/vault/vault_list.h"
#include "tests/support/data_home_sandbox.h"
#include "tests/support/qt_wait.h"
#include "tests/support/screenshot.h"
#include "tests/support/signaling_test_server.h"
#include "tests/support/task_capture.h"
#include "tests/support/test_services.h"
#include "tests/support/ui_test_window.h"

namespace ostrel {
namespace {

using testing::waitUntil;
namespace fs = std::filesystem;

// One window of the test, with its own services, settings and temporary folder, so that two
// devices can live in one process and meet only through the server. The order of the members
// matters: they are destroyed from the last to the first, so the window goes before the services
// it is attached to, and the folder goes last.
struct VaultScreenDevice {
  VaultScreenDevice(std::string name, const QString& language) : window({720, 900}, language) {
    AppServices::Options options;
    const fs::path dir = folder.path().toStdString();
    fs::create_directories(dir / "Vaults");
    // Both functions capture the path by value, since the local `dir` is gone once the constructor
    // returns while the services keep the functions.
    options.syncStorageDir = [dir] { return dir; };
    options.vaultsDirectory = [dir] { return dir / "Vaults"; };
    services = std::make_unique<testing::TestServices>(std::move(options));
    app().settings().loadRecord();
    app().attachTo(window.window.get());
    app().rootNavigatorKey()->attach(window.navigator, window.navigator);
    // The current settings are copied, changed and saved as a new object, so whoever holds the old
    // pointer sees no half-made change. They are dereferenced unchecked, which is why loadRecord()
    // runs first.
    auto settings = std::make_shared<Settings>(*app().settings().settings());
    settings->deviceName = std::move(name);
    app().settings().saveSettings(settings);
  }
  // The body of a destructor runs before the members go, so the vaults are closed while the
  // services are still there and the vault files are still in the temporary folder.
  ~VaultScreenDevice() { app().controller().openVaultList().closeVaults(); }

  AppServices& app() { return **services; }
  fs::path vaults() const { return fs::path(folder.path().toStdString()) / "Vaults"; }

  // Replaces the whole server list with one entry. Both flags stay false; the first is the one
  // that the session test's useServer fills from `keptConnected`, so here no connection is asked
  // to be kept outside the session.
  void useServer(const QString& url) {
    auto settings = std::make_shared<Settings>(*app().settings().settings());
    settings->signalingServers = {{url.toStdString(), false, false}};
    app().settings().saveSettings(settings);
  }
  SharedIdentity identity() { return app().trustManager().getIdentityForSharing(*app().settings().settings()); }
  // Works in one direction: this device trusts the peer, not the other way round. The identity is
  // read straight from the peer's own trust manager, without any exchange over the network, so
  // SetUp has to call it once for each side.
  void trust(VaultScreenDevice& peer) {
    const SharedIdentity theirs = peer.identity();
    app().trustManager().trustDevice(theirs.deviceId, theirs.deviceName, theirs.certificate, theirs.fingerprint);
  }
  // Puts a vault on the disk and opens it in this device's app. With `copyOf` the vault is a
  // recursive copy of another one, which keeps its vault id and its password "pw"; without it a
  // new vault with one item is made. Either way it is opened from the disk by the same code, and
  // the path is returned so that the other device can copy it.
  fs::path addVault(const std::string& name, const fs::path& copyOf = {}) {
    const fs::path path = vaults() / (name + ".ostrel");
    if (copyOf.empty()) {
      Vault created;
      created.create(path, "pw");
      created.addItem({{"title", "Item of " + name}});
      created.close();
    } else {
      fs::copy(copyOf, path, fs::copy_options::recursive);
    }
    auto vault = std::make_unique<Vault>();
    vault->open(path, std::nullopt, "pw");
    app().controller().openVaultList().openVault(std::move(vault));
    // The tests ask vaultList().byName() for the id right after this call and dereference the
    // answer, so the list has to know the new vault by then.
    app().controller().vaultList().update();
    return path;
  }

  void open() {
    P2PSyncScreen::Options options;
    // The function below may run at any time while the screen lives, so it holds plain pointers to
    // objects that this device owns, not references to locals of open().
    AppServices* own = &app();
    QWidget* context = window.window.get();
    options.dependencies = [own, context] {
      P2pSyncSession::Dependencies d = p2pSessionDependencies(*own, context);
      // An empty configuration ends the set-up at once, with no fetch of relay credentials that a
      // test would have to wait for or answer.
      d.iceConfiguration = [](QString, bool) -> QCoro::Task<platform::RtcConfiguration> { co_return {}; };
      d.fallbackDelay = std::chrono::milliseconds(300);
      return d;  // the relay carries the session
    };
    screen = new P2PSyncScreen(std::move(options));
    // The navigator's push is a task that ends when the screen is left. Its capture is kept so
    // that a test can wait for `pushed->done` after closeScreen(), which shows that the route
    // really finished.
    pushed = testing::capture(window.navigator->push(screen));
  }
  P2pSyncSession& session() { return *screen->session(); }
  // Looks only into the topmost dialog, and finds any named widget inside it, so both
  // "importVaultDialog" and "importVaultForm" can be asked for. A layer that is closing counts as
  // none: otherwise a dialog just answered could be taken for the next one of the same name.
  QWidget* dialog(const char* name) {
    auto* layer = qobject_cast<ModalLayer*>(window.host->topEntry(OverlayLayer::Dialogs));
    return layer && !layer->isClosing() ? layer->findChild<QWidget*>(name) : nullptr;
  }
  // Rows are matched by the id in their "vaultId" property, since the two devices may name one
  // vault differently. Null means no row yet, so a test polls this before it dereferences the
  // result.
  VaultSyncListItem* row(const std::string& vaultId) {
    for (auto* item : screen->findChildren<VaultSyncListItem*>())
      if (item->property("vaultId").toString().toStdString() == vaultId && !item->isHidden()) return item;
    return nullptr;
  }
  // The text is empty when the row is missing as well as when its subtitle is hidden, so it can be
  // polled from the start. The row is looked up anew at each call, so no pointer is held while the
  // list is rebuilt. isVisibleTo() asks about the subtitle within its row, whatever the state of
  // the window.
  QString subtitle(const std::string& vaultId) {
    VaultSyncListItem* item = row(vaultId);
    return item && item->subtitle()->isVisibleTo(item) ? item->subtitle()->text() : QString();
  }
  void shot(const QString& name) { testing::saveScreenshot(window.window.get(), name); }

  QTemporaryDir folder;
  std::unique_ptr<testing::TestServices> services;
  testing::UiTestWindow window;
  P2PSyncScreen* screen = nullptr;
  std::shared_ptr<testing::Captured<std::optional<QVariant>>> pushed;
};

// Two devices that already trust each other, in an English and a French window, joined by one
// server. The sandbox is declared first, so it is in place before the devices build their
// services.
class P2pSyncScreenVaultsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const std::string why = testing::SignalingTestServer::skipReason(); !why.empty()) GTEST_SKIP() << why;
    saved = vaultArgon2idWriteParams();
    // Small Argon2id values keep the key derivation quick, as the tests create and open several
    // vaults with a password. The setting is shared by the whole process, so it covers both
    // devices and has to be made before the first addVault().
    setVaultArgon2idWriteParams({8, 1, 1});
    ASSERT_TRUE(server.start());
    alice.useServer(server.url());
    bob.useServer(server.url());
    alice.trust(bob);
    bob.trust(alice);
  }
  void TearDown() override { setVaultArgon2idWriteParams(saved); }

  testing::DataHomeSandbox sandbox{"screen-vaults"};
  testing::SignalingTestServer server;
  VaultScreenDevice alice{"Alice", "en"};
  VaultScreenDevice bob{"Bob", "fr"};
  Argon2idParams saved;
};

TEST_F(P2pSyncScreenVaultsTest, TheVaultListFollowsEachSyncFromTheQuestionsToItsResult) {
  const fs::path work = alice.addVault("Work");
  alice.addVault("Travel");
  // Copied, not created anew, so that Bob's vault has the same id as Alice's and `workId` finds
  // the row in both windows. "Travel" stays with Alice alone for the second half of the test.
  bob.addVault("Work", work);
  const std::string workId = alice.app().controller().vaultList().byName("Work")->vaultId;
  const std::string travelId = alice.app().controller().vaultList().byName("Travel")->vaultId;
  alice.open();
  bob.open();
  ASSERT_TRUE(waitUntil([&] { return alice.session().serverReady() && bob.session().serverReady(); }));
  alice.session().startAsMaster();
  ASSERT_TRUE(waitUntil([&] { return alice.session().sessionCode().has_value(); }));
  bob.session().joinAsSlave(*alice.session().sessionCode());
  // The long limit covers the whole way to a usable session: joining, the fallback to the relay,
  // and the proof of identity on both sides. Bob's row for "Travel" is not waited for, as he has
  // no such vault.
  ASSERT_TRUE(waitUntil([&] { return alice.row(workId) && alice.row(travelId) && bob.row(workId); }, 60000))
      << alice.session().status().toStdString();
  EXPECT_EQ(alice.row(workId)->button()->text(), "Synchronize");
  EXPECT_EQ(bob.row(workId)->button()->text(), "Synchroniser");
  alice.shot("p2p_sync_vaults_idle_en");
  bob.shot("p2p_sync_vaults_idle_fr");

  // Bob's device is assigned to nobody here: Alice is asked first.
  alice.row(workId)->button()->click();
  ASSERT_TRUE(waitUntil([&] { return alice.dialog("unassignedDeviceWarningDialog"); }))
      << static_cast<int>(alice.screen->vaultExchange()->status(workId)) << " "
      << alice.session().status().toStdString() << " " << alice.row(workId)->button()->isEnabled();
  alice.shot("p2p_sync_vaults_unassigned_en");
  alice.dialog("unassignedDeviceWarningDialog")->findChild<QPushButton*>("unassignedDeviceFullSync")->click();
  ASSERT_TRUE(waitUntil([&] { return bob.dialog("vaultSyncRequestDialog"); }, 30000));
  // Bob's question is left unanswered until both pictures are taken, so Alice's waiting state
  // holds still and cannot pass between two polls.
  ASSERT_TRUE(waitUntil([&] { return alice.subtitle(workId) == "Waiting for peer…"; }));
  EXPECT_EQ(alice.row(workId)->button()->text(), "Cancel");
  alice.shot("p2p_sync_vaults_waiting_en");
  bob.shot("p2p_sync_vaults_request_fr");
  bob.dialog("vaultSyncRequestDialog")->findChild<QPushButton*>("vaultSyncRequestApprove")->click();
  ASSERT_TRUE(waitUntil([&] { return alice.subtitle(workId).startsWith("last sync "); }, 30000));
  // The words "last sync " are expected in English in Bob's French window too; the button texts
  // are what differs by language.
  ASSERT_TRUE(waitUntil([&] { return bob.subtitle(workId).startsWith("last sync "); }, 30000));
  alice.shot("p2p_sync_vaults_completed_en");
  bob.shot("p2p_sync_vaults_completed_fr");

  // A vault Bob lacks: his window asks for a name; cancelling tells Alice.
  alice.row(travelId)->button()->click();
  // The question comes again for the second vault: choosing the full sync for "Work" did not
  // settle it for "Travel".
  ASSERT_TRUE(waitUntil([&] { return alice.dialog("unassignedDeviceWarningDialog"); }));
  alice.dialog("unassignedDeviceWarningDialog")->findChild<QPushButton*>("unassignedDeviceFullSync")->click();
  ASSERT_TRUE(waitUntil([&] { return bob.dialog("vaultSyncRequestDialog"); }, 30000));
  bob.dialog("vaultSyncRequestDialog")->findChild<QPushButton*>("vaultSyncRequestApprove")->click();
  QWidget* newVault = nullptr;
  // The widget is searched in the whole window and kept from within the polling. It can exist
  // before it is shown, hence the second wait for isVisible() ahead of the picture.
  ASSERT_TRUE(
      waitUntil([&] { return (newVault = bob.window.window->findChild<QWidget*>("importVaultScroll")); }, 30000));
  ASSERT_TRUE(waitUntil([&] { return newVault->isVisible(); }));
  bob.shot("p2p_sync_vaults_new_vault_fr");
  bob.dialog("importVaultDialog")->findChild<QPushButton*>("ostrelDialogCancel")->click();
  // Bob's cancel has to travel back to Alice. Her row then offers "Synchronize" again rather than
  // "Cancel", so she can try once more, and Bob's list has gained nothing.
  ASSERT_TRUE(waitUntil([&] { return alice.subtitle(travelId) == "Sync failed"; }, 30000));
  EXPECT_EQ(alice.row(travelId)->button()->text(), "Synchronize");
  alice.shot("p2p_sync_vaults_failed_en");
  EXPECT_FALSE(bob.app().controller().vaultList().byId(travelId));

  alice.screen->closeScreen();
  bob.screen->closeScreen();
  EXPECT_TRUE(waitUntil([&] { return alice.pushed->done && bob.pushed->done; }));
}

// A vault received as a new one: when "All data has been successfully
// synchronized" shows, its row is already there and says "last sync".
TEST_F(P2pSyncScreenVaultsTest, AReceivedVaultsRowSaysLastSyncWhenTheDoneToastShows) {
  // Only Alice has a vault. Bob's list has no row to wait for, so the test later waits for his
  // vault exchange to exist instead, which is also what the toast handler needs to connect to.
  alice.addVault("Travel");
  const std::string travelId = alice.app().controller().vaultList().byName("Travel")->vaultId;
  alice.open();
  bob.open();
  ASSERT_TRUE(waitUntil([&] { return alice.session().serverReady() && bob.session().serverReady(); }));
  alice.session().startAsMaster();
  ASSERT_TRUE(waitUntil([&] { return alice.session().sessionCode().has_value(); }));
  bob.session().joinAsSlave(*alice.session().sessionCode());
  ASSERT_TRUE(waitUntil([&] { return alice.row(travelId) && bob.screen->vaultExchange(); }, 60000));
  // Taken from the French texts because the toast arrives already translated for Bob's window.
  const QString done = AppLocalizations::lookup(QStringLiteral("fr")).p2pAllDataSynchronized();
  std::optional<QString> rowAtToast;
  // The handler reads the row while the signal is being sent, in the same thread. A later poll
  // would give the row time to catch up and hide a wrong order. Only the first matching toast
  // counts.
  QObject::connect(bob.screen->vaultExchange(), &P2pVaultExchange::toast, bob.screen, [&](const QString& text) {
    if (text == done && !rowAtToast) rowAtToast = bob.subtitle(travelId);
  });

  alice.row(travelId)->button()->click();
  ASSERT_TRUE(waitUntil([&] { return alice.dialog("unassignedDeviceWarningDialog"); }));
  alice.dialog("unassignedDeviceWarningDialog")->findChild<QPushButton*>("unassignedDeviceFullSync")->click();
  ASSERT_TRUE(waitUntil([&] { return bob.dialog("vaultSyncRequestDialog"); }, 30000));
  bob.dialog("vaultSyncRequestDialog")->findChild<QPushButton*>("vaultSyncRequestApprove")->click();
  ASSERT_TRUE(waitUntil([&] { return bob.dialog("importVaultForm"); }, 30000));
  QWidget* form = bob.dialog("importVaultForm");
  // The name is not the one Alice uses, so when `travelId` finds Bob's row afterwards it is the id
  // that ties the two vaults together. The named widgets are wrappers; the line edit is inside
  // each.
  form->findChild<QWidget*>("importVaultName")->findChild<QLineEdit*>()->setText("Voyage");
  form->findChild<QWidget*>("importVaultPassword")->findChild<QLineEdit*>()->setText("a long vault password 42");
  form->findChild<QWidget*>("import-vault-password-confirm")
      ->findChild<QLineEdit*>()
      ->setText("a long vault password 42");
  bob.dialog("importVaultDialog")->findChild<QPushButton*>("ostrelDialogConfirm")->click();
  ASSERT_TRUE(waitUntil([&] { return rowAtToast.has_value(); }, 30000));
  // An empty text here means that the row was missing, or had its subtitle hidden, at the moment
  // of the toast.
  EXPECT_TRUE(rowAtToast->startsWith("last sync ")) << "the row said \"" << rowAtToast->toStdString() << "\"";
  ASSERT_TRUE(waitUntil([&] { return bob.subtitle(travelId).startsWith("last sync "); }));
  bob.shot("p2p_sync_vaults_received_fr");
  ASSERT_TRUE(waitUntil([&] { return alice.subtitle(travelId).startsWith("last sync "); }, 30000));

  alice.screen->closeScreen();
  bob.screen->closeScreen();
  EXPECT_TRUE(waitUntil([&] { return alice.pushed->done && bob.pushed->done; }));
}

// Needs no server and no second device: the rows are built directly from their parameters, so this
// runs even where the tests above are skipped.
TEST(VaultSyncListItemTest, EachStateShowsItsSubtitleAndItsOneAction) {
  for (const QString language : {"en", "fr"}) {
    testing::UiTestWindow w({520, 420}, language);
    struct Case {
      VaultSyncStatus status;
      QString lastSync;
      bool withActions;
    };
    // The checks below use these positions: 0 idle, 1 waiting, 2 synchronizing, 3 completed with a
    // time, 4 completed without one, 5 canceled. A new case belongs at the end, or the indexes
    // have to move with it.
    const std::vector<Case> cases{
        {VaultSyncStatus::idle, {}, true},           {VaultSyncStatus::waitingForApproval, {}, true},
        {VaultSyncStatus::synchronizing, {}, false}, {VaultSyncStatus::completed, "last sync 17/12/2026 14:05", true},
        {VaultSyncStatus::completed, {}, true},      {VaultSyncStatus::canceled, {}, true}};
    auto* column = new QVBoxLayout(w.rootPage);
    std::vector<VaultSyncListItem*> rows;
    // The rows share both counters. One click on the idle row and one on the waiting row must
    // leave each at 1; had a button run the wrong action, one would be 2 and the other 0.
    int syncs = 0, cancels = 0;
    for (const Case& c : cases) {
      VaultSyncListItemParams params;
      params.context = w.rootPage;
      params.vaultName = "Personal vault with a name long enough to wrap onto a second line of the row";
      params.status = c.status;
      params.lastSyncText = c.lastSync;
      if (c.withActions) {
        params.onSync = [&] { ++syncs; };
        params.onCancel = [&] { ++cancels; };
      }
      // The builder returns a more general widget type, and the cast to the row type is unchecked,
      // so it relies on the builder making exactly such a row.
      rows.push_back(static_cast<VaultSyncListItem*>(buildVaultSyncListItem(std::move(params))));
      column->addWidget(rows.back());
    }
    // The stretch takes the spare height, so the rows keep their natural size in the picture.
    column->addStretch(1);
    w.window->show();
    const bool fr = language == "fr";
    const auto shown = [](VaultSyncListItem* r) { return r->subtitle()->isVisibleTo(r) ? r->subtitle()->text() : ""; };
    EXPECT_EQ(shown(rows[0]), "");
    EXPECT_EQ(rows[0]->button()->text(), fr ? "Synchroniser" : "Synchronize");
    EXPECT_EQ(shown(rows[1]), fr ? "En attente de l'autre appareil…" : "Waiting for peer…");
    EXPECT_EQ(rows[1]->button()->text(), fr ? "Annuler" : "Cancel");
    EXPECT_FALSE(rows[2]->button()->isEnabled());  // no cancel action: disabled
    // The row shows the text it was given as it is, in the French window too. Without a text, as
    // in the next row, a completed sync has no subtitle at all.
    EXPECT_EQ(shown(rows[3]), "last sync 17/12/2026 14:05");
    EXPECT_EQ(shown(rows[4]), "");
    EXPECT_EQ(shown(rows[5]), fr ? "Échec de la synchronisation" : "Sync failed");
    rows[0]->button()->click();
    rows[1]->button()->click();
    EXPECT_EQ(syncs, 1);
    EXPECT_EQ(cancels, 1);
    testing::saveScreenshot(w.window.get(), "vault_sync_list_item_" + language);
  }
}

}  // namespace
}  // namespace ostrel
