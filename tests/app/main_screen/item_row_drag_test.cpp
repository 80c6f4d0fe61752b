/*
 * Checks item drag and drop at three levels: the rule that says which moves are allowed, the
 * payload that carries an item through the clipboard format, and real drops on a live tree.
 * RowDragTest fills two vaults, and its cases call the static functions of ItemRowDragAndDrop
 * directly. TreeDropTest builds an ItemsTree over the same vaults and records what its onItemMove
 * callback receives. Nothing is moved in a vault by that callback, so each drop in a test starts
 * from the same layout.
 */
#include "app/main_screen/item_row_drag.h"

#include <gtest/gtest.h>

#include <QDropEvent>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMimeData>
#include <QVBoxLayout>
#include <memory>

#include "app/main_screen/items_tree.h"
#include "tests/app/main_screen/row_drop.h"
#include "tests/app/main_screen/tree_fixture.h"
#include "tests/support/qt_wait.h"

namespace ostrel::testing {
namespace {

// Two open vaults: Home holds Bank > Card > Pin, Mail, and a Bin with Old >
// Older; Work holds Wiki and its own Bin.
class RowDragTest : public TreeFixture {
 protected:
  // Parents come before their children because add() takes the parent's id: Card needs bank, Pin
  // needs card, Older needs old. Old hangs under the Bin's fixed id rather than one returned by
  // add().
  void SetUp() override {
    TreeFixture::SetUp();
    home = openVault("Home");
    work = openVault("Work");
    bank = add(home, "Bank");
    card = add(home, "Card", bank);
    pin = add(home, "Pin", card);
    mail = add(home, "Mail");
    addBin(home);
    old = add(home, "Old", doc::kBinItemId);
    older = add(home, "Older", old);
    wiki = add(work, "Wiki");
    addBin(work);
  }
  // Takes the vault first, while VaultItem is filled with the id first. An id of std::nullopt
  // stands for the vault's root.
  VaultItem at(std::int64_t vault, std::optional<std::int64_t> id) const { return {id, vault}; }

