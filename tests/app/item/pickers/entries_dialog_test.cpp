/*
 * Drives the dialog in which entries are ticked from a list of names. The fixture's open starts it
 * in a new window and captures its asynchronous result, the other helpers filter, click chips and
 * find buttons, and finish waits for the answer. The result keeps two endings apart: an empty list
 * is an answer, while nullopt means that the dialog was left without one.
 */
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include "app/item/pickers/entries_dialog.h"
#include "app/ui/navigation/modal_layer.h"
#include "tests/support/markup_scan.h"
#include "tests/support/qt_wait.h"
#include "tests/support/screenshot.h"
#include "tests/support/task_capture.h"
#include "tests/support/ui_test_window.h"

namespace ostrel {
namespace {

using testing::capture;
using testing::UiTestWindow;
using testing::waitUntil;

using Result = std::optional<QStringList>;

// The members are public because the case lambdas reach them through a reference to this fixture,
// which protected access would not allow from a test's own class. A test calls open before the
// other helpers, as dlg is null until then.
class EntriesDlgTest : public ::testing::Test {
 public:
  // May be called repeatedly in one test: the new window replaces the last one, and result and dlg
  // then belong to the new dialog.
  std::shared_ptr<testing::Captured<Result>> open(QStringList names, QStringList selected,
                                                  const QString& language = "en") {
    w = std::make_unique<UiTestWindow>(QSize(800, 640), language);
    result = capture(showEntriesDlg(w->rootPage, std::move(names), std::move(selected), "Select Tags"));
    dlg = w->window->findChild<EntriesDlg*>("entriesDlg");
    testing::processPendingEvents();
    return result;
  }
  // The type has to fit as well as the name, or the result is null. The close button and the one
  // that clears the filter are QToolButtons and are therefore asked for with that type.
  template <class T = QPushButton>
  T* find(const char* name) const {
    return dlg->findChild<T*>(name);
  }
  // isVisibleTo leaves the state of the window out of account, so the list shows what the filter
  // lets through. Accessible names are compared because Qt can read an ampersand in a button's
  // text as a shortcut mark.
  QStringList chipTexts() const {
    QStringList out;
    for (auto* chip : dlg->findChildren<QAbstractButton*>("entryChip"))
      if (chip->isVisibleTo(dlg)) out << chip->accessibleName();
    return out;
  }
  void clickChip(const QString& text) {
    for (auto* chip : dlg->findChildren<QAbstractButton*>("entryChip"))
      if (chip->accessibleName() == text) {
        QTest::mouseClick(chip, Qt::LeftButton);
        testing::processPendingEvents();
        return;
      }
    // FAIL returns from this helper only; the test is marked as failed but runs on.
    FAIL() << "no chip " << text.toStdString();
  }
  void setFilter(const QString& text) {
    dlg->filterEdit()->setText(text);
    testing::processPendingEvents();
  }
  // Each test ends its dialogs through this, so the captured task is done before its window is
  // destroyed.
  Result finish() {
    EXPECT_TRUE(waitUntil([&] { return result->done; }, 20000));
    return result->value;
  }

