#include "core/import_export/import_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ostrel {
namespace {

// Lengths about the 15 bytes held in place, and one of many blocks' growth.
const std::vector<std::size_t> kLengths = {0, 1, 14, 15, 16, 17, 31, 32, 33, 5000};

std::string textOf(std::size_t length, char first = 'a') {
  std::string out;
  for (std::size_t i = 0; i < length; ++i) out.push_back(static_cast<char>(first + i % 26));
  return out;
}

TEST(ImportTextTest, HoldsTextsOfEveryLengthThroughCopiesMovesAndAssignments) {
  for (const std::size_t length : kLengths) {
    SCOPED_TRACE(length);
    const std::string expected = textOf(length);
    const ImportText text = expected;
    EXPECT_EQ(text.view(), expected);
    EXPECT_EQ(text.size(), length);
    EXPECT_EQ(text.empty(), length == 0);
    ImportText copy = text;
    EXPECT_EQ(copy, expected);
    ImportText moved = std::move(copy);
    EXPECT_EQ(moved, expected);
    EXPECT_TRUE(copy.empty());  // NOLINT(bugprone-use-after-move): a moved-from text is empty
    copy = moved;
    moved = "other";
    EXPECT_EQ(copy, expected);
    EXPECT_EQ(moved, "other");
    moved = copy;
    ImportText& same = moved;
    moved = std::move(same);
    EXPECT_EQ(moved, expected);
  }
}

// Copies share a long text's block: a change to one never shows in another,
// also when the block has room to change in place (a text grown by appends).
TEST(ImportTextTest, AChangedCopyLeavesTheOthersAsTheyWere) {
  for (const bool grown : {false, true}) {
    for (const std::size_t length : kLengths) {
      SCOPED_TRACE(::testing::Message() << length << (grown ? " grown" : " whole"));
      const std::string expected = textOf(length);
      ImportText made = grown ? ImportText() : ImportText(expected);
      if (grown) {
        for (const char c : expected) made += c;
      }
      const ImportText original = made;
      ImportText appended = original;
      appended += "!";
      ImportText assigned = original;
      assigned = textOf(length / 2, 'k');
      ImportText cleared = original;
      cleared.clear();
      EXPECT_EQ(original, expected);
      EXPECT_EQ(made, expected);
      EXPECT_EQ(appended, expected + "!");
      EXPECT_EQ(assigned, textOf(length / 2, 'k'));
      EXPECT_TRUE(cleared.empty());
    }
  }
}

// A value read line by line, as the readers build one: the same text as a
// std::string built so, and texts that view themselves are read before they
// change.
TEST(ImportTextTest, AppendsAndAssignsAsAStringWouldIncludingItsOwnBytes) {
  ImportText text;
  std::string expected;
  for (int line = 0; line < 2000; ++line) {
    if (!text.empty()) text += '\n';
    if (!expected.empty()) expected += '\n';
    text += std::to_string(line);
    expected += std::to_string(line);
    ASSERT_EQ(text, expected);
  }
  for (const std::size_t length : kLengths) {
    SCOPED_TRACE(length);
    const std::string start = textOf(length);
    ImportText doubled = start;
    doubled += doubled.view();
    EXPECT_EQ(doubled, start + start);
    ImportText tail = start;
    tail = tail.view().substr(length / 3);
    EXPECT_EQ(tail, start.substr(length / 3));
    ImportText spare = start;
    spare.append(std::string_view());
    spare = std::string_view();
    EXPECT_TRUE(spare.empty());
  }
}

// Hash sets of labels hash and compare short texts as their bytes: texts
// equal in content are equal there however they were made (shrunk from a
// long one, grown from a short one, or made whole).
TEST(ImportTextTest, EqualTextsHashAndCompareEqualHoweverMade) {
  for (const std::size_t length : {0, 3, 15, 16, 40}) {
    SCOPED_TRACE(length);
    const std::string target = textOf(length);
    const ImportText whole = target;
    ImportText shrunk = textOf(60);
    shrunk = target;
    ImportText grown;
    for (const char c : target) grown += c;
    ImportText cut = textOf(60);
    cut = cut.view().substr(0, length);
    for (const ImportText* other : {&shrunk, &grown, &cut}) {
      EXPECT_EQ(*other, target);
      EXPECT_TRUE(whole.sameText(*other));
      EXPECT_EQ(whole.hash(), other->hash());
    }
    EXPECT_FALSE(whole.sameText(ImportText(target + "x")));
  }
}

TEST(ImportTextTest, ComparesAndJoinsAsItsText) {
  EXPECT_LT(ImportText("a"), "b");
  EXPECT_EQ(ImportText("ab") + "c", "abc");
  EXPECT_EQ("a" + ImportText("bc"), "abc");
}

}  // namespace
}  // namespace ostrel
