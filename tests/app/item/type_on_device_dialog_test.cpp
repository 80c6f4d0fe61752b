/*
 * Checks the dialog that shows a text one character per cell for typing by hand, and the grid
 * widget that lays the cells out. The dialog tests open it through its task, find its parts by
 * object name and close it again, and one of them watches freed memory for the shown text. The
 * grid tests skip the dialog: they build the grid with a text and a width, then read back its
 * characters, hints and cell rectangles.
 */
#include "app/item/type_on_device_dialog.h"

#include <gtest/gtest.h>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QTest>
#include <limits>
#include <string_view>

#include "tests/support/freed_secret_watch.h"
#include "tests/support/qt_wait.h"
#include "tests/support/screenshot.h"
#include "tests/support/task_capture.h"
#include "tests/support/test_services.h"
#include "tests/support/ui_test_window.h"

namespace ostrel {
namespace {

using testing::capture;
using testing::processPendingEvents;
using testing::UiTestWindow;
using testing::waitUntil;

// The dialog pointer is borrowed from the window's widget tree, so it must not be used once the
// dialog has closed.
struct ShownDialog {
  std::shared_ptr<testing::Captured<bool>> done;
  QWidget* dialog = nullptr;
};

ShownDialog show(UiTestWindow& w, const QString& label, const QString& text) {
  ShownDialog s;
  s.done = capture(showTypeOnDeviceDlg(w.rootPage, label, text));
  EXPECT_TRUE(waitUntil([&] { return (s.dialog = w.window->findChild<QWidget*>("typeOnDeviceDialog")) != nullptr; }));
  processPendingEvents();
  return s;
}

TEST(TypeOnDeviceDialogTest, TitleGridAndWidthFollowTheWindow) {
  testing::TestServices services;
  UiTestWindow w({400, 700});
  // The label is trimmed for the title, but the space inside the text keeps a cell. The pair \r\n
  // becomes one ↵, so eleven characters give ten cells.
  ShownDialog s = show(w, "  Wi-Fi password ", "O0l1 I|x\r\ny");
  EXPECT_EQ(s.dialog->findChild<QLabel*>("typeOnDeviceTitle")->text(), "Wi-Fi password");
  auto* grid = s.dialog->findChild<TypeOnDeviceGrid*>();
  EXPECT_EQ(grid->characters(), (QStringList{"O", "0", "l", "1", " ", "I", "|", "x", "↵", "y"}));
  auto* content = s.dialog->findChild<QScrollArea*>("typeOnDeviceContent");
  EXPECT_EQ(content->width(), 312);
  testing::saveScreenshot(w.window.get(), "type_on_device_dialog");

  // Widening the window from 400 to 800 takes the content from 312 to 480. Its height is held to
  // 55% of the window's, here 300 * 0.55 = 165.
  w.window->resize(800, 300);
  processPendingEvents();
  EXPECT_EQ(content->width(), 480);
  EXPECT_LE(content->height(), static_cast<int>(300 * 0.55));

  s.dialog->findChild<QPushButton*>("typeOnDeviceClose")->click();
  ASSERT_TRUE(waitUntil([&] { return s.done->done; }));
}

TEST(TypeOnDeviceDialogTest, BlankLabelAndEmptyTextStillShow) {
  testing::TestServices services;
  UiTestWindow w({600, 600}, "fr");
  // A label of spaces only counts as none, so the title falls back to the translated default.
  ShownDialog s = show(w, "   ", "");
  EXPECT_EQ(s.dialog->findChild<QLabel*>("typeOnDeviceTitle")->text(), "Saisir sur un autre appareil");
  EXPECT_TRUE(s.dialog->findChild<TypeOnDeviceGrid*>()->characters().isEmpty());
  EXPECT_GT(s.dialog->findChild<TypeOnDeviceGrid*>()->sizeHint().height(), 0);
  testing::saveScreenshot(w.window.get(), "type_on_device_dialog_empty_fr");
  s.dialog->findChild<QPushButton*>("typeOnDeviceClose")->click();
  ASSERT_TRUE(waitUntil([&] { return s.done->done; }));
}

// The value is shown in clear to be typed by hand: however the dialog ends,
// no copy of it (the text, its UTF-8 form, the grid's cells) goes back to the
// allocator unwiped.
TEST(TypeOnDeviceDialogTest, TheShownValueIsWipedWhenTheDialogCloses) {
  if (!testing::FreedSecretWatch::available()) GTEST_SKIP() << "needs the AddressSanitizer build (OSTREL_SANITIZE=ON)";
  // The literal lives in static storage and is never freed, so the test's own copy cannot count as
  // a hit.
  static constexpr std::string_view kSecret = "Wq8#zT4!pL2@vN6$kR9x";
  testing::TestServices services;
  for (const bool byEscape : {false, true}) {
    UiTestWindow w({600, 700});
    // Created before the dialog receives the text, and anew for each way of closing, so the hits
    // of one pass do not mix with the other's.
    const testing::FreedSecretWatch watch(kSecret);
    // The dialog's own copy: nothing here keeps the text.
    auto done = capture(showTypeOnDeviceDlg(w.rootPage, "PIN", QString::fromLatin1(kSecret)));
    QWidget* dialog = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (dialog = w.window->findChild<QWidget*>("typeOnDeviceDialog")) != nullptr; }));
    processPendingEvents();
    // Becomes null when Qt destroys the dialog, which happens later than the task's completion.
    const QPointer<QWidget> gone(dialog);
    if (byEscape)
      QTest::keyClick(dialog, Qt::Key_Escape);
    else
      dialog->findChild<QPushButton*>("typeOnDeviceClose")->click();
    ASSERT_TRUE(waitUntil([&] { return done->done; })) << byEscape;
    done.reset();
    // Deferred deletes wait for the loop's turn: deliver them as the dialog
    // fades out.
    ASSERT_TRUE(waitUntil([&] {
      processPendingEvents();
      return gone.isNull();
    })) << byEscape;
    // Read only once the dialog is gone, since a copy still held by a living widget has not been
    // freed yet.
    EXPECT_EQ(watch.hits(), 0) << (byEscape ? "Escape" : "Close") << ": the value was freed unwiped";
  }
}

