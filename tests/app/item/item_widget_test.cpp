/*
 * Opens the item page in a window and checks both what it shows and what it writes to the JSON
 * item behind it. A test hands an object to the fixture's show(), finds widgets by object name,
 * sends mouse and key events, then reads that same object back, so an edit has to land in the
 * caller's object and not in a copy. The fixture's dirty counter keeps adding up from page to
 * page, so loops that check it set it to zero before the next show(). Where widgets are remade or
 * a result arrives later, pending events are processed or a condition is awaited before the
 * outcome is read.
 */
#include "app/item/item_widget.h"

#include <gtest/gtest.h>
#include <QAbstractButton>
#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <algorithm>
#include <boost/json.hpp>
#include <functional>
#include <map>
#include <set>

#include "app/controllers/controller_keys.h"
#include "app/icon_picker/icon_picker.h"
#include "app/icon_picker/icons.h"
#include "app/item/fields/field_value_input.h"
#include "app/item/form/ostrel_form_chrome.h"
#include "app/item/item_icon_button.h"
#include "app/item/search/item_text_search.h"
#include "app/item/search/item_text_search_bar.h"
#include "app/item/search/item_text_search_host.h"
#include "app/ui/widgets/choice_dropdown.h"
#include "app/ui/widgets/ostrel_text_field.h"
#include "core/settings/settings.h"
#include "core/utils/links_colors.h"
#include "core/vault/new_field_blocks.h"
#include "tests/app/item/item_page_fixture.h"
#include "tests/support/recording_main_screen.h"
#include "tests/support/screenshot.h"

