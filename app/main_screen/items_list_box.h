#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>

#include "app/main_screen/items_tree_inputs.h"
#include "core/controllers/controller.h"
#include "core/vault/vault_list.h"

class QLabel;
class QStackedLayout;
class QTimer;

namespace ostrel {

class AppServices;

// Stands between the main screen and its tree: loads the items, pinned and
// tags lists whenever a vault opens or closes or the tree key changes, the
// items list alone when the search text changes, keeps the newest results
// and hands them to the tree. A result of an older load never replaces one
// of a newer load.
class ItemsListBox : public QWidget {
  Q_OBJECT
 public:
  // What the main screen gives each time it rebuilds.
  struct Inputs {
    QString searchText;  // as typed
    std::int64_t treeKey = 0;
    ItemsTreeCallbacks callbacks;
    SelectedItemNotifier* selection = nullptr;
  };
  // The three list builders; by default the controller's.
  struct ListBuilders {
    std::function<ItemListing(const ListItemsOptions&)> items;
    std::function<ItemListing()> pinned;
    std::function<ItemListing()> tags;
  };
  using TreeBuilder = std::function<ItemsTreeWidget*(const ItemsTreeInputs& inputs, QWidget* parent)>;

  // Registers for open-vault changes and starts the first load. Without a
  // tree builder the box shows the items tree.
  ItemsListBox(Inputs inputs, TreeBuilder buildTree, QWidget* parent = nullptr, ListBuilders lists = {});
  ~ItemsListBox() override;

  // The main screen's rebuild: loads again only for a new tree key or a
  // different search text.
  void setInputs(Inputs inputs);
  // Starts a new load; its three lists arrive one by one.
  void reloadItems();
  // Loads the items list alone: the search text changed, and the pinned and
  // tags lists do not depend on it.
  void reloadSearch();
  // The trimmed search text is not empty.
  bool isSearchMode() const;
  // What the box shows: an empty area with no vault open, "Loading..."
  // until the first lists are in, then the tree.
  QWidget* itemList() const;
  ItemsTreeWidget* tree() const { return tree_; }
  std::uint64_t generation() const { return generation_; }
  // Lists of a load are still waiting for their turn to be built.
  bool isBuilding() const { return !pending_.empty() || refreshDue_ || showDue_; }

 private:
  using Slot = std::shared_ptr<const ItemListing> ItemsListBox::*;
  using Generation = std::uint64_t ItemsListBox::*;
  void onOpenVaultsChanged();
  struct PendingBuild {
    Slot slot;
    std::function<ItemListing()> build;
    std::uint64_t generation;
    Generation current;
  };
  void startBuilder(Slot slot, std::function<ItemListing()> build, std::uint64_t generation, Generation current);
  void runNextBuild();
  ItemsTreeInputs treeInputs() const;
  void refresh();

  QPointer<AppServices> services_;
  Controller& controller_;
  Inputs inputs_;
  TreeBuilder buildTree_;
  ListBuilders lists_;
  ListenerList::Id openVaultsListener_{};
  std::uint64_t generation_ = 0;
  // The load whose lists each slot still takes: a search replaces only the items'.
  std::uint64_t itemsGeneration_ = 0;
  std::uint64_t otherGeneration_ = 0;
  std::shared_ptr<const ItemListing> items_;
  std::shared_ptr<const ItemListing> pinned_;
  std::shared_ptr<const ItemListing> tags_;
  QStackedLayout* stack_;
  QWidget* empty_;
  QLabel* loading_;
  // Lists wait here to be built one per turn of the event loop.
  std::deque<PendingBuild> pending_;
  QTimer* buildTimer_;
  // A list of the newest load landed and the tree has not taken it yet.
  bool refreshDue_ = false;
  // A new tree is built and waits for its own turn to be shown.
  bool showDue_ = false;
  ItemsTreeWidget* tree_ = nullptr;
};

}  // namespace ostrel
