/*
 * Runs imports and exports from the user's side: a queued file picker supplies the paths, the
 * tests click through the dialogs, and the results are read from toasts, the open vault and the
 * files on disk. Flows are started with capture and advance on the event loop, so each step waits
 * for its dialog or for the task to be done. Picker answers have to be queued before a flow
 * starts. Most checks compare the vault's serialized content or its file before and after, and the
 * larger ones compare a flow with the import functions called directly. A second fixture repeats
 * an import over the main screen to look at its item tree.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QEvent>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>

#include "app/import_export/import_flows.h"
#include "app/import_export/import_steps.h"
#include "app/import_export/vault_export_flow.h"
#include "app/import_export/vault_folder_import_flow.h"
#include "app/main_screen/item_line_model.h"
#include "app/main_screen/items_tree.h"
#include "app/ui/navigation/modal_layer.h"
#include "app/ui/widgets/ostrel_toast.h"
#include "core/crypto/encryption.h"
#include "core/import_export/import_dedupe.h"
#include "core/import_export/import_detect.h"
#include "core/import_export/import_pipeline.h"
#include "core/import_export/import_writer.h"
#include "core/import_export/ostrel_formats.h"
#include "core/import_export/vault_export.h"
#include "core/utils/files.h"
#include "core/vault/app_data_paths.h"
#include "core/vault/vault.h"
#include "core/vault/vault_document.h"
#include "platform/fake/queued_file_picker.h"
#include "tests/app/main_screen/main_screen_window.h"
#include "tests/core/import_export/import_fixtures.h"
#include "tests/support/data_home_sandbox.h"
#include "tests/support/freed_secret_watch.h"
#include "tests/support/qt_wait.h"
#include "tests/support/screenshot.h"
#include "tests/support/task_capture.h"
#include "tests/support/test_services.h"
#include "tests/support/ui_test_window.h"

namespace ostrel {
namespace {

namespace fs = std::filesystem;
namespace json = boost::json;
using platform::QueuedFilePicker;
using testing::capture;
using testing::waitUntil;

// Two items in two groupings. The doubled backslash is a single one in the file, so
// "Finance\Banks" puts Banks inside Finance, and the import adds two entries at the top level:
// Personal and Finance.
constexpr std::string_view kLastPassCsv =
    "url,username,password,totp,extra,name,grouping,fav\n"
    "https://mail.example,ada,pw1,,Mail notes,Mail,Personal,0\n"
    "https://bank.example,ada,pw2,,,Bank,Finance\\Banks,0\n";

// The picker is shared: the services use it while the test keeps its own pointer to queue answers
// and to read the requests that were made.
AppServices::Options withPicker(std::shared_ptr<QueuedFilePicker> picker) {
  AppServices::Options options;
  options.filePicker = std::move(picker);
  return options;
}

class ImportExportFlowsTest : public ::testing::TestWithParam<QString> {
 protected:
  // The Argon2id write settings live outside the fixture, so the old ones are kept for TearDown to
  // restore. The low values keep the many vaults made here quick to create, and they have to be
  // set before the first create().
  void SetUp() override {
    savedParams = vaultArgon2idWriteParams();
    setVaultArgon2idWriteParams({8, 1, 1});
    services->attachTo(w.window.get());
    auto created = std::make_unique<Vault>(services->vaultContext());
    created->create(root() / "Vaults" / "Work.ostrel", "pw");
    // Read before the vault is moved into the open list, because the local pointer is empty
    // afterwards. The tests reach the vault through this hash from then on.
    hash = created->idHash();
    services->controller().openVaultList().openVault(std::move(created));
  }
  void TearDown() override {
    hideOstrelToast();
    services->controller().openVaultList().closeVaults();
    setVaultArgon2idWriteParams(savedParams);
  }

  fs::path root() const { return fs::path(dir.path().toStdString()); }
  // Looks the vault up anew on each call and dereferences the result, so it must not be called
  // once the vault has been closed: byIdHash then gives null.
  Vault& vault() { return *services->controller().openVaultList().byIdHash(hash); }
  // A second call with the same name replaces the file's content. The stream is a temporary that
  // closes at the end of its statement, so the content is written out before the path is handed
  // back.
  fs::path writeFile(const std::string& name, std::string_view content) {
    const fs::path path = root() / "in" / name;
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }
  // Looks at the topmost dialog only. One lying beneath another counts as not there, and so does a
  // panel with a different name.
  QWidget* dialog(const char* name) {
    QWidget* top = w.host->topEntry(OverlayLayer::Dialogs);
    if (top == nullptr) return nullptr;
    ModalLayer* layer = qobject_cast<ModalLayer*>(top);
    QWidget* panel = layer ? layer->panel() : nullptr;
    return panel && panel->objectName() == QLatin1String(name) ? panel : nullptr;
  }
  // Can return null: a timeout is recorded as a failure but does not stop the test. Callers either
  // assert on the result or pass it to click(), which copes with null.
  QWidget* waitForDialog(const char* name) {
    EXPECT_TRUE(waitUntil([&] { return dialog(name) != nullptr; })) << name;
    QCoreApplication::processEvents();
    return dialog(name);
  }
  // A null dialog is reported the same way as a missing button. The assertion ends this helper and
  // not the test, so a later wait may fail as well.
  void click(QWidget* in, const char* button) {
    auto* b = in ? in->findChild<QPushButton*>(button) : nullptr;
    ASSERT_NE(b, nullptr) << button;
    b->click();
  }
  // Joins the labels into one text, so a single contains() covers the whole dialog. The dialog
  // must not be null.
  QString texts(QWidget* in) {
    QStringList out;
    for (QLabel* label : in->findChildren<QLabel*>()) out << label->text();
    return out.join(u'\n');
  }
  QString shot(const QString& name) const { return name + (GetParam() == "fr" ? "_fr" : "_en"); }
  // Counts a folder as one entry, whatever it holds.
  std::size_t topLevelCount() { return vault().data.at("items").as_array().size(); }

  // The order matters: the services are initialized from picker, so it has to come first, and the
  // temporary folder, being destroyed last, outlives the services and window that use files in it.
  QTemporaryDir dir;
  std::shared_ptr<QueuedFilePicker> picker = std::make_shared<QueuedFilePicker>();
  testing::TestServices services{withPicker(picker)};
  testing::UiTestWindow w{{900, 700}, GetParam()};
  Argon2idParams savedParams;
  std::int64_t hash = 0;
};

TEST_P(ImportExportFlowsTest, ImportsIntoTheOpenVaultAndDropsDuplicatesTheSecondTime) {
  const fs::path file = writeFile("lastpass.csv", kLastPassCsv);
  const std::size_t before = topLevelCount();
  picker->answers = {QString::fromStdString(file.string())};
  auto first = capture(pickFileAndImport(w.rootPage, hash));
  QWidget* confirm = waitForDialog("confirmationDialog");
  ASSERT_NE(confirm, nullptr);
  EXPECT_TRUE(texts(confirm).contains(GetParam() == "fr"
                                          ? "Importer 2 éléments depuis LastPass (CSV) dans «\u00a0Work\u00a0»\u00a0?"
                                          : "Import 2 items from LastPass (CSV) into “Work”?"))
      << texts(confirm).toStdString();
  testing::saveScreenshot(w.window.get(), shot("import_confirm"));
  click(confirm, "ostrelDialogConfirm");
  QWidget* report = waitForDialog("importReportDialog");
  ASSERT_NE(report, nullptr);
  EXPECT_TRUE(texts(report).contains("LastPass (CSV)"));
  testing::saveScreenshot(w.window.get(), shot("import_report"));
  click(report, "importDialogOk");
  ASSERT_TRUE(waitUntil([&] { return first->done; }));
  ASSERT_NE(currentOstrelToast(), nullptr);
  EXPECT_EQ(currentOstrelToast()->message(), GetParam() == "fr" ? "2 éléments importés" : "Imported 2 items");
  // Two folders (Personal, Finance) at the top level.
  EXPECT_EQ(topLevelCount(), before + 2);

  // The file the user picked is never deleted; the same items are found again.
  ASSERT_TRUE(fs::exists(file));
  // Removes the first import's toast, so that finding none at the end shows the second run raised
  // none of its own.
  hideOstrelToast();
  picker->answers = {QString::fromStdString(file.string())};
  auto second = capture(pickFileAndImport(w.rootPage, hash));
  // Nothing new: said so, not asked ("Import 0 items …?" asked before).
  QWidget* told = waitForDialog("alertDialog");
  ASSERT_NE(told, nullptr);
  EXPECT_TRUE(texts(told).contains(GetParam() == "fr"
                                       ? "Tous les éléments de ce fichier sont déjà dans «\u00a0Work\u00a0»."
                                       : "Every item in this file is already in “Work”."))
      << texts(told).toStdString();
  EXPECT_EQ(dialog("confirmationDialog"), nullptr);
  testing::saveScreenshot(w.window.get(), shot("import_nothing_new"));
  click(told, "ostrelDialogOk");
  ASSERT_TRUE(waitUntil([&] { return second->done; }));
  EXPECT_EQ(currentOstrelToast(), nullptr);
  EXPECT_EQ(topLevelCount(), before + 2);
}

TEST_P(ImportExportFlowsTest, DecliningWritesNothingAndAnUnknownFileShowsItsPreview) {
  // The whole serialized content is compared, so a change inside an existing item would show,
  // which a count of entries would miss.
  const std::string savedBefore = Vault::serializeForSave(vault().data);
  picker->answers = {QString::fromStdString(writeFile("lastpass.csv", kLastPassCsv).string())};
  auto declined = capture(pickFileAndImport(w.rootPage, hash));
  QWidget* confirm = waitForDialog("confirmationDialog");
  click(confirm, "ostrelDialogCancel");
  ASSERT_TRUE(waitUntil([&] { return declined->done; }));
  EXPECT_EQ(Vault::serializeForSave(vault().data), savedBefore);

  // 15 characters, a line break and 17 more make the 33 bytes that the dialog has to state.
  picker->answers = {QString::fromStdString(writeFile("notes.txt", "just some words\nwithout structure").string())};
  auto unknown = capture(pickFileAndImport(w.rootPage, hash));
  QWidget* shown = waitForDialog("importUnknownDialog");
  ASSERT_NE(shown, nullptr);
  EXPECT_TRUE(texts(shown).contains("just some words"));
  EXPECT_TRUE(texts(shown).contains(GetParam() == "fr" ? "Taille du fichier\u00a0: 33 octets" : "File size: 33 bytes"));
  testing::saveScreenshot(w.window.get(), shot("import_unknown"));
  click(shown, "importDialogOk");
  ASSERT_TRUE(waitUntil([&] { return unknown->done; }));
}

TEST_P(ImportExportFlowsTest, AFileThatDoesNotReadEndsInImportFailed) {
  const std::string savedBefore = Vault::serializeForSave(vault().data);
  // This is well-formed JSON, but "login" is a list here. The flow ends without a dialog that
  // needs an answer, so the test goes straight to waiting for the task.
  picker->answers = {
      QString::fromStdString(writeFile("bad.json", R"({"items":[{"type":1,"name":"x","login":[]}]})").string())};
  auto failed = capture(pickFileAndImport(w.rootPage, hash));
  ASSERT_TRUE(waitUntil([&] { return failed->done; }));
  ASSERT_NE(currentOstrelToast(), nullptr);
  EXPECT_TRUE(
      currentOstrelToast()->message().startsWith(GetParam() == "fr" ? "Échec de l’import\u00a0: " : "Import failed: "));
  EXPECT_EQ(Vault::serializeForSave(vault().data), savedBefore);
}

TEST_P(ImportExportFlowsTest, ADamagedJsonFileGivesTheParsersMessageInsteadOfTheUnknownDialog) {
  const std::string savedBefore = Vault::serializeForSave(vault().data);
  // The text breaks off after a comma inside the array, so it starts as JSON but cannot be parsed.
  // The user is to get the error toast and not the preview shown for files of an unknown kind.
  picker->answers = {QString::fromStdString(writeFile("export.json", "{\n  \"items\": [\n    {\"type\": 1,").string())};
  auto failed = capture(pickFileAndImport(w.rootPage, hash));
  ASSERT_TRUE(waitUntil([&] { return failed->done; }));
  EXPECT_EQ(dialog("importUnknownDialog"), nullptr);
  ASSERT_NE(currentOstrelToast(), nullptr);
  const QString prefix = GetParam() == "fr" ? "Échec de l’import\u00a0: " : "Import failed: ";
  // Where the file breaks goes to the log; the user reads the window's language.
  EXPECT_EQ(currentOstrelToast()->message(), prefix + (GetParam() == "fr" ? "Les données ne sont pas au format attendu."
                                                                          : "The data is not in the expected format."));
  testing::saveScreenshot(w.window.get(), shot("import_damaged_json"));
  EXPECT_EQ(Vault::serializeForSave(vault().data), savedBefore);
  // The picker's filter speaks the window's language.
  ASSERT_EQ(picker->requests.size(), 1u);
  ASSERT_EQ(picker->requests[0].nameFilters.size(), 1);
  EXPECT_EQ(picker->requests[0].nameFilters[0],
            (GetParam() == "fr" ? QString("Fichiers d’import (%1)") : QString("Import files (%1)"))
                .arg("*.json *.csv *.zip *.1pux *.yaml *.yml *.md"));
}

TEST_P(ImportExportFlowsTest, TheReportCountsOneTimeCodesKeptAsHiddenFields) {
  // "TOTPSEED123" contains a 1, which is not in the Base32 alphabet (A to Z and 2 to 7), while the
  // second row's code is valid Base32. One of the two items is thus counted in the report's line,
  // though both rows are imported.
  picker->answers = {QString::fromStdString(
      writeFile("bitwarden.csv",
                "folder,favorite,type,name,notes,fields,reprompt,login_uri,login_username,login_password,login_totp\n"
                ",,login,Seeded,,,0,https://seed.example,ada,pw,TOTPSEED123\n"
                ",,login,Fine,,,0,https://fine.example,ada,pw,JBSWY3DPEHPK3PXP\n")
          .string())};
  auto imported = capture(pickFileAndImport(w.rootPage, hash));
  click(waitForDialog("confirmationDialog"), "ostrelDialogConfirm");
  QWidget* report = waitForDialog("importReportDialog");
  ASSERT_NE(report, nullptr);
  auto* line = report->findChild<QLabel*>("importReportUnusableTotp");
  ASSERT_NE(line, nullptr);
  EXPECT_EQ(line->text(), GetParam() == "fr" ? "Gardés masqués, inutilisables comme codes à usage unique\u00a0: 1"
                                             : "Kept hidden, not usable as one-time codes: 1");
  testing::saveScreenshot(w.window.get(), shot("import_report_unusable_totp"));
  click(report, "importDialogOk");
  ASSERT_TRUE(waitUntil([&] { return imported->done; }));
}

TEST_P(ImportExportFlowsTest, TheReportCountsRowsThatCouldNotBeRead) {
  // The header has 8 columns. The first record has an unquoted line break in its notes: 5 fields
  // on one line and 4 on the next, with the notes shared between them, make 8. The "broken" line
  // has 2 fields and fits nowhere, so exactly one row is counted as left out.
  picker->answers = {QString::fromStdString(writeFile("lastpass.csv",
                                                      "url,username,password,totp,extra,name,grouping,fav\n"
                                                      "https://a.example,ada,pw,,notes of a\n"
                                                      "more notes,Site A,,0\n"
                                                      "https://broken.example,cy\n"
                                                      "https://b.example,bob,pw,,,Site B,,0\n")
                                                .string())};
  auto imported = capture(pickFileAndImport(w.rootPage, hash));
  click(waitForDialog("confirmationDialog"), "ostrelDialogConfirm");
  QWidget* report = waitForDialog("importReportDialog");
  ASSERT_NE(report, nullptr);
  auto* line = report->findChild<QLabel*>("importReportLeftOutRows");
  ASSERT_NE(line, nullptr);
  EXPECT_EQ(line->text(),
            GetParam() == "fr" ? "Lignes ignorées, illisibles\u00a0: 1" : "Rows left out, not readable: 1");
  testing::saveScreenshot(w.window.get(), shot("import_report_left_out_rows"));
  click(report, "importDialogOk");
  ASSERT_TRUE(waitUntil([&] { return imported->done; }));
}

TEST_P(ImportExportFlowsTest, AVaultsFolderThatCannotBeMadeIsToldToTheUser) {
  // Has to exist before vaultsDirectory() is asked for below, so that the file put in the folder's
  // place lands in this test's own data home.
  testing::DataHomeSandbox sandbox{"vault-folder-import"};
  auto source = std::make_unique<Vault>(services->vaultContext());
  source->create(root() / "from" / "Home.ostrel", "pw");
  // Closed first, so the import meets a vault folder that is complete on disk and not in use.
  source->close();
  // A file where the Vaults folder should be: it can be neither made nor listed.
  const fs::path vaults = AppDataPaths::vaultsDirectory();
  fs::create_directories(vaults.parent_path());
  std::ofstream(vaults) << "not a folder";
  picker->answers = {QString::fromStdString((root() / "from" / "Home.ostrel").string())};
  auto flow = capture(importOstrelVaults(w.rootPage));
  ASSERT_TRUE(waitUntil([&] { return flow->done; }));
  ASSERT_NE(currentOstrelToast(), nullptr);
  EXPECT_TRUE(
      currentOstrelToast()->message().startsWith(GetParam() == "fr" ? "Échec de l’import\u00a0: " : "Import failed: "))
      << currentOstrelToast()->message().toStdString();
  // The blocking file has to survive: the flow may not clear it away to make room for the folder.
  EXPECT_TRUE(fs::is_regular_file(vaults));
}

TEST_P(ImportExportFlowsTest, ExportsToTheChosenFormatAsAPrivateFile) {
  // Built with the import's own conversion, which gives the vault one item with a site, a login
  // and a password for the export to carry.
  ImportedItem item;
  item.title = "Mail";
  item.blocks.push_back(webSiteBlock({.urls = {"https://mail.example"}, .login = "ada", .password = "pw"}));
  vault().insertItemIntoTree(importedItemToVaultMap(vault(), item, Settings{}), std::nullopt);
  const fs::path target = root() / "out" / "Work.json";
  // The target folder is made here because the export does not create it: the wipe test below
  // relies on a missing folder making the write fail.
  fs::create_directories(target.parent_path());
  picker->answers = {QString::fromStdString(target.string())};
  auto exported = capture(exportVaultFromMenu(w.rootPage, hash));
  QWidget* formats = waitForDialog("exportFormatDialog");
  ASSERT_NE(formats, nullptr);
  testing::saveScreenshot(w.window.get(), shot("export_format"));
  // The number in the button's name is the format's enum value. Number 4 is the one whose output
  // is recognized as Bitwarden JSON below.
  qobject_cast<QAbstractButton*>(formats->findChild<QWidget*>("exportFormat4"))->click();
  QWidget* warning = waitForDialog("confirmationDialog");
  ASSERT_NE(warning, nullptr);
  testing::saveScreenshot(w.window.get(), shot("export_warning"));
  click(warning, "ostrelDialogConfirm");
  ASSERT_TRUE(waitUntil([&] { return exported->done; }));
  ASSERT_EQ(picker->requests.size(), 1u);
  // The vault folder's name, "Work.ostrel", with the chosen format's extension in place of its
  // own.
  EXPECT_EQ(picker->requests[0].suggestedName, "Work.json");
  struct stat info {};
  ASSERT_EQ(::stat(target.c_str(), &info), 0);
  // The mask drops the file type bits. What remains must be read and write for the owner and
  // nothing for group or others, since the file holds passwords in plain text.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  const Bytes written = utils::readFile(target);
  // The written file is judged by the detector that imports use, so this also shows that the
  // export can be recognized again.
  const DetectResult detected = detectImportBytes(written, target.string());
  EXPECT_EQ(detected.source, ImportSource::bitwardenJson);
  ASSERT_NE(currentOstrelToast(), nullptr);
  EXPECT_EQ(currentOstrelToast()->message(), GetParam() == "fr" ? "Export enregistré" : "Export saved");
}

// The export holds every secret in plain text: its buffer is overwritten
// before it goes back to the heap, once written and when the write fails.
TEST_P(ImportExportFlowsTest, ThePlaintextExportIsWipedWhetherOrNotItIsWritten) {
  // Without that build freed memory cannot be watched, so the test is skipped instead of passing
  // without having checked anything.
  if (!testing::FreedSecretWatch::available()) GTEST_SKIP() << "needs the AddressSanitizer build (OSTREL_SANITIZE=ON)";
  static constexpr std::string_view kSecret = "export-secret-Tr0ub4dor&3";
  struct Case {
    const char* name;
    fs::path target;
    bool written;
  };
  fs::create_directories(root() / "out");
  // Covers both ways out: the first folder was just created, while "missing" does not exist, so
  // the second write fails after the text has been produced.
  for (const Case& c : {Case{"written", root() / "out" / "Work.json", true},
                        Case{"no such folder", root() / "missing" / "Work.json", false}}) {
    picker->answers = {QString::fromStdString(c.target.string())};
    // 4096 characters are far too many for the space inside a std::string object, so the text
    // lives on the heap, where the watch can see it freed. The replaced part is as long as the
    // secret, which leaves the size unchanged.
    std::function<std::string()> produce = [] {
      std::string text(4096, ' ');
      text.replace(100, kSecret.size(), kSecret);
      return text;
    };
    // Made anew in each round and before the export starts, so the hits belong to this case alone.
    const testing::FreedSecretWatch watch(kSecret);
    auto exported = capture(exportVaultToFile(w.rootPage, hash, std::move(produce), "json"));
    QWidget* warning = waitForDialog("confirmationDialog");
    ASSERT_NE(warning, nullptr) << c.name;
    click(warning, "ostrelDialogConfirm");
    ASSERT_TRUE(waitUntil([&] { return exported->done; })) << c.name;
    EXPECT_EQ(fs::exists(c.target), c.written) << c.name;
    EXPECT_EQ(watch.hits(), 0) << c.name << ": the export text was freed unwiped";
    hideOstrelToast();
  }
}

// The format list has a Cancel of its own: it closes the list, asks for no
// file and writes nothing.
TEST_P(ImportExportFlowsTest, ExportFormatListCancelsWithItsButton) {
  // A wide and a narrow window, because the button has to be visible in both layouts.
  for (const QSize size : {QSize(1100, 760), QSize(560, 760)}) {
    w.window->resize(size);
    auto exported = capture(exportVaultFromMenu(w.rootPage, hash));
    QWidget* formats = waitForDialog("exportFormatDialog");
    ASSERT_NE(formats, nullptr);
    auto* cancel = formats->findChild<QPushButton*>("ostrelDialogCancel");
    ASSERT_NE(cancel, nullptr);
    EXPECT_EQ(cancel->text(), GetParam() == "fr" ? "Annuler" : "Cancel");
    EXPECT_TRUE(cancel->isVisible());
    testing::saveScreenshot(w.window.get(), shot(QString("export_format_cancel_%1").arg(size.width())));
    cancel->click();
    ASSERT_TRUE(waitUntil([&] { return exported->done; }));
    // The same picker serves both rounds, so an empty list after the second also covers the first.
    EXPECT_TRUE(picker->requests.empty());
  }
}

TEST_P(ImportExportFlowsTest, ChecklistOffersEveryImportableFolderAndOkNeedsOne) {
  // The paths need not exist: the dialog is handed finished candidates and returns the paths of
  // those left checked.
  std::vector<VaultFolderCandidate> candidates = {{"/a/Home.ostrel", "Home", "id1", true},
                                                  {"/a/Office.ostrel", "Office", "id2", true}};
  auto chosen = capture(chooseOstrelVaults(w.rootPage, candidates));
  QWidget* list = waitForDialog("chooseOstrelVaultsDialog");
  ASSERT_NE(list, nullptr);
  testing::saveScreenshot(w.window.get(), shot("import_vault_folders"));
  auto* all = list->findChild<QCheckBox*>("chooseVaultsSelectAll");
  auto* ok = list->findChild<QPushButton*>("chooseVaultsOk");
  EXPECT_EQ(all->checkState(), Qt::Checked);
  // The entries start out checked, so one click on the master box clears them all. With nothing
  // chosen, OK must be disabled.
  all->click();
  EXPECT_EQ(all->checkState(), Qt::Unchecked);
  EXPECT_FALSE(ok->isEnabled());
  // Entries are numbered from 0, so this is Office. One of two checked puts the master box in its
  // partial state and makes OK usable again.
  list->findChild<QCheckBox*>("chooseVaultsEntry1")->click();
  EXPECT_EQ(all->checkState(), Qt::PartiallyChecked);
  ok->click();
  ASSERT_TRUE(waitUntil([&] { return chosen->done; }));
  // The value is an optional, so it has to be checked before it is dereferenced below.
  ASSERT_TRUE(chosen->value);
  EXPECT_EQ(*chosen->value, QStringList{"/a/Office.ostrel"});
}

// The vault's items with what differs between two equal imports made equal:
// ids numbered in order of appearance, attachment names replaced by their
// content, the vault's own id hash left out.
json::value comparableItems(Vault& vault) {
  std::map<std::int64_t, std::int64_t> ids;
  // emplace leaves an id that is already known untouched, and the size is read before the
  // insertion. Ids 90, 12, 90 become 1, 2, 1, so a repeated id is still recognizable as the same
  // one.
  const auto renumber = [&ids](const json::value& id) -> json::value {
    if (!id.is_int64()) return id;
    return ids.emplace(id.as_int64(), static_cast<std::int64_t>(ids.size()) + 1).first->second;
  };
  // The lambda receives itself as an argument, as a lambda held in auto cannot name itself. It
  // builds a new value and leaves the vault's data as it is. Keys are copied in their order, so a
  // different order of keys shows up when the results are serialized.
  const auto walk = [&](const auto& self, const json::value& value) -> json::value {
    if (const json::array* list = value.if_array()) {
      json::array out;
      for (const json::value& entry : *list) out.push_back(self(self, entry));
      return out;
    }
    const json::object* object = value.if_object();
    if (object == nullptr) return value;
    json::object out;
    for (const auto& [key, entry] : *object) {
      if (key == "id") {
        out[key] = renumber(entry);
      } else if (key == "_vault_id") {
        continue;
      } else if (key == "files" && entry.is_array()) {
        json::array files;
        for (const json::value& file : entry.as_array()) {
          json::object shown = file.as_object();
          // The stored name is needed to read the attachment and is overwritten just afterwards.
          // Since the content comes from the vault, the vault must still be open when this
          // function is called.
          const SecureBytes content = vault.readVaultFile(std::string(shown.at("name").as_string()));
          shown["name"] = std::string(reinterpret_cast<const char*>(content.data()), content.size());
          files.push_back(std::move(shown));
        }
        out[key] = std::move(files);
      } else {
        out[key] = self(self, entry);
      }
    }
    return out;
  };
  return walk(walk, vault.data.at("items"));
}

TEST_P(ImportExportFlowsTest, EachExportFileImportsAsTheWriterAloneWritesIt) {
  // Reads the file in binary mode, so line ends and byte order marks reach the import unchanged.
  const auto fixture = [](const std::string& name) {
    std::ifstream in(std::string(OSTREL_TEST_DATA_DIR) + "/core/import_export/fixtures/" + name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  const std::string bitwardenJson = fixture("bitwarden_export.json");
  std::vector<std::pair<std::string, std::string>> files;
  for (const auto& entry : fs::directory_iterator(fs::path(OSTREL_TEST_DATA_DIR) / "core/import_export/fixtures")) {
    const std::string name = entry.path().filename().string();
    // A ".data" file is the inner part of a .1pux archive and no import file by itself. It is
    // packed into one further down.
    if (entry.path().extension() != ".data") files.emplace_back(name, fixture(name));
  }
  const auto text = [](const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); };
  // The two attachments use different path layouts, one under "attachments/" and one directly
  // under an item's id with a subfolder.
  files.emplace_back("bitwarden_export.zip",
                     text(testing::zipOf({{"data.json", bitwardenJson},
                                          {"attachments/7d3b9f3e-0002-4f9e-a6b1-b0a600f2a002/scan.png", "PNG"},
                                          {"7d3b9f3e-0004-4f9e-a6b1-b0a600f2a004/sub/code.txt", "1234"}})));
  files.emplace_back("export.1pux", text(testing::zipOf({{"export.attributes", R"({"version":3})"},
                                                         {"export.data", fixture("onepassword_export.data")},
                                                         {"files/k7loginuuid0000000000000a_photo.png", "IMG"}})));
  // A directory is listed in no particular order. Sorting gives each file the same index, and
  // thereby the same vault names, in each run.
  std::sort(files.begin(), files.end());
  // Without a lower bound, an almost empty fixtures folder would let the loop pass while checking
  // next to nothing.
  ASSERT_GE(files.size(), 20u);
  int index = 0;
  for (const auto& [name, content] : files) {
    SCOPED_TRACE(name);
    const fs::path file = writeFile(name, content);
    const DetectResult detected = detectImportFormat(file);
    ASSERT_NE(detected.source, ImportSource::unknown);
    ++index;
    // The writer alone, into a vault of its own.
    auto alone = std::make_unique<Vault>(services->vaultContext());
    alone->create(root() / "alone" / (std::to_string(index) + ".ostrel"), "pw");
    // Parse, drop duplicates and write, called directly and without any dialog. The vault is new
    // and empty, like the one given to the flow, so both sides drop the same items.
    DedupeResult kept = dedupeImportTree(parseImportFile(file, detected), *alone);
    const WriteResult expected = writeImportedTree(*alone, kept.kept, *services->settings().settings());
    // The flow, into an open vault of its own.
    auto target = std::make_unique<Vault>(services->vaultContext());
    target->create(root() / "Vaults" / ("Flow" + std::to_string(index) + ".ostrel"), "pw");
    const std::int64_t targetHash = target->idHash();
    services->controller().openVaultList().openVault(std::move(target));
    picker->answers = {QString::fromStdString(file.string())};
    auto flow = capture(pickFileAndImport(w.rootPage, targetHash));
    click(waitForDialog("confirmationDialog"), "ostrelDialogConfirm");
    QWidget* report = waitForDialog("importReportDialog");
    ASSERT_NE(report, nullptr);
    click(report, "importDialogOk");
    ASSERT_TRUE(waitUntil([&] { return flow->done; }));
    hideOstrelToast();
    Vault& imported = *services->controller().openVaultList().byIdHash(targetHash);
    // Two empty vaults would compare equal, so something must have been written for the comparison
    // to mean anything.
    EXPECT_GT(expected.written, 0);
    EXPECT_EQ(json::serialize(comparableItems(imported)), json::serialize(comparableItems(*alone)));
    // And it is what the flow saved.
    const std::string inMemory = Vault::serializeForSave(imported.data);
    // Reads the vault back from disk. The text taken just before would differ if the flow had
    // changed the vault in memory without saving it.
    imported.reload();
    EXPECT_EQ(Vault::serializeForSave(imported.data), inMemory);
    services->controller().openVaultList().closeVault(targetHash);
    // Closed at the end because the comparison above reads attachments from this vault too.
    alone->close();
  }
}

// As a user would in the window's language, with the templates of that
// language: a sample imported, exported in each format through the menu,
// imported into a vault of its own and imported there once more. The
// second import finds every item already there.
TEST_P(ImportExportFlowsTest, AnExportInEveryFormatIsFoundWhenImportedAgain) {
  services->settings().settings()->locale = GetParam().toStdString();
  const fs::path sample = fs::path(OSTREL_TEST_DATA_DIR) / "core/import_export/fixtures/bitwarden_export.csv";
  // Takes one import through to its end. It expects both the confirmation and the report, so it
  // suits files that bring something new; a file with nothing new shows an alert instead. An
  // assertion that fails in here leaves the lambda, not the test.
  const auto importFile = [&](const fs::path& file, std::int64_t into) {
    picker->answers = {QString::fromStdString(file.string())};
    auto flow = capture(pickFileAndImport(w.rootPage, into));
    click(waitForDialog("confirmationDialog"), "ostrelDialogConfirm");
    click(waitForDialog("importReportDialog"), "importDialogOk");
    ASSERT_TRUE(waitUntil([&] { return flow->done; }));
    hideOstrelToast();
  };
  importFile(sample, hash);
  ASSERT_GT(topLevelCount(), 0u);
  fs::create_directories(root() / "out");
  // Enum values from 0 up to the count, which are also the numbers in the format buttons' names. A
  // format added to the enum and its count is covered without a change here.
  for (int f = 0; f < kVaultExportFormatCount; ++f) {
    const auto format = static_cast<VaultExportFormat>(f);
    SCOPED_TRACE(std::string(vaultExportFormatLabel(format)));
    // The number in the name keeps formats that share an extension from writing over each other's
    // file.
    const fs::path exportFile =
        root() / "out" / ("Work" + std::to_string(f) + "." + std::string(vaultExportFormatExtension(format)));
    picker->answers = {QString::fromStdString(exportFile.string())};
    auto exported = capture(exportVaultFromMenu(w.rootPage, hash));
    QWidget* formats = waitForDialog("exportFormatDialog");
    ASSERT_NE(formats, nullptr);
    qobject_cast<QAbstractButton*>(formats->findChild<QWidget*>(QStringLiteral("exportFormat%1").arg(f)))->click();
    click(waitForDialog("confirmationDialog"), "ostrelDialogConfirm");
    ASSERT_TRUE(waitUntil([&] { return exported->done; }));
    hideOstrelToast();
    ASSERT_TRUE(fs::exists(exportFile));

    // A new vault for each format: in a shared one, the items brought by the first format would
    // already be there when the second is imported.
    auto other = std::make_unique<Vault>(services->vaultContext());
    other->create(root() / "Vaults" / ("Again" + std::to_string(f) + ".ostrel"), "pw");
    const std::int64_t otherHash = other->idHash();
    services->controller().openVaultList().openVault(std::move(other));
    importFile(exportFile, otherHash);
    picker->answers = {QString::fromStdString(exportFile.string())};
    auto again = capture(pickFileAndImport(w.rootPage, otherHash));
    // The alert says that nothing is new. If an item had changed on its way through the export, a
    // confirmation would come up instead and this wait would run out.
    QWidget* told = waitForDialog("alertDialog");
    ASSERT_NE(told, nullptr) << "the second import asked to import again";
    click(told, "ostrelDialogOk");
    ASSERT_TRUE(waitUntil([&] { return again->done; }));
    services->controller().openVaultList().closeVault(otherHash);
  }
}

TEST_P(ImportExportFlowsTest, TheWindowKeepsTurningWhileALargeFileIsWritten) {
  constexpr int kItems = 5000;
  std::string csv = "url,username,password,totp,extra,name,grouping,fav\n";
  for (int i = 0; i < kItems; ++i) {
    const std::string n = std::to_string(i);
    // The remainder spreads the items over Group0, Group1 and Group2. Those three folders are the
    // 3 added to the item count at the end.
    csv += "https://site" + n + ".example,user" + n + ",pw" + n + ",,,Site " + n + ",Group" + std::to_string(i % 3) +
           ",0\n";
  }
  picker->answers = {QString::fromStdString(writeFile("many.csv", csv).string())};
  auto flow = capture(pickFileAndImport(w.rootPage, hash));
  QWidget* confirm = waitForDialog("confirmationDialog");
  ASSERT_NE(confirm, nullptr);
  // Turns of the event loop while the write's progress dialog is up.
  int turns = 0;
  // A timer with an interval of 0 fires whenever the event loop has handled its pending events, so
  // its ticks show whether the window still gets its turn. Ticks outside the progress dialog are
  // not counted.
  QTimer ticking;
  ticking.setInterval(0);
  QObject::connect(&ticking, &QTimer::timeout, [&] {
    if (dialog("importProgressDialog") != nullptr) ++turns;
  });
  // Started before the click, so that the first turns of the write are not missed.
  ticking.start();
  click(confirm, "ostrelDialogConfirm");
  QWidget* report = waitForDialog("importReportDialog");
  const int turnsUntilReport = turns;
  ticking.stop();
  ASSERT_NE(report, nullptr);
  click(report, "importDialogOk");
  ASSERT_TRUE(waitUntil([&] { return flow->done; }));
  EXPECT_EQ(vault().itemsCount(), static_cast<std::size_t>(kItems) + 3);
  // At least one turn between each share of the items moved into the vault.
  EXPECT_GE(turnsUntilReport, kItems / static_cast<int>(kImportItemsPerStep)) << turnsUntilReport;
}

TEST_P(ImportExportFlowsTest, AVaultClosedWhileItemsAreWrittenEndsInImportFailedWithNothingWritten) {
  std::string csv = "url,username,password,totp,extra,name,grouping,fav\n";
  // Enough items for the write to take several turns, so that there is a middle in which to close
  // the vault.
  for (int i = 0; i < 3000; ++i)
    csv += "https://s" + std::to_string(i) + ".example,u,p,,,S" + std::to_string(i) + ",,0\n";
  // Taken from disk before the import, to be compared byte for byte at the end.
  const Bytes fileBefore = utils::readFile(vault().blobPath());
  picker->answers = {QString::fromStdString(writeFile("many.csv", csv).string())};
  auto flow = capture(pickFileAndImport(w.rootPage, hash));
  click(waitForDialog("confirmationDialog"), "ostrelDialogConfirm");
  // Closed from the event loop a few turns after the write's progress dialog came up.
  QTimer closing;
  closing.setInterval(0);
  int turns = 0;
  QObject::connect(&closing, &QTimer::timeout, [&] {
    // The turn is counted only when the progress dialog is up, as the || stops at its left side
    // otherwise. Turns 1 and 2 return, and turn 3 closes the vault.
    if (dialog("importProgressDialog") == nullptr || ++turns < 3) return;
    services->controller().openVaultList().closeVault(hash);
    closing.stop();
  });
  closing.start();
  ASSERT_TRUE(waitUntil([&] { return flow->done; }));
  // The timer stops itself just after closing the vault. If it were still running, the import
  // would have ended for some other reason and the checks below would prove nothing.
  EXPECT_FALSE(closing.isActive());
  EXPECT_EQ(dialog("importReportDialog"), nullptr);
  ASSERT_NE(currentOstrelToast(), nullptr);
  EXPECT_TRUE(
      currentOstrelToast()->message().startsWith(GetParam() == "fr" ? "Échec de l’import\u00a0: " : "Import failed: "));
  EXPECT_EQ(services->controller().openVaultList().byIdHash(hash), nullptr);
  // The path is spelled out because vault() can no longer be used: the lookup above has just shown
  // that the vault is gone from the list.
  EXPECT_EQ(utils::readFile(root() / "Vaults" / "Work.ostrel" / kVaultFileName), fileBefore);
}

// The import run from the App's own main screen, its tree shown behind the
// dialogs.
class ImportOverTheMainScreenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    savedParams = vaultArgon2idWriteParams();
    setVaultArgon2idWriteParams({8, 1, 1});
    services->load();
    auto created = std::make_unique<Vault>(services->vaultContext());
    created->create(fs::path(dir.path().toStdString()) / "Vaults" / "Work.ostrel", "pw");
    // Gives the tree a row before the import, so the test can tell a tree that is at work from one
    // that has not been filled.
    created->addItem(json::object{{"title", "Already here"}});
    hash = created->idHash();
    services->controller().openVaultList().openVault(std::move(created));
    shown.build(*services, {1000, 700}, "fr");
  }
  void TearDown() override {
    hideOstrelToast();
    // The window goes first, so no tree is still showing the vaults when they are closed.
    shown.window.reset();
    services->controller().openVaultList().closeVaults();
    setVaultArgon2idWriteParams(savedParams);
  }
  // Works like the other fixture's helper, but asks the main screen window's own host.
  QWidget* dialog(const char* name) {
    ModalLayer* layer = qobject_cast<ModalLayer*>(shown.host->topEntry(OverlayLayer::Dialogs));
    QWidget* panel = layer ? layer->panel() : nullptr;
    return panel && panel->objectName() == QLatin1String(name) ? panel : nullptr;
  }
  // Records a timeout as a failure and then returns null, so the caller has to assert before using
  // the dialog.
  QWidget* waitForDialog(const char* name) {
    EXPECT_TRUE(waitUntil([&] { return dialog(name) != nullptr; })) << name;
    QCoreApplication::processEvents();
    return dialog(name);
  }
  // Every row title of the Items list, at any depth.
  std::vector<std::string> treeTitles() {
    auto* tree = shown.screen->findChild<ItemsTree*>();
    if (tree == nullptr) return {};
    ItemLineModel* model = tree->itemsList()->lineModel();
    std::vector<std::string> titles;
    // Lists a row before its children, going down through the lambda passed to itself. The
    // invisible root is the empty index it starts from.
    const auto walk = [&](const auto& self, const QModelIndex& parent) -> void {
      for (int i = 0; i < model->rowCount(parent); ++i) {
        const QModelIndex row = model->index(i, 0, parent);
        titles.push_back(model->shownTitle(row).toStdString());
        self(self, row);
      }
    };
    walk(walk, {});
    return titles;
  }

  QTemporaryDir dir;
  std::shared_ptr<QueuedFilePicker> picker = std::make_shared<QueuedFilePicker>();
  testing::TestServices services{withPicker(picker)};
  testing::MainScreenWindow shown;
  Argon2idParams savedParams;
  std::int64_t hash = 0;
};

// The report counts what was placed over a tree that already lists it.
TEST_F(ImportOverTheMainScreenTest, TheTreeListsTheImportedItemsWhenTheReportOpens) {
  const fs::path file = fs::path(dir.path().toStdString()) / "lastpass.csv";
  std::ofstream(file, std::ios::binary) << kLastPassCsv;
  auto has = [](const std::vector<std::string>& titles, const std::string& title) {
    return std::find(titles.begin(), titles.end(), title) != titles.end();
  };
  ASSERT_TRUE(has(treeTitles(), "Already here"));
  EXPECT_FALSE(has(treeTitles(), "Personal"));
  // The tree as it stands the moment the report shows, before any later
  // turn of the event loop can build what is still waiting.
  struct OnShow : QObject {
    // Called at the first show of the report and then cleared, so that a later show cannot replace
    // the snapshot. The filter returns false throughout, which lets each event continue to its
    // receiver.
    std::function<void()> seen;
    bool eventFilter(QObject* watched, QEvent* event) override {
      if (event->type() == QEvent::Show && watched->objectName() == QLatin1String("importReportDialog") && seen) {
        seen();
        seen = nullptr;
      }
      return false;
    }
  } onShow;
  // Stays empty if the report is never shown, which is different from a tree that was found
  // without rows.
  std::optional<std::vector<std::string>> atShow;
  onShow.seen = [&] { atShow = treeTitles(); };
  // Installed on the application, since the report dialog does not exist yet and could not be
  // given a filter of its own.
  qApp->installEventFilter(&onShow);
  picker->answers = {QString::fromStdString(file.string())};
  auto flow = capture(pickFileAndImport(shown.screen, hash));
  QWidget* confirm = waitForDialog("confirmationDialog");
  ASSERT_NE(confirm, nullptr);
  auto* yes = confirm->findChild<QPushButton*>("ostrelDialogConfirm");
  ASSERT_NE(yes, nullptr);
  yes->click();
  QWidget* report = waitForDialog("importReportDialog");
  ASSERT_NE(report, nullptr);
  // The waits are over once the report is there, so the filter is taken off before the snapshot is
  // checked.
  qApp->removeEventFilter(&onShow);
  ASSERT_TRUE(atShow.has_value());
  // Personal and Finance are the top-level folders from the CSV. The older item is checked as
  // well, as rebuilding the tree must not lose it.
  for (const char* title : {"Already here", "Personal", "Finance"}) EXPECT_TRUE(has(*atShow, title)) << title;
  testing::saveScreenshot(shown.window.get(), "import_report_over_the_tree_fr");
  auto* ok = report->findChild<QPushButton*>("importDialogOk");
  ASSERT_NE(ok, nullptr);
  ok->click();
  ASSERT_TRUE(waitUntil([&] { return flow->done; }));
}

// Runs the ImportExportFlowsTest tests once per language. The main screen test is a plain TEST_F
// and runs once, in French.
INSTANTIATE_TEST_SUITE_P(Languages, ImportExportFlowsTest, ::testing::Values(QString("en"), QString("fr")));

}  // namespace
}  // namespace ostrel
