#include "core/vault/item_search_index.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/utils/document_maps.h"
#include "core/utils/text.h"
#include "tests/core/vault/vault_items_test_support.h"
#include "tests/support/json_object.h"

namespace ostrel {
namespace {

using testing::obj;

bool treeSearchFinds(const json::object& item, std::string_view term) {
  return utils::findTextInItem(item, term, false, utils::treeSearchExcludedKeys());
}

TEST(ItemSearchIndex, AnswersAsTheTreeSearchDoes) {
  struct Case {
    const char* item;
    const char* term;
    bool expected;
  };
  const Case cases[] = {
      {R"({"id":1,"title":"My BANK"})", "bank", true},
      // A match never runs from one text into the next.
      {R"({"id":1,"title":"ab","x":"cd"})", "bc", false},
      {R"({"id":1,"tags":["ab","cd"]})", "bc", false},
      // Excluded keys, "_" keys, children and protected values are not searched.
      {R"({"id":1,"type":"web_site"})", "web", false},
      {R"({"id":1,"_note":"hidden"})", "hidden", false},
      {R"({"id":1,"items":[{"id":2,"title":"child"}]})", "child", false},
      {R"({"id":1,"fields_blocks":[{"fields":[{"value":"secret","passwordProtected":true}]}]})", "secret", false},
      {R"({"id":1,"fields_blocks":[{"fields":[{"value":"secret"}]}]})", "SECRET", true},
      // Repeated texts (history keeps them) are held once and still found.
      {R"({"id":1,"title":"dup","history":[{"changes":{"title":[null,"dup"]}}]})", "DUP", true},
      {R"({"id":1,"history":[{"changes":{"title":["Before","After"]}}]})", "befo", true},
      // Non-ASCII texts and terms follow the full upper-casing.
      {R"({"id":1,"title":"Café"})", "CAFÉ", true},
      {R"({"id":1,"title":"cafe"})", "café", false},
      {R"({"id":1,"title":"Fıle server"})", "file", true},
      {R"({"id":1,"title":"Логин"})", "лог", true},
  };
  for (const Case& c : cases) {
    const json::object item = obj(c.item);
    ItemSearchIndex index;
    EXPECT_EQ(index.contains(1, item, utils::toUpperText(c.term)), std::optional<bool>(c.expected))
        << c.item << " / " << c.term;
    EXPECT_EQ(treeSearchFinds(item, c.term), c.expected) << c.item << " / " << c.term;
  }
}

TEST(ItemSearchIndex, ForgottenRunsAreMadeAgainAndTheirSpaceReturns) {
  ItemSearchIndex index;
  const json::object other = obj(R"({"id":2,"title":"steady neighbour"})");
  json::object item = obj(R"({"id":1,"title":""})");
  for (int round = 0; round < 2000; ++round) {
    const std::string text = "round" + std::to_string(round) + std::string(2000, 'x');
    item["title"] = text;
    index.forget(1);
    ASSERT_EQ(index.contains(1, item, utils::toUpperText(text)), std::optional<bool>(true));
    ASSERT_EQ(index.contains(1, item, "ROUND" + std::to_string(round - 1) + "X"), std::optional<bool>(false));
    ASSERT_EQ(index.contains(2, other, "NEIGHBOUR"), std::optional<bool>(true));
  }
  // 2,000 runs of 2 KB would take 4 MB without dropping the forgotten ones.
  EXPECT_LT(index.bytesReserved(), std::size_t{1} << 20);
}

TEST(ItemSearchIndex, ABuildInTwoHalvesHoldsWhatOneMadeItemByItemHolds) {
  // Enough items, some nested, that the build splits the work; id 7 comes
  // twice, first near the start and last at the very end.
  json::array items;
  for (int n = 1; n <= 4000; ++n) {
    json::object item = obj(R"({"title":"","items":[]})");
    item["id"] = n;
    item["title"] = "entry-" + std::to_string(n);
    if (n % 100 == 0) {
      json::object child = obj(R"({"title":""})");
      child["id"] = 100000 + n;
      child["title"] = "nested-" + std::to_string(n);
      item["items"].as_array().push_back(std::move(child));
    }
    items.push_back(std::move(item));
  }
  items.push_back(obj(R"({"id":7,"title":"late twin","items":[]})"));

  ItemSearchIndex built;
  built.build(items, 4'000'000);
  ItemSearchIndex lazy;
  std::size_t itemsSeen = 0;
  for (const json::value& v : items) {
    const json::object& item = v.as_object();
    const std::int64_t id = item.at("id").to_number<std::int64_t>();
    const std::string own = utils::toUpperText(item.at("title").as_string().c_str());
    lazy.forget(id);  // a twin replaces the run of the one before, as in a build
    ASSERT_EQ(lazy.contains(id, item, own), std::optional<bool>(true));
    for (const json::value& child : item.at("items").as_array()) {
      const json::object& c = child.as_object();
      const std::int64_t childId = c.at("id").to_number<std::int64_t>();
      ASSERT_EQ(lazy.contains(childId, c, "NESTED"), std::optional<bool>(true));
      EXPECT_EQ(built.contains(childId, c, "NESTED"), std::optional<bool>(true)) << childId;
    }
    if (id == 7 && itemsSeen == 6) continue;  // the first twin is found by its id only through the last
    EXPECT_EQ(built.contains(id, item, own), std::optional<bool>(true)) << id;
    EXPECT_EQ(built.contains(id, item, "ABSENT"), std::optional<bool>(false)) << id;
    ++itemsSeen;
  }
  const json::object& lateTwin = items.back().as_object();
  EXPECT_EQ(built.contains(7, lateTwin, "LATE TWIN"), std::optional<bool>(true));
  EXPECT_EQ(built.contains(7, lateTwin, "ENTRY-7"), std::optional<bool>(false)) << "the last twin's run wins";
  EXPECT_EQ(built.bytesHeld(), lazy.bytesHeld());
}

TEST(ItemSearchIndex, BypassedItemsAreLeftToTheTreeUntilCleared) {
  ItemSearchIndex index;
  const json::object item = obj(R"({"id":1,"title":"x"})");
  index.bypass(1);
  EXPECT_EQ(index.contains(1, item, "X"), std::nullopt);
  index.clear();
  EXPECT_EQ(index.contains(1, item, "X"), std::optional<bool>(true));
}

// The vault keeps its index in step with every way its items change: each
// live item answers as a search of the item itself would.
class VaultSearchIndexTest : public testing::VaultItemsTest {
 protected:
  void expectIndexAgrees(const std::string& step) {
    static const std::vector<std::string> kTerms{"alpha", "bank",   "credit", "ann@",  "bob@",   "café",
                                                 "noir",  "travel", "zulu",   "login", "folder", "changed"};
    for (const auto& [id, item] : vault->itemsById) {
      for (const std::string& term : kTerms) {
        const bool expected = treeSearchFinds(*item, term);
        const std::optional<bool> indexed = vault->searchTextContains(*item, utils::toUpperText(term));
        if (id == liveId) {
          EXPECT_EQ(indexed.value_or(expected), expected) << step << ": item " << id << " / " << term;
        } else {
          EXPECT_EQ(indexed, std::optional<bool>(expected)) << step << ": item " << id << " / " << term;
        }
      }
    }
  }