namespace ostrel {
namespace {

namespace json = boost::json;
using testing::ItemPageFixture;

// isVisibleTo(root) asks whether a chip would show if root did, so the answer does not depend on
// the window being on screen. A removed chip that is hidden but not yet deleted is still found by
// findChildren and is dropped here. The order is that of the child widgets, which callers compare
// with the order of the tags.
QStringList chipTexts(const QWidget* root) {
  QStringList texts;
  for (auto* chip : root->findChildren<OstrelTagChip*>())
    if (chip->isVisibleTo(root)) texts << chip->label();
  return texts;
}

// Throws when the item has no "tags" key. Tests that start from an item without one rely on the
// page having added the list first.
std::vector<std::string> tagsOf(const json::object& item) {
  std::vector<std::string> tags;
  for (const auto& tag : item.at("tags").as_array()) tags.emplace_back(tag.as_string());
  return tags;
}

// A website block with four empty fields, ids 1 to 4: URL, Login, Password, Notes.
json::object emptyLoginForm() {
  // The ids also give the rows their object names, field_1 to field_4, by which tests find them.
  // The values start empty, so text found there later can only come from the typing.
  json::array fields{json::object{{"id", 1}, {"label", "URL"}, {"value", ""}},
                     json::object{{"id", 2}, {"label", "Login"}, {"value", ""}},
                     json::object{{"id", 3}, {"label", "Password"}, {"value", ""}, {"hidden", true}},
                     json::object{{"id", 4}, {"label", "Notes"}, {"value", ""}}};
  return json::object{
      {"title", "Site"},
      {"_vault_id", 1},
      {"fields_blocks",
       json::array{json::object{{"id", 100}, {"type", "web_site"}, {"label", "Website"}, {"fields", fields}}}}};
}

class ItemWidgetTest : public ItemPageFixture {};

TEST_F(ItemWidgetTest, ViewInfoCardShowsTitleParentPathAndTags) {
  // The stored chain is Work, then Servers, then a blank title, then Mail. The expected path names
  // the vault and the one titled ancestor, and leaves out the item itself.
  const auto hash = openVault("Work");
  const auto top = store(hash, {{"title", "Servers"}});
  const auto blank = store(hash, {{"title", "   "}}, top);
  json::object item{{"title", "Mail"}, {"tags", json::array{"mail", "work"}}, {"_vault_id", hash}};
  // The object given to the page does not name its parent, so the path has to be found through the
  // vault, using this id.
  item["id"] = store(hash, item, blank);
  QStringList tapped;
  ItemWidgetOptions options;
  options.onTagTap = [&](const QString& tag) { tapped << tag; };
  auto* page = show(ItemOpenMode::view, item, options);

  EXPECT_EQ(page->findChild<ItemSearchableText*>("itemViewTitleText")->text(), "Mail");
  // The blank ancestor is left out of the path.
  EXPECT_EQ(page->findChild<ItemSearchableText*>("itemViewParentPath")->text(), "Work > Servers");
  EXPECT_EQ(chipTexts(page), (QStringList{"mail", "work"}));
  // The second chip is clicked so that a callback that reported the first tag, or one that fired
  // twice, would fail the comparison below.
  QTest::mouseClick(page->findChildren<OstrelTagChip*>().at(1), Qt::LeftButton);
  EXPECT_EQ(tapped, QStringList{"work"});
  EXPECT_EQ(page->findChild<QWidget*>("itemTitleField"), nullptr) << "no inputs in view mode";
}

TEST_F(ItemWidgetTest, DatesStayOnOneLineInANarrowPage) {
  json::object item{{"title", "Mail"},
                    {"_vault_id", 1},
                    {"metadata", json::object{{"created", 1'700'000'000'000}, {"updated", 1'702'000'000'000}}}};
  auto* page = show(ItemOpenMode::view, item, {}, {}, "fr", {420, 900});
  for (const char* name : {"itemCreatedDate", "itemUpdatedDate"}) {
    auto* date = page->findChild<ItemSearchableText*>(name);
    ASSERT_NE(date, nullptr) << name;
    // Two lines of text need at least twice the line spacing. With a spacing of 16 pixels a label
    // 31 high passes and one 32 high fails, which leaves one line some room for margins.
    EXPECT_LT(date->label()->height(), 2 * date->label()->fontMetrics().lineSpacing()) << name;
  }
}

TEST_F(ItemWidgetTest, ViewTitleTextIsCentredOnItsCopyButton) {
  struct Case {
    const char* what;
    const char* title;
    const char* iconName;
    const char* textName;
  };
  const Case cases[] = {{"title", "Mail", "", "itemViewTitleText"},
                        {"title beside an icon", "GitHub", "github", "itemViewTitleText"},
                        {"empty title: the hint", "", "", "itemViewTitleHint"}};
  for (const Case& c : cases) {
    json::object item{{"title", c.title}, {"_vault_id", 1}};
    // An empty iconName leaves the key out of the item altogether instead of storing an empty
    // string.
    if (*c.iconName) item["iconName"] = c.iconName;
    auto* page = show(ItemOpenMode::view, item);
    auto* copy = page->findChild<QWidget*>("itemViewTitleCopy");
    auto* text = page->findChild<QWidget*>(c.textName);
    ASSERT_TRUE(copy && text) << c.what;
    // The drawn lines, not just the widget: the searchable text's own label.
    QWidget* lines = text;
    // For a widget of another class the cast gives null, and the widget itself is measured.
    if (auto* searchable = qobject_cast<ItemSearchableText*>(text)) lines = searchable->label();
    // Both boxes are mapped to page coordinates, because positions relative to different parents
    // could not be compared. The centres may differ by one pixel: QRect works in whole pixels, so
    // an odd and an even height do not share an exact middle.
    const QRect copyBox(copy->mapTo(page, QPoint()), copy->size());
    const QRect textBox(lines->mapTo(page, QPoint()), lines->size());
    EXPECT_NEAR(textBox.center().y(), copyBox.center().y(), 1) << c.what;
    EXPECT_LT(textBox.height(), copyBox.height()) << c.what << ": one line is shorter than the button";
  }
}
// No vault with id 42 was opened, so there is nothing to build a path from. The path widget must
// not exist at all, as findChild would also return a hidden one, while the title still shows.
TEST_F(ItemWidgetTest, ItemOfAClosedVaultShowsNoParentPath) {
  json::object item{{"title", "Mail"}, {"_vault_id", 42}};
  auto* page = show(ItemOpenMode::view, item);
  EXPECT_EQ(page->findChild<ItemSearchableText*>("itemViewParentPath"), nullptr);
  EXPECT_EQ(page->findChild<ItemSearchableText*>("itemViewTitleText")->text(), "Mail");
}

// show() works on the caller's object, and even view mode fills in the three lists. Code that runs
// after the page is made can therefore use at() on them without asking whether they exist.
TEST_F(ItemWidgetTest, MissingListsAreAddedToTheItem) {
  json::object item{{"title", "Bare"}, {"_vault_id", 1}};
  show(ItemOpenMode::view, item);
  EXPECT_TRUE(item.at("tags").is_array());
  EXPECT_TRUE(item.at("fields_blocks").is_array());
  EXPECT_TRUE(item.at("files").is_array());
}

// Two forms of one title are kept: the item stores the blanks around "Bank" as they were typed,
// while the navigation trail gets the trimmed text.
TEST_F(ItemWidgetTest, TitleIsStoredAsTypedAndTheTrailTrimmed) {
  json::object item{{"title", "Old"}, {"_vault_id", 1}};
  auto* page = show(ItemOpenMode::edit, item);
  QLineEdit* title = page->titleField()->edit();
  title->clear();
  QTest::keyClicks(title, "  Bank  ");
  EXPECT_EQ(item.at("title").as_string(), "  Bank  ");
  EXPECT_GT(dirty, 0);
  const auto trail = ScreenNavTrailScope::maybeOf(page->titleField());
  ASSERT_TRUE(trail);
  EXPECT_EQ(trail->titles(), QStringList{"Bank"});

  // Setting the same text again is no change.
  const int before = dirty;
  // QLineEdit signals no text change when the new text equals the old one, so the counter has to
  // stay where it was.
  title->setText("  Bank  ");
  EXPECT_EQ(dirty, before);
}

// Filling a login with the keyboard alone: Tab leaves each field for the
// next one, never for a control nobody sees, so nothing typed is lost.
TEST_F(ItemWidgetTest, TabWalksTheFieldsInOrder) {
  // Each field gets a letter of its own, so a letter that lands in the wrong field shows up in the
  // stored values.
  const std::vector<std::pair<std::int64_t, std::string>> order = {{1, "u"}, {2, "l"}, {3, "p"}, {4, "n"}};
  json::object item = emptyLoginForm();
  auto* page = show(ItemOpenMode::edit, item);
  // Qt gives keyboard focus only to widgets of the active window. Without this wait focusWidget()
  // could be null and the walk below would fail at its first step.
  window->window->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(window->window.get()));
  auto* first = page->findChild<QWidget*>("field_1")->findChild<FieldValueInput*>("fieldTextInput");
  // The mouse is used once, to enter the first field. From here on the focus moves by Tab alone.
  QTest::mouseClick(first->lineEdit(), Qt::LeftButton);
  for (const auto& [id, typed] : order) {
    QWidget* focused = QApplication::focusWidget();
    ASSERT_NE(focused, nullptr);
    const auto* input =
        page->findChild<QWidget*>(QString("field_%1").arg(id))->findChild<FieldValueInput*>("fieldTextInput");
    EXPECT_EQ(focused, input->editor()) << "field " << id << " is not typed into, but "
                                        << focused->metaObject()->className() << " "
                                        << focused->objectName().toStdString();
    // The letter goes to the widget that has the focus, not to the expected editor, so a wrong
    // stop also leaves its mark in the stored values. The focus is asked for again before Tab, in
    // case typing moved it.
    QTest::keyClicks(focused, QString::fromStdString(typed));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    testing::processPendingEvents();
  }
  const auto& stored = item.at("fields_blocks").as_array().at(0).at("fields").as_array();
  for (std::size_t i = 0; i < order.size(); ++i)
    EXPECT_EQ(stored.at(i).at("value").as_string(), order[i].second) << "field " << order[i].first;
}

// A field's editor made again after the page was built (its label edited,
// its type changed, a row moved) takes its place in the Tab chain: Tab from
// the title still meets the fields in the order shown, and what is typed
// lands in the field that has the focus.
TEST_F(ItemWidgetTest, TabFollowsTheShownOrderAfterAFieldIsMadeAgain) {
  // Each change makes at least one editor anew after the Tab chain was first set up, by way of the
  // widgets, the item's JSON or a move.
  struct Case {
    const char* what;
    std::function<void(ItemWidget*, json::object&)> change;
  };
  const auto fieldRow = [](ItemWidget* page, std::int64_t id) {
    return page->findChild<QWidget*>(QString("field_%1").arg(id));
  };
  const Case cases[] = {
      {"the Login label edited",
       [&](ItemWidget* page, json::object&) {
         // The label is confirmed without being altered, since opening and closing its editor is
         // enough to remake the row. The row is looked up again for the second click because the
         // first one may have replaced its widgets.
         QTest::mouseClick(fieldRow(page, 2)->findChild<QAbstractButton*>("fieldEditLabelButton"), Qt::LeftButton);
         testing::processPendingEvents();
         QTest::mouseClick(fieldRow(page, 2)->findChild<QAbstractButton*>("fieldNameConfirm"), Qt::LeftButton);
       }},
      {"the Login field turned into a list",
       [](ItemWidget* page, json::object& item) {
         auto& fields = item.at("fields_blocks").as_array().at(0).at("fields").as_array();
         // Index 1 is the Login field, id 2. The change is made in the JSON behind the page, so
         // setInputs() has to hand the item over again before the page can show a list.
         fields.at(1).as_object()["type"] = "list";
         page->setInputs(ItemWrapper(item), {}, {});
       }},
      {"the Notes field moved above the Login", [](ItemWidget* page, json::object&) { page->onMoveField(4, 2); }},
  };
  for (const Case& c : cases) {
    json::object item = emptyLoginForm();
    auto* page = show(ItemOpenMode::edit, item);
    window->window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window->window.get())) << c.what;
    c.change(page, item);
    testing::processPendingEvents();

    // The expected order is read from the item after the change. It is therefore the new order
    // that the Tab chain must follow, also in the case where a field has moved.
    std::vector<std::int64_t> order;
    for (const auto& field : item.at("fields_blocks").as_array().at(0).at("fields").as_array())
      order.push_back(field.at("id").as_int64());
    // The editor each field shows now; a replaced one may wait for its deletion.
    std::map<QWidget*, std::int64_t> editors;
    // The map leads from an editor back to its field id. Hidden inputs and the locked box are
    // passed over, so one editor should remain for each field: a field with none, or with two,
    // puts the size check below out.
    for (const std::int64_t id : order) {
      for (auto* input : fieldRow(page, id)->findChildren<FieldValueInput*>()) {
        if (input->isVisibleTo(page) && input->objectName() != "fieldLockedBox") editors[input->editor()] = id;
      }
    }
    ASSERT_EQ(editors.size(), order.size()) << c.what;

