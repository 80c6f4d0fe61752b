// Item histories read from a vault file stay packed text until read: every
// reader must see what the whole parse gives, and every save must write the
// same bytes.

#include <gtest/gtest.h>

#include <cstring>

#include <string>
#include <vector>

#include "core/errors.h"
#include "core/utils/document_maps.h"
#include "core/utils/packed_json.h"
#include "core/vault/history/history_masking.h"
#include "core/vault/history/items_history_wrapper.h"
#include "core/vault/merge/vault_merge.h"
#include "core/vault/vault.h"
#include "core/vault/vault_document.h"
#include "core/vault/wrappers/item_wrapper.h"
#include "tests/core/vault/vault_items_test_support.h"

namespace ostrel {
namespace {

// The parse under test. parseJson on the same text gives the expected side of the comparisons.
json::value packedParse(std::string_view text) { return parseVaultDocumentPackingHistories(text, {}); }

// isPackedJson is asked first and ends the descent, so a packed history counts as one however many
// entries it holds. Nothing is unpacked by counting, which lets the tests count before and after a
// read to see whether that read unpacked something.
std::size_t countPacked(const json::value& value) {
  if (utils::isPackedJson(value)) return 1;
  std::size_t count = 0;
  if (value.is_object())
    for (const auto& member : value.get_object()) count += countPacked(member.value());
  if (value.is_array())
    for (const auto& element : value.get_array()) count += countPacked(element);
  return count;
}

// The value is unpacked before its kind is looked at, because only then can the members of what
// was packed be reached. It changes the document in place; afterwards the document can be compared
// with a parsed one by ==.
void unpackAll(json::value& value) {
  utils::unpackJson(value);
  if (value.is_object())
    for (auto& member : value.get_object()) unpackAll(member.value());
  if (value.is_array())
    for (auto& element : value.get_array()) unpackAll(element);
}

// The root must be an object. Both sides of a comparison go through this same writer, so whatever
// it leaves out or rewrites is treated alike on each.
std::string saveText(const json::value& document) { return vaultDocumentTextForSave(document.as_object()); }

// The document's text, and the same behind a first root member of over a
// megabyte: a text that large is scanned beside its parse.
std::vector<std::string> smallAndLarge(std::string_view text) {
  // The large copy drops the text up to and including its first brace and puts its own opening
  // there: {"items":[]} becomes {"pad":"ppp...","items":[]}. The text therefore has to be an
  // object with at least one member, or the comma after the pad would itself make the JSON wrong.
  return {std::string(text), R"({"pad":")" + std::string(std::size_t{1} << 20, 'p') + R"(",)" +
                                 std::string(text.substr(text.find('{') + 1))};
}

TEST(PackedHistoryTest, ReadsAsTheWholeParseAndSavesTheSameBytes) {
  // packed is the number of histories that must still be packed after the parse. A case with 0
  // must read and save correctly too, but with nothing left packed.
  struct Case {
    const char* name;
    std::string text;
    std::size_t packed;
  };
  // The first case counts 2 because the item nested under item 1 has a history of its own. In the
  // second, the device string holds brackets, a quoted history key and an escaped backslash, so a
  // scan that loses track of where strings end would cut the history at the wrong place.
  const std::vector<Case> cases = {
      {"top and nested items",
       R"({"items":[{"id":1,"history":[{"timestamp":1,"changes":{"title":[null,"A"]}}],)"
       R"("items":[{"id":2,"history":[{"timestamp":2,"device":"d"}]}]}],"metadata":{"version":"1"}})",
       2},
      {"strings that look like structure",
       R"({"items":[{"id":1,"history":[{"device":"] \"history\":[ {\\","changes":{"title":["}","[["]}}],"t":1}]})", 1},
      {"empty history", R"({"items":[{"id":1,"history":[]}]})", 1},
      {"spaces outside the histories", "{ \"items\" : [ { \"id\" : 1 ,\n \"history\" : [{\"timestamp\":-5}] } ] }", 1},
      {"escapes the writer makes", R"({"items":[{"id":1,"history":[{"device":"a\"b\\c\n\u001f\t"}]}]})", 1},
      // Kept as parsed values: the save would write these differently.
      {"spaces inside", R"({"items":[{"id":1,"history":[ {"timestamp":1} ]}]})", 0},
      {"other escapes", R"({"items":[{"id":1,"history":[{"device":"\u00e9\/\u000A"}]}]})", 0},
      {"reals and long numbers",
       R"({"items":[{"id":1,"history":[{"timestamp":1.5},{"timestamp":12345678901234567890}]}]})", 0},
      {"negative zero", R"({"items":[{"id":1,"history":[{"timestamp":-0}]}]})", 0},
      {"transient key inside", R"({"items":[{"id":1,"history":[{"_x":1,"timestamp":2}]}]})", 0},
      // Not an item's history.
      {"key written with an escape", R"({"items":[{"id":1,"h\u0069story":[{"timestamp":2}]}]})", 0},
      {"history outside an item", R"({"history":[1],"items":[{"id":1,"metadata":{"history":[2]}}]})", 0},
      {"not an array", R"({"items":[{"id":1,"history":"text"},{"id":2,"history":null}]})", 0},
      {"repeated key", R"({"items":[{"id":1,"history":[{"timestamp":1}],"history":[{"timestamp":2}]}]})", 0},
  };
  for (const Case& c : cases)
    for (const std::string& text : smallAndLarge(c.text)) {
      SCOPED_TRACE(std::string(c.name) + (text.size() > c.text.size() ? ", large" : ""));
      const json::value eager = parseJson(text);
      json::value packed;
      // A throw here ends the test, since the checks below would otherwise run on a null value.
      ASSERT_NO_THROW(packed = packedParse(text));
      EXPECT_EQ(countPacked(packed), c.packed);
      EXPECT_EQ(saveText(packed), saveText(eager));
      // This has to come after the count and the save: it replaces the packed values in place, and
      // a save made later would no longer show what packed text is written as.
      unpackAll(packed);
      EXPECT_EQ(packed, eager);
    }
}

