/*
 * Checks the thin wrappers through which vault JSON is read and edited: fields, blocks of fields,
 * items, file entries and the document root. A wrapper built on an object is a view, so edits made
 * through it land in that object, and the tests compare the object's text before and after.
 * Wrappers obtained from `create`, `copy` or `fromPath` carry an object of their own instead. Two
 * kinds of reading are kept apart: strict ones throw `FormatError` on malformed data, while those
 * meant for display skip it and leave the document unchanged.
 */
#include "core/errors.h"
#include "core/vault/vault_document.h"
#include "core/vault/wrappers/field_wrapper.h"
#include "core/vault/wrappers/fields_block_wrapper.h"
#include "core/vault/wrappers/item_wrapper.h"
#include "core/vault/wrappers/vault_file_wrapper.h"
#include "core/vault/wrappers/vault_wrapper.h"

#include <gtest/gtest.h>
#include <tuple>

#include "tests/support/json_object.h"
#include "tests/support/manual_clock.h"

namespace ostrel {
namespace {

const testing::ManualClock epoch{0};

using testing::obj;

// ---- fields ----

TEST(FieldWrapper, CreateMakesANewTextFieldThatTheCallerAppends) {
  auto field = FieldWrapper::create();
  // New ids fall in the range 0 to 2^32 - 1.
  EXPECT_GE(field.id(), 0);
  EXPECT_LT(field.id(), std::int64_t{1} << 32);
  field.setLabel("Login");
  field.setHidden(true);
  json::object block = obj(R"({"id":1})");
  // The new field belongs to no document until its object is taken out and appended. The block
  // starts without a "fields" list, so `fields()` has to add one for the append to be kept.
  FieldsBlockWrapper(block).fields().push_back(field.takeObject());
  const auto stored = FieldsBlockWrapper(block).fieldsWrappers().at(0);
  EXPECT_EQ(stored.label(), "Login");
  EXPECT_EQ(stored.type(), "text");
  EXPECT_TRUE(stored.hidden());
  // A new field has an empty text as its value, which differs from having no value at all.
  EXPECT_EQ(toJsonText(*stored.value()), R"("")");
}

TEST(FieldWrapper, ReadsDefaultsFlagsAndSettings) {
  json::object field = obj(R"({"id":3})");
  FieldWrapper view(field);
  EXPECT_FALSE(view.hidden() || view.multiline() || view.passwordProtected() || view.onlyNumbers());
  // These return optionals, so the check is that nothing is held; an empty text or a zero in place
  // of a missing key would fail it.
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
  // Clearing erases the key instead of storing null or an empty value, and the keys left behind
  // keep their order.
  EXPECT_EQ(toJsonText(field), R"({"id":3,"maxLength":4,"onlyNumbers":true})");
  json::object noId = obj(R"({"label":"x"})");
  EXPECT_THROW(FieldWrapper(noId).id(), FormatError);
  json::object badValues = obj(R"({"id":1,"values":["a",2]})");
  // One element that is not text rejects the whole list, unlike `valueText`, which turns a number
  // inside an array into text.
  EXPECT_THROW(FieldWrapper(badValues).values(), FormatError);
}

TEST(FieldWrapper, ValueTextShowsArraysJoinedAndOtherValuesAsText) {
  // Array elements are joined with a comma and a space. A null value and a missing one both give
  // nothing, so a caller cannot tell them apart here.
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {R"({"value":"plain"})", "plain"}, {R"({"value":["a","b",3]})", "a, b, 3"}, {R"({"value":42})", "42"},
      {R"({"value":true})", "true"},     {R"({"value":null})", std::nullopt},     {R"({})", std::nullopt},
  };
  for (const auto& [field, expected] : cases) {
    json::object o = obj(field);
    EXPECT_EQ(FieldWrapper(o).valueText(), expected) << field;
  }
}

TEST(FieldWrapper, ShowingReadsNeverRaiseAndANoneLimitIsStoredAsNull) {
  // A whole number written as 5.0 counts as id 5, but the text "5" does not. An empty label is
  // still a label, while a number or null gives none.
  const std::tuple<const char*, std::optional<std::int64_t>, std::optional<std::string>> cases[] = {
      {R"({"id":5,"label":"PIN"})", 5, "PIN"},
      {R"({"id":5.0,"label":""})", 5, ""},
      {R"({"id":"5","label":7})", std::nullopt, std::nullopt},
      {R"({"label":null})", std::nullopt, std::nullopt},
  };
  for (const auto& [text, id, label] : cases) {
    json::object o = obj(text);
    EXPECT_EQ(FieldWrapper(o).integerId(), id) << text;
    EXPECT_EQ(FieldWrapper(o).labelText(), label) << text;
  }
  json::object field = obj(R"({"id":3,"maxLength":4})");
  // Having no limit is written as an explicit null and the key stays, in contrast to the clearing
  // methods, which remove theirs.
  FieldWrapper(field).setMaxLength(std::nullopt);
  EXPECT_EQ(toJsonText(field), R"({"id":3,"maxLength":null})");
}

TEST(FieldsBlockWrapper, ShowingReadsTakeTheBlockAsItStandsAndAddNothing) {
  json::object block = obj(R"({"id":9,"label":"Bank","type":"generic","fields":[{"id":1},"odd",{"id":2},null]})");
  // Text taken before the reads, to show that `presentFields` leaves the block alone.
  const std::string before = toJsonText(block);
  FieldsBlockWrapper view(block);
  EXPECT_EQ(view.integerId(), 9);
  EXPECT_EQ(view.labelText(), "Bank");
  EXPECT_EQ(view.typeText(), "generic");
  std::vector<std::int64_t> ids;
  for (const auto& field : view.presentFields()) ids.push_back(field.id());
  // The text and the null between the two fields are passed over without an error and without
  // being removed.
  EXPECT_EQ(ids, (std::vector<std::int64_t>{1, 2}));
  EXPECT_EQ(toJsonText(block), before);

  // Covers wrong kinds, null and missing keys. Each must read as absent, and an absent list must
  // not be created by looking at it.
  for (const char* odd : {R"({"id":"9","label":3,"type":[],"fields":{}})", R"({"fields":null})", R"({})"}) {
    json::object o = obj(odd);
    FieldsBlockWrapper b(o);
    EXPECT_EQ(b.integerId(), std::nullopt) << odd;
    EXPECT_EQ(b.labelText(), std::nullopt) << odd;
    EXPECT_EQ(b.typeText(), std::nullopt) << odd;
    EXPECT_TRUE(b.presentFields().empty()) << odd;
    EXPECT_EQ(toJsonText(o), toJsonText(obj(odd))) << odd;
  }
  view.setLabel("Home");
  EXPECT_EQ(view.labelText(), "Home");
}

TEST(ItemWrapper, BlocksAreListedAsTheyStandAndInsertedAtAClampedPosition) {
  json::object item = obj(R"({"id":1,"fields_blocks":[{"id":10},"odd",{"id":"x"}]})");
  const ItemWrapper view(item);
  const auto present = view.presentFieldsBlocks();
  ASSERT_EQ(present.size(), 2u);
  // Positions index the stored list, counting entries that are skipped. The block after "odd" is
  // therefore at 2, not 1, and the total count stays 3.
  EXPECT_EQ(present[0].position, 0u);
  EXPECT_EQ(present[0].block.integerId(), 10);
  EXPECT_EQ(present[1].position, 2u);
  EXPECT_EQ(present[1].block.integerId(), std::nullopt);
  EXPECT_EQ(view.fieldsBlockCount(), 3u);

  // Returns the inserted block's id, or nothing if it has none. The list goes from [10, odd, x] to
  // [20, 10, odd, x]; position 99 is clamped to the end and appends 30; position 2 then puts the
  // block without an id after 10. The blocks listed earlier are not used again, since these
  // insertions shift the entries they refer to.
  EXPECT_EQ(view.insertFieldsBlock(obj(R"({"id":20})"), 0), 20);
  EXPECT_EQ(view.insertFieldsBlock(obj(R"({"id":30})"), 99), 30);
  EXPECT_EQ(view.insertFieldsBlock(obj(R"({"label":"no id"})"), 2), std::nullopt);
  EXPECT_EQ(toJsonText(item.at("fields_blocks")),
            R"([{"id":20},{"id":10},{"label":"no id"},"odd",{"id":"x"},{"id":30}])");

  json::object bare = obj(R"({"id":2})");
  EXPECT_TRUE(ItemWrapper(bare).presentFieldsBlocks().empty());
  EXPECT_EQ(ItemWrapper(bare).fieldsBlockCount(), 0u);
  EXPECT_EQ(toJsonText(bare), R"({"id":2})") << "listing adds nothing";
}

TEST(ItemWrapper, DefaultTitleValueIsTheFirstMarkedNonEmptyText) {
  // In the first case field 2 is marked but empty, the mark of 3 is a text and not true, 4 has no
  // mark, and the value of 6 is a number. Field 8 is the first to qualify, so "later" is not
  // reached.
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {R"({"fields_blocks":[{"id":1,"fields":[{"id":2,"default_title":true,"value":""},
          {"id":3,"default_title":"yes","value":"no"},{"id":4,"value":"unmarked"}]},
          {"id":5,"fields":[{"id":6,"default_title":true,"value":7},{"id":8,"default_title":true,"value":"site"},
          {"id":9,"default_title":true,"value":"later"}]}]})",
       "site"},
      {R"({"fields_blocks":[{"id":1,"fields":"odd"},"odd",{"id":2}]})", std::nullopt},
      {R"({"fields_blocks":{}})", std::nullopt},
      {R"({})", std::nullopt},
  };
  for (const auto& [text, expected] : cases) {
    json::object item = obj(text);
    const std::string before = toJsonText(item);
    EXPECT_EQ(ItemWrapper(item).defaultTitleFieldValue(), expected) << text;
    EXPECT_EQ(toJsonText(item), before) << text;
  }
}

