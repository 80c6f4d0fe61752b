#include "app/item/item_widget.h"

#include <gtest/gtest.h>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <boost/json.hpp>

#include "app/item/form/ostrel_form_chrome.h"
#include "app/ui/widgets/ostrel_text_field.h"
#include "tests/app/item/item_page_fixture.h"
#include "tests/support/screenshot.h"

namespace ostrel {
namespace {

namespace json = boost::json;
using testing::ItemPageFixture;

QStringList chipTexts(const QWidget* root) {
  QStringList texts;
  for (auto* chip : root->findChildren<OstrelTagChip*>())
    if (chip->isVisibleTo(root)) texts << chip->label();
  return texts;
}

std::vector<std::string> tagsOf(const json::object& item) {
  std::vector<std::string> tags;
  for (const auto& tag : item.at("tags").as_array()) tags.emplace_back(tag.as_string());
  return tags;
}

class ItemWidgetTest : public ItemPageFixture {};

TEST_F(ItemWidgetTest, ViewInfoCardShowsTitleParentPathAndTags) {
  const auto hash = openVault("Work");
  const auto top = store(hash, {{"title", "Servers"}});
  const auto blank = store(hash, {{"title", "   "}}, top);
  json::object item{{"title", "Mail"}, {"tags", json::array{"mail", "work"}}, {"_vault_id", hash}};
  item["id"] = store(hash, item, blank);
  QStringList tapped;
  ItemWidgetOptions options;
  options.onTagTap = [&](const QString& tag) { tapped << tag; };
  auto* page = show(ItemOpenMode::view, item, options);

  EXPECT_EQ(page->findChild<QLabel*>("itemViewTitleText")->text(), "Mail");
  // The blank ancestor is left out of the path.
  EXPECT_EQ(page->findChild<QLabel*>("itemViewParentPath")->text(), "Work > Servers");
  EXPECT_EQ(chipTexts(page), (QStringList{"mail", "work"}));
  QTest::mouseClick(page->findChildren<OstrelTagChip*>().at(1), Qt::LeftButton);
  EXPECT_EQ(tapped, QStringList{"work"});
  EXPECT_EQ(page->findChild<QWidget*>("itemTitleField"), nullptr) << "no inputs in view mode";
}

TEST_F(ItemWidgetTest, ItemOfAClosedVaultShowsNoParentPath) {
  json::object item{{"title", "Mail"}, {"_vault_id", 42}};
  auto* page = show(ItemOpenMode::view, item);
  EXPECT_EQ(page->findChild<QLabel*>("itemViewParentPath"), nullptr);
  EXPECT_EQ(page->findChild<QLabel*>("itemViewTitleText")->text(), "Mail");
}

TEST_F(ItemWidgetTest, MissingListsAreAddedToTheItem) {
  json::object item{{"title", "Bare"}, {"_vault_id", 1}};
  show(ItemOpenMode::view, item);
  EXPECT_TRUE(item.at("tags").is_array());
  EXPECT_TRUE(item.at("fields_blocks").is_array());
  EXPECT_TRUE(item.at("files").is_array());
}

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
  title->setText("  Bank  ");
  EXPECT_EQ(dirty, before);
}

TEST_F(ItemWidgetTest, PendingTagCommits) {
  struct Case {
    const char* typed;
    std::vector<std::string> tags;
    QString fieldAfter;
    bool dirty;
  };
  const Case cases[] = {
      {"  home  ", {"work", "home"}, "", true},
      {"work", {"work"}, "", false},         // already there: only the field clears
      {"Work", {"work", "Work"}, "", true},  // letter case counts
      {"   ", {"work"}, "   ", false},       // blanks stay in the field
  };
  for (const Case& c : cases) {
    json::object item{{"title", "T"}, {"tags", json::array{"work"}}, {"_vault_id", 1}};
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
  QTest::keyClicks(page->tagField()->edit(), " x");
  EXPECT_TRUE(add->isVisibleTo(page));
  QTest::mouseClick(add, Qt::LeftButton);
  EXPECT_EQ(tagsOf(item), std::vector<std::string>{"x"});
  EXPECT_FALSE(add->isVisibleTo(page));
}

TEST_F(ItemWidgetTest, ChipDeleteRemovesTheFirstOccurrenceOnly) {
  json::object item{{"title", "T"}, {"tags", json::array{"a", "b", "a"}}, {"_vault_id", 1}};
  auto* page = show(ItemOpenMode::edit, item);
  auto chips = page->findChildren<OstrelTagChip*>();
  ASSERT_EQ(chips.size(), 3);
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
  for (const QString language : {"en", "fr"}) {
    for (const auto mode : {ItemOpenMode::view, ItemOpenMode::edit}) {
      auto* page = show(mode, item, {}, ParentItem{"Personal", hash, std::nullopt}, language, {560, 700});
      const QString name = QString("item_page_%1_%2").arg(mode == ItemOpenMode::view ? "view" : "edit", language);
      testing::saveScreenshot(window->window.get(), name);
      (void)page;
    }
  }
}

}  // namespace
}  // namespace ostrel
