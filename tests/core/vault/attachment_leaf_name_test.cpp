/*
 * Exercises the pair of functions behind attachment leaf names: one makes a new name, the other
 * checks a name and hands back its trimmed form. Each generated name goes straight into the
 * checker, so the two have to agree on length and alphabet. A refusal is a FormatError with one
 * fixed message, whatever the reason.
 */
#include "core/vault/attachment_leaf_name.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/errors.h"

namespace ostrel {
namespace {

TEST(AttachmentLeafNameTest, NewNamesHave22UrlSafeCharacters) {
  for (int i = 0; i < 50; ++i) {
    const std::string name = newVaultAttachmentLeafName();
    EXPECT_EQ(name.size(), 22u);
    EXPECT_EQ(name.find_first_of("=/+"), std::string::npos) << name;
    EXPECT_EQ(assertVaultAttachmentLeafName(name), name);
  }
}

TEST(AttachmentLeafNameTest, OnlyTheGeneratedFormPasses) {
  // The runs of A sit one below and one above the accepted length of 22. vault_sync_policy.json
  // has exactly 22 characters, so length alone cannot refuse it; its dot has to.
  const std::vector<std::string> refused = {"vault",
                                            "id",
                                            "tmp",
                                            "key_123",
                                            "key_AAAAAAAAAAAAAAAAAA",
                                            "user_rights.json",
                                            "vault_sync_policy.json",
                                            "sync_audit.jsonl",
                                            "../AAAAAAAAAAAAAAAAAAA",
                                            "AAAAAAAAAA/AAAAAAAAAAA",
                                            "   ",
                                            "",
                                            ".",
                                            "..",
                                            "AAAAAAAAAAAAAAAAAAAAA",
                                            "AAAAAAAAAAAAAAAAAAAAAAA",
                                            "AAAAAAAAAAAAAAAAAAAA=="};
  for (const std::string& name : refused) {
    SCOPED_TRACE(name);
    try {
      assertVaultAttachmentLeafName(name);
      // Reached only when nothing was thrown. The failure is recorded without leaving the loop, so
      // the remaining names are still tried.
      ADD_FAILURE() << "accepted";
    } catch (const FormatError& e) {
      EXPECT_STREQ(e.what(), "invalid vault attachment name");
    }
  }
}

TEST(AttachmentLeafNameTest, SurroundingWhiteSpaceIsTrimmed) {
  EXPECT_EQ(assertVaultAttachmentLeafName("  aZ09-_aZ09-_aZ09-_aZ09 \t"), "aZ09-_aZ09-_aZ09-_aZ09");
}

}  // namespace
}  // namespace ostrel
