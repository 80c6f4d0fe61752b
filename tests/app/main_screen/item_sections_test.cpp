/*
 * Checks the two halves of jumping between an item's sections: scrolling a page until a section
 * reaches the top, and the breadcrumb bar whose entries report which section was clicked. The
 * scroll tests lay out a page of fixed heights, so the expected offsets can be computed by hand,
 * and wait for the returned task to finish. The bar tests look at clicks, shortened labels and
 * tooltips, then measure text contrast under several desktop palettes. The halves meet in no test
 * here; a caller would turn the reported index into an anchor.
 */
#include <gtest/gtest.h>

#include <QAbstractAnimation>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QTextDocument>
#include <QToolButton>
#include <QVBoxLayout>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/main_screen/item_sections_breadcrumb.h"
#include "app/main_screen/scroll_to_item_section.h"
#include "app/ui/widgets/ostrel_styles.h"
#include "tests/support/contrast_scan.h"
#include "tests/support/desktop_palette.h"
#include "tests/support/qt_wait.h"
#include "tests/support/screenshot.h"

namespace ostrel {
namespace {

using testing::waitUntil;

// A page of sections 400, 400 and 200 px high in a 300 px high scroll area.
class SectionScrollTest : public ::testing::Test {
 protected:
  // With no margins or spacing the sections start at 0, 400 and 800. The page is 1000 px high in a
  // viewport of about 300, so the greatest offset is near 700.
  void SetUp() override {
    area.resize(300, 300);
    auto* content = new QWidget();
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    for (const auto& [key, height] : {std::pair{"info", 400}, {"block", 400}, {"files", 200}}) {
      auto* body = new QLabel(key);
      body->setFixedHeight(height);
      auto* anchor = new ItemSectionAnchor(key, body);
      anchors.push_back(anchor);
      column->addWidget(anchor);
    }
    // The area takes ownership of the page and with it the anchors, which is why the vector holds
    // plain pointers.
    area.setWidget(content);
    area.setWidgetResizable(true);
    area.show();
    // Lets the layout settle; before that the anchors have no final positions to scroll to.
    testing::processPendingEvents();
  }
  int offset() const { return area.verticalScrollBar()->value(); }
  // Gives false if the task doesn't finish in time. The inset is the height to leave free above
  // the section: 400 with an inset of 44 ends at 356.
  bool scrollTo(int anchor, int inset = 0) {
    auto task = scrollToItemSection(QPointer<QAbstractScrollArea>(&area), anchors[anchor]->anchorBox(), inset);
    return waitUntil([&] { return task.isReady(); });
  }