    // The walk starts at the title, which stands outside the blocks, so the step from there into
    // the first field is tested too.
    QTest::mouseClick(page->titleField()->edit(), Qt::LeftButton);
    std::vector<std::int64_t> reached;
    // The limit of 40 steps ends the walk when Tab circles without meeting the fields. The list of
    // reached ids then stays short and the comparison fails instead of the test hanging.
    for (int step = 0; step < 40 && reached.size() < order.size(); ++step) {
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
      testing::processPendingEvents();
      QWidget* focused = QApplication::focusWidget();
      ASSERT_NE(focused, nullptr) << c.what;
      if (focused == page->titleField()->edit()) break;  // round the window and back
      const auto it = editors.find(focused);
      // Other controls, such as buttons, may be Tab stops between the fields. They are passed
      // over, as only the order of the fields counts here.
      if (it == editors.end()) continue;
      reached.push_back(it->second);
      // The text names its field: field 2 gets "v2". The check after the walk can then tell
      // whether each text was stored under the id whose editor had the focus.
      QTest::keyClicks(focused, QString("v%1").arg(it->second));
    }
    EXPECT_EQ(reached, order) << c.what;
    for (const auto& field : item.at("fields_blocks").as_array().at(0).at("fields").as_array()) {
      const std::int64_t id = field.at("id").as_int64();
      EXPECT_EQ(field.at("value").as_string(), "v" + std::to_string(id)) << c.what << ": field " << id;
    }
  }
}

TEST_F(ItemWidgetTest, PendingTagCommits) {
  struct Case {
    const char* typed;
    std::vector<std::string> tags;
    QString fieldAfter;
    bool dirty;
  };
  // In the first case "  home  " loses its blanks and goes after "work", giving work, home. The
  // last column says whether the item counts as changed, which holds only where a tag was added.
  const Case cases[] = {
      {"  home  ", {"work", "home"}, "", true},
      {"work", {"work"}, "", false},         // already there: only the field clears
      {"Work", {"work", "Work"}, "", true},  // letter case counts
      {"   ", {"work"}, "   ", false},       // blanks stay in the field
  };
  for (const Case& c : cases) {
    json::object item{{"title", "T"}, {"tags", json::array{"work"}}, {"_vault_id", 1}};
    // Pages of earlier cases have already raised this counter. Without the reset a case that
    // expects no change would fail for what came before it.
    dirty = 0;
    auto* page = show(ItemOpenMode::edit, item);
    QTest::keyClicks(page->tagField()->edit(), c.typed);
    QTest::keyClick(page->tagField()->edit(), Qt::Key_Return);
    EXPECT_EQ(tagsOf(item), c.tags) << c.typed;
    EXPECT_EQ(page->tagField()->text(), c.fieldAfter) << c.typed;
    EXPECT_EQ(dirty > 0, c.dirty) << c.typed;
    EXPECT_EQ(chipTexts(page).size(), qsizetype(c.tags.size())) << c.typed;
  }
}

TEST_F(ItemWidgetTest, AddTagButtonFollowsThePendingText) {
  json::object item{{"title", "T"}, {"_vault_id", 1}};
  auto* page = show(ItemOpenMode::edit, item);
  auto* add = page->findChild<QWidget*>("itemAddTag");
  ASSERT_NE(add, nullptr);
  EXPECT_FALSE(add->isVisibleTo(page));
  // The leading blank alone must not bring the button up, but the letter after it does. The click
  // then stores "x" without the blank, just as Return does, and the button goes away again.
  QTest::keyClicks(page->tagField()->edit(), " x");
  EXPECT_TRUE(add->isVisibleTo(page));
  QTest::mouseClick(add, Qt::LeftButton);
  EXPECT_EQ(tagsOf(item), std::vector<std::string>{"x"});
  EXPECT_FALSE(add->isVisibleTo(page));
}

// The solid part of a neutral grey glyph drawn right of `fromX`: the kit's
// drop arrow (text, outline and platform icons are tinted, not neutral).
QRect greyGlyphIn(const QImage& image, int fromX) {
  // Starts as a null rectangle, and uniting that with a first pixel gives the pixel itself, so the
  // result grows into the bounding box of the matches. It stays empty when nothing matches, which
  // callers check first.
  QRect found;
  for (int y = 0; y < image.height(); ++y)
    for (int x = fromX; x < image.width(); ++x) {
      const QColor c = image.pixelColor(x, y);
      // Equal channels mean a neutral grey, and the limit of 200 drops light backgrounds and the
      // faint edges of the glyph. A pixel of 117, 117, 117 counts; one of 230, 230, 230 is too
      // light, and one of 90, 90, 100 is not neutral.
      if (c.red() == c.green() && c.green() == c.blue() && c.red() < 200) found |= QRect(x, y, 1, 1);
    }
  return found;
}

// The tag field opens the tag list: its arrow is the one the kit's drop-downs
// draw, as large, as grey and as far in from the edge, centred on the box.
TEST_F(ItemWidgetTest, TheTagFieldsArrowIsDrawnAsTheKitsDropDownsArrow) {
  json::object item{{"title", "T"}, {"_vault_id", 1}};
  auto* page = show(ItemOpenMode::edit, item);
  OstrelTextField* field = page->tagField();
  const QImage drawn = field->grab().toImage();
  // The search covers the last 60 pixels of the width, which keeps grey drawn further left out of
  // the bounding box.
  const QRect arrow = greyGlyphIn(drawn, field->width() - 60);
  ASSERT_FALSE(arrow.isEmpty()) << "no grey arrow at the field's end";

  constexpr int kOutlineTop = 7;  // the floating label's room above the box
  KitComboBox kit;
  // The kit's box is as high as the field without its label room, so both arrows are centred in
  // boxes of equal height. A field 55 high gives a box of 48, and an arrow centred at 31 in the
  // field lies at 24 in its box.
  kit.setFixedSize(field->width(), field->height() - kOutlineTop);
  const QRect expected = greyGlyphIn(kit.grab().toImage(), kit.width() - 60);
  ASSERT_FALSE(expected.isEmpty());
  EXPECT_EQ(arrow.size(), expected.size());
  // Size and distance from the right edge must match exactly. The vertical centre may be one pixel
  // off, for rounding.
  EXPECT_EQ(field->width() - arrow.right(), kit.width() - expected.right());
  EXPECT_NEAR(arrow.center().y() - kOutlineTop, expected.center().y(), 1);
  testing::saveScreenshot(field, "item_tag_field_arrow");
}

