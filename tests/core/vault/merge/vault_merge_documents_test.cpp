/*
 * Checks the merge rules on bare JSON documents, without vaults, files or keys.
 * mergeVaultDocuments changes the local document in place, leaves the remote one alone and returns
 * the names of attachments to copy or remove. Most tests are tables of cases handed to runCases,
 * which builds both documents, merges them and lets the case inspect the result. Change times come
 * from the histories, where each change is a pair of the value before and after, with null for
 * absent; whole items are weighed by metadata.updated against the time in deleted_items. Who wins
 * a tie differs from rule to rule, so the cases spell out equal timestamps.
 */
#include "core/vault/merge/vault_merge.h"

#include "core/errors.h"
#include "core/vault/vault_document.h"

#include <gtest/gtest.h>

#include <functional>

namespace ostrel {
namespace {

// The arguments are spliced in as raw JSON: items must be an array and deleted an object that maps
// an item id, as a string, to its deletion time.
json::object document(std::string_view items, std::string_view deleted = "{}") {
  return parseJson(std::string(R"({"metadata":{"version":"1"},"items":)") + std::string(items) +
                   R"(,"deleted_items":)" + std::string(deleted) + "}")
      .as_object();
}

// Finds nested items too. It throws when there is none, so a check on a lost item fails with its
// id instead of following a null pointer. The reference points into doc and lasts only as long as
// that document stays unchanged.
const json::object& item(const json::object& doc, std::int64_t id) {
  const json::object* found = findItemById(doc.at("items").as_array(), id);
  if (!found) throw std::runtime_error("no item " + std::to_string(id));
  return *found;
}

bool has(const json::object& doc, std::int64_t id) { return findItemById(doc.at("items").as_array(), id) != nullptr; }

// Gives the value as JSON text, so a string keeps its quotes: "R" is compared as R"("R")". The
// bare word absent can therefore not be mistaken for a stored string.
std::string at(const json::object& doc, std::int64_t id, std::string_view key) {
  const auto* v = item(doc, id).if_contains(key);
  return v ? toJsonText(*v) : "absent";
}

// Parent of an item: 0 for the top level.
std::int64_t parentOf(const json::object& doc, std::int64_t id) {
  // A std::function, because the lambda calls itself. Each level hands its own id down as the
  // parent of the next: for item 2 inside item 1, the first call passes 0, finds no match at 1,
  // and the call for its children returns 1. An empty result means "not in this subtree", which 0
  // could not say, since 0 stands for the top level.
  std::function<std::optional<std::int64_t>(const json::array&, std::int64_t)> walk =
      [&](const json::array& items, std::int64_t parent) -> std::optional<std::int64_t> {
    for (const auto& v : items) {
      const auto& o = v.as_object();
      const std::int64_t own = o.at("id").to_number<std::int64_t>();
      if (own == id) return parent;
      if (const auto* kids = o.if_contains("items"))
        if (auto found = walk(kids->as_array(), own)) return found;
    }
    return std::nullopt;
  };
  const auto found = walk(doc.at("items").as_array(), 0);
  if (!found) throw std::runtime_error("no item " + std::to_string(id));
  return *found;
}

// Keeps document order, so comparing with a vector checks the order of the top level as well as
// its members.
std::vector<std::int64_t> topIds(const json::object& doc) {
  std::vector<std::int64_t> ids;
  for (const auto& v : doc.at("items").as_array()) ids.push_back(v.as_object().at("id").to_number<std::int64_t>());
  return ids;
}

// The deletion lists come last and have defaults, so cases without deletions can leave them out.
// The texts are plain pointers: a string built at run time must outlive the call to runCases.
struct MergeCase {
  const char* name;
  const char* local;   // items of the local document
  const char* remote;  // items of the remote document
  std::function<void(const json::object& merged)> check;
  const char* localDeleted = "{}";
  const char* remoteDeleted = "{}";
};

// Both documents are built anew for each case, so no case sees the result of another. The returned
// file lists are dropped here; tests that need them call the merge themselves.
void runCases(const std::vector<MergeCase>& cases, const SyncOptions& options = {}) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    json::object local = document(c.local, c.localDeleted);
    const json::object remote = document(c.remote, c.remoteDeleted);
    mergeVaultDocuments(local, remote, options);
    c.check(local);
  }
}

// ---- last writer wins on the histories' timestamps ----