  json::object webItem(const char* title, const char* login) {
    return obj((std::string(R"({"title":")") + title +
                R"(","fields_blocks":[{"id":7,"type":"web_site","fields":[{"id":8,"label":"Login","value":")" + login +
                R"("}]}]})")
                   .c_str());
  }

  std::unique_ptr<Vault> reopen(const std::filesystem::path& folder, bool buildIndex) {
    auto opened = std::make_unique<Vault>();
    opened->setClock(clock);
    opened->open(folder, std::nullopt, "pw");
    if (buildIndex) opened->buildSearchIndex();
    return opened;
  }

  std::int64_t liveId = 0;
};

TEST_F(VaultSearchIndexTest, StaysInStepWithAddEditMoveBinUndoMaskRemoveAndReload) {
  const std::int64_t folder = add(obj(R"({"title":"Folder"})"));
  const std::int64_t a = add(webItem("Alpha Bank", "ann@example.org"), folder);
  const std::int64_t b = add(obj(R"({"title":"Café Noir","tags":["Travel"]})"), a);
  expectIndexAgrees("added");

  json::object edited = *vault->getItem(a);
  edited["title"] = "Alpha Credit";
  edited["fields_blocks"].as_array()[0].as_object()["fields"].as_array()[0].as_object()["value"] = "bob@example.org";
  vault->updateItem(edited, folder);
  expectIndexAgrees("edited");

  vault->moveItem(b, std::nullopt);
  expectIndexAgrees("moved");
  vault->moveItemToTrash(b);
  expectIndexAgrees("binned");
  vault->moveItem(b, folder);  // back out of the Bin
  expectIndexAgrees("restored");

  // The old title lives on in the history until it is masked there.
  ASSERT_TRUE(treeSearchFinds(*vault->findItem(a), "bank"));
  const json::array& history = vault->findItem(a)->at("history").as_array();
  for (std::size_t i = 0; i < history.size(); ++i)
    vault->maskHistoryValue(a, {i, jsonToInt64(history[i].at("timestamp")).value(), json::array{"title"}});
  EXPECT_FALSE(treeSearchFinds(*vault->findItem(a), "bank"));
  expectIndexAgrees("masked");

  vault->removeItem(b);
  expectIndexAgrees("removed");

  json::object* live = vault->getLiveItem(a);
  liveId = a;
  (*live)["title"] = "Zulu";
  expectIndexAgrees("changed through a live view");
  EXPECT_EQ(vault->searchTextContains(*vault->findItem(a), "ZULU").value_or(true), true);

  (*vault->findItem(folder))["title"] = "Folder changed";
  vault->reindex();
  liveId = 0;
  expectIndexAgrees("changed in the document, then reindexed");
  EXPECT_EQ(vault->searchTextContains(*vault->findItem(folder), "CHANGED"), std::optional<bool>(true));

  vault->save();
  const std::filesystem::path folderPath = vault->path();
  // Opened only to be changed (runs made per item when first searched), or
  // to be searched (all made at once): the answers are the same.
  vault = reopen(folderPath, false);
  expectIndexAgrees("opened again, index made per item");
  vault = reopen(folderPath, true);
  expectIndexAgrees("opened again, index built at once");
}

TEST_F(VaultSearchIndexTest, AnItemSharingAnotherOnesIdIsSearchedInItsTree) {
  vault->data["items"] = parseJson(R"([{"id":5,"title":"first"},{"id":5,"title":"second"}])");
  vault->reindex();
  const json::array& items = vault->data.at("items").as_array();
  const json::object& first = items[0].as_object();
  const json::object& second = items[1].as_object();
  // The index holds one of them; the other is not answered from it.
  const bool firstIndexed = vault->searchTextContains(first, "FIRST").has_value();
  const bool secondIndexed = vault->searchTextContains(second, "SECOND").has_value();
  EXPECT_NE(firstIndexed, secondIndexed);
  EXPECT_NE(vault->searchTextContains(first, "SECOND"), std::optional<bool>(true));
  EXPECT_NE(vault->searchTextContains(second, "FIRST"), std::optional<bool>(true));
}

}  // namespace
}  // namespace ostrel
