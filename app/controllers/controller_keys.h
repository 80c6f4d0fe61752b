#pragma once

// The App's side of the global controller: the keys through which other
// parts reach the main screen, its item tree, its items list and the tree
// rows, and the root widget (on which the vault core shows its own dialogs
// when a caller gives no widget). The Qt-free state is the core Controller.

#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <cstdint>
#include <map>
#include <memory>
#include <utility>

#include "app/controllers/global_key.h"
#include "app/controllers/items_tree_state.h"
#include "app/controllers/main_screen_state.h"
#include "core/controllers/controller.h"

namespace ostrel {

class ControllerKeys : public QObject {
  Q_OBJECT

 public:
  template <class State>
  using Key = std::shared_ptr<GlobalKey<State>>;

  explicit ControllerKeys(Controller& controller);

  Controller& controller() const { return controller_; }

  const Key<ItemsTreeState>& itemsTreeKey() const { return itemsTreeKey_; }
  const Key<QWidget>& itemsListKey() const { return itemsListKey_; }
  const Key<MainScreenState>& mainScreenKey() const { return mainScreenKey_; }
  // A new items-list key: the list rebuilds from scratch (after a vault's
  // properties changed, "Collapse all", an import).
  void renewItemsListKey();

  QWidget* rootContext() const { return rootContext_.data(); }
  void setRootContext(QWidget* root) { rootContext_ = root; }

  // One key per tree row, the same for the same pair until resetItemKeys;
  // the vault root's row uses item id 0.
  Key<QWidget> itemKey(std::int64_t itemId, std::int64_t vaultIdHash);
  void resetItemKeys();

  // Asks the item tree, when it is built, to show the tag in its Tags tab.
  void focusTagInItemsTree(const QString& tag) const;

 signals:
  void itemsListKeyChanged();

 private:
  Controller& controller_;
  Key<ItemsTreeState> itemsTreeKey_;
  Key<QWidget> itemsListKey_;
  Key<MainScreenState> mainScreenKey_;
  QPointer<QWidget> rootContext_;
  std::map<std::pair<std::int64_t, std::int64_t>, Key<QWidget>> itemKeys_;
};

}  // namespace ostrel