TEST(VaultMerge, ItemAttributesFollowTheNewerHistoryAndKeepLocalOnTies) {
  // The times compared are those of the entries that changed the attribute: a remote 20 beats 10,
  // but loses to 30, and 10 against 10 keeps the local value. A missing attribute counts as
  // removed only if the history says so with a pair ending in null. In the last case the remote's
  // pair ends in true, so its lack of "pinned" removes nothing here.
  runCases({
      {"remote newer", R"([{"id":1,"title":"L","history":[{"timestamp":10,"changes":{"title":["A","L"]}}]}])",
       R"([{"id":1,"title":"R","history":[{"timestamp":20,"changes":{"title":["A","R"]}}]}])",
       [](const json::object& d) { EXPECT_EQ(at(d, 1, "title"), R"("R")"); }},
      {"local newer", R"([{"id":1,"title":"L","history":[{"timestamp":30,"changes":{"title":["A","L"]}}]}])",
       R"([{"id":1,"title":"R","history":[{"timestamp":20,"changes":{"title":["A","R"]}}]}])",
       [](const json::object& d) { EXPECT_EQ(at(d, 1, "title"), R"("L")"); }},
      {"same timestamp keeps local",
       R"([{"id":1,"title":"L","history":[{"timestamp":10,"changes":{"title":["A","L"]}}]}])",
       R"([{"id":1,"title":"R","history":[{"timestamp":10,"changes":{"title":["A","R"]}}]}])",
       [](const json::object& d) { EXPECT_EQ(at(d, 1, "title"), R"("L")"); }},
      {"never recorded on either side keeps local", R"([{"id":1,"title":"L"}])", R"([{"id":1,"title":"R"}])",
       [](const json::object& d) { EXPECT_EQ(at(d, 1, "title"), R"("L")"); }},
      {"an attribute only the remote has is taken over", R"([{"id":1}])", R"([{"id":1,"iconName":"bank"}])",
       [](const json::object& d) { EXPECT_EQ(at(d, 1, "iconName"), R"("bank")"); }},
      {"an attribute removed here later stays absent",
       R"([{"id":1,"history":[{"timestamp":30,"changes":{"iconName":["bank",null]}}]}])",
       R"([{"id":1,"iconName":"bank","history":[{"timestamp":20,"changes":{"iconName":[null,"bank"]}}]}])",
       [](const json::object& d) { EXPECT_EQ(at(d, 1, "iconName"), "absent"); }},
      {"an attribute the remote removed later goes",
       R"([{"id":1,"pinned":true,"history":[{"timestamp":10,"changes":{"pinned":[null,true]}}]}])",
       R"([{"id":1,"history":[{"timestamp":20,"changes":{"pinned":[true,null]}}]}])",
       [](const json::object& d) { EXPECT_EQ(at(d, 1, "pinned"), "absent"); }},
      {"an attribute the remote lacks without a recorded removal stays", R"([{"id":1,"pinned":true}])",
       R"([{"id":1,"history":[{"timestamp":20,"changes":{"pinned":[false,true]}}]}])",
       [](const json::object& d) { EXPECT_EQ(at(d, 1, "pinned"), "true"); }},
  });
}

// Label and field 70 were both last changed at 10, and field 71 has no record. The cases set
// remote times of 10 and 20 against this.
constexpr const char* kBlockLocal = R"([{"id":1,"fields_blocks":[
    {"id":7,"label":"L","fields":[{"id":70,"value":"l"},{"id":71,"value":"x"}]}],
  "history":[{"timestamp":10,"changes":{"fields_blocks":[{"id":7,"label":["A","L"],
      "fields":[{"id":70,"value":["a","l"]}]}]}}]}])";

TEST(VaultMerge, BlockAndFieldAttributesKeepLocalOnTiesAndOrdersTakeRemote) {
  // Orders are weighed apart from contents and by the opposite tie rule. With fb_order recorded at
  // 10 on both sides the remote's 3, 1, 2 is taken; with 11 here against 10 there the local 1, 2
  // stays.
  runCases({
      {"tie on label, value and field order", kBlockLocal,
       R"([{"id":1,"fields_blocks":[{"id":7,"label":"R","fields":[{"id":71,"value":"x"},{"id":70,"value":"r"}]}],
          "history":[{"timestamp":10,"changes":{"fields_blocks":[{"id":7,"label":["A","R"],"order":[[70,71],[71,70]],
              "fields":[{"id":70,"value":["a","r"]}]}]}}]}])",
       [](const json::object& d) {
         // A mixture of both sides: label and value are local, the field order 71, 70 is remote.
         // Taking either block whole would fail here.
         EXPECT_EQ(at(d, 1, "fields_blocks"),
                   R"([{"id":7,"label":"L","fields":[{"id":71,"value":"x"},{"id":70,"value":"l"}]}])");
       }},
      {"remote newer on label and value", kBlockLocal,
       R"([{"id":1,"fields_blocks":[{"id":7,"label":"R","fields":[{"id":70,"value":"r"},{"id":71,"value":"x"}]}],
          "history":[{"timestamp":20,"changes":{"fields_blocks":[{"id":7,"label":["A","R"],
              "fields":[{"id":70,"value":["a","r"]}]}]}}]}])",
       [](const json::object& d) {
         // At 20 against 10 the remote wins label and value. Neither side recorded an order, and
         // both have the same one.
         EXPECT_EQ(at(d, 1, "fields_blocks"),
                   R"([{"id":7,"label":"R","fields":[{"id":70,"value":"r"},{"id":71,"value":"x"}]}])");
       }},
      {"block order tie goes to the remote",
       R"([{"id":1,"fields_blocks":[{"id":1},{"id":2},{"id":3}],
          "history":[{"timestamp":10,"changes":{"fb_order":[[3,2,1],[1,2,3]]}}]}])",
       R"([{"id":1,"fields_blocks":[{"id":3},{"id":1},{"id":2}],
          "history":[{"timestamp":10,"changes":{"fb_order":[[3,2,1],[3,1,2]]}}]}])",
       [](const json::object& d) { EXPECT_EQ(at(d, 1, "fields_blocks"), R"([{"id":3},{"id":1},{"id":2}])"); }},
      {"block order newer here stays",
       R"([{"id":1,"fields_blocks":[{"id":1},{"id":2}],"history":[{"timestamp":11,"changes":{"fb_order":[[2,1],[1,2]]}}]}])",
       R"([{"id":1,"fields_blocks":[{"id":2},{"id":1}],"history":[{"timestamp":10,"changes":{"fb_order":[[1,2],[2,1]]}}]}])",
       [](const json::object& d) { EXPECT_EQ(at(d, 1, "fields_blocks"), R"([{"id":1},{"id":2}])"); }},
  });
}