  // home and work are the hashes that identify the vaults; the others are item ids, which mean
  // something only together with their vault's hash.
  std::int64_t home = 0, work = 0, bank = 0, card = 0, pin = 0, mail = 0, old = 0, older = 0, wiki = 0;
};

TEST_F(RowDragTest, AcceptsOnlyTheDropsThatMoveAnItemSomewhereNew) {
  struct Case {
    const char* what;
    VaultItem dragged;
    VaultItem target;
    bool accepted;
  };
  // A move counts only if it changes the parent. Bank is already at the top of Home, so Home's
  // root refuses it, while Card sits under Bank and may go there. Both Bins share one id, so only
  // the vault hash tells them apart.
  const std::vector<Case> cases{
      {"onto itself", at(home, bank), at(home, bank), false},
      {"onto its own parent", at(home, card), at(home, bank), false},
      {"onto its child", at(home, bank), at(home, card), false},
      {"onto a deeper descendant", at(home, bank), at(home, pin), false},
      {"a top-level item onto its own vault's root", at(home, bank), at(home, std::nullopt), false},
      {"a nested item onto its own vault's root", at(home, card), at(home, std::nullopt), true},
      {"onto a sibling", at(home, bank), at(home, mail), true},
      {"a nested item onto its grandparent", at(home, pin), at(home, bank), true},
      {"out of the Bin onto an ordinary row", at(home, old), at(home, mail), true},
      {"onto the Bin", at(home, mail), at(home, doc::kBinItemId), false},
      {"onto an item in the Bin", at(home, mail), at(home, old), false},
      {"onto an item nested in the Bin", at(home, mail), at(home, older), false},
      {"a top-level item onto another vault's root", at(home, bank), at(work, std::nullopt), true},
      {"onto an item of another vault", at(home, pin), at(work, wiki), true},
      {"onto another vault's Bin", at(home, bank), at(work, doc::kBinItemId), false},
      {"the Bin itself", at(home, doc::kBinItemId), at(home, mail), false},
      {"a vault root", at(home, std::nullopt), at(work, wiki), false},
  };
  // The expectation doesn't stop the loop, so one run reports each case that fails, by its
  // description.
  for (const Case& c : cases) {
    EXPECT_EQ(ItemRowDragAndDrop::acceptsDrop(controller(), c.dragged, c.target), c.accepted) << c.what;
  }
}

TEST_F(RowDragTest, ReadsBackOnlyPayloadsOfThisProcessInTheirExactForm) {
  // The returned owner is a temporary in the calls below; it lives until the end of the full
  // expression, long enough for decodePayload to read through get().
  const auto mime = [](const QByteArray& bytes, const char* format = ItemRowDragAndDrop::kMimeType) {
    auto data = std::make_unique<QMimeData>();
    data->setData(format, bytes);
    return data;
  };
  const QByteArray good = ItemRowDragAndDrop::encodePayload(at(home, card));
  EXPECT_EQ(ItemRowDragAndDrop::decodePayload(mime(good).get()), at(home, card));

  // The real token is taken from a good payload so that the cases about ids, vaults and extra
  // fields fail for their own reason and not for a wrong token.
  const QString token = QJsonDocument::fromJson(good).object().value("token").toString();
  const auto payload = [&](const QJsonObject& o) { return QJsonDocument(o).toJson(QJsonDocument::Compact); };
  const QString id = QString::number(card);
  const QString hash = QString::number(home);
  // Several entries would name a valid item if read loosely: a leading zero or plus sign leaves
  // the number unchanged, and JSON allows the 300 trailing spaces. The long id exceeds the signed
  // 64-bit maximum of about 9.2e18. Id 0 is the root's row address, which can't be dragged.
  const std::vector<std::pair<const char*, QByteArray>> refused{
      {"not JSON", "{\"token\":"},
      {"a list", "[1,2,3]"},
      {"another process's token", payload({{"token", "00ff"}, {"id", id}, {"vaultIdHash", hash}})},
      {"no token", payload({{"id", id}, {"vaultIdHash", hash}})},
      {"an extra field", payload({{"token", token}, {"id", id}, {"vaultIdHash", hash}, {"x", 1}})},
      {"a numeric id", payload({{"token", token}, {"id", double(card)}, {"vaultIdHash", hash}})},
      {"a padded id", payload({{"token", token}, {"id", "0" + id}, {"vaultIdHash", hash}})},
      {"an id with a sign", payload({{"token", token}, {"id", "+" + id}, {"vaultIdHash", hash}})},
      {"an id beyond 64 bits", payload({{"token", token}, {"id", "99999999999999999999"}, {"vaultIdHash", hash}})},
      {"a vault root", payload({{"token", token}, {"id", "0"}, {"vaultIdHash", hash}})},
      {"the tag pseudo-vault", payload({{"token", token}, {"id", id}, {"vaultIdHash", "-1"}})},
      {"no vault", payload({{"token", token}, {"id", id}, {"vaultIdHash", "0"}})},
      {"an oversized payload", good + QByteArray(300, ' ')},
  };
  for (const auto& [what, bytes] : refused) {
    EXPECT_FALSE(ItemRowDragAndDrop::decodePayload(mime(bytes).get())) << what;
  }
  // The bytes are the ones accepted above, so the refusal comes from the format name alone.
  EXPECT_FALSE(ItemRowDragAndDrop::decodePayload(mime(good, "text/plain").get())) << "another format";
  EXPECT_FALSE(ItemRowDragAndDrop::decodePayload(nullptr));
}

class TreeDropTest : public RowDragTest {
 protected:
  // The layout must exist before makeTree(), which adds the tree through window.layout(). The
  // window owns the layout once it is constructed on it.
  void SetUp() override {
    RowDragTest::SetUp();
    window.resize(380, 640);
    new QVBoxLayout(&window);
    makeTree(false);
  }
  // The old tree is destroyed first, so pointers to its lists, models or drag helper end with this
  // call. Events are processed at the end so that rows have their geometry before a test asks for
  // it.
  void makeTree(bool searchMode) {
    tree.reset();
    ItemsTreeInputs in{items(searchMode ? "a" : ""), pinned(), tags(), {}, &selection, searchMode};
    in.callbacks.onItemMove = [this](const VaultItem& d, const VaultItem& t) { moves.emplace_back(d, t); };
    tree = std::make_unique<ItemsTree>(in, &window);
    window.layout()->addWidget(tree.get());
    window.show();
    processPendingEvents();
  }
  // Opens the rows above the address, so that its own row is built.
  QModelIndex builtRow(const VaultItem& row) {
    ItemLinesView* list = tree->itemsList();
    // The order runs from the outside in: a row can be found only once the row above it is open,
    // so Home's root precedes Bank, and Bank precedes Card. Addresses that aren't built are
    // skipped. Only Home is opened this way.
    for (const VaultItem& above :
         {at(home, 0), at(home, bank), at(home, card), at(home, doc::kBinItemId), at(home, old)}) {
      const QModelIndex index = list->builtRowOf({above.itemId.value_or(0), above.vaultIdHash});
      if (index.isValid()) list->expand(index);
    }
    processPendingEvents();
    return list->builtRowOf({row.itemId.value_or(0), row.vaultIdHash});
  }
  void TearDown() override {
    // The tree holds a pointer to the fixture's selection and a callback into this object, so it
    // goes before the base class takes its turn.
    tree.reset();
    RowDragTest::TearDown();
  }
  bool dropOn(ItemLinesView* list, const VaultItem& row, const QByteArray& payload) {
    return dropOnRow(list, row, payload);
  }

