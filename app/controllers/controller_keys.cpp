/*
 * Hands out shared keys, so that a widget and those who call it meet on the same object.
 */
#include "app/controllers/controller_keys.h"

namespace ostrel {

ControllerKeys::ControllerKeys(Controller& controller)
    : controller_(controller),
      itemsTreeKey_(std::make_shared<GlobalKey<ItemsTreeState>>()),
      itemsListKey_(std::make_shared<GlobalKey<QWidget>>()),
      mainScreenKey_(std::make_shared<GlobalKey<MainScreenState>>()) {}

void ControllerKeys::renewItemsListKey() {
  // Replaced before the signal, so a listener that reads itemsListKey gets the new key.
  itemsListKey_ = std::make_shared<GlobalKey<QWidget>>();
  emit itemsListKeyChanged();
}

ControllerKeys::Key<QWidget> ControllerKeys::itemKey(std::int64_t itemId, std::int64_t vaultIdHash) {
  // operator[] inserts a null entry on the first request, and the reference lets the next line
  // fill it in place.
  auto& key = itemKeys_[{itemId, vaultIdHash}];
  if (!key) key = std::make_shared<GlobalKey<QWidget>>();
  return key;
}

void ControllerKeys::resetItemKeys() { itemKeys_.clear(); }

void ControllerKeys::focusTagInItemsTree(const QString& tag) const {
  if (ItemsTreeState* tree = itemsTreeKey_->currentState()) tree->focusTagInByTagsTab(tag);
}

}  // namespace ostrel

#include "moc_controller_keys.cpp"