TEST(VaultMerge, BlocksAndFieldsComeAndGoByTheirLastUpdates) {
  // A block missing on one side is either new on the other or deleted here, and the histories
  // decide which. A deletion is recorded as a label going to null: at 9 it outweighs a last change
  // at 5, whichever side made it. Where the remote has no record of the block at all, its absence
  // is no deletion and the local block stays.
  runCases({
      {"a block only the remote has, never seen here, is appended", R"([{"id":1,"fields_blocks":[{"id":1}]}])",
       R"([{"id":1,"fields_blocks":[{"id":1},{"id":2,"label":"New"}],
          "history":[{"timestamp":5,"changes":{"fields_blocks":[{"id":2,"label":[null,"New"]}]}}]}])",
       [](const json::object& d) { EXPECT_EQ(at(d, 1, "fields_blocks"), R"([{"id":1},{"id":2,"label":"New"}])"); }},
      {"a block deleted here after the remote last touched it stays deleted",
       R"([{"id":1,"fields_blocks":[],"history":[{"timestamp":9,"changes":{"fields_blocks":[{"id":2,"label":["New",null]}]}}]}])",
       R"([{"id":1,"fields_blocks":[{"id":2,"label":"New"}],
          "history":[{"timestamp":5,"changes":{"fields_blocks":[{"id":2,"label":[null,"New"]}]}}]}])",
       [](const json::object& d) { EXPECT_EQ(at(d, 1, "fields_blocks"), "[]"); }},
      {"a block the remote deleted later goes",
       R"([{"id":1,"fields_blocks":[{"id":2,"label":"Old"}],
          "history":[{"timestamp":5,"changes":{"fields_blocks":[{"id":2,"label":[null,"Old"]}]}}]}])",
       R"([{"id":1,"fields_blocks":[],"history":[{"timestamp":9,"changes":{"fields_blocks":[{"id":2,"label":["Old",null]}]}}]}])",
       [](const json::object& d) { EXPECT_EQ(at(d, 1, "fields_blocks"), "[]"); }},
      {"a block the remote never recorded stays", R"([{"id":1,"fields_blocks":[{"id":2}]}])",
       R"([{"id":1,"fields_blocks":[]}])",
       [](const json::object& d) { EXPECT_EQ(at(d, 1, "fields_blocks"), R"([{"id":2}])"); }},
      {"fields added and removed remotely", R"([{"id":1,"fields_blocks":[{"id":2,"fields":[{"id":20,"value":"a"}]}],
          "history":[{"timestamp":5,"changes":{"fields_blocks":[{"id":2,"fields":[{"id":20,"value":[null,"a"]}]}]}}]}])",
       R"([{"id":1,"fields_blocks":[{"id":2,"fields":[{"id":21,"value":"b"}]}],
          "history":[{"timestamp":5,"changes":{"fields_blocks":[{"id":2,"fields":[{"id":20,"value":[null,"a"]}]}]}},
                     {"timestamp":8,"changes":{"fields_blocks":[{"id":2,"fields":[{"id":20,"value":["a",null]},
                                                                                  {"id":21,"value":[null,"b"]}]}]}}]}])",
       [](const json::object& d) {
         // Field 20 was added at 5 on both sides and removed remotely at 8, so it goes. Field 21
         // is unknown here and comes in. The block itself exists on both sides and is merged field
         // by field.
         EXPECT_EQ(at(d, 1, "fields_blocks"), R"([{"id":2,"fields":[{"id":21,"value":"b"}]}])");
       }},
  });
}

// ---- tags and files ----

TEST(VaultMerge, TagsFollowTheirLastAdditionOrRemoval) {
  // The history holds whole tag lists, so what happened to one tag is the difference within a
  // pair: [["t","u"],["u"]] is a removal of t. A removal recorded here holds even against a later
  // remote addition, 100 against 200 in the first case. A remote removal needs the later time: 20
  // beats an addition here at 10 but not one at 30. New tags go behind the local ones, so a remote
  // ["b","a"] joins ["a"] as ["a","b"].
  runCases({
      {"removed here at 100, added again remotely at 200: stays removed",
       R"([{"id":1,"tags":[],"history":[{"timestamp":100,"changes":{"tags":[["t"],[]]}}]}])",
       R"([{"id":1,"tags":["t"],"history":[{"timestamp":200,"changes":{"tags":[[],["t"]]}}]}])",
       [](const json::object& d) { EXPECT_EQ(at(d, 1, "tags"), "[]"); }},
      {"added remotely, never removed here", R"([{"id":1,"tags":["a"]}])", R"([{"id":1,"tags":["b","a"]}])",
       [](const json::object& d) { EXPECT_EQ(at(d, 1, "tags"), R"(["a","b"])"); }},
      {"removed remotely after the last change here",
       R"([{"id":1,"tags":["t","u"],"history":[{"timestamp":10,"changes":{"tags":[[],["t","u"]]}}]}])",
       R"([{"id":1,"tags":["u"],"history":[{"timestamp":20,"changes":{"tags":[["t","u"],["u"]]}}]}])",
       [](const json::object& d) { EXPECT_EQ(at(d, 1, "tags"), R"(["u"])"); }},
      {"removed remotely before it was added again here",
       R"([{"id":1,"tags":["t"],"history":[{"timestamp":30,"changes":{"tags":[[],["t"]]}}]}])",
       R"([{"id":1,"tags":[],"history":[{"timestamp":20,"changes":{"tags":[["t"],[]]}}]}])",
       [](const json::object& d) { EXPECT_EQ(at(d, 1, "tags"), R"(["t"])"); }},
  });
}

