/*
 * Checks the rows that show an item's attachments and the section that holds them. The rows edit
 * the fixture's item in place, so titles are read back from its JSON, while counters and name
 * lists record the callbacks. The mode decides which kind of row is built and whether the section
 * and its attach button appear. A recurring theme is the gap between the stored title, which may
 * be blank or missing, and the "file" shown in its place.
 */
#include <gtest/gtest.h>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTextDocument>
#include <QToolButton>

#include "app/item/files/file_widget.h"
#include "app/item/files/item_files_section.h"
#include "app/ui/widgets/ostrel_text_field.h"
#include "core/utils/json_access.h"
#include "tests/support/qt_wait.h"
#include "tests/support/test_services.h"
#include "tests/support/ui_test_window.h"

namespace ostrel {
namespace {

using testing::processPendingEvents;

// The id and title are fixed, because the rows under test depend only on the files array.
json::object itemWithFiles(json::array files) {
  json::object item{{"id", 7}, {"title", "Passport"}};
  item["files"] = std::move(files);
  return item;
}

json::object entry(std::string_view name, std::string_view title, std::string_view type) {
  return {{"name", name}, {"title", title}, {"type", type}};
}

class FileRowsTest : public ::testing::Test {
 protected:
  // Returns "<absent>" when the key is missing, which keeps that case apart from an empty title.
  // The name must belong to a file of the item, as the lookup result is used unchecked.
  std::string storedTitle(std::string_view name) const {
    const json::value* title = item.getFile(name)->object().if_contains("title");
    return title ? std::string(title->as_string()) : "<absent>";
  }