TEST(TypeOnDeviceGridTest, NumbersGroupsAndNamesLookAlikeCharacters) {
  UiTestWindow w({800, 600}, "en");
  // The root page owns the grid as its parent, so the test does not delete it.
  auto* grid = new TypeOnDeviceGrid("Il10Oo|", 480, w.rootPage);
  grid->show();
  ASSERT_EQ(grid->characters().size(), 7);
  const QStringList hints{"capital I", "lower L", "digit 1", "digit 0", "letter O", "letter o", "pipe"};
  for (int i = 0; i < 7; ++i) EXPECT_EQ(grid->hintAt(i), hints[i]) << i;

  // 13 characters at 480: twelve in three groups of four, then the 13th
  // alone at the start of a second row.
  TypeOnDeviceGrid wide("abcdefghijklm", 480);
  // Three groups take 12 * 36 + 2 * 14 = 460 of the 480 available. A fourth would need 16 * 36 + 3
  // * 14 = 618, so the row ends at twelve cells.
  EXPECT_DOUBLE_EQ(wide.cellRect(0).width(), 36);
  EXPECT_DOUBLE_EQ(wide.cellRect(4).left(), 4 * 36 + 14);  // the gap before the fifth cell
  EXPECT_DOUBLE_EQ(wide.cellRect(11).left(), 11 * 36 + 2 * 14);
  EXPECT_DOUBLE_EQ(wide.cellRect(11).top(), 0);
  EXPECT_DOUBLE_EQ(wide.cellRect(12).left(), 0);
  EXPECT_DOUBLE_EQ(wide.cellRect(12).top(), wide.cellRect(0).height() + 12);

  // A narrow width keeps one group of quarter-width cells; an emoji is one
  // cell; a row with hints is taller than one without.
  TypeOnDeviceGrid narrow(QString::fromUtf8("😀a b"), 100);
  // The emoji is two UTF-16 units, so the QString has length 5 but gives 4 cells.
  EXPECT_EQ(narrow.characters().size(), 4);
  // Four cells of 36 do not fit in 100, so each shrinks to 100 / 4 = 25 and the fourth starts at 3
  // * 25 = 75.
  EXPECT_DOUBLE_EQ(narrow.cellRect(3).left(), 75);
  EXPECT_DOUBLE_EQ(narrow.cellRect(3).width(), 25);
  EXPECT_EQ(narrow.hintAt(2), "space");
  EXPECT_GT(narrow.cellRect(0).height(), TypeOnDeviceGrid("abcd", 100).cellRect(0).height());

  // Neither width can be divided into cells, so the grid falls back to 36-wide cells with four to
  // a row, which puts the fifth at the left edge.
  for (const qreal width : {0.0, std::numeric_limits<qreal>::infinity()}) {
    TypeOnDeviceGrid g("abcde", width);
    EXPECT_DOUBLE_EQ(g.cellRect(3).width(), 36) << width;
    EXPECT_DOUBLE_EQ(g.cellRect(4).left(), 0) << width;  // one group a row
  }
}

TEST(TypeOnDeviceGridTest, HintsWrapToTwoLinesAtMostAndAreCut) {
  const QStringList lines = TypeOnDeviceGrid::hintLines("barre verticale", 32);
  ASSERT_EQ(lines.size(), 2);
  EXPECT_EQ(lines[0], "barre");
  // Whether "verticale" fits in 32 depends on the font, so either the whole word or a cut ending
  // in an ellipsis (U+2026) is accepted.
  EXPECT_TRUE(lines[1].endsWith(QChar(0x2026)) || lines[1] == "verticale") << lines[1].toStdString();
  EXPECT_EQ(TypeOnDeviceGrid::hintLines("a very long hint that cannot fit", 32).size(), 2);
  EXPECT_EQ(TypeOnDeviceGrid::hintLines("space", 36), QStringList{"space"});
  EXPECT_TRUE(TypeOnDeviceGrid::hintLines("", 36).isEmpty());
}

TEST(TypeOnDeviceGridTest, FrenchHintsAndLineBreaks) {
  UiTestWindow w({800, 600}, "fr");
  auto* grid = new TypeOnDeviceGrid("A\r\nB\rC", 480, w.rootPage);
  grid->show();
  // Both \r\n and a lone \r count as one line break. A plain letter such as "A" has an empty hint.
  EXPECT_EQ(grid->characters(), (QStringList{"A", "↵", "B", "↵", "C"}));
  EXPECT_EQ(grid->hintAt(1), "saut de ligne");
  EXPECT_EQ(grid->hintAt(0), "");
}

}  // namespace
}  // namespace ostrel
