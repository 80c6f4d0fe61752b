/*
 * Renders items as plain text and checks which password-protected fields show their value and
 * which show a marker in the user's language. RevealedValues fills the controller's cache of
 * revealed values and then builds the text from an item given as JSON, so reveal() has to come
 * before plainText(). Each test has services of its own and starts with nothing revealed.
 */
#include "app/utils/item_plain_text_app.h"

#include <gtest/gtest.h>

#include "app/l10n/app_localizations.h"
#include "core/controllers/controller.h"
#include "core/utils/json_access.h"
#include "core/vault/wrappers/item_wrapper.h"
#include "tests/support/test_services.h"

namespace ostrel {
namespace {

// The JSON texts below repeat these numbers literally, so a change here has to be made there as
// well.
constexpr std::int64_t kVault = 91001;
constexpr std::int64_t kOtherVault = 91002;

// Reveals values in the session cache of a services object of the test's own.
class RevealedValues {
 public:
  void reveal(std::int64_t vault, std::int64_t item, std::int64_t field, std::string_view plain) {
    services_->controller().setRevealedPasswordFieldPlain(vault, item, field, plain);
  }
  void forget(std::int64_t vault, std::int64_t item, std::int64_t field) {
    // No value means removal from the cache, as opposed to an empty password.
    services_->controller().setRevealedPasswordFieldPlain(vault, item, field, std::nullopt);
  }
  QString plainText(std::string_view itemJson, const QString& language) const {
    // The parsed JSON is a temporary that ends with this statement, so the wrapper is given an
    // object to keep.
    const ItemWrapper item = ItemWrapper::owning(json::object(parseJson(itemJson).as_object()));
    return buildItemPlainText(services_->controller(), item, AppLocalizations::lookup(language));
  }

 private:
  // Holds the controller whose cache is under test, so values revealed through one RevealedValues
  // object stay with it.
  testing::TestServices services_;
};

// Two protected fields with the same sealed value, so the text can tell them apart by nothing but
// the cache. The sealed value itself must not appear in the output.
constexpr const char* kBank = R"({"_vault_id": 91001, "id": 42, "title": "Bank", "tags": ["money"],
  "fields_blocks": [{"label": "Login", "fields": [
      {"id": 1, "label": "Username", "value": "alice"},
      {"id": 2, "label": "Password", "value": "ostrel:fp1:sealed", "passwordProtected": true},
      {"id": 3, "label": "PIN", "value": "ostrel:fp1:sealed", "passwordProtected": true}]}],
  "files": [{"title": "statement.pdf"}]})";

TEST(ItemPlainTextAppTest, ShowsRevealedValuesAndTheMarkerInTheUsersLanguage) {
  RevealedValues cache;
  // The blanks around the value are trimmed in the text.
  cache.reveal(kVault, 42, 2, " hunter2 ");
  EXPECT_EQ(cache.plainText(kBank, "en"),
            "Bank\nTags: money\n\nLogin\nUsername: alice\nPassword: hunter2\nPIN: [password protected]"
            "\n\nFiles:\n- statement.pdf");
  // The language changes the marker alone; "Tags:" and "Files:" read the same in both.
  EXPECT_EQ(cache.plainText(kBank, "fr"),
            QString::fromUtf8("Bank\nTags: money\n\nLogin\nUsername: alice\nPassword: hunter2\n"
                              "PIN: [protégé par mot de passe]\n\nFiles:\n- statement.pdf"));
}

// The cache is keyed by the item's vault, the item (0 when it has no id) and the field.
TEST(ItemPlainTextAppTest, LooksUpRevealedValuesByVaultItemAndField) {
  RevealedValues cache;
  cache.reveal(kVault, 42, 2, "by-item");
  // Filed under item 0, where an item without an id is looked up.
  cache.reveal(kVault, 0, 2, "no-item-id");
  cache.reveal(kOtherVault, 43, 7, "other-vault");
  struct Case {
    const char* name;
    const char* item;
    const char* expected;
  };
  // These items have no title, tags or files, so the text begins directly with the block label. A
  // missing id falls back to 0, but a missing vault has no such fallback and reveals nothing. In
  // the third case 42 and 2 were revealed in vault 91001 while the item belongs to 91002, so the
  // marker stays.
  const Case cases[] = {
      {"vault, item and field match",
       R"({"_vault_id": 91001, "id": 42, "fields_blocks": [{"label": "L", "fields": [
         {"id": 2, "label": "P", "passwordProtected": true}]}]})",
       "L\nP: by-item"},
      {"an item without id reads item 0",
       R"({"_vault_id": 91001, "fields_blocks": [{"label": "L", "fields": [
         {"id": 2, "label": "P", "passwordProtected": true}]}]})",
       "L\nP: no-item-id"},
      {"the same ids in another vault are not revealed",
       R"({"_vault_id": 91002, "id": 42, "fields_blocks": [{"label": "L", "fields": [
         {"id": 2, "label": "P", "passwordProtected": true}]}]})",
       "L\nP: [password protected]"},
      {"another field of the item is not revealed",
       R"({"_vault_id": 91002, "id": 43, "fields_blocks": [{"label": "L", "fields": [
         {"id": 7, "label": "A", "passwordProtected": true},
         {"id": 8, "label": "B", "passwordProtected": true}]}]})",
       "L\nA: other-vault\nB: [password protected]"},
      {"an item without a vault reveals nothing",
       R"({"id": 42, "fields_blocks": [{"label": "L", "fields": [
         {"id": 2, "label": "P", "passwordProtected": true}]}]})",
       "L\nP: [password protected]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(cache.plainText(c.item, "en"), QString::fromUtf8(c.expected));
  }
}

TEST(ItemPlainTextAppTest, AForgottenValueFallsBackToTheMarker) {
  RevealedValues cache;
  cache.reveal(kVault, 42, 3, "1234");
  EXPECT_TRUE(cache.plainText(kBank, "en").contains("PIN: 1234"));
  // Field 3 is the PIN. The text is built anew from the cache on every call, so the marker is back
  // at once.
  cache.forget(kVault, 42, 3);
  EXPECT_TRUE(cache.plainText(kBank, "en").contains("PIN: [password protected]"));
}

}  // namespace
}  // namespace ostrel