// The documents below spell these names out inside their JSON, so a change here has to be made
// there too.
constexpr const char* kFileA = "AAAAAAAAAAAAAAAAAAAAAA";
constexpr const char* kFileB = "BBBBBBBBBBBBBBBBBBBBBB";

TEST(VaultMerge, FilesAreCopiedRemovedAndRenamedByTheirLastUpdates) {
  // Both sides knew files A and C at 5. At 9 the remote removed A, added B and renamed C, so one
  // merge covers a removal, a copy and a new title.
  json::object local = document(R"([{"id":1,"files":[
      {"name":"AAAAAAAAAAAAAAAAAAAAAA","title":"Gone","type":"pdf"},
      {"name":"CCCCCCCCCCCCCCCCCCCCCC","title":"Old","type":"txt"}],
    "history":[{"timestamp":5,"changes":{"files":[{"id":"AAAAAAAAAAAAAAAAAAAAAA","title":[null,"Gone"]},
                                                  {"id":"CCCCCCCCCCCCCCCCCCCCCC","title":[null,"Old"]}]}}]}])");
  const json::object remote = document(R"([{"id":1,"files":[
      {"name":"BBBBBBBBBBBBBBBBBBBBBB","title":"Scan","type":"png"},
      {"name":"CCCCCCCCCCCCCCCCCCCCCC","title":"New","type":"txt"}],
    "history":[{"timestamp":5,"changes":{"files":[{"id":"AAAAAAAAAAAAAAAAAAAAAA","title":[null,"Gone"]},
                                                  {"id":"CCCCCCCCCCCCCCCCCCCCCC","title":[null,"Old"]}]}},
               {"timestamp":9,"changes":{"files":[{"id":"AAAAAAAAAAAAAAAAAAAAAA","title":["Gone",null]},
                                                  {"id":"BBBBBBBBBBBBBBBBBBBBBB","title":[null,"Scan"]},
                                                  {"id":"CCCCCCCCCCCCCCCCCCCCCC","title":["Old","New"]}]}}]}])");
  const MergeOutcome outcome = mergeVaultDocuments(local, remote);
  // C keeps its local place with its new title, and B is appended behind it, although the remote
  // lists B first.
  EXPECT_EQ(at(local, 1, "files"), R"([{"name":"CCCCCCCCCCCCCCCCCCCCCC","title":"New","type":"txt"},)"
                                   R"({"name":"BBBBBBBBBBBBBBBBBBBBBB","title":"Scan","type":"png"}])");
  // The rename of C changes only the document, so C is not queued: its stored file is already
  // here.
  EXPECT_EQ(outcome.filesToCopy, std::vector<std::string>{kFileB});
  EXPECT_EQ(outcome.filesToRemove, std::vector<std::string>{kFileA});
  // The pending removal is not left in the document.
  EXPECT_EQ(at(local, 1, "_files_to_delete"), "absent");
}

TEST(VaultMerge, AFileDeletedHereAfterTheRemoteAddedItIsNotCopied) {
  // Deleted here at 9, added there at 5. The local deletion is the later word, so neither the
  // entry nor its file may come back.
  json::object local = document(R"([{"id":1,"files":[],
    "history":[{"timestamp":9,"changes":{"files":[{"id":"BBBBBBBBBBBBBBBBBBBBBB","title":["Scan",null]}]}}]}])");
  const json::object remote =
      document(R"([{"id":1,"files":[{"name":"BBBBBBBBBBBBBBBBBBBBBB","title":"Scan","type":"png"}],
    "history":[{"timestamp":5,"changes":{"files":[{"id":"BBBBBBBBBBBBBBBBBBBBBB","title":[null,"Scan"]}]}}]}])");
  const MergeOutcome outcome = mergeVaultDocuments(local, remote);
  EXPECT_TRUE(outcome.filesToCopy.empty());
  EXPECT_EQ(at(local, 1, "files"), "[]");
}

// ---- whole items: tombstones ----

