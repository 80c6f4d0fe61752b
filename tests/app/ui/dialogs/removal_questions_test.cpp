/*
 * Opens each question that takes something away, as its own screen or dialog call opens it, and
 * checks the colour of its confirm button. The fixture builds one vault in a temporary folder and
 * shows it in a test window. A table of cases then opens one dialog at a time, and the loop finds
 * the confirm button by object name, samples its fill and closes the dialog unanswered. The whole
 * table runs twice, under a light and then a dark palette, on the same vault, so a case must leave
 * that vault in place for the next.
 */
#include <gtest/gtest.h>

#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <boost/json.hpp>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/backups/backup_location_detail_screen.h"
#include "app/item/files/item_file_actions.h"
#include "app/item/panes/item_trash_widget.h"
#include "app/settings/extension_settings_dialogs.h"
#include "app/settings/secure_uninstall_dialog.h"
#include "app/settings/vault_settings_widget.h"
#include "app/tags/tag_overflow_menu.h"
#include "app/ui/dialogs/common_dialogs.h"
#include "app/ui/widgets/pane_action_row.h"
#include "app/vaults/vaults_screen.h"
#include "core/crypto/encryption.h"
#include "core/vault/vault.h"
#include "core/vault/vault_document.h"
#include "core/vault/wrappers/item_wrapper.h"
#include "tests/support/desktop_palette.h"
#include "tests/support/qt_wait.h"
#include "tests/support/screenshot.h"
#include "tests/support/task_capture.h"
#include "tests/support/test_services.h"
#include "tests/support/ui_test_window.h"

namespace ostrel {
namespace {

namespace fs = std::filesystem;
using testing::capture;
using testing::processPendingEvents;
using testing::waitUntil;

// The root is captured by value because the callback outlives this call. The folder itself is
// created later, in SetUp, after the services have been built with these options.
AppServices::Options removalOptions(const fs::path& root) {
  AppServices::Options options;
  options.vaultsDirectory = [root] { return root / "Vaults"; };
  return options;
}

// Every question that takes something away, opened as its screen opens it:
// each confirms in the danger colour, and the plain questions keep the accent.
class RemovalQuestionsTest : public ::testing::Test {
 public:
  // Key derivation is turned down to tiny Argon2id parameters so that creating the vault is quick;
  // the old ones are saved first because the setting is global. The raw vault pointer is taken
  // before the move into the open list, which owns the vault from then on. The list update comes
  // last, since one case looks the vault up there by its id.
  void SetUp() override {
    saved = vaultArgon2idWriteParams();
    setVaultArgon2idWriteParams({8, 1, 1});
    ASSERT_TRUE(dir.isValid());
    fs::create_directories(root / "Vaults");
    services->attachTo(w.window.get());
    auto created = std::make_unique<Vault>();
    created->create(root / "Vaults" / "Home.ostrel", "pw");
    vault = created.get();
    services->controller().openVaultList().openVault(std::move(created));
    services->controller().vaultList().update();
  }
  // A test that stopped at an ASSERT may leave its dialog open, so that goes first, then the pages
  // that hold the vault pointer, then the vaults. The Argon2id parameters are put back for the
  // tests that follow.
  void TearDown() override {
    if (ModalLayer* layer = w.topDialog()) layer->close(std::nullopt);
    processPendingEvents();
    pages.clear();
    services->controller().openVaultList().closeVaults();
    setVaultArgon2idWriteParams(saved);
  }

  // Without a parent the item goes to the top level of the vault. The id is returned rather than
  // the wrapper, so that callers can fetch the item again in the way they need.
  std::int64_t addItem(const std::string& title, std::optional<std::int64_t> parent = std::nullopt) {
    return ItemWrapper(vault->addItem(boost::json::object{{"title", title}}, parent)).id();
  }
  // A page of the test's own, on the root page: gone with the test.
  template <class T>
  T* keep(T* page) {
    // The page has a widget parent as well as this owner. That works because deleting a child
    // widget takes it off its parent, as long as the page goes before the root page does.
    pages.emplace_back(page);
    page->show();
    return page;
  }
  // A dialog that is still closing counts as none, so a case cannot pick up the button of the
  // question before it. Null also means that the top dialog has no button of that name.
  QPushButton* confirmButton(const QString& name) const {
    ModalLayer* layer = w.topDialog();
    return layer && !layer->isClosing() ? layer->panel()->findChild<QPushButton*>(name) : nullptr;
  }

