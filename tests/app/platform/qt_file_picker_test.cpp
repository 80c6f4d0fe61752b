/*
 * Drives QtFilePicker with real QFileDialog windows and no user: a test sends a request, finds the
 * dialog among the parent window's children, and ends it by rejecting it, accepting a choice or
 * destroying the window. The callback appends its answers to a vector in the fixture, so a test
 * sees both the value and how often the callback ran. That vector is cleared before a further
 * request in the same test.
 */
#include "platform/linux/qt_file_picker.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QWidget>
#include <memory>

#include "tests/support/qt_wait.h"

namespace ostrel::platform {
namespace {

using ostrel::testing::waitUntil;

struct QtFilePickerTest : ::testing::Test {
  QtFilePickerTest() {
    window->resize(600, 400);
    window->show();
    // QFileDialog accepts an existing file or folder only if it is on disk, so one of each is made
    // for the cases that choose them.
    QFile share(dir.filePath("from a friend.ostrelshare"));
    EXPECT_TRUE(share.open(QIODevice::WriteOnly));
    QDir(dir.path()).mkdir("exports");
  }

  // Opens the request and hands back its dialog; the answers are kept.
  QFileDialog* open(const FilePickerRequest& request) {
    picker.pick(window.get(), request, [this](std::optional<QString> path) { answers.push_back(path); });
    QFileDialog* dialog = nullptr;
    // The predicate stores the dialog as it looks for it, so the pointer stays null if none
    // appeared in time. findChild gives the first match, so an earlier dialog must be gone before
    // the next request.
    EXPECT_TRUE(waitUntil([&] { return (dialog = window->findChild<QFileDialog*>()) && dialog->isVisible(); }));
    return dialog;
  }

  QTemporaryDir dir;
  std::unique_ptr<QWidget> window = std::make_unique<QWidget>();
  QtFilePicker picker;
  std::vector<std::optional<QString>> answers;
};

// A request without a folder starts in Downloads (else home), never in the
// program's working folder.
TEST_F(QtFilePickerTest, ARequestWithoutAFolderStartsInDownloadsOrHome) {
  const QString working = QDir::currentPath();
  QTemporaryDir elsewhere;
  // With the working folder moved to a fresh place, a picker that fell back on it would show a
  // different path from the expected one.
  ASSERT_TRUE(QDir::setCurrent(elsewhere.path()));
  const QString expected = QtFilePicker::defaultDirectory();
  EXPECT_NE(QDir(expected).canonicalPath(), QDir(elsewhere.path()).canonicalPath());
  const QString downloads = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
  // isDir() is false for a Downloads folder that does not exist, and home is then expected.
  EXPECT_EQ(expected, QFileInfo(downloads).isDir() ? downloads : QDir::homePath());
  for (const auto kind :
       {FilePickerRequest::Kind::openFile, FilePickerRequest::Kind::saveFile, FilePickerRequest::Kind::directory}) {
    answers.clear();
    // The third field is the folder, left empty here so that the picker has to choose one.
    QFileDialog* dialog = open({kind, "Pick", QString(), "name.csv", {}});
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(QDir(dialog->directory()).canonicalPath(), QDir(expected).canonicalPath());
    dialog->reject();
    ASSERT_TRUE(waitUntil([&] { return answers.size() == 1; }));
    delete dialog;  // the next request's dialog is the only one
  }
  // The working folder belongs to the whole process, so it is put back for the tests that follow.
  QDir::setCurrent(working);
}

TEST_F(QtFilePickerTest, EachKindOpensItsDialogAndAnswersTheChosenPath) {
  // A request, the entry to choose for it, and the QFileDialog modes it must lead to.
  struct Case {
    FilePickerRequest request;
    QString chosen;  // what the user picks in the folder
    QFileDialog::AcceptMode acceptMode;
    QFileDialog::FileMode fileMode;
  };
  // The save case picks a name that is not on disk yet, since QFileDialog asks before overwriting
  // a file and that question would hold up accept().
  const std::vector<Case> cases = {
      {{FilePickerRequest::Kind::openFile, "Import", dir.path(), {}, {"Share files (*.ostrelshare)"}},
       "from a friend.ostrelshare",
       QFileDialog::AcceptOpen,
       QFileDialog::ExistingFile},
      {{FilePickerRequest::Kind::saveFile, "Export", dir.path(), "vault export.csv", {"CSV (*.csv)"}},
       "vault export.csv",
       QFileDialog::AcceptSave,
       QFileDialog::AnyFile},
      {{FilePickerRequest::Kind::directory, "Backups", dir.path(), {}, {}},
       "exports",
       QFileDialog::AcceptOpen,
       QFileDialog::Directory},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request.title.toStdString());
    answers.clear();
    QFileDialog* dialog = open(c.request);
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->windowTitle(), c.request.title);
    EXPECT_EQ(dialog->acceptMode(), c.acceptMode);
    EXPECT_EQ(dialog->fileMode(), c.fileMode);
    EXPECT_TRUE(dialog->isModal());
    if (!c.request.nameFilters.isEmpty()) {
      EXPECT_EQ(dialog->nameFilters(), c.request.nameFilters);
    }
    if (!c.request.suggestedName.isEmpty()) {
      // value(0) gives an empty string when nothing is selected, so a missing suggestion shows up
      // as a mismatch and not as an access out of range.
      EXPECT_EQ(QFileInfo(dialog->selectedFiles().value(0)).fileName(), c.request.suggestedName);
    }

    dialog->selectFile(dir.filePath(c.chosen));
    // The user's OK: QFileDialog checks the choice there.
    static_cast<QDialog*>(dialog)->accept();
    ASSERT_TRUE(waitUntil([&] { return !answers.empty(); }));
    // The wait above ends with the first answer, so a callback that ran twice is caught by the
    // exact count.
    ASSERT_EQ(answers.size(), 1u);
    ASSERT_TRUE(answers[0].has_value());
    EXPECT_EQ(QFileInfo(*answers[0]).absoluteFilePath(), QFileInfo(dir.filePath(c.chosen)).absoluteFilePath());
    EXPECT_TRUE(waitUntil([&] {
      // Qt can hold back deleteLater() until control returns to an event loop, which a test body
      // does not run, so these events are delivered by hand. The next round needs the old dialog
      // gone, or open() could find it again.
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
      return window->findChild<QFileDialog*>() == nullptr;
    })) << "the dialog goes once answered";
  }
}

TEST_F(QtFilePickerTest, ACancelAndAWindowClosingUnderTheDialogAnswerNoneOnce) {
  QFileDialog* dialog = open({FilePickerRequest::Kind::openFile, "Import", dir.path(), {}, {}});
  ASSERT_NE(dialog, nullptr);
  dialog->reject();
  ASSERT_TRUE(waitUntil([&] { return !answers.empty(); }));
  EXPECT_EQ(answers, (std::vector<std::optional<QString>>{std::nullopt}));

  answers.clear();
  ASSERT_NE(open({FilePickerRequest::Kind::saveFile, "Export", dir.path(), "x.csv", {}}), nullptr);
  // Destroying the window deletes the dialog as its child, with neither accept nor reject called
  // by the test; the request must still get its answer.
  window.reset();
  testing::processPendingEvents();
  // Comparing the whole vector checks both that the answer is nullopt and that it came once.
  EXPECT_EQ(answers, (std::vector<std::optional<QString>>{std::nullopt}));
}

}  // namespace
}  // namespace ostrel::platform
