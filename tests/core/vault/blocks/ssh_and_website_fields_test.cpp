/*
 * Checks how fields of SSH key and website blocks are recognised by their labels. Each test builds
 * a block in memory, wraps it, and asks the helpers either to find a field, identified by its id,
 * or to classify one picked by position. Both the block type and the label count: a fitting label
 * in a block of another type is not recognised.
 */
#include "core/vault/blocks/ssh_keys_block_helper.h"
#include "core/vault/blocks/website_block_helper.h"

#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace ostrel {
namespace {

namespace json = boost::json;

// Fields get ids 10, 11, 12, ... in order.
json::object block(std::string type, const std::vector<std::string>& labels) {
  // The id of a field is 10 plus its index, so an expected id of 12 in the tests below means the
  // third field.
  json::array list;
  std::int64_t id = 10;
  for (const auto& label : labels) list.push_back(json::object{{"id", id++}, {"label", label}, {"value", ""}});
  return json::object{{"id", 1}, {"type", std::move(type)}, {"fields", std::move(list)}};
}

// Turns a lookup result into a plain optional id, so that a missing field compares equal to
// std::nullopt.
std::optional<std::int64_t> idOf(const std::optional<FieldWrapper>& f) {
  if (!f) return std::nullopt;
  return f->id();
}

// The index must be in range, because operator[] on a JSON array does not check it. The block is
// taken by non-const reference since the wrapper is built on its own field object.
FieldWrapper fieldAt(json::object& b, std::size_t i) { return FieldWrapper(b["fields"].as_array()[i].as_object()); }

TEST(SshKeysFieldsTest, FindsFieldsByTemplateNamesInEachLanguage) {
  struct Case {
    std::vector<std::string> labels;
    const char* englishName;
    std::optional<std::int64_t> id;
  };
  // The name asked for is the English one, but the label in the block may be in any template
  // language: "Key passphrase" finds "Phrase secrète de la clé" at index 3, hence id 13. Matching
  // is exact, and a name that no template field has finds nothing.
  const std::vector<Case> cases = {
      {{"Label", "Private key", "Public key", "Key passphrase"}, "Private key", 11},
      {{"Libellé", "Clé privée", "Clé publique", "Phrase secrète de la clé"}, "Key passphrase", 13},
      {{"Название", "Закрытый ключ"}, "Private key", 11},
      {{"private key"}, "Private key", std::nullopt},   // case-sensitive
      {{" Private key"}, "Private key", std::nullopt},  // untrimmed
      {{"Private key"}, "No such template field", std::nullopt},
  };
  for (const auto& c : cases) {
    json::object b = block("ssh_keys", c.labels);
    EXPECT_EQ(idOf(findSshKeysFieldByEnglishName(FieldsBlockWrapper(b), c.englishName)), c.id)
        << c.labels.front() << " / " << c.englishName;
  }
}

TEST(SshKeysFieldsTest, PublicKeyFallsBackToTheThirdField) {
  // The label match at index 1 (id 11) wins over the third field, x.
  json::object named = block("ssh_keys", {"Open key", "Public key", "x", "y"});
  EXPECT_EQ(idOf(resolveSshKeysPublicKeyField(FieldsBlockWrapper(named))), 11);
  // The leading space defeats the exact match, so the third field is taken by position: id 12. The
  // classifier below has to agree with that fallback.
  json::object renamed = block("ssh_keys", {"Label", "Private key", " Public key"});
  EXPECT_EQ(idOf(resolveSshKeysPublicKeyField(FieldsBlockWrapper(renamed))), 12);
  EXPECT_TRUE(fieldIsSshKeysPublicKey(FieldsBlockWrapper(renamed), fieldAt(renamed, 2)));
  EXPECT_FALSE(fieldIsSshKeysPublicKey(FieldsBlockWrapper(renamed), fieldAt(renamed, 1)));
  // With only two fields there is no third one to fall back to.
  json::object two = block("ssh_keys", {"a", "b"});
  EXPECT_FALSE(resolveSshKeysPublicKeyField(FieldsBlockWrapper(two)));
  // Label and position would both fit here; the block type alone rules the field out.
  json::object notSsh = block("server", {"Label", "Private key", "Public key"});
  EXPECT_FALSE(resolveSshKeysPublicKeyField(FieldsBlockWrapper(notSsh)));
}

TEST(SshKeysFieldsTest, PrivateKeyFlagOnlyForThatFieldOfAnSshBlock) {
  json::object b = block("ssh_keys", {"Label", "Private key", "Public key"});
  EXPECT_TRUE(fieldIsSshKeysPrivateKey(FieldsBlockWrapper(b), fieldAt(b, 1)));
  EXPECT_FALSE(fieldIsSshKeysPrivateKey(FieldsBlockWrapper(b), fieldAt(b, 2)));
  json::object other = block("generic", {"Label", "Private key"});
  EXPECT_FALSE(fieldIsSshKeysPrivateKey(FieldsBlockWrapper(other), fieldAt(other, 1)));
}

TEST(SshKeysFieldsTest, LabelMatchNeedsANameMapAndALabel) {
  // The null Russian entry must not disturb matching in the other languages. A template whose name
  // is a plain string instead of a language map matches nothing, even when the text is equal.
  const json::object templ{{"name", json::object{{"en", "Public key"}, {"fr", "Clé publique"}, {"ru", nullptr}}}};
  EXPECT_TRUE(sshFieldLabelMatchesTemplateField(templ, "Clé publique"));
  EXPECT_FALSE(sshFieldLabelMatchesTemplateField(templ, std::nullopt));
  EXPECT_FALSE(sshFieldLabelMatchesTemplateField(templ, ""));
  EXPECT_FALSE(sshFieldLabelMatchesTemplateField(json::object{{"name", "Public key"}}, "Public key"));
}

// Unlike the SSID and password lookup for Wi-Fi codes, this test requires the label's case to fit:
// "url" is refused although "URL" passes.
TEST(WebsiteFieldsTest, OnlyTheExactUrlLabelOfAWebsiteBlock) {
  json::object b = block("web_site", {"URL", "url", "Login"});
  EXPECT_TRUE(fieldIsWebSiteUrlField(FieldsBlockWrapper(b), fieldAt(b, 0)));
  EXPECT_FALSE(fieldIsWebSiteUrlField(FieldsBlockWrapper(b), fieldAt(b, 1)));
  EXPECT_FALSE(fieldIsWebSiteUrlField(FieldsBlockWrapper(b), fieldAt(b, 2)));
  json::object wifi = block("wifi", {"URL"});
  EXPECT_FALSE(fieldIsWebSiteUrlField(FieldsBlockWrapper(wifi), fieldAt(wifi, 0)));
}

}  // namespace
}  // namespace ostrel