  // The order of these members matters: root reads dir, and services reads root. Destruction runs
  // backwards, so the pages go before the window and the folder goes last.
  QTemporaryDir dir;
  fs::path root = fs::path(dir.path().toStdString());
  testing::TestServices services{removalOptions(root)};
  testing::UiTestWindow w{{1000, 760}};
  // Not owned: the open vault list holds the vault, and this pointer is good until TearDown closes
  // the vaults.
  Vault* vault = nullptr;
  Argon2idParams saved;
  std::vector<std::unique_ptr<QWidget>> pages;
  // Results of the asked questions, with their types erased because each question answers with its
  // own type. They are held until the dialog has closed.
  std::vector<std::shared_ptr<void>> asked;
};

// One row of the table. The opener receives the fixture by reference, which is why the fixture's
// members are public: a lambda in a test body could not reach protected ones through a base class
// reference.
struct QuestionCase {
  const char* name;
  const char* confirm;  // the confirm button's objectName
  bool removal;
  std::function<void(RemovalQuestionsTest&)> open;
};

// The fill under the confirm's label: red for a removal, else the accent.
bool dangerFill(QPushButton* confirm) {
  // The sample is taken 6 px from the left edge at half height, beside the label rather than on
  // it. A fill with red 200 and blue 40 counts as danger; red 200 with blue 120 does not, nor does
  // a mostly blue accent.
  const QColor fill = confirm->grab().toImage().pixelColor(6, confirm->height() / 2);
  return fill.red() > 150 && fill.blue() < 100;
}

TEST_F(RemovalQuestionsTest, EveryRemovalConfirmsInTheDangerColourAndPlainQuestionsDoNot) {
  const std::vector<QuestionCase> cases = {
      {"deleteVaultFromTheList", "ostrelDialogConfirm", true,
       [](RemovalQuestionsTest& t) {
         auto* screen = t.keep(new VaultsScreen(t.w.rootPage));
         const VaultDescription listed = t.services->controller().vaultList().byId(t.vault->id()).value();
         t.asked.push_back(capture(screen->deleteVault(listed)));
       }},
      {"deleteVaultFromItsSettings", "ostrelDialogConfirm", true,
       [](RemovalQuestionsTest& t) {
         auto* page = t.keep(new VaultSettingsWidget(t.vault, t.w.rootPage));
         page->findChild<QPushButton*>("vaultSettingsDelete")->click();
       }},
      {"emptyTheBin", "ostrelDialogConfirm", true,
       [](RemovalQuestionsTest& t) {
         // An item is put in the bin first, so that there is something to empty when the pane is
         // built.
         t.vault->moveItemToTrash(t.addItem("Old bank"));
         auto bin = t.services->controller().getItem(VaultItem{doc::kBinItemId, t.vault->idHash()});
         auto* pane =
             t.keep(new ItemTrashWidget([](Vault*) {}, ItemWrapper::owning(std::move(bin.value())), t.w.rootPage));
         QTest::mouseClick(pane->findChild<PaneActionRow*>("binActionEmpty"), Qt::LeftButton);
       }},
      {"deleteAnAttachedFile", "ostrelDialogConfirm", true,
       [](RemovalQuestionsTest& t) {
         ItemWrapper item = t.vault->getItemWrapper(t.addItem("Passport"), false).value();
         item.addFileFromExternalVault("AAAAAAAAAAAAAAAAAAAAAA", "Scan", "pdf");
         t.asked.push_back(capture(confirmDeleteItemFile(t.w.rootPage, item, "AAAAAAAAAAAAAAAAAAAAAA")));
       }},
      {"removeATagFromAllItems", "ostrelDialogConfirm", true,
       [](RemovalQuestionsTest& t) { t.asked.push_back(capture(removeTagFromAllItemsAction(t.w.rootPage, "work"))); }},
      {"deleteABackupVersion", "ostrelDialogConfirm", true,
       [](RemovalQuestionsTest& t) {
         // The Backups folder is not created by this test. The case needs the question alone, and
         // deletion has to be allowed in the options for it to be asked.
         auto* screen = t.keep(new BackupLocationDetailScreen(
             BackupLocation::local("here", (t.root / "Backups").string()), {.allowDelete = true}, t.w.rootPage));
         t.asked.push_back(capture(screen->deleteVersion({.vaultId = t.vault->id()}, {.entryKey = "v1"})));
       }},
      {"deleteAVaultsBackups", "ostrelDialogConfirm", true,
       [](RemovalQuestionsTest& t) {
         auto* screen = t.keep(new BackupLocationDetailScreen(
             BackupLocation::local("here", (t.root / "Backups").string()), {.allowDelete = true}, t.w.rootPage));
         t.asked.push_back(capture(screen->deleteVaultBackups({.vaultId = t.vault->id(), .displayName = "Home"})));
       }},
      {"eraseAllDataAndUninstall", "ostrelDialogConfirm", true,
       [](RemovalQuestionsTest& t) { t.asked.push_back(capture(showSecureUninstallDialog(t.w.rootPage))); }},
      {"revokeABrowserPairing", "bridgeRevokeConfirm", true,
       [](RemovalQuestionsTest& t) {
         t.asked.push_back(capture(showRevokePairingDialog(t.w.rootPage, "Firefox", "Laptop")));
       }},
      {"plainQuestion", "ostrelDialogConfirm", false,
       [](RemovalQuestionsTest& t) {
         t.asked.push_back(capture(showConfirmationDlg(t.w.rootPage, "No", QString(), "Close Home vault?", "Yes")));
       }},
  };
  // The light pass comes first, on the palette the test started with. The dark palette lives in
  // the optional until the end of its pass.
  for (const bool dark : {false, true}) {
    std::optional<testing::DesktopPalette> palette;
    if (dark) palette.emplace(testing::darkDesktopPalette(false));
    for (const QuestionCase& question : cases) {
      SCOPED_TRACE(std::string(question.name) + (dark ? " dark" : " light"));
      question.open(*this);
      // Some questions open from a click and others from a task, so the button is waited for. The
      // ASSERT also keeps a null button from reaching the colour check.
      ASSERT_TRUE(waitUntil([&] { return confirmButton(question.confirm) != nullptr; }));
      processPendingEvents();
      QPushButton* confirm = confirmButton(question.confirm);
      EXPECT_EQ(dangerFill(confirm), question.removal);
      // Saved in the light pass alone: the file name does not carry the theme, so a dark picture
      // would overwrite the light one.
      if (!dark) testing::saveScreenshot(w.window.get(), QString("removal_question_%1").arg(question.name));
      // Closed with no answer, as a dismissed question would be, because the vault must still be
      // there for the later cases and the dark pass.
      w.topDialog()->close(std::nullopt);
      // The dialog has to be gone before its page is deleted and before the next case looks at the
      // top dialog.
      ASSERT_TRUE(waitUntil([&] { return w.topDialog() == nullptr; }));
      pages.clear();
      asked.clear();
    }
  }
}

}  // namespace
}  // namespace ostrel
