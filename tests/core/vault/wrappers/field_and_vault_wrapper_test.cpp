#include "core/errors.h"
#include "core/vault/vault_document.h"
#include "core/vault/wrappers/field_wrapper.h"
#include "core/vault/wrappers/fields_block_wrapper.h"
#include "core/vault/wrappers/item_wrapper.h"
#include "core/vault/wrappers/vault_file_wrapper.h"
#include "core/vault/wrappers/vault_wrapper.h"

#include <gtest/gtest.h>

#include "tests/support/manual_clock.h"

namespace ostrel {
namespace {

const testing::ManualClock epoch{0};

json::object obj(std::string_view text) { return parseJson(text).as_object(); }

// ---- fields ----

TEST(FieldWrapper, CreateMakesANewTextFieldThatTheCallerAppends) {
  auto field = FieldWrapper::create();
  EXPECT_GE(field.id(), 0);
  EXPECT_LT(field.id(), std::int64_t{1} << 32);
  field.setLabel("Login");
  field.setHidden(true);
  json::object block = obj(R"({"id":1})");
  FieldsBlockWrapper(block).fields().push_back(field.takeObject());
  const auto stored = FieldsBlockWrapper(block).fieldsWrappers().at(0);
  EXPECT_EQ(stored.label(), "Login");
  EXPECT_EQ(stored.type(), "text");
  EXPECT_TRUE(stored.hidden());
  EXPECT_EQ(toJsonText(*stored.value()), R"("")");
}

TEST(FieldWrapper, ReadsDefaultsFlagsAndSettings) {
  json::object field = obj(R"({"id":3})");
  FieldWrapper view(field);
  EXPECT_FALSE(view.hidden() || view.multiline() || view.passwordProtected() || view.onlyNumbers());
  EXPECT_FALSE(view.type() || view.label() || view.value() || view.maxLength() || view.textPattern());
  EXPECT_TRUE(view.labelIsEmpty());
  EXPECT_TRUE(view.values().empty());
  view.setValues({"a", "b"});
  view.setMaxLength(4);
  view.setTextPattern("XX/XX");
  view.setOnlyNumbers(true);
  EXPECT_EQ(view.values(), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(view.maxLength(), 4);
  view.clearValues();
  view.clearTextPattern();
  EXPECT_EQ(toJsonText(field), R"({"id":3,"maxLength":4,"onlyNumbers":true})");
  json::object noId = obj(R"({"label":"x"})");
  EXPECT_THROW(FieldWrapper(noId).id(), FormatError);
  json::object badValues = obj(R"({"id":1,"values":["a",2]})");
  EXPECT_THROW(FieldWrapper(badValues).values(), FormatError);
}

TEST(FieldWrapper, ValueTextShowsArraysJoinedAndOtherValuesAsText) {
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {R"({"value":"plain"})", "plain"}, {R"({"value":["a","b",3]})", "a, b, 3"}, {R"({"value":42})", "42"},
      {R"({"value":true})", "true"},     {R"({"value":null})", std::nullopt},     {R"({})", std::nullopt},
  };
  for (const auto& [field, expected] : cases) {
    json::object o = obj(field);
    EXPECT_EQ(FieldWrapper(o).valueText(), expected) << field;
  }
}

// ---- file entries ----

TEST(VaultFileWrapper, EntryFromPathTakesTitleAndLowerCaseType) {
  struct Case {
    const char* source;
    const char* stored;
    const char* name;
    const char* title;
    const char* type;
  };
  const Case cases[] = {
      {"/home/u/Report.Final.PDF", "/v/x.ostrel/AbCdEfGhIjKlMnOpQrStUv", "AbCdEfGhIjKlMnOpQrStUv", "Report", "pdf"},
      {"/home/u/README", "n", "n", "README", "readme"},
      {"/home/u/.bashrc", "n", "n", "", "bashrc"},
      {"photo.JPG", "n", "n", "photo", "jpg"},
  };
  for (const auto& c : cases) {
    auto file = VaultFileWrapper::fromPath(c.source, c.stored);
    EXPECT_EQ(file.name(), c.name);
    EXPECT_EQ(file.object().at("title").get_string(), c.title);
    EXPECT_EQ(file.type(), c.type);
  }
  // An empty stored title shows as "file".
  EXPECT_EQ(VaultFileWrapper::fromPath("/x/.bashrc", "n").title(), "file");
}

TEST(VaultFileWrapper, RequiresNameAndType) {
  json::object entry = obj(R"({"title":"t"})");
  EXPECT_THROW(VaultFileWrapper(entry).name(), FormatError);
  EXPECT_THROW(VaultFileWrapper(entry).type(), FormatError);
}

// ---- vault root ----

TEST(VaultWrapper, NewVaultGainsItemsAndDeletedItemsOnlyAfterBeingRead) {
  json::object document = newVaultDocument(1000);
  EXPECT_EQ(vaultDocumentTextForSave(document), R"({"metadata":{"version":"1","created":1000}})");
  json::object reread = parseVaultDocument(vaultDocumentTextForSave(document));
  VaultWrapper vault(reread);
  EXPECT_TRUE(vault.items().empty());
  EXPECT_TRUE(vault.deletedItems().empty());
  EXPECT_EQ(vaultDocumentTextForSave(reread),
            R"({"metadata":{"version":"1","created":1000},"items":[],"deleted_items":{}})");
}

TEST(VaultWrapper, TombstonesAreDecimalTextKeysWithIntegerTimes) {
  json::object document = obj(R"({"deleted_items":{"42":1700000000000,"7":1.7e12}})");
  VaultWrapper vault(document);
  auto& tombstones = vault.deletedItems();
  EXPECT_EQ(tombstones.at("42").as_int64(), 1700000000000);
  EXPECT_TRUE(tombstones.at("7").is_int64());  // rewritten as an integer
  EXPECT_EQ(vaultDocumentTextForSave(document), R"({"deleted_items":{"42":1700000000000,"7":1700000000000}})");

  for (const char* bad : {R"({"deleted_items":{"1":"soon"}})", R"({"deleted_items":{"1":1.5}})",
                          R"({"deleted_items":null})", R"({"deleted_items":[]})"}) {
    json::object o = obj(bad);
    EXPECT_THROW(VaultWrapper(o).deletedItems(), FormatError) << bad;
  }
}

TEST(VaultWrapper, CreatedAndDefaultLogin) {
  json::object document = newVaultDocument(1797336309000);
  VaultWrapper vault(document);
  const DateConverter utc(epoch, DateConverter::fixedOffset(0));
  EXPECT_EQ(vault.getCreated(utc), "December 15, 2026 12:05:09");
  EXPECT_FALSE(vault.defaultLogin());
  vault.setDefaultLogin("anna");
  EXPECT_EQ(vault.defaultLogin(), "anna");
  vault.setDefaultLogin("");
  EXPECT_FALSE(document.at("metadata").as_object().contains("defaultLogin"));

  json::object bare = obj("{}");
  VaultWrapper(bare).setDefaultLogin(std::nullopt);
  EXPECT_EQ(toJsonText(bare), R"({"metadata":{}})");
  EXPECT_EQ(VaultWrapper(bare).getCreated(utc), "");
  json::object odd = obj(R"({"metadata":{"defaultLogin":5}})");
  EXPECT_FALSE(VaultWrapper(odd).defaultLogin());
}

TEST(Views, TransientKeysSetThroughViewsStayInMemoryOnly) {
  json::object document = obj(R"({"items":[{"id":1,"files":[{"name":"n","type":"t"}]}]})");
  VaultWrapper vault(document);
  ItemWrapper item(vault.items()[0].as_object());
  item.deleteFile("n");
  EXPECT_TRUE(item.object().contains("_files_to_delete"));
  EXPECT_EQ(vaultDocumentTextForSave(document), R"({"items":[{"id":1,"files":[]}]})");
}

}  // namespace
}  // namespace ostrel
