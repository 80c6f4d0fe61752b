/*
 * Exercises the attachment section of an item against a real vault folder, with a scripted file
 * picker, comparing what the screen shows with the item's entries and the files on disk. The
 * fixture creates a vault with one item, hands the vault to the app's open list and keeps its own
 * wrapper of the item, on which the sections are built. A section reports through three callbacks
 * that the fixture counts or records. Asynchronous actions are started with capture, and the tests
 * pump events until a dialog, a counter or the task's done flag appears before they assert.
 */
#include "app/item/files/item_files_section.h"

#include <gtest/gtest.h>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <filesystem>
#include <fstream>
#include <set>

#include "app/item/files/fileview_screen.h"
#include "app/item/files/item_file_actions.h"
#include "app/ui/navigation/modal_layer.h"
#include "app/ui/widgets/ostrel_text_field.h"
#include "app/ui/widgets/ostrel_toast.h"
#include "core/app_dirs.h"
#include "core/vault/vault.h"
#include "platform/fake/queued_file_picker.h"
#include "tests/support/data_home_sandbox.h"
#include "tests/support/qt_wait.h"
#include "tests/support/screenshot.h"
#include "tests/support/task_capture.h"
#include "tests/support/test_services.h"
#include "tests/support/ui_test_window.h"

namespace ostrel {
namespace {

using platform::QueuedFilePicker;

using testing::capture;
using testing::processPendingEvents;
using testing::waitUntil;

// The picker stays shared with the caller, so a test can fill its answers after the services were
// built with it.
AppServices::Options withPicker(std::shared_ptr<QueuedFilePicker> picker) {
  AppServices::Options options;
  options.filePicker = std::move(picker);
  return options;
}

// GoogleTest builds a new fixture for each test, so the counter and the recorded names start out
// empty.
class ItemFilesSectionTest : public ::testing::Test {
 protected:
  // Keeps a raw pointer before ownership moves to the open vault list, so the pointer is good only
  // while that list holds the vault. The item is fetched by id once the vault is open, replacing
  // the empty placeholder.
  void SetUp() override {
    auto owned = std::make_unique<Vault>(services->vaultContext());
    owned->create(root / "Vaults" / "work.ostrel", "pw");
    vault = owned.get();
    const std::int64_t id = ItemWrapper(vault->addItem({{"title", "Passport"}})).id();
    services->controller().openVaultList().openVault(std::move(owned));
    item = ItemWrapper::owning(*vault->getItem(id));
    services->attachTo(w.window.get());
  }
  // Also runs after a test that has closed the vaults itself, so closing has to work on an empty
  // list.
  void TearDown() override { services->controller().openVaultList().closeVaults(); }

  // The stream is a temporary, closed at the end of its statement, so the file is complete on disk
  // when the path is returned.
  std::filesystem::path writeFile(const std::filesystem::path& path, std::size_t size) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << std::string(size, 'x');
    return path;
  }
  // The root page is the section's parent and owns it, so a test need not delete it. Pending
  // events are run before returning so that rows and buttons are laid out when a test clicks them.
  ItemFilesSection* section(ItemOpenMode mode = ItemOpenMode::edit) {
    auto* made = new ItemFilesSection(
        item, mode, [this] { ++changes; }, [this](const std::string& n) { deleted.push_back(n); },
        [this](const std::string& n) { viewed.push_back(n); }, w.rootPage);
    made->setGeometry(20, 20, 560, 360);
    made->show();
    processPendingEvents();
    return made;
  }
  // Gives null both when no dialog is open and when the dialog has no such child, which lets
  // waitUntil poll it.
  template <class T = QPushButton>
  T* inDialog(const char* name) {
    QWidget* top = w.topDialog();
    return top ? top->findChild<T*>(name) : nullptr;
  }
  std::vector<std::string> fileNames() const {
    std::vector<std::string> names;
    for (const VaultFileWrapper& file : item.filesWrappers()) names.push_back(file.name());
    return names;
  }
  // Directory iteration has no fixed order; a set makes two snapshots comparable.
  std::set<std::string> folderNames() const {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(vault->path()))
      names.insert(entry.path().filename().string());
    return names;
  }