TEST(VaultMerge, TombstonesWeighAgainstChangeTimes) {
  // The children stand in the order 3, 2 on purpose, so that a rescue that kept document order
  // would show. They carry no metadata, and hence no change time of their own.
  constexpr const char* kLocalTree = R"([{"id":1,"title":"Folder","metadata":{"updated":1000},"items":[
      {"id":3,"title":"beta"},{"id":2,"title":"Alpha"}]},{"id":9,"title":"Other"}])";
  // Items 1, 2 and 3 are missing here in every case that uses this tree. That alone removes
  // nothing; only an entry in the remote's deleted_items can.
  constexpr const char* kRemoteTree = R"([{"id":9,"title":"Other"}])";
  std::vector<MergeCase> cases = {
      {"a tie with the change time keeps the item", kLocalTree, kRemoteTree,
       [](const json::object& d) {
         // 1000 against 1000: the item stays with its children under it, and the remote's deletion
         // entry is not taken over, as it would contradict the living item.
         EXPECT_EQ(parentOf(d, 2), 1);
         EXPECT_FALSE(d.at("deleted_items").as_object().contains("1"));
       },
       "{}", R"({"1":1000})"},
      {"a later remote deletion removes the item and rescues its children", kLocalTree, kRemoteTree,
       [](const json::object& d) {
         EXPECT_FALSE(has(d, 1));
         EXPECT_EQ(topIds(d), (std::vector<std::int64_t>{9, 2, 3}));  // children by lower-cased title
         // One unit later, 1001 against 1000, the deletion wins and its time is recorded here. The
         // entry for 44, an item unknown on this side, is not copied.
         EXPECT_EQ(toJsonText(d.at("deleted_items")), R"({"1":1001})");
       },
       "{}", R"({"1":1001,"44":5})"},
      {"a child that was deleted remotely too goes as well", kLocalTree, kRemoteTree,
       [](const json::object& d) {
         // Item 2 has no change time, so even a deletion at 7 outweighs it. Item 3 has no deletion
         // entry and is rescued to the top level.
         EXPECT_EQ(topIds(d), (std::vector<std::int64_t>{9, 3}));
         EXPECT_EQ(toJsonText(d.at("deleted_items")), R"({"1":1001,"2":7})");
       },
       "{}", R"({"1":1001,"2":7})"},
      {"a new remote item deleted here as recently as its change stays deleted", R"([])",
       R"([{"id":5,"metadata":{"created":10,"updated":50}}])",
       [](const json::object& d) {
         // The tie goes the other way for an item that is not here: deleted at 50 and last changed
         // at 50, it stays deleted.
         EXPECT_FALSE(has(d, 5));
         EXPECT_EQ(toJsonText(d.at("deleted_items")), R"({"5":50})");
       },
       R"({"5":50})"},
      {"a tombstone of 0 does not hold a new remote item back", R"([])", R"([{"id":5}])",
       [](const json::object& d) {
         // A deletion time of 0 counts as none, although the item has no change time to set
         // against it. The entry is cleared once the item is here.
         EXPECT_TRUE(has(d, 5));
         EXPECT_EQ(toJsonText(d.at("deleted_items")), "{}");
       },
       R"({"5":0})"},
      {"a new remote item changed after the deletion here comes back under its parent", R"([{"id":9}])",
       R"([{"id":9,"items":[{"id":5,"title":"New","metadata":{"updated":51},"items":[{"id":6}]}]}])",
       [](const json::object& d) {
         // Changed at 51, after the deletion at 50, the item returns with its child 6, and its
         // deletion entry goes so that it is not both living and deleted.
         EXPECT_EQ(parentOf(d, 5), 9);
         EXPECT_EQ(parentOf(d, 6), 5);
         EXPECT_EQ(at(d, 5, "title"), R"("New")");
         EXPECT_EQ(toJsonText(d.at("deleted_items")), "{}");
       },
       R"({"5":50})"},
  };
  runCases(cases);
}

TEST(VaultMerge, RemovingAnItemDropsLinksToItAndQueuesItsFiles) {
  // Items 2 and 3 still link to item 1 in the remote document as well, so the links have to be
  // dropped because of the deletion and cannot just follow the remote.
  json::object local = document(R"([
      {"id":1,"metadata":{"updated":5},"files":[{"name":"AAAAAAAAAAAAAAAAAAAAAA","title":"x","type":"pdf"}]},
      {"id":2,"linkedItemIds":[1]},{"id":3,"linkedItemIds":[1,2]}])");
  const json::object remote =
      document(R"([{"id":2,"linkedItemIds":[1]},{"id":3,"linkedItemIds":[1,2]}])", R"({"1":6})");
  const MergeOutcome outcome = mergeVaultDocuments(local, remote);
  EXPECT_FALSE(has(local, 1));
  // A link list that becomes empty is removed with its key, while item 3 keeps its other link.
  EXPECT_EQ(at(local, 2, "linkedItemIds"), "absent");
  EXPECT_EQ(at(local, 3, "linkedItemIds"), "[2]");
  EXPECT_EQ(outcome.filesToRemove, std::vector<std::string>{kFileA});
  // Dropping the link is not recorded as a change. Item 2 came without a history and now has an
  // empty one.
  EXPECT_EQ(at(local, 2, "history"), "[]");
}

// ---- parents ----

