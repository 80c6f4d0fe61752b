/*
 * Tests the keys through which code reaches widgets that may not exist at the moment: the items
 * tree, its rows, the items list and the root context. A widget is bound with attach(), found
 * through currentState() or currentOwner(), and let go by detach() or by its own destruction. Each
 * test builds its own controller and keys, so no state passes between tests.
 */
#include "app/controllers/controller_keys.h"

#include <gtest/gtest.h>

#include <QSignalSpy>

namespace ostrel {
namespace {

class RecordingTree : public QWidget, public ItemsTreeState {
 public:
  explicit RecordingTree(QStringList& calls) : calls_(calls) {}
  void focusTagInByTagsTab(const QString& tag) override { calls_ << tag; }
  void onSelectItem(const VaultItem&) override {}
  void switchToTab(int) override {}
  QCoro::Task<> scrollToVault(std::int64_t) override { co_return; }

 private:
  // A reference, so the list must outlive the tree; this lets a test read the calls after the tree
  // is destroyed.
  QStringList& calls_;
};

TEST(ControllerKeys, CallsThroughTheTreeKeyReachOnlyALiveTree) {
  Controller controller{OpenVaultList::Hooks{}};
  ControllerKeys keys{controller};
  QStringList calls;
  keys.focusTagInItemsTree("work");  // never built: nothing happens
  {
    RecordingTree tree(calls);
    keys.itemsTreeKey()->attach(&tree);
    keys.focusTagInItemsTree("work");
    EXPECT_EQ(keys.itemsTreeKey()->currentOwner(), &tree);
  }
  EXPECT_EQ(keys.itemsTreeKey()->currentState(), nullptr);
  keys.focusTagInItemsTree("home");
  EXPECT_EQ(calls, QStringList{"work"});
}

TEST(ControllerKeys, OnlyTheAttachedWidgetDetaches) {
  Controller controller{OpenVaultList::Hooks{}};
  ControllerKeys keys{controller};
  QStringList calls;
  RecordingTree oldTree(calls), newTree(calls);
  keys.itemsTreeKey()->attach(&oldTree);
  keys.itemsTreeKey()->attach(&newTree);
  // If detach() cleared the key whatever its argument, this call would cut off newTree, which has
  // already taken over.
  keys.itemsTreeKey()->detach(&oldTree);  // a late dispose of the old tree
  EXPECT_EQ(keys.itemsTreeKey()->currentState(), &newTree);
  keys.itemsTreeKey()->detach(&newTree);
  EXPECT_EQ(keys.itemsTreeKey()->currentState(), nullptr);
}

TEST(ControllerKeys, RowKeysAreStablePerRowAndDistinctAcrossRows) {
  Controller controller{OpenVaultList::Hooks{}};
  ControllerKeys keys{controller};
  const auto key = keys.itemKey(1, 2);
  EXPECT_EQ(keys.itemKey(1, 2), key);
  // The same two numbers swapped, so a key made from their sum would fail here.
  EXPECT_NE(keys.itemKey(2, 1), key);
  EXPECT_NE(keys.itemKey(1, 3), key);
  EXPECT_NE(keys.itemKey(0, 2), key);  // the vault root's row
  keys.resetItemKeys();
  EXPECT_NE(keys.itemKey(1, 2), key);
}

TEST(ControllerKeys, RenewingTheItemsListKeyHandsOutANewOne) {
  Controller controller{OpenVaultList::Hooks{}};
  ControllerKeys keys{controller};
  QSignalSpy renewed(&keys, &ControllerKeys::itemsListKeyChanged);
  const auto old = keys.itemsListKey();
  QWidget list;
  // Renewing does not carry the list over: it stays on the old key, and the new one is empty until
  // a widget attaches to it.
  old->attach(&list);
  keys.renewItemsListKey();
  EXPECT_NE(keys.itemsListKey(), old);
  EXPECT_EQ(keys.itemsListKey()->currentState(), nullptr);
  EXPECT_EQ(old->currentState(), &list);
  EXPECT_EQ(renewed.count(), 1);
}

TEST(ControllerKeys, RootContextIsForgottenWhenTheRootGoes) {
  Controller controller{OpenVaultList::Hooks{}};
  ControllerKeys keys{controller};
  // On the heap so that it can be deleted while keys is still alive.
  auto* root = new QWidget;
  keys.setRootContext(root);
  EXPECT_EQ(keys.rootContext(), root);
  delete root;
  EXPECT_EQ(keys.rootContext(), nullptr);
}

}  // namespace
}  // namespace ostrel