TEST(PackedHistoryTest, MegabytesOfHistoriesAreEachCopiedWholeToTheirItem) {
  // Histories of every length, each its own, over several threads' shares.
  std::string text = R"({"items":[)";
  // The device text is n * 7 % 6000 characters long: 0 for the first item, 7 for the second, 5999
  // for n = 857, then 6 for n = 858. These texts add up to 8,359,500 characters, and the JSON
  // around them takes the whole past the 8 MiB (8,388,608) asserted below.
  for (int n = 0; n < 3000; ++n) {
    text += R"({"id":)" + std::to_string(n + 1) + R"(,"history":[{"timestamp":)" + std::to_string(n) +
            R"(,"device":")" + std::string(static_cast<std::size_t>(n * 7 % 6000), static_cast<char>('a' + n % 26)) +
            R"("}]})";
    text += n < 2999 ? "," : "";
  }
  text += "]}";
  ASSERT_GT(text.size(), std::size_t{8} << 20);
  json::value packed = packedParse(text);
  EXPECT_EQ(countPacked(packed), 3000u);
  // Stricter than comparing two saves: the saved text must equal the input itself. That can hold
  // only because the text is built without any spaces, so a stray space in the loop above would
  // break this check.
  EXPECT_EQ(saveText(packed), text);
  unpackAll(packed);
  EXPECT_EQ(packed, parseJson(text));
}

TEST(PackedHistoryTest, TextThatIsNotJsonIsRefusedAsByTheWholeParse) {
  // In order: a comma before a closing brace, a string that never ends, more text after the root,
  // an escape JSON does not have, and an item left open. The strings are raw, so the fourth holds
  // a backslash, an x and two digits, not the byte 0xC3.
  const char* texts[] = {
      R"({"items":[{"id":1,"history":[{"timestamp":1,}]}]})",   R"({"items":[{"id":1,"history":[{"device":"x}]}]})",
      R"({"items":[{"id":1,"history":[{"timestamp":1}]}]}, 5)", R"({"items":[{"id":1,"history":[{"device":"\xC3"}]}]})",
      R"({"items":[{"id":1,"history":[{"timestamp":1}])",
  };
  for (const char* small : texts)
    for (const std::string& text : smallAndLarge(small)) {
      SCOPED_TRACE(std::string(small) + (text.size() > std::strlen(small) ? ", large" : ""));
      EXPECT_THROW(parseJson(text), FormatError);
      EXPECT_THROW(packedParse(text), FormatError);
    }
  // As deep as the limit allows and one level deeper, the nesting inside the history.
  const auto nested = [](std::size_t levels) {
    // The history's own bracket is one of the levels, so levels must be at least 1 for the text to
    // be JSON.
    return R"({"items":[{"id":1,"history":)" + std::string(levels, '[') + std::string(levels, ']') + "}]}";
  };
  // The root object, the items array and the item object take three levels before the history
  // begins. With a limit of 10, for example, 7 nested arrays would fit and 8 would not.
  const std::size_t fits = kMaxJsonDepth - 3;
  EXPECT_NO_THROW(parseJson(nested(fits)));
  json::value deepest = packedParse(nested(fits));
  // A history at the very limit must still be packed. The refusal further down then shows that the
  // levels around a packed history count towards its depth.
  EXPECT_EQ(countPacked(deepest), 1u);
  unpackAll(deepest);
  EXPECT_EQ(deepest, parseJson(nested(fits)));
  EXPECT_THROW(parseJson(nested(fits + 1)), FormatError);
  EXPECT_THROW(packedParse(nested(fits + 1)), FormatError);
}

