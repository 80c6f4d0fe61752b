/*
 * Checks how imported items are recognised and written into a vault. Fingerprints come first,
 * since de-duplication rests on two items giving the same one after normalising. The writer tests
 * then place items in a vault's tree and look at folders, fields, attachments, indexes and the
 * saved file, including after a save that fails. The last tests join the steps in their real
 * order: de-duplicate against the vault, write what was kept, then import or export again.
 */
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>
#include <string>

#include "core/crypto/base64.h"
#include "core/errors.h"
#include "core/import_export/import_dedupe.h"
#include "core/import_export/import_writer.h"
#include "core/import_export/vault_export.h"
#include "core/utils/files.h"
#include "core/vault/attachment_leaf_name.h"
#include "tests/core/import_export/import_fixtures.h"
#include "tests/core/vault/vault_items_test_support.h"

namespace ostrel {
namespace {

namespace json = boost::json;

// Builds an item with one web site block; path names the folders from the outermost inwards, and
// an empty path puts the item at the top level.
ImportedItem login(std::string title, std::string url, std::string user, std::vector<std::string> path = {}) {
  ImportedItem item;
  item.title = std::move(title);
  item.path = std::move(path);
  item.blocks.push_back(webSiteBlock({.urls = {std::move(url)}, .login = user}));
  return item;
}

// Ties the fingerprint to a fixed input form, so a change in the order or normalising of its parts
// shows up here.
TEST(ImportFingerprintTest, MatchesTheWorkedExample) {
  ImportedItem item;
  item.title = "  Home   Wi-Fi";
  item.tags = {"net", "home"};
  item.blocks.push_back(
      typedBlock("generic", {{.label = "Room", .value = "B 12"}, {.label = "Floor", .value = " Third "}}));
  // The expected parts are given already normalised: tags sorted to home, net; fields sorted so
  // Floor comes before Room; " Third " trimmed and lowered to "third"; and the run of spaces in
  // the title cut to one.
  EXPECT_EQ(fingerprintFromParts({{"generic", {{"Floor", "third"}, {"Room", "b 12"}}}}, {"home", "net"}, "home wi-fi"),
            itemFingerprintImported(item));
  // sha256("home wi-fi|home,net|generic:floor=third;room=b 12;")
  EXPECT_EQ(itemFingerprintImported(item).size(), 64u);
}

TEST(ImportFingerprintTest, NormalisesCaseSpacesUrlsAndOrder) {
  const ImportedItem a = login("GitHub", "https://GitHub.com//", "Me  Too");
  ImportedItem b = login(" github ", "https://github.com", "me too");
  EXPECT_EQ(itemFingerprintImported(a), itemFingerprintImported(b));
  b.tags = {"Work"};
  ImportedItem c = a;
  c.tags = {"work"};
  // Tags keep their case: "Work" and "work" give different fingerprints although titles and values
  // ignore case.
  EXPECT_NE(itemFingerprintImported(b), itemFingerprintImported(c));
  // Under a label that isn't a URL's, the value is lowered but keeps its trailing slashes.
  EXPECT_EQ(normalizeFieldValue("Other", "HTTP://x//"), "http://x//");
  // A TOTP value is trimmed but keeps its case.
  EXPECT_EQ(normalizeFieldValue("TOTP code", " ABC "), "ABC");
}

class ImportWriterTest : public testing::VaultItemsTest {
 protected:
  Settings settings;

