/*
 * Tests the store of password tips, which keeps one key store entry for each vault id. Saving
 * trims the tip and limits it to 200 UTF-16 units, and a tip with nothing left deletes the entry;
 * reading trims again. The fixture keeps the fake key store at hand, so tests can check the raw
 * entry or seed one that saveTip did not write.
 */
#include "core/vault/vault_password_tip_store.h"

#include <gtest/gtest.h>

#include "platform/fake/fake_secure_key_store.h"

namespace ostrel {
namespace {

const std::string kEmoji = "\xF0\x9F\x98\x80";  // U+1F600: two UTF-16 units

std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

class VaultPasswordTipStoreTest : public ::testing::Test {
 protected:
  std::shared_ptr<platform::FakeSecureKeyStore> keys = std::make_shared<platform::FakeSecureKeyStore>();
  VaultPasswordTipStore tips{SecureKeyStore(keys)};
};

TEST_F(VaultPasswordTipStoreTest, TipIsTrimmedAndCutAtTwoHundredUtf16Units) {
  // Trimming has to happen on both sides of the cut. Without it before, the two leading spaces
  // would use up two of the 200 units; without it after, "word" and its 196 spaces would be stored
  // as exactly 200 units. The cut never splits a surrogate pair, so 199 letters and an emoji keep
  // only the letters.
  const std::pair<std::string, std::string> cases[] = {
      {repeat("x", 250), repeat("x", 200)},
      {"  " + repeat("y", 200) + "  ", repeat("y", 200)},
      {repeat("a", 199) + kEmoji, repeat("a", 199)},  // the pair would need units 200 and 201
      {repeat("a", 198) + kEmoji + "b", repeat("a", 198) + kEmoji},
      {repeat(kEmoji, 150), repeat(kEmoji, 100)},
      {repeat("\xC3\xA9", 201), repeat("\xC3\xA9", 200)},  // é is one unit, two bytes
      {"word" + repeat(" ", 196) + "tail", "word"},
      {"\xE2\x80\x83 hint \xE3\x80\x80", "hint"},  // em space and ideographic space
  };
  for (const auto& [tip, stored] : cases) {
    tips.saveTip("v", tip);
    EXPECT_EQ(keys->valueOf("vault_password_tip_v"), stored) << tip;
  }
}

TEST_F(VaultPasswordTipStoreTest, BlankOrMissingTipDeletesTheEntry) {
  for (const std::optional<std::string>& blank : {std::optional<std::string>("    "), std::optional<std::string>()}) {
    // Seeded anew in each round, so that there is an entry to delete.
    keys->seed("vault_password_tip_v", "old");
    tips.saveTip("v", blank);
    EXPECT_FALSE(keys->contains("vault_password_tip_v"));
  }
}

TEST_F(VaultPasswordTipStoreTest, ReadGivesTheTrimmedTipOrNothing) {
  keys->seed("vault_password_tip_v", "  word \t");
  EXPECT_EQ(tips.readTip("v"), "word");
  // An entry of spaces only reads as no tip, just like a missing one.
  keys->seed("vault_password_tip_v", "   ");
  EXPECT_EQ(tips.readTip("v"), std::nullopt);
  EXPECT_EQ(tips.readTip("other"), std::nullopt);
}

TEST_F(VaultPasswordTipStoreTest, ClearVaultDeletesOnlyThatVaultsTip) {
  tips.saveTip("a", "tip a");
  tips.saveTip("b", "tip b");
  tips.clearVault("a");
  EXPECT_EQ(tips.readTip("a"), std::nullopt);
  EXPECT_EQ(tips.readTip("b"), "tip b");
}

TEST_F(VaultPasswordTipStoreTest, EmptyVaultIdTouchesNothing) {
  tips.saveTip("", "tip");
  EXPECT_EQ(tips.readTip(""), std::nullopt);
  tips.clearVault("");
  EXPECT_EQ(keys->callCount(), 0);
}

// Reading, saving and clearing all pass the error on, so a failed clear is not taken for a done
// one.
TEST_F(VaultPasswordTipStoreTest, KeyStoreErrorsReachTheCaller) {
  keys->setUnavailable(true);
  EXPECT_THROW(tips.readTip("v"), KeyStoreError);
  EXPECT_THROW(tips.saveTip("v", "tip"), KeyStoreError);
  EXPECT_THROW(tips.clearVault("v"), KeyStoreError);
}

}  // namespace
}  // namespace ostrel