TEST(PackedHistoryTest, ALargeTextIsCheckedAsStrictlyAsASmallOne) {
  // Over a megabyte of good histories, so the check follows the scan beside
  // the parse and every thread shares it; one history, first, in the middle
  // or last, decides.
  const auto document = [](std::string_view oneHistory, int at = 12000) {
    std::string text = R"({"items":[)";
    // The loop runs to 12000 inclusive, which makes 12001 items and as many histories. The default
    // position 12000 is thus the last item, and 0 and 6000 are the first and the middle one.
    for (int n = 0; n <= 12000; ++n) {
      text += R"({"id":)" + std::to_string(n + 1) + R"(,"history":)";
      text += n == at ? std::string(oneHistory)
                      : R"([{"timestamp":1,"device":"laptop","changes":{"title":["old title","new title"]}}])";
      text += n < 12000 ? "}," : "}";
    }
    return text + "]}";
  };
  const std::string good = document(R"([{"timestamp":2}])");
  ASSERT_GT(good.size(), std::size_t{1} << 20);
  json::value parsed = packedParse(good);
  EXPECT_EQ(countPacked(parsed), 12001u);
  unpackAll(parsed);
  EXPECT_EQ(parsed, parseJson(good));
  // The second string is not raw, so it holds the byte 0xC3 itself. That byte starts a two-byte
  // UTF-8 character, but a quote follows it, so the text is not valid UTF-8.
  for (const char* bad : {R"([{"timestamp":2,}])", "[{\"device\":\"\xC3\"}]"})
    for (const int at : {0, 6000, 12000}) {
      SCOPED_TRACE(std::string(bad) + " at " + std::to_string(at));
      EXPECT_THROW(packedParse(document(bad, at)), FormatError);
    }
}

TEST(PackedHistoryTest, AStringFromOutsideNeverPassesForPackedText) {
  // The same first byte as the token, then a guess at the rest.
  const std::string text = R"({"items":[{"id":1,"history":"\u0001AAAAAAAAAAAAAAA[{\"timestamp\":1}]"}]})";
  const json::value read = packedParse(text);
  // The history here is a JSON string, not an array, and must stay one. A count of 1 would mean
  // that text from a vault file can pass itself off as a packed value.
  EXPECT_EQ(countPacked(read), 0u);
  EXPECT_EQ(saveText(read), saveText(parseJson(text)));
}

// The callback answers false to each text so that the search goes on and hands over the next one.
// The texts are copied because a string_view does not own what it points to.
std::vector<std::string> searchedTexts(const json::object& item) {
  std::vector<std::string> out;
  utils::anySearchableText(item, utils::SearchKeys(utils::treeSearchExcludedKeys()), [&](std::string_view t) {
    out.emplace_back(t);
    return false;
  });
  return out;
}

TEST(PackedHistoryTest, SearchSeesTheTextsTheParsedHistoryHolds) {
  const char* histories[] = {
      // Excluded keys, escapes, lists in lists, numbers and literals.
      R"([{"timestamp":5,"device":"lap\"top","changes":{"title":["Old bank","Bank"],"order":[["x"],["y"]],)"
      R"("tags":[null,["a","b"]],"fields_blocks":[{"id":1,"type":["t","u"],"fields":[{"id":2,"value":[1,true]}]}]}}])",
      // A protected map hides the values before its flag.
      R"([{"changes":{"fields_blocks":[{"id":1,"fields":[{"value":"1234","passwordProtected":true,"x":{"value":"v"}}]}]}}])",
      // A repeated key: the parse keeps one value.
      R"([{"device":"first","device":"second"}])",
  };
  for (const char* history : histories) {
    SCOPED_TRACE(history);
    const std::string text = std::string(R"({"items":[{"id":1,"title":"Bank","history":)") + history + "}]}";
    const json::value packed = packedParse(text);
    const json::value eager = parseJson(text);
    const json::object& packedItem = packed.at("items").as_array()[0].as_object();
    ASSERT_EQ(countPacked(packedItem), 1u);
    const std::vector<std::string> texts = searchedTexts(eager.at("items").as_array()[0].as_object());
    // Comparing the vectors checks the order and the repeats as well as the texts themselves.
    EXPECT_EQ(searchedTexts(packedItem), texts);
    for (const std::string& t : texts)
      EXPECT_TRUE(utils::findTextInItem(packedItem, t, true, utils::treeSearchExcludedKeys())) << t;
    // Only the second history holds 1234, in a map where the value stands before its
    // passwordProtected flag. A reader that handed out texts as it met them would have given the
    // value away before reaching the flag.
    EXPECT_FALSE(utils::findTextInItem(packedItem, "1234", false, utils::treeSearchExcludedKeys()));
    EXPECT_EQ(countPacked(packedItem), 1u);  // searching left it packed
  }
}

