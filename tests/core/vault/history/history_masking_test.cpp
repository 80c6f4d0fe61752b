/*
 * Checks that plain values are removed from an item's stored history once they must no longer be
 * readable there. Scrubbing compares the stored item with its new version, finds fields that
 * become password protected, and masks their former text in that field's value pairs only. The
 * text to look for comes from plaintextForHistoryScrub, which returns no text for null. A second
 * route masks one recorded pair chosen by its path, and the read function for the same path has to
 * agree on whether a pair exists.
 */
#include "core/vault/history/history_masking.h"
#include "tests/support/json_object.h"

#include <gtest/gtest.h>

namespace ostrel {
namespace {

using testing::obj;
// Paths are written as JSON text because their steps mix strings and numbers.
json::array path(std::string_view text) { return parseJson(text).as_array(); }

// Stored item: block 1 with fields 10 (plain "s3cret", about to be
// protected), 11 (already protected) and 12 (empty); block 2 field 20 holds
// the same text "s3cret" in its history and must keep it.
constexpr const char* kStored = R"({
  "id":1,
  "fields_blocks":[{"id":1,"fields":[
    {"id":10,"value":"s3cret"},
    {"id":11,"value":"ostrel:fp1:old","passwordProtected":true},
    {"id":12,"value":""}]}],
  "history":[
    {"timestamp":1,"changes":{"fields_blocks":[{"id":1,"fields":[{"id":10,"value":[null,"s3cret"]},
                                                                {"id":12,"value":[null,""]}]},
                                               {"id":2,"fields":[{"id":20,"value":[null,"s3cret"]}]}]}},
    {"timestamp":2,"changes":{"title":["s3cret","x"],
                              "fields_blocks":[{"id":1,"fields":[{"id":10,"value":["old","s3cret"]}]}]}},
    {"timestamp":3,"changes":{"fields_blocks":[{"id":1,"fields":[{"id":10,"value":["s3cret","ostrel:fp1:new"],
                                                                 "passwordProtected":[null,true]}]}]}}]})";

// All three fields are protected here, yet only field 10 yields something to mask: field 11 was
// protected before, and the former value of field 12 is empty.
constexpr const char* kNew = R"({"fields_blocks":[{"id":1,"fields":[
    {"id":10,"value":"ostrel:fp1:new","passwordProtected":true},
    {"id":11,"value":"ostrel:fp1:new2","passwordProtected":true},
    {"id":12,"value":"","passwordProtected":true}]}]})";

TEST(HistoryMasking, ScrubMasksTheFormerPlainValueOfANewlyProtectedFieldEverywhere) {
  json::object stored = obj(kStored);
  // The former value of field 10 is masked on either side of its pairs, in all three entries. The
  // title that happens to read "s3cret" and field 20 in block 2 stay, since matching is bound to
  // the block id, the field id and the value key. The "old" text of entry 2 also stays, because it
  // differs from the value being replaced.
  scrubHistoryForNewlyProtectedFields(stored, obj(kNew));
  const json::value expected = parseJson(R"([
    {"timestamp":1,"changes":{"fields_blocks":[{"id":1,"fields":[{"id":10,"value":[null,"[masked]"]},
                                                                {"id":12,"value":[null,""]}]},
                                               {"id":2,"fields":[{"id":20,"value":[null,"s3cret"]}]}]}},
    {"timestamp":2,"changes":{"title":["s3cret","x"],
                              "fields_blocks":[{"id":1,"fields":[{"id":10,"value":["old","[masked]"]}]}]}},
    {"timestamp":3,"changes":{"fields_blocks":[{"id":1,"fields":[{"id":10,"value":["[masked]","ostrel:fp1:new"],
                                                                 "passwordProtected":[null,true]}]}]}}])");
  // Comparing serialized text also checks that the order of keys and entries is unchanged.
  EXPECT_EQ(toJsonText(stored.at("history")), toJsonText(expected));
}

TEST(HistoryMasking, ScrubLeavesHistoryAloneWithoutANewlyProtectedPlainValue) {
  const char* newVersions[] = {
      // Nothing becomes protected.
      R"({"fields_blocks":[{"id":1,"fields":[{"id":10,"value":"other"}]}]})",
      // The field is in another block id in the new version.
      R"({"fields_blocks":[{"id":3,"fields":[{"id":10,"value":"x","passwordProtected":true}]}]})",
      R"({})",
  };
  for (const char* newVersion : newVersions) {
    json::object stored = obj(kStored);
    const std::string before = toJsonText(stored);
    scrubHistoryForNewlyProtectedFields(stored, obj(newVersion));
    EXPECT_EQ(toJsonText(stored), before) << newVersion;
  }
  // Odd shapes are skipped, not fatal.
  json::object odd = obj(R"({"fields_blocks":[1,{"fields":"x"},{"id":1,"fields":[null,{"id":10}]}],"history":[5]})");
  // The one well-formed field in this item has id 10 but no value, so even the field that kNew
  // protects gives no text to search for.
  EXPECT_NO_THROW(scrubHistoryForNewlyProtectedFields(odd, obj(kNew)));
}