  std::unique_ptr<UiTestWindow> w;
  std::shared_ptr<testing::Captured<Result>> result;
  EntriesDlg* dlg = nullptr;
};

TEST_F(EntriesDlgTest, FilterTrimsIgnoresCaseAndKeepsTheGivenOrder) {
  open({"Work", "Home", "Network"}, {});
  ASSERT_NE(dlg, nullptr);
  struct Case {
    QString filter;
    QStringList visible;
  };
  // " Wo" is trimmed and matches without regard to case anywhere in a name, so it finds Work and
  // also Network. Three spaces trim to nothing and let all names through, yet the clear button
  // shows, since it goes by the untrimmed text.
  for (const Case& c : std::vector<Case>{{"", {"Work", "Home", "Network"}},
                                         {"   ", {"Work", "Home", "Network"}},
                                         {" Wo", {"Work", "Network"}},
                                         {"WORK", {"Work", "Network"}},
                                         {"zzz", {}}}) {
    setFilter(c.filter);
    EXPECT_EQ(chipTexts(), c.visible) << c.filter.toStdString();
    EXPECT_EQ(find<QLabel>("entriesNoMatches")->isVisibleTo(dlg), c.visible.isEmpty()) << c.filter.toStdString();
    // The clear button shows only while there is filter text.
    EXPECT_EQ(find<QToolButton>("entriesClearFilter")->isVisibleTo(dlg), !c.filter.isEmpty());
  }
  QTest::mouseClick(find<QToolButton>("entriesClearFilter"), Qt::LeftButton);
  EXPECT_EQ(dlg->filterEdit()->text(), "");
  EXPECT_EQ(chipTexts().size(), 3);
  w->topDialog()->close(std::nullopt);
  finish();
}

// Tags are the user's text: an "&" in one is drawn and binds no Alt key.
TEST_F(EntriesDlgTest, AnAmpersandInAnEntryIsShownAndGrabsNoShortcut) {
  open({"Q&A", "R&D"}, {});
  ASSERT_NE(dlg, nullptr);
  EXPECT_EQ(testing::ampersandsTakenForMnemonics(w->window.get()), QStringList());
  EXPECT_EQ(chipTexts(), (QStringList{"Q&A", "R&D"}));
  // These are the keys that "Q&A" and "R&D" would bind if their ampersands were taken as shortcut
  // marks.
  QTest::keyClick(dlg, Qt::Key_A, Qt::AltModifier);
  QTest::keyClick(dlg, Qt::Key_D, Qt::AltModifier);
  testing::processPendingEvents();
  for (auto* chip : dlg->findChildren<QAbstractButton*>("entryChip"))
    EXPECT_FALSE(chip->isChecked()) << chip->accessibleName().toStdString() << " was pressed by Alt";
  clickChip("R&D");
  testing::saveScreenshot(w->window.get(), "entries_dialog_ampersand");
  QTest::mouseClick(find("entriesApply"), Qt::LeftButton);
  EXPECT_EQ(finish(), (QStringList{"R&D"}));
}

TEST_F(EntriesDlgTest, NoEntriesShowsNoMatches) {
  open({}, {}, "fr");
  EXPECT_TRUE(find<QLabel>("entriesNoMatches")->isVisibleTo(dlg));
  EXPECT_EQ(find<QLabel>("entriesNoMatches")->text(), "Aucun résultat");
  w->topDialog()->close(std::nullopt);
  finish();
}

TEST_F(EntriesDlgTest, ApplyReturnsTheEarlierSelectionThenTheTickedOnesInTickingOrder) {
  // The selection starts as Home, Work. Bank is added at the end, Home goes and comes back behind
  // Bank, and Network follows, which gives Work, Bank, Home, Network. The order of the offered
  // list plays no part. The last filter hides every chip, and Apply still returns all four.
  open({"Work", "Home", "Network", "Bank"}, {"Home", "Work"});
  clickChip("Bank");
  clickChip("Home");  // off...
  clickChip("Home");  // ...and on again: now last
  // A chosen entry hidden by the filter stays chosen.
  setFilter("net");
  clickChip("Network");
  setFilter("zzz");
  QTest::mouseClick(find("entriesApply"), Qt::LeftButton);
  EXPECT_EQ(finish(), Result(QStringList({"Work", "Bank", "Home", "Network"})));
}

TEST_F(EntriesDlgTest, ClearAllGivesAnEmptyListAndCloseOutsideAndEscGiveNone) {
  struct Case {
    const char* name;
    std::function<void(EntriesDlgTest&)> act;
    Result expected;
  };
  // Clear all ends the dialog by itself, without Apply. Unticking the last entry does not, so that
  // case presses Apply and gets the same empty list.
  const std::vector<Case> cases{
      {"clear all", [](EntriesDlgTest& t) { QTest::mouseClick(t.find("entriesClearAll"), Qt::LeftButton); },
       QStringList()},
      {"untick all and apply",
       [](EntriesDlgTest& t) {
         t.clickChip("Work");
         QTest::mouseClick(t.find("entriesApply"), Qt::LeftButton);
       },
       QStringList()},
      {"close button",
       [](EntriesDlgTest& t) { QTest::mouseClick(t.find<QToolButton>("entriesClose"), Qt::LeftButton); }, std::nullopt},
      {"click outside",
       [](EntriesDlgTest& t) { QTest::mouseClick(t.w->topDialog(), Qt::LeftButton, {}, QPoint(4, 4)); }, std::nullopt},
      {"escape", [](EntriesDlgTest&) { QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape); }, std::nullopt},
  };
  for (const Case& c : cases) {
    // Work is ticked at the start, so an empty result cannot be mistaken for an unchanged
    // selection.
    open({"Work", "Home"}, {"Work"});
    c.act(*this);
    EXPECT_EQ(finish(), c.expected) << c.name;
  }
}

TEST_F(EntriesDlgTest, TypingAnywhereStartsTheFilterWithThatLetter) {
  open({"Work", "Home", "Network"}, {});
  // With text already in the filter, replacing and appending give different results: "n" against
  // "oldn".
  setFilter("old");
  // The focus elsewhere in the dialog, as when it opens.
  dlg->setFocus();
  ASSERT_FALSE(dlg->filterEdit()->hasFocus());
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_N, Qt::NoModifier);
  testing::processPendingEvents();
  EXPECT_EQ(dlg->filterEdit()->text(), "n");  // replaces what the filter held
  EXPECT_TRUE(dlg->filterEdit()->hasFocus());
  // Selected text would be overwritten by the next letter, and a cursor at 0 would put that letter
  // in front, so both are checked before "et" is typed.
  EXPECT_FALSE(dlg->filterEdit()->hasSelectedText());
  EXPECT_EQ(dlg->filterEdit()->cursorPosition(), 1);
  // Later letters go into the field as typed.
  QTest::keyClicks(QApplication::focusWidget(), "et");
  EXPECT_EQ(dlg->filterEdit()->text(), "net");
  testing::processPendingEvents();
  EXPECT_EQ(chipTexts(), QStringList({"Network"}));