  QScrollArea area;
  std::vector<ItemSectionAnchor*> anchors;
};

TEST_F(SectionScrollTest, BringsTheSectionToTheTopLessTheInsetAndStopsAtTheEnd) {
  ASSERT_TRUE(scrollTo(1));
  EXPECT_EQ(offset(), 400);
  ASSERT_TRUE(scrollTo(1, 44));
  EXPECT_EQ(offset(), 356);
  ASSERT_TRUE(scrollTo(2));  // 800 lies past the greatest offset
  EXPECT_EQ(offset(), area.verticalScrollBar()->maximum());
  ASSERT_TRUE(scrollTo(0));
  EXPECT_EQ(offset(), 0);
}

TEST_F(SectionScrollTest, NothingMovesForASectionInPlaceOrNotShown) {
  // Puts the second section exactly at the top, so the request that follows has no distance to
  // cover.
  area.verticalScrollBar()->setValue(400);
  auto inPlace = scrollToItemSection(QPointer<QAbstractScrollArea>(&area), anchors[1]->anchorBox());
  ASSERT_TRUE(waitUntil([&] { return inPlace.isReady(); }));
  // Within a pixel of its place: no animation was ever made.
  EXPECT_EQ(area.verticalScrollBar()->findChild<QAbstractAnimation*>(), nullptr);
  anchors[2]->hide();
  auto hidden = scrollToItemSection(QPointer<QAbstractScrollArea>(&area), anchors[2]->anchorBox());
  EXPECT_TRUE(hidden.isReady());  // done at once
  // A default value belongs to no section, and like the hidden one it must finish without waiting
  // for events.
  auto none = scrollToItemSection(QPointer<QAbstractScrollArea>(&area), ItemSectionAnchorTop{});
  EXPECT_TRUE(none.isReady());
  // Without the 200 px of the hidden section the page is still 800 px high, so 400 stays within
  // range and the check isn't blurred by clamping.
  EXPECT_EQ(offset(), 400);
}

TEST(ItemSectionsBreadcrumbBar, LabelsReportTheirIndexAndLongOnesAreCut) {
  std::vector<int> tapped;
  const QString longLabel = QString("A very long section label ").repeated(4);
  ItemSectionsBreadcrumbBar bar(
      {{"Info", "info"}, {longLabel, "block"}}, [&](int i) { tapped.push_back(i); }, new QLabel("lead"));
  bar.resize(500, ItemSectionsBreadcrumbBar::kHeight);
  bar.show();
  const std::vector<QWidget*> buttons = bar.entryButtons();
  ASSERT_EQ(buttons.size(), 2u);
  // Clicked in reverse order, so that a bar reporting click counts or a constant would not give 1,
  // 0.
  QTest::mouseClick(buttons[1], Qt::LeftButton);
  QTest::mouseClick(buttons[0], Qt::LeftButton);
  EXPECT_EQ(tapped, (std::vector<int>{1, 0}));
  EXPECT_LE(buttons[1]->width(), ItemSectionsBreadcrumbBar::kMaxLabelWidth);
  // The 104-character label can't fit the width limit, so its visible text must end in an
  // ellipsis.
  EXPECT_TRUE(static_cast<QToolButton*>(buttons[1])->text().endsWith(QChar(0x2026)));
  EXPECT_EQ(bar.height(), 44);

  // A cut label's whole text is its tooltip, as text even when it looks like
  // markup (labels come from imports and peers).
  const QString markup = "<img src=\"/tmp/x.png\"><b>" + longLabel + "</b>";
  ItemSectionsBreadcrumbBar imported({{markup, "block"}}, {}, nullptr);
  imported.resize(500, ItemSectionsBreadcrumbBar::kHeight);
  QString tip = imported.entryButtons().front()->toolTip();
  // Qt renders a tooltip as markup when it looks like it. Reading it the same way lets an escaped
  // tip come back as the full label, while a raw one would lose its tags and fail.
  if (Qt::mightBeRichText(tip)) {
    QTextDocument doc;
    doc.setHtml(tip);
    tip = doc.toPlainText();
  }
  EXPECT_EQ(tip, markup);

  // A bar with no entries doesn't even build the scrolling row.
  ItemSectionsBreadcrumbBar empty({}, {}, nullptr);
  EXPECT_TRUE(empty.entryButtons().empty());
  EXPECT_EQ(empty.findChild<QScrollArea*>("itemSectionsRow"), nullptr);
}

// The entries and the marks between them read on the main screen's page
// under a dark desktop and qt6ct's "darker" (on the light page both colours
// are the design's; the light shot is kept to look at).
TEST(ItemSectionsBreadcrumbBar, EntriesAndMarksReadOnDarkDesktops) {
  using Separator = ItemSectionsBreadcrumbBar::Separator;
  for (const testing::NamedDesktop& desktop : testing::lightAndDarkDesktops()) {
    for (const Separator separator : {Separator::dot, Separator::chevron}) {
      SCOPED_TRACE(std::string(desktop.name) + (separator == Separator::dot ? " dot" : " chevron"));
      // Declared before the page, so the page is created after the palette object and destroyed
      // before it on each pass.
      const testing::DesktopPalette palette(desktop.palette);
      QWidget page;
      page.resize(400, ItemSectionsBreadcrumbBar::kHeight);
      // The bar is judged against the main screen's own background, because contrast depends on
      // what lies behind the text.
      setBackground(&page, ostrelMainScreenBackground(&page));
      auto* column = new QVBoxLayout(&page);
      column->setContentsMargins(0, 0, 0, 0);
      column->addWidget(new ItemSectionsBreadcrumbBar({{"Info", "info"}, {"<unnamed>", "block"}, {"Personal", "v"}}, {},
                                                      nullptr, nullptr, separator));
      page.show();
      testing::processPendingEvents();
      testing::saveScreenshot(
          &page,
          QStringLiteral("item_sections_bar_%1_%2").arg(desktop.name, separator == Separator::dot ? "dot" : "chevron"));
      if (std::string_view(desktop.name) != "light") {
        // The scan returns the texts below the contrast floors, which are then listed in the
        // failure message.
        const QStringList faint = testing::faintTextsShown(&page, testing::ContrastFloors{});
        EXPECT_TRUE(faint.isEmpty()) << faint.join("\n").toStdString();
      }
    }
  }
}

}  // namespace
}  // namespace ostrel