TEST(VaultMerge, ParentsFollowTheNewerMoveWithTiesToTheRemote) {
  // %L and %R mark where the move times go. Item 1 is under 20 here and under 10 there, so its
  // parent after the merge tells which side won.
  constexpr const char* kLocalMovedAt = R"([{"id":10},{"id":20,"items":[
      {"id":1,"history":[{"timestamp":%L,"changes":{"parent_id":[null,20]}}]}]}])";
  constexpr const char* kRemoteMovedAt = R"([{"id":20},{"id":10,"items":[
      {"id":1,"history":[{"timestamp":%R,"changes":{"parent_id":[null,10]}}]}]}])";
  struct Timing {
    int local;
    int remote;
    std::int64_t parent;
  };
  // A move at 60 there beats 50 here, giving parent 10, and loses to 70, giving 20. At 60 on both
  // sides the remote wins, unlike titles and labels, where a tie keeps the local value.
  for (const Timing t : {Timing{50, 60, 10}, Timing{70, 60, 20}, Timing{60, 60, 10}}) {
    // Takes the text by value, so the templates stay as they are. The length 2 is that of the
    // markers; a marker that is not in the text makes replace throw std::out_of_range.
    auto fill = [](std::string text, const char* marker, int ts) {
      return text.replace(text.find(marker), 2, std::to_string(ts));
    };
    json::object local = document(fill(kLocalMovedAt, "%L", t.local));
    const json::object remote = document(fill(kRemoteMovedAt, "%R", t.remote));
    mergeVaultDocuments(local, remote);
    EXPECT_EQ(parentOf(local, 1), t.parent) << t.local << " vs " << t.remote;
  }
}

TEST(VaultMerge, ItemsMovedUnderEachOtherOnBothSidesAreNeverLost) {
  // Here B was put under A last; there A was put under B last.
  json::object local = document(R"([{"id":1,"title":"A","items":[
      {"id":2,"title":"B","history":[{"timestamp":50,"changes":{"parent_id":[null,1]}}]}]}])");
  // The move of A at 60 is the newest one, yet it cannot simply be applied: with A under B and B
  // under A, neither could be reached from the top level any more.
  const json::object remote = document(R"([{"id":2,"title":"B","items":[
      {"id":1,"title":"A","history":[{"timestamp":60,"changes":{"parent_id":[null,2]}}]}]}])");
  mergeVaultDocuments(local, remote);
  // A would go under its own child: it keeps its place, and B goes under A.
  EXPECT_TRUE(has(local, 1));
  EXPECT_TRUE(has(local, 2));
  EXPECT_EQ(parentOf(local, 1), 0);
  EXPECT_EQ(parentOf(local, 2), 1);
}

TEST(VaultMerge, AnItemPutInTheRemoteBinMovesIntoTheLocalBin) {
  json::object local = document(R"([{"id":1,"title":"Note"}])");
  // The Bin is an ordinary item in the tree with the id -1. The local document has none yet, so it
  // has to appear before the note can go into it.
  const json::object remote = document(R"([{"id":-1,"title":"Bin","items":[
      {"id":1,"title":"Note","history":[{"timestamp":5,"changes":{"parent":[null,"Bin"],"parent_id":[null,-1]}}]}]}])");
  mergeVaultDocuments(local, remote);
  // Only the Bin is left at the top level: the note was moved, not copied.
  EXPECT_EQ(topIds(local), (std::vector<std::int64_t>{-1}));
  EXPECT_EQ(parentOf(local, 1), -1);
}

// ---- histories ----

TEST(VaultMerge, HistoriesAreUnitedByTimestamp) {
  // The entries stand in the order 20, 10 here and 10, 20 in the other document, with different
  // device names, to show that only the timestamp identifies an entry.
  json::object local = document(R"([{"id":1,"title":"A","history":[
      {"timestamp":20,"device":"here","changes":{"title":["x","A"]}},{"timestamp":10,"changes":{"title":[null,"x"]}}]}])");
  json::object same = document(R"([{"id":1,"title":"A","history":[
      {"timestamp":10,"device":"there","changes":{"title":[null,"x"]}},{"timestamp":20,"changes":{"title":["x","A"]}}]}])");
  const std::string before = toJsonText(local);
  mergeVaultDocuments(local, same);
  // Entries with a known timestamp are not taken again, not even for their device, and the local
  // order is not sorted, so the text stays identical to the letter.
  EXPECT_EQ(toJsonText(local), before);

  // Of the entries at 30, 10 and 25, the one at 10 is known here. The other two are new and come
  // in an order that differs from their times.
  const json::object newer = document(R"([{"id":1,"title":"A","iconName":"k","history":[
      {"timestamp":30,"device":"there","changes":{"iconName":[null,"k"]}},
      {"timestamp":10,"device":"there","changes":{"title":[null,"x"]}},
      {"timestamp":25,"device":"there","changes":{"pinned":[null,true]}}]}])");
  mergeVaultDocuments(local, newer);
  std::vector<std::int64_t> order;
  for (const auto& e : item(local, 1).at("history").as_array())
    order.push_back(e.as_object().at("timestamp").to_number<std::int64_t>());
  // The local entries keep their places, 20 before 10, and the new ones follow behind them sorted
  // by time, 25 before 30.
  EXPECT_EQ(order, (std::vector<std::int64_t>{20, 10, 25, 30}));
  EXPECT_EQ(at(local, 1, "iconName"), R"("k")");
}

// Here field 70 was recorded in clear; field 71 holds the same text.
constexpr const char* kPlainHere = R"([{"id":1,"fields_blocks":[{"id":7,"fields":[
      {"id":70,"value":"hunter2"},{"id":71,"value":"hunter2"}]}],
  "history":[{"timestamp":10,"changes":{"fields_blocks":[{"id":7,"fields":[
      {"id":70,"value":[null,"hunter2"]},{"id":71,"value":[null,"hunter2"]}]}]}}]}])";