TEST_F(ItemWidgetTest, ChipDeleteRemovesTheFirstOccurrenceOnly) {
  json::object item{{"title", "T"}, {"tags", json::array{"a", "b", "a"}}, {"_vault_id", 1}};
  auto* page = show(ItemOpenMode::edit, item);
  auto chips = page->findChildren<OstrelTagChip*>();
  ASSERT_EQ(chips.size(), 3);
  // The clicked chip is the second "a", yet the tags become b, a and not a, b. A chip is removed
  // by its text, and the first match in the list goes.
  QTest::mouseClick(chips.at(2)->deleteButton(), Qt::LeftButton);
  testing::processPendingEvents();
  EXPECT_EQ(tagsOf(item), (std::vector<std::string>{"b", "a"}));
  EXPECT_EQ(dirty, 1);
  EXPECT_EQ(chipTexts(page), (QStringList{"b", "a"}));
}

TEST_F(ItemWidgetTest, ScreenshotsInBothModesAndLanguages) {
  const auto hash = openVault("Personal");
  json::object item{{"title", "Online banking"}, {"tags", json::array{"bank", "finance"}}, {"_vault_id", hash}};
  item["id"] = store(hash, item);
  // Saves four pictures, from item_page_view_en to item_page_edit_fr. Nothing is compared here;
  // the test fails only if showing the page or saving a picture does.
  for (const QString language : {"en", "fr"}) {
    for (const auto mode : {ItemOpenMode::view, ItemOpenMode::edit}) {
      auto* page = show(mode, item, {}, ParentItem{"Personal", hash, std::nullopt}, language, {560, 700});
      const QString name = QString("item_page_%1_%2").arg(mode == ItemOpenMode::view ? "view" : "edit", language);
      testing::saveScreenshot(window->window.get(), name);
      (void)page;
    }
  }
}

// Counts the resizes each field of a page gets while it lives.
class FieldResizeCounter : public QObject {
 public:
  // A filter on the application sees events before the widgets do, and needs no list of them
  // beforehand. The moment of creation decides what is counted: made before show(), it includes
  // the opening of the page; made after, only the later layouts.
  FieldResizeCounter() { qApp->installEventFilter(this); }
  ~FieldResizeCounter() override { qApp->removeEventFilter(this); }
  // The pointers serve as identities and are not followed, so an entry may outlive its widget.
  std::map<const QObject*, int> resizes;
  // Gives the count of the worst field, or 0 when no field was resized. A single field laid out
  // too often is thus not hidden by an average.
  int most() const {
    int most = 0;
    for (const auto& [field, count] : resizes) most = std::max(most, count);
    return most;
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    // The underscore matters: rows are named "field_" and their id, while inner parts such as
    // fieldCopyButton start with "field" too and must not be counted. Returning false lets the
    // resize go on to its widget.
    if (event->type() == QEvent::Resize && watched->objectName().startsWith("field_")) ++resizes[watched];
    return false;
  }
};

// 20 blocks of 10 text fields, each value "value <block>-<field>".
json::object largeItem(std::int64_t hash) {
  // Field ids are the block id times 100 plus the position: 100 to 109 in block 1, 2000 to 2009 in
  // block 20. They stay clear of each other and of the block ids 1 to 20.
  json::array blocks;
  for (int b = 1; b <= 20; ++b) {
    json::array fields;
    for (int f = 0; f < 10; ++f)
      fields.push_back(json::object{{"id", b * 100 + f},
                                    {"label", "Field " + std::to_string(f)},
                                    {"type", "text"},
                                    {"value", "value " + std::to_string(b) + "-" + std::to_string(f)}});
    blocks.push_back(json::object{{"id", b}, {"type", "generic"}, {"fields", std::move(fields)}});
  }
  return json::object{{"title", "Large"}, {"fields_blocks", std::move(blocks)}, {"_vault_id", hash}};
}

// Every field and block used to rebuild itself when polished and again when
// shown, each time shifting the page under it: a page of 200 fields laid
// each one out over a hundred times and took seconds to open. Opening lays
// each out a few times, and the fields still speak the window's language.
TEST_F(ItemWidgetTest, APageOfManyFieldsLaysEachFieldOutAFewTimesAndInTheWindowsLanguage) {
  const auto hash = openVault("Personal");
  json::object item = largeItem(hash);
  item["id"] = store(hash, item);
  struct Case {
    ItemOpenMode mode;
    const char* language;
  };
  for (const Case c :
       {Case{ItemOpenMode::view, "en"}, Case{ItemOpenMode::view, "fr"}, Case{ItemOpenMode::edit, "en"}}) {
    SCOPED_TRACE(std::string(c.mode == ItemOpenMode::view ? "view " : "edit ") + c.language);
    // Made anew for each case and before show(), so it counts the layouts of this opening from the
    // start.
    FieldResizeCounter counter;
    auto* page = show(c.mode, item, {}, ParentItem{"Personal", hash, std::nullopt}, c.language);
    // 20 blocks of 10 fields. A smaller number would mean rows that were not laid out, and the
    // limit below would then say nothing about them.
    ASSERT_EQ(counter.resizes.size(), 200u);
    EXPECT_LE(counter.most(), 10);
    if (c.mode == ItemOpenMode::view) {
      const auto* copy = page->findChild<QWidget*>("fieldCopyButton");
      ASSERT_NE(copy, nullptr);
      // The first copy button belongs to the field labelled "Field 0". Its tooltip is compared
      // with the text of the case's own language, so a field that kept words from another language
      // fails here.
      EXPECT_EQ(copy->toolTip(), AppLocalizations::lookup(c.language).fieldViewCopyTooltip("Field 0"));
    }
  }
}

// A find that hits every value swaps each one for a highlighted text; each
// swap used to lay the whole page out again, several seconds for 200 fields.
TEST_F(ItemWidgetTest, AFindHittingEveryFieldLaysEachOutAFewTimesAndHighlightsThemAll) {
  const auto hash = openVault("Personal");
  json::object item = largeItem(hash);
  item["id"] = store(hash, item);
  auto* page = show(ItemOpenMode::view, item, {}, ParentItem{"Personal", hash, std::nullopt});
  const auto* host = page->findChild<ItemTextSearchHost*>();
  ASSERT_NE(host, nullptr);
  // Made after the page has opened, so only the layouts that the find causes are counted.
  FieldResizeCounter counter;
  page->searchBar()->field()->setText("value");
  // The find is not finished when setText() returns. Both conditions are needed: the 200 matches,
  // one in each value, and no commit still scheduled that would change the page after the check.
  ASSERT_TRUE(testing::waitUntil([&] { return !host->commitScheduled() && page->textSearch()->matchCount() == 200; }));
  testing::processPendingEvents();
  EXPECT_EQ(page->findChildren<ItemSearchableText*>("fieldValueSearchable").size(), 200);
  testing::saveScreenshot(window->window.get(), "item_page_find_in_every_field");
  EXPECT_LE(counter.most(), 10);
  // Every field still has its height: none was left squeezed by the held layouts.
  for (const auto* field : page->findChildren<QWidget*>(QRegularExpression("^field_\\d+$")))
    EXPECT_GE(field->height(), field->minimumSizeHint().height()) << field->objectName().toStdString();
}

}  // namespace
}  // namespace ostrel

