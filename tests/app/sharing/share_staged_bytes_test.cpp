/*
 * Follows shared bytes from a staged file to a share sheet and out again. The first fixture puts a
 * recording sheet into the services and checks what shareStagedBytes hands over and that its files
 * are removed after success, failure or a closed page. The second drives the real
 * SaveCopyShareSheet by clicking its buttons, with file picker answers queued beforehand, and
 * checks the saved copy, the clipboard and the layout. Both kinds of share are asynchronous: a
 * test starts one, waits on a flag or a visible button, and only then looks at the result.
 */
#include "app/sharing/share_staged_bytes.h"

#include <gtest/gtest.h>
#include <algorithm>

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>

#include "app/sharing/share_sheet.h"
#include "core/crypto/encryption.h"
#include "platform/fake/queued_file_picker.h"
#include "tests/support/data_home_sandbox.h"
#include "tests/support/qt_wait.h"
#include "tests/support/recording_share_sheet.h"
#include "tests/support/screenshot.h"
#include "tests/support/task_capture.h"
#include "tests/support/test_services.h"
#include "tests/support/ui_test_window.h"

namespace ostrel {
namespace {

using testing::capture;
using testing::waitUntil;

bool stagingIsEmpty() {
  // is_empty throws when the path does not exist, so a true result also says that the staging
  // directory itself is there, with nothing in it.
  const std::filesystem::path staging = privateStagingDirectory();
  return std::filesystem::is_empty(staging);
}

class ShareStagedBytesTest : public ::testing::Test {
 protected:
  // Declared first so that it is in place before the services are built and is torn down last.
  testing::DataHomeSandbox sandbox{"share-staged"};
  // Must come before the services, whose initializer copies this pointer. The test and the
  // services then share one recorder.
  std::shared_ptr<testing::RecordingShareSheet> sheet = std::make_shared<testing::RecordingShareSheet>();
  // A lambda called on the spot, so that one option can be set inside a member initializer.
  testing::TestServices services{[this] {
    AppServices::Options options;
    options.shareSheet = sheet;
    return options;
  }()};
  testing::UiTestWindow window;
};

TEST_F(ShareStagedBytesTest, StagesUnderASafeNameAndLeavesNothingBehind) {
  struct Case {
    QString given, staged;
  };
  // "docs/a:b?.txt" loses its folder, and ':' and '?' each become '_', giving "a_b_.txt". "
  // ..hidden" loses the leading space and dots. "..." has nothing left after that, so the name
  // falls back to "file".
  for (const Case& c : {Case{"docs/a:b?.txt", "a_b_.txt"}, Case{" ..hidden", "hidden"}, Case{"...", "file"}}) {
    sheet->shares.clear();
    auto done = capture(shareStagedBytes(window.rootPage, SecureBytes::fromText("sealed"), c.given, "Subject",
                                         {"application/vnd.ostrel.vault.share", "Open it in Ostrel"}));
    ASSERT_TRUE(waitUntil([&] { return done->done; }));
    ASSERT_EQ(sheet->shares.size(), 1u);
    const auto& shared = sheet->shares.front();
    EXPECT_EQ(QFileInfo(shared.request.filePath).fileName(), c.staged);
    // Existence and contents come from the recorder, which noted them during the hand-off; by now
    // the staged file has been removed.
    EXPECT_TRUE(shared.fileExisted);
    EXPECT_EQ(shared.fileBytes, QByteArray("sealed"));
    EXPECT_EQ(QFileInfo(shared.request.filePath).permissions() & 0x0077, 0) << "owner only";
    EXPECT_EQ(shared.request.mimeType, "application/vnd.ostrel.vault.share");
    EXPECT_EQ(shared.request.subject, "Subject");
    EXPECT_EQ(shared.request.text, "Open it in Ostrel");
    EXPECT_FALSE(QFileInfo::exists(shared.request.filePath));
    EXPECT_FALSE(QFileInfo::exists(QFileInfo(shared.request.filePath).absolutePath())) << "the hand-off folder goes";
  }
  EXPECT_TRUE(stagingIsEmpty());
}

TEST_F(ShareStagedBytesTest, AFailingSheetReachesTheCallerAfterTheCleanUp) {
  sheet->failWith = "sheet broke";
  std::string caught;
  bool finished = false;
  // The lambda captures nothing and takes pointers as parameters. A coroutine copies its
  // parameters into its own frame, but captures would stay in this temporary lambda object and
  // dangle after the first suspension.
  [](QWidget* context, std::string* out, bool* end) -> QCoro::Task<> {
    try {
      co_await shareStagedBytes(context, SecureBytes::fromText("x"), "f.ostrelshare", "");
    } catch (const Error& error) {
      *out = error.what();
    }
    *end = true;
  }(window.rootPage, &caught, &finished);
  // The returned task is not kept, so this flag is how the test learns that the coroutine has
  // ended, whether or not it caught an error.
  ASSERT_TRUE(waitUntil([&] { return finished; }));
  EXPECT_EQ(caught, "sheet broke");
  // The sheet was reached before it failed, so there was a staged file to clean up.
  ASSERT_EQ(sheet->shares.size(), 1u);
  EXPECT_FALSE(QFileInfo::exists(sheet->shares.front().request.filePath));
  EXPECT_TRUE(stagingIsEmpty());
}

TEST_F(ShareStagedBytesTest, TwoHandOffsAtOnceUseFoldersOfTheirOwn) {
  auto first = capture(shareStagedBytes(window.rootPage, SecureBytes::fromText("1"), "same.txt", ""));
  // Started before the first has been waited for and with the same file name, so only separate
  // folders can keep the two paths apart.
  auto second = capture(shareStagedBytes(window.rootPage, SecureBytes::fromText("2"), "same.txt", ""));
  ASSERT_TRUE(waitUntil([&] { return first->done && second->done; }));
  ASSERT_EQ(sheet->shares.size(), 2u);
  EXPECT_NE(sheet->shares[0].request.filePath, sheet->shares[1].request.filePath);
  // The two workers may finish in either order.
  QByteArrayList contents{sheet->shares[0].fileBytes, sheet->shares[1].fileBytes};
  std::sort(contents.begin(), contents.end());
  EXPECT_EQ(contents, (QByteArrayList{"1", "2"}));
}

// The file is written on a worker: a page closed meanwhile gets no sheet, and
// what was staged for it still goes.
TEST_F(ShareStagedBytesTest, APageClosedWhileTheFileIsWrittenGetsNoSheet) {
  auto* page = new QWidget(window.rootPage);
  auto done = capture(shareStagedBytes(page, SecureBytes::fromText("sealed"), "f.ostrelshare", ""));
  // No events are processed between the call and this delete, so the page is gone before the work
  // can come back to this thread to show a sheet.
  delete page;
  // The task still has to finish; a caller awaiting it must not hang because the page went away.
  ASSERT_TRUE(waitUntil([&] { return done->done; }));
  EXPECT_TRUE(sheet->shares.empty());
  EXPECT_TRUE(stagingIsEmpty());
}

// The dialog that stands in for a share sheet.
class SaveCopyShareSheetTest : public ::testing::TestWithParam<QString> {
 protected:
  testing::DataHomeSandbox sandbox{"share-sheet"};
  std::shared_ptr<platform::QueuedFilePicker> picker = std::make_shared<platform::QueuedFilePicker>();
  testing::TestServices services{[this] {
    AppServices::Options options;
    options.filePicker = picker;
    return options;
  }()};
  // The test parameter is the window's language, so each test below runs once per language.
  testing::UiTestWindow window{{800, 600}, GetParam()};
  QTemporaryDir out;
};

TEST_P(SaveCopyShareSheetTest, SavesACopyWhereTheUserChoosesAndOffersTheFolder) {
  QTemporaryDir staged;
  const QString source = staged.filePath("shared_item.ostrelshare");
  {
    // The inner scope closes the file, and so flushes it, before the sheet reads it.
    QFile file(source);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("{\"ostrelShare\": 2}");
  }
  const QString target = out.filePath("copy.ostrelshare");
  // Queued before the click, because the picker takes its answer from this list instead of asking
  // anyone.
  picker->answers.push_back(target);
  SaveCopyShareSheet sheet;
  auto done = capture(sheet.share(window.rootPage, {source, "application/vnd.ostrel.vault.share", "Mail",
                                                    "Open this file in Ostrel on the device you chose."}));
  QPushButton* save = nullptr;
  ASSERT_TRUE(waitUntil([&] { return (save = window.window->findChild<QPushButton*>("shareSaveCopy")) != nullptr; }));
  save->click();
  auto* reveal = window.window->findChild<QPushButton*>("shareShowInFileManager");
  // The button exists from the start but hidden. Its appearance marks the end of the save, after
  // which the target can be read.
  ASSERT_TRUE(waitUntil([&] { return reveal->isVisible(); }));
  ASSERT_EQ(picker->requests.size(), 1u);
  EXPECT_EQ(picker->requests[0].suggestedName, "shared_item.ostrelshare");
  EXPECT_EQ(picker->requests[0].kind, platform::FilePickerRequest::Kind::saveFile);
  QFile copy(target);
  ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
  EXPECT_EQ(copy.readAll(), "{\"ostrelShare\": 2}");
  // In Qt's permission flags the low two hex digits belong to the group and to others. Owner read
  // and write, 0x6600, gives 0 here; a file readable by everyone, 0x6644, would give 0x0044 and
  // fail.
  EXPECT_EQ(copy.permissions() & 0x0077, 0);
  EXPECT_TRUE(testing::saveScreenshot(window.window.get(), "share_sheet_saved_" + GetParam()));
  window.window->findChild<QPushButton*>("shareClose")->click();
  EXPECT_TRUE(waitUntil([&] { return done->done; }));
}

TEST_P(SaveCopyShareSheetTest, ATextAloneIsCopied) {
  SaveCopyShareSheet sheet;
  // No file path, type or subject: with text alone the sheet offers a copy button instead of a
  // save button.
  auto done = capture(sheet.share(window.rootPage, {{}, {}, {}, "Mail\nUser: ana"}));
  QPushButton* copy = nullptr;
  ASSERT_TRUE(waitUntil([&] { return (copy = window.window->findChild<QPushButton*>("shareCopy")) != nullptr; }));
  EXPECT_TRUE(testing::saveScreenshot(window.window.get(), "share_sheet_text_" + GetParam()));
  copy->click();
  // Copying ends the share by itself, while the file tests have to click the close button after
  // saving.
  ASSERT_TRUE(waitUntil([&] { return done->done; }));
  EXPECT_EQ(QApplication::clipboard()->text(), "Mail\nUser: ana");
}

// With the long instructions the sheet takes its full width and the window's
// height before it scrolls: the text and "Show in file manager" stay whole.
TEST_P(SaveCopyShareSheetTest, LongInstructionsAndTheFolderButtonFitWithoutScrolling) {
  // Enlarged before the sheet opens, so that a scroll bar cannot be blamed on a lack of room.
  window.window->resize(1100, 760);
  QTemporaryDir staged;
  const QString source = staged.filePath("shared_item.ostrelshare");
  {
    // Left empty, since this test measures the layout and not the copy; the source only has to
    // exist.
    QFile file(source);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  }
  picker->answers.push_back(out.filePath("copy.ostrelshare"));
  SaveCopyShareSheet sheet;
  // The real text in the window's language, because its length decides how much room the sheet
  // needs.
  const QString instructions = appTextsOrEnglish(window.rootPage).secureSharePasswordInstructions();
  auto done =
      capture(sheet.share(window.rootPage, {source, "application/vnd.ostrel.vault.share", "Mail", instructions}));
  QPushButton* save = nullptr;
  ASSERT_TRUE(waitUntil([&] { return (save = window.window->findChild<QPushButton*>("shareSaveCopy")) != nullptr; }));
  save->click();
  auto* reveal = window.window->findChild<QPushButton*>("shareShowInFileManager");
  ASSERT_TRUE(waitUntil([&] { return reveal->isVisible(); }));
  // Layout changes after the button appears are applied through events; sizes read earlier could
  // be stale.
  testing::processPendingEvents();
  QWidget* dialog = window.window->findChild<QWidget*>("shareSheet");
  ASSERT_NE(dialog, nullptr);
  EXPECT_GE(dialog->width(), 470) << "the sheet stays at its minimum width";
  // A scroll bar whose maximum is 0 has nowhere to go: the content fits its viewport.
  for (QScrollArea* scroll : dialog->findChildren<QScrollArea*>())
    EXPECT_EQ(scroll->verticalScrollBar()->maximum(), 0) << "the sheet scrolls while the window has room";
  // A widget's position is relative to its parent, so the button is mapped into the dialog's
  // coordinates before the two rectangles are compared.
  const QRect shown(reveal->mapTo(dialog, QPoint()), reveal->size());
  EXPECT_TRUE(dialog->rect().contains(shown)) << "Show in file manager is cut";
  EXPECT_TRUE(testing::saveScreenshot(window.window.get(), "share_sheet_long_" + GetParam()));
  window.window->findChild<QPushButton*>("shareClose")->click();
  EXPECT_TRUE(waitUntil([&] { return done->done; }));
}

// "Saved to …" names a folder deep in the user's files: the sheet grows to
// show it whole, wrapped at its slashes when one line cannot hold it, in a
// wide and a narrow window; the folder button below it stays whole too.
TEST_P(SaveCopyShareSheetTest, ALongSavedToPathShowsWholeAndTheSheetGrows) {
  QTemporaryDir staged;
  const QString source = staged.filePath("shared_item.ostrelshare");
  {
    QFile file(source);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  }
  const QString folder =
      out.filePath("Documents partagés/2026-12-24_exported-credentials-for-the-family-laptop/backups");
  // The picker's answer is just a path, so the folder has to be created here for the copy to land
  // in it.
  ASSERT_TRUE(QDir().mkpath(folder));
  // Both rounds save to the same target, so the second one also meets a file that already exists.
  for (const QSize size : {QSize(1100, 760), QSize(560, 760)}) {
    SCOPED_TRACE(size.width());
    window.window->resize(size);
    picker->answers.push_back(folder + "/shared_item_exported_from_the_family_vault_on_christmas_eve.ostrelshare");
    SaveCopyShareSheet sheet;
    auto done = capture(sheet.share(window.rootPage, {source, "application/vnd.ostrel.vault.share", "Mail",
                                                      "Open this file in Ostrel on the device you chose."}));
    QPushButton* save = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (save = window.window->findChild<QPushButton*>("shareSaveCopy")) != nullptr; }));
    QWidget* dialog = window.window->findChild<QWidget*>("shareSheet");
    // Taken before the save, while the saved-to line is not yet shown, as the base for the growth
    // check.
    const int heightBefore = dialog->height();
    save->click();
    auto* savedTo = window.window->findChild<QLabel*>("shareSavedTo");
    auto* reveal = window.window->findChild<QPushButton*>("shareShowInFileManager");
    ASSERT_TRUE(waitUntil([&] { return reveal->isVisible(); }));
    testing::processPendingEvents();
    EXPECT_GT(dialog->height(), heightBefore) << "the sheet did not grow";
    const QRect text(savedTo->mapTo(dialog, QPoint()), savedTo->size());
    EXPECT_TRUE(dialog->rect().contains(text)) << "the saved-to line leaves the sheet";
    // heightForWidth is the height the wrapped text needs at the label's present width; a smaller
    // label would lose its last lines.
    EXPECT_GE(savedTo->height(), savedTo->heightForWidth(savedTo->width())) << "the saved-to line is cut";
    // The label's text may hold zero-width spaces, which allow a line break without showing. They
    // are removed from a copy of the text before the comparison, so the label itself is unchanged.
    EXPECT_TRUE(savedTo->text()
                    .remove(QChar(0x200B))
                    .endsWith("backups/shared_item_exported_from_the_family_vault_on_christmas_eve.ostrelshare"))
        << "the whole path is named";
    for (QScrollArea* scroll : dialog->findChildren<QScrollArea*>()) {
      EXPECT_EQ(scroll->verticalScrollBar()->maximum(), 0) << "the sheet scrolls while the window has room";
      // Wrapping helps only if each unbroken piece fits; one that is too wide would give this bar
      // a range above 0.
      EXPECT_EQ(scroll->horizontalScrollBar()->maximum(), 0) << "a word of the path is wider than the sheet";
    }
    const QRect shown(reveal->mapTo(dialog, QPoint()), reveal->size());
    EXPECT_TRUE(dialog->rect().contains(shown)) << "Show in file manager is cut";
    // Language and width are both in the name, as in "share_sheet_saved_long_en_1100", so the runs
    // do not overwrite each other's pictures.
    EXPECT_TRUE(testing::saveScreenshot(window.window.get(),
                                        QString("share_sheet_saved_long_%1_%2").arg(GetParam()).arg(size.width())));
    window.window->findChild<QPushButton*>("shareClose")->click();
    EXPECT_TRUE(waitUntil([&] { return done->done; }));
    // Lets the closed sheet's widgets go before the next round looks up the same object names.
    testing::processPendingEvents();
  }
}

INSTANTIATE_TEST_SUITE_P(Languages, SaveCopyShareSheetTest, ::testing::Values("en", "fr"));

}  // namespace
}  // namespace ostrel