// The remote protected field 70 at `at`, its own history already masked.
std::string protectedThere(int at) {
  // The entry at 10 has the same timestamp as the one in kPlainHere, so uniting the histories
  // keeps the local copy with its clear text. Masking has to be a step of its own.
  return R"([{"id":1,"fields_blocks":[{"id":7,"fields":[
      {"id":70,"value":"ostrel:fp1:c2VhbGVk","passwordProtected":true},{"id":71,"value":"hunter2"}]}],
  "history":[{"timestamp":10,"changes":{"fields_blocks":[{"id":7,"fields":[
      {"id":70,"value":[null,"[masked]"]},{"id":71,"value":[null,"hunter2"]}]}]}},
    {"timestamp":)" +
         std::to_string(at) + R"(,"changes":{"fields_blocks":[{"id":7,"fields":[
      {"id":70,"value":["[masked]","ostrel:fp1:c2VhbGVk"],"passwordProtected":[null,true]}]}]}}]}])";
}

// The cells of field 70's and 71's "value" pairs in every history entry.
std::vector<std::string> valueCells(const json::object& doc, std::int64_t fieldId) {
  // Collects the cells in stored order, two for each change, as JSON text: an absent value reads
  // null, and strings keep their quotes. Every history entry must have fields_blocks, and the
  // field asked for must have a value pair wherever it appears, since at() throws otherwise.
  std::vector<std::string> cells;
  for (const auto& entry : item(doc, 1).at("history").as_array())
    for (const auto& block : entry.at("changes").at("fields_blocks").as_array())
      for (const auto& field : block.at("fields").as_array())
        if (field.at("id").to_number<std::int64_t>() == fieldId)
          for (const auto& cell : field.at("value").as_array()) cells.push_back(toJsonText(cell));
  return cells;
}

TEST(VaultMerge, AFieldTheMergeProtectsKeepsNoFormerPlainValueInTheHistory) {
  // Held in a variable because the cases keep only a pointer to its characters, which must stay
  // valid until runCases returns.
  const std::string protectedLater = protectedThere(20);
  runCases({
      {"protected there later: the value here is masked as a local edit would", kPlainHere, protectedLater.c_str(),
       [](const json::object& d) {
         // Protected at 20, after the local entry at 10, so the sealed value and the flag are
         // taken together. A flag without the sealed value, or the reverse, would fail here.
         EXPECT_EQ(at(d, 1, "fields_blocks"),
                   R"([{"id":7,"fields":[{"id":70,"value":"ostrel:fp1:c2VhbGVk","passwordProtected":true},)"
                   R"({"id":71,"value":"hunter2"}]}])");
         // The first two cells are the local entry at 10, its clear text now masked; the last two
         // are the remote entry at 20, taken as it was.
         EXPECT_EQ(valueCells(d, 70),
                   (std::vector<std::string>{"null", R"("[masked]")", R"("[masked]")", R"("ostrel:fp1:c2VhbGVk")"}));
         // The same text in another field is that field's own value.
         EXPECT_EQ(valueCells(d, 71), (std::vector<std::string>{"null", R"("hunter2")"}));
       }},
      {"unprotected here later: the value and its history stay",
       R"([{"id":1,"fields_blocks":[{"id":7,"fields":[{"id":70,"value":"hunter2"},{"id":71,"value":"hunter2"}]}],
          "history":[{"timestamp":10,"changes":{"fields_blocks":[{"id":7,"fields":[
            {"id":70,"value":[null,"hunter2"]},{"id":71,"value":[null,"hunter2"]}]}]}},
            {"timestamp":30,"changes":{"fields_blocks":[{"id":7,"fields":[
            {"id":70,"value":["ostrel:fp1:b2xk","hunter2"],"passwordProtected":[true,null]}]}]}}]}])",
       protectedLater.c_str(),
       [](const json::object& d) {
         // Unprotected here at 30, after the remote's 20, so the clear value stays, without the
         // flag.
         EXPECT_EQ(at(d, 1, "fields_blocks"),
                   R"([{"id":7,"fields":[{"id":70,"value":"hunter2"},{"id":71,"value":"hunter2"}]}])");
         // Six cells from three entries: 10 and 30 from here, then the remote's 20, which is
         // appended behind them although it is older than 30. Since the field ends up unprotected,
         // the clear text in the first entry is not masked.
         EXPECT_EQ(valueCells(d, 70),
                   (std::vector<std::string>{"null", R"("hunter2")", R"("ostrel:fp1:b2xk")", R"("hunter2")",
                                             R"("[masked]")", R"("ostrel:fp1:c2VhbGVk")"}));
       }},
  });
}

// ---- options ----