  testing::DataHomeSandbox sandbox{"item-files"};
  // Declared after the sandbox, because members initialise in this order and the support root is
  // read right here.
  std::filesystem::path root = std::filesystem::path(AppDataPaths::supportRoot()).parent_path() / "files-test";
  // Has to precede services, whose initialiser copies this pointer.
  std::shared_ptr<QueuedFilePicker> picker = std::make_shared<QueuedFilePicker>();
  testing::TestServices services{withPicker(picker)};
  testing::UiTestWindow w{{600, 420}};
  Vault* vault = nullptr;
  ItemWrapper item = ItemWrapper::owning(json::object{});
  int changes = 0;
  std::vector<std::string> deleted;
  std::vector<std::string> viewed;
};

TEST_F(ItemFilesSectionTest, AttachesUpToTheLimitAndRefusesOneByteMoreWithTheAlert) {
  const std::filesystem::path outside = root / "picked";
  // The answers are used in order: the button click takes the first file and the later attachFile
  // call the second. The limit is inclusive: 512000 bytes (500 × 1024) is accepted and 512001 is
  // refused.
  picker->answers = {QString::fromStdString(writeFile(outside / "Report.final.PDF", 512000).string()),
                     QString::fromStdString(writeFile(outside / "big.png", 512001).string())};
  const std::set<std::string> before = folderNames();
  auto* files = section();
  files->attachButton()->click();
  ASSERT_TRUE(waitUntil([&] { return changes == 1; }));
  ASSERT_EQ(item.filesWrappers().size(), 1u);
  const VaultFileWrapper added = item.filesWrappers().front();
  // The title ends at the first dot while the type is the part after the last one in lower case,
  // so "Report.final.PDF" gives "Report" and "pdf". The type also becomes a tag of the item.
  EXPECT_EQ(added.title(), "Report");
  EXPECT_EQ(added.type(), "pdf");
  EXPECT_EQ(item.tagTexts(), (std::vector<std::string>{"pdf"}));
  EXPECT_EQ(item.newFiles(), (std::vector<std::string>{added.name()}));
  EXPECT_EQ(vault->readVaultFile(added.name()).size(), 512000u);
  // Chosen outside the cache: left where it was.
  EXPECT_TRUE(std::filesystem::exists(outside / "Report.final.PDF"));

  // The alert has to be answered before the task is waited for, so the first wait is for the
  // dialog and the done flag is checked only after OK.
  auto refused = capture(files->attachFile());
  ASSERT_TRUE(waitUntil([&] { return inDialog<QLabel>("ostrelDialogBody") != nullptr; }));
  EXPECT_EQ(inDialog<QLabel>("ostrelDialogBody")->text(), "File size must be less than 500 KB");
  testing::saveScreenshot(w.window.get(), "item_files_too_large_en");
  QTest::mouseClick(inDialog("ostrelDialogOk"), Qt::LeftButton);
  ASSERT_TRUE(waitUntil([&] { return refused->done; }));
  EXPECT_EQ(item.filesWrappers().size(), 1u);
  // Still 1 from the first file: a refusal does not call the change callback.
  EXPECT_EQ(changes, 1);
  std::set<std::string> expected = before;
  expected.insert(item.filesWrappers().front().name());
  EXPECT_EQ(folderNames(), expected);  // the refused file was never sealed

  // Discarding the edit takes the new file off the vault folder again.
  item.abort(services->controller().openVaults());
  EXPECT_TRUE(item.filesWrappers().empty());
  EXPECT_EQ(folderNames(), before);
}

TEST_F(ItemFilesSectionTest, ThePickersCachedCopyGoesWhateverHappensAndCancelDoesNothing) {
  // A picked file under the app's cache folder is removed after the attempt, unlike the file
  // picked from outside it in the test above.
  const std::filesystem::path cache = appDirectories().cacheDir;
  const auto small = writeFile(cache / "picked" / "NOTES", 10);
  const auto large = writeFile(cache / "picked" / "huge.bin", 600000);
  // Three calls, three answers: nullopt is a cancelled picker, then 10 bytes that fit, then 600000
  // that exceed the limit.
  picker->answers = {std::nullopt, QString::fromStdString(small.string()), QString::fromStdString(large.string())};
  auto* files = section();
  auto cancelled = capture(files->attachFile());
  ASSERT_TRUE(waitUntil([&] { return cancelled->done; }));
  EXPECT_EQ(changes, 0);

  auto attached = capture(files->attachFile());
  ASSERT_TRUE(waitUntil([&] { return attached->done; }));
  ASSERT_EQ(item.filesWrappers().size(), 1u);
  // Without a dot the whole name serves for both parts: "NOTES" is the title and, in lower case,
  // the type.
  EXPECT_EQ(item.filesWrappers().front().title(), "NOTES");
  EXPECT_EQ(item.filesWrappers().front().type(), "notes");
  EXPECT_FALSE(std::filesystem::exists(small));

  auto refused = capture(files->attachFile());
  ASSERT_TRUE(waitUntil([&] { return inDialog("ostrelDialogOk") != nullptr; }));
  // Checked with the alert still open: the cached copy is gone before the user answers.
  EXPECT_FALSE(std::filesystem::exists(large));
  QTest::mouseClick(inDialog("ostrelDialogOk"), Qt::LeftButton);
  ASSERT_TRUE(waitUntil([&] { return refused->done; }));
}