TEST(ItemWrapper, CopiesLiveOffTheDocumentsArenaAndTakeHistoryFromTheStoredItem) {
  // The document's memory comes from this arena, so it is declared first and outlives the
  // document.
  json::monotonic_resource arena;
  json::value document = parseJson(R"({"id":4,"title":"T","history":[{"timestamp":1}]})", json::storage_ptr(&arena));
  const ItemWrapper copy = ItemWrapper(document.as_object()).copy();
  // A copy that shared the arena would be left with dangling memory once the arena is gone, so it
  // has to use other storage.
  EXPECT_NE(copy.object().storage().get(), json::storage_ptr(&arena).get());
  EXPECT_EQ(toJsonText(copy.object()), R"({"id":4,"title":"T","history":[{"timestamp":1}]})");

  json::object edited = obj(R"({"id":4,"title":"Edited","history":[]})");
  ItemWrapper(edited).copyHistoryFrom(ItemWrapper(document.as_object()));
  EXPECT_EQ(toJsonText(edited), R"({"id":4,"title":"Edited","history":[{"timestamp":1}]})");
  json::object noHistory = obj(R"({"id":4})");
  // A source without history resets the target's to an empty list; the entry copied a moment ago
  // does not linger.
  ItemWrapper(edited).copyHistoryFrom(ItemWrapper(noHistory));
  EXPECT_EQ(toJsonText(edited), R"({"id":4,"title":"Edited","history":[]})");
}