TEST(VaultMerge, BlockAllInboundTakesNothing) {
  json::object local = document(R"([{"id":1,"title":"L"},{"id":2}])");
  // Without the option each part of this would count: a newer title for 1, a new item 3 and a
  // deletion of 2, which has no change time to set against 99.
  const json::object remote =
      document(R"([{"id":1,"title":"R","history":[{"timestamp":9,"changes":{"title":["L","R"]}}]},
                                           {"id":3}])",
               R"({"2":99})");
  const std::string before = toJsonText(local);
  // The first option shuts out every inbound change; the second, left empty here, is the set of
  // writable items that the next test uses.
  const MergeOutcome outcome = mergeVaultDocuments(local, remote, SyncOptions{true, std::nullopt});
  // Compares the whole text, so even a side effect such as an added empty history or a copied
  // deletion entry would show.
  EXPECT_EQ(toJsonText(local), before);
  EXPECT_TRUE(outcome.filesToCopy.empty());
}

TEST(VaultMerge, WritableItemsLimitWhatTheRemoteMayChange) {
  // One item for each way a remote change can arrive: created under a writable item, at the top
  // level or under a read-only one, edited, moved and deleted.
  const json::object remote = document(R"([
      {"id":5,"items":[{"id":50,"title":"new under 5","items":[{"id":51,"title":"new under new"}]}]},
      {"id":60,"title":"new at top"},
      {"id":6,"items":[{"id":61,"title":"new under read-only"}]},
      {"id":8,"title":"R8","history":[{"timestamp":9,"changes":{"title":["L8","R8"]}}]},
      {"id":9,"title":"moved under read-only","history":[{"timestamp":9,"changes":{"parent_id":[5,6]}}]},
      {"id":7,"title":"R7","history":[{"timestamp":9,"changes":{"title":["L7","R7"]}}]}])",
                                       R"({"7":100,"10":100})");
  json::object local = document(R"([{"id":5,"items":[{"id":9,"title":"moved under read-only"}]},{"id":6},
      {"id":7,"title":"L7"},{"id":8,"title":"L8"},{"id":10,"title":"deleted there"}])");
  // Writable are 5, 8 and 9. Items 6, 7 and 10 exist here but are not in the set, so nothing the
  // remote says about them may count.
  mergeVaultDocuments(local, remote, SyncOptions{false, std::unordered_set<std::int64_t>{5, 8, 9}});

  // Item 50 is new and thus not in the set itself; it is let in because its parent 5 is. For 51
  // the parent is new as well, and the chain has to be followed up to 5.
  EXPECT_EQ(parentOf(local, 50), 5);
  EXPECT_EQ(parentOf(local, 51), 50);
  // The top level is not a writable item, so 60 has nothing to be accepted under. Item 61 fails
  // because its parent 6 is read-only.
  EXPECT_FALSE(has(local, 60));
  EXPECT_FALSE(has(local, 61));
  EXPECT_EQ(at(local, 8, "title"), R"("R8")");
  // Item 7 is not writable: neither its deletion nor its changes are taken.
  EXPECT_EQ(at(local, 7, "title"), R"("L7")");
  // The remote deleted item 10 at 100, and the item has no change time, so without the limit it
  // would go.
  EXPECT_TRUE(has(local, 10));
  // Item 9 is writable but its new parent is not: it stays where it was.
  EXPECT_EQ(parentOf(local, 9), 5);
}

TEST(VaultMerge, CreatedUnderWritableItemWalksTheRemoteChain) {
  // Remote chain: 100 -> 101 -> 5 (local, writable); 200 -> 6 (local, not
  // writable); 300 at the top; 400 -> 401 -> 400 (a cycle); 500 -> 501 ->
  // 502 (none local, ends at the top).
  const ParentIds parents = {{100, 101}, {101, 5},   {200, 6},   {400, 401},
                             {401, 400}, {500, 501}, {501, 502}, {101 + 1000, 101}};
  // The walk goes up until it meets the first local item, and that one decides. From 100 it passes
  // 101, which is not local, and stops at 5, which is writable; from 200 it stops at 6, which is
  // not.
  const std::unordered_set<std::int64_t> local = {5, 6, 7};
  const auto isLocal = [&](std::int64_t id) { return local.contains(id); };
  const std::unordered_set<std::int64_t> writable = {5};
  struct Walk {
    std::int64_t id;
    bool accepted;
  };
  // The last three starts never meet a local item. For 400 the walk must also notice the cycle, or
  // it would not end, and 502 has no parent entry, which means the top level.
  for (const Walk c : {Walk{100, true}, Walk{101, true}, Walk{1101, true}, Walk{200, false}, Walk{300, false},
                       Walk{400, false}, Walk{500, false}}) {
    EXPECT_EQ(createdUnderWritableItem(c.id, parents, isLocal, writable), c.accepted) << c.id;
  }
}

TEST(VaultMerge, MalformedRemoteItemsFailTheMerge) {
  // A block without an id, a change that is not a pair of before and after, and an item that is
  // not an object. The merge must reject each of them instead of skipping over it.
  const char* remotes[] = {
      R"([{"id":1,"fields_blocks":[{"label":"no id"}]}])",
      R"([{"id":1,"history":[{"timestamp":1,"changes":{"title":"not a pair"}}],"title":"x"}])",
      R"([7])",
  };
  for (const char* items : remotes) {
    // Built anew for each case, because the merge works in place and may have changed the document
    // before it throws. The test checks the exception alone, not what is left of local.
    json::object local = document(R"([{"id":1,"title":"y"}])");
    EXPECT_THROW(mergeVaultDocuments(local, document(items)), FormatError) << items;
  }
}

}  // namespace
}  // namespace ostrel
