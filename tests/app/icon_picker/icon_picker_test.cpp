/*
 * Checks the icon picker at two levels: the layout, colour and filter functions against tables of
 * expected values, and the whole page pushed on the navigator of a test window. The page tests
 * share a fixture that puts a recorder in place of the selection callback, sends mouse clicks to
 * the widgets and keeps the outcome of the push. Layout, closing and mark fades take time, so the
 * tests wait for a state before they rely on it or take a screenshot.
 */
#include "app/icon_picker/icon_picker.h"

#include <gtest/gtest.h>

#include <QLineEdit>
#include <QTest>
#include <QToolButton>

#include "app/icon_picker/example_icon.h"
#include "app/icon_picker/icons.h"
#include "app/ui/generic/secondary_screen_scaffold.h"
#include "app/ui/widgets/ostrel_text_field.h"
#include "tests/support/qt_wait.h"
#include "tests/support/screenshot.h"
#include "tests/support/task_capture.h"
#include "tests/support/ui_test_window.h"

namespace ostrel {
namespace {

// The result stays between 4 and 10: zero width still gives 4, and 450 already reaches 10. Between
// those limits it follows the width, so 360 gives 8.
TEST(IconPickerLayoutTest, GridColumnsFollowTheWindowWidth) {
  const struct {
    int window;
    int columns;
  } cases[] = {{1200, 10}, {600, 10}, {450, 10}, {360, 8}, {200, 4}, {170, 4}, {0, 4}};
  for (const auto& c : cases) EXPECT_EQ(iconPickerGridColumns(c.window), c.columns) << c.window;
}

// The rows are as many as 16 swatches need: at width 300, 5 columns take 4 rows, with a single
// swatch in the last. Both heights fit 56 per row plus 8, so 2 rows give 120 and 4 give 232.
TEST(IconPickerLayoutTest, ColorBlockFollowsTheWidthInsideItsCard) {
  const struct {
    int width;
    int columns, rows, height;
  } cases[] = {{584, 8, 2, 120}, {300, 5, 4, 232}, {0, 4, 4, 232}, {2000, 8, 2, 120}, {240, 4, 4, 232}};
  for (const auto& c : cases) {
    const IconPickerColorBlockLayout layout = iconPickerColorBlockLayout(c.width);
    EXPECT_EQ(layout.columns, c.columns) << c.width;
    EXPECT_EQ(layout.rows, c.rows) << c.width;
    EXPECT_EQ(layout.height, c.height) << c.width;
  }
}

TEST(IconPickerLayoutTest, CheckMarkIsWhiteExactlyOnTheDarkColours) {
  // Entries pair with the palette by index, so a reordered palette needs this table reordered with
  // it.
  const std::array<bool, 16> dark{false, false, true,  true,  true,  false, false, true,
                                  false, false, false, false, false, true,  true,  true};
  for (size_t i = 0; i < dark.size(); ++i) {
    EXPECT_EQ(iconPickerColorIsDark(QColor::fromRgba(iconPickerPalette()[i])), dark[i])
        << QColor::fromRgba(iconPickerPalette()[i]).name().toStdString();
  }
  // Brightness 129.5 rounds away from zero to 130: not dark.
  EXPECT_FALSE(iconPickerColorIsDark(QColor(130, 130, 130)));
  EXPECT_TRUE(iconPickerColorIsDark(QColor(129, 129, 129)));
}

TEST(IconPickerFilterTest, MatchesLowerCasedTitlesAsTypedInCatalogueOrder) {
  EXPECT_EQ(filterIconCatalogue("").size(), awesomeIcons().size());
  const QList<const ExampleIcon*> lock = filterIconCatalogue("lock");
  ASSERT_FALSE(lock.isEmpty());
  for (const ExampleIcon* icon : lock) EXPECT_TRUE(icon->title().toLower().contains("lock"));
  // Both lists hold pointers into the one shared catalogue, so equality here means the same
  // entries in the same order, not merely equal titles.
  EXPECT_EQ(filterIconCatalogue("LoCk"), lock);
  // In catalogue order: the addresses of one list only grow.
  EXPECT_TRUE(std::is_sorted(lock.begin(), lock.end()));
  // Untrimmed: no title has a blank, so a blank matches nothing.
  EXPECT_TRUE(filterIconCatalogue(" lock").isEmpty());
  EXPECT_TRUE(filterIconCatalogue("no-such-icon-title").isEmpty());
}

// The picker pushed on a window's navigator, reporting what it hands back.
struct PickerOnScreen {
  // An onSelected passed in by the caller is overwritten. The recorder captures this, so the
  // fixture must stay where it was built; a copy or move would leave reports going to the old
  // object.
  explicit PickerOnScreen(IconPickerParams params = {}, QSize size = {800, 700}, const QString& language = "en")
      : w(size, language) {
    params.onSelected = [this](const QString& title, const QColor& color) {
      ++reports;
      lastTitle = title;
      lastColor = color;
    };
    picker = new IconPicker(std::move(params));
    result = testing::capture(w.navigator->push(picker));
    // Clicks and column counts depend on real geometry, so being visible is not enough: the grid
    // must also have been given a width. EXPECT is used because the ASSERT macros return from the
    // function, which a constructor does not allow.
    EXPECT_TRUE(testing::waitUntil([&] { return picker->isVisible() && picker->grid()->viewport()->width() > 100; }));
  }
  // A page left open would keep its push waiting past the window's end.
  ~PickerOnScreen() {
    if (!result->done) w.navigator->pop();
    testing::waitUntil([&] { return result->done; });
  }
  // Scrolling has to come first, because cellRect is read afterwards and its centre is used as a
  // position in the viewport.
  void tapGlyph(int index) {
    picker->grid()->ensureVisible(index);
    QTest::mouseClick(picker->grid()->viewport(), Qt::LeftButton, {}, picker->grid()->cellRect(index).center());
  }
  void tapSwatch(int index) {
    QTest::mouseClick(picker->colorBlock()->swatches()[index], Qt::LeftButton, {},
                      picker->colorBlock()->swatches()[index]->rect().center());
  }
  // Every swatch's mark has faded to where its selection puts it.
  bool marksSettled() const {
    // The comparison is exact, so a mark halfway through a fade, at 0.5 say, counts as unsettled
    // in either direction.
    for (const IconColorSwatch* s : picker->colorBlock()->swatches())
      if (s->markOpacity() != (s->isSelected() ? 1.0 : 0.0)) return false;
    return true;
  }
  int selectedSwatches() const {
    int n = 0;
    for (const IconColorSwatch* s : picker->colorBlock()->swatches()) n += s->isSelected() ? 1 : 0;
    return n;
  }