namespace ostrel {
namespace {

// The field's id is ten times the block's, so block 1 holds field 10. An empty label leaves the
// key out, while a label of blanks is stored as given, which lets tests tell a missing label from
// a blank one.
json::object fieldsBlock(std::int64_t id, std::string label, std::string value) {
  json::object b{{"id", id},
                 {"type", "generic"},
                 {"fields", json::array{json::object{{"id", id * 10}, {"label", "Notes"}, {"value", value}}}}};
  if (!label.empty()) b["label"] = label;
  return b;
}

std::vector<std::int64_t> blockIds(const json::object& item) {
  std::vector<std::int64_t> ids;
  for (const auto& b : item.at("fields_blocks").as_array()) ids.push_back(b.at("id").as_int64());
  return ids;
}

QStringList entryLabels(const ItemWidget* page) {
  QStringList labels;
  for (const auto& entry : page->sectionEntries()) labels << entry.label;
  return labels;
}

class ItemPageBlocksTest : public ItemPageFixture {};

TEST_F(ItemPageBlocksTest, ViewEntriesSkipBlocksWithoutValues) {
  json::object item{{"title", "T"},
                    {"_vault_id", 1},
                    {"fields_blocks", json::array{fieldsBlock(1, "Empty", "  "), fieldsBlock(2, "", "x"),
                                                  fieldsBlock(3, "   ", "y"), fieldsBlock(4, " Bank ", "z")}}};
  auto* page = show(ItemOpenMode::view, item);
  // Block 1 holds nothing but blanks and is skipped. Block 2 has no label and is listed as
  // unnamed, block 3's blank label is trimmed to an empty one, and " Bank " loses its blanks. The
  // Info card comes before them.
  EXPECT_EQ(entryLabels(page), (QStringList{"Info", "<unnamed>", "", "Bank"}));
  auto* edit = show(ItemOpenMode::edit, item, {}, {}, "fr");
  // Edit mode always has the linked items and files sections.
  EXPECT_EQ(entryLabels(edit), (QStringList{"Infos", "Empty", "<sans nom>", "", "Bank", "Éléments liés", "Fichiers"}));
}

// A new item starts with the blocks the settings name, made from their
// templates: the web-site block has its template's name, the generic one no
// label at all. The bar shows no chip for the generic block.
// A blank section (a generic block, whose template has no name) is listed
// as unnamed, so the user can jump to it too.
TEST_F(ItemPageBlocksTest, NewItemsEmptyGenericBlockIsListedAsUnnamed) {
  const Settings settings;
  json::array blocks;
  // The result is dereferenced without a check, so both names have to be types that
  // createFieldBlockOfType() knows.
  for (const char* type : {"web_site", "generic"}) blocks.push_back(*createFieldBlockOfType(type, {}, settings));
  json::object item{{"title", ""}, {"_vault_id", 1}, {"fields_blocks", blocks}};
  auto* page = show(ItemOpenMode::edit, item);
  QStringList chips;
  for (const QWidget* button : page->sectionBar()->entryButtons()) chips << button->accessibleName();
  // The chips follow the page from top to bottom: Info, the blocks in item order, then the two
  // closing sections. The generic block has its place among them under the unnamed text.
  EXPECT_EQ(chips, (QStringList{"Info", "Web Site", "<unnamed>", "Linked items", "Files"}));
  // Both cards are on the page, and each chip leads to its own block.
  EXPECT_NE(page->blockCard(blocks[1].at("id").as_int64()), nullptr);
  // Info takes entry 0, so block i stands at entry i + 1. The ids come from the local array, of
  // which the item holds a copy; they match only because the page keeps the ids it is given.
  EXPECT_EQ(page->sectionEntries().at(1).anchorKey, page->sectionKeyForBlock(blocks[0].at("id").as_int64()));
  EXPECT_EQ(page->sectionEntries().at(2).anchorKey, page->sectionKeyForBlock(blocks[1].at("id").as_int64()));
  testing::saveScreenshot(window->window.get(), "item_page_new_item_edit");

  // A template block whose label the user emptied is named after its template.
  item["fields_blocks"].as_array()[0].as_object()["label"] = "";
  // The label was changed directly in the JSON, which the page does not notice by itself.
  // rebuild() makes it read the blocks again.
  page->rebuild();
  EXPECT_EQ(entryLabels(page).at(1), "Web Site");

  auto* french = show(ItemOpenMode::edit, item, {}, {}, "fr");
  EXPECT_EQ(entryLabels(french).at(2), "<sans nom>");
  testing::saveScreenshot(window->window.get(), "item_page_new_item_edit_fr");
}

TEST_F(ItemPageBlocksTest, BlockKeepsItsAnchorKeyWhenBlocksMove) {
  json::object item{{"title", "T"},
                    {"_vault_id", 1},
                    {"fields_blocks", json::array{fieldsBlock(1, "A", "x"), fieldsBlock(2, "B", "y")}}};
  auto* page = show(ItemOpenMode::edit, item);
  const QString keyOfB = page->sectionKeyForBlock(2);
  EXPECT_NE(keyOfB, page->sectionKeyForBlock(1));
  // A delta of -1 moves block 2 up one place, from 1, 2 to 2, 1. Its key has to go with it: a key
  // tied to the position would now lead to the other block.
  page->moveFieldsBlock(2, -1);
  EXPECT_EQ(blockIds(item), (std::vector<std::int64_t>{2, 1}));
  EXPECT_EQ(page->sectionKeyForBlock(2), keyOfB);
  EXPECT_EQ(page->sectionEntries().at(1).anchorKey, keyOfB);
}

TEST_F(ItemPageBlocksTest, BlockMovesOutOfRangeChangeNothing) {
  struct Case {
    std::int64_t block, delta;
    std::vector<std::int64_t> order;
    bool dirty;
  };
  // The first four change nothing: the first block cannot go up, the last cannot go down, a delta
  // of 0 is no move, and block 9 does not exist. Of the valid moves, 1 by 1 gives 2, 1, 3 and 3 by
  // -1 gives 1, 3, 2.
  const Case cases[] = {{1, -1, {1, 2, 3}, false}, {3, 1, {1, 2, 3}, false}, {2, 0, {1, 2, 3}, false},
                        {9, 1, {1, 2, 3}, false},  {1, 1, {2, 1, 3}, true},  {3, -1, {1, 3, 2}, true}};
  for (const Case& c : cases) {
    json::object item{
        {"title", "T"},
        {"_vault_id", 1},
        {"fields_blocks", json::array{fieldsBlock(1, "A", "x"), fieldsBlock(2, "B", "y"), fieldsBlock(3, "C", "z")}}};
    dirty = 0;
    auto* page = show(ItemOpenMode::edit, item);
    page->moveFieldsBlock(c.block, c.delta);
    EXPECT_EQ(blockIds(item), c.order) << c.block << " by " << c.delta;
    EXPECT_EQ(dirty > 0, c.dirty) << c.block << " by " << c.delta;
  }
}

TEST_F(ItemPageBlocksTest, DeleteRemovesOnlyTheFirstBlockWithThatId) {
  json::object item{{"title", "T"},
                    {"_vault_id", 1},
                    {"fields_blocks", json::array{fieldsBlock(5, "A", "x"), fieldsBlock(5, "B", "y")}}};
  auto* page = show(ItemOpenMode::edit, item);
  // Both blocks have id 5, and one call takes away just the first of them, leaving "B". The later
  // call with an unknown id must leave the list alone.
  page->onDeleteBlock(5);
  ASSERT_EQ(item.at("fields_blocks").as_array().size(), 1u);
  EXPECT_EQ(item.at("fields_blocks").as_array()[0].at("label"), "B");
  page->onDeleteBlock(77);
  EXPECT_EQ(item.at("fields_blocks").as_array().size(), 1u);
}

TEST_F(ItemPageBlocksTest, FieldDropReportsEvenWhenNothingMoved) {
  json::object item{{"title", "T"},
                    {"_vault_id", 1},
                    {"fields_blocks", json::array{fieldsBlock(1, "A", "x"), fieldsBlock(2, "B", "y")}}};
  auto* page = show(ItemOpenMode::edit, item);
  // Field 10 is the single field of block 1, and the target 2 is a block. A target may also be a
  // field, as in the Tab order test, where field 4 is moved to field 2.
  page->onMoveField(10, 2);
  EXPECT_TRUE(item.at("fields_blocks").as_array()[0].at("fields").as_array().empty());
  EXPECT_EQ(item.at("fields_blocks").as_array()[1].at("fields").as_array().size(), 2u);
  EXPECT_EQ(dirty, 1);
  // There is no field 999, so nothing moves, yet the drop is reported and the counter goes from 1
  // to 2.
  page->onMoveField(999, 1);
  EXPECT_EQ(dirty, 2);
}

TEST_F(ItemPageBlocksTest, ExtractStoresTheChildBeforeTheBlockMayGo) {
  const auto hash = openVault();
  json::object stored{{"title", "Parent"},
                      {"fields_blocks", json::array{fieldsBlock(1, "Wi-Fi", "x"), fieldsBlock(2, "", "y")}}};
  const auto parentId = store(hash, stored);
  // This is a copy, so edits on the page do not reach the vault by themselves. That is why the
  // checks below look at the item and at the stored parent separately.
  json::object item = *vault(hash).getItem(parentId);
  auto* page = show(ItemOpenMode::edit, item);

  bool stored1 = false, stored2 = false;
  // A QCoro task starts running at once, and the flag is read straight after. The lambda object
  // with its captures is gone at the end of the statement, so this form suits only calls that
  // finish without suspending. Flows that wait for a dialog pass their values as parameters
  // instead.
  [&]() -> QCoro::Task<> { stored1 = co_await page->saveBlockAsChildrenItem(1); }();
  [&]() -> QCoro::Task<> { stored2 = co_await page->saveBlockAsChildrenItem(2); }();
  EXPECT_TRUE(stored1);
  EXPECT_TRUE(stored2);
  json::object* live = vault(hash).findItem(parentId);
  ASSERT_NE(live, nullptr);
  const auto& children = live->at("items").as_array();
  ASSERT_EQ(children.size(), 2u);
  // A set, because the order of the children is not part of what is checked. The block without a
  // label gives the title "Item".
  std::set<std::string> titles;
  for (const auto& child : children) {
    titles.insert(std::string(child.at("title").as_string()));
    EXPECT_EQ(child.at("fields_blocks").as_array().size(), 1u);
  }
  EXPECT_EQ(titles, (std::set<std::string>{"Wi-Fi", "Item"}));
  // The block itself stays in the edit until its card removes it.
  EXPECT_EQ(blockIds(item), (std::vector<std::int64_t>{1, 2}));
  EXPECT_EQ(live->at("fields_blocks").as_array().size(), 2u) << "the stored parent keeps its block";
}

TEST_F(ItemPageBlocksTest, ExtractNamesAChildItemWhenTheBlockHasNoLabelOfItsOwn) {
  // A blank section from the template carries "label": "", not no label.
  struct Case {
    json::value label;
    const char* title;
  };
  const Case cases[] = {{"", "Item"}, {"   ", "Item"}, {nullptr, "Item"}, {"Bank", "Bank"}};
  const auto hash = openVault();
  for (const Case& c : cases) {
    json::object block = fieldsBlock(1, "", "x");
    // A null in the table stands for a missing key. fieldsBlock() got an empty label and so set
    // none, and the key is added only for the other cases, blank strings included.
    if (!c.label.is_null()) block["label"] = c.label;
    json::object stored{{"title", "Parent"}, {"fields_blocks", json::array{block}}};
    // A new parent is stored for each case, so its list of children starts empty although the
    // vault is shared.
    const auto parentId = store(hash, stored);
    json::object item = *vault(hash).getItem(parentId);
    auto* page = show(ItemOpenMode::edit, item);
    bool extracted = false;
    [&]() -> QCoro::Task<> { extracted = co_await page->saveBlockAsChildrenItem(1); }();
    ASSERT_TRUE(extracted) << json::serialize(c.label);
    const json::array& children = vault(hash).findItem(parentId)->at("items").as_array();
    ASSERT_EQ(children.size(), 1u);
    EXPECT_EQ(children[0].at("title"), c.title) << json::serialize(c.label);
  }
}

TEST_F(ItemPageBlocksTest, AnAttachmentIsRenamedByTypingWithoutLosingItsField) {
  json::object item{{"title", "T"},
                    {"_vault_id", 1},
                    {"files", json::array{json::object{{"name", "a1b2c3"}, {"title", "doc"}, {"type", "pdf"}}}}};
  auto* page = show(ItemOpenMode::edit, item);
  window->window->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(window->window.get()));
  auto* titleField = page->findChild<OstrelTextField*>("fileTitleField");
  ASSERT_NE(titleField, nullptr);
  QLineEdit* field = titleField->edit();
  field->setFocus();
  // Moves the cursor behind "doc" without selecting anything. Were the text selected, the first
  // key would replace it, and the result could not be "docxyz".
  field->end(false);
  processPendingEvents();
  // Each key goes where the focus is, as a user's typing does.
  for (const char key : std::string("xyz")) {
    QWidget* focused = QApplication::focusWidget();
    // If a key made the page remake the row, the focus would go with the old field. Either this
    // check then fails, or the letter is missing from the title at the end.
    ASSERT_NE(qobject_cast<QLineEdit*>(focused), nullptr) << key;
    QTest::keyClick(focused, key);
    processPendingEvents();
  }
  EXPECT_EQ(item.at("files").as_array()[0].at("title"), "docxyz");
  EXPECT_GT(dirty, 0);
}

TEST_F(ItemPageBlocksTest, ExtractRefusesAnItemThatWasNeverStored) {
  const auto hash = openVault();
  json::object item{{"title", "New"}, {"_vault_id", hash}, {"fields_blocks", json::array{fieldsBlock(1, "A", "x")}}};
  auto* page = show(ItemOpenMode::edit, item);
  const auto before = vault(hash).itemsCount();
  // Starts as true, so the check passes only if the call really ran and returned false.
  bool stored = true;
  [&]() -> QCoro::Task<> { stored = co_await page->saveBlockAsChildrenItem(1); }();
  EXPECT_FALSE(stored);
  EXPECT_EQ(vault(hash).itemsCount(), before);

  // The other ground for refusing: this item has an id, but its vault is not open.
  json::object closed{
      {"title", "T"}, {"id", 5}, {"_vault_id", 12345}, {"fields_blocks", json::array{fieldsBlock(1, "A", "x")}}};
  auto* other = show(ItemOpenMode::edit, closed);
  [&]() -> QCoro::Task<> { stored = co_await other->saveBlockAsChildrenItem(1); }();
  EXPECT_FALSE(stored);
}

TEST_F(ItemPageBlocksTest, AddBlankSectionInsertsAtThePosition) {
  json::object item{{"title", "T"},
                    {"_vault_id", 1},
                    {"fields_blocks", json::array{fieldsBlock(1, "A", "x"), fieldsBlock(2, "B", "y")}}};
  auto* page = show(ItemOpenMode::edit, item);
  // The position is the index the new block will have, so 1 puts it between blocks 1 and 2, which
  // keep their ids.
  page->addGenericBlockAt(1);
  const auto& blocks = item.at("fields_blocks").as_array();
  ASSERT_EQ(blocks.size(), 3u);
  EXPECT_EQ(blocks[0].at("id"), 1);
  EXPECT_EQ(blocks[1].at("type"), "generic");
  EXPECT_EQ(blocks[2].at("id"), 2);
  EXPECT_EQ(dirty, 1);
  EXPECT_TRUE(item.at("tags").as_array().empty()) << "a blank section adds no tag";
}

TEST_F(ItemPageBlocksTest, PasteButtonOnlyInTheLastRowWhileSomethingIsCopied) {
  json::object item{{"title", "T"}, {"_vault_id", 1}, {"fields_blocks", json::array{fieldsBlock(1, "A", "x")}}};
  auto* page = show(ItemOpenMode::edit, item);
  EXPECT_EQ(page->findChild<QWidget*>("itemPasteSection"), nullptr);

  // Set before rebuild(), so that the page finds a copied block when it builds its rows again.
  services->controller().setCopiedFieldsBlock(fieldsBlock(7, "Copied", "c"));
  page->rebuild();
  testing::processPendingEvents();
  auto pasteButtons = page->findChildren<QPushButton*>("itemPasteSection");
  ASSERT_EQ(pasteButtons.size(), 1);
  QTest::mouseClick(pasteButtons[0], Qt::LeftButton);
  // The button is looked up again because the first paste may have replaced the row it stood in.
  QTest::mouseClick(page->findChildren<QPushButton*>("itemPasteSection").at(0), Qt::LeftButton);
  testing::processPendingEvents();
  const auto& blocks = item.at("fields_blocks").as_array();
  ASSERT_EQ(blocks.size(), 3u);
  // The copied block has id 7 and its field id 70. Each paste has to hand out other ids than the
  // one before, because blocks and fields are addressed by id and a call such as onDeleteBlock()
  // takes the first match.
  EXPECT_NE(blocks[1].at("id"), blocks[2].at("id"));
  EXPECT_NE(blocks[1].at("fields").as_array()[0].at("id"), blocks[2].at("fields").as_array()[0].at("id"));
  EXPECT_EQ(blocks[2].at("label"), "Copied");
  EXPECT_EQ(dirty, 2);
  EXPECT_TRUE(services->controller().hasCopiedFieldsBlock()) << "pasting keeps the clipboard";
}

TEST_F(ItemPageBlocksTest, SectionBarNeedsRoom) {
  json::object item{{"title", "T"}, {"_vault_id", 1}};
  struct Case {
    int height;
    bool bar;
  };
  // 43 and 44 lie on either side of the limit: at 43 pixels the bar is hidden, at 44 it shows.
  for (const Case& c : {Case{43, false}, Case{44, true}, Case{300, true}}) {
    auto* page = show(ItemOpenMode::edit, item);
    page->setMinimumSize(0, 0);
    page->setFixedHeight(c.height);
    testing::processPendingEvents();
    EXPECT_EQ(page->sectionBar()->isVisibleTo(page), c.bar) << c.height;
  }
}

}  // namespace
}  // namespace ostrel

