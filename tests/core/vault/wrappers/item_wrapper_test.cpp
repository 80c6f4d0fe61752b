/*
 * Checks the views over an item's JSON: what they read when keys are absent or mistyped, what they
 * write back, and how they move blocks, fields, files and links about. A view works on the
 * caller's json::object, so a typical test parses a literal, acts through the view and compares
 * the object's text, which also exposes keys that a mere read has added. Because views point into
 * the document, growing or reordering an array can leave one behind, and it must then be
 * reattached or fetched afresh. The last tests hold ListedItem, which reads the same object
 * without adding keys, to the answers ItemWrapper gives.
 */
#include "core/vault/wrappers/item_wrapper.h"

#include "core/errors.h"
#include "core/utils/links_colors.h"
#include "core/vault/vault_document.h"
#include "core/vault/vault_list.h"
#include "core/vault/wrappers/vault_wrapper.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "tests/support/manual_clock.h"

namespace ostrel {
namespace {

// DateConverter is built with a clock, so a fixed one keeps the formatted dates independent of
// when the test runs.
const testing::ManualClock kEpoch{0};

json::object itemObject(std::string_view text) { return parseJson(text).as_object(); }
std::string text(const json::object& o) { return toJsonText(o); }

// Dereferences each label unchecked, so it suits only fields that carry one, as those from
// itemWithBlocks do.
std::vector<std::string> titlesOf(const std::vector<FieldWrapper>& fields) {
  std::vector<std::string> out;
  for (const auto& f : fields) out.push_back(*f.label());
  return out;
}

// ---- identity and defaults ----

TEST(ItemWrapper, AnItemWithOnlyATitleReadsDefaultsAndGainsOnlyItsArrays) {
  json::object item = itemObject(R"({"title":"Bank"})");
  ItemWrapper view(item);
  EXPECT_EQ(view.id(), 0);
  EXPECT_FALSE(view.isPinned());
  EXPECT_TRUE(view.tags().empty());
  EXPECT_FALSE(view.created().has_value());
  EXPECT_FALSE(view.updated().has_value());
  // The two formatted times differ when missing: created reads as empty text, updated as no value.
  EXPECT_EQ(view.getCreated(), "");
  EXPECT_FALSE(view.getUpdated().has_value());
  EXPECT_FALSE(view.iconName().has_value());
  EXPECT_FALSE(view.iconColor().has_value());
  EXPECT_EQ(view.level(), 0);
  // The earlier tags() call put the empty array there. The other reads left no trace, so an absent
  // id or metadata stays absent.
  EXPECT_EQ(text(item), R"({"title":"Bank","tags":[]})");
  // The next write stores the added array.
  EXPECT_EQ(vaultDocumentTextForSave(item), R"({"title":"Bank","tags":[]})");
}

// An absent key has a default, but a key that is present with the wrong type is an error, and null
// counts as a wrong type here: {"tags":null} throws while {} reads as an empty list. Two rows
// differ, since a missing vault id or block id throws as well.
TEST(ItemWrapper, WrongTypesUnderKnownKeysRaiseFormatErrors) {
  struct Case {
    const char* item;
    std::function<void(ItemWrapper&)> read;
  };
  const Case cases[] = {
      {R"({"tags":null})", [](ItemWrapper& v) { v.tags(); }},
      {R"({"tags":["a",3]})", [](ItemWrapper& v) { v.tags(); }},
      {R"({"items":{}})", [](ItemWrapper& v) { v.items(); }},
      {R"({"items":[1]})", [](ItemWrapper& v) { v.itemsWrappers(); }},
      {R"({"title":5})", [](ItemWrapper& v) { v.title(); }},
      {R"({"id":"7"})", [](ItemWrapper& v) { v.id(); }},
      {R"({"id":1.5})", [](ItemWrapper& v) { v.id(); }},
      {R"({"history":null})", [](ItemWrapper& v) { v.history(); }},
      {R"({"metadata":[]})", [](ItemWrapper& v) { v.created(); }},
      {R"({"title":"no vault id"})", [](ItemWrapper& v) { v.vaultItem(); }},
      {R"({"fields_blocks":[{"label":"no id"}]})", [](ItemWrapper& v) { v.fieldsBlocksOrder(); }},
  };
  for (const auto& c : cases) {
    // Each case gets its own object, as a read may add keys before it throws.
    json::object item = itemObject(c.item);
    ItemWrapper view(item);
    EXPECT_THROW(c.read(view), FormatError) << c.item;
  }
}

// The value is 2^32 - 1, too large for a signed 32-bit integer, so a narrowing read would show up.
// A number written with a fraction point or exponent is accepted when it is whole; 1.5 in the test
// above is not.
TEST(ItemWrapper, IdsInAnyNumberFormReadAsTheSameInteger) {
  for (const char* item : {R"({"id":4294967295})", R"({"id":4294967295.0})", R"({"id":4.294967295e9})"}) {
    json::object o = itemObject(item);
    EXPECT_EQ(ItemWrapper(o).id(), 4294967295) << item;
  }
}

TEST(ItemWrapper, AddressCarriesIdAndVaultIdHash) {
  json::object item = itemObject(R"({"id":12,"_vault_id":-77})");
  EXPECT_EQ(ItemWrapper(item).vaultItem(), (VaultItem{12, -77}));
  // A missing id becomes 0 in the address, whereas a missing "_vault_id" makes vaultItem() throw.
  json::object noId = itemObject(R"({"_vault_id":5})");
  EXPECT_EQ(ItemWrapper(noId).vaultItem(), (VaultItem{0, 5}));
  // The item has no title, which leaves the gap before the comma.
  EXPECT_EQ(ItemWrapper(item).toString(), "ItemWrapper: , id: 12");
}

TEST(ItemWrapper, SpecialItemsHaveTheirOwnIcons) {
  // The stored "star" must lose: id -1, "is_vault" and "_is_tag" each decide the icon before
  // "iconName" is looked at.
  json::object bin = itemObject(R"({"id":-1,"title":"Bin","iconName":"star"})");
  EXPECT_TRUE(ItemWrapper(bin).isTrash());
  EXPECT_EQ(ItemWrapper(bin).iconName(), "trashCan");
  json::object root = itemObject(R"({"title":"Personal","is_vault":true,"iconName":"star"})");
  EXPECT_EQ(ItemWrapper(root).iconName(), "vault");
  json::object tag = itemObject(R"({"id":5,"_is_tag":true,"_vault_id":-1})");
  EXPECT_EQ(ItemWrapper(tag).iconName(), "tag");
  // An empty stored name counts as no icon, so callers need not test for "" themselves.
  json::object plain = itemObject(R"({"id":5,"iconName":""})");
  EXPECT_FALSE(ItemWrapper(plain).iconName());
}

TEST(ItemWrapper, ClearingValuesRemovesTheirKeys) {
  json::object item = itemObject(R"({"id":1,"iconName":"star","pinned":true,"iconColor":"ff000000"})");
  // An empty icon name, a cleared colour and an unpinned state are all expressed by the key's
  // absence, never by "", null or false. That is why only the id is left after these three calls.
  ItemWrapper view(item);
  view.setIconName("");
  view.unpin();
  view.setIconColor(std::nullopt);
  EXPECT_EQ(text(item), R"({"id":1})");
  // revertPinning toggles: the first call writes the key, the second removes it again instead of
  // storing false.
  view.revertPinning();
  EXPECT_TRUE(view.isPinned());
  view.revertPinning();
  EXPECT_FALSE(item.contains("pinned"));
  view.setIconName("key");
  EXPECT_EQ(view.iconName(), "key");
  view.setIconName(std::nullopt);
  EXPECT_FALSE(item.contains("iconName"));
}

TEST(ItemWrapper, IconColorReadsHexTextAndWritesTheSameDigits) {
  // The digits are alpha, red, green, blue, two each: ff gives alpha 1.0 and 33 gives red 0x33 /
  // 255. Writing must round back to the same byte, or a colour would drift each time it is saved.
  json::object item = itemObject(R"({"iconColor":"ff336699"})");
  ItemWrapper view(item);
  const auto color = view.iconColor();
  ASSERT_TRUE(color);
  EXPECT_EQ(color->alpha, 1.0);
  EXPECT_DOUBLE_EQ(color->red * 255, 0x33);
  EXPECT_DOUBLE_EQ(color->green * 255, 0x66);
  EXPECT_DOUBLE_EQ(color->blue * 255, 0x99);
  view.setIconColor(color);
  EXPECT_EQ(item.at("iconColor").get_string(), "ff336699");
  // The constructor order is alpha first too, so full alpha and full red become "ffff0000".
  view.setIconColor(utils::Color{1.0, 1.0, 0.0, 0.0});
  EXPECT_EQ(item.at("iconColor").get_string(), "ffff0000");

  // A bad colour reads as none and does not throw. 4281558681 equals 0xff336699 but is refused
  // because it is a number, not text, and "ff33669x" shows that a valid beginning is not enough.
  for (const char* bad :
       {R"({"iconColor":"zz"})", R"({"iconColor":4281558681})", R"({"iconColor":""})", R"({"iconColor":"ff33669x"})"}) {
    json::object o = itemObject(bad);
    EXPECT_FALSE(ItemWrapper(o).iconColor()) << bad;
  }
}

TEST(ItemWrapper, TimesLiveInMetadataWhichOnlySettersCreate) {
  json::object item = itemObject(R"({"id":1})");
  ItemWrapper view(item);
  // Reading a time must not create "metadata", or merely showing an item would change what is
  // saved.
  EXPECT_FALSE(view.created());
  EXPECT_FALSE(item.contains("metadata"));
  // A fixed zero offset keeps the expected day the same in whatever time zone the test machine is
  // set to.
  const DateConverter utc(kEpoch, DateConverter::fixedOffset(0));
  const std::int64_t dec15 = 1797336309000;  // 15 December 2026 12:05:09 UTC
  // The setters return the stored time, and the first one creates "metadata" for both.
  EXPECT_EQ(view.setCreated(dec15), dec15);
  EXPECT_EQ(view.setUpdated(dec15 + 1000), dec15 + 1000);
  EXPECT_EQ(text(item), R"({"id":1,"metadata":{"created":1797336309000,"updated":1797336310000}})");
  EXPECT_EQ(view.getCreated(utc), "December 15, 2026");
  EXPECT_EQ(view.getUpdated(utc), "December 15, 2026");
}

// ---- children ----

TEST(ItemWrapper, ChildrenSortByLowerCasedTitleExceptUnderTheVaultRoot) {
  // "Alpha" sorts before "beta" only because case is ignored; by raw bytes "Zed" would also come
  // before "beta". The child without a title sorts as "", hence first, and "éclair" lands after
  // "Zed" because é compares above z, with no language-specific ordering.
  const char* children = R"([{"title":"beta"},{"title":"Alpha"},{"title":"éclair"},{"title":"Zed"},{}])";
  json::object folder = itemObject(std::string(R"({"items":)") + children + "}");
  std::vector<std::string> titles;
  for (const auto& child : ItemWrapper(folder).itemsWrappers()) titles.push_back(child.title());
  EXPECT_EQ(titles, (std::vector<std::string>{"", "Alpha", "beta", "Zed", "éclair"}));

  // The same children under "is_vault" keep their stored order, so the order at the top level
  // belongs to the document and must not be lost by a sort.
  json::object root = itemObject(std::string(R"({"is_vault":true,"items":)") + children + "}");
  titles.clear();
  for (const auto& child : ItemWrapper(root).itemsWrappers()) titles.push_back(child.title());
  EXPECT_EQ(titles, (std::vector<std::string>{"beta", "Alpha", "éclair", "Zed", ""}));
}

TEST(ItemWrapper, ChangesThroughAViewLandInTheDocument) {
  json::object document = itemObject(R"({"items":[{"id":1,"items":[{"id":2,"title":"old"}]}]})");
  // The chain of views shares one document: the child's new title and the parent's tag both appear
  // in its text without any write-back step.
  VaultWrapper vault(document);
  ItemWrapper parent(vault.items()[0].as_object());
  for (auto& child : parent.itemsWrappers()) child.setTitle("new");
  parent.addTag("t");
  EXPECT_EQ(text(document), R"({"items":[{"id":1,"items":[{"id":2,"title":"new"}],"tags":["t"]}]})");
}

TEST(ItemWrapper, ReattachFindsTheItemAgainAfterItsArrayGrew) {
  json::object document = itemObject(R"({"items":[{"id":1,"title":"a"},{"id":2,"title":"b"}]})");
  VaultWrapper vault(document);
  ItemWrapper second(vault.items()[1].as_object());
  auto& items = vault.items();
  for (int i = 0; i < 64; ++i) items.push_back(json::object{{"id", 100 + i}});  // may move the elements
  // The pushes may have moved the elements, so nothing may be read through `second` until reattach
  // has succeeded. The new ids run from 100 to 163 and cannot be confused with 1 or 2.
  ASSERT_TRUE(second.reattach(vault.items()));
  EXPECT_EQ(second.title(), "b");
  // Comparing addresses proves that the view is bound to the element in the grown array and not to
  // an equal copy.
  EXPECT_EQ(&second.object(), &vault.items()[1].as_object());

  json::object noId = itemObject(R"({"title":"x"})");
  ItemWrapper orphan(noId);
  // Having no id, this item cannot be found again; the answer is false, not an exception.
  EXPECT_FALSE(orphan.reattach(vault.items()));
}

// ---- blocks and fields ----

json::object itemWithBlocks() {
  // Block 10 holds fields 11 to 13 labelled A to C, block 20 holds field 21 labelled D, and block
  // 30 is empty. Block and field ids do not overlap, so one number tells which of the two a call
  // means. Block 20 has no label and block 30 an empty one.
  return itemObject(
      R"({"id":1,"fields_blocks":[)"
      R"({"id":10,"type":"web_site","label":"Site","fields":[{"id":11,"label":"A"},{"id":12,"label":"B"},{"id":13,"label":"C"}]},)"
      R"({"id":20,"fields":[{"id":21,"label":"D"}]},)"
      R"({"id":30,"label":"","fields":[]}]})");
}

TEST(ItemWrapper, ShiftFieldsBlockSwapsWithTheBlockDeltaPlacesAway) {
  struct Case {
    std::int64_t id, delta;
    bool moved;
    std::vector<std::int64_t> order;
  };
  // Moving 10 by 2 exchanges it with 30 and leaves 20 in the middle: {30, 20, 10}, not {20, 30,
  // 10}. A zero delta, an unknown id or a target place outside the list returns false and changes
  // nothing; the place is not clamped to the nearest end.
  const Case cases[] = {
      {10, 0, false, {10, 20, 30}}, {10, -1, false, {10, 20, 30}}, {30, 1, false, {10, 20, 30}},
      {10, 3, false, {10, 20, 30}}, {99, 1, false, {10, 20, 30}},  {10, 2, true, {30, 20, 10}},
      {20, -1, true, {20, 10, 30}},
  };
  for (const auto& c : cases) {
    json::object item = itemWithBlocks();
    ItemWrapper view(item);
    EXPECT_EQ(view.shiftFieldsBlock(c.id, c.delta), c.moved) << c.id << " " << c.delta;
    EXPECT_EQ(view.fieldsBlocksOrder(), c.order);
  }
}

TEST(ItemWrapper, MoveFieldFollowsTheDirectionOfTheMove) {
  struct Case {
    std::int64_t field, target;
    bool moved;
    std::vector<std::string> first, second;
  };
  // Tracing 11 to 13: A leaves place 0, B and C close up, and A goes in behind C, giving B, C, A.
  // In the other direction C goes in front of A. So dropping a field on either end of its block
  // really reaches that end.
  const Case cases[] = {
      {11, 13, true, {"B", "C", "A"}, {"D"}},   // towards the end: after the target
      {13, 11, true, {"C", "A", "B"}, {"D"}},   // towards the start: before the target
      {11, 10, false, {"A", "B", "C"}, {"D"}},  // onto its own block
      {11, 11, false, {"A", "B", "C"}, {"D"}},
      {10, 21, false, {"A", "B", "C"}, {"D"}},  // a block is not a field
      {11, 99, false, {"A", "B", "C"}, {"D"}},
      {12, 21, true, {"A", "C"}, {"B", "D"}},  // into another block: before the target
      {12, 20, true, {"A", "C"}, {"D", "B"}},  // onto another block: at its end
  };
  for (const auto& c : cases) {
    json::object item = itemWithBlocks();
    ItemWrapper view(item);
    EXPECT_EQ(view.moveField(c.field, c.target), c.moved) << c.field << " -> " << c.target;
    // Fetched after the move, so the lists are read from the item as it now stands. The refused
    // moves are checked as well: they must leave both blocks untouched.
    const auto blocks = view.fieldsBlocksWrappers();
    EXPECT_EQ(titlesOf(blocks[0].fieldsWrappers()), c.first);
    EXPECT_EQ(titlesOf(blocks[1].fieldsWrappers()), c.second);
  }
}

TEST(ItemWrapper, FindFieldPosTellsBlocksFromFields) {
  json::object item = itemWithBlocks();
  ItemWrapper view(item);
  const auto block = view.findFieldPos(20);
  ASSERT_TRUE(block);
  // An empty index is the sign that the id belongs to a block itself.
  EXPECT_FALSE(block->index);
  EXPECT_EQ(block->block.id(), 20);
  const auto field = view.findFieldPos(13);
  ASSERT_TRUE(field);
  // The index counts from 0 within the owning block, so the third field of block 10 is at 2.
  EXPECT_EQ(field->index, 2u);
  EXPECT_EQ(field->block.id(), 10);
  EXPECT_FALSE(view.findFieldPos(99));
}

TEST(ItemWrapper, BlockLookupsAnswerNoneForUnknownOrUnreadableIds) {
  json::object item = itemWithBlocks();
  ItemWrapper view(item);
  EXPECT_FALSE(view.getFieldsBlockWrapper(99));
  EXPECT_EQ(view.getFieldsBlockWrapper(20)->id(), 20);
  // Block 5 exists, but the entry before it has no readable id, and the lookup gives up there with
  // no result. fieldsBlocksOrder() throws for the same kind of block, so the two must not be
  // swapped for each other.
  json::object broken = itemObject(R"({"fields_blocks":[{"label":"no id"},{"id":5}]})");
  EXPECT_FALSE(ItemWrapper(broken).getFieldsBlockWrapper(5));
  json::object brokenField = itemObject(R"({"fields_blocks":[{"id":5,"fields":[{"id":"x"},{"id":6}]}]})");
  EXPECT_FALSE(ItemWrapper(brokenField).getFieldsBlockWrapper(5)->getFieldWrapper(6));
}

TEST(ItemWrapper, ReorderAndDeleteBlocksAndFields) {
  json::object item = itemWithBlocks();
  ItemWrapper view(item);
  // Id 77 names no block and is ignored. Block 20 is not listed but must not be lost: it stays
  // behind 10, its neighbour before the call.
  view.reorderFieldsBlocks({30, 10, 77});
  EXPECT_EQ(view.fieldsBlocksOrder(), (std::vector<std::int64_t>{30, 10, 20}));
  // Taken after the reorder, since that call may move the blocks in their array.
  auto block = *view.getFieldsBlockWrapper(10);
  block.reorderFields({13});
  EXPECT_EQ(block.order(), (std::vector<std::int64_t>{11, 12, 13}));  // each placed before its follower
  block.reorderFields({12, 11});
  EXPECT_EQ(block.order(), (std::vector<std::int64_t>{12, 13, 11}));  // 13 stays right after 12
  block.deleteField(11);
  // Deleting an unknown field does nothing and raises no error.
  block.deleteField(99);
  EXPECT_EQ(block.order(), (std::vector<std::int64_t>{12, 13}));
  EXPECT_EQ(block.type(), "web_site");
  // Removing a block moves its neighbours, so `block` is not used after this.
  view.deleteFieldsBlock(30);
  EXPECT_EQ(view.fieldsBlocksOrder(), (std::vector<std::int64_t>{10, 20}));
}

// A null label counts as absent, but a single space counts as a label; nothing is trimmed here,
// unlike the blank file title in the next test.
TEST(FieldsBlockWrapper, LabelIsEmptyOnlyWhenAbsentOrEmpty) {
  for (const auto& [block, empty] : std::vector<std::pair<const char*, bool>>{{R"({"id":1})", true},
                                                                              {R"({"id":1,"label":null})", true},
                                                                              {R"({"id":1,"label":""})", true},
                                                                              {R"({"id":1,"label":" "})", false},
                                                                              {R"({"id":1,"label":"x"})", false}}) {
    json::object o = itemObject(block);
    EXPECT_EQ(FieldsBlockWrapper(o).labelIsEmpty(), empty) << block;
  }
}

// ---- files ----

TEST(ItemWrapper, DeleteFileByTitleFileRemovesTheFirstEntryWithoutAShownTitle) {
  json::object item = itemObject(R"({"files":[{"name":"n1","title":"Report","type":"pdf"},)"
                                 R"({"name":"n2","title":"  ","type":"txt"},{"name":"n3","type":"txt"}]})");
  ItemWrapper view(item);
  // "file" stands for an entry with no title to show. n2 has only spaces and comes first, so it
  // goes and n3 stays. The removed entry's name is queued under "_files_to_delete".
  EXPECT_TRUE(view.deleteFileByTitle("file"));
  EXPECT_EQ(text(item), R"({"files":[{"name":"n1","title":"Report","type":"pdf"},{"name":"n3","type":"txt"}],)"
                        R"("_files_to_delete":["n2"]})");
  EXPECT_FALSE(view.deleteFileByTitle("Missing"));
  EXPECT_TRUE(view.deleteFile("n1"));
  // The second call finds no entry and must not queue the name again, so the queue holds n2 and n1
  // and no more.
  EXPECT_FALSE(view.deleteFile("n1"));
  EXPECT_EQ(view.filesToDelete().size(), 2u);
  view.clearFilesToDelete();
  EXPECT_FALSE(item.contains("_files_to_delete"));
}

TEST(ItemWrapper, AbortQueuesEveryFileAttachedDuringTheEdit) {
  json::object copy = itemObject(R"({"files":[{"name":"old","type":"txt"},{"name":"new1","type":"a"},)"
                                 R"({"name":"new2","type":"b"}],"_new_files":["new1","new2"]})");
  ItemWrapper view(copy);
  const OpenVaultList noneOpen;
  // With no vault open there is nothing to delete on disk, so the new entries leave the list and
  // their names wait in the queue. "old" is not among "_new_files" and stays.
  view.abort(noneOpen);
  ASSERT_EQ(view.files().size(), 1u);
  EXPECT_EQ(VaultFileWrapper(*view.files()[0]).name(), "old");
  EXPECT_EQ(toJsonText(view.filesToDelete()), R"(["new1","new2"])");
}

TEST(ItemWrapper, FilesListIsNewButEntriesAreTheItemsOwn) {
  json::object item = itemObject(R"({"files":[{"name":"n1","title":"a","type":"txt"}]})");
  ItemWrapper view(item);
  // files() returns a fresh list of pointers to the entries: clearing it leaves the item alone,
  // while setting a title through an entry changes the item.
  auto list = view.files();
  list.clear();
  EXPECT_EQ(view.files().size(), 1u);
  view.filesWrappers()[0].setTitle("renamed");
  EXPECT_EQ(view.getFile("n1")->title(), "renamed");
  EXPECT_FALSE(view.getFile("zz"));
  // The arguments are name, title, type. No vault is passed in, so this records an entry only.
  view.addFileFromExternalVault("n2", "b", "pdf");
  EXPECT_EQ(view.getFile("n2")->toString(), "VaultFileWrapper name: n2, type: pdf, title: b");
  json::object noFiles = itemObject("{}");
  // Like tags(), newFiles() adds its empty array on the first read.
  EXPECT_TRUE(ItemWrapper(noFiles).newFiles().empty());
  EXPECT_EQ(text(noFiles), R"({"_new_files":[]})");
}

// ---- tags and links ----

TEST(ItemWrapper, AddTagSkipsTagsAlreadyThere) {
  json::object item = itemObject(R"({"tags":["a"]})");
  ItemWrapper view(item);
  view.addTag("a");
  view.addTag("b");
  EXPECT_EQ(view.tagTexts(), (std::vector<std::string>{"a", "b"}));
}

TEST(ItemWrapper, LinkedItemIdsAreCleanedAndStoredBack) {
  // Whole numbers and numeric text are kept and the rest is dropped: "12" becomes 12, 7.0 becomes
  // 7, while "not a number" and true vanish. Duplicates survive, so 7 appears twice. The cleaned
  // list replaces the stored one.
  json::object item = itemObject(R"({"id":5,"linkedItemIds":["12",7,"not a number",7.0,true,"-3"]})");
  ItemWrapper view(item);
  EXPECT_EQ(view.linkedItemIds(), (std::vector<std::int64_t>{12, 7, 7, -3}));
  EXPECT_EQ(toJsonText(item.at("linkedItemIds")), "[12,7,7,-3]");

  // A value that is not an array reads as no links and is left as it was; only an array is
  // rewritten.
  json::object absent = itemObject(R"({"id":5,"linkedItemIds":"x"})");
  EXPECT_TRUE(ItemWrapper(absent).linkedItemIds().empty());
  EXPECT_EQ(text(absent), R"({"id":5,"linkedItemIds":"x"})");
}

TEST(ItemWrapper, LinksRefuseSelfAndDuplicatesAndTheLastRemovalDropsTheKey) {
  json::object item = itemObject(R"({"id":5,"linkedItemIds":[9]})");
  ItemWrapper view(item);
  // Item 5 may not link to itself, and 9 is already there. Both refusals leave the text unchanged.
  EXPECT_FALSE(view.addLinkedItemId(5));
  EXPECT_FALSE(view.addLinkedItemId(9));
  EXPECT_EQ(text(item), R"({"id":5,"linkedItemIds":[9]})");
  EXPECT_TRUE(view.hasLinkedItems());
  EXPECT_FALSE(view.removeLinkedItemId(4));
  EXPECT_TRUE(view.removeLinkedItemId(9));
  EXPECT_EQ(text(item), R"({"id":5})");
  EXPECT_FALSE(view.hasLinkedItems());
  EXPECT_TRUE(view.addLinkedItemId(8));
  EXPECT_EQ(text(item), R"({"id":5,"linkedItemIds":[8]})");
}

// ---- the lists' one-pass reading ----

// What one read gives: its value as text, or that it raised a FormatError.
template <class Read>
std::string outcome(const Read& read) {
  // Turning results into text lets values, missing values and exceptions be compared with one
  // EXPECT_EQ. Strings are quoted so that an empty one, or one reading none, cannot pass for a
  // missing value. Booleans and plain integers fall through to std::to_string.
  try {
    const auto value = read();
    using Value = std::decay_t<decltype(value)>;
    if constexpr (std::is_same_v<Value, std::optional<std::string>>)
      return value ? "\"" + *value + "\"" : "none";
    else if constexpr (std::is_same_v<Value, std::optional<utils::Color>>)
      return value ? utils::colorToHex(*value) : "none";
    else if constexpr (std::is_same_v<Value, std::optional<std::int64_t>>)
      return value ? std::to_string(*value) : "none";
    else if constexpr (std::is_same_v<Value, std::string>)
      return "\"" + value + "\"";
    else
      return std::to_string(value);
  } catch (const FormatError&) {
    // Caught here so that a throw on one side must be matched by a throw on the other. An
    // exception of another type still fails the test.
    return "FormatError";
  }
}

TEST(ListedItem, ReadsEveryMemberAsTheWrapperAndTheIdReaderDo) {
  // No expected values are listed, since the rule is agreement with ItemWrapper. The rows aim at
  // places where two readers could part: an id beyond the signed 64-bit range, a flag of the wrong
  // type beside a bad icon name, a signed colour text, and wanted keys that come last, after ones
  // the list does not need.
  const char* const items[] = {
      R"({})",
      R"({"id":7,"title":"Bank","iconName":"bank","iconColor":"ff112233","pinned":true,"items":[]})",
      R"({"id":-1,"title":"Bin","iconName":"star"})",
      R"({"id":-1.0,"iconName":5})",
      R"({"id":"7","title":"text id","iconName":"star"})",
      R"({"id":1.5,"pinned":false})",
      R"({"id":18446744073709551615})",
      R"({"id":4294967295.0,"iconColor":"FF00FF00"})",
      R"({"title":"Personal","is_vault":true,"iconName":5})",
      R"({"is_vault":"yes","iconName":5})",
      R"({"is_vault":false,"iconName":"star"})",
      R"({"_is_tag":false,"iconName":7})",
      R"({"_is_tag":null,"iconName":""})",
      R"({"id":null,"title":null,"iconName":null,"iconColor":null,"pinned":null,"is_vault":null})",
      R"({"title":5})",
      R"({"title":"","pinned":"yes"})",
      R"({"iconColor":"zz"})",
      R"({"iconColor":7})",
      R"({"iconColor":"+1"})",
      R"({"notes":"x","files":[],"history":[],"metadata":{},"id":3,"title":"Late keys"})",
  };
  for (const char* text : items) {
    SCOPED_TRACE(text);
    json::object item = itemObject(text);
    const ItemWrapper view(item);
    const ListedItem listed(item);
    EXPECT_EQ(outcome([&] { return listed.id(); }), outcome([&] { return view.id(); }));
    EXPECT_EQ(outcome([&] { return listed.lenientId(); }), outcome([&] { return lenientIdOf(item); }));
    EXPECT_EQ(outcome([&] { return listed.title(); }), outcome([&] { return view.title(); }));
    EXPECT_EQ(outcome([&] { return listed.iconName(); }), outcome([&] { return view.iconName(); }));
    EXPECT_EQ(outcome([&] { return listed.iconColor(); }), outcome([&] { return view.iconColor(); }));
    EXPECT_EQ(outcome([&] { return listed.isPinned(); }), outcome([&] { return view.isPinned(); }));
  }
}

// ListedItem is more lenient than ItemWrapper on tags: a non-text entry is skipped and a non-array
// gives none, where tags() would throw. Children stay strict, and an object under "items" is a
// FormatError.
TEST(ListedItem, FindsChildrenTagsAndBlocksWithoutAddingAnything) {
  struct Case {
    const char* item;
    const char* children;  // "none", a count, or "FormatError"
    std::vector<std::string> tags;
    bool hasBlocks;
  };
  const Case cases[] = {
      {R"({"id":1})", "none", {}, false},
      {R"({"items":null,"tags":null,"fields_blocks":null})", "none", {}, false},
      {R"({"items":[{"id":2},{"id":3}],"tags":["a",3,"b"],"fields_blocks":[{"id":9}]})", "2", {"a", "b"}, true},
      {R"({"items":[],"tags":"a","fields_blocks":[]})", "0", {}, false},
      {R"({"items":{},"fields_blocks":{}})", "FormatError", {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.item);
    json::object item = itemObject(c.item);
    const std::string before = text(item);
    // Built outside outcome(), so construction itself must not throw even for the malformed row;
    // the error belongs to children().
    const ListedItem listed(item);
    // The explicit return type selects the optional branch of outcome(), so a null pointer becomes
    // "none" while an empty array becomes "0".
    EXPECT_EQ(outcome([&]() -> std::optional<std::int64_t> {
                json::array* children = listed.children();
                if (children == nullptr) return std::nullopt;
                return static_cast<std::int64_t>(children->size());
              }),
              c.children);
    EXPECT_EQ(listed.tags(), c.tags);
    EXPECT_EQ(listed.hasBlocks(), c.hasBlocks);
    // The text is the same after all the reads, whereas ItemWrapper::tags() would have added an
    // array.
    EXPECT_EQ(text(item), before);
  }
  // The children found are the item's own.
  json::object parent = itemObject(R"({"items":[{"id":2}]})");
  ListedItem(parent).children()->emplace_back(json::object{{"id", 3}});
  EXPECT_EQ(text(parent), R"({"items":[{"id":2},{"id":3}]})");
}

}  // namespace
}  // namespace ostrel