  testing::TestServices services;
  testing::UiTestWindow w{{600, 400}};
  // Three title states: real text, blanks only, and no title key at all.
  ItemWrapper item = ItemWrapper::owning(itemWithFiles({entry("AAAAAAAAAAAAAAAAAAAAAA", "Scan", "pdf"),
                                                        entry("BBBBBBBBBBBBBBBBBBBBBB", "  ", "png"),
                                                        {{"name", "CCCCCCCCCCCCCCCCCCCCCC"}, {"type", "jpg"}}}));
  int changes = 0;
  std::vector<std::string> deleted;
  std::vector<std::string> viewed;
};

TEST_F(FileRowsTest, TheEditRowShowsTheTitleAndStoresOnlyRealChanges) {
  struct Case {
    std::string name;
    QString shown;
    std::string stored;
  };
  // A blank or missing title shows "file" and, left alone, stays as stored.
  for (const Case& c : {Case{"AAAAAAAAAAAAAAAAAAAAAA", "Scan", "Scan"}, Case{"BBBBBBBBBBBBBBBBBBBBBB", "file", "  "},
                        Case{"CCCCCCCCCCCCCCCCCCCCCC", "file", "<absent>"}}) {
    SCOPED_TRACE(c.name);
    // The row gets the stored name as its key and a callback that only counts, so a write to the
    // item and a report of it can be checked separately.
    auto* row = new FileModifyMode(
        item, c.name, {}, [this] { ++changes; }, w.rootPage);
    row->show();
    processPendingEvents();
    EXPECT_EQ(row->titleField()->text(), c.shown);
    // Moving the cursor over the same text is no change.
    row->titleField()->edit()->setCursorPosition(0);
    // Together with the line above, this moves the cursor to the start and back to the end, so the
    // row's cursor handling runs without any change of text.
    row->titleField()->edit()->end(false);
    // The counter is not reset between cases, so zero here also covers the rows before this one.
    EXPECT_EQ(changes, 0);
    EXPECT_EQ(storedTitle(c.name), c.stored);
    delete row;
  }
}

TEST_F(FileRowsTest, TypingAndClearingStoreTheTextAsTypedAndReportEachChange) {
  auto* row = new FileModifyMode(
      item, "AAAAAAAAAAAAAAAAAAAAAA", {}, [this] { ++changes; }, w.rootPage);
  row->show();
  QLineEdit* edit = row->titleField()->edit();
  edit->setFocus();
  // The cursor must be at the end, so that the typed " 2" follows "Scan" and does not land inside
  // or before it.
  edit->end(false);
  QTest::keyClicks(edit, " 2");
  EXPECT_EQ(storedTitle("AAAAAAAAAAAAAAAAAAAAAA"), "Scan 2");  // not trimmed
  const int afterTyping = changes;
  // Two keys were typed, so at least two reports are due; a row may send more, as cursor moves are
  // handled too.
  EXPECT_GE(afterTyping, 2);

  row->clearButton()->click();
  EXPECT_EQ(storedTitle("AAAAAAAAAAAAAAAAAAAAAA"), "");
  EXPECT_GT(changes, afterTyping);
  // An empty title reads as "file", so even a cursor move stores it again.
  const int afterClear = changes;
  edit->setCursorPosition(0);
  // Clearing has already left the cursor at 0, so setting it there again emits nothing. The signal
  // is sent by hand to make the row compare its texts.
  emit edit->cursorPositionChanged(0, 0);
  EXPECT_GT(changes, afterClear);
  // A fresh view row reads the stored empty title and falls back to "file", although the key is
  // present.
  FileViewMode view(item, "AAAAAAAAAAAAAAAAAAAAAA", {});
  EXPECT_EQ(view.titleText(), "file");
}

TEST_F(FileRowsTest, RowsFollowTheModeAndCallBackWithTheStoredName) {
  auto* view = new FileWidget(
      item, "AAAAAAAAAAAAAAAAAAAAAA", ItemOpenMode::view, {}, {},
      [this](const std::string& name) { viewed.push_back(name); }, w.rootPage);
  // The row needs a real size, or the click at x 400, y 20 below would not land on it.
  view->setGeometry(0, 0, 500, 50);
  view->show();
  processPendingEvents();
  ASSERT_NE(view->viewMode(), nullptr);
  EXPECT_EQ(view->modifyMode(), nullptr);
  EXPECT_EQ(view->key(), "file_AAAAAAAAAAAAAAAAAAAAAA");
  EXPECT_EQ(view->viewMode()->titleText(), "Scan");
  QTest::mouseClick(view->viewMode(), Qt::LeftButton, {}, QPoint(400, 20));
  EXPECT_EQ(viewed, (std::vector<std::string>{"AAAAAAAAAAAAAAAAAAAAAA"}));

  // History uses the same modify row as edit, and its delete button reports as well. The callback
  // only records the name, so the item still has the file on the second pass, and the list ends
  // with the name twice.
  for (ItemOpenMode mode : {ItemOpenMode::edit, ItemOpenMode::history}) {
    auto* edit = new FileWidget(
        item, "BBBBBBBBBBBBBBBBBBBBBB", mode, [this](const std::string& name) { deleted.push_back(name); }, {}, {},
        w.rootPage);
    ASSERT_NE(edit->modifyMode(), nullptr);
    EXPECT_EQ(edit->viewMode(), nullptr);
    edit->modifyMode()->deleteButton()->click();
    delete edit;
  }
  EXPECT_EQ(deleted, (std::vector<std::string>{"BBBBBBBBBBBBBBBBBBBBBB", "BBBBBBBBBBBBBBBBBBBBBB"}));
}

TEST_F(FileRowsTest, AnImportedTitleThatLooksLikeMarkupShowsAsTextInItsTooltip) {
  const std::string title = "<img src=\"/tmp/x.png\"><b>Scan</b>";
  ItemWrapper imported = ItemWrapper::owning(itemWithFiles({entry("DDDDDDDDDDDDDDDDDDDDDD", title, "pdf")}));
  auto* view = new FileWidget(imported, "DDDDDDDDDDDDDDDDDDDDDD", ItemOpenMode::view, {}, {}, {}, w.rootPage);
  processPendingEvents();
  auto* shown = view->findChild<QWidget*>("fileTitle");
  ASSERT_NE(shown, nullptr);
  QString tip = shown->toolTip();
  // Qt decides by this same check whether a tooltip is rendered as markup. An escaped tip is
  // therefore turned back into what the user would read, and a plain tip is compared as it is.
  if (Qt::mightBeRichText(tip)) {
    QTextDocument doc;
    doc.setHtml(tip);
    tip = doc.toPlainText();
  }
  EXPECT_EQ(tip, QString::fromStdString(title));
  delete view;
}

TEST_F(FileRowsTest, TheSectionIsLeftOutOnlyInViewModeWithoutAttachments) {
  // Has no "files" key at all, so the section must cope with a missing array.
  ItemWrapper empty = ItemWrapper::owning(json::object{{"id", 8}, {"title", "Empty"}});
  struct Case {
    ItemWrapper* item;
    ItemOpenMode mode;
    bool shown;
    std::size_t rows;
    bool attach;
  };
  // Edit mode shows the section even when empty, because attaching starts there. View and history
  // need at least one file and have no attach button.
  for (const Case& c :
       {Case{&empty, ItemOpenMode::view, false, 0, false}, Case{&empty, ItemOpenMode::edit, true, 0, true},
        Case{&empty, ItemOpenMode::history, false, 0, false}, Case{&item, ItemOpenMode::view, true, 3, false},
        Case{&item, ItemOpenMode::edit, true, 3, true}, Case{&item, ItemOpenMode::history, true, 3, false}}) {
    SCOPED_TRACE(static_cast<int>(c.mode));
    EXPECT_EQ(ItemFilesSection::isShown(*c.item, c.mode), c.shown);
    // Built even where isShown says no, which proves that the section itself copes with having no
    // rows.
    ItemFilesSection section(*c.item, c.mode, {}, {}, {});
    EXPECT_EQ(section.rows().size(), c.rows);
    EXPECT_EQ(section.attachButton() != nullptr, c.attach);
  }
}

}  // namespace
}  // namespace ostrel