  // Keys that never start the filter.
  struct Key {
    const char* name;
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
  };
  for (const Key& k : std::vector<Key>{{"meta+a", Qt::Key_A, Qt::MetaModifier},
                                       {"control+a", Qt::Key_A, Qt::ControlModifier},
                                       {"alt+a", Qt::Key_A, Qt::AltModifier},
                                       {"space", Qt::Key_Space, Qt::NoModifier},
                                       {"arrow", Qt::Key_Down, Qt::NoModifier}}) {
    // Takes the focus out of the field again; otherwise the space, for one, would simply be typed
    // into it.
    dlg->setFocus();
    QTest::keyClick(QApplication::focusWidget(), k.key, k.modifiers);
    testing::processPendingEvents();
    EXPECT_EQ(dlg->filterEdit()->text(), "net") << k.name;
  }
  w->topDialog()->close(std::nullopt);
  finish();
}

TEST_F(EntriesDlgTest, ManyEntriesScrollInsideTheHeightLimit) {
  QStringList names;
  for (int i = 0; i < 300; ++i) names << QStringLiteral("tag %1").arg(i);
  open(names, {});
  auto* panel = w->window->findChild<QWidget*>("entriesDialog");
  EXPECT_LE(panel->height(), 520);
  EXPECT_EQ(panel->width(), 440);
  // The buttons stay in view below the scrolling chips.
  EXPECT_TRUE(find("entriesApply")->isVisible());
  // A widget can count as visible in Qt while it is cut off, so the button's lower edge is mapped
  // into the panel and must lie within its height.
  EXPECT_LE(find("entriesApply")->mapTo(panel, QPoint(0, find("entriesApply")->height())).y(), panel->height());
  testing::saveScreenshot(w->window.get(), "dialog_entries_picker_many");
  w->topDialog()->close(std::nullopt);
  finish();
}

TEST_F(EntriesDlgTest, Screenshots) {
  for (const QString language : {"en", "fr"}) {
    open({"Work", "Home", "Network", "Banking", "Personal", "Travel", "Shopping", "Social media",
          "A rather long tag that does not fit on one line of the dialog at all, not even close"},
         {"Work", "Travel"}, language);
    testing::saveScreenshot(w->window.get(), "dialog_entries_picker_" + language);
    // The long last entry must not widen the dialog beyond its limit.
    EXPECT_LE(w->window->findChild<QWidget*>("entriesDialog")->width(), 440);
    w->topDialog()->close(std::nullopt);
    finish();
  }
}

}  // namespace
}  // namespace ostrel
