/*
 * Tests the text search of an item page from its controller up to the window. The controller holds
 * the query, the hits and the active index. ItemSearchableText widgets find the hits in their own
 * text, the host gathers them in a scheduled commit ordered by screen position, and the bar edits
 * the query and steps through the hits. Because commits come later, tests with a page let it
 * settle before they read counts, order or scroll position. Controller and pass are also tested
 * alone, with hand-made keys.
 */
#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/item/search/item_text_search.h"
#include "app/l10n/app_localizations.h"
#include "tests/support/link_menu.h"
#include "tests/support/qt_wait.h"
#include "tests/support/screenshot.h"

namespace ostrel {
namespace {

using testing::processPendingEvents;
using testing::waitUntil;

// A host around a scroll area whose content holds the given texts one
// under another, shown in a window.
struct SearchPage {
  // The bar and the host get the same controller, which is what ties typing to highlighting. The
  // window is shown at the end because hidden texts yield no hits and positions need a finished
  // layout.
  explicit SearchPage(const QStringList& texts, QSize size = {480, 400}, const QString& language = "en")
      : window(std::make_unique<QWidget>()) {
    window->resize(size);
    AppLocalizations::install(window.get(), language);
    auto* rootLayout = new QVBoxLayout(window.get());
    rootLayout->setContentsMargins(16, 16, 16, 16);
    bar = new ItemTextSearchBar(&controller);
    rootLayout->addWidget(bar);
    scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    content = new QWidget;
    column = new QVBoxLayout(content);
    for (const auto& t : texts) add(t);
    column->addStretch();
    scroll->setWidget(content);
    host = new ItemTextSearchHost(&controller, scroll);
    rootLayout->addWidget(host, 1);
    window->show();
    processPendingEvents();
  }

  // Inserts at the number of texts added so far, which keeps them above the stretch at the bottom:
  // with two texts present the third goes to index 2. The page keeps the pointer in build order.
  ItemSearchableText* add(const QString& text, ItemSearchableText::Options options = {}) {
    auto* t = new ItemSearchableText(text, std::move(options));
    column->insertWidget(static_cast<int>(items.size()), t);
    items.append(t);
    return t;
  }

  // Sets the query and lets the commits settle.
  void search(const QString& query) {
    controller.setQuery(query);
    settle();
  }
  // The result of the wait is not checked, so a commit that never comes shows up in the
  // expectations that follow.
  void settle() {
    waitUntil([&] { return !host->commitScheduled(); }, 10000);
    processPendingEvents();
  }

  // The text and hit index of the active anchor.
  std::pair<ItemSearchableText*, int> active() const {
    // Needs at least one hit, since at() does not accept an index into an empty list. The cast
    // holds because the hits of such a page come from ItemSearchableText widgets.
    const auto& a = controller.anchors().at(controller.activeIndex());
    return {static_cast<ItemSearchableText*>(a.key->hitWidget()), a.matchIndex};
  }