  QWidget window;
  // The window is also the tree's Qt parent. Deleting the tree here removes it from the window's
  // children, so it is not deleted twice; declared after window, it also goes first.
  std::unique_ptr<ItemsTree> tree;
  std::vector<std::pair<VaultItem, VaultItem>> moves;
};

TEST_F(TreeDropTest, ADropOnARowHandsTheMoveToTheMainScreenWithTheRootAsNoItem) {
  ItemLinesView* list = tree->itemsList();
  EXPECT_TRUE(dropOn(list, at(home, mail), ItemRowDragAndDrop::encodePayload(at(home, bank))));
  EXPECT_TRUE(dropOn(list, at(work, 0), ItemRowDragAndDrop::encodePayload(at(home, bank))));
  // Stops the test here if a drop was lost, since the next lines index both entries.
  ASSERT_EQ(moves.size(), 2u);
  EXPECT_EQ(moves[0], std::pair(at(home, bank), at(home, mail)));
  // The row was addressed with id 0, yet the callback gets std::nullopt: the view's number for a
  // root must not reach the move itself.
  EXPECT_EQ(moves[1], std::pair(at(home, bank), at(work, std::nullopt)));
}

TEST_F(TreeDropTest, OnlyItemRowsOfTheItemsTabCanBeDragged) {
  struct Case {
    const char* what;
    VaultItem row;
    bool draggable;
  };
  const std::vector<Case> cases{
      {"a vault root", at(home, 0), false},        {"the Bin", at(home, doc::kBinItemId), false},
      {"a top-level item", at(home, bank), true},  {"an item at depth 3", at(home, pin), true},
      {"an item in the Bin", at(home, old), true}, {"an item nested in the Bin", at(home, older), true},
  };
  auto* rows = tree->itemsList()->findChild<ItemRowDragAndDrop*>();
  ASSERT_NE(rows, nullptr);
  for (const Case& c : cases) {
    const QModelIndex index = builtRow(c.row);
    ASSERT_TRUE(index.isValid()) << c.what;
    EXPECT_EQ(rows->isDragSource(index), c.draggable) << c.what;
  }

  // Search results are neither sources nor targets.
  makeTree(true);
  // The earlier pointer died with the old tree, so the helper is looked up again. It may be null
  // in search mode, which the checks below accept as taking no part.
  rows = tree->itemsList()->findChild<ItemRowDragAndDrop*>();
  ItemLineModel* model = tree->itemsList()->lineModel();
  // Keeps the loop from passing on an empty result.
  ASSERT_GE(model->rowCount({}), 3);  // Bank, Card and Mail
  for (int i = 0; i < model->rowCount({}); ++i) {
    const QModelIndex index = model->index(i, 0);
    SCOPED_TRACE(model->row(index).title);
    EXPECT_FALSE(rows != nullptr && rows->isDragSource(index));
    EXPECT_FALSE(rows != nullptr &&
                 rows->dropTargetAt(tree->itemsList()->visualRect(index).center(), at(work, wiki)).has_value());
  }
  // The Pinned and Tags lists take part in no drag and drop.
  for (ItemLinesView* list : {tree->pinnedList(), tree->tagsList()}) {
    EXPECT_EQ(list->findChild<ItemRowDragAndDrop*>(), nullptr);
    EXPECT_FALSE(list->viewport()->acceptDrops());
  }
}

TEST_F(TreeDropTest, RefusedAndForeignDropsMoveNothing) {
  ItemLinesView* list = tree->itemsList();
  // This payload is genuine, so the refusal comes from the move rule: Bank onto itself.
  EXPECT_FALSE(dropOn(list, at(home, bank), ItemRowDragAndDrop::encodePayload(at(home, bank))));
  EXPECT_FALSE(dropOn(list, at(home, mail), "{\"id\":\"1\"}"));
  // Differs from a valid payload in its token only. The same move, Bank onto Mail, is accepted
  // with the right token in the test above.
  QJsonObject foreign = QJsonDocument::fromJson(ItemRowDragAndDrop::encodePayload(at(home, bank))).object();
  foreign["token"] = "not ours";
  EXPECT_FALSE(dropOn(list, at(home, mail), QJsonDocument(foreign).toJson()));
  EXPECT_TRUE(moves.empty());
}

}  // namespace
}  // namespace ostrel::testing