  // Looks the list up anew on each call, as the tests replace the vault or let a write change the
  // tree.
  json::array& top() { return vault->data.at("items").as_array(); }
  // Returns the first top-level match, or null. The pointer goes into the list itself, so it must
  // not be kept across a write that can make the list grow.
  const json::object* topTitled(std::string_view title) {
    for (json::value& v : top()) {
      if (v.as_object().at("title").as_string() == title) return &v.as_object();
    }
    return nullptr;
  }
};

TEST_F(ImportWriterTest, SharesFoldersAndNeverUsesAnItemWithBlocksAsFolder) {
  // This item shares its title with the wanted folder but has a block. It must stay an ordinary
  // item, and the writer must make a second "Work" beside it.
  add(json::object{
      {"title", "Work"},
      {"fields_blocks", json::array{json::object{{"id", 7}, {"type", "generic"}, {"fields", json::array()}}}}});
  const WriteResult result = writeImportedTree(*vault,
                                               {login("a", "u1", "x", {"Work"}), login("b", "u2", "y", {"Work"}),
                                                login("c", "u3", "z", {"A", "B"}), login("d", "u4", "w", {"A", "C"})},
                                               settings);
  // Counts imported items, not the folders made for them: four items here, while Work, A, B and C
  // are extra.
  EXPECT_EQ(result.written, 4);
  EXPECT_TRUE(result.errors.empty());
  int workFolders = 0;
  for (json::value& v : top()) {
    const json::object& item = v.as_object();
    // The empty block list tells the folder from the item of the same title.
    if (item.at("title").as_string() == "Work" && item.at("fields_blocks").as_array().empty()) {
      ++workFolders;
      EXPECT_EQ(item.at("items").as_array().size(), 2u);
    }
  }
  EXPECT_EQ(workFolders, 1);
  ASSERT_NE(topTitled("A"), nullptr);
  // A is made once and shared; its two children are the folders B and C.
  EXPECT_EQ(topTitled("A")->at("items").as_array().size(), 2u);
  // Saved once: the file holds what memory holds.
  EXPECT_EQ(savedDocument().at("items").as_array().size(), top().size());
}

// Covers what has no direct place in the vault: loose notes, a block type it doesn't know, and
// attachments with a bad name or bad content.
TEST_F(ImportWriterTest, WritesNotesUnknownTypesTagsAndAttachments) {
  ImportedItem notesOnly;
  notesOnly.title = "n";
  notesOnly.notes = "just notes";
  notesOnly.tags = {"t1"};
  ImportedItem odd;
  odd.title = "odd";
  odd.blocks.push_back(typedBlock("no_such_type", {{.label = "K", .value = "V"}}, "Label"));
  // The name climbs out of its directory; just its last part, pic.png, may remain as the title.
  odd.files.push_back({.name = "../../evil/pic.png", .path = "b64:" + base64Encode(testing::bytesOf("png"))});
  // This content isn't valid base64. The attachment is dropped, yet its item is still written, so
  // two items are counted but one file is found.
  odd.files.push_back({.name = "bad", .path = "b64:@@@"});
  const WriteResult result = writeImportedTree(*vault, {notesOnly, odd}, settings);
  EXPECT_EQ(result.written, 2);
  const json::object& n = *topTitled("n");
  EXPECT_EQ(n.at("tags").as_array().size(), 1u);
  const json::object& block = n.at("fields_blocks").as_array()[0].as_object();
  EXPECT_EQ(block.at("type").as_string(), "generic");
  // Item notes become a field value in a generic block, as this item has no other block.
  EXPECT_EQ(block.at("fields").as_array()[0].as_object().at("value").as_string(), "just notes");
  const json::object& o = *topTitled("odd");
  const json::object& oddBlock = o.at("fields_blocks").as_array()[0].as_object();
  EXPECT_EQ(oddBlock.at("type").as_string(), "generic");
  // An unknown type falls back to generic, while the block's own label survives.
  EXPECT_EQ(oddBlock.at("label").as_string(), "Label");
  const json::array& files = o.at("files").as_array();
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].as_object().at("title").as_string(), "pic.png");
  // The entry's name is the key for reading the stored bytes back; the title is what the import
  // called the file.
  const SecureBytes stored = vault->readVaultFile(std::string(files[0].as_object().at("name").as_string()));
  EXPECT_EQ(std::string(stored.view().begin(), stored.view().end()), "png");
}

// What the vault's indexes say about its tree, pointers included.
struct TreeIndexes {
  // Pointers are compared by address, so an entry left pointing at an item's old place after its
  // list grew counts as a difference.
  std::map<std::int64_t, const json::object*> items;
  std::map<std::int64_t, std::int64_t> parents;
  std::set<std::string> tags;
  std::set<std::string> types;
  std::set<std::string> tombstones;
  bool operator==(const TreeIndexes&) const = default;
};

// Copies the indexes into ordered containers, which makes two snapshots comparable whatever order
// the vault keeps them in.
TreeIndexes indexesOf(Vault& vault) {
  TreeIndexes out;
  for (const auto& [id, item] : vault.itemsById) out.items.emplace(id, item);
  out.parents.insert(vault.parentsById.begin(), vault.parentsById.end());
  out.tags = vault.tagSet;
  out.types = vault.itemTypeSet;
  // The document may have no deleted_items, which reads as no tombstones.
  if (const json::value* deleted = vault.data.if_contains("deleted_items"); deleted && deleted->is_object())
    for (const auto& entry : deleted->get_object()) out.tombstones.emplace(entry.key());
  return out;
}