  // Declared before the window and so destroyed after it: the bar and the host inside the window
  // point to this controller.
  ItemTextSearchController controller;
  std::unique_ptr<QWidget> window;
  ItemTextSearchBar* bar = nullptr;
  QScrollArea* scroll = nullptr;
  QWidget* content = nullptr;
  QVBoxLayout* column = nullptr;
  ItemTextSearchHost* host = nullptr;
  // Not owning; the widgets belong to the content. A text that a test inserts into the column by
  // itself is not listed here.
  QList<ItemSearchableText*> items;
};

TEST(ItemTextSearchController, SetQueryResetsHitsAndNotifiesOnlyOnChange) {
  ItemTextSearchController c;
  QSignalSpy spy(&c, &ItemTextSearchController::changed);
  c.setQuery(" ab ");
  // Two letters remain after trimming, one too few to search. The query is still stored and
  // announced.
  EXPECT_FALSE(c.isSearching());
  EXPECT_FALSE(c.pendingScroll());
  c.setQuery(" abc ");
  EXPECT_TRUE(c.isSearching());
  EXPECT_TRUE(c.pendingScroll());
  c.setQuery(" abc ");
  // Three calls but two signals: the last one repeats the query already set.
  EXPECT_EQ(spy.count(), 2);
  EXPECT_EQ(c.query(), " abc ");  // kept as typed
}

TEST(ItemTextSearchController, StepsWrapAndDoNothingWithoutHits) {
  ItemTextSearchController c;
  QSignalSpy spy(&c, &ItemTextSearchController::changed);
  c.next();
  c.previous();
  EXPECT_EQ(spy.count(), 0);

  // Keys that are never laid out: the hits keep their index order.
  struct Key : ItemSearchKey {
    QWidget* hitWidget() const override { return nullptr; }
    QRect hitRect() const override { return {}; }
  } key;
  c.setQuery("abc");
  // Commits are made by hand here, standing for what the host would gather from the texts.
  c.commit({{&key, 0}, {&key, 1}, {&key, 2}});
  ASSERT_EQ(c.matchCount(), 3);
  // Steps back from the first hit, index 0, to the last, index 2.
  c.previous();
  EXPECT_EQ(c.activeIndex(), 2);
  c.next();
  EXPECT_EQ(c.activeIndex(), 0);
  // Three steps over three hits go 1, 2 and back to 0.
  c.next();
  c.next();
  c.next();
  EXPECT_EQ(c.activeIndex(), 0);
  EXPECT_TRUE(c.pendingScroll());

  // Fewer hits than the active index: back to the first.
  c.next();
  c.next();
  // The active index was 2, which a list of one hit no longer has.
  c.commit({{&key, 0}});
  EXPECT_EQ(c.activeIndex(), 0);
  EXPECT_EQ(c.matchCount(), 1);
}

TEST(ItemTextSearchController, ScrollsOnlyOnceTheHitsAreStableAndNeverAfterDispose) {
  ItemTextSearchController c;
  QWidget widget;
  widget.resize(100, 20);
  struct Key : ItemSearchKey {
    QWidget* widget_;
    explicit Key(QWidget* widget) : widget_(widget) {}
    QWidget* hitWidget() const override { return widget_; }
    QRect hitRect() const override { return {0, 0, 10, 10}; }
  } key(&widget);
  int reveals = 0;
  // Counts the scroll requests instead of scrolling, so the test sees when the controller asks for
  // one.
  c.setRevealer([&](QWidget*, const QRect&) { ++reveals; });
  QSignalSpy spy(&c, &ItemTextSearchController::changed);
  c.setQuery("abc");
  c.commit({{&key, 0}});  // new hits: notify, no scroll yet
  EXPECT_EQ(reveals, 0);
  EXPECT_TRUE(c.pendingScroll());
  c.commit({{&key, 0}});  // unchanged: scroll once
  EXPECT_EQ(reveals, 1);
  EXPECT_FALSE(c.pendingScroll());
  c.commit({{&key, 0}});
  EXPECT_EQ(reveals, 1);
  // One signal for the query and one for the first commit. The repeated commits changed no hits
  // and stayed silent.
  EXPECT_EQ(spy.count(), 2);

  // From here on commits and queries are ignored: the one hit stays and no further signal is sent.
  c.dispose();
  c.commit({});
  EXPECT_EQ(c.matchCount(), 1);
  c.setQuery("xyz");
  EXPECT_EQ(spy.count(), 2);
}

TEST(ItemTextSearchPass, ClaimsKeepTheirPlaceAndCountTheHitsBefore) {
  ItemTextSearchPass pass;
  struct Key : ItemSearchKey {
    QWidget* hitWidget() const override { return nullptr; }
    QRect hitRect() const override { return {}; }
  } k1, k2, k3;
  // Only the addresses count, as the identities of three claimants; the values are not used.
  int a = 0, b = 0, c = 0;
  // A claim returns the number of hits claimed before it. The first claimant brings two hits, so
  // the second starts at 2 and, with one more, the third at 3.
  EXPECT_EQ(pass.claim(&a, {&k1, &k1}), 0);
  EXPECT_EQ(pass.claim(&b, {&k2}), 2);
  EXPECT_EQ(pass.claim(&c, {&k3}), 3);
  EXPECT_EQ(pass.claim(&a, {&k1}), 0);  // replaced in place
  // The first claimant now has one hit instead of two, so the third moves from 3 to 2 without
  // claiming again.
  EXPECT_EQ(pass.startOf(&c), 2);
  // Withdrawing the middle claimant closes the gap and keeps the order of the other two.
  pass.unclaim(&b);
  const auto anchors = pass.anchors();
  ASSERT_EQ(anchors.size(), 2);
  EXPECT_EQ(anchors[0].key.data(), &k1);
  EXPECT_EQ(anchors[1].key.data(), &k3);
  pass.reset();
  EXPECT_TRUE(pass.anchors().isEmpty());
}

TEST(ItemTextSearchHost, OrdersHitsByScreenPositionNotByBuildOrder) {
  SearchPage page({"first abc line", "second line abc and abc again", "no hit"});
  // Built last, shown first.
  auto* top = new ItemSearchableText("abc on top");
  // Goes into the column directly, past add(), so items[0] is still "first abc line".
  page.column->insertWidget(0, top);
  page.search("ABC");
  // One hit on top, one in the first line and two in the second. The stepping below visits them in
  // that order and then wraps.
  ASSERT_EQ(page.controller.matchCount(), 4);
  EXPECT_EQ(page.bar->counter()->text(), "1/4");
  EXPECT_EQ(page.active(), std::make_pair(top, 0));
  page.controller.next();
  page.settle();
  EXPECT_EQ(page.active(), std::make_pair(page.items[0], 0));
  page.controller.next();
  page.settle();
  EXPECT_EQ(page.active(), std::make_pair(page.items[1], 0));
  page.controller.next();
  page.settle();
  EXPECT_EQ(page.active(), std::make_pair(page.items[1], 1));
  page.controller.next();
  page.settle();
  EXPECT_EQ(page.active(), std::make_pair(top, 0));

  // A removed text leaves the next commit.
  delete top;
  page.settle();
  EXPECT_EQ(page.controller.matchCount(), 3);
}

TEST(ItemTextSearchHost, BringsTheActiveHitToThirtyPercentOfTheView) {
  QStringList lines;
  for (int i = 0; i < 100; ++i) lines << QString("filler line %1").arg(i);
  // Both needles are well inside the content, so neither end of the scroll range keeps them from
  // their place.
  lines[40] = "the needle is here";
  lines[50] = "another needle";
  SearchPage page(lines);
  auto* bar = page.scroll->verticalScrollBar();
  ASSERT_GT(bar->maximum(), 0);
  // Top of the text's first hit as seen in the viewport; it changes as the area scrolls.
  const auto hitTopInView = [&](ItemSearchableText* t) {
    return t->mapTo(page.scroll->viewport(), t->hitRect(0).topLeft()).y();
  };
  const auto expectAtThirtyPercent = [&](ItemSearchableText* t) {
    // The share is taken from the space left beside the hit, not from the whole height. With a
    // viewport of 300 and a hit of 20 there are 280 free, so the hit's top belongs at 84.
    const int free = page.scroll->viewport()->height() - t->hitRect(0).height();
    // Polled because the scroll position may still be changing, with two pixels allowed for
    // rounding.
    EXPECT_TRUE(waitUntil([&] { return std::abs(hitTopInView(t) - static_cast<int>(0.3 * free)) <= 2; }, 10000))
        << hitTopInView(t) << " vs " << 0.3 * free;
  };
  page.search("needle");
  ASSERT_EQ(page.controller.matchCount(), 2);
  expectAtThirtyPercent(page.items[40]);
  page.controller.next();
  page.settle();
  expectAtThirtyPercent(page.items[50]);
}

TEST(ItemTextSearchHost, HiddenTextsFindNothingUntilShown) {
  SearchPage page({"abc shown", "abc hidden"});
  page.items[1]->hide();
  page.search("abc");
  EXPECT_EQ(page.controller.matchCount(), 1);
  // The query is not touched: showing the widget is enough to bring about a new commit.
  page.items[1]->show();
  page.settle();
  EXPECT_EQ(page.controller.matchCount(), 2);
}

TEST(ItemTextSearchHost, TwoLetterQueryHighlightsNothing) {
  SearchPage page({"abc abc"});
  page.search(" ab ");
  EXPECT_EQ(page.controller.matchCount(), 0);
  // Without hits no markup is built at all, and the counter and arrow stay hidden rather than
  // showing zero.
  EXPECT_TRUE(page.items[0]->renderedHtml().isEmpty());
  EXPECT_FALSE(page.bar->counter()->isVisible());
  EXPECT_FALSE(page.bar->nextButton()->isVisible());
}

TEST(ItemSearchableText, EscapesTheTextBeforeHighlighting) {
  SearchPage page({"<b>bold</b> & <i>abc</i>"});
  page.search("abc");
  const QString html = page.items[0]->renderedHtml();
  // Highlighting switches the label to rich text, where a tag typed by the user would otherwise be
  // taken as formatting.
  EXPECT_FALSE(html.contains("<b>"));
  EXPECT_TRUE(html.contains("&lt;b&gt;bold&lt;/b&gt; &amp; &lt;i&gt;"));
  EXPECT_EQ(page.items[0]->label()->textFormat(), Qt::RichText);
  // With the query gone the label goes back to plain text and shows the original characters, not
  // their entities.
  page.search("");
  EXPECT_EQ(page.items[0]->label()->textFormat(), Qt::PlainText);
  EXPECT_EQ(page.items[0]->label()->text(), "<b>bold</b> & <i>abc</i>");
}

TEST(ItemSearchableText, OutsideAHostIsPlainText) {
  ItemTextSearchController controller;
  controller.setQuery("abc");
  QWidget window;
  auto* text = new ItemSearchableText("abc https://x.example", &window);
  window.show();
  processPendingEvents();
  // A text gets its query through the host around it. This one has none, so the controller's "abc"
  // never reaches it.
  EXPECT_EQ(text->host(), nullptr);
  EXPECT_TRUE(text->matches().isEmpty());
  EXPECT_EQ(text->label()->textFormat(), Qt::PlainText);
}

TEST(ItemSearchableText, HitInsideALinkStaysTappableWithTheWholeLink) {
  QStringList opened;
  SearchPage page({});
  ItemSearchableText::Options options;
  options.linkify = true;
  options.linkAction = [&](const QString& link) { opened << link; };
  auto* text = page.add("see https://example.com/path now", options);
  // The hit starts inside the link and ends after it, so highlighting has to cut the link's text.
  // Opening it must still give the full address.
  page.search("path now");
  ASSERT_EQ(text->links().size(), 1);
  ASSERT_EQ(text->matches().size(), 1);
  EXPECT_TRUE(text->renderedHtml().contains("<a href"));
  text->activateLink(0);
  EXPECT_EQ(opened, QStringList{"https://example.com/path"});
}

// With a hit inside it, a link is a rich-text anchor: the label's own menu
// copies its href, which must be the link itself; a press on it opens it.
TEST(ItemSearchableText, CopyLinkLocationCopiesTheLinkWhileAHitIsInIt) {
  struct Case {
    const char* text;
    const char* query;
    const char* copied;
  };
  // The second case has two links with the hit in the later one, so picking the wrong link would
  // show.
  for (const Case c :
       {Case{"see https://example.com/path now", "path", "https://example.com/path"},
        Case{"a https://one.example.org/x and https://two.example.org/y", "two", "https://two.example.org/y"}}) {
    SCOPED_TRACE(c.text);
    QStringList opened;
    SearchPage page({});
    ItemSearchableText::Options options;
    options.linkify = true;
    options.linkAction = [&](const QString& link) { opened << link; };
    auto* text = page.add(c.text, options);
    page.search(c.query);
    ASSERT_EQ(text->matches().size(), 1);
    // hitRect is in the coordinates of the searchable text, while the menu is opened on the label
    // inside it.
    const QPoint at = text->label()->mapFrom(text, text->hitRect(0).center() + QPoint(2, 2));
    const QString copied = testing::copiedLinkLocation(text->label(), at);
    EXPECT_EQ(copied, c.copied);
    // The label reports the same href when the link is pressed.
    emit text->label()->linkActivated(copied);
    EXPECT_EQ(opened, QStringList{c.copied});
  }
}

TEST(ItemSearchableText, EllipsisHitsShareOnePlaceInTextOrder) {
  SearchPage page({});
  ItemSearchableText::Options options;
  options.maxLines = 1;
  options.overflow = ItemTextOverflow::Ellipsis;
  // Three hits at the start and a fourth behind 200 letters, which one line can't show. Cut-off
  // hits still count.
  auto* text = page.add("abc abc abc " + QString(200, 'x') + " abc", options);
  page.search("abc");
  ASSERT_EQ(page.controller.matchCount(), 4);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(page.controller.anchors()[i].key->hitWidget(), text);
    EXPECT_EQ(page.controller.anchors()[i].matchIndex, i);
  }
  // The first and last hit share one key, so they have the same place on screen and only the match
  // index can order them.
  EXPECT_EQ(page.controller.anchors()[0].key.data(), page.controller.anchors()[3].key.data());
}

// A text cut after its lines ends in "…" whatever its number of lines, and a
// text that fits is shown whole.
TEST(ItemSearchableText, ACutTextEndsInAnEllipsisAfterItsLastLine) {
  struct Case {
    int maxLines;
    QString text;
    bool cut;
  };
  const QString longText = QStringLiteral("Authenticator for the account of the whole family at the bank ").repeated(4);
  // The last case is cut by its line breaks, not by its width: three short lines where two are
  // allowed. The short label must come back without an ellipsis.
  const Case cases[] = {{1, longText, true},
                        {2, longText, true},
                        {3, longText, true},
                        {2, "Short label", false},
                        {2, "first line\nsecond line\nthird line", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.toStdString() + " in " + std::to_string(c.maxLines));
    QWidget window;
    window.resize(220, 200);
    auto* column = new QVBoxLayout(&window);
    ItemSearchableText::Options options;
    options.maxLines = c.maxLines;
    options.overflow = ItemTextOverflow::Ellipsis;
    auto* text = new ItemSearchableText(c.text, options);
    column->addWidget(text);
    column->addStretch(1);
    window.show();
    processPendingEvents();
    const QString shown = text->label()->text();
    EXPECT_EQ(shown.endsWith(QChar(0x2026)), c.cut) << shown.toStdString();
    if (!c.cut) {
      EXPECT_EQ(shown, c.text);
    }
    // What shows fits the lines it may take.
    const QFontMetrics metrics(text->label()->font());
    // Wraps the shown text again at the label's width. The height of 10000 is only there so that
    // it does not limit the result, and the extra pixel below allows for rounding.
    const QRect needed =
        metrics.boundingRect(QRect(0, 0, text->label()->contentsRect().width(), 10000), Qt::TextWordWrap, shown);
    EXPECT_LE(needed.height(), c.maxLines * metrics.lineSpacing() + 1);
  }
}

TEST(ItemTextSearchBar, FollowsTheControllerAndStepsWithEnter) {
  SearchPage page({"abc one", "abc two", "abc three"});
  QLineEdit* field = page.bar->field();
  field->setFocus();
  QTest::keyClicks(field, "abc");
  page.settle();
  EXPECT_EQ(page.controller.query(), "abc");
  ASSERT_EQ(page.controller.matchCount(), 3);
  EXPECT_EQ(page.bar->counter()->text(), "1/3");
  EXPECT_TRUE(page.bar->nextButton()->isEnabled());

  // Return and Enter both step forward, and Shift turns the step back: from 0 to 1, to 2 and back
  // to 1.
  QTest::keyClick(field, Qt::Key_Return);
  EXPECT_EQ(page.controller.activeIndex(), 1);
  QTest::keyClick(field, Qt::Key_Enter);
  EXPECT_EQ(page.controller.activeIndex(), 2);
  QTest::keyClick(field, Qt::Key_Return, Qt::ShiftModifier);
  EXPECT_EQ(page.controller.activeIndex(), 1);
  page.settle();
  EXPECT_EQ(page.bar->counter()->text(), "2/3");

  // Typing does not move the cursor; a query from outside lands at the end.
  field->setCursorPosition(1);
  // An "x" typed at position 1 turns "abc" into "axbc" and leaves the cursor at 2. If the bar
  // wrote the query back into the field on each change, the cursor would jump to the end.
  QTest::keyClick(field, Qt::Key_X);
  EXPECT_EQ(page.controller.query(), "axbc");
  EXPECT_EQ(field->cursorPosition(), 2);
  page.controller.setQuery("two");
  EXPECT_EQ(field->text(), "two");
  EXPECT_EQ(field->cursorPosition(), 3);

  // The clear icon empties the query.
  page.bar->clearButton()->click();
  EXPECT_EQ(page.controller.query(), "");
  EXPECT_EQ(field->text(), "");

  // No hits: the counter shows 0, the arrows are off and Enter does nothing.
  page.search("zzz");
  EXPECT_EQ(page.bar->counter()->text(), "0");
  EXPECT_FALSE(page.bar->nextButton()->isEnabled());
  QTest::keyClick(field, Qt::Key_Return);
  EXPECT_EQ(page.controller.activeIndex(), 0);
}

TEST(ItemTextSearchBar, TakesOverAnotherControllersQuery) {
  ItemTextSearchController a, b;
  a.setQuery("first");
  b.setQuery("second");
  // Created after both controllers and so destroyed before them.
  ItemTextSearchBar bar(&a);
  EXPECT_EQ(bar.field()->text(), "first");
  bar.setController(&b);
  EXPECT_EQ(bar.field()->text(), "second");
  // The bar must have let go of the first controller, or this change would overwrite the field.
  a.setQuery("ignored");
  EXPECT_EQ(bar.field()->text(), "second");
}

TEST(ItemTextSearchScreens, HighlightedTextsAndBar) {
  for (const QString language : {"en", "fr"}) {
    SearchPage page({"Login page: https://accounts.example.com/login",
                     "Note: the account for the example shop, ask Example support at help@example.com",
                     "Recovery codes: EXAMPLE-1234 example-5678"},
                    {480, 300}, language);
    for (auto* t : page.items) {
      // The options are copied, changed and set again, so settings not named here keep their
      // values.
      auto o = t->options();
      o.linkify = true;
      o.selectable = true;
      t->setOptions(o);
    }
    page.search("example");
    // Moves on from the first hit, so the picture shows the active hit at a place other than the
    // start.
    page.controller.next();
    page.settle();
    EXPECT_TRUE(testing::saveScreenshot(page.window.get(), "item_text_search_" + language));
    // The second picture shows the same page without highlights, after a search has been cleared.
    page.search("");
    EXPECT_TRUE(testing::saveScreenshot(page.window.get(), "item_text_search_empty_" + language));
  }
}

}  // namespace
}  // namespace ostrel
