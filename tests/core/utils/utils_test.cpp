/*
 * Exercises the shared helpers for JSON maps and lists, id sets, ordering, text, links, colours
 * and files. The JSON tests parse literal text, call one helper and compare either the serialised
 * result or single values, so key order and number kinds matter too. The file tests run in a fresh
 * folder made by a fixture, and list that folder after a write to see that nothing but the target
 * remains. Some of them change process-wide settings (the umask, a signal handler, the file-size
 * limit) and put them back before they end, since later tests share the process.
 */
#include "core/utils/document_maps.h"
#include "core/utils/files.h"
#include "core/utils/links_colors.h"
#include "core/utils/list_algebra.h"
#include "core/utils/text.h"

#include "core/errors.h"
#include "tests/support/json_object.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

namespace ostrel {
namespace {

namespace fs = std::filesystem;
using utils::IndexRange;

using testing::obj;
// as_array throws when the text holds another kind of value, so a mistyped fixture fails here
// rather than in the helper under test.
json::array arr(std::string_view text) { return parseJson(text).as_array(); }

// ---- getOrCreateAttribute ----

TEST(GetOrCreateAttribute, AddsMissingListThatLaterAdditionsFillInsideTheMap) {
  json::object item = obj(R"({"title":"a"})");
  // The element is added through the returned reference. It shows up in the serialised map only if
  // that reference points into the map and not at a copy.
  utils::getOrCreateList(item, "items").push_back(json::object{{"id", 1}});
  EXPECT_EQ(toJsonText(item), R"({"title":"a","items":[{"id":1}]})");
}

TEST(GetOrCreateAttribute, ReturnsExistingListAndStoresNothing) {
  json::object item = obj(R"({"items":[{"id":7}]})");
  auto& items = utils::getOrCreateList(item, "items");
  EXPECT_EQ(items.size(), 1u);
  // Comparing addresses proves that the caller gets the stored list itself; equal contents alone
  // would also pass for a copy.
  EXPECT_EQ(&items, &item.at("items").get_array());
  EXPECT_EQ(item.size(), 1u);
}

TEST(GetOrCreateAttribute, FailsOnNullOrWrongKindAndLeavesMapAsItIs) {
  // A key that is present with null is an error, unlike a missing key, which gets a new list.
  // Replacing null quietly would change the document.
  for (const char* text : {R"({"items":null})", R"({"items":{}})", R"({"items":"x"})"}) {
    json::object item = obj(text);
    // Taken before the call, so that a helper that stores something and then throws is noticed.
    const std::string before = toJsonText(item);
    EXPECT_THROW(utils::getOrCreateList(item, "items"), FormatError) << text;
    EXPECT_EQ(toJsonText(item), before);
  }
  json::object item = obj(R"({"metadata":[]})");
  EXPECT_THROW(utils::getOrCreateMap(item, "metadata"), FormatError);
}

// ---- clone ----

TEST(Clone, KeepsIntegersAndRealsAndSharesNothing) {
  // 18.0 has no fraction, which makes it the value most easily turned into an integer by a
  // careless copy. The nested list serves the sharing check below.
  json::object source = obj(R"({"a":5,"b":18.0,"_t":[{"x":1}]})");
  json::object copy = utils::clone(source);
  EXPECT_TRUE(copy.at("a").is_int64());
  EXPECT_TRUE(copy.at("b").is_double());
  EXPECT_EQ(copy.at("b").get_double(), 18.0);
  // The change is made two levels down, since a shallow copy would pass a test that only changed a
  // top-level key.
  copy.at("_t").get_array()[0].get_object()["x"] = 2;
  EXPECT_EQ(source.at("_t").get_array()[0].get_object().at("x").get_int64(), 1);
}

// ---- setAttributeToAllItems ----

TEST(SetAttributeToAllItems, MarksEveryItemAtEveryDepthAndIgnoresNull) {
  json::value items = parseJson(R"([{"id":1,"items":[{"id":2,"items":[{"id":3}]}]},{"id":4}])");
  utils::setAttributeToAllItems(items, 99);
  // The new key comes after "items" in each map because it is added last and the serialised text
  // keeps insertion order. Item 3 sits at the third level, so the marking has to recurse.
  EXPECT_EQ(toJsonText(items),
            R"([{"id":1,"items":[{"id":2,"items":[{"id":3,"_vault_id":99}],"_vault_id":99}],"_vault_id":99},)"
            R"({"id":4,"_vault_id":99}])");
  json::value none;
  EXPECT_NO_THROW(utils::setAttributeToAllItems(none, 1));
  EXPECT_TRUE(none.is_null());
}

// ---- find / remove by id ----

TEST(FindObjPosInList, FindsFirstMatchAcrossNumberForms) {
  // 5.0 at position 1 equals the integer 5 and is found before the exact integer at position 2.
  // The map without an id is passed over but still counts as a position. 4294967295 does not fit a
  // signed 32-bit integer.
  json::array list = arr(R"([{"name":"x"},{"id":5.0},{"id":5},{"id":4294967295}])");
  EXPECT_EQ(utils::findObjPosInListByAttribute(list, 5), 1);
  EXPECT_EQ(utils::findObjPosInListByAttribute(list, 4294967295), 3);
  EXPECT_EQ(utils::findObjPosInListByAttribute(arr(R"([{"a":1},{"b":2}])"), 1), -1);
  EXPECT_EQ(utils::findObjPosInListByAttribute(arr(R"([{"id":1},{"id":1,"second":true}])"), 1), 0);
  // Elements that are not maps are skipped here, whereas listsIntersections raises an error for
  // them.
  EXPECT_EQ(utils::findObjPosInListByAttribute(arr(R"([1,"id",null])"), 1), -1);
}

TEST(RemoveObjInList, RemovesAndReturnsTheFirstMatchOrNothing) {
  json::array list = arr(R"([{"id":1},{"id":2,"t":"a"},{"id":2,"t":"b"}])");
  // The result is the removed map or nothing. Two maps share id 2, so the "t" value tells which of
  // them went: "a" is returned and "b" stays in the list.
  auto removed = utils::removeObjInListByAttribute(list, 2);
  ASSERT_TRUE(removed);
  EXPECT_EQ(removed->at("t").get_string(), "a");
  EXPECT_EQ(toJsonText(list), R"([{"id":1},{"id":2,"t":"b"}])");
  EXPECT_FALSE(utils::removeObjInListByAttribute(list, 9));
  EXPECT_EQ(list.size(), 2u);
}

// ---- findTextInItem ----

const std::vector<std::string> kTreeSearchExcluded = {"items",       "id",        "metadata",  "timestamp",
                                                      "type",        "hidden",    "multiline", "passwordProtected",
                                                      "onlyNumbers", "maxLength", "order",     "parent"};

// Each row holds an item, a filter, the case rule and the expected answer. The excluded keys come
// from the caller, so "type" is skipped because of the list above, while "passwordProtected" is on
// that list and still decides whether the values beside and below it are searched.
TEST(FindTextInItem, MatchesAsTheTreeSearchDoes) {
  struct Case {
    const char* item;
    const char* filter;
    bool caseSensitive;
    bool expected;
  };
  const Case cases[] = {
      // A protected field's stored value is never searched.
      {R"({"fields_blocks":[{"fields":[{"value":"secret","passwordProtected":true}]}]})", "secret", false, false},
      {R"({"fields_blocks":[{"fields":[{"value":"secret"}]}]})", "secret", false, true},
      {R"({"fields_blocks":[{"fields":[{"value":"secret"}]}]})", "SECRET", false, true},
      {R"({"fields_blocks":[{"fields":[{"value":"secret"}]}]})", "SECRET", true, false},
      // The widening applies below the protected map too.
      {R"({"f":{"passwordProtected":true,"sub":{"value":"deep"}}})", "deep", false, false},
      // Excluded keys, "_" keys, children, numbers.
      {R"({"type":"web_site"})", "web", false, false},
      {R"({"_note":"hidden"})", "hidden", false, false},
      {R"({"items":[{"title":"child"}]})", "child", false, false},
      {R"({"n":12345})", "234", false, false},
      // Texts in lists, nested lists, tags, history.
      {R"({"tags":["Banking"]})", "bank", false, true},
      {R"({"x":[["in", "nested"]]})", "nest", false, true},
      {R"({"history":[{"changes":[{"old":"Before"}]}]})", "befo", false, true},
      // The filter is not trimmed or split.
      {R"({"title":"my bank"})", "my  bank", false, false},
      {R"({"title":"Café"})", "CAFÉ", false, true},
      // ASCII values are matched without upper-casing copies; the rules stay the same.
      {R"({"title":"My BANK"})", "bAnK", false, true},
      {R"({"title":"aab"})", "ab", false, true},  // found after a partial match
      {R"({"title":"cafe"})", "café", false, false},
      // Text that upper-cases into ASCII: dotless i becomes I.
      {R"({"title":"Fıle server"})", "file", false, true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(utils::findTextInItem(obj(c.item), c.filter, c.caseSensitive, kTreeSearchExcluded), c.expected)
        << c.item << " / " << c.filter;
}

// ---- listsIntersections, sets ----

TEST(ListsIntersections, SplitsIdsIntoOnlyFirstBothOnlySecond) {
  auto first = arr(R"([{"id":1},{"id":2}])");
  auto second = arr(R"([{"id":2},{"id":3}])");
  // The result has three sets in a fixed order: ids only in the first list, ids in both, ids only
  // in the second.
  auto r = utils::listsIntersections(&first, &second);
  EXPECT_TRUE(utils::setsEqual(r[0], JsonSet{1}));
  EXPECT_TRUE(utils::setsEqual(r[1], JsonSet{2}));
  EXPECT_TRUE(utils::setsEqual(r[2], JsonSet{3}));
}

TEST(ListsIntersections, ComparesTheNamedKeyAndKeepsOrders) {
  auto first = arr(R"([{"name":"c"},{"name":"a"},{"title":"no name"}])");
  auto second = arr(R"([{"name":"z"},{"name":"a"},{"name":"y"}])");
  // The map without a "name" is not dropped: it counts as null and lands in the first set as
  // ["c",null]. The comparison uses text instead of setsEqual because the order within each set is
  // part of what is checked.
  auto r = utils::listsIntersections(&first, &second, "name");
  EXPECT_EQ(toJsonText(json::value_from(r[0].values())), R"(["c",null])");
  EXPECT_EQ(toJsonText(json::value_from(r[1].values())), R"(["a"])");
  EXPECT_EQ(toJsonText(json::value_from(r[2].values())), R"(["z","y"])");
}

TEST(ListsIntersections, HandlesNullLists) {
  auto list = arr(R"([{"id":1},{"id":2}])");
  // A null pointer stands for an empty list, so all ids of the other list end up on that list's
  // own side.
  auto bothNull = utils::listsIntersections(nullptr, nullptr);
  EXPECT_TRUE(bothNull[0].empty() && bothNull[1].empty() && bothNull[2].empty());
  auto firstNull = utils::listsIntersections(nullptr, &list);
  EXPECT_TRUE(firstNull[0].empty() && firstNull[1].empty());
  EXPECT_EQ(firstNull[2].size(), 2u);
  auto secondNull = utils::listsIntersections(&list, nullptr);
  EXPECT_EQ(secondNull[0].size(), 2u);
  EXPECT_TRUE(secondNull[1].empty() && secondNull[2].empty());
}

TEST(ListsIntersections, TreatsIntegerFormsOfOneIdAsEqual) {
  auto first = arr(R"([{"id":7}])");
  // Parsed text gives a signed 7 and this list holds an unsigned one; they must meet in the middle
  // set. Likewise 8.0 has to equal the integer 8 in the expected set.
  json::array second{json::object{{"id", std::uint64_t{7}}}, json::object{{"id", 8.0}}};
  auto r = utils::listsIntersections(&first, &second);
  EXPECT_TRUE(r[0].empty());
  EXPECT_EQ(r[1].size(), 1u);
  EXPECT_TRUE(utils::setsEqual(r[2], JsonSet{8}));
}

TEST(ListsIntersections, RejectsNonMapElement) {
  auto first = arr(R"([{"id":1},3])");
  // The first list is checked even though there is no second list to compare it with.
  EXPECT_THROW(utils::listsIntersections(&first, nullptr), FormatError);
}

TEST(Sets, EqualityIgnoresOrderAndJoinKeepsFirstSeenOrder) {
  JsonSet a{1, 2, 3};
  JsonSet b{3, 1, 2};
  EXPECT_TRUE(utils::setsEqual(a, a));
  EXPECT_TRUE(utils::setsEqual(a, b));
  EXPECT_FALSE(utils::setsEqual(a, JsonSet{1, 2}));
  EXPECT_FALSE(utils::setsEqual(a, JsonSet{1, 2, 4}));
  // Values are taken set by set and repeats are dropped: 2 and 1 come first, then 3, then "x",
  // while the later 1 and 2 add nothing.
  JsonSet joined = utils::joinSets({JsonSet{2, 1}, JsonSet{1, 3}, JsonSet{"x", 2}});
  EXPECT_EQ(toJsonText(json::value_from(joined.values())), R"([2,1,3,"x"])");
  EXPECT_TRUE(utils::joinSets({}).empty());
  EXPECT_EQ(a.size(), 3u);
}

// ---- reorderList ----

TEST(ReorderList, FollowsTheAlgorithmsCases) {
  struct Case {
    std::vector<std::int64_t> current, wanted, expected;
  };
  // Ids that are not wanted stay behind the id they followed. With current 1,2,3,4 and wanted 3,1,
  // the 4 travels with 3 and the 2 with 1, giving 3,4,1,2. Ids ahead of the first wanted one keep
  // their place, as 1 to 4 do when only 5 is wanted.
  const Case cases[] = {
      {{1, 2, 3, 4}, {3, 1}, {3, 4, 1, 2}},       {{1, 2, 3}, {}, {1, 2, 3}},  // empty wanted: unchanged
      {{1, 2, 3}, {9, 3, 8, 2, 1}, {3, 2, 1}},                                 // wanted ids current lacks are dropped
      {{1, 2, 3, 4, 5}, {5}, {1, 2, 3, 4, 5}},  // placed pass by pass before its follower
      {{1, 2, 3, 4, 5}, {1, 5}, {1, 2, 3, 4, 5}}, {{}, {1, 2}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(utils::reorderList(c.current, c.wanted), c.expected);
}

// ---- rangesForGaps ----

TEST(RangesForGaps, LeavesOutPositionsAroundEachRange) {
  struct Case {
    std::int64_t length;
    std::vector<IndexRange> ranges, expected;
  };
  // A gap stops one before a range starts and resumes one after it ends: {2,4} and {8,10} in 20
  // leave {0,1}, {5,7} and {11,20}. Gaps that would end before they start are dropped. In the last
  // row, {8,10} gives {0,7}, then 11 to 1 is dropped, and the rest runs from 5 to 20.
  const Case cases[] = {
      {10, {}, {{0, 10}}},
      {13, {{2, 11}}, {{0, 1}, {12, 13}}},
      {9, {{0, 9}}, {}},
      {20, {{2, 4}, {8, 10}}, {{0, 1}, {5, 7}, {11, 20}}},
      {20, {{8, 10}, {2, 4}}, {{0, 7}, {5, 20}}},  // taken in the order given
  };
  for (const auto& c : cases) EXPECT_EQ(utils::rangesForGaps(c.length, c.ranges), c.expected);
}

// ---- numbers and texts ----

TEST(RandomInt, StaysInRangeAndRejectsNonPositiveMax) {
  // The maximum is exclusive when given, so 3 allows 0, 1 and 2. Without an argument the upper
  // bound 4294967295 is itself allowed. Many draws are made because a single one would rarely hit
  // a wrong edge.
  for (int i = 0; i < 1000; ++i) {
    const auto v = utils::randomInt(3);
    EXPECT_GE(v, 0);
    EXPECT_LT(v, 3);
    const auto id = utils::randomInt();
    EXPECT_GE(id, 0);
    EXPECT_LE(id, 4294967295);
  }
  EXPECT_THROW(utils::randomInt(0), ArgumentError);
}

TEST(IsEmptyStr, TreatsNullAndBlankAsEmpty) {
  EXPECT_TRUE(utils::isEmptyStr(std::nullopt));
  EXPECT_TRUE(utils::isEmptyStr(std::string_view("")));
  // Blank covers Unicode spaces as well: U+00A0 is the no-break space and U+3000 the ideographic
  // space, both of several bytes in UTF-8, so a byte-wise ASCII check would miss them.
  EXPECT_TRUE(utils::isEmptyStr(std::string_view(" \t\n\u00a0\u3000")));
  EXPECT_FALSE(utils::isEmptyStr(std::string_view(" a ")));
  EXPECT_TRUE(utils::isEmptyStr(json::value()));
  EXPECT_TRUE(utils::isEmptyStr(json::value("  ")));
  // The number 0 is a value, not an empty text.
  EXPECT_FALSE(utils::isEmptyStr(json::value(0)));
}

TEST(TwoLettersFromText, GivesInitials) {
  // A capital inside a word starts a new initial, so "MyBank Online" gives MB and not MO. A single
  // word such as "github" gives its first two letters, and empty text gives "NO". Upper-casing
  // works on characters, not bytes, as "été" shows.
  const std::pair<const char*, const char*> cases[] = {
      {"", "NO"},        {"a", "A"},         {"ab", "AB"},     {"MyBank Online", "MB"},
      {"my bank", "MB"}, {"anna.lee", "AL"}, {"github", "GI"}, {"joe@mail.com", "JM"},
      {"x1y", "XY"},     {"é", "É"},         {"été", "ÉT"},    {"a12b", "A2"},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(utils::twoLettersFromText(text), expected) << text;
}

// ---- links and colours ----

TEST(BuildLinkForOpening, AppliesTheLinkRule) {
  const std::pair<const char*, const char*> cases[] = {
      {"anna@example.com", "mailto:anna@example.com"},
      {"example.com", "http://example.com"},
      {"https://example.com/a", "https://example.com/a"},
      // A URL holding "@" stays a URL, never mailto.
      {"https://user@example.com", "https://user@example.com"},
      {"//host@x", "//host@x"},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(utils::buildLinkForOpening(text), expected) << text;
}

TEST(ColorToHex, WritesAlphaRedGreenBlueInLowerCase) {
  EXPECT_EQ(utils::colorToHex(utils::Color{1.0, 1.0, 0.0, 0.0}), "ffff0000");
  EXPECT_EQ(utils::colorToHex(utils::Color{0.0, 0.0, 0.0, 0.0}), "00000000");
  // Channels are scaled by 255 and cut off, not rounded: 0.5 gives 127.5 and so 7f, 0.999 gives
  // 254.7 and so fe, 0.004 gives 1.02 and so 01.
  EXPECT_EQ(utils::colorToHex(utils::Color{0.5, 0.5, 0.999, 0.004}), "7f7ffe01");
  // Because the fraction is cut off, a channel stored slightly too low would come out one less.
  // Each byte value is therefore sent through fromArgb8 and back; green gets the opposite value so
  // that a swapped channel shows.
  for (unsigned c = 0; c < 256; ++c) {
    const auto v = static_cast<std::uint8_t>(c);
    // Eight hex digits and the terminating zero.
    char expected[9];
    std::snprintf(expected, sizeof expected, "%02x%02x%02x%02x", v, v, 255 - v, v);
    EXPECT_EQ(utils::colorToHex(utils::Color::fromArgb8(v, v, static_cast<std::uint8_t>(255 - v), v)), expected);
  }
  // The top byte of the packed number is alpha, then red, green and blue.
  EXPECT_EQ(utils::colorToHex(utils::Color::fromArgb32(0xff336699)), "ff336699");
}

// ---- files ----

class FileHelpers : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture for each test, so each gets its own folder. The random suffix
  // keeps runs going on at the same time apart.
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("ostrel_utils_" + std::to_string(utils::randomInt()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  // Names are sorted because directory_iterator gives them in no particular order. Tests compare
  // this list with just "vault" to find stray temporaries.
  std::vector<std::string> entries() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  fs::path dir_;
};

TEST_F(FileHelpers, WriteFileOverALongerFileLeavesOnlyTheNewBytes) {
  const auto path = dir_ / "vault";
  // The longer content goes first, so an overwrite in place without truncation would leave its
  // tail behind "new".
  utils::writeFile(path, asBytes("a much longer old content"));
  utils::writeFile(path, asBytes("new"));
  const auto bytes = utils::readFile(path);
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "new");
  EXPECT_EQ(entries(), std::vector<std::string>{"vault"});  // no temporary left behind
}

TEST_F(FileHelpers, WrittenFilesAndMadeFoldersArePrivateWhateverTheUmaskOrOldMode) {
  // With a umask of 0 nothing is masked out, so the owner-only mode must come from writeFile
  // itself. The umask belongs to the whole process, hence the saved value that is put back below.
  const mode_t savedUmask = ::umask(0);
  utils::writeFile(dir_ / "new", asBytes("x"));
  EXPECT_EQ(fs::status(dir_ / "new").permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  // A loosened mode is repaired by the next rewrite.
  ::chmod((dir_ / "new").c_str(), 0644);
  utils::writeFile(dir_ / "new", asBytes("y"));
  EXPECT_EQ(fs::status(dir_ / "new").permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  // An umask that even takes the owner's bits cannot make a folder unusable.
  ::umask(0277);
  // Under 0277 a plain mkdir with 0700 would give 0500. The owner could then not create "b" inside
  // "a", so the mode has to be set after each folder is made.
  utils::createPrivateDirectories(dir_ / "a" / "b");
  ::umask(savedUmask);
  EXPECT_EQ(fs::status(dir_ / "a").permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_EQ(fs::status(dir_ / "a" / "b").permissions() & fs::perms::all, fs::perms::owner_all);
  // False means that the folder was already there; it is not an error.
  EXPECT_FALSE(utils::createPrivateDirectory(dir_ / "a"));
}

// Page-aligned buffers of a megabyte or more (sealed vaults) are written
// around the page cache, the unaligned tail and other buffers through it.
constexpr std::size_t kMiB = std::size_t{1} << 20;

// `size` bytes of a pattern that differs per size, at `offset` in secret pages.
SecretPageBuffer patternPages(std::size_t size, std::size_t offset) {
  SecretPageBuffer pages(offset + size);
  // The multiplier is odd, so the low byte passes through all 256 values before it repeats, and
  // bytes shifted by 1 to 255 places would not match.
  for (std::size_t i = 0; i < size; ++i) pages.data()[offset + i] = static_cast<std::uint8_t>(i * 131 + size);
  return pages;
}

TEST_F(FileHelpers, WritesOfEveryAlignmentAndSizeReadBackExactly) {
  struct Case {
    std::size_t size;
    std::size_t offset;  // of the bytes in their page-aligned buffer
  };
  // Longest first: each write replaces a longer file.
  const Case cases[] = {{3 * kMiB + 4095, 0}, {2 * kMiB + 7, 1}, {kMiB + 1, 0}, {kMiB, 0}, {kMiB - 1, 0}};
  const auto path = dir_ / "vault";
  for (const Case& c : cases) {
    // The sizes sit on, just above and just below one megabyte, and one is off a page boundary by
    // a single byte. An offset of 1 makes the start address unaligned although the buffer itself
    // is aligned.
    SecretPageBuffer pages = patternPages(c.size, c.offset);
    const ByteView bytes(pages.data() + c.offset, c.size);
    utils::writeFile(path, bytes);
    const Bytes back = utils::readFile(path);
    // This has to stop the test on a mismatch, because std::equal below reads as many source bytes
    // as were read back.
    ASSERT_EQ(back.size(), c.size) << c.size << " at " << c.offset;
    EXPECT_TRUE(std::equal(back.begin(), back.end(), bytes.data())) << c.size << " at " << c.offset;
    EXPECT_EQ(entries(), std::vector<std::string>{"vault"});
  }
}

TEST_F(FileHelpers, FailedWriteLeavesOldFileIntactAndNoTemporary) {
  const auto path = dir_ / "vault";
  utils::writeFile(path, asBytes("old"));
  const Bytes small(64 * 1024, 0x41);
  SecretPageBuffer aligned = patternPages(2 * kMiB, 0);
  // The 64 KiB buffer is too small for the path around the page cache and the 2 MiB one qualifies
  // for it, so the failure is tried on both.
  for (const ByteView big : {ByteView(small), ByteView(aligned.data(), aligned.size())}) {
    // The file-size limit makes the write fail part-way, as a full disk would.
    struct rlimit old {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    // By default SIGXFSZ ends the process when the limit is passed. Ignored, it lets the write
    // return an error, which writeFile then reports as IoError.
    auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limited = old;
    // Only the soft limit is lowered. The hard limit stays, so an ordinary process may raise the
    // soft one again afterwards.
    limited.rlim_cur = 4096;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
    EXPECT_THROW(utils::writeFile(path, big), IoError) << big.size();
    ::setrlimit(RLIMIT_FSIZE, &old);
    // Limit and handler are put back before the checks and before the next buffer, so nothing
    // later runs under the 4096-byte limit.
    std::signal(SIGXFSZ, previousHandler);
    const auto bytes = utils::readFile(path);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "old");
    EXPECT_EQ(entries(), std::vector<std::string>{"vault"});
  }
}

TEST_F(FileHelpers, AReplacementWrittenInPiecesReadsBackWhole) {
  // Aligned pieces go around the page cache only while the file's end is
  // aligned; an unaligned piece sends the rest through it.
  const std::vector<std::vector<std::pair<std::size_t, std::size_t>>> cases{
      {{2 * kMiB, 0}, {2 * kMiB, 0}, {kMiB + 17, 0}},
      {{5, 3}, {2 * kMiB, 0}, {2 * kMiB, 0}},
      {{2 * kMiB, 0}, {kMiB + 1, 0}, {2 * kMiB, 0}, {0, 0}},
  };
  const auto path = dir_ / "vault";
  for (std::size_t c = 0; c < cases.size(); ++c) {
    // Declared outside the inner block, so the buffers outlive the replacement that was given
    // views of them.
    std::vector<SecretPageBuffer> pieces;
    Bytes expected;
    {
      utils::FileReplacement replacement(path);
      // Another thread makes the pieces durable while they are appended.
      std::atomic<bool> done{false};
      // syncData runs in a tight loop beside append, so the two calls have to tolerate each other
      // on the same object.
      std::thread syncer([&] {
        while (!done) replacement.syncData();
      });
      for (const auto& [size, offset] : cases[c]) {
        // The case number is added to each size: case 1 starts with 6 bytes instead of 5, and the
        // empty piece of case 2 becomes 2 bytes. Only case 0 keeps its sizes, and with them its
        // aligned pieces.
        pieces.push_back(patternPages(size + c, offset));
        const ByteView bytes(pieces.back().data() + offset, size + c);
        replacement.append(bytes);
        expected.insert(expected.end(), bytes.begin(), bytes.end());
      }
      done = true;
      // The thread must be gone before commit, so that no sync overlaps the final step, and before
      // the block ends, since it holds a reference to the replacement.
      syncer.join();
      replacement.commit();
    }
    EXPECT_EQ(utils::readFile(path), expected) << "case " << c;
    EXPECT_EQ(entries(), std::vector<std::string>{"vault"});
  }
}

TEST_F(FileHelpers, AReplacementNotCommittedLeavesTheOldFileAndNoTemporary) {
  const auto path = dir_ / "vault";
  utils::writeFile(path, asBytes("old"));
  {
    utils::FileReplacement replacement(path);
    replacement.append(asBytes("new, never committed"));
    replacement.syncData();
    // The old file and the temporary exist side by side until commit. Leaving the block without it
    // destroys the replacement, which must remove the temporary.
    EXPECT_EQ(entries().size(), 2u);
  }
  const auto bytes = utils::readFile(path);
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "old");
  EXPECT_EQ(entries(), std::vector<std::string>{"vault"});
}

std::size_t openDescriptors() {
  // Linux lists a process's open descriptors here. The iterator's own descriptor is counted too,
  // but equally in each call, so comparing two counts still works.
  return static_cast<std::size_t>(std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator()));
}

TEST_F(FileHelpers, WhatAWriteReplacesGoesWholeAndLeavesNoDescriptorOpen) {
  SecretPageBuffer large = patternPages(2 * kMiB, 0);
  const ByteView largeBytes(large.data(), large.size());
  // A large file is let go in the background; links, pipes and small files are replaced as before.
  const std::vector<std::pair<std::string, std::function<void(const fs::path&)>>> cases{
      {"large file", [&](const fs::path& p) { utils::writeFile(p, largeBytes); }},
      {"small file", [&](const fs::path& p) { utils::writeFile(p, asBytes("small")); }},
      {"link to a large file",
       [&](const fs::path& p) {
         utils::writeFile(dir_ / "target", largeBytes);
         fs::create_symlink(dir_ / "target", p);
       }},
      {"pipe", [&](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
      {"nothing", [](const fs::path&) {}},
  };
  // The baseline is taken before the first write; each descriptor opened later must be closed
  // again by the end.
  const std::size_t before = openDescriptors();
  for (const auto& [name, make] : cases) {
    const auto path = dir_ / "vault";
    make(path);
    // Whatever stands at the path is replaced, not written through: following the link would
    // change its target, and opening a pipe without a reader would normally block.
    utils::writeFile(path, asBytes("new"));
    const auto bytes = utils::readFile(path);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "new") << name;
    // symlink_status does not follow links, so a link left in place fails here even if its target
    // is a regular file.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(path))) << name;
    if (name == "link to a large file") {
      EXPECT_EQ(fs::file_size(dir_ / "target"), large.size());
    }
    // Most cases create no target; fs::remove then returns false and does not throw.
    fs::remove(dir_ / "target");
    fs::remove(path);
  }
  // The background close is quick, but not waited for by the write.
  for (int i = 0; i < 500 && openDescriptors() > before; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // The loop above polls for at most 500 waits of 10 ms, about five seconds. It ends quietly
  // either way, so this comparison is what reports a descriptor that stayed open.
  EXPECT_EQ(openDescriptors(), before);
}

TEST_F(FileHelpers, ReadAndDeleteRaiseForMissingFiles) {
  EXPECT_THROW(utils::readFile(dir_ / "missing"), IoError);
  EXPECT_THROW(utils::deleteFile(dir_ / "missing"), IoError);
  EXPECT_THROW(utils::deleteFolder(dir_ / "missing"), IoError);
  // A missing parent folder is an error; writeFile does not create it.
  EXPECT_THROW(utils::writeFile(dir_ / "no" / "such" / "dir", asBytes("x")), IoError);
  utils::writeFile(dir_ / "f", asBytes("x"));
  utils::deleteFile(dir_ / "f");
  EXPECT_FALSE(fs::exists(dir_ / "f"));
}

TEST_F(FileHelpers, DeleteFolderRemovesContentButNotSymlinkTargets) {
  const auto outside = dir_ / "outside";
  fs::create_directories(outside);
  utils::writeFile(outside / "keep", asBytes("k"));
  const auto folder = dir_ / "folder";
  fs::create_directories(folder / "sub");
  utils::writeFile(folder / "sub" / "f", asBytes("x"));
  // The link sits inside the folder to be deleted and points out of it. Deletion has to remove the
  // link itself and not descend through it, or "keep" would be lost.
  fs::create_directory_symlink(outside, folder / "link");
  utils::deleteFolder(folder);
  EXPECT_FALSE(fs::exists(folder));
  EXPECT_TRUE(fs::exists(outside / "keep"));
}

// The accepted name has a leading dot, the target's name, eight hex digits and ".tmp". "vault.tmp"
// lacks the dot and the digits, and ".tmp" has nothing in between, so ordinary files with that
// ending are not mistaken for leftovers.
TEST(AtomicWriteTempName, RecognisesTheTemporaryNames) {
  EXPECT_TRUE(utils::isAtomicWriteTempName(".vault.0123abcd.tmp"));
  EXPECT_FALSE(utils::isAtomicWriteTempName("vault.tmp"));
  EXPECT_FALSE(utils::isAtomicWriteTempName(".tmp"));
  EXPECT_FALSE(utils::isAtomicWriteTempName("vault"));
}

}  // namespace
}  // namespace ostrel