TEST_F(ItemFilesSectionTest, AFailedAttachShowsAToastAndStillRebuilds) {
  // This path is never written, so reading it fails after the picker has returned normally.
  picker->answers = {QString::fromStdString((root / "gone.txt").string())};
  auto* files = section();
  auto missing = capture(files->attachFile());
  ASSERT_TRUE(waitUntil([&] { return missing->done; }));
  ASSERT_NE(currentOstrelToast(), nullptr);
  EXPECT_EQ(currentOstrelToast()->message(), "Could not attach the file");
  // A failed attach does call the change callback, whereas a cancelled or refused one does not.
  EXPECT_EQ(changes, 1);
  EXPECT_TRUE(item.filesWrappers().empty());
  hideOstrelToast();

  // The item's vault closed meanwhile.
  picker->answers = {QString::fromStdString(writeFile(root / "a.txt", 5).string())};
  // The fixture's vault pointer must not be used from here on; the checks below read only the item
  // and the counter.
  services->controller().openVaultList().closeVaults();
  auto closed = capture(files->attachFile());
  ASSERT_TRUE(waitUntil([&] { return closed->done; }));
  EXPECT_EQ(changes, 2);
  EXPECT_TRUE(item.filesWrappers().empty());
  hideOstrelToast();
}

TEST_F(ItemFilesSectionTest, DeleteAsksByTitleAndRemovesOnlyThatEntry) {
  // Both entries carry the same title, so only the name can tell them apart. The test puts no
  // files with these names into the vault.
  item.addFileFromExternalVault("AAAAAAAAAAAAAAAAAAAAAA", "Scan", "pdf");
  item.addFileFromExternalVault("BBBBBBBBBBBBBBBBBBBBBB", "Scan", "pdf");
  auto* files = section();
  // The button only passes the name to the callback. Asking and removing are the work of
  // confirmDeleteItemFile, which is why both entries are still there after the cancel below.
  files->row("BBBBBBBBBBBBBBBBBBBBBB")->modifyMode()->deleteButton()->click();
  EXPECT_EQ(deleted, (std::vector<std::string>{"BBBBBBBBBBBBBBBBBBBBBB"}));

  auto no = capture(confirmDeleteItemFile(files, item, "BBBBBBBBBBBBBBBBBBBBBB"));
  ASSERT_TRUE(waitUntil([&] { return inDialog("ostrelDialogCancel") != nullptr; }));
  EXPECT_EQ(inDialog<QLabel>("ostrelDialogBody")->text(), "It will be deleted permanently!");
  QTest::mouseClick(inDialog("ostrelDialogCancel"), Qt::LeftButton);
  ASSERT_TRUE(waitUntil([&] { return no->done; }));
  EXPECT_EQ(no->value, false);
  EXPECT_EQ(fileNames().size(), 2u);

  auto yes = capture(confirmDeleteItemFile(files, item, "BBBBBBBBBBBBBBBBBBBBBB"));
  ASSERT_TRUE(waitUntil([&] { return inDialog("ostrelDialogConfirm") != nullptr; }));
  testing::saveScreenshot(w.window.get(), "item_files_delete_confirm_en");
  QTest::mouseClick(inDialog("ostrelDialogConfirm"), Qt::LeftButton);
  ASSERT_TRUE(waitUntil([&] { return yes->done; }));
  EXPECT_EQ(yes->value, true);
  EXPECT_EQ(fileNames(), (std::vector<std::string>{"AAAAAAAAAAAAAAAAAAAAAA"}));
  // Confirming removes the entry from the item and queues its name in filesToDelete.
  ASSERT_EQ(item.filesToDelete().size(), 1u);
  EXPECT_EQ(item.filesToDelete().front().as_string(), "BBBBBBBBBBBBBBBBBBBBBB");
}