// The writer indexes only what it places; the indexes must read as a walk
// of the whole tree would make them, whatever the tree's shape: lists that
// grow under pointers into them, folders found at depth or made, the Bin,
// tags and pins.
TEST_F(ImportWriterTest, IndexesAfterAWriteEqualAWholeWalk) {
  struct Case {
    const char* shape;
    std::function<void()> build;
    // What is written once build has shaped the vault.
    std::vector<ImportedItem> imported;
  };
  auto tagged = [](ImportedItem item, std::vector<std::string> tags) {
    item.tags = std::move(tags);
    return item;
  };
  const std::vector<Case> cases = {
      {"an empty vault", [] {}, {tagged(login("a", "u1", "x"), {"new"}), login("b", "u2", "y")}},
      {"many top-level items, pinned and tagged, the list grows",
       [this] {
         // Forty items give the top-level list something to move when it grows: 14 are pinned (0,
         // 3, up to 39), and the tags run from t0 to t3, so the imported t1 is known and n is new.
         for (int i = 0; i < 40; ++i)
           add(json::object{{"title", "old " + std::to_string(i)},
                            {"pinned", i % 3 == 0},
                            {"tags", json::array{"t" + std::to_string(i % 4)}}});
       },
       {login("a", "u1", "x"), login("b", "u2", "y", {"New folder"}), tagged(login("c", "u3", "z"), {"t1", "n"})}},
      {"nested folders found at depth and made beside them",
       [this] {
         const std::int64_t a = add(json::object{{"title", "A"}});
         const std::int64_t b = add(json::object{{"title", "B"}}, a);
         // Two imported items land in B beside these twenty, so a nested list grows as well.
         for (int i = 0; i < 20; ++i) add(json::object{{"title", "in B " + std::to_string(i)}}, b);
         add(json::object{{"title", "C"}, {"pinned", true}}, a);
       },
       {login("1", "u1", "x", {"A", "B"}), login("2", "u2", "y", {"A", "C"}), login("3", "u3", "z", {"A", "D", "E"}),
        login("4", "u4", "w"), login("5", "u5", "v", {"A", "B"})}},
      {"the Bin with items and tombstones",
       [this] {
         const std::int64_t folder = add(json::object{{"title", "F"}});
         const std::int64_t binned = add(json::object{{"title", "binned"}}, folder);
         add(json::object{{"title", "below binned"}, {"tags", json::array{"gone"}}}, binned);
         // Moves the item together with its tagged child, so the indexes must also agree about
         // what lies below a binned item.
         vault->moveItemToTrash(binned);
         vault->removeItem(add(json::object{{"title", "removed"}}));
       },
       {login("a", "u1", "x", {"F"}), login("b", "u2", "y", {"Bin"}), login("c", "u3", "z")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shape);
    // Each shape gets a fresh vault, named by the case's index. That index is a pointer
    // difference, so c must stay a reference into cases.
    vault = makeVault(std::string("Shape ") + std::to_string(&c - cases.data()));
    // Has to follow the assignment above, because the builders add to whatever vault the fixture
    // holds at that moment.
    c.build();
    const std::size_t before = vault->itemsById.size();
    const WriteResult result = writeImportedTree(*vault, c.imported, settings);
    ASSERT_TRUE(result.errors.empty());
    EXPECT_EQ(result.written, static_cast<int>(c.imported.size()));
    EXPECT_GT(vault->itemsById.size(), before);
    // The snapshot must be taken before reindex, which replaces the indexes the writer left.
    const TreeIndexes written = indexesOf(*vault);
    vault->reindex();
    EXPECT_TRUE(written == indexesOf(*vault));
    // Nothing imported lands in the Bin, whatever its folder is called.
    for (const auto& [id, item] : vault->itemsById) {
      // In these cases the imported items alone have filled blocks; folders and the items from
      // build are skipped, as some of them do belong in the Bin.
      if (item->contains("fields_blocks") && !item->at("fields_blocks").as_array().empty()) {
        EXPECT_FALSE(vault->isItemInTrash(id)) << item->at("title").as_string();
      }
    }
  }
}

// The write must be all or nothing, in memory, in the vault file and in the attachment files
// beside it.
TEST_F(ImportWriterTest, AFailedSaveLeavesTheVaultAsItWas) {
  add(json::object{{"title", "kept"}});
  const std::string before = Vault::serializeForSave(vault->data);
  const Bytes fileBefore = utils::readFile(vault->blobPath());
  ImportedItem withFile = login("x", "u", "l");
  withFile.files.push_back({.name = "f.txt", .path = "b64:" + base64Encode(testing::bytesOf("data"))});
  // Makes the write throw; it is set after the starting state has been recorded.
  vault->setBusy(true);
  EXPECT_THROW(writeImportedTree(*vault, {withFile, login("y", "u", "l", {"F"})}, settings), Error);
  vault->setBusy(false);
  EXPECT_EQ(Vault::serializeForSave(vault->data), before);
  EXPECT_EQ(utils::readFile(vault->blobPath()), fileBefore);
  // Counts by the form of the generated name, so an attachment stored before the failure and then
  // left behind would be found.
  std::size_t attachments = 0;
  for (const auto& entry : std::filesystem::directory_iterator(vault->path())) {
    // Not by length alone: a key file's name can be 22 characters too.
    if (isGeneratedAttachmentLeafName(entry.path().filename().string())) ++attachments;
  }
  EXPECT_EQ(attachments, 0u);
}

TEST_F(ImportWriterTest, DedupeDropsWhatTheVaultAndTheFileAlreadyHold) {
  ImportedTree first{{login("Mail", "https://mail.example", "me"), login("Bank", "https://bank.example", "me")}};
  writeImportedTree(*vault, dedupeImportTree(first, *vault).kept, settings);
  // "mail" differs from the stored item in case and a trailing slash alone, and New is there
  // twice. One New is kept; the stored Mail and the second New make two duplicates.
  ImportedTree second{{login("mail", "https://MAIL.example/", "ME"), login("New", "https://new.example", "me"),
                       login("New", "https://new.example", "me")}};
  const DedupeResult result = dedupeImportTree(second, *vault);
  ASSERT_EQ(result.kept.size(), 1u);
  EXPECT_EQ(result.kept[0].title, "New");
  EXPECT_EQ(result.duplicates.size(), 2u);
}

// The copy the read de-duplicates against, made a share at a time, finds
// what the whole vault finds, items in folders included; a change between
// two shares starts it again, so an item removed meanwhile is not found.
TEST_F(ImportWriterTest, ABaselineCopiedInSharesFindsWhatTheVaultHoldsAfterAChangeToo) {
  ImportedItem nested = login("Deep", "https://deep.example", "me");
  nested.path = {"Folder", "Inner"};
  const ImportedTree stored{{login("Mail", "https://mail.example", "me"), nested,
                             login("Bank", "https://bank.example", "me"), login("Shop", "https://shop.example", "me")}};
  writeImportedTree(*vault, stored.items, settings);
  // Mail and Deep are in the vault already, Late and New are not. Deep lies two folders down, so
  // the copy has to reach below the top level.
  const ImportedTree incoming{{login("mail", "https://MAIL.example/", "ME"), nested,
                               login("Late", "https://late.example", "me"), login("New", "https://new.example", "me")}};
  struct Case {
    const char* name;
    // The most items one call copies; SIZE_MAX takes the whole vault at once.
    std::size_t share;
    bool changeBetween;
  };
  for (const Case c : {Case{"whole", SIZE_MAX, false}, Case{"one item a share", 1, false},
                       Case{"one a share, the first item removed after its share", 1, true}}) {
    SCOPED_TRACE(c.name);
    DedupeBaseline baseline;
    bool changed = false;
    // Returns true once the copy is complete, so the loop body runs between two shares.
    while (!baseline.copyNext(*vault, c.share)) {
      // exchange hands back the old flag and sets it, so the removal happens on the first pass and
      // later passes go straight on.
      if (!c.changeBetween || std::exchange(changed, true)) continue;
      // The first share took Mail: it goes, so the copy must not keep it.
      for (const auto& [id, item] : vault->itemsById)
        if (item->at("title") == "Mail") {
          // The break has to follow at once, since removing an item can change the map being
          // walked.
          vault->removeItem(id);
          break;
        }
    }
    const DedupeResult result = baseline.dedupe(incoming);
    std::vector<std::string> kept;
    for (const ImportedItem& item : result.kept) kept.push_back(item.title);
    // With Mail gone from the vault, the incoming "mail" counts as new and is kept in its place in
    // the file's order.
    const std::vector<std::string> expected =
        c.changeBetween ? std::vector<std::string>{"mail", "Late", "New"} : std::vector<std::string>{"Late", "New"};
    EXPECT_EQ(kept, expected);
    // The copy made in shares must agree with a de-duplication that reads the vault directly.
    EXPECT_EQ(dedupeImportTree(incoming, *vault).kept.size(), kept.size()) << "as the vault itself finds";
  }
}

// Items that hold no field value of their own: each stays an item, found
// again by a second import and written by an export.
TEST_F(ImportWriterTest, ItemsWithoutFieldValuesAreRecognisedOnASecondImportAndExported) {
  ImportedItem note{.title = "Note"};
  note.notes = "secret text";
  // Has neither notes nor blocks, so its title is all there is to recognise it by.
  ImportedItem bare{.title = "Card as login"};
  ImportedItem blank{.title = "Blank card"};
  blank.blocks.push_back(typedBlock("bank_card", {{.label = "Number", .value = ""}}));
  for (const ImportedItem& item : {note, bare, blank}) {
    SCOPED_TRACE(item.title);
    // A vault for each item keeps the earlier ones out of the single-item counts below.
    vault = makeVault(item.title);
    ASSERT_EQ(writeImportedTree(*vault, {item}, settings).written, 1);
    EXPECT_EQ(dedupeImportTree(ImportedTree{{item}}, *vault).duplicates.size(), 1u);
    const std::vector<ImportedItem> exported = collectVaultItems(*vault);
    ASSERT_EQ(exported.size(), 1u);
    EXPECT_EQ(exported[0].title, item.title);
    // The exported form must be recognised too, not just the item as it was first imported.
    EXPECT_EQ(dedupeImportTree(ImportedTree{exported}, *vault).duplicates.size(), 1u);
  }
}

// Files whose fields have no name: each value stays in a field of its own
// once written, beside the named ones.
TEST_F(ImportWriterTest, UnnamedFieldsOfEachFormatKeepTheirOwnField) {
  struct Case {
    std::string name;
    std::string text;
    std::string path;
    ImportSource source;
    std::vector<std::string> values;
  };
  // The nameless fields come as a null name, a line that starts with a colon, an empty label and a
  // label of one space. The own JSON also repeats the label Code, and both of its values must
  // survive.
  const std::vector<Case> cases = {
      {"Bitwarden JSON",
       R"({"items":[{"type":1,"name":"BwJson","login":{"uris":[{"uri":"https://a.example"},{"uri":"https://b.example"}]},)"
       R"("fields":[{"name":"PIN","value":"1234","type":1},{"name":null,"value":"blue","type":0},)"
       R"({"name":"","value":"","type":0}]}]})",
       "/in/bw.json",
       ImportSource::bitwardenJson,
       {"1234", "blue", "https://a.example", "https://b.example"}},
      {"Bitwarden CSV",
       "folder,favorite,type,name,notes,fields,login_uri,login_username,login_password,login_totp\n"
       ",,login,BwCsv,,\"PIN: 1234\n: blue\n: green\",https://a.example,ada,pw,\n",
       "/in/bw.csv",
       ImportSource::bitwardenCsv,
       {"1234", "blue", "green", "ada", "pw"}},
      {"own JSON",
       R"({"ostrel":{"schema":1},"items":[{"title":"Own","blocks":[{"type":"generic","fields":[)"
       R"({"label":"Code","value":"c1"},{"label":"","value":"u1"},{"label":" ","value":"u2"},)"
       R"({"label":"Code","value":"c2"}]}]}]})",
       "/in/own.json",
       ImportSource::ostrelJson,
       {"c1", "u1", "u2", "c2"}},
  };
  for (const Case& c : cases) {
    const ImportedTree tree = testing::importBytes(testing::bytesOf(c.text), c.path, c.source);
    ASSERT_EQ(tree.items.size(), 1u) << c.name;
    // The check reads the item's vault form as returned here, so it needs no search through the
    // tree.
    const json::object written = importedItemToVaultMap(*vault, tree.items[0], settings);
    std::map<std::string, int> holders;
    for (const json::value& block : written.at("fields_blocks").as_array()) {
      for (const json::value& field : block.at("fields").as_array()) {
        ++holders[std::string(field.at("value").as_string())];
      }
    }
    // Each value must fill exactly one field. Two values joined into one field, such as blue and
    // green, would count 0 for both, and a value written twice would count 2.
    for (const std::string& value : c.values) EXPECT_EQ(holders[value], 1) << c.name << ": " << value;
  }
}

}  // namespace
}  // namespace ostrel