namespace ostrel {
namespace {

class ItemPageIconTest : public ItemPageFixture {
 protected:
  // Opens the picker from the page, taps the item's own glyph (after a
  // swatch when given) and waits for the page to take the result.
  void pickOwnGlyph(ItemWidget* page, const QString& name, std::optional<int> swatch) {
    auto done = std::make_shared<bool>(false);
    // The page and the flag are parameters, not captures: a coroutine keeps its parameters while
    // it is suspended, but the lambda object is gone after this statement. The shared pointer also
    // keeps the flag alive if the helper returns before the flow ends.
    [](ItemWidget* p, std::shared_ptr<bool> flag) -> QCoro::Task<> {
      co_await p->openIconPicker();
      *flag = true;
    }(page, done);
    IconPicker* picker = nullptr;
    // Being visible is not enough. The cells are placed by the width of the viewport, so the click
    // below needs a grid that has been laid out.
    ASSERT_TRUE(testing::waitUntil([&] {
      picker = window->window->findChild<IconPicker*>();
      return picker && picker->isVisible() && picker->grid()->viewport()->width() > 100;
    }));
    // The swatch comes first, since tapping the glyph ends the picker and hands over the colour
    // chosen up to then.
    if (swatch)
      QTest::mouseClick(picker->colorBlock()->swatches()[*swatch], Qt::LeftButton, {},
                        picker->colorBlock()->swatches()[*swatch]->rect().center());
    // Entries are matched by title, and the last one wins if a title occurs twice. With no match
    // the index stays -1 and the assertion below stops the helper.
    const auto entries = picker->grid()->entries();
    int index = -1;
    for (int i = 0; i < entries.size(); ++i)
      if (entries[i]->title() == name) index = i;
    ASSERT_GE(index, 0);
    // Scrolling comes before cellRect() is read, because the place of a cell in the viewport
    // depends on the scroll position.
    picker->grid()->ensureVisible(index);
    QTest::mouseClick(picker->grid()->viewport(), Qt::LeftButton, {}, picker->grid()->cellRect(index).center());
    ASSERT_TRUE(testing::waitUntil([&] { return *done; }));
  }
};

// A new item without a title or an icon: the core's letters for an empty
// title ("NO") would read as the word; a picture glyph shows instead.
TEST_F(ItemPageIconTest, AnUntitledItemShowsAGlyphNotLettersUntilATitleIsTyped) {
  json::object item{{"title", ""}, {"_vault_id", 1}};
  auto* page = show(ItemOpenMode::edit, item);
  // The same button is read after each change of the title, so the page has to update it in place
  // instead of making a new one.
  auto* icon = page->findChild<ItemIconButton*>("itemIconButton");
  ASSERT_NE(icon, nullptr);
  EXPECT_EQ(icon->initials(), "");
  testing::saveScreenshot(window->window.get(), "item_edit_untitled_icon");
  QTest::keyClicks(page->titleField()->edit(), "Mail account");
  testing::processPendingEvents();
  // The first letters of the two words "Mail" and "account", in capitals.
  EXPECT_EQ(icon->initials(), "MA");
  // Blank again: back to the glyph, not to "NO".
  page->titleField()->edit()->clear();
  QTest::keyClicks(page->titleField()->edit(), "  ");
  testing::processPendingEvents();
  EXPECT_EQ(icon->initials(), "");
}

// The picker gives a result even when the current glyph is tapped again. The page has to compare
// that result with what the item holds and report a change only when the two differ.
TEST_F(ItemPageIconTest, OnlyAnotherIconOrColourIsAChange) {
  const QString name = awesomeIcons().front().title();
  const QColor own = QColor::fromRgba(iconPickerPalette()[3]);
  // colorToHex() takes alpha first, then red, green and blue. The item must hold the colour in the
  // form the page writes, or an equal colour would look like a change.
  const std::string ownHex = utils::colorToHex(std::uint8_t(own.alpha()), std::uint8_t(own.red()),
                                               std::uint8_t(own.green()), std::uint8_t(own.blue()));
  struct Case {
    const char* what;
    bool hasColour;
    std::optional<int> swatch;
    bool dirty;
  };
  // The item starts with palette entry 3. Without a swatch the picker returns that colour and
  // nothing changes; swatch 5 replaces it. In the last case the glyph is the same, but a colour is
  // stored where there was none, and that counts as a change.
  const Case cases[] = {{"same icon and colour", true, std::nullopt, false},
                        {"same icon, another colour", true, 5, true},
                        {"no colour yet: the picker's default is stored", false, std::nullopt, true}};
  for (const Case& c : cases) {
    json::object item{{"title", "T"}, {"_vault_id", 1}, {"iconName", name.toStdString()}};
    if (c.hasColour) item["iconColor"] = ownHex;
    dirty = 0;
    auto* page = show(ItemOpenMode::edit, item);
    pickOwnGlyph(page, name, c.swatch);
    EXPECT_EQ(dirty > 0, c.dirty) << c.what;
    EXPECT_EQ(item.at("iconName").as_string(), name.toStdString()) << c.what;
    ASSERT_TRUE(item.contains("iconColor")) << c.what;
    if (c.swatch) {
      const QColor picked = QColor::fromRgba(iconPickerPalette()[std::size_t(*c.swatch)]);
      EXPECT_EQ(item.at("iconColor").as_string(),
                utils::colorToHex(std::uint8_t(picked.alpha()), std::uint8_t(picked.red()),
                                  std::uint8_t(picked.green()), std::uint8_t(picked.blue())));
    }
  }
}

}  // namespace
}  // namespace ostrel