  testing::UiTestWindow w;
  // Points at the page given to the navigator. The tests read it only while the page is open, and
  // take what they need before a tap closes it.
  IconPicker* picker = nullptr;
  std::shared_ptr<testing::Captured<std::optional<QVariant>>> result;
  int reports = 0;
  QString lastTitle;
  QColor lastColor;
};

TEST(IconPickerTest, WithoutAnIconItOpensOnTheWholeCatalogueWithPinkSelected) {
  PickerOnScreen s;
  EXPECT_EQ(s.picker->grid()->entries().size(), awesomeIcons().size());
  EXPECT_EQ(s.picker->currentColor().rgba(), kIconPickerDefaultColor);
  ASSERT_EQ(s.selectedSwatches(), 1);
  EXPECT_TRUE(s.picker->colorBlock()->swatches()[1]->isSelected());
  EXPECT_EQ(s.picker->grid()->columns(), 10);
}

TEST(IconPickerTest, ATappedGlyphReportsItsTitleWithTheChosenColourAndCloses) {
  PickerOnScreen s(IconPickerParams{.currentIconTitle = QString("lock")});
  EXPECT_EQ(s.picker->searchField()->edit()->text(), "lock");
  EXPECT_EQ(s.picker->grid()->entries(), filterIconCatalogue("lock"));
  s.tapSwatch(7);           // teal
  EXPECT_EQ(s.reports, 0);  // a colour alone reports nothing
  ASSERT_EQ(s.selectedSwatches(), 1);
  EXPECT_TRUE(s.picker->colorBlock()->swatches()[7]->isSelected());
  // Read before the tap, since the tap closes the page that owns the grid.
  const QString expected = s.picker->grid()->entries()[2]->title();
  s.tapGlyph(2);
  // Checked without waiting: the callback has to run during the click itself, while the push may
  // finish later.
  EXPECT_EQ(s.reports, 1);
  EXPECT_EQ(s.lastTitle, expected);
  EXPECT_EQ(s.lastColor.rgba(), iconPickerPalette()[7]);
  EXPECT_TRUE(testing::waitUntil([&] { return s.result->done; }));
  EXPECT_EQ(s.w.navigator->depth(), 1);
}

TEST(IconPickerTest, LeavingByTheBackActionReportsNothing) {
  PickerOnScreen s;
  // Choosing a colour first gives the page a changed state, so the test shows that leaving drops
  // it.
  s.tapSwatch(0);
  auto* scaffold = s.picker->findChild<SecondaryScreenScaffold*>();
  ASSERT_NE(scaffold, nullptr);
  ASSERT_NE(scaffold->leadingButton(), nullptr);
  scaffold->leadingButton()->click();
  EXPECT_TRUE(testing::waitUntil([&] { return s.result->done; }));
  EXPECT_EQ(s.reports, 0);
}

TEST(IconPickerTest, AColourOutsideThePaletteMarksNoSwatchAndIsReportedUnchanged) {
  const QColor odd = QColor::fromRgba(0xFF123456);
  PickerOnScreen s(IconPickerParams{.currentColor = odd});
  EXPECT_EQ(s.selectedSwatches(), 0);
  // No search text is set, so index 0 of the grid is the first entry of the catalogue.
  s.tapGlyph(0);
  EXPECT_EQ(s.lastColor.rgba(), odd.rgba());
  EXPECT_EQ(s.lastTitle, awesomeIcons().first().title());
}

TEST(IconPickerTest, SearchFiltersAsTypedAndTheClearButtonShowsEverythingAgain) {
  PickerOnScreen s;
  QLineEdit* edit = s.picker->searchField()->edit();
  QTest::keyClicks(edit, "Key");
  // The search text keeps its capital as typed, while the result equals that of the lower-case
  // query.
  EXPECT_EQ(s.picker->search(), "Key");
  EXPECT_EQ(s.picker->grid()->entries(), filterIconCatalogue("key"));
  auto* clear = s.picker->findChild<QToolButton*>("iconPickerClearSearch");
  ASSERT_NE(clear, nullptr);
  clear->click();
  EXPECT_EQ(edit->text(), "");
  EXPECT_EQ(s.picker->search(), "");
  EXPECT_EQ(s.picker->grid()->entries().size(), awesomeIcons().size());
}

TEST(IconPickerTest, TheCheckMarkFadesInOnTheChosenSwatchAndOutOnTheOldOne) {
  PickerOnScreen s;
  IconColorSwatch* pink = s.picker->colorBlock()->swatches()[1];
  IconColorSwatch* black = s.picker->colorBlock()->swatches()[15];
  // Pink must be fully shown before the tap; otherwise its later 0.0 could be a fade that never
  // began.
  EXPECT_TRUE(testing::waitUntil([&] { return pink->markOpacity() == 1.0; }));
  s.tapSwatch(15);
  EXPECT_TRUE(testing::waitUntil([&] { return black->markOpacity() == 1.0 && pink->markOpacity() == 0.0; }));
}

TEST(IconPickerLookTest, Screenshots) {
  for (const QString language : {"en", "fr"}) {
    PickerOnScreen wide(IconPickerParams{.currentColor = QColor::fromRgba(iconPickerPalette()[4]),
                                         .breadcrumb = ScreenNavTrail({"Bank", "Pick an icon"})},
                        {900, 700}, language);
    // A screenshot taken during a fade would differ from run to run.
    ASSERT_TRUE(testing::waitUntil([&] { return wide.marksSettled(); }));
    EXPECT_TRUE(testing::saveScreenshot(wide.w.window.get(), "icon_picker_" + language));
  }
  PickerOnScreen narrow(IconPickerParams{.currentIconTitle = QString("car")}, {360, 700});
  EXPECT_EQ(narrow.picker->grid()->columns(), 8);
  ASSERT_TRUE(testing::waitUntil([&] { return narrow.marksSettled(); }));
  EXPECT_TRUE(testing::saveScreenshot(narrow.w.window.get(), "icon_picker_narrow_search"));
}

}  // namespace
}  // namespace ostrel