TEST(ItemWrapper, TitleAndVaultIdForShowingAndSaving) {
  json::object item = obj(R"({"id":1,"title":5})");
  // The view is const yet its setters work: constness covers the view, not the object it refers
  // to.
  const ItemWrapper view(item);
  EXPECT_EQ(view.titleText(), std::nullopt);
  view.setTitle("Bank");
  EXPECT_EQ(view.titleText(), "Bank");
  view.setVaultId(77);
  EXPECT_EQ(view.vaultId(), 77);
  EXPECT_EQ(view.storedIconName(), std::nullopt);
  view.setIconName("lock");
  EXPECT_EQ(view.storedIconName(), "lock");
  json::object bin = obj(R"({"id":-1,"iconName":"box"})");
  // For id -1 the displayed icon is "trashCan" although "box" is stored.
  EXPECT_EQ(ItemWrapper(bin).iconName(), "trashCan");
  EXPECT_EQ(ItemWrapper(bin).storedIconName(), "box") << "as stored, whatever the item is";
}

TEST(ItemWrapper, MissingListsAreAddedAndPresentOnesKept) {
  json::object bare = obj(R"({"id":2})");
  ItemWrapper(bare).addMissingLists();
  EXPECT_EQ(toJsonText(bare), R"({"id":2,"tags":[],"fields_blocks":[],"files":[]})");
  // The keys are in a different order from the one in which missing lists are added, so unchanged
  // text shows that nothing is replaced or reordered.
  json::object full = obj(R"({"files":[{"name":"a"}],"tags":["t"],"fields_blocks":[{"id":1}]})");
  const std::string before = toJsonText(full);
  ItemWrapper(full).addMissingLists();
  EXPECT_EQ(toJsonText(full), before);
}