namespace ostrel {
namespace {

class ItemPageTemplateTest : public ItemPageFixture {
 protected:
  // Runs the template flow at `position` and picks the row (none: dismiss).
  void addTemplate(ItemWidget* page, int position, const char* row) {
    auto done = std::make_shared<bool>(false);
    [](ItemWidget* p, int at, std::shared_ptr<bool> flag) -> QCoro::Task<> {
      co_await p->addTemplateBlockAt(at);
      *flag = true;
    }(page, position, done);
    // When the flow has ended without suspending there is no dialog, and waiting for one would
    // only run into the time limit.
    if (*done) return;
    QWidget* target = nullptr;
    ASSERT_TRUE(testing::waitUntil([&] {
      // A dialog closed earlier may linger hidden until it is deleted.
      for (auto* candidate : window->window->findChildren<QWidget*>(row ? row : "blockTypePicker"))
        if (candidate->isVisible()) target = candidate;
      return target != nullptr;
    }));
    if (row)
      QTest::mouseClick(target, Qt::LeftButton);
    else
      QTest::keyClick(target, Qt::Key_Escape);
    // The click or Escape only answers the dialog. The item is changed when the suspended flow
    // goes on, so callers may look at it once the flag is set.
    ASSERT_TRUE(testing::waitUntil([&] { return *done; }));
  }
};

TEST_F(ItemPageTemplateTest, TemplateBlockIsInsertedAndItsLabelTaggedEvenTwice) {
  const auto hash = openVault();
  json::object item{{"title", "T"},
                    {"_vault_id", hash},
                    {"tags", json::array{"Bank Card"}},
                    {"fields_blocks", json::array{fieldsBlock(1, "A", "x"), fieldsBlock(2, "B", "y")}}};
  auto* page = show(ItemOpenMode::edit, item);
  addTemplate(page, 1, "blockTypeBankCard");
  const auto& blocks = item.at("fields_blocks").as_array();
  ASSERT_EQ(blocks.size(), 3u);
  EXPECT_EQ(blocks[1].at("type"), "bank_card");
  // The template's label is added although the same tag is there already. This differs from a tag
  // typed by hand, where a repeated text adds nothing.
  EXPECT_EQ(tagsOf(item), (std::vector<std::string>{"Bank Card", "Bank Card"}));
  EXPECT_EQ(dirty, 1);

  addTemplate(page, 0, nullptr);
  EXPECT_EQ(item.at("fields_blocks").as_array().size(), 3u) << "a dismissed picker adds nothing";
  EXPECT_EQ(dirty, 1);
}

TEST_F(ItemPageTemplateTest, WithoutAnOpenVaultTheTemplateButtonDoesNothing) {
  json::object item{{"title", "T"}, {"_vault_id", 999}};
  auto* page = show(ItemOpenMode::edit, item);
  auto done = std::make_shared<bool>(false);
  [](ItemWidget* p, std::shared_ptr<bool> flag) -> QCoro::Task<> {
    co_await p->addTemplateBlockAt(0);
    *flag = true;
  }(page, done);
  // Read without waiting: with no open vault the flow has to end before it first suspends, so no
  // picker can appear.
  EXPECT_TRUE(*done);
  EXPECT_EQ(window->window->findChild<QWidget*>("blockTypePicker"), nullptr);
  // A blank section needs no vault, so this call works on the same page.
  page->addGenericBlockAt(0);
  EXPECT_EQ(item.at("fields_blocks").as_array().size(), 1u) << "the blank button still adds a block";
}

}  // namespace
}  // namespace ostrel