TEST(PackedHistoryTest, HistoryViewsReadAPackedHistoryAsTheParsedOne) {
  const std::string text =
      R"({"items":[{"id":1,"title":"Bank","history":[)"
      R"({"timestamp":5,"device":"laptop","changes":{"title":["Old bank","Bank"]}},)"
      R"({"timestamp":3,"changes":{"fields_blocks":[{"id":1,"fields":[{"id":2,"value":["pin","1234"]}]}]}}]}]})";
  json::value packed = packedParse(text);
  json::value eager = parseJson(text);
  json::object& packedItem = packed.at("items").as_array()[0].as_object();
  json::object& eagerItem = eager.at("items").as_array()[0].as_object();
  ASSERT_EQ(countPacked(packedItem), 1u);

  // A copy read through the item view, then the stored item itself.
  json::object copy = utils::clone(packedItem);
  const ItemsHistoryWrapper copyView(ItemWrapper(copy).history());
  const ItemsHistoryWrapper eagerView(ItemWrapper(eagerItem).history());
  EXPECT_EQ(copyView.timestamps(), eagerView.timestamps());
  // Only the entry with timestamp 5 changes the title, and only the one with timestamp 3 changes
  // field 2 of block 1, so the two lookups must settle on different entries.
  EXPECT_EQ(copyView.lastItemAttributeUpdateTimestamp("title"), 5);
  EXPECT_EQ(copyView.lastFieldUpdate(1, 2)->timestamp, eagerView.lastFieldUpdate(1, 2)->timestamp);
  json::value holder;
  // historyOf must leave the item packed, while history() of the item view unpacks it in place:
  // the count stays 1 after the first and falls to 0 after the second. Swapped, historyOf would no
  // longer meet a packed history.
  EXPECT_EQ(historyOf(packedItem, holder), eagerItem.at("history").as_array());
  EXPECT_EQ(countPacked(packedItem), 1u);
  EXPECT_EQ(ItemWrapper(packedItem).history(), eagerItem.at("history").as_array());
  EXPECT_EQ(countPacked(packedItem), 0u);
}

TEST(PackedHistoryTest, ScrubbingANewlyProtectedFieldReachesAPackedHistory) {
  const json::value document = packedParse(
      R"({"items":[{"id":1,"fields_blocks":[{"id":1,"fields":[{"id":10,"value":"s3cret"}]}],"history":[)"
      R"({"timestamp":1,"changes":{"fields_blocks":[{"id":1,"fields":[{"id":10,"value":[null,"s3cret"]}]}]}}]}]})");
  json::object stored = document.at("items").as_array()[0].as_object();
  ASSERT_EQ(countPacked(stored), 1u);
  // The second argument is the item's new state, in which field 10 has become passwordProtected.
  // Its earlier value s3cret stands in the packed history and must be masked there.
  scrubHistoryForNewlyProtectedFields(
      stored,
      parseJson(R"({"fields_blocks":[{"id":1,"fields":[{"id":10,"value":"ostrel:fp1:x","passwordProtected":true}]}]})")
          .as_object());
  // Only the history is searched, since the stored item's own field still holds s3cret. Finding
  // [masked] as well shows that the old value was replaced and the history was not simply dropped.
  const std::string history = toJsonText(stored.at("history"));
  EXPECT_EQ(history.find("s3cret"), std::string::npos) << history;
  EXPECT_NE(history.find("[masked]"), std::string::npos);
}