TEST(HistoryMasking, ArrayValueMatchesJoinedTextAndTheSameArray) {
  // The first entry holds the former value once as an array and once as joined text, and both
  // cells must be masked. The second entry's pair is ["a","b"], which looks just like the former
  // array but is really old text "a" and new text "b"; neither cell equals "a, b", so it stays.
  json::array history = parseJson(R"([{"timestamp":1,"changes":{"fields_blocks":[{"id":1,"fields":[
      {"id":2,"value":[["a","b"],"a, b"]}]}]}},
      {"timestamp":2,"changes":{"fields_blocks":[{"id":1,"fields":[{"id":2,"value":["a","b"]}]}]}}])")
                            .as_array();
  const json::value former = parseJson(R"(["a","b"])");
  const auto plaintext = plaintextForHistoryScrub(&former);
  // This has to stop the test on failure, because the optional is dereferenced right after it.
  ASSERT_EQ(plaintext, "a, b");
  maskPlaintextInFieldValueHistory(history, 1, 2, *plaintext);
  EXPECT_EQ(
      toJsonText(history),
      R"([{"timestamp":1,"changes":{"fields_blocks":[{"id":1,"fields":[{"id":2,"value":["[masked]","[masked]"]}]}]}},)"
      R"({"timestamp":2,"changes":{"fields_blocks":[{"id":1,"fields":[{"id":2,"value":["a","b"]}]}]}}])");
  // An empty plaintext masks nothing.
  json::array copy = history;
  maskPlaintextInFieldValueHistory(copy, 1, 2, "");
  EXPECT_EQ(toJsonText(copy), toJsonText(history));
}

TEST(HistoryMasking, PlaintextForScrubGivesTextForms) {
  struct Case {
    const char* value;
    std::optional<std::string> text;
  };
  // Array elements are joined with a comma and a space, and a null element becomes empty text:
  // ["x",null,3] gives "x, , 3". A JSON null gives no text at all, just like a null pointer.
  const Case cases[] = {
      {R"("abc")", "abc"}, {R"(["x",null,3])", "x, , 3"}, {"12", "12"}, {"true", "true"}, {"null", std::nullopt},
  };
  for (const auto& c : cases) {
    const json::value value = parseJson(c.value);
    EXPECT_EQ(plaintextForHistoryScrub(&value), c.text) << c.value;
  }
  EXPECT_EQ(plaintextForHistoryScrub(nullptr), std::nullopt);
}

TEST(HistoryMasking, MaskAtPathMasksNonNullCellsOfThePairFound) {
  constexpr const char* kChanges = R"({"title":[null,"Bank"],
    "fields_blocks":[{"id":7,"label":["A","B"],"fields":[{"id":9,"value":["p1","p2"]}]}],
    "files":[{"id":"AbCdEfGhIjKlMnOpQrStUv","title":["Scan","Passport"]}],
    "odd":[1,2,3]})";
  struct Case {
    const char* path;
    bool found;
    const char* pairAfter;  // text of the pair at the path after masking
  };
  // A numeric id matches whether the path gives it as 7 or as "7". No pair is found for an empty
  // path, an unknown id, a path that stops at a record, an array of three elements, or a path that
  // steps on into a pair.
  const Case cases[] = {
      {R"(["title"])", true, R"([null,"[masked]"])"},
      {R"(["fields_blocks",7,"label"])", true, R"(["[masked]","[masked]"])"},
      {R"(["fields_blocks","7","fields","9","value"])", true, R"(["[masked]","[masked]"])"},
      {R"(["files","AbCdEfGhIjKlMnOpQrStUv","title"])", true, R"(["[masked]","[masked]"])"},
      {R"([])", false, nullptr},
      {R"(["fields_blocks",8,"label"])", false, nullptr},
      {R"(["fields_blocks",7,"fields",9])", false, nullptr},
      {R"(["odd"])", false, nullptr},
      {R"(["title",0])", false, nullptr},
  };
  for (const auto& c : cases) {
    json::object changes = obj(kChanges);
    const std::string before = toJsonText(changes);
    const json::array p = path(c.path);
    // A null cell stays null, so [null,"[masked]"] can still be recognized as an addition.
    EXPECT_EQ(maskHistoryDiffAtPath(changes, p), c.found) << c.path;
    // A path that finds no pair must change nothing.
    if (!c.found) {
      EXPECT_EQ(toJsonText(changes), before) << c.path;
      EXPECT_EQ(readHistoryDiffAtPath(changes, p), nullptr) << c.path;
      continue;
    }
    const json::array* pair = readHistoryDiffAtPath(changes, p);
    ASSERT_NE(pair, nullptr) << c.path;
    EXPECT_EQ(toJsonText(*pair), c.pairAfter) << c.path;
  }
}

}  // namespace
}  // namespace ostrel