TEST_F(ItemFilesSectionTest, DeletingAnEntryWithAPathForANameQueuesNoFileAndTheItemStillSaves) {
  // A sealed file one folder up, and an entry that names it by a path.
  const std::optional<std::string> real = vault->addFileBytes(asBytes("kept"));
  ASSERT_TRUE(real);
  // Puts a real file where the path would lead: from the vault folder, "../" plus the name
  // resolves to this copy, so following the entry would hit something that exists.
  std::filesystem::copy_file(vault->path() / *real, vault->path().parent_path() / *real);
  const std::string climbing = "../" + *real;
  item.addFileFromExternalVault(climbing, "Climbing", "txt");
  auto* files = section();
  auto yes = capture(confirmDeleteItemFile(files, item, climbing));
  ASSERT_TRUE(waitUntil([&] { return inDialog("ostrelDialogConfirm") != nullptr; }));
  QTest::mouseClick(inDialog("ostrelDialogConfirm"), Qt::LeftButton);
  ASSERT_TRUE(waitUntil([&] { return yes->done; }));
  EXPECT_EQ(yes->value, true);
  EXPECT_TRUE(item.filesWrappers().empty());
  // The entry itself goes, but its name is not queued, so saving the item leaves the copy above
  // the vault folder alone.
  EXPECT_TRUE(item.filesToDelete().empty());
  EXPECT_TRUE(vault->updateItem(item.object(), std::nullopt));
  EXPECT_TRUE(std::filesystem::exists(vault->path().parent_path() / *real));
}

TEST_F(ItemFilesSectionTest, OpeningAnAttachmentStartsTheViewerThereWithTheExtendedTrail) {
  item.addFileFromExternalVault("AAAAAAAAAAAAAAAAAAAAAA", "Scan", "pdf");
  // The blank title is deliberate input: the viewer's heading below falls back to "file".
  item.addFileFromExternalVault("BBBBBBBBBBBBBBBBBBBBBB", "  ", "png");
  auto* files = section(ItemOpenMode::view);
  QTest::mouseClick(files->row("BBBBBBBBBBBBBBBBBBBBBB")->viewMode(), Qt::LeftButton);
  EXPECT_EQ(viewed, (std::vector<std::string>{"BBBBBBBBBBBBBBBBBBBBBB"}));

  auto opened =
      capture(openItemFileViewer(files, item, "BBBBBBBBBBBBBBBBBBBBBB", ScreenNavTrail({"Items", "Passport"})));
  // Depth 2 is the root page with the viewer on top.
  ASSERT_TRUE(waitUntil([&] { return w.navigator->depth() == 2; }));
  auto* viewer = qobject_cast<FileviewScreen*>(w.navigator->topPage());
  ASSERT_NE(viewer, nullptr);
  // The index counts from zero, so the second entry is 1, while the viewer still holds both files.
  EXPECT_EQ(viewer->currentIndex(), 1);
  EXPECT_EQ(viewer->count(), 2);
  EXPECT_EQ(viewer->heading()->text(), "file");
  viewer->close();
  ASSERT_TRUE(waitUntil([&] { return opened->done; }));

  // An unknown name opens nothing.
  auto unknown = capture(openItemFileViewer(files, item, "CCCCCCCCCCCCCCCCCCCCCC", {}));
  // The task ends by itself without pushing a page, so the depth stays at 1.
  ASSERT_TRUE(waitUntil([&] { return unknown->done; }));
  EXPECT_EQ(w.navigator->depth(), 1);
}

TEST_F(ItemFilesSectionTest, Screenshots) {
  item.addFileFromExternalVault("AAAAAAAAAAAAAAAAAAAAAA", "Boarding pass", "pdf");
  item.addFileFromExternalVault("BBBBBBBBBBBBBBBBBBBBBB", "Passport scan with a rather long name to cut", "jpeg");
  for (const QString language : {"en", "fr"}) {
    // Installed before the sections are built, so both modes are made under this language.
    AppLocalizations::install(w.window.get(), language);
    for (ItemOpenMode mode : {ItemOpenMode::view, ItemOpenMode::edit}) {
      auto* files = section(mode);
      files->resize(560, files->sizeHint().height());
      processPendingEvents();
      testing::saveScreenshot(w.window.get(),
                              QString("item_files_%1_%2").arg(mode == ItemOpenMode::view ? "view" : "edit", language));
      // Sections share one parent and position; left alive, this one would still be on the page in
      // the next picture.
      delete files;
    }
  }
}

}  // namespace
}  // namespace ostrel