TEST(PackedHistoryTest, MergingPackedDocumentsGivesWhatMergingParsedOnesGives) {
  struct Case {
    const char* name;
    const char* local;
    const char* remote;
  };
  // In the last case the remote has moved item 1 below item 3, recorded at timestamp 4 after the
  // shared entry at 1, and has added item 2 there. The merge thus has to carry packed histories
  // along with a moved item and a new one.
  const std::vector<Case> cases = {
      {"remote newer", R"([{"id":1,"title":"L","history":[{"timestamp":10,"changes":{"title":["A","L"]}}]}])",
       R"([{"id":1,"title":"R","history":[{"timestamp":20,"changes":{"title":["A","R"]}}]}])"},
      {"local newer", R"([{"id":1,"title":"L","history":[{"timestamp":30,"changes":{"title":["A","L"]}}]}])",
       R"([{"id":1,"title":"R","history":[{"timestamp":20,"changes":{"title":["A","R"]}}]}])"},
      {"new remote item below a moved one",
       R"([{"id":1,"title":"A","history":[{"timestamp":1,"changes":{"title":[null,"A"]}}]},{"id":3,"title":"P"}])",
       R"([{"id":3,"title":"P","items":[{"id":1,"title":"A","history":[{"timestamp":1,"changes":{"title":[null,"A"]}},)"
       R"({"timestamp":4,"changes":{"parent_id":[null,3]}}]},{"id":2,"title":"N","history":[{"timestamp":2,)"
       R"("changes":{"title":[null,"N"]}}]}]}])"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string localText = std::string(R"({"items":)") + c.local + "}";
    const std::string remoteText = std::string(R"({"items":)") + c.remote + "}";
    json::value packedLocal = packedParse(localText);
    const json::value packedRemote = packedParse(remoteText);
    // Without a packed history on the remote side, both merges would do the same work and the
    // comparison would prove nothing.
    ASSERT_GT(countPacked(packedRemote), 0u);
    json::value eagerLocal = parseJson(localText);
    mergeVaultDocuments(packedLocal.as_object(), packedRemote.as_object());
    mergeVaultDocuments(eagerLocal.as_object(), parseJson(remoteText).as_object());
    // The saved texts are compared, not the values, because the merged document may still hold
    // packed histories and would then differ from the parsed one under ==.
    EXPECT_EQ(saveText(packedLocal), saveText(eagerLocal));
  }
}

class PackedHistoryVaultTest : public testing::VaultItemsTest {
 protected:
  // Opens the same folder a second time while the fixture's vault stays open, so it shows what has
  // been written to disk and not what that vault holds in memory.
  std::unique_ptr<Vault> reopen() const {
    auto reopened = std::make_unique<Vault>();
    reopened->open(vault->path(), vault->masterKey());
    return reopened;
  }
};

TEST_F(PackedHistoryVaultTest, AReopenedVaultReadsWritesAndSavesItsHistories) {
  const std::int64_t folder = add({{"title", "Folder"}});
  const std::int64_t login = add({{"title", "Mail"}}, folder);
  json::object edited = *vault->getItem(login);
  edited["title"] = "Post";
  vault->updateItem(edited);
  // A copy, kept to compare with the reopened vault. Its two entries are the adding of the item
  // and the change of its title from Mail to Post.
  const json::array written = vault->findItem(login)->at("history").as_array();
  ASSERT_EQ(written.size(), 2u);

  auto again = reopen();
  // One history for the folder and one for the login, each counted once although the login's has
  // two entries.
  EXPECT_EQ(countPacked(json::value(again->data)), 2u);
  EXPECT_EQ(Vault::serializeForSave(again->data), Vault::serializeForSave(vault->data));
  // A search that matches only an old title.
  const json::object& stored = *again->itemsById.at(login);
  EXPECT_EQ(again->searchTextContains(stored, "MAIL"), std::optional<bool>(true));
  EXPECT_EQ(countPacked(json::value(again->data)), 2u);

  EXPECT_EQ(again->findItem(login)->at("history").as_array(), written);
  // The change is made in the reopened vault, so its new entry must be added to a history that was
  // read packed from disk.
  json::object renamed = *again->getItem(login);
  renamed["title"] = "Inbox";
  again->updateItem(renamed);

  const auto third = reopen();
  // The third vault must find both old entries and the new one, with the newest at the end. The
  // folder was not edited, so its history must have come through that save with its single entry.
  const json::array& history = third->findItem(login)->at("history").as_array();
  ASSERT_EQ(history.size(), 3u);
  EXPECT_EQ(history.back().at("changes").at("title"), (json::array{"Post", "Inbox"}));
  EXPECT_EQ(third->findItem(folder)->at("history").as_array().size(), 1u);
}

}  // namespace
}  // namespace ostrel