TEST(ItemWrapper, TagsAreSetAsTextsAndRemovedOneAtATime) {
  json::object item = obj(R"({"id":1})");
  const ItemWrapper view(item);
  view.setTagTexts({"work", "bank"});
  // Appending does not look for duplicates.
  view.appendTag("work");
  EXPECT_EQ(view.tagTexts(), (std::vector<std::string>{"work", "bank", "work"}));
  // Takes out the first match only: [work, bank, work] becomes [bank, work]. Removing the last one
  // would have left [work, bank].
  EXPECT_TRUE(view.removeTag("work"));
  EXPECT_EQ(view.tagTexts(), (std::vector<std::string>{"bank", "work"}));
  EXPECT_FALSE(view.removeTag("home"));
  EXPECT_EQ(view.tagTexts(), (std::vector<std::string>{"bank", "work"}));
  // No tags are stored as an empty list; the key is not erased.
  view.setTagTexts({});
  EXPECT_EQ(toJsonText(item), R"({"id":1,"tags":[]})");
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
  // The title ends at the first dot and the type starts after the last one, so "Report.Final.PDF"
  // gives "Report" and "pdf". Without a dot the whole name serves as both, and a leading dot
  // leaves the title empty. The name is the last component of the stored path.
  const Case cases[] = {
      {"/home/u/Report.Final.PDF", "/v/x.ostrel/AbCdEfGhIjKlMnOpQrStUv", "AbCdEfGhIjKlMnOpQrStUv", "Report", "pdf"},
      {"/home/u/README", "n", "n", "README", "readme"},
      {"/home/u/.bashrc", "n", "n", "", "bashrc"},
      {"photo.JPG", "n", "n", "photo", "jpg"},
  };
  for (const auto& c : cases) {
    auto file = VaultFileWrapper::fromPath(c.source, c.stored);
    EXPECT_EQ(file.name(), c.name);
    // Read from the object because `title()` would show "file" for an empty title and hide what is
    // stored.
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
  // A fresh document is saved with its metadata alone. Once it has been parsed back and both
  // collections have been asked for, they are part of the document and are saved even though
  // empty.
  EXPECT_EQ(vaultDocumentTextForSave(document), R"({"metadata":{"version":"1","created":1000}})");
  json::object reread = parseVaultDocument(vaultDocumentTextForSave(document));
  VaultWrapper vault(reread);
  EXPECT_TRUE(vault.items().empty());
  EXPECT_TRUE(vault.deletedItems().empty());
  EXPECT_EQ(vaultDocumentTextForSave(reread),
            R"({"metadata":{"version":"1","created":1000},"items":[],"deleted_items":{}})");
}

TEST(VaultWrapper, TombstonesAreDecimalTextKeysWithIntegerTimes) {
  // 1.7e12 is a whole number, so it is accepted and replaced in the document by the integer
  // 1700000000000.
  json::object document = obj(R"({"deleted_items":{"42":1700000000000,"7":1.7e12}})");
  VaultWrapper vault(document);
  auto& tombstones = vault.deletedItems();
  EXPECT_EQ(tombstones.at("42").as_int64(), 1700000000000);
  EXPECT_TRUE(tombstones.at("7").is_int64());  // rewritten as an integer
  EXPECT_EQ(vaultDocumentTextForSave(document), R"({"deleted_items":{"42":1700000000000,"7":1700000000000}})");

  // A fraction or a text is no valid time. An explicit null or a list in place of the object is
  // refused too, although a missing key is accepted.
  for (const char* bad : {R"({"deleted_items":{"1":"soon"}})", R"({"deleted_items":{"1":1.5}})",
                          R"({"deleted_items":null})", R"({"deleted_items":[]})"}) {
    json::object o = obj(bad);
    EXPECT_THROW(VaultWrapper(o).deletedItems(), FormatError) << bad;
  }
}

TEST(VaultWrapper, CreatedAndDefaultLogin) {
  json::object document = newVaultDocument(1797336309000);
  VaultWrapper vault(document);
  // A fixed zero offset keeps the expected text independent of the machine's time zone. The
  // creation time is in milliseconds: 1797336309 seconds are 20802 days, which is December 15,
  // 2026, plus 43509 seconds, or 12:05:09.
  const DateConverter utc(epoch, DateConverter::fixedOffset(0));
  EXPECT_EQ(vault.getCreated(utc), "December 15, 2026 12:05:09");
  EXPECT_FALSE(vault.defaultLogin());
  vault.setDefaultLogin("anna");
  EXPECT_EQ(vault.defaultLogin(), "anna");
  vault.setDefaultLogin("");
  EXPECT_FALSE(document.at("metadata").as_object().contains("defaultLogin"));

  json::object bare = obj("{}");
  // Clearing a login in a document without metadata still leaves an empty metadata object behind.
  VaultWrapper(bare).setDefaultLogin(std::nullopt);
  EXPECT_EQ(toJsonText(bare), R"({"metadata":{}})");
  EXPECT_EQ(VaultWrapper(bare).getCreated(utc), "");
  json::object odd = obj(R"({"metadata":{"defaultLogin":5}})");
  // A login that is not text reads as absent instead of throwing.
  EXPECT_FALSE(VaultWrapper(odd).defaultLogin());
}

TEST(Views, TransientKeysSetThroughViewsStayInMemoryOnly) {
  json::object document = obj(R"({"items":[{"id":1,"files":[{"name":"n","type":"t"}]}]})");
  VaultWrapper vault(document);
  ItemWrapper item(vault.items()[0].as_object());
  // Takes the entry out of "files" and notes the deletion under an underscore key in the item
  // itself. Saving drops that key from the text but leaves it in memory, so the pending deletion
  // can still be read after the text has been made.
  item.deleteFile("n");
  EXPECT_TRUE(item.object().contains("_files_to_delete"));
  EXPECT_EQ(vaultDocumentTextForSave(document), R"({"items":[{"id":1,"files":[]}]})");
}

}  // namespace
}  // namespace ostrel
