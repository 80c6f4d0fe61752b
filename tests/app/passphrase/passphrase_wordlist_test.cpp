/*
 * Checks the embedded word list's size and first word, that a second call returns the same object,
 * and that a default passphrase can be made from it.
 */
#include "app/passphrase/passphrase_wordlist.h"

#include <gtest/gtest.h>

#include "core/utils/password_generator.h"

namespace ostrel {
namespace {

TEST(PassphraseWordlistAssetTest, EmbeddedListLoadsOnceWithEveryWord) {
  const auto& words = loadPassphraseWordlist();
  ASSERT_EQ(words.size(), 7776u);
  EXPECT_EQ(words.front(), "abacus");
  EXPECT_EQ(&loadPassphraseWordlist(), &words);
  const std::string phrase = generatePassphrase(PassphraseOptions{}, words);
  // Six words joined by single spaces hold five spaces.
  EXPECT_EQ(std::count(phrase.begin(), phrase.end(), ' '), 5);
}

}  // namespace
}  // namespace ostrel