namespace ostrel {
namespace {

using testing::RecordingMainScreen;

class ItemPageMainScreenTest : public ItemPageFixture {
 protected:
  // The base class goes first because the services belong to the fixture. TearDown() runs the
  // other way round and detaches the recorder while both it and the services still exist.
  void SetUp() override {
    ItemPageFixture::SetUp();
    services->controllerKeys().mainScreenKey()->attach(&main);
  }
  void TearDown() override {
    services->controllerKeys().mainScreenKey()->detach(&main);
    ItemPageFixture::TearDown();
  }
  RecordingMainScreen main;
};

TEST_F(ItemPageMainScreenTest, ExtractReloadsTheTreeAndDatesOpenTheHistory) {
  const auto hash = openVault();
  json::object stored{{"title", "Parent"}, {"fields_blocks", json::array{fieldsBlock(1, "Wi-Fi", "x")}}};
  const auto id = store(hash, stored);
  json::object item = *vault(hash).getItem(id);
  auto* page = show(ItemOpenMode::edit, item);
  [&]() -> QCoro::Task<> { co_await page->saveBlockAsChildrenItem(1); }();
  // One extraction causes one refresh, recorded with the value true.
  EXPECT_EQ(main.refreshes, std::vector<bool>{true});

  auto* view = show(ItemOpenMode::view, item);
  auto* updated = view->findChild<QWidget*>("itemUpdatedDate");
  ASSERT_NE(updated, nullptr);
  QTest::mouseClick(updated, Qt::LeftButton, {}, QPoint(2, 2));
  ASSERT_EQ(main.opened.size(), 1u);
  // The recorded pair holds the item and the mode. The click on the date has to open the history
  // of this very item, with its own id and vault.
  EXPECT_EQ(main.opened[0].first, (VaultItem{id, hash}));
  EXPECT_EQ(main.opened[0].second, ItemOpenMode::history);
}

}  // namespace
}  // namespace ostrel
